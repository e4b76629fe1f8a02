/*
 * Drives synthetic keys, touches and stylus strokes through a TestDriver and checks what reaches
 * the views at the other end. Each test builds its own scene, in which one recording view fills
 * the window, so touches land on it wherever they fall. Key presses go to the first responder
 * instead, so a test has a view take that role before it types. Results are read after the driver
 * call returns, from the recorder's lists, a text field's state or values set by gesture
 * callbacks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "UI/GestureRecognizer.h"
#include "UI/TestDriver.h"
#include "UI/TextField.h"
#include "UI/Window.h"

using namespace ui;

namespace {

// A responder that records the presses it is sent and the touches (with their coalesced samples) of each move.
class DriverRecorder : public View {
public:
    using View::View;
    // Without this the recorder could not become first responder, and the key test would stop at
    // its first assertion.
    bool canBecomeFirstResponder() const override { return true; }
    void pressesBegan(const std::vector<Press>& presses, Event*) override {
        for (const auto& p : presses) {
            began.push_back(p);
        }
    }
    void touchesBegan(const TouchSet& touches, Event*) override { downs.push_back(*touches.front()); }
    // Keeps copies of the first touch and its coalesced samples, paired per move, so a test can
    // compare them once the stroke is over. Other fingers in the set are not recorded.
    void touchesMoved(const TouchSet& touches, Event* event) override {
        std::vector<Touch> samples;
        for (const auto& t : event->coalescedTouchesForTouch(touches.front())) {
            samples.push_back(*t);
        }
        moves.push_back({*touches.front(), samples});
    }
    std::vector<Press> began;
    std::vector<Touch> downs;
    std::vector<std::pair<Touch, std::vector<Touch>>> moves;
};

// The driver is created last, in the constructor body, when the window is already key and holds
// the recorder.
struct DriverScene {
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 400, 400));
    std::shared_ptr<DriverRecorder> recorder = View::make<DriverRecorder>(Rect(0, 0, 400, 400));
    std::unique_ptr<TestDriver> driver;
    DriverScene() {
        window->makeKeyAndVisible();
        window->addSubview(recorder);
        driver = std::make_unique<TestDriver>(window);
    }
};

} // namespace

TEST(TestDriver, KeyPressesCarryTheirModifiersAndTypedStringsArriveCharacterByCharacter) {
    DriverScene s;
    ASSERT_TRUE(s.recorder->becomeFirstResponder());
    s.driver->pressKey("a", "a", kKeyModifierControl | kKeyModifierShift);
    s.driver->pressKey("Left", "", kKeyModifierAlt);
    s.driver->typeText("Hé\nx\t");
    struct Expected {
        std::string key, characters;
        bool shift, control, alt;
    };
    // The first two entries come from pressKey, the other five from typeText. The capital H
    // arrives with shift set, é is one press although it takes two bytes in UTF-8, and the newline
    // becomes Return with no characters, while Tab keeps its "\t".
    const std::vector<Expected> expected = {{"a", "a", true, true, false},       {"Left", "", false, false, true},
                                            {"H", "H", true, false, false},      {"é", "é", false, false, false},
                                            {"Return", "", false, false, false}, {"x", "x", false, false, false},
                                            {"Tab", "\t", false, false, false}};
    ASSERT_EQ(s.recorder->began.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Press& p = s.recorder->began[i];
        EXPECT_EQ(p.key, expected[i].key) << i;
        EXPECT_EQ(p.characters, expected[i].characters) << i;
        EXPECT_EQ(p.shift, expected[i].shift) << i;
        EXPECT_EQ(p.control, expected[i].control) << i;
        EXPECT_EQ(p.alt, expected[i].alt) << i;
    }

    // In a field, control-A selects all, other control keys type nothing, shift with a move extends.
    auto field = View::make<TextField>(Rect(10, 10, 300, 30));
    // Once the field is first responder, the presses below go to it and no longer to the recorder.
    s.window->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    s.driver->typeText("Hello");
    s.driver->pressKey("c", "c", kKeyModifierControl);
    EXPECT_EQ(field->text(), "Hello");
    s.driver->pressKey("Left", "", kKeyModifierShift);
    // The caret stood at 5, after "Hello"; shift-Left extends the selection back over the "o",
    // giving location 4 and length 1.
    EXPECT_EQ(field->selectedRange(), (Range{4, 1}));
    s.driver->pressKey("a", "a", kKeyModifierControl);
    EXPECT_EQ(field->selectedRange(), (Range{0, 5}));
}

TEST(TestDriver, LongPressTwoFingerTapAndRotationAreRecognised) {
    DriverScene s;
    std::vector<std::string> log;
    // Logging only the Began state gives one entry per press, however many later states the
    // recognizer reports.
    auto longPress = std::make_shared<LongPressGestureRecognizer>([&](GestureRecognizer& g) {
        if (g.state() == GestureRecognizerState::Began) {
            log.push_back("long press");
        }
    });
    auto twoFingers = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer& g) {
        if (g.state() == GestureRecognizerState::Ended) {
            log.push_back("two-finger tap");
        }
    });
    twoFingers->setNumberOfTouchesRequired(2);
    double rotation = 0;
    auto rotate = std::make_shared<RotationGestureRecognizer>(
        [&](GestureRecognizer& g) { rotation = static_cast<RotationGestureRecognizer&>(g).rotation(); });
    for (const auto& r : std::vector<GestureRecognizerRef>{longPress, twoFingers, rotate}) {
        s.recorder->addGestureRecognizer(r);
    }
    s.recorder->setMultipleTouchEnabled(true);

    s.driver->tap({100, 100});
    // A plain tap is too short for the long press and one finger short of the two-finger tap.
    EXPECT_TRUE(log.empty());
    s.driver->longPress({100, 100});
    s.driver->twoFingerTap({200, 200});
    s.driver->rotate({200, 200}, 50, 0, M_PI / 3, 12);
    // The rotation also uses two fingers on the same view, yet must add no entry to the log.
    EXPECT_EQ(log, (std::vector<std::string>{"long press", "two-finger tap"}));
    EXPECT_NEAR(rotation, M_PI / 3, 1e-6);
}

TEST(TestDriver, StylusStrokesCarryForceAnglesAndCoalescedSamples) {
    DriverScene s;
    std::vector<TouchSample> samples;
    for (int i = 0; i < 8; ++i) {
        // Every field changes with each step, so a dropped, repeated or reordered sample shows up:
        // x runs from 50 to 120, force from 0.5 to 2.25, altitude from 1.0 down to 0.65 and
        // azimuth from 0 to 0.7.
        samples.push_back({{50.0 + 10 * i, 100}, 0.5 + 0.25 * i, 1.0 - 0.05 * i, 0.1 * i});
    }
    s.driver->stylusStroke(samples, 0.35, 3);

    ASSERT_EQ(s.recorder->downs.size(), 1u);
    const Touch& down = s.recorder->downs[0];
    EXPECT_EQ(down.type(), TouchType::Stylus);
    EXPECT_EQ(down.force(), 0.5);
    EXPECT_DOUBLE_EQ(down.maximumPossibleForce(), 4.17);
    // Seven samples after the first arrive in moves of three, three and one; each move's touch is the last of its
    // samples, which come in order with rising timestamps.
    ASSERT_EQ(s.recorder->moves.size(), 3u);
    // Starts at 1 because sample 0 was delivered as the touch down.
    std::size_t next = 1;
    double lastTime = down.timestamp();
    for (const auto& [touch, coalesced] : s.recorder->moves) {
        // Here next is 1, 4 and 7 at the start of the three moves, so only the last one holds a
        // single sample.
        EXPECT_EQ(coalesced.size(), next == 7 ? 1u : 3u);
        for (const Touch& sample : coalesced) {
            const TouchSample& want = samples[next++];
            EXPECT_EQ(sample.windowLocation(), want.location);
            EXPECT_DOUBLE_EQ(sample.force(), want.force);
            EXPECT_DOUBLE_EQ(sample.altitudeAngle(), want.altitudeAngle);
            EXPECT_DOUBLE_EQ(sample.azimuthAngleInView(nullptr), want.azimuthAngle);
            EXPECT_EQ(sample.type(), TouchType::Stylus);
            // Strictly later, also across moves: the first sample is compared with the touch down,
            // and each one after it with its predecessor.
            EXPECT_GT(sample.timestamp(), lastTime);
            lastTime = sample.timestamp();
        }
        EXPECT_EQ(touch.windowLocation(), coalesced.back().windowLocation());
        EXPECT_DOUBLE_EQ(touch.timestamp(), coalesced.back().timestamp());
    }
    // 1 + 3 + 3 + 1 = 8, so no sample was lost.
    EXPECT_EQ(next, samples.size());
}
