// The web view: local pages laid out by litehtml, links asked of the navigation delegate, addresses outside
// handed to the browser, and pages it refuses to show.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Foundation/MainLoop.h"
#include "System/DesktopLauncher.h"
#include "UI/TestDriver.h"
#include "UI/WebView.h"
#include "UI/Window.h"

using namespace ui;

namespace {

namespace fs = std::filesystem;

// The tests take the links by position: the first is an absolute web address, the second is
// relative and needs the base address to be resolved.
const char* kFixturePage = R"(<html><head><title>Fixture</title></head><body>
<h1>Heading</h1>
<ul><li>one</li><li>two</li><li>three</li></ul>
<p><a href="https://example.org/more">a link</a> and <a href="second.html">a local page</a></p>
</body></html>)";

class RecordingDelegate : public WebViewNavigationDelegate {
public:
    // Every question in the order asked, so a test can count the navigations as well as read the
    // last one.
    std::vector<NavigationAction> asked;
    // A test may change this between navigations; it applies from the next question on.
    NavigationActionPolicy answer = NavigationActionPolicy::Allow;
    void decidePolicyForNavigationAction(WebView&, const NavigationAction& action,
                                         std::function<void(NavigationActionPolicy)> handler) override {
        asked.push_back(action);
        // Answers before returning, which lets the tests read the result of a load or tap straight
        // afterwards.
        handler(answer);
    }
};

class WebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before any page is loaded. The launcher is shared by the whole process, so TearDown
        // switches the mode off again.
        sys::DesktopLauncher::shared().setTestMode(true);
        // Drops addresses left by an earlier test; the tests compare the exact list and its size.
        sys::DesktopLauncher::shared().clearOpenedURLs();
        window = std::make_shared<Window>(Rect(0, 0, 400, 600));
        driver = std::make_unique<TestDriver>(window);
        web = View::make<WebView>(Rect(0, 0, 400, 600));
        window->addSubview(web);
        delegate = std::make_shared<RecordingDelegate>();
        web->setNavigationDelegate(delegate);
        // The process id keeps runs at the same time apart. Tests in one process use the same
        // name, so each must remove the folder when it ends.
        folder = fs::temp_directory_path() / ("webview-test-" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override {
        driver.reset();
        fs::remove_all(folder);
        sys::DesktopLauncher::shared().setTestMode(false);
    }
    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // page load reads it. An existing file is replaced.
    void write(const std::string& name, const std::string& text) { std::ofstream(folder / name) << text; }
    std::vector<std::string> openedURLs() {
        // The address may be recorded only after loadRequest has returned, so the main loop runs
        // until one is there or the limit of 5 is reached. In that case the list comes back empty
        // and the caller's comparison fails.
        fnd::MainLoop::runUntil([] { return !sys::DesktopLauncher::shared().openedURLs().empty(); }, 5);
        return sys::DesktopLauncher::shared().openedURLs();
    }

    std::shared_ptr<Window> window;
    std::unique_ptr<TestDriver> driver;
    std::shared_ptr<WebView> web;
    std::shared_ptr<RecordingDelegate> delegate;
    fs::path folder;
};

} // namespace

TEST_F(WebViewTest, FixturePageLaysOutAndALinkTapIsALinkNavigation) {
    // The slash at the end matters: without it a relative link would replace the folder's own name
    // instead of being looked up inside it.
    web->loadHTMLString(kFixturePage, "file://" + folder.string() + "/");
    EXPECT_EQ(web->title(), "Fixture");
    const auto heading = web->rectsOfElements("h1");
    const auto items = web->rectsOfElements("li");
    ASSERT_EQ(heading.size(), 1u);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_GT(heading[0].height(), items[0].height());
    EXPECT_LT(heading[0].maxY(), items[0].minY());
    EXPECT_LT(items[0].minY(), items[1].minY());
    EXPECT_GT(web->contentSize().height, items[2].maxY());
    // Loading the page asks the delegate too, so the link tap below is the second question.
    ASSERT_EQ(delegate->asked.size(), 1u);
    EXPECT_EQ(delegate->asked[0].navigationType, NavigationType::Other);

    // A tap on the link's box: navigation type 0 with the link's address; cancelled, the page stays.
    delegate->answer = NavigationActionPolicy::Cancel;
    // These boxes are used for both taps, which works because the cancelled navigation leaves the
    // page in place. The web view sits at the window's origin, so the boxes serve as window
    // points.
    const auto links = web->rectsOfElements("a");
    ASSERT_EQ(links.size(), 2u);
    driver->tap({links[0].midX(), links[0].midY()});
    ASSERT_EQ(delegate->asked.size(), 2u);
    EXPECT_EQ(delegate->asked[1].navigationType, NavigationType::LinkActivated);
    EXPECT_EQ(delegate->asked[1].url, "https://example.org/more");
    EXPECT_EQ(web->title(), "Fixture");
    EXPECT_FALSE(web->showsExternalPage());

    // Allowed, a relative link opens the page beside it.
    write("second.html", "<html><head><title>Second</title></head><body><p>second</p></body></html>");
    delegate->answer = NavigationActionPolicy::Allow;
    driver->advance(1);
    driver->tap({links[1].midX(), links[1].midY()});
    // The relative address has been joined to the base before the delegate sees it.
    EXPECT_EQ(delegate->asked.back().url, "file://" + (folder / "second.html").string());
    EXPECT_EQ(web->title(), "Second");
}

