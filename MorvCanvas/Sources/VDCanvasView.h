// VDCanvasView: the view in which a note's page is shown and edited. It owns one canvas and stacks over it the
// retina view (renders the page at the scroll view's zoom and offset, at screen resolution), a zooming scroll
// view whose only content is an empty, touch-transparent zooming view the size of the page, the path overlay
// inside that zooming view, a round cursor and the grab frame of a lifted selection. The scroll view never draws
// ink: its zoom scale and content offset are handed to the retina view, which renders the page for them.
//
// The view's code is split by concern: VDCanvasView.cpp builds the content and handles zoom, centring, insets,
// modes, the display link and undo; VDCanvasView+Touch.cpp the recognisers and their arbitration;
// VDCanvasView+Drawing.cpp live strokes, the overlay and the cursor; VDCanvasView+Selection.cpp the grab frame
// and the moves, turns and scalings of a lifted selection.
//
// Ownership: std::shared_ptr (make with ui::View::make<VDCanvasView>()); the view owns its subviews, recognisers
// and canvas; its delegates are held weakly. Main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Graphics/Path.h"
#include "UI/GestureRecognizer.h"
#include "UI/ScrollView.h"
#include "UI/View.h"
#include "VDCanvas.h"
#include "VDCanvasViewGeometry.h"
#include "VDPathGenerator.h"

namespace ui {
class DisplayLink;
}
class VDRetinaView;
class VDScrollView;
class VDPathOverlayView;
class VDSelectionOverlayView;
class VDPanGestureRecognizer;
class VDLongPressGestureRecognizer;
class VDCanvasViewDrawDelegate;
class VDCanvasView;

// The tool modes: what one finger does on the page.
enum VDCanvasViewMode : std::int64_t {
    VDCanvasViewModePan = 0,    // nothing of the view's own: the scroll view pans and zooms
    VDCanvasViewModeLasso = 1,  // draws a lasso that lifts ink; with a selection, moves it
    VDCanvasViewModePen = 2,    // draws ink
    VDCanvasViewModeEraser = 3, // erases ink
};

// Posted on the default notification centre, no object, no user info.
inline constexpr const char* VDCanvasViewWillStartDrawingNotification = "VDCanvasViewWillStartDrawingNotification";
inline constexpr const char* VDCanvasViewDidFinishDrawingNotification = "VDCanvasViewDidFinishDrawingNotification";
inline constexpr const char* VDCanvasViewDidCommitSelectionNotification = "VDCanvasViewDidCommitSelectionNotification";

// Told of taps on the page, on the main queue. Both optional.
class VDCanvasViewDelegate {
public:
    virtual ~VDCanvasViewDelegate() = default;
    // A one- or two-finger single tap while no selection exists.
    virtual void canvasViewDidPerformSingleTap(VDCanvasView&) {}
    // The two-finger double tap, only while magicTapEnabled.
    virtual void canvasViewDidPerformMagicTap(VDCanvasView&) {}
};

class VDCanvasView : public ui::View, public ui::ScrollViewDelegate, public ui::GestureRecognizerDelegate {
public:
    explicit VDCanvasView(const ui::Rect& frame = ui::Rect());
    ~VDCanvasView() override;

    // ---- Canvas and content (VDCanvasView.cpp) ----
    const VDCanvasRef& canvas() const { return canvas_; }
    // A new non-null canvas builds the content once (the first one); a null canvas changes nothing on screen.
    void setCanvas(const VDCanvasRef& canvas);
    const std::shared_ptr<VDScrollView>& scrollView() const { return scrollView_; }
    const std::shared_ptr<VDRetinaView>& retinaView() const { return retinaView_; }
    const ui::ViewRef& zoomingView() const { return zoomingView_; }
    bool isOpaque() const { return true; }
    void layoutSubviews() override;
    // Also marks the retina view for redrawing.
    void setNeedsDisplay() override;

