// MXCameraResponseCalculator: collects histograms of camera frames taken at known exposure values, derives the
// brightness transfer functions between consecutive exposures, and writes everything as a numeric script to a
// file in the temporary folder for offline analysis.
//
// A calculator is filled from one thread at a time; the array getters hand out copies taken under a lock, so
// a reader on another thread always sees whole arrays.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Graphics/PixelBuffer.h"
#include "MXImageAdapter.h"
#include "MXSampledFunction.h"

class MXCameraResponseCalculator {
public:
    static std::shared_ptr<MXCameraResponseCalculator> cameraResponseCalculator();

    // One histogram (256 samples x 4 components) per frame.
    std::vector<MXSampledFunction::Ref> histograms() const;
    // The cumulative histogram of each frame.
    std::vector<MXSampledFunction::Ref> chistograms() const;
    // Per pair of consecutive frames: a level of the newer frame mapped to the older one's level of the same
    // cumulative share (btfunctions), and the reverse (ibtfunctions).
    std::vector<MXSampledFunction::Ref> btfunctions() const;
    std::vector<MXSampledFunction::Ref> ibtfunctions() const;
    std::vector<double> exposureValues() const;

    // Adds a bi-planar 4:2:0 frame, converted to RGB at the chroma plane's half size. Throws
    // NSInvalidArgumentException for no buffer or a chunky one; a buffer that cannot be locked is logged and
    // adds nothing.
    void addPixelBuffer(gfx::PixelBuffer* pixelBuffer, double exposureValue);
    // Adds a frame given as a 4 x 8-bit adapter.
    void _addResizedRGBAImage(const MXImageAdapter& image, double exposureValue);
    // Writes the collected data to "<machine>_<n>.m" in the temporary folder (n counts calls in this process).
    // Neither argument is used and no polynomial is computed. Returns the file's path.
    std::string computeResponseAsPolynomialOfDegree(std::int64_t degree, double* coefficients);
    // Empties all five arrays.
    void reset();

    // The report's text for the collected data.
    std::string reportText() const;
    // The lower-case hardware name of this machine, as uname reports it.
    static std::string deviceModelName();

private:
    mutable std::mutex mutex_;
    std::vector<MXSampledFunction::Ref> histograms_, chistograms_, btfunctions_, ibtfunctions_;
    std::vector<double> exposureValues_;
};
