// MVAboutViewController: the about screen, a grouped table: a header with the application's icon, name and
// version (the build in light grey at its end); a credits section; a social section (follow the application's
// account on the microblogging service, like the application's and the maker's pages in the social network's
// application, open the maker's web site in the browser), always present even when empty; an acknowledgements row
// that pushes a page made from a Markdown text; and the maker's logo as the table's footer.
//
// Rows depend on what this desktop can serve: the follow row on the social-account service
// (sys::SocialAccounts), the like rows on a handler of the "fb" scheme and the web-site row on a handler of "https"
// (sys::DesktopLauncher). The owner sets the configuration before the view loads; the rows are fixed when it loads.
// Main queue only; the answers of the account service arrive on other queues and are handed to the main queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UI/AttributedString.h"
#include "UI/Image.h"
#include "UI/Label.h"
#include "UI/TableViewController.h"

class MVWebViewController;

class MVAboutViewController : public ui::TableViewController {
public:
    // The maker's web site, opened by the web-site row.
    static constexpr const char* kMakerWebsiteURL = "https://www.morvane.com";
    // The REST method that follows an account, and the host it is sent to.
    static constexpr const char* kFollowRequestURL = "https://api.twitter.com/1.1/friendships/create.json";

    explicit MVAboutViewController(ui::TableViewStyle style = ui::TableViewStyle::Grouped);

    // Configuration.
    void setAppIcon(ui::ImagePtr icon) { appIcon_ = std::move(icon); }
    void setAppVersion(std::optional<std::string> v) { appVersion_ = std::move(v); }
    void setAppName(std::optional<std::string> n) { appName_ = std::move(n); }
    void setViewTitle(std::optional<std::string> t) { viewTitle_ = std::move(t); }
    void setTwitterUsername(std::optional<std::string> u) { twitterUsername_ = std::move(u); }
    void setAppFacebookPageID(std::optional<std::string> p) { appFacebookPageID_ = std::move(p); }
    void setMorvaneFacebookPageID(std::optional<std::string> p) { morvaneFacebookPageID_ = std::move(p); }
    // A Markdown file; none: no acknowledgements section.
    void setAcknowledgmentsMarkdownTextURL(std::optional<std::string> path) { acknowledgmentsURL_ = std::move(path); }
    void setCreditsTitle(std::optional<std::string> t) { creditsTitle_ = std::move(t); }
    void setCreditsText(std::optional<std::string> t) { creditsText_ = std::move(t); }
    // Lets the owner take a row over: true means handled.
    void setCellActionOverrideBlock(std::function<bool(const std::string& identifier)> block) {
        cellActionOverrideBlock_ = std::move(block);
    }

    // The name: appName, else the main bundle's display name, else its name.
    std::string resolvedAppName() const;
    // "Version 2.5 (5)": the build without its first dotted part, in light grey unless appVersion is set.
    ui::AttributedString resolvedAppVersion() const;
    // The credits title in medium weight over the credits text, centred; made once.
    const ui::AttributedString& creditsAttributedString();
    // The sections' row identifiers, fixed when the view loads.
    const std::vector<std::vector<std::string>>& identifiers() const { return identifiers_; }
    const ui::ViewRef& artworkHeaderView() const { return artworkHeaderView_; }
    const std::shared_ptr<ui::ImageView>& appIconImageView() const { return appIconImageView_; }
    const std::shared_ptr<ui::Label>& appNameLabel() const { return appNameLabel_; }
    const std::shared_ptr<ui::Label>& versionLabel() const { return versionLabel_; }

    // The page of acknowledgements: the Markdown as HTML inside the kit's template, or a page of one line saying
    // what could not be read.
    std::string acknowledgementsHTML() const;
    // Follows the account from one of the user's accounts; the completion runs when the flow ends (not when the
    // service is unavailable).
    void followOnTwitterUsername(const std::string& username, const ui::IndexPath& indexPath,
                                 std::function<void()> completion);

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewWillAppear(bool animated) override;
    std::size_t numberOfSectionsInTableView(ui::TableView&) override { return identifiers_.size(); }
    std::size_t tableViewNumberOfRowsInSection(ui::TableView&, std::size_t section) override;
    ui::TableViewCellRef tableViewCellForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;

private:
    static std::string kitString(const std::string& key);
    void sendFollowRequest(const std::string& username, const std::string& accountIdentifier,
                           std::function<void()> completion);
    void deselect(const ui::IndexPath& path);

    ui::ImagePtr appIcon_;
    std::optional<std::string> appVersion_, appName_, viewTitle_, twitterUsername_, appFacebookPageID_,
        morvaneFacebookPageID_, acknowledgmentsURL_, creditsTitle_, creditsText_;
    std::function<bool(const std::string&)> cellActionOverrideBlock_;
    ui::ImagePtr companyLogoImage_;
    std::vector<std::vector<std::string>> identifiers_;
    ui::ViewRef artworkHeaderView_;
    std::shared_ptr<ui::ImageView> appIconImageView_;
    std::shared_ptr<ui::Label> appNameLabel_, versionLabel_, creditsSizingLabel_;
    std::optional<ui::AttributedString> creditsAttributedString_;
};
