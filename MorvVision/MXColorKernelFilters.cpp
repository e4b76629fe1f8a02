/*
 * Defines per-pixel colour formulas and the filters that apply them to images. A filter's
 * outputImage() hands its inputs and settings to its static kernel, whose applyWithExtent() wraps
 * them in a ColorKernelNode; no pixel is computed until that node is rendered. The node then pulls
 * the same region from every input and calls the formula with one sample per input, or takes a
 * one-channel path when the kernel has a grey formula and all inputs can render grey. The order of
 * images and numbers in a filter must match the indices its formula reads.
 */
#include "MXColorKernelFilters.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>

#include "Foundation/Error.h"

namespace {

// Renders the inputs band by band and runs the kernel's function once per pixel, in a tight loop. Asking the
// inputs for bands of a quarter of a million pixels keeps every intermediate picture of the chain below that
// size, so their memory is reused from band to band instead of being mapped afresh for the whole region.
class ColorKernelNode : public cif::Node {
public:
    ColorKernelNode(const MXColorKernel& kernel, std::vector<cif::Image> inputs, std::vector<double> numbers)
        : kernel_(kernel), inputs_(std::move(inputs)), numbers_(std::move(numbers)) {}

    cv::Mat render(const cv::Rect& region, const cif::RenderInfo& info) const override {
        const int rows = std::max(region.height, 0), cols = std::max(region.width, 0);
        cv::Mat out(rows, cols, CV_32FC4);
        if (rows == 0 || cols == 0) {
            return out;
        }
        constexpr int kBandPixels = 1 << 18;
        // A region 4000 pixels wide gets 262144 / 4000 = 65 rows per band. Beyond 16384 columns
        // the minimum of 16 rows takes over, and a band may then exceed kBandPixels.
        const int bandRows = std::max(16, kBandPixels / cols);
        std::vector<cv::Mat> planes(inputs_.size());
        std::vector<const cv::Vec4f*> in(inputs_.size());
        std::vector<cv::Vec4f> samples(inputs_.size());
        const double* numbers = numbers_.data();
        for (int top = 0; top < rows; top += bandRows) {
            // The band is in image coordinates, while the output rows count from 0 at region.y.
            // The last band is cut to what is left: 100 rows in bands of 65 give 65 and 35.
            const cv::Rect band(region.x, region.y + top, cols, std::min(bandRows, rows - top));
            for (std::size_t i = 0; i < inputs_.size(); ++i) {
                const cif::Image& input = inputs_[i];
                // An input without a node or with an empty extent reads as transparent black, so
                // the formula still gets all its samples.
                planes[i] = input.node() && !input.extent().isEmpty() ? input.node()->render(band, info)
                                                                      : cv::Mat::zeros(band.size(), CV_32FC4);
            }
            for (int r = 0; r < band.height; ++r) {
                for (std::size_t i = 0; i < planes.size(); ++i) {
                    in[i] = planes[i].ptr<cv::Vec4f>(r);
                }
                auto* row = out.ptr<cv::Vec4f>(top + r);
                for (int c = 0; c < cols; ++c) {
                    for (std::size_t i = 0; i < in.size(); ++i) {
                        samples[i] = in[i][c];
                    }
                    row[c] = kernel_.apply(samples.data(), numbers);
                }
            }
        }
        return out;
    }

    // Kernels with a grey formula work on one channel when every input renders grey.
    bool renderGrey(const cv::Rect& region, const cif::RenderInfo& info, cif::GreyPlanes& out) const override {
        // Returning false means the one-channel path is not possible. Inputs render into local
        // planes, so out is still untouched whenever that happens.
        const MXColorKernel::GreyFunction grey = kernel_.greyFunction();
        if (!grey || inputs_.empty()) {
            return false;
        }
        const int rows = std::max(region.height, 0), cols = std::max(region.width, 0);
        std::vector<cif::GreyPlanes> planes(inputs_.size());
        for (std::size_t i = 0; i < inputs_.size(); ++i) {
            const cif::Image& input = inputs_[i];
            if (!input.node() || input.extent().isEmpty()) {
                planes[i].value = cv::Mat::zeros(rows, cols, CV_32FC1);
                // Value and alpha share one block of zeros, which is fine because the planes are
                // only read from here on.
                planes[i].alpha = planes[i].value;
            } else if (!input.node()->renderGrey(region, info, planes[i])) {
                return false;
            }
        }
        out.value.create(rows, cols, CV_32FC1);
        // Alpha follows the first input, as in the colour formulas. The assignment shares the
        // pixels instead of copying them.
        out.alpha = planes[0].alpha;
        const double* numbers = numbers_.data();
        // Rows do not depend on each other, so they can be split among threads. Each range has its
        // own pointer list, because a shared one would be overwritten by other threads.
        cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
            std::vector<const float*> in(planes.size());
            for (int r = range.start; r < range.end; ++r) {
                for (std::size_t i = 0; i < planes.size(); ++i) {
                    in[i] = planes[i].value.ptr<float>(r);
                }
                grey(in.data(), cols, numbers, out.value.ptr<float>(r));
            }
        });
        return true;
    }

