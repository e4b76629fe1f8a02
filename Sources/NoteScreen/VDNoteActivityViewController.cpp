#include "VDNoteActivityViewController.h"

#include <cerrno>
#include <cmath>

#include "BundleAdditions.h"
#include "EXDebug.h"
#include "Foundation/AtomicFileWriter.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/UserDefaults.h"
#include "Localization.h"
#include "MorvUI/MVSelectionTableViewController.h"
#include "StringAdditions.h"
#include "UI/AlertController.h"
#include "UI/BarButtonItem.h"
#include "UI/GestureRecognizer.h"
#include "UI/NavigationController.h"
#include "UI/Presentation.h"
#include "UI/Switch.h"
#include "UI/TableViewCell.h"
#include "URLAdditions.h"
#include "VDApplicationCategories.h"
#include "VDCanvasRendering.h"
#include "VDNoteTemplateActivityItemProvider.h"
#include "VDSavedFileAlert.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kCellReuseIdentifierValue1 = "kCellReuseIdentifierValue1";
constexpr const char* kCellReuseIdentifierSwitch = "kCellReuseIdentifierSwitch";
constexpr const char* kCellReuseIdentifierDefault = "kCellReuseIdentifierDefault";
constexpr const char* kCellIdentifierKey = "cellIdentifier";

// Renders, writes and folder clean-ups of the export actions, one at a time and in the order asked. The clean-up an
// action asks for when it ends must have run before the next action writes its file: on a concurrent queue a late
// clean-up would remove the file the next action is about to hand over.
const std::shared_ptr<fnd::DispatchQueue>& exportQueue() {
    static const auto queue = fnd::DispatchQueue::serial("com.morvane.note-activity.export");
    return queue;
}

[[noreturn]] void missingHook() {
    throw fnd::Exception(fnd::kInternalInconsistencyException, "1");
}

std::string cellIdentifierOf(const ui::View& cell) {
    const auto value = cell.associatedValue(kCellIdentifierKey);
    if (!value || !value->strong) {
        return {};
    }
    return *std::static_pointer_cast<std::string>(value->strong);
}

std::string actionTitle(const std::string& action) {
    if (action == kVDNoteExportActionOpenIn) {
        return ex_translate("export_activity_button_openin");
    }
    if (action == kVDNoteExportActionDocumentPicker) {
        return ex_translate("export_activity_button_document");
    }
    if (action == kVDNoteExportActionMail) {
        return ex_translate("export_activity_button_sendmail");
    }
    if (action == kVDNoteExportActionCameraRoll) {
        return ex_translate("export_activity_button_saveimage");
    }
    return action;
}

std::string dpiLabel(std::int64_t dpi) {
    return ex_substitutingObjects(ex_translate("export_pdfactivity_label_dpi"), {std::to_string(dpi)});
}

fnd::Dictionary exportOptions(double dpi, std::int64_t pageFormat) {
    return {{VDExportOptionDPI, fnd::Value(double(float(dpi)))}, {VDExportOptionPageFormat, fnd::Value(pageFormat)}};
}

// The open-in texts are the interface kit's, shared with its open-in activity.
std::string kitString(const std::string& key) {
    return ex_localizedStringFrom(key, ex_bundleNamed("MorvUIResources.ios"), std::string("translate"),
                                  std::string("en"))
        .value_or(key);
}

std::int64_t defaultsInteger(const char* key) {
    return fnd::UserDefaults::standard().integerForKey(key);
}

} // namespace

// ---- Delivery ----

namespace {

std::mutex& deliveryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<VDNoteExportDelivery>& installedDelivery() {
    static std::shared_ptr<VDNoteExportDelivery> delivery = vd_makeDesktopNoteExportDelivery();
    return delivery;
}

} // namespace

std::shared_ptr<VDNoteExportDelivery> VDNoteExportDelivery::shared() {
    std::lock_guard lock(deliveryMutex());
    return installedDelivery();
}

void VDNoteExportDelivery::setShared(std::shared_ptr<VDNoteExportDelivery> delivery) {
    std::lock_guard lock(deliveryMutex());
    installedDelivery() = delivery ? std::move(delivery) : vd_makeDesktopNoteExportDelivery();
}

// ---- Base screen ----

VDNoteActivityViewController::VDNoteActivityViewController(const std::shared_ptr<VDNoteActivity>& activity)
    : ui::TableViewController(ui::TableViewStyle::Grouped), activity_(activity) {}

