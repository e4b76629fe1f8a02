#include "ImageFilters/GammaRow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define CIF_GAMMA_X86 1
#endif

namespace cif {

float gammaValue(float v, double power) {
    return v < 0 ? v : static_cast<float>(std::pow(static_cast<double>(v), power));
}

#if CIF_GAMMA_X86
namespace {

// The quick way works out v^p in double as 2^(p log2 v) with small tables and short polynomials, to a relative
// error below 1e-12 for |p| <= kMaxPower and results of 2^-125 to 2^127 (the sums in the comments below bound it by
// about 2.1e-13). `std::pow` itself is within one unit of the last place of a double of the exact power. Rounding to
// float then gives the same float from both whenever the quick result lies farther than (1e-12 + 2^-52) of itself
// from the midpoint between two adjacent floats: the exact power and pow's double are then on the same side of that
// midpoint. In units of the last place of a double that is under 1e-12 * 2^53 + 2 < 9100; kMidpointMargin leaves
// room beyond. The values nearer to a midpoint than that (about one in 16 000), and those outside the normal float
// range, go to std::pow.
constexpr double kMaxPower = 8;
constexpr int kMidpointMargin = 1 << 14;

// log2 v = k + log2(m) for v = m 2^k, m in [1, 2), taken as log2(m c) - log2(c) with c from a table by the top
// seven bits of m, so that t = m c - 1 stays within 2^-8. Each c has 28 significant bits, so m c (24 + 28 bits) and
// t are exact; ln(1 + t) by its series up to t^5 is off by under 6e-16, and the sums k + log2(c) + ... by
// under 150 * 2^-52 (|log2 v| < 150 for normal floats).
constexpr int kLogBits = 7;
// 2^y = 2^(i / 32) 2^(y - i / 32) with i the nearest integer to 32 y: 2^(i mod 32 / 32) from a table,
// e^x for |x| = |y - i / 32| ln 2 <= 0.011 by its series up to x^5 (off by under 3e-15 of the result).
constexpr int kExpSteps = 32;

struct Tables {
    // Pairs of c and -log2(c), so that one load gives both.
    alignas(16) double log[1 << kLogBits][2];
    double exp[kExpSteps];
    Tables() {
        for (int j = 0; j < (1 << kLogBits); ++j) {
            const double middle = 1 + (j + 0.5) / (1 << kLogBits);
            const double c = std::ldexp(std::nearbyint(std::ldexp(1 / middle, 28)), -28);
            log[j][0] = c;
            log[j][1] = -std::log2(c);
        }
        for (int j = 0; j < kExpSteps; ++j) {
            exp[j] = std::exp2(static_cast<double>(j) / kExpSteps);
        }
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

// Blocks of up to kBlock values (`quads` fours) raised to `power` into `out`, four at a time in one register, with
// fused multiply-adds (one rounding where a multiplication and an addition would make two, so the error stays
// within the bound); returns the values (bit i for value i) left for std::pow: those the quick way cannot settle,
// and zeros, negatives, subnormals, infinities and NaNs. Only on processors with these instructions.
constexpr int kBlock = 64;

[[gnu::target("avx2,fma")]] std::uint64_t blockOfPowers(const float* in, float* out, int quads, double power,
                                                        const Tables& t) {
    constexpr double kLog2E = 1.4426950408889634;
    constexpr double kLn2 = 0.6931471805599453;
    const __m256d p = _mm256_set1_pd(power);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d shifter = _mm256_set1_pd(6755399441055744.0);
    std::uint64_t left = 0;
    for (int q = 0; q < quads; ++q) {
        const __m128i bits = _mm_castps_si128(_mm_loadu_ps(in + 4 * q));
        const __m128i normal = _mm_and_si128(_mm_cmpgt_epi32(bits, _mm_set1_epi32(0x007FFFFF)),
                                             _mm_cmplt_epi32(bits, _mm_set1_epi32(0x7F800000)));
        const __m128i k = _mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127));
        const __m128 m =
            _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F800000)));
        alignas(16) int rows[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(rows),
                        _mm_and_si128(_mm_srli_epi32(bits, 23 - kLogBits), _mm_set1_epi32((1 << kLogBits) - 1)));
        // Rows 0 and 2 in the low halves, 1 and 3 in the high ones: unpacking gives c and -log2(c) in lane order.
        const __m256d entries02 = _mm256_set_m128d(_mm_load_pd(t.log[rows[2]]), _mm_load_pd(t.log[rows[0]]));
        const __m256d entries13 = _mm256_set_m128d(_mm_load_pd(t.log[rows[3]]), _mm_load_pd(t.log[rows[1]]));
        const __m256d x = _mm256_fmsub_pd(_mm256_cvtps_pd(m), _mm256_unpacklo_pd(entries02, entries13), one);
        __m256d l = _mm256_fmadd_pd(_mm256_set1_pd(1.0 / 5), x, _mm256_set1_pd(-1.0 / 4));
        l = _mm256_fmadd_pd(l, x, _mm256_set1_pd(1.0 / 3));
        l = _mm256_fmadd_pd(l, x, _mm256_set1_pd(-1.0 / 2));
        l = _mm256_fmadd_pd(l, x, one);
        const __m256d log2Rest = _mm256_mul_pd(_mm256_mul_pd(l, x), _mm256_set1_pd(kLog2E));
        const __m256d y = _mm256_mul_pd(
            p, _mm256_add_pd(_mm256_add_pd(_mm256_cvtepi32_pd(k), _mm256_unpackhi_pd(entries02, entries13)), log2Rest));
        const __m256d inRange = _mm256_and_pd(_mm256_cmp_pd(y, _mm256_set1_pd(-125.0), _CMP_GT_OQ),
                                              _mm256_cmp_pd(y, _mm256_set1_pd(127.0), _CMP_LT_OQ));
        const __m256d z = _mm256_mul_pd(y, _mm256_set1_pd(kExpSteps));
        const __m256d shifted = _mm256_add_pd(z, shifter);
        const __m256d f =
            _mm256_mul_pd(_mm256_sub_pd(z, _mm256_sub_pd(shifted, shifter)), _mm256_set1_pd(1.0 / kExpSteps));
        const __m256i i = _mm256_castpd_si256(shifted);
        alignas(32) std::int64_t steps[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(steps), _mm256_and_si256(i, _mm256_set1_epi64x(kExpSteps - 1)));
        const __m256d step = _mm256_set_pd(t.exp[steps[3]], t.exp[steps[2]], t.exp[steps[1]], t.exp[steps[0]]);
        const __m256i scaled =
            _mm256_add_epi64(_mm256_castpd_si256(step), _mm256_slli_epi64(_mm256_srai_epi32(i, 5), 52));
        const __m256d e = _mm256_mul_pd(f, _mm256_set1_pd(kLn2));
        __m256d s = _mm256_fmadd_pd(_mm256_set1_pd(1.0 / 120), e, _mm256_set1_pd(1.0 / 24));
        s = _mm256_fmadd_pd(s, e, _mm256_set1_pd(1.0 / 6));
        s = _mm256_fmadd_pd(s, e, _mm256_set1_pd(1.0 / 2));
        s = _mm256_fmadd_pd(s, e, one);
        s = _mm256_fmadd_pd(s, e, one);
        const __m256d r = _mm256_mul_pd(s, _mm256_castsi256_pd(scaled));
        const __m256i below = _mm256_sub_epi32(_mm256_and_si256(_mm256_castpd_si256(r), _mm256_set1_epi64x(0x1FFFFFFF)),
                                               _mm256_set1_epi64x(0x10000000));
        const __m256i far = _mm256_or_si256(_mm256_cmpgt_epi32(below, _mm256_set1_epi32(kMidpointMargin)),
                                            _mm256_cmpgt_epi32(_mm256_set1_epi32(-kMidpointMargin), below));
        const __m256d settled =
            _mm256_and_pd(inRange, _mm256_castsi256_pd(_mm256_shuffle_epi32(far, _MM_SHUFFLE(2, 2, 0, 0))));
        _mm_storeu_ps(out + 4 * q, _mm256_cvtpd_ps(r));
        const int done = _mm256_movemask_pd(settled) & _mm_movemask_ps(_mm_castsi128_ps(normal));
        left |= static_cast<std::uint64_t>(~done & 0xF) << (4 * q);
    }
    return left;
}

