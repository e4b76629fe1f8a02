// Touch input, live strokes and selection editing of the canvas view, end to end with the test driver on a
// 1000 x 1400 page: pen and eraser strokes reach the bitmap (and undo), a lasso lifts a word that a drag moves and
// a tap puts down, strokes may go out as commands instead, and taps, notifications and bad strokes behave.
#include <gtest/gtest.h>

#include <cmath>

#include "CanvasTouchTestSupport.h"
#include "CanvasViewTestSupport.h"
#include "Foundation/NotificationCenter.h"
#include "GLTestSupport.h"
#include "VDCanvasView+Drawing.h"
#include "VDLongPressGestureRecognizer.h"
#include "VDPathOverlayView.h"
#include "VDSelectionOverlayView.h"

using canvastest::CanvasViewScene;
using canvastest::hashOf;
using canvastest::Page;
using canvastest::settle;

namespace {

using canvastest::sampleAt;

using ui::Point;

struct DelegateRecorder : VDCanvasViewDelegate, VDCanvasViewDrawDelegate {
    int singleTaps = 0, magicTaps = 0, livePaths = 0;
    std::vector<VDCanvasCommand> commands;
    void canvasViewDidPerformSingleTap(VDCanvasView&) override { ++singleTaps; }
    void canvasViewDidPerformMagicTap(VDCanvasView&) override { ++magicTaps; }
    void canvasViewDidUpdateOverlayPath(VDCanvasView&, const gfx::Path&, const std::string&) override { ++livePaths; }
    void canvasViewDidIssueCommand(VDCanvasView&, const VDCanvasCommand& command) override {
        commands.push_back(command);
    }
};

struct NotificationCounter {
    int started = 0, finished = 0, committed = 0;
    std::vector<std::unique_ptr<fnd::ObservationToken>> tokens;
    NotificationCounter() {
        auto& centre = fnd::NotificationCenter::defaultCenter();
        tokens.push_back(centre.addObserver(VDCanvasViewWillStartDrawingNotification, nullptr, nullptr,
                                            [this](const fnd::Notification&) { ++started; }));
        tokens.push_back(centre.addObserver(VDCanvasViewDidFinishDrawingNotification, nullptr, nullptr,
                                            [this](const fnd::Notification&) { ++finished; }));
        tokens.push_back(centre.addObserver(VDCanvasViewDidCommitSelectionNotification, nullptr, nullptr,
                                            [this](const fnd::Notification&) { ++committed; }));
    }
};

// A word: a solid block of ink, columns 400 to 459 and rows 600 to 619 of the page.
Page pageWithWord() {
    Page page(1000, 1400);
    page.fill(400, 600, 460, 620, 0);
    return page;
}

class CanvasTouchViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        sharedLogCapture()->clear();
        scene = std::make_unique<CanvasViewScene>(pageWithWord());
        view = scene->view;
        view->setDelegate(recorder);
        view->setDrawDelegate(recorder);
        // The first layout follows the fit to the page with the display link for a second; strokes come after.
        scene->driver->advance(1.1);
    }
    void TearDown() override { scene.reset(); }

    // Window points (the view fills the window) of page points.
    Point onScreen(Point page) const { return view->viewFromCanvasTransform().apply(page); }
    double zoom() const { return scene->scroll().zoomScale(); }
    std::uint8_t pixel(int x, int y) const { return scene->canvas->bitmapData()[std::size_t(y) * 1000 + x]; }

    // A finger stroke through page points, one sample a frame.
    void strokeThrough(const std::vector<Point>& pagePoints, ui::StrokeEnd end = ui::StrokeEnd::Ended) {
        std::vector<ui::StrokeSample> samples;
        for (std::size_t i = 0; i < pagePoints.size(); ++i) {
            samples.push_back(sampleAt(onScreen(pagePoints[i]), double(i) / 60, 1.0));
        }
        scene->driver->stroke(samples, end);
    }
    // A horizontal stroke along row y from x0 to x1, in steps of 10 page pixels.
    void horizontalStroke(double x0, double x1, double y) {
        std::vector<Point> points;
        for (double x = x0; x <= x1; x += 10) {
            points.push_back({x, y});
        }
        strokeThrough(points);
    }
    // Lets the stroke's delays pass and the canvas finish.
    void finish() {
        scene->driver->advance(0.3);
        settle(*scene->canvas);
        scene->driver->advance(0.05);
    }
    // A closed lasso around the word, drawn as a circle through page points.
    void lassoAroundWord() {
        std::vector<Point> points;
        for (int i = 0; i <= 40; ++i) {
            const double a = 2 * M_PI * i / 40;
            points.push_back({430 + 70 * std::cos(a), 610 + 50 * std::sin(a)});
        }
        strokeThrough(points);
        finish();
    }

    std::unique_ptr<CanvasViewScene> scene;
    std::shared_ptr<VDCanvasView> view;
    std::shared_ptr<DelegateRecorder> recorder = std::make_shared<DelegateRecorder>();
};