std::shared_ptr<VDNoteActivityViewController> VDNoteActivityViewController::self() {
    return std::static_pointer_cast<VDNoteActivityViewController>(sharedController());
}

std::vector<std::string> VDNoteActivityViewController::settingIdentifiers() {
    missingHook();
}
std::string VDNoteActivityViewController::titleForSettingWithIdentifier(const std::string&) {
    missingHook();
}
std::int64_t VDNoteActivityViewController::typeForSettingWithIdentifier(const std::string&) {
    missingHook();
}
fnd::Value VDNoteActivityViewController::valueForSettingWithIdentifier(const std::string&) {
    missingHook();
}
std::vector<std::string> VDNoteActivityViewController::availableActions() {
    missingHook();
}
std::optional<fnd::Data> VDNoteActivityViewController::itemForAction(const std::string&) {
    missingHook();
}
std::string VDNoteActivityViewController::dataTypeIdentifierForAction(const std::string&) {
    missingHook();
}
std::string VDNoteActivityViewController::preferredFilenameForAction(const std::string&) {
    missingHook();
}

fs::path VDNoteActivityViewController::temporaryDirectoryURLNoCreate() {
    return ex_temporaryDirectoryURL() / "com.morvane.note-activity";
}

fs::path VDNoteActivityViewController::temporaryDirectoryURL() {
    const fs::path folder = temporaryDirectoryURLNoCreate();
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    return folder;
}

void VDNoteActivityViewController::cleanupTemporaryDirectory() {
    std::error_code ignored;
    fs::remove_all(temporaryDirectoryURLNoCreate(), ignored);
}

void VDNoteActivityViewController::waitForExportWork() {
    exportQueue()->sync([] {});
}

void VDNoteActivityViewController::updateSectionsDataSource() {
    sections_.clear();
    auto settings = settingIdentifiers();
    if (!settings.empty()) {
        sections_.push_back({"settings", std::move(settings)});
    }
    sections_.push_back({"actions", availableActions()});
}

std::optional<ui::IndexPath> VDNoteActivityViewController::indexPathForIdentifier(const std::string& identifier) const {
    for (std::size_t section = 0; section < sections_.size(); ++section) {
        const auto& items = sections_[section].items;
        for (std::size_t row = 0; row < items.size(); ++row) {
            if (items[row] == identifier) {
                return ui::IndexPath::forRow(row, section);
            }
        }
    }
    return std::nullopt;
}

void VDNoteActivityViewController::viewDidLoad() {
    ui::TableViewController::viewDidLoad();
    tableView()->setEstimatedRowHeight(44);
    std::weak_ptr<VDNoteActivityViewController> weak = self();
    navigationItem().setLeftBarButtonItem(
        std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Cancel, [weak](ui::BarButtonItem&) {
            if (auto screen = weak.lock()) {
                screen->cancelAction();
            }
        }));
}

void VDNoteActivityViewController::viewWillAppear(bool animated) {
    ui::TableViewController::viewWillAppear(animated);
    updateSectionsDataSource();
    tableView()->reloadData();
}

void VDNoteActivityViewController::viewDidAppear(bool animated) {
    ui::TableViewController::viewDidAppear(animated);
    // A sheet has no close box: a click beside it is how a user leaves it without reaching for Cancel. Each
    // presentation dims with a view of its own, so the recogniser follows it.
    auto* sheet = dynamic_cast<ui::FormSheetPresentationController*>(presentationController());
    const ui::ViewRef dimming = sheet ? sheet->dimmingView() : nullptr;
    if (!dimming || outsideTapView_.lock() == dimming) {
        return;
    }
    outsideTapView_ = dimming;
    std::weak_ptr<VDNoteActivityViewController> weak = self();
    dimming->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer& tap) {
        auto screen = weak.lock();
        if (screen && tap.state() == ui::GestureRecognizerState::Ended && !screen->actionRunning_ &&
            !screen->presentedViewController()) {
            screen->cancelAction();
        }
    }));
}

std::size_t VDNoteActivityViewController::tableViewNumberOfRowsInSection(ui::TableView&, std::size_t section) {
    return section < sections_.size() ? sections_[section].items.size() : 0;
}

