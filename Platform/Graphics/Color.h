// Color: a colour value of the drawing and interface code: components in a colour space (grey with alpha or
// red, green, blue with alpha), or a pattern that has neither form. An immutable value; any thread.
#pragma once

#include <vector>

#include "Graphics/ColorSpace.h"

namespace gfx {

class Color {
public:
    // An opaque black in device RGB.
    Color();
    // Red, green, blue and alpha in the given RGB space (device RGB when none is given).
    static Color colorWithRed(double red, double green, double blue, double alpha, ColorSpaceRef space = nullptr);
    // White level and alpha in device grey.
    static Color colorWithWhite(double white, double alpha);
    // Components (including alpha, last) in a colour space. REQUIRES: one more component than the space has.
    static Color withComponents(ColorSpaceRef space, std::vector<double> components);
    // A colour that stands for a pattern: no RGB and no grey form.
    static Color pattern();

    // Red, green, blue and alpha: the RGB components, or the white value for all three of a grey colour.
    // False (outputs untouched) for a pattern. Null pointers are skipped.
    bool getRed(double* red, double* green, double* blue, double* alpha) const;
    // White and alpha of a grey colour; false for any other.
    bool getWhite(double* white, double* alpha) const;

    const ColorSpaceRef& colorSpace() const { return space_; }
    ColorSpaceModel colorSpaceModel() const { return space_ ? space_->model() : ColorSpaceModel::Pattern; }
    const std::vector<double>& components() const { return components_; }
    double alpha() const { return components_.empty() ? 1.0 : components_.back(); }

    bool operator==(const Color& o) const { return space_ == o.space_ && components_ == o.components_; }

private:
    ColorSpaceRef space_;
    std::vector<double> components_;
};

} // namespace gfx
