// MXBackgroundFilter: the paper background of a page image as an image recipe.
// - Detail removal (mode 0): the input shrunk by inputReduction, rendered grey, and run through
//   MXBackgroundProcessor; outputImage() is the grey background map at the reduced size.
// - Illuminance (mode 1): the colour of the paper white per block of 16 x 16 pixels of the reduced input,
//   found at bright, even spots and smoothed with a thin-plate spline; outputWhitesMap() is that map.
//
// The whites map is cached until the input image or the mode changes. A filter is used by one caller at a
// time; outputs are computed on the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Foundation/Value.h"
#include "ImageFilters/Image.h"
#include "MXImageAdapter.h"

using MXBackgroundEstimationMode = std::int64_t;
inline constexpr MXBackgroundEstimationMode MXBackgroundEstimationDetailRemoval = 0;
inline constexpr MXBackgroundEstimationMode MXBackgroundEstimationIlluminance = 1;

// A bright, even spot found by the illuminance estimation.
struct WhiteSample {
    float red = 0, green = 0, blue = 0; // the pixel's components / 255
    float luma = 0;                     // (0.3 R + 0.59 G + 0.11 B) / 255
    float chroma = 0;                   // (max - min of R, G, B) / 255
    std::int32_t x = 0, y = 0;          // column and row in the reduced image
};

class MXBackgroundFilter {
public:
    // inputReduction 1, inputKernelSize 8, mode 0.
    MXBackgroundFilter();
    ~MXBackgroundFilter();
    MXBackgroundFilter(const MXBackgroundFilter&) = delete;
    MXBackgroundFilter& operator=(const MXBackgroundFilter&) = delete;

    const std::optional<cif::Image>& inputImage() const { return inputImage_; }
    // Drops the cached outputs when the image is another recipe than the one held.
    void setInputImage(std::optional<cif::Image> image);
    // Shrink factor of the input, read as an integer (fractions cut off); must be at least 1.
    const std::optional<fnd::Value>& inputReduction() const { return inputReduction_; }
    void setInputReduction(std::optional<fnd::Value> reduction) { inputReduction_ = std::move(reduction); }
    // Size of the closing, handed to the processor's kernelSize.
    const std::optional<fnd::Value>& inputKernelSize() const { return inputKernelSize_; }
    void setInputKernelSize(std::optional<fnd::Value> kernelSize) { inputKernelSize_ = std::move(kernelSize); }
    MXBackgroundEstimationMode mode() const { return mode_; }
    // Drops the cached outputs when the mode changes.
    void setMode(MXBackgroundEstimationMode mode);

    void invalidateOutputs();
    // The cached whites map of the illuminance mode, if any.
    const std::optional<cif::Image>& cachedWhitesMap() const { return whitesMap_; }

    // The input scaled by floor(w / r) / w and floor(h / r) / h, r being the reduction: exactly
    // floor(w / r) x floor(h / r) pixels. Nothing without an input, for r below 1 or above either side.
    std::optional<cif::Image> reducedInput() const;

    // The grey background map at the reduced size. Throws NSInternalInconsistencyException
    // "self.mode != MXBackgroundEstimationDetailRemoval" in another mode, NSInvalidArgumentException when an
    // input is missing or the reduction is below 1, and NSInternalInconsistencyException "w == 0 || h == 0"
    // when the reduction leaves no image.
    cif::Image outputImage() const;
    // The whites map (one BGRA pixel per 16 x 16 block of the reduced input), estimated anew on every call.
    // Throws NSInternalInconsistencyException "self.mode != MXBackgroundEstimationIlluminance" in another mode.
    cif::Image outputWhitesMap();
    // Estimates and caches the whites map; throws as outputImage() for missing inputs.
    void updateIlluminanceMaps();

    // The whites estimation on a 32ARGB source, which it closes (3 x 3 maximum, then minimum) in place.
    // Writes the whites adapter (32BGRA, blocks wide x blocks high) when `whitesAdapter` is given.
    void getIlluminanceMapsForSource(MXImageAdapter& source, MXImageAdapter::Ref* whitesAdapter) const;

    // The samples of the illuminance estimation, one list per 16 x 16 block in row-major block order.
    static std::vector<std::vector<WhiteSample>> whiteSamples(const MXImageAdapter& source);

    // What imageAdapterWithCIImage makes of the image with the options, rendered a band of rows at a time; the
    // image is its input shrunk by `reduction`, which sets how many of its rows make a band.
    static MXImageAdapter::Ref renderInBands(const cif::Image& image, const fnd::Dictionary& options,
                                             std::int64_t reduction = 1);
    // A grey recipe rendered on one channel into an 8-bit grey adapter (device grey); null when the recipe works
    // in colour somewhere.
    static MXImageAdapter::Ref renderGrey(const cif::Image& image, std::int64_t reduction = 1);
    // Rows of a band of the extent when each of its pixels reads reduction x reduction pixels of the input.
    static std::size_t bandRowsOf(const gfx::Rect& extent, std::int64_t reduction);

private:
    std::int64_t checkedReduction() const;

    std::optional<cif::Image> inputImage_;
    std::optional<fnd::Value> inputReduction_;
    std::optional<fnd::Value> inputKernelSize_;
    MXBackgroundEstimationMode mode_ = MXBackgroundEstimationDetailRemoval;
    std::optional<cif::Image> whitesMap_;
};
