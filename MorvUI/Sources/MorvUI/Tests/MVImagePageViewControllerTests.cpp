// The picture viewer: where it opens, its buttons, deleting pages (down to none, which closes it), the thumbnail
// first and the full picture a second later, and the zoom limits of a page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/MainLoop.h"
#include "Foundation/UUID.h"
#include "Graphics/Bitmap.h"
#include "Graphics/Image.h"
#include "Graphics/ImageIO.h"
#include "MorvUI/MVImagePageItemScrollView.h"
#include "MorvUI/MVImagePageItemViewController.h"
#include "MorvUI/MVImagePageViewController.h"
#include "UI/NavigationController.h"
#include "UI/Screen.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

namespace fs = std::filesystem;
using namespace ui;

namespace {

// Encodes in memory first and writes the file only once finalize has succeeded, because the bytes
// are complete only then. ASSERT_TRUE returns from this function alone, which is why it must
// return void; a caller goes on after the failure.
void writeImage(const fs::path& path, std::size_t width, std::size_t height, std::uint8_t grey, const char* type) {
    fnd::Data bytes;
    auto destination = gfx::ImageDestination::createWithData(&bytes, type, 1);
    std::vector<std::uint8_t> rgba(width * height * 4, grey);
    // Bytes 3, 7, 11 and so on are the alpha of each RGBA pixel. They are set to 255 so that the
    // picture is opaque whatever the grey is.
    for (std::size_t i = 3; i < rgba.size(); i += 4) {
        rgba[i] = 255;
    }
    destination->addImage(gfx::makeRGBAImage(width, height, rgba), {});
    ASSERT_TRUE(destination->finalize());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Gives each test its own temporary directory, a phone-sized window and a root controller to
// present the viewer from. Time moves through the driver, so a test decides how far animations and
// delays have come.
class ImagePageViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The UUID keeps runs that share the temporary directory apart, so the remove_all in
        // TearDown deletes only this test's files.
        dir = fs::temp_directory_path() / ("vindel-viewer-" + fnd::UUID().string());
        fs::create_directories(dir);
        window = std::make_shared<Window>(Rect(0, 0, 320, 480));
        driver = std::make_unique<TestDriver>(window);
        root = ViewController::make();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        driver.reset();
        fs::remove_all(dir);
    }

    // A picture entry: a 600×400 JPEG and its 60×40 thumbnail, told apart by their grey.
    fnd::Dictionary entry(int n) {
        const fs::path image = dir / ("p" + std::to_string(n) + ".jpeg");
        const fs::path thumbnail = dir / ("p" + std::to_string(n) + "-thumbnail.jpeg");
        // The grey is 40 * n, so page 1 gets 40 and page 5 gets 200. It fits a byte up to n = 6
        // (240); 7 would wrap round to 24.
        writeImage(image, 600, 400, std::uint8_t(40 * n), gfx::kUTTypeJPEG);
        writeImage(thumbnail, 60, 40, std::uint8_t(40 * n), gfx::kUTTypeJPEG);
        return {{"identifier", fnd::Value(std::to_string(n))},
                {"imageURL", fnd::Value("file://" + image.string())},
                {"thumbnailURL", fnd::Value(thumbnail.string())}};
    }

    // Presents a viewer over pages numbered 1 to count inside a navigation controller, and returns
    // once half a second has passed for it to settle. The page identifiers start at 1 while the
    // indexes start at 0, so page "5" has index 4.
    std::shared_ptr<MVImagePageViewController> present(int count, bool reverse = true) {
        std::vector<fnd::Dictionary> pages;
        for (int n = 1; n <= count; ++n) {
            pages.push_back(entry(n));
        }
        auto viewer = std::make_shared<MVImagePageViewController>();
        viewer->setPages(pages);
        viewer->setImageURLKey("imageURL");
        viewer->setThumbnailURLKey("thumbnailURL");
        viewer->setShowsInReverseOrder(reverse);
        viewer->setDismissAutomaticallyWhenAllPagesAreDeleted(true);
        // The viewer holds this handler, so a strong pointer captured here would form a cycle and
        // keep the viewer alive. The pages are copied at dismissal, which lets a test look at them
        // after the viewer has gone.
        viewer->setDismissHandler([this, weak = std::weak_ptr<MVImagePageViewController>(viewer)] {
            if (auto v = weak.lock()) {
                leftAtDismissal = v->pages();
            }
        });
        root->presentViewController(std::make_shared<NavigationController>(viewer), false);
        driver->advance(0.5);
        return viewer;
    }

