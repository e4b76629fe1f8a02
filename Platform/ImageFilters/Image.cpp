#include "ImageFilters/Image.h"

#include "ImageFilters/GammaRow.h"
#include "ImageFilters/GreyGaussian.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <mutex>
#include <type_traits>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace cif {

namespace {

constexpr double kPixelLimit = 1 << 28;

cv::Rect clampRect(const cv::Rect& r, const gfx::Rect& extent) {
    if (extent.isInfinite()) {
        return r;
    }
    return r & pixelRegion(extent);
}

cv::Mat zeros(const cv::Rect& r) {
    return cv::Mat::zeros(std::max(r.height, 0), std::max(r.width, 0), CV_32FC4);
}

cv::Mat zerosGrey(const cv::Rect& r) {
    return cv::Mat::zeros(std::max(r.height, 0), std::max(r.width, 0), CV_32FC1);
}

// Scratch memory of the calling thread for buffers that never leave a node's render (sampling maps): kept from call
// to call, so that every band does not map and clear fresh pages for them. Slot 0 and 1 are the maps of a warp.
// REQUIRES: the matrix is used up before anything that may take the same slot on this thread runs (the input is
// rendered first, then the maps are made and used).
cv::Mat scratch(int slot, const cv::Size& size, int type) {
    thread_local std::array<cv::Mat, 2> buffers;
    cv::Mat& buffer = buffers.at(static_cast<std::size_t>(slot));
    const std::size_t bytes = static_cast<std::size_t>(size.area()) * CV_ELEM_SIZE(type);
    if (buffer.empty() || buffer.total() < bytes) {
        buffer.create(1, static_cast<int>(std::max<std::size_t>(bytes, 1)), CV_8UC1);
    }
    return cv::Mat(size, type, buffer.data);
}

// Pixels x0 .. x0 + count - 1 of stored row y as the bitmap's readRowRGBA gives them, without converting the rest of
// the row: a tile of a turned page, or a band of one, covers a small part of each row it reads. Packed 8-bit RGB (a
// decoded photo) and 8-bit grey without alpha are read straight from their bytes; other layouts through the whole
// row in `scratch`.
void readColumnsRGBA(const gfx::Bitmap& bitmap, std::size_t y, std::size_t x0, std::size_t count,
                     std::vector<std::uint8_t>& scratch, std::uint8_t* out) {
    const bool big = (bitmap.bitmapInfo() & gfx::kBitmapByteOrderMask) != gfx::kBitmapByteOrder32Little;
    const bool opaque = bitmap.alphaInfo() == gfx::kAlphaNone && big;
    const std::size_t components = bitmap.numberOfColorComponents();
    if (opaque && components == 3 && bitmap.bitsPerPixel() == 24) {
        const std::uint8_t* p = bitmap.row(y) + x0 * 3;
        for (std::size_t x = 0; x < count; ++x, p += 3, out += 4) {
            out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = 255;
        }
        return;
    }
    if (opaque && components == 1 && bitmap.bitsPerPixel() == 8) {
        const std::uint8_t* p = bitmap.row(y) + x0;
        for (std::size_t x = 0; x < count; ++x, out += 4) {
            out[0] = out[1] = out[2] = p[x], out[3] = 255;
        }
        return;
    }
    scratch.resize(bitmap.width() * 4);
    bitmap.readRowRGBA(y, scratch.data());
    std::copy_n(scratch.data() + x0 * 4, count * 4, out);
}

// The coverage plane of grey pixels: their alpha, or ones where they are opaque.
cv::Mat coverage(const GreyPlanes& p) {
    return p.alpha.empty() ? cv::Mat(p.value.size(), CV_32FC1, cv::Scalar(1)) : p.alpha;
}

// Renders `image` over `region` on one channel; false when some part of its graph works in colour.
bool renderGreyImage(const Image& image, const cv::Rect& region, const RenderInfo& info, GreyPlanes& out) {
    if (!image.node() || image.extent().isEmpty() || region.empty()) {
        out.value = zerosGrey(region);
        out.alpha = zerosGrey(region);
        return true;
    }
    return image.node()->renderGrey(region, info, out);
}

// Renders `image` over `region`, transparent where the image has nothing.
cv::Mat renderImage(const Image& image, const cv::Rect& region, const RenderInfo& info) {
    if (!image.node() || image.extent().isEmpty() || region.empty()) {
        return zeros(region);
    }
    return image.node()->render(region, info);
}

cv::Vec4f unpremultiply(const cv::Vec4f& p) {
    return p[3] > 0 ? cv::Vec4f(p[0] / p[3], p[1] / p[3], p[2] / p[3], p[3]) : cv::Vec4f(0, 0, 0, 0);
}
cv::Vec4f premultiply(const cv::Vec4f& p) {
    return cv::Vec4f(p[0] * p[3], p[1] * p[3], p[2] * p[3], p[3]);
}

float luminance(const cv::Vec4f& p) {
    return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
}

class SourceNode : public Node {
public:
    SourceNode(gfx::ImageRef bitmap, gfx::ColorSpaceRef space) : bitmap_(std::move(bitmap)), space_(std::move(space)) {}
    cv::Mat render(const cv::Rect& region, const RenderInfo& info) const override {
        // Only the rows of the region are converted: recipes are rendered in bands, and a cached conversion of
        // the whole bitmap (16 bytes a pixel) cost more in fresh memory than converting each band again.
        const int w = static_cast<int>(bitmap_->width()), h = static_cast<int>(bitmap_->height());
        const cv::Rect inside = region & cv::Rect(0, 0, w, h);
        cv::Mat out;
        if (inside == region) {
            out.create(region.size(), CV_32FC4);
        } else {
            out = zeros(region);
        }
        if (inside.empty()) {
            return out;
        }
        const bool linearise = info.colourManaged && !(space_ && space_->isLinear());
        const std::array<float, 256>& lut = linearise ? managedLevels() : plainLevels();
        // Only the region's columns are read: a tile of a turned page is a small part of each row.
        std::vector<std::uint8_t> row(static_cast<std::size_t>(inside.width) * 4), whole;
        for (int y = inside.y; y < inside.br().y; ++y) {
            // Recipe row y is stored row h - 1 - y.
            readColumnsRGBA(*bitmap_, static_cast<std::size_t>(h - 1 - y), static_cast<std::size_t>(inside.x),
                            static_cast<std::size_t>(inside.width), whole, row.data());
            auto* o = out.ptr<cv::Vec4f>(y - region.y) + (inside.x - region.x);
            convertRow(row.data(), o, inside.width, lut, linearise);
        }
        return out;
    }
    bool opaque() const { return !bitmap_->hasAlpha(); }
    const gfx::ImageRef& bitmap() const { return bitmap_; }
    // An opaque 8-bit grey bitmap's working values in fixed point (fixedPointGrey), made once per mode.
    const cv::Mat& fixedPointValues(const RenderInfo& info) const {
        std::lock_guard lock(mutex_);
        cv::Mat& values = info.colourManaged ? managedFixed_ : plainFixed_;
        if (values.empty()) {
            const bool linearise = info.colourManaged && !(space_ && space_->isLinear());
            values = fixedPointGrey(*bitmap_, linearise ? managedLevels() : plainLevels());
        }
        return values;
    }
    // The region's pixels as render() gives them, handed over one row at a time (row index within the region, its
    // pixels) from OpenCV's threads, so that a consumer that reduces each row at once needs no band of
    // four-channel floats: the same values without their fresh memory.
    void forEachRow(const cv::Rect& region, const RenderInfo& info,
                    const std::function<void(int, const cv::Vec4f*)>& consume) const {
        const int w = static_cast<int>(bitmap_->width()), h = static_cast<int>(bitmap_->height());
        const cv::Rect inside = region & cv::Rect(0, 0, w, h);
        const bool linearise = info.colourManaged && !(space_ && space_->isLinear());
        const std::array<float, 256>& lut = linearise ? managedLevels() : plainLevels();
        cv::parallel_for_(cv::Range(0, region.height), [&](const cv::Range& rows) {
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max(inside.width, 0)) * 4), whole;
            std::vector<cv::Vec4f> pixels(static_cast<std::size_t>(region.width), cv::Vec4f(0, 0, 0, 0));
            for (int r = rows.start; r < rows.end; ++r) {
                const int y = region.y + r;
                if (inside.empty() || y < inside.y || y >= inside.br().y) {
                    std::fill(pixels.begin(), pixels.end(), cv::Vec4f(0, 0, 0, 0));
                } else {
                    // Recipe row y is stored row h - 1 - y; only the region's columns are read.
                    readColumnsRGBA(*bitmap_, static_cast<std::size_t>(h - 1 - y), static_cast<std::size_t>(inside.x),
                                    static_cast<std::size_t>(inside.width), whole, bytes.data());
                    convertRow(bytes.data(), pixels.data() + (inside.x - region.x), inside.width, lut, linearise);
                }
                consume(r, pixels.data());
            }
        });
    }
    bool forEachOpaqueRow(const cv::Rect& region, const RenderInfo& info,
                          const OpaqueRowConsumer& consume) const override {
        const int w = static_cast<int>(bitmap_->width()), h = static_cast<int>(bitmap_->height());
        if (!opaque() || region.empty() || (region & cv::Rect(0, 0, w, h)) != region) {
            return false;
        }
        const bool linearise = info.colourManaged && !(space_ && space_->isLinear());
        const std::array<float, 256>& lut = linearise ? managedLevels() : plainLevels();
        cv::parallel_for_(cv::Range(0, region.height), [&](const cv::Range& rows) {
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(region.width) * 4), whole;
            for (int r = rows.start; r < rows.end; ++r) {
                // Recipe row y is stored row h - 1 - y; only the region's columns are read.
                readColumnsRGBA(*bitmap_, static_cast<std::size_t>(h - 1 - (region.y + r)),
                                static_cast<std::size_t>(region.x), static_cast<std::size_t>(region.width), whole,
                                bytes.data());
                consume(r, bytes.data(), lut);
            }
        });
        return true;
    }
    bool renderGrey(const cv::Rect& region, const RenderInfo& info, GreyPlanes& out) const override {
        if (bitmap_->numberOfColorComponents() != 1) {
            return false;
        }
        const GreyPlanes& full = convertedGrey(info.colourManaged);
        const cv::Rect bounds(0, 0, full.value.cols, full.value.rows);
        const cv::Rect inside = region & bounds;
        if (inside == region) {
            // Wholly inside: views of the cached planes, no copy.
            out.value = full.value(region);
            out.alpha = full.alpha.empty() ? cv::Mat() : full.alpha(region);
            return true;
        }
        out.value = zerosGrey(region);
        out.alpha = zerosGrey(region);
        if (!inside.empty()) {
            full.value(inside).copyTo(out.value(inside - region.tl()));
            if (full.alpha.empty()) {
                out.alpha(inside - region.tl()).setTo(1);
            } else {
                full.alpha(inside).copyTo(out.alpha(inside - region.tl()));
            }
        }
        return true;
    }

