#include "MXStrokeContrastFilter.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// The level 0.5 stays below white, so that the rise from it to white has room.
constexpr float kHighestLevel = 0.999f;

// The value `share` of the way from the core to white, measured on square roots (see the header).
inline float levelValue(float core, float share) {
    const float root = std::sqrt(std::max(core, 0.0f));
    const float at = root + share * (1.0f - root);
    return at * at;
}

// MXStrokeContrastFilter::levelOf, written without branches so that rows of it run in vector instructions. Above the
// level the value rises with the square of the distance to it (`linear` false) or in proportion to it (true).
// REQUIRES: faintestInk < 1.
inline float level(float v, float core, float share, float faintestInk, bool linear = false) {
    const float half = std::min(faintestInk, levelValue(core, share));
    // Paper has no core darker than the level: such a pixel is measured from just below the level.
    const float floor = std::min(core, half - 1e-3f);
    const float below = 0.5f * std::max(v - floor, 0.0f) / (half - floor);
    const float u = std::min((v - half) / (1.0f - half), 1.0f);
    return v < half ? below : 0.5f + 0.5f * (linear ? u : u * u);
}

// level() along a row, several pixels at a time in vector instructions.
void levelRow(const float* v, const float* core, int count, float share, float faintestInk, bool linear, float* out) {
    int c = 0;
#if CV_SIMD
    const cv::v_float32 one = cv::vx_setall_f32(1.0f), half = cv::vx_setall_f32(0.5f), zero = cv::vx_setzero_f32();
    const cv::v_float32 s = cv::vx_setall_f32(share), faint = cv::vx_setall_f32(faintestInk);
    const cv::v_float32 step = cv::vx_setall_f32(1e-3f);
    for (; c + cv::v_float32::nlanes <= count; c += cv::v_float32::nlanes) {
        const cv::v_float32 x = cv::vx_load(v + c), m = cv::vx_load(core + c);
        const cv::v_float32 root = cv::v_sqrt(cv::v_max(m, zero)), at = root + s * (one - root);
        const cv::v_float32 h = cv::v_min(faint, at * at);
        const cv::v_float32 f = cv::v_min(m, h - step);
        const cv::v_float32 below = half * cv::v_max(x - f, zero) / (h - f);
        const cv::v_float32 u = cv::v_min((x - h) / (one - h), one);
        cv::v_store(out + c, cv::v_select(x < h, below, half + half * (linear ? u : u * u)));
    }
#endif
    for (; c < count; ++c) {
        out[c] = level(v[c], core[c], share, faintestInk, linear);
    }
}

// Wide strokes are told from thin ones over a square of this side around each pixel, by the share of their ink that
// lies on their rims (see wideStrokesOf).
constexpr int kWideWindow = 15;

// Marks (255) the pixels among wide strokes: where, over the square of kWideWindow pixels around them, the ink holds
// more than `inkPerRimPixel` pixels for each of its pixels that touch paper (a stroke w pixels wide holds about w / 2
// per rim pixel). Counting over a square, not testing each stroke's own width, keeps a knot of one-pixel strokes in a
// small photo thin. `levels` are one channel's levels at the thin strokes' share, where ink lies below 0.5.
cv::Mat wideStrokesOf(const cv::Mat& levels, float inkPerRimPixel) {
    cv::Mat ink, inner, rim;
    cv::compare(levels, 0.5, ink, cv::CMP_LT);
    cv::erode(ink, inner, cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3)), cv::Point(-1, -1), 1,
              cv::BORDER_REPLICATE);
    cv::subtract(ink, inner, rim);
    // Each ink pixel counts 2 and each rim pixel twice the ratio less, so that a positive sum is more ink per rim
    // pixel than the ratio. The masks are 255 where set, so any weight below 256 is a mask of their bits; a window's
    // sum stays within 16 bits up to a rim weight of 100.
    const int rimWeight = std::clamp(static_cast<int>(std::lround(2.0f * inkPerRimPixel)), 1, 100);
    cv::Mat weights, sums;
    cv::subtract(ink & 2, rim & rimWeight, weights, cv::noArray(), CV_16S);
    cv::boxFilter(weights, sums, CV_16S, cv::Size(kWideWindow, kWideWindow), cv::Point(-1, -1), false,
                  cv::BORDER_REPLICATE);
    return sums > 0;
}

