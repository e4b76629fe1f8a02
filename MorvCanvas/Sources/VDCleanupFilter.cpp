#include "VDCleanupFilter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace {

std::atomic<const VDCleanupKernel*> sharedKernel{nullptr};

// A step at the threshold: a value equal to it counts as white.
inline bool isWhite(float red, float threshold) {
    return red >= threshold;
}

// Works out one output row of the kernel from three input rows (below, at, above), each grown by one column on
// either side, reading the first component of each pixel: `stride` steps from pixel to pixel (4 for RGBA, 1 for
// grey). Pixels outside the input's extent were rendered as 0.
void cleanRow(const float* below, const float* at, const float* above, int stride, int cols, float threshold,
              float* out, int outStride) {
    for (int c = 0; c < cols; ++c) {
        const int i = (c + 1) * stride;
        const float p = at[i];
        const bool w = isWhite(p, threshold);
        const bool same = isWhite(at[i - stride], threshold) == w && isWhite(at[i + stride], threshold) == w &&
                          isWhite(below[i], threshold) == w && isWhite(above[i], threshold) == w;
        out[c * outStride] = same ? (w ? 1.0f : 0.0f) : p;
    }
}

class CleanupNode : public cif::Node {
public:
    CleanupNode(cif::Image input, float threshold) : input_(std::move(input)), threshold_(threshold) {}

    cv::Mat render(const cv::Rect& region, const cif::RenderInfo& info) const override {
        cv::Mat out(std::max(region.height, 0), std::max(region.width, 0), CV_32FC4, cv::Scalar::all(0));
        if (out.empty()) {
            return out;
        }
        const cv::Rect grown(region.x - 1, region.y - 1, region.width + 2, region.height + 2);
        cv::Mat in = renderInput(grown, info, /*grey=*/nullptr);
        cv::parallel_for_(cv::Range(0, region.height), [&](const cv::Range& rows) {
            std::vector<float> red(static_cast<std::size_t>(region.width));
            for (int r = rows.start; r < rows.end; ++r) {
                const auto* below = in.ptr<float>(r);
                const auto* at = in.ptr<float>(r + 1);
                const auto* above = in.ptr<float>(r + 2);
                cleanRow(below, at, above, 4, region.width, threshold_, red.data(), 1);
                auto* o = out.ptr<cv::Vec4f>(r);
                for (int c = 0; c < region.width; ++c) {
                    o[c] = cv::Vec4f(red[c], red[c], red[c], at[(c + 1) * 4 + 3]);
                }
            }
        });
        return out;
    }

    bool renderGrey(const cv::Rect& region, const cif::RenderInfo& info, cif::GreyPlanes& out) const override {
        if (region.empty()) {
            out.value = cv::Mat::zeros(std::max(region.height, 0), std::max(region.width, 0), CV_32FC1);
            out.alpha = out.value;
            return true;
        }
        const cv::Rect grown(region.x - 1, region.y - 1, region.width + 2, region.height + 2);
        cif::GreyPlanes in;
        if (renderInput(grown, info, &in).empty() && in.value.empty()) {
            return false;
        }
        out.value.create(region.size(), CV_32FC1);
        out.alpha = in.alpha.empty() ? cv::Mat() : in.alpha(cv::Rect(1, 1, region.width, region.height));
        cv::parallel_for_(cv::Range(0, region.height), [&](const cv::Range& rows) {
            for (int r = rows.start; r < rows.end; ++r) {
                cleanRow(in.value.ptr<float>(r), in.value.ptr<float>(r + 1), in.value.ptr<float>(r + 2), 1,
                         region.width, threshold_, out.value.ptr<float>(r), 1);
            }
        });
        return true;
    }

private:
    // The input over `grown`, transparent outside its extent. With `grey` the input is asked for one channel;
    // an empty result with empty planes means it works in colour.
    cv::Mat renderInput(const cv::Rect& grown, const cif::RenderInfo& info, cif::GreyPlanes* grey) const {
        const gfx::Rect& e = input_.extent();
        cv::Rect inside = grown;
        if (!e.isInfinite()) {
            inside &= cif::pixelRegion(e);
        }
        const int type = grey ? CV_32FC1 : CV_32FC4;
        if (!input_.node() || inside.empty()) {
            if (grey) {
                grey->value = cv::Mat::zeros(grown.size(), type);
                grey->alpha = grey->value;
                return grey->value;
            }
            return cv::Mat::zeros(grown.size(), type);
        }
        if (grey) {
            cif::GreyPlanes part;
            if (!input_.node()->renderGrey(inside, info, part)) {
                return {};
            }
            if (inside == grown) {
                *grey = part;
                return grey->value;
            }
            const cv::Rect at = inside - grown.tl();
            grey->value = cv::Mat::zeros(grown.size(), type);
            grey->alpha = cv::Mat::zeros(grown.size(), type);
            part.value.copyTo(grey->value(at));
            if (part.alpha.empty()) {
                grey->alpha(at).setTo(1.0f);
            } else {
                part.alpha.copyTo(grey->alpha(at));
            }
            return grey->value;
        }
        cv::Mat part = input_.node()->render(inside, info);
        if (inside == grown) {
            return part;
        }
        cv::Mat full = cv::Mat::zeros(grown.size(), type);
        part.copyTo(full(inside - grown.tl()));
        return full;
    }