private:
    // Working values of the 256 stored levels.
    static std::array<float, 256> levels(bool linearise) {
        std::array<float, 256> lut{};
        for (int i = 0; i < 256; ++i) {
            lut[i] = linearise ? gfx::srgbToLinear(i / 255.0f) : i / 255.0f;
        }
        return lut;
    }
    static const std::array<float, 256>& managedLevels() {
        static const std::array<float, 256> lut = levels(true);
        return lut;
    }
    static const std::array<float, 256>& plainLevels() {
        static const std::array<float, 256> lut = levels(false);
        return lut;
    }
    // Stored RGBA bytes to premultiplied working values.
    static void convertRow(const std::uint8_t* in, cv::Vec4f* out, int count, const std::array<float, 256>& lut,
                           bool linearise) {
        for (int x = 0; x < count; ++x) {
            const std::uint8_t* p = in + static_cast<std::size_t>(x) * 4;
            const float a = p[3] / 255.0f;
            if (a <= 0) {
                out[x] = cv::Vec4f(0, 0, 0, 0);
            } else if (p[3] == 255) {
                out[x] = cv::Vec4f(lut[p[0]], lut[p[1]], lut[p[2]], 1);
            } else {
                auto channel = [&](std::uint8_t v) {
                    float straight = std::min(1.0f, v / 255.0f / a);
                    return (linearise ? gfx::srgbToLinear(straight) : straight) * a;
                };
                out[x] = cv::Vec4f(channel(p[0]), channel(p[1]), channel(p[2]), a);
            }
        }
    }

    // The whole grey bitmap as premultiplied working values and coverage, rows bottom-up; made once per mode.
    const GreyPlanes& convertedGrey(bool managed) const {
        std::lock_guard lock(mutex_);
        GreyPlanes& planes = managed ? managedGrey_ : plainGrey_;
        if (!planes.value.empty()) {
            return planes;
        }
        const int w = static_cast<int>(bitmap_->width()), h = static_cast<int>(bitmap_->height());
        const bool linearise = managed && !(space_ && space_->isLinear());
        const std::array<float, 256> lut = levels(linearise);
        if (!bitmap_->hasAlpha()) {
            // One byte per pixel: a table look-up from each stored row into its bottom-up place, rows shared
            // among OpenCV's threads.
            planes.value.create(h, w, CV_32FC1);
            cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
                for (int y = rows.start; y < rows.end; ++y) {
                    const std::uint8_t* in = bitmap_->row(static_cast<std::size_t>(y));
                    float* out = planes.value.ptr<float>(h - 1 - y);
                    for (int x = 0; x < w; ++x) {
                        out[x] = lut[in[x]];
                    }
                }
            });
            return planes;
        }
        planes.value.create(h, w, CV_32FC1);
        planes.alpha.create(h, w, CV_32FC1);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 4);
        for (int y = 0; y < h; ++y) {
            bitmap_->readRowRGBA(static_cast<std::size_t>(y), row.data());
            auto* value = planes.value.ptr<float>(h - 1 - y);
            auto* alpha = planes.alpha.ptr<float>(h - 1 - y);
            for (int x = 0; x < w; ++x) {
                const std::uint8_t v = row[static_cast<std::size_t>(x) * 4],
                                   a8 = row[static_cast<std::size_t>(x) * 4 + 3];
                const float a = a8 / 255.0f;
                alpha[x] = a;
                if (a8 == 0) {
                    value[x] = 0;
                } else if (a8 == 255) {
                    value[x] = lut[v];
                } else {
                    const float straight = std::min(1.0f, v / 255.0f / a);
                    value[x] = (linearise ? gfx::srgbToLinear(straight) : straight) * a;
                }
            }
        }
        return planes;
    }

    gfx::ImageRef bitmap_;
    gfx::ColorSpaceRef space_;
    mutable std::mutex mutex_;
    mutable GreyPlanes managedGrey_, plainGrey_;
    mutable cv::Mat managedFixed_, plainFixed_;
};

class ColorNode : public Node {
public:
    explicit ColorNode(gfx::Color color) : color_(std::move(color)) {}
    cv::Mat render(const cv::Rect& region, const RenderInfo& info) const override {
        double r = 0, g = 0, b = 0, a = 0;
        color_.getRed(&r, &g, &b, &a);
        const bool linear = color_.colorSpace() && color_.colorSpace()->isLinear();
        auto convert = [&](double v) {
            return info.colourManaged && !linear ? gfx::srgbToLinear(static_cast<float>(v)) : static_cast<float>(v);
        };
        cv::Vec4f value = premultiply(cv::Vec4f(convert(r), convert(g), convert(b), static_cast<float>(a)));
        return cv::Mat(std::max(region.height, 0), std::max(region.width, 0), CV_32FC4, cv::Scalar(value));
    }

private:
    gfx::Color color_;
};

class CropNode : public Node {
public:
    CropNode(Image input, gfx::Rect rect) : input_(std::move(input)), rect_(rect) {}
    cv::Mat render(const cv::Rect& region, const RenderInfo& info) const override {
        cv::Mat out = renderImage(input_, region, info);
        if (rect_.isInfinite()) {
            return out;
        }
        // Pixels partly inside the rectangle keep that part of their coverage.
        for (int r = 0; r < out.rows; ++r) {
            const float cy = cover(region.y + r, rect_.minY(), rect_.maxY());
            auto* row = out.ptr<cv::Vec4f>(r);
            for (int c = 0; c < out.cols; ++c) {
                const float k = cy * cover(region.x + c, rect_.minX(), rect_.maxX());
                if (k < 1) {
                    row[c] *= k;
                }
            }
        }
        return out;
    }
    bool renderGrey(const cv::Rect& region, const RenderInfo& info, GreyPlanes& out) const override {
        GreyPlanes in;
        if (!renderGreyImage(input_, region, info, in)) {
            return false;
        }
        if (holds(region)) {
            out = in;
            return true;
        }
        cv::Mat k(region.size(), CV_32FC1);
        for (int r = 0; r < k.rows; ++r) {
            const float cy = cover(region.y + r, rect_.minY(), rect_.maxY());
            auto* row = k.ptr<float>(r);
            for (int c = 0; c < k.cols; ++c) {
                row[c] = cy * cover(region.x + c, rect_.minX(), rect_.maxX());
            }
        }
        out.value = in.value.mul(k);
        out.alpha = coverage(in).mul(k);
        return true;
    }

    bool forEachOpaqueRow(const cv::Rect& region, const RenderInfo& info,
                          const OpaqueRowConsumer& consume) const override {
        return holds(region) && input_.node() && input_.node()->forEachOpaqueRow(region, info, consume);
    }
    const Image& input() const { return input_; }
    // Whether the region lies wholly inside the rectangle: the crop then hands on the input's pixels.
    bool holds(const cv::Rect& region) const {
        return rect_.isInfinite() || (rect_.minX() <= region.x && region.br().x <= rect_.maxX() &&
                                      rect_.minY() <= region.y && region.br().y <= rect_.maxY());
    }

private:
    // How much of the pixel from p0 to p0 + 1 lies between lo and hi.
    static float cover(double p0, double lo, double hi) {
        return static_cast<float>(std::clamp(std::min(p0 + 1, hi) - std::max(p0, lo), 0.0, 1.0));
    }
    Image input_;
    gfx::Rect rect_;
};

class TransformNode : public Node {
public:
    TransformNode(Image input, gfx::AffineTransform t, int interpolation)
        : input_(std::move(input)), t_(t), interpolation_(interpolation) {}
    cv::Mat render(const cv::Rect& region, const RenderInfo& info) const override {
        Rearrangement moved;
        if (rearranges(region, moved)) {
            return moved.apply(renderImage(input_, moved.source, info));
        }
        cv::Rect in, needed;
        cv::Matx23d m;
        if (!plan(region, in, needed, m)) {
            return zeros(region);
        }
        cv::Mat src = renderImage(input_, in, info);
        return warped(src, region, in, m);
    }
    bool renderGrey(const cv::Rect& region, const RenderInfo& info, GreyPlanes& out) const override {
        Rearrangement moved;
        if (rearranges(region, moved)) {
            GreyPlanes src;
            if (!renderGreyImage(input_, moved.source, info, src)) {
                return false;
            }
            out.value = moved.apply(src.value);
            out.alpha = src.alpha.empty() ? cv::Mat() : moved.apply(src.alpha);
            return true;
        }
        cv::Rect in, needed;
        cv::Matx23d m;
        if (!plan(region, in, needed, m)) {
            return renderGreyImage(Image(), region, info, out);
        }
        GreyPlanes src;
        if (!renderGreyImage(input_, in, info, src)) {
            return false;
        }
        out.value = warped(src.value, region, in, m);
        // Every sample falls inside an opaque source unless the source was cut to the input's extent, and even
        // then when the samples keep away from the cut (a shrunk picture samples well inside its edges).
        if (src.alpha.empty() && (in == needed || samplesStayInside(region, in))) {
            out.alpha = cv::Mat();
        } else {
            out.alpha = warped(coverage(src), region, in, m);
        }
        return true;
    }

