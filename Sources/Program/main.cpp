// vindel: the program. It configures logging from the launch arguments, registers the defaults and runs the launch
// of the application delegate on the main loop. Given the path of a picture it opens it as a document: the page is
// found, cleaned and made into a note in the local store; once the store has pushed the note the program prints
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
        std::cerr << "vindel: " << error << "; going on without a window" << std::endl;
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
            std::cerr << "vindel: " << problem->localizedDescription() << std::endl;
            *status = 1;
            return false;
        }
        fnd::Error openError;
        if (ec || !std::filesystem::is_regular_file(absolute, ec) || !delegate.openURL(absolute, &openError)) {
            std::cerr << "vindel: "
                      << VDNotAPictureMessage(picture.string(), absolute,
                                              openError.domain.empty() ? std::nullopt : std::optional(openError))
                      << std::endl;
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
        VDOpenDocumentInWindow(delegate, document, [outcome](const VDDocumentOutcome& ended) {
            *outcome = ended;
            (ended.status == 0 ? std::cout : std::cerr)
                << (ended.status == 0 ? "" : "vindel: ") << ended.message << std::endl;
        });
        return true;
    });
    if (shown && outcome->has_value()) {
        *status = (*outcome)->status;
    }
    return shown;
}

} // namespace

// `--camera`: in the window, the list presents the camera once the stores have loaded and the window stays until
// closed; without one the camera road is taken as a user would and the note's files are printed.
static int runCamera(VDAppDelegate& delegate, const VDLaunchArguments& arguments, double timeout) {
    std::error_code missing;
    if (arguments.cameraSource && !std::filesystem::exists(*arguments.cameraSource, missing)) {
        std::cerr << "vindel: no such camera source: " << arguments.cameraSource->string()
                  << " (give a video, a folder of pictures or /dev/videoN)" << std::endl;
        return 1;
    }
    if (capture::CaptureDevice::videoDevices().empty()) {
        std::cerr << "vindel: no camera: give a video, a folder of pictures or /dev/videoN (--camera SOURCE, "
                     "VINDEL_CAMERA or the user default VDCameraSource)"
                  << std::endl;
        return 1;
    }
    if (!arguments.headless && ui::WindowHost::displayAvailable()) {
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
        if (VDRunWindowed(delegate, arguments.scale)) {
            return 0;
        }
        std::cerr << "vindel: the window could not be shown" << std::endl;
        return 1;
    }
    const auto result =
        VDRunHeadlessCameraRoad(delegate, timeout, [](const std::string& line) { std::cout << line << std::endl; });
    if (result.failure) {
        std::cerr << "vindel: " << *result.failure << std::endl;
        return 1;
    }
    std::cout << "Note " << result.note->storeId() << " in the local store:\n"
              << "  " << result.imageURL.string() << "\n"
              << "  " << result.thumbnailURL.string() << "\n"
              << "  " << result.metadataURL.string() << std::endl;
    return 0;
}

