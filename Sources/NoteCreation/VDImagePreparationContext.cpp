#include "VDImagePreparationContext.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "ImageAdditions.h"
#include "ImageFilters/Context.h"
#include "ImageIO.h"
#include "ImageOperations.h"
#include "ImageRendering.h"
#include "MXColorKernelFilters.h"
#include "UI/Screen.h"
#include "VDAreaReduction.h"
#include "VDCanvas.h"
#include "VDCleanupFilter.h"

namespace {

fnd::Error contextError(std::int64_t code, const std::string& text) {
    return fnd::Error::withDescription(kVDImagePreparationErrorDomain, code, text);
}

void checkIndex(std::uint64_t index) {
    if (index > 3) {
        throw fnd::Exception("Point index outside range", "");
    }
}

// The size of a picture reduced so that its longer side is `limit`, as the bitmap context's reduction makes it.
cv::Size reducedSize(std::size_t w, std::size_t h, std::size_t limit) {
    std::size_t nw, nh;
    if (w <= h) {
        nh = limit, nw = (w * limit + h / 2) / h;
    } else {
        nw = limit, nh = (h * limit + w / 2) / w;
    }
    return {static_cast<int>(std::max<std::size_t>(nw, 1)), static_cast<int>(std::max<std::size_t>(nh, 1))};
}

// Opaque 8-bit grey and 24-bit RGB pictures are reduced by area averaging on their bytes (VDReduceByArea: OpenCV's
// area reduction, byte for byte, written straight into the layout asked for), several times cheaper than drawing
// them through a bitmap context's interpolation (and, for the largest photos, than the decoding).
bool reducibleByArea(const gfx::ImageRef& image, bool* grey) {
    const std::size_t components = image->numberOfColorComponents();
    const bool little = (image->bitmapInfo() & gfx::kBitmapByteOrderMask) == gfx::kBitmapByteOrder32Little;
    *grey = components == 1 && image->alphaInfo() == gfx::kAlphaNone && image->bitsPerPixel() == 8;
    const bool rgb = components == 3 && image->alphaInfo() == gfx::kAlphaNone && image->bitsPerPixel() == 24 && !little;
    return *grey || rgb;
}

// A view of the picture's bytes.
cv::Mat bytesOf(const gfx::ImageRef& image, bool grey) {
    return cv::Mat(static_cast<int>(image->height()), static_cast<int>(image->width()), grey ? CV_8UC1 : CV_8UC3,
                   const_cast<std::uint8_t*>(image->bytes()), image->bytesPerRow());
}

// The picture reduced so that its longer side is at most `limit` pixels, in its own layout: the source picture of
// a context.
gfx::ImageHandle reducedSource(const gfx::ImageHandle& image, std::size_t limit) {
    const gfx::ImageRef& bitmap = image->CGImage();
    bool grey = false;
    if ((bitmap->width() <= limit && bitmap->height() <= limit) || !reducibleByArea(bitmap, &grey)) {
        return ex_imageWithMaxSize(image, limit);
    }
    const cv::Size size = reducedSize(bitmap->width(), bitmap->height(), limit);
    auto out = gfx::Bitmap::create(static_cast<std::size_t>(size.width), static_cast<std::size_t>(size.height),
                                   grey ? 8 : 24, gfx::kAlphaNone, bitmap->colorSpace());
    FND_RAISE_IF(!out);
    cv::Mat view(size, grey ? CV_8UC1 : CV_8UC3, out->mutableBytes(), out->bytesPerRow());
    VDReduceByArea(bytesOf(bitmap, grey), view);
    return gfx::Image::withCGImage(out, image->scale(), image->imageOrientation());
}

// The picture reduced so that its longer side is at most `limit` pixels, in the layout a bitmap context makes
// for it (grey, or RGB with the first byte skipped): the display picture. Pictures that cannot be reduced by
// area are drawn.
gfx::ImageRef scaledToMaxPixelSize(const gfx::ImageRef& image, std::size_t limit) {
    if (!image) {
        return nullptr;
    }
    bool grey = false;
    const bool fits = image->width() <= limit && image->height() <= limit;
    if (!reducibleByArea(image, &grey) || (fits && grey)) {
        return CGImageCreateScaledToMaxPixelSize_MorvBase(image, limit, gfx::InterpolationQuality::High);
    }
    // An RGB picture that already fits (a photo reduced while it was decoded) is only laid out in four bytes a
    // pixel, as a context would draw it, without going through one.
    const cv::Size size = fits ? cv::Size(static_cast<int>(image->width()), static_cast<int>(image->height()))
                               : reducedSize(image->width(), image->height(), limit);
    const auto nw = static_cast<std::size_t>(size.width), nh = static_cast<std::size_t>(size.height);
    if (grey) {
        auto out = gfx::Bitmap::create(nw, nh, 8, gfx::kAlphaNone, CGColorSpaceGetDeviceGray_MorvBase());
        if (!out) {
            return nullptr;
        }
        cv::Mat view(size, CV_8UC1, out->mutableBytes(), out->bytesPerRow());
        VDReduceByArea(bytesOf(image, true), view);
        return out;
    }
    auto out = gfx::Bitmap::create(nw, nh, 32, gfx::kAlphaNoneSkipFirst, CGColorSpaceGetDeviceRGB_MorvBase());
    if (!out) {
        return nullptr;
    }
    // R, G, B into bytes 1 to 3 of each pixel; the skipped first byte is set opaque, as a context leaves it.
    cv::Mat view(size, CV_8UC4, out->mutableBytes(), out->bytesPerRow());
    view.setTo(cv::Scalar(255, 0, 0, 0));
    if (fits) {
        const cv::Mat bytes = bytesOf(image, false);
        const int fromTo[] = {0, 1, 1, 2, 2, 3};
        cv::mixChannels(&bytes, 1, &view, 1, fromTo, 3);
    } else {
        VDReduceByArea(bytesOf(image, false), view, 1);
    }
    return out;
}

double length(gfx::Point v) {
    return std::hypot(v.x, v.y);
}

gfx::Point minus(gfx::Point a, gfx::Point b) {
    return {a.x - b.x, a.y - b.y};
}

// The longer side of the page the context's crop frame cuts, in pixels of `image` (the whole source picture at any
// size): the cleaning follows how many pixels the page spans. 0 when the frame holds no page.
double pageLengthInImage(const VDImagePreparationContext& context, const cif::Image& image) {
    gfx::Size page;
    const gfx::Size source = context.sourcePixelSize();
    if (!context.computeCroppedSize(&page) || source.width <= 0) {
        return 0.0;
    }
    return std::max(page.width, page.height) * image.extent().size.width / source.width;
}

} // namespace