TEST_F(CanvasTouchViewTest, PenInksUnderItsPathAndUndoGivesTheBitmapBack) {
    const auto before = hashOf(scene->canvas->bitmapData());
    view->setMode(VDCanvasViewModePen);
    view->setEditingToolSize(8);
    NotificationCounter notes;
    scene->driver->render();
    const auto renders = scene->retina().displayCount();
    horizontalStroke(200, 700, 300);
    // Until the canvas has drawn it, the overlay alone shows the stroke: the page is not rendered again for it.
    EXPECT_FALSE(view->pathOverlayView()->pendingPaths().empty());
    scene->driver->render();
    EXPECT_EQ(scene->retina().displayCount(), renders);
    finish();
    scene->driver->render();
    EXPECT_EQ(scene->retina().displayCount(), renders + 1);
    EXPECT_LT(pixel(450, 300), 128);
    EXPECT_EQ(pixel(450, 320), 255);
    EXPECT_EQ(pixel(450, 280), 255);
    EXPECT_EQ(scene->canvas->changeCounter(), 1);
    EXPECT_EQ(notes.started, 1);
    EXPECT_EQ(notes.finished, 1);
    EXPECT_TRUE(view->pathOverlayView()->pendingPaths().empty());
    EXPECT_EQ(recorder->singleTaps, 0);
    EXPECT_GT(recorder->livePaths, 0); // the draw delegate followed the pen live

    view->undo();
    settle(*scene->canvas);
    EXPECT_EQ(hashOf(scene->canvas->bitmapData()), before);
}

TEST_F(CanvasTouchViewTest, EraserWhitensThePenStroke) {
    view->setMode(VDCanvasViewModePen);
    view->setEditingToolSize(8);
    horizontalStroke(200, 700, 300);
    finish();
    ASSERT_LT(pixel(450, 300), 128);
    view->setMode(VDCanvasViewModeEraser);
    view->setEditingToolSize(24);
    horizontalStroke(180, 720, 300);
    finish();
    for (int x = 250; x <= 650; x += 50) {
        EXPECT_EQ(pixel(x, 300), 255) << x;
    }
    EXPECT_EQ(scene->canvas->changeCounter(), 2);
}

TEST_F(CanvasTouchViewTest, LassoDragAndTapMoveTheWord) {
    view->setMode(VDCanvasViewModeLasso);
    view->setEditingToolSize(32);
    view->setRelativeEditingToolSize(true);
    NotificationCounter notes;
    lassoAroundWord();
    ASSERT_TRUE(view->hasSelection());
    EXPECT_EQ(notes.started, 1);
    EXPECT_EQ(notes.finished, 1);
    const ui::Rect selection = view->selectionRect();
    EXPECT_FALSE(view->grabView()->isHidden());
    EXPECT_EQ(view->grabView()->frame(), view->rectAllowingGestureForTargetRect(selection));

    // A 30-point drag that starts inside the frame moves the lifted ink by 30 / zoom pixels.
    const Point start{selection.midX(), selection.midY()};
    scene->driver->drag({start, {start.x + 10, start.y}, {start.x + 20, start.y}, {start.x + 30, start.y}});
    scene->driver->advance(0.1);
    const double shift = std::round(30 / zoom());
    EXPECT_EQ(scene->canvas->foregroundTranslation(), Point(shift, 0));

    // A tap puts it down: one commit notification, the ink at its new place, the frame gone.
    scene->driver->tap({100, 100});
    scene->driver->advance(0.5);
    settle(*scene->canvas);
    EXPECT_EQ(notes.committed, 1);
    EXPECT_FALSE(view->hasSelection());
    EXPECT_TRUE(view->grabView()->isHidden());
    EXPECT_EQ(recorder->singleTaps, 0);
    const int moved = int(shift);
    EXPECT_LT(pixel(459 + moved - 2, 610), 128);
    EXPECT_EQ(pixel(402, 610), 255);
    // The next tap reaches the delegate.
    scene->driver->tap({100, 100});
    scene->driver->advance(0.5);
    EXPECT_EQ(recorder->singleTaps, 1);
    EXPECT_EQ(notes.committed, 1);
}

