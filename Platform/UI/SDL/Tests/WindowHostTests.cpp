// The window host on a virtual display of its own: the pixels it shows, the window's fit on the display, the wheel
// and resizing, the frame loop that sleeps while nothing changes, the keys and the clipboard, and dropped files.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/Error.h"
#include "Foundation/MainLoop.h"
#include "UI/AlertController.h"
#include "UI/AlertView.h"
#include "UI/Application.h"
#include "UI/DisplayLink.h"
#include "UI/GLView.h"
#include "UI/GestureRecognizer.h"
#include "UI/Pasteboard.h"
#include "UI/Renderer.h"
#include "UI/SDL/TestSupport/VirtualDisplay.h"
#include "UI/SDL/TestSupport/XDriver.h"
#include "UI/SDL/WindowHost.h"
#include "UI/Tests/ProbeScreens.h"
#include "UI/TextField.h"

using namespace ui;

namespace {

// The main screen of a test, put back afterwards.
struct MainScreen {
    MainScreen(Rect bounds, double scale) { Screen::setMainScreenForTesting(bounds, scale); }
    ~MainScreen() { Screen::setMainScreenForTesting(std::nullopt); }
};

// Hands the host its events until `done` holds or two seconds have passed.
bool pumpUntil(WindowHost& host, const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i) {
        host.pumpEvents();
        SDL_Delay(10);
    }
    return done();
}

// Control going down or up, as SDL reports it: the modifiers after the change.
void pushControl(bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = SDLK_LCTRL;
    e.key.keysym.mod = down ? KMOD_LCTRL : KMOD_NONE;
    SDL_PushEvent(&e);
}

void pushWheel(int x, int y, float steps) {
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    wheel.wheel.y = static_cast<Sint32>(steps);
    wheel.wheel.preciseY = steps;
    wheel.wheel.mouseX = x;
    wheel.wheel.mouseY = y;
    SDL_PushEvent(&wheel);
}

} // namespace

TEST(WindowHost, ShowsTheSamePixelsAsTheHeadlessRender) {
    uitest::VirtualDisplay display;
    VINDEL_NEED_DISPLAY(display);
    MainScreen screen(Rect(0, 0, 60, 40), 2);
    auto window = std::make_shared<Window>(Rect(0, 0, 60, 40));
    window->setBackgroundColor(gfx::Color::colorWithRed(0, 0, 0, 1));
    auto box = View::make(Rect(10, 10, 30, 15));
    box->setBackgroundColor(gfx::Color::colorWithRed(1, 0.5, 0, 1));
    box->layer()->setCornerRadius(5);
    window->addSubview(box);
    WindowHostOptions options;
    options.showsStatusBar = false;
    WindowHost host(window, options);
    std::string error;
    ASSERT_TRUE(host.open(&error)) << error;
    EXPECT_EQ(host.displayScale(), 1) << "a small picture is shown pixel for pixel";
    host.present();
    host.pumpEvents();
    auto shown = host.readBackPixels();
    auto rendered = renderWindow(*window);
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->width(), rendered->width());
    ASSERT_EQ(shown->height(), rendered->height());
    for (std::size_t y = 0; y < shown->height(); y += 3) {
        for (std::size_t x = 0; x < shown->width(); x += 3) {
            ASSERT_EQ(pixelAt(shown, x, y), pixelAt(rendered, x, y)) << x << "," << y;
        }
    }
}

TEST(WindowHost, ATabletWindowFitsOnA1080LineDisplayOrTakesTheScaleItIsGiven) {
    uitest::VirtualDisplay display(1920, 1080);
    VINDEL_NEED_DISPLAY(display);
    MainScreen screen(Rect(0, 0, 768, 1024), 2);
    probe::TableScreen table = probe::makeTableScreen();
    {
        WindowHost host(table.window, {});
        std::string error;
        ASSERT_TRUE(host.open(&error)) << error;
        host.present();
        EXPECT_LT(host.displayScale(), 0.55);
        EXPECT_GT(host.displayScale(), 0.4);
        auto place = uitest::findWindow("Vindel", 5);
        ASSERT_TRUE(place);
        EXPECT_GE(place->x, 0);
        EXPECT_GE(place->y, 0);
        EXPECT_LE(place->x + place->width, 1920);
        EXPECT_LE(place->y + place->height, 1080);
        EXPECT_EQ(place->height, host.pixelHeight());
        // The picture is drawn at the window's own size: 1024 points high in the window's pixels.
        EXPECT_EQ(host.renderer().pixelHeight(), host.pixelHeight());
    }
    WindowHostOptions quarter;
    quarter.displayScale = 0.25;
    WindowHost host(table.window, quarter);
    ASSERT_TRUE(host.open());
    EXPECT_EQ(host.pixelWidth(), 384);
    EXPECT_EQ(host.pixelHeight(), 512);
}

