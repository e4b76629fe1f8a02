// The note view's tool row, selection tool, option panels and window event capture, driven in a tablet-sized
// window (tablet metrics: 64-point tools 24 apart, 14 above the bottom edge).
#include <gtest/gtest.h>

#include "Foundation/Bundle.h"
#include "Foundation/MainLoop.h"
#include "MorvUI/MVSmallButton.h"
#include "MorvUI/VDAnimatableCornerRadiusView.h"
#include "UI/Application.h"
#include "UI/GestureRecognizer.h"
#include "UI/Tests/WindowFixture.h"
#include "VDEventCapture.h"
#include "VDNoteView.h"

namespace {

// The window is as large as the note view, so the expected positions below can be worked out from
// these two numbers alone.
constexpr double kWidth = 1024, kHeight = 768;

// A null target view makes the conversion end in window coordinates, the space in which the
// driver's taps are given. The result reflects the layout at the moment of the call, so take it
// after the view has settled.
ui::Point centreInWindow(const ui::View& view) {
    const ui::Rect r = view.convertRectToView(view.bounds(), nullptr);
    return {r.midX(), r.midY()};
}

// A stand-in for the canvas: counts the touches and the recogniser deliveries that reach it.
class CanvasStandIn : public ui::View, public ui::GestureRecognizerDelegate {
public:
    using ui::View::View;
    void touchesBegan(const ui::TouchSet&, ui::Event*) override { ++touchesBegun; }
    // Answering true means the delegate turns no touch away, so a count of 0 shows that the touch
    // was withheld before this question was asked.
    bool gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer&, ui::Touch&) override {
        ++recogniserTouches;
        return true;
    }
    int touchesBegun = 0, recogniserTouches = 0;
};

class NoteViewToolRowTest : public ::testing::Test, protected ui::test::WindowFixture {
protected:
    void SetUp() override {
        // Set before the view is built, so that whatever its construction loads from the bundle
        // can be found.
        fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
        makeWindow(ui::Rect(0, 0, kWidth, kHeight));
        window->makeKeyAndVisible();
        view = ui::View::make<VDNoteView>(ui::Rect(0, 0, kWidth, kHeight), true);
        window->addSubview(view);
        canvas = ui::View::make<CanvasStandIn>(view->contentView()->bounds());
        auto recogniser = std::make_shared<ui::TapGestureRecognizer>();
        recogniser->setDelegate(canvas);
        canvas->addGestureRecognizer(recogniser);
        // Index 0 puts the canvas behind the content view's other subviews, so it gets a touch
        // only where nothing in front of it takes the touch.
        view->contentView()->insertSubviewAtIndex(canvas, 0);
    }
    void TearDown() override {
        // The view leaves while the window still exists, so its own detaching from the window can
        // run before the window is closed.
        view->removeFromSuperview();
        closeWindow(0);
    }
    // The tools shown at once and laid out.
    void showTools() {
        view->setCanvasToolsVisible(true);
        window->layoutIfNeeded();
    }
    // Gives the frame in the note view's coordinates at any depth of nesting, so tools, container
    // and options can be compared directly.
    ui::Rect frameOf(const ui::ViewRef& v) const { return v->convertRectToView(v->bounds(), view.get()); }

    std::shared_ptr<VDNoteView> view;
    std::shared_ptr<CanvasStandIn> canvas;
};

} // namespace

