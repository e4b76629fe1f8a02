// The about screen, the web page screen and the more-apps strip: rows by what the desktop serves, the version line,
// the header's layout, the follow flow against a scripted account service, the acknowledgements page, links handed
// to the desktop, and the strip's order, centring, tiles and product sheet.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "BundleAdditions.h"
#include "Foundation/Bundle.h"
#include "Foundation/MainLoop.h"
#include "MorvUI/MVAboutViewController.h"
#include "MorvUI/MVMoreAppsTableViewCell.h"
#include "MorvUI/MVWebViewController.h"
#include "System/DesktopLauncher.h"
#include "System/SocialAccounts.h"
#include "UI/AlertView.h"
#include "UI/NavigationController.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;

namespace {

namespace fs = std::filesystem;

// Resources of a made-up build: the main bundle's information list says what the test needs; the kit's bundle is
// the shipped one.
class KitResources {
public:
    // Writes a main bundle into a directory named after the process id, so test processes running
    // side by side do not share it. Whatever an earlier run left under that name is removed first.
    // Only the build number varies; the name and the short version 4.2 are fixed, and the tests
    // compare against them.
    explicit KitResources(const std::string& build) {
        root = fs::temp_directory_path() / ("about-test-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "Vindel.bundle");
        std::ofstream(root / "Vindel.bundle" / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
               "<key>CFBundleName</key><string>Vindel</string>"
               "<key>CFBundleShortVersionString</key><string>4.2</string>"
               "<key>CFBundleVersion</key><string>"
            << build << "</string></dict></plist>";
        // The kit's bundle is found once per process: make sure it is the shipped one.
        fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
        // Called for its side effect alone. It has to come before the switch to the temporary
        // root, or the first lookup would search there.
        ex_bundleNamed("MorvUIResources.ios");
        fnd::Bundle::setResourcesDirectory(root);
    }
    // The directory setting is cleared before the files go, so it does not point at a deleted
    // place. Tests declare this object first, so that it is destroyed after the screens that read
    // from it.
    ~KitResources() {
        fnd::Bundle::setResourcesDirectory({});
        fs::remove_all(root);
    }
    // Open to the tests, which put further files here and have them deleted with the rest.
    fs::path root;
};

// The launcher and the account service are shared by the whole process, so SetUp brings both to a
// known state and TearDown puts them back. In between a test may change handlers and scripts
// freely.
class AboutTest : public ::testing::Test {
protected:
    void SetUp() override {
        launcher().setTestMode(true);
        launcher().setSchemesWithHandlers({"https"});
        launcher().clearOpenedURLs();
        sys::SocialAccounts::shared().setScriptForTesting(std::nullopt);
        window = std::make_shared<Window>(Rect(0, 0, 768, 1024));
        driver = std::make_unique<TestDriver>(window);
    }
    void TearDown() override {
        driver.reset();
        sys::SocialAccounts::shared().setScriptForTesting(std::nullopt);
        launcher().setSchemesWithHandlers({});
        launcher().setTestMode(false);
    }
    static sys::DesktopLauncher& launcher() { return sys::DesktopLauncher::shared(); }

    // Builds a new screen on each call and makes it the window's root in a new navigation
    // controller. The `configure` function runs before that, so its settings are in place when the
    // view loads. Handlers and account scripts that the rows depend on have to be set before the
    // call.
    std::shared_ptr<MVAboutViewController> shownAbout(std::function<void(MVAboutViewController&)> configure = {}) {
        auto about = std::make_shared<MVAboutViewController>(TableViewStyle::Grouped);
        about->setCreditsTitle(std::string("Made by"));
        about->setCreditsText(std::string("A small team\nin a small town"));
        about->setTwitterUsername(std::string("vindelapp"));
        about->setMorvaneFacebookPageID(std::string("4242"));
        if (configure) {
            configure(*about);
        }
        navigation = std::make_shared<NavigationController>(about);
        window->setRootViewController(navigation);
        window->layoutIfNeeded();
        driver->advance(0.5);
        return about;
    }
    // Taps the middle of the row in window coordinates, so the touch takes the real path through
    // the window instead of a direct call of the delegate method.
    void tapRow(MVAboutViewController& about, const IndexPath& path) {
        const Rect row = about.tableView()->rectForRowAtIndexPath(path);
        const Rect r = about.tableView()->convertRectToView(row, nullptr);
        driver->tap({r.midX(), r.midY()});
    }
    // Waits at most 5 seconds for the first address, then returns the whole list; after a timeout
    // it is empty and the caller's comparison fails. With an address already recorded it returns
    // at once, so it cannot be used to wait for a second one.
    std::vector<std::string> opened() {
        fnd::MainLoop::runUntil([] { return !launcher().openedURLs().empty(); }, 5);
        return launcher().openedURLs();
    }

    std::shared_ptr<Window> window;
    std::unique_ptr<TestDriver> driver;
    std::shared_ptr<NavigationController> navigation;
};

} // namespace

// The build loses everything up to its first dot: "3.1.7" gives 1.7 and "2.5" gives 5, while "12"
// has no dot and stays whole.
TEST_F(AboutTest, VersionLineShowsTheBuildWithoutItsFirstPartInGrey) {
    struct Case {
        const char* build;
        const char* line;
    } cases[] = {{"3.1.7", "Version 4.2 (1.7)"}, {"2.5", "Version 4.2 (5)"}, {"12", "Version 4.2 (12)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build);
        KitResources resources(c.build);
        MVAboutViewController about;
        const auto line = about.resolvedAppVersion();
        EXPECT_EQ(line.string(), c.line);
        const std::size_t open = line.string().find('(');
        // The character before the bracket has no colour of its own; the grey starts exactly at
        // the bracket.
        EXPECT_FALSE(line.attributesAtIndex(open - 1).foregroundColor);
        EXPECT_EQ(line.attributesAtIndex(open).foregroundColor, gfx::Color::colorWithWhite(2.0 / 3.0, 1));
        EXPECT_EQ(about.resolvedAppName(), "Vindel");
    }
    KitResources resources("3.1.7");
    MVAboutViewController about;
    // A version set by hand replaces both numbers from the bundle. The single run shows that no
    // grey part is added, although the bundle still has a build number.
    about.setAppVersion(std::string("5.0 beta"));
    EXPECT_EQ(about.resolvedAppVersion().string(), "Version 5.0 beta");
    EXPECT_EQ(about.resolvedAppVersion().runs().size(), 1u);
}

TEST_F(AboutTest, RowsFollowWhatTheDesktopServes) {
    KitResources resources("1");
    // Nothing but the browser: the social section is there with the web site alone; no acknowledgements.
    auto about = shownAbout();
    EXPECT_EQ(about->identifiers(), (std::vector<std::vector<std::string>>{{"credits"}, {"website"}}));
    EXPECT_EQ(about->title(), std::optional<std::string>("About Vindel"));

    // An "fb" handler, the account service and acknowledgements: every row, each like row only with its page.
    launcher().setSchemesWithHandlers({"https", "fb"});
    sys::SocialAccounts::Script script;
    script.availableServices = {sys::kSocialServiceTypeTwitter};
    sys::SocialAccounts::shared().setScriptForTesting(script);
    // The file does not exist; having an address set is enough for the row to appear. A new screen
    // is shown after the change, so the test does not ask a screen already on display to follow
    // it.
    about = shownAbout([](MVAboutViewController& a) { a.setAcknowledgmentsMarkdownTextURL(std::string("/none.md")); });
    EXPECT_EQ(about->identifiers(),
              (std::vector<std::vector<std::string>>{
                  {"credits"}, {"twitterfollow", "facebooklikemorvane", "website"}, {"acknowledgements"}}));

    // Nothing at all: the social section stays, empty.
    launcher().setSchemesWithHandlers({});
    sys::SocialAccounts::shared().setScriptForTesting(std::nullopt);
    about = shownAbout();
    // This has to be an ASSERT, because the next line reads the second section.
    ASSERT_EQ(about->identifiers().size(), 2u);
    EXPECT_TRUE(about->identifiers()[1].empty());
}

TEST_F(AboutTest, HeaderAndCreditsRowLayout) {
    KitResources resources("1");
    auto about = shownAbout();
    const Rect header = about->artworkHeaderView()->frame();
    EXPECT_EQ(header.height(), 112);
    const double W = header.width();
    const Size name = about->appNameLabel()->frame().size;
    const Rect icon = about->appIconImageView()->frame();
    // Icon (72), gap (15) and name are centred as one group, hence the 87. In a header 768 wide
    // with a name of 105, the group is 192 wide: the icon starts at 384 - 96 = 288 and the name at
    // 375. Vertically the icon starts at 56 - 36 = 20.
    EXPECT_EQ(icon, Rect(std::round(W / 2 - (name.width + 87) / 2), std::round(112 / 2.0 - 36), 72, 72));
    EXPECT_EQ(about->appNameLabel()->frame().x(), std::round(icon.x() + 72 + 15));
    EXPECT_EQ(about->versionLabel()->frame().y(), about->appNameLabel()->frame().maxY());

    // A second label with the same text supplies the expected height, so the test does not depend
    // on the metrics of one font. The height of 1e9 stands for no limit, and the row adds 16
    // points to the result.
    auto label = View::make<Label>();
    label->setNumberOfLines(0);
    label->setAttributedText(about->creditsAttributedString());
    const double fitted = label->sizeThatFits({about->tableView()->bounds().width(), 1e9}).height;
    EXPECT_EQ(about->tableView()->rectForRowAtIndexPath({0, 0}).height(), fitted + 16);
}

TEST_F(AboutTest, WebsiteRowOpensTheBrowserAndAcknowledgementsRenderInside) {
    KitResources resources("1");
    const fs::path markdown = resources.root / "ack.md";
    // The sample holds a heading, a link and raw HTML; the checks below look at the heading and
    // the raw HTML.
    std::ofstream(markdown) << "# Thanks\n\n* [cairo](https://www.cairographics.org/)\n\n<script>x()</script>\n";
    auto about = shownAbout([&](MVAboutViewController& a) { a.setAcknowledgmentsMarkdownTextURL(markdown.string()); });
    // Only "https" has a handler, so the web site is the sole row of section 1 and the
    // acknowledgements follow in section 2.
    tapRow(*about, {1, 0});
    EXPECT_EQ(opened(), std::vector<std::string>{MVAboutViewController::kMakerWebsiteURL});

    const std::string html = about->acknowledgementsHTML();
    EXPECT_NE(html.find("<h1>Thanks</h1>"), std::string::npos);
    EXPECT_EQ(html.find("<script>"), std::string::npos); // raw HTML is left out
    // The page is built from a template, and its placeholder must not survive in the result.
    EXPECT_EQ(html.find("###TEMPLATE###"), std::string::npos);

    tapRow(*about, {2, 0});
    // Gives the push time to finish before the controllers are counted.
    driver->advance(1);
    ASSERT_EQ(navigation->viewControllers().size(), 2u);
    auto page = std::dynamic_pointer_cast<MVWebViewController>(navigation->viewControllers().back());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title(), std::optional<std::string>("Acknowledgements"));
    // Finding the heading's rectangle shows that the page was laid out in the web view, not merely
    // handed over.
    EXPECT_EQ(page->webView()->rectsOfElements("h1").size(), 1u);

    // An unreadable text gives one line that says so.
    about->setAcknowledgmentsMarkdownTextURL((resources.root / "missing.md").string());
    EXPECT_NE(about->acknowledgementsHTML().find("cannot be read"), std::string::npos);
}

TEST_F(AboutTest, FollowFlowWithOneAccountAndAFailingAnswer) {
    KitResources resources("1");
    sys::SocialAccounts::Script script;
    script.availableServices = {sys::kSocialServiceTypeTwitter};
    script.accounts = {{"acc-1", "reader", sys::kAccountTypeIdentifierTwitter}};
    int status = 200;
    // The status is captured by reference, so the same script can answer with success first and
    // with a failure later.
    script.responder = [&status](const sys::SocialRequest&) {
        return std::make_pair(std::optional<sys::SocialResponse>(sys::SocialResponse{status, {}}),
                              std::optional<fnd::Error>());
    };
    sys::SocialAccounts::shared().setScriptForTesting(script);
    auto about = shownAbout();
    bool done = false;
    // The flow is started directly rather than by a tap, as only this call takes a block that
    // tells when it has ended.
    about->followOnTwitterUsername("vindelapp", {1, 0}, [&] { done = true; });
    fnd::MainLoop::runUntil([&] { return done; }, 5);
    EXPECT_EQ(sys::SocialAccounts::shared().performedRequests().size(), 1u);
    ASSERT_TRUE(done);
    const auto requests = sys::SocialAccounts::shared().performedRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // Only the end of the address is compared, which leaves the host open.
    EXPECT_TRUE(requests[0].url.ends_with("1.1/friendships/create.json"));
    EXPECT_EQ(requests[0].parameters, (std::map<std::string, std::string>{{"screen_name", "vindelapp"}}));
    ASSERT_TRUE(requests[0].account);
    EXPECT_EQ(requests[0].account->identifier, "acc-1");
    EXPECT_TRUE(ButtonListView::visibleInApplicationWindows<ActionSheet>().empty()); // no sheet for one account

    // A status outside 200–299 is a failure: an alert, and the flow ends when it closes.
    status = 403;
    // Reset before the second run, or the flag left by the first would hide a flow that ends too
    // early or not at all.
    done = false;
    about->followOnTwitterUsername("vindelapp", {1, 0}, [&] { done = true; });
    fnd::MainLoop::runUntil([] { return !ButtonListView::visibleInApplicationWindows<AlertView>().empty(); }, 5);
    auto alerts = ButtonListView::visibleInApplicationWindows<AlertView>();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), std::optional<std::string>("Could not follow"));
    EXPECT_FALSE(done);
    alerts[0]->clickButtonAtIndex(0);
    // The block is expected only after the alert has had time to close.
    driver->advance(0.5);
    EXPECT_TRUE(done);
}

