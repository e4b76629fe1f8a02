/*
 * Fills the sheet's table with the possible targets and turns a tap on a row into a background
 * run. moveNotesToStore puts up the progress display and starts the run on a global queue;
 * progress and result come back through the main queue, where finish takes the display down and
 * picks the ending. run_ marks a move in progress and bars a second one until finish clears it.
 * outcome_ is set by finish before it dismisses anything, because viewWillDisappear hands it to
 * the completion.
 */
#include "VDNotesTransferViewController.h"

#include "Foundation/DispatchQueue.h"
#include "Foundation/NotificationCenter.h"
#include "MorvUI/MVActivityHUD.h"
#include "NoteStoreConstants.h"
#include "UI/AlertController.h"
#include "UI/BarButtonItem.h"
#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"
#include "VDBrowserTexts.h"
#include "VDSidebarModel.h"

namespace {

constexpr const char* kTransferCellIdentifier = "Cell";
constexpr const char* kTransferAccessPermissionsNotification = VDNoteStoreAccessPermissionsChangedNotification;
constexpr unsigned kDimmingMask = 3;
// The wait between the run's return and finish; run_ is still set during it, so no new move can
// start.
constexpr double kFinishDelay = 0.2;

} // namespace

// Without a controller the shared one serves. The default hooks and timeout set here can be
// replaced by the setters; moveNotesToStore takes copies of them, so a later change reaches only
// the next move.
VDNotesTransferViewController::VDNotesTransferViewController(std::vector<VDNotePtr> notes,
                                                             std::shared_ptr<VDNotesController> notesController)
    : ui::TableViewController(ui::TableViewStyle::Plain), notes_(std::move(notes)),
      notesController_(notesController ? std::move(notesController) : VDNotesController::sharedController()),
      copyTimeout_(VDNoteStore::serviceWaitTimeout()) {
    // The stores' own copy and removal: each copy starts on the main queue.
    hooks_.copyNote = [](const VDNoteStorePtr& target, const VDNotePtr& source, VDNoteStore::NoteHandler handler) {
        // Called on the run's worker thread, which then blocks until the handler is called. The
        // copy is only queued here, so the main queue must keep turning for it to start.
        fnd::DispatchQueue::main()->async(
            [target, source, handler] { target->createNoteFromExistingNote(source, handler); });
    };
    hooks_.removeNote = [](VDNoteStore& store, const VDNotePtr& note, fnd::Error* error) {
        return store.removeNote(note, error);
    };
}

void VDNotesTransferViewController::viewDidLoad() {
    ui::TableViewController::viewDidLoad();
    auto table = tableView();
    table->setEstimatedRowHeight(44);
    table->registerClassForCellReuseIdentifier(
        [](const std::string& identifier) {
            return ui::View::make<ui::TableViewCell>(ui::TableViewCellStyle::Default, identifier);
        },
        kTransferCellIdentifier);
    view()->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    // The sheet owns the button through its navigation item, so a strong reference in the action
    // would keep the sheet alive for good.
    std::weak_ptr<ui::ViewController> weak = std::static_pointer_cast<ui::ViewController>(shared_from_this());
    navigationItem().setLeftBarButtonItem(
        ui::BarButtonItem::make(ui::BarButtonSystemItem::Cancel, [weak](ui::BarButtonItem&) {
            if (auto sheet = std::static_pointer_cast<VDNotesTransferViewController>(weak.lock())) {
                sheet->cancelAction();
            }
        }));
    updateStoresDataSource();
}

void VDNotesTransferViewController::viewWillAppear(bool animated) {
    ui::TableViewController::viewWillAppear(animated);
    std::weak_ptr<ui::ViewController> weak = std::static_pointer_cast<ui::ViewController>(shared_from_this());
    permissionsObserver_ = notesController_->notificationCenter()->addObserver(
        kTransferAccessPermissionsNotification, nullptr, nullptr, [weak](const fnd::Notification&) {
            if (auto sheet = std::static_pointer_cast<VDNotesTransferViewController>(weak.lock())) {
                sheet->updateStoresDataSource();
            }
        });
}

void VDNotesTransferViewController::viewWillDisappear(bool animated) {
    ui::TableViewController::viewWillDisappear(animated);
    permissionsObserver_.reset();
    // Marked before the call, so neither a completion that leads back here nor a second
    // disappearance reports twice. A sheet closed without a finished move reports the initial
    // false.
    if (!completed_ && completion_) {
        completed_ = true;
        completion_(outcome_);
    }
}

// Renews all that follows from the notes and the loaded stores: prompt, title, targets and rows.
// Runs on load, when access permissions change, and after a cancelled move, whose copies lie in
// another store than their sources did.
void VDNotesTransferViewController::updateStoresDataSource() {
    navigationItem().setPrompt(vd_browserText("notetransfer_prompt"));
    const std::string key = vd_notesTransferTitleKey(notes_);
    setTitle(key == "notetransfer_title_n" ? vd_browserFormat(key, {std::to_string(notes_.size())})
                                           : vd_browserText(key));
    stores_ = vd_notesTransferTargetStores(notesController_->noteStores(), notes_);
    // Before the view has loaded only the list is kept; viewDidLoad comes back here.
    if (isViewLoaded()) {
        tableView()->reloadData();
    }
}

