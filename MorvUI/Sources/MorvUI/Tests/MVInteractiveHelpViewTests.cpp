// The interactive help overlay: bubble height and placement beside a target, the pointer line's phases and timing
// on the manual clock, and the walk through the topics with Next, Previous, Done and a tap.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Foundation/Bundle.h"
#include "MorvUI/MVInteractiveHelpView.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;

namespace gfx {
// Paths in failure messages as their points.
inline void PrintTo(const Path& path, std::ostream* os) {
    for (const auto& e : path.elements()) {
        *os << "(" << e.points[0].x << "," << e.points[0].y << ")";
    }
}
} // namespace gfx

namespace {

// A help view whose text measures as the test says, so that the height arithmetic is exact.
class MeasuredHelpView : public MVInteractiveHelpView {
public:
    using MVInteractiveHelpView::MVInteractiveHelpView;
    std::optional<double> textHeight;

protected:
    double measuredTextHeight(double width) const override {
        return textHeight ? *textHeight : MVInteractiveHelpView::measuredTextHeight(width);
    }
};

class Provider : public MVHelpTargetProviding {
public:
    ViewRef target;
    ViewRef view() const override { return target; }
};

class HelpViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
        window = std::make_shared<Window>(Rect(0, 0, 600, 600));
        driver = std::make_unique<TestDriver>(window);
        help = View::make<MeasuredHelpView>(Rect(0, 0, 600, 600));
        help->textHeight = 20; // bubble 94 high
        window->addSubview(help);
    }
    void TearDown() override {
        driver.reset();
        fnd::Bundle::setResourcesDirectory({});
    }

    ViewRef targetAt(const Rect& frame) {
        auto v = View::make(frame);
        window->insertSubviewAtIndex(v, 0);
        return v;
    }
    // Shows topic `index` of the topics without animation; returns the line's two points.
    std::pair<Point, Point> place(fnd::Array topics, std::int64_t index = 0) {
        help->setHelpTopics(std::move(topics));
        std::pair<Point, Point> points{{-1, -1}, {-1, -1}};
        help->showHelpTopicAtIndex(index, false, [&](Point s, Point e) { points = {s, e}; });
        return points;
    }
    std::optional<gfx::Path> shownLine() const {
        return std::dynamic_pointer_cast<ShapeLayer>(help->lineOverlayLayer()->presentationLayer())->path();
    }
    std::string nextTitle() const { return help->nextButton()->titleForState(kControlStateNormal).value_or(""); }

    std::shared_ptr<Window> window;
    std::unique_ptr<TestDriver> driver;
    std::shared_ptr<MeasuredHelpView> help;
};

gfx::Path elbow(std::initializer_list<Point> points) {
    gfx::Path p;
    bool first = true;
    for (Point pt : points) {
        first ? p.moveTo(pt) : p.lineTo(pt);
        first = false;
    }
    return p;
}

