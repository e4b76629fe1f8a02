/*
 * Checks the activity HUD with its progress bar, the backdrop and layer-backed views, the bordered
 * bar button item and some controller and index helpers. The HUD tests show a HUD in a host view,
 * lay it out and advance a driver's clock, so that fades and timers run at known moments. Status
 * text gets a fixed size there, which lets box sizes be compared as exact sums. The shared HUD
 * lives in an overlay window of its own, and its test ends with it dismissed. The remaining tests
 * mostly set a property and read back the result.
 */
#include <gtest/gtest.h>

#include <string>

#include "Foundation/Error.h"
#include "MorvUI/EXOrientableNavigationController.h"
#include "MorvUI/MVActivityHUD.h"
#include "MorvUI/MVBackdropView.h"
#include "MorvUI/MVBarButtonItem.h"
#include "MorvUI/UIViewAdditions.h"
#include "UI/Renderer.h"
#include "UI/Screen.h"
#include "UI/TestDriver.h"

using namespace ui;

namespace {

// A HUD whose status text measures as the test says, so that box arithmetic can be checked exactly.
class FixedStatusHUD : public MVActivityHUD {
public:
    using MVActivityHUD::MVActivityHUD;
    Size statusSize{80, 20};

protected:
    // Stands in for text measuring, so fonts have no effect on the sums, and notes the width limit
    // the HUD offered.
    Size measuredStatusSize(const std::string&, double maxWidth) override {
        lastMaxWidth = maxWidth;
        return statusSize;
    }

public:
    double lastMaxWidth = 0;
};

class HUDTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_shared<Window>(Rect(0, 0, 320, 480));
        driver = std::make_unique<TestDriver>(window);
        host = View::make(Rect(0, 0, 320, 480));
        window->addSubview(host);
    }
    void TearDown() override { driver.reset(); }

    // Shows a HUD in the host without a cancel title. It starts with an empty frame, so the size
    // seen later comes from the HUD; the 0.2 seconds let the fade-in end, and alpha reads 1.
    std::shared_ptr<FixedStatusHUD> shownHUD(std::optional<std::string> status, bool indeterminate,
                                             std::function<void()> cancel = nullptr) {
        auto hud = View::make<FixedStatusHUD>(Rect());
        hud->showWithStatus(std::move(status), host, MVActivityHUDMaskTypeDimmed, indeterminate, std::nullopt,
                            std::move(cancel));
        hud->layoutIfNeeded();
        driver->advance(0.2);
        return hud;
    }

    std::shared_ptr<Window> window;
    std::unique_ptr<TestDriver> driver;
    ViewRef host;
};

} // namespace

// ---- Activity HUD --------------------------------------------------------------------------------------------------

TEST_F(HUDTest, BoxSizesFollowTheContent) {
    // Spinner alone: 37 + 2 x 32 on each side.
    auto spinner = shownHUD(std::nullopt, true);
    EXPECT_EQ(spinner->currentHudView()->bounds().size, Size(101, 101));
    EXPECT_EQ(spinner->alpha(), 1);
    EXPECT_EQ(spinner->frame(), host->bounds());

    // Determinate with an 80-point status: inner width min(80 + 64, W) = 144, margins 24, top margin 28.
    auto determinate = shownHUD(std::string("Importing"), false);
    const Rect box = determinate->currentHudView()->bounds();
    // The inner 144 plus a margin of 24 on both sides.
    EXPECT_EQ(box.width(), 192);
    // Bar 2, gap 20, status 20, bottom margin 24 and top margin 28: 94 in all.
    EXPECT_EQ(box.height(), 2 + 20 + 20 + 24 + 28);
    // The bar ignores the 24-point margins and stays 16 from either side: 192 - 32 = 160.
    EXPECT_EQ(determinate->progressBar()->frame(), Rect(16, 28, 160, 2));
    // The label starts below the top margin, the bar and the gap: 28 + 2 + 20 = 50.
    EXPECT_EQ(determinate->stringLabel()->frame(), Rect(24, 50, 144, 20));
    // The status width on a 320-point screen: 320 - 2 x 24 - 32.
    EXPECT_EQ(determinate->lastMaxWidth, 240);

    // Laying out again keeps the box as it is.
    determinate->setNeedsLayout();
    determinate->layoutIfNeeded();
    EXPECT_EQ(determinate->currentHudView()->bounds(), box);
}

