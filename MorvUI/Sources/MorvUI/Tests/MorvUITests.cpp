/*
 * Exercises the device queries, the parallax effect, the bordered view and the corner-radius view
 * against known numbers. The device tests override the process-wide current device, and a query
 * may keep its answer, so a change of device goes with a reset of the kept answers, which
 * PoseAsDevice does at both ends of a scope. The application-active query and the main screen are
 * shared in the same way and are put back by the test that sets them. The view tests read rendered
 * pixels, or step a test driver and compare model layer values with presentation values.
 */
#include <gtest/gtest.h>

#include <optional>

#include "DeviceAdditions.h"
#include "Foundation/Device.h"
#include "MorvUI/MVBorderedView.h"
#include "MorvUI/MVParallaxMotionEffect.h"
#include "MorvUI/UIDeviceAdditions.h"
#include "MorvUI/VDAnimatableCornerRadiusView.h"
#include "UI/Renderer.h"
#include "UI/TestDriver.h"

namespace {

// Poses as a device for one test and forgets the answers kept for the process on both ends.
class PoseAsDevice {
public:
    // The model follows the idiom but the machine identifier is passed separately, so a test can
    // pair a tablet idiom with an iPhone identifier and see which of the two a query reads.
    explicit PoseAsDevice(fnd::UserInterfaceIdiom idiom, std::string machine, std::string version = "10.3") {
        fnd::Device d;
        d.userInterfaceIdiom = idiom;
        d.model = idiom == fnd::UserInterfaceIdiom::Pad ? "iPad" : "iPhone";
        d.machine = std::move(machine);
        d.systemVersion = std::move(version);
        fnd::Device::setCurrentForTesting(d);
        // Without this reset an answer kept before the pose would still be given during it.
        ex_resetDeviceInformationForTesting();
    }
    // Clears the override instead of restoring an earlier one, so poses don't nest: the end of an
    // inner one would end the outer one too.
    ~PoseAsDevice() {
        fnd::Device::setCurrentForTesting(std::nullopt);
        ex_resetDeviceInformationForTesting();
    }
};

ui::Device& device() {
    return *ui::Device::currentDevice();
}

} // namespace

// Changes the device by hand, since PoseAsDevice would also reset the kept answer, which is the
// very thing under test. The tablet answer survives the switch to a phone, while the short name
// follows it at once.
TEST(DeviceInformation, TheTabletAnswerIsKeptForTheProcess) {
    ex_resetDeviceInformationForTesting();
    EXPECT_TRUE(ex_isiPad(device())); // this machine presents itself as a tablet
    fnd::Device phone;
    phone.userInterfaceIdiom = fnd::UserInterfaceIdiom::Phone;
    phone.model = "iPhone";
    fnd::Device::setCurrentForTesting(phone);
    EXPECT_TRUE(ex_isiPad(device()));
    EXPECT_EQ(ex_deviceLocalizedShortName(device()), "iPhone");
    // The EXPECT checks above don't end the test when they fail, so this cleanup is reached and
    // the phone doesn't leak into later tests.
    fnd::Device::setCurrentForTesting(std::nullopt);
    ex_resetDeviceInformationForTesting();
}

// Versions compare component by component. "10.3" is above "9.1" because 10 > 9, where a text
// comparison would put '1' before '9'. "9.0.2" is below "9.1" because 0 < 1 settles it before the
// 2 counts. "10.3" is below "10.3.1", so an absent component ranks below a 1.
TEST(DeviceInformation, SystemVersionsCompareNumerically) {
    struct Case {
        const char* system;
        const char* asked;
        bool expected;
    };
    const Case cases[] = {
        {"9.10", "9.1", true}, {"9.0.2", "9.1", false},   {"9.1", "9.1", true},
        {"10.3", "9.1", true}, {"10.3", "10.3.1", false}, {"8.4", "9.0", false},
    };
    for (const auto& c : cases) {
        // Built and destroyed in each round, so no row sees an answer kept from the row before.
        PoseAsDevice pose(fnd::UserInterfaceIdiom::Pad, "iPad5,3", c.system);
        EXPECT_EQ(ex_osVersionGreaterOrEqualTo(device(), c.asked), c.expected) << c.system << " vs " << c.asked;
    }
    // 9.0.2 lies between 9 and 9.1, so it tells those two thresholds apart.
    PoseAsDevice pose(fnd::UserInterfaceIdiom::Pad, "iPad5,3", "9.0.2");
    EXPECT_TRUE(ex_osVersionGreaterOrEqualTo9(device()));
    EXPECT_FALSE(ex_osVersionGreaterOrEqualTo9_1(device()));
    EXPECT_TRUE(ex_osVersionGreaterOrEqualTo4(device()));
}

