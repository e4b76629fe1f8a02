// VDImagePreparationContext: one picture on its way to becoming a note page. It keeps the picture (at most 3264
// pixels on its longer side), scaled copies for display, an estimate of the paper background, the crop
// quadrilateral the user adjusts, a rotation in quarter turns and a brightness; when the user is done it turns
// the picture into the page: cleaned against the background, rectified in perspective, rotated, rendered into
// an 8-bit grey bitmap and encoded as the note's PNG ink image and JPEG thumbnail.
//
// Coordinates: the crop frame's points are in source pixel space, origin at the bottom left of the upright
// picture, y upward; point 0 is the page's bottom-left corner, then bottom-right, top-right, top-left. The
// display space has its origin at the top left and y downward.
//
// Ownership: std::shared_ptr (contextWithSourceImage); it owns its images. Threads: the crop frame, rotation and
// brightness are set on the main queue; preparation and computation run on the road's work queue
// (VDImageRoadQueue), each reporting once on the main queue. The display images and the background are read and
// written under a lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Foundation/DispatchQueue.h"
#include "Foundation/Error.h"
#include "Foundation/Observable.h"
#include "Foundation/Value.h"
#include "Graphics/Geometry.h"
#include "Graphics/Image.h"
#include "ImageFilters/Image.h"

// The crop quadrilateral: bottom-left, bottom-right, top-right, top-left.
struct VDCropFrame {
    std::array<gfx::Point, 4> points{};
    bool operator==(const VDCropFrame& other) const {
        for (std::size_t i = 0; i < 4; ++i) {
            if (points[i].x != other.points[i].x || points[i].y != other.points[i].y) {
                return false;
            }
        }
        return true;
    }
};

using VDImagePreparationRenderingIntent = std::int64_t;
inline constexpr VDImagePreparationRenderingIntent VDImagePreparationRenderingIntentPreview = 0;
inline constexpr VDImagePreparationRenderingIntent VDImagePreparationRenderingIntentFinal = 1;

// Errors of the context.
inline constexpr const char* kVDImagePreparationErrorDomain = "VDImagePreparationErrorDomain";
inline constexpr std::int64_t kVDImagePreparationImageTooLargeError = 1; // a side above the largest picture
inline constexpr std::int64_t kVDImagePreparationRenderError = 2;        // the page could not be rendered
inline constexpr std::int64_t kVDImagePreparationEncodingError = 3;      // the page could not be encoded
inline constexpr std::int64_t kVDImagePreparationImageTooSmallError = 4; // too small or narrow to hold a page

// The largest picture side accepted at creation.
inline constexpr std::size_t kVDImagePreparationMaxInputSide = 16384;
// The longer side a picture is reduced to at creation.
inline constexpr std::size_t kVDImagePreparationMaxSourceSide = 3264;
// The shortest side a picture may have, also in its display copy (longer side at most the display limit): the paper
// background is estimated at an eighth of the display size and a page needs whole groups of 4 columns.
inline constexpr std::size_t kVDImagePreparationMinSide = 16;

// The error that stands for the exception being handled: `text` with the exception's reason in brackets as its
// description, the reason also under the underlying-error key. Work on a queue that catches an exception fails with
// it, instead of leaving the exception to the queue, which drops it. REQUIRES: called inside a catch block.
fnd::Error VDErrorFromCurrentException(const std::string& domain, std::int64_t code, const std::string& text);

// The work queue of the picture-to-page road: a serial queue on which the preparation and the computation of
// every context, the import of a given picture and the processing of the finished page run, one after another, so
// that two pictures never hold their full-size working memory at once. Each road leaves the main queue for it once
// and comes back once with its result. Work on it must not wait for later work of the same queue. Any thread.
const fnd::DispatchQueuePtr& VDImageRoadQueue();

// The display limit: the main screen's longer side times its scale, in pixels; the display copies of a picture are
// at most this long. Any thread.
std::size_t VDImagePreparationDisplayLimit();

// Whether the quadrilateral is strictly convex: every corner turns the same way and none is flat, so it neither
// crosses itself nor caves in.
bool VDCropFrameIsStrictlyConvex(const VDCropFrame& frame);