const fnd::DispatchQueuePtr& VDImageRoadQueue() {
    // High priority: someone is waiting for each of its steps, behind a spinner or a progress display.
    static const fnd::DispatchQueuePtr queue =
        fnd::DispatchQueue::serial("com.morvane.vindel.picture-road", fnd::DispatchQueue::Priority::High);
    return queue;
}

fnd::Error VDErrorFromCurrentException(const std::string& domain, std::int64_t code, const std::string& text) {
    std::string reason = "unknown exception";
    try {
        throw;
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
    }
    fnd::Dictionary info;
    info[fnd::kLocalizedDescriptionKey] = fnd::Value(text + " (" + reason + ")");
    info[fnd::kUnderlyingErrorKey] = fnd::Value(reason);
    return fnd::Error(domain, code, info);
}

std::size_t VDImagePreparationDisplayLimit() {
    const auto screen = ui::Screen::mainScreen();
    const gfx::Rect bounds = screen->bounds();
    return static_cast<std::size_t>(std::max(bounds.size.width, bounds.size.height) * screen->scale());
}

double VDImagePreparationRotationAngle(std::int64_t rotation) {
    return static_cast<double>(static_cast<float>(rotation)) * -M_PI * 0.5;
}

std::shared_ptr<VDImagePreparationContext>
VDImagePreparationContext::contextWithSourceImage(const gfx::ImageHandle& image, fnd::Error* error) {
    if (!image || !image->CGImage()) {
        fnd::setError(error, contextError(kVDImagePreparationRenderError, "There is no picture"));
        return nullptr;
    }
    const gfx::ImageRef& bitmap = image->CGImage();
    if (bitmap->width() > kVDImagePreparationMaxInputSide || bitmap->height() > kVDImagePreparationMaxInputSide) {
        fnd::setError(error, contextError(kVDImagePreparationImageTooLargeError,
                                          "The picture is larger than 16384 pixels on a side"));
        return nullptr;
    }
    // The display copy keeps the proportions with its longer side at most the display limit: a very narrow picture
    // leaves it too thin to estimate the paper in, as a tiny one does.
    const auto longer = static_cast<double>(std::max(bitmap->width(), bitmap->height()));
    const auto shorter = static_cast<double>(std::min(bitmap->width(), bitmap->height()));
    const auto displayLongerSide = static_cast<double>(VDImagePreparationDisplayLimit());
    const double displayShorter = std::floor(shorter * std::min(1.0, displayLongerSide / longer));
    if (shorter < kVDImagePreparationMinSide || displayShorter < kVDImagePreparationMinSide) {
        const std::string size = std::to_string(bitmap->width()) + " x " + std::to_string(bitmap->height());
        const std::string text =
            shorter < kVDImagePreparationMinSide
                ? "The picture is too small to hold a page: " + size + " pixels (a page needs at least " +
                      std::to_string(kVDImagePreparationMinSide) + " on each side)"
                : "The picture is too narrow to hold a page: " + size + " pixels (its longer side may be at most " +
                      std::to_string(static_cast<int>(displayLongerSide) / kVDImagePreparationMinSide) +
                      " times its shorter side)";
        fnd::setError(error, contextError(kVDImagePreparationImageTooSmallError, text));
        return nullptr;
    }
    return std::make_shared<VDImagePreparationContext>(reducedSource(image, kVDImagePreparationMaxSourceSide));
}