TEST(WindowHost, TheWheelScrollsTheTableUnderThePointerAndResizingResizesTheScreen) {
    uitest::VirtualDisplay display(1920, 1080);
    VINDEL_NEED_DISPLAY(display);
    MainScreen screen(Rect(0, 0, 768, 1024), 2);
    probe::TableScreen table = probe::makeTableScreen();
    WindowHostOptions options;
    options.displayScale = 0.5; // one window pixel per point
    WindowHost host(table.window, options);
    ASSERT_TRUE(host.open());
    host.present();
    auto tableView = table.notes->tableView();
    const double top = tableView->contentOffset().y;

    // Three steps towards the user scroll the content up by three steps' worth.
    pushWheel(400, 500, -3);
    ASSERT_TRUE(pumpUntil(host, [&] { return tableView->contentOffset().y > top; }));
    EXPECT_DOUBLE_EQ(tableView->contentOffset().y, top + 120);
    // Away from the user, past the top: it stops at the top.
    pushWheel(400, 500, 10);
    ASSERT_TRUE(pumpUntil(host, [&] { return tableView->contentOffset().y < top + 120; }));
    EXPECT_DOUBLE_EQ(tableView->contentOffset().y, tableView->minimumContentOffset().y);
    // Over the navigation bar there is nothing to scroll.
    pushWheel(400, 40, -3);
    host.pumpEvents();
    EXPECT_DOUBLE_EQ(tableView->contentOffset().y, tableView->minimumContentOffset().y);

    // A narrower, shorter window: the screen and the window take its size in points, the table follows, and the
    // controllers are compact in width now, as on a tablet's split screen.
    EXPECT_EQ(table.navigation->traitCollection().horizontalSizeClass, UserInterfaceSizeClass::Regular);
    SDL_SetWindowSize(host.sdlWindow(), 500, 800);
    ASSERT_TRUE(pumpUntil(host, [&] { return Screen::mainScreen()->bounds().size == Size(500, 800); }))
        << Screen::mainScreen()->bounds().width();
    EXPECT_EQ(table.window->bounds().size, Size(500, 800));
    EXPECT_EQ(table.navigation->traitCollection().horizontalSizeClass, UserInterfaceSizeClass::Compact);
    table.window->layoutIfNeeded();
    EXPECT_EQ(tableView->bounds().width(), 500);
    const FrameStats stats = host.present();
    EXPECT_TRUE(stats.fullFrame);
    EXPECT_EQ(host.renderer().pixelWidth(), 500);
}

TEST(WindowHost, TheFrameLoopSleepsWhileNothingChangesAndShowsOnlyWhatChanged) {
    uitest::VirtualDisplay display(1920, 1080);
    VINDEL_NEED_DISPLAY(display);
    MainScreen screen(Rect(0, 0, 768, 1024), 2);
    probe::TableScreen table = probe::makeTableScreen();
    WindowHostOptions options;
    options.showsStatusBar = false; // its minute could turn during the test
    WindowHost host(table.window, options);
    ASSERT_TRUE(host.open());
    bool closed = false;
    host.start([&] { closed = true; });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return host.framesShown() > 0; }, 5));
    // Let whatever the first frames started come to rest, then watch for a while.
    fnd::MainLoop::runUntil([] { return false; }, 0.5);
    const std::size_t settled = host.framesShown();
    fnd::MainLoop::runUntil([] { return false; }, 0.5);
    EXPECT_EQ(host.framesShown(), settled) << "no frames while nothing changes";

    // One row changes: a frame follows and shows little more than that row.
    auto cell = table.notes->tableView()->cellForRowAtIndexPath(IndexPath{0, 1});
    ASSERT_TRUE(cell);
    cell->textLabel()->setText(std::string("Renamed"));
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return host.framesShown() > settled; }, 2));
    EXPECT_GT(host.pixelsConverted(), 0u);
    EXPECT_LE(double(host.pixelsConverted()), 0.10 * host.pixelWidth() * host.pixelHeight());

    // Closing the window, as the window manager asks it to, wakes the loop, which ends and says so.
    ASSERT_TRUE(uitest::requestWindowClose("Vindel"));
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return closed; }, 2));
}

