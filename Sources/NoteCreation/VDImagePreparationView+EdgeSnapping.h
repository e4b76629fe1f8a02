// Edge dragging with snapping, the pure geometry behind VDImagePreparationView::updatePageFrameWithDelta: the dragged
// edge's corners slide along the neighbouring edges and the edge keeps pointing at the vanishing point it forms with
// the opposite edge, so that the quadrilateral stays a plausible view of a rectangle; a detected line segment or a
// picture border close to the dragged edge and running nearly its way takes the edge instead. Plain functions; any
// thread.
#pragma once

#include <cstdint>
#include <vector>

#include "Graphics/Geometry.h"
#include "VDImagePreparationContext.h"

// A snap candidate in the working space (image points times the detection scale), from its first point to its last.
struct VDEdgeSnapSegment {
    gfx::Point start, end;
};

struct VDEdgeDragResult {
    VDCropFrame frame;    // the reference frame with the dragged edge's two corners moved
    bool snapped = false; // a candidate took the edge
    bool finite = true;   // false: a corner would not be finite (an edge parallel to its neighbour); keep the frame
};

// The dragged edge stays this far (screen points) beyond the opposite edge's midpoint; a candidate counts within
// kVDEdgeSnapDistance screen points and within 30 degrees of the edge, lengthened by kVDEdgeSnapExtension at both
// ends. Each is divided by the zoom to become a working-space length.
inline constexpr float kVDEdgeMinimumDistance = 10;
inline constexpr float kVDEdgeSnapDistance = 5;
inline constexpr float kVDEdgeSnapExtension = 40;
inline constexpr float kVDEdgeSnapCosine = 0.8660254f;

// Moves edge `middleIndex` (from corner m to corner m + 1) of `reference` by `delta` (image points). `scale` is the
// detection scale s; `segments` are already in the working space; the borders of `sourceFrame` (times s) are tried
// after them. Computed in single precision, as the drag runs at every movement of the finger.
VDEdgeDragResult VDDragCropFrameEdge(const VDCropFrame& reference, std::uint64_t middleIndex, gfx::Point delta,
                                     double zoom, bool snap, double scale,
                                     const std::vector<VDEdgeSnapSegment>& segments, const gfx::Rect& sourceFrame);
