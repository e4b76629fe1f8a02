// The drawing recogniser on its own: the one touch it follows, the states it reports with zero-lag input, the
// samples it hands out (finger and stylus, coalesced and predicted, late updates), and that a finger left down
// when the followed one lifts never continues the finished stroke.
#include <gtest/gtest.h>

#include <cmath>

#include "CanvasTestSupport.h"
#include "CanvasTouchTestSupport.h"
#include "Foundation/MainLoop.h"
#include "UI/Application.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDLongPressGestureRecognizer.h"
#include "VDPanGestureRecognizer.h"

namespace {

using canvastest::sampleAt;

using ui::GestureRecognizerState;
using ui::Point;
using ui::TouchPhase;

// Entry i of states and entry i of samples come from the same report, since each state callback
// appends one entry to both lists. The updated list simply grows over all reports, with no mark of
// which one a point came from. A test that clears just one of the paired lists can no longer match
// them by index.
struct Recorder : VDPanGestureRecognizerZeroLagHandler {
    std::vector<GestureRecognizerState> states;
    std::vector<std::vector<VDInputPoint>> samples; // the samples of each report
    std::vector<VDInputPoint> updated;
    void vd_gestureRecognizerDidUpdateState(VDPanGestureRecognizer& r, GestureRecognizerState state) override {
        states.push_back(state);
        // The empty list goes in before the enumeration, so a report that hands out no samples
        // still takes its slot and the lists stay in step.
        samples.emplace_back();
        r.enumerateInputPointsWithBlock([&](const VDInputPoint& p) { samples.back().push_back(p); });
    }
    void vd_gestureRecognizerDidUpdatePointProperties(VDPanGestureRecognizer& r) override {
        // The late points are copied here, inside the callback, because the recogniser gives them
        // out only while this report lasts.
        r.enumerateUpdatedInputPointsWithBlock([&](const VDInputPoint& p) { updated.push_back(p); });
    }
};

// The view's origin is at (100, 100) in the window, so a touch sent at window point (150, 150) is
// reported as (50, 50). Zero-lag input is on by default here; a test of the platform's own path
// has to switch it off first.
class PanRecognizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_shared<ui::Window>(ui::Rect(0, 0, 768, 1024));
        window->makeKeyAndVisible();
        driver = std::make_unique<ui::TestDriver>(window);
        view = ui::View::make(ui::Rect(100, 100, 400, 400));
        window->addSubview(view);
        pan = std::make_shared<VDPanGestureRecognizer>();
        pan->setMaximumNumberOfTouches(1);
        pan->setZeroLagEnabled(true);
        pan->setZeroLagTarget(recorder);
        view->addGestureRecognizer(pan);
    }

    // Fingers placed, moved and lifted by hand, for the cases the driver's gestures do not make.
    ui::TouchRef touchAt(Point p) {
        auto t = std::make_shared<ui::Touch>();
        t->setWindowLocation(p);
        t->setWindowLocation(p);
        t->setWindow(window.get());
        return t;
    }
    // Every touch of one call shares the phase and the timestamp of the event, so touches in
    // different phases need separate calls.
    void send(const std::vector<ui::TouchRef>& touches, TouchPhase phase) {
        ui::Event event;
        for (const auto& t : touches) {
            t->setPhase(phase);
            t->setTimestamp(driver->clock().now());
        }
        event.setTouches(touches);
        event.setTimestamp(driver->clock().now());
        ui::Application::sharedApplication().sendEvent(event);
        // Work that the event left on the main loop runs before send returns, so a test can check
        // the recorder straight afterwards.
        fnd::MainLoop::drain();
        // The clock moves on by one frame, a sixtieth of a second, after the event, which gives
        // the next event a later timestamp.
        driver->advance(1.0 / 60);
    }
    void move(const ui::TouchRef& t, Point p) {
        // The new location has to be set first, because the event carries the touch as it stands
        // when it is sent.
        t->setWindowLocation(p);
        send({t}, TouchPhase::Moved);
    }

    std::shared_ptr<ui::Window> window;
    std::unique_ptr<ui::TestDriver> driver;
    ui::ViewRef view;
    std::shared_ptr<VDPanGestureRecognizer> pan;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(PanRecognizerTest, ZeroLagReportsEveryStateFromTheFirstSample) {
    std::vector<ui::StrokeSample> samples;
    // The samples lie at x = 150, 160, 170 and 180, 0.02 s apart. They give one Began and three
    // Changed reports, and the lift adds the Ended, so four samples make five states.
    for (int i = 0; i < 4; ++i) {
        samples.push_back(sampleAt({150.0 + 10 * i, 150}, 0.02 * i, 1.0));
    }
    driver->stroke(samples);
    using S = GestureRecognizerState;
    EXPECT_EQ(recorder->states, (std::vector<S>{S::Began, S::Changed, S::Changed, S::Changed, S::Ended}));
    ASSERT_FALSE(recorder->samples.empty());
    // The first report already carries the touch-down sample, in the view's coordinates.
    ASSERT_EQ(recorder->samples[0].size(), 1u);
    EXPECT_EQ(recorder->samples[0][0].position, Point(50, 50));
    // The platform pan never saw the touches.
    EXPECT_EQ(pan->state(), GestureRecognizerState::Possible);

    // Only the states are cleared, so the samples of the first stroke stay in front and the two
    // lists no longer pair up; nothing below reads the samples.
    recorder->states.clear();
    driver->stroke(samples, ui::StrokeEnd::Cancelled);
    EXPECT_EQ(recorder->states.front(), S::Began);
    EXPECT_EQ(recorder->states.back(), S::Cancelled);
}

