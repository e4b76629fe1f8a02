// A layer's own actions dictionary and paths as animated values of a shape layer.
#include <gtest/gtest.h>

#include <optional>

#include "UI/Layer.h"
#include "UI/TestDriver.h"
#include "UI/View.h"
#include "UI/Window.h"

using namespace ui;

namespace {

gfx::Path polyline(std::initializer_list<Point> points) {
    gfx::Path p;
    bool first = true;
    for (Point pt : points) {
        first ? p.moveTo(pt) : p.lineTo(pt);
        first = false;
    }
    return p;
}

class LayerActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_shared<Window>(Rect(0, 0, 400, 400));
        driver = std::make_unique<TestDriver>(window);
        host = View::make(Rect(0, 0, 400, 400));
        window->addSubview(host);
        shape = ShapeLayer::layer();
        host->layer()->addSublayer(shape);
    }
    void TearDown() override { driver.reset(); }

    // The path on screen now.
    std::optional<gfx::Path> shownPath() const {
        auto shown = std::dynamic_pointer_cast<ShapeLayer>(shape->presentationLayer());
        return shown->path();
    }
    // Sets the path in a transaction of `duration` seconds whose completion counts up `done`.
    void setPathIn(double duration, gfx::Path path, int* done) {
        Transaction::begin();
        Transaction::setAnimationDuration(duration);
        Transaction::setCompletionBlock([done] { ++*done; });
        shape->setPath(std::move(path));
        Transaction::commit();
    }

    std::shared_ptr<Window> window;
    std::unique_ptr<TestDriver> driver;
    ViewRef host;
    std::shared_ptr<ShapeLayer> shape;
};

// Records what it was asked to run.
class RecordingAction : public Action {
public:
    std::vector<std::string> keys;
    void runActionForKey(const std::string& key, Layer&) override { keys.push_back(key); }
};

} // namespace

TEST_F(LayerActionsTest, ThePathHasNoImplicitAnimation) {
    shape->setPath(polyline({{0, 0}, {10, 0}}));
    shape->setPath(polyline({{0, 0}, {100, 0}}));
    EXPECT_FALSE(shape->hasRunningAnimations());
    EXPECT_EQ(shownPath(), polyline({{0, 0}, {100, 0}}));
}

TEST_F(LayerActionsTest, TheActionsDictionaryAnswersAfterTheDelegateAndNotWhenActionsAreDisabled) {
    auto recorder = std::make_shared<RecordingAction>();
    shape->setActions({{"lineWidth", recorder}, {"opacity", nullAction()}});
    shape->setLineWidth(3);
    EXPECT_EQ(recorder->keys, std::vector<std::string>{"lineWidth"});
    // nullAction() in the dictionary stops the implicit animation the key would otherwise get.
    shape->setOpacity(0.5);
    EXPECT_FALSE(shape->hasRunningAnimations());
    Transaction::begin();
    Transaction::setDisableActions(true);
    shape->setLineWidth(4);
    Transaction::commit();
    EXPECT_EQ(recorder->keys.size(), 1u);
    // A view's own layer asks the view first, which refuses outside animation blocks.
    auto viewRecorder = std::make_shared<RecordingAction>();
    host->layer()->setActions({{"opacity", viewRecorder}});
    host->setAlpha(0.5);
    EXPECT_TRUE(viewRecorder->keys.empty());
}

TEST_F(LayerActionsTest, APathOfTheSameElementsMovesPointByPointAndTheTransactionCompletesAtItsEnd) {
    shape->setActions({{"path", BasicAnimation::animationWithKeyPath("")}});
    const auto from = polyline({{10, 10}, {10, 10}, {10, 10}});
    const auto to = polyline({{10, 10}, {210, 10}, {210, 10}});
    int done = 0;
    setPathIn(0, from, &done);
    driver->advance(0);
    EXPECT_EQ(done, 1);
    setPathIn(0.6, to, &done);
    EXPECT_EQ(shape->path(), to); // the model value is the new path at once
    // The animation runs from the shown path to the new one; BasicAnimation defaults to a linear curve.
    driver->advance(0.3);
    ASSERT_TRUE(shownPath());
    EXPECT_NEAR(shownPath()->elements()[1].points[0].x, 110, 1e-6);
    EXPECT_EQ(done, 1);
    driver->advance(0.3);
    EXPECT_EQ(done, 2);
    EXPECT_EQ(shownPath(), to);
}

TEST_F(LayerActionsTest, APathOfOtherElementsOrNoneBeforeJumpsAtOnceAndAShorterOneGrowsFromItsLastPoint) {
    shape->setActions({{"path", BasicAnimation::animationWithKeyPath("")}});
    int done = 0;
    // No path before: nothing to move from.
    setPathIn(1, polyline({{0, 0}, {50, 0}}), &done);
    driver->advance(0.5);
    EXPECT_EQ(shownPath(), polyline({{0, 0}, {50, 0}}));
    driver->advance(0.5);
    // A curve after lines: no in-between, but the transaction still lasts its duration.
    gfx::Path curve;
    curve.moveTo({0, 0});
    curve.curveTo({10, 10}, {20, 10}, {30, 0});
    setPathIn(1, curve, &done);
    driver->advance(0.1);
    EXPECT_EQ(shownPath(), curve);
    EXPECT_EQ(done, 1);
    driver->advance(0.9);
    EXPECT_EQ(done, 2);
    // A bare point that grows into an elbow: the missing corner starts on the point.
    setPathIn(0, polyline({{0, 0}, {0, 0}}), &done);
    driver->advance(0);
    setPathIn(1, polyline({{0, 0}, {100, 0}, {100, 0}}), &done);
    driver->advance(0.5);
    EXPECT_EQ(shownPath(), polyline({{0, 0}, {50, 0}, {50, 0}}));
    driver->advance(0.5);
    EXPECT_EQ(shownPath(), polyline({{0, 0}, {100, 0}, {100, 0}}));
    EXPECT_EQ(done, 4);
}