TEST_F(NoteViewToolRowTest, RowIsPreparedOnFirstShowCentredAlongTheBottom) {
    EXPECT_FALSE(view->canvasToolsPrepared());
    EXPECT_EQ(view->canvasToolPanButton()->superview(), nullptr) << "nothing is laid out before the first show";
    EXPECT_EQ(view->canvasToolSelectionButton()->accessibilityIdentifier(), "axCanvasSelectionButton");
    // 64 for the tool plus the 14-point bottom offset; the height is known before the row has been
    // laid out.
    EXPECT_EQ(view->canvasToolHeight(), 78);
    showTools();
    ASSERT_TRUE(view->canvasToolsPrepared());
    // 4 tools of 64 with 3 gaps of 24 make 328 points, centred in 1024.
    const double expectedX[] = {348, 436, 524, 612};
    const auto elements = view->canvasToolElements();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(elements[i]->isHidden());
        const ui::Rect frame = frameOf(elements[i]);
        EXPECT_DOUBLE_EQ(frame.x(), expectedX[i]);
        // 768 - 14 - 64 = 690, the resting top edge shared by the four tools.
        EXPECT_DOUBLE_EQ(frame.y(), kHeight - 14 - 64);
        EXPECT_DOUBLE_EQ(frame.width(), 64);
        EXPECT_DOUBLE_EQ(frame.height(), 64);
    }
    EXPECT_EQ(view->canvasToolPenButton()->layer()->borderWidth(), 1);
    EXPECT_EQ(view->canvasToolEraserOptionThinButton()->superview(), view.get())
        << "the eraser panel is built, folded, with the row";
    EXPECT_EQ(view->canvasToolPenOptionThinButton()->superview(), nullptr) << "the pen panel waits for its first use";

    view->setCanvasToolsVisible(false);
    window->layoutIfNeeded();
    for (const auto& element : elements) {
        EXPECT_TRUE(element->isHidden());
        // From 690 to 768 is 78 points, the same as canvasToolHeight(), so a hidden tool lies
        // wholly outside the view.
        EXPECT_DOUBLE_EQ(frameOf(element).y(), kHeight) << "just below the bottom edge";
    }
}

TEST_F(NoteViewToolRowTest, AnimatedRiseIsStaggeredAndBlocksInteractionUntilTheLastTool) {
    auto& app = ui::Application::sharedApplication();
    int calls = 0;
    bool finished = false;
    // The completion keeps the flag apart from the count, so a second call or a NO would each be
    // noticed.
    view->setCanvasToolsVisible(true, true, nullptr, [&](bool f) {
        ++calls;
        finished = f;
    });
    EXPECT_TRUE(view->canvasToolsVisible()) << "the flag changes at once";
    EXPECT_TRUE(app.isIgnoringInteractionEvents());
    // The eraser starts 0.21 s after the pan button and springs for 0.4 s.
    driver->advance(0.55);
    // The last tool ends at 0.21 + 0.4 = 0.61 s. At 0.55 s it is still moving, so neither the
    // completion nor the return of interaction may have happened; the next step, to 0.65 s, passes
    // the end.
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(app.isIgnoringInteractionEvents());
    driver->advance(0.1);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(app.isIgnoringInteractionEvents());

    // An animated hide with no completion still gives interaction back.
    view->setCanvasToolsVisible(false, true, nullptr, nullptr);
    driver->advance(0.5);
    EXPECT_FALSE(app.isIgnoringInteractionEvents());
    EXPECT_TRUE(view->canvasToolEraserButton()->isHidden());

    int again = 0;
    // A NO would add 100, so the total of 1 proves exactly one call, made with YES and with no
    // time advanced.
    view->setCanvasToolsVisible(false, true, nullptr, [&](bool f) { again += f ? 1 : 100; });
    EXPECT_EQ(again, 1) << "hiding a hidden row completes at once with YES";
    EXPECT_FALSE(app.isIgnoringInteractionEvents());
}

