/*
 * Checks constraint layout from the bottom up: first the linear solver on bare variables, then
 * views whose constraints come from visual format strings, anchors or explicit attributes. The
 * layout tests share a pattern: build a root with a fixed frame, add subviews that opt out of
 * autoresizing, activate constraints, call layoutIfNeeded and compare frames, which are relative
 * to each view's parent. A view has to join the root's tree before constraints relating it to that
 * tree are activated. Expected frames follow by arithmetic from the root's size, while text sizes
 * are measured at run time so that no font metrics are written into the tests.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Foundation/Error.h"
#include "UI/CassowarySolver.h"
#include "UI/Font.h"
#include "UI/Label.h"
#include "UI/LayoutGuide.h"
#include "UI/TextLayout.h"
#include "UI/View.h"
#include "UI/VisualFormat.h"

using namespace ui;
namespace cw = ui::cassowary;

// ---- Solver -------------------------------------------------------------------------------------------------

TEST(CassowarySolver, RequiredHoldWeightedTradeOffAndEditsMoveIncrementally) {
    // Variables hold solved values only after updateVariables, so every change to the solver below
    // is followed by that call before values are read.
    cw::Solver solver;
    cw::Variable left("left"), width("width"), right("right");
    // right = left + width, left >= 0, right <= 100: required.
    solver.addConstraint(
        cw::Constraint(cw::Expression(right), cw::Relation::Equal, cw::Expression(left).add(width, 1)));
    // These bounds are required, so they hold whatever the weighted wishes and the edit variable
    // ask for.
    solver.addConstraint(cw::Constraint(left, cw::Relation::GreaterThanOrEqual, 0.0));
    solver.addConstraint(cw::Constraint(right, cw::Relation::LessThanOrEqual, 100.0));
    solver.addConstraint(cw::Constraint(width, cw::Relation::GreaterThanOrEqual, 0.0));
    // Weak wish for width 80 against a stronger one for width 40: the stronger wins.
    cw::Constraint weak(width, cw::Relation::Equal, 80.0, 10);
    // This constraint is kept in a named variable because removeConstraint further down needs the
    // very constraint that was added.
    solver.addConstraint(weak);
    solver.addConstraint(cw::Constraint(width, cw::Relation::Equal, 40.0, 500));
    // The edit variable has a strength of 100, which is less than required: a suggestion is a wish
    // that gives way at the bounds. Here left = 30 and width = 40 fit together, so right = 70.
    solver.addEditVariable(left, 100);
    solver.suggestValue(left, 30);
    solver.updateVariables();
    EXPECT_DOUBLE_EQ(left.value(), 30);
    EXPECT_DOUBLE_EQ(width.value(), 40);
    EXPECT_DOUBLE_EQ(right.value(), 70);

    // Moving the edit variable past what the required constraints allow stops at the bound.
    solver.suggestValue(left, 90);
    solver.updateVariables();
    // With left at 90 and width at 40, right would be 130, so something has to yield. The test
    // fixes only what the required constraints imply: right stops at 100 and left and width add up
    // to it.
    EXPECT_DOUBLE_EQ(right.value(), 100);
    EXPECT_DOUBLE_EQ(left.value() + width.value(), 100);
    solver.suggestValue(left, 10);
    solver.updateVariables();
    // Both values come back exactly, which shows that stopping at the bound left no trace in the
    // solver.
    EXPECT_DOUBLE_EQ(left.value(), 10);
    EXPECT_DOUBLE_EQ(width.value(), 40);

    // A required constraint that cannot hold is refused and changes nothing.
    EXPECT_THROW(solver.addConstraint(cw::Constraint(left, cw::Relation::GreaterThanOrEqual, 200.0)),
                 cw::UnsatisfiableConstraint);
    // Solving again after the refusal proves that no part of the rejected constraint stayed
    // behind: left >= 200 would contradict right <= 100, as width cannot be negative.
    solver.updateVariables();
    EXPECT_DOUBLE_EQ(left.value(), 10);
    EXPECT_DOUBLE_EQ(width.value(), 40);

    // Removing constraints re-solves from where the tableau was.
    solver.removeEditVariable(left);
    solver.addConstraint(cw::Constraint(left, cw::Relation::Equal, 5.0));
    solver.updateVariables();
    // The new required left = 5 and the surviving wish for width 40 give 45.
    EXPECT_DOUBLE_EQ(right.value(), 45);
    solver.removeConstraint(weak);
    // Removing a constraint twice is misuse and raises, as does an edit variable of required
    // strength, which could not give way to anything.
    EXPECT_THROW(solver.removeConstraint(weak), cw::SolverMisuse);
    EXPECT_THROW(solver.addEditVariable(width, cw::kRequired), cw::SolverMisuse);
}

// ---- Layout -------------------------------------------------------------------------------------------------

namespace {

// Adds an empty view placed by constraints alone. Without switching the translation off, its empty
// frame would itself act as constraints and conflict with those under test. The parent is joined
// here, so callers can relate the two at once.
ViewRef constrainedSubview(const ViewRef& parent, const std::string& name) {
    auto v = View::make();
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    v->setAccessibilityIdentifier(name);
    parent->addSubview(v);
    return v;
}

// Returns a label that is in no tree yet; the caller adds it to a parent before activating
// constraints. The explicit font keeps the sizes comparable between tests.
std::shared_ptr<Label> makeLabel(const std::string& text) {
    auto label = View::make<Label>();
    label->setFont(Font::systemFontOfSize(17));
    label->setText(text);
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    return label;
}

// Collects conflict reports for as long as it lives. The handler is static and captures this, so
// the object must stay where it was built, and the destructor has to unset the handler before the
// messages go away.
struct ConflictLog {
    std::vector<std::string> messages;
    ConflictLog() {
        LayoutConstraint::setConflictHandler([this](const std::string& m) { messages.push_back(m); });
    }
    ~ConflictLog() { LayoutConstraint::setConflictHandler(nullptr); }
};

} // namespace

// The row spans 320: 8 + a + 10 + b + 8 with b equal to a leaves 294 for two views, so each is 147
// wide and b starts at 8 + 147 + 10 = 165. Vertically a starts at the metric's 64, and b starts 2
// below its end, at 64 + 44 + 2 = 110.
TEST(VisualFormat, RowsOfViewsWithSpacingsMetricsAndEqualWidths) {
    auto root = View::make(Rect(0, 0, 320, 480));
    auto a = constrainedSubview(root, "a");
    auto b = constrainedSubview(root, "b");
    std::map<std::string, ViewRef> views{{"a", a}, {"b", b}};
    LayoutConstraint::activateConstraints(constraintsWithVisualFormat("H:|-8-[a]-10-[b(==a)]-8-|", 0, {}, views));
    // Leading alignment is accepted here because the row is vertical; the same option on a
    // horizontal row raises.
    LayoutConstraint::activateConstraints(
        constraintsWithVisualFormat("V:|-top-[a(44)]", kLayoutFormatAlignAllLeading, {{"top", 64}}, {{"a", a}}));
    LayoutConstraint::activateConstraints(constraintsWithVisualFormat("V:[b(>=30,<=20@100)]-(>=0)-|", 0, {}, views));
    LayoutConstraint::activateConstraints({b->topAnchor().constraintEqualToAnchor(a->bottomAnchor(), 2)});
    root->layoutIfNeeded();
    EXPECT_EQ(a->frame(), Rect(8, 64, 147, 44));
    // b's height: at least 30 is required, at most 20 only wished for.
    EXPECT_EQ(b->frame(), Rect(165, 110, 147, 30));

    // Standard spacings: 20 to the superview, 8 between views; the default orientation is horizontal.
    // Size constraints of one view are installed on that view.
    for (const ViewRef& v : {root, a, b}) {
        // Emptying the root alone would not do: a's height of 44 sits on a itself and would
        // contradict the 20 asked for below.
        LayoutConstraint::deactivateConstraints(v->constraints());
    }
    LayoutConstraint::activateConstraints(constraintsWithVisualFormat("|-[a]-[b]-|", 0, {}, views));
    LayoutConstraint::activateConstraints(constraintsWithVisualFormat("[a(100)]", 0, {}, views));
    LayoutConstraint::activateConstraints(constraintsWithVisualFormat("V:|[a(20)][b(==a)]", 0, {}, views));
    root->layoutIfNeeded();
    // a starts at 20 and ends at 120, b follows 8 later at 128 and reaches 320 - 20 = 300, which
    // makes it 172 wide.
    EXPECT_EQ(a->frame(), Rect(20, 0, 100, 20));
    EXPECT_EQ(b->frame(), Rect(128, 20, 172, 20));
}

// Each format breaks in its own way, among them an unclosed bracket, a view or metric name that is
// not in the maps, a relation without a value and text after the closing superview edge.
TEST(VisualFormat, MalformedFormatsAndUnknownNamesRaise) {
    auto root = View::make(Rect(0, 0, 320, 480));
    auto a = constrainedSubview(root, "a");
    std::map<std::string, ViewRef> views{{"a", a}};
    for (const char* format : {"H:|-[a", "H:[c]", "H:|-x-[a]", "H:[a(==)]", "H:[a]-|-", "H:|-(>=a)-[a]", "Z"}) {
        try {
            constraintsWithVisualFormat(format, 0, {}, views);
            // Reached only when the parser accepted the format. The try block is used instead of
            // EXPECT_THROW because the exception's name matters too.
            ADD_FAILURE() << format;
        } catch (const fnd::Exception& e) {
            EXPECT_EQ(e.name(), fnd::kInvalidArgumentException) << format;
        }
    }
    // Aligning across the direction of the row is refused too.
    EXPECT_THROW(constraintsWithVisualFormat("H:[a]", kLayoutFormatAlignAllLeading, {}, views), fnd::Exception);
}

// Only the position is constrained at first, so the size comes from the text. A width of 20 then
// squeezes the label one step below and one step above the default high priority: it loses below
// and wins above, and the height stays natural throughout.
TEST(LayoutConstraint, IntrinsicSizeAgainstWeakerAndStrongerConstraints) {
    auto root = View::make(Rect(0, 0, 320, 480));
    auto label = makeLabel("Intrinsic");
    root->addSubview(label);
    const Size natural = label->intrinsicContentSize();
    ASSERT_GT(natural.width, 40);
    LayoutConstraint::activateConstraints({label->leadingAnchor().constraintEqualToAnchor(root->leadingAnchor(), 10),
                                           label->topAnchor().constraintEqualToAnchor(root->topAnchor(), 10)});
    struct Case {
        LayoutPriority priority;
        double expectedWidth;
    } cases[] = {{kLayoutPriorityDefaultHigh - 1, natural.width},
                 {kLayoutPriorityDefaultHigh + 1, 20},
                 {kLayoutPriorityRequired, 20}};
    for (const Case& c : cases) {
        auto width = label->widthAnchor().constraintEqualToConstant(20);
        width->setPriority(c.priority);
        width->setActive(true);
        root->layoutIfNeeded();
        EXPECT_DOUBLE_EQ(label->frame().width(), c.expectedWidth) << c.priority;
        EXPECT_DOUBLE_EQ(label->frame().height(), natural.height) << c.priority;
        // Each case must leave nothing active, or the next width would be solved together with
        // this one.
        width->setActive(false);
    }
    // Hugging: a weak wish to grow yields to the label's hugging unless the wish is stronger.
    auto wide = label->widthAnchor().constraintEqualToConstant(300);
    // A priority of 200 is too weak to stretch the label until its hugging is lowered to 100; the
    // constraint itself does not change between the two layouts.
    wide->setPriority(200);
    wide->setActive(true);
    root->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(label->frame().width(), natural.width);
    label->setContentHuggingPriority(100, LayoutConstraintAxis::Horizontal);
    root->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(label->frame().width(), 300);
}

// Both widths are required and cannot hold together, so activation order decides: the 100 was
// active first and stays, the 200 is left out.
TEST(LayoutConstraint, RequiredConflictLeavesOutTheLastActivatedAndReportsBoth) {
    ConflictLog log;
    auto root = View::make(Rect(0, 0, 320, 480));
    auto a = constrainedSubview(root, "a");
    auto first = a->widthAnchor().constraintEqualToConstant(100);
    first->setIdentifier("first");
    auto second = a->widthAnchor().constraintEqualToConstant(200);
    second->setIdentifier("second");
    LayoutConstraint::activateConstraints({first, a->heightAnchor().constraintEqualToConstant(30),
                                           a->leftAnchor().constraintEqualToAnchor(root->leftAnchor(), 5),
                                           a->topAnchor().constraintEqualToAnchor(root->topAnchor(), 7)});
    root->layoutIfNeeded();
    second->setActive(true);
    root->layoutIfNeeded();
    EXPECT_EQ(a->frame(), Rect(5, 7, 100, 30));
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_NE(log.messages[0].find("'first'"), std::string::npos) << log.messages[0];
    EXPECT_NE(log.messages[0].find("Leaving out <LayoutConstraint 'second'"), std::string::npos) << log.messages[0];
    // Later passes do not repeat the report; once the first goes, the second holds.
    root->setNeedsLayout();
    // The layout is forced so that the conflict is met again; the message count shows that it is
    // reported once and not on every pass.
    root->layoutIfNeeded();
    EXPECT_EQ(log.messages.size(), 1u);
    // A constraint that was left out stays active and is tried again, so the width becomes 200
    // without activating the second anew.
    first->setActive(false);
    root->layoutIfNeeded();
    EXPECT_EQ(a->frame(), Rect(5, 7, 200, 30));

    // A conflict with the frame of a view that translates its autoresizing mask leaves out the constraint.
    auto fixed = View::make(Rect(0, 0, 50, 50));
    root->addSubview(fixed);
    // This view keeps its translated frame, which counts as already present: the width stays 50
    // and the wish for 60 adds a second report.
    fixed->widthAnchor().constraintEqualToConstant(60)->setActive(true);
    root->layoutIfNeeded();
    EXPECT_EQ(fixed->frame(), Rect(0, 0, 50, 50));
    EXPECT_EQ(log.messages.size(), 2u);
}

// The container is half the root wide and centred: 160 wide from x = 80. The inner view's right
// edge is at 320 - 90 = 230 in the root, so its left is 210, or 130 inside the container; its
// bottom meets the container's, giving y = 100 - 10 = 90.
TEST(LayoutConstraint, ConstantsAndMultipliersResolveAcrossNestedViewsAndRootResizes) {
    auto root = View::make(Rect(0, 0, 320, 480));
    auto container = constrainedSubview(root, "container");
    auto inner = constrainedSubview(container, "inner");
    auto top = container->topAnchor().constraintEqualToAnchor(root->topAnchor(), 20);
    LayoutConstraint::activateConstraints(
        {top, container->centerXAnchor().constraintEqualToAnchor(root->centerXAnchor()),
         container->widthAnchor().constraintEqualToAnchor(root->widthAnchor(), 0.5, 0),
         container->heightAnchor().constraintEqualToConstant(100),
         // The inner view sits at the root's right edge minus 10, so its frame is relative to the container.
         inner->rightAnchor().constraintEqualToAnchor(root->rightAnchor(), -90),
         inner->bottomAnchor().constraintEqualToAnchor(container->bottomAnchor()),
         inner->widthAnchor().constraintEqualToAnchor(inner->heightAnchor(), 2, 0),
         inner->heightAnchor().constraintEqualToConstant(10)});
    root->layoutIfNeeded();
    EXPECT_EQ(container->frame(), Rect(80, 20, 160, 100));
    EXPECT_EQ(inner->frame(), Rect(130, 90, 20, 10));

    // Changing a constant or the root's frame needs no reactivation. At 768 wide the container
    // starts at 192, and the inner view at 768 - 90 - 20 - 192 = 466.
    top->setConstant(40);
    root->setFrame(Rect(0, 0, 768, 1024));
    root->layoutIfNeeded();
    EXPECT_EQ(container->frame(), Rect(192, 40, 384, 100));
    EXPECT_EQ(inner->frame(), Rect(466, 90, 20, 10));

    // Items in different trees cannot be related.
    auto stranger = View::make();
    // Creating the constraint is allowed; the common tree is looked for on activation, which
    // raises and leaves the constraint inactive.
    auto c = inner->widthAnchor().constraintEqualToAnchor(stranger->widthAnchor());
    EXPECT_THROW(c->setActive(true), fnd::Exception);
    EXPECT_FALSE(c->isActive());
}

// The insets are given as top, left, bottom, right. View a runs from 12 to 320 - 16 = 304 across,
// and from the band's 64 down to 480 - 34 = 446, hence 292 by 382. The centre within the margins
// is (12 + 304) / 2 = 158, not the root's 160.
TEST(LayoutConstraint, MarginsSafeAreaAndLayoutGuides) {
    auto root = View::make(Rect(0, 0, 320, 480));
    root->setLayoutMargins(EdgeInsets{10, 12, 14, 16});
    root->setSafeAreaInsets(EdgeInsets{20, 0, 34, 0});
    auto a = constrainedSubview(root, "a");
    auto b = constrainedSubview(root, "b");
    auto band = LayoutGuide::make(LayoutGuide::Kind::TopLayoutGuide);
    band->setLength(64);
    root->addLayoutGuide(band);
    auto margins = root->layoutMarginsGuide();
    auto safe = root->safeAreaLayoutGuide();
    LayoutConstraint::activateConstraints({
        a->leadingAnchor().constraintEqualToAnchor(margins->leadingAnchor()),
        a->trailingAnchor().constraintEqualToAnchor(margins->trailingAnchor()),
        a->topAnchor().constraintEqualToAnchor(band->bottomAnchor()),
        a->bottomAnchor().constraintEqualToAnchor(safe->bottomAnchor()),
        LayoutConstraint::constraintWithItem(b, LayoutAttribute::Left, LayoutRelation::Equal, root,
                                             LayoutAttribute::CenterXWithinMargins, 1, 0),
        LayoutConstraint::constraintWithItem(b, LayoutAttribute::Top, LayoutRelation::Equal, root,
                                             LayoutAttribute::TopMargin, 1, 0),
        b->widthAnchor().constraintEqualToConstant(10),
        b->heightAnchor().constraintEqualToConstant(10),
    });
    root->layoutIfNeeded();
    EXPECT_EQ(a->frame(), Rect(12, 64, 292, 382));
    EXPECT_EQ(b->frame(), Rect(158, 10, 10, 10));
    // The margins are measured from the root's own edges and do not add the safe area: the top is
    // 10, although the safe area starts at 20.
    EXPECT_EQ(margins->layoutFrame(), Rect(12, 10, 292, 456));
    EXPECT_EQ(safe->layoutFrame(), Rect(0, 20, 320, 426));
    EXPECT_EQ(band->layoutFrame(), Rect(0, 0, 320, 64));

    // Guides are live: new margins and a new band length move a without touching its constraints,
    // while its bottom still follows the safe area.
    root->setLayoutMargins(EdgeInsets{});
    band->setLength(0);
    root->layoutIfNeeded();
    EXPECT_EQ(a->frame(), Rect(0, 0, 320, 446));
}

// Only the small label's baseline is tied vertically, so its top has to follow from the two fonts.
// The smaller font has less height above the baseline, so its frame must begin lower than the big
// one's.
TEST(LayoutConstraint, BaselinesOfLabelsAlign) {
    auto root = View::make(Rect(0, 0, 320, 480));
    auto big = makeLabel("Big");
    big->setFont(Font::systemFontOfSize(30));
    auto small = makeLabel("small");
    root->addSubview(big);
    root->addSubview(small);
    LayoutConstraint::activateConstraints({
        big->topAnchor().constraintEqualToAnchor(root->topAnchor(), 100),
        big->leftAnchor().constraintEqualToAnchor(root->leftAnchor()),
        small->leftAnchor().constraintEqualToAnchor(big->rightAnchor(), 8),
        small->firstBaselineAnchor().constraintEqualToAnchor(big->firstBaselineAnchor()),
    });
    root->layoutIfNeeded();
    // Computes the baseline from a separate text layout, so that the check does not depend on the
    // anchor it is testing.
    auto baseline = [](const std::shared_ptr<Label>& l) {
        return l->frame().y() + TextLayout(l->attributedText(), 0, 1).firstBaseline();
    };
    EXPECT_NEAR(baseline(big), baseline(small), 1e-6);
    EXPECT_GT(small->frame().y(), big->frame().y());
}

// The text is two long words with one space, so it wraps when the width is short. The trailing
// edge is an inequality, which lets the label stay narrower than a wide container.
TEST(LayoutConstraint, FittingSizeFollowsWrappedTextAndPriorities) {
    auto container = View::make();
    auto label = makeLabel(std::string(40, 'w') + " " + std::string(40, 'w'));
    label->setNumberOfLines(0);
    container->addSubview(label);
    LayoutConstraint::activateConstraints({
        label->leadingAnchor().constraintEqualToAnchor(container->layoutMarginsGuide()->leadingAnchor()),
        label->trailingAnchor().constraintLessThanOrEqualToAnchor(container->layoutMarginsGuide()->trailingAnchor()),
        label->topAnchor().constraintEqualToAnchor(container->layoutMarginsGuide()->topAnchor()),
        label->bottomAnchor().constraintEqualToAnchor(container->layoutMarginsGuide()->bottomAnchor()),
    });
    const Size natural = label->intrinsicContentSize();
    // Smallest size: the label at its natural size plus the margins.
    Size smallest = container->systemLayoutSizeFittingSize(Size{0, 0});
    // No margins were set, so the default of 8 on each side adds 16 to both dimensions.
    EXPECT_DOUBLE_EQ(smallest.width, natural.width + 16);
    EXPECT_DOUBLE_EQ(smallest.height, natural.height + 16);
    for (double width : {320.0, 768.0, 2000.0}) {
        // The width is required and the height target of 0 is only a weak wish, so the content
        // decides the height.
        Size fit = container->systemLayoutSizeFittingSize(Size{width, 0}, kLayoutPriorityRequired,
                                                          kLayoutPriorityFittingSizeLevel);
        // Past its natural width the label does not grow: at 320 it gets at most 304, while a
        // container wider than natural + 16 leaves it at the natural width and height.
        double textWidth = std::min(width - 16, natural.width);
        EXPECT_DOUBLE_EQ(fit.width, width);
        EXPECT_DOUBLE_EQ(fit.height, label->sizeThatFits(Size{textWidth, 1e7}).height + 16) << width;
    }
    EXPECT_GT(container->systemLayoutSizeFittingSize(Size{320, 0}, kLayoutPriorityRequired, 50).height,
              container->systemLayoutSizeFittingSize(Size{768, 0}, kLayoutPriorityRequired, 50).height);
}
