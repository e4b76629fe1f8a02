// MXCameraSettingsViewController: the camera screen's small sheet of on/off switches. The sheet knows nothing of the
// options themselves: its delegate gives the item identifiers (the rows, in order), each item's title and value, and
// hears each change; the sheet stays open while the user switches. Each row is an MXCameraSettingsCell whose switch
// carries its item identifier, so a change is attributed to its item whatever row the cell was reused for.
//
// The sheet holds its delegate weakly (the camera screen presents it and outlives it). Main queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UI/Switch.h"
#include "UI/TableViewCell.h"
#include "UI/TableViewController.h"

class MXCameraSettingsViewController;

// A row: a switch as the accessory, no selection highlight.
class MXCameraSettingsCell : public ui::TableViewCell {
public:
    explicit MXCameraSettingsCell(const std::string& reuseIdentifier);
    const std::shared_ptr<ui::Switch>& switcher() const { return switcher_; }

private:
    std::shared_ptr<ui::Switch> switcher_;
};

class MXCameraSettingsDelegate {
public:
    virtual ~MXCameraSettingsDelegate() = default;
    virtual std::vector<std::string> itemIdentifiersForCameraSettings(MXCameraSettingsViewController& settings) = 0;
    // The row's title; nullopt leaves it empty.
    virtual std::optional<std::string> cameraSettingsTitleForItemWithIdentifier(MXCameraSettingsViewController&,
                                                                                const std::string& identifier) = 0;
    virtual bool cameraSettingsValueForItemWithIdentifier(MXCameraSettingsViewController&,
                                                          const std::string& identifier) = 0;
    virtual void cameraSettingsDidChangeValue(MXCameraSettingsViewController&, bool value,
                                              const std::string& identifier) = 0;
    // Called after each row is filled, to restyle it.
    virtual void cameraSettingsDidConfigureCell(MXCameraSettingsViewController&, MXCameraSettingsCell& cell,
                                                const std::string& identifier) {
        (void)cell, (void)identifier;
    }
};

class MXCameraSettingsViewController : public ui::TableViewController {
public:
    static constexpr double kRowHeight = 44;
    // The key under which each switch carries its item identifier.
    static constexpr const char* kIdentifierKey = "ex_identifier";

    explicit MXCameraSettingsViewController(std::weak_ptr<MXCameraSettingsDelegate> delegate);

    std::shared_ptr<MXCameraSettingsDelegate> settingsDelegate() const { return settingsDelegate_.lock(); }
    const std::vector<std::string>& itemIdentifiers() const { return itemIdentifiers_; }

    // Takes the item identifiers from the delegate.
    void updateModel();
    // updateModel, then the preferred height: 44 per item, less the last separator's point except in a popover
    // on a tablet, where the popover draws its own edge.
    void updatePreferredContentSize();
    // updateModel, then reloads the rows.
    void reloadData();

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewDidAppear(bool animated) override;
    // Tells the presenter that the sheet is gone (however it was closed).
    void viewDidDisappear(bool animated) override;
    void setDidDisappearHandler(std::function<void()> handler) { didDisappearHandler_ = std::move(handler); }
    bool prefersStatusBarHidden() const override { return true; }

    std::size_t numberOfSectionsInTableView(ui::TableView&) override { return 1; }
    std::size_t tableViewNumberOfRowsInSection(ui::TableView&, std::size_t) override { return itemIdentifiers_.size(); }
    ui::TableViewCellRef tableViewCellForRowAtIndexPath(ui::TableView& tableView,
                                                        const ui::IndexPath& indexPath) override;

    // The frosted background behind the rows (phones only), or null.
    const ui::ViewRef& backgroundView() const { return backgroundView_; }

    // A switch was flipped: the delegate hears the new state for the switch's item.
    void switchValueChanged(ui::Switch& sender);

private:
    std::weak_ptr<MXCameraSettingsDelegate> settingsDelegate_;
    std::vector<std::string> itemIdentifiers_;
    ui::ViewRef backgroundView_;
    std::function<void()> didDisappearHandler_;
};