    // ---- Modes and tools (VDCanvasView.cpp) ----
    std::int64_t mode() const { return mode_; }
    void setMode(std::int64_t mode);
    std::uint64_t drawingStyle() const { return drawingStyle_; }
    void setDrawingStyle(std::uint64_t style) { drawingStyle_ = style; }
    // 2 eraser; 1 pen style 1; else 0.
    std::int64_t drawingIntent() const;
    // 0 (a thin line) in lasso mode; 1 (a filled outline) otherwise.
    std::int64_t drawingMode() const { return mode_ == VDCanvasViewModeLasso ? 0 : 1; }
    bool automaticPathCosingEnabled() const { return mode_ == VDCanvasViewModeLasso; }
    std::uint64_t editingToolOffsetType() const { return editingToolOffsetType_; }
    void setEditingToolOffsetType(std::uint64_t type) { editingToolOffsetType_ = type; }
    // Type 0: none; type 2: 25 points up; any other: 15 points up. (x, y) of a view-coordinate offset.
    ui::Point editingToolOffset() const;
    double editingToolSize() const { return editingToolSize_; }
    // A change restyles the overlay and resizes the cursor.
    void setEditingToolSize(double size);
    bool relativeEditingToolSize() const { return relativeEditingToolSize_; }
    void setRelativeEditingToolSize(bool relative) { relativeEditingToolSize_ = relative; }
    bool deltaGenerationEnabled() const { return deltaGenerationEnabled_; }
    void setDeltaGenerationEnabled(bool enabled) { deltaGenerationEnabled_ = enabled; }
    bool issuesCanvasCommands() const { return issuesCanvasCommands_; }
    void setIssuesCanvasCommands(bool issues) { issuesCanvasCommands_ = issues; }
    bool magicTapEnabled() const { return magicTapEnabled_; }
    // A change updates the recognisers.
    void setMagicTapEnabled(bool enabled);
    const std::weak_ptr<VDCanvasViewDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<VDCanvasViewDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::weak_ptr<VDCanvasViewDrawDelegate>& drawDelegate() const { return drawDelegate_; }
    void setDrawDelegate(std::weak_ptr<VDCanvasViewDrawDelegate> delegate) { drawDelegate_ = std::move(delegate); }

    // ---- Display (VDCanvasView.cpp) ----
    // The retina view's rendering template and display mode; the view keeps no copy.
    VDTemplateRef displayTemplate() const;
    void setDisplayTemplate(const VDTemplateRef& renderTemplate);
    std::int64_t displayMode() const;
    // Also sets the background to the editing grey (mode other than 0) or the viewing grey.
    void setDisplayMode(std::int64_t mode);

    // ---- Zoom, centring and insets (VDCanvasView.cpp) ----
    const ui::EdgeInsets& contentInset() const { return contentInset_; }
    void setContentInset(const ui::EdgeInsets& insets);
    // The rectangle is in view coordinates; the zoom limits are ignored (the scroll view's own limits apply).
    void zoomToRect(const ui::Rect& rect, double minZoom, double maxZoom, bool animated);
    void zoomOutAnimated(bool animated);
    // |zoom - minimum| < 0.01.
    bool isAtMinimumZoom() const;
    // Between the view's coordinates and the zooming view's (page pixels, origin top left, y down).
    ui::AffineTransform canvasFromViewTransform() const;
    ui::AffineTransform viewFromCanvasTransform() const;

    // ---- Display link (VDCanvasView.cpp) ----
    void beginUsingDisplayLink();
    void endUsingDisplayLink();
    bool usesDisplayLink() const { return canvasDisplayLink_ != nullptr; }

    // ---- Undo (VDCanvasView.cpp) ----
    void undo();
    void redo();
    // One step per main-loop pass, 0.01 s apart; the completion runs once, at once when nothing is left.
    void undoAllWithCompletion(std::function<void()> completion);
    void redoAllWithCompletion(std::function<void()> completion);

    // ---- Scroll view delegate (VDCanvasView.cpp) ----
    ui::View* viewForZoomingInScrollView(ui::ScrollView&) override;
    void scrollViewDidZoom(ui::ScrollView&) override;
    void scrollViewDidScroll(ui::ScrollView&) override;
    void scrollViewWillBeginZooming(ui::ScrollView&, ui::View*) override;
    void scrollViewDidEndZooming(ui::ScrollView&, ui::View*, double) override;

