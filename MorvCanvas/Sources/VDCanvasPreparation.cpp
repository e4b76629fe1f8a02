// Preparing a canvas from a picture or as an empty page, and the recipes that clean a photographed page
// against its paper background.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>

#include "DictionaryAdditions.h"
#include "EXDebug.h"
#include "Foundation/DispatchGroup.h"
#include "Foundation/DispatchQueue.h"
#include "ImageFilters/Context.h"
#include "ImageIO.h"
#include "ImageOperations.h"
#include "MXBackgroundFilter.h"
#include "MXColorKernelFilters.h"
#include "MXStrokeContrastFilter.h"
#include "VDCanvas+Drawing.h"
#include "VDCanvas.h"
#include "VDCleanupFilter.h"
#include "ValueAdditions.h"

namespace {

float floatOption(const fnd::Dictionary& options, const char* key, float fallback) {
    auto it = options.find(key);
    return it == options.end() || !it->second.isNumber() ? fallback : float(it->second.doubleValue());
}

[[noreturn]] void raise(const char* name, const char* reason) {
    throw fnd::Exception(name, reason);
}

bool isPlainGrey(const gfx::ImageRef& image) {
    return image && image->bitsPerPixel() == 8 && image->numberOfColorComponents() == 1 && !image->hasAlpha();
}

fnd::Error canvasError(std::int64_t code, const std::string& description) {
    return fnd::Error::withDescription(kVDCanvasErrorDomain, code, description);
}

// A pixel is ink when it darkens the paper by at least 40 % of what the darkest ink within two pixels does, on
// square roots of the values (see MXStrokeContrastFilter), and by at least 12 % of the paper's light. Measured on
// photographed pages with exact ink (pen and pencil lines): this keeps 97 % of pen and 92 % of pencil on a page
// photographed at under 100 pixels an inch, where a share of a half breaks the thinnest strokes into dots. On linear
// light, a share that keeps as much pencil (70 %) widens every stroke by about a pixel.
constexpr float kVDStrokeShare = 0.6f;
constexpr float kVDFaintestInk = 0.88f;
// In and next to strokes about five pixels wide and more (the larger photos), where a pixel's worth of resampling
// does not break a line, the level lies halfway: there 60 % drew each stroke a little wide on every side.
constexpr float kVDWideStrokeShare = 0.5f;

// How the cleaning follows the number of pixels the page spans in the picture (its longer side, at the scale the
// constants were chosen for). On a page up to 600 pixels long the thinnest strokes are about a pixel wide: a blur of
// half a pixel lifts them out of the paper's and the JPEG's grain, and only strokes about five pixels wide and more
// get a proportional rim, the rest keeping the soft rim that holds one-pixel lines together through the crop's
// resampling. As the page grows its strokes widen in pixels while the grain stays a pixel fine, so the blur falls to
// none at 1200 pixels; from there on the thinnest strokes are two pixels wide and more, and every stroke from two
// pixels wide gets the proportional rim, the soft one having drawn each of them about a pixel too wide. A page of
// unknown length is cleaned as a small one.
//
// On the largest pages (from about 2000 pixels long) even pencil strokes are a pixel and a half wide and more, and what
// sets their edges is the grain of the core each pixel is measured against: the darkest value of its own square
// differs from its neighbour's by the JPEG's and the paper's noise, so the level wanders along an edge. There the
// cores are smoothed (a Gaussian of 1.5 pixels) and the wide strokes' level lies nearer the core (38 % of the way to
// white, the smoothed core being lighter), which draws strokes at their width instead of a little bold: measured on
// photographed pages with exact ink, precision rose by about 2 points with F up by 0.1 and pen and pencil recall
// still above 96 %. From 1500 to 2000 pixels both come in step by step; below that, the thinnest pencil lines lost
// more to it than the strokes' edges gained.
struct CleaningForPage {
    float blurRadius;
    float wideInkPerRimPixel;
    float wideShare;
    float coreSmoothing;
};

constexpr float kVDSmallPageLength = 600.0f;
// Without the blur, dark grains of a pixel or two come through; the finished page loses them from the same length on.
constexpr float kVDLargePageLength = static_cast<float>(VDCleanupFilter::kSpeckFreePageLength);

constexpr float kVDSharpEdgesFromLength = 1500.0f;
constexpr float kVDSharpEdgesLength = 2000.0f;
constexpr float kVDSharpWideStrokeShare = 0.38f;
constexpr float kVDSharpCoreSmoothing = 1.5f;

CleaningForPage cleaningForPageLength(float length) {
    const float t = std::clamp((length - kVDSmallPageLength) / (kVDLargePageLength - kVDSmallPageLength), 0.0f, 1.0f);
    const float sharp =
        std::clamp((length - kVDSharpEdgesFromLength) / (kVDSharpEdgesLength - kVDSharpEdgesFromLength), 0.0f, 1.0f);
    return {0.5f * (1.0f - t), t >= 1.0f ? 1.0f : 2.5f,
            kVDWideStrokeShare + sharp * (kVDSharpWideStrokeShare - kVDWideStrokeShare), sharp * kVDSharpCoreSmoothing};
}

// The longest the preparation waits for the page's distance map, worked out beside it (a few hundred milliseconds
// for an A4 page at 300 dpi on one core).
constexpr double kVDCanvasMapWait = 300.0;

gfx::Color opaqueWhite() {
    return gfx::Color::colorWithRed(1, 1, 1, 1);
}

} // namespace

