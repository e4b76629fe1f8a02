// ColorSpace: how the components of a bitmap or a colour are to be read: device grey, device RGB, sRGB or a
// calibrated RGB space (white point, black point, per-channel gamma and the RGB-to-XYZ matrix), of which
// linear RGB is the case with gamma 1. Colour spaces are immutable and shared through ColorSpaceRef;
// identity matters (two calls to a create function give two objects). Any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace gfx {

// The models of colour spaces, with the platform's numbering.
enum class ColorSpaceModel : std::int32_t { Unknown = -1, Monochrome = 0, RGB = 1, CMYK = 2, Pattern = 6 };

class ColorSpace {
public:
    enum class Kind { DeviceGray, DeviceRGB, SRGB, CalibratedRGB };

    // Device grey and device RGB are taken to carry sRGB-encoded values, as on a display.
    static std::shared_ptr<const ColorSpace> createDeviceGray();
    static std::shared_ptr<const ColorSpace> createDeviceRGB();
    static std::shared_ptr<const ColorSpace> createSRGB();
    // A calibrated RGB space. REQUIRES: white point Y is 1.
    static std::shared_ptr<const ColorSpace> createCalibratedRGB(const std::array<double, 3>& whitePoint,
                                                                 const std::array<double, 3>& blackPoint,
                                                                 const std::array<double, 3>& gamma,
                                                                 const std::array<double, 9>& matrix);

    Kind kind() const { return kind_; }
    ColorSpaceModel model() const {
        return kind_ == Kind::DeviceGray ? ColorSpaceModel::Monochrome : ColorSpaceModel::RGB;
    }
    std::size_t numberOfComponents() const { return kind_ == Kind::DeviceGray ? 1 : 3; }
    // Whether component values are proportional to light (every gamma is 1).
    bool isLinear() const { return kind_ == Kind::CalibratedRGB && gamma_[0] == 1 && gamma_[1] == 1 && gamma_[2] == 1; }
    const std::array<double, 3>& whitePoint() const { return whitePoint_; }
    const std::array<double, 3>& blackPoint() const { return blackPoint_; }
    const std::array<double, 3>& gamma() const { return gamma_; }
    const std::array<double, 9>& matrix() const { return matrix_; }

    explicit ColorSpace(Kind kind) : kind_(kind) {}

private:
    Kind kind_;
    std::array<double, 3> whitePoint_{0.9505, 1.0, 1.089};
    std::array<double, 3> blackPoint_{0, 0, 0};
    std::array<double, 3> gamma_{2.2, 2.2, 2.2};
    std::array<double, 9> matrix_{0.4124, 0.2126, 0.0193, 0.3576, 0.7152, 0.1192, 0.1805, 0.0722, 0.9505};
};

using ColorSpaceRef = std::shared_ptr<const ColorSpace>;

// The sRGB transfer functions, for values from 0 to 1.
float srgbToLinear(float v);
float linearToSrgb(float v);

} // namespace gfx