    // Takes the last controller the page controller holds, and gives null if it is of another
    // type. The list must not be empty, since back() needs an element.
    static std::shared_ptr<MVImagePageItemViewController> shown(const MVImagePageViewController& viewer) {
        return std::dynamic_pointer_cast<MVImagePageItemViewController>(
            viewer.pageViewController()->viewControllers().back());
    }
    // An empty string means there is no item page or it has no data. A page whose data lacks
    // "identifier" would make at() throw instead.
    static std::string shownIdentifier(const MVImagePageViewController& viewer) {
        auto page = shown(viewer);
        return page && page->pageData() ? page->pageData()->at("identifier").stringValue() : "";
    }

    fs::path dir;
    std::shared_ptr<Window> window;
    std::unique_ptr<TestDriver> driver;
    ViewControllerRef root;
    // No value means that no dismissal has been recorded; an empty vector means that the viewer
    // closed with no pages left. present() does not reset it, so a second viewer in the same test
    // starts with the first one's value.
    std::optional<std::vector<fnd::Dictionary>> leftAtDismissal;
};

} // namespace

TEST_F(ImagePageViewerTest, ReverseOrderOpensOnTheLastPageAndTheButtonsFollowThePage) {
    auto viewer = present(5);
    EXPECT_EQ(viewer->currentPageIndex(), 4u);
    EXPECT_EQ(shownIdentifier(*viewer), "5");
    // The title counts from one: index 4 of five pages reads "5 of 5".
    EXPECT_EQ(viewer->title(), std::optional<std::string>("5 of 5"));
    EXPECT_TRUE(viewer->previousPageButton()->isEnabled());
    EXPECT_FALSE(viewer->nextPageButton()->isEnabled());
    EXPECT_TRUE(viewer->deletePageButton()->isEnabled());

    viewer->previousPage();
    driver->advance(0.5);
    EXPECT_EQ(viewer->currentPageIndex(), 3u);
    EXPECT_EQ(shownIdentifier(*viewer), "4");
    EXPECT_EQ(viewer->title(), std::optional<std::string>("4 of 5"));
    EXPECT_TRUE(viewer->nextPageButton()->isEnabled());

    // The first viewer has to be gone before the second is presented from the same root.
    viewer->done();
    driver->advance(1.0);
    ASSERT_TRUE(leftAtDismissal);
    EXPECT_EQ(leftAtDismissal->size(), 5u);
    // With one page there is nowhere to go in either direction, yet it can still be deleted.
    auto single = present(1, false);
    EXPECT_FALSE(single->previousPageButton()->isEnabled());
    EXPECT_FALSE(single->nextPageButton()->isEnabled());
    EXPECT_TRUE(single->deletePageButton()->isEnabled());
}

TEST_F(ImagePageViewerTest, DeletingShowsThePageThatTookThePlaceAndTheLastDeletionCloses) {
    auto viewer = present(3, false);
    viewer->nextPage();
    driver->advance(0.5);
    // Stops the test here if the move failed, because the deletions below count on page "2" at
    // index 1 of "1", "2", "3".
    ASSERT_EQ(shownIdentifier(*viewer), "2");

    viewer->deletePage(); // a middle page: the next one takes its index
    driver->advance(0.5);
    EXPECT_EQ(shownIdentifier(*viewer), "3");
    EXPECT_EQ(viewer->currentPageIndex(), 1u);
    EXPECT_EQ(viewer->pages().size(), 2u);

    viewer->deletePage(); // the last page: the new last one shows
    driver->advance(0.5);
    EXPECT_EQ(shownIdentifier(*viewer), "1");
    EXPECT_EQ(viewer->currentPageIndex(), 0u);
    EXPECT_FALSE(leftAtDismissal) << "still shown";

    // Deleting the only page left closes the viewer, because present() turned automatic dismissal
    // on. The full second leaves time for the closing to end before the root is checked.
    viewer->deletePage();
    driver->advance(1.0);
    EXPECT_EQ(root->presentedViewController(), nullptr) << "the viewer closed itself";
    ASSERT_TRUE(leftAtDismissal);
    EXPECT_TRUE(leftAtDismissal->empty()) << "the owner sees no pages";
    EXPECT_TRUE(fs::exists(dir / "p1.jpeg")) << "the viewer deletes no file";
}