// The angle by which the preparation view turns its image for a rotation: -pi/2 per quarter turn.
double VDImagePreparationRotationAngle(std::int64_t rotation);

class VDImagePreparationContext : public std::enable_shared_from_this<VDImagePreparationContext> {
public:
    // The page, its PNG ink bitmap and its JPEG thumbnail. A crop frame with no page gives no image and no data
    // and no error; a failure to render or encode gives no image and no data and an error.
    using ComputeCompletion = std::function<void(gfx::ImageHandle page, std::optional<fnd::Data> imageData,
                                                 std::optional<fnd::Data> thumbnailData, const fnd::Error* error)>;

    // The context of the picture, reduced to at most 3264 pixels on its longer side. Null with an error for no
    // picture, a picture wider or taller than 16,384 pixels, or one too small to hold a page (a side under 16
    // pixels, also once the longer side is reduced to 2048), refused before anything is made for it.
    static std::shared_ptr<VDImagePreparationContext> contextWithSourceImage(const gfx::ImageHandle& image,
                                                                             fnd::Error* error = nullptr);

    // Builds the display images and the background on the road's work queue, then sets `prepared` and calls the
    // completion (may be empty) on the main queue. Once prepared, calls the completion at once. When
    // the work fails (it threw), `prepared` stays false, preparationError() says why and the completion is
    // still called.
    void prepareContextWithCompletion(std::function<void()> completion);
    // The same preparation; `displayImagesReady` (may be empty) is called on the preparing thread as soon as the
    // display images are set, before the background is estimated, so that work on them (page detection on the
    // still) can run beside the estimate. It is not called when the preparation fails before that point, nor
    // when the context was already prepared.
    void prepareContextWithCompletion(std::function<void()> completion, std::function<void()> displayImagesReady);
    // The same preparation on the calling thread, for callers that are already off the main queue: `prepared` and
    // preparationError() are set before it returns the failure (nullopt when the context is prepared).
    std::optional<fnd::Error> prepareContext(const std::function<void()>& displayImagesReady);
    // Computes the page on the road's work queue; the completion runs on the main queue.
    void computeImageWithCompletionHandler(ComputeCompletion completion);
    // The same work on the calling thread, for callers that are already off the main queue. Work that throws
    // ends with an error (kVDImagePreparationRenderError) that carries the exception's reason.
    void computeImage(gfx::ImageHandle& page, std::optional<fnd::Data>& imageData,
                      std::optional<fnd::Data>& thumbnailData, std::optional<fnd::Error>& error);

    bool prepared() const;
    // Why the last preparation failed; nullopt while none has failed.
    std::optional<fnd::Error> preparationError() const;
    const gfx::ImageHandle& sourceImage() const { return sourceImage_; }
    gfx::ImageHandle sourceDisplayImage() const;
    std::optional<cif::Image> displayImage() const;
    std::optional<cif::Image> unscaledDisplayImage() const;
    std::optional<cif::Image> backgroundImage() const;
    void setBackgroundImage(std::optional<cif::Image> image);

    fnd::Observable<std::int64_t>& rotationProperty() { return rotation_; }
    std::int64_t rotation() const { return rotation_.get(); }
    void setRotation(std::int64_t rotation) { rotation_.set(rotation); }
    double brightness() const { return brightness_; }
    void setBrightness(double brightness) { brightness_ = brightness; }

    // Crop frame and coordinates.
    fnd::Observable<VDCropFrame>& cropFrameProperty() { return cropFrame_; }
    VDCropFrame cropFrame() const { return cropFrame_.get(); }
    // Both setters refuse a point that is not finite, with a warning, and leave the frame as it was.
    void setCropFrame(const VDCropFrame& frame);
    void setCropFrameToImageFrame();
    bool hasFullImageFrame() const;
    // Throws fnd::Exception named "Point index outside range" (empty reason) for an index above 3; negative
    // indices arrive as large unsigned ones.
    gfx::Point pointAtIndex(std::uint64_t index) const;
    void setPoint(gfx::Point point, std::uint64_t index);
    gfx::Point displayPointAtIndex(std::uint64_t index) const;
    void setDisplayPoint(gfx::Point point, std::uint64_t index);
    gfx::Point pointFromDisplayPoint(gfx::Point point) const;
    gfx::Point displayPointFromPoint(gfx::Point point) const;
    gfx::Point deltaFromDisplayPointDelta(gfx::Point delta) const;
    gfx::Rect sourceFrame() const;
    gfx::Size sourcePixelSize() const;
    gfx::Point unorientedSourcePointForImagePoint(gfx::Point point) const;
    double previewImageScale() const;

