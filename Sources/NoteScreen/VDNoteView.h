// VDNoteView: the root view of the note screen. It owns no note and no canvas: its controller puts the canvas view
// into the content view and drives everything else. From back to front it stacks the content view (fills the
// view), the canvas tool row with its option panels (added the first time the tools are shown), two bottom panels
// that slide in from the bottom edge (the note details: tag ribbon over annotation; the canvas style picker), the
// toast under the top bar and the exit-full-screen button at the top right.
//
// The view reports back only through its controls' events, through observation of canvasSelectionMode, and
// through the completion blocks of its visibility setters. While the pen or the eraser option panel is unfolded
// the view is its window's event-capture delegate: a touch beginning anywhere but on an option folds the panels
// and is swallowed.
//
// Ownership: std::shared_ptr (make with ui::View::make<VDNoteView>()). Main queue only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/Observable.h"
#include "UI/Button.h"
#include "UI/Slider.h"
#include "UI/View.h"
#include "VDEventCapture.h"
#include "VDNoteViewMetrics.h"

class MVFlatButton;
class VDAnimatableCornerRadiusView;
class VDCanvasStylePicker;
class VDCanvasToolsView;
class MVManagedKVOObserver;

class VDNoteView : public ui::View, public VDEventCaptureDelegate {
public:
    using Completion = std::function<void(bool finished)>;
    using AlongSide = std::function<void()>;

    // The metrics follow the device family (ex_isiPad) unless given.
    explicit VDNoteView(const ui::Rect& frame = ui::Rect());
    VDNoteView(const ui::Rect& frame, bool tablet);
    ~VDNoteView() override;

    // ---- Content and panels ----
    const ui::ViewRef& contentView() const { return contentView_; }
    // The note details panel's two parts. The controller may replace either before the panel is first shown
    // (later replacements are ignored); by default both are plain views.
    const ui::ViewRef& annotationView() const { return annotationView_; }
    void setAnnotationView(ui::ViewRef view);
    const ui::ViewRef& tagRibbonPicker() const { return tagRibbonPicker_; }
    void setTagRibbonPicker(ui::ViewRef view);
    // Shown under the annotation while the details panel springs in with animation, so that the background
    // reaches the bottom edge while the spring overshoots; given by whoever supplies the annotation view.
    void setAnnotationBottomEdgeVisibilityHandler(std::function<void(bool visible)> handler) {
        annotationBottomEdgeHandler_ = std::move(handler);
    }
    // Container of ribbon and annotation; null before the details were first shown.
    const ui::ViewRef& noteDetailsView() const { return noteDetailsView_; }
    // Bottom constraint of the details container (null before first shown): the controller sets its constant to
    // minus the keyboard height while the keyboard shows.
    ui::LayoutConstraintRef noteDetailsViewBottomConstraint() const;
    const std::shared_ptr<VDCanvasStylePicker>& canvasStylePicker() const { return canvasStylePicker_; }
    const std::shared_ptr<ui::Button>& toastView() const { return toastView_; }
    const std::shared_ptr<MVFlatButton>& exitFullscreenButton() const { return exitFullscreenButton_; }

