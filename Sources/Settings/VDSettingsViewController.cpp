#include "VDSettingsViewController.h"

#include <algorithm>

#include "BundleAdditions.h"
#include "EXReviewHelper.h"
#include "Foundation/Bundle.h"
#include "Foundation/DispatchQueue.h"
#include "MorvUI/MVAboutViewController.h"
#include "MorvUI/MVMoreAppsTableViewCell.h"
#include "ObjectAdditions.h"
#include "System/SocialAccounts.h"
#include "System/SocialCompose.h"
#include "UI/BarButtonItem.h"
#include "UI/Image.h"
#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"
#include "UI/SocialComposeViewController.h"
#include "VDSettingsDisplayViewController.h"
#include "VDSettingsGeneralViewController.h"
#include "VDSettingsOpenFailure.h"
#include "VDSettingsSupportViewController.h"
#include "VDStoreSettingsRules.h"

namespace {

constexpr const char* kSettingsCellIdentifier = "kSettingsCellIdentifier";
constexpr const char* kCellReuseIdentifierValue1 = "kCellReuseIdentifierValue1";
constexpr const char* kCellReuseIdentifierMoreApps = "kCellReuseIdentifierMoreApps";

// Product configuration shown by the about screen.
constexpr const char* kTwitterUsername = "vindelapp";
constexpr const char* kMorvaneFacebookPageID = "1400000000";
constexpr const char* kDevelopmentTeam = "Ada Lindqvist\nMarek Novak\nSofia Okafor";

// The height the more-apps strip needs: its tiles and their names.
constexpr double kMoreAppsRowHeight = 110;

struct RowLook {
    const char* text;
    const char* icon;
};

// Rows that push a screen of their own, with their texts and icons.
std::optional<RowLook> lookOfRow(const std::string& row) {
    if (row == "stores") {
        return RowLook{"settings_label_storage", "settingsIconNotebooks"};
    }
    if (row == "generalOptions") {
        return RowLook{"settings_label_generaloptions", "settingsIconGeneral"};
    }
    if (row == "display") {
        return RowLook{"settings_label_displayoptions", "settingsDisplay"};
    }
    if (row == "help") {
        return RowLook{"settings_label_helpsupport", "settingsIconHelp"};
    }
    if (row == "postReview") {
        return RowLook{"settings_label_writereview", "settingsIconReview"};
    }
    if (row == "about") {
        return RowLook{"settings_about", "settingsIconAbout"};
    }
    return std::nullopt;
}

std::string socialIconName(const std::string& service) {
    if (service == sys::kSocialServiceTypeFacebook) {
        return "settingsIconFacebook";
    }
    if (service == sys::kSocialServiceTypeTwitter) {
        return "settingsIconTwitter";
    }
    return "settingsIconSocialNetwork";
}

// The icons are drawn as shapes on transparency and take the table's tint.
ui::ImagePtr rowIcon(const std::string& name) {
    auto image = ui::Image::imageNamed(name);
    return image ? image->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate) : nullptr;
}

// Read once per process: every "about" cell shows the same version.
const std::string& marketingVersion() {
    static const std::string version = ex_marketingVersion().value_or("");
    return version;
}

bool isSocialRow(const std::string& row) {
    const auto services = VDSettingsViewController::supportedSocialServices();
    return std::find(services.begin(), services.end(), row) != services.end();
}

} // namespace

VDSettingsViewController::VDSettingsViewController(std::shared_ptr<VDNotesController> notesController,
                                                   VDSettingsRootServices services)
    : ui::TableViewController(ui::TableViewStyle::Grouped), notesController_(std::move(notesController)),
      services_(std::move(services)) {
    setTitle(vd_settingsText("settings_title"));
}

VDSettingsViewController::~VDSettingsViewController() = default;

std::weak_ptr<VDSettingsViewController> VDSettingsViewController::weakSelf() {
    return std::static_pointer_cast<VDSettingsViewController>(sharedController());
}