VDImagePreparationContext::VDImagePreparationContext(gfx::ImageHandle sourceImage)
    : sourceImage_(std::move(sourceImage)) {}

// Preparation.

bool VDImagePreparationContext::prepared() const {
    std::lock_guard lock(imagesMutex_);
    return prepared_;
}

gfx::ImageHandle VDImagePreparationContext::sourceDisplayImage() const {
    std::lock_guard lock(imagesMutex_);
    return sourceDisplayImage_;
}

std::optional<cif::Image> VDImagePreparationContext::displayImage() const {
    std::lock_guard lock(imagesMutex_);
    return displayImage_;
}

std::optional<cif::Image> VDImagePreparationContext::unscaledDisplayImage() const {
    std::lock_guard lock(imagesMutex_);
    return unscaledDisplayImage_;
}

std::optional<cif::Image> VDImagePreparationContext::backgroundImage() const {
    std::lock_guard lock(imagesMutex_);
    return backgroundImage_;
}

void VDImagePreparationContext::setBackgroundImage(std::optional<cif::Image> image) {
    std::lock_guard lock(imagesMutex_);
    backgroundImage_ = std::move(image);
}

void VDImagePreparationContext::prepareContextWithCompletion(std::function<void()> completion) {
    prepareContextWithCompletion(std::move(completion), nullptr);
}

void VDImagePreparationContext::prepareContextWithCompletion(std::function<void()> completion,
                                                             std::function<void()> displayImagesReady) {
    if (prepared()) {
        if (completion) {
            completion();
        }
        return;
    }
    auto self = shared_from_this();
    // The screen is read here, on the calling thread, not on the queue.
    const std::size_t limit = VDImagePreparationDisplayLimit();
    VDImageRoadQueue()->async([self, completion, displayImagesReady, limit] {
        const std::optional<fnd::Error> failure = self->preparationFailure(displayImagesReady, limit);
        fnd::DispatchQueue::main()->async([self, completion, failure] {
            self->setPreparationOutcome(failure);
            if (completion) {
                completion();
            }
        });
    });
}