TEST_F(PanRecognizerTest, SamplesCarryFingerOrStylusAnglesAndTheirKind) {
    struct Case {
        ui::TouchType type;
        double altitude, azimuth;
    };
    // Both cases are fed the same angles, 0.6 and 1.2. The stylus must hand them on, while the
    // finger must report the fixed values 0.9 and 0.0 whatever its touch says.
    for (const Case c : {Case{ui::TouchType::Direct, 0.9, 0.0}, Case{ui::TouchType::Stylus, 0.6, 1.2}}) {
        recorder->samples.clear();
        ui::StrokeSample a = sampleAt({150, 150}, 0, 0.5, c.type);
        a.altitudeAngle = 0.6;
        a.azimuthAngle = 1.2;
        ui::StrokeSample b = a, coalesced = a, predicted = a;
        coalesced.location = {160, 150};
        coalesced.time = 0.01;
        coalesced.coalesced = true;
        b.location = {170, 150};
        b.time = 0.02;
        predicted.location = {180, 150};
        predicted.time = 0.03;
        predicted.predicted = true;
        // The coalesced and the predicted sample travel with b, so the stroke's second report
        // holds three points in time order, at window x = 160, 170 and 180.
        driver->stroke({a, coalesced, b, predicted});
        ASSERT_GE(recorder->samples.size(), 2u);
        const auto& move = recorder->samples[1];
        ASSERT_EQ(move.size(), 3u);
        // The point of b itself also comes out flagged as coalesced, although only the 160 sample
        // was marked so in the input.
        EXPECT_TRUE(move[0].coalesced && move[1].coalesced);
        EXPECT_TRUE(move[2].predicted && !move[2].coalesced);
        EXPECT_EQ(move[1].position, Point(70, 50));
        for (const auto& p : move) {
            EXPECT_DOUBLE_EQ(p.altitudeAngle, c.altitude);
            EXPECT_DOUBLE_EQ(p.azimuthAngle, c.azimuth);
            EXPECT_EQ(p.isStylus, c.type == ui::TouchType::Stylus);
            EXPECT_DOUBLE_EQ(p.pressure, 0.5);
        }
    }
    EXPECT_EQ(VDPanGestureRecognizer().currentInputPoint().position, Point(0, 0)); // no touch followed
}

TEST_F(PanRecognizerTest, LateValuesAreReadableOnlyDuringTheirReport) {
    // Outside a report there is no list of late touches and the enumeration raises. The same check
    // after the stroke shows that the list is dropped again once the report is over.
    EXPECT_EQ(canvastest::reasonOf([&] { pan->enumerateUpdatedInputPointsWithBlock([](const VDInputPoint&) {}); }),
              "_transientUpdatedTouches == ((void *)0)");
    ui::StrokeSample a = sampleAt({150, 150}, 0, 0.3);
    ui::StrokeSample b = sampleAt({170, 150}, 0.02, 0.3);
    // Only the middle sample calls its force an estimate: it is first delivered as 0.3 and later
    // corrected to 0.8. Three samples therefore lead to exactly one updated point, and its index
    // is not zero.
    b.estimatedProperties = ui::kTouchPropertyForce;
    b.updatedForce = 0.8;
    driver->stroke({a, b, sampleAt({190, 150}, 0.04, 0.3)});
    ASSERT_EQ(recorder->updated.size(), 1u);
    EXPECT_DOUBLE_EQ(recorder->updated[0].pressure, 0.8);
    EXPECT_NE(recorder->updated[0].estimationIndex, 0);
    EXPECT_EQ(canvastest::reasonOf([&] { pan->enumerateUpdatedInputPointsWithBlock([](const VDInputPoint&) {}); }),
              "_transientUpdatedTouches == ((void *)0)");
}