TEST_F(CanvasTouchViewTest, ALassoLoopLiftsTheWordHoweverFewItsSamples) {
    // A quick loop brings few samples, ending a step short of where the finger came down. The lasso starts where the
    // finger came down, not where the drag was first seen, so the loop still closes round the word.
    view->setMode(VDCanvasViewModeLasso);
    view->setEditingToolSize(32);
    view->setRelativeEditingToolSize(true);
    for (const int samples : {40, 9, 8}) {
        SCOPED_TRACE(std::to_string(samples) + " samples");
        std::vector<Point> loop;
        for (int i = 0; i < samples; ++i) {
            const double a = 2 * M_PI * i / samples;
            loop.push_back({430 + 90 * std::cos(a), 610 + 70 * std::sin(a)});
        }
        strokeThrough(loop);
        finish();
        EXPECT_TRUE(view->hasSelection());
        view->commitSelectionEditing();
    }
}

TEST_F(CanvasTouchViewTest, LeavingLassoModeKeepsTheLiftedInkAndItsPlace) {
    view->setMode(VDCanvasViewModeLasso);
    view->setEditingToolSize(32);
    view->setRelativeEditingToolSize(true);
    lassoAroundWord();
    ASSERT_TRUE(view->hasSelection());
    scene->canvas->setForegroundTranslation({12, -7});
    scene->canvas->setForegroundRotation(0.3);
    // While the display link runs the frame follows the on-screen values, which at rest are the views' own.
    const ui::Rect atRest = view->selectionRect();
    view->beginUsingDisplayLink();
    EXPECT_TRUE(ui::rectsNearlyEqual(view->selectionRect(), atRest, 1e-6));
    view->endUsingDisplayLink();
    view->setMode(VDCanvasViewModePen);
    EXPECT_FALSE(view->hasSelection());
    EXPECT_TRUE(view->grabView()->isHidden());
    EXPECT_TRUE(scene->canvas->hasExtractedForeground());
    view->setMode(VDCanvasViewModeLasso);
    EXPECT_TRUE(view->hasSelection());
    EXPECT_FALSE(view->grabView()->isHidden());
    EXPECT_EQ(scene->canvas->foregroundTranslation(), Point(12, -7));
    EXPECT_DOUBLE_EQ(scene->canvas->foregroundRotation(), 0.3);
}

TEST_F(CanvasTouchViewTest, TwoFingersTurnAndScaleTheSelection) {
    view->setMode(VDCanvasViewModeLasso);
    view->setEditingToolSize(32);
    view->setRelativeEditingToolSize(true);
    lassoAroundWord();
    ASSERT_TRUE(view->hasSelection());
    scene->canvas->setForegroundScale(2);
    const ui::Rect selection = view->selectionRect();
    const Point centre{selection.midX(), selection.midY()};
    // Half the finger distance: half the scale the pinch began with.
    scene->driver->pinch(centre, 80, 40);
    scene->driver->advance(0.1);
    EXPECT_NEAR(scene->canvas->foregroundScale(), 1.0, 0.05);
    // A clockwise turn on screen is a negative angle in the canvas's bitmap coordinates.
    scene->canvas->setForegroundRotation(0.2);
    const ui::Rect turned = view->selectionRect();
    scene->driver->rotate({turned.midX(), turned.midY()}, 30, 0.5);
    scene->driver->advance(0.1);
    EXPECT_NEAR(scene->canvas->foregroundRotation(), 0.2 - 0.5, 0.02);
    EXPECT_EQ(view->grabView()->frame(), view->rectAllowingGestureForTargetRect(view->selectionRect()));
}

