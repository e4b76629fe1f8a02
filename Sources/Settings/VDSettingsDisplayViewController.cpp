#include "VDSettingsDisplayViewController.h"

#include <algorithm>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/UbiquitousKeyValueStore.h"
#include "Foundation/UserDefaults.h"
#include "MorvUI/MVSelectionTableViewController.h"
#include "UI/AlertController.h"
#include "UI/NavigationController.h"
#include "UI/Presentation.h"
#include "VDNotesViewController.h"
#include "VDPictureSources.h"
#include "VDSettingsOptionsSupport.h"
#include "VDSidebarBackground.h"
#include "VDStoreSettingsRules.h"
#include "VDTagsViewController.h"
#include "VDTypedSettings.h"

namespace {

// Touches are ignored this long before the settings close for a new background.
constexpr double kDisplayCloseDelay = 0.12;

void postBackgroundStyleDidChange() {
    fnd::NotificationCenter::defaultCenter().post(kVDTagsViewControllerBackgroundStyleDidChangeNotification);
}

} // namespace

std::weak_ptr<VDSettingsDisplayViewController> VDSettingsDisplayViewController::weakSelf() {
    return std::static_pointer_cast<VDSettingsDisplayViewController>(sharedController());
}

void VDSettingsDisplayViewController::updateSectionsDataSource() {
    // The reduce-motion switch stays unlisted: motion effects do nothing on this desktop.
    sections_ = {{"theme", {"themeVindel", "themeNeutral", "themeCustom"}}, {"notesList", {"noteStoreIndicator"}}};
}

std::int64_t VDSettingsDisplayViewController::tagsBackgroundStyleForCellIdentifier(const std::string& identifier) {
    if (identifier == "themeNeutral") {
        return 1;
    }
    if (identifier == "themeCustom") {
        return 2;
    }
    return 0;
}

std::optional<std::string> VDSettingsDisplayViewController::cellIdentifierForBackgroundStyle(std::int64_t style) {
    switch (style) {
    case 0:
        return "themeVindel";
    case 1:
        return "themeNeutral";
    case 2:
        return "themeCustom";
    default:
        return std::nullopt;
    }
}

std::int64_t VDSettingsDisplayViewController::currentBackgroundStyle() {
    return std::min<std::int64_t>(vd_cloudIntegerSetting(kVDThemeBackgroundStyleKey, 0, 0), 2);
}

std::optional<std::string> VDSettingsDisplayViewController::localizedStoreRibbonStyleForStyle(std::int64_t style) {
    switch (style) {
    case 0:
        return vd_settingsText("displaysettings_ribbonstyle_none");
    case 1:
        return vd_settingsText("displaysettings_ribbonstyle_icononly");
    case 2:
        return vd_settingsText("displaysettings_ribbonstyle_icontitle");
    default:
        return std::nullopt;
    }
}

ui::IndexPath VDSettingsDisplayViewController::indexPathForBackgroundStyle(std::int64_t style) const {
    if (const auto row = cellIdentifierForBackgroundStyle(style)) {
        if (const auto path = indexPathForRowIdentifier(*row)) {
            return *path;
        }
    }
    return ui::IndexPath::forRow(0, sections_.size());
}

std::optional<std::string> VDSettingsDisplayViewController::tableViewTitleForHeaderInSection(ui::TableView&,
                                                                                             std::size_t section) {
    if (section < sections_.size() && sections_[section].sectionIdentifier == "notesList") {
        return vd_settingsText("displaysettings_section_notelist");
    }
    return std::nullopt;
}

std::optional<std::string> VDSettingsDisplayViewController::tableViewTitleForFooterInSection(ui::TableView&,
                                                                                             std::size_t section) {
    if (section < sections_.size() && sections_[section].sectionIdentifier == "theme") {
        return vd_settingsText("settings_theme_hint");
    }
    return std::nullopt;
}

ui::TableViewCellRef VDSettingsDisplayViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                     const ui::IndexPath& path) {
    const std::string row = rowIdentifierAtIndexPath(path);
    auto cell = table.dequeueReusableCellWithIdentifier(
        row == "noteStoreIndicator" ? kVDSettingsCellReuseIdentifierValue1 : kVDSettingsCellReuseIdentifierDefault,
        path);
    cell->setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::Default);
    vd_setSettingsCellIdentifier(*cell, row);
    if (row == "noteStoreIndicator") {
        cell->textLabel()->setText(vd_settingsText("displaysettings_label_storeindicator"));
        if (cell->detailTextLabel()) {
            cell->detailTextLabel()->setText(
                localizedStoreRibbonStyleForStyle(vd_integerSetting(kVDStoreRibbonStyleKey, 0)).value_or(""));
        }
        return cell;
    }
    if (row == "themeVindel") {
        cell->textLabel()->setText(vd_settingsFormat("Rizadavuz (%@)", {vd_settingsText("Default")}));
    } else if (row == "themeNeutral") {
        cell->textLabel()->setText(vd_settingsText("settings_theme_neutral"));
    } else if (row == "themeCustom") {
        cell->textLabel()->setText(vd_settingsText("settings_theme_image"));
    }
    cell->setAccessoryType(tagsBackgroundStyleForCellIdentifier(row) == currentBackgroundStyle()
                               ? ui::TableViewCellAccessoryType::Checkmark
                               : ui::TableViewCellAccessoryType::None);
    return cell;
}

void VDSettingsDisplayViewController::tableViewDidSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath& path) {
    const std::string row = rowIdentifierAtIndexPath(path);
    if (row == "themeVindel" || row == "themeNeutral") {
        chooseBackgroundStyle(row, path);
    } else if (row == "themeCustom") {
        presentImagePicker(path);
    } else if (row == "noteStoreIndicator") {
        pushStoreRibbonList(path);
    }
}

