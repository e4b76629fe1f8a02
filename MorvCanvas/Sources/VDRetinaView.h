// VDRetinaView: the on-screen surface of the canvas. It renders the page through a template at the zoom and scroll
// position the canvas view hands it, at the screen's full pixel density, in an OpenGL ES 2 context of its own made
// in the canvas's share group (textures, programs and buffers are the canvas's). It renders only when marked for
// redrawing; after an edit of the page, only the part of the view that shows the changed page pixels. For templates
// that use the viewer offset it samples a tilt probe 30 times a second and hands the offset to the draw components.
//
// The canvas draws exports and bakes on its context queue through the same draw components; every template draw
// takes the canvas's render lock for the one drawTemplate call, so the view's frame and an export never mix their
// uniforms. The view never waits for a queue while it holds that lock.
//
// Ownership: std::shared_ptr (VDRetinaView::create), owned by the canvas view; it holds its canvas strongly.
// Main queue only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "Foundation/ObservationToken.h"
#include "Foundation/RunLoopTimer.h"
#include "UI/GLView.h"
#include "VDCanvas.h"

// Display modes: what the view renders.
enum VDRetinaViewDisplayMode : std::int64_t {
    VDRetinaViewDisplayModeViewing = 0,           // a new viewing template
    VDRetinaViewDisplayModeEditing = 1,           // the editing template, with the lifted selection when shown
    VDRetinaViewDisplayModeRenderingTemplate = 2, // renderingTemplate
};

class VDRetinaView : public ui::GLView {
public:
    // Raises (internal inconsistency) "context == nil" when no context can be made in the canvas's share group.
    static std::shared_ptr<VDRetinaView> create(const ui::Rect& frame, const VDCanvasRef& canvas);
    struct Private;
    VDRetinaView(const Private&, const ui::Rect& frame, std::shared_ptr<gles::Context> context);
    ~VDRetinaView() override;

    const VDCanvasRef& canvas() const { return canvas_; }
    void setCanvas(const VDCanvasRef& canvas) { canvas_ = canvas; }
    // View points per page pixel (the scroll view's zoom scale); 1 after creation.
    double renderingScale() const { return renderingScale_; }
    void setRenderingScale(double scale) { renderingScale_ = scale; }
    // The scroll view's content offset in points, origin at the top left. Any thread.
    ui::Point renderingOffset() const;
    void setRenderingOffset(ui::Point offset);
    // The template of display mode 2. A different one stops the viewer-offset timer, resets the offset, starts
    // the timer again when the template uses the viewer offset, and marks the view for redrawing.
    const VDTemplateRef& renderingTemplate() const { return renderingTemplate_; }
    void setRenderingTemplate(const VDTemplateRef& renderTemplate);
    std::int64_t displayMode() const { return displayMode_; }
    void setDisplayMode(std::int64_t mode) { displayMode_ = mode; }
    bool showsSelection() const { return showsSelection_; }
    // A change marks the view for redrawing.
    void setShowsSelection(bool shows);
    // Each coordinate about -1 to 1. Any thread.
    ui::Point viewerOffset() const;
    void setViewerOffset(ui::Point offset);
    const ui::ViewRef& viewerOffsetView() const { return viewerOffsetView_; }
    const fnd::RunLoopTimerPtr& viewerOffsetTimer() const { return viewerOffsetTimer_; }

    // Whether a frame draws the page; while false (the canvas view has no room to show a page) it only clears.
    bool drawsPage() const { return drawsPage_; }
    void setDrawsPage(bool draws);

    // The rendering offset in the renderer's convention: the view's bottom-left corner in the zoomed page,
    // measured from the page's bottom-left corner, y upwards, in points.
    ui::Point bottomLeftRenderingOffset() const;

    // Marks for redrawing only the part of the view that shows `pageRect` (page bitmap pixels, origin at the
    // bottom left) at the current zoom and offset, grown by two points so that filtering and rounding of the
    // render scale stay inside it. For edits that changed only those page pixels.
    void setNeedsDisplayInPageRect(const gfx::Rect& pageRect);
    // The view rectangle (bounds coordinates) that shows `pageRect`, without the margin.
    ui::Rect viewRectForPageRect(const gfx::Rect& pageRect) const;

    // The template a frame renders now: the display mode's, or the viewing template (with the warning "missing
    // rendering template!") when the mode has none.
    VDTemplateRef templateForRendering() const;

    void drawRect(const ui::Rect& rect) override;
    // True while the zoom, offsets, template choice and size are those of the last frame.
    bool canDisplayInRect() const override;

private:
    // What a frame depended on besides the page pixels.
    struct FrameState {
        double renderingScale = 0, screenScale = 0;
        ui::Point renderingOffset, viewerOffset;
        ui::Size size;
        std::int64_t displayMode = -1;
        const VDTemplate* renderingTemplate = nullptr;
        const VDCanvas* canvas = nullptr;
        bool showsSelection = false, drawsPage = false;
        bool operator==(const FrameState&) const = default;
    };
    FrameState currentFrameState() const;
    std::optional<FrameState> lastFrameState_;

    void viewerOffsetTick();
    void stopViewerOffsetTimer();

    VDCanvasRef canvas_;
    double renderingScale_ = 1.0;
    mutable std::mutex offsetMutex_;
    ui::Point renderingOffset_;
    ui::Point viewerOffset_;
    VDTemplateRef renderingTemplate_;
    std::int64_t displayMode_ = VDRetinaViewDisplayModeViewing;
    bool showsSelection_ = false;
    bool drawsPage_ = true;
    ui::ViewRef viewerOffsetView_;
    fnd::RunLoopTimerPtr viewerOffsetTimer_;
    std::unique_ptr<fnd::ObservationToken> thicknessObservation_;
};
