// VDSettingsDisplayViewController: the settings screen of display options, pushed by the settings root. It chooses
// the sidebar's background (the built-in picture, a neutral background, or a picture picked from the pictures
// folder in the photo picker of the notes list's Photo Library), kept in the cloud key-value store under
// "themeBackgroundStyle" so that it follows the user's devices, and the store ribbon the notes list shows on each
// note (none, icon, icon and title), kept in the user defaults under "storeRibbonStyle". A new background closes the
// whole settings sheet and the sidebar hears of it through "VDTagsViewControllerBackgroundStyleDidChangeNotification";
// a new ribbon style keeps the settings open and the notes list hears of it through
// "VDNotesViewControllerReloadNotesNotification". A picked picture becomes the background only once it is stored; when
// it cannot be, an alert says so and the style stays.
//
// Settings are read by type: a background style of another type or below 0 shows as the built-in picture, one above
// 2 as the picked picture; a ribbon style outside 0-2 shows no label and no checkmark. Main queue only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "UI/Image.h"
#include "VDSettingsOptionsSupport.h"

inline constexpr const char* kVDStoreRibbonStyleKey = "storeRibbonStyle";

class VDSettingsDisplayViewController : public VDSettingsSectionsViewController {
public:
    void updateSectionsDataSource() override;

    // "themeVindel" 0, "themeNeutral" 1, "themeCustom" 2; any other row gives 0.
    static std::int64_t tagsBackgroundStyleForCellIdentifier(const std::string& identifier);
    // The row of a style; none for any other style.
    static std::optional<std::string> cellIdentifierForBackgroundStyle(std::int64_t style);
    // The stored background style as shown: above 2 counts as 2; another type or below 0 reads as 0.
    static std::int64_t currentBackgroundStyle();
    // "displaysettings_ribbonstyle_none", "…_icononly", "…_icontitle" for 0, 1, 2; nothing for any other value.
    static std::optional<std::string> localizedStoreRibbonStyleForStyle(std::int64_t style);
    // The row of a style: the first section whose rows hold the style's row, and its place there; row 0 of the
    // section one past the last when no section holds it (that path names no cell).
    ui::IndexPath indexPathForBackgroundStyle(std::int64_t style) const;

    // Where the photo picker ends: the picture picked, or null when it was cancelled (or gave no picture). The
    // picker stays while the picture is stored.
    void didFinishPickingBackground(ui::ViewController& picker, const ui::ImagePtr& image);

    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, std::size_t section) override;
    std::optional<std::string> tableViewTitleForFooterInSection(ui::TableView&, std::size_t section) override;
    ui::TableViewCellRef tableViewCellForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;

private:
    std::weak_ptr<VDSettingsDisplayViewController> weakSelf();
    void chooseBackgroundStyle(const std::string& row, const ui::IndexPath& path);
    void presentImagePicker(const ui::IndexPath& path);
    void pushStoreRibbonList(const ui::IndexPath& path);
    void presentBackgroundError();
};
