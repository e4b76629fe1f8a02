// VDPathOverlayView: shows the strokes of the canvas view that the ink bitmap does not show yet, half transparent,
// in one shape layer: the stroke in progress ("mainPath") and finished strokes waiting for the canvas, each under
// its identifier. It lives in the zooming view, so its paths are in page coordinates and follow zoom and scroll
// for free. A path can also be built from the deltas of a stroke drawn elsewhere. Takes no touches.
// Owned by the canvas view. Main queue only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Foundation/Value.h"
#include "Graphics/Color.h"
#include "Graphics/Path.h"
#include "UI/Layer.h"
#include "UI/View.h"
#include "VDPathDelta.h"

class VDPathOverlayView : public ui::View {
public:
    // One pending stroke: its path, and when it was built from deltas, the last complete delta (prefix) and the
    // latest incomplete one after it (suffix).
    struct PathOverlayCache {
        std::string identifier;
        std::optional<gfx::Path> path;
        std::optional<VDPathDelta> prefix, suffix;
    };

    explicit VDPathOverlayView(const ui::Rect& frame = ui::Rect());

    // The lasso is closed: a lasso line is then filled too.
    bool pathClosed() const { return pathClosed_; }
    void setPathClosed(bool closed) { pathClosed_ = closed; }
    const std::shared_ptr<ui::ShapeLayer>& shapeLayer() const { return shapeLayer_; }
    // The pending strokes in the order they were first added.
    const std::vector<PathOverlayCache>& pendingPaths() const { return pendingPaths_; }
    const PathOverlayCache* pendingPathWithIdentifier(const std::string& identifier) const;

    // Drawing mode 1 (a stroke outline): filled with the colour, no line. Drawing mode 0 (a lasso line): stroked
    // with the colour at the width, and filled with it too once the lasso is closed. Other modes change nothing.
    void updatePathStyleWithDrawingMode(long drawingMode, double width, const gfx::Color& color);
    // A path replaces the stroke of the identifier (or adds it); nullopt removes it. Options are not used.
    void setPendingPath(const std::optional<gfx::Path>& path, const std::string& identifier,
                        const fnd::Dictionary& options = {});
    // Continues the stroke of the identifier with a delta: a complete one replaces what was built, any other
    // gives the new ends. Options are not used.
    void appendPendingPathDelta(const VDPathDelta& delta, const std::string& identifier,
                                const fnd::Dictionary& options = {});
    void removePendingPathWithIdentifier(const std::string& identifier);
    void removeAllPendingPaths();

    void layoutSubviews() override;

private:
    PathOverlayCache* findEntry(const std::string& identifier);
    // Puts every pending stroke, in order, into the shape layer.
    void updateDisplayedPath();

    bool pathClosed_ = false;
    std::shared_ptr<ui::ShapeLayer> shapeLayer_;
    std::vector<PathOverlayCache> pendingPaths_;
};
