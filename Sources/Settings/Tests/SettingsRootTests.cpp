#include <gtest/gtest.h>

#include "BundleAdditions.h"
#include "EXReviewHelper.h"
#include "MorvUI/MVAboutViewController.h"
#include "MorvUI/MVMoreAppsTableViewCell.h"
#include "ObjectAdditions.h"
#include "SettingsTestSupport.h"
#include "System/DesktopLauncher.h"
#include "System/SocialAccounts.h"
#include "System/SocialCompose.h"
#include "UI/SocialComposeViewController.h"
#include "VDSettingsOpenFailure.h"
#include "VDSettingsStoresViewController.h"
#include "VDSettingsViewController.h"
#include "VDStoreSettingsRules.h"

using namespace settings_test;

namespace {

class SettingsRoot : public ScreenTest {
protected:
    std::shared_ptr<VDSettingsViewController> settings;
    std::shared_ptr<EXReviewHelper> reviewHelper;
    // What the review opener answers, and the pages it was asked for.
    std::optional<fnd::Error> openFailure;
    std::vector<std::string> openedPages;

    void SetUp() override {
        ScreenTest::SetUp();
        sys::DesktopLauncher::shared().setTestMode(true);
        sys::DesktopLauncher::shared().setSchemesWithHandlers({"https"});
        sys::DesktopLauncher::shared().clearOpenedURLs();
        reviewHelper = EXReviewHelper::reviewHelperWithApplicationIdentifier(1093742561);
        reviewHelper->reviewPageURL = "https://vindel.example.org/review";
        EXReviewHelper::setReportingURLOpener([this](const std::string& url, EXReviewHelper::OpenCompletion done) {
            openedPages.push_back(url);
            done(!openFailure, openFailure);
        });
    }
    void TearDown() override {
        EXReviewHelper::setReportingURLOpener(nullptr);
        sys::DesktopLauncher::shared().setSchemesWithHandlers({});
        sys::DesktopLauncher::shared().clearOpenedURLs();
        settings.reset();
        ScreenTest::TearDown();
    }

