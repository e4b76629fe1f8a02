// Touch input for drawing: strokes from the test driver (coalesced, predicted and late-updated samples, ended or
// cancelled), late values reaching recognisers and views, touches dropped at non-finite places, two-finger taps
// and turns, and motion effects following the viewer's offset.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "UI/Device.h"
#include "UI/GestureRecognizer.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;

namespace {

// What a view or recogniser was told, one line per callback: the phase and, per sample, its place and kind.
std::string describeTouch(const Touch& t) {
    // %g keeps six significant digits and drops trailing zeros, so 10.0 is written as "10" and a
    // NaN as "nan". The expected logs in the tests below depend on that form.
    char text[96];
    std::snprintf(text, sizeof text, "%g,%g", t.windowLocation().x, t.windowLocation().y);
    return text;
}

// Each callback reads only touches[0], so the log tells the whole story for a one-finger stroke
// and would leave out a second finger. A late-value update is logged by its count of touches, not
// by place.
class StrokeLog : public View {
public:
    using View::View;
    std::vector<std::string> log;
    void touchesBegan(const TouchSet& touches, Event*) override {
        log.push_back("began " + describeTouch(*touches[0]));
    }
    // Joins everything one move delivers into a single line: first the coalesced samples in order,
    // the touch's own sample last among them, then the predictions marked with "~". A move that
    // brings 12 and 14 and predicts 16 reads "moved 12,10 14,10 ~16,10".
    void touchesMoved(const TouchSet& touches, Event* event) override {
        std::string line = "moved";
        for (const auto& s : event->coalescedTouchesForTouch(touches[0])) {
            line += " " + describeTouch(*s);
        }
        for (const auto& p : event->predictedTouchesForTouch(touches[0])) {
            line += " ~" + describeTouch(*p);
        }
        log.push_back(line);
    }
    void touchesEnded(const TouchSet& touches, Event*) override {
        log.push_back("ended " + describeTouch(*touches[0]));
    }
    void touchesCancelled(const TouchSet& touches, Event*) override {
        log.push_back("cancelled " + describeTouch(*touches[0]));
    }
    void touchesEstimatedPropertiesUpdated(const TouchSet& touches) override {
        log.push_back("view update x" + std::to_string(touches.size()));
    }
};

// A recogniser that keeps the late values it is given and every sample it saw with an estimation index.
class LateValuesRecognizer : public GestureRecognizer {
public:
    // Copies, not pointers, so each entry keeps the values it had when delivered and can be
    // compared after the stroke is over.
    std::vector<Touch> seen, updates;
    // Borrowed from the test, which points it at the view's log so that lines from the recogniser
    // and the view fall into one sequence. Null means nothing is written.
    std::vector<std::string>* log = nullptr;
    void touchesMoved(const TouchSet& touches, Event& event) override {
        for (const auto& s : event.coalescedTouchesForTouch(touches[0])) {
            // Index 0 stands for a sample with nothing estimated, so such samples are passed over.
            if (s->estimationUpdateIndex() != 0) {
                seen.push_back(*s);
            }
        }
    }
    void touchesEstimatedPropertiesUpdated(const TouchSet& touches) override {
        for (const auto& t : touches) {
            updates.push_back(*t);
        }
        if (log) {
            log->push_back("recogniser update x" + std::to_string(touches.size()));
        }
    }
};

// Window and view share one origin and size, so a place in the window is the same place in the
// view. The driver is made last, once the window is visible and holds the view.
struct TouchScene {
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 400, 400));
    std::shared_ptr<StrokeLog> view = View::make<StrokeLog>(Rect(0, 0, 400, 400));
    std::unique_ptr<TestDriver> driver;
    TouchScene() {
        window->makeKeyAndVisible();
        window->addSubview(view);
        driver = std::make_unique<TestDriver>(window);
    }
};

// The time is in seconds from the start of the stroke, not an absolute clock reading. Type, force,
// angles and flags stay at StrokeSample's defaults until a test changes them.
StrokeSample touchSample(double x, double y, double time) {
    StrokeSample s;
    s.location = {x, y};
    s.time = time;
    return s;
}

} // namespace

