// VDImagePreparationView: the working area of the image preparation screen. It shows the picture of a
// VDImagePreparationContext fitted into the view and turned by the context's quarter turns, with a live preview of
// the cleaned, binarised page laid over it (a VDCoreImageView). It keeps the page found in the picture (the road
// that prepared it hands the detection over) to propose a crop quadrilateral and to snap dragged edges, passes
// brightness and rotation changes to the context and fades the binarised preview out while a corner handle is held. The
// crop quadrilateral's handles, dragging and loupe are in VDImagePreparationView+Handles.cpp, the edge dragging with
// snapping in VDImagePreparationView+EdgeSnapping.cpp.
//
// Coordinate spaces: image points are the context's crop-frame space (source pixels, origin bottom left, y up);
// display points are the bounds of imageView() (the source's size, origin top left, y down); overlay points are
// overlayView()'s, screen points over the displayed picture.
//
// Ownership: make it with ui::View::make<VDImagePreparationView>(frame) (observers and timers hold it weakly); it
// holds its context strongly. Threads: main queue only; the preview renders on the Core Image view's own queue.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Foundation/ObservationToken.h"
#include "Foundation/Timer.h"
#include "Graphics/Bitmap.h"
#include "Graphics/Color.h"
#include "Graphics/Geometry.h"
#include "UI/GestureRecognizer.h"
#include "UI/Layer.h"
#include "UI/View.h"
#include "VDImageImport.h"
#include "VDImagePreparationContext.h"

class VDCoreImageView;
namespace ui {
class SelectionFeedbackGenerator;
}

// Pure geometry of the view, kept apart so that it can be checked without a window.

// The size of the picture fitted into `bounds` (inset by 10 points, sides exchanged for rotation 1 or 3), made
// integral as the view lays it out; an image or box without a sensible aspect counts as square.
gfx::Size VDFittedImageSize(gfx::Size bounds, gfx::Size imageSize, std::int64_t rotation);
// The quarter turns after a turn to the left (counter-clockwise) or right, in 0 to 3.
std::int64_t VDRotationTurnedLeft(std::int64_t rotation);
std::int64_t VDRotationTurnedRight(std::int64_t rotation);

// Delays of the preview: the cleaned preview is cached this long after the last brightness change; the binarised
// layer fades by kVDBinarizationFadeStep every kVDBinarizationFadeInterval.
inline constexpr double kVDBrightnessCacheDelay = 0.3;
inline constexpr double kVDBinarizationFadeInterval = 0.02;
inline constexpr double kVDBinarizationFadeStep = 0.1;

// Which handle a touch took: at most one of the three is set.
struct VDFrameHandleSelection {
    std::int64_t corner = -1;
    std::int64_t middle = -1;
    bool centre = false;
    bool any() const { return corner >= 0 || middle >= 0 || centre; }
    bool operator==(const VDFrameHandleSelection&) const = default;
};

class VDImagePreparationView : public ui::View {
public:
    explicit VDImagePreparationView(const ui::Rect& frame = ui::Rect());
    ~VDImagePreparationView() override;

    // Binds the view to a context and prepares it; once prepared (on the main queue) the rotation is shown, the
    // preview computed and cached (when it is shown), then `completion` (may be empty) runs. Binding the context
    // already shown does nothing and does not call the completion. A new context forgets the page detected on the
    // last one: the road that prepares the context hands its detection over (setPageDetection).
    void prepareImageWithContext(std::shared_ptr<VDImagePreparationContext> context, std::function<void()> completion);
    const std::shared_ptr<VDImagePreparationContext>& context() const { return context_; }

    // Brightness, -1 to 1: passed to the context; the preview is recomputed at once and cached 0.3 s after the
    // last change.
    void setBrightness(float brightness);
    // Screen points per display point.
    double zoomScale() const;

    // Weight of the binarised layer in the preview, 0 to 1; setting it recomputes the preview.
    double binarizationOpacity() const { return binarizationOpacity_; }
    void setBinarizationOpacity(double opacity);
    // Fades the binarised layer out (hidden) or in, by 0.1 every 0.02 s when animated.
    void setBinarizationHidden(bool hidden, bool animated);
    bool binarizationFadeRunning() const { return fadeTimer_ != nullptr; }

