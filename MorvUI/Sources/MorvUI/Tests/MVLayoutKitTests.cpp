/*
 * Compares the frames and sizes of small layout views with numbers worked out from round
 * rectangles and insets. The tests share no state. Where subviews or constraints have to be laid
 * out, a test sets frames, insets, margins or text first and calls layoutIfNeeded before it reads
 * a frame. The scroll view is the exception: its content view is read straight after a setter.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Foundation/Error.h"
#include "MorvUI/MVBoundsScrollView.h"
#include "MorvUI/MVLabel.h"
#include "MorvUI/MVTableViewTextFooterView.h"
#include "MorvUI/UIViewConstraintAdditions.h"
#include "UI/Font.h"

using namespace ui;

TEST(MVLabel, VerticalAlignmentMovesOnlyTheTextRectanglesY) {
    auto label = View::make<MVLabel>(Rect(0, 0, 200, 100));
    label->setText("Top, middle or bottom");
    EXPECT_EQ(label->verticalAlignment(), MVLabelVerticalAlignmentMiddle);
    const Rect bounds(0, 10, 200, 100);
    // The qualified call skips MVLabel's override, so h is the one-line height the base class
    // gives. Alignment may move y but must leave this height alone.
    const double h = label->Label::textRectForBounds(bounds, 1).height();
    ASSERT_GT(h, 0);
    // With h at 20, say, the bounds from 10 to 110 put the text at y 10, 50 and 90 for the values
    // 0, 1 and 2. The value 7 is no known alignment and falls back to the middle.
    struct Case {
        long alignment;
        double y;
    } cases[] = {{0, 10}, {1, 10 + (100 - h) / 2}, {2, 110 - h}, {7, 10 + (100 - h) / 2}};
    for (const Case& c : cases) {
        label->setVerticalAlignment(c.alignment);
        Rect r = label->textRectForBounds(bounds, 1);
        EXPECT_DOUBLE_EQ(r.y(), c.y) << c.alignment;
        EXPECT_DOUBLE_EQ(r.height(), h) << c.alignment;
    }
}

TEST(MVBoundsScrollView, ContentFillsTheBoundsLessTheInsetsNeverNegative) {
    auto scroll = View::make<MVBoundsScrollView>(Rect(0, 0, 320, 480));
    auto first = View::make();
    scroll->setContentView(first);
    EXPECT_EQ(first->frame(), Rect(0, 0, 320, 480));
    // 64 and 44 points leave 480 - 108 = 372 of height. The content view still starts at y 0: the
    // insets reduce its size but do not move its origin.
    scroll->setContentInset(EdgeInsets{64, 0, 44, 0});
    EXPECT_EQ(scroll->contentSize(), (Size{320, 372}));
    EXPECT_EQ(first->frame(), Rect(0, 0, 320, 372));
    // The insets add up to 400 by 600, so both differences (-80 and -120) are held at zero.
    scroll->setContentInset(EdgeInsets{300, 200, 300, 200});
    EXPECT_EQ(scroll->contentSize(), (Size{0, 0}));

    // A new content view replaces the old one, sized at once.
    auto second = View::make();
    scroll->setContentInset(EdgeInsets{});
    scroll->setContentView(second);
    EXPECT_EQ(first->superview(), nullptr);
    EXPECT_EQ(second->superview(), scroll.get());
    // No layout pass is asked for: setting the frame alone must resize the content view.
    scroll->setFrame(Rect(0, 0, 100, 50));
    EXPECT_EQ(second->frame(), Rect(0, 0, 100, 50));
}

TEST(VDActivityView, SpinnerAndTextAreCentredInTheContentArea) {
    auto view = View::make<VDActivityView>(ActivityIndicatorViewStyle::Gray);
    EXPECT_EQ(view->frame(), Rect(0, 0, 100, 100));
    EXPECT_EQ(view->autoresizingMask(), kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    EXPECT_FALSE(view->indicatorView()->isAnimating());
    ASSERT_EQ(view->indicatorView()->frame().size, (Size{20, 20}));

    // Bars of 64 and 44 points leave 320 x 372 for the content.
    view->setFrame(Rect(0, 0, 320, 480));
    view->setContentInset(EdgeInsets{64, 0, 44, 0});
    view->layoutIfNeeded();
    EXPECT_EQ(view->contentView()->frame(), Rect(0, 0, 320, 372));
    // (320 - 20) / 2 = 150 and (372 - 20) / 2 = 176.
    EXPECT_EQ(view->indicatorView()->frame(), Rect(150, 176, 20, 20));
    EXPECT_TRUE(view->textLabel()->isHidden());

    view->setContentInset(EdgeInsets{});
    const std::string shortText = "Loading";
    const std::string longText(60, 'W');
    for (const std::string& text : {shortText, longText}) {
        view->setText(text);
        view->layoutIfNeeded();
        const Rect label = view->textLabel()->frame();
        // The 40 is the 20-point spinner plus the 20-point gap. At most 260 points of the label
        // count for the centring, so at this width the spinner starts no further left than (320 -
        // 300) / 2 = 10, while the label keeps its full width.
        const double pair = std::min(260.0, label.width()) + 40;
        const Rect spinner = view->indicatorView()->frame();
        EXPECT_FALSE(view->textLabel()->isHidden());
        EXPECT_EQ(spinner, Rect(std::round((320 - pair) / 2), 230, 20, 20)) << text;
        EXPECT_EQ(label.x(), spinner.maxX() + 20) << text;
        EXPECT_EQ(label.y(), std::round((480 - label.height()) / 2)) << text;
        EXPECT_EQ(label.size, view->textLabel()->sizeThatFits(Size{})) << text;
    }
    // The long text runs past the right edge: the spinner at 10, the label from 50.
    EXPECT_EQ(view->indicatorView()->frame().x(), 10);
    EXPECT_GT(view->textLabel()->frame().maxX(), 320);

    // Empty text counts as no text, so the spinner goes back to the middle without room for a gap.
    view->setText(std::string());
    view->layoutIfNeeded();
    EXPECT_EQ(view->indicatorView()->frame(), Rect(150, 230, 20, 20));
    EXPECT_EQ(view->textLabel()->frame(), Rect());
    EXPECT_TRUE(view->textLabel()->isHidden());

    try {
        VDActivityView wrong(Rect(0, 0, 10, 10));
        ADD_FAILURE();
    } catch (const fnd::Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid initializer");
        EXPECT_EQ(e.name(), fnd::kInternalInconsistencyException);
    }
}

TEST(MVVibrantLabel, LabelFillsTheViewInsideTheVibrancyViewInsetByLaterMargins) {
    auto root = View::make(Rect(0, 0, 320, 480));
    auto vibrant = View::make<MVVibrantLabel>(BlurEffect::effectWithStyle(BlurEffectStyle::ExtraLight));
    ASSERT_TRUE(vibrant->label());
    ASSERT_TRUE(vibrant->vibrantView());
    EXPECT_TRUE(vibrant->label()->isDescendantOfView(vibrant->vibrantView().get()));
    EXPECT_TRUE(vibrant->requiresConstraintBasedLayout());
    EXPECT_FALSE(vibrant->translatesAutoresizingMaskIntoConstraints());
    EXPECT_EQ(vibrant->layoutMargins(), EdgeInsets{});
    root->addSubview(vibrant);
    // Insets run top, left, bottom, right, which gives 320 - 40 = 280 wide and 480 - 400 = 80
    // high.
    LayoutConstraint::activateConstraints(ex_constraintsForAligningOnSuperViewWithInsets(*vibrant, {100, 20, 300, 20}));
    root->layoutIfNeeded();
    EXPECT_EQ(vibrant->frame(), Rect(20, 100, 280, 80));
    // The label lies inside the vibrancy view, so its own frame may be in other coordinates;
    // converting its bounds gives its place in the outer view.
    EXPECT_EQ(vibrant->label()->convertRectToView(vibrant->label()->bounds(), vibrant.get()), Rect(0, 0, 280, 80));

    // Margins set after the first layout must still reach the label: 280 - 12 = 268 and 80 - 8 =
    // 72.
    vibrant->setLayoutMargins(EdgeInsets{4, 6, 4, 6});
    root->layoutIfNeeded();
    EXPECT_EQ(vibrant->label()->convertRectToView(vibrant->label()->bounds(), vibrant.get()), Rect(6, 4, 268, 72));
}

TEST(MVTableViewTextFooterView, FittingHeightFollowsTheWrappedTextAndTheMargins) {
    auto footer = View::make<MVTableViewTextFooterView>();
    const auto& label = footer->label();
    EXPECT_EQ(label->numberOfLines(), 0u);
    EXPECT_FALSE(label->translatesAutoresizingMaskIntoConstraints());
    EXPECT_EQ(label->textColor(), gfx::Color::colorWithRed(0.353, 0.353, 0.373, 1));
    footer->setLayoutMargins(EdgeInsets{10, 15, 20, 15});
    label->setFont(Font::systemFontOfSize(15));
    label->setText("1,234 notes in the archive. Notes in the archive stay on this device until you delete them "
                   "or bring them back to the list of notes.");
    // The wider footer is measured first, so the narrow one has a height to exceed. After the loop
    // this holds the height for 320, which the frame below uses.
    double previous = 0;
    for (double width : {768.0, 320.0}) {
        Size fit = footer->sizeThatFits(Size{width, 0});
        EXPECT_EQ(fit.width, width);
        // The side margins take 15 + 15 points, leaving 290 of 320. Text that needs less is
        // measured at its own width.
        const double textWidth = std::min(width - 30, label->intrinsicContentSize().width);
        // The huge height leaves the text free to wrap; the 30 is the top margin of 10 plus the
        // bottom one of 20.
        EXPECT_EQ(fit.height, std::round(label->sizeThatFits(Size{textWidth, 1e7}).height + 30)) << width;
        EXPECT_GT(fit.height, previous) << "narrower footers wrap to more lines";
        previous = fit.height;
    }
    // Laid out at a width, the label is centred between the margins and wraps within them.
    footer->setFrame(Rect(0, 0, 320, previous));
    footer->layoutIfNeeded();
    EXPECT_EQ(label->frame().y(), 10);
    EXPECT_LE(label->frame().maxX(), 305);
    EXPECT_NEAR(label->frame().midX(), 160, 1e-6);
    EXPECT_EQ(label->frame().maxY(), previous - 20);

    // A short text stands centred; no text leaves the margins alone.
    label->setText("12 notes");
    // The label does not yet report its own text changes to constraint layout.
    label->invalidateIntrinsicContentSize();
    footer->layoutIfNeeded();
    EXPECT_NEAR(label->frame().midX(), 160, 1e-6);
    EXPECT_LT(label->frame().width(), 100);
    label->setText(std::string());
    EXPECT_EQ(footer->sizeThatFits(Size{320, 0}), (Size{320, 30}));
}

TEST(UIViewConstraintAdditions, AligningConstraintsComeInactiveInOrderAndInsetTheView) {
    auto root = View::make(Rect(0, 0, 320, 480));
    auto other = View::make(Rect(10, 20, 200, 100));
    auto view = View::make();
    // Otherwise the view's autoresizing mask would add constraints that clash with the aligning
    // ones.
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(other);
    root->addSubview(view);
    auto constraints = ex_constraintsForAligningOnView(*view, *other, EdgeInsets{1, 2, 3, 4});
    ASSERT_EQ(constraints.size(), 4u);
    for (const auto& c : constraints) {
        EXPECT_FALSE(c->isActive());
    }
    EXPECT_EQ(constraints[0]->firstItem().viewPointer(), view.get());
    EXPECT_EQ(constraints[0]->firstAttribute(), LayoutAttribute::Leading);
    // For the trailing and bottom edges the other view is the first item, so the inset stays a
    // positive constant: the other's bottom equals the view's bottom plus 3.
    EXPECT_EQ(constraints[1]->firstItem().viewPointer(), other.get());
    EXPECT_EQ(constraints[1]->firstAttribute(), LayoutAttribute::Trailing);
    EXPECT_EQ(constraints[2]->firstAttribute(), LayoutAttribute::Top);
    EXPECT_EQ(constraints[3]->firstItem().viewPointer(), other.get());
    EXPECT_EQ(constraints[3]->constant(), 3);
    LayoutConstraint::activateConstraints(constraints);
    root->layoutIfNeeded();
    // x is 10 + 2, y is 20 + 1, the width 200 - 2 - 4 and the height 100 - 1 - 3.
    EXPECT_EQ(view->frame(), Rect(12, 21, 194, 96));

    // Left active, the old set would hold the view to the other view's edges and conflict with the
    // superview's.
    LayoutConstraint::deactivateConstraints(constraints);
    auto guide = LayoutGuide::make();
    root->addLayoutGuide(guide);
    LayoutConstraint::activateConstraints(ex_constraintsForAligningOnSuperView(*view));
    root->layoutIfNeeded();
    EXPECT_EQ(view->frame(), Rect(0, 0, 320, 480));
    EXPECT_THROW(ex_constraintsForAligningOnSuperView(*root), fnd::Exception);
    auto onGuide = ex_constraintsForAligningOnGuide(*view, *guide, EdgeInsets{5, 5, 5, 5});
    EXPECT_EQ(onGuide[1]->firstItem().guidePointer(), guide.get());
}