    // Whether the transform moves whole pixels (quarter turns, flips, whole-pixel translations).
    bool exact() const { return interpolation_ == cv::INTER_NEAREST; }
    const Image& input() const { return input_; }

private:
    // The region's pixels sampled from `src`, which holds the input's region `in`. Whole-pixel transforms copy
    // with warpAffine. Interpolated samples go through fixed-point maps (1/32 of a pixel, as OpenCV's own
    // warps) worked out from each output pixel's own position in recipe space: warpAffine rounds positions
    // relative to the corner of what it is given, so the same pixel rendered in two bands or tiles could differ
    // in its last bits, and a threshold further down the recipe turned that into visible specks along no seam in
    // particular. With the maps a pixel's value does not depend on the region it is rendered in.
    cv::Mat warped(const cv::Mat& src, const cv::Rect& region, const cv::Rect& in, const cv::Matx23d& m) const {
        cv::Mat out;
        if (interpolation_ == cv::INTER_NEAREST) {
            cv::warpAffine(src, out, m, region.size(), interpolation_ | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT);
            return out;
        }
        const gfx::AffineTransform inv = t_.inverted();
        constexpr int kBits = cv::INTER_BITS, kSteps = 1 << kBits;
        // Source position of a pixel centre in steps, pixel centres of the input at whole numbers of pixels.
        auto steps = [](double v) { return static_cast<long long>(std::floor(v * kSteps + 0.5)); };
        auto store = [&](long long sx, long long sy, short* xy, std::uint16_t* weight) {
            const long long ix = (sx >> kBits) - in.x, iy = (sy >> kBits) - in.y;
            xy[0] = static_cast<short>(std::clamp<long long>(ix, SHRT_MIN, SHRT_MAX));
            xy[1] = static_cast<short>(std::clamp<long long>(iy, SHRT_MIN, SHRT_MAX));
            *weight = static_cast<std::uint16_t>((sy & (kSteps - 1)) * kSteps + (sx & (kSteps - 1)));
        };
        cv::Mat xy = scratch(0, region.size(), CV_16SC2), weights = scratch(1, region.size(), CV_16UC1);
        if (inv.b == 0 && inv.c == 0) {
            // Scales and translations: columns and rows are worked out once each.
            std::vector<long long> columns(static_cast<std::size_t>(region.width));
            for (int c = 0; c < region.width; ++c) {
                columns[static_cast<std::size_t>(c)] = steps(inv.a * (region.x + c + 0.5) + inv.tx - 0.5);
            }
            for (int r = 0; r < region.height; ++r) {
                const long long sy = steps(inv.d * (region.y + r + 0.5) + inv.ty - 0.5);
                short* xyRow = xy.ptr<short>(r);
                std::uint16_t* weightRow = weights.ptr<std::uint16_t>(r);
                for (int c = 0; c < region.width; ++c) {
                    store(columns[static_cast<std::size_t>(c)], sy, xyRow + 2 * c, weightRow + c);
                }
            }
        } else {
            for (int r = 0; r < region.height; ++r) {
                const double y = region.y + r + 0.5;
                short* xyRow = xy.ptr<short>(r);
                std::uint16_t* weightRow = weights.ptr<std::uint16_t>(r);
                for (int c = 0; c < region.width; ++c) {
                    const double x = region.x + c + 0.5;
                    store(steps(inv.a * x + inv.c * y + inv.tx - 0.5), steps(inv.b * x + inv.d * y + inv.ty - 0.5),
                          xyRow + 2 * c, weightRow + c);
                }
            }
        }
        cv::remap(src, out, xy, weights, interpolation_, cv::BORDER_CONSTANT);
        return out;
    }

    // Whether every sample of the region, with the pixels its interpolation reads, lies within `in`: then an
    // opaque input gives opaque output and no coverage plane need be worked out. The transform is affine, so the
    // samples of the region's four corner pixels bound all the others.
    bool samplesStayInside(const cv::Rect& region, const cv::Rect& in) const {
        const gfx::AffineTransform inv = t_.inverted();
        // Pixels read before and after a sample's position (pixel centres at whole numbers), with a step of the
        // fixed-point maps to spare.
        const double before = (interpolation_ == cv::INTER_LANCZOS4 ? 3.0 : 0.0) +
                              1.0 / static_cast<double>(static_cast<int>(cv::INTER_TAB_SIZE));
        const double after = (interpolation_ == cv::INTER_LANCZOS4 ? 4.0 : 0.0) +
                             1.0 / static_cast<double>(static_cast<int>(cv::INTER_TAB_SIZE));
        for (const double x : {region.x + 0.5, region.x + region.width - 0.5}) {
            for (const double y : {region.y + 0.5, region.y + region.height - 0.5}) {
                const double sx = inv.a * x + inv.c * y + inv.tx - 0.5, sy = inv.b * x + inv.d * y + inv.ty - 0.5;
                if (!(sx >= in.x + before && sx <= in.x + in.width - 1 - after && sy >= in.y + before &&
                      sy <= in.y + in.height - 1 - after)) {
                    return false;
                }
            }
        }
        return true;
    }

    // The input region the output region reads (`needed`, and `in` once cut to the input's extent) and the
    // matrix that maps output pixels into `in`. False when nothing of the input is read.
    // A whole-pixel transform (translation, quarter turn, flip) maps the region's pixels one to one onto a
    // rectangle of the input: they are that rectangle's pixels handed on (a translation), or flipped or
    // transposed, with no warp.
    struct Rearrangement {
        cv::Rect source;
        bool transposed = false;
        bool flipRows = false, flipColumns = false;
        cv::Mat apply(const cv::Mat& src) const {
            cv::Mat turned = src;
            if (transposed) {
                cv::transpose(src, turned);
            }
            if (!flipRows && !flipColumns) {
                return turned;
            }
            cv::Mat out;
            cv::flip(turned, out, flipRows && flipColumns ? -1 : (flipRows ? 0 : 1));
            return out;
        }
    };
    // False, for the warp to do it, unless the transform moves whole pixels and the region's pixels all come
    // from inside the input's extent.
    bool rearranges(const cv::Rect& region, Rearrangement& moved) const {
        if (interpolation_ != cv::INTER_NEAREST) {
            return false;
        }
        const gfx::AffineTransform inv = t_.inverted();
        auto unit = [](double v) { return v == 1 || v == -1; };
        auto whole = [](double v) { return v == std::round(v); };
        const bool straight = unit(inv.a) && unit(inv.d) && inv.b == 0 && inv.c == 0;
        const bool swapped = unit(inv.b) && unit(inv.c) && inv.a == 0 && inv.d == 0;
        if (!(straight || swapped) || !whole(inv.tx) || !whole(inv.ty)) {
            return false;
        }
        moved.source = pixelRegion(inv.apply(gfx::Rect(region.x, region.y, region.width, region.height)));
        if (moved.source.empty() || (moved.source & pixelRegion(input_.extent())) != moved.source) {
            return false;
        }
        // Output rows follow input y (straight) or input x (transposed); columns the other.
        moved.transposed = swapped;
        moved.flipRows = straight ? inv.d < 0 : inv.c < 0;
        moved.flipColumns = straight ? inv.a < 0 : inv.b < 0;
        return true;
    }

    bool plan(const cv::Rect& region, cv::Rect& in, cv::Rect& needed, cv::Matx23d& m) const {
        const gfx::AffineTransform inv = t_.inverted();
        const int margin = interpolation_ == cv::INTER_LANCZOS4 ? 4 : 2;
        const gfx::Rect source = inv.apply(gfx::Rect(region.x, region.y, region.width, region.height));
        needed = pixelRegion(source.insetBy(-margin, -margin));
        in = clampRect(needed, input_.extent());
        if (in.empty()) {
            return false;
        }
        const double ox = region.x + 0.5, oy = region.y + 0.5;
        m = cv::Matx23d(inv.a, inv.c, inv.a * ox + inv.c * oy + inv.tx - in.x - 0.5, inv.b, inv.d,
                        inv.b * ox + inv.d * oy + inv.ty - in.y - 0.5);
        return true;
    }

    Image input_;
    gfx::AffineTransform t_;
    int interpolation_;
};

