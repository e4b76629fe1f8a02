// VDNotesTransferViewController: the sheet in which the user picks the store that notes move to. It lists the
// writable stores (not the notes' own when they all lie in one); choosing one copies each note into it on a worker
// thread and removes the source (a read-only source stays beside its copy), behind a progress display with a
// Cancel button. Moved: the sheet closes and the completion reports true. Cancelled: the sheet stays with the
// notes as they now are. Failed (a store that refuses, or a copy that takes longer than the service wait): an
// alert names the error and the notes moved so far stay moved. Sources that could not be removed are reported.
//
// Presented inside a navigation container. Main queue only, but for the copying loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/ObservationToken.h"
#include "UI/TableViewController.h"
#include "VDNotesController.h"
#include "VDNotesTransfer.h"

class MVActivityHUD;

class VDNotesTransferViewController : public ui::TableViewController {
public:
    explicit VDNotesTransferViewController(std::vector<VDNotePtr> notes,
                                           std::shared_ptr<VDNotesController> notesController = nullptr);

    const std::vector<VDNotePtr>& notes() const { return notes_; }
    const std::vector<VDNoteStorePtr>& stores() const { return stores_; }
    // Called once when the sheet goes away: true when the notes were moved.
    void setCompletionBlock(std::function<void(bool)> completion) { completion_ = std::move(completion); }
    // Told the target's service name and the count after a move (the analytics event "Move Notes To").
    void setMoveRecorder(std::function<void(const std::string&, std::size_t)> recorder) {
        recorder_ = std::move(recorder);
    }
    void setFailureReporter(std::function<void(const std::vector<VDNoteEditFailure>&)> reporter) {
        failureReporter_ = std::move(reporter);
    }
    // The copy of the run (the target store's own unless replaced in tests) and the wait for each copy.
    void setHooks(VDNotesTransferRun::Hooks hooks) { hooks_ = std::move(hooks); }
    void setCopyTimeout(double seconds) { copyTimeout_ = seconds; }
    const std::shared_ptr<VDNotesTransferRun>& currentRun() const { return run_; }

    void updateStoresDataSource();
    void moveNotesToStore(const VDNoteStorePtr& target);
    void cancelAction();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    std::size_t tableViewNumberOfRowsInSection(ui::TableView&, std::size_t) override { return stores_.size(); }
    ui::TableViewCellRef tableViewCellForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;

private:
    void finish(const VDNotesTransferRun::Result& result, const VDNoteStorePtr& target);

    std::vector<VDNotePtr> notes_;
    std::shared_ptr<VDNotesController> notesController_;
    std::vector<VDNoteStorePtr> stores_;
    std::function<void(bool)> completion_;
    std::function<void(const std::string&, std::size_t)> recorder_;
    std::function<void(const std::vector<VDNoteEditFailure>&)> failureReporter_;
    VDNotesTransferRun::Hooks hooks_;
    double copyTimeout_;
    std::shared_ptr<VDNotesTransferRun> run_;
    std::shared_ptr<MVActivityHUD> hud_;
    std::unique_ptr<fnd::ObservationToken> permissionsObserver_;
    bool outcome_ = false, completed_ = false;
};
