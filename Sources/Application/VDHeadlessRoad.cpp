#include "VDHeadlessRoad.h"

#include <cmath>
#include <functional>
#include <set>
#include <string_view>
#include <system_error>

#include "EXDebug.h"
#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"
#include "Foundation/PropertyList.h"
#include "Foundation/UserDefaults.h"
#include "MATrackingManager.h"
#include "MXCameraPreviewOverlayView.h"
#include "MorvUI/MVAlertControllerStack.h"
#include "NoteStoreConstants.h"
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
#include "VDNotesInPlace.h"
#include "VDServiceErrorText.h"

namespace {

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
        return !VDNoteHasWaitingChange(*store, storeId);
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

// Waits until the local store has pushed the note and fills in its three files; a store that stops on an error, or
// the end of the wait, leaves the note kept in the store, which is told with the cause and where the note waits.
VDHeadlessRoadResult waitForLocalPush(VDHeadlessRoadResult result, double timeout) {
    auto store = std::dynamic_pointer_cast<VDLocalNoteStore>(result.note->store());
    if (!store) {
        result.failure = "The note is not in a local store";
        return result;
    }
    const VDNotesPlacement placement = VDWaitForNotesInPlace({result.note}, timeout);
    if (!placement.kept.empty()) {
        result.kept = true;
        result.failure = "The note is kept by the local store, not written into its folder: " +
                         placement.cause.value_or("the store stopped") + "\n" + placement.whereKept;
        return result;
    }
    const std::string storeId = result.note->storeId();
    result.imageURL = store->imageURLForPrefix(storeId);
    result.thumbnailURL = store->thumbnailURLForPrefix(storeId);
    result.metadataURL = store->metadataURLForPrefix(storeId);
    return result;
}

// Notes that a run made of a picture file and that their local store kept instead of writing, by the picture's
// fingerprint: {"store": the store's folder, "created": the note's creation date}. A later run of the same picture
// waits for that note rather than making a second one, and forgets it once it is in place.
constexpr const char* kKeptPictureNotesKey = "VDKeptPictureNotes";
constexpr const char* kKeptNoteRetried =
    " Running vindel on this picture again waits for this note instead of making a second one.";

fnd::Dictionary keptPictureNotes() {
    const fnd::Value kept = fnd::UserDefaults::standard().objectForKey(kKeptPictureNotesKey);
    const fnd::Dictionary* notes = kept.getDictionary();
    return notes ? *notes : fnd::Dictionary{};
}

void setKeptPictureNotes(const fnd::Dictionary& notes) {
    fnd::UserDefaults::standard().setObject(kKeptPictureNotesKey,
                                            notes.empty() ? fnd::Value() : fnd::Value(fnd::Dictionary(notes)));
}

// The picture's size and a hash of its bytes; empty when it cannot be read.
std::string pictureFingerprint(const std::filesystem::path& picture) {
    auto data = fnd::readFileData(picture);
    if (!data) {
        return {};
    }
    const std::size_t hash =
        std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    return std::to_string(data->size()) + "-" + ex_format("%016zx", hash);
}

// The note of `store` that an earlier run kept for the picture of `fingerprint`, if it is still there; a record
// whose note is gone is forgotten.
VDNotePtr keptNoteOfPicture(const std::string& fingerprint, VDNoteStore& store) {
    auto kept = keptPictureNotes();
    const auto it = kept.find(fingerprint);
    const fnd::Dictionary* record = it != kept.end() ? it->second.getDictionary() : nullptr;
    if (!record || record->count("store") == 0 || record->at("store").stringValue() != store.storeURL().string()) {
        return nullptr;
    }
    const double created = record->count("created") ? record->at("created").doubleValue() : 0;
    for (const auto& note : store.notes().get()) {
        const auto date = note->creationDate();
        // Dates go through the note's metadata in milliseconds.
        if (date && std::abs(date->secondsSinceReferenceDate - created) < 0.002) {
            return note;
        }
    }
    kept.erase(fingerprint);
    setKeptPictureNotes(kept);
    return nullptr;
}

// Whether the record is written (a full disk may refuse it too).
bool rememberKeptNote(const std::string& fingerprint, const VDNotePtr& note, const VDNoteStore& store) {
    if (fingerprint.empty() || !note->creationDate()) {
        return false;
    }
    auto kept = keptPictureNotes();
    kept[fingerprint] = fnd::Value(fnd::Dictionary{
        {"store", fnd::Value(store.storeURL().string())},
        {"created", fnd::Value(note->creationDate()->secondsSinceReferenceDate)},
    });
    setKeptPictureNotes(kept);
    return fnd::UserDefaults::standard().synchronize();
}

void forgetKeptNote(const std::string& fingerprint) {
    auto kept = keptPictureNotes();
    if (kept.erase(fingerprint) > 0) {
        setKeptPictureNotes(kept);
    }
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
    // A path that cannot be looked at (a loop of symbolic links, say) is not absent: the check below says what it is.
    if (ec || (!std::filesystem::exists(absolute, ec) && !ec)) {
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
        result.failure = VDNotAPictureMessage(absolute.string(), absolute, decodeError);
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
    // A note of this picture that an earlier run left kept in the store is the one the user asks for again.
    std::string fingerprint;
    if (storeType == VDNoteStoreTypeLocal && !keptPictureNotes().empty()) {
        fingerprint = pictureFingerprint(absolute);
        if (auto kept = keptNoteOfPicture(fingerprint, *store)) {
            say("This picture's note was made by an earlier run, which the local store kept: no second note is made.");
            result.note = kept;
            result = waitForLocalPush(result, timeout);
            if (result.kept) {
                *result.failure += kKeptNoteRetried;
            } else {
                forgetKeptNote(fingerprint);
            }
            return result;
        }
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
    result = finishRoad(result, madeInTime, roadError, delegate, storeType, timeout, say);
    if (result.kept &&
        rememberKeptNote(fingerprint.empty() ? pictureFingerprint(absolute) : fingerprint, result.note, *store)) {
        *result.failure += kKeptNoteRetried;
    }
    return result;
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