private:
    const MXColorKernel& kernel_; // kernels live for the whole process
    std::vector<cif::Image> inputs_;
    std::vector<double> numbers_;
};

// The weights add up to 1, so the luma of a grey pixel is its own value, up to rounding.
constexpr float kLumaR = 0.3f, kLumaG = 0.59f, kLumaB = 0.11f;

float luma(float r, float g, float b) {
    return kLumaR * r + kLumaG * g + kLumaB * b;
}

cv::Vec4f normalize(const cv::Vec4f* s, const double* numbers) {
    const cv::Vec4f& page = s[0];
    const cv::Vec4f& reference = s[1];
    const auto noise = static_cast<float>(numbers[0]);
    const auto black = static_cast<float>(numbers[1]);
    // The hue: the page relative to its background, scaled to luma 1. A reference of exactly 0 would give
    // infinities here, so it is held just above 0.
    float d[3], q[3];
    for (int i = 0; i < 3; ++i) {
        d[i] = page[i] / std::max(reference[i], 1e-6f);
    }
    // The lower limit prevents 0 / 0 on a black page, where the hue factors, and with them the
    // result, become 0.
    const float l = std::max(luma(d[0], d[1], d[2]), 0.0001f);
    // The brightness: the page divided by its background less the noise, never by less than 0.005.
    for (int i = 0; i < 3; ++i) {
        q[i] = page[i] / std::max(reference[i] - noise, 0.005f);
        // Compresses the range from below: 0 becomes black, and 1 stays 1.
        q[i] = q[i] * (1 - black) + black;
    }
    const float brightness = luma(q[0], q[1], q[2]);
    return {brightness * d[0] / l, brightness * d[1] / l, brightness * d[2] / l, page[3]};
}

// normalize() for rows of grey page and reference: the same operations on one component, several pixels at a
// time in vector instructions.
void normalizeGrey(const float* const* rows, int count, const double* numbers, float* out) {
    const float* page = rows[0];
    const float* reference = rows[1];
    const auto noise = static_cast<float>(numbers[0]);
    const auto black = static_cast<float>(numbers[1]);
    // Taken from luma() itself so that the grey path carries the same rounded weight sum as the
    // colour path.
    const float weight = luma(1.0f, 1.0f, 1.0f);
    int c = 0;
#if CV_SIMD
    const cv::v_float32 tiny = cv::vx_setall_f32(1e-6f), lowest = cv::vx_setall_f32(0.005f);
    const cv::v_float32 darkest = cv::vx_setall_f32(0.0001f), w = cv::vx_setall_f32(weight);
    const cv::v_float32 n = cv::vx_setall_f32(noise), k = cv::vx_setall_f32(black), keep = cv::vx_setall_f32(1 - black);
    // Handles full vectors only and leaves c at the first pixel not done: with 4 lanes and 10
    // pixels it stops at 8, and the scalar loop does the last 2. Both loops use the same formula
    // in the same order, so a change to one belongs in the other and in normalize().
    for (; c + cv::v_float32::nlanes <= count; c += cv::v_float32::nlanes) {
        const cv::v_float32 p = cv::vx_load(page + c), m = cv::vx_load(reference + c);
        const cv::v_float32 d = p / cv::v_max(m, tiny);
        const cv::v_float32 l = cv::v_max(d * w, darkest);
        const cv::v_float32 q = p / cv::v_max(m - n, lowest) * keep + k;
        cv::v_store(out + c, q * w * d / l);
    }
#endif
    for (; c < count; ++c) {
        const float d = page[c] / std::max(reference[c], 1e-6f);
        const float l = std::max(d * weight, 0.0001f);
        const float q = page[c] / std::max(reference[c] - noise, 0.005f) * (1 - black) + black;
        // Above the 0.0001 limit, l equals d * weight and the expression reduces to q. Only nearly
        // black pixels are scaled down further.
        out[c] = q * weight * d / l;
    }
}

// The comparison is strict, so a luma equal to the threshold gives 0. With threshold 0.5, pure red
// (luma 0.3) turns black and pure green (0.59) turns white.
cv::Vec4f binarize(const cv::Vec4f* s, const double* numbers) {
    const auto threshold = static_cast<float>(numbers[0]);
    const float v = luma(s[0][0], s[0][1], s[0][2]) > threshold ? 1.0f : 0.0f;
    return {v, v, v, s[0][3]};
}

// Signed and not clamped: 0.2 less 0.5 stays -0.3. Alpha is that of the first image and is not
// subtracted.
cv::Vec4f difference(const cv::Vec4f* s, const double*) {
    return {s[0][0] - s[1][0], s[0][1] - s[1][1], s[0][2] - s[1][2], s[0][3]};
}

// Linear near black and a power curve above: 0.5 becomes about 0.735. Negative values take the
// linear branch, so pow never gets a negative base, which would give NaN.
float linearToSrgb(float c) {
    return c < 0.00313f ? 12.92f * c : 1.055f * std::pow(c, 0.4167f) - 0.055f;
}

