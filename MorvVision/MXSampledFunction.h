// MXSampledFunction: a function of one variable on [0, 1] held as S equally spaced samples (sample i stands at
// i / (S - 1)) with K components each, stored sample-major. It holds image histograms as well as tone curves,
// and offers what camera calibration needs: cumulative sums, differences, inverse, composition, linear
// interpolation, histogram moments and least-squares polynomial fits.
//
// Functions live in std::shared_ptr; no locks, one thread at a time per function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/Value.h"
#include "MXImageAdapter.h"

// A run of sample indices.
struct MXSampleRange {
    std::size_t location = 0;
    std::size_t length = 0;
};

class MXSampledFunction {
public:
    using Ref = std::shared_ptr<MXSampledFunction>;

    // S samples of K components, all 0. Throws NSInvalidArgumentException "samples < 1" for S = 0.
    MXSampledFunction(std::size_t sampleCount, std::size_t components);
    // Sample i of component c = bins[c][i] x scale, for K arrays of S counts.
    MXSampledFunction(const std::uint64_t* const* bins, std::size_t components, std::size_t count, float scale);
    MXSampledFunction(const std::uint64_t* bins, std::size_t count, float scale);

    // 256 samples, one component per image component, filled with the adapter's normalised histogram.
    // Throws NSInvalidArgumentException for other than 1 or 4 components of 8 bits.
    static Ref sampleFunctionWithImageAdapterHistogram(const MXImageAdapter& src);

    std::size_t sampleCount() const { return sampleCount_; }
    std::size_t componentCount() const { return componentCount_; }
    // Component c of sample i is at index i x K + c.
    float* sampleValues() { return samples_.data(); }
    const float* sampleValues() const { return samples_.data(); }

    // The histogram of each component: bin k adds count / (width x height) to sample floor(k x S / 256), so the
    // samples of a component sum to 1. Options are not used. Throws NSInvalidArgumentException for an empty
    // adapter, a component count other than K, components other than 8 bits, or S above 256.
    void setWithImageAdapterHistogram(const MXImageAdapter& src, const fnd::Dictionary& options = {});
    // Every component of sample i. Throws "index >= self.sampleCount".
    void setSampleValue(float value, std::size_t index);
    // Sample i = i / (S - 1) in every component (1 for a single sample).
    void setLinearValues();
    // A running maximum from the first sample on, per component.
    void makeMonotonic();

    // Sample floor(S / 2) of the component. Throws "comp >= self.componentCount".
    float middleValueForComponent(std::size_t component) const;
    // Linear interpolation at x of every component into values (K doubles); the end samples outside [0, 1].
    // Throws "self.sampleCount < 2".
    void evaluateAtAbscissaValues(double x, double* values) const;
    float evaluateAtAbscissaComponent(float x, std::size_t component) const;
    // The samples read as a histogram over the abscissae: mean and standard deviation (both 0 when the samples
    // sum to 0 or less). Either pointer may be null.
    void getHistogramMean(float* mean, float* stddev, std::size_t component) const;
    // Smallest and largest sample of the range (clipped to the samples); an empty range gives the largest
    // finite float as minimum and its negative as maximum.
    void getMinMaxRangeComponent(float* min, float* max, MXSampleRange range, std::size_t component) const;
    void getMinMaxComponent(float* min, float* max, std::size_t component) const;
    // Least-squares coefficients c0 .. cd of c0 + c1 x + ... + cd x^d through the samples of the range. False
    // (logged) when LAPACK finds no solution. Throws for degree 0, a range past the samples, fewer samples
    // than coefficients, or no output.
    [[nodiscard]] bool fitSampleRange(MXSampleRange range, std::size_t component, std::size_t degree,
                                      double* coefficients) const;

    // "[" then each sample's components as "%f " followed by ";", then "]".
    std::string description() const;
    // "[" then each component as "%f : %f " (abscissa, value) followed by ";\n" per sample, then "]".
    std::string labeledDescription() const;
    // Runs the block at once on the calling thread.
    void threadedBlock(const std::function<void()>& block) const;

    // The running sum with a leading 0: S + 1 samples.
    Ref integralFunction() const;
    // A leading 0 followed by the S - 1 forward differences: S samples.
    Ref derivativeFunction() const;
    // The inverse of a rising function, S samples. Throws "self.sampleCount < 2".
    Ref inverseFunction() const;
    // another(self(x)) at each abscissa. Throws "another.componentCount != self.componentCount".
    Ref functionByConcatenatingWith(const MXSampledFunction& another) const;
    // Throws an exception named "Not implemented".
    Ref functionByResampling(std::size_t count) const;

private:
    float& at(std::size_t i, std::size_t c) { return samples_[i * componentCount_ + c]; }
    float at(std::size_t i, std::size_t c) const { return samples_[i * componentCount_ + c]; }
    double abscissa(std::size_t i) const {
        return sampleCount_ > 1 ? static_cast<double>(i) / static_cast<double>(sampleCount_ - 1) : 0.0;
    }

    std::size_t sampleCount_ = 0;
    std::size_t componentCount_ = 0;
    std::vector<float> samples_;
};