std::optional<fnd::Error> VDImagePreparationContext::prepareContext(const std::function<void()>& displayImagesReady) {
    if (prepared()) {
        return std::nullopt;
    }
    const std::optional<fnd::Error> failure = preparationFailure(displayImagesReady, VDImagePreparationDisplayLimit());
    setPreparationOutcome(failure);
    return failure;
}

std::optional<fnd::Error> VDImagePreparationContext::preparationFailure(const std::function<void()>& displayImagesReady,
                                                                        std::size_t limit) {
    try {
        prepareImages(displayImagesReady, limit);
        return std::nullopt;
    } catch (...) {
        fnd::Error failure = VDErrorFromCurrentException(kVDImagePreparationErrorDomain, kVDImagePreparationRenderError,
                                                         "The picture could not be prepared");
        EXLogError("%s", failure.localizedDescription().c_str());
        return failure;
    }
}

void VDImagePreparationContext::setPreparationOutcome(const std::optional<fnd::Error>& failure) {
    std::lock_guard lock(imagesMutex_);
    prepared_ = !failure;
    preparationError_ = failure;
}

void VDImagePreparationContext::prepareImages(const std::function<void()>& displayImagesReady, std::size_t limit) {
    const gfx::ImageHandle& source = sourceImage_;
    gfx::ImageRef grid = scaledToMaxPixelSize(source->CGImage(), limit);
    FND_RAISE_IF(!grid);
    gfx::ImageHandle display = gfx::Image::withCGImage(grid, source->scale(), source->imageOrientation());
    const cif::Image unscaled = ex_imageByApplyingOrientation(
        cif::Image::withBitmap(grid), static_cast<unsigned long>(gfx::exifOrientation(source->imageOrientation())));
    const cif::Image stretched = ex_imageByStretchingToExtent(unscaled, sourceFrame());
    {
        std::lock_guard lock(imagesMutex_);
        sourceDisplayImage_ = display;
        unscaledDisplayImage_ = unscaled;
        displayImage_ = stretched;
    }
    if (displayImagesReady) {
        displayImagesReady();
    }
    setBackgroundImage(makePositiveBackgroundFromImage(unscaled));
}

std::optional<fnd::Error> VDImagePreparationContext::preparationError() const {
    std::lock_guard lock(imagesMutex_);
    return preparationError_;
}

// Coordinates.

gfx::Size VDImagePreparationContext::sourcePixelSize() const {
    const gfx::Size size = sourceImage_->size();
    return {size.width * sourceImage_->scale(), size.height * sourceImage_->scale()};
}

gfx::Rect VDImagePreparationContext::sourceFrame() const {
    const gfx::Size size = sourcePixelSize();
    return gfx::Rect(0, 0, size.width, size.height);
}

void VDImagePreparationContext::setCropFrameToImageFrame() {
    const gfx::Size s = sourcePixelSize();
    setCropFrame(VDCropFrame{
        {gfx::Point{0, 0}, gfx::Point{s.width, 0}, gfx::Point{s.width, s.height}, gfx::Point{0, s.height}}});
}

bool VDImagePreparationContext::hasFullImageFrame() const {
    const gfx::Size s = sourcePixelSize();
    const gfx::Point corners[4] = {{0, 0}, {s.width, 0}, {s.width, s.height}, {0, s.height}};
    const VDCropFrame frame = cropFrame();
    for (std::size_t i = 0; i < 4; ++i) {
        if (length(minus(frame.points[i], corners[i])) > 0.5) {
            return false;
        }
    }
    return true;
}

gfx::Point VDImagePreparationContext::pointAtIndex(std::uint64_t index) const {
    checkIndex(index);
    return cropFrame().points[index];
}

void VDImagePreparationContext::setCropFrame(const VDCropFrame& frame) {
    for (const gfx::Point& p : frame.points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            EXLogWarning("A crop frame with a corner that is not finite was refused");
            return;
        }
    }
    cropFrame_.set(frame);
}