std::vector<std::string> VDSettingsViewController::supportedSocialServices() {
    return {sys::kSocialServiceTypeTwitter, sys::kSocialServiceTypeFacebook, sys::kSocialServiceTypeSinaWeibo};
}

std::string VDSettingsViewController::localizedTitleForSocialService(const std::string& service) {
    return sys::SocialCompose::titleForServiceType(service);
}

std::string VDSettingsViewController::productPageURL(const std::string& applicationStoreIdentifier) {
    if (applicationStoreIdentifier.empty()) {
        return {};
    }
    return "https://itunes.apple.com/app/id" + applicationStoreIdentifier;
}

void VDSettingsViewController::updateSectionsDataSource() {
    // The review row only where there is a review page to open; the section goes when it has no row.
    std::vector<std::string> social;
    if (services_.reviewHelper) {
        social.push_back("postReview");
    }
    social.insert(social.end(), availableSocialServices_.begin(), availableSocialServices_.end());
    sections_ = {{"stores", {"stores"}}, {"appSettings", {"generalOptions", "display"}}, {"support", {"help"}}};
    if (!social.empty()) {
        sections_.push_back({"social", social});
    }
    sections_.push_back({"moreApps", {"moreApps"}});
    sections_.push_back({"about", {"about"}});
}

std::string VDSettingsViewController::rowIdentifierAtIndexPath(const ui::IndexPath& path) const {
    if (path.section >= sections_.size() || path.row >= sections_[path.section].items.size()) {
        return {};
    }
    return sections_[path.section].items[path.row];
}

std::optional<ui::IndexPath> VDSettingsViewController::indexPathForRowIdentifier(const std::string& identifier) const {
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        const auto& items = sections_[s].items;
        for (std::size_t r = 0; r < items.size(); ++r) {
            if (items[r] == identifier) {
                return ui::IndexPath::forRow(r, s);
            }
        }
    }
    return std::nullopt;
}

void VDSettingsViewController::viewDidLoad() {
    ui::TableViewController::viewDidLoad();
    tableView()->setEstimatedRowHeight(44);
    std::weak_ptr<VDSettingsViewController> weak = weakSelf();
    navigationItem().setRightBarButtonItem(
        ui::BarButtonItem::make(ui::BarButtonSystemItem::Done, [weak](ui::BarButtonItem&) {
            if (auto settings = weak.lock()) {
                settings->doneAction();
            }
        }));

    availableSocialServices_.clear();
    for (const auto& service : supportedSocialServices()) {
        if (ui::SocialComposeViewController::isAvailableForServiceType(service)) {
            availableSocialServices_.push_back(service);
        }
    }
    updateSectionsDataSource();

    moreAppsCell_ = ui::View::make<MVMoreAppsTableViewCell>(ui::TableViewCellStyle::Default,
                                                            std::string(kCellReuseIdentifierMoreApps));
    if (!services_.applicationStoreIdentifier.empty()) {
        moreAppsCell_->setExcludedApplicationIdentifiers({services_.applicationStoreIdentifier});
    }
    moreAppsCell_->setPresentingViewController(sharedController());

    tableView()->registerClassForCellReuseIdentifier(
        [](const std::string& identifier) -> ui::TableViewCellRef {
            return ui::View::make<ui::TableViewCell>(ui::TableViewCellStyle::Default, identifier);
        },
        kSettingsCellIdentifier);
    tableView()->registerClassForCellReuseIdentifier(
        [](const std::string& identifier) -> ui::TableViewCellRef {
            return ui::View::make<ui::TableViewCell>(ui::TableViewCellStyle::Value1, identifier);
        },
        kCellReuseIdentifierValue1);
    tableView()->registerClassForCellReuseIdentifier(
        [weak](const std::string&) -> ui::TableViewCellRef {
            auto self = weak.lock();
            return self ? self->moreAppsCell_ : nullptr;
        },
        kCellReuseIdentifierMoreApps);
}