std::optional<std::string> VDNoteActivityViewController::tableViewTitleForHeaderInSection(ui::TableView&,
                                                                                          std::size_t section) {
    if (section < sections_.size() && sections_[section].identifier == "settings") {
        return ex_translate("export_activity_section_outputsettings");
    }
    return std::nullopt;
}

bool VDNoteActivityViewController::mailAvailable() const {
    return VDNoteExportDelivery::shared()->canSendMail();
}

ui::TableViewCellRef VDNoteActivityViewController::tableViewCellForRowAtIndexPath(ui::TableView& tableView,
                                                                                  const ui::IndexPath& indexPath) {
    const Section& section = sections_.at(indexPath.section);
    const std::string& identifier = section.items.at(indexPath.row);
    const bool setting = section.identifier == "settings";
    const std::int64_t type = setting ? typeForSettingWithIdentifier(identifier) : -1;

    const char* reuse = type == kVDNoteSettingTypeValue    ? kCellReuseIdentifierValue1
                        : type == kVDNoteSettingTypeSwitch ? kCellReuseIdentifierSwitch
                                                           : kCellReuseIdentifierDefault;
    ui::TableViewCellRef cell = tableView.dequeueReusableCellWithIdentifier(reuse);
    if (!cell) {
        cell = std::make_shared<ui::TableViewCell>(type == kVDNoteSettingTypeValue ? ui::TableViewCellStyle::Value1
                                                                                   : ui::TableViewCellStyle::Default,
                                                   std::string(reuse));
        if (type == kVDNoteSettingTypeSwitch) {
            auto toggle = std::make_shared<ui::Switch>();
            std::weak_ptr<VDNoteActivityViewController> weak = self();
            std::weak_ptr<ui::TableViewCell> weakCell = cell;
            toggle->addTarget(
                nullptr,
                [weak, weakCell](ui::Control& control, ui::Event*) {
                    auto screen = weak.lock();
                    auto owner = weakCell.lock();
                    if (screen && owner) {
                        screen->didChangeValueForSettingWithIdentifier(
                            fnd::Value(static_cast<ui::Switch&>(control).isOn()), cellIdentifierOf(*owner));
                    }
                },
                ui::kControlEventValueChanged);
            cell->setAccessoryView(toggle);
            cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
        }
    }
    cell->setAssociatedValue(
        kCellIdentifierKey,
        fnd::Object::AssociatedValue{std::make_shared<std::string>(identifier), {}, typeid(std::string)});

    if (type != kVDNoteSettingTypeSwitch) {
        cell->setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::Default);
        cell->textLabel()->setTextAlignment(ui::TextAlignment::Left);
        cell->textLabel()->setTextColor(gfx::Color::colorWithWhite(0, 1));
        cell->setSeparatorInset(ui::EdgeInsets{0, 15, 0, 0});
    }
    if (setting) {
        cell->textLabel()->setText(titleForSettingWithIdentifier(identifier));
        const fnd::Value value = valueForSettingWithIdentifier(identifier);
        if (type == kVDNoteSettingTypeValue && cell->detailTextLabel()) {
            cell->detailTextLabel()->setText(value.getString() ? *value.getString() : std::string());
        } else if (type == kVDNoteSettingTypeSwitch) {
            static_cast<ui::Switch&>(*cell->accessoryView()).setOn(value.getBool() && *value.getBool());
        }
        return cell;
    }
    // Action rows: a centred button-like text in the screen's tint.
    cell->textLabel()->setText(actionTitle(identifier));
    cell->textLabel()->setTextAlignment(ui::TextAlignment::Center);
    cell->setAccessoryType(ui::TableViewCellAccessoryType::None);
    cell->setSeparatorInset(ui::EdgeInsets{0, 0, 0, 0});
    if (identifier == kVDNoteExportActionMail && !mailAvailable()) {
        cell->textLabel()->setTextColor(gfx::Color::colorWithWhite(0.6, 1));
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    } else {
        cell->textLabel()->setTextColor(view()->tintColor());
    }
    return cell;
}

bool VDNoteActivityViewController::tableViewShouldHighlightRowAtIndexPath(ui::TableView&,
                                                                          const ui::IndexPath& indexPath) {
    const Section& section = sections_.at(indexPath.section);
    return !(section.identifier == "actions" && section.items.at(indexPath.row) == kVDNoteExportActionMail &&
             !mailAvailable());
}

void VDNoteActivityViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& tableView,
                                                                    const ui::IndexPath& indexPath) {
    const Section& section = sections_.at(indexPath.section);
    const std::string identifier = section.items.at(indexPath.row);
    if (section.identifier == "settings") {
        didSelectSettingWithIdentifier(identifier);
        return;
    }
    if (identifier == kVDNoteExportActionMail && !mailAvailable()) {
        return;
    }
    performAction(identifier);
    std::weak_ptr<ui::TableView> weakTable = std::static_pointer_cast<ui::TableView>(tableView.shared_from_this());
    fnd::DispatchQueue::main()->after(0.1, [weakTable, indexPath] {
        if (auto table = weakTable.lock()) {
            table->deselectRowAtIndexPath(indexPath, true);
        }
    });
}

void VDNoteActivityViewController::cancelAction() {
    if (auto activity = activity_.lock()) {
        activity->activityDidFinish(false);
    }
}

void VDNoteActivityViewController::performAction(const std::string& action) {
    if (actionRunning_) {
        return;
    }
    actionRunning_ = true;
    auto screen = self();
    // A folder is chosen while the note renders: the chooser shows at once, and its Export Here waits for the file.
    VDExportFileReady fileReady;
    std::string chosenName;
    if (action == kVDNoteExportActionDocumentPicker) {
        // The name is taken once (each asking numbers a new one): the chooser copies the file the render writes.
        activityHUD_.reset();
        chosenName = fs::path(preferredFilenameForAction(action)).filename().string();
        const fs::path file = temporaryDirectoryURLNoCreate() / chosenName;
        std::weak_ptr<VDNoteActivityViewController> weak = screen;
        fileReady = vd_saveFileToFolder(
            *this, file, ex_translate("export_activity_failed_alert_title"),
            [weak](bool saved) {
                if (auto screen = weak.lock()) {
                    screen->actionDidFinish(saved);
                }
            },
            true);
    } else {
        activityHUD_ = std::make_shared<MVActivityHUD>();
        ui::ViewRef cover = navigationController() ? navigationController()->view() : view();
        activityHUD_->showWithStatus(std::nullopt, cover, MVActivityHUDMaskTypeDimmed, true, std::nullopt, nullptr);
    }

    exportQueue()->async([screen, action, fileReady, chosenName] {
        std::optional<fnd::Data> data;
        std::string filename, uti;
        std::optional<fnd::Error> failure;
        try {
            data = screen->itemForAction(action);
            filename = chosenName.empty() ? screen->preferredFilenameForAction(action) : chosenName;
            uti = screen->dataTypeIdentifierForAction(action);
        } catch (const std::exception& exception) {
            EXLogError("[SHARE] the note export failed: %s", exception.what());
            data.reset();
        }
        fs::path file;
        if (!data) {
            failure = fnd::Error::withDescription(VDNoteExportErrorDomain, VDNoteExportErrorRenderFailed,
                                                  "The note could not be rendered with these settings.");
        } else if (action != kVDNoteExportActionMail) {
            file = temporaryDirectoryURL() / fs::path(filename).filename();
            fnd::Error error;
            if (!fnd::writeFileDataAtomically(file, *data, &error)) {
                EXLogError("[SHARE] the exported note could not be written to %s: %s", file.c_str(),
                           error.description().c_str());
                failure = error;
            }
        }
        fnd::DispatchQueue::main()->async([screen, action, data, file, filename, uti, failure, fileReady] {
            if (fileReady) {
                // The chooser is up: it places the file, or ends with the failure's alert.
                fileReady(failure);
                return;
            }
            if (failure) {
                screen->failAction(ex_translate("export_activity_failed_alert_title"), failure->localizedDescription());
                return;
            }
            screen->deliver(action, *data, file, filename, uti);
        });
    });
}

void VDNoteActivityViewController::deliver(const std::string& action, const fnd::Data& data, const fs::path& file,
                                           const std::string& filename, const std::string& uti) {
    if (action == kVDNoteExportActionOpenIn) {
        activityHUD_->dismiss();
        presentOpenInMenu(file, uti);
    } else if (action == kVDNoteExportActionMail) {
        activityHUD_->dismiss();
        presentMailComposer(data, filename, uti);
    } else if (action == kVDNoteExportActionCameraRoll) {
        exportToCameraRoll(file);
    } else {
        actionDidFinish(false);
    }
}

