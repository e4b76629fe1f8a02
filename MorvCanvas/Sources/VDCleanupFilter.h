// VDCleanupFilter: removes the last grey noise from a cleaned page while keeping the anti-aliased edges of its
// ink. Each pixel whose four neighbours fall on the same side of the threshold as itself is snapped to pure
// black or pure white; a pixel next to a black-and-white boundary keeps its grey value. Only the red channel is
// read (the page is grey); the output is (red, red, red, alpha).
//
// The filter rests on one process-wide kernel, "vd_cleanup", made the first time a filter is created. Filters
// are made per use and build a new recipe on every outputImage() call; nothing is rendered there. The image
// input may be read and set from several threads; the threshold belongs to one caller.
#pragma once

#include <optional>
#include <string>

#include "Graphics/Bitmap.h"
#include "ImageFilters/Image.h"
#include "MXColorKernelFilters.h"

// The clean-up kernel: one sampled image and a float threshold.
class VDCleanupKernel {
public:
    const std::string& name() const { return name_; }
    // The kernel over the image's extent. For each output pixel the input is read at the pixel and at its
    // four neighbours; outside the image's extent a sample is transparent (red 0).
    cif::Image apply(const cif::Image& image, float threshold) const;

private:
    friend class VDCleanupFilter;
    VDCleanupKernel() = default;
    std::string name_ = "vd_cleanup";
};

class VDCleanupFilter {
public:
    // Makes the kernel on first use and sets the threshold to 0.5.
    VDCleanupFilter();

    std::optional<cif::Image> inputImage() const { return inputImage_.get(); }
    void setInputImage(std::optional<cif::Image> image) { inputImage_.set(std::move(image)); }
    float inputThreshold() const { return inputThreshold_; }
    void setInputThreshold(float threshold) { inputThreshold_ = threshold; }
    // Setting a key to no value: "inputThreshold" becomes 0; other keys are ignored.
    void setNilValueForKey(const std::string& key);

    // The kernel applied over the input's extent; nothing without an input or without the kernel.
    std::optional<cif::Image> outputImage() const;

    // The shared kernel, or null before the first filter was made.
    static const VDCleanupKernel* kernel();

    // A finished 8-bit grey page (top row first) whose outer band is paper except where strokes cross it. A crop
    // that reaches a pixel or two past the sheet brings a sliver of table or of the sheet's shaded edge with it,
    // which the cleaning turns into a dark band or a dotted line along the border. The band is the outer 1 % of
    // the page's larger side (at least one pixel) on every side. Ink there (values below 128) is kept only when it
    // continues a stroke from inside the page: a band pixel is kept when it is ink and one of its neighbours one
    // step further in is ink that is kept (or lies inside the band's inner edge), so a stroke may cross the band at
    // any steepness down to 45 degrees while a line along the border is dropped. Every other band pixel becomes
    // white (255), except grey (not ink) that touches kept ink, whose anti-aliased rim it may be. Returns the page
    // itself when nothing changes, else a changed copy; other formats are returned as they are.
    static gfx::ImageRef pageWithClearBorder(const gfx::ImageRef& page);
    // The same clearing done in the page's own pixels, for a page nobody else holds yet (no second page in
    // memory); true when some pixel changed.
    static bool clearBorder(gfx::Bitmap& page);
    // On a finished 8-bit grey page (top row first) whose longer side is kSpeckFreePageLength pixels or more, where
    // the cleaning draws no stroke narrower than two pixels, ink blobs (values below 128, 8-connected) of at most
    // two pixels are grain of the paper or of the photograph: they and the grey around them become white (255).
    // Smaller pages and other formats are left alone. True when some pixel changed.
    static bool clearSpecks(gfx::Bitmap& page);
    static constexpr std::size_t kSpeckFreePageLength = 1200;

private:
    MXAtomicImage inputImage_;
    float inputThreshold_ = 0.5f;
};
