#include "VDHeadlessRoad.h"

#include <set>
#include <system_error>

#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"
#include "MATrackingManager.h"
#include "MXCameraPreviewOverlayView.h"
#include "MorvUI/MVAlertControllerStack.h"
#include "StringAdditions.h"
#include "UI/AlertController.h"
#include "UI/EventSynthesizer.h"
#include "URLAdditions.h"
#include "VDCameraPickerViewController.h"
#include "VDImageImport.h"
#include "VDImagePreparationView.h"
#include "VDImagePreparationViewController.h"
#include "VDLocalNoteStore.h"
#include "VDNoteImportRoad.h"
#include "VDNotesController.h"
#include "VDServiceErrorText.h"

namespace {

// Whether a change of the note `noteId` still waits in the store's transactions.
bool hasWaitingChange(const VDNoteStore& store, const std::string& noteId) {
    for (const auto& [row, transaction] : store.fetchedTransactions()) {
        if (transaction->noteId() == noteId) {
            return true;
        }
    }
    return false;
}

// Pushed to a service: the note carries the identifier the service gave it and no change of it is waiting.
VDHeadlessRoadResult waitForServicePush(VDHeadlessRoadResult result, const std::string& storeType, double timeout) {
    auto store = result.note->store();
    if (!store || store->type() != storeType) {
        result.failure = "The note is not in a " + storeType + " store";
        return result;
    }
    auto pushed = [&] {
        const std::string storeId = result.note->storeId();
        if (storeId.empty()) {
            return false;
        }
        return !hasWaitingChange(*store, storeId);
    };
    if (!fnd::MainLoop::runUntil(pushed, timeout)) {
        // The note is made and kept in the store on this computer; only its way to the service is held up.
        const std::string service = vd_serviceNameOfStoreType(storeType);
        const auto problem = vd_problemOfStore(*store, VDProblemAudience::Command);
        result.failure = "The note was made in the " + storeType + " store on this computer but is not on " + service +
                         " yet. " +
                         problem.value_or("It is sent when the store next reaches " + service + "; nothing is lost.");
    }
    return result;
}

// The alert the preparation screen shows instead of handing on a page, if any: its title.
std::optional<std::string> preparationAlert(VDImagePreparationViewController& screen) {
    if (auto* alert = dynamic_cast<ui::AlertController*>(screen.presentedViewController())) {
        return alert->title().value_or("The page could not be made");
    }
    return std::nullopt;
}

// Waits until the local store has pushed the note and fills in its three files.
VDHeadlessRoadResult waitForLocalPush(VDHeadlessRoadResult result, double timeout) {
    auto store = std::dynamic_pointer_cast<VDLocalNoteStore>(result.note->store());
    if (!store) {
        result.failure = "The note is not in a local store";
        return result;
    }
    // Pushed: the note carries the store's identifier (its files' prefix), its metadata file is in place and no
    // change of it is waiting.
    auto pushed = [&] {
        const std::string storeId = result.note->storeId();
        if (!std::filesystem::exists(store->metadataURLForPrefix(storeId))) {
            return false;
        }
        return !hasWaitingChange(*store, storeId);
    };
    if (!fnd::MainLoop::runUntil(pushed, timeout)) {
        result.failure = "The local store did not push the note in time";
        return result;
    }
    const std::string storeId = result.note->storeId();
    result.imageURL = store->imageURLForPrefix(storeId);
    result.thumbnailURL = store->thumbnailURLForPrefix(storeId);
    result.metadataURL = store->metadataURLForPrefix(storeId);
    return result;
}

// The end both roads share once the making of the note has been waited for. A note not made in time, or not
// made at all, is the failure (with the road's cause and the problems of the stores that did not load); a note
// made is told with whether its page was found, and waited for until its store has pushed it.
VDHeadlessRoadResult finishRoad(VDHeadlessRoadResult result, bool madeInTime, const std::optional<fnd::Error>& error,
                                const VDAppDelegate& delegate, const std::string& storeType, double timeout,
                                const std::function<void(const std::string&)>& say) {
    if (!madeInTime) {
        result.failure = "The note was not made in time";
        return result;
    }
    if (!result.note) {
        result.failure = "The note could not be made: " +
                         (error ? error->localizedDescription() : std::string("the road ended without one"));
        for (const auto& problem : delegate.noteStoreProblems()) {
            *result.failure += "\n" + problem;
        }
        return result;
    }
    say(result.pageDetected ? "A page was found in the picture and cropped to."
                            : "No page was found in the picture: the whole picture is used.");
    if (storeType != "local") {
        return waitForServicePush(result, storeType, timeout);
    }
    return waitForLocalPush(result, timeout);
}

} // namespace

