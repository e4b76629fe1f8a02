// The event synthesizer on the real clock: it taps a control by identifier once it can take the tap (waiting for
// it within a bound), refuses what is hidden, disabled or covered, reaches a window shown above, and drags a finger
// through a path over the time asked.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "Foundation/DispatchQueue.h"
#include "UI/Application.h"
#include "UI/Button.h"
#include "UI/EventSynthesizer.h"
#include "UI/Window.h"

using namespace ui;

namespace {

// A view that records where each touch phase came.
class PathLog : public View {
public:
    using View::View;
    // Takes the first touch of the set, enough for one finger, in this view's own coordinates.
    // They match the window's when the view sits at the window's origin.
    void touchesBegan(const TouchSet& t, Event*) override { log.push_back({"began", t.front()->locationInView(this)}); }
    void touchesMoved(const TouchSet& t, Event*) override { log.push_back({"moved", t.front()->locationInView(this)}); }
    void touchesEnded(const TouchSet& t, Event*) override { log.push_back({"ended", t.front()->locationInView(this)}); }
    std::vector<std::pair<std::string, Point>> log;
};

struct SynthesizerScene {
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 400, 400));
    std::shared_ptr<Button> button = Button::buttonWithType(ButtonType::System);
    int taps = 0;
    std::unique_ptr<EventSynthesizer> synthesizer;
    SynthesizerScene() {
        window->makeKeyAndVisible();
        button->setFrame(Rect(100, 100, 80, 40));
        button->setAccessibilityIdentifier("axButton");
        // The handler captures `this`, so a scene must stay where it was built; a moved one would
        // count taps in the old object.
        button->addTarget(
            nullptr, [this](Control&, Event*) { ++taps; }, kControlEventTouchUpInside);
        window->addSubview(button);
        synthesizer = std::make_unique<EventSynthesizer>(window);
    }
};

// Uses the steady clock, so a change of the system's time cannot upset the bounds checked with it.
double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

TEST(EventSynthesizer, TapsAControlByIdentifierOnceItCanTakeTheTap) {
    SynthesizerScene s;
    EXPECT_TRUE(s.synthesizer->tapViewWithAccessibilityIdentifier("axButton", 1));
    EXPECT_EQ(1, s.taps);

    // Disabled now, enabled a little later on the real clock: the tap waits for it.
    s.button->setEnabled(false);
    // The test itself does nothing to run the main queue, so the waiting tap has to let this block
    // run; otherwise the button would stay disabled until the 2 seconds were up.
    fnd::DispatchQueue::main()->after(0.15, [&] { s.button->setEnabled(true); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(s.synthesizer->tapViewWithAccessibilityIdentifier("axButton", 2));
    // The start is taken just after the block is scheduled, so slightly less than 0.15 s can pass;
    // the bound leaves 0.01 s for that.
    EXPECT_GE(seconds(start), 0.14);
    EXPECT_EQ(2, s.taps);
}

TEST(EventSynthesizer, RefusesWhatIsMissingHiddenDisabledOrCoveredWithinItsBound) {
    SynthesizerScene s;
    auto cover = View::make<View>(Rect(0, 0, 400, 400));
    struct Case {
        const char* name;
        // `mend` undoes `spoil`, because the cases share one scene and the next must start from a
        // button that can be tapped.
        std::function<void()> spoil, mend;
    } cases[] = {
        {"hidden", [&] { s.button->setHidden(true); }, [&] { s.button->setHidden(false); }},
        {"transparent", [&] { s.button->setAlpha(0); }, [&] { s.button->setAlpha(1); }},
        {"disabled", [&] { s.button->setEnabled(false); }, [&] { s.button->setEnabled(true); }},
        {"covered", [&] { s.window->addSubview(cover); }, [&] { cover->removeFromSuperview(); }},
        {"removed", [&] { s.button->removeFromSuperview(); }, [&] { s.window->addSubview(s.button); }},
    };
    for (const Case& c : cases) {
        c.spoil();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(s.synthesizer->tapViewWithAccessibilityIdentifier("axButton", 0.1)) << c.name;
        // A refusal uses up its bound, since the button might still become tappable; the upper
        // limit checks that it does not wait much longer.
        EXPECT_GE(seconds(start), 0.09) << c.name;
        EXPECT_LT(seconds(start), 1.0) << c.name;
        c.mend();
    }
    EXPECT_EQ(0, s.taps);
    EXPECT_FALSE(s.synthesizer->tapViewWithAccessibilityIdentifier("axNothing", 0.05));
    // A tap that works after the last `mend` shows that the refusals came from the spoiled states.
    EXPECT_TRUE(s.synthesizer->tapViewWithAccessibilityIdentifier("axButton", 1));
    EXPECT_EQ(1, s.taps);
}

TEST(EventSynthesizer, ReachesAControlInAWindowShownAbove) {
    SynthesizerScene s;
    auto above = std::make_shared<Window>(Rect(0, 0, 400, 400));
    // One level higher puts this window in front whatever level the scene's window has.
    above->setWindowLevel(s.window->windowLevel() + 1);
    auto button = Button::buttonWithType(ButtonType::System);
    button->setFrame(Rect(10, 300, 100, 40));
    button->setAccessibilityIdentifier("axAbove");
    int taps = 0;
    button->addTarget(
        nullptr, [&](Control&, Event*) { ++taps; }, kControlEventTouchUpInside);
    above->addSubview(button);
    Application::sharedApplication().addWindow(above.get());
    above->setHidden(false);
    EXPECT_TRUE(s.synthesizer->tapViewWithAccessibilityIdentifier("axAbove", 1));
    EXPECT_EQ(1, taps);
    // The window above covers the one below: its button cannot be tapped.
    EXPECT_FALSE(s.synthesizer->tapViewWithAccessibilityIdentifier("axButton", 0.05));
    // The application is shared by the whole process and was given a plain pointer, so the window
    // is taken out before `above` is destroyed.
    Application::sharedApplication().removeWindow(above.get());
}

TEST(EventSynthesizer, DragsAFingerThroughThePathOverTheTimeAsked) {
    SynthesizerScene s;
    auto log = View::make<PathLog>(Rect(0, 0, 400, 400));
    s.window->addSubview(log);
    const auto start = std::chrono::steady_clock::now();
    s.synthesizer->drag({{10, 10}, {50, 20}, {90, 30}}, 0.2);
    EXPECT_GE(seconds(start), 0.19);
    // Three points give four entries: the first begins the touch, the other two move it, and the
    // end repeats the last point.
    const std::vector<std::pair<std::string, Point>> expected{
        {"began", {10, 10}}, {"moved", {50, 20}}, {"moved", {90, 30}}, {"ended", {90, 30}}};
    // Equal sizes must hold before the loop, which indexes both lists by the same `i`.
    ASSERT_EQ(expected.size(), log->log.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].first, log->log[i].first) << i;
        EXPECT_DOUBLE_EQ(expected[i].second.x, log->log[i].second.x) << i;
        EXPECT_DOUBLE_EQ(expected[i].second.y, log->log[i].second.y) << i;
    }
}
