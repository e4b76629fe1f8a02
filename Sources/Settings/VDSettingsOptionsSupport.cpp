#include "VDSettingsOptionsSupport.h"

#include <algorithm>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "MorvUI/MVSelectionTableViewController.h"
#include "ObjectAdditions.h"
#include "UI/Application.h"
#include "UI/NavigationController.h"

namespace {

constexpr const char* kCellIdentifierKey = "cellIdentifier";

VDSettingsApplicationServices& installedServices() {
    static VDSettingsApplicationServices services;
    return services;
}

} // namespace

const VDSettingsApplicationServices& vd_settingsApplicationServices() {
    return installedServices();
}

void vd_setSettingsApplicationServices(VDSettingsApplicationServices services) {
    installedServices() = std::move(services);
}

std::string VDSettingsSectionsViewController::rowIdentifierAtIndexPath(const ui::IndexPath& path) const {
    if (path.section >= sections_.size() || path.row >= sections_[path.section].items.size()) {
        return {};
    }
    return sections_[path.section].items[path.row];
}

std::optional<ui::IndexPath>
VDSettingsSectionsViewController::indexPathForRowIdentifier(const std::string& identifier) const {
    for (std::size_t section = 0; section < sections_.size(); ++section) {
        const auto& items = sections_[section].items;
        if (const auto found = std::find(items.begin(), items.end(), identifier); found != items.end()) {
            return ui::IndexPath::forRow(std::size_t(found - items.begin()), section);
        }
    }
    return std::nullopt;
}

void VDSettingsSectionsViewController::viewDidLoad() {
    ui::TableViewController::viewDidLoad();
    updateSectionsDataSource();
    auto table = tableView();
    table->setEstimatedRowHeight(44);
    table->registerClassForCellReuseIdentifier(
        [](const std::string& identifier) -> ui::TableViewCellRef {
            return ui::View::make<ui::TableViewCell>(ui::TableViewCellStyle::Default, identifier);
        },
        kVDSettingsCellReuseIdentifierDefault);
    table->registerClassForCellReuseIdentifier(
        [](const std::string& identifier) -> ui::TableViewCellRef {
            return ui::View::make<ui::TableViewCell>(ui::TableViewCellStyle::Value1, identifier);
        },
        kVDSettingsCellReuseIdentifierValue1);
}

void VDSettingsSectionsViewController::viewWillAppear(bool animated) {
    ui::TableViewController::viewWillAppear(animated);
    if (auto selected = tableView()->indexPathForSelectedRow()) {
        tableView()->deselectRowAtIndexPath(*selected, true);
    }
}

std::size_t VDSettingsSectionsViewController::tableViewNumberOfRowsInSection(ui::TableView&, std::size_t section) {
    return section < sections_.size() ? sections_[section].items.size() : 0;
}

std::string vd_settingsCellIdentifier(const ui::View& cell) {
    const auto identifier = ex_associatedObjectForKey<std::string>(cell, kCellIdentifierKey);
    return identifier ? *identifier : std::string();
}

void vd_setSettingsCellIdentifier(ui::TableViewCell& cell, const std::string& identifier) {
    ex_setStrongAssociatedObject(cell, std::make_shared<std::string>(identifier), kCellIdentifierKey);
}

void vd_closeSettingsThen(ui::ViewController& screen, double delay, std::function<void()> then) {
    // The sheet is the navigation container the screen was pushed on; its presenter closes it.
    std::weak_ptr<ui::ViewController> sheet =
        screen.navigationController() ? screen.navigationController()->sharedController() : screen.sharedController();
    auto& application = ui::Application::sharedApplication();
    application.beginIgnoringInteractionEvents();
    fnd::DispatchQueue::main()->after(delay, [sheet, then = std::move(then)] {
        ui::Application::sharedApplication().endIgnoringInteractionEvents();
        auto shown = sheet.lock();
        ui::ViewController* presenter = shown ? shown->presentingViewController() : nullptr;
        if (!presenter) {
            if (then) {
                then();
            }
            return;
        }
        presenter->dismissViewControllerAnimated(true, then);
    });
}

std::shared_ptr<MVSelectionTableViewController>
vd_makeSettingsChoiceList(const std::string& title, const std::vector<std::int64_t>& values,
                          const std::function<std::optional<std::string>(std::int64_t)>& label, std::int64_t current,
                          std::function<void(std::optional<std::int64_t> chosen)> chosen) {
    auto list = ui::ViewController::make<MVSelectionTableViewController>(ui::TableViewStyle::Grouped);
    list->setTitle(title);
    fnd::Array objects(values.begin(), values.end());
    list->setDataSourceWithObjects(
        objects, [label](const fnd::Value& value, std::size_t) { return label(value.integerValue()).value_or(""); },
        [current](const fnd::Value& value, std::size_t) { return value.integerValue() == current; });
    list->setCompletionHandler(
        [chosen = std::move(chosen)](const ui::IndexSet&, const std::optional<fnd::Array>& objects) {
            if (!chosen) {
                return;
            }
            if (!objects || objects->empty()) {
                chosen(std::nullopt);
                return;
            }
            chosen(objects->front().integerValue());
        });
    return list;
}