    void makeSettings(bool pushStores = false) {
        VDSettingsRootServices services;
        services.reviewHelper = reviewHelper;
        services.applicationStoreIdentifier = "1093742561";
        settings = ui::ViewController::make<VDSettingsViewController>(controller, services);
        settings->setPushStoresViewWhenViewWillAppear(pushStores);
        show(settings);
    }
    ui::TableView& table() { return *settings->tableView(); }
    ui::IndexPath pathOf(const std::string& row) {
        auto path = settings->indexPathForRowIdentifier(row);
        EXPECT_TRUE(path) << row;
        return path.value_or(ui::IndexPath::forRow(0, 0));
    }
    ui::TableViewCellRef cellOf(const std::string& row) {
        table().layoutIfNeeded();
        const auto path = pathOf(row);
        table().scrollToRowAtIndexPath(path, ui::TableViewScrollPosition::Middle, false);
        table().layoutIfNeeded();
        return table().cellForRowAtIndexPath(path);
    }
    void select(const std::string& row) {
        const auto path = pathOf(row);
        table().selectRowAtIndexPath(path, false, ui::TableViewScrollPosition::None);
        settings->tableViewDidSelectRowAtIndexPath(table(), path);
    }
    ui::AlertController* shownAlert() {
        return dynamic_cast<ui::AlertController*>(settings->presentedViewController());
    }
};

std::vector<std::string> sectionIdentifiers(const VDSettingsViewController& settings) {
    std::vector<std::string> identifiers;
    for (const auto& section : settings.sections()) {
        identifiers.push_back(section.sectionIdentifier);
    }
    return identifiers;
}

// The social section lists the review row, then the listed services the compose sheet can post to, in the
// supported order whatever the list's order; it keeps its header when no service is listed.
TEST_F(SettingsRoot, SectionsFollowTheListedSocialServices) {
    struct Case {
        std::optional<fnd::Value> listed;
        std::vector<std::string> socialRows;
    };
    const Case cases[] = {
        {std::nullopt, {"postReview"}},
        {fnd::Value(fnd::Array{}), {"postReview"}},
        {fnd::Value(fnd::Array{fnd::Value("sinaweibo"), fnd::Value("social.service.twitter"), fnd::Value("myspace")}),
         {"postReview", sys::kSocialServiceTypeTwitter, sys::kSocialServiceTypeSinaWeibo}},
        {fnd::Value("facebook, twitter"),
         {"postReview", sys::kSocialServiceTypeTwitter, sys::kSocialServiceTypeFacebook}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listed ? c.listed->description() : "unset");
        if (c.listed) {
            fnd::UserDefaults::standard().setObject(sys::kSocialServicesDefaultsKey, *c.listed);
        } else {
            fnd::UserDefaults::standard().removeObject(sys::kSocialServicesDefaultsKey);
        }
        makeSettings();
        EXPECT_EQ(sectionIdentifiers(*settings),
                  (std::vector<std::string>{"stores", "appSettings", "support", "social", "moreApps", "about"}));
        EXPECT_EQ(settings->sections()[1].items, (std::vector<std::string>{"generalOptions", "display"}));
        EXPECT_EQ(settings->sections()[3].items, c.socialRows);
        ASSERT_EQ(table().numberOfSections(), 6u);
        EXPECT_EQ(table().numberOfRowsInSection(3), c.socialRows.size());
        EXPECT_EQ(settings->tableViewTitleForHeaderInSection(table(), 3),
                  vd_settingsText("settings_sectionheader_spreadtheword"));
        EXPECT_EQ(settings->tableViewTitleForHeaderInSection(table(), 0), std::nullopt);
        EXPECT_EQ(settings->tableViewTitleForHeaderInSection(table(), 4), MVMoreAppsTableViewCell::sectionTitle());
        for (std::size_t i = 1; i < c.socialRows.size(); ++i) {
            EXPECT_EQ(cellOf(c.socialRows[i])->textLabel()->text(),
                      vd_settingsFormat("settings_shareon",
                                        {VDSettingsViewController::localizedTitleForSocialService(c.socialRows[i])}));
        }
    }
}

// Asked to open on the note stores, the first appearance pushes them without animation; back on the root no row is
// selected, and a later appearance pushes nothing.
TEST_F(SettingsRoot, PushStoresViewWhenViewWillAppearPushesOnceWithoutAnimation) {
    VDSettingsRootServices services;
    settings = ui::ViewController::make<VDSettingsViewController>(controller, services);
    settings->setPushStoresViewWhenViewWillAppear(true);
    navigation = std::make_shared<ui::NavigationController>(settings);
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    // No animation: the stores screen is on top before any time passes.
    ASSERT_EQ(navigation->viewControllers().size(), 2u);
    auto stores = std::dynamic_pointer_cast<VDSettingsStoresViewController>(navigation->viewControllers().back());
    ASSERT_TRUE(stores);
    EXPECT_EQ(stores->notesController(), controller);
    EXPECT_EQ(stores->title(), vd_settingsText("settings_label_storage"));
    EXPECT_FALSE(settings->pushStoresViewWhenViewWillAppear());
    driver->advance(0.5);
    navigation->popViewControllerAnimated(true);
    driver->advance(1);
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    EXPECT_FALSE(table().indexPathForSelectedRow());
}

// Done ends the whole settings presentation, whichever of its screens shows the button.
TEST_F(SettingsRoot, DoneDismissesTheWholeSettingsContainer) {
    auto presenter = std::make_shared<ui::ViewController>();
    window->setRootViewController(presenter);
    window->makeKeyAndVisible();
    settings = ui::ViewController::make<VDSettingsViewController>(controller, VDSettingsRootServices{});
    settings->setPushStoresViewWhenViewWillAppear(true);
    navigation = std::make_shared<ui::NavigationController>(settings);
    presenter->presentViewController(navigation, false, nullptr);
    driver->advance(1);
    ASSERT_EQ(navigation->viewControllers().size(), 2u);
    settings->doneAction();
    driver->advance(1);
    EXPECT_FALSE(presenter->presentedViewController());
}

// A row of a settings area pushes its screen titled as the row, and stays selected until the root shows again.
TEST_F(SettingsRoot, AreaRowsPushTheirScreenAndStaySelectedUntilBack) {
    makeSettings();
    for (const std::string row : {"stores", "generalOptions", "display", "help"}) {
        SCOPED_TRACE(row);
        const std::string label = cellOf(row)->textLabel()->text().value_or("");
        EXPECT_FALSE(label.empty());
        EXPECT_TRUE(cellOf(row)->imageView()->image()) << "icon missing";
        select(row);
        driver->advance(1);
        ASSERT_EQ(navigation->viewControllers().size(), 2u);
        EXPECT_EQ(navigation->viewControllers().back()->title(), label);
        EXPECT_EQ(table().indexPathForSelectedRow(), pathOf(row));
        navigation->popViewControllerAnimated(true);
        driver->advance(1);
        EXPECT_FALSE(table().indexPathForSelectedRow());
    }
    EXPECT_TRUE(std::dynamic_pointer_cast<VDSettingsStoresViewController>(
        (select("stores"), driver->advance(1), navigation->viewControllers().back())));
}

// The about row shows the marketing version (the same in every cell) and pushes the about screen.
TEST_F(SettingsRoot, AboutRowShowsTheVersionAndPushesTheAboutScreen) {
    makeSettings();
    auto cell = cellOf("about");
    ASSERT_TRUE(cell->detailTextLabel());
    EXPECT_EQ(cell->detailTextLabel()->text(), ex_marketingVersion().value_or(""));
    EXPECT_FALSE(cell->detailTextLabel()->text().value_or("").empty());
    EXPECT_EQ(cell->accessoryType(), ui::TableViewCellAccessoryType::DisclosureIndicator);
    EXPECT_EQ(*ex_associatedObjectForKey<std::string>(*cell, "cellIdentifier"), "about");
    auto again = settings->tableViewCellForRowAtIndexPath(table(), pathOf("about"));
    EXPECT_EQ(again->detailTextLabel()->text(), cell->detailTextLabel()->text());
    EXPECT_EQ(cellOf("moreApps").get(), settings->moreAppsCell().get());
    EXPECT_EQ(settings->moreAppsCell()->excludedApplicationIdentifiers(), std::vector<std::string>{"1093742561"});
    select("about");
    driver->advance(1);
    auto about = std::dynamic_pointer_cast<MVAboutViewController>(navigation->viewControllers().back());
    ASSERT_TRUE(about);
    EXPECT_EQ(about->title(), vd_settingsText("settings_about"));
}

// Without a review page set there is no review row, and no "spread the word" section unless a service is listed.
TEST_F(SettingsRoot, WithoutAReviewPageThereIsNoReviewRow) {
    reviewHelper.reset();
    struct Case {
        std::optional<fnd::Value> listed;
        std::vector<std::string> sections;
    };
    const Case cases[] = {
        {std::nullopt, {"stores", "appSettings", "support", "moreApps", "about"}},
        {fnd::Value("twitter"), {"stores", "appSettings", "support", "social", "moreApps", "about"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listed ? c.listed->description() : "unset");
        if (c.listed) {
            fnd::UserDefaults::standard().setObject(sys::kSocialServicesDefaultsKey, *c.listed);
        } else {
            fnd::UserDefaults::standard().removeObject(sys::kSocialServicesDefaultsKey);
        }
        makeSettings();
        EXPECT_EQ(sectionIdentifiers(*settings), c.sections);
        EXPECT_FALSE(settings->indexPathForRowIdentifier("postReview"));
    }
}

// The review row records the review and opens the review page; when the desktop cannot open it, one alert names
// the address and the reason. The row is deselected either way.
TEST_F(SettingsRoot, ReviewRowOpensTheReviewPageAndSaysWhenItCannot) {
    makeSettings();
    EXPECT_EQ(cellOf("postReview")->accessoryType(), ui::TableViewCellAccessoryType::None);
    select("postReview");
    driver->advance(0.5);
    // The page set for the program, not a phone store's.
    EXPECT_EQ(openedPages, std::vector<std::string>{"https://vindel.example.org/review"});
    EXPECT_TRUE(fnd::UserDefaults::standard().boolForKey(EXReviewHelper::kDisabledKey));
    EXPECT_FALSE(table().indexPathForSelectedRow());
    EXPECT_FALSE(shownAlert());

    fnd::Error failure(sys::kDesktopLauncherErrorDomain, 3,
                       {{fnd::kLocalizedDescriptionKey, fnd::Value("xdg-open ended with status 4.")}});
    openFailure = failure;
    select("postReview");
    driver->advance(0.5);
    EXPECT_FALSE(table().indexPathForSelectedRow());
    auto alert = shownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), vd_openFailureMessage("https://vindel.example.org/review", failure));
    EXPECT_NE(alert->message()->find("status 4"), std::string::npos);
}

