// VDSettingsGeneralViewController: the settings screen of general options, pushed by the settings root. Three rows:
// restoring the sample notes (closes the settings sheet, then the shell imports the samples again), saving taken
// pictures into the photo album as well (a switch that asks for the photo library first), and the offset of the
// drawing tools from the finger (a list of none, medium and large). The settings live in the user defaults and are
// read by type: a stored value of the wrong type shows as the default and stays in the file until a new value is
// picked; an offset outside 0-2 shows no label and no checkmark. Main queue only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "UI/Switch.h"
#include "VDSettingsOptionsSupport.h"

inline constexpr const char* kVDSaveTakenPicturesToAlbumKey = "saveTakenPicturesToAlbum";
inline constexpr const char* kVDCanvasEditingToolOffsetTypeKey = "canvasEditingToolOffsetType";

class VDSettingsGeneralViewController : public VDSettingsSectionsViewController {
public:
    void updateSectionsDataSource() override;
    // "generalsettings_tooloffset_none", "…_medium", "…_large" for 0, 1, 2; nothing for any other type.
    static std::optional<std::string> localizedEditingToolOffsetTypeForType(std::int64_t type);
    // The photo switch's change (the switch carries its row identifier under "switchIdentifier").
    void switchValueChanged(ui::Switch& control);

    void viewDidLoad() override;
    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, std::size_t section) override;
    std::optional<std::string> tableViewTitleForFooterInSection(ui::TableView&, std::size_t section) override;
    ui::TableViewCellRef tableViewCellForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;

private:
    void restoreSamples(const ui::IndexPath& path);
    void pushEditingToolOffsetList(const ui::IndexPath& path);
};