    // Image operations.
    cif::Image makePositiveBackgroundFromImage(const cif::Image& image) const;
    cif::Image processedImageFromImage(const cif::Image& image, const cif::Image& background,
                                       VDImagePreparationRenderingIntent intent) const;
    cif::Image previewImageFromProcessedImage(const cif::Image& processed, const cif::Image& source,
                                              double binarizationOpacity) const;
    // The page size for the crop frame, unrounded and whatever the rotation; false (size 0, 0) when the
    // quadrilateral has no page (a side of 1 pixel or less).
    bool computeCroppedSize(gfx::Size* size) const;
    // The same size, and both homographies between the crop frame and that page. False, the matrices unchanged,
    // also for a quadrilateral that is not strictly convex or a homography with an entry that is not finite.
    bool updateHomographies(gfx::Size* size);
    // updateHomographies for the page as the computation makes it: the side that is the width after the rotation
    // rounded down to a multiple of 4 (false below 4), the homographies mapping onto that size.
    bool updatePageHomographies(gfx::Size* size);
    // The rectified page of an image in source pixel space (floor(w) x floor(h)), or nothing when the crop frame
    // has no page.
    std::optional<cif::Image> croppedImageFromImage(const cif::Image& image);
    // The same as the computation takes it: the side that is the width after the rotation rounded down to a
    // multiple of 4 before the homography is made, so that the page fills the ink bitmap's width.
    std::optional<cif::Image> croppedPageFromImage(const cif::Image& image);

    const std::array<double, 9>& croppedFromSourceHomography() const { return croppedFromSourceHomography_; }
    const std::array<double, 9>& sourceFromCroppedHomography() const { return sourceFromCroppedHomography_; }

    explicit VDImagePreparationContext(gfx::ImageHandle sourceImage);

private:
    // The source's stored pixel grid as a recipe turned upright.
    cif::Image uprightSourceImage() const;
    // The preparation's and the computation's work, which may throw; their callers turn that into errors.
    // `limit` is the display limit read by the caller.
    void prepareImages(const std::function<void()>& displayImagesReady, std::size_t limit);
    // prepareImages with its exception turned into the logged preparation error.
    std::optional<fnd::Error> preparationFailure(const std::function<void()>& displayImagesReady, std::size_t limit);
    // Both homographies between the crop frame and a page of `size`; false for a frame that is not strictly convex
    // or a non-finite matrix, the matrices then unchanged.
    bool fillHomographies(gfx::Size size);
    // The image mapped through croppedFromSourceHomography and cut to the page of `size`.
    cif::Image rectifiedImage(const cif::Image& image, gfx::Size size) const;
    void setPreparationOutcome(const std::optional<fnd::Error>& failure);
    void renderPage(gfx::ImageHandle& page, std::optional<fnd::Data>& imageData,
                    std::optional<fnd::Data>& thumbnailData, std::optional<fnd::Error>& error);

    std::array<double, 9> croppedFromSourceHomography_{};
    std::array<double, 9> sourceFromCroppedHomography_{};
    gfx::ImageHandle sourceImage_;
    mutable std::mutex imagesMutex_;
    bool prepared_ = false;
    std::optional<fnd::Error> preparationError_;
    gfx::ImageHandle sourceDisplayImage_;
    std::optional<cif::Image> displayImage_;
    std::optional<cif::Image> unscaledDisplayImage_;
    std::optional<cif::Image> backgroundImage_;
    fnd::Observable<std::int64_t> rotation_{0};
    double brightness_ = 0.0;
    fnd::Observable<VDCropFrame> cropFrame_;
};
