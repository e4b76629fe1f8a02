// The drawing of layer trees that the renderers share (internal to the interface layer): a layer, its own
// drawing and its sublayers straight into one context, with a surface of their own only where the picture needs
// one (an opacity below one over more than one part, a mask, drawing with compositing modes). A pass may be told
// which layers lie outside what it redraws. Main queue only.
#pragma once

#include <cstddef>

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

struct DrawPass {
    const DrawCulling* culling = nullptr;
    // Layers whose own drawing ran.
    std::size_t layersDrawn = 0;
    // Set when a layer was found to draw with compositing modes while drawn straight into the context: what it
    // drew then is wrong, and the same part must be drawn again (the layer now gets a surface of its own).
    bool mustDrawAgain = false;
};

// Draws the layer tree (shown values of running animations) into a y-down context whose user space is the
// layer's bounds space.
void drawLayerTree(gfx::Context& context, const Layer& layer, DrawPass& pass);

// The box, in the layer's bounds space, that the layer's own drawing can touch: its bounds and its shadow.
Rect ownDrawingExtent(const Layer& shown);

// The map from the layer's bounds space to its superlayer's with the full 4 x 4 transform, perspective included.
Transform3D transform3DToSuperlayer(const Layer& layer);
// True when the layer or one of its superlayers has a transform with depth or perspective entries: shape layers
// there are drawn through the whole transform, so affine boxes do not bound what they draw.
bool isUnderProjectiveTransform(const Layer& layer);

} // namespace ui::detail