TEST_F(HUDTest, WideScreensAllowForTheSidesAndCancelBlocksShowAButton) {
    // Must come before the HUD is shown, since the sums below use the host's width of 768.
    host->setFrame(Rect(0, 0, 768, 1024));
    auto hud = shownHUD(std::string("Moving"), true, [] {});
    // S = round(0.44 x 768) = 338; W = 768 - 48 - 338.
    EXPECT_EQ(hud->lastMaxWidth, 382);
    // The block alone brings up the button, as shownHUD passes no title. Its radius of 12 is half
    // the height of 24.
    EXPECT_EQ(hud->cancelButton()->frame().size, Size(92, 24));
    EXPECT_EQ(hud->cancelButton()->layer()->cornerRadius(), 12);

    // A title without a block shows no button.
    auto untitled = View::make<FixedStatusHUD>(Rect());
    untitled->showWithStatus(std::nullopt, host, 3, true, std::string("Cancel"), nullptr);
    untitled->layoutIfNeeded();
    EXPECT_EQ(untitled->cancelButton()->frame(), Rect());
}

TEST_F(HUDTest, CancelButtonRunsTheBlockUntilDismissed) {
    int cancelled = 0;
    auto hud = shownHUD(std::nullopt, true, [&] { ++cancelled; });
    hud->cancelButton()->sendActionsForControlEvents(kControlEventTouchUpInside);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(hud->alpha(), 1);
    // The block is dropped as soon as dismissal starts: no time passes before the second press,
    // and the count stays at 1.
    hud->dismiss();
    hud->cancelButton()->sendActionsForControlEvents(kControlEventTouchUpInside);
    EXPECT_EQ(cancelled, 1);
}

TEST_F(HUDTest, DismissalTearsDownUnlessAShowCameInBetween) {
    auto hud = shownHUD(std::nullopt, true);
    int completions = 0;
    hud->dismissWithCompletion([&] { ++completions; });
    // Comes in before the clock moves, so the fade-out is still pending. The show has to cancel
    // both the teardown and the first completion, which then never runs.
    hud->showWithStatus(std::nullopt, host, 3, true, std::nullopt, nullptr);
    driver->advance(0.3);
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(hud->superview(), host.get());
    EXPECT_TRUE(hud->currentHudView());

    // Left undisturbed, dismissal runs its completion once, takes the HUD off the host, drops the
    // box and ends the dimmed tint.
    hud->dismissWithCompletion([&] { ++completions; });
    driver->advance(0.3);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(hud->superview(), nullptr);
    EXPECT_FALSE(hud->currentHudView());
    EXPECT_NE(window->tintAdjustmentMode(), TintAdjustmentMode::Dimmed);
}

TEST_F(HUDTest, SharedHUDMasksAndImageDismissal) {
    MVActivityHUD::showWithStatus(std::string("Working"), MVActivityHUDMaskTypePassThrough);
    auto shared = MVActivityHUD::sharedView();
    ASSERT_TRUE(shared->overlayWindow());
    // Pass-through keeps the overlay window from taking touches, so they can reach the window
    // below; the dimmed mask switches interaction back on for the same overlay.
    EXPECT_FALSE(shared->overlayWindow()->isUserInteractionEnabled());
    EXPECT_TRUE(MVActivityHUD::isVisible());
    EXPECT_EQ(window->tintAdjustmentMode(), TintAdjustmentMode::Dimmed);

    MVActivityHUD::showWithStatus(std::string("Working"), MVActivityHUDMaskTypeDimmed);
    EXPECT_TRUE(shared->overlayWindow()->isUserInteractionEnabled());
    // The dimmed mask draws 20% black over the covered area.
    driver->advance(0.2);
    const auto image = renderView(*shared, 1);
    ASSERT_TRUE(image);
    // 20% of 255 is 51, with 2 either way for rounding. The pixel is near the corner, away from
    // the box.
    EXPECT_NEAR(pixelAt(image, 2, 2).a, 51, 2);

    // An image shown is dismissed after 0.8 s; a show before then cancels that.
    MVActivityHUD::showImage(nullptr, std::string("Done"));
    ASSERT_TRUE(shared->fadeOutTimer());
    MVActivityHUD::showWithStatus(std::nullopt, 3);
    EXPECT_FALSE(shared->fadeOutTimer());
    // Longer than the 0.8 seconds, so a timer that was not cancelled would have fired by now.
    driver->advance(1.0);
    EXPECT_TRUE(MVActivityHUD::isVisible());

    MVActivityHUD::showImage(nullptr, std::string("Done"));
    // Stops just short of the timer; the next 0.3 seconds cover its last hundredth and the
    // fade-out.
    driver->advance(0.79);
    EXPECT_TRUE(MVActivityHUD::isVisible());
    driver->advance(0.3);
    EXPECT_FALSE(MVActivityHUD::isVisible());
    EXPECT_FALSE(shared->overlayWindow());
}