TEST_F(WebViewTest, AnAddressOutsideOpensInTheBrowserAndTheViewSaysSo) {
    web->loadRequest("https://example.org/page");
    EXPECT_TRUE(web->showsExternalPage());
    EXPECT_EQ(web->URL(), "https://example.org/page");
    EXPECT_EQ(openedURLs(), std::vector<std::string>{"https://example.org/page"});
    // Another scheme is not handed to anyone.
    web->loadRequest("ftp://example.org/file");
    // A refused address also clears the external state left by the load before it.
    EXPECT_FALSE(web->showsExternalPage());
    EXPECT_TRUE(web->failureText());
    // Still the one address from above; the second load added nothing.
    EXPECT_EQ(sys::DesktopLauncher::shared().openedURLs().size(), 1u);
}

TEST_F(WebViewTest, FilePagesAndPagesItWillNotShow) {
    write("page.html", "<html><body><h2>From a file</h2></body></html>");
    web->loadRequest("file://" + (folder / "page.html").string());
    EXPECT_FALSE(web->failureText());
    EXPECT_EQ(web->rectsOfElements("h2").size(), 1u);

    // This file is never written, so the load fails on reading.
    web->loadRequest("file://" + (folder / "missing.html").string());
    EXPECT_EQ(web->failureText(), std::optional<std::string>("This page cannot be read."));
    // The failure message is laid out as a page of its own. Its paragraph is the one found here,
    // as the page before had only a heading.
    EXPECT_EQ(web->rectsOfElements("p").size(), 1u);

    // One byte over the limit, the smallest size that is refused.
    web->loadHTMLString(std::string(WebView::kMaximumPageBytes + 1, 'x'), std::nullopt);
    EXPECT_EQ(web->failureText(), std::optional<std::string>("This page is too large to show."));

    // Unclosed and deeply nested markup is laid out as the parser repairs it.
    std::string nested;
    // None of these is closed, so the parser has to end 300 levels by itself.
    for (int i = 0; i < 300; ++i) {
        nested += "<div>";
    }
    web->loadHTMLString("<p>open <b>bold <i>both</p>" + nested + "deep", std::nullopt);
    EXPECT_FALSE(web->failureText());
    // The closing tag comes while the bold and italic parts are still open; the repair must not
    // leave a second paragraph.
    EXPECT_EQ(web->rectsOfElements("p").size(), 1u);
    EXPECT_GT(web->documentHeight(), 0);
}

TEST_F(WebViewTest, ImagesLoadOnlyFromThePageFolderAndWithinTheSizeLimit) {
    // A PNG header that claims 20000 x 10 pixels: never decoded.
    std::string huge("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x4e\x20\0\0\0\x0a\x08\x06\0\0\0", 29);
    write("huge.png", huge);
    // The first image lies in the page's folder but is too large; the second is an absolute path
    // outside that folder.
    web->loadHTMLString("<p><img id=\"h\" src=\"huge.png\"><img id=\"o\" src=\"/etc/hostname\"></p>",
                        "file://" + folder.string() + "/");
    for (const char* id : {"#h", "#o"}) {
        const auto box = web->rectsOfElements(id);
        // The element keeps its place in the layout even when its image is refused; only its width
        // is zero. The check also guards the index below.
        ASSERT_EQ(box.size(), 1u);
        EXPECT_EQ(box[0].width(), 0) << id;
    }
}
