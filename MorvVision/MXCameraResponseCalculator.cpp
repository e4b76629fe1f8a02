/*
 * Turns each camera frame into a histogram and a cumulative histogram, and from the second frame
 * on links it to the frame before through two transfer functions. Frames enter as planar buffers,
 * which are shrunk and converted to colour first, or directly as colour adapters. Five arrays
 * guarded by one mutex hold the results: entry k of three of them belongs to frame k, and entry k
 * - 1 of the two transfer arrays to the pair k - 1 and k. The report relies on that alignment.
 */
#include "MXCameraResponseCalculator.h"

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>

#include <sys/utsname.h>

#include "EXDebug.h"
#include "MXAdapterSupport.h"
#include "URLAdditions.h"

// Makes a new, empty calculator on every call; nothing is shared between callers.
std::shared_ptr<MXCameraResponseCalculator> MXCameraResponseCalculator::cameraResponseCalculator() {
    return std::make_shared<MXCameraResponseCalculator>();
}

// The copy is made before the guard releases the mutex. Two getters called in turn lock
// separately, so a frame added in between can make their lengths differ.
std::vector<MXSampledFunction::Ref> MXCameraResponseCalculator::histograms() const {
    std::lock_guard lock(mutex_);
    return histograms_;
}
std::vector<MXSampledFunction::Ref> MXCameraResponseCalculator::chistograms() const {
    std::lock_guard lock(mutex_);
    return chistograms_;
}
std::vector<MXSampledFunction::Ref> MXCameraResponseCalculator::btfunctions() const {
    std::lock_guard lock(mutex_);
    return btfunctions_;
}
std::vector<MXSampledFunction::Ref> MXCameraResponseCalculator::ibtfunctions() const {
    std::lock_guard lock(mutex_);
    return ibtfunctions_;
}
std::vector<double> MXCameraResponseCalculator::exposureValues() const {
    std::lock_guard lock(mutex_);
    return exposureValues_;
}

void MXCameraResponseCalculator::addPixelBuffer(gfx::PixelBuffer* pixelBuffer, double exposureValue) {
    MX_RAISE_ARG_IF(pixelBuffer == nullptr, "pixelBuffer == ((void *)0)");
    MX_RAISE_ARG_IF(!pixelBuffer->isPlanar(), "!CVPixelBufferIsPlanar(pixelBuffer)");
    if (!pixelBuffer->lockBaseAddress(gfx::PixelBuffer::kLockReadOnly)) {
        EXLogError("Could not lock pixelBuffer");
        return;
    }
    // Unlocks on every way out, exceptions included. Being declared before the plane adapters, it
    // is destroyed after them, so they never outlive the lock.
    struct Unlock {
        gfx::PixelBuffer* buffer;
        ~Unlock() { buffer->unlockBaseAddress(gfx::PixelBuffer::kLockReadOnly); }
    } unlock{pixelBuffer};

    const auto luma = MXImageAdapter::imageAdapterWithPixelBuffer(*pixelBuffer, 0);
    const auto chroma = MXImageAdapter::imageAdapterWithPixelBuffer(*pixelBuffer, 1);
    // Halving first and doubling later keeps the luma exactly twice the chroma in both directions,
    // even for odd planes. A 1920 x 1080 frame with 960 x 540 chroma gives 480 x 270 chroma and a
    // 960 x 540 colour image.
    const std::size_t cw = chroma->width() / 2, ch = chroma->height() / 2;
    auto smallChroma = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(cw, ch, 0, 8, 2, kMXImageFormat_16BR);
    auto smallLuma =
        MXImageAdapter::imageAdapterWithAllocatedDataForWidth(2 * cw, 2 * ch, 0, 8, 1, kMXImageFormat_8LUM);
    auto colour = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(2 * cw, 2 * ch, 0, 8, 4, kMXImageFormat_32ARGB);
    MXImageAdapter::resample(*luma, *smallLuma, {});
    MXImageAdapter::resample(*chroma, *smallChroma, {});
    MXImageAdapter::convertLuma(*smallLuma, *smallChroma, *colour, {});
    _addResizedRGBAImage(*colour, exposureValue);
}

void MXCameraResponseCalculator::_addResizedRGBAImage(const MXImageAdapter& image, double exposureValue) {
    // The costly histogram work runs before the lock is taken, so readers wait only for the
    // appends and the transfer functions.
    const auto histogram = MXSampledFunction::sampleFunctionWithImageAdapterHistogram(image);
    const auto cumulative = histogram->integralFunction();
    std::lock_guard lock(mutex_);
    histograms_.push_back(histogram);
    chistograms_.push_back(cumulative);
    exposureValues_.push_back(exposureValue);
    if (chistograms_.size() >= 2) {
        // The new frame is already appended, so its predecessor is the second entry from the end.
        const auto& previous = chistograms_[chistograms_.size() - 2];
        btfunctions_.push_back(cumulative->inverseFunction()->functionByConcatenatingWith(*previous));
        ibtfunctions_.push_back(previous->inverseFunction()->functionByConcatenatingWith(*cumulative));
    }
}

std::string MXCameraResponseCalculator::deviceModelName() {
    struct utsname names {};
    std::string model = uname(&names) == 0 ? names.machine : "unknown";
    for (char& c : model) {
        // The cast matters because tolower is undefined for negative char values.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return model;
}

std::string MXCameraResponseCalculator::reportText() const {
    // Held for the whole text so that all arrays describe the same frames. The locking getters
    // must not be called from here, as the mutex is not recursive.
    std::lock_guard lock(mutex_);
    std::string text;
    for (std::size_t k = 0; k < histograms_.size(); ++k) {
        const int i = static_cast<int>(k);
        text += ex_format("ev%d = %f; \n", i, exposureValues_[k]);
        text += ex_format("hist%d = %s; \n", i, histograms_[k]->description().c_str());
        text += ex_format("chist%d = %s; \n", i, chistograms_[k]->description().c_str());
        if (k >= 1) {
            const float difference =
                static_cast<float>(exposureValues_[k]) - static_cast<float>(exposureValues_[k - 1]);
            text += ex_format("dev%d_%d = %f; \n", i - 1, i, static_cast<double>(difference));
            text += ex_format("brt%d_%d = %s; \n", i - 1, i, btfunctions_[k - 1]->description().c_str());
            text += ex_format("brt%d_%d = %s; \n", i, i - 1, ibtfunctions_[k - 1]->description().c_str());
        }
        // Appended directly rather than through ex_format, so the percent sign stays literal.
        text += "% ======================================= \n\n";
    }
    return text;
}

std::string MXCameraResponseCalculator::computeResponseAsPolynomialOfDegree(std::int64_t, double*) {
    // Atomic, so simultaneous calls get different file names.
    static std::atomic<int> counter{0};
    const int number = counter.fetch_add(1);
    const std::filesystem::path path =
        ex_temporaryFileURLWithName(ex_format("%s_%d.m", deviceModelName().c_str(), number));
    std::error_code ignored;
    // An earlier process may have left a file of this name. The error code overload keeps a failed
    // removal from throwing.
    std::filesystem::remove(path, ignored);
    std::ofstream out(path, std::ios::binary);
    out << reportText();
    return path.string();
}

void MXCameraResponseCalculator::reset() {
    // All five are emptied under one lock, or a report could index past the end of a shorter
    // array.
    std::lock_guard lock(mutex_);
    histograms_.clear();
    chistograms_.clear();
    btfunctions_.clear();
    ibtfunctions_.clear();
    exposureValues_.clear();
}
