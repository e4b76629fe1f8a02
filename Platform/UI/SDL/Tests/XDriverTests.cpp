// The test driver against windows of the test's own on a virtual display: what it reads back is the window's pixels
// in their place and colours, the input it sends arrives where and as it was sent, the clipboard goes both ways and a
// dropped file reaches an SDL window as SDL's drop event.
#include <gtest/gtest.h>

// The project's headers come before Xlib's, whose macros (None, Bool, Status) would rewrite them.
#include "Foundation/Tests/TestFolders.h"
#include "Graphics/ImageIO.h"
#include "UI/SDL/TestSupport/VirtualDisplay.h"
#include "UI/SDL/TestSupport/XDriver.h"

#include <SDL2/SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <array>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace {

// Pixel (x, y) of a capture as R, G, B.
std::array<int, 3> rgbAt(const gfx::ImageRef& image, std::size_t x, std::size_t y) {
    // The buffer takes the whole row at four bytes a pixel, so pixel x starts at byte x * 4.
    // Nothing is bounds checked here: x must be below the image's width, and the image must not be
    // null.
    std::vector<std::uint8_t> row(image->width() * 4);
    image->readRowRGBA(y, row.data());
    return {row[x * 4], row[x * 4 + 1], row[x * 4 + 2]};
}

// A plain X window of the test's own at a known place, painted in four coloured quarters, recording the input the
// server gives it.
class ProbeWindow {
public:
    static constexpr int kX = 37, kY = 53, kWidth = 120, kHeight = 80;
    // In the order top left, top right, bottom left, bottom right. They go to the server as raw
    // pixel values, which read as red, green, blue on a visual laid out 0xRRGGBB.
    static constexpr unsigned long kQuarters[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0x804020};

    explicit ProbeWindow(const char* title) {
        display_ = XOpenDisplay(nullptr);
        if (!display_) {
            // A constructor cannot return a failure, so display_ stays null and ready() reports
            // it; the destructor then has nothing to close.
            return;
        }
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True; // stays where it is put, as windows do without a window manager
        // The wait below needs ExposureMask. Key releases are not selected, so a key shows up
        // once, as its press.
        attributes.event_mask =
            ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), kX, kY, kWidth, kHeight, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XStoreName(display_, window_, title);
        XMapWindow(display_, window_);
        XEvent event;
        // The server keeps no drawing made while a window is unmapped, so painting has to wait for
        // the first Expose. This blocks until that comes.
        do {
            XWindowEvent(display_, window_, ExposureMask, &event);
        } while (event.type != Expose);
        GC gc = XCreateGC(display_, window_, 0, nullptr);
        for (int i = 0; i < 4; ++i) {
            XSetForeground(display_, gc, kQuarters[i]);
            // i % 2 picks the column and i / 2 the row: i = 3 gives a 60 by 40 rectangle at (60,
            // 40), the bottom right quarter.
            XFillRectangle(display_, window_, gc, (i % 2) * kWidth / 2, (i / 2) * kHeight / 2, kWidth / 2, kHeight / 2);
        }
        XFreeGC(display_, gc);
        // Waits until the server has carried out the painting, so a capture over another
        // connection finds the colours there. False keeps the queued events.
        XSync(display_, False);
    }
    ~ProbeWindow() {
        if (display_) {
            // Closing the connection also destroys the window, which belongs to it.
            XCloseDisplay(display_);
        }
    }
    bool ready() const { return display_ != nullptr; }

    // The input events that arrived so far, keyboard map changes applied in order as a program applies them.
    std::vector<XEvent> takeEvents() {
        // After this round trip, the events the server had already sent to this connection are in
        // the local queue, so the loop can drain it without blocking.
        XSync(display_, False);
        std::vector<XEvent> events;
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MappingNotify) {
                // Xlib translates keys from a cached map, and this makes it fetch the new one.
                // Callers look keys up after the queue is drained, so they see the map as it
                // stands then.
                XRefreshKeyboardMapping(&event.xmapping);
            } else if (event.type == ButtonPress || event.type == ButtonRelease || event.type == MotionNotify ||
                       event.type == KeyPress) {
                events.push_back(event);
            }
        }
        return events;
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

// Members are built in order and destroyed in reverse: the display has to be up before the probe
// and the driver connect, and has to outlive both. Construction comes before SetUp, which is where
// a failed connection is reported, and a failed assertion there keeps the test body from running.
struct DriverOnDisplay : ::testing::Test {
    void SetUp() override {
        VINDEL_NEED_DISPLAY(display);
        ASSERT_TRUE(probe.ready());
        ASSERT_TRUE(driver.connected());
        ASSERT_TRUE(driver.canSendInput()) << "Xvfb has no XTEST extension";
        ASSERT_TRUE(driver.attach("probe", 10));
        // Drops input that arrived during setup, so a test sees just what it sends itself.
        probe.takeEvents();
    }
    uitest::VirtualDisplay display{400, 300};
    ProbeWindow probe{"probe"};
    uitest::XDriver driver;
};

} // namespace

