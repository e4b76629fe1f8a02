/*
 * Keeps pending strokes by identifier and shows them as one combined path in a single shape layer,
 * so one style and one opacity hold for them together. Whole paths come in through setPendingPath;
 * deltas go through appendPendingPathDelta, which builds a path from a stored prefix and suffix.
 * Changes to the list end in updateDisplayedPath, which rebuilds the layer's path. The closed
 * state is read only while the style is being set, so setPathClosed has to come before
 * updatePathStyleWithDrawingMode to count.
 */
#include "VDPathOverlayView.h"

#include <algorithm>

#include "VDPathGenerator.h"

namespace {

// Strokes show half transparent, so that the ink under a live stroke stays visible.
constexpr double kOverlayOpacity = 0.5;

// Copies every element of `path`, subpaths and closes included, to the end of `into`.
void appendSubpaths(gfx::Path& into, const gfx::Path& path) {
    using Type = gfx::Path::ElementType;
    for (const auto& e : path.elements()) {
        switch (e.type) {
        case Type::MoveTo:
            into.moveTo(e.points[0]);
            break;
        case Type::LineTo:
            into.lineTo(e.points[0]);
            break;
        case Type::CurveTo:
            into.curveTo(e.points[0], e.points[1], e.points[2]);
            break;
        case Type::Close:
            into.close();
            break;
        }
    }
}

} // namespace

VDPathOverlayView::VDPathOverlayView(const ui::Rect& frame) : ui::View(frame) {
    shapeLayer_ = ui::ShapeLayer::layer();
    shapeLayer_->setLineCap("round");
    shapeLayer_->setLineJoin("round");
    shapeLayer_->setOpacity(kOverlayOpacity);
    shapeLayer_->setFrame(bounds());
    layer()->addSublayer(shapeLayer_);
}

void VDPathOverlayView::layoutSubviews() {
    ui::View::layoutSubviews();
    shapeLayer_->setFrame(bounds());
}

void VDPathOverlayView::updatePathStyleWithDrawingMode(long drawingMode, double width, const gfx::Color& color) {
    if (drawingMode == 1) {
        shapeLayer_->setFillColor(color);
        shapeLayer_->setStrokeColor(std::nullopt);
        shapeLayer_->setLineWidth(0);
    } else if (drawingMode == 0) {
        shapeLayer_->setStrokeColor(color);
        shapeLayer_->setLineWidth(width);
        shapeLayer_->setFillColor(pathClosed_ ? std::optional<gfx::Color>(color) : std::nullopt);
    }
}

// The pointer leads into the vector, so it holds only until an entry is next added or removed.
// Null means that no stroke has the identifier.
const VDPathOverlayView::PathOverlayCache*
VDPathOverlayView::pendingPathWithIdentifier(const std::string& identifier) const {
    auto it = std::find_if(pendingPaths_.begin(), pendingPaths_.end(),
                           [&](const PathOverlayCache& e) { return e.identifier == identifier; });
    return it == pendingPaths_.end() ? nullptr : &*it;
}

VDPathOverlayView::PathOverlayCache* VDPathOverlayView::findEntry(const std::string& identifier) {
    return const_cast<PathOverlayCache*>(pendingPathWithIdentifier(identifier));
}

void VDPathOverlayView::setPendingPath(const std::optional<gfx::Path>& path, const std::string& identifier,
                                       const fnd::Dictionary&) {
    // Removing an unknown identifier changes nothing. For a known one a new path overwrites the
    // entry in place: the stroke keeps its position in the order, and the prefix and suffix of
    // earlier deltas are dropped.
    if (!path) {
        std::erase_if(pendingPaths_, [&](const PathOverlayCache& e) { return e.identifier == identifier; });
    } else if (PathOverlayCache* entry = findEntry(identifier)) {
        *entry = PathOverlayCache{identifier, path, std::nullopt, std::nullopt};
    } else {
        pendingPaths_.push_back(PathOverlayCache{identifier, path, std::nullopt, std::nullopt});
    }
    updateDisplayedPath();
}

void VDPathOverlayView::appendPendingPathDelta(const VDPathDelta& delta, const std::string& identifier,
                                               const fnd::Dictionary&) {
    PathOverlayCache* entry = findEntry(identifier);
    if (!entry) {
        // A first delta becomes the prefix even when it is incomplete, because the merge below
        // needs its bases.
        pendingPaths_.push_back(PathOverlayCache{identifier, std::nullopt, delta, std::nullopt});
        // Taken after the push, since growing the vector can move its entries.
        entry = &pendingPaths_.back();
    }
    if (delta.isComplete()) {
        entry->prefix = delta;
        // The old suffix continued the prefix just replaced; if kept, it would put outdated caps
        // on the new bases.
        entry->suffix.reset();
    } else {
        entry->suffix = delta;
    }
    const VDPathDelta& prefix = *entry->prefix;
    // After a complete delta A and an incomplete B, the path has A's bases and B's caps. Another
    // incomplete delta swaps only the caps; a complete one supplies both.
    const VDPathDelta& caps = entry->suffix ? *entry->suffix : prefix;
    entry->path =
        VDPathGenerator::mergedPathWithBases(prefix.northBase, prefix.southBase, caps.northCap, caps.southCap);
    updateDisplayedPath();
}

void VDPathOverlayView::removePendingPathWithIdentifier(const std::string& identifier) {
    setPendingPath(std::nullopt, identifier);
}

void VDPathOverlayView::removeAllPendingPaths() {
    pendingPaths_.clear();
    updateDisplayedPath();
}

void VDPathOverlayView::updateDisplayedPath() {
    gfx::Path combined;
    for (const auto& entry : pendingPaths_) {
        if (entry.path) {
            appendSubpaths(combined, *entry.path);
        }
    }
    shapeLayer_->setPath(combined);
}