TEST_F(PanRecognizerTest, OtherFingersNeverJoinOrContinueTheStroke) {
    using S = GestureRecognizerState;
    auto first = touchAt({150, 150});
    send({first}, TouchPhase::Began);
    auto second = touchAt({300, 300});
    send({second}, TouchPhase::Began); // a second finger adds nothing
    move(second, {310, 300});
    send({second}, TouchPhase::Ended); // and lifting it ends nothing
    move(first, {160, 150});
    EXPECT_EQ(recorder->states, (std::vector<S>{S::Began, S::Changed}));
    // The second report belongs to the first finger: window (160, 150) less the view's origin
    // (100, 100) is (60, 50).
    EXPECT_EQ(recorder->samples[1][0].position, Point(60, 50));

    // The followed finger lifts while another is down: the stroke ends once, and the other finger, a third one
    // landing meanwhile, and their lifting report nothing.
    auto third = touchAt({320, 320});
    // The third finger must land before the first one lifts, so that the view still has a touch on
    // it when the stroke ends.
    send({third}, TouchPhase::Began);
    send({first}, TouchPhase::Ended);
    EXPECT_EQ(recorder->states.back(), S::Ended);
    // The count is taken after the Ended report. Everything from here until the third and fifth
    // fingers lift has to leave it as it is.
    const auto reports = recorder->states.size();
    move(third, {330, 320});
    auto fourth = touchAt({200, 200});
    send({fourth}, TouchPhase::Began);
    move(fourth, {210, 200});
    send({fourth}, TouchPhase::Ended);
    auto fifth = touchAt({220, 220}); // the third finger is still down
    send({fifth}, TouchPhase::Began);
    move(fifth, {240, 220});
    send({third, fifth}, TouchPhase::Ended);
    EXPECT_EQ(recorder->states.size(), reports);

    // Once all are up, a new finger starts a new stroke.
    auto sixth = touchAt({150, 250});
    send({sixth}, TouchPhase::Began);
    send({sixth}, TouchPhase::Ended);
    // A touch that goes down and straight up gives two reports, Began and Ended; the Began sits at
    // index reports, the first one after the old count.
    EXPECT_EQ(recorder->states.size(), reports + 2);
    EXPECT_EQ(recorder->states[reports], S::Began);
}

TEST_F(PanRecognizerTest, WithoutZeroLagTheStrokeAlsoEndsWithTheFollowedFinger) {
    pan->setZeroLagEnabled(false);
    std::vector<GestureRecognizerState> actions;
    // With zero-lag input off, the states arrive through the ordinary action target, so they are
    // collected here instead of in the recorder.
    pan->addTarget(nullptr, [&](ui::GestureRecognizer& r) { actions.push_back(r.state()); });
    auto first = touchAt({150, 150});
    send({first}, TouchPhase::Began);
    move(first, {180, 150});
    move(first, {200, 150});
    auto second = touchAt({300, 300});
    send({second}, TouchPhase::Began);
    send({first}, TouchPhase::Ended);
    // How many actions the moves cause is left open; only the last state, and the silence after
    // it, are fixed.
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.back(), GestureRecognizerState::Ended);
    const auto count = actions.size();
    move(second, {320, 300});
    send({second}, TouchPhase::Ended);
    EXPECT_EQ(actions.size(), count);
    EXPECT_TRUE(recorder->states.empty()); // the zero-lag target hears nothing without zero-lag input
}

TEST(LongPressRecognizerTest, RemembersWhetherAFingerOrAStylusTouched) {
    auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 768, 1024));
    window->makeKeyAndVisible();
    ui::TestDriver driver(window);
    auto press = std::make_shared<VDLongPressGestureRecognizer>();
    // With no minimum duration the press can begin at touch-down, so a stroke of 0.05 s is long
    // enough.
    press->setMinimumPressDuration(0);
    std::vector<GestureRecognizerState> states;
    press->addTarget(nullptr, [&](ui::GestureRecognizer& r) { states.push_back(r.state()); });
    window->addGestureRecognizer(press);
    driver.stroke(
        {sampleAt({100, 100}, 0, 1, ui::TouchType::Stylus), sampleAt({102, 100}, 0.05, 1, ui::TouchType::Stylus)});
    EXPECT_EQ(press->touchType(), 2);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), GestureRecognizerState::Began);
    // The finger's tap replaces the 2 left by the stylus with 0. Both values are read after the
    // touch has ended, so the type has to outlive the press.
    driver.tap({100, 100});
    EXPECT_EQ(press->touchType(), 0);
}

} // namespace
