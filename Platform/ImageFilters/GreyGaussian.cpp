#include "ImageFilters/GreyGaussian.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core/utility.hpp>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define CIF_GREY_GAUSSIAN_AVX2 1
#endif

namespace cif {

namespace {

// Kernel weights are in 1/65536.
constexpr int kWeightBits = 16;
// Stored values are working values less kFixedPointGreyBias; the kernel's weighted sum of stored values is that of
// the working values less this, since the weights add up to 1.
constexpr std::int32_t kSumBias = kFixedPointGreyBias << kWeightBits;

// The symmetric kernel as weights of the stored sums s_k = p[x - k] + p[x + k] (s_0 = p[x] alone), two at a time:
// pair g holds the weights of s_2g (low 16 bits) and s_2g+1 (high 16 bits), as the vector unit multiplies
// interleaved neighbours.
struct Kernel {
    int reach = 0;
    std::vector<std::int32_t> pairs;
};

// False when the centre weight does not fit a signed 16-bit lane (sigma under about 0.8).
[[maybe_unused]] bool makeKernel(double sigma, Kernel& kernel) {
    const int reach = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> g(static_cast<std::size_t>(reach) + 1);
    double total = 0;
    for (int k = 0; k <= reach; ++k) {
        g[static_cast<std::size_t>(k)] = std::exp(-0.5 * k * k / (sigma * sigma));
        total += k == 0 ? g[0] : 2 * g[static_cast<std::size_t>(k)];
    }
    // Weights rounded through their sums from the tail inward, so that every partial sum of the kernel, which is
    // what an edge meets, is within half a unit of the exact one; the centre takes what is left.
    std::vector<int> w(static_cast<std::size_t>(reach) + 1);
    long long tail = 0, previous = 0;
    double exact = 0;
    for (int k = reach; k >= 1; --k) {
        exact += g[static_cast<std::size_t>(k)] / total;
        tail = std::llround(exact * (1 << kWeightBits));
        w[static_cast<std::size_t>(k)] = static_cast<int>(tail - previous);
        previous = tail;
    }
    const long long centre = (1LL << kWeightBits) - 2 * tail;
    if (centre <= 0 || centre > 32767) {
        return false;
    }
    w[0] = static_cast<int>(centre);
    kernel.reach = reach;
    kernel.pairs.clear();
    for (int k = 0; k <= reach; k += 2) {
        const int low = w[static_cast<std::size_t>(k)], high = k + 1 <= reach ? w[static_cast<std::size_t>(k) + 1] : 0;
        kernel.pairs.push_back(
            static_cast<std::int32_t>(static_cast<std::uint32_t>(low) | (static_cast<std::uint32_t>(high) << 16)));
    }
    return true;
}

// out[i] = table[in[i]] for i < n (indices within the table). Four at a time, with nothing to reload between them.
template <typename In, typename Out>
void lookUp(const In* __restrict in, Out* __restrict out, int n, const Out* __restrict table) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const Out a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];
        out[i] = a, out[i + 1] = b, out[i + 2] = c, out[i + 3] = d;
    }
    for (; i < n; ++i) {
        out[i] = table[in[i]];
    }
}

#ifdef CIF_GREY_GAUSSIAN_AVX2

inline __attribute__((target("avx2"), always_inline)) __m256i load(const std::int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Adds the weighted pair of sums (a, b) to the 32-bit sums of 16 columns (low: columns 0-3 and 8-11, high: 4-7 and
// 12-15, the order in which unpacking within 128-bit halves leaves them).
inline __attribute__((target("avx2"), always_inline)) void accumulate(__m256i a, __m256i b, std::int32_t pair,
                                                                      __m256i& low, __m256i& high) {
    const __m256i weights = _mm256_set1_epi32(pair);
    low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), weights));
    high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), weights));
}