ui::TableViewCellRef VDNotesTransferViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                   const ui::IndexPath& path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kTransferCellIdentifier, path);
    if (path.row < stores_.size()) {
        const auto& store = stores_[path.row];
        cell->textLabel()->setText(store->name());
        const auto name = vd_sidebarStoreImageName(store->type());
        auto image = name ? ui::Image::imageNamed(*name) : nullptr;
        // Set even when there is no image, as a reused cell would otherwise keep the icon of its
        // former store.
        cell->imageView()->setImage(image ? image->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate)
                                          : nullptr);
        cell->imageView()->setTintColor(gfx::Color::colorWithWhite(0, 1));
    }
    return cell;
}

void VDNotesTransferViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) {
    table.deselectRowAtIndexPath(path, true);
    if (path.row < stores_.size()) {
        moveNotesToStore(stores_[path.row]);
    }
}

void VDNotesTransferViewController::cancelAction() {
    dismissViewControllerAnimated(true, nullptr);
}

void VDNotesTransferViewController::moveNotesToStore(const VDNoteStorePtr& target) {
    if (run_ || !target) {
        return;
    }
    std::weak_ptr<ui::ViewController> weak = std::static_pointer_cast<ui::ViewController>(shared_from_this());
    auto hooks = hooks_;
    // Replaces a progress hook given through setHooks. The run calls it on the worker thread, so
    // the display is touched only after a hop to the main queue, by which time finish may have
    // removed it.
    hooks.progress = [weak](double progress) {
        fnd::DispatchQueue::main()->async([weak, progress] {
            auto sheet = std::static_pointer_cast<VDNotesTransferViewController>(weak.lock());
            if (sheet && sheet->hud_) {
                sheet->hud_->setProgressValue(progress);
            }
        });
    };
    run_ = std::make_shared<VDNotesTransferRun>(hooks);
    hud_ = ui::View::make<MVActivityHUD>();
    ui::ViewRef covered = navigationController() ? navigationController()->view() : view();
    // The cancel closure belongs to the display, so it must not own the display; it does not
    // prolong the run either.
    std::weak_ptr<VDNotesTransferRun> weakRun = run_;
    std::weak_ptr<MVActivityHUD> hud = hud_;
    hud_->showWithStatus(vd_browserText("notetransfer_hud_title_moving"), covered, kDimmingMask, false,
                         vd_browserText("Cancel"), [weakRun, hud] {
                             // The text changes at once because the run stops only after the copy
                             // in progress.
                             if (auto shown = hud.lock()) {
                                 shown->setStatus(vd_browserText("notetransfer_hud_title_cancelling"));
                             }
                             if (auto run = weakRun.lock()) {
                                 run->cancel();
                             }
                         });
    // Copied on the main queue, so the worker touches no member of the sheet. The strong reference
    // lets the run go on to its end even if the sheet goes away.
    auto run = run_;
    const auto notes = notes_;
    const double timeout = copyTimeout_;
    fnd::DispatchQueue::global()->async([weak, run, notes, target, timeout] {
        auto result = std::make_shared<VDNotesTransferRun::Result>(run->run(notes, target, timeout));
        fnd::DispatchQueue::main()->after(kFinishDelay, [weak, result, target] {
            if (auto sheet = std::static_pointer_cast<VDNotesTransferViewController>(weak.lock())) {
                sheet->finish(*result, target);
            }
        });
    });
}

void VDNotesTransferViewController::finish(const VDNotesTransferRun::Result& result, const VDNoteStorePtr& target) {
    if (hud_) {
        hud_->dismiss();
        hud_ = nullptr;
    }
    run_ = nullptr;
    outcome_ = result.succeeded();
    // Done whatever the ending, since a failed or cancelled run can leave sources behind too.
    if (!result.removalFailures.empty() && failureReporter_) {
        failureReporter_(result.removalFailures);
    }
    if (result.error) {
        auto alert = ui::AlertController::alertControllerWithTitle(
            vd_browserText("Error"),
            vd_browserFormat("notetransfer_erroralert_msg", {result.error->localizedDescription()}),
            ui::AlertControllerStyle::Alert);
        std::weak_ptr<ui::ViewController> weak = std::static_pointer_cast<ui::ViewController>(shared_from_this());
        alert->addAction(ui::AlertAction::actionWithTitle(vd_browserText("OK"), ui::AlertActionStyle::Cancel,
                                                          [weak](ui::AlertAction&) {
                                                              if (auto sheet = weak.lock()) {
                                                                  sheet->dismissViewControllerAnimated(true, nullptr);
                                                              }
                                                          }));
        notes_ = result.notes;
        presentViewController(alert, true, nullptr);
        return;
    }
    if (outcome_) {
        if (recorder_) {
            // The count is the length of the whole list, so notes that were in the target from the
            // start are included.
            recorder_(vd_sidebarStoreSortKey(*target).serviceName, result.notes.size());
        }
        dismissViewControllerAnimated(true, nullptr);
        return;
    }
    // Cancelled: if one of three notes from store S has reached T, the notes now lie in two
    // stores, so S is listed again as well, provided it is writable.
    if (!result.notes.empty()) {
        notes_ = result.notes;
        updateStoresDataSource();
        return;
    }
    dismissViewControllerAnimated(true, nullptr);
}