TEST(Stroke, DeliversCoalescedSamplesWithTheNextMoveAndPredictionsAfterIt) {
    TouchScene s;
    std::vector<StrokeSample> samples{touchSample(10, 10, 0),     touchSample(12, 10, 0.004),
                                      touchSample(14, 10, 0.008), touchSample(16, 10, 0.012),
                                      touchSample(18, 10, 0.016), touchSample(20, 10, 0.020)};
    // The sample at 12 is held until the next real one, at 14, and is listed before it in the same
    // move. The two predicted samples, 16 and 18, make no move of their own: they hang on that
    // same move as its predictions. The sample at 20 is then an ordinary move, and the stroke ends
    // where it was.
    samples[1].coalesced = true;
    samples[3].predicted = true;
    samples[4].predicted = true;
    const double start = s.driver->clock().now();
    s.driver->stroke(samples);
    EXPECT_EQ(s.view->log, (std::vector<std::string>{"began 10,10", "moved 12,10 14,10 ~16,10 ~18,10", "moved 20,10",
                                                     "ended 20,10"}));
    EXPECT_NEAR(s.driver->clock().now() - start, 0.020, 1e-9) << "the clock follows the samples' times";

    s.view->log.clear();
    // A cancelled stroke closes with "cancelled" in place of "ended", at the last sample's
    // location.
    s.driver->stroke({touchSample(50, 50, 0), touchSample(60, 50, 0.01)}, StrokeEnd::Cancelled);
    EXPECT_EQ(s.view->log, (std::vector<std::string>{"began 50,50", "moved 60,50", "cancelled 60,50"}));
}

TEST(Stroke, StylusSamplesCarryForceAnglesTimesAndPreciseLocations) {
    TouchScene s;
    std::vector<Touch> touches;
    // Sits at 100,100 in the window, away from the origin, so that a location in the view and one
    // in the window cannot be mistaken for each other.
    struct Keeper : View {
        using View::View;
        std::vector<Touch>* out = nullptr;
        void touchesMoved(const TouchSet& t, Event* e) override {
            for (const auto& sample : e->coalescedTouchesForTouch(t[0])) {
                out->push_back(*sample);
            }
        }
    };
    auto keeper = View::make<Keeper>(Rect(100, 100, 200, 200));
    // Must be set before the stroke, because touchesMoved writes through the pointer without
    // checking it.
    keeper->out = &touches;
    s.window->addSubview(keeper);
    StrokeSample a = touchSample(150, 150, 0), b = touchSample(160.25, 150.5, 0.01);
    a.type = b.type = TouchType::Stylus;
    b.force = 2.5;
    b.altitudeAngle = 0.7;
    b.azimuthAngle = 1.2;
    const double start = s.driver->clock().now();
    s.driver->stroke({a, b});
    // Sample a begins the touch and is not logged here; only b causes a move, so exactly one touch
    // is kept.
    ASSERT_EQ(touches.size(), 1u);
    const Touch& t = touches[0];
    EXPECT_EQ(t.type(), TouchType::Stylus);
    EXPECT_DOUBLE_EQ(t.maximumPossibleForce(), 4.17);
    EXPECT_DOUBLE_EQ(t.force(), 2.5);
    EXPECT_DOUBLE_EQ(t.altitudeAngle(), 0.7);
    EXPECT_DOUBLE_EQ(t.azimuthAngleInView(nullptr), 1.2);
    // The touch carries the driver's clock: the reading before the stroke plus the sample's own
    // 0.01.
    EXPECT_NEAR(t.timestamp(), start + 0.01, 1e-12);
    // The view's origin is taken off without rounding: 160.25 - 100 = 60.25 and 150.5 - 100 =
    // 50.5.
    EXPECT_EQ(t.preciseLocationInView(keeper.get()), (Point{60.25, 50.5}));
}

