#include "VDSettingsGeneralViewController.h"

#include "EXDebug.h"
#include "Foundation/UserDefaults.h"
#include "MorvUI/MVSelectionTableViewController.h"
#include "ObjectAdditions.h"
#include "UI/NavigationController.h"
#include "VDSettingsOptionsSupport.h"
#include "VDStoreSettingsRules.h"
#include "VDTypedSettings.h"

namespace {

constexpr const char* kCellReuseIdentifierSwitch = "kCellReuseIdentifierSwitch";
constexpr const char* kSwitchIdentifierKey = "switchIdentifier";
// Touches are ignored this long before the settings close for the sample notes.
constexpr double kGeneralCloseDelay = 0.1;

} // namespace

void VDSettingsGeneralViewController::updateSectionsDataSource() {
    sections_ = {
        {"restoreSamples", {"restoreSamples"}}, {"photoLibrary", {"photoLibrary"}}, {"drawing", {"editingToolOffset"}}};
}

std::optional<std::string> VDSettingsGeneralViewController::localizedEditingToolOffsetTypeForType(std::int64_t type) {
    switch (type) {
    case 0:
        return vd_settingsText("generalsettings_tooloffset_none");
    case 1:
        return vd_settingsText("generalsettings_tooloffset_medium");
    case 2:
        return vd_settingsText("generalsettings_tooloffset_large");
    default:
        return std::nullopt;
    }
}

void VDSettingsGeneralViewController::viewDidLoad() {
    VDSettingsSectionsViewController::viewDidLoad();
    std::weak_ptr<VDSettingsGeneralViewController> weak =
        std::static_pointer_cast<VDSettingsGeneralViewController>(sharedController());
    tableView()->registerClassForCellReuseIdentifier(
        [weak](const std::string& identifier) -> ui::TableViewCellRef {
            auto cell = ui::View::make<ui::TableViewCell>(ui::TableViewCellStyle::Default, identifier);
            auto toggle = ui::View::make<ui::Switch>(ui::Rect());
            toggle->sizeToFit();
            toggle->addTarget(
                nullptr,
                [weak](ui::Control& control, ui::Event*) {
                    if (auto self = weak.lock()) {
                        self->switchValueChanged(static_cast<ui::Switch&>(control));
                    }
                },
                ui::kControlEventValueChanged);
            cell->setAccessoryView(toggle);
            cell->setAccessoryType(ui::TableViewCellAccessoryType::None);
            cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
            return cell;
        },
        kCellReuseIdentifierSwitch);
}

std::optional<std::string> VDSettingsGeneralViewController::tableViewTitleForHeaderInSection(ui::TableView&,
                                                                                             std::size_t section) {
    if (section < sections_.size() && sections_[section].sectionIdentifier == "drawing") {
        return vd_settingsText("generalsettings_section_drawing");
    }
    return std::nullopt;
}

std::optional<std::string> VDSettingsGeneralViewController::tableViewTitleForFooterInSection(ui::TableView&,
                                                                                             std::size_t section) {
    if (section >= sections_.size()) {
        return std::nullopt;
    }
    const std::string& identifier = sections_[section].sectionIdentifier;
    if (identifier == "photoLibrary") {
        return vd_settingsText("generalsettings_footer_photo");
    }
    if (identifier == "drawing") {
        return vd_settingsText("generalsettings_footer_drawing");
    }
    return std::nullopt;
}

