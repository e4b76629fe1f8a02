// vindel: the program. It reads the launch arguments and decides once what the run does (VDChooseRun); the table of
// commands below says, for each run, how far the program starts before it (alone, in the sandbox, or after the
// launch of the application delegate on the main loop) and what performs it. Given the path of a picture the page is
// found, cleaned and made into a note in the local store, and once the store has pushed the note the program prints
// where its files went and exits; on a desktop (no --headless) the picture opens on the preparation screen in the
// window instead. Without a picture it shows its window when a display is present (until the window is closed),
// else it loads the note stores and exits.
#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Capture/CaptureDevice.h"
#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"
#include "Foundation/ResourcesLocation.h"
#include "Foundation/Sandbox.h"
#include "Foundation/URL.h"
#include "System/DesktopLauncher.h"
#include "System/SingleInstance.h"
#include "UI/Application.h"
#include "UI/SDL/WindowHost.h"
#include "UI/View.h"
#include "VDAccountManager.h"
#include "VDAppDelegate.h"
#include "VDApplicationTermination.h"
#include "VDCameraLibraryRun.h"
#include "VDDetectPageCommand.h"
#include "VDDocumentOpening.h"
#include "VDErrorWriter.h"
#include "VDHeadlessRoad.h"
#include "VDImageImport.h"
#include "VDInstanceRequests.h"
#include "VDLaunchArguments.h"
#include "VDNoteImportRoad.h"
#include "VDNoteStore.h"
#include "VDNotesController.h"
#include "VDOpenDocumentCommand.h"
#include "VDPictureSources.h"
#include "VDServiceStoreCommands.h"
#include "VDSignInCommand.h"
#include "VDTakePictureCommand.h"
#include "VDWindowedRun.h"

namespace {

// Opens the delegate's window on the desktop and runs `start` once it shows; the window then stays until the user
// closes it, unless `start` answered false (the run ends there). False when no window could be opened: the caller
// then goes on without one.
bool runWindowWith(VDAppDelegate& delegate, std::optional<double> scale, const std::function<bool()>& start) {
    if (!delegate.window()) {
        return false;
    }
    ui::WindowHostOptions options;
    options.displayScale = VDWindowScale(scale);
    ui::WindowHost host(delegate.window(), options);
    std::string error;
    if (!host.open(&error)) {
        VDWriteError(error + "; going on without a window");
        return false;
    }
    if (start()) {
        host.runUntilClosed();
    }
    return true;
}

// On a desktop a picture opens on the preparation screen in the window, where the user takes it, and the program
// runs until the window is closed. False when no window could be opened: the caller then takes the picture through
// the headless road. A picture that cannot be read is told and the run ends with status 1.
bool runPictureInWindow(VDAppDelegate& delegate, const std::filesystem::path& picture, std::optional<double> scale,
                        int* status) {
    return runWindowWith(delegate, scale, [&] {
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(picture, ec);
        if (auto problem = ec ? std::nullopt : VDPictureFileProblem(absolute)) {
            VDWriteError(problem->localizedDescription());
            *status = 1;
            return false;
        }
        fnd::Error openError;
        if (ec || !std::filesystem::is_regular_file(absolute, ec) || !delegate.openURL(absolute, &openError)) {
            VDWriteError(VDNotAPictureMessage(picture.string(), absolute,
                                              openError.domain.empty() ? std::nullopt : std::optional(openError)));
            *status = 1;
            return false;
        }
        return true;
    });
}

// `--window` with a note archive, a note package or a link: the window opens and the document is opened there, as
// one handed to the running window is (its import shows in the window, a refusal in an alert); the window stays
// until the user closes it. The status is the document's outcome. False when no window could be opened: the caller
// then handles the document without one.
bool runDocumentInWindow(VDAppDelegate& delegate, const std::string& document, std::optional<double> scale,
                         int* status) {
    auto outcome = std::make_shared<std::optional<VDDocumentOutcome>>();
    const bool shown = runWindowWith(delegate, scale, [&] {
        VDOpenDocumentInWindow(
            delegate, document,
            [outcome](const VDDocumentOutcome& ended) {
                *outcome = ended;
                if (ended.status == 0 || ended.status == VDCancelledInWindowStatus) {
                    std::cout << ended.message << std::endl;
                } else {
                    VDWriteError(ended.message);
                }
            },
            [](const std::string& question) {
                VDWriteError(VDHandOffNoticeSentence({sys::InstanceNotice::Kind::Asking, question}));
            });
        return true;
    });
    if (shown && outcome->has_value()) {
        *status = (*outcome)->status;
    }
    return shown;
}

} // namespace