// The idiom stays Pad on each row, so only the machine identifier can change the results. The 5,2
// and 5,3 tablets differ in the first flag alone, which shows that the minor number counts as well
// as the major one.
TEST(DeviceInformation, HardwareGenerationsFromTheMachineIdentifier) {
    struct Case {
        const char* machine;
        // Rows fill these flags by position, and the checks below run in another order, so go by
        // the names when adding a row. The phone4S flag is false for the tablets, while phone3GS
        // and phone4 are true for them and for "x86_64".
        bool a8x, phone4S, phone3GS, phone4, pad2, pad3;
    };
    const Case cases[] = {
        {"iPad5,3", true, false, true, true, true, true},
        {"iPad5,2", false, false, true, true, true, true},
        {"iPad6,7", true, false, true, true, true, true},
        {"iPad1,1", false, false, true, true, false, false},
        {"iPad11,1", true, false, true, true, true, true}, // a later model, not a first-generation one
        {"iPhone7,2", false, true, true, true, false, false},
        {"iPhone8,1", true, true, true, true, false, false},
        {"iPhone3,1", false, false, true, true, false, false},
        {"iPhone10,3", true, true, false, false, false, false}, // substring tests see "iPhone1"
        {"iPod5,1", false, true, true, true, false, false},
        {"x86_64", false, false, true, true, false, false},
    };
    for (const auto& c : cases) {
        PoseAsDevice pose(fnd::UserInterfaceIdiom::Pad, c.machine);
        SCOPED_TRACE(c.machine);
        EXPECT_EQ(ex_isA8XOrGreater(device()), c.a8x);
        EXPECT_EQ(ex_isiPhone4SOrGreater(device()), c.phone4S);
        EXPECT_EQ(ex_isiPad2OrGreater(device()), c.pad2);
        EXPECT_EQ(ex_isiPad3OrGreater(device()), c.pad3);
        EXPECT_EQ(ex_isiPhone3GSOrGreater(device()), c.phone3GS);
        EXPECT_EQ(ex_isiPhone4OrGreater(device()), c.phone4);
    }
    PoseAsDevice simulator(fnd::UserInterfaceIdiom::Pad, "x86_64");
    // The outputs start with values a failed parse must overwrite: Unknown, 0 and 0 afterwards
    // show that failure resets them and doesn't leave them untouched.
    EXDeviceFamily family = EXDeviceFamily::iPad;
    long major = 7, minor = 7;
    EXPECT_FALSE(_parseDeviceMode(device(), &family, &major, &minor));
    EXPECT_EQ(family, EXDeviceFamily::Unknown);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
    // Each output pointer may be null; the result is still returned.
    EXPECT_FALSE(_parseDeviceMode(device(), nullptr, nullptr, nullptr));
}

// The order matters: the first check needs the state to be Background and no query installed, so
// that its true answer can't come from an active application.
TEST(DeviceInformation, GPUHapticsScreenAndStatusBar) {
    auto& app = ui::Application::sharedApplication();
    app.setApplicationState(ui::ApplicationState::Background);
    EXPECT_TRUE(ex_isGPUAvailable(device())); // no application-active query installed yet: no application object
    // The query the application shell installs at launch.
    ex_setApplicationActiveQuery(
        [] { return ui::Application::sharedApplication().applicationState() == ui::ApplicationState::Active; });
    // The state is still Background, so the query just installed now answers false.
    EXPECT_FALSE(ex_isGPUAvailable(device()));
    EXPECT_FALSE(ex_isGPUAvailable()); // one answer: the base library's
    // The switch outranks the query: the answer turns true although the application is still in
    // the background. It is turned off again before the state becomes Active, so the next true
    // comes from the state.
    ex_setGPUAvailabilityCheckDisabled(device(), true);
    EXPECT_TRUE(ex_isGPUAvailable(device()));
    EXPECT_TRUE(ex_isGPUAvailabilityCheckDisabled());
    ex_setGPUAvailabilityCheckDisabled(device(), false);
    app.setApplicationState(ui::ApplicationState::Active);
    EXPECT_TRUE(ex_isGPUAvailable(device()));
    // The query is held outside this test, so it is taken out again for the tests that follow.
    ex_setApplicationActiveQuery(nullptr);

    {
        PoseAsDevice phone(fnd::UserInterfaceIdiom::Phone, "iPhone9,1");
        EXPECT_TRUE(ex_supportsHapticFeedback(device()));
    }
    {
        // Same machine as in the block above with only the system version lowered from 10.3 to
        // 9.3, so the hardware alone isn't enough.
        PoseAsDevice phone(fnd::UserInterfaceIdiom::Phone, "iPhone9,1", "9.3");
        EXPECT_FALSE(ex_supportsHapticFeedback(device()));
    }
    EXPECT_FALSE(ex_supportsHapticFeedback(device()));
    EXPECT_TRUE(ex_hasRetinaDisplay(device()));
    EXPECT_FALSE(ex_has4InchDisplay(device()));
    // The answer differs from the check just before without any reset, so this one is worked out
    // from the current screen and not kept.
    ui::Screen::setMainScreenForTesting(ui::Rect(0, 0, 320, 568), 2);
    EXPECT_TRUE(ex_has4InchDisplay(device()));
    ui::Screen::setMainScreenForTesting(std::nullopt);
    EXPECT_EQ(ex_statusBarHeight(app), 20);
    EXPECT_EQ(ex_deviceName(device()).empty(), false);
}