VDHeadlessRoadResult VDRunHeadlessRoad(VDAppDelegate& delegate, const std::filesystem::path& picture, double timeout,
                                       const std::function<void(const std::string&)>& say,
                                       const std::string& storeType) {
    VDHeadlessRoadResult result;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(picture, ec);
    if (ec || !std::filesystem::exists(absolute, ec)) {
        result.failure = "No such picture: " + picture.string();
        return result;
    }
    // A folder, a FIFO, a file without read permission or one too large is told for what it is, at once and
    // before anything is read.
    if (auto problem = VDPictureFileProblem(absolute)) {
        result.failure = problem->localizedDescription();
        return result;
    }
    if (!delegate.noteImportRoad()) {
        result.failure = "The application has not launched";
        return result;
    }
    // Read as an opened document is, before the stores are waited for: a picture that cannot be taken is refused
    // at once.
    const auto uti = ex_getUTI(absolute);
    std::optional<fnd::Error> decodeError;
    const gfx::ImageRef bitmap =
        uti && ex_conformsToUTI(*uti, "public.image") ? VDDecodePictureForPreparation(absolute, &decodeError) : nullptr;
    if (!bitmap) {
        result.failure = "Not a picture that can be read: " + absolute.string();
        if (decodeError) {
            *result.failure += " (" + decodeError->localizedDescription() + ")";
        }
        return result;
    }
    if (!fnd::MainLoop::runUntil([&] { return delegate.hasFinishLoadingNoteStores(); }, timeout)) {
        result.failure = "The note stores did not load in time";
        return result;
    }
    auto controller = VDNotesController::sharedController();
    const auto typed = controller->noteStoresWithType(storeType);
    if (!typed || typed->empty()) {
        result.failure = "The note could not be made: no " + storeType + " note store is loaded";
        // The stores that did not load say which file and why.
        for (const auto& problem : delegate.noteStoreProblems()) {
            *result.failure += "\n" + problem;
        }
        return result;
    }
    const VDNoteStorePtr store = typed->front();
    if (controller->noteStores().size() > 1) {
        say("Several note stores are loaded; the note goes to the " + storeType + " store (" + store->name() + ").");
    }

    // The picture's road, as the preparation screen takes it when its page is kept and Done is pressed.
    auto road = VDImageImport::create();
    bool ended = false;
    std::optional<fnd::Error> roadError;
    road->runWithPicture(gfx::Image::withCGImage(bitmap), VDImageImport::processingIntoStore(store),
                         [&](bool, const gfx::ImageHandle&, const std::optional<fnd::Data>&,
                             const std::optional<fnd::Data>&, const VDImageImportResult& made,
                             const std::optional<fnd::Error>& error) {
                             ended = true;
                             result.note = made.note;
                             roadError = error;
                         });
    const bool madeInTime = fnd::MainLoop::runUntil([&] { return ended; }, timeout);
    if (madeInTime && result.note) {
        MATrackingManager::sharedTrackingManager().recordEvent("Create Note");
        result.pageDetected = road->pageFrameDetected();
    }
    return finishRoad(result, madeInTime, roadError, delegate, storeType, timeout, say);
}