void VDNoteActivityViewController::failAction(const std::string& title, const std::string& message) {
    auto alert = ui::AlertController::alertControllerWithTitle(title, message, ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::actionWithTitle("OK", ui::AlertActionStyle::Cancel, nullptr));
    presentViewController(alert, true);
    actionDidFinish(false);
}

void VDNoteActivityViewController::actionDidFinish(bool completed) {
    if (activityHUD_) {
        activityHUD_->dismiss();
    }
    actionRunning_ = false;
    exportQueue()->async([] { cleanupTemporaryDirectory(); });
    if (completed) {
        if (auto activity = activity_.lock()) {
            activity->activityDidFinish(true);
        }
    }
}

void VDNoteActivityViewController::reportAction(bool completed, const std::string& action,
                                                const std::optional<std::string>& application) {
    if (actionCompletionHandler_) {
        auto handler = actionCompletionHandler_;
        handler(completed, action, application);
    }
}

void VDNoteActivityViewController::presentMailComposer(const fnd::Data& data, const std::string& filename,
                                                       const std::string& uti) {
    const std::string mime = ex_preferredMIMEForUTI(uti).value_or("application/octet-stream");
    std::weak_ptr<VDNoteActivityViewController> weak = self();
    VDNoteExportDelivery::shared()->sendMail(
        *this, data, mime, fs::path(filename).filename().string(), [weak](VDMailComposeResult result) {
            auto screen = weak.lock();
            if (!screen) {
                return;
            }
            const bool completed = result == VDMailComposeResult::Saved || result == VDMailComposeResult::Sent;
            screen->reportAction(completed, kVDNoteExportActionMail, std::nullopt);
            screen->actionDidFinish(completed);
        });
}

void VDNoteActivityViewController::presentOpenInMenu(const fs::path& file, const std::string& uti) {
    willBeginSendingToApplication_ = false;
    ui::Rect rect;
    if (const auto indexPath = indexPathForIdentifier(kVDNoteExportActionOpenIn)) {
        rect = tableView()->rectForRowAtIndexPath(*indexPath);
    }
    std::weak_ptr<VDNoteActivityViewController> weak = self();
    VDNoteExportDelivery::OpenInHandlers handlers;
    handlers.willBeginSending = [weak](const std::string& application) {
        if (auto screen = weak.lock()) {
            screen->willBeginSendingToApplication_ = true;
            screen->reportAction(true, kVDNoteExportActionOpenIn, application);
        }
    };
    handlers.didEndSending = [weak] {
        if (auto screen = weak.lock(); screen && screen->willBeginSendingToApplication_) {
            screen->willBeginSendingToApplication_ = false;
            screen->actionDidFinish(true);
        }
    };
    handlers.didFailSending = [weak](const fnd::Error& error) {
        if (auto screen = weak.lock()) {
            screen->willBeginSendingToApplication_ = false;
            screen->failAction(ex_translate("export_activity_failed_alert_title"), error.localizedDescription());
        }
    };
    handlers.didDismissMenu = [weak](bool) {
        if (auto screen = weak.lock(); screen && !screen->willBeginSendingToApplication_ && screen->actionRunning_) {
            screen->actionDidFinish(false);
        }
    };
    const bool presented = VDNoteExportDelivery::shared()->presentOpenInMenu(
        file, uti.empty() ? std::nullopt : std::optional<std::string>(uti), rect, tableView(), std::move(handlers));
    if (!presented) {
        const std::string extension = file.extension().string().empty() ? "" : file.extension().string().substr(1);
        const std::string message = ex_substitutingObjects(kitString("openinact_noapperror_msg"), {extension});
        auto alert = ui::AlertController::alertControllerWithTitle(kitString("openinact_noapperror_title"), message,
                                                                   ui::AlertControllerStyle::Alert);
        alert->addAction(ui::AlertAction::actionWithTitle("OK", ui::AlertActionStyle::Cancel, nullptr));
        presentViewController(alert, true);
        actionDidFinish(false);
    }
}