int main(int argc, char** argv) {
    VDLaunchArguments arguments;
    std::string argumentError;
    if (!VDParseLaunchArguments(std::vector<std::string>(argv + 1, argv + argc), &arguments, &argumentError)) {
        std::cerr << "vindel: " << argumentError << std::endl;
        return 2;
    }
    if (arguments.help) {
        std::cout << VDLaunchArgumentsUsage(argv[0]);
        return 0;
    }
    if (!fnd::holdsResources(fnd::searchedResourcesDirectory())) {
        // Without its texts, pictures and sample notes the program would show keys and make nothing of a first
        // launch: it stops here and says where it looked.
        std::cerr << "vindel: cannot start: its resources (Vindel.bundle) are in none of";
        const char* separator = " ";
        for (const auto& folder : fnd::resourcesSearchPath()) {
            std::cerr << separator << folder.string();
            separator = ", ";
        }
        std::cerr << "; set VINDEL_RESOURCES to the folder that holds Vindel.bundle" << std::endl;
        return 1;
    }
    if (arguments.detectPage) {
        // Detection only: no launch, no stores, no sandbox.
        const int status = VDRunDetectPageCommand(*arguments.picture, std::cout, std::cerr);
        std::fflush(nullptr);
        std::_Exit(status);
    }
    if (arguments.takePicture) {
        // The camera alone: no launch, no stores.
        EXDebugConfigure(0, argc, argv);
        const int status = VDRunTakePictureCommand(arguments.cameraSource, arguments.captureMode, std::cout, std::cerr);
        std::fflush(nullptr);
        std::_Exit(status);
    }
    if (arguments.cameraLibrary) {
        // The camera library's own screen alone: no launch, no stores.
        EXDebugConfigure(0, argc, argv);
        const int status = VDRunCameraLibrary(arguments.cameraSource, arguments.scale, std::cout, std::cerr);
        std::fflush(nullptr);
        std::_Exit(status);
    }
    // The desktop hands files over as "file://" URLs: they are the files' paths.
    if (arguments.picture) {
        if (const auto url = fnd::URL::parse(arguments.picture->string()); url && url->isFileURL() && url->filePath()) {
            arguments.picture = *url->filePath();
        }
    }
    const std::optional<std::filesystem::path> picture = arguments.picture;

    EXDebugConfigure(0, argc, argv);
    VDAppDelegate::initialize();
    std::cout << "Sandbox: " << fnd::Sandbox::root().string() << std::endl;
    if (arguments.signIn) {
        // The sign-in keeps its session in the sandbox's keychain; the stores are not loaded for it.
        const bool printOnly = arguments.headless || !ui::WindowHost::displayAvailable();
        const int status = VDRunSignInCommand(
            *arguments.signIn,
            [printOnly](const std::string& address) {
                fnd::Error error;
                if (!printOnly && sys::DesktopLauncher::shared().openURL(address, &error)) {
                    std::cout << "The sign-in page is open in the browser: " << address << std::endl;
                } else {
                    std::cout << "Open this address to sign in: " << address << std::endl;
                }
            },
            120, std::cout, std::cerr);
        if (!EXDebugFlush(5.0)) {
            std::cerr << "vindel: the last log lines could not be written in time" << std::endl;
        }
        std::fflush(nullptr);
        std::_Exit(status);
    }

    if (arguments.signOut) {
        const int status =
            VDRunSignOutCommand(*arguments.signOut, VDNoteStore::serviceWaitTimeout(), std::cout, std::cerr);
        if (!EXDebugFlush(5.0)) {
            std::cerr << "vindel: the last log lines could not be written in time" << std::endl;
        }
        std::fflush(nullptr);
        std::_Exit(status);
    }

    const double timeout = VDNoteStore::serviceWaitTimeout();
    // One program per sandbox opens its stores. A later one hands its requests to the one that shows its window,
    // waits for one that runs without a window, and refuses the runs that need the stores to themselves.
    const bool forwardable = !arguments.exportArchive && !arguments.listNotes && !arguments.store;
    std::unique_ptr<sys::SingleInstance> instance;
    if (const int status = VDClaimSandbox(arguments, forwardable, timeout, &instance); status >= 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    // A run that will show its window answers later programs of the sandbox; the requests wait on the main queue
    // until the launch below has run.
    const bool documentInWindow = picture && arguments.window && !VDIsPictureDocument(picture->string());
    if (forwardable && (!picture || documentInWindow) && !arguments.headless && ui::WindowHost::displayAvailable()) {
        fnd::Error listenError;
        // Each request is answered once it has ended in the window, as the same request ends in a run of its own.
        if (!instance->listen(
                [](const std::vector<std::string>& words, sys::SingleInstance::Reply reply) {
                    VDPerformInstanceRequests(VDAppDelegate::sharedAppDelegate(), words, std::move(reply));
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
    // A picture, document, export or listing run leaves the first launch's sample notes to a later launch: a listing
    // only reads the stores, and would list them before they are made (or, waiting for them, notes the user never
    // made), so it shows what the stores hold and changes nothing.
    delegate->setDefersSampleNotes(picture.has_value() || arguments.exportArchive.has_value() || arguments.listNotes);
    if (arguments.headless || !ui::WindowHost::displayAvailable()) {
        // Without a window nobody sees the account alerts (a service that revoked access, say): they are printed.
        auto printAlert = [](const std::string& title, const std::string& message) {
            std::cerr << "vindel: " << (title.empty() ? "" : title + ": ") << message << std::endl;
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
    if (!arguments.headless && ui::WindowHost::displayAvailable() && delegate->noteImportRoad()) {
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
            std::cerr << "vindel: " << VDRefusedShortcutMessage(*arguments.shortcut) << std::endl;
            status = 1;
        }
    }
    if (status == 0 && (arguments.continueNote || arguments.continueSearch)) {
        // In the window the outcome shows there; without one the program waits for it and says it.
        const bool windowed = !picture && !arguments.headless && ui::WindowHost::displayAvailable();
        status = VDRunContinuation(*delegate, arguments, !windowed, timeout, std::cout, std::cerr);
    }
    if (status != 0) {
        // The continuation was refused or failed: said above.
    } else if (arguments.camera && !picture) {
        status = runCamera(*delegate, arguments, timeout);
    } else if (arguments.exportArchive) {
        status = VDRunExportArchive(*delegate, *arguments.exportArchive, timeout, std::cout, std::cerr);
    } else if (documentInWindow && ui::WindowHost::displayAvailable() &&
               runDocumentInWindow(*delegate, picture->string(), arguments.scale, &status)) {
        // The document was opened in the window, which stayed until the user closed it.
    } else if (picture && !VDIsPictureDocument(picture->string())) {
        // A note archive, a note package or a link: handled through the open-URL entry.
        status = VDRunOpenDocument(*delegate, picture->string(), timeout, std::cout, std::cerr);
    } else if (arguments.listNotes && !picture) {
        const auto failure =
            arguments.store ? VDActivateStoreTypeForRun(*delegate, *arguments.store, timeout) : std::nullopt;
        if (failure) {
            std::cerr << "vindel: " << *failure << std::endl;
            status = 1;
        } else {
            status = VDRunListNotes(*delegate, timeout, std::cout, std::cerr);
        }
    } else if (!picture && !arguments.headless && ui::WindowHost::displayAvailable() &&
               VDRunWindowed(*delegate, arguments.scale)) {
        // The window was shown until the user closed it; what the stores reported is told on the way out.
        for (const auto& problem : delegate->noteStoreProblems()) {
            std::cerr << "vindel: " << problem << "\n";
        }
    } else if (!picture && (arguments.continueNote || arguments.continueSearch)) {
        // Continued and told above.
    } else if (!picture) {
        if (fnd::MainLoop::runUntil([&] { return delegate->hasFinishLoadingNoteStores(); }, timeout) &&
            fnd::MainLoop::runUntil([&] { return delegate->packageImportsRunning() == 0; }, timeout)) {
            // Every store that did not load, or whose folder was moved aside, is named with its file and cause.
            for (const auto& problem : delegate->noteStoreProblems()) {
                std::cerr << "vindel: " << problem << "\n";
                status = 1;
            }
            if (VDNotesController::sharedController()->noteStores().empty()) {
                std::cerr << "vindel: no note store is loaded\n";
                status = 1;
            }
            if (status == 0) {
                std::cout << "Note stores loaded. Give the path of a picture to make a note of it (--help).\n";
            }
        } else {
            std::cerr << "vindel: the note stores did not load in time\n";
            status = 1;
        }
    } else if (!arguments.headless && !arguments.store && !arguments.listNotes && ui::WindowHost::displayAvailable() &&
               runPictureInWindow(*delegate, *picture, arguments.scale, &status)) {
        // The picture was on the preparation screen until the user closed the window.
    } else {
        const std::string storeType = arguments.store.value_or("local");
        std::optional<std::string> activationFailure;
        if (storeType != "local") {
            activationFailure = VDActivateStoreTypeForRun(*delegate, storeType, timeout);
        }
        VDHeadlessRoadResult result;
        if (activationFailure) {
            result.failure = activationFailure;
        } else {
            result = VDRunHeadlessRoad(
                *delegate, *picture, timeout, [](const std::string& line) { std::cout << line << std::endl; },
                storeType);
        }
        // A store moved aside at launch is named even when the note could be made in the fresh one.
        for (const auto& problem : delegate->noteStoreProblems()) {
            std::cerr << "vindel: " << problem << "\n";
        }
        if (result.failure) {
            std::cerr << "vindel: " << *result.failure << std::endl;
            status = 1;
        } else if (storeType != "local") {
            std::cout << "Note " << result.note->storeId() << " in the " << storeType << " store." << std::endl;
        } else {
            std::cout << "Note " << result.note->storeId() << " in the local store:\n"
                      << "  " << result.imageURL.string() << "\n"
                      << "  " << result.thumbnailURL.string() << "\n"
                      << "  " << result.metadataURL.string() << std::endl;
        }
    }

    if (status == 0 && arguments.listNotes && picture) {
        status = VDRunListNotes(*delegate, timeout, std::cout, std::cerr);
    }

    // Screens store their unsaved edits, the local stores write them, and the started stores stop.
    VDTerminateApplication(application, timeout);
    // Threads of the stores and services live for the process; leave without tearing them down. Leaving that way
    // skips the exit handlers, so the log's queued lines, often the ones that explain a failure, are written first.
    if (!EXDebugFlush(5.0)) {
        std::cerr << "vindel: the last log lines could not be written in time" << std::endl;
    }
    std::fflush(nullptr);
    std::_Exit(status);
}