namespace {

// Records the touches of each touch event: how many, where their centre is, and the force of the first.
class TouchRecorder : public View {
public:
    using View::View;
    struct Seen {
        TouchPhase phase;
        std::size_t count;
        Point center;
        double force;
        double time;
    };
    std::vector<Seen> seen;
    void record(const TouchSet& touches, Event* event) {
        const TouchSet all = event->allTouches();
        Point c{0, 0};
        for (const auto& t : all) {
            c = Point{c.x + t->windowLocation().x / double(all.size()),
                      c.y + t->windowLocation().y / double(all.size())};
        }
        seen.push_back({touches[0]->phase(), all.size(), c, touches[0]->force(), touches[0]->timestamp()});
    }
    void touchesBegan(const TouchSet& t, Event* e) override { record(t, e); }
    void touchesMoved(const TouchSet& t, Event* e) override { record(t, e); }
    void touchesEnded(const TouchSet& t, Event* e) override { record(t, e); }
};

void pushFinger(Uint32 type, SDL_FingerID finger, float x, float y, float pressure) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.touchId = 1;
    e.tfinger.fingerId = finger;
    e.tfinger.x = x;
    e.tfinger.y = y;
    e.tfinger.pressure = pressure;
    SDL_PushEvent(&e);
}

void pushMouse(Uint32 type, int x, int y, Uint8 button) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
        e.motion.x = x;
        e.motion.y = y;
        e.motion.state = SDL_BUTTON(button);
    } else {
        e.button.button = button;
        e.button.x = x;
        e.button.y = y;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    }
    SDL_PushEvent(&e);
}

void pushRightButton(Uint32 type, int x, int y) {
    pushMouse(type, x, y, SDL_BUTTON_RIGHT);
}

// A 200 x 100 key window that a touch recorder fills, and its host showing it pixel for pixel (opened by the test).
struct RecordedWindow {
    MainScreen screen{Rect(0, 0, 200, 100), 1};
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 200, 100));
    std::shared_ptr<TouchRecorder> view = View::make<TouchRecorder>(Rect(0, 0, 200, 100));
    std::unique_ptr<WindowHost> host;
    RecordedWindow() {
        window->addSubview(view);
        window->makeKeyAndVisible();
        WindowHostOptions options;
        options.showsStatusBar = false;
        options.displayScale = 1;
        host = std::make_unique<WindowHost>(window, options);
    }
};

} // namespace

TEST(WindowHost, FingersPressureControlWheelAndRightDragBecomeTouchesAndGestures) {
    uitest::VirtualDisplay display;
    VINDEL_NEED_DISPLAY(display);
    RecordedWindow recorded;
    auto& view = recorded.view;
    auto& host = *recorded.host;
    double scale = 1, rotation = 0;
    auto pinch = std::make_shared<PinchGestureRecognizer>(
        [&](GestureRecognizer& g) { scale = static_cast<PinchGestureRecognizer&>(g).scale(); });
    auto turn = std::make_shared<RotationGestureRecognizer>(
        [&](GestureRecognizer& g) { rotation = static_cast<RotationGestureRecognizer&>(g).rotation(); });
    for (const auto& g :
         {std::static_pointer_cast<GestureRecognizer>(pinch), std::static_pointer_cast<GestureRecognizer>(turn)}) {
        g->setCancelsTouchesInView(false);
        g->setDelaysTouchesEnded(false);
        view->addGestureRecognizer(g);
    }
    ASSERT_TRUE(host.open());
    host.present();

    // A finger: places are fractions of the window, half pressure is an average touch.
    pushFinger(SDL_FINGERDOWN, 7, 0.25f, 0.5f, 0.5f);
    pushFinger(SDL_FINGERMOTION, 7, 0.5f, 0.5f, 1.0f);
    pushFinger(SDL_FINGERUP, 7, 0.5f, 0.5f, 0.0f);
    ASSERT_TRUE(pumpUntil(host, [&] { return view->seen.size() >= 3; }));
    ASSERT_EQ(view->seen.size(), 3u);
    EXPECT_EQ(view->seen[0].phase, TouchPhase::Began);
    EXPECT_EQ(view->seen[0].center, (Point{50, 50}));
    EXPECT_DOUBLE_EQ(view->seen[0].force, 1);
    EXPECT_EQ(view->seen[1].center, (Point{100, 50}));
    EXPECT_DOUBLE_EQ(view->seen[1].force, 2);
    EXPECT_EQ(view->seen[2].phase, TouchPhase::Ended);

    // Control and the wheel: two fingers pinch apart about the pointer. Control's release may be read in the same
    // batch as the wheel: the turns made while it was held still pinch.
    view->seen.clear();
    pushControl(true);
    pushWheel(120, 40, 2);
    pushControl(false);
    ASSERT_TRUE(pumpUntil(host, [&] { return !view->seen.empty() && view->seen.back().phase == TouchPhase::Ended; }));
    for (const auto& s : view->seen) {
        EXPECT_EQ(s.count, 2u);
        EXPECT_EQ(s.center, (Point{120, 40})) << "about the pointer";
    }
    EXPECT_NEAR(scale, 1.21, 1e-9) << "two steps of 1.1";

    // The right button turns two fingers about where it went down.
    view->seen.clear();
    pushRightButton(SDL_MOUSEBUTTONDOWN, 100, 50);
    pushRightButton(SDL_MOUSEMOTION, 130, 60);
    pushRightButton(SDL_MOUSEMOTION, 150, 60);
    pushRightButton(SDL_MOUSEBUTTONUP, 150, 60);
    ASSERT_TRUE(pumpUntil(host, [&] { return !view->seen.empty() && view->seen.back().phase == TouchPhase::Ended; }));
    EXPECT_EQ(view->seen.front().count, 2u);
    EXPECT_EQ(view->seen.back().center, (Point{100, 50}));
    EXPECT_NEAR(rotation, 0.5, 1e-9) << "0.01 radians per point of travel";
}

