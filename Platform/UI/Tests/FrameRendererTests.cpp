// The frame renderer: a frame after a change draws only what changed, and what it shows is exactly what a full
// render shows; display requests for part of a view, layers that draw with compositing modes, the status bar, and
// scrolls that move the pixels of an opaque scroll view.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "UI/ActivityIndicatorView.h"
#include "UI/FrameRenderer.h"
#include "UI/Label.h"
#include "UI/Renderer.h"
#include "UI/ScrollView.h"
#include "UI/StatusBar.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

#include "ProbeScreens.h"

using namespace ui;

namespace {

const gfx::Color kFrameRed = gfx::Color::colorWithRed(1, 0, 0, 1);
const gfx::Color kGreen = gfx::Color::colorWithRed(0, 0.6, 0, 1);
const gfx::Color kFrameBlue = gfx::Color::colorWithRed(0, 0, 1, 1);

// The number of pixels that differ between two images of the same size (all of them when the sizes differ). Edges
// drawn with a clip are antialiased along a slightly different path than unclipped ones, a few levels apart; only
// greater differences count.
std::size_t differingPixels(const gfx::ImageRef& a, const gfx::ImageRef& b) {
    if (!a || !b || a->width() != b->width() || a->height() != b->height()) {
        // The largest size_t, so that a missing image or a different size cannot pass a check for
        // 0 differences.
        return std::size_t(-1);
    }
    const auto pa = a->rgbaPixels(), pb = b->rgbaPixels();
    std::size_t n = 0;
    // A pixel takes four bytes and counts once, however many of its channels differ. A channel of
    // 100 against 104 is still equal; against 105 it is not.
    for (std::size_t i = 0; i < pa.size(); i += 4) {
        bool differs = false;
        for (std::size_t c = 0; c < 4; ++c) {
            differs = differs || std::abs(int(pa[i + c]) - int(pb[i + c])) > 4;
        }
        n += differs ? 1 : 0;
    }
    return n;
}

// Draws `count` frames with `frame`, each of which must show what a full render of the window shows.
void expectFramesShowAFullRender(FrameRenderer& renderer, int count, const std::function<void()>& frame) {
    for (int i = 0; i < count; ++i) {
        frame();
        // `frame` must have drawn with this renderer already, as nothing is drawn into it here.
        // The full render runs the views' drawRect again, so a test that counts drawings has to
        // read its counter before this comparison.
        EXPECT_EQ(differingPixels(renderer.snapshot(), renderWindow(*renderer.window())), 0u) << "frame " << i;
    }
}

// Spreads a colour into an array, which compares by value and can be printed by the test library
// when a check fails.
std::array<double, 4> rgba(const gfx::Color& color) {
    std::array<double, 4> c{};
    color.getRed(&c[0], &c[1], &c[2], &c[3]);
    return c;
}

// Draws a blue square into part of its bounds, counting its drawings.
class Drawn : public View {
public:
    using View::View;
    // Goes up for a full render as well as for a renderer's frame, so tests read it close around
    // the call they mean to measure.
    int draws = 0;
    gfx::Color color = kFrameBlue;
    Rect square = Rect(5, 5, 20, 20);
    void drawRect(const Rect&) override {
        ++draws;
        gfx::Context* c = gfx::currentContext();
        c->setFillColor(color);
        // The rest of the bounds is left untouched, so there the view's background, or what lies
        // beneath the view, stays visible.
        c->fillRect(square);
    }
};

// Fills its bounds green, then replaces the pixels of its inner part with clear ones, as a badge punching its
// text out of its fill does.
class Punched : public View {
public:
    using View::View;
    void drawRect(const Rect&) override {
        gfx::Context* c = gfx::currentContext();
        c->setFillColor(kGreen);
        c->fillRect(bounds());
        c->saveGState();
        // Copy writes the source pixel with its alpha, so a clear fill erases the green. With
        // normal blending a clear fill would change nothing.
        c->setBlendMode(gfx::BlendMode::Copy);
        c->setFillColor(gfx::Color::colorWithWhite(0, 0));
        c->fillRect(Rect(2, 2, 6, 6));
        c->restoreGState();
    }
};

// Adds `count` cells to the scroll view in two columns, `pitch` points apart, a quarter point off the pixel grid, so
// that their edge pixels are blended with the background.
std::vector<std::shared_ptr<View>> addCellsOffThePixelGrid(ScrollView& scroll, int count, double pitch, double height) {
    std::vector<std::shared_ptr<View>> cells;
    for (int i = 0; i < count; ++i) {
        // Cells alternate between the columns and each lies one pitch lower than the last: with a
        // pitch of 22.5, cell 0 is at (4.25, 6.25) and cell 1 at (28.25, 28.75). At scale 2 the
        // quarter point is half a pixel.
        auto cell = View::make(Rect(4.25 + (i % 2) * 24, 6.25 + pitch * i, 20, height));
        // Cells 0, 3, 6 and so on are green, the others red, so neighbours in the list often
        // differ and a misplaced row shows up in a comparison.
        cell->setBackgroundColor(i % 3 ? kFrameRed : kGreen);
        cells.push_back(cell);
        scroll.addSubview(cell);
    }
    return cells;
}

struct RendererScene {
    // The window is 120 x 100 points, the size the tests using this scene give the main screen, so
    // at scale 2 its full frame is 240 x 200 pixels.
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 120, 100));
    std::shared_ptr<View> box = View::make(Rect(10, 10, 30, 20));
    std::shared_ptr<View> faded = View::make(Rect(60, 10, 20, 20));
    // In the window it covers (75, 25) to (95, 45), while `faded` ends at (80, 30). A change that
    // affects `faded` and its children must therefore redraw more than the frame of `faded`.
    std::shared_ptr<View> overhang = View::make(Rect(15, 15, 20, 20)); // a child of `faded` outside its bounds
    std::shared_ptr<Drawn> drawn = View::make<Drawn>(Rect(10, 50, 30, 30));
    std::shared_ptr<Label> label = View::make<Label>(Rect(50, 50, 60, 20));
    std::shared_ptr<ScrollView> scroll = View::make<ScrollView>(Rect(50, 72, 60, 24));
    std::shared_ptr<View> content = View::make(Rect(0, 0, 60, 12));
    RendererScene() {
        window->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
        box->setBackgroundColor(kFrameRed);
        faded->setBackgroundColor(kGreen);
        overhang->setBackgroundColor(kFrameBlue);
        faded->addSubview(overhang);
        label->setText(std::string("Hello"));
        // The content is 100 points high in a view of 24, which leaves 76 points to scroll; the
        // scroll case uses 6 of them.
        scroll->setContentSize({60, 100});
        content->setBackgroundColor(kFrameRed);
        scroll->addSubview(content);
        for (const auto& v : std::vector<ViewRef>{box, faded, drawn, label, scroll}) {
            window->addSubview(v);
        }
    }
};

} // namespace

