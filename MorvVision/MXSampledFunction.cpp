/*
 * Keeps a curve or histogram as one flat float array and computes on it. The constructors from
 * counts delegate to the plain one, so the array is sized and zeroed before samples are written.
 * The setters and makeMonotonic change the samples in place, while the integral, derivative,
 * inverse and composition return a new function and leave their source as it was. Composition
 * rests on the linear interpolation of evaluateAtAbscissaValues, which needs at least two samples.
 * Sample access through at() checks nothing, so methods that take an index or component must test
 * it first.
 */
#include "MXSampledFunction.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>

#include <lapacke.h>

#include "EXDebug.h"
#include "MXAdapterSupport.h"
#include "MorvCore/Xerbla.h"

MXSampledFunction::MXSampledFunction(std::size_t sampleCount, std::size_t components)
    : sampleCount_(sampleCount), componentCount_(components) {
    MX_RAISE_ARG_IF(sampleCount < 1, "samples < 1");
    samples_.assign(sampleCount * components, 0.0f);
}

// Gathers K separate count arrays into the interleaved layout; each must hold at least `count`
// entries. Counts become float before scaling, so those above 2^24 may be rounded.
MXSampledFunction::MXSampledFunction(const std::uint64_t* const* bins, std::size_t components, std::size_t count,
                                     float scale)
    : MXSampledFunction(count, components) {
    for (std::size_t c = 0; c < components; ++c) {
        for (std::size_t i = 0; i < count; ++i) {
            at(i, c) = static_cast<float>(bins[c][i]) * scale;
        }
    }
}

// The address of the parameter serves as an array of one pointer; it stays valid for the whole
// delegated call.
MXSampledFunction::MXSampledFunction(const std::uint64_t* bins, std::size_t count, float scale)
    : MXSampledFunction(&bins, 1, count, scale) {}

MXSampledFunction::Ref MXSampledFunction::sampleFunctionWithImageAdapterHistogram(const MXImageAdapter& src) {
    MX_RAISE_ARG_IF(!(src.componentsPerPixel() == 1 || src.componentsPerPixel() == 4),
                    "!(src.componentsPerPixel == 1 || src.componentsPerPixel == 4)");
    MX_RAISE_ARG_IF(src.bitsPerComponent() != 8, "src.bitsPerComponent != 8");
    // With 256 samples, histogram bin k lands exactly on sample k, so no bins are merged.
    auto function = std::make_shared<MXSampledFunction>(256, src.componentsPerPixel());
    function->setWithImageAdapterHistogram(src);
    return function;
}

// Counts first and writes afterwards: a refused adapter leaves the earlier samples unchanged.
void MXSampledFunction::setWithImageAdapterHistogram(const MXImageAdapter& src, const fnd::Dictionary&) {
    // Either side 0 leaves no pixel to count, and the shares would divide by zero.
    MX_RAISE_ARG_IF(src.width() == 0 || src.height() == 0, "src.width == 0 || src.height == 0");
    MX_RAISE_ARG_IF(src.componentsPerPixel() != componentCount_ || src.bitsPerComponent() != 8,
                    "src.componentsPerPixel != self.componentCount || src.bitsPerComponent != 8");
    // With more samples than bins some samples would never be reached, leaving gaps in the
    // histogram.
    MX_RAISE_ARG_IF(sampleCount_ > 256, "self.sampleCount > 256");
    const std::size_t k = componentCount_;
    MX_RAISE_ARG_IF(k != 1 && k != 4, "1");

    // Whole 64-bit counts stay exact; a float counter raised by 1 would stop growing at 16777216.
    std::vector<std::array<std::uint64_t, 256>> bins(k);
    for (auto& b : bins) {
        b.fill(0);
    }
    for (std::size_t y = 0; y < src.height(); ++y) {
        // Rows are stepped by bytesPerRow, not width x k, since a row may end in padding.
        const auto* row = static_cast<const std::uint8_t*>(src.imageData()) + y * src.bytesPerRow();
        for (std::size_t x = 0; x < src.width(); ++x) {
            for (std::size_t c = 0; c < k; ++c) {
                ++bins[c][row[x * k + c]];
            }
        }
    }
    const double pixels = static_cast<double>(src.width()) * static_cast<double>(src.height());
    // The loop below adds to the samples, so values from an earlier use must be cleared first.
    std::fill(samples_.begin(), samples_.end(), 0.0f);
    for (std::size_t c = 0; c < k; ++c) {
        for (std::size_t bin = 0; bin < 256; ++bin) {
            // Several bins may share a sample, hence the addition. With 64 samples, bins 0 to 3 go
            // to sample 0, and bin 255 goes to 255 x 64 / 256 = 63, the last one.
            at(bin * sampleCount_ / 256, c) += static_cast<float>(static_cast<double>(bins[c][bin]) / pixels);
        }
    }
}