TEST_F(AboutTest, WebPageScreenShowsWhatItWasGivenAndHandsLinksOutside) {
    auto page = std::make_shared<MVWebViewController>();
    // The address is given first and the HTML second, both before the view exists, so both are
    // stored. Loading the view then has to choose between them.
    page->loadURL("https://example.org/");
    page->loadHTLMString("<h1>Given first</h1><p><a href=\"https://example.org/x\">x</a></p>");
    page->loadViewIfNeeded();
    EXPECT_EQ(page->webView()->rectsOfElements("h1").size(), 1u);
    EXPECT_FALSE(page->initialHTMLString());
    EXPECT_EQ(page->initialURL(), std::optional<std::string>("https://example.org/")); // kept, not loaded
    // Showing the initial content is no tapped link, so nothing may reach the desktop.
    EXPECT_TRUE(launcher().openedURLs().empty());

    auto decide = [&](const std::string& url) {
        // Stays empty if the handler is not called, so the comparisons below also catch a missing
        // answer.
        std::optional<NavigationActionPolicy> policy;
        page->decidePolicyForNavigationAction(*page->webView(), {url, NavigationType::LinkActivated},
                                              [&](NavigationActionPolicy p) { policy = p; });
        return policy;
    };
    EXPECT_EQ(decide("https://example.org/x"), std::optional(NavigationActionPolicy::Cancel));
    EXPECT_EQ(opened(), std::vector<std::string>{"https://example.org/x"});
    EXPECT_EQ(decide("javascript:alert(1)"), std::optional(NavigationActionPolicy::Cancel));
    // Leaves time for an address opened by mistake to be recorded; the count must still be 1, from
    // the link before.
    driver->advance(0.2);
    EXPECT_EQ(launcher().openedURLs().size(), 1u);
    std::optional<NavigationActionPolicy> other;
    page->decidePolicyForNavigationAction(*page->webView(), {"about:blank", NavigationType::Other},
                                          [&](NavigationActionPolicy p) { other = p; });
    EXPECT_EQ(other, std::optional(NavigationActionPolicy::Allow));
    // Given after the view loaded, HTML replaces the page at once.
    page->loadHTLMString("<h2>Second</h2>");
    EXPECT_EQ(page->webView()->rectsOfElements("h2").size(), 1u);
}

