// Live strokes of the canvas view: what the stroke in progress looks like and how a finished stroke reaches the
// canvas. This header holds the rules that need no view (tool widths at a zoom, the outline options of each tool,
// the overlay colour, when a lasso closes, whether a stroke touches the page), the draw delegate through which a
// second party follows the strokes, and the names of the notifications that bracket a stroke. The canvas view's
// member functions for strokes, cursor and overlay are in VDCanvasView+Drawing.cpp. Main queue only, except the
// pure functions, which run anywhere.
#pragma once

#include <string>

#include "Graphics/Color.h"
#include "Graphics/Path.h"
#include "VDCanvasCommand.h"
#include "VDPathDelta.h"
#include "VDPathGenerator.h"

class VDCanvasView;

// The overlay key of the stroke in progress; finished strokes wait on the overlay under their own identifiers.
inline constexpr const char* VDCanvasViewMainPathIdentifier = "mainPath";

// Told of the strokes as they are drawn (paths in page coordinates) and, when the view issues canvas commands, of
// each finished stroke's command. Every call is optional. Called on the main queue; held weakly by the view.
class VDCanvasViewDrawDelegate {
public:
    virtual ~VDCanvasViewDrawDelegate() = default;
    virtual void canvasViewDidUpdateOverlayPath(VDCanvasView&, const gfx::Path& /*path*/,
                                                const std::string& /*identifier*/) {}
    virtual void canvasViewDidUpdateOverlayPathWithDelta(VDCanvasView&, const VDPathDelta& /*delta*/,
                                                         const std::string& /*identifier*/) {}
    virtual void canvasViewDidIssueCommand(VDCanvasView&, const VDCanvasCommand& /*command*/) {}
};

namespace vindel::strokes {

// What a stroke does, from the tool mode and the pen style: 0 pen of style 0, 1 pen of style 1, 2 eraser.
long drawingIntentFor(long mode, unsigned long drawingStyle);

// Widths of the tool at a zoom scale (floored at 0.001). A size fixed on the page (not relative) is in bitmap
// pixels and so grows on screen with the zoom; a relative one keeps its points on screen.
struct ToolWidths {
    double pathWidth = 0;        // view points
    double minimumPathWidth = 0; // view points: 4 bitmap pixels, never under 1 point
    double overlayWidth = 0;     // points of the zooming view (page pixels)
};
ToolWidths toolWidths(double editingToolSize, bool relativeEditingToolSize, double zoomScale);

// The outline options of a stroke of the intent. With a stylus, strokes start to thin at 0.35 times the finger's
// speed; the eraser widens with speed instead of thinning and keeps blunt tips.
VDPathGeneratorOptions strokeOptions(long drawingIntent, double pathWidth, double minimumPathWidth, bool stylus,
                                     bool generateDelta);

// The colour of the cursor and the overlay in a tool mode: green for the eraser, blue for the lasso, dark grey
// otherwise.
gfx::Color pathColorForMode(long mode);

// A lasso closes when its end comes back to within 15 % of its length from its start; one of length 0 never does.
bool lassoClosesAutomatically(gfx::Point first, gfx::Point last, double pathLength);

// Whether a page path, grown by its line width on every side, touches the page's bounds.
bool pathIntersectsBounds(const gfx::Path& pagePath, const gfx::Rect& bounds);

} // namespace vindel::strokes