void MXSampledFunction::setSampleValue(float value, std::size_t index) {
    MX_RAISE_ARG_IF(index >= sampleCount_, "index >= self.sampleCount");
    for (std::size_t c = 0; c < componentCount_; ++c) {
        at(index, c) = value;
    }
}

void MXSampledFunction::setLinearValues() {
    // Five samples give a step of 0.25. The 0 for a single sample only avoids a division by zero,
    // as the loop sets that sample to 1.
    const double step = sampleCount_ > 1 ? 1.0 / static_cast<double>(sampleCount_ - 1) : 0.0;
    double value = 0.0;
    for (std::size_t i = 0; i < sampleCount_; ++i, value += step) {
        // The sum drifts; the last sample is exactly 1.
        const float v = i + 1 == sampleCount_ ? 1.0f : static_cast<float>(value);
        for (std::size_t c = 0; c < componentCount_; ++c) {
            at(i, c) = v;
        }
    }
}

// Each sample is compared with a predecessor that has already been raised, so one forward pass is
// enough: 0.2, 0.5, 0.3, 0.6 becomes 0.2, 0.5, 0.5, 0.6. The order of i must stay ascending.
void MXSampledFunction::makeMonotonic() {
    for (std::size_t i = 1; i < sampleCount_; ++i) {
        for (std::size_t c = 0; c < componentCount_; ++c) {
            at(i, c) = std::max(at(i, c), at(i - 1, c));
        }
    }
}

float MXSampledFunction::middleValueForComponent(std::size_t component) const {
    MX_RAISE_ARG_IF(component >= componentCount_, "comp >= self.componentCount");
    // For an even count this is the sample just above the middle: of 256 samples it is number 128,
    // at abscissa 128 / 255.
    return at(sampleCount_ / 2, component);
}

void MXSampledFunction::evaluateAtAbscissaValues(double x, double* values) const {
    MX_RAISE_ARG_IF(sampleCount_ < 2, "self.sampleCount < 2");
    const double last = static_cast<double>(sampleCount_ - 1);
    const double t = last * x;
    if (!(t > 0)) { // also for a position that is not a number
        for (std::size_t c = 0; c < componentCount_; ++c) {
            values[c] = at(0, c);
        }
    } else if (t >= last) {
        for (std::size_t c = 0; c < componentCount_; ++c) {
            values[c] = at(sampleCount_ - 1, c);
        }
    } else {
        // Here 0 < t < last, so i + 1 is still a valid sample; the branches above guarantee it.
        // With 5 samples and x = 0.3, t is 1.2, and the result lies 0.2 of the way from sample 1
        // to sample 2.
        const auto i = static_cast<std::size_t>(std::floor(t));
        const double f = t - static_cast<double>(i);
        for (std::size_t c = 0; c < componentCount_; ++c) {
            const double a = at(i, c), b = at(i + 1, c);
            values[c] = a + f * (b - a);
        }
    }
}

float MXSampledFunction::evaluateAtAbscissaComponent(float x, std::size_t component) const {
    MX_RAISE_ARG_IF(component >= componentCount_, "comp >= self.componentCount");
    // The evaluation writes every component, so the buffer needs room for all K even though one is
    // returned.
    std::vector<double> values(componentCount_);
    evaluateAtAbscissaValues(x, values.data());
    return static_cast<float>(values[component]);
}

// Dividing by the total means the samples need not sum to 1. Samples 1, 0, 1 stand at 0, 0.5 and
// 1: the total is 2, the mean 0.5 and the deviation sqrt(0.5 - 0.25) = 0.5.
void MXSampledFunction::getHistogramMean(float* mean, float* stddev, std::size_t component) const {
    MX_RAISE_ARG_IF(component >= componentCount_, "comp >= self.componentCount");
    double total = 0, first = 0, second = 0;
    for (std::size_t i = 0; i < sampleCount_; ++i) {
        const double h = at(i, component), x = abscissa(i);
        total += h;
        first += x * h;
        second += x * x * h;
    }
    double m = 0, s = 0;
    if (total > 0) {
        m = first / total;
        // Rounding can push the variance of a very narrow histogram slightly below 0, where the
        // square root would give NaN.
        s = std::sqrt(std::max(0.0, second / total - m * m));
    }
    if (mean) {
        *mean = static_cast<float>(m);
    }
    if (stddev) {
        *stddev = static_cast<float>(s);
    }
}

