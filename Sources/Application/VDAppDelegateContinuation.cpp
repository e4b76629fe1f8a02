// The application delegate's entries for shortcuts, continued activities (a note from another device or a tapped
// system-search result) and continued searches. Each brings the notes list to rest and hands it the request; a note
// is looked for by the restore operation on handoffQueue, behind a cancellable progress display, because the
// stores may still be loading.
#include <algorithm>
#include <cctype>

#include "EXDebug.h"
#include "Foundation/AsciiCase.h"
#include "Foundation/Bundle.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/URL.h"
#include "Localization.h"
#include "MorvUI/MVActivityHUD.h"
#include "MorvUI/MVAlertControllerStack.h"
#include "VDAppDelegate.h"
#include "VDDocumentOpening.h"
#include "VDUserActivityRestore.h"

namespace {

// Both callers run this from the progress display's dismissal completion, so the alert comes up
// once that display is gone. Without a message the alert shows its title alone.
void alertFailedOpen(const std::optional<std::string>& message) {
    auto alert = ui::AlertController::alertControllerWithTitle(ex_translate("notelist_failedopenalert_title"), message,
                                                               ui::AlertControllerStyle::Alert);
    alert->addAction(ex_actionWithTitle(ex_translate("OK"), ui::AlertActionStyle::Cancel, nullptr));
    ex_presentAnimated(alert, true);
}

} // namespace

// A file URL is decoded to its path before it is passed on. Everything else, be it a plain path,
// another scheme or a file URL that yields no path, goes on as the unchanged text wrapped in a
// path.
bool VDAppDelegate::openURL(ui::Application&, const std::string& url) {
    if (const auto parsed = fnd::URL::parse(url); parsed && parsed->isFileURL()) {
        if (const auto path = parsed->filePath()) {
            return openURL(*path);
        }
    }
    return openURL(std::filesystem::path(url));
}

void VDAppDelegate::openDroppedFile(ui::Application&, const std::string& path) {
    VDOpenDocumentInWindow(*this, path);
}

void VDAppDelegate::performActionForShortcutItem(ui::Application&, const ui::ApplicationShortcutItem& item,
                                                 std::function<void(bool)> completion) {
    // Only the program's own shortcuts are taken; another type is refused before anything on screen changes.
    const bool known = item.type == kAddNoteShortcutType || item.type == kSearchShortcutType;
    if (!known) {
        EXLogWarning("The shortcut %s is not one of the program's: refused", item.type.c_str());
    }
    // The order of the conditions matters: an unknown type stops before the pop, which changes the
    // screen, and a true result proves that the controller exists for the call below.
    const bool handled = known && notesViewController_ && notesViewController_->popAndDismissPresentedViewControllers();
    if (handled) {
        notesViewController_->performActionForApplicationShortcutItem(item.type);
    }
    // The completion is optional, and when given it is called on refusal too, with false.
    if (completion) {
        completion(handled);
    }
}

bool VDAppDelegate::willContinueUserActivityWithType(ui::Application&, const std::string& type) {
    // The queue count alone is not enough: an operation may have left the queue while its display
    // is still being dismissed. The flag stays set until that dismissal ends, so a second request
    // in between is refused.
    if (handoffQueue_->operationCount() > 0 || restoringNote_) {
        EXLogWarning("A note is being restored: the continued activity %s is refused", type.c_str());
        return false;
    }
    if (!notesViewController_ || !notesViewController_->popAndDismissPresentedViewControllers()) {
        return false;
    }
    // A search shows no progress display, because its query is either run or stored until the
    // stores are loaded.
    if (vd_isSearchContinuationActivityType(type)) {
        return true;
    }
    // A cancel leaves this flag set, so it is cleared for each new note; otherwise
    // continueUserActivity would drop the activity at once.
    cancelsHandoffRestoration_ = false;
    std::weak_ptr<VDAppDelegate> weak = shared_from_this();
    MVActivityHUD::showWithStatus(ex_translate("notelist_placeholder_loading"), MVActivityHUDMaskTypeDimmed, true,
                                  ex_translate("Cancel"), [weak] {
                                      auto self = weak.lock();
                                      if (!self) {
                                          return;
                                      }
                                      self->cancelsHandoffRestoration_ = true;
                                      // A search cancelled before it starts tells no end.
                                      self->restoringNote_ = false;
                                      // With nothing queued there is no operation whose completion
                                      // could take the display down, so it is dismissed here. The
                                      // count is read before the cancelling, which may change it.
                                      if (self->handoffQueue_->operationCount() == 0) {
                                          MVActivityHUD::sharedDismiss();
                                      }
                                      self->handoffQueue_->cancelAllOperations();
                                  });
    return true;
}