ui::TableViewCellRef VDSettingsGeneralViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                     const ui::IndexPath& path) {
    const std::string row = rowIdentifierAtIndexPath(path);
    const char* reuse = row == "photoLibrary"        ? kCellReuseIdentifierSwitch
                        : row == "editingToolOffset" ? kVDSettingsCellReuseIdentifierValue1
                                                     : kVDSettingsCellReuseIdentifierDefault;
    auto cell = table.dequeueReusableCellWithIdentifier(reuse, path);
    vd_setSettingsCellIdentifier(*cell, row);
    if (row != "photoLibrary") {
        cell->setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::Default);
    }
    if (row == "restoreSamples") {
        cell->textLabel()->setText(vd_settingsText("generalsettings_label_restoresample"));
        cell->setAccessoryType(ui::TableViewCellAccessoryType::None);
    } else if (row == "photoLibrary") {
        cell->textLabel()->setText(vd_settingsText("generalsettings_label_savetoalbum"));
        if (auto toggle = std::dynamic_pointer_cast<ui::Switch>(cell->accessoryView())) {
            ex_setStrongAssociatedObject(*toggle, std::make_shared<std::string>(row), kSwitchIdentifierKey);
            toggle->setOn(vd_boolSetting(kVDSaveTakenPicturesToAlbumKey, false));
        }
    } else if (row == "editingToolOffset") {
        cell->textLabel()->setText(vd_settingsText("generalsettings_label_tooloffset"));
        if (cell->detailTextLabel()) {
            cell->detailTextLabel()->setText(
                localizedEditingToolOffsetTypeForType(vd_integerSetting(kVDCanvasEditingToolOffsetTypeKey, 0))
                    .value_or(""));
        }
    }
    return cell;
}

void VDSettingsGeneralViewController::tableViewDidSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath& path) {
    const std::string row = rowIdentifierAtIndexPath(path);
    if (row == "restoreSamples") {
        restoreSamples(path);
    } else if (row == "editingToolOffset") {
        pushEditingToolOffsetList(path);
    }
}

void VDSettingsGeneralViewController::restoreSamples(const ui::IndexPath& path) {
    tableView()->deselectRowAtIndexPath(path, true);
    vd_closeSettingsThen(*this, kGeneralCloseDelay, [] {
        if (const auto& create = vd_settingsApplicationServices().createSampleNotes) {
            create();
        } else {
            EXLogWarning("The sample notes cannot be restored: no application service is installed");
        }
    });
}

void VDSettingsGeneralViewController::pushEditingToolOffsetList(const ui::IndexPath& path) {
    auto navigation = navigationController();
    if (!navigation) {
        return;
    }
    const auto cell = tableView()->cellForRowAtIndexPath(path);
    const std::string title = cell && cell->textLabel() ? cell->textLabel()->text().value_or("") : std::string();
    std::weak_ptr<VDSettingsGeneralViewController> weak =
        std::static_pointer_cast<VDSettingsGeneralViewController>(sharedController());
    // A stored value outside the list checks nothing; leaving the list then stores nothing.
    auto list = vd_makeSettingsChoiceList(
        title, {0, 1, 2}, localizedEditingToolOffsetTypeForType,
        vd_integerSetting(kVDCanvasEditingToolOffsetTypeKey, 0), [weak](std::optional<std::int64_t> chosen) {
            if (chosen) {
                fnd::UserDefaults::standard().setInteger(kVDCanvasEditingToolOffsetTypeKey, *chosen);
            }
            if (auto self = weak.lock(); self && self->isViewLoaded()) {
                self->tableView()->reloadData();
            }
        });
    navigation->pushViewController(list, true);
}

void VDSettingsGeneralViewController::switchValueChanged(ui::Switch& control) {
    const auto identifier = ex_associatedObjectForKey<std::string>(control, kSwitchIdentifierKey);
    if (!identifier || *identifier != "photoLibrary") {
        return;
    }
    if (!control.isOn()) {
        fnd::UserDefaults::standard().setBool(kVDSaveTakenPicturesToAlbumKey, false);
        return;
    }
    std::weak_ptr<ui::Switch> weakSwitch = std::static_pointer_cast<ui::Switch>(control.sharedView());
    auto granted = [weakSwitch](bool accessGranted) {
        if (accessGranted) {
            fnd::UserDefaults::standard().setBool(kVDSaveTakenPicturesToAlbumKey, true);
        } else if (auto toggle = weakSwitch.lock()) {
            toggle->setOn(false, true);
        }
    };
    if (const auto& request = vd_settingsApplicationServices().requestPhotoLibraryAccess) {
        request(*this, std::move(granted));
    } else {
        EXLogWarning("The photo library cannot be asked for: no application service is installed");
        granted(false);
    }
}
