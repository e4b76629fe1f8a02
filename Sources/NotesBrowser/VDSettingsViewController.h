// VDSettingsViewController: the root of the settings screens, in its least form until the others are built: a
// grouped table with one row, the note stores, which pushes the note stores screen. Asked to open directly on that
// screen (the sidebar's sync-error alert asks for it), it pushes it, without animation, when it first appears.
// Main queue only.
#pragma once

#include <memory>

#include "UI/TableViewController.h"

class VDNotesController;

class VDSettingsViewController : public ui::TableViewController {
public:
    explicit VDSettingsViewController(std::shared_ptr<VDNotesController> notesController = nullptr);

    bool pushStoresViewWhenViewWillAppear() const { return pushStoresView_; }
    void setPushStoresViewWhenViewWillAppear(bool push) { pushStoresView_ = push; }
    // Pushes the note stores screen.
    void pushStoresViewAnimated(bool animated);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    std::size_t tableViewNumberOfRowsInSection(ui::TableView&, std::size_t) override { return 1; }
    ui::TableViewCellRef tableViewCellForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;

private:
    std::shared_ptr<VDNotesController> notesController_;
    bool pushStoresView_ = false;
};