    // ---- Touch input (VDCanvasView+Touch.cpp) ----
    void createGestureRecognizers();
    void updateGestureRecognizers();
    // Zero-lag input of the pan recogniser: on for pen and eraser, off for pan and lasso.
    void updatePanZeroLag();
    bool gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) override;
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(ui::GestureRecognizer& recognizer,
                                                                             ui::GestureRecognizer& other) override;
    bool gestureRecognizerShouldBeRequiredToFailByGestureRecognizer(ui::GestureRecognizer& recognizer,
                                                                    ui::GestureRecognizer& other) override;
    // Recogniser actions.
    void handleSingleTapGesture(ui::GestureRecognizer& recognizer);
    void handleMagicTapGesture(ui::GestureRecognizer& recognizer);
    void handleDoubleTapGesture(ui::GestureRecognizer& recognizer);
    void handPressGesture(ui::GestureRecognizer& recognizer);
    void handlePanGesture(ui::GestureRecognizer& recognizer);
    // Reports of the pan recogniser: its states (zero-lag input, or through handlePanGesture) and late touch
    // properties.
    void vd_gestureRecognizerDidUpdateState(VDPanGestureRecognizer& recognizer, ui::GestureRecognizerState state);
    void vd_gestureRecognizerDidUpdatePointProperties(VDPanGestureRecognizer& recognizer);
    const std::shared_ptr<VDPanGestureRecognizer>& panGestureRecognizer() const { return panGestureRecognizer_; }
    const std::shared_ptr<VDLongPressGestureRecognizer>& pressGestureRecognizer() const {
        return pressGestureRecognizer_;
    }

    // ---- Live strokes, overlay and cursor (VDCanvasView+Drawing.cpp) ----
    // Content building steps: the overlay in the zooming view, its frame fitted to the zooming view's bounds,
    // the cursor view on the canvas view.
    void createPathOverlayView();
    void fitPathOverlayViewToZoomingView();
    void createCursorView();
    void updateOverlayStyle();
    void updateCursorView();
    void setCursorVisible(bool visible);
    // Cancels the stroke in progress (a scroll) without committing it.
    void cancelPath();
    double cursorScaling() const { return cursorScaling_; }
    void setCursorScaling(double scaling);
    const std::shared_ptr<VDPathOverlayView>& pathOverlayView() const { return pathOverlayView_; }
    const ui::ViewRef& cursorView() const { return cursorView_; }
    // A stroke: start, samples (view coordinates), late sample values, a new outline, finish.
    void startPath();
    void appendPathPoint(const VDInputPoint& point);
    void updatePathPoint(const VDInputPoint& point);
    void redrawPath();
    void finishPath();
    // Hands a finished stroke (view coordinates) to the canvas: lifted as a selection (lasso), drawn or erased.
    void didDrawPath(const gfx::Path& path, bool closed);
    // Whether a page path, grown by its line width, touches the page.
    bool hasIntersectionWithPath(const gfx::Path& pagePath) const;
    const std::optional<gfx::Path>& path() const { return path_; }
    const std::optional<std::string>& pathIdentifier() const { return pathIdentifier_; }
    const VDPathGenerator& pathGenerator() const { return pathGenerator_; }
    bool cursorVisible() const { return cursorVisible_; }
    ui::Point cursorPosition() const { return cursorPosition_; }
    void setCursorPosition(ui::Point position);
    // Tool widths: view points (pathWidth, minimumPathWidth) and points of the zooming view (overlay).
    double pathWidth() const;
    double pathWidthFromToolSize() const { return pathWidth(); }
    double minimumPathWidth() const;
    double pathWidthForOverlayView() const;
    gfx::Color pathColor() const;
    // The outline options of the stroke in progress.
    VDPathGeneratorOptions strokeOptions() const;
    // Refreshes the overlay's "mainPath" from the stroke in progress.
    void _updateDisplayedPath();
    // For callers following strokes drawn elsewhere (page coordinates).
    void addOverlayPath(const gfx::Path& path, const std::string& identifier, const fnd::Dictionary& options);
    void updateOverlayPathWithDelta(const VDPathDelta& delta, const std::string& identifier,
                                    const fnd::Dictionary& options);
    void removeOverlayPathWithIdentifier(const std::string& identifier);

    // ---- Selection editing (VDCanvasView+Selection.cpp) ----
    // Content building step: the grab view, topmost.
    void createGrabView();
    bool hasSelection() const { return hasSelection_; }
    // Told after each change of hasSelection (the note screen opens and closes its selection actions with it).
    void setHasSelectionChangedHandler(std::function<void(bool)> handler) { hasSelectionChanged_ = std::move(handler); }
    // A different value is stored and shown by the retina view.
    void setHasSelection(bool hasSelection);
    void layoutGrabView();
    void commitSelectionEditing();
    void deleteCurrentSelection();
    const std::shared_ptr<VDSelectionOverlayView>& grabView() const { return grabView_; }
    // The selection's rectangle in this view, aligned to device pixels; zero without a selection.
    ui::Rect selectionRect() const;
    // Where the selection gestures may begin: the rectangle grown to at least 100 x 100 points.
    ui::Rect rectAllowingGestureForTargetRect(const ui::Rect& rect) const;
    void handlePinchGesture(ui::GestureRecognizer& recognizer);
    void handleRotationGesture(ui::GestureRecognizer& recognizer);
    // The common steps of moving, turning and scaling: `began` notes the starting value, `changed` sets the new one,
    // after which the page is redrawn and the frame laid out.
    void editSelectionWithGesture(ui::GestureRecognizer& recognizer, const std::function<void()>& began,
                                  const std::function<void()>& changed);