bool VDAppDelegate::continueUserActivity(ui::Application&, const sys::UserActivity& activity, RestorationHandler) {
    if (cancelsHandoffRestoration_) {
        // The user cancelled while the activity was on its way.
        MVActivityHUD::sharedDismiss();
        return false;
    }
    if (vd_isSearchContinuationActivityType(activity.activityType())) {
        continueSpotlightSearchWithActivity(activity);
        return true;
    }
    std::weak_ptr<VDAppDelegate> weak = shared_from_this();
    auto operation = vd_restoreNoteOperationWithCompletion(
        activity,
        [weak](VDNotePtr note, const std::optional<fnd::Error>& error) {
            // The rest waits for the display to be gone. The note and the error are captured by
            // value, since the error is only a reference here and may not outlive this call.
            MVActivityHUD::sharedDismiss([weak, note, error] {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                self->restoringNote_ = false;
                // A note takes precedence over an error. With neither, no alert appears, but the
                // end handler is still told.
                if (note) {
                    if (auto list = self->notesViewController_) {
                        list->setNoteVisible(note, false);
                        std::weak_ptr<VDNotesViewController> weakList = list;
                        // The list is held weakly during the delay, so one that is closed
                        // meanwhile is not kept alive just to open the note.
                        fnd::DispatchQueue::main()->after(kOpenRestoredNoteDelay, [weakList, note] {
                            if (auto list = weakList.lock()) {
                                list->openNote(note, nullptr);
                            }
                        });
                    }
                } else if (error) {
                    alertFailedOpen(error->localizedDescription());
                }
                // A copy is called: the handler may put another in its place.
                if (auto handler = self->restorationEndHandler_) {
                    handler(note, error);
                }
            });
        },
        storesLoadedProvider());
    // Set before the operation is queued: if it ended first, a later assignment would leave the
    // flag true and block further requests.
    restoringNote_ = true;
    handoffQueue_->addOperation(operation);
    return true;
}

void VDAppDelegate::didFailToContinueUserActivityWithType(ui::Application&, const std::string& type,
                                                          const fnd::Error& error) {
    if (vd_isSearchContinuationActivityType(type)) {
        return;
    }
    EXLogWarning("The continued activity %s could not be fetched: %s", type.c_str(), error.description().c_str());
    // The cause goes to the log only; the user sees the bare title.
    MVActivityHUD::sharedDismiss([] { alertFailedOpen(std::nullopt); });
}

void VDAppDelegate::didUpdateUserActivity(ui::Application&, sys::UserActivity& activity) {
    activity.addUserInfoEntries({{"version", fnd::Value(std::int64_t(1))}});
}

void VDAppDelegate::continueSpotlightSearchWithActivity(const std::optional<sys::UserActivity>& activity) {
    if (!activity || !vd_searchContinuationSupported()) {
        return;
    }
    if (!hasFinishLoadingNoteStores_) {
        // There is one slot: if searches for "a" and then "b" arrive before the stores are loaded,
        // only "b" is run.
        spotlightSearchContinuationActivityToLoadWhenStoresAreLoaded_ = activity;
        return;
    }
    const fnd::Value info(activity->userInfo());
    const std::string query = info[sys::kSearchableQueryString].stringValue();
    // A stored search may run long after it arrived, so the list is brought to rest again here. If
    // it refuses, the query is dropped, not stored again.
    if (notesViewController_ && notesViewController_->popAndDismissPresentedViewControllers()) {
        notesViewController_->continueSpotlightSearchWithQuery(query);
    }
}

void VDAppDelegate::continueIfNeededSpotlightSearchIfStoresAreLoaded() {
    if (!hasFinishLoadingNoteStores_ || !spotlightSearchContinuationActivityToLoadWhenStoresAreLoaded_) {
        return;
    }
    auto activity = std::move(spotlightSearchContinuationActivityToLoadWhenStoresAreLoaded_);
    // A moved-from optional still holds a value, so without this reset the next call would run the
    // emptied activity again.
    spotlightSearchContinuationActivityToLoadWhenStoresAreLoaded_.reset();
    continueSpotlightSearchWithActivity(activity);
}

bool VDAppDelegate::debug_testActionWithLaunchURL(const std::string& url) {
    const auto parsed = fnd::URL::parse(url);
    if (!parsed || fnd::asciiLowercased(parsed->scheme()) != "vindel" || !parsed->host()) {
        return false;
    }
    const std::string host = fnd::asciiLowercased(*parsed->host());
    const char* type = host == "create" ? kAddNoteShortcutType : host == "search" ? kSearchShortcutType : nullptr;
    if (!type) {
        return false;
    }
    performActionForShortcutItem(ui::Application::sharedApplication(), ui::ApplicationShortcutItem{type, "", {}},
                                 [](bool) {});
    return true;
}