class ClampNode : public Node {
public:
    explicit ClampNode(Image input) : input_(std::move(input)) {}
    cv::Mat render(const cv::Rect& region, const RenderInfo& info) const override {
        const cv::Rect e = pixelRegion(input_.extent());
        if (e.empty()) {
            return zeros(region);
        }
        const cv::Rect core = coreOf(region, e);
        const cv::Mat inner = renderImage(input_, core, info);
        // A region inside the picture is the picture's own pixels, handed on without a copy.
        return core == region ? inner : replicated(inner, core, region);
    }
    bool renderGrey(const cv::Rect& region, const RenderInfo& info, GreyPlanes& out) const override {
        const cv::Rect e = pixelRegion(input_.extent());
        if (e.empty()) {
            return renderGreyImage(Image(), region, info, out);
        }
        const cv::Rect core = coreOf(region, e);
        GreyPlanes inner;
        if (!renderGreyImage(input_, core, info, inner)) {
            return false;
        }
        if (core == region) {
            out = inner;
            return true;
        }
        out.value = replicated(inner.value, core, region);
        out.alpha = inner.alpha.empty() ? cv::Mat() : replicated(inner.alpha, core, region);
        return true;
    }
    bool forEachOpaqueRow(const cv::Rect& region, const RenderInfo& info,
                          const OpaqueRowConsumer& consume) const override {
        const cv::Rect e = pixelRegion(input_.extent());
        return !e.empty() && (region & e) == region && input_.node() &&
               input_.node()->forEachOpaqueRow(region, info, consume);
    }
    const Image& input() const { return input_; }

private:
    // The part of the picture the region reaches, at least its nearest edge pixel.
    static cv::Rect coreOf(const cv::Rect& region, const cv::Rect& e) {
        const int x0 = std::clamp(region.x, e.x, e.x + e.width - 1);
        const int x1 = std::clamp(region.x + region.width, e.x + 1, e.x + e.width);
        const int y0 = std::clamp(region.y, e.y, e.y + e.height - 1);
        const int y1 = std::clamp(region.y + region.height, e.y + 1, e.y + e.height);
        return {x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0)};
    }
    // The region's pixels when those of `core` are repeated outward.
    static cv::Mat replicated(const cv::Mat& inner, const cv::Rect& core, const cv::Rect& region) {
        cv::Mat grown;
        const int left = std::max(0, core.x - region.x), right = std::max(0, region.br().x - core.br().x);
        const int bottom = std::max(0, core.y - region.y), top = std::max(0, region.br().y - core.br().y);
        cv::copyMakeBorder(inner, grown, bottom, top, left, right, cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
        // A view of what was grown: the region's rows need not be copied once more.
        const int gx = std::min(core.x, region.x), gy = std::min(core.y, region.y);
        return grown(cv::Rect(region.x - gx, region.y - gy, region.width, region.height));
    }
    Image input_;
};

// A neighbourhood filter applied with OpenCV over the region grown by the filter's reach. The filter takes
// OpenCV's border mode for what lies beyond the matrix it is given; its kernel sums to 1.
class FilterNode : public Node {
public:
    using Filter = std::function<void(const cv::Mat&, cv::Mat&, int border)>;
    // `gaussianSigma`: the filter's standard deviation when it is a Gaussian, else 0.
    FilterNode(Image input, int margin, Filter filter, double gaussianSigma = 0)
        : input_(std::move(input)), margin_(margin), filter_(std::move(filter)), gaussianSigma_(gaussianSigma) {}
    const Image& input() const { return input_; }
    double gaussianSigma() const { return gaussianSigma_; }
    cv::Mat render(const cv::Rect& region, const RenderInfo& info) const override {
        cv::Mat src = renderImage(input_, grown(region), info), dst;
        filter_(src, dst, cv::BORDER_CONSTANT);
        return dst(cv::Rect(margin_, margin_, region.width, region.height)).clone();
    }
    bool renderGrey(const cv::Rect& region, const RenderInfo& info, GreyPlanes& out) const override {
        // Over a clamped picture, a region inside the picture needs only the picture itself with its edge
        // repeated, which is the filter's own replicated border: no grown copy of the picture is made.
        if (const auto* clamp = dynamic_cast<const ClampNode*>(input_.node().get())) {
            const cv::Rect e = pixelRegion(clamp->input().extent());
            if (!e.empty() && (region & e) == region) {
                const cv::Rect core = grown(region) & e;
                GreyPlanes in;
                if (!renderGreyImage(clamp->input(), core, info, in)) {
                    return false;
                }
                filterPlanes(in, core, region, cv::BORDER_REPLICATE | cv::BORDER_ISOLATED, out);
                return true;
            }
        }
        GreyPlanes in;
        if (!renderGreyImage(input_, grown(region), info, in)) {
            return false;
        }
        filterPlanes(in, grown(region), region, cv::BORDER_CONSTANT, out);
        return true;
    }

private:
    cv::Rect grown(const cv::Rect& region) const {
        return {region.x - margin_, region.y - margin_, region.width + 2 * margin_, region.height + 2 * margin_};
    }
    // Filters the planes of `from` and keeps the part that is `region`. Opaque input stays opaque, since
    // the kernel sums to 1 and the region lies a whole reach inside what was rendered (or inside the picture
    // whose edge is repeated).
    void filterPlanes(const GreyPlanes& in, const cv::Rect& from, const cv::Rect& region, int border,
                      GreyPlanes& out) const {
        const cv::Rect keep = region - from.tl();
        out.value = filterInBands(in.value, border)(keep);
        out.alpha = in.alpha.empty() ? cv::Mat() : filterInBands(in.alpha, border)(keep);
    }
    // Runs the filter over horizontal bands of `src` on OpenCV's threads. Each band is filtered on its own
    // (BORDER_ISOLATED) with the filter's reach of rows around it, so its rows come out as from one call over the
    // whole of `src`, and are copied into the result. The bands are worked out in a buffer kept by each thread:
    // fresh memory for every band costs more than the filtering.
    cv::Mat filterInBands(const cv::Mat& src, int border) const {
        border |= cv::BORDER_ISOLATED;
        const int rows = src.rows;
        // Bands of at least eight reaches keep the rows worked out twice to a fraction of the whole.
        const int bands = std::clamp(rows / std::max(32, 8 * margin_), 1, 2 * std::max(1, cv::getNumThreads()));
        cv::Mat dst;
        if (bands == 1) {
            filter_(src, dst, border);
            return dst;
        }
        dst.create(src.size(), src.type());
        cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
            thread_local cv::Mat scratch;
            for (int b = range.start; b < range.end; ++b) {
                const int a0 = rows * b / bands, a1 = rows * (b + 1) / bands;
                const int s0 = std::max(0, a0 - margin_), s1 = std::min(rows, a1 + margin_);
                if (scratch.type() != src.type() || scratch.cols != src.cols || scratch.rows < s1 - s0) {
                    scratch.create(s1 - s0 + 2, src.cols, src.type());
                }
                cv::Mat band = scratch.rowRange(0, s1 - s0);
                filter_(src.rowRange(s0, s1), band, border);
                band.rowRange(a0 - s0, a1 - s0).copyTo(dst.rowRange(a0, a1));
            }
        });
        return dst;
    }
    Image input_;
    int margin_;
    Filter filter_;
    double gaussianSigma_;
};

class PixelNode : public Node {
public:
    PixelNode(std::vector<Image> inputs, Image::ColorKernelFunction fn)
        : inputs_(std::move(inputs)), fn_(std::move(fn)) {}
    cv::Mat render(const cv::Rect& region, const RenderInfo& info) const override {
        std::vector<cv::Mat> planes;
        for (const auto& input : inputs_) {
            planes.push_back(renderImage(input, region, info));
        }
        cv::Mat out = zeros(region);
        std::vector<cv::Vec4f> samples(inputs_.size());
        for (int r = 0; r < out.rows; ++r) {
            auto* row = out.ptr<cv::Vec4f>(r);
            for (int c = 0; c < out.cols; ++c) {
                for (std::size_t i = 0; i < planes.size(); ++i) {
                    samples[i] = planes[i].at<cv::Vec4f>(r, c);
                }
                row[c] = fn_(samples.data(), gfx::Point{region.x + c + 0.5, region.y + r + 0.5});
            }
        }
        return out;
    }

private:
    std::vector<Image> inputs_;
    Image::ColorKernelFunction fn_;
};

class NeighbourhoodNode : public Node {
public:
    NeighbourhoodNode(std::vector<Image> inputs, Image::RegionOfInterest roi, Image::NeighbourhoodFunction fn)
        : inputs_(std::move(inputs)), roi_(std::move(roi)), fn_(std::move(fn)) {}
    cv::Mat render(const cv::Rect& region, const RenderInfo& info) const override {
        Image::Sampler sampler;
        const gfx::Rect destination(region.x, region.y, region.width, region.height);
        for (std::size_t i = 0; i < inputs_.size(); ++i) {
            cv::Rect needed = clampRect(pixelRegion(roi_(i, destination)), inputs_[i].extent());
            sampler.regions.push_back(needed);
            sampler.planes.push_back(renderImage(inputs_[i], needed, info));
        }
        cv::Mat out = zeros(region);
        for (int r = 0; r < out.rows; ++r) {
            auto* row = out.ptr<cv::Vec4f>(r);
            for (int c = 0; c < out.cols; ++c) {
                row[c] = fn_(sampler, gfx::Point{region.x + c + 0.5, region.y + r + 0.5});
            }
        }
        return out;
    }

private:
    std::vector<Image> inputs_;
    Image::RegionOfInterest roi_;
    Image::NeighbourhoodFunction fn_;
};

class AreaAverageNode : public Node {
public:
    AreaAverageNode(Image input, cv::Rect area) : input_(std::move(input)), area_(area) {}
    cv::Mat render(const cv::Rect& region, const RenderInfo& info) const override {
        cv::Mat out = zeros(region);
        cv::Point at = area_.tl() - region.tl();
        if (at.x >= 0 && at.y >= 0 && at.x < region.width && at.y < region.height && !area_.empty()) {
            cv::Scalar mean = cv::mean(renderImage(input_, area_, info));
            out.at<cv::Vec4f>(at) = cv::Vec4f(mean[0], mean[1], mean[2], mean[3]);
        }
        return out;
    }

private:
    Image input_;
    cv::Rect area_;
};

// The coverage of an output put together from pieces, each with its place in the output and its own coverage
// (empty: fully covered): none when no piece has one, else every piece's, with full coverage where a piece has none.
cv::Mat assembledCoverage(cv::Size size, const std::vector<std::pair<cv::Rect, cv::Mat>>& pieces) {
    const bool any = std::any_of(pieces.begin(), pieces.end(), [](const auto& piece) { return !piece.second.empty(); });
    if (!any) {
        return cv::Mat();
    }
    cv::Mat coverage(size, CV_32FC1);
    for (const auto& [at, alpha] : pieces) {
        if (alpha.empty()) {
            coverage(at).setTo(1.0f);
        } else {
            alpha.copyTo(coverage(at));
        }
    }
    return coverage;
}