TEST_F(CanvasTouchViewTest, DoubleTapZoomsInAndOutAndTheMagicTapReachesTheDelegate) {
    const double minimum = scene->scroll().minimumZoomScale();
    scene->driver->tap(onScreen({500, 700}));
    scene->driver->advance(0.05);
    scene->driver->tap(onScreen({500, 700}));
    scene->driver->advance(1.0);
    EXPECT_GT(zoom(), minimum * 1.5);
    scene->driver->tap({384, 512});
    scene->driver->advance(0.05);
    scene->driver->tap({384, 512});
    scene->driver->advance(1.0);
    EXPECT_NEAR(zoom(), minimum, 1e-6);
    EXPECT_EQ(recorder->singleTaps, 0);

    view->setMagicTapEnabled(true);
    scene->driver->twoFingerTap({384, 512}, 2);
    scene->driver->advance(0.5);
    EXPECT_EQ(recorder->magicTaps, 1);
    EXPECT_EQ(recorder->singleTaps, 0);
}

TEST_F(CanvasTouchViewTest, IssuedCommandsLeaveTheBitmapToTheirOwner) {
    const auto before = hashOf(scene->canvas->bitmapData());
    view->setMode(VDCanvasViewModePen);
    view->setEditingToolSize(8);
    view->setIssuesCanvasCommands(true);
    horizontalStroke(200, 700, 300);
    finish();
    ASSERT_EQ(recorder->commands.size(), 1u);
    EXPECT_EQ(recorder->commands[0].type(), VDCanvasCommand::drawCommandWithPath(gfx::Path()).type());
    EXPECT_EQ(hashOf(scene->canvas->bitmapData()), before);
    EXPECT_EQ(scene->canvas->changeCounter(), 0);
    // The stroke stays on the overlay until the owner removes it.
    const std::string identifier = recorder->commands[0].identifier();
    EXPECT_NE(view->pathOverlayView()->pendingPathWithIdentifier(identifier), nullptr);
    view->removeOverlayPathWithIdentifier(identifier);
    EXPECT_TRUE(view->pathOverlayView()->pendingPaths().empty());
}

TEST_F(CanvasTouchViewTest, TapsInPenModeAndPanMode) {
    view->setMode(VDCanvasViewModePen);
    view->setEditingToolSize(8);
    // One finger: a dot, not a tap.
    scene->driver->tap(onScreen({500, 900}));
    finish();
    EXPECT_EQ(recorder->singleTaps, 0);
    EXPECT_LT(pixel(500, 900), 128);
    EXPECT_EQ(scene->canvas->changeCounter(), 1);
    // Two fingers: a tap for the delegate, and no dot from its touches, whose stroke still ends.
    {
        NotificationCounter strokes;
        scene->driver->twoFingerTap(onScreen({500, 1100}));
        finish();
        EXPECT_EQ(recorder->singleTaps, 1);
        EXPECT_EQ(scene->canvas->changeCounter(), 1);
        EXPECT_EQ(strokes.started, 1);
        EXPECT_EQ(strokes.finished, 1);
        EXPECT_FALSE(view->cursorVisible());
    }

    // Pan mode never draws, the press does not begin, and a one-finger tap reaches the delegate.
    std::vector<ui::GestureRecognizerState> presses;
    view->pressGestureRecognizer()->addTarget(nullptr, [&](ui::GestureRecognizer& r) { presses.push_back(r.state()); });
    view->setMode(VDCanvasViewModePan);
    NotificationCounter notes;
    horizontalStroke(200, 700, 500);
    finish();
    EXPECT_TRUE(presses.empty());
    EXPECT_EQ(notes.started, 0);
    EXPECT_EQ(scene->canvas->changeCounter(), 1);
    EXPECT_FALSE(view->cursorVisible());
    scene->driver->tap(onScreen({500, 700}));
    scene->driver->advance(0.5);
    EXPECT_EQ(recorder->singleTaps, 2);
}

TEST_F(CanvasTouchViewTest, CancelledAndOffPageStrokes) {
    view->setMode(VDCanvasViewModePen);
    view->setEditingToolSize(8);
    NotificationCounter notes;
    // A cancelled stroke is finished like a lifted one and bracketed by both notifications.
    strokeThrough({{200, 200}, {220, 200}, {240, 200}}, ui::StrokeEnd::Cancelled);
    finish();
    EXPECT_EQ(notes.started, 1);
    EXPECT_EQ(notes.finished, 1);
    EXPECT_EQ(scene->canvas->changeCounter(), 1);

    // A stroke in the margin beside the page draws nothing and says why.
    const Point left = onScreen({0, 500});
    ASSERT_GT(left.x, 12);
    std::vector<ui::StrokeSample> samples;
    for (int i = 0; i < 4; ++i) {
        samples.push_back(sampleAt({2.0 + 2 * i, left.y + 10 * i}, double(i) / 60, 1.0));
    }
    scene->driver->stroke(samples);
    finish();
    EXPECT_TRUE(sharedLogCapture()->contains("Invalid path"));
    EXPECT_EQ(scene->canvas->changeCounter(), 1);
    EXPECT_TRUE(view->pathOverlayView()->pendingPaths().empty());
}