TEST(Stroke, LateValuesReachRecognisersAndTheViewAfterTheNextDelivery) {
    TouchScene s;
    auto recognizer = std::make_shared<LateValuesRecognizer>();
    recognizer->log = &s.view->log;
    s.view->addGestureRecognizer(recognizer);
    // With these two settings the recogniser neither takes touches from the view nor holds back
    // their end, so the view's log shows the full stroke.
    recognizer->setCancelsTouchesInView(false);
    recognizer->setDelaysTouchesEnded(false);
    std::vector<StrokeSample> samples{touchSample(10, 10, 0), touchSample(20, 10, 0.01), touchSample(30, 10, 0.02),
                                      touchSample(40, 10, 0.03)};
    samples[1].force = 0.5;
    // Force and azimuth are both estimates, but a final value is given for force alone. Force is
    // therefore the one property that expects an update, and azimuth still counts as estimated
    // once the update has come.
    samples[1].estimatedProperties = kTouchPropertyForce | kTouchPropertyAzimuth;
    samples[1].updatedForce = 1.75;
    samples[2].estimatedProperties = kTouchPropertyForce; // estimated, but no final value ever comes
    s.driver->stroke(samples);

    // The samples at 20 and 30 have estimated properties. The one at 10 begins the touch and the
    // one at 40 has none, so neither is in the list.
    ASSERT_EQ(recognizer->seen.size(), 2u);
    const Touch& first = recognizer->seen[0];
    EXPECT_GT(first.estimationUpdateIndex(), 0);
    EXPECT_EQ(first.estimatedProperties(), kTouchPropertyForce | kTouchPropertyAzimuth);
    EXPECT_EQ(first.estimatedPropertiesExpectingUpdates(), kTouchPropertyForce);
    EXPECT_EQ(recognizer->seen[1].estimatedPropertiesExpectingUpdates(), 0);
    // Indices must differ between samples, since the index is what ties a late update to the
    // sample it corrects.
    EXPECT_NE(recognizer->seen[1].estimationUpdateIndex(), first.estimationUpdateIndex());

    // Only the sample at 20 has a final force. Its update repeats the index and the location
    // 20,10, and carries the force 1.75 in place of 0.5.
    ASSERT_EQ(recognizer->updates.size(), 1u);
    const Touch& update = recognizer->updates[0];
    EXPECT_EQ(update.estimationUpdateIndex(), first.estimationUpdateIndex());
    EXPECT_DOUBLE_EQ(update.force(), 1.75);
    EXPECT_EQ(update.estimatedProperties(), kTouchPropertyAzimuth);
    EXPECT_EQ(update.estimatedPropertiesExpectingUpdates(), 0);
    EXPECT_EQ(update.windowLocation(), (Point{20, 10}));
    // The update for the sample at 20 comes after the move at 30 has been delivered, and reaches
    // the recogniser before the view.
    EXPECT_EQ(s.view->log,
              (std::vector<std::string>{"began 10,10", "moved 20,10", "moved 30,10", "recogniser update x1",
                                        "view update x1", "moved 40,10", "ended 40,10"}));
}

TEST(Window, DropsATouchAtANonFiniteLocationCancellingItIfItHadBegun) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<StrokeSample> samples;
        std::vector<std::string> log;
    };
    // A NaN at the start drops the touch whole, so the finite samples after it log nothing. An
    // infinite place on the way cancels the touch at its last finite place, 20,10, and the sample
    // at 30 is not delivered. A bad coalesced sample is passed on inside the move, and the touch
    // goes on to end normally.
    const Case cases[] = {
        {"at the start", {touchSample(nan, 10, 0), touchSample(20, 10, 0.01), touchSample(30, 10, 0.02)}, {}},
        {"on the way",
         {touchSample(10, 10, 0), touchSample(20, 10, 0.01), touchSample(inf, 10, 0.02), touchSample(30, 10, 0.03)},
         {"began 10,10", "moved 20,10", "cancelled 20,10"}},
        {"a coalesced sample only",
         {touchSample(10, 10, 0), touchSample(nan, nan, 0.01), touchSample(20, 10, 0.02)},
         {"began 10,10", "moved nan,nan 20,10", "ended 20,10"}},
    };
    for (const auto& c : cases) {
        TouchScene s;
        auto samples = c.samples;
        // The case is picked out by its name, so a change to the text in the table has to be made
        // here too.
        if (std::string(c.name) == "a coalesced sample only") {
            samples[1].coalesced = true; // the touch itself stays finite: the sample is the recogniser's to refuse
        }
        s.driver->stroke(samples);
        EXPECT_EQ(s.view->log, c.log) << c.name;
        // The window takes touches again afterwards.
        s.view->log.clear();
        // A plain tap gets through with both its phases, which shows that the dropped touch left
        // no state behind in the window.
        s.driver->tap({5, 5});
        EXPECT_EQ(s.view->log, (std::vector<std::string>{"began 5,5", "ended 5,5"})) << c.name;
    }
}