    // Quarter turns. setImageRotation does nothing for the rotation already shown.
    void turnImageLeftAnimated(bool animated);
    void turnImageRightAnimated(bool animated);
    void setImageRotation(std::int64_t rotation, bool animated);
    std::int64_t imageViewRotation() const { return imageViewRotation_; }
    // Animated rotations still running (the overlay fades back in when the last one ends).
    std::uint64_t rotationAnimationCount() const { return rotationAnimationCounter_; }

    // The page found in the bound picture, which the crop menu's page option and the edge snapping use.
    void setPageDetection(VDPageDetection detection) { pageDetection_ = std::move(detection); }
    const VDPageDetection& pageDetection() const { return pageDetection_; }
    // Detects the page of the bound, prepared picture here, on the main queue; true when a page was found.
    bool detectPageFrame();
    bool pageFrameDetected() const { return pageDetection_.found(); }
    // Makes the detected page the crop frame; false (nothing changed) without one.
    bool setCropFrameToDetectedPageFrame();

    // Whether handles, outline and dimming show.
    bool croppingEnabled() const { return croppingEnabled_; }
    void setCroppingEnabled(bool enabled);

    // Recomputes the preview; `cacheProcessed` renders the cleaned preview into the Core Image view's cache.
    // A preview let go is taken up again first. Nothing while the preview is not shown.
    void updateImageWithOptions(bool cacheProcessed = false);
    // Asks the Core Image view to draw again (computing the preview again when it was let go).
    void updateDisplayOfProcessedView();
    // Lets go of the preview's buffers and GL resources while the page is made, so that they do not add to the
    // page's memory; the view keeps showing the preview as it was, and computes it again at the next change
    // that needs a new one. Stops a running fade at its goal.
    void releasePreview();
    bool previewReleased() const;
    // Whether the cleaned preview is computed and drawn over the picture (true unless set). A screen that is driven
    // but never drawn (the road run without a window) turns it off before it binds a context: the picture is
    // prepared, its page detected and cropped as usual, but the preview's buffers, its cleaning and its draws,
    // which cost about as much memory as the page and a good part of the run, are never made. Turning it on
    // computes the preview of a prepared context.
    bool showsPreview() const { return showsPreview_; }
    void setShowsPreview(bool shows);

    // Responder actions: the whole picture, or the detected page, as the crop frame.
    void setFullFrameAction();
    void detectPageAction();
    bool canBecomeFirstResponder() const override { return true; }

    ui::View& imageView() const { return *imageView_; }
    VDCoreImageView& processedView() const { return *processedView_; }
    // The crop frame, its handles and the dimming around it; hidden from the binding of a picture until the picture
    // shows (the preview draws it on its own queue, after the frame is set).
    ui::View& overlayView() const { return *overlayView_; }

    void setBackgroundColor(std::optional<gfx::Color> color) override;
    void layoutSubviews() override;
    void tintColorDidChange() override;

    // --- Edge snapping (VDImagePreparationView+EdgeSnapping.cpp) ---
    // Moves edge `middleIndex` of `referenceCropFrame` by `delta` (image points, the finger's whole movement),
    // along its neighbours and towards its vanishing point, snapping onto a detected segment or a picture border
    // that lies within 5/zoom and 30 degrees. Stores the new frame in the context; true when it snapped. A step whose
    // corners would not be finite leaves the frame as it was and answers false.
    bool updatePageFrameWithDelta(gfx::Point delta, std::uint64_t middleIndex, const VDCropFrame& referenceCropFrame,
                                  double zoom, bool snap);