cif::Image VDCanvas::makePreprocessingBackgroundFromImage(const cif::Image& image, const fnd::Dictionary& options) {
    const float smoothing = floatOption(options, "smoothing", 0.5f);
    const float scale = floatOption(options, "inputImageScale", 1.0f);
    cif::Image grey = ex_imageWithSaturation(ex_imageByCompositingOverBackgroundColor(image, opaqueWhite()), 0.0f);
    cif::Image blurred = ex_blurredImageWithRadius(grey, smoothing * scale);
    MXBackgroundFilter filter;
    filter.setInputImage(blurred);
    filter.setInputReduction(fnd::Value(double(std::max(std::round(8.0f * scale), 1.0f))));
    filter.setInputKernelSize(fnd::Value(13));
    return filter.outputImage();
}

cif::Image VDCanvas::preprocessedImageFromImage(const cif::Image& image, const cif::Image& background,
                                                const fnd::Dictionary& options) {
    auto brightness = options.find("brightness");
    const float exponent = brightness != options.end() && brightness->second.isNumber()
                               ? float((brightness->second.doubleValue() + 0.05) * -3.0)
                               : -0.15f;
    const float gamma = std::pow(2.0f, exponent);
    const float scale = floatOption(options, "inputImageScale", 1.0f);
    // "pageLength": the longer side, in pixels of `image`, of the page that will be cut from it (0 when not known).
    const CleaningForPage cleaning =
        cleaningForPageLength(scale > 0 ? floatOption(options, "pageLength", 0.0f) / scale : 0.0f);
    // A blur of up to half a pixel (at the scale the constants were chosen for) evens out the grain of the paper and
    // of the JPEG blocks enough that faint strokes a pixel wide stand out of it; a narrower one left them in the grain.
    const float radius = scale * cleaning.blurRadius;

    cif::Image composited = ex_imageByCompositingOverBackgroundColor(image, opaqueWhite());
    cif::Image blurred = ex_blurredImageWithRadius(ex_imageWithSaturation(composited, 0.0f), radius);
    MXNormalizeFilter normalize;
    normalize.setInputImage(blurred);
    normalize.setInputReferenceImage(ex_imageByStretchingToExtent(background, blurred.extent()));
    cif::Image result = ex_imageWithGamma(normalize.outputImage(), gamma);
    // Each pixel is set against the darkest ink near it, so that the clean-up's threshold of 0.5 keeps faint
    // strokes as well as dark ones (see MXStrokeContrastFilter). Without this a pixel had to absorb half the paper's
    // light to count as ink, which erased pencil.
    MXStrokeContrastFilter contrast;
    contrast.setInputImage(result);
    contrast.setRadius(std::max(1, static_cast<int>(std::lround(2.0f * scale))));
    contrast.setCoreSmoothing(scale * cleaning.coreSmoothing);
    contrast.setShare(kVDStrokeShare);
    contrast.setWideShare(cleaning.wideShare);
    contrast.setWideInkPerRimPixel(cleaning.wideInkPerRimPixel);
    contrast.setFaintestInk(kVDFaintestInk);
    result = contrast.outputImage();
    // Every output component becomes the red component scaled by 1/1.0001, so that pure white ends just below 1.
    // The matrix's arguments are columns (the weights of red, green, blue and alpha in the four outputs), so the red
    // column carries k in all three colour outputs and the green and blue columns are zero.
    const double k = 0.9999000099990001;
    if (ex_boolForKey(options, "cleanup")) {
        result = result.colorMatrix({k, k, k, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 0});
        VDCleanupFilter cleanup;
        cleanup.setInputImage(result);
        cleanup.setInputThreshold(0.5f);
        if (auto output = cleanup.outputImage()) {
            return *output;
        }
        return result;
    }
    return result.colorMatrix({k, k, k, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 0});
}

