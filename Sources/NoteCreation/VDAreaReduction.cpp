#include "VDAreaReduction.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The sums are made of separate multiplications and additions, in OpenCV's order: fusing them would change the last
// bit of some and so some bytes.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

// One input pixel's share of one output pixel along a side: output index, input index (both in channels) and weight.
struct Share {
    int to;
    int from;
    float weight;
};

// The shares along a side of `fromSize` pixels reduced to `toSize` with `scale` = fromSize / toSize, grouped by
// output pixel in increasing order: the partly covered first pixel, the whole ones, the partly covered last one,
// with OpenCV's weights (the share over the cell's width, in double, then made float).
std::vector<Share> sharesOf(int fromSize, int toSize, int channels, double scale) {
    std::vector<Share> shares;
    shares.reserve(static_cast<std::size_t>(fromSize) * 2);
    for (int d = 0; d < toSize; ++d) {
        const double start = d * scale;
        const double end = start + scale;
        const double cellWidth = std::min(scale, fromSize - start);
        int first = static_cast<int>(std::ceil(start)), last = static_cast<int>(std::floor(end));
        last = std::min(last, fromSize - 1);
        first = std::min(first, last);
        if (first - start > 1e-3) {
            shares.push_back({d * channels, (first - 1) * channels, static_cast<float>((first - start) / cellWidth)});
        }
        for (int s = first; s < last; ++s) {
            shares.push_back({d * channels, s * channels, static_cast<float>(1.0 / cellWidth)});
        }
        if (end - last > 1e-3) {
            shares.push_back({d * channels, last * channels,
                              static_cast<float>(std::min(std::min(end - last, 1.0), cellWidth) / cellWidth)});
        }
    }
    return shares;
}

// The shares laid out with the same number for every output pixel (the most any has), so that the sums run without
// a branch on each pixel's count: a pixel with fewer gets shares of weight 0 at its end, which leave its sum as it
// is (a sum of non-negative terms plus 0 is the same float).
struct Table {
    std::vector<Share> shares;
    int perPixel = 0;
};

Table tableOf(const std::vector<Share>& shares, int toSize, int channels) {
    std::vector<int> counts(static_cast<std::size_t>(toSize), 0);
    for (const Share& share : shares) {
        ++counts[static_cast<std::size_t>(share.to / channels)];
    }
    Table table;
    table.perPixel = *std::max_element(counts.begin(), counts.end());
    table.shares.reserve(static_cast<std::size_t>(toSize * table.perPixel));
    std::size_t k = 0;
    for (int d = 0; d < toSize; ++d) {
        const int count = counts[static_cast<std::size_t>(d)];
        for (int i = 0; i < count; ++i) {
            table.shares.push_back(shares[k++]);
        }
        for (int i = count; i < table.perPixel; ++i) {
            table.shares.push_back({d * channels, table.shares.back().from, 0.0f});
        }
    }
    return table;
}

// An input row summed across into `out` (output width x channels floats): each output value starts at 0 and adds
// its shares in order, input value times weight, as OpenCV's row buffer does. The sums are held in named variables,
// not an array, so that they stay in registers.
template <int PerPixel>
void sumAcrossGrey(const std::uint8_t* row, const Share* share, int width, int perPixel, float* out) {
    const int count = PerPixel > 0 ? PerPixel : perPixel;
    for (int d = 0; d < width; ++d) {
        float sum = 0.0f;
        for (int k = 0; k < count; ++k, ++share) {
            sum = sum + static_cast<float>(row[share->from]) * share->weight;
        }
        out[d] = sum;
    }
}

template <int PerPixel>
void sumAcrossColour(const std::uint8_t* row, const Share* share, int width, int perPixel, float* out) {
    const int count = PerPixel > 0 ? PerPixel : perPixel;
    int d = 0;
#if defined(__SSE2__)
    // The three channels of a pixel side by side in one vector, a fourth lane along for the ride: each lane adds
    // its own products in the same order as the scalar sums below. A pixel is read as four bytes, so the last
    // output pixels, whose shares may reach the row's last input pixel, are left to the scalar loop; so is the last
    // float of each output pixel that the four-lane store writes past its three (the next pixel overwrites it).
    const __m128i zero = _mm_setzero_si128();
    for (; d + 2 < width; ++d) {
        __m128 sum = _mm_setzero_ps();
#pragma GCC unroll 4
        for (int k = 0; k < count; ++k, ++share) {
            std::int32_t bytes;
            std::memcpy(&bytes, row + share->from, sizeof bytes);
            const __m128i pixel = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_cvtepi32_ps(pixel), _mm_set1_ps(share->weight)));
        }
        _mm_storeu_ps(out + 3 * d, sum);
    }
#endif
    for (; d < width; ++d) {
        float r = 0.0f, g = 0.0f, b = 0.0f;
        for (int k = 0; k < count; ++k, ++share) {
            const std::uint8_t* from = row + share->from;
            const float weight = share->weight;
            r = r + static_cast<float>(from[0]) * weight;
            g = g + static_cast<float>(from[1]) * weight;
            b = b + static_cast<float>(from[2]) * weight;
        }
        out[3 * d] = r;
        out[3 * d + 1] = g;
        out[3 * d + 2] = b;
    }
}

