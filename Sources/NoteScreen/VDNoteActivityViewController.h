// VDNoteActivityViewController: the settings screen of a note export activity: a grouped table with an "output
// settings" section (rows that open pick lists) and an "actions" section (open in, document, mail, save image).
// An action renders the note with the current settings behind a dimmed progress display, writes the file into
// "com.morvane.note-activity" of the temporary folder and hands it to the installed VDNoteExportDelivery; a
// delivery that went through ends the activity, a cancelled one leaves the screen for another try. The folder is
// removed after every action, complete or not. A render that gives nothing or a write that fails (a full disk)
// ends the action as not completed with an alert naming the cause; nothing partial stays and nothing is reported.
//
// The base class holds the table, the actions and the deliveries; VDNoteActivityPDFViewController (page format and
// resolution; a black-and-white group 4 page from 1200 dpi) and VDNoteActivityImageViewController (JPEG or PNG
// and resolution) supply the settings, the data, the type and the file name. Settings live in the user defaults
// "activityPDFPageFormat", "activityPDFDPI", "activityImageFileFormat" and "activityImageDPI".
//
// Cancel (the navigation bar's left item) ends the activity not completed, and so does a click on the dimmed
// surroundings of the sheet, as long as no action runs; the share sheet then closes with the screen.
//
// Ownership: shared (ui::ViewController::make); the activity is held weakly. Threads: the screen lives on the main
// queue; itemForAction, preferredFilenameForAction and dataTypeIdentifierForAction run on the serial export queue,
// which also removes the folder after each action (so an action's clean-up never meets the next action's file).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Value.h"
#include "MorvUI/MVActivityHUD.h"
#include "UI/TableViewController.h"
#include "VDNoteActivity.h"
#include "VDNoteExportDelivery.h"

inline constexpr const char* kVDNoteExportActionOpenIn = "openIn";
inline constexpr const char* kVDNoteExportActionDocumentPicker = "documentPicker";
inline constexpr const char* kVDNoteExportActionMail = "mail";
inline constexpr const char* kVDNoteExportActionCameraRoll = "cameraRoll";

// Setting row types.
inline constexpr std::int64_t kVDNoteSettingTypeSwitch = 0;
inline constexpr std::int64_t kVDNoteSettingTypeValue = 1;

class VDNoteActivityViewController : public ui::TableViewController {
public:
    struct Section {
        std::string identifier; // "settings" or "actions"
        std::vector<std::string> items;
    };

    explicit VDNoteActivityViewController(const std::shared_ptr<VDNoteActivity>& activity);

    std::shared_ptr<VDNoteActivity> activity() const { return activity_.lock(); }
    const VDNoteActivity::ActionCompletionHandler& actionCompletionHandler() const { return actionCompletionHandler_; }
    void setActionCompletionHandler(VDNoteActivity::ActionCompletionHandler h) {
        actionCompletionHandler_ = std::move(h);
    }
    const std::shared_ptr<MVActivityHUD>& activityHUD() const { return activityHUD_; }
    const std::vector<Section>& sections() const { return sections_; }
    // Whether an action runs (from the tap to its end).
    bool actionRunning() const { return actionRunning_; }

    // ---- Hooks of the subclasses (the base raises "1" for all but the two change hooks) ----
    virtual std::vector<std::string> settingIdentifiers();
    virtual std::string titleForSettingWithIdentifier(const std::string& identifier);
    virtual std::int64_t typeForSettingWithIdentifier(const std::string& identifier);
    // A string for value rows, a Boolean for switch rows.
    virtual fnd::Value valueForSettingWithIdentifier(const std::string& identifier);
    virtual void didSelectSettingWithIdentifier(const std::string&) {}
    virtual void didChangeValueForSettingWithIdentifier(const fnd::Value&, const std::string&) {}
    virtual std::vector<std::string> availableActions();
    // Global queue.
    virtual std::optional<fnd::Data> itemForAction(const std::string& action);
    virtual std::string dataTypeIdentifierForAction(const std::string& action);
    virtual std::string preferredFilenameForAction(const std::string& action);

    // ---- Operations ----
    void updateSectionsDataSource();
    std::optional<ui::IndexPath> indexPathForIdentifier(const std::string& identifier) const;
    void performAction(const std::string& action);
    void actionDidFinish(bool completed);
    void cancelAction();

    static std::filesystem::path temporaryDirectoryURLNoCreate();
    static std::filesystem::path temporaryDirectoryURL();
    static void cleanupTemporaryDirectory();
    // Returns once the renders, writes and clean-ups asked for so far have run on the export queue (their answers
    // to the main queue may still wait there). Not from the export queue.
    static void waitForExportWork();