void VDNoteActivityViewController::exportToCameraRoll(const fs::path& file) {
    std::weak_ptr<VDNoteActivityViewController> weak = self();
    VDNoteExportDelivery::shared()->requestPhotoLibraryAccess(*this, [weak, file](bool granted) {
        auto screen = weak.lock();
        if (!screen) {
            return;
        }
        if (!granted) {
            screen->actionDidFinish(false);
            return;
        }
        VDNoteExportDelivery::shared()->saveImageToPhotoLibrary(
            file, [weak](const std::optional<fs::path>& saved, const std::optional<fnd::Error>& error) {
                auto screen = weak.lock();
                if (!screen) {
                    return;
                }
                if (error) {
                    const std::string message = ex_substitutingObjects(
                        ex_translate("export_activity_saveimageerror_alert_msg"), {error->localizedDescription()});
                    auto alert = ui::AlertController::alertControllerWithTitle(
                        ex_translate("export_activity_saveimageerror_alert_title"), message,
                        ui::AlertControllerStyle::Alert);
                    alert->addAction(ui::AlertAction::actionWithTitle("OK", ui::AlertActionStyle::Cancel, nullptr));
                    screen->presentViewController(alert, true);
                }
                screen->reportAction(!error, kVDNoteExportActionCameraRoll, std::nullopt);
                screen->actionDidFinish(!error);
                // Said once the sheets have begun to close, over what stays.
                if (saved && !error) {
                    const fs::path file = *saved;
                    fnd::DispatchQueue::main()->async([file] { vd_presentSavedFileAlert(file); });
                }
            });
    });
}

void VDNoteActivityViewController::pushPickList(const std::string& setting, const std::vector<std::int64_t>& values,
                                                const std::string& key,
                                                const std::function<std::string(std::int64_t)>& label) {
    const std::int64_t current = fnd::UserDefaults::standard().integerForKey(key);
    auto list = std::make_shared<MVSelectionTableViewController>(ui::TableViewStyle::Grouped);
    list->setTitle(titleForSettingWithIdentifier(setting));
    fnd::Array labels;
    std::size_t selected = values.size();
    for (std::size_t i = 0; i < values.size(); ++i) {
        labels.push_back(fnd::Value(label(values[i])));
        if (values[i] == current) {
            selected = i;
        }
    }
    list->setDataSource(std::move(labels));
    list->setSelectedIndexes({selected});
    list->setCompletionHandler([values, key, selected](const ui::IndexSet& indexes, const std::optional<fnd::Array>&) {
        if (!indexes.empty() && *indexes.begin() != selected && *indexes.begin() < values.size()) {
            fnd::UserDefaults::standard().setInteger(key, values[*indexes.begin()]);
        }
    });
    if (auto navigation = navigationController()) {
        navigation->pushViewController(list, true);
    }
}

// ---- PDF ----

std::optional<std::string> VDNoteActivityPDFViewController::localizedStringForPageFormat(std::int64_t format) {
    switch (format) {
    case VDPageFormatA4:
        return ex_translate("export_pdfactivity_pageformat_a4");
    case VDPageFormatLetter:
        return ex_translate("export_pdfactivity_pageformat_usletter");
    case VDPageFormatA5Narrow:
        return ex_translate("export_pdfactivity_pageformat_130x210");
    case VDPageFormatB5Narrow:
        return ex_translate("export_pdfactivity_pageformat_190x250");
    default:
        return std::nullopt;
    }
}

bool VDNoteActivityPDFViewController::dpiRequiresCCITT4(double dpi) {
    return dpi >= 1200;
}

std::string VDNoteActivityPDFViewController::localizedStringForResolution(std::int64_t dpi) {
    std::string label = dpiLabel(dpi);
    if (dpiRequiresCCITT4(double(dpi))) {
        label += " (" + ex_translate("export_pdfactivity_label_blackwhite") + ")";
    }
    return label;
}

void VDNoteActivityPDFViewController::viewDidLoad() {
    VDNoteActivityViewController::viewDidLoad();
    pageFormats_ = {VDPageFormatA4, VDPageFormatLetter, VDPageFormatA5Narrow, VDPageFormatB5Narrow};
    resolutions_ = {150, 300, 600, 1200};
}

std::string VDNoteActivityPDFViewController::titleForSettingWithIdentifier(const std::string& identifier) {
    return ex_translate(identifier == "pageFormat" ? "export_pdfactivity_label_pageformat"
                                                   : "export_activity_label_resolution");
}

fnd::Value VDNoteActivityPDFViewController::valueForSettingWithIdentifier(const std::string& identifier) {
    if (identifier == "pageFormat") {
        return fnd::Value(localizedStringForPageFormat(defaultsInteger("activityPDFPageFormat")).value_or(""));
    }
    return fnd::Value(std::to_string(defaultsInteger("activityPDFDPI")) + " DPI");
}

