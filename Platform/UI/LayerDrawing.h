// The drawing of layer trees that the renderers share (internal to the interface layer): a layer, its own
// drawing and its sublayers straight into one context, with a surface of their own only where the picture needs
// one (an opacity below one over more than one part, a mask, drawing with compositing modes). A pass may be told
// which layers lie outside what it redraws and which layer's opaque background covers all of it, and may keep
// layers' own drawing between passes. Main queue only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Graphics/Context.h"
#include "UI/Layer.h"

namespace ui::detail {

// What a pass may leave out because none of its pixels lie in the part being redrawn.
class DrawCulling {
public:
    virtual ~DrawCulling() = default;
    // The layer and everything above it.
    virtual bool skipsSubtree(const Layer& layer) const = 0;
    // The layer's own shadow, background, drawing and border (its sublayers are asked on their own).
    virtual bool skipsOwnDrawing(const Layer& layer) const = 0;
};

// A layer's own drawing (contents and custom drawing) kept as device pixels, so that a layer that moves, or is
// drawn again because something over or under it changed, is composited from them instead of drawn again. It is
// kept for one placement: a scale without rotation, and the bounds' place within a device pixel. Drawing that depends
// only on what the layer knows (a plain layer's bounds, contents and display requests; any property of a layer class of
// its own) stays valid while those stay; the layer's position does not count.
struct KeptContent {
    enum class State {
        None,
        // Drawn once straight into the target with the key below: the next drawing with the same key is kept.
        Seen,
        // `pixels` hold the drawing for the key (none when it drew nothing).
        Kept,
    };
    State state = State::None;
    std::uint64_t changeSerial = 0, displaySerial = 0;
    const void* contents = nullptr;
    Rect bounds;
    double scaleX = 0, scaleY = 0;
    // Where the bounds' corner lies within its device pixel.
    Point phase;
    // The layer clipped to rounded bounds: the pixels were left unclipped, to be clipped when composited.
    bool clippedWhenComposited = false;
    std::unique_ptr<gfx::Context> pixels;
    // What `pixels` take of the keeper's budget.
    std::size_t bytes = 0;
    // Every pixel of the bounds is opaque: nothing under the drawing (the layer's background) shows.
    bool opaque = false;
    // Every pixel but the outermost ring is opaque (bounds off the pixel grid cover their edge pixels in part).
    bool opaqueInside = false;
    // A background under it was left unfilled in this pass on the strength of these pixels.
    bool counted = false;
    // A look at a large drawing a band at a time found it draws something: it is kept, if at all, only once drawn
    // twice unchanged, as smaller drawings are.
    bool drawsInBands = false;
};

// Holds the kept drawings of the layers a pass draws, within a memory budget.
class ContentKeeper {
public:
    virtual ~ContentKeeper() = default;
    // The record for the layer; null when the layer is not one the keeper follows.
    virtual KeptContent* keptContent(const Layer& layer) = 0;
    // Asks for `bytes` more kept pixels; false when they do not fit the budget.
    virtual bool reserve(std::size_t bytes) = 0;
    virtual void release(std::size_t bytes) = 0;
    // False for a layer whose drawing is unlikely to be drawn again soon (content a scroll moves is redrawn only
    // where the move uncovers it): it is drawn straight, not kept.
    virtual bool keepsDrawingOf(const Layer&) const { return true; }
};

struct DrawPass {
    const DrawCulling* culling = nullptr;
    // A layer whose opaque background covers every pixel the pass draws: what is painted before it (the own
    // drawing of the layers it lies in, the subtrees below it) cannot show and is left out. Null: none.
    const Layer* opaqueBase = nullptr;
    // Set once the pass has come to `opaqueBase`.
    bool baseReached = false;
    // The opaque base and what lies in it are left out as well: only what is drawn after them is (what lies over a
    // scrolled layer, drawn over its picture kept from before).
    bool leavesOutBase = false;
    // A layer after whose subtree the pass draws nothing more (what a scrolled layer shows, without what lies over
    // it). Null: none.
    const Layer* lastLayer = nullptr;
    // Set once the pass has drawn `lastLayer`'s subtree.
    bool lastLayerDone = false;
    // A large background is filled only where no opaque kept drawing of a layer above it will cover it.
    bool leavesCoveredBackground = false;
    // The kept drawings counted on so: one found unusable when its turn comes makes the pass draw again.
    std::vector<KeptContent*> counted;
    // Null: every layer's own drawing runs.
    ContentKeeper* keeper = nullptr;
    // Layers whose own drawing ran.
    std::size_t layersDrawn = 0;
    // Layers composited from their kept drawing instead.
    std::size_t layersKept = 0;
    // Set when a layer was found to draw with compositing modes while drawn straight into the context: what it
    // drew then is wrong, and the same part must be drawn again (the layer now gets a surface of its own).
    bool mustDrawAgain = false;
};

// Takes the pixels of a kept drawing that is let go, to be drawn into again for a drawing kept later.
void recycleKeptPixels(std::unique_ptr<gfx::Context> pixels);

// Draws the layer tree (shown values of running animations) into a y-down context whose user space is the
// layer's bounds space.
void drawLayerTree(gfx::Context& context, const Layer& layer, DrawPass& pass);

// Whether the layer casts a shadow (some opacity and a colour).
bool hasShadow(const Layer& layer);
// Whether the layer draws anything of its own beyond background, border and shadow: contents, a delegate's
// drawing, or the drawing of a layer class of its own.
bool hasOwnDrawing(const Layer& model);
// True when the layer's own drawing is known to leave every pixel clear: it has none, or what was kept of it for
// what it draws now (its bounds' origin aside) drew nothing.
bool drawsNothingOfItsOwn(const KeptContent* kept, const Layer& model);

// The box, in the layer's bounds space, that the layer's own drawing can touch: its bounds and its shadow.
Rect ownDrawingExtent(const Layer& shown);

// The map from the layer's bounds space to its superlayer's with the full 4 x 4 transform, perspective included.
Transform3D transform3DToSuperlayer(const Layer& layer);
// True when the layer or one of its superlayers has a transform with depth or perspective entries: shape layers
// there are drawn through the whole transform, so affine boxes do not bound what they draw.
bool isUnderProjectiveTransform(const Layer& layer);

} // namespace ui::detail
