// What the general and display settings screens share: the application services they reach through the shell
// (installed at launch; tests install their own), the row identifier a cell carries, the closing of the whole
// settings sheet before an action that needs the main screen, and the list of a choice among 0, 1 and 2.
// Main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UI/TableViewCell.h"
#include "UI/TableViewController.h"
#include "UI/ViewController.h"
#include "VDSettingsViewController.h"

class MVSelectionTableViewController;
class VDImagePickerController;

// The shell's part in the options screens. A missing service is reported in the log and does nothing (a photo
// request without one is refused).
struct VDSettingsApplicationServices {
    // Asks for the photo library from the presenting screen; `completion` gets whether access is granted.
    std::function<void(ui::ViewController& presenting, std::function<void(bool granted)> completion)>
        requestPhotoLibraryAccess;
    // Closes the sidebar and imports the sample notes of the resources again, without asking.
    std::function<void()> createSampleNotes;
    // Gives a picture chooser the colours of the settings' theme.
    std::function<void(VDImagePickerController& picker)> themeImagePicker;
};
const VDSettingsApplicationServices& vd_settingsApplicationServices();
void vd_setSettingsApplicationServices(VDSettingsApplicationServices services);

// A grouped settings table whose rows come from `sections`, built once when the view loads by
// updateSectionsDataSource(). It registers the plain cells of "kCellReuseIdentifierDefault" (default style) and
// "kCellReuseIdentifierValue1" (value style) and deselects its selected row, animated, whenever it appears.
class VDSettingsSectionsViewController : public ui::TableViewController {
public:
    VDSettingsSectionsViewController() : ui::TableViewController(ui::TableViewStyle::Grouped) {}

    const std::vector<VDSettingsSection>& sections() const { return sections_; }
    virtual void updateSectionsDataSource() = 0;
    // The row identifier of an index path; empty outside the table.
    std::string rowIdentifierAtIndexPath(const ui::IndexPath& path) const;
    // The index path of a row identifier, if the table has that row.
    std::optional<ui::IndexPath> indexPathForRowIdentifier(const std::string& identifier) const;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    std::size_t numberOfSectionsInTableView(ui::TableView&) override { return sections_.size(); }
    std::size_t tableViewNumberOfRowsInSection(ui::TableView&, std::size_t section) override;

protected:
    std::vector<VDSettingsSection> sections_;
};

inline constexpr const char* kVDSettingsCellReuseIdentifierDefault = "kCellReuseIdentifierDefault";
inline constexpr const char* kVDSettingsCellReuseIdentifierValue1 = "kCellReuseIdentifierValue1";

// The row identifier a settings cell carries under "cellIdentifier" (empty when it carries none), and setting it.
std::string vd_settingsCellIdentifier(const ui::View& cell);
void vd_setSettingsCellIdentifier(ui::TableViewCell& cell, const std::string& identifier);

// Closes the settings sheet that `screen` is shown in: touches are ignored for `delay` seconds, then the sheet's
// presenter dismisses it (animated) and `then` runs when the dismissal has finished. A screen that is not in a
// presented sheet runs `then` after the delay.
void vd_closeSettingsThen(ui::ViewController& screen, double delay, std::function<void()> then);

// The list of a choice among `values`, titled `title`, with the value `current` checked (none when no value
// matches). `chosen` gets the first checked value when the list goes away, or nothing when none is checked.
std::shared_ptr<MVSelectionTableViewController>
vd_makeSettingsChoiceList(const std::string& title, const std::vector<std::int64_t>& values,
                          const std::function<std::optional<std::string>(std::int64_t)>& label, std::int64_t current,
                          std::function<void(std::optional<std::int64_t> chosen)> chosen);
