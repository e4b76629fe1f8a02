// MVBorderedView: a plain view that draws a line along its top edge and one along its bottom edge, each
// optionally doubled by an inner line of another colour just inside it; a separator strip or bar background.
// The lines are drawn over the background. Main queue only.
#pragma once

#include <optional>

#include "UI/View.h"

class MVBorderedView : public ui::View {
public:
    explicit MVBorderedView(const ui::Rect& frame = ui::Rect());

    // Absent: neither line on that side is drawn.
    const std::optional<gfx::Color>& topBorderColor() const { return topBorderColor_; }
    void setTopBorderColor(std::optional<gfx::Color> c);
    const std::optional<gfx::Color>& topInnerColor() const { return topInnerColor_; }
    void setTopInnerColor(std::optional<gfx::Color> c);
    const std::optional<gfx::Color>& bottomInnerColor() const { return bottomInnerColor_; }
    void setBottomInnerColor(std::optional<gfx::Color> c);
    const std::optional<gfx::Color>& bottomBorderColor() const { return bottomBorderColor_; }
    void setBottomBorderColor(std::optional<gfx::Color> c);
    // Thickness of every line in points (1 by default).
    double borderSize() const { return borderSize_; }
    void setBorderSize(double size);

    void drawRect(const ui::Rect& rect) override;

private:
    void MVBorderedView_commonInit();
    void setColor(std::optional<gfx::Color>& field, std::optional<gfx::Color> value);

    std::optional<gfx::Color> topBorderColor_, topInnerColor_, bottomInnerColor_, bottomBorderColor_;
    double borderSize_ = 0;
};