bool quickWayHere() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

} // namespace
#endif

void gammaRow(const float* in, float* out, int n, double power) {
#if CIF_GAMMA_X86
    static const bool quick = quickWayHere();
    if (quick && std::abs(power) <= kMaxPower) {
        const Tables& t = tables();
        // Each block through copies, so that the row may be done in place (std::pow needs the values that could not
        // be settled) and the last values need no lanes beyond the row (they are padded with ones).
        alignas(32) float v[kBlock], o[kBlock];
        for (int i = 0; i < n; i += kBlock) {
            const int count = std::min(kBlock, n - i);
            std::memcpy(v, in + i, sizeof(float) * count);
            std::fill(v + count, v + (count + 3) / 4 * 4, 1.0f);
            std::uint64_t left = blockOfPowers(v, o, (count + 3) / 4, power, t);
            left &= count == kBlock ? ~std::uint64_t(0) : (std::uint64_t(1) << count) - 1;
            for (; left != 0; left &= left - 1) {
                const int j = __builtin_ctzll(left);
                o[j] = gammaValue(v[j], power);
            }
            std::memcpy(out + i, o, sizeof(float) * count);
        }
        return;
    }
#endif
    for (int i = 0; i < n; ++i) {
        out[i] = gammaValue(in[i], power);
    }
}

} // namespace cif
