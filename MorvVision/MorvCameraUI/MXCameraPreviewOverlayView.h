// MXCameraPreviewOverlayView: the transparent view laid over the camera's live preview. It draws a composition grid
// itself and shows, above that, an optional preview image, the overlay paths carried by a tracking transform, a
// tracking trace, the outline of the page found by live detection (two stacked shape layers whose path glides to
// each new position) and the focus indicator. It computes nothing from camera data: every point, path and transform
// it is given is already in its own coordinates. Per-frame updates compare before they assign and run in one
// transaction with implicit animations off. Main queue only.
#pragma once

#include <memory>
#include <vector>

#include "Graphics/Path.h"
#include "UI/Image.h"
#include "UI/Layer.h"
#include "UI/View.h"

class MXCameraPreviewOverlayView : public ui::View {
public:
    explicit MXCameraPreviewOverlayView(const ui::Rect& frame = ui::Rect());

    // Grid: style 0 thirds, 1 horizontal rules, any other value nothing.
    bool gridVisible() const { return gridVisible_; }
    void setGridVisible(bool visible);
    unsigned gridStyle() const { return gridStyle_; }
    void setGridStyle(unsigned style);

    // Focus indicator: style 1 the small image, 2 the large one (others keep the image shown).
    bool focusViewVisible() const { return focusViewVisible_; }
    // Animated and shown, the indicator blinks (alpha 1 to 0.4 every 0.2 s) until it is hidden animated.
    void setFocusViewVisible(bool visible, bool animated = false);
    ui::Point focusViewCenter() const { return focusViewCenter_; }
    void setFocusViewCenter(ui::Point center);
    unsigned focusViewStyle() const { return focusViewStyle_; }
    void setFocusViewStyle(unsigned style);

    // Page outline: the four corners in drawing order (only points 0 to 3 are read).
    bool objectDetectorVisible() const { return objectDetectorVisible_; }
    // The animated flag changes nothing: the outline fades in at once and glides from then on.
    void setObjectDetectorVisible(bool visible, bool animated = false);
    const std::shared_ptr<const std::vector<ui::Point>>& detectedObjectCoordinates() const { return corners_; }
    // Lays the outline out again only when a different array object is given.
    void setDetectedObjectCoordinates(std::shared_ptr<const std::vector<ui::Point>> corners);
    void layoutDectectedObjectLayers();

    // Overlay paths. Each setter stores only a changed value and, with `updateLayers`, then calls
    // updateOverlayLayers; the one-argument forms update.
    bool overlayVisible() const { return overlayVisible_; }
    void setOverlayVisible(bool visible, bool updateLayers = true);
    const std::vector<gfx::Path>& overlayPaths() const { return overlayPaths_; }
    void setOverlayPaths(const std::vector<gfx::Path>& paths, bool updateLayers = true);
    const ui::Transform3D& overlayTrackingTransform() const { return trackingTransform_; }
    void setOverlayTrackingTransform(const ui::Transform3D& transform, bool updateLayers = true);
    // Brings the overlay layers in line with the paths, the visibility and the tracking transform.
    void updateOverlayLayers();

    const std::optional<gfx::Path>& trackingTracePath() const { return tracePath_; }
    void setTrackingTracePath(std::optional<gfx::Path> path);

    const ui::ImagePtr& previewImage() const { return previewImage_; }
    void setPreviewImage(ui::ImagePtr image);
    // Accepted and never shown: the overlay image view is never made, so this answers null.
    ui::ImagePtr overlayImage() const { return nullptr; }
    void setOverlayImage(const ui::ImagePtr&) {}

    // Parts, for the camera screen and tests.
    const std::shared_ptr<ui::ImageView>& focusView() const { return focusView_; }
    const std::shared_ptr<ui::ShapeLayer>& detectedObjectFrontLayer() const { return frontLayer_; }
    const std::shared_ptr<ui::ShapeLayer>& detectedObjectBottomLayer() const { return bottomLayer_; }
    const std::vector<std::shared_ptr<ui::ShapeLayer>>& overlayLayers() const { return overlayLayers_; }
    const ui::LayerRef& overlayContainerLayer() const { return overlayContainer_; }
    const std::shared_ptr<ui::ShapeLayer>& trackingTraceLayer() const { return traceLayer_; }
    const std::shared_ptr<ui::ImageView>& previewImageView() const { return previewImageView_; }

    // The width overlay strokes need under `transform` to show 1.5 points wide: 1.5 over the length that a unit
    // step at the centre of `bounds` takes after the transform.
    static double overlayLineWidth(const ui::Transform3D& transform, const ui::Rect& bounds);
    // The grid's filled rectangles for a rectangle of the view (style 0 uses the rectangle's size, style 1 the
    // bounds) at one device pixel `pixel`, light ones first; none for other styles.
    struct GridRects {
        std::vector<ui::Rect> light, dark;
    };
    static GridRects gridRects(unsigned style, const ui::Rect& rect, const ui::Rect& bounds, double pixel);

    void layoutSubviews() override;
    void drawRect(const ui::Rect& rect) override;

private:
    void insertBelowFocusView(const ui::LayerRef& layer);

    bool gridVisible_ = false;
    unsigned gridStyle_ = 0;
    bool focusViewVisible_ = false;
    ui::Point focusViewCenter_;
    unsigned focusViewStyle_ = 0;
    bool objectDetectorVisible_ = false;
    std::shared_ptr<const std::vector<ui::Point>> corners_;
    bool overlayVisible_ = false;
    std::vector<gfx::Path> overlayPaths_;
    ui::Transform3D trackingTransform_;
    std::optional<gfx::Path> tracePath_;
    ui::ImagePtr previewImage_;

    std::shared_ptr<ui::ImageView> focusView_;
    std::shared_ptr<ui::ShapeLayer> frontLayer_, bottomLayer_;
    std::vector<std::shared_ptr<ui::ShapeLayer>> overlayLayers_;
    ui::LayerRef overlayContainer_;
    std::shared_ptr<ui::ShapeLayer> traceLayer_;
    std::shared_ptr<ui::ImageView> previewImageView_;
};
