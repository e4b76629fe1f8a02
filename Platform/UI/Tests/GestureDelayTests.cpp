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

// A view under a double-tap recogniser.
struct DoubleTapScene {
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 200, 200));
    std::shared_ptr<TouchLog> view = View::make<TouchLog>(Rect(0, 0, 200, 200));
    std::shared_ptr<TapGestureRecognizer> doubleTap;
    int recognised = 0;
    DoubleTapScene() {
        window->makeKeyAndVisible();
        window->addSubview(view);
        doubleTap = std::make_shared<TapGestureRecognizer>([this](GestureRecognizer&) { ++recognised; });
        doubleTap->setNumberOfTapsRequired(2);
        view->addGestureRecognizer(doubleTap);
    }
};

} // namespace

TEST(GestureRecognizer, DelaysTouchEndsUntilTheGestureIsDecided) {
    struct Case {
        const char* name;
        bool delays, secondTap;
        std::vector<std::string> beforeTimeout, afterTimeout;
        int recognised;
    };
    const Case cases[] = {
        // One tap: the end waits for the double tap to fail, then arrives.
        {"single tap", true, false, {"began"}, {"began", "ended"}, 0},
        // Two taps: the held end of the first becomes a cancellation, as does the second touch.
        {"double tap", true, true, {"began", "began", "cancelled", "cancelled"}, {}, 1},
        // Not delaying: the end arrives at once.
        {"not delayed", false, false, {"began", "ended"}, {"began", "ended"}, 0},
    };
    for (const Case& c : cases) {
        DoubleTapScene s;
        TestDriver driver(s.window);
        s.doubleTap->setDelaysTouchesEnded(c.delays);
        driver.tap({50, 50});
        if (c.secondTap) {
            driver.advance(0.1);
            driver.tap({52, 50});
        }
        EXPECT_EQ(s.view->log, c.beforeTimeout) << c.name;
        driver.advance(0.5);
        if (!c.afterTimeout.empty()) {
            EXPECT_EQ(s.view->log, c.afterTimeout) << c.name;
        } else {
            EXPECT_EQ(s.view->log, c.beforeTimeout) << c.name;
        }
        EXPECT_EQ(s.recognised, c.recognised) << c.name;
        EXPECT_EQ(s.doubleTap->state(), GestureRecognizerState::Possible) << c.name;
    }
}