// The kernel over 16 columns, each tap k read by at(k) (k from -reach to reach).
template <typename At>
inline __attribute__((target("avx2"), always_inline)) void weigh(const Kernel& kernel, At at, __m256i& low,
                                                                 __m256i& high) {
    const int reach = kernel.reach;
    low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
    accumulate(at(0), _mm256_add_epi16(at(-1), at(1)), kernel.pairs[0], low, high);
    int k = 2;
    for (; k + 1 <= reach; k += 2) {
        accumulate(_mm256_add_epi16(at(-k), at(k)), _mm256_add_epi16(at(-k - 1), at(k + 1)),
                   kernel.pairs[static_cast<std::size_t>(k / 2)], low, high);
    }
    if (k == reach) {
        accumulate(_mm256_add_epi16(at(-k), at(k)), _mm256_setzero_si256(),
                   kernel.pairs[static_cast<std::size_t>(k / 2)], low, high);
    }
}

// One row of the horizontal pass: out[x] for x in [0, width16), width16 a multiple of 16, from p[-reach] to
// p[width16 + reach - 1]; stored values in, stored values out, rounded to the nearest.
__attribute__((target("avx2"))) void blurRow(const std::int16_t* p, std::int16_t* out, int width16,
                                             const Kernel& kernel) {
    const __m256i round = _mm256_set1_epi32(1 << (kWeightBits - 1));
    for (int x = 0; x < width16; x += 16) {
        const std::int16_t* q = p + x;
        __m256i low, high;
        weigh(
            kernel, [q](int k) __attribute__((target("avx2"), always_inline)) { return load(q + k); }, low, high);
        // The bias is a whole number of units, so shifting the biased sum rounds as the plain one would.
        low = _mm256_srai_epi32(_mm256_add_epi32(low, round), kWeightBits);
        high = _mm256_srai_epi32(_mm256_add_epi32(high, round), kWeightBits);
        // Unpacking and packing both work within each 128-bit half, so the columns come back in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packs_epi32(low, high));
    }
}

// One row of the vertical pass over rows[0 .. 2 reach] (rows[reach] the output row's own), to encoding-table
// indices int(v * 4096 + 0.5) for x in [0, width16).
__attribute__((target("avx2"))) void blurColumns(const std::int16_t* const* rows, std::int16_t* index, int width16,
                                                 const Kernel& kernel) {
    const std::int16_t* const* centre = rows + kernel.reach;
    // Unbiased sums are working values times 2^16: v * 4096 is such a sum times this.
    const __m256 scale = _mm256_set1_ps(4096.0f / (static_cast<float>(kFixedPointGreyOne) * (1 << kWeightBits)));
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256i bias = _mm256_set1_epi32(kSumBias);
    for (int x = 0; x < width16; x += 16) {
        __m256i low, high;
        weigh(
            kernel, [ centre, x ](int k) __attribute__((target("avx2"), always_inline)) { return load(centre[k] + x); },
            low, high);
        low = _mm256_add_epi32(low, bias), high = _mm256_add_epi32(high, bias);
        low = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(low), scale), half));
        high = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(high), scale), half));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(index + x), _mm256_packs_epi32(low, high));
    }
}

// Buffers of one thread, kept from call to call.
struct Scratch {
    std::vector<std::int16_t> input, ring, index;
    std::vector<const std::int16_t*> rows;
};

