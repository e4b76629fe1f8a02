/*
 * Shows a grouped table with a single row and pushes the stores screen, either when that row is
 * tapped or when a one-time request is found as the view appears. Both ways end in
 * pushStoresViewAnimated, which hands the notes controller on to the new screen and needs an
 * enclosing navigation controller.
 */
#include "VDSettingsViewController.h"

#include "UI/BarButtonItem.h"
#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"
#include "VDBrowserTexts.h"
#include "VDSettingsStoresViewController.h"

namespace {

constexpr const char* kCellIdentifier = "kCellReuseIdentifierDefault";

} // namespace

VDSettingsViewController::VDSettingsViewController(std::shared_ptr<VDNotesController> notesController)
    : ui::TableViewController(ui::TableViewStyle::Grouped), notesController_(std::move(notesController)) {
    setTitle(vd_browserText("settings_title"));
}

void VDSettingsViewController::viewDidLoad() {
    ui::TableViewController::viewDidLoad();
    tableView()->setEstimatedRowHeight(44);
    // tableViewCellForRowAtIndexPath uses the dequeued cell without a null check, so this
    // identifier has to be registered before the table asks for its first row.
    tableView()->registerClassForCellReuseIdentifier(
        [](const std::string& identifier) -> ui::TableViewCellRef {
            auto cell = ui::View::make<ui::TableViewCell>(ui::TableViewCellStyle::Default, identifier);
            cell->setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
            return cell;
        },
        kCellIdentifier);
    // Weak, because the controller owns the navigation item and through it the button: a strong
    // capture would keep the controller alive for good.
    std::weak_ptr<ui::ViewController> weak = sharedController();
    navigationItem().setRightBarButtonItem(
        ui::BarButtonItem::make(ui::BarButtonSystemItem::Done, [weak](ui::BarButtonItem&) {
            if (auto settings = weak.lock()) {
                settings->dismissViewControllerAnimated(true, nullptr);
            }
        }));
}

void VDSettingsViewController::viewWillAppear(bool animated) {
    ui::TableViewController::viewWillAppear(animated);
    if (pushStoresView_) {
        // Cleared before the push: coming back from the stores screen makes this view appear
        // again, and a flag still set would push it once more.
        pushStoresView_ = false;
        pushStoresViewAnimated(false);
    }
}

ui::TableViewCellRef VDSettingsViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                              const ui::IndexPath& path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier, path);
    cell->textLabel()->setText(vd_browserText("settings_label_storage"));
    return cell;
}

void VDSettingsViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) {
    table.deselectRowAtIndexPath(path, true);
    pushStoresViewAnimated(true);
}

void VDSettingsViewController::pushStoresViewAnimated(bool animated) {
    // Outside a navigation controller the request is dropped, not kept for later.
    if (!navigationController()) {
        return;
    }
    auto stores = ui::ViewController::make<VDSettingsStoresViewController>(notesController_);
    stores->setTitle(vd_browserText("settings_label_storage"));
    navigationController()->pushViewController(stores, animated);
}