TEST_F(ImagePageViewerTest, ThumbnailFirstAtThePicturesSizeThenTheFullPictureASecondLater) {
    auto viewer = present(2);
    auto page = shown(*viewer);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->thumbnailLoaded());
    // The scroll view is already laid out for the 600×400 picture although the bitmap it shows is
    // 60×40, so replacing the bitmap later does not change the picture's size on the page.
    EXPECT_EQ(page->imageScrollView()->imageSize(), (Size{600, 400}));
    EXPECT_EQ(page->imageScrollView()->imageView()->image()->size(), (Size{60, 40}));
    EXPECT_FALSE(page->fullImageLoaded());

    // The delay and the loading are waited for separately: advancing the driver passes the
    // one-second delay, then the main loop runs until the full picture has arrived.
    driver->advance(1.1);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return page->fullImageLoaded(); }, 10));
    EXPECT_EQ(page->imageScrollView()->imageView()->image()->size(), (Size{600, 400}));

    // Swiped away within the second: the next page never reads its picture.
    viewer->previousPage();
    // Half a second is enough for the page change but short of the second after which the full
    // picture is read.
    driver->advance(0.5);
    auto other = shown(*viewer);
    // Were this still the first page, which has loaded its full picture, the checks at the end
    // would look at the wrong controller.
    ASSERT_NE(other, page);
    viewer->nextPage();
    driver->advance(2.0);
    // The condition is never true, so the loop runs for its whole limit. A picture that was read
    // by mistake would have time to arrive and fail the checks below.
    fnd::MainLoop::runUntil([] { return false; }, 0.2);
    EXPECT_FALSE(other->fullImageLoaded());
    EXPECT_FALSE(other->thumbnailLoaded()) << "a page off screen keeps no picture";
}

TEST_F(ImagePageViewerTest, APageWithoutAPictureFileShowsItsThumbnail) {
    const fnd::Dictionary base = entry(1);
    std::ofstream(dir / "notes.txt") << "text";
    struct Case {
        std::optional<std::string> imageURL;
        bool isThumbnail;
    };
    // The three cases are no picture entry at all, a file that exists but is not a picture, and a
    // real picture. In the first two the item's picture URL falls back to the thumbnail's.
    const Case cases[] = {
        {std::nullopt, true},
        {(dir / "notes.txt").string(), true},
        {base.at("imageURL").stringValue(), false},
    };
    for (const auto& c : cases) {
        fnd::Dictionary page = base;
        // The copied entry already has a picture URL, so it must be removed for the first case to
        // be a page without one.
        page.erase("imageURL");
        if (c.imageURL) {
            page["imageURL"] = fnd::Value(*c.imageURL);
        }
        MVImagePageItemViewController item;
        item.setImageURLKey("imageURL");
        item.setThumbnailURLKey("thumbnailURL");
        item.setPageData(page);
        EXPECT_EQ(item.imageURL() == item.thumbnailURL(), c.isThumbnail) << c.imageURL.value_or("none");
    }
}

