// Per-pixel image filters over image recipes: dividing a page by its background map (MXNormalizeFilter),
// black or white by a luma threshold (EXBinarizeFilter), the difference of two images (MXDifferenceFilter) and
// the sRGB transfer curve applied or removed (MXLinearTosRGBFilter, MXsRGBToLinearFilter).
//
// Each filter holds its inputs and builds a new recipe on every outputImage() call; nothing is rendered there.
// Each rests on one MXColorKernel, made once per process and shared by every filter of its kind. Kernels see
// the samples as the recipe holds them: premultiplied working values (linear light in a colour-managed
// context). The image inputs may be read and set from several threads; the numbers belong to one caller.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "Graphics/Geometry.h"
#include "ImageFilters/Image.h"

// A per-pixel kernel: a function of the samples of its input images at one position, in the order given, and
// of its number arguments.
class MXColorKernel {
public:
    using Function = cv::Vec4f (*)(const cv::Vec4f* samples, const double* numbers);
    // The same formula for rows of grey samples (premultiplied values, every input grey): `rows[i]` holds `count`
    // values of input i, the results go to `out`; they keep the first input's alpha.
    using GreyFunction = void (*)(const float* const* rows, int count, const double* numbers, float* out);

    MXColorKernel(std::string name, std::size_t sampleCount, std::size_t numberCount, Function function,
                  GreyFunction greyFunction = nullptr);

    const std::string& name() const { return name_; }
    std::size_t sampleCount() const { return sampleCount_; }
    std::size_t numberCount() const { return numberCount_; }
    // The formula for one pixel.
    cv::Vec4f apply(const cv::Vec4f* samples, const double* numbers) const { return function_(samples, numbers); }
    GreyFunction greyFunction() const { return greyFunction_; }

    // A recipe of the kernel over `extent`. Throws NSInvalidArgumentException when the number of images or of
    // numbers is not the kernel's.
    cif::Image applyWithExtent(const gfx::Rect& extent, const std::vector<cif::Image>& images,
                               const std::vector<double>& numbers) const;

private:
    std::string name_;
    std::size_t sampleCount_;
    std::size_t numberCount_;
    Function function_;
    GreyFunction greyFunction_;
};

// An image input that may be read and replaced from several threads.
class MXAtomicImage {
public:
    std::optional<cif::Image> get() const {
        std::lock_guard lock(mutex_);
        return image_;
    }
    void set(std::optional<cif::Image> image) {
        std::lock_guard lock(mutex_);
        image_ = std::move(image);
    }

private:
    mutable std::mutex mutex_;
    std::optional<cif::Image> image_;
};

// A filter's main input image, read and replaced from any thread.
class MXImageInputFilter {
public:
    std::optional<cif::Image> inputImage() const { return inputImage_.get(); }
    void setInputImage(std::optional<cif::Image> image) { inputImage_.set(std::move(image)); }

protected:
    MXAtomicImage inputImage_;
};

// Divides a page by its background map. The brightness comes from the page divided by the map less the noise
// level (at least 0.005 per component); the hue from the plain division; alpha is the page's.
class MXNormalizeFilter : public MXImageInputFilter {
public:
    // The background map, already at the page's extent.
    std::optional<cif::Image> inputReferenceImage() const { return inputReferenceImage_.get(); }
    void setInputReferenceImage(std::optional<cif::Image> image) { inputReferenceImage_.set(std::move(image)); }
    float noiseLevel() const { return noiseLevel_; }
    void setNoiseLevel(float value) { noiseLevel_ = value; }
    float blackAdjustment() const { return blackAdjustment_; }
    void setBlackAdjustment(float value) { blackAdjustment_ = value; }

    // Over the page's extent. Throws NSInvalidArgumentException when either image is missing.
    cif::Image outputImage() const;

    // mx_normalize(sample image, sample timage, float noiseLevel, float blackAdjustment).
    static const MXColorKernel& kernel();

private:
    MXAtomicImage inputReferenceImage_;
    float noiseLevel_ = 0;
    float blackAdjustment_ = 0;
};

// White where 0.3 R + 0.59 G + 0.11 B is above the threshold, else black; alpha is kept.
class EXBinarizeFilter : public MXImageInputFilter {
public:
    double inputThreshold() const { return inputThreshold_; }
    void setInputThreshold(double threshold) { inputThreshold_ = threshold; }
    // Setting a key to no value: "inputThreshold" becomes 0; other keys are ignored.
    void setNilValueForKey(const std::string& key);

    // Over the input's extent; the empty image when there is no input.
    cif::Image outputImage() const;

    // mx_binarize(sample image, float threshold).
    static const MXColorKernel& kernel();

private:
    double inputThreshold_ = 0.1;
};

// A - B in colour (not clamped), with A's alpha.
class MXDifferenceFilter {
public:
    std::optional<cif::Image> inputImageA() const { return inputImageA_.get(); }
    void setInputImageA(std::optional<cif::Image> image) { inputImageA_.set(std::move(image)); }
    std::optional<cif::Image> inputImageB() const { return inputImageB_.get(); }
    void setInputImageB(std::optional<cif::Image> image) { inputImageB_.set(std::move(image)); }

    // Over A's extent; the empty image when an input is missing.
    cif::Image outputImage() const;

    // differenceOp(sample imageA, sample imageB).
    static const MXColorKernel& _differenceKernel();

private:
    MXAtomicImage inputImageA_;
    MXAtomicImage inputImageB_;
};

// The sRGB transfer curve applied to each colour component: 12.92 c below 0.00313, else
// 1.055 c^0.4167 - 0.055.
class MXLinearTosRGBFilter : public MXImageInputFilter {
public:
    cif::Image outputImage() const;
    // lin_to_srgb(sample image).
    static const MXColorKernel& kernel();
};

// The sRGB transfer curve removed: 0.0774 c below 0.04045, else (0.9479 c + 0.05213)^2.4.
class MXsRGBToLinearFilter : public MXImageInputFilter {
public:
    cif::Image outputImage() const;
    // srgb_to_lin(sample image).
    static const MXColorKernel& kernel();
};