class PerspectiveNode : public Node {
public:
    PerspectiveNode(Image input, cv::Matx33d inverse, bool tiled)
        : input_(std::move(input)), inverse_(inverse), tiled_(tiled) {}
    cv::Mat render(const cv::Rect& region, const RenderInfo& info) const override {
        GreyPlanes out;
        renderPlanes(region, CV_32FC4, out, [&](const cv::Rect& r, GreyPlanes& in) {
            in.value = renderImage(input_, r, info);
            in.alpha = cv::Mat();
            return true;
        });
        return out.value;
    }
    bool renderGrey(const cv::Rect& region, const RenderInfo& info, GreyPlanes& out) const override {
        return renderPlanes(region, CV_32FC1, out,
                            [&](const cv::Rect& r, GreyPlanes& in) { return renderGreyImage(input_, r, info, in); });
    }

private:
    // Renders a region of the input (recipe space) as planes; false when the input works in colour.
    using Fetch = std::function<bool(const cv::Rect&, GreyPlanes&)>;

    // Output rectangles whose samples spread over a much larger part of the picture (a page turned by some tens
    // of degrees: the samples of a band of rows cover a slanted strip whose bounding box is several times the
    // band) are worked out in square tiles of this side, each of which reads only what its own samples reach.
    static constexpr int kTileSide = 256;

    bool renderPlanes(const cv::Rect& region, int type, GreyPlanes& out, const Fetch& fetch) const {
        const cv::Rect e = pixelRegion(input_.extent());
        if (e.empty() || region.empty()) {
            out.value = cv::Mat::zeros(std::max(region.height, 0), std::max(region.width, 0), type);
            out.alpha = type == CV_32FC1 ? zerosGrey(region) : cv::Mat();
            return true;
        }
        if (compact(region, e)) {
            return renderPiece(region, e, type, fetch, out);
        }
        // Tiles: their values go straight into the output; their coverage, when some tile has one, too.
        out.value.create(region.size(), type);
        std::vector<std::pair<cv::Rect, cv::Mat>> alphas;
        for (int y = 0; y < region.height; y += kTileSide) {
            for (int x = 0; x < region.width; x += kTileSide) {
                const cv::Rect tile(region.x + x, region.y + y, std::min(kTileSide, region.width - x),
                                    std::min(kTileSide, region.height - y));
                GreyPlanes part;
                part.value = out.value(tile - region.tl());
                if (!renderPiece(tile, e, type, fetch, part)) {
                    return false;
                }
                alphas.emplace_back(tile - region.tl(), part.alpha);
            }
        }
        out.alpha = assembledCoverage(region.size(), alphas);
        return true;
    }

    // The picture position of an output pixel centre, relative to the input's extent and with pixel centres at
    // whole numbers: the same arithmetic, operation for operation, as the matrix product and divisions of a plain
    // remap's maps, so that every sample lands where such a remap puts it.
    struct Position {
        double x, y, w;
    };
    Position positionOf(double X, double Y, const cv::Rect& e) const {
        const cv::Matx33d& m = inverse_;
        const double p0 = ((0.0 + m(0, 0) * X) + m(0, 1) * Y) + m(0, 2);
        const double p1 = ((0.0 + m(1, 0) * X) + m(1, 1) * Y) + m(1, 2);
        const double p2 = ((0.0 + m(2, 0) * X) + m(2, 1) * Y) + m(2, 2);
        return {p0 / p2 - e.x - 0.5, p1 / p2 - e.y - 0.5, p2};
    }

    // The bounds of the positions of the region's pixel centres, from its four corners: the image of a rectangle
    // under a perspective that keeps it on one side of the horizon is a convex quadrilateral. False when the
    // region reaches the horizon or beyond any picture.
    bool cornerBounds(const cv::Rect& region, const cv::Rect& e, cv::Rect2d& bounds) const {
        double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
        int ahead = 0;
        for (double Y : {region.y + 0.5, region.br().y - 0.5}) {
            for (double X : {region.x + 0.5, region.br().x - 0.5}) {
                const Position p = positionOf(X, Y, e);
                ahead += p.w > 0 ? 1 : (p.w < 0 ? -1 : 0);
                minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
                minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
            }
        }
        const double limit = 1e7;
        if (std::abs(ahead) != 4 || !(minX > -limit && maxX < limit && minY > -limit && maxY < limit)) {
            return false;
        }
        bounds = cv::Rect2d(minX, minY, maxX - minX, maxY - minY);
        return true;
    }

    // Whether the samples of the region stay within about its own area of the picture.
    bool compact(const cv::Rect& region, const cv::Rect& e) const {
        if (region.width <= kTileSide && region.height <= kTileSide) {
            return true;
        }
        cv::Rect2d bounds;
        if (!cornerBounds(region, e, bounds)) {
            return false;
        }
        const double read = (bounds.width + 3) * (bounds.height + 3);
        return read <= 1.3 * region.area() && read <= 4.0 * e.area();
    }

    // One output rectangle. `out.value`, when it already has the rectangle's size and type, is written in place.
    //
    // Each sample's remap position (steps of 1/32 pixel) is worked out as a remap of the whole picture would: the
    // position, wrapped into the picture when tiled, as a float. The number of whole pictures it was wrapped by is
    // added back to its integer part, so that a tiled warp reads one rectangle of the repeating picture, which
    // holds every footprint, instead of the whole picture; the footprints read the same pixels.
    bool renderPiece(const cv::Rect& region, const cv::Rect& e, int type, const Fetch& fetch, GreyPlanes& out) const {
        const bool grey = type == CV_32FC1;
        cv::Rect2d bounds;
        if (!cornerBounds(region, e, bounds)) {
            return renderWhole(region, e, fetch, out);
        }
        // Every footprint (the pixel at a position and the next ones) in the unwrapped lattice of pictures.
        const double x0 = std::floor(bounds.x) - 1, y0 = std::floor(bounds.y) - 1;
        const double x1 = std::ceil(bounds.x + bounds.width) + 2, y1 = std::ceil(bounds.y + bounds.height) + 2;
        if (x1 - x0 > 16384 || y1 - y0 > 16384 || (x1 - x0) * (y1 - y0) > 4.0 * e.area()) {
            return renderWhole(region, e, fetch, out);
        }
        cv::Rect read(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0));
        if (!tiled_) {
            read &= cv::Rect(0, 0, e.width, e.height);
        }
        if (read.empty()) {
            // Nothing of the picture is reached: transparent.
            cv::Mat zero = cv::Mat::zeros(region.size(), type);
            if (out.value.size() == region.size() && out.value.type() == type) {
                zero.copyTo(out.value);
            } else {
                out.value = zero;
            }
            out.alpha = grey ? zerosGrey(region) : cv::Mat();
            return true;
        }
        // Positions need wrapping only when some may leave the picture's own cell.
        const bool wraps =
            tiled_ && (bounds.x < -0.49 || bounds.y < -0.49 || bounds.x + bounds.width > e.width - 0.51 ||
                       bounds.y + bounds.height > e.height - 0.51);
        // The input first: the maps live in this thread's scratch memory, which its render may use too.
        GreyPlanes src;
        if (!fetchLattice(read, e, type, fetch, src)) {
            return false;
        }
        constexpr int kSteps = cv::INTER_TAB_SIZE;
        const double w = e.width, h = e.height;
        cv::Mat xy = scratch(0, region.size(), CV_16SC2), weights = scratch(1, region.size(), CV_16UC1);
        for (int r = 0; r < region.height; ++r) {
            auto* position = xy.ptr<short>(r);
            auto* weight = weights.ptr<std::uint16_t>(r);
            const double Y = region.y + r + 0.5;
            for (int c = 0; c < region.width; ++c) {
                const Position p = positionOf(region.x + c + 0.5, Y, e);
                double x = p.x, y = p.y, kx = 0, ky = 0;
                if (wraps) {
                    kx = std::floor((x + 0.5) / w), ky = std::floor((y + 0.5) / h);
                    x -= kx * w, y -= ky * h;
                }
                const int ix = cvRound(static_cast<float>(x) * kSteps), iy = cvRound(static_cast<float>(y) * kSteps);
                weight[c] = static_cast<std::uint16_t>((iy & (kSteps - 1)) * kSteps + (ix & (kSteps - 1)));
                position[2 * c] =
                    cv::saturate_cast<short>((ix >> cv::INTER_BITS) + static_cast<int>(kx) * e.width - read.x);
                position[2 * c + 1] =
                    cv::saturate_cast<short>((iy >> cv::INTER_BITS) + static_cast<int>(ky) * e.height - read.y);
            }
        }
        // Every footprint lies in what was read, so the border only shows where the picture ends (not tiled).
        cv::remap(src.value, out.value, xy, weights, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        out.alpha = cv::Mat();
        if (grey && !(src.alpha.empty() && tiled_)) {
            cv::remap(coverage(src), out.alpha, xy, weights, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        }
        return true;
    }

    // The rectangle `read` of the picture repeated in every direction (tiled) or of the picture itself, its
    // lattice cell (0, 0) at the input's extent: one render when it lies in one cell, else the pieces of each
    // cell it crosses put together.
    bool fetchLattice(const cv::Rect& read, const cv::Rect& e, int type, const Fetch& fetch, GreyPlanes& out) const {
        auto cell = [](int v, int size) { return v >= 0 ? v / size : -((-v + size - 1) / size); };
        const int i0 = cell(read.x, e.width), i1 = cell(read.br().x - 1, e.width);
        const int j0 = cell(read.y, e.height), j1 = cell(read.br().y - 1, e.height);
        if (i0 == i1 && j0 == j1) {
            return fetch(read - cv::Point(i0 * e.width, j0 * e.height) + e.tl(), out);
        }
        out.value.create(read.size(), type);
        std::vector<std::pair<cv::Rect, cv::Mat>> alphas;
        for (int j = j0; j <= j1; ++j) {
            for (int i = i0; i <= i1; ++i) {
                const cv::Point origin(i * e.width, j * e.height);
                const cv::Rect piece = read & cv::Rect(origin.x, origin.y, e.width, e.height);
                GreyPlanes part;
                if (!fetch(piece - origin + e.tl(), part)) {
                    return false;
                }
                part.value.copyTo(out.value(piece - read.tl()));
                alphas.emplace_back(piece - read.tl(), part.alpha);
            }
        }
        out.alpha = assembledCoverage(read.size(), alphas);
        return true;
    }

    // Samples spread over more than the picture: the whole picture, wrapped or bordered by remap itself.
    bool renderWhole(const cv::Rect& region, const cv::Rect& e, const Fetch& fetch, GreyPlanes& out) const {
        cv::Mat mapX(region.size(), CV_32FC1), mapY(region.size(), CV_32FC1);
        for (int r = 0; r < region.height; ++r) {
            auto* mx = mapX.ptr<float>(r);
            auto* my = mapY.ptr<float>(r);
            for (int c = 0; c < region.width; ++c) {
                const Position p = positionOf(region.x + c + 0.5, region.y + r + 0.5, e);
                double x = p.x, y = p.y;
                if (tiled_) {
                    x -= std::floor((x + 0.5) / e.width) * e.width;
                    y -= std::floor((y + 0.5) / e.height) * e.height;
                }
                mx[c] = static_cast<float>(x), my[c] = static_cast<float>(y);
            }
        }
        GreyPlanes src;
        if (!fetch(e, src)) {
            return false;
        }
        const int border = tiled_ ? cv::BORDER_WRAP : cv::BORDER_CONSTANT;
        cv::remap(src.value, out.value, mapX, mapY, cv::INTER_LINEAR, border);
        out.alpha = cv::Mat();
        if (src.value.type() == CV_32FC1 && !(src.alpha.empty() && tiled_)) {
            cv::remap(coverage(src), out.alpha, mapX, mapY, cv::INTER_LINEAR, border);
        }
        return true;
    }

    Image input_;
    cv::Matx33d inverse_;
    bool tiled_;
};

// A per-pixel operation that keeps grey pixels grey and their alpha as it is: `fn` maps colour pixels,
// `grey` maps one grey value (premultiplied, or straight when `straight` is set). When `desaturates` is set,
// `fn` makes every pixel grey, so the node is grey even over a colour input; the grey it gives an opaque pixel is
// then `grey` of the pixel's luminance, to the bit.
class ToneNode : public Node {
public:
    // `grey` over a row of `n` values into `o`: `v` premultiplied, or, when `straight` and there is an alpha row
    // `a`, unpremultiplied, mapped and multiplied back (transparent pixels stay transparent).
    using GreyRow = std::function<void(const float* v, const float* a, float* o, int n)>;