void VDImagePreparationContext::setPoint(gfx::Point point, std::uint64_t index) {
    checkIndex(index);
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) {
        EXLogWarning("A crop corner that is not finite was refused");
        return;
    }
    VDCropFrame frame = cropFrame();
    frame.points[index] = point;
    setCropFrame(frame);
}

gfx::Point VDImagePreparationContext::displayPointAtIndex(std::uint64_t index) const {
    return displayPointFromPoint(pointAtIndex(index));
}

void VDImagePreparationContext::setDisplayPoint(gfx::Point point, std::uint64_t index) {
    setPoint(pointFromDisplayPoint(point), index);
}

gfx::Point VDImagePreparationContext::pointFromDisplayPoint(gfx::Point point) const {
    return {point.x, sourcePixelSize().height - point.y};
}

gfx::Point VDImagePreparationContext::displayPointFromPoint(gfx::Point point) const {
    return {point.x, sourcePixelSize().height - point.y};
}

gfx::Point VDImagePreparationContext::deltaFromDisplayPointDelta(gfx::Point delta) const {
    return {delta.x, -delta.y};
}

gfx::Point VDImagePreparationContext::unorientedSourcePointForImagePoint(gfx::Point point) const {
    const gfx::ImageRef& grid = sourceImage_->CGImage();
    const auto W0 = static_cast<double>(grid->width()), H0 = static_cast<double>(grid->height());
    const int exif = std::clamp(gfx::exifOrientation(sourceImage_->imageOrientation()), 1, 8);
    // Stored grid to upright: x' = a x + c y + tx, y' = b x + d y + ty.
    struct Affine {
        double a, b, c, d, tx, ty;
    };
    const Affine table[8] = {
        {1, 0, 0, 1, 0, 0},     {-1, 0, 0, 1, W0, 0}, {-1, 0, 0, -1, W0, H0}, {1, 0, 0, -1, 0, H0},
        {0, -1, -1, 0, H0, W0}, {0, -1, 1, 0, 0, W0}, {0, 1, 1, 0, 0, 0},     {0, 1, -1, 0, H0, 0},
    };
    const Affine& t = table[exif - 1];
    const double det = t.a * t.d - t.b * t.c;
    const double x = point.x - t.tx, y = point.y - t.ty;
    return {(t.d * x - t.c * y) / det, (-t.b * x + t.a * y) / det};
}

double VDImagePreparationContext::previewImageScale() const {
    const gfx::ImageHandle display = sourceDisplayImage();
    if (!display) {
        return 0.0;
    }
    return display->size().width / sourceImage_->size().width;
}

// Image operations.

cif::Image VDImagePreparationContext::makePositiveBackgroundFromImage(const cif::Image& image) const {
    const std::optional<cif::Image> display = displayImage();
    const double ratio = display ? image.extent().size.width / display->extent().size.width : 1.0;
    fnd::Dictionary options;
    options["inputImageScale"] = fnd::Value(ratio);
    options["smoothing"] = fnd::Value(static_cast<std::int64_t>(0));
    return VDCanvas::makePreprocessingBackgroundFromImage(image, options);
}

cif::Image VDImagePreparationContext::processedImageFromImage(const cif::Image& image, const cif::Image& background,
                                                              VDImagePreparationRenderingIntent intent) const {
    const std::optional<cif::Image> display = displayImage();
    const double ratio = display ? image.extent().size.width / display->extent().size.width : 1.0;
    fnd::Dictionary options;
    options["inputImageScale"] = fnd::Value(ratio);
    options["smoothing"] = fnd::Value(0.5);
    options["brightness"] = fnd::Value(brightness_);
    options["cleanup"] = fnd::Value(intent == VDImagePreparationRenderingIntentFinal);
    options["pageLength"] = fnd::Value(pageLengthInImage(*this, image));
    return VDCanvas::preprocessedImageFromImage(image, background, options);
}

