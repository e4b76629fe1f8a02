#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/GestureRecognizer.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

#include "UITestSupport.h"

using namespace ui;
using uitest::TouchLog;

namespace {

class Together : public GestureRecognizerDelegate {
public:
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(GestureRecognizer&,
                                                                             GestureRecognizer&) override {
        return true;
    }
};

struct GestureScene {
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 300, 300));
    std::shared_ptr<TouchLog> outer = View::make<TouchLog>(Rect(0, 0, 300, 300));
    std::shared_ptr<TouchLog> inner = View::make<TouchLog>(Rect(50, 50, 200, 200));
    GestureScene() {
        window->makeKeyAndVisible();
        window->addSubview(outer);
        outer->addSubview(inner);
    }
};

} // namespace

TEST(GestureRecognizer, TapTakesItsTouchFromTheView) {
    GestureScene s;
    TestDriver driver(s.window);
    int taps = 0;
    auto tap = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer& g) {
        EXPECT_EQ(g.state(), GestureRecognizerState::Ended);
        EXPECT_NEAR(g.locationInView(s.inner.get()).x, 10, 1e-9);
        ++taps;
    });
    s.inner->addGestureRecognizer(tap);
    driver.tap({60, 60});
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(s.inner->log, (std::vector<std::string>{"began", "cancelled"}));
    EXPECT_EQ(tap->state(), GestureRecognizerState::Possible);

    // Without cancelling, the view sees the whole touch; a drag is no tap.
    s.inner->log.clear();
    tap->setCancelsTouchesInView(false);
    driver.tap({60, 60});
    driver.drag({{60, 60}, {120, 60}});
    EXPECT_EQ(taps, 2);
    EXPECT_EQ(s.inner->log, (std::vector<std::string>{"began", "ended", "began", "ended"}));
}

TEST(GestureRecognizer, ALongPressThatBeginsWhileTheFingerRestsCancelsTheViewsTouchAtOnce) {
    // The press begins on the clock, between events: the view must not keep its pressed look (a highlighted cell)
    // while the press acts, nor wait for a lift that it will never be told of.
    GestureScene s;
    TestDriver driver(s.window);
    std::vector<std::string> seenWhenPressBegan;
    auto press = std::make_shared<LongPressGestureRecognizer>([&](GestureRecognizer& g) {
        if (g.state() == GestureRecognizerState::Began) {
            seenWhenPressBegan = s.inner->log;
        }
    });
    s.inner->addGestureRecognizer(press);
    driver.longPress({60, 60});
    EXPECT_EQ(seenWhenPressBegan, (std::vector<std::string>{"began", "cancelled"}));
    EXPECT_EQ(s.inner->log, (std::vector<std::string>{"began", "cancelled"})) << "cancelled once, the lift not sent";
}

TEST(GestureRecognizer, PanWaitingForTapBeginsOnlyAfterTheTapFailed) {
    GestureScene s;
    TestDriver driver(s.window);
    auto tap = std::make_shared<TapGestureRecognizer>();
    std::vector<std::string> log;
    tap->addTarget(nullptr, [&](GestureRecognizer&) { log.push_back("tap"); });
    auto pan = std::make_shared<PanGestureRecognizer>([&](GestureRecognizer& g) {
        if (g.state() == GestureRecognizerState::Began) {
            log.push_back(tap->state() == GestureRecognizerState::Failed ? "pan after tap failed" : "pan too early");
        }
    });
    // The pan is asked first, so it must hold its recognition until the tap has failed.
    s.inner->addGestureRecognizer(pan);
    s.inner->addGestureRecognizer(tap);
    pan->requireGestureRecognizerToFail(tap);
    driver.drag({{60, 60}, {70, 75}, {100, 100}});
    EXPECT_EQ(log, (std::vector<std::string>{"pan after tap failed"}));
    log.clear();
    driver.tap({60, 60});
    EXPECT_EQ(log, (std::vector<std::string>{"tap"}));
}

TEST(GestureRecognizer, APansSpeedIsItsLastMovementOverAtLeastOneFrame) {
    struct Case {
        const char* name;
        std::vector<Point> path;
        double seconds;
        double speed; // points per second along x at the finger's lift
    };
    const Case cases[] = {
        {"a move a frame", {{60, 60}, {90, 60}, {120, 60}}, 2.0 / 60, 1800},
        // Moves the window reads together: as fast as moving that far in a frame, no faster.
        {"moves read in one batch", {{60, 60}, {90, 60}, {120, 60}}, 0.0001, 1800},
        {"a finger at rest for its last frame", {{60, 60}, {90, 60}, {120, 60}, {120, 60}}, 3.0 / 60, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GestureScene s;
        TestDriver driver(s.window);
        double speed = -1;
        auto pan = std::make_shared<PanGestureRecognizer>(
            [&](GestureRecognizer& g) { speed = static_cast<PanGestureRecognizer&>(g).velocityInView(nullptr).x; });
        s.inner->addGestureRecognizer(pan);
        driver.drag(c.path, c.seconds);
        EXPECT_NEAR(speed, c.speed, 1e-6);
    }
}

TEST(GestureRecognizer, PinchesArbitrateUnlessAllowedTogether) {
    for (bool together : {false, true}) {
        GestureScene s;
        TestDriver driver(s.window);
        auto delegate = std::make_shared<Together>();
        std::vector<std::string> began;
        auto record = [&](const char* name) {
            return [&began, name](GestureRecognizer& g) {
                if (g.state() == GestureRecognizerState::Began) {
                    began.push_back(name);
                }
            };
        };
        auto innerPinch = std::make_shared<PinchGestureRecognizer>(record("inner"));
        auto outerPinch = std::make_shared<PinchGestureRecognizer>(record("outer"));
        if (together) {
            innerPinch->setDelegate(delegate);
        }
        s.inner->addGestureRecognizer(innerPinch);
        s.outer->addGestureRecognizer(outerPinch);
        double lastScale = 0;
        innerPinch->addTarget(
            nullptr, [&](GestureRecognizer& g) { lastScale = static_cast<PinchGestureRecognizer&>(g).scale(); });
        driver.pinch({150, 150}, 40, 120, 8);
        EXPECT_EQ(began, together ? (std::vector<std::string>{"inner", "outer"}) : (std::vector<std::string>{"inner"}))
            << "together " << together;
        EXPECT_NEAR(lastScale, 3, 1e-9);
    }
}

TEST(GestureRecognizer, LongPressBeginsAfterItsDurationOnTheClock) {
    GestureScene s;
    TestDriver driver(s.window);
    std::vector<GestureRecognizerState> states;
    auto press =
        std::make_shared<LongPressGestureRecognizer>([&](GestureRecognizer& g) { states.push_back(g.state()); });
    s.inner->addGestureRecognizer(press);
    driver.tap({60, 60});
    EXPECT_TRUE(states.empty());
    driver.drag({{60, 60}, {61, 60}, {62, 60}}, 1.0);
    // Down at 0 s, moves at 0.5 s (once the press has begun) and at 1 s, up at 1 s.
    using S = GestureRecognizerState;
    EXPECT_EQ(states, (std::vector<S>{S::Began, S::Changed, S::Changed, S::Ended}));

    // With no minimum duration a press begins with the touch: a tap is a whole press.
    states.clear();
    press->setMinimumPressDuration(0);
    driver.tap({60, 60});
    EXPECT_EQ(states, (std::vector<S>{S::Began, S::Ended}));
}