namespace {

// What a command reads: the launch arguments, and once the application has launched, its delegate.
struct RunContext {
    const VDLaunchArguments& arguments;
    int argc;
    char** argv;
    double timeout = 0;
    VDAppDelegate* delegate = nullptr;
};

// How far the program starts before a command runs.
enum class Stage {
    Alone,     // nothing: no logging set up, no sandbox, no launch
    InSandbox, // logging and the sandbox, without the launch
    Launched,  // the application launched: window screens made, stores loading
};

// A command's exit status; none when it needed a window that could not be opened (VDRunWithoutWindow then names
// the run that takes its place).
using Perform = std::optional<int> (*)(RunContext&);

struct Command {
    VDRun run;
    Stage stage;
    Perform perform;
};

void printLine(const std::string& line) {
    std::cout << line << std::endl;
}

void printNoteFiles(const VDHeadlessRoadResult& result) {
    std::cout << "Note " << result.note->storeId() << " in the local store:\n"
              << "  " << result.imageURL.string() << "\n"
              << "  " << result.thumbnailURL.string() << "\n"
              << "  " << result.metadataURL.string() << std::endl;
}

// Every store that did not load, or whose folder was moved aside, named with its file and cause; true when there
// was one.
bool printStoreProblems(VDAppDelegate& delegate) {
    const auto problems = delegate.noteStoreProblems();
    for (const auto& problem : problems) {
        VDWriteError(problem);
    }
    return !problems.empty();
}

std::optional<int> detectPage(RunContext& run) {
    return VDRunDetectPageCommand(*run.arguments.picture, std::cout, std::cerr);
}

std::optional<int> takePicture(RunContext& run) {
    EXDebugConfigure(0, run.argc, run.argv);
    return VDRunTakePictureCommand(run.arguments.cameraSource, run.arguments.captureMode, std::cout, std::cerr);
}

std::optional<int> cameraLibrary(RunContext& run) {
    EXDebugConfigure(0, run.argc, run.argv);
    return VDRunCameraLibrary(run.arguments.cameraSource, run.arguments.scale, std::cout, std::cerr);
}

// The sign-in keeps its session in the sandbox's keychain; the stores are not loaded for it.
std::optional<int> signIn(RunContext& run) {
    const bool printOnly = run.arguments.headless || !ui::WindowHost::displayAvailable();
    return VDRunSignInCommand(
        *run.arguments.signIn,
        [printOnly](const std::string& address) {
            fnd::Error error;
            if (!printOnly && sys::DesktopLauncher::shared().openURL(address, &error)) {
                std::cout << "The sign-in page is open in the browser: " << address << std::endl;
            } else {
                std::cout << "Open this address to sign in: " << address << std::endl;
            }
        },
        120, std::cout, std::cerr);
}

std::optional<int> signOut(RunContext& run) {
    return VDRunSignOutCommand(*run.arguments.signOut, VDNoteStore::serviceWaitTimeout(), std::cout, std::cerr);
}

// `--camera` needs a source that exists and a camera to open: told before the camera road is taken.
bool cameraAvailable(const VDLaunchArguments& arguments) {
    std::error_code missing;
    if (arguments.cameraSource && !std::filesystem::exists(*arguments.cameraSource, missing)) {
        VDWriteError("no such camera source: " + arguments.cameraSource->string() +
                     " (give a video, a folder of pictures or /dev/videoN)");
        return false;
    }
    if (capture::CaptureDevice::videoDevices().empty()) {
        VDWriteError("no camera: give a video, a folder of pictures or /dev/videoN (--camera SOURCE, "
                     "VINDEL_CAMERA or the user default VDCameraSource)");
        return false;
    }
    return true;
}

// In the window, the list presents the camera once the stores have loaded and the window stays until closed.
std::optional<int> cameraInWindow(RunContext& run) {
    if (!cameraAvailable(run.arguments)) {
        return 1;
    }
    VDAppDelegate& delegate = *run.delegate;
    auto present = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weakPresent = present;
    *present = [&delegate, weakPresent] {
        auto stores = VDNotesController::sharedController()->noteStoresWithType("local");
        if (!delegate.hasFinishLoadingNoteStores() || !stores || stores->empty() || !delegate.noteImportRoad()) {
            fnd::DispatchQueue::main()->after(0.2, [weakPresent] {
                if (auto again = weakPresent.lock()) {
                    (*again)();
                }
            });
            return;
        }
        delegate.noteImportRoad()->presentPickerForSource(VDImageSourceTypeCamera, stores->front());
    };
    fnd::DispatchQueue::main()->async([present] { (*present)(); });
    if (VDRunWindowed(delegate, run.arguments.scale)) {
        return 0;
    }
    VDWriteError("the window could not be shown");
    return 1;
}

// Without a window the camera road is taken as a user would and the note's files are printed.
std::optional<int> camera(RunContext& run) {
    if (!cameraAvailable(run.arguments)) {
        return 1;
    }
    const auto result = VDRunHeadlessCameraRoad(*run.delegate, run.timeout, printLine);
    if (result.failure) {
        VDWriteError(*result.failure);
        return 1;
    }
    printNoteFiles(result);
    return 0;
}

std::optional<int> exportArchive(RunContext& run) {
    return VDRunExportArchive(*run.delegate, *run.arguments.exportArchive, run.timeout, std::cout, std::cerr);
}

std::optional<int> documentInWindow(RunContext& run) {
    int status = 0;
    if (!runDocumentInWindow(*run.delegate, run.arguments.picture->string(), run.arguments.scale, &status)) {
        return std::nullopt;
    }
    return status;
}

// A note archive, a note package or a link: handled through the open-URL entry.
std::optional<int> openDocument(RunContext& run) {
    return VDRunOpenDocument(*run.delegate, run.arguments.picture->string(), run.timeout, std::cout, std::cerr);
}

std::optional<int> listNotes(RunContext& run) {
    const auto& store = run.arguments.store;
    if (const auto failure = store ? VDActivateStoreTypeForRun(*run.delegate, *store, run.timeout) : std::nullopt) {
        VDWriteError(*failure);
        return 1;
    }
    return VDRunListNotes(*run.delegate, run.timeout, std::cout, std::cerr);
}

// The window until the user closes it; what the stores reported is told on the way out.
std::optional<int> window(RunContext& run) {
    if (!VDRunWindowed(*run.delegate, run.arguments.scale)) {
        return std::nullopt;
    }
    printStoreProblems(*run.delegate);
    return 0;
}

// Continued and told before the command.
std::optional<int> continued(RunContext&) {
    return 0;
}

std::optional<int> loadStores(RunContext& run) {
    VDAppDelegate& delegate = *run.delegate;
    if (!fnd::MainLoop::runUntil([&] { return delegate.hasFinishLoadingNoteStores(); }, run.timeout) ||
        !fnd::MainLoop::runUntil([&] { return delegate.packageImportsRunning() == 0; }, run.timeout)) {
        VDWriteError("the note stores did not load in time");
        return 1;
    }
    int status = printStoreProblems(delegate) ? 1 : 0;
    if (VDNotesController::sharedController()->noteStores().empty()) {
        VDWriteError("no note store is loaded");
        status = 1;
    }
    if (status == 0) {
        std::cout << "Note stores loaded. Give the path of a picture to make a note of it (--help).\n";
    }
    return status;
}

// The picture on the preparation screen until the user closes the window.
std::optional<int> pictureInWindow(RunContext& run) {
    int status = 0;
    if (!runPictureInWindow(*run.delegate, *run.arguments.picture, run.arguments.scale, &status)) {
        return std::nullopt;
    }
    return status;
}

// The headless road: the picture becomes a note of the local store, or of the stores of the type --store names.
std::optional<int> picture(RunContext& run) {
    VDAppDelegate& delegate = *run.delegate;
    const std::string storeType = run.arguments.store.value_or("local");
    VDHeadlessRoadResult result;
    if (storeType != "local") {
        result.failure = VDActivateStoreTypeForRun(delegate, storeType, run.timeout);
    }
    if (!result.failure) {
        result = VDRunHeadlessRoad(delegate, *run.arguments.picture, run.timeout, printLine, storeType);
    }
    // A store moved aside at launch is named even when the note could be made in the fresh one.
    printStoreProblems(delegate);
    if (result.failure) {
        VDWriteError(*result.failure);
        return 1;
    }
    if (storeType != "local") {
        std::cout << "Note " << result.note->storeId() << " in the " << storeType << " store." << std::endl;
    } else {
        printNoteFiles(result);
    }
    return 0;
}

constexpr Command kCommands[] = {
    {VDRun::DetectPage, Stage::Alone, detectPage},
    {VDRun::TakePicture, Stage::Alone, takePicture},
    {VDRun::CameraLibrary, Stage::Alone, cameraLibrary},
    {VDRun::SignIn, Stage::InSandbox, signIn},
    {VDRun::SignOut, Stage::InSandbox, signOut},
    {VDRun::CameraInWindow, Stage::Launched, cameraInWindow},
    {VDRun::Camera, Stage::Launched, camera},
    {VDRun::ExportArchive, Stage::Launched, exportArchive},
    {VDRun::DocumentInWindow, Stage::Launched, documentInWindow},
    {VDRun::OpenDocument, Stage::Launched, openDocument},
    {VDRun::ListNotes, Stage::Launched, listNotes},
    {VDRun::Window, Stage::Launched, window},
    {VDRun::Continuation, Stage::Launched, continued},
    {VDRun::LoadStores, Stage::Launched, loadStores},
    {VDRun::PictureInWindow, Stage::Launched, pictureInWindow},
    {VDRun::Picture, Stage::Launched, picture},
};

const Command& commandFor(VDRun run) {
    for (const Command& command : kCommands) {
        if (command.run == run) {
            return command;
        }
    }
    std::abort(); // every run has its line in the table
}

// Ends the process with `status`. Threads of the stores and services live for the process; leave without tearing
// them down. Leaving that way skips the exit handlers, so the log's queued lines, often the ones that explain a
// failure, are written first (once logging is set up).
[[noreturn]] void exitWith(int status, bool flushLog) {
    if (flushLog && !EXDebugFlush(5.0)) {
        VDWriteError("the last log lines could not be written in time");
    }
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace

int main(int argc, char** argv) {
    VDLaunchArguments arguments;
    std::string argumentError;
    if (!VDParseLaunchArguments(std::vector<std::string>(argv + 1, argv + argc), &arguments, &argumentError)) {
        VDWriteError(argumentError);
        return 2;
    }
    if (arguments.help) {
        std::cout << VDLaunchArgumentsUsage(argv[0]);
        return 0;
    }
    if (!fnd::holdsResources(fnd::searchedResourcesDirectory())) {
        // Without its texts, pictures and sample notes the program would show keys and make nothing of a first
        // launch: it stops here and says where it looked.
        std::string sentence = "cannot start: its resources (Vindel.bundle) are in none of";
        const char* separator = " ";
        for (const auto& folder : fnd::resourcesSearchPath()) {
            sentence += separator + folder.string();
            separator = ", ";
        }
        VDWriteError(sentence + "; set VINDEL_RESOURCES to the folder that holds Vindel.bundle");
        return 1;
    }
    // The desktop hands files over as "file://" URLs: they are the files' paths.
    if (arguments.picture) {
        if (const auto url = fnd::URL::parse(arguments.picture->string()); url && url->isFileURL() && url->filePath()) {
            arguments.picture = *url->filePath();
        }
    }
    const std::optional<std::filesystem::path> picture = arguments.picture;
    const bool display = ui::WindowHost::displayAvailable();
    VDRun run = VDChooseRun(arguments, display, [&] { return VDIsPictureDocument(picture->string()); });
    RunContext context{arguments, argc, argv};

    if (commandFor(run).stage == Stage::Alone) {
        exitWith(*commandFor(run).perform(context), false);
    }
    EXDebugConfigure(0, argc, argv);
    VDAppDelegate::initialize();
    std::cout << "Sandbox: " << fnd::Sandbox::root().string() << std::endl;
    if (commandFor(run).stage == Stage::InSandbox) {
        exitWith(*commandFor(run).perform(context), true);
    }

    const double timeout = VDNoteStore::serviceWaitTimeout();
    context.timeout = timeout;
    // One program per sandbox opens its stores. A later one hands its requests to the one that shows its window,
    // waits for one that runs without a window, and refuses the runs that need the stores to themselves.
    const bool forwardable = !arguments.exportArchive && !arguments.listNotes && !arguments.store;
    std::unique_ptr<sys::SingleInstance> instance;
    if (const int status = VDClaimSandbox(arguments, forwardable, timeout, &instance); status >= 0) {
        exitWith(status, false);
    }
    // A run that will show its window answers later programs of the sandbox; the requests wait on the main queue
    // until the launch below has run.
    if (forwardable && (!picture || run == VDRun::DocumentInWindow) && !arguments.headless && display) {
        fnd::Error listenError;
        // Each request is answered once it has ended in the window, as the same request ends in a run of its own.
        if (!instance->listen(
                [](const std::vector<std::string>& words, sys::SingleInstance::Reply reply) {
                    // A question put to the user is told to the sender at once; its answer ends the request.
                    auto asking = [reply](const std::string& question) { reply({0, question, true}); };
                    VDPerformInstanceRequests(VDAppDelegate::sharedAppDelegate(), words, reply, asking);
                },
                &listenError, VDInstanceReplyTimeout(timeout))) {
            EXLogWarning("Later programs of this sandbox cannot hand over their documents: %s",
                         listenError.localizedDescription().c_str());
        }
    }

    // The camera and the photo library come to the import helper as the program's own screens.
    VDImageImportHelper::setPictureSourceFactory(VDMakePictureSourceScreen);
    if (arguments.camera && arguments.cameraSource) {
        setenv("VINDEL_CAMERA", arguments.cameraSource->c_str(), 1);
    }
    auto delegate = VDAppDelegate::create();
    auto& application = ui::Application::sharedApplication();
    // URLs the program opens (web pages, mail) go to the desktop's applications; a failed launch is logged and
    // reported to the caller that asked to hear of it.
    application.setURLHandlers(nullptr,
                               [](const std::string& url) { return sys::DesktopLauncher::shared().canOpenURL(url); });
    application.setReportingURLOpener([](const std::string& url, ui::Application::URLOpenCompletion completion) {
        sys::DesktopLauncher::shared().openURL(
            url, [url, completion](bool opened, const std::optional<fnd::Error>& error) {
                if (!opened) {
                    EXLogWarning("%s could not be opened: %s", url.c_str(),
                                 error ? error->localizedDescription().c_str() : "no reason given");
                }
                if (completion) {
                    completion(opened, error);
                }
            });
    });
    // A run that handles one document, exports or lists, and ends, leaves the first launch's sample notes to a later
    // launch (a listing only reads the stores, and would list them before they are made); a picture opened in the
    // window is a first launch like any other: the user stays in the list after Done.
    delegate->setDefersSampleNotes((picture && run != VDRun::PictureInWindow) || arguments.exportArchive.has_value() ||
                                   arguments.listNotes);
    if (arguments.headless || !display) {
        // Without a window nobody sees the account alerts (a service that revoked access, say): they are printed.
        auto printAlert = [](const std::string& title, const std::string& message) {
            VDWriteError((title.empty() ? "" : title + ": ") + message);
        };
        VDAccountManager::sharedManager().setAlertObserver(printAlert);
        // The low-disk warning too: it is a warning, and the run goes on with work that still fits.
        delegate->setWarningPrinter(printAlert);
        // Nor the screens the run drives: their transitions and animations end at once instead of playing out
        // (they added over a second of waiting to a picture's run).
        ui::View::setAnimationsEnabled(false);
        // A run without a window makes its note and ends. Its large buffers (a page of floats is 32 MB) come from
        // the heap and are reused from step to step instead of being mapped afresh, and faulted in page by page,
        // each time; the heap is not trimmed on the way, since the process gives everything back when it ends.
        // A window's process keeps the allocator's defaults, which give memory back while it waits.
        mallopt(M_MMAP_THRESHOLD, 256 << 20);
        mallopt(M_TRIM_THRESHOLD, 512 << 20);
    }
    application.setDelegate(delegate);
    application.launch();
    if (!arguments.headless && display && delegate->noteImportRoad()) {
        // A picture opened in the window (given here or handed over later) waits for the user there; the terminal
        // hears what the preparation screen proposes, as a run without a window says what it took.
        delegate->noteImportRoad()->setPictureShownHandler([](bool croppedToPage) {
            std::cout << (croppedToPage ? "A page was found in the picture: the crop frame is on it."
                                        : "No page was found in the picture: the crop frame is the whole picture.")
                      << std::endl;
        });
    }

    int status = 0;
    if (arguments.shortcut) {
        // The list keeps the shortcut until the stores have loaded; a type the program does not have is refused.
        bool taken = false;
        application.performActionForShortcutItem(ui::ApplicationShortcutItem{*arguments.shortcut, "", {}},
                                                 [&taken](bool handled) { taken = handled; });
        if (!taken) {
            VDWriteError(VDRefusedShortcutMessage(*arguments.shortcut));
            status = 1;
        }
    }
    if (status == 0 && (arguments.continueNote || arguments.continueSearch)) {
        // In the window the outcome shows there; without one the program waits for it and says it.
        const bool windowed = !picture && !arguments.headless && display;
        status = VDRunContinuation(*delegate, arguments, !windowed, timeout, std::cout, std::cerr);
    }
    context.delegate = delegate.get();
    if (status == 0) {
        // A window run whose window could not be opened goes on without one.
        std::optional<int> outcome;
        while (!(outcome = commandFor(run).perform(context))) {
            run = *VDRunWithoutWindow(run, arguments);
        }
        status = *outcome;
    }
    if (status == 0 && arguments.listNotes && picture) {
        status = VDRunListNotes(*delegate, timeout, std::cout, std::cerr);
    }

    // Screens store their unsaved edits, the local stores write them, and the started stores stop.
    VDTerminateApplication(application, timeout);
    exitWith(status, true);
}