protected:
    // Forwards the pan recogniser's zero-lag reports to this view (VDCanvasView+Touch.cpp).
    std::shared_ptr<void> zeroLagForwarder_;

public:
protected:
    // ---- Fields, in the order of the model ----
    ui::Point initialPosition_;
    double initialAngle_ = 0;
    double initialScale_ = 1;
    ui::Point initialPressPosition_;
    std::uint64_t displayLinkUsageCounter_ = 0;
    ui::Point firstPathPoint_, lastPathPoint_;
    VDInputPoint lastPoint_;
    double pathLength_ = 0;
    bool waitingFirstPoint_ = false;
    bool cursorVisible_ = false;
    bool hasSelection_ = false;
    std::function<void(bool)> hasSelectionChanged_;
    bool relativeEditingToolSize_ = false;
    bool deltaGenerationEnabled_ = false;
    bool magicTapEnabled_ = false;
    bool issuesCanvasCommands_ = false;
    bool singleTapCanary_ = false;
    VDCanvasRef canvas_;
    std::int64_t mode_ = VDCanvasViewModePan;
    std::uint64_t drawingStyle_ = 0;
    std::uint64_t editingToolOffsetType_ = 0;
    std::shared_ptr<VDPanGestureRecognizer> panGestureRecognizer_;
    double editingToolSize_ = 0;
    std::shared_ptr<VDScrollView> scrollView_;
    std::weak_ptr<VDCanvasViewDelegate> delegate_;
    std::weak_ptr<VDCanvasViewDrawDelegate> drawDelegate_;
    std::shared_ptr<VDSelectionOverlayView> grabView_;
    ui::ViewRef zoomingView_;
    std::shared_ptr<VDRetinaView> retinaView_;
    ui::GestureRecognizerRef doubleTapGestureRecognizer_, singleTap1GestureRecognizer_, singleTap2GestureRecognizer_,
        magicTapGestureRecognizer_;
    std::shared_ptr<VDLongPressGestureRecognizer> pressGestureRecognizer_;
    ui::GestureRecognizerRef rotationGestureRecognizer_, pinchGestureRecognizer_;
    std::shared_ptr<ui::DisplayLink> canvasDisplayLink_;
    std::shared_ptr<VDPathOverlayView> pathOverlayView_;
    ui::ViewRef cursorView_;
    double cursorScaling_ = 0;
    std::optional<gfx::Path> path_;
    std::optional<std::string> pathIdentifier_;
    VDPathGenerator pathGenerator_;
    ui::Point cursorPosition_;
    ui::EdgeInsets contentInset_;

private:
    void buildContent();
    // Recomputes the zoom limits; false (limits kept) while there is no room to draw.
    bool updateZoomLimits();
    void centerContent();
    // After a zoom: the content offset brought into the range the centring inset allows (clampOffsetIntoRange), unless
    // the page still moves.
    void bringOffsetIntoRange();
    void clampOffsetIntoRange();
    void displayLinkFired();
    // One step of the undo-all / redo-all machine.
    void undoRedoAllStep(bool redo, std::function<void()> completion);
    // The view's size at the last layout pass that refitted the page.
    std::optional<ui::Size> lastLayoutSize_;
    // The flags of the undo-all and redo-all step machine.
    bool undoingAll_ = false, redoingAll_ = false;
    // While there is no room to draw, the retina view draws nothing.
    void updateRetinaDrawingAllowed();
};