void sumAcross(const std::uint8_t* row, int channels, const Table& table, int width, float* out) {
    using Sum = void (*)(const std::uint8_t*, const Share*, int, int, float*);
    // The counts of shares a reduction by up to 3 takes get loops of a fixed length; others the general one.
    static constexpr Sum grey[] = {sumAcrossGrey<0>, sumAcrossGrey<1>, sumAcrossGrey<2>, sumAcrossGrey<3>,
                                   sumAcrossGrey<4>};
    static constexpr Sum colour[] = {sumAcrossColour<0>, sumAcrossColour<1>, sumAcrossColour<2>, sumAcrossColour<3>,
                                     sumAcrossColour<4>};
    const int fixed = table.perPixel <= 4 ? table.perPixel : 0;
    (channels == 1 ? grey : colour)[fixed](row, table.shares.data(), width, table.perPixel, out);
}

// sum = weight * row, or (`add`) sum + weight * row, element by element.
void addWeighted(float* sum, const float* row, float weight, int count, bool add) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 w = _mm_set1_ps(weight);
    for (; i + 4 <= count; i += 4) {
        const __m128 term = _mm_mul_ps(w, _mm_loadu_ps(row + i));
        _mm_storeu_ps(sum + i, add ? _mm_add_ps(_mm_loadu_ps(sum + i), term) : term);
    }
#endif
    for (; i < count; ++i) {
        sum[i] = add ? sum[i] + weight * row[i] : weight * row[i];
    }
}

// The sums rounded to the nearest integer, ties to even (the processor's default rounding, as OpenCV's cvRound), and
// saturated to bytes.
void bytesOf(const float* sum, int count, std::uint8_t* out) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= count; i += 8) {
        const __m128i low = _mm_cvtps_epi32(_mm_loadu_ps(sum + i));
        const __m128i high = _mm_cvtps_epi32(_mm_loadu_ps(sum + i + 4));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(_mm_packs_epi32(low, high), low));
    }
#endif
    for (; i < count; ++i) {
        out[i] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lrint(sum[i])), 0, 255));
    }
}

} // namespace

void VDReduceByArea(const cv::Mat& from, cv::Mat& to, int firstChannel) {
    const int channels = from.channels();
    if (from.depth() != CV_8U || to.depth() != CV_8U || (channels != 1 && channels != 3) || firstChannel < 0 ||
        firstChannel + channels > to.channels() || to.cols > from.cols || to.rows > from.rows || to.empty()) {
        throw std::invalid_argument("VDReduceByArea: unsupported layouts or sizes");
    }
    const double scaleX = 1.0 / (static_cast<double>(to.cols) / from.cols);
    const double scaleY = 1.0 / (static_cast<double>(to.rows) / from.rows);
    // Whole-number scales take OpenCV's integer path, whose sums are not the float ones below: it is used as is.
    if (std::abs(scaleX - std::round(scaleX)) < DBL_EPSILON && std::abs(scaleY - std::round(scaleY)) < DBL_EPSILON) {
        cv::Mat reduced;
        cv::resize(from, reduced, to.size(), 0, 0, cv::INTER_AREA);
        if (to.channels() == channels) {
            reduced.copyTo(to);
        } else {
            std::vector<int> pairs;
            for (int c = 0; c < channels; ++c) {
                pairs.insert(pairs.end(), {c, firstChannel + c});
            }
            cv::mixChannels(&reduced, 1, &to, 1, pairs.data(), static_cast<std::size_t>(channels));
        }
        return;
    }
    const Table across = tableOf(sharesOf(from.cols, to.cols, channels, scaleX), to.cols, channels);
    const std::vector<Share> down = sharesOf(from.rows, to.rows, 1, scaleY);
    // Where each output row's shares begin in `down` (the last entry its end).
    std::vector<std::size_t> downStarts(static_cast<std::size_t>(to.rows) + 1, down.size());
    for (std::size_t k = down.size(); k-- > 0;) {
        downStarts[static_cast<std::size_t>(down[k].to)] = k;
    }
    const int width = to.cols * channels;
    const int pixelBytes = to.channels();
    cv::parallel_for_(cv::Range(0, to.rows), [&](const cv::Range& rows) {
        std::vector<float> buffer(static_cast<std::size_t>(width)), sum(static_cast<std::size_t>(width));
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width));
        int summedRow = -1;
        for (int y = rows.start; y < rows.end; ++y) {
            const auto yy = static_cast<std::size_t>(y);
            for (std::size_t k = downStarts[yy]; k < downStarts[yy + 1]; ++k) {
                // An input row at the edge of two output rows is summed across for both with the same result.
                if (down[k].from != summedRow) {
                    const std::uint8_t* row = from.ptr<std::uint8_t>(down[k].from);
                    sumAcross(row, channels, across, to.cols, buffer.data());
                    summedRow = down[k].from;
                }
                addWeighted(sum.data(), buffer.data(), down[k].weight, width, k != downStarts[yy]);
            }
            std::uint8_t* out = to.ptr<std::uint8_t>(y);
            if (pixelBytes == channels) {
                bytesOf(sum.data(), width, out);
                continue;
            }
            bytesOf(sum.data(), width, bytes.data());
            out += firstChannel;
            for (int x = 0; x < to.cols; ++x) {
                for (int c = 0; c < channels; ++c) {
                    out[x * pixelBytes + c] = bytes[static_cast<std::size_t>(x * channels + c)];
                }
            }
        }
    });
}