    // The row form of `grey` with the operation inlined in the loop: one call a row instead of one a pixel.
    // `grey` may also be a whole row's operation itself, called as grey(in, out, n) with `in` and `out` possibly the
    // same row.
    template <typename Grey> static GreyRow greyRowOf(Grey grey, bool straight) {
        if constexpr (std::is_invocable_v<Grey, const float*, float*, int>) {
            return [grey, straight](const float* v, const float* a, float* o, int n) {
                if (!a || !straight) {
                    grey(v, o, n);
                    return;
                }
                // Unpremultiplied into `o`, mapped there, multiplied back.
                for (int c = 0; c < n; ++c) {
                    o[c] = a[c] > 0 ? v[c] / a[c] : 0.0f;
                }
                grey(o, o, n);
                for (int c = 0; c < n; ++c) {
                    o[c] = a[c] > 0 ? o[c] * a[c] : 0.0f;
                }
            };
        } else {
            return [grey, straight](const float* v, const float* a, float* o, int n) {
                if (!a || !straight) {
                    for (int c = 0; c < n; ++c) {
                        o[c] = grey(v[c]);
                    }
                    return;
                }
                for (int c = 0; c < n; ++c) {
                    o[c] = a[c] > 0 ? grey(v[c] / a[c]) * a[c] : 0.0f;
                }
            };
        }
    }

    template <typename Grey>
    ToneNode(Image input, std::function<cv::Vec4f(const cv::Vec4f&)> fn, Grey grey, bool straight,
             bool desaturates = false)
        : input_(std::move(input)), fn_(std::move(fn)), greyRow_(greyRowOf(grey, straight)), straight_(straight),
          desaturates_(desaturates) {}
    cv::Mat render(const cv::Rect& region, const RenderInfo& info) const override {
        cv::Mat out = renderImage(input_, region, info);
        for (int r = 0; r < out.rows; ++r) {
            auto* row = out.ptr<cv::Vec4f>(r);
            for (int c = 0; c < out.cols; ++c) {
                row[c] = fn_(row[c]);
            }
        }
        return out;
    }
    bool renderGrey(const cv::Rect& region, const RenderInfo& info, GreyPlanes& out) const override {
        GreyPlanes in;
        if (!renderGreyImage(input_, region, info, in)) {
            return desaturates_ && renderDesaturated(region, info, out);
        }
        out.alpha = in.alpha;
        out.value.create(in.value.size(), CV_32FC1);
        cv::parallel_for_(cv::Range(0, in.value.rows), [&](const cv::Range& rows) {
            for (int r = rows.start; r < rows.end; ++r) {
                const float* a = in.alpha.empty() ? nullptr : in.alpha.ptr<float>(r);
                greyRow_(in.value.ptr<float>(r), a, out.value.ptr<float>(r), in.value.cols);
            }
        });
        return true;
    }

private:
    // The colour input through `fn`, kept as its first component and its alpha: the same values as render()
    // gives, on one channel from here on. The alpha plane stays empty when every pixel is opaque.
    bool renderDesaturated(const cv::Rect& region, const RenderInfo& info, GreyPlanes& out) const {
        // Over an opaque bitmap's own pixels, each value through fn is grey of the pixel's luminance: worked out
        // from the stored bytes, without making four-channel pixels and running fn on each.
        if (straight_ && input_.node() && !region.empty()) {
            out.value.create(region.size(), CV_32FC1);
            out.alpha = cv::Mat();
            const bool opaque = input_.node()->forEachOpaqueRow(
                region, info, [&](int r, const std::uint8_t* rgba, const std::array<float, 256>& levels) {
                    // The row's luminances first, then `grey` over the row in one call, in place.
                    float* v = out.value.ptr<float>(r);
                    for (int c = 0; c < region.width; ++c) {
                        const std::uint8_t* p = rgba + static_cast<std::size_t>(c) * 4;
                        v[c] = luminance(cv::Vec4f(levels[p[0]], levels[p[1]], levels[p[2]], 1.0f));
                    }
                    greyRow_(v, nullptr, v, region.width);
                });
            if (opaque) {
                return true;
            }
        }
        // A picture is read a row at a time, straight into the one channel.
        const auto* source = dynamic_cast<const SourceNode*>(input_.node().get());
        if (source && !input_.extent().isEmpty() && !region.empty()) {
            // Over an opaque picture the coverage is expected to stay whole: no plane is made for it (the general
            // way below takes over should a pixel say otherwise).
            const bool covered = source->opaque() && (region & pixelRegion(input_.extent())) == region;
            out.value.create(region.size(), CV_32FC1);
            cv::Mat alpha = covered ? cv::Mat() : cv::Mat(region.size(), CV_32FC1);
            std::atomic<bool> opaque{true};
            source->forEachRow(region, info, [&](int r, const cv::Vec4f* p) {
                float* v = out.value.ptr<float>(r);
                float* a = covered ? nullptr : alpha.ptr<float>(r);
                bool rowOpaque = true;
                for (int c = 0; c < region.width; ++c) {
                    const cv::Vec4f q = fn_(p[c]);
                    v[c] = q[0];
                    if (a) {
                        a[c] = q[3];
                    }
                    rowOpaque = rowOpaque && q[3] == 1.0f;
                }
                if (!rowOpaque) {
                    opaque = false;
                }
            });
            if (opaque || !covered) {
                out.alpha = opaque ? cv::Mat() : alpha;
                return true;
            }
        }
        const cv::Mat colour = renderImage(input_, region, info);
        out.value.create(colour.size(), CV_32FC1);
        cv::Mat alpha(colour.size(), CV_32FC1);
        bool opaque = true;
        for (int r = 0; r < colour.rows; ++r) {
            const auto* p = colour.ptr<cv::Vec4f>(r);
            float* v = out.value.ptr<float>(r);
            float* a = alpha.ptr<float>(r);
            for (int c = 0; c < colour.cols; ++c) {
                const cv::Vec4f q = fn_(p[c]);
                v[c] = q[0], a[c] = q[3];
                opaque = opaque && q[3] == 1.0f;
            }
        }
        out.alpha = opaque ? cv::Mat() : alpha;
        return true;
    }
    Image input_;
    std::function<cv::Vec4f(const cv::Vec4f&)> fn_;
    GreyRow greyRow_;
    bool straight_;
    bool desaturates_;
};

// fn on premultiplied colour.
Image unary(const Image& input, std::function<cv::Vec4f(const cv::Vec4f&)> fn) {
    return Image::colorKernel({input}, input.extent(),
                              [fn = std::move(fn)](const cv::Vec4f* s, gfx::Point) { return fn(s[0]); });
}

// The same with `grey`, the same operation on one premultiplied grey value.
template <typename Grey> Image unary(const Image& input, std::function<cv::Vec4f(const cv::Vec4f&)> fn, Grey grey) {
    return Image::withNode(std::make_shared<ToneNode>(input, std::move(fn), grey, false), input.extent());
}

// fn on unpremultiplied colour, as premultiplied colour; transparent pixels stay transparent.
std::function<cv::Vec4f(const cv::Vec4f&)> straight(std::function<cv::Vec4f(const cv::Vec4f&)> fn) {
    return [fn = std::move(fn)](const cv::Vec4f& p) {
        if (p[3] <= 0) {
            return cv::Vec4f(0, 0, 0, 0);
        }
        return premultiply(fn(unpremultiply(p)));
    };
}

// Applies fn to unpremultiplied colour; transparent pixels stay transparent.
Image straightColour(const Image& input, std::function<cv::Vec4f(const cv::Vec4f&)> fn) {
    return unary(input, straight(std::move(fn)));
}

// The same with `grey`, the same operation on one unpremultiplied grey value, for operations that keep grey grey
// and alpha unchanged.
template <typename Grey>
Image straightColour(const Image& input, std::function<cv::Vec4f(const cv::Vec4f&)> fn, Grey grey,
                     bool desaturates = false) {
    return Image::withNode(std::make_shared<ToneNode>(input, straight(std::move(fn)), grey, true, desaturates),
                           input.extent());
}

Image binary(const Image& top, const Image& background,
             std::function<cv::Vec4f(const cv::Vec4f&, const cv::Vec4f&)> fn) {
    return Image::colorKernel({top, background}, top.extent().unionWith(background.extent()),
                              [fn = std::move(fn)](const cv::Vec4f* s, gfx::Point) { return fn(s[0], s[1]); });
}

// A separable blend of unpremultiplied colours, composited with the usual alpha rules.
Image blend(const Image& top, const Image& background, float (*mix)(float s, float b)) {
    return binary(top, background, [mix](const cv::Vec4f& s, const cv::Vec4f& b) {
        const float sa = s[3], ba = b[3];
        cv::Vec4f us = unpremultiply(s), ub = unpremultiply(b), out;
        for (int i = 0; i < 3; ++i) {
            out[i] = (1 - ba) * s[i] + (1 - sa) * b[i] + sa * ba * mix(us[i], ub[i]);
        }
        out[3] = sa + ba - sa * ba;
        return out;
    });
}

// Whether every pixel of the image's extent is fully covered: a bitmap without alpha, possibly moved, turned or
// flipped by whole pixels.
bool coversExtentOpaquely(const Image& image) {
    const Node* node = image.node().get();
    if (const auto* source = dynamic_cast<const SourceNode*>(node)) {
        return source->opaque();
    }
    if (const auto* transform = dynamic_cast<const TransformNode*>(node)) {
        return transform->exact() && coversExtentOpaquely(transform->input());
    }
    return false;
}

gfx::Rect grow(const gfx::Rect& r, double by) {
    return r.isInfinite() ? r : r.insetBy(-by, -by);
}

} // namespace

