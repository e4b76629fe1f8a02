/*
 * Fills a table with one labelled switch per item identifier and passes each flip back to the
 * delegate. updateModel copies the identifier list from the delegate, first from the constructor,
 * and the row count, the preferred height and the cells all work from that copy. Titles and values
 * are not stored: the delegate is asked again whenever a cell is filled. A flip finds its item
 * through the identifier attached to the switch, which the cell method must therefore renew on
 * every fill.
 */
#include "MXCameraSettingsViewController.h"

#include "DeviceAdditions.h"
#include "ObjectAdditions.h"
#include "UI/Accessibility.h"
#include "UI/Font.h"
#include "UI/TableView.h"
#include "UI/VisualEffectView.h"

namespace {
// Looking up a spare cell and creating a new one must use the same identifier, or no cell would
// ever be found for reuse.
constexpr const char* kCellIdentifier = "Cell";
gfx::Color clear() {
    return gfx::Color::colorWithWhite(0, 0);
}
} // namespace

MXCameraSettingsCell::MXCameraSettingsCell(const std::string& reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, reuseIdentifier) {
    setBackgroundColor(clear());
    textLabel()->setBackgroundColor(clear());
    textLabel()->setFont(ui::Font::systemFontOfSize(17));
    switcher_ = ui::View::make<ui::Switch>();
    setAccessoryView(switcher_);
    setAccessoryType(ui::TableViewCellAccessoryType::None);
    setSelectionStyle(ui::TableViewCellSelectionStyle::None);
}

MXCameraSettingsViewController::MXCameraSettingsViewController(std::weak_ptr<MXCameraSettingsDelegate> delegate)
    : ui::TableViewController(ui::TableViewStyle::Plain), settingsDelegate_(std::move(delegate)) {
    updatePreferredContentSize();
}

// A delegate that is already gone leaves the list empty, so the table then reports no rows.
void MXCameraSettingsViewController::updateModel() {
    auto delegate = settingsDelegate();
    itemIdentifiers_ = delegate ? delegate->itemIdentifiersForCameraSettings(*this) : std::vector<std::string>{};
}

void MXCameraSettingsViewController::updatePreferredContentSize() {
    updateModel();
    // Three items give 3 × 44 = 132 points on a tablet and 131 on a phone.
    double height = double(itemIdentifiers_.size()) * kRowHeight;
    if (!ex_isiPad())
        height -= 1;
    setPreferredContentSize(ui::Size(0, height));
}

// The list is renewed first because the row count is read from it. The preferred size stays as it
// was, so a change in the number of items also needs updatePreferredContentSize.
void MXCameraSettingsViewController::reloadData() {
    updateModel();
    tableView()->reloadData();
}

void MXCameraSettingsViewController::viewDidLoad() {
    ui::TableViewController::viewDidLoad();
    auto table = tableView();
    table->setRowHeight(kRowHeight);
    // The shared pointer is cast down to this class first, since the conversions to both table
    // interfaces start from it.
    auto self = std::static_pointer_cast<MXCameraSettingsViewController>(sharedController());
    table->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
    table->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
    // The preferred height has room for the rows, so there is nothing to scroll to.
    table->setScrollEnabled(false);
    table->setBackgroundColor(clear());
    if (!ex_isiPad()) {
        // Over the camera picture the sheet is a frosted card of its own; in a popover the popover is the card.
        table->layer()->setCornerRadius(3);
        // The frosted background stands behind the rows, as the table's lowest subview.
        auto background = ui::View::make<ui::VisualEffectView>(
            ui::BlurEffect::effectWithStyle(ui::BlurEffectStyle::Light), table->bounds());
        // The bounds at load time need not be the final ones, so the background follows the
        // table's size. It takes no touches, which leaves them to the rows.
        background->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
        background->setUserInteractionEnabled(false);
        table->insertSubviewAtIndex(background, 0);
        // Kept so that viewDidLayoutSubviews can send it to the back again; on a tablet it stays
        // null and that step is skipped.
        backgroundView_ = background;
        table->setSeparatorStyle(ui::TableViewCellSeparatorStyle::SingleLine);
        table->setSeparatorInset(ui::EdgeInsets{});
    }
}

void MXCameraSettingsViewController::viewDidLayoutSubviews() {
    ui::TableViewController::viewDidLayoutSubviews();
    // The table puts the rows it lays out at the back: the background goes behind them again.
    if (backgroundView_)
        tableView()->sendSubviewToBack(backgroundView_.get());
}

void MXCameraSettingsViewController::viewDidAppear(bool animated) {
    ui::TableViewController::viewDidAppear(animated);
    ui::accessibilityPostNotification(ui::AccessibilityNotification::ScreenChanged);
}

void MXCameraSettingsViewController::viewDidDisappear(bool animated) {
    ui::TableViewController::viewDidDisappear(animated);
    if (didDisappearHandler_)
        didDisappearHandler_();
}

ui::TableViewCellRef MXCameraSettingsViewController::tableViewCellForRowAtIndexPath(ui::TableView& tableView,
                                                                                    const ui::IndexPath& indexPath) {
    auto cell =
        std::dynamic_pointer_cast<MXCameraSettingsCell>(tableView.dequeueReusableCellWithIdentifier(kCellIdentifier));
    // The switch's handler is attached only when a cell is created. A reused cell still has its
    // handler, and adding another on each fill would report one flip several times. The handler
    // captures the sheet weakly, so a cell does not keep the sheet alive through it.
    if (!cell) {
        cell = ui::View::make<MXCameraSettingsCell>(std::string(kCellIdentifier));
        auto self = std::static_pointer_cast<MXCameraSettingsViewController>(sharedController());
        std::weak_ptr<MXCameraSettingsViewController> weakSelf = self;
        cell->switcher()->addTarget(
            self,
            [weakSelf](ui::Control& sender, ui::Event*) {
                if (auto settings = weakSelf.lock())
                    settings->switchValueChanged(static_cast<ui::Switch&>(sender));
            },
            ui::kControlEventValueChanged);
    }
    // at() throws if the row lies beyond the list, so a list that has become shorter must be
    // followed by a reload before more cells are filled.
    const std::string& identifier = itemIdentifiers_.at(indexPath.row);
    auto delegate = settingsDelegate();
    cell->textLabel()->setText(
        delegate ? delegate->cameraSettingsTitleForItemWithIdentifier(*this, identifier).value_or(std::string())
                 : std::string());
    cell->switcher()->setOn(delegate && delegate->cameraSettingsValueForItemWithIdentifier(*this, identifier));
    // Replaces the identifier left from the cell's previous row; without this a reused switch
    // would report its flips for the old item.
    ex_setStrongAssociatedObject(*cell->switcher(), std::make_shared<std::string>(identifier), kIdentifierKey);
    // Comes last, so that the delegate's styling is not overwritten by the text and value set
    // above.
    if (delegate)
        delegate->cameraSettingsDidConfigureCell(*this, *cell, identifier);
    return cell;
}

// A switch without an identifier, or a delegate that is gone, drops the change. The new value is
// not kept here, so the delegate has to store it to return it the next time the row is filled.
void MXCameraSettingsViewController::switchValueChanged(ui::Switch& sender) {
    auto identifier = ex_associatedObjectForKey<std::string>(sender, kIdentifierKey);
    auto delegate = settingsDelegate();
    if (identifier && delegate)
        delegate->cameraSettingsDidChangeValue(*this, sender.isOn(), *identifier);
}