// Output rows [top, bottom) of the picture's fixed-point values (top row first), columns [left, left + width).
void blurRows(const cv::Mat& values, const Kernel& kernel, int left, int width, int top, int bottom,
              const std::uint8_t* encodedBytes, std::uint8_t* out, std::size_t rowBytes) {
    thread_local Scratch s;
    const int W = values.cols, H = values.rows;
    const int reach = kernel.reach, span = 2 * reach + 1;
    const int width16 = (width + 15) / 16 * 16;
    s.input.resize(static_cast<std::size_t>(width16 + 2 * reach));
    s.ring.resize(static_cast<std::size_t>(span) * static_cast<std::size_t>(width16));
    s.index.resize(static_cast<std::size_t>(width16));
    s.rows.resize(static_cast<std::size_t>(span));
    auto clampRow = [H](int y) { return std::clamp(y, 0, H - 1); };
    auto slot = [&](int y) { return s.ring.data() + static_cast<std::size_t>(y % span) * width16; };
    // Picture rows enter the ring, blurred across, as the output rows come to need them; a row leaves it once no
    // later output row reads it.
    int next = clampRow(top - reach);
    for (int y = top; y < bottom; ++y) {
        for (; next <= clampRow(y + reach); ++next) {
            const std::int16_t* row = values.ptr<std::int16_t>(next);
            std::int16_t* p = s.input.data();
            // Columns from left - reach, the picture's edge repeated outward.
            const int from = left - reach, count = width16 + 2 * reach;
            const int inside0 = std::clamp(-from, 0, count), inside1 = std::clamp(W - from, inside0, count);
            std::fill(p, p + inside0, row[0]);
            std::copy(row + from + inside0, row + from + inside1, p + inside0);
            std::fill(p + inside1, p + count, row[W - 1]);
            blurRow(p + reach, slot(next), width16, kernel);
        }
        for (int k = -reach; k <= reach; ++k) {
            s.rows[static_cast<std::size_t>(k + reach)] = slot(clampRow(y + k));
        }
        blurColumns(s.rows.data(), s.index.data(), width16, kernel);
        lookUp(s.index.data(), out + static_cast<std::size_t>(y - top) * rowBytes, width, encodedBytes);
    }
}

#endif

} // namespace

bool fixedPointGaussianAvailable(double sigma) {
#ifdef CIF_GREY_GAUSSIAN_AVX2
    Kernel kernel;
    return __builtin_cpu_supports("avx2") && makeKernel(sigma, kernel);
#else
    (void)sigma;
    return false;
#endif
}

cv::Mat fixedPointGrey(const gfx::Bitmap& bitmap, const std::array<float, 256>& levels) {
    std::array<std::int16_t, 256> fixed{};
    for (std::size_t i = 0; i < fixed.size(); ++i) {
        fixed[i] = static_cast<std::int16_t>(std::lround(std::clamp(levels[i], 0.0f, 1.0f) * kFixedPointGreyOne) -
                                             kFixedPointGreyBias);
    }
    const int w = static_cast<int>(bitmap.width()), h = static_cast<int>(bitmap.height());
    cv::Mat values(h, w, CV_16SC1);
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            lookUp(bitmap.row(static_cast<std::size_t>(y)), values.ptr<std::int16_t>(y), w, fixed.data());
        }
    });
    return values;
}

bool gaussianBlurGreyToBytes(const BlurredGreyBitmap& source, const cv::Rect& region, const std::uint8_t* encodedBytes,
                             std::uint8_t* out, std::size_t rowBytes) {
#ifdef CIF_GREY_GAUSSIAN_AVX2
    const cv::Mat& values = source.values;
    Kernel kernel;
    if (!__builtin_cpu_supports("avx2") || values.type() != CV_16SC1 || region.empty() ||
        (region & cv::Rect(0, 0, values.cols, values.rows)) != region || !makeKernel(source.sigma, kernel)) {
        return false;
    }
    // Recipe rows run bottom-up, stored rows top-down: the region's top output row is this stored row.
    const int top = values.rows - region.y - region.height;
    // Each piece blurs its own reach of rows above and below again; pieces of at least four reaches keep that
    // to a fraction, and twice as many pieces as threads share the work out on a busy machine.
    const int pieces =
        std::clamp(region.height / std::max(1, 4 * kernel.reach), 1, 2 * std::max(1, cv::getNumThreads()));
    cv::parallel_for_(cv::Range(0, pieces), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            const int r0 = region.height * i / pieces, r1 = region.height * (i + 1) / pieces;
            blurRows(values, kernel, region.x, region.width, top + r0, top + r1, encodedBytes,
                     out + static_cast<std::size_t>(r0) * rowBytes, rowBytes);
        }
    });
    return true;
#else
    (void)source, (void)region, (void)encodedBytes, (void)out, (void)rowBytes;
    return false;
#endif
}

} // namespace cif