bool findBlurredGreyBitmap(const Image& image, const cv::Rect& region, const RenderInfo& info, BlurredGreyBitmap& out) {
    const Node* node = image.node().get();
    if (const auto* crop = dynamic_cast<const CropNode*>(node)) {
        if (!crop->holds(region)) {
            return false;
        }
        node = crop->input().node().get();
    }
    const auto* filter = dynamic_cast<const FilterNode*>(node);
    if (!filter || filter->gaussianSigma() <= 0) {
        return false;
    }
    const auto* clamp = dynamic_cast<const ClampNode*>(filter->input().node().get());
    const auto* source = clamp ? dynamic_cast<const SourceNode*>(clamp->input().node().get()) : nullptr;
    if (!source) {
        return false;
    }
    const gfx::Bitmap& bitmap = *source->bitmap();
    const cv::Rect picture(0, 0, static_cast<int>(bitmap.width()), static_cast<int>(bitmap.height()));
    if (bitmap.numberOfColorComponents() != 1 || bitmap.hasAlpha() || bitmap.bitsPerPixel() != 8 || region.empty() ||
        (region & picture) != region || !fixedPointGaussianAvailable(filter->gaussianSigma())) {
        return false;
    }
    out.values = source->fixedPointValues(info);
    out.sigma = filter->gaussianSigma();
    return true;
}

cv::Rect pixelRegion(const gfx::Rect& rect) {
    if (rect.isNull() || rect.isEmpty()) {
        return {};
    }
    gfx::Rect bounded = rect.intersection(gfx::Rect(-kPixelLimit, -kPixelLimit, 2 * kPixelLimit, 2 * kPixelLimit));
    gfx::Rect r = bounded.integral();
    return {static_cast<int>(r.x()), static_cast<int>(r.y()), static_cast<int>(r.width()),
            static_cast<int>(r.height())};
}

Image::Image() : extent_(gfx::Rect::null()) {}

Image Image::withNode(std::shared_ptr<const Node> node, const gfx::Rect& extent) {
    Image image;
    image.node_ = std::move(node);
    image.extent_ = extent;
    return image;
}

Image Image::withBitmap(const gfx::ImageRef& bitmap, gfx::ColorSpaceRef space) {
    if (!bitmap) {
        return {};
    }
    gfx::ColorSpaceRef used = space ? std::move(space) : bitmap->colorSpace();
    return withNode(std::make_shared<SourceNode>(bitmap, used),
                    gfx::Rect(0, 0, static_cast<double>(bitmap->width()), static_cast<double>(bitmap->height())));
}

Image Image::withColor(const gfx::Color& color) {
    return withNode(std::make_shared<ColorNode>(color), gfx::Rect::infinite());
}

Image Image::gaussianGradient(gfx::Point center, double radius, const gfx::Color& color0, const gfx::Color& color1) {
    // The colours are read in the working space through constant images, so colour management applies.
    const double sigma = radius / 3;
    return colorKernel({withColor(color0), withColor(color1)}, gfx::Rect::infinite(),
                       [center, sigma](const cv::Vec4f* s, gfx::Point p) {
                           const double dx = p.x - center.x, dy = p.y - center.y;
                           const float w =
                               sigma > 0 ? static_cast<float>(std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma)))
                                         : (dx == 0 && dy == 0 ? 1.0f : 0.0f);
                           return s[0] * w + s[1] * (1 - w);
                       });
}

Image Image::transformed(const gfx::AffineTransform& t) const {
    if (t.isIdentity()) {
        return *this;
    }
    auto whole = [](double v) { return v == std::round(v); };
    const bool exact = whole(t.a) && whole(t.b) && whole(t.c) && whole(t.d) && whole(t.tx) && whole(t.ty);
    return withNode(std::make_shared<TransformNode>(*this, t, exact ? cv::INTER_NEAREST : cv::INTER_LINEAR),
                    t.apply(extent_));
}

Image Image::cropped(const gfx::Rect& rect) const {
    gfx::Rect extent = extent_.intersection(rect);
    if (extent.isNull()) {
        return {};
    }
    return withNode(std::make_shared<CropNode>(*this, rect), extent);
}

Image Image::clampedToExtent() const {
    if (extent_.isInfinite() || extent_.isEmpty()) {
        return *this;
    }
    return withNode(std::make_shared<ClampNode>(*this), gfx::Rect::infinite());
}

Image Image::lanczosScaled(double scale, double aspectRatio) const {
    const double sx = scale * aspectRatio, sy = scale;
    const double shrink = std::max(1 / sx, 1 / sy);
    // Before shrinking, take out what the smaller grid cannot hold.
    Image source = shrink > 1 ? gaussianBlurred(0.5 * std::sqrt(shrink * shrink - 1)).cropped(extent_) : *this;
    auto t = gfx::AffineTransform::scale(sx, sy);
    return withNode(std::make_shared<TransformNode>(source, t, cv::INTER_LANCZOS4), t.apply(extent_));
}

namespace {

// The quadrilateral's corners in the order of the extent's corners from (minX, minY) round: the origin is at the
// bottom left, so the extent's lowest edge goes to bl-br.
std::vector<cv::Point2f> quadCorners(gfx::Point tl, gfx::Point tr, gfx::Point br, gfx::Point bl) {
    return {
        {float(bl.x), float(bl.y)}, {float(br.x), float(br.y)}, {float(tr.x), float(tr.y)}, {float(tl.x), float(tl.y)}};
}

// The mapping from the quadrilateral back to the extent, which a perspective node samples through.
cv::Matx33d quadToExtent(const gfx::Rect& e, const std::vector<cv::Point2f>& quad) {
    const std::vector<cv::Point2f> from = {{float(e.minX()), float(e.minY())},
                                           {float(e.maxX()), float(e.minY())},
                                           {float(e.maxX()), float(e.maxY())},
                                           {float(e.minX()), float(e.maxY())}};
    return cv::Matx33d(cv::getPerspectiveTransform(from, quad)).inv();
}

} // namespace

Image Image::perspectiveTransformed(gfx::Point tl, gfx::Point tr, gfx::Point br, gfx::Point bl) const {
    const gfx::Rect& e = extent_;
    if (e.isInfinite() || e.isEmpty()) {
        return *this;
    }
    const std::vector<cv::Point2f> to = quadCorners(tl, tr, br, bl);
    gfx::Rect box = gfx::Rect::null();
    for (const auto& p : to) {
        box = box.unionWith(gfx::Rect(p.x, p.y, 0, 0));
    }
    return withNode(std::make_shared<PerspectiveNode>(*this, quadToExtent(e, to), false), box);
}

Image Image::perspectiveTiled(gfx::Point tl, gfx::Point tr, gfx::Point br, gfx::Point bl) const {
    Image mapped = perspectiveTransformed(tl, tr, br, bl);
    auto* node = dynamic_cast<const PerspectiveNode*>(mapped.node().get());
    if (!node) {
        return mapped;
    }
    return withNode(std::make_shared<PerspectiveNode>(*this, quadToExtent(extent_, quadCorners(tl, tr, br, bl)), true),
                    gfx::Rect::infinite());
}