cif::Image VDImagePreparationContext::previewImageFromProcessedImage(const cif::Image& processed,
                                                                     const cif::Image& source,
                                                                     double binarizationOpacity) const {
    EXBinarizeFilter binarize;
    binarize.setInputImage(processed);
    binarize.setInputThreshold(0.5);
    const cif::Image dissolved =
        ex_imageByDissolving(binarize.outputImage(), static_cast<float>(binarizationOpacity * 0.8));
    return ex_imageByCompositingOverBackgroundImage(dissolved, source);
}

bool VDImagePreparationContext::computeCroppedSize(gfx::Size* size) const {
    const VDCropFrame frame = cropFrame();
    const auto& p = frame.points;
    const gfx::Point a = minus(p[1], p[0]), b = minus(p[2], p[3]), c = minus(p[2], p[1]), d = minus(p[3], p[0]);
    double r1 = length(a) / length(b);
    if (r1 < 1) {
        r1 = 1 / r1;
    }
    const double w = length({a.x + b.x, a.y + b.y}) / 2;
    double r2 = length(c) / length(d);
    if (r2 < 1) {
        r2 = 1 / r2;
    }
    const double h = length({c.x + d.x, c.y + d.y}) / 2;
    const double q = r1 / r2;
    double width = w, height = h;
    if (q > 1) {
        height = h * (std::min(q, 5.0) * 0.5 + 0.5);
    } else {
        width = w * (std::min(1 / q, 5.0) * 0.5 + 0.5);
    }
    const gfx::Size source = sourcePixelSize();
    const double s = static_cast<float>(std::max(width, height) / std::max(source.width, source.height));
    if (s > 1) {
        width /= s;
        height /= s;
    }
    // NaN sides (a quadrilateral collapsed to a point) fail the test too.
    if (width > 1 && height > 1) {
        if (size) {
            *size = gfx::Size{width, height};
        }
        return true;
    }
    if (size) {
        *size = gfx::Size{0, 0};
    }
    return false;
}

bool VDCropFrameIsStrictlyConvex(const VDCropFrame& frame) {
    const auto& p = frame.points;
    int positive = 0, negative = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const gfx::Point e1 = minus(p[(i + 1) % 4], p[i]), e2 = minus(p[(i + 2) % 4], p[(i + 1) % 4]);
        const double turn = e1.x * e2.y - e1.y * e2.x;
        if (turn > 0) {
            ++positive;
        } else if (turn < 0) {
            ++negative;
        }
    }
    // Every corner turns the same way, none is flat (NaN counts as neither).
    return positive == 4 || negative == 4;
}

bool VDImagePreparationContext::updateHomographies(gfx::Size* outSize) {
    gfx::Size size;
    const bool hasPage = computeCroppedSize(&size) && fillHomographies(size);
    if (outSize) {
        *outSize = hasPage ? size : gfx::Size{0, 0};
    }
    return hasPage;
}

bool VDImagePreparationContext::fillHomographies(gfx::Size size) {
    const VDCropFrame frame = cropFrame();
    // A concave or self-crossing quadrilateral is no view of a page.
    if (!VDCropFrameIsStrictlyConvex(frame)) {
        return false;
    }
    std::vector<cv::Point2d> crop, page = {{0, 0}, {size.width, 0}, {size.width, size.height}, {0, size.height}};
    for (const gfx::Point& p : frame.points) {
        crop.emplace_back(p.x, p.y);
    }
    const auto finiteMatrix = [](const cv::Mat& h) { return !h.empty() && cv::checkRange(h); };
    const cv::Mat sourceFromCropped = cv::findHomography(page, crop, 0, 3.0, cv::noArray(), 2000, 0.995);
    const cv::Mat croppedFromSource = cv::findHomography(crop, page, 0, 3.0, cv::noArray(), 2000, 0.995);
    // Both matrices or neither: a non-finite entry would map the page nowhere.
    if (!finiteMatrix(sourceFromCropped) || !finiteMatrix(croppedFromSource)) {
        return false;
    }
    for (int i = 0; i < 9; ++i) {
        sourceFromCroppedHomography_[static_cast<std::size_t>(i)] = sourceFromCropped.at<double>(i / 3, i % 3);
        croppedFromSourceHomography_[static_cast<std::size_t>(i)] = croppedFromSource.at<double>(i / 3, i % 3);
    }
    return true;
}

