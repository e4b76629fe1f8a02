// The drawing tools behind the note view's controls: tool choice and sizes, option panels opened by a second tap,
// the chosen option's border, the fold after a pick, impact feedback, and the lifted-selection actions.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "Foundation/Bundle.h"
#include "Foundation/MainLoop.h"
#include "Foundation/UserDefaults.h"
#include "MorvUI/MVSmallButton.h"
#include "UI/Animation.h"
#include "UI/ImpactFeedbackGenerator.h"
#include "UI/Tests/WindowFixture.h"
#include "VDCanvasView.h"
#include "VDNoteCanvasTools.h"
#include "VDNoteView.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh window, note view, canvas view and tools, wired the way the tests need
// them; the sandbox folder and the resources directory are set once for the whole suite.
class NoteCanvasToolsTest : public ::testing::Test, protected ui::test::WindowFixture {
protected:
    static void SetUpTestSuite() {
        root_ = fs::temp_directory_path() / ("note-canvas-tools-tests-" + std::to_string(::getpid()));
        fs::create_directories(root_);
        ::setenv("VINDEL_SANDBOX", root_.c_str(), 1);
        fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
    }
    // The overload with an error code does not throw, so a folder that cannot be deleted does not
    // fail the suite.
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // Both sizes are stored anew for each test, because tests here write other values under the
    // same defaults name. They are set before the tools are built on those defaults.
    void SetUp() override {
        defaults = std::make_unique<fnd::UserDefaults>("note-canvas-tools-tests");
        defaults->setInteger("canvasPenSize", 1);
        defaults->setInteger("canvasEraserSize", 1);
        makeWindow(ui::Rect(0, 0, 1024, 768));
        window->makeKeyAndVisible();
        view = ui::View::make<VDNoteView>(window->bounds(), true);
        window->addSubview(view);
        // Inserted at index 0, beneath the note view's own controls. The overlay is added last, on
        // top of them, and starts hidden.
        canvasView = ui::View::make<VDCanvasView>(view->contentView()->bounds());
        view->contentView()->insertSubviewAtIndex(canvasView, 0);
        overlay = ui::View::make(view->contentView()->bounds());
        overlay->setHidden(true);
        view->contentView()->addSubview(overlay);
        tools = std::make_shared<VDNoteCanvasTools>(view, defaults.get());
        tools->attachToNoteViewControls();
        tools->setCanvasView(canvasView);
        tools->setCanvasOverlayView(overlay);
        view->setCanvasToolsVisible(true);
        window->layoutIfNeeded();
        // Comes last: the record is static, so it can hold impacts from an earlier test or from
        // the set-up above. Tests that compare with an absolute count rely on starting from 0.
        ui::ImpactFeedbackGenerator::clearRecordedImpacts();
    }
    void TearDown() override {
        view->removeFromSuperview();
        closeWindow(0);
    }
    // Sends the button's actions directly, with no touch and no hit testing, so a button can be
    // pressed even while its panel is closed.
    void press(const std::shared_ptr<ui::Button>& button) {
        button->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    }
    static std::size_t impacts() { return ui::ImpactFeedbackGenerator::recordedImpacts().size(); }

    static inline fs::path root_;
    // The tools hold this as a raw pointer. Members are destroyed in reverse order of declaration,
    // so standing before tools keeps the defaults alive longer than the fixture's reference to
    // them.
    std::unique_ptr<fnd::UserDefaults> defaults;
    std::shared_ptr<VDNoteView> view;
    std::shared_ptr<VDCanvasView> canvasView;
    ui::ViewRef overlay;
    std::shared_ptr<VDNoteCanvasTools> tools;
};

} // namespace

