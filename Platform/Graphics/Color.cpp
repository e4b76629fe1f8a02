/*
 * Builds colour values and colour spaces, and converts single components between sRGB encoding and
 * linear light. The colour factories that take components go through withComponents, which ties
 * their number to the space, so the getters can index without checks of their own. Alpha is stored
 * last, and a null space marks a pattern, which the getters test before reading anything.
 */
#include "Graphics/Color.h"

#include <cmath>

#include "Foundation/Error.h"

namespace gfx {

namespace {
// Never destroyed: work on other threads may still make colours while the process exits and runs its static
// destructors.
const ColorSpaceRef& defaultRGB() {
    // One shared object matters beyond saving memory: Color's equality compares space pointers, so
    // two default colours with equal components match only because they hold this same space.
    static const ColorSpaceRef& space = *new ColorSpaceRef(ColorSpace::createDeviceRGB());
    return space;
}
const ColorSpaceRef& defaultGray() {
    static const ColorSpaceRef& space = *new ColorSpaceRef(ColorSpace::createDeviceGray());
    return space;
}
} // namespace

Color::Color() : space_(defaultRGB()), components_{0, 0, 0, 1} {}

Color Color::colorWithRed(double red, double green, double blue, double alpha, ColorSpaceRef space) {
    // Four components are passed whatever the space, so a grey space, which needs two, fails the
    // check in withComponents.
    return withComponents(space ? std::move(space) : defaultRGB(), {red, green, blue, alpha});
}

Color Color::colorWithWhite(double white, double alpha) {
    return withComponents(defaultGray(), {white, alpha});
}

Color Color::withComponents(ColorSpaceRef space, std::vector<double> components) {
    // The null test must come first, as the count is read through the pointer.
    FND_RAISE_IF(!space || components.size() != space->numberOfComponents() + 1);
    Color c;
    c.space_ = std::move(space);
    c.components_ = std::move(components);
    return c;
}

Color Color::pattern() {
    // Starts as opaque black, so both members must be cleared: the getters test the space, while
    // alpha() tests for empty components and then gives 1.
    Color c;
    c.space_ = nullptr;
    c.components_.clear();
    return c;
}

bool Color::getRed(double* red, double* green, double* blue, double* alpha) const {
    if (!space_) {
        return false;
    }
    // Grey holds only white and alpha, so index 1 would be alpha and index 2 past the end; {0.5,
    // 0.8} reads as 0.5, 0.5, 0.5, 0.8.
    bool grey = space_->numberOfComponents() == 1;
    if (red) {
        *red = components_[0];
    }
    if (green) {
        *green = components_[grey ? 0 : 1];
    }
    if (blue) {
        *blue = components_[grey ? 0 : 2];
    }
    if (alpha) {
        *alpha = components_.back();
    }
    return true;
}

bool Color::getWhite(double* white, double* alpha) const {
    if (!space_ || space_->numberOfComponents() != 1) {
        return false;
    }
    if (white) {
        *white = components_[0];
    }
    if (alpha) {
        *alpha = components_[1];
    }
    return true;
}

std::shared_ptr<const ColorSpace> ColorSpace::createDeviceGray() {
    return std::make_shared<const ColorSpace>(Kind::DeviceGray);
}
std::shared_ptr<const ColorSpace> ColorSpace::createDeviceRGB() {
    return std::make_shared<const ColorSpace>(Kind::DeviceRGB);
}
std::shared_ptr<const ColorSpace> ColorSpace::createSRGB() {
    return std::make_shared<const ColorSpace>(Kind::SRGB);
}

std::shared_ptr<const ColorSpace> ColorSpace::createCalibratedRGB(const std::array<double, 3>& whitePoint,
                                                                  const std::array<double, 3>& blackPoint,
                                                                  const std::array<double, 3>& gamma,
                                                                  const std::array<double, 9>& matrix) {
    // Made non-const so that the fields can be filled in before it is shared as const.
    auto space = std::make_shared<ColorSpace>(Kind::CalibratedRGB);
    space->whitePoint_ = whitePoint;
    space->blackPoint_ = blackPoint;
    space->gamma_ = gamma;
    space->matrix_ = matrix;
    return space;
}

float srgbToLinear(float v) {
    // Negative input takes the linear branch, so pow gets no negative base from it; 0.5 gives
    // about 0.214.
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float linearToSrgb(float v) {
    // The threshold is the other function's divided by 12.92, so the branches correspond; results
    // above 1 are not clamped.
    if (v <= 0.0031308f) {
        return v * 12.92f;
    }
    return 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

} // namespace gfx