TEST_F(NoteViewToolRowTest, SelectionModesWidenAndCentreTheSelectionTool) {
    int changes = 0;
    // The token is kept in a local for the whole test so that the observation lasts until the
    // final count.
    auto token = view->canvasSelectionModeObservable().observe({}, nullptr, [&](const auto&) { ++changes; });
    // Before the row exists the mode only builds the container.
    view->setCanvasSelectionMode(1);
    ASSERT_NE(view->canvasSelectionToolContainerView(), nullptr);
    EXPECT_FALSE(view->canvasToolsPrepared());
    showTools();

    struct Case {
        unsigned mode;
        double width, x, toolAlpha;
        double radius;
    };
    // The first case repeats the mode set before the row existed, which checks that preparing the
    // row took it over. The wide modes are centred on 512, giving x = 410 and x = 342; mode 0
    // returns the tool to the row's second place, 348 + 64 + 24 = 436.
    const Case cases[] = {
        {1, 204, 512 - 102, 0, 8},
        {2, 340, 512 - 170, 0, 8},
        {0, 64, 436, 1, VDAnimatableCornerRadiusView::kCapsuleCornerRadius},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        view->setCanvasSelectionMode(c.mode);
        window->layoutIfNeeded();
        const auto& container = view->canvasSelectionToolContainerView();
        EXPECT_DOUBLE_EQ(frameOf(container).width(), c.width);
        EXPECT_DOUBLE_EQ(frameOf(container).x(), c.x);
        EXPECT_EQ(view->canvasToolPanButton()->alpha(), c.toolAlpha);
        EXPECT_EQ(view->canvasToolPenButton()->alpha(), c.toolAlpha);
        EXPECT_EQ(view->canvasToolEraserButton()->alpha(), c.toolAlpha);
        EXPECT_EQ(container->cornerRadius(), c.radius);
        EXPECT_EQ(view->canvasToolSelectionButton()->alpha(), c.mode == 0 ? 1 : 0);
        EXPECT_EQ(view->canvasSelectionActionsExpandedView()->alpha(), c.mode == 1 ? 1 : 0);
        EXPECT_EQ(view->canvasStrokeWidthExpandedView()->alpha(), c.mode == 2 ? 1 : 0);
    }
    // The faded tools keep their places beside the widened tool.
    view->setCanvasSelectionMode(1);
    window->layoutIfNeeded();
    // The pan button moves from 348 to 322 and the pen from 524 to 638: the 24-point gaps hold on
    // both sides of the container, and its neighbours move outwards.
    EXPECT_DOUBLE_EQ(frameOf(view->canvasToolPanButton()).x(), 410 - 24 - 64);
    EXPECT_DOUBLE_EQ(frameOf(view->canvasToolPenButton()).x(), 410 + 204 + 24);

    const int before = changes;
    view->setCanvasSelectionMode(1, true);
    EXPECT_EQ(changes, before) << "the same mode notifies nothing";
    EXPECT_EQ(changes, 4) << "1 before the row, then 2, 0 and 1 (the first case repeats 1)";
}

TEST_F(NoteViewToolRowTest, SelectionContainerFollowsTheSelectionButton) {
    showTools();
    const auto& container = view->canvasSelectionToolContainerView();
    EXPECT_EQ(container->backgroundColor(), gfx::Color::colorWithWhite(1, 1));
    // Only the button is changed here; the container has to pick up the new colour from the
    // button's selected state by itself.
    view->canvasToolSelectionButton()->setSelected(true);
    EXPECT_EQ(container->backgroundColor(), view->tintColor());
    view->canvasToolSelectionButton()->setSelected(false);
    EXPECT_EQ(container->backgroundColor(), gfx::Color::colorWithWhite(1, 1));
}