TEST_F(DriverOnDisplay, ReadsTheWindowsPixelsInTheirPlaceAndColours) {
    const uitest::WindowPlace place = driver.place();
    EXPECT_EQ(place.x, ProbeWindow::kX);
    EXPECT_EQ(place.y, ProbeWindow::kY);
    const gfx::ImageRef whole = driver.capture();
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->width(), std::size_t(ProbeWindow::kWidth));
    ASSERT_EQ(whole->height(), std::size_t(ProbeWindow::kHeight));
    // The probe's quarters split into bytes: 0x804020 is 128, 64, 32.
    const std::array<int, 3> expected[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 64, 32}};
    const std::size_t w = ProbeWindow::kWidth, h = ProbeWindow::kHeight;
    EXPECT_EQ(rgbAt(whole, 0, 0), expected[0]);
    EXPECT_EQ(rgbAt(whole, w - 1, 0), expected[1]);
    EXPECT_EQ(rgbAt(whole, 0, h - 1), expected[2]);
    EXPECT_EQ(rgbAt(whole, w - 1, h - 1), expected[3]);
    // A region is cut from the window's own corner, and clipped to the window.
    const gfx::ImageRef middle = driver.capture({int(w) / 2 - 2, int(h) / 2 - 2, 4, 4});
    ASSERT_TRUE(middle);
    ASSERT_EQ(middle->width(), 4u);
    // The region starts at (58, 38), so its pixel (1, 1) is the window's (59, 39), the last of the
    // red quarter, and (2, 2) is (60, 40), the first of the brown. A shift of one pixel would fail
    // here.
    EXPECT_EQ(rgbAt(middle, 1, 1), expected[0]);
    EXPECT_EQ(rgbAt(middle, 2, 1), expected[1]);
    EXPECT_EQ(rgbAt(middle, 1, 2), expected[2]);
    EXPECT_EQ(rgbAt(middle, 2, 2), expected[3]);
    // Starts at (117, 77), where only three columns and three rows are left of the ten asked for.
    const gfx::ImageRef edge = driver.capture({int(w) - 3, int(h) - 3, 10, 10});
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->width(), 3u);
    EXPECT_EQ(edge->height(), 3u);

    EXPECT_EQ(uitest::differingPixels(whole, driver.capture()), 0u);
    EXPECT_EQ(uitest::differingPixels(whole, edge), w * h) << "captures of other sizes differ everywhere";
    // The 4 by 4 region holds four pixels of each quarter. Pure red, green and blue average 255 /
    // 3 = 85, and brown (128 + 64 + 32) / 3, about 75, so a limit of 80 parts them.
    EXPECT_EQ(uitest::darkPixels(middle, 80), 4u) << "only the brown quarter is darker than 80 on average";
}

TEST_F(DriverOnDisplay, PointerInputArrivesWhereItWasSent) {
    driver.click(15, 25);
    driver.drag(10, 10, 50, 30, 8, 0.05);
    driver.wheel(5, 6, 2);
    const std::vector<XEvent> events = probe.takeEvents();
    std::vector<std::string> seen;
    // Counts only motion with button 1 held, which leaves out pointer moves made before a press.
    int motionsWithButton = 0;
    for (const XEvent& e : events) {
        if (e.type == ButtonPress || e.type == ButtonRelease) {
            seen.push_back((e.type == ButtonPress ? "down " : "up ") + std::to_string(e.xbutton.button) + " " +
                           std::to_string(e.xbutton.x) + "," + std::to_string(e.xbutton.y));
        } else if (e.type == MotionNotify && (e.xmotion.state & Button1Mask)) {
            ++motionsWithButton;
        }
    }
    // Coordinates are relative to the window: (15, 25) here is (52, 78) on the display. X reports
    // a wheel step down as a press and release of button 5, so two steps give two pairs.
    const std::vector<std::string> expected{"down 1 15,25", "up 1 15,25", "down 1 10,10", "up 1 50,30",
                                            "down 5 5,6",   "up 5 5,6",   "down 5 5,6",   "up 5 5,6"};
    EXPECT_EQ(seen, expected);
    EXPECT_GE(motionsWithButton, 7) << "a drag moves through the points between its ends";
}