std::optional<cif::Image> VDImagePreparationContext::croppedImageFromImage(const cif::Image& image) {
    if (hasFullImageFrame()) {
        return image;
    }
    gfx::Size size;
    if (!updateHomographies(&size)) {
        return std::nullopt;
    }
    return rectifiedImage(image, size);
}

std::optional<cif::Image> VDImagePreparationContext::croppedPageFromImage(const cif::Image& image) {
    if (hasFullImageFrame()) {
        return image;
    }
    gfx::Size size;
    if (!updatePageHomographies(&size)) {
        return std::nullopt;
    }
    return rectifiedImage(image, size);
}

bool VDImagePreparationContext::updatePageHomographies(gfx::Size* outSize) {
    gfx::Size size;
    bool hasPage = computeCroppedSize(&size);
    if (hasPage) {
        // The side that becomes the page's width after the rotation goes down to a multiple of 4, as the ink
        // bitmap needs, and the homography maps the quadrilateral onto that size, so that no column is cut off.
        double& pageWidth = (rotation() & 1) ? size.height : size.width;
        pageWidth = std::floor(pageWidth / 4) * 4;
        hasPage = pageWidth >= 4 && fillHomographies(size);
    }
    if (outSize) {
        *outSize = hasPage ? size : gfx::Size{0, 0};
    }
    return hasPage;
}

cif::Image VDImagePreparationContext::rectifiedImage(const cif::Image& image, gfx::Size size) const {
    const std::array<double, 9>& m = croppedFromSourceHomography_;
    auto map = [&](double x, double y) {
        const double X = m[0] * x + m[1] * y + m[2], Y = m[3] * x + m[4] * y + m[5], Z = m[6] * x + m[7] * y + m[8];
        return Z != 0 && !std::isnan(Z) ? gfx::Point{X / Z, Y / Z} : gfx::Point{X, Y};
    };
    const gfx::Size s = sourcePixelSize();
    const cif::Image tiled =
        image.perspectiveTiled(map(0, s.height), map(s.width, s.height), map(s.width, 0), map(0, 0));
    const cif::Image cropped = tiled.cropped(gfx::Rect(0, 0, size.width, size.height));
    return ex_imageWithStandardExtent(ex_imageByCroppingToIntegralInnerRect(cropped));
}

// Computing the page.

cif::Image VDImagePreparationContext::uprightSourceImage() const {
    return ex_imageByApplyingImageOrientation(cif::Image::withBitmap(sourceImage_->CGImage()),
                                              sourceImage_->imageOrientation());
}

void VDImagePreparationContext::computeImage(gfx::ImageHandle& page, std::optional<fnd::Data>& imageData,
                                             std::optional<fnd::Data>& thumbnailData,
                                             std::optional<fnd::Error>& error) {
    page = nullptr, imageData.reset(), thumbnailData.reset(), error.reset();
    try {
        renderPage(page, imageData, thumbnailData, error);
    } catch (...) {
        page = nullptr, imageData.reset(), thumbnailData.reset();
        error = VDErrorFromCurrentException(kVDImagePreparationErrorDomain, kVDImagePreparationRenderError,
                                            "The page could not be made");
        EXLogError("%s", error->localizedDescription().c_str());
    }
}