TEST_F(CanvasTouchViewTest, NonFiniteSamplesAreLeftOut) {
    view->setMode(VDCanvasViewModePen);
    view->setEditingToolSize(8);
    VDInputPoint good;
    good.position = onScreen({300, 300});
    good.time = 1;
    good.pressure = 1;
    good.altitudeAngle = 0.9;
    view->startPath();
    view->appendPathPoint(good);
    VDInputPoint bad = good;
    bad.pressure = NAN;
    view->appendPathPoint(bad);
    bad = good;
    bad.position.x = INFINITY;
    view->appendPathPoint(bad);
    EXPECT_EQ(view->pathGenerator().inputPoints().size(), 1u);
    EXPECT_TRUE(sharedLogCapture()->contains("Non-finite"));
    view->cancelPath();

    // A stroke whose every sample was left out draws nothing: no edit, no undo step, nothing left on the overlay.
    sharedLogCapture()->clear();
    view->startPath();
    view->appendPathPoint(bad);
    view->redrawPath();
    view->finishPath();
    finish();
    EXPECT_TRUE(sharedLogCapture()->contains("Invalid path"));
    EXPECT_EQ(scene->canvas->changeCounter(), 0);
    EXPECT_FALSE(scene->canvas->undoManager()->canUndo());
    EXPECT_TRUE(view->pathOverlayView()->pendingPaths().empty());
}

TEST_F(CanvasTouchViewTest, EraserCursorShowsFromTheFingerDownToItsLift) {
    view->setMode(VDCanvasViewModeEraser);
    view->setRelativeEditingToolSize(true);
    view->setEditingToolSize(22);
    std::vector<bool> shown; // the cursor at each press report
    view->pressGestureRecognizer()->addTarget(nullptr,
                                              [&](ui::GestureRecognizer&) { shown.push_back(view->cursorVisible()); });
    const Point at = onScreen({500, 500});
    scene->driver->tap(at);
    finish();
    EXPECT_EQ(shown, (std::vector<bool>{true, false}));
    EXPECT_EQ(view->cursorPosition(), at);
}

TEST_F(CanvasTouchViewTest, CursorAndOverlayFollowTheTool) {
    view->setMode(VDCanvasViewModeEraser);
    view->setRelativeEditingToolSize(true);
    view->setEditingToolSize(22);
    EXPECT_EQ(view->cursorView()->frame().size, ui::Size(22, 22));
    EXPECT_DOUBLE_EQ(view->cursorView()->layer()->cornerRadius(), 11);
    EXPECT_EQ(view->cursorView()->layer()->borderColor(), view->pathColor());
    EXPECT_FALSE(view->pathOverlayView()->isHidden());
    // The overlay lives in the zooming view: a relative width is divided by the zoom.
    EXPECT_NEAR(view->pathWidthForOverlayView(), 22 / zoom(), 1e-9);
    view->setMode(VDCanvasViewModePan);
    EXPECT_TRUE(view->pathOverlayView()->isHidden());
}

TEST_F(CanvasTouchViewTest, ScrollingCancelsTheStrokeInProgress) {
    view->setMode(VDCanvasViewModePen);
    view->setEditingToolSize(8);
    view->startPath();
    for (int i = 0; i < 5; ++i) {
        VDInputPoint p;
        p.position = onScreen({300.0 + 20 * i, 300});
        p.time = 0.02 * i;
        p.pressure = 1;
        p.altitudeAngle = 0.9;
        view->appendPathPoint(p);
    }
    view->redrawPath();
    ASSERT_NE(view->pathOverlayView()->pendingPathWithIdentifier(VDCanvasViewMainPathIdentifier), nullptr);
    scene->scroll().setContentOffset({0, 40});
    EXPECT_FALSE(view->path());
    EXPECT_TRUE(view->pathOverlayView()->pendingPaths().empty());
    EXPECT_TRUE(view->pathGenerator().inputPoints().empty());
}

} // namespace