    // --- Crop handles, dragging and loupe (VDImagePreparationView+Handles.cpp) ---
    // A transparent image of `size` points: a disc of `color` with a white disc inset by 2 points.
    static gfx::ImageHandle handleImageWithSize(gfx::Size size, const gfx::Color& color);
    // Moves the handles, outline and dimming to the context's crop frame.
    void updatePointLayers();
    gfx::Point overlayPointFromImagePoint(gfx::Point point) const;
    gfx::Point imagePointFromOverlayPoint(gfx::Point point) const;
    gfx::Point overlayPointFromImageViewPoint(gfx::Point point) const;
    gfx::Point imageViewPointFromOverlayPoint(gfx::Point point) const;
    // Selects the handle a touch at `point` (overlay points) takes, or none.
    void updateIndexOfFrameHandleForOverlayPoint(gfx::Point point);
    const VDFrameHandleSelection& selection() const { return selection_; }
    bool snappedToPageFrame() const { return snappedToPageFrame_; }
    // Shows the loupe at a corner (image points), moves it, or hides it when no corner is selected.
    void updateLoupeLayerWithImagePoint(gfx::Point point, bool animated);
    const ui::LayerRef& loupeLayer() const { return loupeLayer_; }
    const ui::LayerRef& loupeContentLayer() const { return loupeContentLayer_; }
    const std::array<ui::LayerRef, 4>& cornerLayers() const { return cornerLayers_; }
    const std::array<ui::LayerRef, 4>& middleLayers() const { return middleLayers_; }
    const std::shared_ptr<ui::ShapeLayer>& frameOverlayLayer() const { return frameOverlayLayer_; }
    const std::shared_ptr<ui::ShapeLayer>& frameDimmerLayer() const { return frameDimmerLayer_; }
    ui::SelectionFeedbackGenerator* selectionFeedbackGenerator() const { return feedbackGenerator_.get(); }
    const std::shared_ptr<ui::PanGestureRecognizer>& dragPointRecognizer() const { return dragRecognizer_; }
    const std::shared_ptr<ui::LongPressGestureRecognizer>& pressPointRecognizer() const { return pressRecognizer_; }
    // The recognisers' actions.
    void pointPressedWithGestureRecognizer(ui::GestureRecognizer& recognizer);
    void pointDraggedWithGestureRecognizer(ui::GestureRecognizer& recognizer);

    // Recogniser coordination (the view's own say and its recognisers' delegate): a press begins on a handle only,
    // a drag only while a press holds one; the two recognise together and with nothing else.
    bool gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) override;
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(ui::GestureRecognizer& recognizer,
                                                                             ui::GestureRecognizer& other) const;

private:
    void commonSetup();
    void setupFrameOverlayLayer();
    void setupPointLayers();
    void setupLoupeLayer();
    void fadeTick(double target);
    std::weak_ptr<VDImagePreparationView> weakSelf();

    std::int64_t imageViewRotation_ = 0;
    std::uint64_t rotationAnimationCounter_ = 0;
    VDFrameHandleSelection selection_;
    std::array<gfx::Point, 4> dragStartDisplayPoints_{};
    VDCropFrame dragStartCropFrame_;
    VDPageDetection pageDetection_;
    // Where the running fade of the binarised layer goes.
    double fadeTarget_ = 1;
    bool croppingEnabled_ = true;
    bool snappedToPageFrame_ = false;
    bool showsPreview_ = true;
    // A picture was bound whose first draw has not ended yet: the crop frame, handles and dimming wait for it, so
    // that they never stand over an empty area before the picture shows.
    bool awaitingPicture_ = false;
    std::shared_ptr<VDImagePreparationContext> context_;
    ui::ViewRef overlayView_, imageView_;
    std::shared_ptr<VDCoreImageView> processedView_;
    ui::LayerRef loupeLayer_, loupeContentLayer_, loupeFrameLayer_;
    std::shared_ptr<ui::ShapeLayer> frameOverlayLayer_, frameDimmerLayer_;
    std::array<ui::LayerRef, 4> cornerLayers_{}, middleLayers_{};
    std::shared_ptr<ui::PanGestureRecognizer> dragRecognizer_;
    std::shared_ptr<ui::LongPressGestureRecognizer> pressRecognizer_;
    std::shared_ptr<ui::GestureRecognizerDelegate> recognizerDelegate_;
    double binarizationOpacity_ = 1.0;
    std::unique_ptr<fnd::Timer> fadeTimer_;
    std::unique_ptr<fnd::Timer> brightnessCacheTimer_;
    // The cleaned preview of the current brightness while it is not cached: the cache takes it as it is, worked out
    // by its first draw, instead of making it again.
    std::optional<cif::Image> uncachedProcessed_;
    gfx::ImageHandle cornerHandleImage_, middleHandleImage_;
    std::unique_ptr<fnd::ObservationToken> rotationObserver_, cropFrameObserver_;
    std::unique_ptr<ui::SelectionFeedbackGenerator> feedbackGenerator_;
    // The loupe's 228 x 228 BGRA premultiplied pixels, reused for every update.
    std::vector<std::uint8_t> loupePixels_;
};
