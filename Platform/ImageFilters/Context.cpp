#include "ImageFilters/Context.h"

#include <cmath>
#include <cstring>

namespace cif {

std::size_t bytesPerPixel(Format format) {
    return format == kFormatR8 || format == kFormatA8 || format == kFormatL8 ? 1 : 4;
}

void Context::render(const Image& image, void* bitmap, std::size_t rowBytes, const gfx::Rect& bounds, Format format,
                     const gfx::ColorSpaceRef& space) const {
    const cv::Rect region = pixelRegion(bounds);
    if (region.empty() || !bitmap) {
        return;
    }
    RenderInfo info{options_.colourManaged};
    cv::Mat pixels = image.node() && !image.extent().isEmpty() ? image.node()->render(region, info)
                                                               : cv::Mat::zeros(region.size(), CV_32FC4);
    const bool grey = space && space->numberOfComponents() == 1;
    const bool encode = options_.colourManaged && !(space && space->isLinear());
    // Encoding table over 4096 steps of linear light, fine enough for 8-bit output.
    static const std::vector<float> table = [] {
        std::vector<float> t(4097);
        for (int i = 0; i <= 4096; ++i) {
            t[i] = gfx::linearToSrgb(i / 4096.0f);
        }
        return t;
    }();
    auto encoded = [&](float v) {
        v = std::clamp(v, 0.0f, 1.0f);
        return encode ? table[static_cast<int>(v * 4096 + 0.5f)] : v;
    };
    auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v * 255.0f), 0L, 255L)); };
    const std::size_t step = bytesPerPixel(format);
    for (int r = 0; r < region.height; ++r) {
        // Output rows run top-down; recipe rows bottom-up.
        const auto* in = pixels.ptr<cv::Vec4f>(region.height - 1 - r);
        auto* out = static_cast<std::uint8_t*>(bitmap) + static_cast<std::size_t>(r) * rowBytes;
        for (int c = 0; c < region.width; ++c, out += step) {
            const cv::Vec4f p = in[c];
            const float a = std::clamp(p[3], 0.0f, 1.0f);
            float rgb[3] = {0, 0, 0};
            if (a > 0) {
                for (int i = 0; i < 3; ++i) {
                    rgb[i] = p[i] / p[3];
                }
            }
            if (grey || format == kFormatL8) {
                const float l = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
                rgb[0] = rgb[1] = rgb[2] = l;
            }
            const std::uint8_t R = byte(encoded(rgb[0]) * a), G = byte(encoded(rgb[1]) * a),
                               B = byte(encoded(rgb[2]) * a), A = byte(a);
            switch (format) {
            case kFormatARGB8:
                out[0] = A, out[1] = R, out[2] = G, out[3] = B;
                break;
            case kFormatBGRA8:
                out[0] = B, out[1] = G, out[2] = R, out[3] = A;
                break;
            case kFormatRGBA8:
                out[0] = R, out[1] = G, out[2] = B, out[3] = A;
                break;
            case kFormatR8:
                out[0] = R;
                break;
            case kFormatA8:
                out[0] = A;
                break;
            case kFormatL8:
                out[0] = R;
                break;
            }
        }
    }
}

gfx::ImageRef Context::createCGImage(const Image& image, const gfx::Rect& bounds, Format format,
                                     const gfx::ColorSpaceRef& space) const {
    const cv::Rect region = pixelRegion(bounds);
    if (region.empty() || format == kFormatR8) {
        return nullptr;
    }
    const auto w = static_cast<std::size_t>(region.width), h = static_cast<std::size_t>(region.height);
    gfx::ColorSpaceRef used = space ? space : gfx::ColorSpace::createDeviceRGB();
    std::shared_ptr<gfx::Bitmap> bitmap;
    switch (format) {
    case kFormatARGB8:
        bitmap = gfx::Bitmap::create(w, h, 32, gfx::kAlphaPremultipliedFirst, used);
        break;
    case kFormatBGRA8:
        bitmap = gfx::Bitmap::create(w, h, 32, gfx::kAlphaPremultipliedFirst | gfx::kBitmapByteOrder32Little, used);
        break;
    case kFormatRGBA8:
        bitmap = gfx::Bitmap::create(w, h, 32, gfx::kAlphaPremultipliedLast, used);
        break;
    case kFormatA8:
        bitmap = gfx::Bitmap::create(w, h, 8, gfx::kAlphaOnly, nullptr);
        break;
    default:
        bitmap = gfx::Bitmap::create(w, h, 8, gfx::kAlphaNone, gfx::ColorSpace::createDeviceGray());
        break;
    }
    if (!bitmap) {
        return nullptr;
    }
    render(image, bitmap->mutableBytes(), bitmap->bytesPerRow(), bounds, format,
           format == kFormatL8 ? bitmap->colorSpace() : used);
    return bitmap;
}

} // namespace cif
