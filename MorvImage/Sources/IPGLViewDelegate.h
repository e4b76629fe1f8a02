// IPGLViewDelegate: what draws an IPGLView's content. Kept apart from the view so that the image context can be
// a delegate without the interface headers.
#pragma once

#include "Graphics/Geometry.h"

class IPGLView;

class IPGLViewDelegate {
public:
    virtual ~IPGLViewDelegate() = default;
    // Called by display() with the view's context current and its colour target bound.
    virtual void glkViewDrawInRect(IPGLView& view, const gfx::Rect& rect) = 0;
};