TEST_F(AboutTest, MoreAppsStripOrderCentringTilesAndProductSheet) {
    // The strip's list of applications comes from the shipped resources, so no made-up bundle is
    // used here.
    fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
    auto presenter = std::make_shared<ViewController>();
    window->setRootViewController(presenter);
    auto cell = View::make<MVMoreAppsTableViewCell>();
    cell->setFrame(Rect(0, 0, 768, 110));
    presenter->view()->addSubview(cell);
    cell->layoutIfNeeded();
    cell->setPresentingViewController(presenter);
    EXPECT_EQ(MVMoreAppsTableViewCell::sectionTitle(), "More Applications");
    // The full list, before any preference or exclusion; the numbers below build on these seven.
    ASSERT_EQ(cell->selectedApplications().size(), 7u);

    // Preferred first; preferred and excluded: hidden; unknown identifiers skipped without a gap.
    cell->setPreferredApplicationIdentifiers({"884512039", "1425039771", "000"});
    // Four exclusions leave three of the seven. One of them is also preferred, and the exclusion
    // wins; the identifier "000" matches nothing and adds no tile.
    cell->setExcludedApplicationIdentifiers({"1425039771", "1093742561", "963217485", "1190442367"});
    ASSERT_EQ(cell->selectedApplications().size(), 3u);
    EXPECT_EQ(cell->selectedApplications()[0]["name"], fnd::Value("Lumenote"));
    EXPECT_EQ(cell->selectedApplications()[1]["name"], fnd::Value("Sketchra"));
    EXPECT_EQ(cell->selectedApplications()[2]["name"], fnd::Value("Folium"));
    auto inset =
        cell->collectionViewLayoutInsetForSectionAtIndex(*cell->collectionView(), *cell->collectionViewFlowLayout(), 0);
    // Only the left inset is set, to half the free width: a strip of 260 in 768 points leaves (768
    // - 260) / 2 = 254.
    EXPECT_EQ(inset, (EdgeInsets{0, (768 - 260) / 2.0, 0, 0}));

    // Seven tiles in 320 points do not fit: no inset, the strip scrolls.
    cell->setExcludedApplicationIdentifiers({});
    cell->setFrame(Rect(0, 0, 320, 110));
    cell->layoutIfNeeded();
    inset =
        cell->collectionViewLayoutInsetForSectionAtIndex(*cell->collectionView(), *cell->collectionViewFlowLayout(), 0);
    EXPECT_EQ(inset, EdgeInsets{});

    // Tiles: the iOS look, then the macOS one after a change of type.
    cell->setPreferredApplicationIdentifiers({"1093742561", "884512039"});
    cell->collectionView()->layoutIfNeeded();
    auto tile = std::dynamic_pointer_cast<MVMoreAppsCollectionViewCell>(
        cell->collectionViewCellForItemAtIndexPath(*cell->collectionView(), {0, 0}));
    ASSERT_TRUE(tile);
    // The tile comes straight from the data source method, so the test gives it a frame itself
    // before reading positions.
    tile->setFrame(Rect(0, 0, 80, 110));
    tile->layoutIfNeeded();
    EXPECT_EQ(tile->imageView()->bounds().size, (Size{52, 52}));
    EXPECT_EQ(tile->imageView()->frame().maxY() + 6, tile->textLabel()->frame().minY());
    // The label ends 18 points above the tile's bottom, at 92, and the image stands on top of it
    // with a gap of 6.
    EXPECT_EQ(tile->textLabel()->frame().maxY(), 110 - 18);
    EXPECT_EQ(tile->imageView()->layer()->cornerRadius(), 10.5);
    EXPECT_EQ(tile->accessibilityLabel(), "Vindel (iOS)");
    // The image grows from 52 to 65 and the gap to the label goes from 6 to 0. Both are read
    // without a layout call in between, so they must be right as soon as the type has changed.
    tile->setApplicationType(1);
    EXPECT_EQ(tile->imageView()->bounds().size, (Size{65, 65}));
    EXPECT_EQ(tile->imageView()->frame().maxY(), tile->textLabel()->frame().minY());

    // A tap on an iOS tile: the product sheet with the identifier and tokens; the tile is deselected 0.2 s later.
    cell->collectionView()->selectItemAtIndexPath(IndexPath{0, 0}, false, 0);
    cell->collectionViewDidSelectItemAtIndexPath(*cell->collectionView(), {0, 0});
    // A missing sheet becomes a null pointer here, as does a controller of another type, and the
    // ASSERT below stops the test before it is used.
    auto sheet = std::dynamic_pointer_cast<StoreProductViewController>(
        presenter->presentedViewController() ? presenter->presentedViewController()->shared_from_this() : nullptr);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->loadedParameters().at(kStoreProductParameterITunesItemIdentifier), fnd::Value("1093742561"));
    EXPECT_EQ(sheet->loadedParameters().at(kStoreProductParameterAffiliateToken),
              fnd::Value(MVMoreAppsTableViewCell::kAffiliateToken));
    EXPECT_EQ(sheet->loadedParameters().at(kStoreProductParameterCampaignToken),
              fnd::Value(MVMoreAppsTableViewCell::kCampaignToken));
    // Looks at 0.1 s and again at 0.25 s, one moment on each side of the 0.2 s delay.
    driver->advance(0.1);
    EXPECT_EQ(cell->collectionView()->indexPathsForSelectedItems().size(), 1u);
    driver->advance(0.15);
    EXPECT_TRUE(cell->collectionView()->indexPathsForSelectedItems().empty());
    driver->advance(1);
    // Closing the sheet takes time as well, so the presenter is checked a second later.
    sheet->finish();
    driver->advance(1);
    EXPECT_FALSE(presenter->presentedViewController());

    // A macOS tile opens its address in the browser.
    cell->collectionViewDidSelectItemAtIndexPath(*cell->collectionView(), {0, 1});
    EXPECT_EQ(opened(), std::vector<std::string>{"https://www.morvane.com/lumenote"});
    fnd::Bundle::setResourcesDirectory({});
}