TEST(MVImagePageItemScrollView, ZoomLimitsFitThePictureAndStopAtOneDevicePixel) {
    const double screenScale = Screen::mainScreen()->scale();
    auto view = MVImagePageItemScrollView::make(Rect(0, 0, 320, 480));
    // The limits depend on the size given, not on a bitmap, so a null image will do.
    view->displayImage(nullptr, Size{1600, 1200});
    // The width allows 0.2 and the height, less 16 points, allows 464 / 1200, about 0.387, so the
    // width decides. At a screen scale of 2 the zoom therefore runs from 0.2 to 0.5.
    const double fitting = std::min(320.0 / 1600, (480.0 - 16) / 1200);
    EXPECT_DOUBLE_EQ(view->maximumZoomScale(), 1 / screenScale);
    EXPECT_DOUBLE_EQ(view->minimumZoomScale(), std::min(fitting, 1 / screenScale));
    EXPECT_DOUBLE_EQ(view->zoomScale(), view->minimumZoomScale());
    EXPECT_FALSE(view->isZoomed());

    // Turned: a fully zoomed-out page stays fully zoomed out at the new size.
    view->setFrame(Rect(0, 0, 480, 320));
    // Now the height decides: 304 / 1200, about 0.253, is less than 480 / 1600 = 0.3.
    EXPECT_DOUBLE_EQ(view->minimumZoomScale(), std::min(480.0 / 1600, (320.0 - 16) / 1200));
    EXPECT_DOUBLE_EQ(view->zoomScale(), view->minimumZoomScale());

    // A picture smaller than the view sits at one picture pixel per device pixel and cannot zoom.
    view->displayImage(nullptr, Size{100, 80});
    EXPECT_DOUBLE_EQ(view->minimumZoomScale(), view->maximumZoomScale());

    // The rectangle is the view's size divided by the scale, centred on the point: 480 / 0.5 = 960
    // by 320 / 0.5 = 640, so its corner lies half of that away, at (-380, -270).
    const Rect r = view->zoomRectForScale(0.5f, Point{100, 50});
    EXPECT_EQ(r, Rect(100 - 480, 50 - 320, 960, 640));
}

TEST(MVImagePageItemScrollView, DoubleTapZoomsInAroundTheTapAndBackOutAndTurningKeepsTheCentre) {
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    TestDriver driver(window);
    auto view = MVImagePageItemScrollView::make(Rect(0, 0, 320, 480));
    window->addSubview(view);
    // A 16×12 bitmap stands for a 1600×1200 picture of the same proportions, as a thumbnail does;
    // zooming follows the size given.
    view->displayImage(Image::imageWithImage(gfx::Image::withCGImage(
                           gfx::makeRGBAImage(16, 12, std::vector<std::uint8_t>(16 * 12 * 4, 200)))),
                       Size{1600, 1200});
    driver.advance(0.1);
    const double minimum = view->minimumZoomScale();

    // The two taps come 0.1 s apart to count as one double tap. The longer wait afterwards lets
    // the zoom finish before its scale is read.
    auto doubleTap = [&](Point p) {
        driver.tap(p);
        driver.advance(0.1);
        driver.tap(p);
        driver.advance(0.6);
    };
    doubleTap({160, 240});
    EXPECT_DOUBLE_EQ(view->zoomScale(), view->maximumZoomScale());
    EXPECT_TRUE(view->isZoomed());

    // Turned while zoomed in: the picture point at the centre stays at the centre.
    auto centreInImage = [&] {
        // The bounds of a scrolled view start at its content offset, so the origin is added to
        // reach the visible centre. Converting to the image view gives a point in the picture,
        // which can be compared across the turn.
        const Rect b = view->bounds();
        return view->convertPointToView({b.x() + b.width() / 2, b.y() + b.height() / 2}, view->imageView().get());
    };
    const Point before = centreInImage();
    view->setFrame(Rect(0, 0, 480, 320));
    const Point after = centreInImage();
    EXPECT_NEAR(after.x, before.x, 1e-6);
    EXPECT_NEAR(after.y, before.y, 1e-6);
    EXPECT_DOUBLE_EQ(view->zoomScale(), view->maximumZoomScale());

    // The tap moves to the middle of the turned view. Being zoomed in, the view goes back to the
    // minimum for its new size.
    doubleTap({240, 160});
    EXPECT_DOUBLE_EQ(view->zoomScale(), view->minimumZoomScale());
    EXPECT_NE(view->minimumZoomScale(), minimum) << "the limits follow the new size";
}