void VDNoteActivityPDFViewController::didSelectSettingWithIdentifier(const std::string& identifier) {
    if (identifier == "pageFormat") {
        pushPickList(identifier, pageFormats_, "activityPDFPageFormat",
                     [](std::int64_t format) { return localizedStringForPageFormat(format).value_or(""); });
    } else {
        pushPickList(identifier, resolutions_, "activityPDFDPI", localizedStringForResolution);
    }
}

std::optional<fnd::Data> VDNoteActivityPDFViewController::itemForAction(const std::string&) {
    auto activity = this->activity();
    if (!activity) {
        return std::nullopt;
    }
    const std::int64_t pageFormat = defaultsInteger("activityPDFPageFormat");
    const double dpi = double(float(fnd::UserDefaults::standard().doubleForKey("activityPDFDPI")));
    const std::int64_t fileFormat = dpiRequiresCCITT4(dpi) ? VDImageFileFormatPDFGroup4 : VDImageFileFormatPDF;
    return activity->canvas()->imageDataUsingTemplate(*activity->renderTemplate(), fileFormat,
                                                      exportOptions(dpi, pageFormat));
}

std::string VDNoteActivityPDFViewController::dataTypeIdentifierForAction(const std::string&) {
    return UTIForImageFileFormat(VDImageFileFormatPDF).value_or(kUTTypePDF);
}

std::string VDNoteActivityPDFViewController::preferredFilenameForAction(const std::string&) {
    return vd_filenameForExportedResourceWithPrefix("Note", "pdf");
}

// ---- Image ----

std::optional<std::string> VDNoteActivityImageViewController::localizedStringForFileFormat(std::int64_t format) {
    switch (format) {
    case VDImageFileFormatJPEG:
        return ex_translate("export_imageactivity_label_jpeg");
    case VDImageFileFormatPNG:
        return ex_translate("export_imageactivity_label_png");
    default:
        return std::nullopt;
    }
}

void VDNoteActivityImageViewController::viewDidLoad() {
    VDNoteActivityViewController::viewDidLoad();
    fileFormats_ = {VDImageFileFormatJPEG, VDImageFileFormatPNG};
    resolutions_ = {150, 300, 600};
}

std::string VDNoteActivityImageViewController::titleForSettingWithIdentifier(const std::string& identifier) {
    return ex_translate(identifier == "fileType" ? "export_imageactivity_label_type"
                                                 : "export_activity_label_resolution");
}

fnd::Value VDNoteActivityImageViewController::valueForSettingWithIdentifier(const std::string& identifier) {
    if (identifier == "fileType") {
        return fnd::Value(localizedStringForFileFormat(defaultsInteger("activityImageFileFormat")).value_or(""));
    }
    return fnd::Value(std::to_string(defaultsInteger("activityImageDPI")) + " DPI");
}

void VDNoteActivityImageViewController::didSelectSettingWithIdentifier(const std::string& identifier) {
    if (identifier == "fileType") {
        pushPickList(identifier, fileFormats_, "activityImageFileFormat",
                     [](std::int64_t format) { return localizedStringForFileFormat(format).value_or(""); });
    } else {
        pushPickList(identifier, resolutions_, "activityImageDPI",
                     [](std::int64_t dpi) { return std::to_string(dpi) + " DPI"; });
    }
}

std::optional<fnd::Data> VDNoteActivityImageViewController::itemForAction(const std::string&) {
    auto activity = this->activity();
    if (!activity) {
        return std::nullopt;
    }
    const double dpi = double(float(fnd::UserDefaults::standard().doubleForKey("activityImageDPI")));
    return activity->canvas()->imageDataUsingTemplate(
        *activity->renderTemplate(), defaultsInteger("activityImageFileFormat"), exportOptions(dpi, 0));
}

std::string VDNoteActivityImageViewController::dataTypeIdentifierForAction(const std::string&) {
    return UTIForImageFileFormat(defaultsInteger("activityImageFileFormat")).value_or("public.data");
}

std::string VDNoteActivityImageViewController::preferredFilenameForAction(const std::string& action) {
    return vd_filenameForExportedResourceWithPrefix("Note",
                                                    ex_preferredExtensionForUTI(dataTypeIdentifierForAction(action)));
}