// The stored size picks the values: eraser 0 and 1 give 22 and 38, pen 0, 1 and 2 give 8, 18 and
// 16, the last with drawing style 1. Lasso and eraser sizes are relative, pen sizes are not.
TEST_F(NoteCanvasToolsTest, ToolButtonsSetModeSizeAndStyle) {
    struct Case {
        const char* tool;
        std::int64_t penSize, eraserSize;
        std::int64_t mode;
        double size;
        bool relative;
        std::uint64_t style;
    };
    const Case cases[] = {
        {"selection", 1, 1, VDCanvasViewModeLasso, 32, true, 0}, {"eraser", 1, 0, VDCanvasViewModeEraser, 22, true, 0},
        {"eraser", 1, 1, VDCanvasViewModeEraser, 38, true, 0},   {"pen", 0, 1, VDCanvasViewModePen, 8, false, 0},
        {"pen", 1, 1, VDCanvasViewModePen, 18, false, 0},        {"pen", 2, 1, VDCanvasViewModePen, 16, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + std::to_string(c.penSize) + "/" + std::to_string(c.eraserSize));
        // Stored before the tool is tapped, since choosing a tool is what applies its size to the
        // canvas.
        defaults->setInteger("canvasPenSize", c.penSize);
        defaults->setInteger("canvasEraserSize", c.eraserSize);
        // Going through pan makes the next tap a real change of tool. Neighbouring cases use the
        // same tool, and a second tap on the current one toggles its options instead.
        press(view->canvasToolPanButton());
        const auto& button = std::string(c.tool) == "pen"      ? view->canvasToolPenButton()
                             : std::string(c.tool) == "eraser" ? view->canvasToolEraserButton()
                                                               : view->canvasToolSelectionButton();
        press(button);
        EXPECT_EQ(canvasView->mode(), c.mode);
        EXPECT_EQ(canvasView->editingToolSize(), c.size);
        EXPECT_EQ(canvasView->relativeEditingToolSize(), c.relative);
        // The style is compared for the pen only; the 0 in the other rows is a filler.
        if (c.mode == VDCanvasViewModePen) {
            EXPECT_EQ(canvasView->drawingStyle(), c.style);
        }
        EXPECT_TRUE(button->isSelected());
        EXPECT_FALSE(view->canvasToolPanButton()->isSelected());
    }
    // Each case changed the tool twice, away to pan and back, but the first: the canvas view starts in pan.
    EXPECT_EQ(impacts(), 2 * std::size(cases) - 1);
    // The loop ends on the pen, so the first tap is a change and takes the count from 11 to 12.
    // The second finds pan already chosen and adds nothing.
    press(view->canvasToolPanButton());
    press(view->canvasToolPanButton());
    EXPECT_EQ(impacts(), 2 * std::size(cases)) << "tapping the current tool fires no impact";
}

// No time is advanced here: a tap opens or closes a panel at once, unlike the delayed fold after a
// pick.
TEST_F(NoteCanvasToolsTest, SecondTapOnPenOrEraserTogglesItsOptions) {
    press(view->canvasToolPenButton());
    EXPECT_FALSE(view->canvasPenOptionsVisible()) << "the first tap only chooses the pen";
    press(view->canvasToolPenButton());
    EXPECT_TRUE(view->canvasPenOptionsVisible());
    press(view->canvasToolPenButton());
    EXPECT_FALSE(view->canvasPenOptionsVisible());
    press(view->canvasToolPenButton());
    EXPECT_TRUE(view->canvasPenOptionsVisible());
    // One tap does two things: it closes the pen's open panel and chooses the eraser. The eraser's
    // own panel needs a further tap, just as the pen's did.
    press(view->canvasToolEraserButton());
    EXPECT_FALSE(view->canvasPenOptionsVisible()) << "another tool closes the pen options";
    EXPECT_FALSE(view->canvasEraserOptionsVisible());
    press(view->canvasToolEraserButton());
    EXPECT_TRUE(view->canvasEraserOptionsVisible());
}