void VDSettingsDisplayViewController::chooseBackgroundStyle(const std::string& row, const ui::IndexPath& path) {
    auto table = tableView();
    const std::int64_t current = currentBackgroundStyle();
    if (auto shown = table->cellForRowAtIndexPath(indexPathForBackgroundStyle(current))) {
        shown->setAccessoryType(ui::TableViewCellAccessoryType::None);
    }
    const std::int64_t style = tagsBackgroundStyleForCellIdentifier(row);
    fnd::UbiquitousKeyValueStore::defaultStore().setObject(kVDThemeBackgroundStyleKey, fnd::Value(style));
    if (auto tapped = table->cellForRowAtIndexPath(path)) {
        tapped->setAccessoryType(ui::TableViewCellAccessoryType::Checkmark);
    }
    table->deselectRowAtIndexPath(path, true);
    if (style != current) {
        vd_closeSettingsThen(*this, kDisplayCloseDelay, postBackgroundStyleDidChange);
    }
}

void VDSettingsDisplayViewController::presentImagePicker(const ui::IndexPath& path) {
    // The photo picker of the notes list's Photo Library: the albums with their thumbnails, then a grid to pick from.
    auto source = VDPhotoLibraryPictureSource::make();
    auto weak = weakSelf();
    std::weak_ptr<ui::ViewController> weakSource = source;
    source->setAnswerHandler([weak, weakSource](const VDPictureSourceAnswer& answer) {
        auto self = weak.lock();
        auto shown = weakSource.lock();
        if (!self || !shown) {
            return;
        }
        const ui::ImagePtr image = answer.kind == VDPictureSourceAnswer::Kind::Picture && answer.picture
                                       ? ui::Image::imageWithImage(answer.picture)
                                       : nullptr;
        self->didFinishPickingBackground(*shown, image);
    });
    ui::ViewController* presenter = navigationController() ? static_cast<ui::ViewController*>(navigationController())
                                                           : static_cast<ui::ViewController*>(this);
    presenter->presentViewController(source, true);
    tableView()->deselectRowAtIndexPath(path, true);
}

void VDSettingsDisplayViewController::didFinishPickingBackground(ui::ViewController& picker,
                                                                 const ui::ImagePtr& image) {
    if (!image) {
        picker.dismissViewControllerAnimated(true);
        return;
    }
    auto weak = weakSelf();
    std::weak_ptr<ui::ViewController> weakPicker = picker.sharedController();
    // The chooser stays on screen while the picture is stored.
    vd_prepareSidebarBackgroundFromImage(image, [weak, weakPicker](bool stored) {
        auto self = weak.lock();
        if (!stored) {
            EXLogWarning("The picked picture could not be stored as the sidebar background; the style stays");
            auto done = [weak] {
                if (auto self = weak.lock()) {
                    self->presentBackgroundError();
                }
            };
            if (auto shown = weakPicker.lock(); shown && shown->presentingViewController()) {
                shown->dismissViewControllerAnimated(true, done);
            } else {
                done();
            }
            return;
        }
        fnd::UbiquitousKeyValueStore::defaultStore().setObject(kVDThemeBackgroundStyleKey, fnd::Value(std::int64_t(2)));
        postBackgroundStyleDidChange();
        if (!self) {
            return;
        }
        if (self->isViewLoaded()) {
            self->tableView()->reloadData();
        }
        // The settings go, the chooser with them; the sidebar is told again once they have gone.
        std::weak_ptr<ui::ViewController> sheet =
            self->navigationController() ? self->navigationController()->sharedController() : self->sharedController();
        fnd::DispatchQueue::main()->after(kDisplayCloseDelay, [sheet] {
            auto shown = sheet.lock();
            ui::ViewController* presenter = shown ? shown->presentingViewController() : nullptr;
            if (presenter) {
                presenter->dismissViewControllerAnimated(true, postBackgroundStyleDidChange);
            } else {
                postBackgroundStyleDidChange();
            }
        });
    });
}

void VDSettingsDisplayViewController::presentBackgroundError() {
    auto alert = ui::AlertController::alertControllerWithTitle(
        vd_settingsText("displaysettings_background_error_title"),
        vd_settingsText("displaysettings_background_error_msg"), ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::actionWithTitle(vd_settingsText("OK"), ui::AlertActionStyle::Cancel, nullptr));
    presentViewController(alert, true);
}

void VDSettingsDisplayViewController::pushStoreRibbonList(const ui::IndexPath& path) {
    auto navigation = navigationController();
    if (!navigation) {
        return;
    }
    const auto cell = tableView()->cellForRowAtIndexPath(path);
    const std::string title = cell && cell->textLabel() ? cell->textLabel()->text().value_or("") : std::string();
    const std::int64_t atPush = vd_integerSetting(kVDStoreRibbonStyleKey, 0);
    auto weak = weakSelf();
    // A stored value outside the list checks nothing; leaving the list then stores nothing.
    auto list = vd_makeSettingsChoiceList(
        title, {0, 1, 2}, localizedStoreRibbonStyleForStyle, atPush,
        [weak, atPush](std::optional<std::int64_t> chosen) {
            if (chosen) {
                // The notes list is told before the value changes.
                if (*chosen != atPush) {
                    fnd::NotificationCenter::defaultCenter().post(kVDNotesViewControllerReloadNotesNotification);
                }
                fnd::UserDefaults::standard().setInteger(kVDStoreRibbonStyleKey, *chosen);
            }
            if (auto self = weak.lock(); self && self->isViewLoaded()) {
                self->tableView()->reloadData();
            }
        });
    navigation->pushViewController(list, true);
}