TEST_F(DriverOnDisplay, KeysArriveAsTypedWithTheirModifiers) {
    // With the focus at the server's default, keys go to the window under the pointer, so the
    // pointer must be inside the probe first.
    driver.moveTo(5, 5);
    driver.typeText("aZ!\xC3\xA9"); // "aZ!é": plain, shifted, shifted punctuation, a character off the map
    ASSERT_TRUE(driver.pressKeys("ctrl+shift+z"));
    ASSERT_TRUE(driver.pressKeys("Escape"));
    // A refused combination must not type its key either: a z sent for the second one would add an
    // entry to the list compared below.
    EXPECT_FALSE(driver.pressKeys("ctrl+NoSuchKey"));
    EXPECT_FALSE(driver.pressKeys("hyper+z"));
    std::vector<std::string> typed;
    for (XEvent& e : probe.takeEvents()) {
        if (e.type != KeyPress) {
            continue;
        }
        KeySym sym = NoSymbol;
        char text[8] = {};
        XLookupString(&e.xkey, text, sizeof text, &sym, nullptr);
        // Pressing a modifier is a KeyPress of its own. Only the left-hand keys are skipped, so a
        // driver using the right-hand ones would change the list.
        if (sym == XK_Shift_L || sym == XK_Control_L) {
            continue;
        }
        const char* name = XKeysymToString(sym);
        std::string entry = name ? name : "?";
        // Shift gets no prefix because the keysym already shows it, as Z or exclam; Control has to
        // be read from the state.
        if (e.xkey.state & ControlMask) {
            entry = "ctrl+" + entry;
        }
        typed.push_back(entry);
    }
    // With Control and Shift held, z reads as the shifted Z.
    const std::vector<std::string> expected{"a", "Z", "exclam", "eacute", "ctrl+Z", "Escape"};
    EXPECT_EQ(typed, expected);
}

TEST_F(DriverOnDisplay, TheClipboardGoesBothWays) {
    // The dash lies outside Latin-1, so the text survives only if it travels as UTF-8.
    const std::string text = "copied \xE2\x80\x94 text";
    {
        // An X selection is served by its owner on request, so the owner has to live through the
        // read; the end of this block gives it up.
        uitest::ClipboardOwner owner(text);
        ASSERT_TRUE(owner.owns());
        EXPECT_EQ(driver.clipboardText(), text);
    }
    EXPECT_EQ(driver.clipboardText(1), std::nullopt) << "nobody owns the clipboard once its owner has gone";
}

TEST_F(DriverOnDisplay, AWaitThatTimesOutSavesWhatTheWindowShows) {
    const auto folder = fnd::test::freshTestFolder("xdriver");
    const auto shot = folder / "timed-out.png";
    const uitest::PixelRect all{0, 0, ProbeWindow::kWidth, ProbeWindow::kHeight};
    const gfx::ImageRef before = driver.capture(all);
    // Nothing repaints the probe, so the wait has to run out, and that is what writes the picture.
    EXPECT_FALSE(driver.waitForChange(all, before, 0.2, shot));
    const auto saved = gfx::ImageSource::createWithPath(shot.string());
    ASSERT_TRUE(saved) << "no picture at " << shot;
    const gfx::ImageRef image = saved->createImageAtIndex(0);
    ASSERT_TRUE(image);
    EXPECT_EQ(uitest::differingPixels(image, before, 0), 0u);
    EXPECT_TRUE(driver.waitForStill(all, 5)) << "nothing moves in the probe";
    std::string error;
    // The probe never announces itself as a drop target, so the drop must be refused with a
    // reason. The picture just saved serves as the file.
    EXPECT_FALSE(driver.dropFile(shot, 10, 10, &error, 2));
    EXPECT_NE(error.find("no drop target"), std::string::npos) << error;
}

TEST(XDriverDrop, AFileDroppedOnAnSDLWindowArrivesAsItsDropEvent) {
    uitest::VirtualDisplay display(400, 300);
    VINDEL_NEED_DISPLAY(display);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("drop-probe", 20, 20, 200, 150, SDL_WINDOW_SHOWN);
    ASSERT_TRUE(window) << SDL_GetError();
    uitest::XDriver driver;
    ASSERT_TRUE(driver.attach("drop-probe", 10));
    // Drag and drop passes files as URIs, where a space is escaped as %20, so this name checks
    // that the path is encoded and decoded back intact.
    const std::filesystem::path file = std::filesystem::path(VINDEL_TESTS_DIR) / "a file with spaces & signs.png";
    std::string error;
    // The driver waits for the window's answers, which SDL gives while its events are pumped here.
    auto dropped = std::async(std::launch::async, [&] { return driver.dropFile(file, 50, 40, &error, 10); });
    std::string received;
    // Goes on until the driver has finished and the event has arrived, whichever comes first. The
    // 10 ms wait paces the polling, which stays on the thread that initialised SDL's video.
    while (dropped.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready || received.empty()) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_DROPFILE) {
                received = event.drop.file;
                // The receiver of a drop event owns the path SDL allocated, so it is freed once
                // copied.
                SDL_free(event.drop.file);
            }
        }
        // A driver that finished with nothing received means the drop failed; without this exit
        // the outer condition would hold forever.
        if (dropped.wait_for(std::chrono::seconds(0)) == std::future_status::ready && received.empty()) {
            break;
        }
    }
    // get() returns once the driver's thread is done with error, so reading the message after it
    // is no race.
    EXPECT_TRUE(dropped.get()) << error;
    EXPECT_EQ(received, file.string());
    SDL_DestroyWindow(window);
    SDL_Quit();
}