TEST_F(NoteCanvasToolsTest, PickingAnOptionMarksItAndFoldsThePanelLater) {
    // The first tap chooses the pen, the second opens its options.
    press(view->canvasToolPenButton());
    press(view->canvasToolPenButton());
    driver->advance(0.5);
    ASSERT_TRUE(view->canvasPenOptionsVisible());
    // The buttons stand in the order of the stored values, so index 1 is the size stored by the
    // set-up and index 2 the variable stroke.
    const auto options = view->penOptionButtons();
    EXPECT_EQ(options[1]->layer()->borderWidth(), 4.0) << "the stored thick size is marked";

    // Taken after the pen was chosen, which fired an impact of its own; the pick must add exactly
    // one.
    const std::size_t before = impacts();
    press(view->canvasToolPenOptionVariableStrokeButton());
    EXPECT_EQ(defaults->integerForKey("canvasPenSize"), 2);
    EXPECT_EQ(canvasView->drawingStyle(), 1u);
    EXPECT_EQ(impacts(), before + 1);
    const double expected[] = {1.0, 1.0, 4.0};
    for (std::size_t i = 0; i < options.size(); ++i) {
        EXPECT_EQ(options[i]->layer()->borderWidth(), expected[i]);
        EXPECT_EQ(options[i]->isSelected(), i == 2);
    }
    // The layer already holds its final width while the animation runs. The cast gives null for a
    // missing animation or one of another class, so it is asserted before use.
    auto animation = std::dynamic_pointer_cast<ui::BasicAnimation>(
        options[2]->layer()->animationForKey(VDNoteCanvasTools::kBorderWidthAnimationKey));
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->keyPath(), "borderWidth");
    EXPECT_DOUBLE_EQ(animation->duration(), 0.1);

    // Together the two steps bracket the fold: still open 0.1 s after the pick, closed by 0.15 s.
    driver->advance(0.1);
    EXPECT_TRUE(view->canvasPenOptionsVisible()) << "the panel stays a moment after the pick";
    driver->advance(0.05);
    EXPECT_FALSE(view->canvasPenOptionsVisible());

    // The stored size again: no impact, and the panel still folds.
    press(view->canvasToolPenButton());
    // The pen stayed the current tool after the fold, so a single tap was enough to reopen the
    // panel.
    driver->advance(0.5);
    ASSERT_TRUE(view->canvasPenOptionsVisible());
    const std::size_t again = impacts();
    press(view->canvasToolPenOptionVariableStrokeButton());
    EXPECT_EQ(impacts(), again);
    driver->advance(0.2);
    EXPECT_FALSE(view->canvasPenOptionsVisible());

    // Eraser options: thin stores 0.
    press(view->canvasToolEraserButton());
    // The eraser was only chosen, so its panel is still closed; the option works all the same. The
    // canvas takes the new size of 22 at once, without another tap on the tool.
    press(view->canvasToolEraserOptionThinButton());
    EXPECT_EQ(defaults->integerForKey("canvasEraserSize"), 0);
    EXPECT_EQ(canvasView->editingToolSize(), 22.0);
    EXPECT_EQ(view->canvasToolEraserOptionThinButton()->layer()->borderWidth(), 4.0);
    EXPECT_EQ(view->canvasToolEraserOptionThickButton()->layer()->borderWidth(), 1.0);
}

TEST_F(NoteCanvasToolsTest, SelectionActionsMoveBetweenModes) {
    // Calls the canvas view's notification directly instead of drawing a lasso. From mode 0 it
    // opens the actions, mode 1, with one impact.
    tools->canvasViewHasSelectionChanged(true);
    EXPECT_EQ(view->canvasSelectionMode(), 1u);
    EXPECT_EQ(impacts(), 1u);
    view->setCanvasSelectionMode(2);
    tools->canvasViewHasSelectionChanged(true);
    EXPECT_EQ(view->canvasSelectionMode(), 2u) << "a selection in another mode changes nothing";
    EXPECT_EQ(impacts(), 1u);

    view->setCanvasSelectionMode(1);
    // A value other than 0, so that the check below proves the button resets the slider.
    view->canvasStrokeWidthSlider()->setValue(0.6f);
    press(view->canvasSelectionActionStrokeWidthButton());
    EXPECT_EQ(view->canvasStrokeWidthSlider()->value(), 0.0f);
    EXPECT_FALSE(overlay->isHidden());
    EXPECT_EQ(view->canvasSelectionMode(), 1u) << "the slider opens on the next turn of the main queue";
    // Runs the block queued by the button. The overlay is shown at once, but the mode changes only
    // here.
    fnd::MainLoop::drain();
    EXPECT_EQ(view->canvasSelectionMode(), 2u);

    // A tap on the overlay closes the slider and goes back one step, to the actions, not all the
    // way to 0.
    tools->canvasOverlayTapAction();
    EXPECT_TRUE(overlay->isHidden());
    EXPECT_EQ(view->canvasSelectionMode(), 1u);

    press(view->canvasSelectionActionCommitButton());
    EXPECT_EQ(view->canvasSelectionMode(), 0u) << "commit with no selection only closes the panel";
    EXPECT_EQ(impacts(), 1u);

    // Sets up an open slider by hand. Losing the selection then has to go from mode 2 straight to
    // 0 and hide the overlay as well, or it would stay over the canvas.
    view->setCanvasSelectionMode(2);
    overlay->setHidden(false);
    tools->canvasViewHasSelectionChanged(false);
    EXPECT_EQ(view->canvasSelectionMode(), 0u);
    EXPECT_TRUE(overlay->isHidden());
}