// A social row opens the compose sheet with the share text and the product page; Post hands them to the service's
// share page in the browser, Cancel posts nothing; either way the sheet goes and the row is deselected. A page the
// desktop cannot open is said in one alert.
TEST_F(SettingsRoot, SocialRowsComposeThroughTheSharePage) {
    fnd::UserDefaults::standard().setObject(sys::kSocialServicesDefaultsKey,
                                            fnd::Value(fnd::Array{fnd::Value("twitter")}));
    makeSettings();
    const std::string productPage = VDSettingsViewController::productPageURL("1093742561");
    struct Case {
        bool post;
        bool browserMissing;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.post ? "post" : "cancel") + (c.browserMissing ? ", no browser" : ""));
        sys::DesktopLauncher::shared().clearOpenedURLs();
        sys::DesktopLauncher::shared().setSchemesWithHandlers(c.browserMissing ? std::set<std::string>{}
                                                                               : std::set<std::string>{"https"});
        select(sys::kSocialServiceTypeTwitter);
        driver->advance(1);
        auto* presented = dynamic_cast<ui::SocialComposeViewController*>(settings->presentedViewController());
        ASSERT_TRUE(presented);
        auto compose = std::static_pointer_cast<ui::SocialComposeViewController>(presented->sharedController());
        EXPECT_EQ(compose->text(), vd_settingsText("about_social_share_text"));
        EXPECT_EQ(compose->urls(), std::vector<std::string>{productPage});
        c.post ? compose->post() : compose->cancel();
        pumpUntil([&] { return !table().indexPathForSelectedRow(); });
        driver->advance(1);
        const std::string sharePage =
            sys::SocialCompose::shareURL(sys::kSocialServiceTypeTwitter, compose->text(), {productPage});
        EXPECT_EQ(sys::DesktopLauncher::shared().openedURLs(),
                  c.post ? std::vector<std::string>{sharePage} : std::vector<std::string>{});
        EXPECT_FALSE(table().indexPathForSelectedRow());
        auto alert = shownAlert();
        EXPECT_EQ(bool(alert), c.browserMissing);
        if (alert) {
            EXPECT_NE(alert->message()->find(sharePage), std::string::npos);
            settings->dismissViewControllerAnimated(false, nullptr);
            driver->advance(0.5);
        }
        EXPECT_FALSE(settings->presentedViewController());
    }
}

} // namespace