    // ---- Tool controls (created with the view; laid out the first time the tools show) ----
    const std::shared_ptr<MVFlatButton>& canvasToolPanButton() const { return canvasToolPanButton_; }
    const std::shared_ptr<MVFlatButton>& canvasToolSelectionButton() const { return canvasToolSelectionButton_; }
    const std::shared_ptr<MVFlatButton>& canvasToolPenButton() const { return canvasToolPenButton_; }
    const std::shared_ptr<MVFlatButton>& canvasToolEraserButton() const { return canvasToolEraserButton_; }
    const std::shared_ptr<ui::Button>& canvasSelectionActionDeleteButton() const { return selectionDeleteButton_; }
    const std::shared_ptr<ui::Button>& canvasSelectionActionStrokeWidthButton() const {
        return selectionStrokeWidthButton_;
    }
    const std::shared_ptr<ui::Button>& canvasSelectionActionCommitButton() const { return selectionCommitButton_; }
    const std::shared_ptr<ui::Slider>& canvasStrokeWidthSlider() const { return canvasStrokeWidthSlider_; }
    const std::shared_ptr<MVFlatButton>& canvasToolEraserOptionThinButton() const { return eraserThinButton_; }
    const std::shared_ptr<MVFlatButton>& canvasToolEraserOptionThickButton() const { return eraserThickButton_; }
    const std::shared_ptr<MVFlatButton>& canvasToolPenOptionThinButton() const { return penThinButton_; }
    const std::shared_ptr<MVFlatButton>& canvasToolPenOptionThickButton() const { return penThickButton_; }
    const std::shared_ptr<MVFlatButton>& canvasToolPenOptionVariableStrokeButton() const { return penVariableButton_; }
    const std::shared_ptr<VDAnimatableCornerRadiusView>& canvasSelectionToolContainerView() const {
        return selectionContainer_;
    }
    const ui::ViewRef& canvasSelectionActionsExpandedView() const { return selectionActionsView_; }
    const ui::ViewRef& canvasStrokeWidthExpandedView() const { return strokeWidthView_; }
    const ui::LayoutGuideRef& canvasToolGuide() const { return canvasToolGuide_; }
    // The tool row in order: pan button, selection container, pen button, eraser button.
    std::vector<ui::ViewRef> canvasToolElements() const;
    // The pen options [thin, thick, variable stroke] and eraser options [thin, thick].
    std::vector<std::shared_ptr<MVFlatButton>> penOptionButtons() const;
    std::vector<std::shared_ptr<MVFlatButton>> eraserOptionButtons() const;

    // ---- State ----
    bool noteDetailsVisible() const { return noteDetailsVisible_; }
    bool canvasToolsVisible() const { return canvasToolsVisible_; }
    bool canvasStylePickerVisible() const { return canvasStylePickerVisible_; }
    bool canvasEraserOptionsVisible() const { return canvasEraserOptionsVisible_; }
    bool canvasPenOptionsVisible() const { return canvasPenOptionsVisible_; }
    bool toastVisible() const { return toastVisible_; }
    bool exitFullscreenButtonVisible() const { return exitFullscreenButtonVisible_; }
    bool canvasToolsPrepared() const { return canvasToolsPrepared_; }
    const VDNoteViewMetrics& layoutMetrics() const { return metrics_; }
    // "BUTTON_SIZE" plus "BOTTOM_OFFSET".
    double canvasToolHeight() const { return metrics_.buttonSize + metrics_.bottomOffset; }
    const std::optional<gfx::Color>& barTintColor() const { return barTintColor_; }
    // Passed on to the style picker.
    void setBarTintColor(std::optional<gfx::Color> color);
    void setBackgroundColor(std::optional<gfx::Color> color) override;

    // ---- Visibility (each flag changes at once; completion gets whether the change finished) ----
    void setNoteDetailsVisible(bool visible) { setNoteDetailsVisible(visible, false, nullptr, nullptr); }
    void setNoteDetailsVisible(bool visible, bool animated, AlongSide alongSide, Completion completion);
    void setCanvasStylePickerVisible(bool visible) { setCanvasStylePickerVisible(visible, false, nullptr, nullptr); }
    void setCanvasStylePickerVisible(bool visible, bool animated, AlongSide alongSide, Completion completion);
    void setToastVisible(bool visible) { setToastVisible(visible, false); }
    void setToastVisible(bool visible, bool animated);
    void setExitFullscreenButtonVisible(bool visible) { setExitFullscreenButtonVisible(visible, false); }
    void setExitFullscreenButtonVisible(bool visible, bool animated);
    void setCanvasToolsVisible(bool visible) { setCanvasToolsVisible(visible, false, nullptr, nullptr); }
    void setCanvasToolsVisible(bool visible, bool animated, AlongSide alongSide, Completion completion);
    // Shared slide of the bottom panels: adds P when showing (calling `configure` with it), moves its bottom
    // constraint and removes it after a finished hide.
    void changeVisibilityOfBottomView(const ui::ViewRef& panel, bool visible, bool animated,
                                      const std::function<void(const ui::ViewRef&)>& configure, Completion completion);