VDHeadlessRoadResult VDRunHeadlessCameraRoad(VDAppDelegate& delegate, double timeout,
                                             const std::function<void(const std::string&)>& say) {
    VDHeadlessRoadResult result;
    auto notesList = delegate.noteImportRoad();
    if (!notesList || !delegate.window()) {
        result.failure = "The application has not launched";
        return result;
    }
    if (!fnd::MainLoop::runUntil([&] { return delegate.hasFinishLoadingNoteStores(); }, timeout)) {
        result.failure = "The note stores did not load in time";
        return result;
    }
    auto stores = VDNotesController::sharedController()->noteStoresWithType("local");
    if (!stores || stores->empty()) {
        result.failure = "No local note store is loaded";
        return result;
    }
    bool ended = false;
    std::optional<fnd::Error> importError;
    notesList->setImportEndHandler([&](const VDNotePtr& note, const std::optional<fnd::Error>& error) {
        ended = true;
        result.note = note;
        importError = error;
    });
    auto stop = [&](const std::string& failure) {
        notesList->setImportEndHandler(nullptr);
        result.failure = failure;
        return result;
    };
    // The list presents the camera through the import helper, as the create-note sheet's camera source does.
    notesList->presentPickerForSource(VDImageSourceTypeCamera, stores->front());
    std::shared_ptr<VDCameraPickerViewController> camera;
    fnd::MainLoop::runUntil(
        [&] {
            auto* top = ex_topViewController(delegate.window()->rootViewController().get());
            camera = top ? std::dynamic_pointer_cast<VDCameraPickerViewController>(top->sharedController()) : nullptr;
            return ended || (camera && !camera->isBeingPresented());
        },
        timeout);
    if (!camera) {
        return stop(importError ? "The camera could not be shown: " + importError->localizedDescription()
                                : std::string("The camera was not shown"));
    }
    const auto device = camera->captureController() ? camera->captureController()->camera() : nullptr;
    if (!device) {
        return stop("No camera: " + camera->blackViewLabel()->text().value_or("none was found"));
    }
    say("Camera: " + device->localizedName());
    ui::EventSynthesizer synthesizer(delegate.window());
    synthesizer.setTapHold(0);
    if (!synthesizer.waitForTappableView("axCameraShutter", timeout)) {
        return stop(camera->cameraUnavailable() ? camera->blackViewLabel()->text().value_or("The camera stopped")
                                                : std::string("The camera did not start in time"));
    }
    // Page detection on, as a user turns it on in the options sheet.
    camera->optionsAction();
    std::shared_ptr<MXCameraSettingsViewController> sheet;
    fnd::MainLoop::runUntil(
        [&] {
            auto* shown = camera->presentedViewController();
            sheet =
                shown ? std::dynamic_pointer_cast<MXCameraSettingsViewController>(shown->sharedController()) : nullptr;
            return sheet && !sheet->isBeingPresented();
        },
        timeout);
    if (!sheet) {
        return stop("The camera's options did not open in time");
    }
    camera->cameraSettingsDidChangeValue(*sheet, true, "pageDetection");
    sheet->dismissViewControllerAnimated(true);
    fnd::MainLoop::runUntil([&] { return !camera->presentedViewController() && !camera->settingsVisible(); }, timeout);
    // Up to 10 s for the outline of a live page, and no less than the detector's answers on a few frames (a loaded
    // machine analyses fewer frames in that time); the shot is taken either way.
    constexpr int kDetectionAnswers = 10;
    const auto& overlay = camera->previewOverlayView();
    auto seesPage = [&] { return overlay && overlay->objectDetectorVisible() && overlay->detectedObjectCoordinates(); };
    const int answersBefore = camera->detectionAnswerCount();
    const double lookedFrom = fnd::Clock::shared().now();
    fnd::MainLoop::runUntil(
        [&] {
            return seesPage() || (fnd::Clock::shared().now() - lookedFrom >= 10.0 &&
                                  camera->detectionAnswerCount() - answersBefore >= kDetectionAnswers);
        },
        timeout);
    const bool livePage = seesPage();
    say(livePage ? "The camera sees a page." : "The camera saw no page in 10 s: the picture is taken anyway.");
    if (!synthesizer.tapViewWithAccessibilityIdentifier("axCameraShutter", timeout)) {
        return stop("The shutter could not be tapped in time");
    }
    std::shared_ptr<VDImagePreparationViewController> screen;
    fnd::MainLoop::runUntil(
        [&] {
            if (auto* shown = camera->presentedViewController()) {
                if (auto navigation =
                        std::dynamic_pointer_cast<VDCameraNavigationController>(shown->sharedController());
                    navigation && !navigation->viewControllers().empty()) {
                    screen = std::dynamic_pointer_cast<VDImagePreparationViewController>(
                        navigation->viewControllers().front());
                }
            }
            return ended || screen != nullptr || camera->cameraUnavailable();
        },
        timeout);
    if (!screen) {
        if (camera->cameraUnavailable())
            return stop(camera->blackViewLabel()->text().value_or("The camera stopped"));
        if (auto label = camera->transientHUDLabel(); label && label->text())
            return stop("The picture could not be taken: " + *label->text());
        return stop("The picture did not reach the preparation screen in time (capture state " +
                    std::to_string(camera->transientCaptureState()) +
                    (camera->captureController() && camera->captureController()->isTakingPicture() ? ", still shooting)"
                                                                                                   : ")"));
    }
    // With page detection on, the preparation screen crops to the page it finds itself (else the whole picture):
    // Done is all a user needs to tap once the picture is loaded.
    std::optional<std::string> screenFailure;
    // The screen takes no touch while it is still coming in over the camera.
    fnd::MainLoop::runUntil(
        [&] {
            auto* navigation = screen->navigationController();
            return navigation && !navigation->isBeingPresented() && !screen->isBeingPresented();
        },
        timeout);
    if (!synthesizer.waitForTappableView(kVDPrepDoneIdentifier, timeout)) {
        screenFailure = "The preparation screen did not load the picture in time";
    } else {
        result.pageDetected = screen->preparationView() && screen->preparationView()->pageFrameDetected();
        if (!synthesizer.tapViewWithAccessibilityIdentifier(kVDPrepDoneIdentifier, timeout))
            screenFailure = "Done could not be tapped in time";
    }
    const bool madeNote = !screenFailure && fnd::MainLoop::runUntil(
                                                [&] {
                                                    if (!screenFailure)
                                                        screenFailure = preparationAlert(*screen);
                                                    return ended || screenFailure.has_value();
                                                },
                                                timeout);
    notesList->setImportEndHandler(nullptr);
    if (screenFailure) {
        result.failure = "The note could not be made: " + *screenFailure;
        return result;
    }
    return finishRoad(result, madeNote, importError, delegate, "local", timeout, say);
}

bool VDStopNoteStoresAtExit(ui::Application& application, double timeout) {
    application.enterBackground();
    std::set<const VDNoteStore*> stopsAsked;
    return fnd::MainLoop::runUntil(
        [&stopsAsked] {
            bool stopped = true;
            for (const auto& store : VDNotesController::sharedController()->noteStores()) {
                const VDSyncStatus status = store->syncStatus().get();
                // Asked on a global queue: the stop waits for a start that has not quite let go yet. Its end comes
                // back to the main queue, which wakes this wait.
                if (status == VDSyncStatus::Started && stopsAsked.insert(store.get()).second) {
                    fnd::DispatchQueue::global()->async([store] { store->stopSyncingWithCompletionHandler([] {}); });
                }
                stopped = stopped && status == VDSyncStatus::Stopped;
            }
            return stopped;
        },
        timeout);
}