TEST_F(NoteViewToolRowTest, PenPanelStacksItsOptionsAboveThePen) {
    showTools();
    view->setCanvasPenOptionsVisible(true);
    window->layoutIfNeeded();
    const auto pen = frameOf(view->canvasToolPenButton());
    const auto options = view->penOptionButtons();
    ASSERT_EQ(options.size(), 3u);
    // Carries the top edge of the previous item upwards. With the pen at y = 690, the options end
    // at 680, 606 and 532 and start at 616, 542 and 468, which agrees with centre offsets of 74,
    // 148 and 222.
    double bottom = pen.y();
    for (const auto& option : options) {
        const auto frame = frameOf(option);
        EXPECT_DOUBLE_EQ(frame.width(), 64);
        EXPECT_DOUBLE_EQ(frame.height(), 64);
        EXPECT_DOUBLE_EQ(frame.midX(), pen.midX());
        EXPECT_DOUBLE_EQ(frame.maxY(), bottom - 10);
        EXPECT_EQ(option->alpha(), 1);
        bottom = frame.y();
    }
    EXPECT_EQ(vd_eventCaptureDelegate(*window), view) << "an unfolded panel captures the window's events";

    view->setCanvasPenOptionsVisible(false);
    window->layoutIfNeeded();
    for (const auto& option : options) {
        EXPECT_EQ(frameOf(option), pen) << "folded options hide behind the pen";
        EXPECT_EQ(option->alpha(), 0);
    }
    EXPECT_EQ(vd_eventCaptureDelegate(*window), nullptr);
}

// Follows one panel through the three places a touch can begin: on another tool, on one of the
// panel's options and on the canvas. The order matters, since the canvas tap needs the panel that
// the option tap left open.
TEST_F(NoteViewToolRowTest, OpenPanelCapturesTouchesThatBeginOutsideIt) {
    showTools();
    int penTaps = 0, optionTaps = 0;
    view->canvasToolPenButton()->addTarget(
        nullptr, [&](ui::Control&, ui::Event*) { ++penTaps; }, ui::kControlEventTouchUpInside);
    view->canvasToolEraserOptionThickButton()->addTarget(
        nullptr, [&](ui::Control&, ui::Event*) { ++optionTaps; }, ui::kControlEventTouchUpInside);
    EXPECT_EQ(vd_eventCaptureDelegate(*window), nullptr) << "no panel open: no delegate";

    // A touch beginning on the pen folds the panel and does not choose the pen.
    view->setCanvasEraserOptionsVisible(true, true);
    // Lets the unfolding end, so the options have reached their places before a tap is aimed.
    driver->advance(0.5);
    driver->tap(centreInWindow(*view->canvasToolPenButton()));
    EXPECT_EQ(penTaps, 0);
    EXPECT_FALSE(view->canvasEraserOptionsVisible());
    EXPECT_EQ(vd_eventCaptureDelegate(*window), nullptr);
    driver->advance(0.5);

    // A touch on an option is delivered.
    view->setCanvasEraserOptionsVisible(true, true);
    driver->advance(0.5);
    driver->tap(centreInWindow(*view->canvasToolEraserOptionThickButton()));
    EXPECT_EQ(optionTaps, 1);
    // Choosing an option does not fold the panel by itself, so the tap on the canvas below still
    // meets an open one.
    EXPECT_TRUE(view->canvasEraserOptionsVisible());

    // A touch on the canvas reaches neither the canvas nor its recognisers.
    driver->tap({200, 200});
    EXPECT_EQ(canvas->touchesBegun, 0);
    EXPECT_EQ(canvas->recogniserTouches, 0);
    EXPECT_FALSE(view->canvasEraserOptionsVisible());

    // With every panel folded the canvas gets its touches again.
    driver->advance(0.5);
    driver->tap({200, 200});
    EXPECT_EQ(canvas->touchesBegun, 1);
    EXPECT_EQ(penTaps, 0);
}

TEST_F(NoteViewToolRowTest, LeavingTheWindowDetachesTheCapture) {
    showTools();
    view->setCanvasPenOptionsVisible(true);
    ASSERT_EQ(vd_eventCaptureDelegate(*window), view);
    // The repeated show must not leave a second attachment behind, or the single removal below
    // would not clear the delegate.
    view->setCanvasPenOptionsVisible(true);
    EXPECT_EQ(vd_eventCaptureDelegate(*window), view) << "showing an open panel again changes nothing";
    // The panel is still open here. Without the detaching, the window would go on handing its
    // events to a view that is no longer in it.
    view->removeFromSuperview();
    EXPECT_EQ(vd_eventCaptureDelegate(*window), nullptr);
    // Puts the view back so that TearDown() starts from the same state as in the other tests.
    window->addSubview(view);
}