void VDSettingsViewController::viewWillAppear(bool animated) {
    ui::TableViewController::viewWillAppear(animated);
    if (auto selected = tableView()->indexPathForSelectedRow()) {
        tableView()->deselectRowAtIndexPath(*selected, true);
    }
    if (pushStoresView_) {
        pushStoresView_ = false;
        if (auto navigation = navigationController()) {
            auto stores = makeScreenForRow("stores");
            stores->setTitle(vd_settingsText("settings_label_storage"));
            navigation->pushViewController(stores, false);
        }
    }
}

void VDSettingsViewController::doneAction() {
    // Dismissing from the root dismisses the container it is in, whichever screen is showing.
    dismissViewControllerAnimated(true, nullptr);
}

bool VDSettingsViewController::accessibilityPerformEscape() {
    // Only the root screen's Done closes the settings; a screen pushed over it goes back first.
    if (!presentingViewController() ||
        (navigationController() && navigationController()->topViewController() != this)) {
        return false;
    }
    doneAction();
    return true;
}

std::size_t VDSettingsViewController::tableViewNumberOfRowsInSection(ui::TableView&, std::size_t section) {
    return section < sections_.size() ? sections_[section].items.size() : 0;
}

std::optional<std::string> VDSettingsViewController::tableViewTitleForHeaderInSection(ui::TableView&,
                                                                                      std::size_t section) {
    if (section >= sections_.size()) {
        return std::nullopt;
    }
    const auto& identifier = sections_[section].sectionIdentifier;
    if (identifier == "social") {
        return vd_settingsText("settings_sectionheader_spreadtheword");
    }
    if (identifier == "moreApps") {
        return MVMoreAppsTableViewCell::sectionTitle();
    }
    return std::nullopt;
}

std::optional<double> VDSettingsViewController::tableViewHeightForRowAtIndexPath(ui::TableView&,
                                                                                 const ui::IndexPath& path) {
    if (rowIdentifierAtIndexPath(path) == "moreApps") {
        return kMoreAppsRowHeight;
    }
    return std::nullopt;
}

ui::TableViewCellRef VDSettingsViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                              const ui::IndexPath& path) {
    const std::string row = rowIdentifierAtIndexPath(path);
    const char* reuse = row == "about"      ? kCellReuseIdentifierValue1
                        : row == "moreApps" ? kCellReuseIdentifierMoreApps
                                            : kSettingsCellIdentifier;
    auto cell = table.dequeueReusableCellWithIdentifier(reuse, path);
    cell->setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::Default);
    ex_setStrongAssociatedObject(*cell, std::make_shared<std::string>(row), "cellIdentifier");
    if (row == "moreApps") {
        cell->setAccessoryType(ui::TableViewCellAccessoryType::None);
        return cell;
    }
    if (const auto look = lookOfRow(row)) {
        cell->textLabel()->setText(vd_settingsText(look->text));
        cell->imageView()->setImage(rowIcon(look->icon));
    } else if (isSocialRow(row)) {
        cell->textLabel()->setText(vd_settingsFormat("settings_shareon", {localizedTitleForSocialService(row)}));
        cell->imageView()->setImage(rowIcon(socialIconName(row)));
    }
    if (row == "postReview" || isSocialRow(row)) {
        cell->setAccessoryType(ui::TableViewCellAccessoryType::None);
    }
    if (row == "about" && cell->detailTextLabel()) {
        cell->detailTextLabel()->setText(marketingVersion());
    }
    return cell;
}

ui::ViewControllerRef VDSettingsViewController::makeScreenForRow(const std::string& row) {
    // Each settings area's screen, made with its defaults; the pusher sets its title.
    if (row == "stores") {
        return ui::ViewController::make<VDSettingsStoresViewController>(notesController_, services_.storeServices);
    }
    if (row == "generalOptions") {
        return ui::ViewController::make<VDSettingsGeneralViewController>();
    }
    if (row == "display") {
        return ui::ViewController::make<VDSettingsDisplayViewController>();
    }
    if (row == "help") {
        return ui::ViewController::make<VDSettingsSupportViewController>();
    }
    return nullptr;
}

void VDSettingsViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) {
    const std::string row = rowIdentifierAtIndexPath(path);
    if (auto screen = makeScreenForRow(row)) {
        // The row stays selected until this screen shows again.
        auto cell = table.cellForRowAtIndexPath(path);
        screen->setTitle(cell && cell->textLabel()->text() ? *cell->textLabel()->text()
                                                           : vd_settingsText(lookOfRow(row)->text));
        if (auto navigation = navigationController()) {
            navigation->pushViewController(screen, true);
        }
    } else if (row == "postReview") {
        postReview(path);
    } else if (isSocialRow(row)) {
        composeForService(row, path);
    } else if (row == "about") {
        pushAboutScreen();
    }
}

void VDSettingsViewController::postReview(const ui::IndexPath& path) {
    if (const auto& helper = services_.reviewHelper) {
        const std::string url = helper->reviewPageAddress();
        std::weak_ptr<VDSettingsViewController> weak = weakSelf();
        helper->postReview([weak, url](bool opened, const std::optional<fnd::Error>& error) {
            auto self = weak.lock();
            if (!opened && error && self) {
                vd_presentOpenFailureAlert(*self, url, *error);
            }
        });
    }
    tableView()->deselectRowAtIndexPath(path, true);
}

void VDSettingsViewController::composeForService(const std::string& service, const ui::IndexPath& path) {
    auto compose = ui::SocialComposeViewController::composeViewControllerForServiceType(service);
    if (!compose) {
        tableView()->deselectRowAtIndexPath(path, true);
        return;
    }
    compose->setInitialText(vd_settingsText("about_social_share_text"));
    const std::string link = productPageURL(services_.applicationStoreIdentifier);
    if (!link.empty()) {
        compose->addURL(link);
    }
    std::weak_ptr<VDSettingsViewController> weak = weakSelf();
    std::weak_ptr<ui::SocialComposeViewController> weakCompose = compose;
    compose->setCompletionHandler(
        [weak, weakCompose, path](ui::ComposeViewControllerResult, const std::optional<fnd::Error>& error) {
            // Whatever the outcome: the row is deselected and the sheet goes; a page the desktop could not open
            // is said once the sheet has gone.
            fnd::DispatchQueue::main()->async([weak, weakCompose, path, error] {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                self->tableView()->deselectRowAtIndexPath(path, true);
                auto sheet = weakCompose.lock();
                std::string address;
                if (sheet) {
                    address = sys::SocialCompose::shareURL(sheet->serviceType(), sheet->text(), sheet->urls());
                }
                auto report = [weak, address, error] {
                    if (auto me = weak.lock(); me && error) {
                        vd_presentOpenFailureAlert(*me, address, *error);
                    }
                };
                if (sheet && sheet->presentingViewController()) {
                    sheet->dismissViewControllerAnimated(true, report);
                } else {
                    report();
                }
            });
        });
    presentViewController(compose, true, nullptr);
}

void VDSettingsViewController::pushAboutScreen() {
    auto about = ui::ViewController::make<MVAboutViewController>(ui::TableViewStyle::Grouped);
    about->setAppIcon(ui::Image::imageNamed("vindel256"));
    about->setTwitterUsername(std::string(kTwitterUsername));
    about->setMorvaneFacebookPageID(std::string(kMorvaneFacebookPageID));
    about->setViewTitle(vd_settingsText("settings_about"));
    about->setCreditsTitle(vd_settingsText("about_text_section_development"));
    about->setCreditsText(std::string(kDevelopmentTeam));
    const auto acknowledgements = fnd::Bundle::main()->pathForResource("acknowledgements", "md");
    if (acknowledgements) {
        about->setAcknowledgmentsMarkdownTextURL(acknowledgements->string());
    }
    if (auto navigation = navigationController()) {
        navigation->pushViewController(about, true);
    }
}