TEST(WindowHost, EveryMotionOfAFastDragIsATouchMoveOfItsOwnTime) {
    // A quick zig-zag brings several motions within one frame, handed over together: each is a move of its own, at
    // its own place, clearly later than the one before (drawing leaves out a sample at the time of the last one).
    uitest::VirtualDisplay display;
    VINDEL_NEED_DISPLAY(display);
    RecordedWindow recorded;
    auto& view = recorded.view;
    auto& host = *recorded.host;
    ASSERT_TRUE(host.open());
    host.present();

    const std::vector<Point> corners{{20, 20}, {40, 80}, {60, 20}, {80, 80}, {100, 20}, {120, 80}};
    pushMouse(SDL_MOUSEBUTTONDOWN, 10, 50, SDL_BUTTON_LEFT);
    for (const Point& p : corners) {
        pushMouse(SDL_MOUSEMOTION, int(p.x), int(p.y), SDL_BUTTON_LEFT);
    }
    pushMouse(SDL_MOUSEBUTTONUP, 120, 80, SDL_BUTTON_LEFT);
    ASSERT_TRUE(pumpUntil(host, [&] { return !view->seen.empty() && view->seen.back().phase == TouchPhase::Ended; }));
    ASSERT_EQ(view->seen.size(), corners.size() + 2);
    for (std::size_t i = 0; i < corners.size(); ++i) {
        EXPECT_EQ(view->seen[i + 1].phase, TouchPhase::Moved);
        EXPECT_EQ(view->seen[i + 1].center, corners[i]);
    }
    // Drawing takes samples closer in time than a tenth of a millisecond for one.
    for (std::size_t i = 1; i < view->seen.size(); ++i) {
        EXPECT_GT(view->seen[i].time - view->seen[i - 1].time, 1e-4) << "delivery " << i;
    }
    EXPECT_LE(view->seen.back().time, fnd::Clock::shared().now() + 0.1) << "times are when the events happened";
}

namespace {

// A view that fills its bounds with its tint, and throws from its drawing while `fails` is set.
class FailingView : public View {
public:
    using View::View;
    bool fails = false;
    void drawRect(const Rect&) override {
        if (fails) {
            throw fnd::Exception(fnd::kInternalInconsistencyException, "drawing failed");
        }
        gfx::currentContext()->setFillColor(tintColor());
        gfx::currentContext()->fillRect(bounds());
    }
};

} // namespace