bool VDCanvas::checkpoint() {
    if (!cancelPreparationRequested_.load()) {
        return true;
    }
    preparationCancelled_.store(true);
    preparationPending_.store(false);
    return false;
}

bool VDCanvas::drawSource(const cif::Image& source, bool colourManaged, fnd::Error* error) {
    // The recipe is rendered straight into the ink bitmap: its red channel, top row first, clipped to the
    // page (a source up to 3 pixels wider than the page loses its rightmost columns). Outside the source the
    // page stays black, as on a target cleared to opaque black.
    EXLogVerbose("Starting draw [PERF]");
    try {
        cif::Context::Options contextOptions;
        contextOptions.colourManaged = colourManaged;
        cif::Context context(contextOptions);
        const gfx::ColorSpaceRef space = colourManaged ? CGColorSpaceGetLinearRGB_MorvBase() : nullptr;
        context.render(source, bitmapData_.data(), width_, gfx::Rect(0, 0, double(width_), double(height_)),
                       cif::kFormatR8, space);
    } catch (const std::exception& exception) {
        fnd::setError(error,
                      canvasError(kVDCanvasErrorRenderFailed,
                                  std::string("The picture could not be drawn into the page: ") + exception.what()));
        return false;
    }
    EXLogVerbose("Ended draw [PERF]");
    return true;
}

void VDCanvas::prepareDrawComponents() {
    registerDrawComponents(*this);
}

std::optional<gfx::Size> VDCanvas::checkedPreparationSize(const gfx::ImageRef& image, const fnd::Dictionary& options,
                                                          bool* preprocess, fnd::Error* error) {
    gfx::Size imageSize;
    if (image) {
        imageSize = {double(image->width()), double(image->height())};
    } else {
        auto value = options.find("size");
        if (value == options.end() || value->second.isNull()) {
            raise(fnd::kInvalidArgumentException, "val == ((void *)0)");
        }
        imageSize = ex_CGSizeValue(value->second);
        if (imageSize.width <= 0.0 || imageSize.width > 4096.0) {
            raise(fnd::kInvalidArgumentException, "imageSize.width <= 0.0 || imageSize.width > 4096.0");
        }
        if (imageSize.height <= 0.0 || imageSize.height > 4096.0) {
            raise(fnd::kInvalidArgumentException, "imageSize.height <= 0.0 || imageSize.height > 4096.0");
        }
        *preprocess = false;
    }
    const auto pageWidth = (std::uint64_t(imageSize.width) / 4) * 4;
    const auto pageHeight = std::uint64_t(imageSize.height);

    if (preparationPending_.load()) {
        raise(fnd::kInternalInconsistencyException, "self.preparationPending");
    }
    if (preparationCancelled_.load()) {
        raise(fnd::kInternalInconsistencyException, "self.preparationCancelled");
    }
    if (bitmapPrepared_) {
        raise(fnd::kInternalInconsistencyException, "self.bitmapContext != NULL");
    }
    if (pageWidth == 0 || pageHeight == 0) {
        raise(fnd::kInvalidArgumentException, "imageSize.width == 0.0 || imageSize.height == 0");
    }
    // A picture this large would take gigabytes of bitmaps and maps: refuse it before allocating anything.
    if (imageSize.width > kVDCanvasMaximumInputSide || imageSize.height > kVDCanvasMaximumInputSide) {
        fnd::setError(error,
                      canvasError(kVDCanvasErrorImageTooLarge, "The picture is larger than 16384 pixels on a side."));
        return std::nullopt;
    }
    return gfx::Size{double(pageWidth), double(pageHeight)};
}