    cif::Image input_;
    float threshold_;
};

} // namespace

cif::Image VDCleanupKernel::apply(const cif::Image& image, float threshold) const {
    return cif::Image::withNode(std::make_shared<CleanupNode>(image, threshold), image.extent());
}

VDCleanupFilter::VDCleanupFilter() {
    static std::once_flag once;
    std::call_once(once, [] {
        static const VDCleanupKernel kernel;
        sharedKernel.store(&kernel);
    });
    inputThreshold_ = 0.5f;
}

void VDCleanupFilter::setNilValueForKey(const std::string& key) {
    if (key == "inputThreshold") {
        inputThreshold_ = 0.0f;
    }
}

std::optional<cif::Image> VDCleanupFilter::outputImage() const {
    const VDCleanupKernel* k = kernel();
    std::optional<cif::Image> input = inputImage();
    if (!k || !input) {
        return std::nullopt;
    }
    return k->apply(*input, inputThreshold_);
}

const VDCleanupKernel* VDCleanupFilter::kernel() {
    return sharedKernel.load();
}

namespace {

// The band pixels of a finished 8-bit grey page that become paper, as (x, y); empty for other formats.
std::vector<std::pair<long, long>> borderPixelsToClear(const gfx::Bitmap& page) {
    std::vector<std::pair<long, long>> cleared;
    if (page.bitsPerPixel() != 8 || page.numberOfColorComponents() != 1 || page.hasAlpha()) {
        return cleared;
    }
    const auto w = static_cast<long>(page.width()), h = static_cast<long>(page.height());
    if (w < 1 || h < 1) {
        return cleared;
    }
    constexpr std::uint8_t kInk = 128;
    const long band =
        std::min(static_cast<long>(std::ceil(0.01 * static_cast<double>(std::max(w, h)))), (std::min(w, h) + 1) / 2);
    auto depth = [&](long x, long y) { return std::min(std::min(x, w - 1 - x), std::min(y, h - 1 - y)); };
    auto at = [&](long x, long y) { return page.row(static_cast<std::size_t>(y))[x]; };
    // kept: ink of the band that continues a stroke from inside, and all ink on the band's inner edge. Only pixels
    // down to that edge (depth `band`) are ever looked at, so on a page larger than twice the band the marks are
    // kept for that frame alone: the top and bottom strips of rows, then the left and right ends of the rows
    // between them.
    const long m = band + 1;
    const bool frame = w >= 2 * m && h >= 2 * m;
    std::vector<std::uint8_t> kept(static_cast<std::size_t>(frame ? 2 * m * w + (h - 2 * m) * 2 * m : w * h), 0);
    auto keptAt = [&](long x, long y) -> std::uint8_t& {
        if (!frame || y < m) {
            return kept[static_cast<std::size_t>(y * w + x)];
        }
        if (y >= h - m) {
            return kept[static_cast<std::size_t>((y - h + 2 * m) * w + x)];
        }
        const long side = x < m ? x : x - (w - 2 * m);
        return kept[static_cast<std::size_t>(2 * m * w + (y - m) * 2 * m + side)];
    };
    // The band's inner edge: the whole rows at depth `band`, and the two ends of the rows between them.
    for (long y = band; y < h - band; ++y) {
        if (y == band || y == h - 1 - band) {
            for (long x = band; x < w - band; ++x) {
                keptAt(x, y) = at(x, y) < kInk;
            }
            continue;
        }
        if (band < w - band) {
            keptAt(band, y) = at(band, y) < kInk;
        }
        if (w - 1 - band > band) {
            keptAt(w - 1 - band, y) = at(w - 1 - band, y) < kInk;
        }
    }
    // The ring of pixels at each depth, from the innermost ring of the band out to the border.
    auto forRing = [&](long k, auto&& visit) {
        for (long x = k; x < w - k; ++x) {
            visit(x, k);
            if (h - 1 - k != k) {
                visit(x, h - 1 - k);
            }
        }
        for (long y = k + 1; y < h - 1 - k; ++y) {
            visit(k, y);
            if (w - 1 - k != k) {
                visit(w - 1 - k, y);
            }
        }
    };
    for (long k = band - 1; k >= 0; --k) {
        forRing(k, [&](long x, long y) {
            if (at(x, y) >= kInk) {
                return;
            }
            for (long dy = -1; dy <= 1; ++dy) {
                for (long dx = -1; dx <= 1; ++dx) {
                    const long nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < w && ny < h && depth(nx, ny) == k + 1 && keptAt(nx, ny)) {
                        keptAt(x, y) = 1;
                        return;
                    }
                }
            }
        });
    }
    // Ink of the band that is not kept becomes paper, and so does any grey that is not the rim of kept ink.
    for (long k = 0; k < band; ++k) {
        forRing(k, [&](long x, long y) {
            if (at(x, y) == 255 || keptAt(x, y)) {
                return;
            }
            if (at(x, y) < kInk) {
                cleared.emplace_back(x, y);
                return;
            }
            for (long dy = -1; dy <= 1; ++dy) {
                for (long dx = -1; dx <= 1; ++dx) {
                    const long nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < w && ny < h && keptAt(nx, ny)) {
                        return;
                    }
                }
            }
            cleared.emplace_back(x, y);
        });
    }
    return cleared;
}

