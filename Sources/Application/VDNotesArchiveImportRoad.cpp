/*
 * Brings a note archive into a store, with progress, cancellation and a report at the end.
 * importNotesArchiveAtURL either parks the archive until the stores have loaded, picks the single
 * store, or asks; each choice leads to importNotesArchiveIntoStore. There a cancel flag shared
 * with the HUD's button is passed on through the progress callback, and the result is handled once
 * the HUD has been dismissed. Two free functions word the question, one for the alert and one for
 * a listener outside the window.
 */
#include "VDNotesArchiveImportRoad.h"

#include "EXDebug.h"
#include "Foundation/Bundle.h"
#include "Foundation/NotificationCenter.h"
#include "Localization.h"
#include "MorvUI/MVActivityHUD.h"
#include "MorvUI/MVAlertControllerStack.h"
#include "UI/ApplicationTermination.h"
#include "VDAppDelegate.h"
#include "VDNotesController+Archiving.h"
#include "VDNotesController.h"

std::string VDAlertQuestion(const ui::AlertController& alert) {
    std::string question = "\"" + alert.title().value_or("") + "\"";
    if (alert.message() && !alert.message()->empty()) {
        question += ": " + *alert.message();
    }
    std::vector<std::string> choices;
    for (const auto& action : alert.actions()) {
        // Actions without a title are left out before the counting, so the separators below depend
        // only on the choices that are really listed.
        if (action->title() && !action->title()->empty()) {
            choices.push_back(*action->title());
        }
    }
    // The first choice opens the bracket, the last is joined with "or" and those between with
    // commas: A, B and C give " (A, B or C)", two give " (A or B)". A single choice is both first
    // and last, and testing for the first one beforehand makes it " (A)". Without choices no
    // bracket is opened or closed.
    for (std::size_t i = 0; i < choices.size(); ++i) {
        question += (i == 0 ? " (" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
    }
    return question + (choices.empty() ? "" : ")");
}

std::string VDArchiveStoreQuestion(std::optional<std::size_t> notes) {
    // An unknown count has its own sentence and is not treated as zero; a known count of 0 takes
    // the numbered sentence below, just as 2 does.
    if (!notes) {
        return ex_translate("notelist_importalert_choosestore_msg_archive");
    }
    if (*notes == 1) {
        return ex_translate("notelist_importalert_choosestore_msg");
    }
    return ex_substitutingObjects(ex_translate("notelist_importalert_choosestore_msg_n"), {std::to_string(*notes)});
}

std::shared_ptr<VDNotesArchiveImportRoad> VDNotesArchiveImportRoad::create(std::function<bool()> storesLoaded) {
    // The observer is added after construction because the weak pointer it captures needs the
    // owning shared_ptr to exist. The road keeps the token, which ties the observation to its own
    // lifetime.
    auto road = std::shared_ptr<VDNotesArchiveImportRoad>(new VDNotesArchiveImportRoad(std::move(storesLoaded)));
    std::weak_ptr<VDNotesArchiveImportRoad> weak = road;
    road->loadObserver_ = fnd::NotificationCenter::defaultCenter().addObserver(
        kVDApplicationDidFinishLoadingNoteStoresNotification, nullptr, nullptr, [weak](const fnd::Notification&) {
            auto self = weak.lock();
            if (self && self->pendingArchiveURL_) {
                // The path is copied out and the field cleared before the import starts. If the
                // stores still count as not loaded, the import parks the path again, and a reset
                // after the call would lose it.
                auto url = *self->pendingArchiveURL_;
                self->pendingArchiveURL_.reset();
                self->importNotesArchiveAtURL(url);
            }
        });
    return road;
}

void VDNotesArchiveImportRoad::importNotesArchiveAtURL(const std::filesystem::path& url) {
    // A missing predicate counts as not loaded; testing for it first also avoids calling an empty
    // std::function, which would throw.
    if (!storesLoaded_ || !storesLoaded_()) {
        pendingArchiveURL_ = url;
        return;
    }
    const auto stores = VDNotesController::sharedController()->noteStores();
    if (stores.empty()) {
        EXLogWarning("No note store is loaded: the archive %s is not imported", url.string().c_str());
        if (endHandler_) {
            endHandler_(
                false, {},
                fnd::Error::withDescription(VDErrorDomain, VDErrorCodeStoreLoadingFailed, "No note store is loaded."));
        }
        return;
    }
    if (stores.size() == 1) {
        importNotesArchiveIntoStore(url, stores.front());
        return;
    }
    // The question names the archive's notes, counted from its directory (an archive that cannot be read is told
    // once a store is chosen, as any import's failure is).
    const std::optional<std::size_t> notes = VDArchivedNoteCount(url, nullptr);
    auto alert =
        ui::AlertController::alertControllerWithTitle(ex_translate("notelist_importalert_choosestore_title"),
                                                      VDArchiveStoreQuestion(notes), ui::AlertControllerStyle::Alert);
    std::weak_ptr<VDNotesArchiveImportRoad> weak = shared_from_this();
    // Cancelled, the import ends without a note, and whoever waits for it hears so.
    alert->addAction(ex_actionWithTitle(ex_translate("Cancel"), ui::AlertActionStyle::Cancel, [weak](ui::AlertAction&) {
        auto self = weak.lock();
        if (self && self->endHandler_) {
            self->endHandler_(false, {},
                              fnd::Error::withDescription(VDErrorDomain, VDErrorCodeCancelledInWindow,
                                                          "The archive was not imported: no store was chosen."));
        }
    }));
    for (const auto& store : stores) {
        // The store is held weakly while the question is open, whereas the path is copied into the
        // action, since the caller's reference may be gone by the time a store is chosen.
        std::weak_ptr<VDNoteStore> weakStore = store;
        alert->addAction(
            ex_actionWithTitle(store->name(), ui::AlertActionStyle::Default, [weak, weakStore, url](ui::AlertAction&) {
                auto self = weak.lock();
                auto store = weakStore.lock();
                if (self && store) {
                    self->importNotesArchiveIntoStore(url, store);
                }
            }));
    }
    ex_presentAnimated(alert, true);
    // Told after the alert has been presented, with text taken from that same alert. Cancel was
    // added first, so stores named Home and Work are listed as "(Cancel, Home or Work)" where
    // Cancel is untranslated.
    if (questionHandler_) {
        questionHandler_(url, VDAlertQuestion(*alert));
    }
}

void VDNotesArchiveImportRoad::importNotesArchiveIntoStore(const std::filesystem::path& url,
                                                           const VDNoteStorePtr& store) {
    importing_ = true;
    // Each import gets a flag of its own, so a late press on an earlier HUD's button cannot stop
    // this one. Shared ownership keeps the flag valid for as long as either callback exists.
    auto cancelled = std::make_shared<bool>(false);
    cancelled_ = cancelled;
    MVActivityHUD::showWithStatus(
        ex_substitutingObjects(ex_translate("notelist_importhud_importing_title"), {store->name()}),
        MVActivityHUDMaskTypeDimmed, false, ex_translate("Cancel"), [cancelled] { *cancelled = true; });
    std::weak_ptr<VDNotesArchiveImportRoad> weak = shared_from_this();
    // The program's end waits for the import: a run that ends meanwhile (its window closed) keeps every note.
    const ui::BackgroundTaskIdentifier task = ui::beginBackgroundTask();
    importNotesFromArchiveAtURL(
        *VDNotesController::sharedController(), url, store,
        [cancelled](float progress, bool* stop) {
            // Cancelling takes effect here: the button merely sets the flag, and the importer
            // learns of it at its next progress call.
            MVActivityHUD::sharedSetProgressValue(progress);
            *stop = *cancelled;
        },
        [weak, task](bool success, const std::vector<VDNotePtr>& notes, const std::optional<fnd::Error>& error) {
            // Ended before anything else and without going through the road, so the background
            // task is released even if the road no longer exists.
            ui::endBackgroundTask(task);
            // Everything the user or the handler sees waits until the HUD has gone. The notes and
            // the error are captured by value, because the references passed in need not outlive
            // this callback.
            MVActivityHUD::sharedDismiss([weak, success, notes, error] {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                // Cleared before the end handler runs, so that the handler sees no import in
                // progress and can start another.
                self->importing_ = false;
                if (error) {
                    auto alert = ui::AlertController::alertControllerWithTitle(
                        ex_translate("notelist_importfailedalert_title"),
                        ex_substitutingObjects(ex_translate("notelist_importfailedalert_msg"),
                                               {error->localizedDescription()}),
                        ui::AlertControllerStyle::Alert);
                    alert->addAction(ex_actionWithTitle(ex_translate("OK"), ui::AlertActionStyle::Cancel, nullptr));
                    ex_presentAnimated(alert, true);
                } else if (!notes.empty()) {
                    self->firstImportedNote_ = notes.front();
                }
                // Comes last, so firstImportedNote() is already up to date when the handler asks
                // for it. The notes are passed on even when there is an error.
                if (self->endHandler_) {
                    self->endHandler_(success, notes, error);
                }
            });
        });
}