std::optional<cif::Image> VDCanvas::preparationSource(const gfx::ImageRef& image, bool preprocess,
                                                      bool* colourManaged) {
    *colourManaged = false;
    if (!image) {
        return std::nullopt;
    }
    if (!preprocess) {
        EXLogVerbose("Canvas is skipping preprocessing");
        return cif::Image::withBitmap(image);
    }
    EXLogVerbose("Canvas is performing preprocessing");
    EXLogVerbose("Prepare background [PERF]");
    const fnd::Dictionary preprocessing{{"inputImageScale", 1.0}, {"smoothing", 0.5}};
    cif::Image input = cif::Image::withBitmap(image);
    cif::Image background = makePreprocessingBackgroundFromImage(input, preprocessing);
    *colourManaged = true;
    EXLogVerbose("Finished background [PERF]");
    return preprocessedImageFromImage(input, background, preprocessing);
}

bool VDCanvas::allocatePage(std::uint64_t width, std::uint64_t height, fnd::Error* error) {
    try {
        width_ = width;
        height_ = height;
        bitmapData_.assign(width_ * height_, 0);
        foregroundBitmapData_.assign(usesForegroundBaking_ ? width_ * height_ : 0, 0);
        pathData_.assign((width_ / 4) * (height_ / 4), 0);
        bitmapDataAdapter_ = MXImageAdapter::imageAdapterWithData(bitmapData_.data(), width_, height_, width_, 8, 1,
                                                                  kMXImageFormat_8LUM);
    } catch (const std::bad_alloc&) {
        fnd::setError(error, canvasError(kVDCanvasErrorAllocationFailed, "The page bitmaps could not be allocated."));
        return false;
    }
    if (!checkpoint()) {
        return false;
    }
    bitmapPrepared_ = true;
    pathAdapter_ = MXImageAdapter::imageAdapterWithData(pathData_.data(), width_ / 4, height_ / 4, width_ / 4, 8, 1,
                                                        kMXImageFormat_8LUM);
    if (!checkpoint()) {
        return false;
    }
    // Page coordinates with the origin at the top left land in the quarter-size selection-path bitmap.
    pathTransform_ =
        gfx::AffineTransform::scale(0.25, -0.25).concat(gfx::AffineTransform::translation(0, double(height_) * 0.25));
    return true;
}

bool VDCanvas::fillPage(const gfx::ImageRef& image, const std::optional<cif::Image>& source, bool colourManaged,
                        bool makeEmpty, fnd::Error* error) {
    if (makeEmpty) {
        std::fill(bitmapData_.begin(), bitmapData_.end(), std::uint8_t(255));
    } else if (source && !colourManaged && isPlainGrey(image)) {
        // A grey picture without colour management is its own red channel: its rows are copied as they are,
        // which gives the same pixels as rendering it and spares a float render of the whole page.
        EXLogVerbose("Starting draw [PERF]");
        for (std::uint64_t y = 0; y < height_; ++y) {
            std::memcpy(bitmapData_.data() + y * width_, image->row(y), width_);
        }
        EXLogVerbose("Ended draw [PERF]");
    } else if (source && !drawSource(*source, colourManaged, error)) {
        return false;
    }
    return checkpoint();
}