TEST(TestDriver, TwoFingerTapsCountAndTurnsGoByTheAngleGiven) {
    TouchScene s;
    int doubleTaps = 0, singleTaps = 0;
    auto doubleTap = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++doubleTaps; });
    doubleTap->setNumberOfTapsRequired(2);
    doubleTap->setNumberOfTouchesRequired(2);
    auto singleTap = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++singleTaps; });
    singleTap->setNumberOfTouchesRequired(2);
    // Makes the single tap wait until the double tap can no longer happen; otherwise the first of
    // two taps would count as a single tap as well.
    singleTap->requireGestureRecognizerToFail(doubleTap);
    s.view->addGestureRecognizer(doubleTap);
    s.view->addGestureRecognizer(singleTap);
    s.driver->twoFingerTap({200, 200}, 2);
    // Gives the recognisers time to settle before the counts are read. The single tap further down
    // fires only once the wait for a second tap has run out.
    s.driver->advance(1);
    EXPECT_EQ(doubleTaps, 1);
    EXPECT_EQ(singleTaps, 0);
    s.driver->twoFingerTap({200, 200});
    s.driver->advance(1);
    EXPECT_EQ(doubleTaps, 1);
    EXPECT_EQ(singleTaps, 1);

    double turned = 0;
    // Every callback overwrites the value, so what remains is the rotation last reported. The cast
    // holds because this handler is attached to this one rotation recogniser.
    auto rotation = std::make_shared<RotationGestureRecognizer>(
        [&](GestureRecognizer& g) { turned = static_cast<RotationGestureRecognizer&>(g).rotation(); });
    s.view->addGestureRecognizer(rotation);
    s.driver->rotate({200, 200}, 60, 0.5);
    EXPECT_NEAR(turned, 0.5, 1e-9);
}

TEST(Device, TheViewerOffsetMovesMotionEffectsInPresentationValuesOnly) {
    // Moves "center" by 50 points per unit of offset in each direction, and a colour that has no presentation
    // offset.
    struct Parallax : MotionEffect {
        // The values are offsets from the model, not absolute positions: an offset of 0.5, -0.2
        // gives the point 25, -10.
        std::map<std::string, MotionEffectValue> keyPathsAndRelativeValuesForViewerOffset(Offset o) const override {
            return {{"center", Point{50 * o.horizontal, 50 * o.vertical}},
                    {"backgroundColor", gfx::Color::colorWithRed(1, 0, 0, 1)}};
        }
    };
    // The current device is shared, so an offset set here would tilt views in later tests. The
    // last line of the test puts it back to rest.
    auto device = Device::currentDevice();
    EXPECT_EQ(device->viewerOffset(), Offset{}) << "at rest unless set";
    auto probe = View::make(Rect(-100, -100, 16, 16));
    probe->addMotionEffect(std::make_shared<Parallax>());
    // Returns how far the view is shown from its model position, and checks on the way that the
    // presentation layer and the presentation value agree.
    auto shown = [&] {
        const Point model = probe->layer()->position();
        const Point now = probe->layer()->presentationLayer()->position();
        const auto value = std::get<Point>(probe->layer()->presentationValueForKey("position"));
        EXPECT_EQ(now, value);
        return Point{now.x - model.x, now.y - model.y};
    };
    EXPECT_EQ(shown(), (Point{0, 0}));

    device->setViewerOffset({0.5, -0.2});
    EXPECT_EQ(device->viewerOffset(), (Offset{0.5, -0.2}));
    EXPECT_EQ(shown(), (Point{25, -10}));
    EXPECT_EQ(probe->center(), (Point{-92, -92})) << "the model stays";
    // Moving the model leaves the displacement as it was, because the effect is added to wherever
    // the centre now is.
    probe->setCenter({10, 10});
    EXPECT_EQ(shown(), (Point{25, -10}));
    // A view given an effect while the device is tilted shows it at once.
    auto late = View::make(Rect(0, 0, 4, 4));
    late->addMotionEffect(std::make_shared<Parallax>());
    // The 4 by 4 view has its centre at 2,2, and the effect adds 25,-10, which makes 27,-8.
    EXPECT_EQ(std::get<Point>(late->layer()->presentationValueForKey("position")), (Point{27, -8}));

    device->setViewerOffset({});
    EXPECT_EQ(shown(), (Point{0, 0}));
    device->setViewerOffset({1, 1});
    // At an offset of 1,1 the effect would shift the view by 50,50, so a displacement of zero
    // afterwards can only come from the removal.
    probe->removeMotionEffect(probe->motionEffects().front());
    EXPECT_EQ(shown(), (Point{0, 0})) << "a removed effect no longer moves the view";
    device->setViewerOffset({});
}