TEST(MVActivityProgressBar, SliderFollowsProgressAndStyle) {
    auto line = View::make<MVActivityProgressBar>(MVActivityProgressBarStyleLine);
    EXPECT_EQ(line->sizeThatFits(Size(50, 0)), Size(50, 2));
    line->setFrame(Rect(0, 0, 160, 2));
    line->setProgress(0.5);
    line->layoutIfNeeded();
    EXPECT_EQ(line->sliderView()->frame(), Rect(0, 0, 80, 2));
    // Progress above 1 is not clamped: 160 x 1.5 = 240, wider than the bar itself.
    line->setProgress(1.5);
    line->layoutIfNeeded();
    EXPECT_EQ(line->sliderView()->frame().width(), 240);
    // Never narrower than high.
    line->setProgress(0);
    line->layoutIfNeeded();
    EXPECT_EQ(line->sliderView()->frame().width(), 2);

    auto framed = View::make<MVActivityProgressBar>(MVActivityProgressBarStyleFramed);
    // The framed style never asks for less than 20 x 20, so a width of 10 is raised.
    EXPECT_EQ(framed->sizeThatFits(Size(10, 0)), Size(20, 20));
    framed->setFrame(Rect(0, 0, 108, 20));
    framed->setProgress(0.5);
    framed->layoutIfNeeded();
    // The frame takes 4 points on each side, leaving 100 x 12, and half of that width is filled.
    EXPECT_EQ(framed->sliderView()->frame(), Rect(4, 4, 50, 12));
    // An unknown style asks for no space at all.
    EXPECT_EQ(View::make<MVActivityProgressBar>(7)->sizeThatFits(Size(50, 50)), Size(0, 0));
}

// ---- Backdrop and layer-backed views -------------------------------------------------------------------------------

TEST(MVBackdropView, ToolbarOverhangsAndBlurringSwitchesToTheTint) {
    auto backdrop = View::make<MVBackdropView>(Rect(0, 0, 100, 40));
    // The toolbar reaches 30 points past every edge, 100 + 60 by 40 + 60. It lies behind the other
    // subviews, and clipping hides the overhang.
    EXPECT_EQ(backdrop->toolbar()->frame(), Rect(-30, -30, 160, 100));
    EXPECT_EQ(backdrop->subviews().front(), backdrop->toolbar());
    EXPECT_TRUE(backdrop->clipsToBounds());
    backdrop->setFrame(Rect(0, 0, 200, 40));
    // Resizing the view resizes the toolbar directly, without waiting for a layout pass.
    EXPECT_EQ(backdrop->toolbar()->frame(), Rect(-30, -30, 260, 100));

    const gfx::Color red = gfx::Color::colorWithRed(1, 0, 0, 1);
    backdrop->setDropTintColor(red);
    EXPECT_EQ(backdrop->toolbar()->barTintColor(), red);
    backdrop->setBackgroundBlurringEnabled(false);
    EXPECT_TRUE(backdrop->toolbar()->isHidden());
    // The background is a copy of the tint at 0.9 alpha, taken when blurring is switched off; a
    // later tint does not update it.
    EXPECT_EQ(backdrop->backgroundColor(), gfx::Color::colorWithRed(1, 0, 0, 0.9));
    // A new tint while blurring is off leaves the background alone.
    backdrop->setDropTintColor(gfx::Color::colorWithRed(0, 0, 1, 1));
    EXPECT_EQ(backdrop->backgroundColor(), gfx::Color::colorWithRed(1, 0, 0, 0.9));
    backdrop->setBackgroundBlurringEnabled(true);
    EXPECT_FALSE(backdrop->toolbar()->isHidden());
    EXPECT_EQ(backdrop->backgroundColor(), gfx::Color::colorWithWhite(0, 0));
}

TEST(MVLayerBackedViews, LayersAreTheViewsOwn) {
    auto gradient = View::make<MVGradientBackedView>(Rect(0, 0, 10, 10));
    // Compares addresses: the typed accessor must return the view's backing layer and not a
    // separate one, or changes to it would never show.
    EXPECT_EQ(&gradient->gradientLayer(), gradient->layer().get());
    auto shape = View::make<MVShapeBackedView>(Rect(0, 0, 10, 10));
    EXPECT_EQ(&shape->shapeLayer(), shape->layer().get());
}