    // ---- View controller and table ----
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    std::size_t numberOfSectionsInTableView(ui::TableView&) override { return sections_.size(); }
    std::size_t tableViewNumberOfRowsInSection(ui::TableView&, std::size_t section) override;
    ui::TableViewCellRef tableViewCellForRowAtIndexPath(ui::TableView& tableView,
                                                        const ui::IndexPath& indexPath) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, std::size_t section) override;
    bool tableViewShouldHighlightRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

protected:
    // Pushes a grouped pick list of the values' labels titled after the setting, with the stored integer default
    // `key` ticked; leaving it on another entry stores that value under `key` (leaving it unchanged stores nothing).
    void pushPickList(const std::string& setting, const std::vector<std::int64_t>& values, const std::string& key,
                      const std::function<std::string(std::int64_t)>& label);

private:
    std::shared_ptr<VDNoteActivityViewController> self();
    bool mailAvailable() const;
    // Delivery steps, main queue.
    void deliver(const std::string& action, const fnd::Data& data, const std::filesystem::path& file,
                 const std::string& filename, const std::string& uti);
    void presentMailComposer(const fnd::Data& data, const std::string& filename, const std::string& uti);
    void presentOpenInMenu(const std::filesystem::path& file, const std::string& uti);
    void exportToCameraRoll(const std::filesystem::path& file);
    void failAction(const std::string& title, const std::string& message);
    void reportAction(bool completed, const std::string& action, const std::optional<std::string>& application);

    std::weak_ptr<VDNoteActivity> activity_;
    VDNoteActivity::ActionCompletionHandler actionCompletionHandler_;
    std::shared_ptr<MVActivityHUD> activityHUD_;
    std::vector<Section> sections_;
    // The dimmed view of the presentation whose clicks beside the sheet cancel it (it owns the recogniser).
    std::weak_ptr<ui::View> outsideTapView_;
    bool willBeginSendingToApplication_ = false;
    bool actionRunning_ = false;
};

class VDNoteActivityPDFViewController : public VDNoteActivityViewController {
public:
    using VDNoteActivityViewController::VDNoteActivityViewController;

    const std::vector<std::int64_t>& pageFormats() const { return pageFormats_; }
    const std::vector<std::int64_t>& resolutions() const { return resolutions_; }
    // The label of page formats 1 to 4; nothing for any other.
    static std::optional<std::string> localizedStringForPageFormat(std::int64_t format);
    // The label of a resolution in the list ("300 DPI", "1200 DPI (black and white)").
    static std::string localizedStringForResolution(std::int64_t dpi);
    // From 1200 dpi the page is a black-and-white group 4 image.
    static bool dpiRequiresCCITT4(double dpi);

    void viewDidLoad() override;
    std::vector<std::string> settingIdentifiers() override { return {"pageFormat", "resolution"}; }
    std::string titleForSettingWithIdentifier(const std::string& identifier) override;
    std::int64_t typeForSettingWithIdentifier(const std::string&) override { return kVDNoteSettingTypeValue; }
    fnd::Value valueForSettingWithIdentifier(const std::string& identifier) override;
    void didSelectSettingWithIdentifier(const std::string& identifier) override;
    std::vector<std::string> availableActions() override {
        return {kVDNoteExportActionMail, kVDNoteExportActionOpenIn, kVDNoteExportActionDocumentPicker};
    }
    std::optional<fnd::Data> itemForAction(const std::string& action) override;
    std::string dataTypeIdentifierForAction(const std::string& action) override;
    std::string preferredFilenameForAction(const std::string& action) override;

private:
    std::vector<std::int64_t> pageFormats_, resolutions_;
};

class VDNoteActivityImageViewController : public VDNoteActivityViewController {
public:
    using VDNoteActivityViewController::VDNoteActivityViewController;

    const std::vector<std::int64_t>& fileFormats() const { return fileFormats_; }
    const std::vector<std::int64_t>& resolutions() const { return resolutions_; }
    // "JPEG" or "PNG" for file formats 0 and 1; nothing for any other.
    static std::optional<std::string> localizedStringForFileFormat(std::int64_t format);

    void viewDidLoad() override;
    std::vector<std::string> settingIdentifiers() override { return {"fileType", "resolution"}; }
    std::string titleForSettingWithIdentifier(const std::string& identifier) override;
    std::int64_t typeForSettingWithIdentifier(const std::string&) override { return kVDNoteSettingTypeValue; }
    fnd::Value valueForSettingWithIdentifier(const std::string& identifier) override;
    void didSelectSettingWithIdentifier(const std::string& identifier) override;
    std::vector<std::string> availableActions() override {
        return {kVDNoteExportActionMail, kVDNoteExportActionOpenIn, kVDNoteExportActionDocumentPicker,
                kVDNoteExportActionCameraRoll};
    }
    std::optional<fnd::Data> itemForAction(const std::string& action) override;
    std::string dataTypeIdentifierForAction(const std::string& action) override;
    std::string preferredFilenameForAction(const std::string& action) override;

private:
    std::vector<std::int64_t> fileFormats_, resolutions_;
};