TEST(WindowHost, AFrameThatFailsIsFollowedByAWholeOneWithoutInput) {
    uitest::VirtualDisplay display;
    VINDEL_NEED_DISPLAY(display);
    MainScreen screen(Rect(0, 0, 100, 80), 1);
    auto window = std::make_shared<Window>(Rect(0, 0, 100, 80));
    window->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    auto failing = View::make<FailingView>(Rect(10, 10, 30, 30));
    failing->setTintColor(gfx::Color::colorWithRed(1, 0, 0, 1));
    auto box = View::make(Rect(60, 40, 30, 30));
    box->setBackgroundColor(gfx::Color::colorWithRed(0, 0, 1, 1));
    window->addSubview(failing);
    window->addSubview(box);
    WindowHostOptions options;
    options.showsStatusBar = false;
    options.displayScale = 1;
    WindowHost host(window, options);
    ASSERT_TRUE(host.open());
    host.start([] {});
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return host.framesShown() > 0; }, 5));
    fnd::MainLoop::runUntil([] { return false; }, 0.2);

    failing->fails = true;
    failing->setNeedsDisplay();
    box->setBackgroundColor(gfx::Color::colorWithRed(0, 1, 0, 1));
    fnd::MainLoop::runUntil([] { return false; }, 0.2);
    failing->fails = false;
    // The loop, asleep or not, shows the window whole again by itself: the view drawn, the box's new colour.
    EXPECT_TRUE(fnd::MainLoop::runUntil(
        [&] {
            return uitest::windowPixel("Vindel", 25, 25) == 0xFF0000u &&
                   uitest::windowPixel("Vindel", 75, 55) == 0x00FF00u;
        },
        3));
    host.stop();
}

TEST(WindowHost, ADoubleRightClickIsATwoFingerDoubleTap) {
    // The desktop's way to the magic tap: each right click puts two fingers down and lifts them.
    uitest::VirtualDisplay display;
    VINDEL_NEED_DISPLAY(display);
    MainScreen screen(Rect(0, 0, 200, 100), 1);
    auto window = std::make_shared<Window>(Rect(0, 0, 200, 100));
    auto view = View::make<View>(Rect(0, 0, 200, 100));
    window->addSubview(view);
    window->makeKeyAndVisible();
    int doubleTaps = 0;
    auto magicTap = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++doubleTaps; });
    magicTap->setNumberOfTapsRequired(2);
    magicTap->setNumberOfTouchesRequired(2);
    view->addGestureRecognizer(magicTap);
    WindowHostOptions options;
    options.showsStatusBar = false;
    options.displayScale = 1;
    WindowHost host(window, options);
    ASSERT_TRUE(host.open());
    host.present();

    for (int click = 0; click < 2; ++click) {
        pushRightButton(SDL_MOUSEBUTTONDOWN, 100, 50);
        pushRightButton(SDL_MOUSEBUTTONUP, 100, 50);
    }
    EXPECT_TRUE(pumpUntil(host, [&] { return doubleTaps > 0; }));
    EXPECT_EQ(doubleTaps, 1);
}

TEST(WindowHost, FramesFollowARunningDisplayLinkAndStopWithIt) {
    uitest::VirtualDisplay display;
    VINDEL_NEED_DISPLAY(display);
    MainScreen screen(Rect(0, 0, 100, 100), 1);
    auto window = std::make_shared<Window>(Rect(0, 0, 100, 100));
    auto box = View::make(Rect(0, 0, 10, 10));
    box->setBackgroundColor(gfx::Color::colorWithRed(1, 0, 0, 1));
    window->addSubview(box);
    WindowHostOptions options;
    options.showsStatusBar = false;
    WindowHost host(window, options);
    ASSERT_TRUE(host.open());
    host.start([] {});
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return host.framesShown() > 0; }, 5));
    fnd::MainLoop::runUntil([] { return false; }, 0.3);

    // The link moves the box at every call: each call's change is shown.
    int calls = 0;
    auto link = DisplayLink::displayLinkWithCallback([&](DisplayLink&) {
        ++calls;
        box->setCenter({box->center().x + 1, box->center().y});
    });
    const std::size_t before = host.framesShown();
    link->addToMainLoop();
    fnd::MainLoop::runUntil([] { return false; }, 0.5);
    EXPECT_GE(calls, 10);
    EXPECT_GE(double(host.framesShown() - before), 0.5 * calls);
    link->invalidate();
    fnd::MainLoop::runUntil([] { return false; }, 0.2);
    const std::size_t stopped = host.framesShown();
    fnd::MainLoop::runUntil([] { return false; }, 0.3);
    EXPECT_EQ(host.framesShown(), stopped) << "the loop sleeps again once the link is gone";
    host.stop();
}