TEST(ParallaxMotionEffect, ShiftsScaledByDeviceAndAmplitude) {
    struct Case {
        fnd::UserInterfaceIdiom idiom;
        bool scaling;
        double amplitude;
        ui::Point expected;
    };
    const Case cases[] = {
        {fnd::UserInterfaceIdiom::Phone, true, 28, {14, -14}},
        {fnd::UserInterfaceIdiom::Pad, true, 28, {28, -28}},
        {fnd::UserInterfaceIdiom::Phone, false, 28, {28, -28}},
        {fnd::UserInterfaceIdiom::Pad, true, -10, {-10, 10}},
    };
    for (const auto& c : cases) {
        // The machine identifier is a tablet's on the phone rows too, so it can't be what selects
        // the halving.
        PoseAsDevice pose(c.idiom, "iPad5,3");
        auto effect = MVParallaxMotionEffect::parallaxEffectWithAmplitude(c.amplitude);
        effect->setDeviceScalingEnabled(c.scaling);
        auto values = effect->keyPathsAndRelativeValuesForViewerOffset({1, -1});
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(std::get<ui::Point>(values.at("center")), c.expected);
        // A viewer at rest still yields an entry holding a zero point, not an empty map; at()
        // would throw if the key were absent.
        auto rest = effect->keyPathsAndRelativeValuesForViewerOffset({0, 0});
        EXPECT_EQ(std::get<ui::Point>(rest.at("center")), (ui::Point{0, 0}));
    }
    // Each axis has its own amplitude: 0.5 * 10 = 5 and 0.5 * 20 = 10. Nothing is halved, as no
    // pose is active and this machine presents itself as a tablet.
    auto effect = MVParallaxMotionEffect::parallaxEffectWithHorizontalAmplitude(10, 20, "position");
    EXPECT_EQ(std::get<ui::Point>(effect->keyPathsAndRelativeValuesForViewerOffset({0.5, 0.5}).at("position")),
              (ui::Point{5, 10}));
    // With both key paths the colour wins, and it is made from the offset alone.
    effect->setColorKeyPath("backgroundColor");
    auto values = effect->keyPathsAndRelativeValuesForViewerOffset({1, 0.5});
    // A single entry means that "position" is left out, not merely listed beside the colour.
    ASSERT_EQ(values.size(), 1u);
    // The offset {1, 0.5} becomes red 0.5 and green 0.25, half of each component; the amplitudes
    // 10 and 20 don't enter.
    EXPECT_EQ(std::get<gfx::Color>(values.at("backgroundColor")), gfx::Color::colorWithRed(0.5, 0.25, 0, 0.5));
}

TEST(BorderedView, DrawsItsLinesAndRedrawsOnlyOnChange) {
    const auto red = gfx::Color::colorWithRed(1, 0, 0, 1);
    const auto green = gfx::Color::colorWithRed(0, 1, 0, 1);
    const auto blue = gfx::Color::colorWithRed(0, 0, 1, 1);
    // Drawn at scale 1, one pixel row is one point. With a border of 2 in a height of 40, the
    // bottom border takes rows 38 and 39, the inner line rows 36 and 37, and row 35 stays clear.
    auto view = std::make_shared<MVBorderedView>(ui::Rect(0, 0, 10, 40));
    EXPECT_EQ(view->borderSize(), 1.0);
    view->setBorderSize(2);
    view->setBottomBorderColor(red);
    view->setBottomInnerColor(green);
    view->setTopInnerColor(blue); // no top border colour: nothing at the top
    auto image = ui::renderView(*view, 1);
    EXPECT_EQ(ui::pixelAt(image, 5, 35).a, 0);
    EXPECT_EQ(ui::pixelAt(image, 5, 36), (ui::Pixel{0, 255, 0, 255}));
    EXPECT_EQ(ui::pixelAt(image, 5, 37), (ui::Pixel{0, 255, 0, 255}));
    EXPECT_EQ(ui::pixelAt(image, 5, 38), (ui::Pixel{255, 0, 0, 255}));
    EXPECT_EQ(ui::pixelAt(image, 5, 39), (ui::Pixel{255, 0, 0, 255}));
    EXPECT_EQ(ui::pixelAt(image, 5, 2).a, 0);
    // Rendering has used up the pending redraw, which gives the checks below a clean start.
    EXPECT_FALSE(view->layer()->needsDisplay());

    // Setting a value the view already has must not ask for a redraw.
    view->setBottomBorderColor(red);
    view->setBorderSize(2);
    EXPECT_FALSE(view->layer()->needsDisplay());
    view->setTopBorderColor(red);
    EXPECT_TRUE(view->layer()->needsDisplay());
    // The top border now fills rows 0 and 1, and the blue inner colour stored earlier appears
    // below it in rows 2 and 3 without being set again.
    image = ui::renderView(*view, 1);
    EXPECT_EQ(ui::pixelAt(image, 5, 1), (ui::Pixel{255, 0, 0, 255}));
    EXPECT_EQ(ui::pixelAt(image, 5, 3), (ui::Pixel{0, 0, 255, 255}));
}

