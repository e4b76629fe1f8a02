// MXCameraShadowView, a transparent view that darkens its edges (camera controls sit on it), and the compass image
// view shown among the camera controls. Main queue only.
#pragma once

#include <memory>

#include "UI/Image.h"
#include "UI/View.h"

// A transparent view that darkens its edges with an elliptical radial gradient.
class MXCameraShadowView : public ui::View {
public:
    explicit MXCameraShadowView(const ui::Rect& frame = ui::Rect());
    void drawRect(const ui::Rect& rect) override;
};

// A new image view with the compass glyph, drawn as a template in white.
std::shared_ptr<ui::ImageView> mx_compassView();