TEST(SelectionOverlayViewTest, FrameLooksAndStaysOutOfTheWay) {
    auto grab = ui::View::make<VDSelectionOverlayView>(ui::Rect());
    EXPECT_DOUBLE_EQ(grab->layer()->borderWidth(), 1.5);
    EXPECT_EQ(grab->layer()->borderColor(), gfx::Color::colorWithRed(0.204, 0.667, 0.863, 1.0));
    EXPECT_DOUBLE_EQ(grab->layer()->cornerRadius(), 16);
    EXPECT_FALSE(grab->isUserInteractionEnabled());
    grab->setHighlightedRect({10, 10, 5, 5});
    EXPECT_EQ(grab->highlightedRect(), ui::Rect(10, 10, 5, 5));
}

TEST(PathOverlayViewTest, PendingPathsAndStyles) {
    auto overlay = ui::View::make<VDPathOverlayView>(ui::Rect(0, 0, 100, 100));
    const auto& shape = *overlay->shapeLayer();
    EXPECT_DOUBLE_EQ(shape.opacity(), 0.5);
    EXPECT_EQ(shape.lineCap(), "round");
    EXPECT_EQ(shape.lineJoin(), "round");

    const gfx::Color blue = gfx::Color::colorWithRed(0, 0, 1, 1);
    overlay->updatePathStyleWithDrawingMode(1, 5, blue); // an outline: filled, no line
    EXPECT_EQ(shape.fillColor(), blue);
    EXPECT_FALSE(shape.strokeColor());
    EXPECT_DOUBLE_EQ(shape.lineWidth(), 0);
    overlay->updatePathStyleWithDrawingMode(0, 5, blue); // an open lasso: a line only
    EXPECT_EQ(shape.strokeColor(), blue);
    EXPECT_FALSE(shape.fillColor());
    EXPECT_DOUBLE_EQ(shape.lineWidth(), 5);
    overlay->setPathClosed(true); // a closed lasso: filled too
    overlay->updatePathStyleWithDrawingMode(0, 5, blue);
    EXPECT_EQ(shape.fillColor(), blue);
    overlay->updatePathStyleWithDrawingMode(7, 9, gfx::Color::colorWithWhite(0, 1)); // unknown: nothing
    EXPECT_DOUBLE_EQ(shape.lineWidth(), 5);

    const gfx::Path a = gfx::Path::ovalInRect({0, 0, 10, 10}), b = gfx::Path::ovalInRect({20, 0, 10, 10});
    overlay->setPendingPath(a, "a");
    overlay->setPendingPath(b, "b");
    overlay->setPendingPath(b, "a"); // replaces, keeps its place
    ASSERT_EQ(overlay->pendingPaths().size(), 2u);
    EXPECT_EQ(overlay->pendingPaths()[0].identifier, "a");
    EXPECT_EQ(*overlay->pendingPaths()[0].path, b);
    EXPECT_EQ(shape.path()->elements().size(), 2 * b.elements().size());
    overlay->removePendingPathWithIdentifier("a");
    EXPECT_EQ(shape.path()->elements().size(), b.elements().size());
    overlay->removeAllPendingPaths();
    EXPECT_TRUE(shape.path()->isEmpty());

    // A stroke drawn elsewhere, rebuilt from its deltas: a complete delta, then new caps.
    gfx::Path north, south, cap1, cap2;
    north.moveTo({0, 0});
    north.lineTo({10, 0});
    south.moveTo({0, 4});
    south.lineTo({10, 4});
    cap1.moveTo({10, 0});
    cap1.lineTo({12, 2});
    cap2.moveTo({10, 0});
    cap2.lineTo({14, 2});
    const VDPathDelta complete = VDPathDelta::pathDeltaWithBases(north, south, cap1, cap1.reversed());
    overlay->appendPendingPathDelta(complete, "remote");
    const auto* entry = overlay->pendingPathWithIdentifier("remote");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->path, VDPathGenerator::mergedPathWithBases(north, south, cap1, cap1.reversed()));
    overlay->appendPendingPathDelta(VDPathDelta::pathDeltaWithCaps(cap2, cap2.reversed()), "remote");
    entry = overlay->pendingPathWithIdentifier("remote");
    EXPECT_EQ(entry->path, VDPathGenerator::mergedPathWithBases(north, south, cap2, cap2.reversed()));
    EXPECT_TRUE(entry->suffix.has_value());
}