// ---- Bordered bar button item --------------------------------------------------------------------------------------

TEST(MVBarButtonItem, SizeBorderAndInsets) {
    // The number is the border width; the item built with 0 below draws no border.
    auto item = std::make_shared<MVBarButtonItem>(std::string("A"), 1);
    EXPECT_EQ(item->customView(), item->contentView());
    EXPECT_EQ(item->contentView()->bounds().size.height, 44);
    // Only a lower bound, because the real width depends on the title's font; a single letter may
    // not go below 38.
    EXPECT_GE(item->contentView()->bounds().size.width, 38);
    EXPECT_EQ(item->contentView()->backgroundView()->layer()->borderWidth(), 1);
    EXPECT_EQ(item->contentView()->backgroundView()->layer()->cornerRadius(), 4);

    item->setTitleEdgeInsets(EdgeInsets{2, 0, 0, 0});
    // The title's top inset of 2 carries over to the border, while the bottom stays at 4 although
    // the title's is 0.
    EXPECT_EQ(item->borderInsets(), (EdgeInsets{2, 0, 4, 0}));
    EXPECT_EQ(item->contentView()->backgroundInsets(), (EdgeInsets{2, 0, 4, 0}));

    auto plain = std::make_shared<MVBarButtonItem>(std::nullopt, 0);
    EXPECT_EQ(plain->contentView()->backgroundView()->layer()->borderWidth(), 0);
    // A missing title becomes an empty one, not none; the assert guards the dereference that
    // follows.
    ASSERT_TRUE(plain->contentView()->button()->attributedTitleForState(kControlStateNormal));
    EXPECT_EQ(plain->contentView()->button()->attributedTitleForState(kControlStateNormal)->string(), "");

    item->setAccessibilityLabel("Share");
    EXPECT_EQ(item->contentView()->button()->accessibilityLabel(), "Share");

    try {
        // Default construction compiles but must throw; getting past it reaches FAIL.
        MVBarButtonItem invalid;
        FAIL();
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.reason(), "Invalid initializer");
    }
}

// ---- Controllers ---------------------------------------------------------------------------------------------------

TEST(ViewControllerAdditions, FrontMostWalksNavigationAndPresentation) {
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    TestDriver driver(window);
    auto top = ViewController::make();
    auto navigation = std::make_shared<NavigationController>(top);
    window->setRootViewController(navigation);
    EXPECT_EQ(ex_frontMostViewController(navigation.get()), top.get());

    auto modalTop = ViewController::make();
    auto modal = std::make_shared<NavigationController>(modalTop);
    top->presentViewController(modal, false);
    driver.advance(0.5);
    // The walk goes from the navigation controller to its top, on to what that presents, and down
    // to the top of the modal one.
    EXPECT_EQ(ex_frontMostViewController(navigation.get()), modalTop.get());
    // This variant follows presentation only, so it stops at the modal navigation controller
    // itself.
    EXPECT_EQ(ex_frontMostPresentedViewController(top.get()), modal.get());
    EXPECT_TRUE(ex_isVisible(*modalTop));
    EXPECT_FALSE(ex_isFrontMost(*top));
}

TEST(EXOrientableNavigationController, MaskOverridesTheInheritedAnswer) {
    auto controller = std::make_shared<EXOrientableNavigationController>();
    // Taken from a plain navigation controller, as the answer expected once a mask of 0 withdraws
    // the override.
    const auto inherited = NavigationController().supportedInterfaceOrientations();
    controller->setSupportedOrientations(kInterfaceOrientationMaskPortrait);
    EXPECT_EQ(controller->supportedInterfaceOrientations(), kInterfaceOrientationMaskPortrait);
    controller->setSupportedOrientations(0);
    EXPECT_EQ(controller->supportedInterfaceOrientations(), inherited);
}

TEST(IndexAdditions, IndexSetsBecomePaths) {
    EXPECT_TRUE(ex_indexPathsFromIndexes({}, 3).empty());
    // The set is ordered, so 1 comes before 4 whatever order they are given in; the second
    // argument is the section, shared by every path.
    const auto paths = ex_indexPathsFromIndexes({4, 1}, 2);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], IndexPath::forItem(1, 2));
    EXPECT_EQ(ex_indexesFromIndexPaths(paths), (IndexSet{1, 4}));
}