namespace {

// A GL view that fills its drawable with one opaque colour.
class FilledGLView : public GLView {
public:
    using GLView::GLView;
    Pixel fill{0, 0, 0, 255};
    void drawRect(const Rect&) override {
        glClearColor(fill.r / 255.0f, fill.g / 255.0f, fill.b / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

} // namespace

TEST(WindowHost, ShowsAGLViewsPictureWhereverItsDisplayRan) {
    // The window's surface must not bring a GL context of the display library's own onto the main thread: EGL then
    // refuses the GL views' contexts there, and their pictures are never drawn.
    uitest::VirtualDisplay display;
    VINDEL_NEED_DISPLAY(display);
    MainScreen screen(Rect(0, 0, 100, 80), 1);
    auto window = std::make_shared<Window>(Rect(0, 0, 100, 80));
    window->setBackgroundColor(gfx::Color::colorWithWhite(0.5, 1));
    auto view = View::make<FilledGLView>(Rect(20, 20, 40, 30), gles::Context::create());
    ASSERT_TRUE(view->context());
    view->setContentScaleFactor(1);
    window->addSubview(view);
    WindowHostOptions options;
    options.showsStatusBar = false;
    options.displayScale = 1;
    WindowHost host(window, options);
    ASSERT_TRUE(host.open());
    host.start([] {});
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return host.framesShown() > 0; }, 5));

    // Inside the view: in the window's surface, and on the display.
    auto inSurface = [&] {
        auto shown = host.readBackPixels();
        return shown ? pixelAt(shown, 40, 35) : Pixel{};
    };
    auto onDisplay = [&] { return uitest::windowPixel("Vindel", 40, 35).value_or(0xFF000000u); };
    auto drawing = fnd::DispatchQueue::serial("GL view test drawing");
    struct Case {
        const char* where;
        Pixel fill;
        // Asks for the picture: on the main queue through the window's layout pass, or straight from another
        // queue, whose picture reaches the layer through the main queue while the frame loop sleeps.
        std::function<void()> ask;
    };
    const Case cases[] = {
        {"the layout pass on the main queue", {255, 0, 0, 255}, [&] { view->setNeedsDisplay(); }},
        {"another queue", {0, 0, 255, 255}, [&] { drawing->async([&] { (void)view->display(); }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // The loop comes to rest first, so that only the new picture can wake it.
        fnd::MainLoop::runUntil([] { return false; }, 0.2);
        view->fill = c.fill;
        c.ask();
        const std::uint32_t rgb = std::uint32_t(c.fill.r) << 16 | std::uint32_t(c.fill.g) << 8 | c.fill.b;
        EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return inSurface() == c.fill && onDisplay() == rgb; }, 3))
            << "surface: " << int(inSurface().r) << "," << int(inSurface().g) << "," << int(inSurface().b)
            << "; display: " << std::hex << onDisplay();
    }
    host.stop();
}

namespace {

void pushKey(SDL_Keycode key, Uint16 modifiers) {
    for (Uint32 type : {Uint32(SDL_KEYDOWN), Uint32(SDL_KEYUP)}) {
        SDL_Event e{};
        e.type = type;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = key;
        e.key.keysym.mod = modifiers;
        SDL_PushEvent(&e);
    }
}

// The application's delegate for a test: records the documents handed to it.
struct DocumentRecorder : ApplicationDelegate {
    std::vector<std::string> opened;
    bool openURL(Application&, const std::string& url) override {
        opened.push_back(url);
        return true;
    }
};

// Installs a delegate for the test's life.
struct DelegateScope {
    explicit DelegateScope(std::shared_ptr<ApplicationDelegate> delegate) {
        Application::sharedApplication().setDelegate(std::move(delegate));
    }
    ~DelegateScope() { Application::sharedApplication().setDelegate(nullptr); }
};

} // namespace