    // ---- Selection tool and option panels ----
    // 0 the selection button alone, 1 the selection actions, 2 the stroke-width slider.
    unsigned canvasSelectionMode() const { return canvasSelectionMode_.get(); }
    // Observed by the controller; set only when the mode changes.
    fnd::Observable<unsigned>& canvasSelectionModeObservable() { return canvasSelectionMode_; }
    void setCanvasSelectionMode(unsigned mode) { setCanvasSelectionMode(mode, false); }
    void setCanvasSelectionMode(unsigned mode, bool animated);
    void updateCanvasSelectionToolContainerViewAnimated(bool animated);
    void setCanvasEraserOptionsVisible(bool visible) { setCanvasEraserOptionsVisible(visible, false); }
    void setCanvasEraserOptionsVisible(bool visible, bool animated);
    void setCanvasPenOptionsVisible(bool visible) { setCanvasPenOptionsVisible(visible, false); }
    void setCanvasPenOptionsVisible(bool visible, bool animated);
    void updateCanvasEraserOptionsAnimated(bool animated);
    void updateCanvasPenOptionsAnimated(bool animated);
    void updateCanvasToolCenterXConstraint();

    // Folds both panels on a touch that begins outside the options, swallowing it.
    bool shouldCaptureEvent(ui::Event& event) override;
    void willMoveToWindow(ui::Window* window) override;

private:
    void commonInit(bool tablet);
    void prepareCanvasTools();
    void buildSelectionContainer();
    void updateCanvasOptionsVisibility(bool visible, const std::shared_ptr<MVFlatButton>& tool,
                                       const std::vector<std::shared_ptr<MVFlatButton>>& options, bool animated);
    void setOptionPanelVisible(bool& flag, bool visible, bool animated, bool pen);
    void setEventCaptureActive(bool active);
    // Adds and places (`place` gets the height of the bars above) or fades out and removes the toast or the exit
    // button, keeping its visibility flag.
    void setTopChromeVisible(bool VDNoteView::*flag, const ui::ViewRef& chrome, bool visible, bool animated,
                             const std::function<std::vector<ui::LayoutConstraintRef>(double top)>& place);
    // Shows or hides a bottom panel (pinned to the full width) unless it is already so; `edgeHandler` shows the
    // panel's bottom edge view while a show springs in.
    void setSlidingPanelVisible(bool& flag, const ui::ViewRef& panel, bool visible, bool animated, AlongSide alongSide,
                                Completion completion, std::function<void(bool)> edgeHandler);

    VDNoteViewMetrics metrics_;
    ui::ViewRef contentView_, annotationView_, tagRibbonPicker_, noteDetailsView_;
    std::function<void(bool)> annotationBottomEdgeHandler_;
    std::shared_ptr<VDCanvasStylePicker> canvasStylePicker_;
    std::shared_ptr<ui::Button> toastView_;
    std::shared_ptr<MVFlatButton> exitFullscreenButton_;
    std::shared_ptr<MVFlatButton> canvasToolPanButton_, canvasToolSelectionButton_, canvasToolPenButton_,
        canvasToolEraserButton_;
    std::shared_ptr<ui::Button> selectionDeleteButton_, selectionStrokeWidthButton_, selectionCommitButton_;
    std::shared_ptr<ui::Slider> canvasStrokeWidthSlider_;
    std::shared_ptr<MVFlatButton> eraserThinButton_, eraserThickButton_, penThinButton_, penThickButton_,
        penVariableButton_;
    std::shared_ptr<VDAnimatableCornerRadiusView> selectionContainer_;
    ui::ViewRef selectionActionsView_, strokeWidthView_;
    ui::LayoutGuideRef canvasToolGuide_;
    std::vector<ui::LayoutConstraintRef> canvasToolGuideConstraints_;
    std::unique_ptr<fnd::ObservationToken> selectionButtonObservation_;
    std::optional<gfx::Color> barTintColor_;
    fnd::Observable<unsigned> canvasSelectionMode_{0u};
    bool noteDetailsVisible_ = false, canvasToolsVisible_ = false, canvasStylePickerVisible_ = false,
         canvasEraserOptionsVisible_ = false, canvasPenOptionsVisible_ = false, toastVisible_ = false,
         exitFullscreenButtonVisible_ = false, canvasToolsPrepared_ = false;
};