void VDImagePreparationContext::renderPage(gfx::ImageHandle& page, std::optional<fnd::Data>& imageData,
                                           std::optional<fnd::Data>& thumbnailData, std::optional<fnd::Error>& error) {
    const cif::Image upright = uprightSourceImage();
    // A context used before its preparation finished has no background yet: it is estimated from the picture.
    std::optional<cif::Image> background = backgroundImage();
    if (!background) {
        background = makePositiveBackgroundFromImage(upright);
    }
    const cif::Image processed = processedImageFromImage(upright, *background, VDImagePreparationRenderingIntentFinal);
    const std::optional<cif::Image> cropped = croppedPageFromImage(processed);
    if (!cropped) {
        // No page in the crop frame: no image, no data and no error.
        return;
    }
    cif::Image rotated = ex_imageWithStandardExtent(ex_imageByRotating(*cropped, static_cast<long>(rotation())));
    // The whole picture is not rectified and keeps its own width: cut it to a multiple of 4 columns as the ink
    // bitmap needs.
    const gfx::Rect extent = ex_bakingExtent(rotated);
    const double width = std::floor(extent.size.width / 4) * 4;
    if (width < 4 || extent.size.height < 1) {
        return;
    }
    if (width != extent.size.width) {
        rotated = rotated.cropped(gfx::Rect(extent.origin.x, extent.origin.y, width, extent.size.height));
    }
    const gfx::Rect pageRect(0, 0, width, extent.size.height);

    gfx::ImageRef bitmap;
    {
        // The page is rendered on the CPU straight into the ink bitmap: grey levels in linear light, top row first.
        // A recipe that stays grey throughout is worked out on one channel, its bands side by side.
        const auto pageWidth = static_cast<std::size_t>(width);
        const auto pageHeight = static_cast<std::size_t>(extent.size.height);
        const std::shared_ptr<gfx::Bitmap> pixels =
            gfx::Bitmap::create(pageWidth, pageHeight, 8, gfx::kAlphaNone, gfx::ColorSpace::createDeviceGray());
        if (!pixels) {
            error = contextError(kVDImagePreparationRenderError, "The page could not be rendered");
            return;
        }
        cif::Context().render(rotated, pixels->mutableBytes(), pixels->bytesPerRow(), pageRect, cif::kFormatL8,
                              CGColorSpaceGetLinearRGB_MorvBase());
        // A crop a little past the sheet leaves a sliver of table along the border; it is no ink. The bitmap is
        // still this function's alone, so it is cleared in place: one page in memory, not two.
        VDCleanupFilter::clearBorder(*pixels);
        // A large page is cleaned without a blur, which lets a dark grain or a speck of dust through as a dot.
        VDCleanupFilter::clearSpecks(*pixels);
        bitmap = pixels;
    }
    EXLogVerbose("image: %s", ex_extentString(rotated).c_str());

    fnd::Error saveError;
    const std::optional<fnd::Dictionary> saved = VDCanvas::saveCanvasImage(bitmap, fnd::Dictionary(), &saveError);
    auto dataOf = [&](const char* key) -> const fnd::Data* {
        if (!saved) {
            return nullptr;
        }
        auto it = saved->find(key);
        return it == saved->end() ? nullptr : it->second.getData();
    };
    const fnd::Data *png = dataOf("imageData"), *jpeg = dataOf("thumbnailData");
    if (!png || !jpeg || png->empty() || jpeg->empty()) {
        fnd::Dictionary info;
        info[fnd::kLocalizedDescriptionKey] = fnd::Value(std::string("The page could not be encoded"));
        info[fnd::kUnderlyingErrorKey] = fnd::Value(saveError.description());
        error = fnd::Error(kVDImagePreparationErrorDomain, kVDImagePreparationEncodingError, info);
        return;
    }
    imageData = *png;
    thumbnailData = *jpeg;
    page = gfx::Image::withCGImage(bitmap, 1.0, gfx::ImageOrientation::Up);
}

void VDImagePreparationContext::computeImageWithCompletionHandler(ComputeCompletion completion) {
    FND_RAISE_IF(!completion);
    auto self = shared_from_this();
    VDImageRoadQueue()->async([self, completion] {
        auto result = std::make_shared<std::tuple<gfx::ImageHandle, std::optional<fnd::Data>, std::optional<fnd::Data>,
                                                  std::optional<fnd::Error>>>();
        auto& [page, imageData, thumbnailData, error] = *result;
        self->computeImage(page, imageData, thumbnailData, error);
        fnd::DispatchQueue::main()->async([result, completion] {
            auto& [page, imageData, thumbnailData, error] = *result;
            completion(page, imageData, thumbnailData, error ? &*error : nullptr);
        });
    });
}
