/*
 * These tests lay out stack views and drag a refresh control, then compare the resulting frames,
 * offsets, insets and pixels with values worked out by hand. The stack tests build small views,
 * configure the stack, force a layout and only then read frames; the baseline test instead renders
 * a window and looks for dark pixels. The refresh tests share a scene of window, scroll view and
 * control, which a TestDriver moves along by drags and by advancing time. Checks made before an
 * advance cover what changes at once, and those after it cover where scrolling settles.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "UI/Button.h"
#include "UI/Label.h"
#include "UI/RefreshControl.h"
#include "UI/Renderer.h"
#include "UI/ScrollView.h"
#include "UI/StackView.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;

namespace {

// Three plain views of 40 x 20, 60 x 30 and 50 x 10 points (no intrinsic size: their frames are their sizes),
// the middle one hugging less than the others along the row.
std::vector<ViewRef> threeViews() {
    // The widths total 150 and the heights 60; the expected numbers in the tests below are built
    // on these sizes.
    std::vector<ViewRef> views{View::make(Rect(0, 0, 40, 20)), View::make(Rect(0, 0, 60, 30)),
                               View::make(Rect(0, 0, 50, 10))};
    // The lower priority applies to the horizontal axis only and decides which view takes the
    // spare width in the Fill case.
    views[1]->setContentHuggingPriority(200, LayoutConstraintAxis::Horizontal);
    return views;
}

} // namespace

TEST(StackView, DistributionsAndAlignmentsPlaceTheArrangedViews) {
    // One combination to try. The frames follow the order of threeViews() and are read by index,
    // so a case must list three of them.
    struct Case {
        StackViewDistribution distribution;
        StackViewAlignment alignment;
        std::vector<Rect> frames;
    };
    // Two gaps of 10 leave 280 of the 300 points for the three views.
    const double third = 280.0 / 3;
    // The natural widths use 150 of the 280 points, so 130 are spare. Fill gives them all to the
    // middle view: 60 + 130 = 190. EqualSpacing makes both gaps (300 - 150) / 2 = 75, which puts
    // the views at 0, 40 + 75 = 115 and 115 + 60 + 75 = 250. EqualCentering keeps the outer
    // centres at 20 and 275, so the middle one is at 147.5 and its left edge at 117.5. Across the
    // row, a 20-point view in the 40-point height starts at 0 for Top, 10 for Center and 20 for
    // Bottom.
    const std::vector<Case> cases = {
        // Fill stretches the view that hugs least; Fill across spans the height.
        {StackViewDistribution::Fill, StackViewAlignment::Fill, {{0, 0, 40, 40}, {50, 0, 190, 40}, {250, 0, 50, 40}}},
        {StackViewDistribution::FillEqually,
         StackViewAlignment::Top,
         {{0, 0, third, 20}, {third + 10, 0, third, 30}, {2 * third + 20, 0, third, 10}}},
        {StackViewDistribution::FillProportionally,
         StackViewAlignment::Center,
         {{0, 10, 280 * 40 / 150.0, 20},
          {280 * 40 / 150.0 + 10, 5, 112, 30},
          {300 - 280 * 50 / 150.0, 15, 280 * 50 / 150.0, 10}}},
        // The 130 spare points go between the views, or set their centres at equal steps.
        {StackViewDistribution::EqualSpacing,
         StackViewAlignment::Bottom,
         {{0, 20, 40, 20}, {115, 10, 60, 30}, {250, 30, 50, 10}}},
        {StackViewDistribution::EqualCentering,
         StackViewAlignment::Top,
         {{0, 0, 40, 20}, {117.5, 0, 60, 30}, {250, 0, 50, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "distribution " << int(c.distribution) << " alignment " << int(c.alignment));
        // Layout overwrites the frames that serve as natural sizes, so every case needs new views;
        // reused ones would carry one case's result into the next.
        auto views = threeViews();
        auto stack = View::make<StackView>(views);
        stack->setFrame(Rect(0, 0, 300, 40));
        stack->setSpacing(10);
        stack->setDistribution(c.distribution);
        stack->setAlignment(c.alignment);
        stack->layoutIfNeeded();
        for (std::size_t i = 0; i < views.size(); ++i) {
            const Rect f = views[i]->frame();
            // The thirds and proportional widths have no exact binary value, hence a tolerance
            // instead of equality.
            EXPECT_NEAR(f.x(), c.frames[i].x(), 1e-9) << "view " << i;
            EXPECT_NEAR(f.y(), c.frames[i].y(), 1e-9) << "view " << i;
            EXPECT_NEAR(f.width(), c.frames[i].width(), 1e-9) << "view " << i;
            EXPECT_NEAR(f.height(), c.frames[i].height(), 1e-9) << "view " << i;
        }
    }
}

TEST(StackView, HiddenViewsTakeNoRoomAndTheColumnSizesItself) {
    auto views = threeViews();
    auto stack = View::make<StackView>(views);
    stack->setAxis(LayoutConstraintAxis::Vertical);
    stack->setSpacing(8);
    stack->setAlignment(StackViewAlignment::Leading);
    stack->setLayoutMargins({4, 4, 4, 4});
    stack->setLayoutMarginsRelativeArrangement(true);
    // The width is the widest view plus both side margins, 68; the height is the three views, two
    // gaps of 8 and the margins, 84.
    EXPECT_EQ(stack->intrinsicContentSize(), (Size{60 + 8, 20 + 30 + 10 + 16 + 8}));
    stack->sizeToFit();
    stack->layoutIfNeeded();
    EXPECT_EQ(views[2]->frame(), Rect(4, 4 + 20 + 8 + 30 + 8, 50, 10));

    // Hiding closes the gap at the next layout; inside an animation block the others move at once, animated.
    views[1]->setHidden(true);
    // A hidden view gives up its height and one gap as well: 84 - 30 - 8 = 46.
    EXPECT_EQ(stack->intrinsicContentSize().height, 20 + 10 + 8 + 8);
    stack->sizeToFit();
    stack->layoutIfNeeded();
    EXPECT_EQ(views[2]->frame().y(), 4 + 20 + 8);
    View::animateWithDuration(0.3, [&] { views[0]->setHidden(true); });
    // No layout call comes between the block and this check. The frame already reads its final
    // value, 4, the top margin, while the layer is still animating towards it.
    EXPECT_EQ(views[2]->frame().y(), 4);
    EXPECT_TRUE(views[2]->layer()->hasRunningAnimations());

    // Removing from the arrangement keeps the subview; removing from the stack ends the arrangement.
    stack->removeArrangedSubview(views[2].get());
    EXPECT_EQ(views[2]->superview(), stack.get());
    // Hidden views still count as arranged, so the two left are views[0] and views[1].
    EXPECT_EQ(stack->arrangedSubviews().size(), 2u);
    views[1]->removeFromSuperview();
    EXPECT_EQ(stack->arrangedSubviews().size(), 1u);
}

TEST(StackView, NaturalSizesComeFromConstraintsAndWrappedLabels) {
    // A view sized by its own width and height constraints, and a label that wraps at the column's width.
    auto square = View::make();
    square->widthAnchor().constraintEqualToConstant(44)->setActive(true);
    square->heightAnchor().constraintEqualToConstant(44)->setActive(true);
    auto label = View::make<Label>();
    // Zero lifts the limit on lines, which lets the label grow as tall as its wrapped text needs.
    label->setNumberOfLines(0);
    label->setText("A label long enough to wrap onto several lines in a narrow column of the stack");
    auto stack = View::make<StackView>(std::vector<ViewRef>{square, label});
    stack->setAxis(LayoutConstraintAxis::Vertical);
    stack->setFrame(Rect(0, 0, 120, 400));
    stack->setDistribution(StackViewDistribution::EqualSpacing);
    stack->layoutIfNeeded();
    EXPECT_EQ(square->frame().height(), 44);
    EXPECT_EQ(label->frame().width(), 120);
    EXPECT_GT(label->frame().height(), 2 * label->font()->lineHeight());
    // With two views, EqualSpacing leaves all the spare height between them, so the label ends at
    // the bottom edge of the stack.
    EXPECT_DOUBLE_EQ(label->frame().maxY(), 400);
}

TEST(StackView, FirstBaselineAlignmentLinesUpTheTextOfDifferentSizes) {
    auto window = std::make_shared<Window>(Rect(0, 0, 300, 100));
    window->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    auto small = View::make<Label>();
    small->setFont(Font::systemFontOfSize(12));
    small->setText("xxx");
    auto large = View::make<Label>();
    large->setFont(Font::systemFontOfSize(36));
    large->setText("xxx");
    auto button = Button::buttonWithType(ButtonType::System);
    button->setTitle("xxx", kControlStateNormal);
    auto stack = View::make<StackView>(std::vector<ViewRef>{small, large, button});
    stack->setAlignment(StackViewAlignment::FirstBaseline);
    stack->setSpacing(10);
    stack->setFrame(Rect(10, 10, 280, 80));
    window->addSubview(stack);
    TestDriver driver(window);
    const auto image = driver.render();
    // Pixels per point: the window is 300 points wide, whatever the resolution of the image.
    const double scale = double(image->width()) / 300;
    // The lowest inked row under each label is its baseline (an x has no descender).
    auto lowestInk = [&](const View& v) {
        const Rect r = v.convertRectToView(v.bounds(), nullptr);
        // Stays -1 when no dark pixel is found. Rows are scanned downwards, so the last one
        // recorded is the lowest.
        long lowest = -1;
        for (auto y = std::size_t(r.minY() * scale); y < std::size_t(r.maxY() * scale); ++y) {
            for (auto x = std::size_t(r.minX() * scale); x < std::size_t(r.maxX() * scale); ++x) {
                if (pixelAt(image, x, y).r < 128) {
                    lowest = long(y);
                }
            }
        }
        return lowest;
    };
    const long a = lowestInk(*small), b = lowestInk(*large), c = lowestInk(*button);
    // Without these checks two blank labels would both give -1 and pass as aligned. The button
    // needs none: b is at least 1, so a -1 for c is already more than one row away.
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_LE(std::abs(a - b), 1) << "baselines at pixel rows " << a << " and " << b;
    EXPECT_LE(std::abs(c - b), 1) << "the button's title at pixel row " << c;
}

// ---- Refresh control ---------------------------------------------------------------------------------------------

namespace {

// The action handler captures this, so a scene has to stay at the address where it was built; the
// tests keep it as a local and never copy it.
struct RefreshScene {
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    std::shared_ptr<ScrollView> scroll = View::make<ScrollView>(Rect(0, 0, 320, 400));
    std::shared_ptr<RefreshControl> refresh = std::make_shared<RefreshControl>();
    int actions = 0;
    RefreshScene() {
        window->makeKeyAndVisible();
        window->addSubview(scroll);
        scroll->setContentSize({320, 1000});
        // White gives showsSpokes() a background on which grey pixels stand out.
        scroll->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
        scroll->addSubview(refresh);
        refresh->addTarget(
            nullptr, [this](Control&, Event*) { ++actions; }, kControlEventValueChanged);
    }
};

// Whether the refresh control's area shows some of its grey spokes.
bool showsSpokes(TestDriver& driver, const RefreshControl& control) {
    const auto image = driver.render();
    const double scale = double(image->width()) / driver.window()->bounds().width();
    const Rect r = control.convertRectToView(control.bounds(), nullptr);
    // At rest the control lies above the top of the window, where y is negative. Converting a
    // negative double to std::size_t is undefined, so both ends are clamped to 0 and the loop then
    // runs over no rows.
    for (auto y = std::size_t(std::max(0.0, r.minY()) * scale); y < std::size_t(std::max(0.0, r.maxY()) * scale); ++y) {
        for (auto x = std::size_t(r.minX() * scale); x < std::size_t(r.maxX() * scale); ++x) {
            if (pixelAt(image, x, y).r < 200) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

TEST(RefreshControl, PullingFarEnoughRefreshesOnceAndTheContentRestsBelowTheSpinnerUntilTheEnd) {
    RefreshScene s;
    TestDriver driver(s.window);
    EXPECT_TRUE(s.scroll->alwaysBounceVertical());
    EXPECT_EQ(s.refresh->frame(), Rect(0, -RefreshControl::kHeight, 320, RefreshControl::kHeight));

    // A short pull shows a few spokes and refreshes nothing.
    std::vector<Point> shortPull;
    // Eleven points from y = 100 to 180, a pull of 80 points.
    for (int i = 0; i <= 10; ++i) {
        shortPull.push_back({160, 100 + 8.0 * i});
    }
    driver.drag(shortPull, 0.5);
    EXPECT_EQ(s.actions, 0);
    EXPECT_FALSE(s.refresh->isRefreshing());
    driver.advance(1);
    EXPECT_EQ(s.scroll->contentOffset().y, 0);

    // A long one passes the trigger while the finger is still down: one action, and the content comes to rest
    // below the spinner.
    std::vector<Point> longPull;
    // Twenty-one points from y = 40 to 380, a pull of 340 points that stays inside the 400-point
    // scroll view.
    for (int i = 0; i <= 20; ++i) {
        longPull.push_back({160, 40 + 17.0 * i});
    }
    // The handler stores the progress at the moment the action is sent; -1 would show that it
    // never ran. It is captured by reference and runs again in the last drag, so it must live as
    // long as the dragging does.
    double progressMidway = -1;
    s.refresh->addTarget(
        nullptr, [&](Control&, Event*) { progressMidway = s.refresh->pullProgress(); }, kControlEventValueChanged);
    driver.drag(longPull, 1.0);
    EXPECT_EQ(s.actions, 1);
    EXPECT_DOUBLE_EQ(progressMidway, 1);
    EXPECT_TRUE(s.refresh->isRefreshing());
    EXPECT_TRUE(s.refresh->spinner()->isAnimating());
    driver.advance(2);
    EXPECT_EQ(s.scroll->contentInset().top, RefreshControl::kHeight);
    // The added inset makes -kHeight a resting position; with no inset the content would settle at
    // 0, as it did after the short pull.
    EXPECT_DOUBLE_EQ(s.scroll->contentOffset().y, -RefreshControl::kHeight);
    EXPECT_TRUE(showsSpokes(driver, *s.refresh));

    s.refresh->endRefreshing();
    EXPECT_FALSE(s.refresh->spinner()->isAnimating());
    // The inset goes at once, before any time passes, while the offset is checked only after an
    // advance.
    EXPECT_EQ(s.scroll->contentInset().top, 0);
    driver.advance(1);
    EXPECT_EQ(s.scroll->contentOffset().y, 0);
    // The next long pull refreshes again.
    driver.drag(longPull, 1.0);
    // The count runs over the whole test, so 2 means this drag added exactly one.
    EXPECT_EQ(s.actions, 2);
}

TEST(RefreshControl, RefreshingFromCodeSendsNothingAndLeavingTheScrollViewTakesItsInsetAlong) {
    RefreshScene s;
    TestDriver driver(s.window);
    // A top inset of its own lets the test tell the control's share from the scroll view's.
    s.scroll->setContentInset({20, 0, 0, 0});
    s.refresh->beginRefreshing();
    EXPECT_TRUE(s.refresh->isRefreshing());
    EXPECT_EQ(s.actions, 0);
    EXPECT_EQ(s.scroll->contentInset().top, 20 + RefreshControl::kHeight);
    EXPECT_EQ(s.scroll->contentOffset().y, 0) << "beginning from code does not scroll";
    s.refresh->beginRefreshing();
    // A second begin while refreshing must not add the height again, or one removal could not
    // bring the inset back to 20.
    EXPECT_EQ(s.scroll->contentInset().top, 20 + RefreshControl::kHeight);
    // At rest while refreshing, the control shows just below the top inset, right above the content.
    s.scroll->setContentOffset(s.scroll->minimumContentOffset());
    // The offset is now -(20 + kHeight) and the control starts at -kHeight in the content, so it
    // appears at -kHeight + 20 + kHeight = 20 in the window.
    EXPECT_EQ(s.refresh->convertRectToView(s.refresh->bounds(), nullptr), Rect(0, 20, 320, RefreshControl::kHeight));
    s.refresh->removeFromSuperview();
    // Only the control's share is taken away, although endRefreshing() was not called.
    EXPECT_EQ(s.scroll->contentInset().top, 20);
}