Image Image::gaussianBlurred(double sigma) const {
    if (sigma <= 0) {
        return *this;
    }
    const int reach = static_cast<int>(std::ceil(3 * sigma));
    return withNode(std::make_shared<FilterNode>(
                        *this, reach,
                        [reach, sigma](const cv::Mat& s, cv::Mat& d, int border) {
                            cv::GaussianBlur(s, d, cv::Size(2 * reach + 1, 2 * reach + 1), sigma, sigma, border);
                        },
                        sigma),
                    grow(extent_, reach));
}

Image Image::boxBlurred(double radius) const {
    const int r = static_cast<int>(std::lround(std::max(0.0, radius)));
    if (r == 0) {
        return *this;
    }
    return withNode(std::make_shared<FilterNode>(*this, r,
                                                 [r](const cv::Mat& s, cv::Mat& d, int border) {
                                                     cv::blur(s, d, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1),
                                                              border);
                                                 }),
                    grow(extent_, r));
}

Image Image::discBlurred(double radius) const {
    const int r = static_cast<int>(std::lround(std::max(0.0, radius)));
    if (r == 0) {
        return *this;
    }
    cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * r + 1, 2 * r + 1));
    kernel.convertTo(kernel, CV_32F, 1.0 / cv::sum(kernel)[0]);
    return withNode(std::make_shared<FilterNode>(*this, r,
                                                 [kernel](const cv::Mat& s, cv::Mat& d, int border) {
                                                     cv::filter2D(s, d, -1, kernel, cv::Point(-1, -1), 0, border);
                                                 }),
                    grow(extent_, r));
}

Image Image::medianFiltered() const {
    return withNode(std::make_shared<FilterNode>(*this, 1,
                                                 [](const cv::Mat& s, cv::Mat& d, int) {
                                                     // The median repeats the edges of what it is given; a view into a
                                                     // larger picture is copied so that it cannot reach past the view.
                                                     cv::medianBlur(s.isSubmatrix() ? s.clone() : s, d, 3);
                                                 }),
                    extent_);
}

Image Image::unsharpMasked(double radius, double intensity) const {
    Image blurred = gaussianBlurred(radius);
    return colorKernel({*this, blurred}, extent_, [intensity](const cv::Vec4f* s, gfx::Point) {
        cv::Vec4f out = s[0] + (s[0] - s[1]) * static_cast<float>(intensity);
        out[3] = s[0][3];
        return out;
    });
}

Image Image::sharpenedLuminance(double sharpness) const {
    return unsharpMasked(1.0, sharpness);
}

Image Image::colorMatrix(const Vec4& r, const Vec4& g, const Vec4& b, const Vec4& a, const Vec4& bias) const {
    auto colour = [=](const cv::Vec4f& p) {
        cv::Vec4f out;
        for (int i = 0; i < 4; ++i) {
            out[i] = static_cast<float>(r[i] * p[0] + g[i] * p[1] + b[i] * p[2] + a[i] * p[3] + bias[i]);
        }
        out[3] = std::clamp(out[3], 0.0f, 1.0f);
        return out;
    };
    // A matrix that gives red, green and blue the same row, does not read alpha into them and keeps alpha as it
    // is maps grey to grey: the same sums on one value.
    const auto same = [](const Vec4& v) { return v[0] == v[1] && v[1] == v[2]; };
    const bool keepsGrey = same(r) && same(g) && same(b) && same(bias) && a[0] == 0 && a[1] == 0 && a[2] == 0 &&
                           r[3] == 0 && g[3] == 0 && b[3] == 0 && a[3] == 1 && bias[3] == 0;
    if (!keepsGrey) {
        return straightColour(*this, colour);
    }
    const double r0 = r[0], g0 = g[0], b0 = b[0], bias0 = bias[0];
    return straightColour(*this, colour,
                          [=](float v) { return static_cast<float>(r0 * v + g0 * v + b0 * v + 0.0 + bias0); });
}

Image Image::colorControls(double saturation, double brightness, double contrast) const {
    // Saturation moves colour away from its luminance; grey is its own luminance, so only brightness and
    // contrast act on it.
    const auto tone = [=](float v) {
        return (v + static_cast<float>(brightness) - 0.5f) * static_cast<float>(contrast) + 0.5f;
    };
    return straightColour(
        *this,
        [=](const cv::Vec4f& p) {
            const float l = luminance(p);
            cv::Vec4f out = p;
            for (int i = 0; i < 3; ++i) {
                out[i] = tone(l + (p[i] - l) * static_cast<float>(saturation));
            }
            return out;
        },
        tone, saturation == 0);
}

Image Image::exposureAdjusted(double ev) const {
    const float k = static_cast<float>(std::pow(2.0, ev));
    return unary(
        *this, [k](const cv::Vec4f& p) { return cv::Vec4f(p[0] * k, p[1] * k, p[2] * k, p[3]); },
        [k](float v) { return v * k; });
}

Image Image::gammaAdjusted(double power) const {
    const auto g = [power](float v) { return gammaValue(v, power); };
    return straightColour(
        *this, [g](const cv::Vec4f& p) { return cv::Vec4f(g(p[0]), g(p[1]), g(p[2]), p[3]); },
        [power](const float* in, float* out, int n) { gammaRow(in, out, n, power); });
}

Image Image::inverted() const {
    return straightColour(
        *this, [](const cv::Vec4f& p) { return cv::Vec4f(1 - p[0], 1 - p[1], 1 - p[2], p[3]); },
        [](float v) { return 1 - v; });
}

Image Image::colorClamped(const Vec4& minimum, const Vec4& maximum) const {
    return straightColour(*this, [=](const cv::Vec4f& p) {
        cv::Vec4f out;
        for (int i = 0; i < 4; ++i) {
            out[i] = std::clamp(p[i], static_cast<float>(minimum[i]), static_cast<float>(maximum[i]));
        }
        return out;
    });
}

Image Image::whitePointAdjusted(const gfx::Color& color) const {
    // The colour is read in the working space by rendering it once.
    Image swatch = withColor(color);
    return colorKernel({*this, swatch}, extent_, [](const cv::Vec4f* s, gfx::Point) {
        cv::Vec4f w = unpremultiply(s[1]);
        auto scale = [](float v) { return v > 0 ? 1.0f / v : 1.0f; };
        return cv::Vec4f(s[0][0] * scale(w[0]), s[0][1] * scale(w[1]), s[0][2] * scale(w[2]), s[0][3]);
    });
}

Image Image::compositedOver(const Image& background) const {
    // Over its own extent an opaque picture hides whatever lies under it (s + b (1 - 1) is s): when the
    // background reaches no further, the picture is the result, and no per-pixel pass over both is made.
    if (coversExtentOpaquely(*this) && !background.extent().isNull() && !extent_.isInfinite() &&
        extent_.intersection(background.extent()) == background.extent()) {
        return *this;
    }
    return binary(*this, background, [](const cv::Vec4f& s, const cv::Vec4f& b) { return s + b * (1 - s[3]); });
}

Image Image::multiplyComposited(const Image& background) const {
    return binary(*this, background, [](const cv::Vec4f& s, const cv::Vec4f& b) {
        cv::Vec4f out;
        for (int i = 0; i < 3; ++i) {
            out[i] = s[i] * b[i] + s[i] * (1 - b[3]) + b[i] * (1 - s[3]);
        }
        out[3] = s[3] + b[3] - s[3] * b[3];
        return out;
    });
}

Image Image::maximumComposited(const Image& background) const {
    return binary(*this, background, [](const cv::Vec4f& s, const cv::Vec4f& b) {
        return cv::Vec4f(std::max(s[0], b[0]), std::max(s[1], b[1]), std::max(s[2], b[2]), std::max(s[3], b[3]));
    });
}

Image Image::colorDodgeBlended(const Image& background) const {
    return blend(*this, background, [](float s, float b) { return s >= 1 ? 1.0f : std::min(1.0f, b / (1 - s)); });
}

Image Image::differenceBlended(const Image& background) const {
    return blend(*this, background, [](float s, float b) { return std::fabs(s - b); });
}

Image Image::blendedWithMask(const Image& background, const Image& mask) const {
    return colorKernel({*this, background, mask}, extent_.unionWith(background.extent()),
                       [](const cv::Vec4f* s, gfx::Point) {
                           const float m = std::clamp(luminance(unpremultiply(s[2])) * s[2][3], 0.0f, 1.0f);
                           return s[0] * m + s[1] * (1 - m);
                       });
}

Image Image::areaAverage(const gfx::Rect& region) const {
    cv::Rect area = clampRect(pixelRegion(region), extent_);
    if (area.empty()) {
        return {};
    }
    return withNode(std::make_shared<AreaAverageNode>(*this, area), gfx::Rect(area.x, area.y, 1, 1));
}

Image Image::colorKernel(const std::vector<Image>& inputs, const gfx::Rect& extent, ColorKernelFunction fn) {
    return withNode(std::make_shared<PixelNode>(inputs, std::move(fn)), extent);
}

Image Image::neighbourhoodKernel(const std::vector<Image>& inputs, const gfx::Rect& extent, RegionOfInterest roi,
                                 NeighbourhoodFunction fn) {
    return withNode(std::make_shared<NeighbourhoodNode>(inputs, std::move(roi), std::move(fn)), extent);
}

cv::Vec4f Image::Sampler::sample(std::size_t input, gfx::Point p) const {
    if (input >= planes.size() || planes[input].empty()) {
        return {};
    }
    const cv::Mat& m = planes[input];
    const double x = p.x - regions[input].x - 0.5, y = p.y - regions[input].y - 0.5;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = static_cast<float>(x - x0), fy = static_cast<float>(y - y0);
    auto at = [&](int c, int r) {
        return c < 0 || r < 0 || c >= m.cols || r >= m.rows ? cv::Vec4f() : m.at<cv::Vec4f>(r, c);
    };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

} // namespace cif