void clearPixels(gfx::Bitmap& page, const std::vector<std::pair<long, long>>& cleared) {
    for (const auto& [x, y] : cleared) {
        page.mutableBytes()[static_cast<std::size_t>(y) * page.bytesPerRow() + static_cast<std::size_t>(x)] = 255;
    }
}

} // namespace

gfx::ImageRef VDCleanupFilter::pageWithClearBorder(const gfx::ImageRef& page) {
    if (!page) {
        return page;
    }
    const std::vector<std::pair<long, long>> cleared = borderPixelsToClear(*page);
    if (cleared.empty()) {
        return page;
    }
    auto copy = gfx::Bitmap::create(page->width(), page->height(), 8, page->bitmapInfo(), page->colorSpace());
    if (!copy) {
        return page;
    }
    const auto w = static_cast<std::size_t>(page->width());
    for (std::size_t y = 0; y < page->height(); ++y) {
        std::memcpy(copy->mutableBytes() + y * copy->bytesPerRow(), page->row(y), w);
    }
    clearPixels(*copy, cleared);
    return copy;
}

bool VDCleanupFilter::clearBorder(gfx::Bitmap& page) {
    const std::vector<std::pair<long, long>> cleared = borderPixelsToClear(page);
    clearPixels(page, cleared);
    return !cleared.empty();
}

bool VDCleanupFilter::clearSpecks(gfx::Bitmap& page) {
    if (page.bitsPerPixel() != 8 || page.numberOfColorComponents() != 1 || page.hasAlpha() ||
        std::max(page.width(), page.height()) < kSpeckFreePageLength) {
        return false;
    }
    const cv::Mat pixels(static_cast<int>(page.height()), static_cast<int>(page.width()), CV_8UC1, page.mutableBytes(),
                         page.bytesPerRow());
    // A blob of one or two ink pixels is one whose pixels each have at most one ink neighbour, none of which has
    // more: in a blob of three pixels and more some pixel has two. Worked out on masks rather than blob by blob,
    // which costs a few passes over the page however much ink it holds. The masks cover a band of rows at a time,
    // with the three rows on either side that a row's answer depends on: a page's worth of masks would be several
    // times the page. Each band reads the page as it was (nothing is cleared until every band is done), so the
    // answer is that of one pass over the whole page.
    const cv::Mat square = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    constexpr int kBandRows = 256;
    constexpr int kReach = 3;
    std::vector<cv::Point> cleared;
    cv::Mat ink, counts, lonely, crowded, specks, around, target;
    for (int top = 0; top < pixels.rows; top += kBandRows) {
        const int bottom = std::min(pixels.rows, top + kBandRows);
        const int from = std::max(0, top - kReach);
        const int to = std::min(pixels.rows, bottom + kReach);
        const cv::Mat band = pixels.rowRange(from, to);
        cv::compare(band, 128, ink, cv::CMP_LT);
        cv::boxFilter(ink & 1, counts, CV_8U, cv::Size(3, 3), cv::Point(-1, -1), false, cv::BORDER_CONSTANT);
        lonely = ink & (counts <= 2);
        cv::dilate(ink & ~lonely, crowded, square);
        specks = lonely & ~crowded;
        if (cv::countNonZero(specks.rowRange(top - from, bottom - from)) == 0) {
            continue;
        }
        // The specks and every pixel next to them that is not ink (their anti-aliased rims) become paper.
        cv::dilate(specks, around, square);
        target = specks | (around & ~ink);
        std::vector<cv::Point> points;
        cv::findNonZero(target.rowRange(top - from, bottom - from), points);
        for (const cv::Point& point : points) {
            cleared.emplace_back(point.x, point.y + top);
        }
    }
    for (const cv::Point& point : cleared) {
        page.mutableBytes()[static_cast<std::size_t>(point.y) * page.bytesPerRow() +
                            static_cast<std::size_t>(point.x)] = 255;
    }
    return !cleared.empty();
}