namespace {

// Counts the radius updates and passes each one on, so the view behaves as the base class does.
class CountingCornerView : public VDAnimatableCornerRadiusView {
public:
    using VDAnimatableCornerRadiusView::VDAnimatableCornerRadiusView;
    int updates = 0;
    void updateCornerRadius() override {
        ++updates;
        VDAnimatableCornerRadiusView::updateCornerRadius();
    }
};

} // namespace

// A capsule's radius is half the shorter side: 40 by 120 gives 20, 200 by 60 gives 30 and 200 by
// 100 gives 50.
TEST(AnimatableCornerRadiusView, CapsuleFollowsTheSizeAndRadiusAnimatesWithTheBounds) {
    auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 400, 400));
    ui::TestDriver driver(window);
    auto view = std::make_shared<CountingCornerView>(ui::Rect(0, 0, 40, 120));
    window->addSubview(view);
    view->setCornerRadius(VDAnimatableCornerRadiusView::kCapsuleCornerRadius);
    EXPECT_EQ(view->layer()->cornerRadius(), 20);
    view->setFrame(ui::Rect(0, 0, 200, 60));
    // The new radius is read only after a layout pass, so the pass is forced here.
    view->layoutIfNeeded();
    EXPECT_EQ(view->layer()->cornerRadius(), 30);

    // The counter is zeroed so that it shows whether setting the same radius again causes an
    // update; none is expected.
    view->updates = 0;
    view->setCornerRadius(VDAnimatableCornerRadiusView::kCapsuleCornerRadius);
    EXPECT_EQ(view->updates, 0);

    // Outside an animation block the radius changes at once.
    view->setCornerRadius(8);
    EXPECT_FALSE(view->layer()->hasRunningAnimations());

    // Inside one it runs with the bounds animation's duration and curve, and the completion waits for both.
    std::optional<bool> finished;
    // Set outside the block, so the animation below starts from the capsule radius for a height of
    // 60, which is 30.
    view->setCornerRadius(VDAnimatableCornerRadiusView::kCapsuleCornerRadius);
    ui::View::animateWithDuration(
        0.4, 0, ui::kAnimationOptionCurveLinear,
        [&] {
            // The block changes the frame only. Layout is forced inside it so that the radius is
            // recomputed while the animation's settings apply, not in a later pass outside the
            // block.
            view->setFrame(ui::Rect(0, 0, 200, 100));
            view->layoutIfNeeded();
        },
        [&](bool f) { finished = f; });
    auto radiusAnimation =
        std::dynamic_pointer_cast<ui::BasicAnimation>(view->layer()->animationForKey("cornerRadius"));
    // Must stop the test on failure, as the next lines dereference the pointer.
    ASSERT_TRUE(radiusAnimation);
    EXPECT_EQ(radiusAnimation->duration(), 0.4);
    EXPECT_EQ(radiusAnimation->timingFunction(), ui::TimingFunction::linear());
    // The model value is already at its end, 50; only the presentation layer moves through the
    // values between.
    EXPECT_EQ(view->layer()->cornerRadius(), 50);
    driver.advance(0.2);
    // Half of 0.4 seconds on a linear curve is the midpoint: the radius goes from 30 to 50 and
    // shows 40, the height goes from 60 to 100 and shows 80. The corners thus stay a capsule on
    // the way.
    EXPECT_NEAR(view->layer()->presentationLayer()->cornerRadius(), 40, 1e-9);
    EXPECT_NEAR(view->layer()->presentationLayer()->bounds().height(), 80, 1e-9);
    driver.advance(0.2);
    // The optional tells a completion that hasn't run from one that ran with false.
    EXPECT_EQ(finished, std::optional<bool>(true));
    EXPECT_EQ(view->layer()->presentationLayer()->cornerRadius(), 50);
}