bool VDCanvas::prepareGLSide(fnd::Error* error) {
    // The distance map of the page is the longest step and needs no GL: it is worked out on a worker while this
    // thread makes the GL context, compiles the draw components and loads their textures. Every way out of this
    // function waits for it first, since it writes into the canvas.
    struct Mapping {
        fnd::DispatchGroup group;
        std::exception_ptr failure;
    };
    auto mapping = std::make_shared<Mapping>();
    // The map's bytes are allocated here, beside the page bitmaps, and not on the worker that fills them: allocated
    // there (from that thread's own arena of the allocator), every canvas faulted in its 8.7 MB as fresh pages,
    // about 30 ms on one core, where here it costs about what the page bitmaps do.
    if (!retinaAdapter_) {
        retinaData_.assign(width_ * height_, 0);
        retinaAdapter_ = MXImageAdapter::imageAdapterWithData(retinaData_.data(), width_, height_, width_, 8, 1,
                                                              kMXImageFormat_8LUM);
    }
    auto self = shared_from_this();
    mapping->group.async(fnd::DispatchQueue::global(), [self, mapping] {
        try {
            self->updateRetinaImageInRect(self->bounds());
        } catch (...) {
            mapping->failure = std::current_exception();
        }
    });
    struct WaitForMapping {
        std::shared_ptr<Mapping> mapping;
        ~WaitForMapping() { (void)mapping->group.wait(kVDCanvasMapWait); }
    } waitForMapping{mapping};
    prepareGLContext();
    if (!checkpoint()) {
        return false;
    }
    prepareDrawComponents();
    EXLogVerbose("Prepared draw comps [PERF]");
    if (!checkpoint()) {
        return false;
    }
    prepareTextures();
    EXLogVerbose("Prepared textures [PERF]");
    if (!mapping->group.wait(kVDCanvasMapWait)) {
        fnd::setError(error, canvasError(kVDCanvasErrorRenderFailed, "The distance map of the page took too long."));
        return false;
    }
    if (mapping->failure) {
        std::rethrow_exception(mapping->failure);
    }
    EXLogVerbose("Updated retina image [PERF]");
    if (!checkpoint()) {
        return false;
    }
    updateMasks();
    EXLogVerbose("Updated masks [PERF]");
    if (!checkpoint()) {
        return false;
    }
    prepareRetinaTexture();
    EXLogVerbose("Prepared retina texture [PERF]");
    if (!checkpoint()) {
        return false;
    }
    prepareRenderbuffer();
    EXLogVerbose("Prepared render buffer [PERF]");
    return true;
}

bool VDCanvas::prepareWithInputImage(const gfx::ImageRef& image, const fnd::Dictionary& options, fnd::Error* error) {
    const bool makeEmpty = ex_boolForKey(options, "makeEmpty");
    bool preprocess = ex_boolForKey(options, "preprocessImage");
    const std::optional<gfx::Size> pageSize = checkedPreparationSize(image, options, &preprocess, error);
    if (!pageSize) {
        return false;
    }
    bool expected = false;
    if (!preparationPending_.compare_exchange_strong(expected, true)) {
        raise(fnd::kInternalInconsistencyException, "self.preparationPending");
    }
    EXLogVerbose("Entering prepare [PERF]");
    // A failure is logged and ends the preparation; a cancelled phase has ended it already (checkpoint()).
    fnd::Error failure;
    auto ended = [&] {
        if (failure.domain.empty()) {
            return false;
        }
        EXLogError("Canvas preparation failed: %s", failure.description().c_str());
        fnd::setError(error, failure);
        preparationPending_.store(false);
        return false;
    };

    if (preprocess && image && !checkpoint()) {
        return false;
    }
    bool colourManaged = false;
    const std::optional<cif::Image> source = preparationSource(image, preprocess, &colourManaged);
    if (!checkpoint()) {
        return false;
    }
    if (!allocatePage(std::uint64_t(pageSize->width), std::uint64_t(pageSize->height), &failure) ||
        !fillPage(image, source, colourManaged, makeEmpty, &failure) || !prepareGLSide(&failure)) {
        return ended();
    }
    EXLogVerbose("Finished prepare [PERF]");
    preparationPending_.store(false);
    return true;
}

void VDCanvas::prepareWithInputImage(const gfx::ImageRef& image, const fnd::Dictionary& options,
                                     PreparationHandler completionHandler) {
    auto self = shared_from_this();
    fnd::DispatchQueue::global()->async([self, image = gfx::ImageRef(image), options, completionHandler]() mutable {
        fnd::Error error;
        bool finished = false;
        bool failed = false;
        try {
            finished = self->prepareWithInputImage(image, options, &error);
            failed = !finished && !error.domain.empty();
        } catch (const fnd::Exception& exception) {
            // Misuse still reaches the handler, as a failure, instead of vanishing on the global queue.
            EXLogError("Canvas preparation raised %s: %s", exception.name().c_str(), exception.what());
            error = canvasError(kVDCanvasErrorInvalidRequest, exception.reason());
            failed = true;
        }
        // The worker lets go of the canvas before the handler is queued: otherwise, once the handler's caller has
        // dropped its own reference, the canvas (with its GL context) could be destroyed on this worker, even while
        // the process is already exiting.
        self.reset();
        image.reset();
        if (!completionHandler) {
            return;
        }
        std::optional<fnd::Error> reported;
        if (failed) {
            reported = error;
        }
        fnd::DispatchQueue::main()->async(
            [completionHandler, finished, reported] { completionHandler(finished, reported); });
    });
}
