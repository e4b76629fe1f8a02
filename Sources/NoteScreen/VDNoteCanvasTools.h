// VDNoteCanvasTools: the drawing tools of the note screen's ink-editing mode. It answers the note view's tool,
// option, selection-action and slider controls: it sets the canvas view's tool mode, size and drawing style from
// the stored sizes ("canvasPenSize", "canvasEraserSize"), opens and folds the option panels, marks the chosen
// option, drives the lifted selection's actions and the stroke-width slider, and fires the light impact feedback
// when the tool or the size changes. The note screen's controller owns it, gives it the canvas view whenever the
// canvas is replaced, and forwards the canvas view's selection changes to it.
//
// Ownership: std::shared_ptr (actions hold it weakly); holds the note view, canvas view and overlay strongly.
// Main queue only.
#pragma once

#include <functional>
#include <memory>

#include "UI/ImpactFeedbackGenerator.h"
#include "UI/View.h"

class VDNoteView;
class VDCanvasView;
class VDCanvas;
namespace fnd {
class UserDefaults;
}
namespace ui {
class Button;
}

class VDNoteCanvasTools : public std::enable_shared_from_this<VDNoteCanvasTools> {
public:
    // Delay between an option pick and the fold of its panel.
    static constexpr double kOptionPanelFoldDelay = 0.12;
    // Duration of the chosen option's border change, and the key its animation runs under.
    static constexpr double kBorderWidthAnimationDuration = 0.1;
    static constexpr const char* kBorderWidthAnimationKey = "vd_borderWidth_animation";
    static constexpr double kChosenOptionBorderWidth = 4.0, kOtherOptionBorderWidth = 1.0;

    // `defaults` defaults to the standard user defaults.
    explicit VDNoteCanvasTools(std::shared_ptr<VDNoteView> noteView, fnd::UserDefaults* defaults = nullptr);

    // Adds the actions to the note view's tool, option, selection-action buttons and the slider (range -1 to 1).
    void attachToNoteViewControls();

    // The canvas view the tools act on (null while none exists).
    const std::shared_ptr<VDCanvasView>& canvasView() const { return canvasView_; }
    void setCanvasView(std::shared_ptr<VDCanvasView> canvasView) { canvasView_ = std::move(canvasView); }
    // The overlay that covers the page while the stroke-width slider shows; a tap on it goes back to the actions.
    const ui::ViewRef& canvasOverlayView() const { return canvasOverlayView_; }
    void setCanvasOverlayView(ui::ViewRef overlay) { canvasOverlayView_ = std::move(overlay); }
    // Called before tool changes so that they act on a settled bitmap (the controller waits on the canvas queue).
    void setWaitForQueuedCanvasOperations(std::function<void()> wait) { waitForCanvas_ = std::move(wait); }

    ui::ImpactFeedbackGenerator& feedbackGenerator() { return feedback_; }

    // ---- Control actions ----
    void canvasEditingAnyToolButtonAction(ui::Button& sender);
    void canvasEditingAnyEraserOptionButtonAction(ui::Button& sender);
    void canvasEditingAnyPenOptionButtonAction(ui::Button& sender);
    void canvasEditingAnySelectionActionButtonAction(ui::Button& sender);
    void canvasEditingStrokeWidthSliderAction(float value);
    void canvasOverlayTapAction();

    // Applies the stored size of the canvas view's tool and marks the matching option.
    void updateCanvasTouchCaptureSizeAnimated(bool animated);
    // The canvas view's "hasSelection" changed: a new lifted selection opens the actions; none closes them.
    void canvasViewHasSelectionChanged(bool hasSelection);

private:
    void markOptionButtons(const std::vector<std::shared_ptr<ui::Button>>& options, std::int64_t chosen, bool animated);
    void foldPanelLater(bool pen);
    void waitForCanvas();

    std::shared_ptr<VDNoteView> noteView_;
    fnd::UserDefaults* defaults_;
    std::shared_ptr<VDCanvasView> canvasView_;
    ui::ViewRef canvasOverlayView_;
    std::function<void()> waitForCanvas_;
    ui::ImpactFeedbackGenerator feedback_{ui::ImpactFeedbackStyle::Light};
};