// Whether two paths have the same elements with points within `tolerance`. A step that follows another starts at
// the frame after the first ended, as on screen, so chained legs run up to a frame late.
::testing::AssertionResult near(const std::optional<gfx::Path>& shown, const gfx::Path& expected,
                                double tolerance = 1e-6) {
    if (!shown || shown->elements().size() != expected.elements().size()) {
        return ::testing::AssertionFailure() << "element counts differ";
    }
    for (std::size_t i = 0; i < expected.elements().size(); ++i) {
        const auto& a = shown->elements()[i].points[0];
        const auto& b = expected.elements()[i].points[0];
        if (std::abs(a.x - b.x) > tolerance || std::abs(a.y - b.y) > tolerance) {
            return ::testing::AssertionFailure() << "point " << i << " is (" << a.x << "," << a.y << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

constexpr double kFrame = 1.0 / 60;

} // namespace

TEST(HelpTopic, MakersKeepTheTargetOnlyWithAView) {
    EXPECT_EQ(mv_helpTopicWithText(std::string("a")), (fnd::Dictionary{{"text", "a"}}));
    EXPECT_EQ(mv_helpTopicWithText(std::string("a"), ViewRef(), 3, 2), (fnd::Dictionary{{"text", "a"}}));
    auto view = View::make();
    auto topic = mv_helpTopicWithText(std::string("b"), view, 3, 2);
    EXPECT_EQ(topic["alignment"], fnd::Value(3));
    EXPECT_EQ(topic["position"], fnd::Value(2));
    EXPECT_EQ(mv_helpTopicTargetView(topic), view);
    // An object that names a view stands for that view; the topic holds neither strongly.
    auto provider = std::make_shared<Provider>();
    provider->target = view;
    auto named = mv_helpTopicWithText(std::nullopt, provider, 0, 4);
    EXPECT_FALSE(named.count("text"));
    EXPECT_EQ(mv_helpTopicTargetView(named), view);
    provider.reset();
    EXPECT_EQ(mv_helpTopicTargetView(named), nullptr);
    view.reset();
    EXPECT_EQ(mv_helpTopicTargetView(topic), nullptr);
}

TEST_F(HelpViewTest, DefaultsAndOverlayParts) {
    EXPECT_EQ(help->interItemSpacing(), 10);
    EXPECT_EQ(help->helpViewAnimationDuration(), 0.33);
    EXPECT_EQ(help->lineOverlayAnimationSpeed(), 0.3);
    EXPECT_EQ(help->innerBoundsInsets(), (EdgeInsets{10, 10, 10, 10}));
    EXPECT_EQ(help->helpViewAlignment(), 2);
    EXPECT_EQ(help->innerBoundsWithBorderInset(), Rect(10, 10, 580, 580));
    EXPECT_EQ(help->helpView()->frame(), Rect(0, 0, 210, 250));
    EXPECT_EQ(help->helpView()->layer()->cornerRadius(), 7);
    EXPECT_EQ(help->backgroundColor(), gfx::Color::colorWithWhite(0, 0.3));
    EXPECT_TRUE(help->isHidden());
    EXPECT_EQ(nextTitle(), "Next");
    // The line lies above the dot, both above the bubble.
    const auto& sublayers = help->containerView()->layer()->sublayers();
    ASSERT_GE(sublayers.size(), 3u);
    EXPECT_EQ(sublayers[sublayers.size() - 1], help->lineOverlayLayer());
    EXPECT_EQ(sublayers[sublayers.size() - 2], help->circleOverlayLayer());

    // Options without a key leave its property alone.
    help->setInterItemSpacing(14);
    help->setOptions(fnd::Dictionary{{"lineAnimationSpeed", 0.0}, {"viewAnimationDuration", 0.5}});
    EXPECT_EQ(help->interItemSpacing(), 14);
    EXPECT_EQ(help->lineOverlayAnimationSpeed(), 0);
    EXPECT_EQ(help->helpViewAnimationDuration(), 0.5);

    auto zone = View::make();
    help->setLimitZoneView(zone);
    help->setInnerBoundsInsets({20, 30, 40, 50});
    EXPECT_EQ(zone->frame(), Rect(30, 20, 520, 540));
}

TEST_F(HelpViewTest, BubbleHeightFollowsTheTextWithinItsLimits) {
    struct Case {
        double zoneHeight, measured, textArea, bubble;
    } cases[] = {
        {580, 170, 153.5, 197.5}, // more than 160: the text area scrolls
        {580, 160, 153.5, 197.5}, {580, 158, 158, 202},
        {580, 20, 50, 94},        {130, 100, 86, 130}, // a zone lower than the bubble
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.measured);
        help->setFrame(Rect(0, 0, 600, c.zoneHeight + 20));
        help->textHeight = c.measured;
        place({mv_helpTopicWithText(std::string("text"))});
        EXPECT_DOUBLE_EQ(help->textView()->frame().height(), c.textArea);
        EXPECT_DOUBLE_EQ(help->helpView()->frame().height(), std::round(c.bubble));
        EXPECT_EQ(help->nextButton()->frame(), Rect(106, std::round(std::round(c.bubble) - 44), 104, 44));
    }
}

TEST_F(HelpViewTest, BubbleTakesTheFirstSideWithRoom) {
    struct Case {
        const char* name;
        Rect target;
        std::optional<std::int64_t> position;
        std::int64_t alignment, viewAlignment;
        Rect bubble;
        Point start, end;
    } cases[] = {
        // Room right exactly 210 is not enough; the left has 300.
        {"right exactly w", {320, 280, 50, 40}, 4, 0, 2, {100, 253, 210, 94}, {310, 300}, {345, 300}},
        // Room above exactly h fits.
        {"above exactly h", {280, 114, 40, 40}, 1, 0, 2, {195, 10, 210, 94}, {300, 104}, {300, 134}},
        // No position: right, left and above fail; below the target's centre lies within the bubble.
        {"only below", {20, 20, 560, 30}, std::nullopt, 0, 2, {195, 60, 210, 94}, {300, 60}, {300, 35}},
        // Position 0 with room on the right goes right, centred on the target's centre.
        {"centred preferred", {50, 280, 40, 40}, 0, 0, 2, {100, 253, 210, 94}, {100, 300}, {70, 300}},
        // Alignment 3 with the view's alignment 1 aligns as 1: top edge 20 above the centre.
        {"alignment 3 with 1", {50, 280, 40, 40}, 4, 3, 1, {100, 280, 210, 94}, {100, 300}, {70, 300}},
        // An unknown position counts as right.
        {"position 7", {50, 280, 40, 40}, 7, 0, 2, {100, 253, 210, 94}, {100, 300}, {70, 300}},
        // Below, aligned 4: the left edge 20 left of the centre; the centre lies inside, so no horizontal leg.
        {"below aligned 4", {20, 20, 560, 30}, 2, 4, 2, {280, 60, 210, 94}, {300, 60}, {300, 35}},
        // Above with the centre left of the bubble (pushed in by the zone): the line leaves the left edge.
        {"above at the edge", {0, 300, 4, 40}, 1, 0, 2, {10, 196, 210, 94}, {10, 216}, {2, 320}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = targetAt(c.target);
        auto topic = mv_helpTopicWithText(std::string("text"), target, c.alignment, c.position.value_or(0));
        if (!c.position) {
            topic.erase("position");
        }
        help->setHelpViewAlignment(c.viewAlignment);
        auto [start, end] = place({topic});
        EXPECT_EQ(help->helpView()->frame(), c.bubble);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
        target->removeFromSuperview();
    }
}

TEST_F(HelpViewTest, WithoutAUsableTargetTheBubbleIsCentred) {
    auto outside = View::make(Rect(50, 280, 40, 40)); // in no window
    auto provider = std::make_shared<Provider>();     // names no view
    for (const auto& topic :
         {mv_helpTopicWithText(std::string("t")), mv_helpTopicWithText(std::string("t"), outside, 0, 4),
          mv_helpTopicWithText(std::string("t"), provider, 0, 4)}) {
        auto [start, end] = place({topic});
        EXPECT_EQ(help->helpView()->frame(), Rect(195, 253, 210, 94));
        EXPECT_EQ(start, Point(0, 0));
        EXPECT_EQ(end, Point(0, 0));
    }
}

TEST_F(HelpViewTest, CounterInMediumWeightThenTheText) {
    fnd::Array topics;
    for (int i = 0; i < 5; ++i) {
        topics.push_back(mv_helpTopicWithText("topic " + std::to_string(i)));
    }
    place(topics, 2);
    const auto& text = help->textView()->attributedText();
    EXPECT_EQ(text.string(), "3/5 \u2022 topic 2");
    EXPECT_EQ(text.attributesAtIndex(0).font->weight(), FontWeight::Medium);
    EXPECT_EQ(text.attributesAtIndex(2).font->weight(), FontWeight::Medium);
    EXPECT_EQ(text.attributesAtIndex(3).font->weight(), FontWeight::Regular);
    EXPECT_EQ(text.attributesAtIndex(3).font->pointSize(), 14);
    EXPECT_EQ(help->indexForSelectedHelpTopic(), 2);
    EXPECT_TRUE(help->previousButton()->isEnabled());
    place(topics, 0);
    EXPECT_FALSE(help->previousButton()->isEnabled());
    // An index outside the topics does nothing.
    place(topics, 9);
    EXPECT_EQ(help->indexForSelectedHelpTopic(), 0);
}

TEST_F(HelpViewTest, LongTextWithControlCharactersStaysInTheZoneAndScrolls) {
    help->textHeight.reset(); // measured for real
    std::string text(10000, 'w');
    for (std::size_t i = 0; i < text.size(); i += 7) {
        text[i] = i % 2 ? ' ' : '\x01';
    }
    place({mv_helpTopicWithText(text, targetAt({50, 280, 40, 40}), 0, 4)});
    const Rect zone = help->innerBoundsWithBorderInset();
    EXPECT_EQ(zone.unionWith(help->helpView()->frame()), zone);
    EXPECT_EQ(help->textView()->frame().height(), 153.5);
    EXPECT_GT(help->textView()->contentSize().height, help->textView()->bounds().height());
    EXPECT_EQ(help->textView()->text().find('\x01'), std::string::npos);
}

TEST_F(HelpViewTest, LinePhasesAndTheirDistances) {
    const Point s{10, 20}, e{210, 70};
    double d = -1;
    EXPECT_EQ(MVInteractiveHelpView::pathForStartPoint(s, e, &d, 0), elbow({s, s}));
    EXPECT_EQ(d, 200);
    EXPECT_EQ(MVInteractiveHelpView::pathForStartPoint(s, e, &d, 1), elbow({s, {210, 20}, e}));
    EXPECT_EQ(d, 50);
    EXPECT_EQ(MVInteractiveHelpView::pathForStartPoint(s, e, &d, 2), elbow({s, {210, 20}, {210, 20}}));
    EXPECT_EQ(d, 200);
    EXPECT_EQ(MVInteractiveHelpView::pathForStartPoint(s, e, &d, 3), elbow({s, {210, 20}, {210, 20}}));
    EXPECT_EQ(d, 50);
    d = -1;
    EXPECT_TRUE(MVInteractiveHelpView::pathForStartPoint(s, e, &d, 4).isEmpty());
    EXPECT_EQ(d, -1);
}

TEST_F(HelpViewTest, LineDrawsLegByLegOnTheClockAndRetractsVerticalFirst) {
    const Point s{10, 20}, e{210, 70};
    int done = 0;
    help->drawLineFromPoint(s, s, 0, false, [&] { ++done; });
    driver->advance(0);
    EXPECT_EQ(done, 1); // speed 0: at once
    EXPECT_EQ(shownLine(), elbow({s, s, s}));

    help->drawLineFromPoint(s, e, 0.3, false, [&] { ++done; });
    EXPECT_EQ(help->lineOverlayStartPoint(), s);
    EXPECT_EQ(help->lineOverlayEndPoint(), e);
    driver->advance(0.3); // half of 0.6 s
    EXPECT_TRUE(near(shownLine(), elbow({s, {110, 20}, {110, 20}})));
    driver->advance(0.3 + 0.075); // half of 0.15 s
    // The vertical leg started at most a frame late: 50 points in 0.15 s is 5.6 points a frame.
    EXPECT_TRUE(near(shownLine(), elbow({s, {210, 20}, {210, 45}}), 6));
    EXPECT_EQ(done, 1);
    driver->advance(0.075 + kFrame);
    EXPECT_EQ(done, 2);
    EXPECT_TRUE(near(shownLine(), elbow({s, {210, 20}, e})));

    help->drawLineFromPoint(s, e, 0.3, true, [&] { ++done; });
    driver->advance(0.075);
    EXPECT_TRUE(near(shownLine(), elbow({s, {210, 20}, {210, 45}})));
    driver->advance(0.075 + 0.3);
    EXPECT_TRUE(near(shownLine(), elbow({s, {110, 20}, {110, 20}}), 6));
    driver->advance(0.3 + kFrame);
    EXPECT_EQ(done, 3);
    EXPECT_TRUE(near(shownLine(), elbow({s, s})));
}

TEST_F(HelpViewTest, HidesLineOverlaySwitchesBothShapesOnlyOnAChange) {
    help->circleOverlayLayer()->setHidden(true); // as a move leaves it
    help->setHidesLineOverlay(false);
    EXPECT_TRUE(help->circleOverlayLayer()->isHidden());
    help->setHidesLineOverlay(true);
    EXPECT_TRUE(help->lineOverlayLayer()->isHidden());
    help->setHidesLineOverlay(false);
    EXPECT_FALSE(help->lineOverlayLayer()->isHidden());
    EXPECT_FALSE(help->circleOverlayLayer()->isHidden());
}

TEST_F(HelpViewTest, WalkThroughTopicsWithNextPreviousAndDone) {
    auto a = targetAt({50, 280, 40, 40});
    auto b = targetAt({20, 20, 560, 30});
    help->prepareWithHelpTopics({mv_helpTopicWithText(std::string("one"), a, 0, 4),
                                 mv_helpTopicWithText(std::string("two"), b, 0, 2),
                                 mv_helpTopicWithText(std::string("three"))},
                                std::nullopt);
    help->showAnimated(true);
    EXPECT_TRUE(help->interactionHelpVisible());
    EXPECT_FALSE(help->isHidden());
    driver->advance(1);
    EXPECT_EQ(help->alpha(), 1);
    EXPECT_FALSE(help->previousButton()->isEnabled());
    // Drawn out to the first target's centre, the dot there.
    EXPECT_TRUE(near(shownLine(), elbow({{100, 300}, {70, 300}, {70, 300}})));
    EXPECT_FALSE(help->circleOverlayLayer()->isHidden());
    EXPECT_EQ(help->circleOverlayLayer()->path()->boundingBox(), Rect(67, 297, 6, 6));

    // Next, tapped on the button: the dot hides, the line retracts, the bubble moves below the second target.
    const Rect next = help->nextButton()->convertRectToView(help->nextButton()->bounds(), nullptr);
    driver->tap({next.midX(), next.midY()});
    EXPECT_TRUE(help->circleOverlayLayer()->isHidden());
    driver->advance(2);
    EXPECT_EQ(help->indexForSelectedHelpTopic(), 1);
    EXPECT_EQ(help->helpView()->frame(), Rect(195, 60, 210, 94));
    EXPECT_TRUE(near(shownLine(), elbow({{300, 60}, {300, 60}, {300, 35}})));
    EXPECT_FALSE(help->circleOverlayLayer()->isHidden());
    EXPECT_TRUE(help->previousButton()->isEnabled());
    EXPECT_EQ(nextTitle(), "Next");

    help->nextHelpTopic();
    driver->advance(2);
    EXPECT_EQ(help->indexForSelectedHelpTopic(), 2);
    EXPECT_EQ(nextTitle(), "Done");
    help->previousHelpTopic();
    EXPECT_EQ(nextTitle(), "Next");
    driver->advance(2);
    EXPECT_EQ(help->indexForSelectedHelpTopic(), 1);
    help->nextHelpTopic();
    driver->advance(2);
    EXPECT_EQ(nextTitle(), "Done");

    // Done: the line retracts (the third topic has none), then the overlay fades out in 0.33 s.
    help->nextHelpTopic();
    driver->advance(0.01);
    EXPECT_TRUE(help->interactionHelpVisible());
    driver->advance(0.2);
    EXPECT_FALSE(help->isHidden());
    driver->advance(0.2);
    EXPECT_TRUE(help->isHidden());
    EXPECT_FALSE(help->interactionHelpVisible());
    EXPECT_EQ(help->alpha(), 1);
    EXPECT_EQ(nextTitle(), "Next");
    EXPECT_EQ(help->indexForSelectedHelpTopic(), 0); // laid out on topic 0 for the next show
    EXPECT_TRUE(help->circleOverlayLayer()->isHidden());
}

TEST_F(HelpViewTest, OneTopicNextHidesAndMoveBeforeTheFirstHides) {
    help->prepareWithHelpTopics({mv_helpTopicWithText(std::string("only"))}, std::nullopt);
    help->showAnimated(false);
    driver->advance(1);
    EXPECT_EQ(nextTitle(), "Next");
    help->nextHelpTopic();
    driver->advance(1);
    EXPECT_TRUE(help->isHidden());
    EXPECT_EQ(nextTitle(), "Next");

    help->showAnimated(false);
    driver->advance(1);
    help->moveHelpViewAtIndex(-1);
    driver->advance(1);
    EXPECT_TRUE(help->isHidden());

    // A tap on the dimmed area hides it as well.
    help->showAnimated(false);
    driver->advance(1);
    driver->tap({580, 580});
    driver->advance(1);
    EXPECT_TRUE(help->isHidden());
}

TEST_F(HelpViewTest, WithoutTopicsShowHideAndUpdateDoNothing) {
    help->showAnimated(true);
    help->updateHelpViewPosition();
    help->hideAnimated(false);
    driver->advance(1);
    EXPECT_TRUE(help->isHidden());
    EXPECT_FALSE(help->interactionHelpVisible());
}

TEST_F(HelpViewTest, UpdatePositionFollowsTheTargetAtOnce) {
    auto a = targetAt({50, 280, 40, 40});
    help->prepareWithHelpTopics({mv_helpTopicWithText(std::string("one"), a, 0, 4)}, std::nullopt);
    help->showAnimated(false);
    driver->advance(1);
    a->setFrame(Rect(50, 380, 40, 40));
    help->updateHelpViewPosition();
    driver->advance(0);
    EXPECT_EQ(help->helpView()->frame(), Rect(100, 353, 210, 94));
    EXPECT_TRUE(near(shownLine(), elbow({{100, 400}, {70, 400}, {70, 400}})));
    EXPECT_EQ(help->circleOverlayLayer()->path()->boundingBox(), Rect(67, 397, 6, 6));
}