TEST(WindowHost, ControlKeysCopyAndPasteThroughTheDesktopsClipboard) {
    uitest::VirtualDisplay display;
    VINDEL_NEED_DISPLAY(display);
    MainScreen screen(Rect(0, 0, 300, 100), 1);
    auto window = std::make_shared<Window>(Rect(0, 0, 300, 100));
    auto field = View::make<TextField>(Rect(10, 10, 280, 30));
    window->addSubview(field);
    window->makeKeyAndVisible();
    WindowHostOptions options;
    options.showsStatusBar = false;
    options.displayScale = 1;
    {
        WindowHost host(window, options);
        ASSERT_TRUE(host.open());
        host.present();
        ASSERT_TRUE(field->becomeFirstResponder());
        field->setText("from the field");

        pushKey(SDLK_a, KMOD_LCTRL);
        pushKey(SDLK_c, KMOD_LCTRL);
        ASSERT_TRUE(pumpUntil(host, [] {
            char* text = SDL_GetClipboardText();
            const bool copied = text && std::string(text) == "from the field";
            SDL_free(text);
            return copied;
        })) << "Control-C puts the selection on the desktop's clipboard";

        // Text another application put there pastes over the selection.
        ASSERT_EQ(SDL_SetClipboardText("from elsewhere"), 0);
        pushKey(SDLK_a, KMOD_LCTRL);
        pushKey(SDLK_v, KMOD_RCTRL);
        EXPECT_TRUE(pumpUntil(host, [&] { return field->text() == "from elsewhere"; })) << field->text();
    }
    // With the window gone the pasteboard keeps its text in memory again.
    Pasteboard::generalPasteboard().setString("kept");
    EXPECT_EQ(Pasteboard::generalPasteboard().string(), "kept");
}

TEST(WindowHost, EscapeAndReturnReachTheAlertInFront) {
    uitest::VirtualDisplay display;
    VINDEL_NEED_DISPLAY(display);
    MainScreen screen(Rect(0, 0, 400, 300), 1);
    auto window = std::make_shared<Window>(Rect(0, 0, 400, 300));
    auto root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    WindowHostOptions options;
    options.showsStatusBar = false;
    options.displayScale = 1;
    WindowHost host(window, options);
    ASSERT_TRUE(host.open());
    host.present();
    std::vector<std::string> answers;
    for (SDL_Keycode key : {SDLK_ESCAPE, SDLK_RETURN}) {
        auto alert = AlertController::alertControllerWithTitle("Discard the changes?", std::nullopt,
                                                               AlertControllerStyle::Alert);
        auto discard = AlertAction::actionWithTitle("Discard", AlertActionStyle::Destructive,
                                                    [&](AlertAction&) { answers.push_back("discard"); });
        alert->addAction(discard);
        alert->addAction(AlertAction::actionWithTitle("Keep", AlertActionStyle::Cancel,
                                                      [&](AlertAction&) { answers.push_back("keep"); }));
        alert->setPreferredAction(discard);
        root->presentViewController(alert, false);
        const std::size_t before = answers.size();
        pushKey(key, KMOD_NONE);
        ASSERT_TRUE(pumpUntil(host, [&] {
            fnd::MainLoop::drain();
            return answers.size() > before;
        }));
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return root->presentedViewController() == nullptr; }, 5));
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"keep", "discard"}));
    window->setRootViewController(nullptr);
}

TEST(WindowHost, AFileDroppedOnTheWindowIsHandedToTheApplicationAsADocument) {
    uitest::VirtualDisplay display;
    VINDEL_NEED_DISPLAY(display);
    MainScreen screen(Rect(0, 0, 200, 100), 1);
    auto window = std::make_shared<Window>(Rect(0, 0, 200, 100));
    window->makeKeyAndVisible();
    auto recorder = std::make_shared<DocumentRecorder>();
    DelegateScope scope(recorder);
    WindowHostOptions options;
    options.showsStatusBar = false;
    options.displayScale = 1;
    WindowHost host(window, options);
    ASSERT_TRUE(host.open());
    host.present();

    // Dragged from a file manager: the window is a drop target, and the dropped file reaches the application's
    // delegate as its path.
    uitest::XDriver driver;
    ASSERT_TRUE(driver.attach("Vindel", 10));
    const std::filesystem::path file = std::filesystem::path(VINDEL_TESTS_DIR) / "a file with spaces & signs.png";
    std::string error;
    auto dropped = std::async(std::launch::async, [&] { return driver.dropFile(file, 50, 40, &error, 10); });
    // The driver waits for the window's answers, which SDL gives while the host reads its events here.
    while (dropped.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready || recorder->opened.empty()) {
        host.pumpEvents();
        if (dropped.wait_for(std::chrono::seconds(0)) == std::future_status::ready && recorder->opened.empty()) {
            host.pumpEvents();
            break;
        }
    }
    EXPECT_TRUE(dropped.get()) << error;
    EXPECT_EQ(recorder->opened, std::vector<std::string>{file.string()});
}