TEST(FrameRenderer, EachFrameDrawsOnlyWhatChangedAndShowsWhatAFullRenderShows) {
    Screen::setMainScreenForTesting(Rect(0, 0, 120, 100), 2);
    struct Case {
        const char* what;
        std::function<void(RendererScene&)> change;
    };
    const Case cases[] = {
        {"background colour", [](RendererScene& s) { s.box->setBackgroundColor(kFrameBlue); }},
        {"move", [](RendererScene& s) { s.box->setFrame(Rect(14, 12, 30, 20)); }},
        {"resize", [](RendererScene& s) { s.box->setFrame(Rect(10, 10, 24, 26)); }},
        {"hide", [](RendererScene& s) { s.box->setHidden(true); }},
        {"remove", [](RendererScene& s) { s.box->removeFromSuperview(); }},
        {"add",
         [](RendererScene& s) {
             auto v = View::make(Rect(80, 40, 10, 10));
             v->setBackgroundColor(kFrameBlue);
             s.window->addSubview(v);
         }},
        {"bring to front",
         [](RendererScene& s) {
             // The box is moved over the label first, because changing the order of views that do
             // not overlap would change no pixel.
             s.box->setFrame(Rect(50, 45, 30, 20)); // over the label
             s.window->layoutIfNeeded();
             s.window->sendSubviewToBack(s.box.get());
         }},
        {"alpha of a parent whose child hangs out", [](RendererScene& s) { s.faded->setAlpha(0.5); }},
        {"corner radius of a clipping view",
         [](RendererScene& s) {
             // Clipping cuts away the part of the child outside `faded`, so the place where it
             // used to show must be redrawn along with the rounded corners.
             s.faded->setClipsToBounds(true);
             s.faded->layer()->setCornerRadius(8);
         }},
        {"border and shadow",
         [](RendererScene& s) {
             s.box->layer()->setBorderWidth(2);
             // A shadow falls outside the layer's frame, so the part to redraw has to grow beyond
             // the box.
             s.box->layer()->setShadowOpacity(0.5);
             s.box->layer()->setShadowRadius(4);
         }},
        {"transform", [](RendererScene& s) { s.box->setTransform(AffineTransform::rotation(0.3)); }},
        {"custom drawing",
         [](RendererScene& s) {
             // Assigning the field tells nobody of the change; setNeedsDisplay is what makes the
             // renderer draw the view again.
             s.drawn->color = kFrameRed;
             s.drawn->setNeedsDisplay();
         }},
        {"label text", [](RendererScene& s) { s.label->setText(std::string("World")); }},
        {"scroll",
         [](RendererScene& s) {
             s.scroll->setContentOffset({0, 6}, false);
         }},
        {"mask",
         [](RendererScene& s) {
             auto mask = ShapeLayer::layer();
             gfx::Path p;
             // A circle of radius 10 about (10, 10) just fits the 20 x 20 layer, so its corners
             // and the overhanging child's outer part disappear.
             p.addArc({10, 10}, 10, 0, 2 * M_PI, true);
             mask->setPath(p);
             mask->setFrame(Rect(0, 0, 20, 20));
             s.faded->layer()->setMask(mask);
         }},
        {"tint", [](RendererScene& s) { s.drawn->setTintColor(kFrameRed); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own scene and renderer, so a change made by one cannot reach the
        // next, nor can anything the renderer has kept.
        RendererScene scene;
        TestDriver driver(scene.window);
        FrameRenderer renderer(scene.window);
        FrameStats first = renderer.renderFrame();
        EXPECT_TRUE(first.fullFrame);
        // At scale 2 the first frame covers the whole target, 240 x 200 = 48,000 pixels.
        EXPECT_EQ(first.pixelsDrawn, 240u * 200u);
        EXPECT_EQ(renderer.renderFrame().pixelsDrawn, 0u) << "nothing changed";
        EXPECT_FALSE(renderer.needsFrame());

        c.change(scene);
        EXPECT_TRUE(renderer.needsFrame());
        FrameStats stats = renderer.renderFrame();
        EXPECT_GT(stats.pixelsDrawn, 0u);
        // Fewer than 24,000 pixels. A renderer that redrew everything would still pass the
        // comparison below, so this is the check that shows it drew a part.
        EXPECT_LT(stats.pixelsDrawn, 240u * 200u / 2);
        EXPECT_EQ(differingPixels(renderer.snapshot(), renderWindow(*scene.window)), 0u);
    }
    // The screen override is static, so it is taken back here to keep it from carrying over into
    // tests that run later.
    Screen::setMainScreenForTesting(std::nullopt);
}

TEST(FrameRenderer, AnAnimationDrawsEveryFrameUntilItEndsAndThenTheModelValue) {
    Screen::setMainScreenForTesting(Rect(0, 0, 120, 100), 1);
    RendererScene scene;
    TestDriver driver(scene.window);
    FrameRenderer renderer(scene.window);
    renderer.renderFrame();
    // Four advances of 0.1 s reach 0.4 s, inside the 0.5 s animation; the later 0.2 s carries the
    // clock to 0.6 s, past its end.
    View::animateWithDuration(0.5, [&] { scene.box->setFrame(Rect(70, 60, 30, 20)); });
    for (int i = 0; i < 4; ++i) {
        driver.advance(0.1);
        FrameStats stats = renderer.renderFrame();
        EXPECT_TRUE(stats.animating);
        EXPECT_GT(stats.pixelsDrawn, 0u);
        // The clock stands still between the two renders, so both show the box at the same point
        // of its way.
        EXPECT_EQ(differingPixels(renderer.snapshot(), renderWindow(*scene.window)), 0u) << i;
    }
    driver.advance(0.2);
    // The last frame drawn shows the box at 0.4 s, short of its goal, so one more frame is due
    // although the animation has ended.
    EXPECT_TRUE(renderer.needsFrame());
    FrameStats last = renderer.renderFrame();
    EXPECT_FALSE(last.animating);
    EXPECT_EQ(differingPixels(renderer.snapshot(), renderWindow(*scene.window)), 0u);
    EXPECT_FALSE(renderer.needsFrame());
    Screen::setMainScreenForTesting(std::nullopt);
}

TEST(FrameRenderer, DisplayInARectRedrawsThatPartOnly) {
    Screen::setMainScreenForTesting(Rect(0, 0, 120, 100), 2);
    RendererScene scene;
    FrameRenderer renderer(scene.window);
    renderer.renderFrame();
    // No full render comes between this reading and the check, so the difference counts the
    // renderer's own drawings.
    const int drawsBefore = scene.drawn->draws;
    scene.drawn->setNeedsDisplayInRect(Rect(4, 6, 10, 5));
    scene.drawn->setNeedsDisplayInRect(Rect(20, 20, 2, 2));
    FrameStats stats = renderer.renderFrame();
    EXPECT_EQ(scene.drawn->draws, drawsBefore + 1);
    // Two requests inside the view add up to the rectangle around both, (4, 6) to (22, 22), at scale 2.
    EXPECT_EQ(stats.pixelsDrawn, 36u * 32u);
    // A whole-view request after a partial one takes the whole view.
    scene.drawn->setNeedsDisplayInRect(Rect(0, 0, 2, 2));
    scene.drawn->setNeedsDisplay();
    // The view is 30 x 30 points, which is 60 x 60 pixels at scale 2; the small rectangle asked
    // for first adds nothing to that.
    EXPECT_EQ(renderer.renderFrame().pixelsDrawn, 60u * 60u);
    Screen::setMainScreenForTesting(std::nullopt);
}

TEST(FrameRenderer, DrawingThatReplacesPixelsReplacesOnlyTheViewsOwn) {
    Screen::setMainScreenForTesting(Rect(0, 0, 40, 40), 1);
    auto window = std::make_shared<Window>(Rect(0, 0, 40, 40));
    window->setBackgroundColor(kFrameRed);
    // The hole (2, 2, 6, 6) falls on (12, 12) to (18, 18) in the window, so (14, 14) lies in it
    // and (11, 11) on the green rim.
    auto punched = View::make<Punched>(Rect(10, 10, 10, 10));
    window->addSubview(punched);
    // The full render and the renderer's frames are both tried, as each has to keep the clear
    // pixels from wiping out the red window.
    for (bool incremental : {false, true}) {
        SCOPED_TRACE(incremental);
        // The layer remembers the flag between renders. Left set by the first pass, it would spare
        // the second from finding out by drawing.
        punched->layer()->setDrawsWithCompositingModes(false); // learnt afresh each time
        gfx::ImageRef image;
        FrameRenderer renderer(window);
        if (incremental) {
            // This frame meets the view with the flag unset, and the one after setNeedsDisplay
            // draws it again with the flag learnt; the snapshot shows the second.
            renderer.renderFrame();
            punched->setNeedsDisplay();
            renderer.renderFrame();
            image = renderer.snapshot();
        } else {
            image = renderWindow(*window);
        }
        // The hole shows the window below the view, not an empty pixel.
        EXPECT_EQ(pixelAt(image, 14, 14), (Pixel{255, 0, 0, 255}));
        // The green component 0.6 comes out as 0.6 x 255 = 153.
        EXPECT_EQ(pixelAt(image, 11, 11), (Pixel{0, 153, 0, 255}));
        EXPECT_TRUE(punched->layer()->drawsWithCompositingModes());
    }
    Screen::setMainScreenForTesting(std::nullopt);
}

TEST(FrameRenderer, ChangingOneRowOfATabletTableRedrawsLittleOfTheWindow) {
    Screen::setMainScreenForTesting(Rect(0, 0, 768, 1024), 2);
    probe::TableScreen screen = probe::makeTableScreen();
    TestDriver driver(screen.window);
    // Time passes before the first frame so that whatever the screen starts on appearing can
    // finish; anything still running would make the renderer ask for another frame below.
    driver.advance(1);
    FrameRenderer renderer(screen.window);
    renderer.renderFrame();
    EXPECT_FALSE(renderer.needsFrame()) << "a settled screen asks for no frame";

    auto table = screen.notes->tableView();
    auto cell = table->cellForRowAtIndexPath(IndexPath{0, 2});
    // The cell is used on the next line, so the test must end here if the table has none for this
    // row.
    ASSERT_TRUE(cell);
    cell->textLabel()->setText(std::string("Renamed note"));
    FrameStats stats = renderer.renderFrame();
    EXPECT_GT(stats.pixelsDrawn, 0u);
    // The screen is 1536 x 2048 pixels, so a tenth of it is about 102 points of height over the
    // full width: room for a row, but not for the table.
    EXPECT_LE(stats.fractionDrawn(), 0.10);
    EXPECT_EQ(differingPixels(renderer.snapshot(), renderWindow(*screen.window)), 0u);

    // The same through the data source: the row is reloaded (the old cell fades out over the new one).
    screen.notes->sections[0][3] = "Reloaded note";
    table->reloadRowsAtIndexPaths({IndexPath{0, 3}}, TableViewRowAnimation::None);
    // The frames fall 0, 0.15 and 0.3 s after the reload, so the comparison also covers moments at
    // which the old cell may still be fading.
    for (int i = 0; i < 3; ++i) {
        renderer.renderFrame();
        EXPECT_EQ(differingPixels(renderer.snapshot(), renderWindow(*screen.window)), 0u) << i;
        driver.advance(0.15);
    }
    Screen::setMainScreenForTesting(std::nullopt);
}

TEST(FrameRenderer, AnActivityIndicatorAsksForFramesWhileItSpins) {
    Screen::setMainScreenForTesting(Rect(0, 0, 60, 60), 1);
    auto window = std::make_shared<Window>(Rect(0, 0, 60, 60));
    auto spinner = View::make<ActivityIndicatorView>(Rect(10, 10, 37, 37));
    spinner->setColor(kFrameBlue);
    window->addSubview(spinner);
    TestDriver driver(window);
    FrameRenderer renderer(window);
    spinner->startAnimating();
    renderer.renderFrame();
    // Held for comparison with a later frame, so what the renderer draws afterwards must not show
    // in this image.
    const auto before = renderer.snapshot();
    // The indicator is spinning, yet no frame is due while the clock stands still: its current
    // position is already on the target.
    EXPECT_FALSE(renderer.needsFrame());
    // A twelfth of a second is enough for the spokes to move on, so a frame becomes due through
    // time alone.
    driver.advance(1.0 / 12);
    EXPECT_TRUE(renderer.needsFrame());
    renderer.renderFrame();
    EXPECT_GT(differingPixels(before, renderer.snapshot()), 0u) << "the spokes moved on";
    spinner->stopAnimating();
    // Stopping can change the picture itself, so that frame is drawn first; what is asked
    // afterwards is whether passing time still calls for frames.
    renderer.renderFrame();
    driver.advance(1);
    EXPECT_FALSE(renderer.needsFrame()) << "a stopped indicator asks for no frames";
    Screen::setMainScreenForTesting(std::nullopt);
}

TEST(StatusBar, TheBandShowsTheTimeAndTheBarBelowItAndContentNeverShowsThrough) {
    Screen::setMainScreenForTesting(Rect(0, 0, 768, 1024), 1);
    probe::TableScreen screen = probe::makeTableScreen();
    TestDriver driver(screen.window);
    // The date is fixed before the first frame, and the expected text is made from the same date
    // by the bar's own function, so the check holds in any time zone.
    driver.clock().setDate(fnd::Date::fromUnixTime(1700000000));
    FrameRenderer renderer(screen.window);
    renderer.setShowsStatusBar(true);
    renderer.renderFrame();
    StatusBarView& bar = *renderer.statusBar();
    EXPECT_EQ(bar.timeText(), StatusBarView::timeTextForDate(fnd::Date::fromUnixTime(1700000000)));
    EXPECT_NE(bar.timeText().find(':'), std::string::npos);
    // The navigation bar sits right under the band, which takes its colour.
    const auto navigationColor = screen.navigation->navigationBar().backgroundColor();
    // The colour is optional and is dereferenced next, so the test must end here if the bar has
    // none.
    ASSERT_TRUE(navigationColor);
    EXPECT_EQ(rgba(bar.bandColorAt(10)), rgba(*navigationColor));

    // Without the navigation bar the table scrolls up to the band, which keeps the table's own colour.
    screen.navigation->setNavigationBarHidden(true);
    auto table = screen.notes->tableView();
    table->setContentOffset({0, 300}, false);
    renderer.renderFrame();
    // Kept from the first offset as the reference. The table then moves another 22 points, so rows
    // that showed through the band would change its pixels.
    const Pixel band = pixelAt(renderer.snapshot(), 3, 10);
    table->setContentOffset({0, 322}, false);
    renderer.renderFrame();
    auto image = renderer.snapshot();
    for (int x = 0; x < 768; x += 7) {
        if (x > 300 && x < 468) {
            continue; // the time in the middle
        }
        for (int y = 0; y < 20; y += 3) {
            // Ends the test at the first wrong pixel, where an expectation could report a failure
            // for every sample of the grid.
            ASSERT_EQ(pixelAt(image, x, y), band) << x << "," << y;
        }
    }
    // The minute turns: the band asks for a frame.
    EXPECT_FALSE(renderer.needsFrame());
    // The clock stands at 1700000000, which is 20 s past a full minute, so the next change is 40 s
    // away and the date is set to the moment the minute turns.
    driver.clock().setDate(fnd::Date::fromUnixTime(1700000000 + renderer.secondsUntilStatusBarChange()));
    EXPECT_TRUE(renderer.needsFrame());
    FrameStats stats = renderer.renderFrame();
    // The band is 768 x 20 points at scale 1, or 15,360 pixels: a new time must not cause anything
    // below it to be drawn.
    EXPECT_LE(stats.pixelsDrawn, 768u * 20u);
    Screen::setMainScreenForTesting(std::nullopt);
}

TEST(StatusBar, APictureFillingTheTopShowsThroughTheBandWhereNoBarOrColourCoversIt) {
    Screen::setMainScreenForTesting(Rect(0, 0, 200, 100), 1);
    auto window = std::make_shared<Window>(Rect(0, 0, 200, 100));
    window->setBackgroundColor(kFrameBlue);
    // A red picture filling a view that reaches above the window's top, on the left half; its grey background
    // is what the band took before.
    auto picture = View::make<ImageView>(Rect(-20, -20, 120, 140));
    picture->setBackgroundColor(gfx::Color::colorWithWhite(0.3, 1));
    picture->setContentMode(ContentMode::ScaleAspectFill);
    // Four equal opaque pixels, so filling the view by scaling gives one flat red with no seams
    // that could disturb the samples.
    picture->setImage(Image::imageWithImage(gfx::Image::withCGImage(
        gfx::makeRGBAImage(2, 2, {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255}))));
    window->addSubview(picture);
    // A translucent black header over part of the picture, and an opaque green strip over another part.
    auto header = View::make(Rect(0, 0, 40, 60));
    header->setBackgroundColor(gfx::Color::colorWithWhite(0, 0.5));
    window->addSubview(header);
    // Its top is at y = 10, inside the height of the band but below the row sampled later.
    auto strip = View::make(Rect(70, 10, 20, 30));
    strip->setBackgroundColor(kGreen);
    window->addSubview(strip);
    window->makeKeyAndVisible();
    FrameRenderer renderer(window);
    renderer.setShowsStatusBar(true);
    renderer.renderFrame();
    const StatusBarView& bar = *renderer.statusBar();
    struct Case {
        int x;
        bool showsWindow;
        std::array<int, 3> pixel;
    };
    // Pixels are read at y = 3. The strip does not reach that high, so its green there is the
    // band's own fill in the strip's colour, not the window showing through. Under the header,
    // half black over red leaves 255 x 0.5, about 128.
    const Case cases[] = {
        {50, true, {255, 0, 0}},   // the picture
        {10, true, {128, 0, 0}},   // the picture under the header's half black
        {80, false, {0, 153, 0}},  // the opaque strip
        {150, false, {0, 0, 255}}, // the window's colour, no picture
    };
    const auto image = renderer.snapshot();
    for (const Case& c : cases) {
        EXPECT_EQ(bar.showsWindowAt(c.x), c.showsWindow) << c.x;
        const Pixel p = pixelAt(image, c.x, 3);
        // Three levels of tolerance allow for rounding in scaling and blending, as with 127.5
        // under the header.
        EXPECT_NEAR(p.r, c.pixel[0], 3) << c.x;
        EXPECT_NEAR(p.g, c.pixel[1], 3) << c.x;
        EXPECT_NEAR(p.b, c.pixel[2], 3) << c.x;
    }
    // Without a picture the image view's colour is the band's again.
    picture->setImage(nullptr);
    renderer.renderFrame();
    EXPECT_FALSE(bar.showsWindowAt(50));
    EXPECT_EQ(rgba(bar.bandColorAt(50)), rgba(gfx::Color::colorWithWhite(0.3, 1)));
    Screen::setMainScreenForTesting(std::nullopt);
}

TEST(StatusBar, APresentationThatIsNotFullScreenDecidesTheStyleOnlyWhenItCapturesTheStatusBar) {
    class Styled : public ViewController {
    public:
        // The fixed style makes the result readable: whether the bar is light tells which
        // controller was asked.
        explicit Styled(StatusBarStyle style) : style_(style) {}
        StatusBarStyle preferredStatusBarStyle() const override { return style_; }

    private:
        StatusBarStyle style_;
    };
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    TestDriver driver(window);
    window->setRootViewController(std::make_shared<Styled>(StatusBarStyle::Default));
    window->makeKeyAndVisible();
    // The bar is used on its own, without a renderer, and looks at the window when
    // updateFromWindow is called; each change below therefore needs its own update.
    StatusBarView bar;
    for (auto style :
         {ModalPresentationStyle::FullScreen, ModalPresentationStyle::OverFullScreen, ModalPresentationStyle::Custom}) {
        for (bool captures : {false, true}) {
            auto card = std::make_shared<Styled>(StatusBarStyle::LightContent);
            card->setModalPresentationStyle(style);
            card->setModalPresentationCapturesStatusBarAppearance(captures);
            // Presented without animation, so the update on the next line already finds the card
            // in place.
            window->rootViewController()->presentViewController(card, false);
            bar.updateFromWindow(*window, 1);
            // The root asks for dark text and the card for light. A full-screen card wins in both
            // rounds, while the other two styles win only in the round where they capture the bar.
            EXPECT_EQ(bar.isLightContent(), captures || style == ModalPresentationStyle::FullScreen)
                << int(style) << " " << captures;
            // The window and the root are shared by all six combinations, so the card is
            // dismissed, and the root's style checked, before the next one is presented.
            card->dismissViewControllerAnimated(false);
            bar.updateFromWindow(*window, 1);
            EXPECT_FALSE(bar.isLightContent());
        }
    }
    // A full-screen chooser presented from a sheet that does not capture the bar decides it over the sheet.
    window->setRootViewController(std::make_shared<Styled>(StatusBarStyle::LightContent));
    auto sheet = std::make_shared<Styled>(StatusBarStyle::LightContent);
    sheet->setModalPresentationStyle(ModalPresentationStyle::Custom);
    window->rootViewController()->presentViewController(sheet, false);
    auto chooser = std::make_shared<Styled>(StatusBarStyle::Default);
    chooser->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
    sheet->presentViewController(chooser, false);
    bar.updateFromWindow(*window, 1);
    EXPECT_FALSE(bar.isLightContent()) << "the chooser's dark text over its light bar";
    chooser->dismissViewControllerAnimated(false);
    bar.updateFromWindow(*window, 1);
    EXPECT_TRUE(bar.isLightContent()) << "the root's again: the sheet does not capture";
}

TEST(FrameRenderer, LayersThatOnlyMoveAreCompositedFromTheirKeptDrawingUntilWhatTheyDrawChanges) {
    Screen::setMainScreenForTesting(Rect(0, 0, 120, 100), 2);
    // Makes a 2 x 2 picture of one opaque colour, which stays flat at whatever size a view scales
    // it to.
    auto solid = [](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return Image::imageWithImage(gfx::Image::withCGImage(
            gfx::makeRGBAImage(2, 2, {r, g, b, 255, r, g, b, 255, r, g, b, 255, r, g, b, 255})));
    };
    struct Moving {
        std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 120, 100));
        // Everything that draws hangs below this view, so moving it changes the place of all the
        // layers and the content of none.
        std::shared_ptr<View> mover = View::make(Rect(0, 0, 120, 100));
        std::shared_ptr<Drawn> drawn = View::make<Drawn>(Rect(4, 4, 30, 30));
        std::shared_ptr<Label> label = View::make<Label>(Rect(40, 4, 60, 20));
        std::shared_ptr<ImageView> picture = View::make<ImageView>(Rect(4, 40, 30, 30));
        std::shared_ptr<ImageView> letterboxed = View::make<ImageView>(Rect(40, 40, 40, 20));
        LayerRef plain = Layer::layer();
        std::shared_ptr<ShapeLayer> shape = ShapeLayer::layer();
    };
    struct Case {
        const char* what;
        std::function<void(Moving&)> change;
    };
    const Case cases[] = {
        {"custom drawing",
         [](Moving& s) {
             // The kept drawing holds the old colour, so the request for display has to make the
             // renderer drop it.
             s.drawn->color = kFrameRed;
             s.drawn->setNeedsDisplay();
         }},
        {"resize", [](Moving& s) { s.drawn->setFrame(Rect(4, 4, 20, 34)); }},
        {"label text", [](Moving& s) { s.label->setText(std::string("World")); }},
        {"picture", [&](Moving& s) { s.picture->setImage(solid(0, 200, 0)); }},
        {"no picture: the background shows", [](Moving& s) { s.picture->setImage(nullptr); }},
        {"contents of a plain layer", [&](Moving& s) { s.plain->setContents(solid(0, 0, 0)->image()); }},
        {"fill of a shape", [](Moving& s) { s.shape->setFillColor(kGreen); }},
        {"half a pixel off the grid", [](Moving& s) { s.picture->setFrame(Rect(4.25, 40, 30, 30)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Moving s;
        s.window->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
        s.label->setText(std::string("Hello"));
        s.picture->setBackgroundColor(kFrameRed); // hidden under the opaque picture
        s.picture->setImage(solid(0, 0, 255));
        s.letterboxed->setBackgroundColor(kFrameRed); // shows beside the picture
        // A square picture fitted into 40 x 20 points takes the middle 20 x 20 and leaves 10
        // points of red on either side, so the background must be kept along with the picture.
        s.letterboxed->setContentMode(ContentMode::ScaleAspectFit);
        s.letterboxed->setImage(solid(0, 0, 255));
        s.plain->setFrame(Rect(90, 40, 20, 20));
        // Set on the layer directly, with no view or drawRect involved, which covers layers whose
        // content is just an image.
        s.plain->setContents(solid(255, 128, 0)->image());
        s.shape->setFrame(Rect(90, 70, 20, 20));
        s.shape->setPath(gfx::Path::ovalInRect(Rect(0, 0, 20, 20)));
        s.shape->setFillColor(kFrameBlue);
        for (const auto& v : std::vector<ViewRef>{s.drawn, s.label, s.picture, s.letterboxed}) {
            s.mover->addSubview(v);
        }
        s.mover->layer()->addSublayer(s.plain);
        s.mover->layer()->addSublayer(s.shape);
        s.window->addSubview(s.mover);
        TestDriver driver(s.window);
        FrameRenderer renderer(s.window);
        // Each frame moves everything down by a point: a scroll, as far as the layers are concerned.
        auto frame = [&] {
            // A whole point is two pixels at scale 2, so what was drawn before still fits the
            // pixel grid after the move. The case that shifts the picture by 0.25 points, half a
            // pixel, breaks this for one layer.
            s.mover->setFrame(s.mover->frame().offsetBy(0, 1));
            return renderer.renderFrame();
        };
        renderer.renderFrame();
        frame(); // drawn again, unchanged: kept from now on
        // Read before the third frame and with no full render in between, since that would draw
        // the view too and raise the counter.
        const int draws = s.drawn->draws;
        FrameStats moved = frame();
        EXPECT_EQ(s.drawn->draws, draws) << "composited, not drawn again";
        // Six layers have drawing to keep: the four views inside the mover, the plain layer and
        // the shape.
        EXPECT_GE(moved.layersKept, 6u);
        EXPECT_EQ(differingPixels(renderer.snapshot(), renderWindow(*s.window)), 0u);

        c.change(s);
        // The first of the three frames must replace the outdated drawing in the same frame as it
        // moves; the other two check that what was kept in its place is right.
        expectFramesShowAFullRender(renderer, 3, [&] { frame(); });
    }
    Screen::setMainScreenForTesting(std::nullopt);
}

// A view of no class of its own (a container, a cell's content view) draws nothing but its background: a frame that
// brings such views in draws only the views that draw, and shows what a full render shows as they move and change.
TEST(FrameRenderer, PlainViewsAreNeverDrawnToLearnThatTheyDrawNothing) {
    Screen::setMainScreenForTesting(Rect(0, 0, 120, 100), 2);
    auto window = std::make_shared<Window>(Rect(0, 0, 120, 100));
    window->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    TestDriver driver(window);
    FrameRenderer renderer(window);
    // Draws the bare window first, so the counts of the next frame belong to the views added
    // below.
    renderer.renderFrame();
    // An x of 10.5 points is pixel 21 at scale 2, so the container is on the pixel grid despite
    // the fraction.
    auto container = View::make(Rect(10.5, 10, 80, 70));
    auto tinted = View::make(Rect(5, 5, 40, 40));
    tinted->setBackgroundColor(kGreen);
    auto drawn = View::make<Drawn>(Rect(10, 10, 30, 30));
    tinted->addSubview(drawn);
    container->addSubview(tinted);
    container->addSubview(View::make(Rect(50, 5, 20, 60)));
    window->addSubview(container);
    const FrameStats stats = renderer.renderFrame();
    // Four views come in: the container, the tinted view, the drawing one and an empty one.
    // Backgrounds do not count as drawing here.
    EXPECT_EQ(stats.layersDrawn, 1u) << "the view that draws, alone";
    // Checked before the comparison, whose full render calls drawRect again.
    EXPECT_EQ(drawn->draws, 1);
    EXPECT_EQ(differingPixels(renderer.snapshot(), renderWindow(*window)), 0u);
    expectFramesShowAFullRender(renderer, 3, [&] {
        // The shift is two pixels across and one down, so the container stays on the pixel grid
        // while its child's colour alternates.
        container->setFrame(container->frame().offsetBy(1, 0.5));
        tinted->setBackgroundColor(tinted->backgroundColor() == kGreen ? kFrameRed : kGreen);
        renderer.renderFrame();
    });
    Screen::setMainScreenForTesting(std::nullopt);
}

TEST(FrameRenderer, WhatLiesUnderAViewWhoseOpaqueBackgroundCoversTheRedrawnPartIsNotDrawn) {
    Screen::setMainScreenForTesting(Rect(0, 0, 120, 100), 2);
    struct Covered {
        std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 120, 100));
        // It covers (4, 4) to (34, 34), which is the part redrawn when it asks for display; the
        // cases below turn on whether the cover hides all of that.
        std::shared_ptr<Drawn> under = View::make<Drawn>(Rect(4, 4, 30, 30));
        std::shared_ptr<View> holder = View::make(Rect(0, 0, 120, 100));
        std::shared_ptr<View> cover = View::make(Rect(0, 0, 120, 100));
    };
    struct Case {
        const char* what;
        std::function<void(Covered&)> setUp;
        // True where the drawing underneath is expected to be left out. A rounded cover counts as
        // not hiding even though a radius of 8 leaves (4, 4) covered: that point is about 5.7 from
        // the corner's centre (8, 8).
        bool hides;
    };
    const Case cases[] = {
        {"an opaque cover", [](Covered&) {}, true},
        {"its holder's border goes over it", [](Covered& s) { s.holder->layer()->setBorderWidth(6); }, true},
        {"a translucent colour",
         [](Covered& s) { s.cover->setBackgroundColor(gfx::Color::colorWithRed(0, 0.6, 0, 0.5)); }, false},
        {"faded", [](Covered& s) { s.cover->setAlpha(0.5); }, false},
        {"rounded corners", [](Covered& s) { s.cover->layer()->setCornerRadius(8); }, false},
        {"an edge off the pixel grid inside the part", [](Covered& s) { s.cover->setFrame(Rect(4.3, 0, 110, 100)); },
         false},
        {"clipped by its holder short of the part",
         [](Covered& s) {
             // The cover still starts at the window's left edge, since 20 - 20 = 0, but the clip
             // lets it show from x = 20 on. The view underneath is bare from 4 to 20.
             s.holder->setFrame(Rect(20, 0, 100, 100));
             s.holder->setClipsToBounds(true);
             s.cover->setFrame(Rect(-20, 0, 120, 100));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Covered s;
        s.window->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
        // Has no effect while the border width is zero, so it matters just for the case that sets
        // a width.
        s.holder->layer()->setBorderColor(kFrameBlue);
        s.cover->setBackgroundColor(kGreen);
        s.holder->addSubview(s.cover);
        s.window->addSubview(s.under);
        s.window->addSubview(s.holder);
        // Runs after the default colours and the tree are in place, as several cases override
        // them.
        c.setUp(s);
        TestDriver driver(s.window);
        FrameRenderer renderer(s.window);
        renderer.renderFrame();
        EXPECT_EQ(differingPixels(renderer.snapshot(), renderWindow(*s.window)), 0u);

        // The view underneath asks for display: under an opaque cover its drawing is left out.
        const int draws = s.under->draws;
        s.under->color = kFrameRed;
        s.under->setNeedsDisplay();
        renderer.renderFrame();
        // Has to come before the next comparison for the same reason: a full render could raise
        // the counter.
        EXPECT_EQ(s.under->draws, c.hides ? draws : draws + 1);
        EXPECT_EQ(differingPixels(renderer.snapshot(), renderWindow(*s.window)), 0u);

        // Taken away, the cover shows what changed under it.
        s.cover->setHidden(true);
        renderer.renderFrame();
        EXPECT_EQ(differingPixels(renderer.snapshot(), renderWindow(*s.window)), 0u);
    }
    Screen::setMainScreenForTesting(std::nullopt);
}

TEST(FrameRenderer, ALargeBackgroundUnderOpaqueKeptPicturesShowsWhereverThePicturesDoNotCoverIt) {
    Screen::setMainScreenForTesting(Rect(0, 0, 160, 140), 2);
    auto solid = [](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return Image::imageWithImage(gfx::Image::withCGImage(
            gfx::makeRGBAImage(2, 2, {r, g, b, 255, r, g, b, 255, r, g, b, 255, r, g, b, 255})));
    };
    // Runs a function once, the next time it is drawn: drawing that changes the tree.
    class Meddler : public View {
    public:
        using View::View;
        std::function<void()> once;
        void drawRect(const Rect&) override {
            // The function is taken out before it runs, so later draws, including those of the
            // full render used for comparison, do not repeat it.
            if (auto f = std::exchange(once, nullptr)) {
                f();
            }
        }
    };
    struct Board {
        std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 160, 140));
        std::shared_ptr<View> board = View::make(Rect(0, 0, 160, 140)); // large enough to search
        // Holds the pictures and moves as a whole, while the board behind it keeps its place and
        // its large background.
        std::shared_ptr<View> strip = View::make(Rect(0, 0, 160, 140));
        std::shared_ptr<Meddler> meddler = View::make<Meddler>(Rect(0, 0, 4, 4));
        std::vector<std::shared_ptr<ImageView>> tiles;
    };
    struct Case {
        const char* what;
        std::function<void(Board&)> change;
    };
    const Case cases[] = {
        {"a new picture", [&](Board& s) { s.tiles[1]->setImage(solid(0, 200, 0)); }},
        {"no picture", [](Board& s) { s.tiles[1]->setImage(nullptr); }},
        {"a faded picture", [](Board& s) { s.tiles[1]->setAlpha(0.5); }},
        {"a hidden picture", [](Board& s) { s.tiles[1]->setHidden(true); }},
        {"clipped to its bounds", [](Board& s) { s.tiles[1]->setClipsToBounds(true); }},
        {"clipped by its holder",
         [](Board& s) {
             // Shrinks the clipping holder to 60 x 60 points, so pictures that hid the board are
             // cut off and the board has to show in their place.
             s.strip->setClipsToBounds(true);
             s.strip->setBounds(Rect(0, 0, 60, 60));
         }},
        {"a picture changed by drawing during the frame",
         [&](Board& s) {
             // The picture is replaced while the frame is being drawn, after the renderer may
             // already have relied on the old one covering the board. The tile is captured by
             // value, which keeps it alive until the function has run.
             s.meddler->once = [&, tile = s.tiles[1]] { tile->setImage(solid(0, 200, 0)); };
             s.meddler->setNeedsDisplay();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board s;
        s.window->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
        s.board->setBackgroundColor(gfx::Color::colorWithWhite(0.5, 1));
        // Added before the pictures, so it lies beneath them and its drawing can change one that
        // is still to come in the same frame.
        s.strip->addSubview(s.meddler);
        // Pictures off the pixel grid (a quarter point, half a pixel), so that their edge pixels show the board.
        for (int i = 0; i < 4; ++i) {
            // The pictures start at x = 10.25, 46.25, 82.25 and 118.25, each 30 wide, which leaves
            // 6 points of board between neighbours and ends at 148.25, inside the window.
            auto tile = View::make<ImageView>(Rect(10.25 + 36 * i, 20.25, 30, 30));
            tile->setImage(solid(0, 0, 255));
            s.tiles.push_back(tile);
            s.strip->addSubview(tile);
        }
        s.board->addSubview(s.strip);
        s.window->addSubview(s.board);
        TestDriver driver(s.window);
        FrameRenderer renderer(s.window);
        // Each frame moves the pictures down by a point, as a scroll does.
        auto frame = [&] {
            s.strip->setFrame(s.strip->frame().offsetBy(0, 1));
            renderer.renderFrame();
        };
        renderer.renderFrame();
        frame();
        frame(); // kept from here on
        EXPECT_EQ(differingPixels(renderer.snapshot(), renderWindow(*s.window)), 0u);
        c.change(s);
        // The change and the next move fall into one frame, so what was known about the covered
        // parts of the board has to be worked out again there.
        expectFramesShowAFullRender(renderer, 3, [&] { frame(); });
    }
    Screen::setMainScreenForTesting(std::nullopt);
}

TEST(FrameRenderer, AScrollByWholePixelsMovesThePixelsOfAnOpaqueScrollViewAndDrawsWhatTheMoveCannotBring) {
    Screen::setMainScreenForTesting(Rect(0, 0, 120, 100), 2);
    struct Scrolled {
        std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 120, 100));
        std::shared_ptr<View> holder = View::make(Rect(0, 0, 120, 100));
        std::shared_ptr<Drawn> under = View::make<Drawn>(Rect(0, 0, 40, 40)); // hidden by the scroll view
        std::shared_ptr<ScrollView> scroll = View::make<ScrollView>(Rect(10, 10, 100, 80));
        std::vector<std::shared_ptr<View>> cells;
        std::shared_ptr<Drawn> drawn = View::make<Drawn>(Rect(50, 45, 30, 30));
        std::shared_ptr<Label> label = View::make<Label>(Rect(50, 60, 50, 20));
        std::shared_ptr<View> overlay = View::make(Rect(80, 40, 30, 20)); // over the scroll view, opaque
        std::shared_ptr<View> bar = View::make(Rect(10, 10, 100, 16));    // over its top, translucent
        // The number of frames already changed: it is raised after `change` has run, so the first
        // change sees 0.
        int step = 0;
    };
    struct Case {
        const char* what;
        std::function<void(Scrolled&)> setUp;
        // One frame's change.
        std::function<void(Scrolled&)> change;
        // Whether the renderer is expected to move pixels at all. The picture must be right either
        // way; a false here means it has to draw the frame the ordinary way.
        bool moves;
    };
    // Offsets are in points, so at scale 2 a step of -2.5 is five whole pixels, while 0.25 is half
    // a pixel and cannot be made by moving pixels. Without animation the new offset holds for the
    // very next frame.
    auto scrollBy = [](Scrolled& s, double dx, double dy) {
        const Point o = s.scroll->contentOffset();
        s.scroll->setContentOffset({o.x + dx, o.y + dy}, false);
    };
    const Case cases[] = {
        {"down by whole pixels", [](Scrolled&) {}, [&](Scrolled& s) { scrollBy(s, 0, 3); }, true},
        {"up and sideways", [&](Scrolled& s) { scrollBy(s, 30, 60); }, [&](Scrolled& s) { scrollBy(s, -2.5, -4); },
         true},
        {"by a fraction of a pixel", [](Scrolled&) {}, [&](Scrolled& s) { scrollBy(s, 0, 0.25); }, false},
        {"with cells changed, added and removed", [](Scrolled&) {},
         [&](Scrolled& s) {
             scrollBy(s, 0, 3);
             // Five frames are drawn, so `i` runs from 0 to 4 and `i + 2` reaches 6 at most,
             // within the 12 cells.
             const int i = s.step % 6;
             s.cells[i]->setBackgroundColor(kFrameBlue);
             s.cells[i + 1]->setFrame(s.cells[i + 1]->frame().offsetBy(1, 0));
             s.cells[i + 2]->removeFromSuperview();
             auto added = View::make(Rect(4 + 10 * s.step, 30 + 8 * s.step, 20, 12.5));
             added->setBackgroundColor(kGreen);
             s.scroll->addSubview(added);
             s.drawn->color = s.step % 2 ? kFrameRed : kFrameBlue;
             s.drawn->setNeedsDisplay();
         },
         true},
        {"with the views over it moved", [](Scrolled&) {},
         [&](Scrolled& s) {
             scrollBy(s, 0, 3);
             // This view keeps its place relative to the content and the bar does not; in both
             // cases the moved pixels must not carry along a copy of what lay over the scroll
             // view.
             s.overlay->setFrame(s.overlay->frame().offsetBy(0, -3)); // with the content
             s.bar->setFrame(s.bar->frame().offsetBy(0, 1.5));        // against it
         },
         true},
        {"with its indicators showing", [](Scrolled& s) { s.scroll->flashScrollIndicators(); },
         [&](Scrolled& s) { scrollBy(s, 0, 3); }, true},
        {"not opaque", [](Scrolled& s) { s.scroll->setBackgroundColor(std::nullopt); },
         [&](Scrolled& s) { scrollBy(s, 0, 3); }, false},
        {"a translucent background",
         [](Scrolled& s) { s.scroll->setBackgroundColor(gfx::Color::colorWithWhite(0.9, 0.9)); },
         [&](Scrolled& s) { scrollBy(s, 0, 3); }, false},
        {"in a faded view", [](Scrolled& s) { s.holder->setAlpha(0.8); }, [&](Scrolled& s) { scrollBy(s, 0, 3); },
         false},
        {"cut off the pixel grid by a clipping view",
         [](Scrolled& s) {
             // The clip ends at 80.5 pixels, halfway through a row. That blended row cannot simply
             // be moved, yet the rest still is, so pixels are expected to move.
             s.holder->setFrame(Rect(0, 0, 120, 40.25)); // across the cells, clear of the text
             s.holder->setClipsToBounds(true);
         },
         [&](Scrolled& s) { scrollBy(s, 0, 3); }, true},
        {"in a view clipping to rounded corners",
         [](Scrolled& s) {
             s.holder->setClipsToBounds(true);
             // Pixels near the corners are blended along the curve, and moving them would carry
             // the curve's shape into the content.
             s.holder->layer()->setCornerRadius(12);
         },
         [&](Scrolled& s) { scrollBy(s, 0, 3); }, false},
        {"resized as it scrolls", [](Scrolled&) {},
         [&](Scrolled& s) {
             scrollBy(s, 0, 3);
             // The height goes 80, 79, 78 and on. The first frame therefore scrolls at the old
             // size, and the comparison covers both kinds.
             s.scroll->setFrame(Rect(10, 10, 100, 80 - s.step));
         },
         false},
        {"its background changed as it scrolls", [](Scrolled&) {},
         [&](Scrolled& s) {
             scrollBy(s, 0, 3);
             // The first step sets 0.7 over the initial 0.8 and the next goes back, so the colour
             // changes in every frame and no old pixel of the background can be reused.
             s.scroll->setBackgroundColor(gfx::Color::colorWithWhite(s.step % 2 ? 0.8 : 0.7, 1));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scrolled s;
        s.window->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
        s.scroll->setBackgroundColor(gfx::Color::colorWithWhite(0.8, 1));
        // Leaves room to scroll both ways: the case that moves up and sideways starts at (30, 60)
        // and after five frames is at (17.5, 40), clear of the edges.
        s.scroll->setContentSize({300, 600});
        s.cells = addCellsOffThePixelGrid(*s.scroll, 12, 22.5, 18);
        s.label->setText(std::string("Hello"));
        s.scroll->addSubview(s.drawn);
        s.scroll->addSubview(s.label);
        s.overlay->setBackgroundColor(kFrameBlue);
        s.bar->setBackgroundColor(gfx::Color::colorWithRed(0, 0, 0.5, 0.4));
        // The order of the four calls sets the stacking: the hidden view lowest, then the scroll
        // view, with the overlay and the bar over it.
        s.holder->addSubview(s.under);
        s.holder->addSubview(s.scroll);
        s.holder->addSubview(s.overlay);
        s.holder->addSubview(s.bar);
        s.window->addSubview(s.holder);
        // Called once everything is in place, so a case can override the defaults, and before the
        // renderer exists, so its first frame already shows the result.
        c.setUp(s);
        TestDriver driver(s.window);
        FrameRenderer renderer(s.window);
        renderer.renderFrame();
        std::size_t moved = 0;
        expectFramesShowAFullRender(renderer, 5, [&] {
            c.change(s);
            ++s.step;
            // Lets 0.05 s pass per frame, which gives anything timed, such as the scroll
            // indicators, a chance to change while the content scrolls.
            driver.advance(0.05);
            const FrameStats stats = renderer.renderFrame();
            moved += stats.pixelsMoved;
            if (stats.pixelsMoved) {
                // Half the target is 24,000 pixels. The scroll view alone is 200 x 160 = 32,000,
                // so drawing it whole as well as moving it would go over the limit.
                EXPECT_LT(stats.pixelsDrawn, stats.targetPixels / 2) << "the moved pixels are not drawn again";
            }
        });
        // The sum is tested, not each frame, so a frame drawn in full before the renderer can
        // start moving pixels does no harm.
        EXPECT_EQ(moved > 0, c.moves);
        // Nothing scrolled since the last frame, so the earlier shift must not be applied a second
        // time.
        EXPECT_EQ(renderer.renderFrame().pixelsMoved, 0u) << "nothing changed";
    }
    Screen::setMainScreenForTesting(std::nullopt);
}

// A view as large as a tablet's screen is looked at a band of rows at a time when first drawn: one that draws nothing
// of its own is known as empty at once (an opaque scroll view's pixels move from the first scroll on), one that draws
// only near its foot, or only in the last row of a band, is kept with that drawing.
TEST(FrameRenderer, ALargeViewsOwnDrawingIsFoundEmptyOrKeptWhereverItDraws) {
    Screen::setMainScreenForTesting(Rect(0, 0, 640, 560), 2);
    struct Case {
        const char* what;
        // Where the large view draws; an empty rectangle: a scroll view drawing nothing of its own instead.
        Rect square;
    };
    // At scale 2 the view is 1280 x 1120 pixels. The square near the foot covers rows 1060 to
    // 1100, so the five bands before it, up to row 1020, are empty. The thin one covers 203.5 to
    // 204, half of row 203, the last of the first band; stopping one row early would miss it.
    const Case cases[] = {
        {"nothing", Rect()},
        {"near its foot", Rect(600, 530, 20, 20)},
        {"only in the last row of a band", Rect(100, 101.75, 300, 0.25)}, // bands of 204 rows at this width
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto window = std::make_shared<Window>(Rect(0, 0, 640, 560));
        auto scroll = View::make<ScrollView>(Rect(0, 0, 640, 560));
        auto large = View::make<Drawn>(Rect(0, 0, 640, 560));
        // An empty rectangle leaves this view out of the window altogether, as the choice further
        // down takes the scroll view instead.
        large->square = c.square;
        window->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
        scroll->setBackgroundColor(gfx::Color::colorWithWhite(0.8, 1));
        scroll->setContentSize({640, 4000});
        addCellsOffThePixelGrid(*scroll, 40, 60, 40);
        // Just one of the two views is shown, though the loop below moves both; changes to the
        // other have no effect on the frames.
        window->addSubview(c.square.isEmpty() ? ViewRef(scroll) : ViewRef(large));
        TestDriver driver(window);
        FrameRenderer renderer(window);
        renderer.renderFrame();
        std::vector<std::size_t> moved;
        std::size_t kept = 0;
        expectFramesShowAFullRender(renderer, 5, [&] {
            const Point o = scroll->contentOffset();
            scroll->setContentOffset({o.x, o.y + 3}, false);
            // Three points are six whole pixels, so drawing that was kept can be reused at the new
            // place without being resampled.
            large->setFrame(large->frame().offsetBy(0, 3));
            driver.advance(0.05);
            const FrameStats stats = renderer.renderFrame();
            // Kept frame by frame, because the check on the scroll view is about the first scroll
            // and a sum would hide a late start.
            moved.push_back(stats.pixelsMoved);
            kept += stats.layersKept;
        });
        if (c.square.isEmpty()) {
            EXPECT_GT(moved.front(), 0u) << "the scroll view's own drawing is known to be empty from the first frame";
        } else {
            // One kept layer over the five frames is enough: the view has to be drawn before its
            // drawing can be kept.
            EXPECT_GE(kept, 1u) << "the large view's drawing is kept and composited";
        }
    }
    Screen::setMainScreenForTesting(std::nullopt);
}

TEST(FrameRenderer, ATranslucentBarOverAScrollIsBlendedOverTheContentKeptFromTheFrameBefore) {
    Screen::setMainScreenForTesting(Rect(0, 0, 120, 100), 2);
    struct Barred {
        std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 120, 100));
        std::shared_ptr<ScrollView> scroll = View::make<ScrollView>(Rect(0, 0, 120, 100));
        std::vector<std::shared_ptr<View>> cells;
        std::shared_ptr<Drawn> drawn = View::make<Drawn>(Rect(50, 30, 30, 30)); // passes under the bar
        std::shared_ptr<View> bar = View::make(Rect(0, 0, 120, 16));
        std::shared_ptr<Label> title = View::make<Label>(Rect(40, 2, 40, 12));
        std::shared_ptr<View> overlay = View::make(Rect(30, 50, 40, 30)); // over the middle when shown
        int step = 0;
    };
    struct Case {
        const char* what;
        // Takes the renderer as well, because the status bar is switched on there and not in the
        // window.
        std::function<void(Barred&, FrameRenderer&)> setUp;
        // One frame's change.
        std::function<void(Barred&)> change;
    };
    auto scrollBy = [](Barred& s, double dx, double dy) {
        const Point o = s.scroll->contentOffset();
        s.scroll->setContentOffset({o.x + dx, o.y + dy}, false);
    };
    auto none = [](Barred&, FrameRenderer&) {};
    const Case cases[] = {
        {"down", none, [&](Barred& s) { scrollBy(s, 0, 3); }},
        {"up and sideways", [&](Barred& s, FrameRenderer&) { scrollBy(s, 30, 60); },
         [&](Barred& s) { scrollBy(s, -2.5, -4); }},
        {"with what lies under the bar changed, added and removed", none,
         [&](Barred& s) {
             scrollBy(s, 0, 3);
             // Each step takes a fresh pair of cells: at the eighth frame `i` is 14, so the pair
             // ends at 15 of 24.
             const int i = 2 * s.step;
             s.cells[i]->setBackgroundColor(kFrameBlue);
             s.cells[i + 1]->removeFromSuperview();
             // The offset has just become 3 x (step + 1), so this cell lands at y = -0.75 in the
             // window and ends at 5.25: under the bar, which is 16 high, in every frame.
             auto added = View::make(Rect(70, 3 * s.step + 2.25, 20, 6));
             added->setBackgroundColor(kGreen);
             s.scroll->addSubview(added);
             s.drawn->color = s.step % 2 ? kFrameRed : kFrameBlue;
             s.drawn->setNeedsDisplay();
         }},
        {"with the bar moved and recoloured", none,
         [&](Barred& s) {
             scrollBy(s, 0, 3);
             // The bar moves at steps 2 and 5 and changes its opacity at each step. What is kept
             // from beneath it must therefore be the content alone, without the bar's tint.
             s.bar->setFrame(s.bar->frame().offsetBy(0, s.step % 3 == 2 ? 2 : 0));
             s.bar->setBackgroundColor(gfx::Color::colorWithRed(0, 0, 0.5, s.step % 2 ? 0.3 : 0.5));
         }},
        {"with changes under the bar between scrolls", none,
         [&](Barred& s) {
             // Odd steps scroll and even ones change two cells in place, so the content kept under
             // the bar has to be brought up to date by frames without a scroll too, before the
             // next scroll moves it.
             if (s.step % 2) {
                 scrollBy(s, 0, 3);
             } else {
                 s.cells[s.step]->setBackgroundColor(kFrameBlue);
                 s.cells[s.step + 1]->setFrame(s.cells[s.step + 1]->frame().offsetBy(1, 0));
             }
         }},
        {"under the status bar", [](Barred&, FrameRenderer& r) { r.setShowsStatusBar(true); },
         [&](Barred& s) { scrollBy(s, 0, 3); }},
        {"with a view over its middle as well", [](Barred& s, FrameRenderer&) { s.overlay->setHidden(false); },
         [&](Barred& s) { scrollBy(s, 0, 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Barred s;
        s.window->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
        s.scroll->setBackgroundColor(gfx::Color::colorWithWhite(0.8, 1));
        s.scroll->setContentSize({300, 600});
        s.cells = addCellsOffThePixelGrid(*s.scroll, 24, 11.5, 9);
        s.scroll->addSubview(s.drawn);
        s.bar->setBackgroundColor(gfx::Color::colorWithRed(0, 0, 0.5, 0.4));
        s.title->setText(std::string("Title"));
        s.bar->addSubview(s.title);
        s.overlay->setBackgroundColor(gfx::Color::colorWithRed(0, 0.5, 0, 0.5));
        // Hidden unless a case shows it; it lies over the scroll view and below the bar.
        s.overlay->setHidden(true);
        s.window->addSubview(s.scroll);
        s.window->addSubview(s.overlay);
        s.window->addSubview(s.bar);
        TestDriver driver(s.window);
        FrameRenderer renderer(s.window);
        // Must come before the first frame, so that the status bar and the overlay are part of
        // what later scrolls start from.
        c.setUp(s, renderer);
        renderer.renderFrame();
        std::size_t moved = 0;
        for (int i = 0; i < 8; ++i) {
            c.change(s);
            ++s.step;
            driver.advance(0.05);
            moved += renderer.renderFrame().pixelsMoved;
            // A new renderer's first frame draws everything, the status bar included.
            FrameRenderer whole(s.window);
            // Takes over the setting of the tested renderer, as one case alone shows the status
            // bar and the two pictures must contain the same things.
            whole.setShowsStatusBar(renderer.showsStatusBar());
            whole.renderFrame();
            EXPECT_EQ(differingPixels(renderer.snapshot(), whole.snapshot()), 0u) << "frame " << i;
        }
        // Without this, a renderer that drew each frame from scratch would pass all the
        // comparisons above.
        EXPECT_GT(moved, 0u);
    }

    // Content that moves in under the bar is not drawn again: its pixels move with the rest, and only the bar is
    // blended over them.
    Barred s;
    s.scroll->setBackgroundColor(gfx::Color::colorWithWhite(0.8, 1));
    s.scroll->setContentSize({300, 600});
    // No cells this time, which leaves one drawing view whose counter shows whether content
    // passing under the bar is drawn.
    s.scroll->addSubview(s.drawn);
    s.bar->setBackgroundColor(gfx::Color::colorWithRed(0, 0, 0.5, 0.4));
    s.window->addSubview(s.scroll);
    s.window->addSubview(s.bar);
    FrameRenderer renderer(s.window);
    renderer.renderFrame();
    scrollBy(s, 0, 3);
    renderer.renderFrame(); // draws everything again: the scroll view's own drawing is not known to be empty yet
    int draws = 0;          // by the renderer (a full render draws it too)
    expectFramesShowAFullRender(renderer, 11, [&] {
        // The view starts at y = 30 in the content. With the scroll before the loop, the last
        // frame is at offset 36, so the view spans -6 to 24 and the bar's edge at 16 runs through
        // its square.
        scrollBy(s, 0, 3); // by the last frame it lies across the bar's edge
        // The counter is read right before and after the frame, because the comparison that
        // follows draws the view too.
        const int before = s.drawn->draws;
        renderer.renderFrame();
        draws += s.drawn->draws - before;
    });
    EXPECT_EQ(draws, 0);
    Screen::setMainScreenForTesting(std::nullopt);
}

namespace {

// Draws like Drawn, but throws from its drawing while `fails` is set.
class Failing : public Drawn {
public:
    using Drawn::Drawn;
    bool fails = false;
    void drawRect(const Rect& rect) override {
        // Throws before anything is painted, so the failed frame holds none of this view's
        // drawing. Clearing the flag makes it draw like its base class again.
        if (fails) {
            throw fnd::Exception(fnd::kInternalInconsistencyException, "drawing failed");
        }
        Drawn::drawRect(rect);
    }
};

} // namespace

TEST(FrameRenderer, AFrameThatFailsLeavesTheNextOneToDrawTheWholeWindow) {
    // A frame given up halfway has cleared part of the target and left its clip behind; the window host shows the
    // next frame, which must not be drawn through either.
    Screen::setMainScreenForTesting(Rect(0, 0, 120, 100), 2);
    RendererScene scene;
    auto failing = View::make<Failing>(Rect(60, 40, 40, 30));
    scene.window->addSubview(failing);
    FrameRenderer renderer(scene.window);
    renderer.renderFrame();

    failing->fails = true;
    failing->setNeedsDisplay();
    // The exception has to leave renderFrame and reach the caller; a renderer that swallowed it
    // would leave an incomplete frame unnoticed.
    EXPECT_THROW(renderer.renderFrame(), fnd::Exception);
    failing->fails = false;
    // Nothing has asked for display since the failure, so the frame that was given up must itself
    // count as still due.
    EXPECT_TRUE(renderer.needsFrame()) << "the failed frame is drawn again";
    // A change outside the failed frame's region.
    scene.box->setBackgroundColor(kGreen);
    const FrameStats stats = renderer.renderFrame();
    // A frame limited to the failed view and the recoloured box would leave the rest of the target
    // as the failed frame left it, so the whole window is required.
    EXPECT_TRUE(stats.fullFrame);
    EXPECT_EQ(differingPixels(renderer.snapshot(), renderWindow(*scene.window)), 0u);
    Screen::setMainScreenForTesting(std::nullopt);
}