TEST_F(NoteViewToolRowTest, BottomPanelsSlideInAndOut) {
    // The constraint does not exist until the first show.
    EXPECT_EQ(view->noteDetailsViewBottomConstraint(), nullptr);
    view->setNoteDetailsVisible(true);
    window->layoutIfNeeded();
    // A copy of the shared pointer, so the same container can be checked after it has left the
    // tree and compared when it is shown again.
    const auto container = view->noteDetailsView();
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->superview(), view.get());
    EXPECT_DOUBLE_EQ(frameOf(container).maxY(), kHeight);
    EXPECT_DOUBLE_EQ(frameOf(view->tagRibbonPicker()).height(), 44);
    ASSERT_NE(view->noteDetailsViewBottomConstraint(), nullptr);

    // Starts false, so the check fails both when the completion runs before the removal and when
    // it has not run by the time the call returns.
    bool removedBeforeCompletion = false;
    view->setNoteDetailsVisible(false, false, nullptr,
                                [&](bool) { removedBeforeCompletion = !container->superview(); });
    EXPECT_TRUE(removedBeforeCompletion);

    int calls = 0;
    view->setNoteDetailsVisible(false, true, nullptr, [&](bool f) { calls += f ? 1 : 100; });
    EXPECT_EQ(calls, 1) << "an already hidden panel completes at once";

    view->setNoteDetailsVisible(true, true, nullptr, nullptr);
    EXPECT_EQ(view->noteDetailsView(), container) << "the container is reused";
    EXPECT_EQ(view->tagRibbonPicker()->superview(), container.get());
    driver->advance(0.5);
    EXPECT_DOUBLE_EQ(frameOf(container).maxY(), kHeight);

    // An interrupted hide leaves the panel in the tree and reports NO.
    bool hideFinished = true;
    view->setNoteDetailsVisible(false, true, nullptr, [&](bool f) { hideFinished = f; });
    // Stops the hide part way. Its completion must then leave the container alone, because the new
    // show is already using it.
    driver->advance(0.1);
    view->setNoteDetailsVisible(true, true, nullptr, nullptr);
    driver->advance(0.5);
    EXPECT_FALSE(hideFinished);
    EXPECT_EQ(container->superview(), view.get());
}

TEST_F(NoteViewToolRowTest, ToastAndExitButtonAreAddedWhileShown) {
    view->setToastVisible(true);
    EXPECT_EQ(view->toastView()->superview(), view.get());
    EXPECT_EQ(view->toastView()->alpha(), 1);
    view->setToastVisible(true, true);
    EXPECT_EQ(view->toastView()->alpha(), 1) << "showing twice does nothing";
    view->setToastVisible(false, true);
    // The toast leaves its superview only once the animated hide has had time to end.
    driver->advance(0.5);
    EXPECT_EQ(view->toastView()->superview(), nullptr);

    view->setExitFullscreenButtonVisible(true);
    window->layoutIfNeeded();
    const auto frame = frameOf(view->exitFullscreenButton());
    EXPECT_DOUBLE_EQ(frame.width(), 34);
    EXPECT_DOUBLE_EQ(frame.height(), 34);
    // The right edge is 1024 - 14 = 1010, so the button starts at x = 976.
    EXPECT_DOUBLE_EQ(frame.maxX(), kWidth - 14);
    EXPECT_DOUBLE_EQ(frame.y(), 14);
    // Without animation the button is removed before the call returns, with no layout or time step
    // in between.
    view->setExitFullscreenButtonVisible(false);
    EXPECT_EQ(view->exitFullscreenButton()->superview(), nullptr);
}