TEST(WindowHost, AWindowAtAGivenScaleThatWouldNotFitOpensAtTheDisplaysSizeAndKeepsItsScale) {
    uitest::VirtualDisplay display(1920, 1080);
    VINDEL_NEED_DISPLAY(display);
    MainScreen screen(Rect(0, 0, 768, 1024), 2);
    probe::TableScreen table = probe::makeTableScreen();
    WindowHostOptions options;
    options.displayScale = 1; // 1536 x 2048 pixels asked for
    WindowHost host(table.window, options);
    ASSERT_TRUE(host.open());
    host.present();
    EXPECT_EQ(host.displayScale(), 1) << "the picture is still drawn pixel for pixel";
    EXPECT_EQ(host.pixelWidth(), 1536) << "the width fits as it is";
    EXPECT_LE(host.pixelHeight(), 1080 - 48);
    EXPECT_GT(host.pixelHeight(), 900);
    auto place = uitest::findWindow("Vindel", 5);
    ASSERT_TRUE(place);
    EXPECT_GE(place->y, 0);
    EXPECT_LE(place->y + place->height, 1080);
    // The screen and the window take the window's size in points, as after the user resized it.
    EXPECT_EQ(Screen::mainScreen()->bounds().size, Size(768, host.pixelHeight() / 2.0));
    EXPECT_EQ(table.window->bounds().size, Size(768, host.pixelHeight() / 2.0));
    EXPECT_EQ(host.renderer().pixelHeight(), host.pixelHeight());
}

TEST(WindowHost, AWindowAboveTheHostedOneIsDrawnOverItAndTakesTheClicks) {
    uitest::VirtualDisplay display;
    VINDEL_NEED_DISPLAY(display);
    MainScreen screen(Rect(0, 0, 60, 40), 1);
    auto window = std::make_shared<Window>(Rect(0, 0, 60, 40));
    window->setBackgroundColor(gfx::Color::colorWithRed(0, 0, 1, 1));
    auto under = View::make<TouchRecorder>(Rect(0, 0, 60, 40));
    window->addSubview(under);
    WindowHostOptions options;
    options.showsStatusBar = false;
    WindowHost host(window, options);
    ASSERT_TRUE(host.open());
    host.present();

    {
        // An alert's own window: a dimming veil over the whole screen and a box of its own.
        auto alert = View::make<Window>(Rect(0, 0, 60, 40));
        alert->setWindowLevel(kWindowLevelAlert);
        alert->setBackgroundColor(gfx::Color::colorWithWhite(0, 0.5));
        auto box = View::make<TouchRecorder>(Rect(20, 10, 20, 20));
        box->setBackgroundColor(gfx::Color::colorWithRed(1, 0, 0, 1));
        alert->addSubview(box);
        host.present();
        host.pumpEvents();
        auto shown = host.readBackPixels();
        ASSERT_TRUE(shown);
        EXPECT_EQ(pixelAt(shown, 30, 20), (Pixel{255, 0, 0, 255})) << "the box of the window above";
        const Pixel veiled = pixelAt(shown, 5, 5);
        EXPECT_EQ(veiled.r, 0);
        EXPECT_NEAR(veiled.b, 128, 2) << "the hosted window shows through the veil";

        SDL_Event press{};
        press.type = SDL_MOUSEBUTTONDOWN;
        press.button.button = SDL_BUTTON_LEFT;
        press.button.state = SDL_PRESSED;
        press.button.x = 30;
        press.button.y = 20;
        SDL_PushEvent(&press);
        press.type = SDL_MOUSEBUTTONUP;
        press.button.state = SDL_RELEASED;
        SDL_PushEvent(&press);
        ASSERT_TRUE(pumpUntil(host, [&] { return box->seen.size() >= 2; }));
        EXPECT_TRUE(under->seen.empty()) << "the window below gets nothing while one stands above it";
        // Dismissed as an alert is: out of the application's windows.
        Application::sharedApplication().removeWindow(alert.get());
    }
    // Once it has gone, the hosted window alone is shown again.
    host.present();
    host.pumpEvents();
    auto shown = host.readBackPixels();
    ASSERT_TRUE(shown);
    EXPECT_EQ(pixelAt(shown, 30, 20), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(pixelAt(shown, 5, 5), (Pixel{0, 0, 255, 255}));
}