// Undoes linearToSrgb() closely but not exactly, as the constants are rounded: 0.735 returns to
// about 0.5. Negative input stays on the linear branch here too.
float srgbToLinear(float c) {
    return c < 0.04045f ? 0.0774f * c : std::pow(0.9479f * c + 0.05213f, 2.4f);
}

cv::Vec4f linToSrgb(const cv::Vec4f* s, const double*) {
    return {linearToSrgb(s[0][0]), linearToSrgb(s[0][1]), linearToSrgb(s[0][2]), s[0][3]};
}

cv::Vec4f srgbToLin(const cv::Vec4f* s, const double*) {
    return {srgbToLinear(s[0][0]), srgbToLinear(s[0][1]), srgbToLinear(s[0][2]), s[0][3]};
}

} // namespace

MXColorKernel::MXColorKernel(std::string name, std::size_t sampleCount, std::size_t numberCount, Function function,
                             GreyFunction greyFunction)
    : name_(std::move(name)), sampleCount_(sampleCount), numberCount_(numberCount), function_(function),
      greyFunction_(greyFunction) {}

cif::Image MXColorKernel::applyWithExtent(const gfx::Rect& extent, const std::vector<cif::Image>& images,
                                          const std::vector<double>& numbers) const {
    // The formulas index their samples and numbers without any bounds check, so a wrong count has
    // to be stopped here. This comes before the extent test and throws even when there is nothing
    // to draw.
    if (images.size() != sampleCount_ || numbers.size() != numberCount_) {
        throw fnd::Exception(fnd::kInvalidArgumentException,
                             "images.count != sampleCount || numbers.count != numberCount");
    }
    if (extent.isNull() || extent.isEmpty()) {
        return {};
    }
    // The node keeps a reference to this kernel, so a kernel must outlive every image made from
    // it; the static kernels below do.
    return cif::Image::withNode(std::make_shared<ColorKernelNode>(*this, images, numbers), extent);
}

// Function-local statics are made once, even when several threads ask first at the same time.

const MXColorKernel& MXNormalizeFilter::kernel() {
    // Two images, page then reference, and two numbers, noise then black. The grey variant must
    // give the same result as the colour one, because the inputs decide which of them runs.
    static const MXColorKernel kernel("mx_normalize", 2, 2, normalize, normalizeGrey);
    return kernel;
}

cif::Image MXNormalizeFilter::outputImage() const {
    const auto page = inputImage(), reference = inputReferenceImage();
    if (!page || !reference) {
        throw fnd::Exception(fnd::kInvalidArgumentException,
                             "self.inputImage == nil || self.inputReferenceImage == nil");
    }
    // The result covers the page's extent, and the reference is read at the same coordinates, so
    // it must already be scaled and placed to match the page.
    return kernel().applyWithExtent(page->extent(), {*page, *reference}, {noiseLevel_, blackAdjustment_});
}

const MXColorKernel& EXBinarizeFilter::kernel() {
    static const MXColorKernel kernel("mx_binarize", 1, 1, binarize);
    return kernel;
}

// Clearing the threshold sets it to 0, after which every pixel with a luma above 0 turns white.
// Other keys are ignored without an error.
void EXBinarizeFilter::setNilValueForKey(const std::string& key) {
    if (key == "inputThreshold") {
        inputThreshold_ = 0;
    }
}

cif::Image EXBinarizeFilter::outputImage() const {
    const auto image = inputImage();
    if (!image) {
        // A missing input gives an empty image here, where MXNormalizeFilter throws.
        return {};
    }
    return kernel().applyWithExtent(image->extent(), {*image}, {inputThreshold_});
}

const MXColorKernel& MXDifferenceFilter::_differenceKernel() {
    static const MXColorKernel kernel("differenceOp", 2, 0, difference);
    return kernel;
}

cif::Image MXDifferenceFilter::outputImage() const {
    const auto a = inputImageA(), b = inputImageB();
    if (!a || !b) {
        return {};
    }
    // The order sets the sign, A less B, and the result has the extent and alpha of A.
    return _differenceKernel().applyWithExtent(a->extent(), {*a, *b}, {});
}

const MXColorKernel& MXLinearTosRGBFilter::kernel() {
    static const MXColorKernel kernel("lin_to_srgb", 1, 0, linToSrgb);
    return kernel;
}

cif::Image MXLinearTosRGBFilter::outputImage() const {
    const auto image = inputImage();
    return image ? kernel().applyWithExtent(image->extent(), {*image}, {}) : cif::Image();
}

const MXColorKernel& MXsRGBToLinearFilter::kernel() {
    static const MXColorKernel kernel("srgb_to_lin", 1, 0, srgbToLin);
    return kernel;
}

cif::Image MXsRGBToLinearFilter::outputImage() const {
    const auto image = inputImage();
    return image ? kernel().applyWithExtent(image->extent(), {*image}, {}) : cif::Image();
}