void MXSampledFunction::getMinMaxRangeComponent(float* min, float* max, MXSampleRange range,
                                                std::size_t component) const {
    MX_RAISE_ARG_IF(component >= componentCount_, "comp >= self.componentCount");
    // Starting from the opposite extremes lets the first number replace both. NaN samples fail the
    // comparisons and are passed over.
    float lo = std::numeric_limits<float>::max(), hi = -std::numeric_limits<float>::max();
    // Comparing the length with what remains avoids overflow in location + length. With 10
    // samples, location 8 and length 5, only 2 remain, so the end is 10. A location past the
    // samples leaves the loop nothing to visit.
    const std::size_t end = range.length > sampleCount_ - std::min(range.location, sampleCount_)
                                ? sampleCount_
                                : range.location + range.length;
    for (std::size_t i = range.location; i < end; ++i) {
        lo = std::min(lo, at(i, component));
        hi = std::max(hi, at(i, component));
    }
    if (min) {
        *min = lo;
    }
    if (max) {
        *max = hi;
    }
}

void MXSampledFunction::getMinMaxComponent(float* min, float* max, std::size_t component) const {
    getMinMaxRangeComponent(min, max, MXSampleRange{0, sampleCount_}, component);
}

bool MXSampledFunction::fitSampleRange(MXSampleRange range, std::size_t component, std::size_t degree,
                                       double* coefficients) const {
    MX_RAISE_ARG_IF(degree < 1, "degree < 1");
    // Subtracting only after the length is known to fit keeps this test free of unsigned
    // wraparound.
    MX_RAISE_ARG_IF(range.length > sampleCount_ || range.location > sampleCount_ - range.length,
                    "range.location + range.length > self.sampleCount");
    const std::size_t m = range.length, n = degree + 1;
    MX_RAISE_ARG_IF(m < n, "m<n");
    MX_RAISE_ARG_IF(coefficients == nullptr, "coefs == NULL");
    MX_RAISE_ARG_IF(component >= componentCount_, "comp >= self.componentCount");
    // LAPACK takes its sizes as 32-bit integers.
    MX_RAISE_ARG_IF(m > std::size_t(std::numeric_limits<lapack_int>::max() / 2), "m > INT_MAX / 2");

    // The least workspace dgels accepts for one right-hand side. As m >= n here, it comes to 2n: 6
    // doubles for a quadratic.
    const std::size_t lwork = std::min(m, n) + std::max<std::size_t>(std::min(m, n), 1);
    std::vector<double> a, b, work;
    try {
        a.assign(m * n, 0.0);
        b.assign(std::max(m, n), 0.0);
        work.assign(lwork, 0.0);
    } catch (const std::bad_alloc&) {
        throw fnd::Exception("NSMallocException", "a == NULL || b == NULL || work == NULL");
    }
    // At least 1, because the checks above require a range of two or more samples.
    const double last = static_cast<double>(sampleCount_ - 1);
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t t = range.location + i;
        // The abscissa is that of the whole function, not of the range, so the coefficients apply
        // to the same x as evaluateAtAbscissaValues.
        const double x = static_cast<double>(t) / last;
        double power = 1.0;
        for (std::size_t j = 0; j < n; ++j, power *= x) {
            // Row i holds the powers of x, one per column: for degree 2 and x = 0.5 these are 1,
            // 0.5 and 0.25, placed m entries apart.
            a[j * m + i] = power; // column-major, leading dimension m
        }
        b[i] = at(t, component);
    }
    MorvCore::clearLapackArgumentError();
    const lapack_int info =
        LAPACKE_dgels_work(LAPACK_COL_MAJOR, 'N', static_cast<lapack_int>(m), static_cast<lapack_int>(n), 1, a.data(),
                           static_cast<lapack_int>(m), b.data(), static_cast<lapack_int>(std::max(m, n)), work.data(),
                           static_cast<lapack_int>(lwork));
    // A positive value reports a matrix without full rank, a negative one an illegal argument.
    // Either way the caller's coefficients are left unwritten.
    if (info != 0) {
        EXLogVerbose("Could not compute least square solution...");
        return false;
    }
    // dgels overwrites b, which held the samples, with the solution in its first n entries.
    std::copy(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n), coefficients);
    return true;
}

// Two samples 0 and 1 of one component give "[0.000000 ;1.000000 ;]".
std::string MXSampledFunction::description() const {
    std::string text = "[";
    for (std::size_t i = 0; i < sampleCount_; ++i) {
        for (std::size_t c = 0; c < componentCount_; ++c) {
            text += ex_format("%f ", static_cast<double>(at(i, c)));
        }
        text += ";";
    }
    return text + "]";
}