// Straight values of premultiplied ones; a transparent pixel reads as white, so that it is nobody's core.
cv::Mat straightValues(const cv::Mat& value, const cv::Mat& alpha) {
    if (alpha.empty()) {
        return value;
    }
    cv::Mat out(value.size(), CV_32FC1);
    for (int r = 0; r < value.rows; ++r) {
        const float* v = value.ptr<float>(r);
        const float* a = alpha.ptr<float>(r);
        float* o = out.ptr<float>(r);
        for (int c = 0; c < value.cols; ++c) {
            o[c] = a[c] > 0 ? v[c] / a[c] : 1.0f;
        }
    }
    return out;
}

// How far a Gaussian smoothing of width `sigma` reads: three widths.
int smoothingReachOf(float sigma) {
    return sigma > 0 ? static_cast<int>(std::ceil(3.0f * sigma)) : 0;
}

// The darkest value within `radius` pixels of each pixel (a square neighbourhood: its minimum is found row by
// row and then column by column), then smoothed by a Gaussian of `smoothing` pixels when that is above 0. Pixels
// outside the matrix play no part in the minimum.
cv::Mat coresOf(const cv::Mat& straight, int radius, float smoothing) {
    cv::Mat cores;
    const cv::Mat square = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * radius + 1, 2 * radius + 1));
    cv::erode(straight, cores, square, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    if (smoothing > 0) {
        // One separable pass with the kernel cut at three widths (OpenCV's GaussianBlur on floats is several times
        // slower than the same pass through sepFilter2D).
        const cv::Mat kernel = cv::getGaussianKernel(2 * smoothingReachOf(smoothing) + 1, smoothing, CV_32F);
        cv::sepFilter2D(cores, cores, CV_32F, kernel, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    }
    return cores;
}

class StrokeContrastNode : public cif::Node {
public:
    StrokeContrastNode(cif::Image input, int radius, float coreSmoothing, float share, float wideShare,
                       float wideInkPerRimPixel, float faintestInk)
        : input_(std::move(input)), radius_(std::max(1, radius)), coreSmoothing_(std::max(0.0f, coreSmoothing)),
          share_(share), wideShare_(wideShare), wideInkPerRimPixel_(wideInkPerRimPixel),
          faintestInk_(std::min(faintestInk, kHighestLevel)) {}

    cv::Mat render(const cv::Rect& region, const cif::RenderInfo& info) const override {
        cv::Mat out = cv::Mat::zeros(std::max(region.height, 0), std::max(region.width, 0), CV_32FC4);
        cv::Rect need, keep;
        if (!plan(region, need, keep)) {
            return out;
        }
        const cv::Mat in = input_.node()->render(need, info);
        cv::Mat straight(in.size(), CV_32FC4);
        for (int r = 0; r < in.rows; ++r) {
            const auto* p = in.ptr<cv::Vec4f>(r);
            auto* s = straight.ptr<cv::Vec4f>(r);
            for (int c = 0; c < in.cols; ++c) {
                const float a = p[c][3];
                s[c] = a > 0 ? cv::Vec4f(p[c][0] / a, p[c][1] / a, p[c][2] / a, a) : cv::Vec4f(1, 1, 1, 0);
            }
        }
        std::vector<cv::Mat> values;
        cv::split(straight, values);
        const cv::Point from = keep.tl() - need.tl(), to = keep.tl() - region.tl();
        std::vector<cv::Mat> levels(4);
        for (int i = 0; i < 3; ++i) {
            levels[static_cast<std::size_t>(i)] = levelsOf(values[static_cast<std::size_t>(i)], from, keep.size());
        }
        const cv::Mat alpha = values[3](cv::Rect(from, keep.size()));
        for (int i = 0; i < 3; ++i) {
            levels[static_cast<std::size_t>(i)] = levels[static_cast<std::size_t>(i)].mul(alpha);
        }
        levels[3] = alpha;
        cv::merge(levels, out(cv::Rect(to, keep.size())));
        return out;
    }

    bool renderGrey(const cv::Rect& region, const cif::RenderInfo& info, cif::GreyPlanes& out) const override {
        cv::Rect need, keep;
        if (!plan(region, need, keep)) {
            out.value = cv::Mat::zeros(std::max(region.height, 0), std::max(region.width, 0), CV_32FC1);
            out.alpha = out.value;
            return true;
        }
        cif::GreyPlanes in;
        if (!input_.node()->renderGrey(need, info, in)) {
            return false;
        }
        const cv::Mat straight = straightValues(in.value, in.alpha);
        const cv::Point from = keep.tl() - need.tl(), to = keep.tl() - region.tl();
        const bool whole = keep == region;
        out.value = whole ? cv::Mat(region.size(), CV_32FC1) : cv::Mat::zeros(region.size(), CV_32FC1);
        if (in.alpha.empty() && whole) {
            out.alpha = cv::Mat();
        } else {
            out.alpha = cv::Mat::zeros(region.size(), CV_32FC1);
            if (in.alpha.empty()) {
                out.alpha(cv::Rect(to, keep.size())).setTo(1.0f);
            } else {
                in.alpha(cv::Rect(from, keep.size())).copyTo(out.alpha(cv::Rect(to, keep.size())));
            }
        }
        cv::Mat target = out.value(cv::Rect(to, keep.size()));
        levelsOf(straight, from, keep.size(), &target);
        if (!in.alpha.empty()) {
            cv::multiply(target, in.alpha(cv::Rect(from, keep.size())), target);
        }
        return true;
    }

private:
    // The input region to read (the output region grown by the radius and by the reach of the wide-stroke test,
    // within the input) and the part of the output region that lies within the input. False when nothing of the
    // input is reached.
    bool plan(const cv::Rect& region, cv::Rect& need, cv::Rect& keep) const {
        if (!input_.node() || region.empty() || input_.extent().isEmpty()) {
            return false;
        }
        const int margin = radius_ + smoothingReach() + kWideReach;
        need = cv::Rect(region.x - margin, region.y - margin, region.width + 2 * margin, region.height + 2 * margin);
        keep = region;
        if (!input_.extent().isInfinite()) {
            const cv::Rect e = cif::pixelRegion(input_.extent());
            need &= e;
            keep &= e;
        }
        return !keep.empty();
    }

    // The levels of the `size` pixels from `from` of one straight channel, into `target` (made when null or empty)
    // and returned: at the share with the soft rim, and at the wide strokes' share with the linear rim among wide
    // strokes.
    cv::Mat levelsOf(const cv::Mat& straight, cv::Point from, cv::Size size, cv::Mat* target = nullptr) const {
        cv::Mat out = target && !target->empty() ? *target : cv::Mat(size, CV_32FC1);
        const cv::Mat cores = coresOf(straight, radius_, coreSmoothing_);
        cv::Mat thin(straight.size(), CV_32FC1);
        cv::parallel_for_(cv::Range(0, straight.rows), [&](const cv::Range& rows) {
            for (int r = rows.start; r < rows.end; ++r) {
                levelRow(straight.ptr<float>(r), cores.ptr<float>(r), straight.cols, share_, faintestInk_, false,
                         thin.ptr<float>(r));
            }
        });
        const cv::Mat wide = wideStrokesOf(thin, wideInkPerRimPixel_);
        const cv::Rect inner(from, size);
        thin(inner).copyTo(out);
        // Most of a page is paper or thin strokes: the wide level is worked out only between the first and the last
        // wide pixel of each row.
        cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range& rows) {
            std::vector<float> wideLevels(static_cast<std::size_t>(size.width));
            for (int r = rows.start; r < rows.end; ++r) {
                const int y = r + from.y;
                const std::uint8_t* w = wide.ptr<std::uint8_t>(y) + from.x;
                int first = 0, last = size.width;
                while (first < last && !w[first]) {
                    ++first;
                }
                while (last > first && !w[last - 1]) {
                    --last;
                }
                if (first == last) {
                    continue;
                }
                levelRow(straight.ptr<float>(y) + from.x + first, cores.ptr<float>(y) + from.x + first, last - first,
                         wideShare_, faintestInk_, true, wideLevels.data());
                float* o = out.ptr<float>(r);
                for (int c = first; c < last; ++c) {
                    if (w[c]) {
                        o[c] = wideLevels[static_cast<std::size_t>(c - first)];
                    }
                }
            }
        });
        return out;
    }

    // How far beyond the cores the wide-stroke test reads: half its window, and one pixel to tell the rim; and how
    // far the cores' smoothing reads.
    static constexpr int kWideReach = kWideWindow / 2 + 1;
    int smoothingReach() const { return smoothingReachOf(coreSmoothing_); }

    cif::Image input_;
    int radius_;
    float coreSmoothing_;
    float share_;
    float wideShare_;
    float wideInkPerRimPixel_;
    float faintestInk_;
};

} // namespace

float MXStrokeContrastFilter::levelOf(float v, float core, float share, float faintestInk) {
    return level(v, core, share, std::min(faintestInk, kHighestLevel));
}

cif::Image MXStrokeContrastFilter::outputImage() const {
    const std::optional<cif::Image> image = inputImage();
    if (!image || !image->node() || image->extent().isNull() || image->extent().isEmpty()) {
        return {};
    }
    return cif::Image::withNode(std::make_shared<StrokeContrastNode>(*image, radius_, coreSmoothing_, share_,
                                                                     wideShare(), wideInkPerRimPixel_, faintestInk_),
                                image->extent());
}