// The abscissa is repeated before each component, not written once per sample.
std::string MXSampledFunction::labeledDescription() const {
    std::string text = "[";
    for (std::size_t i = 0; i < sampleCount_; ++i) {
        for (std::size_t c = 0; c < componentCount_; ++c) {
            text += ex_format("%f : %f ", abscissa(i), static_cast<double>(at(i, c)));
        }
        text += ";\n";
    }
    return text + "]";
}

void MXSampledFunction::threadedBlock(const std::function<void()>& block) const {
    // Calling an empty std::function would throw std::bad_function_call, so an empty block is
    // skipped.
    if (block) {
        block();
    }
}

// A plain sum, not scaled by the sample spacing: 0.25, 0.5, 0.25 becomes 0, 0.25, 0.75, 1. The
// leading 0 comes from the constructor, and the extra sample shifts the abscissae, as sample i now
// stands at i / S.
MXSampledFunction::Ref MXSampledFunction::integralFunction() const {
    auto result = std::make_shared<MXSampledFunction>(sampleCount_ + 1, componentCount_);
    for (std::size_t c = 0; c < componentCount_; ++c) {
        for (std::size_t i = 0; i < sampleCount_; ++i) {
            result->at(i + 1, c) = result->at(i, c) + at(i, c);
        }
    }
    return result;
}

// Differences are not divided by the sample spacing: 0, 0.25, 0.75, 1 gives 0, 0.25, 0.5, 0.25.
// Sample 0 keeps the constructor's 0.
MXSampledFunction::Ref MXSampledFunction::derivativeFunction() const {
    auto result = std::make_shared<MXSampledFunction>(sampleCount_, componentCount_);
    for (std::size_t c = 0; c < componentCount_; ++c) {
        for (std::size_t i = 0; i + 1 < sampleCount_; ++i) {
            result->at(i + 1, c) = at(i + 1, c) - at(i, c);
        }
    }
    return result;
}

// For each output level y, finds the first sample k that reaches y and interpolates the abscissa
// between k - 1 and k. Samples 0, 0.25, 1 at y = 0.5 give k = 2 and (1 + 0.25 / 0.75) / 2, about
// 0.667.
MXSampledFunction::Ref MXSampledFunction::inverseFunction() const {
    MX_RAISE_ARG_IF(sampleCount_ < 2, "self.sampleCount < 2");
    auto result = std::make_shared<MXSampledFunction>(sampleCount_, componentCount_);
    const double last = static_cast<double>(sampleCount_ - 1);
    for (std::size_t c = 0; c < componentCount_; ++c) {
        // k carries over from one y to the next because y only grows, so a component takes a
        // single walk. This relies on rising samples; makeMonotonic can establish that.
        std::size_t k = 1;
        for (std::size_t j = 0; j < sampleCount_; ++j) {
            const double y = static_cast<double>(j) / last;
            while (k < sampleCount_ && at(k, c) < y) {
                ++k;
            }
            // Stays 1 when no sample from k on reaches y, as for a curve that ends below it.
            double out = 1.0;
            if (k < sampleCount_) {
                const double lo = at(k - 1, c), hi = at(k, c);
                // The test on hi and lo avoids a division by zero when the first two samples are
                // equal; the lower abscissa is then taken.
                out = hi > lo ? (static_cast<double>(k - 1) + (y - lo) / (hi - lo)) / last
                              : static_cast<double>(k - 1) / last;
            }
            result->at(j, c) = static_cast<float>(out);
        }
    }
    return result;
}

// Component c of this function feeds component c of the other. The sample counts may differ, but
// both must be at least 2 or the evaluation throws. Values of this function outside [0, 1] take
// the other's end samples.
MXSampledFunction::Ref MXSampledFunction::functionByConcatenatingWith(const MXSampledFunction& another) const {
    MX_RAISE_ARG_IF(another.componentCount_ != componentCount_, "another.componentCount != self.componentCount");
    auto result = std::make_shared<MXSampledFunction>(sampleCount_, componentCount_);
    for (std::size_t i = 0; i < sampleCount_; ++i) {
        const auto x = static_cast<float>(abscissa(i));
        for (std::size_t c = 0; c < componentCount_; ++c) {
            result->at(i, c) = another.evaluateAtAbscissaComponent(evaluateAtAbscissaComponent(x, c), c);
        }
    }
    return result;
}

MXSampledFunction::Ref MXSampledFunction::functionByResampling(std::size_t) const {
    throw fnd::Exception("Not implemented", "1");
}
