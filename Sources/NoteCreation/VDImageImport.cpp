/*
 * Takes a picture to a finished page: decodes it upright within size limits, finds the page's
 * corners, sets a crop frame, computes the image and thumbnail data, and passes these to a
 * processing handler. The heavy steps run on the road queue, detection on a serial queue beside
 * it, and each stage returns to the main queue in one hop. A road runs in one go with
 * runWithPicture, or in stages with prepare, chooseCropFrame and finishPage, which share context_
 * and detection_. The road's stages turn exceptions into fnd::Error values, so that a throwing
 * step still reports its end.
 */
#include "VDImageImport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <new>
#include <opencv2/core.hpp>
#include <string_view>
#include <vector>

#include "EXDebug.h"
#include "FileAdditions.h"
#include "Foundation/AsciiCase.h"
#include "Foundation/Date.h"
#include "Foundation/DispatchGroup.h"
#include "Foundation/DispatchQueue.h"
#include "Graphics/Codecs.h"
#include "Graphics/ImageIO.h"
#include "ImageOperations.h"
#include "MXFastPageDetector.h"
#include "MXImageAdapter.h"
#include "MXPageDetector.h"
#include "NoteStoreConstants.h"

namespace {

// Import failures without an error of their own: the picture could not be taken or gave no page.
constexpr const char* kVDImageImportErrorDomain = "VDImageImportErrorDomain";
// The road was given no picture, or its computation ended without an error but also without a
// complete page.
constexpr std::int64_t kVDImageImportNoPageError = 1;
// A step threw, or the wait for the detection ran out.
constexpr std::int64_t kVDImageImportFailedStepError = 2;
// A picture was given, but no preparation context could be made from it.
constexpr std::int64_t kVDImageImportRefusedPictureError = 3;

// The detector is never deleted, so it outlives any detection still running while the process
// exits. It holds the state of its latest detection: use it under MXFastPageDetector::classLock(),
// as VDDetectPageOnContext does.
MXFastPageDetector& stillPageDetector() {
    // One detector for the process: its line detection filter is built once per processing size.
    static MXFastPageDetector* detector = new MXFastPageDetector();
    return *detector;
}

// Where detection on the still runs, beside the preparation's background estimate: one picture after another.
const fnd::DispatchQueuePtr& stillDetectionQueue() {
    static const fnd::DispatchQueuePtr queue = fnd::DispatchQueue::serial("com.morvane.vindel.still-detection");
    return queue;
}

// How long the road waits for the detection on the still once the preparation is done; the detector takes well
// under a second, so this only bounds a detector that hangs.
constexpr double kVDStillDetectionTimeout = 300;

} // namespace

namespace {

// The source's picture decoded in full and turned upright; nothing without a source.
gfx::ImageRef uprightPictureOf(const std::shared_ptr<gfx::ImageSource>& source, std::optional<fnd::Error>* error) {
    // A missing source leaves `error` untouched; only a decode that fails fills it in. Callers
    // therefore test the returned image, not the error.
    if (!source) {
        return nullptr;
    }
    fnd::Error decodeError;
    gfx::ImageRef bitmap = source->createThumbnailAtIndex(
        0, gfx::ImageSource::ThumbnailOptions{0, true, kVDImagePreparationMaxInputSide}, &decodeError);
    if (!bitmap && error) {
        *error = decodeError;
    }
    return bitmap;
}

} // namespace

gfx::ImageRef VDDecodePictureForRoad(const std::filesystem::path& path, std::optional<fnd::Error>* error) {
    return uprightPictureOf(gfx::ImageSource::createWithPath(path.string()), error);
}

// Gives the end of a sentence that starts with the file's name, or nothing when the file could be
// opened for reading. stat follows symbolic links, so a link is judged by its target.
std::optional<std::string> VDUnreadableFileReason(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return errno == ELOOP ? std::string("is a loop of symbolic links")
                              : std::string("cannot be read: ") + std::strerror(errno);
    }
    if (S_ISDIR(status.st_mode)) {
        return "is a folder";
    }
    // This test comes before the open below because opening a named pipe for reading blocks until
    // some process opens it for writing.
    if (!S_ISREG(status.st_mode)) {
        return "is not a regular file (" + ex_fileKindDescription(status.st_mode) + ")";
    }
    // Opened, not asked about (access() answers for the real user, and yes to root whatever the bits say).
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return std::string("cannot be read: ") + std::strerror(errno);
    }
    ::close(descriptor);
    return std::nullopt;
}

// Names a known kind that vindel does not read, or gives an empty string. The content wins over
// the name: a file that starts with "%PDF" but is called scan.webp is told as a PDF document. The
// extension counts only when none of the signatures match, and in any letter case.
std::string VDUnreadPictureKind(const std::filesystem::path& path) {
    std::array<char, 16> head{};
    std::ifstream in(path, std::ios::binary);
    in.read(head.data(), head.size());
    // A file that cannot be opened or is shorter than 16 bytes is no error here: gcount() gives
    // the bytes really read, perhaps 0, and the string holds just those.
    const std::string bytes(head.data(), static_cast<std::size_t>(in.gcount()));
    // compare() throws std::out_of_range when the offset lies beyond the string's end, so the
    // kinds tested at offsets 4 and 8 first ask for 12 bytes. At offset 0 a short or empty string
    // merely compares unequal.
    auto at = [&](std::size_t offset, std::string_view text) { return bytes.compare(offset, text.size(), text) == 0; };
    struct Kind {
        const char* name;
        bool bytesSay; // the first bytes are this kind's
        std::vector<const char*> extensions;
    };
    const Kind kinds[] = {
        {"a WebP picture", bytes.size() >= 12 && at(0, "RIFF") && at(8, "WEBP"), {".webp"}},
        {"a GIF picture", at(0, "GIF87a") || at(0, "GIF89a"), {".gif"}},
        {"a HEIF picture", bytes.size() >= 12 && at(4, "ftyp"), {".heic", ".heif", ".avif"}},
        {"a BMP picture", at(0, "BM"), {".bmp"}},
        {"a PDF document", at(0, "%PDF"), {".pdf"}},
    };
    for (const Kind& kind : kinds) {
        if (kind.bytesSay) {
            return kind.name;
        }
    }
    // Bytes that say nothing: a file named as one of them (a picture cut short, say) is told by its name.
    const std::string extension = fnd::asciiLowercased(path.extension().string());
    for (const Kind& kind : kinds) {
        if (std::find(kind.extensions.begin(), kind.extensions.end(), extension) != kind.extensions.end()) {
            return kind.name;
        }
    }
    return {};
}

std::string VDUnreadKindMessage(const std::string& shown, const std::string& kind) {
    return "no handler takes " + shown + ": it is " + kind +
           ", which vindel does not read (vindel takes PNG, JPEG and TIFF pictures, note archives and note packages)";
}

std::string VDNotAPictureMessage(const std::string& shown, const std::filesystem::path& path,
                                 const std::optional<fnd::Error>& decodeError) {
    // The kind is tried before the decoder's error, because "it is a GIF picture" tells the user
    // more than a decode failure does. The file is read again for this, by its path.
    if (const std::string kind = VDUnreadPictureKind(path); !kind.empty()) {
        return VDUnreadKindMessage(shown, kind);
    }
    const std::string message = "Not a picture that can be read: " + shown;
    return decodeError ? message + " (" + decodeError->localizedDescription() + ")" : message;
}

// Checks the file without reading its content: nothing means it can be opened and is not known to
// exceed the limit. A file of exactly kVDPictureFileMaximumBytes passes.
std::optional<fnd::Error> VDPictureFileProblem(const std::filesystem::path& path) {
    if (auto reason = VDUnreadableFileReason(path)) {
        return gfx::codecs::sourceError(gfx::kImageSourceDamagedError, path.string() + " " + *reason);
    }
    std::error_code ignored;
    const std::uintmax_t size = std::filesystem::file_size(path, ignored);
    // file_size gives uintmax_t's largest value when it fails. Without the first test, a size that
    // could not be asked for would be reported as a huge file. The shift by 20 below turns bytes
    // into whole MB, rounding down: 5,242,880 becomes 5.
    if (size != static_cast<std::uintmax_t>(-1) && size > kVDPictureFileMaximumBytes) {
        return gfx::codecs::sourceError(gfx::kImageSourceTooLargeError,
                                        "The file " + path.string() + " is " + std::to_string(size >> 20) +
                                            " MB, larger than the " + std::to_string(kVDPictureFileMaximumBytes >> 20) +
                                            " MB a picture may take");
    }
    return std::nullopt;
}

// Reads the whole file into memory and decodes from there, after the cheap checks on its kind and
// size. Null does not mean that `error` was set: a failed open, allocation or read here leaves it
// as it was, so a caller needs words of its own for that case.
gfx::ImageRef VDDecodePictureForPreparation(const std::filesystem::path& path, std::optional<fnd::Error>* error) {
    if (auto problem = VDPictureFileProblem(path)) {
        if (error) {
            *error = std::move(problem);
        }
        return nullptr;
    }
    // Opened at its end, so that tellg() gives the size of the very file that is read next. The
    // seek back to 0 must come before the read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
    if (size < 0 || !in.seekg(0)) {
        return nullptr;
    }
    fnd::Data data;
    try {
        data.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // A read that ends early, as when the file shrank after its size was taken, sets the stream's
    // fail state, so a partly filled buffer never reaches the decoder.
    if (!in.read(reinterpret_cast<char*>(data.data()), size)) {
        return nullptr;
    }
    return VDDecodePictureDataForPreparation(std::move(data), error);
}

gfx::ImageRef VDDecodePictureDataForPreparation(fnd::Data data, std::optional<fnd::Error>* error) {
    // The JPEG signature decides the road, not the file's name. A JPEG goes through the decoder
    // that reduces while decoding; other data goes through the general image source. Data under 3
    // bytes is not indexed.
    const bool jpeg = data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
    if (!jpeg) {
        return uprightPictureOf(gfx::ImageSource::createWithData(std::move(data)), error);
    }
    // The header's size is checked before anything is decoded; a header that cannot be read is left to the
    // decoder, which says what is wrong.
    if (auto properties = gfx::codecs::propertiesJPEG(data)) {
        const auto width = static_cast<std::size_t>((*properties)[gfx::kImagePropertyPixelWidth].integerValue());
        const auto height = static_cast<std::size_t>((*properties)[gfx::kImagePropertyPixelHeight].integerValue());
        // A side of exactly the maximum passes. The sizes are unsigned here, so a negative value
        // from the header would turn into a very large one and be refused too.
        if (width > kVDImagePreparationMaxInputSide || height > kVDImagePreparationMaxInputSide) {
            if (error) {
                *error =
                    gfx::codecs::sourceError(gfx::kImageSourceTooLargeError,
                                             "The picture is " + std::to_string(width) + " x " +
                                                 std::to_string(height) + " pixels, larger than " +
                                                 std::to_string(kVDImagePreparationMaxInputSide) + " pixels on a side");
            }
            return nullptr;
        }
    }
    try {
        gfx::codecs::DecodeFailure failure;
        // Two limits are at work: the check above refuses by kVDImagePreparationMaxInputSide,
        // while a picture that passes is handed over with kVDImagePreparationMaxSourceSide as the
        // bound for its reduction.
        gfx::ImageRef bitmap =
            gfx::codecs::decodeJPEGUprightReducedByArea(data, kVDImagePreparationMaxSourceSide, failure);
        // A failure code of 0 means the decoder gave no reason of its own, so the general
        // "damaged" error stands in for it.
        if (!bitmap && error) {
            *error = failure.code != 0
                         ? gfx::codecs::sourceError(failure.code, failure.reason)
                         : gfx::codecs::sourceError(gfx::kImageSourceDamagedError, "The picture's data is damaged");
        }
        return bitmap;
    } catch (const std::bad_alloc&) {
        if (error) {
            *error = gfx::codecs::outOfMemory();
        }
        return nullptr;
    }
}

// REQUIRES: called inside a catch block, since the error is made from the exception being handled.
// `step` starts a sentence: "Making the page" gives "Making the page failed".
fnd::Error VDImageImportErrorFromCurrentException(const std::string& step) {
    fnd::Error error =
        VDErrorFromCurrentException(kVDImageImportErrorDomain, kVDImageImportFailedStepError, step + " failed");
    EXLogError("%s", error.localizedDescription().c_str());
    return error;
}

std::optional<gfx::Size> VDPageDetectionSize(gfx::Size extent) {
    // Written as a negated >= so that a NaN side, for which every comparison is false, is refused
    // along with sides under 4.
    if (!(extent.width >= 4) || !(extent.height >= 4)) {
        return std::nullopt;
    }
    const double width = std::floor(extent.width), height = std::floor(extent.height);
    // Each side is cut to whole pixels and then down to a multiple of 4: 1023.7 x 769.2 becomes
    // 1023 x 769 and then 1020 x 768. Since both sides are at least 4, neither can end at 0.
    return gfx::Size{width - std::fmod(width, 4.0), height - std::fmod(height, 4.0)};
}

// Gives the picture to detect on and the factor between it and the display image. Nothing when the
// context lacks either image, the display image has no width (it is a divisor below), or the
// unscaled picture is under 4 pixels on a side.
std::optional<VDPageDetectionInput> VDPageDetectionInputOfContext(const VDImagePreparationContext& context) {
    const auto unscaled = context.unscaledDisplayImage();
    const auto display = context.displayImage();
    if (!unscaled || !display || !(display->extent().size.width > 0)) {
        return std::nullopt;
    }
    const gfx::Rect extent = unscaled->extent();
    const auto size = VDPageDetectionSize(extent.size);
    if (!size) {
        return std::nullopt;
    }
    // The detector wants both sides in whole multiples of 4.
    VDPageDetectionInput input;
    input.size = *size;
    // The picture is stretched to the rounded size instead of cropped, so its edges stay in view
    // and a corner near the border is not cut off.
    input.image = ex_imageByStretchingToExtent(
        *unscaled, gfx::Rect(extent.origin.x, extent.origin.y, input.size.width, input.size.height));
    // Detection coordinates divided by this give display coordinates. With an unscaled width of
    // 2050 the input is 2048 wide; over a display width of 1024 the scale is 2, and a corner found
    // at x = 600 lies at 300 on the display image.
    input.scale = input.size.width / display->extent().size.width;
    return input;
}

// Takes the corners from detection pixels to display image units. A detection that did not run
// gives a default frame, so test found() before using the result as a crop.
VDCropFrame VDPageDetection::cropFrame() const {
    VDCropFrame frame;
    if (!ran()) {
        return frame;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        frame.points[i] = {result.points[i].x / scale, result.points[i].y / scale};
    }
    return frame;
}

// Runs the detector on the calling thread and copies out all that later code needs, so the result
// stays valid when the next picture is detected. A default result, with nothing run, comes back
// when the context gives no input.
VDPageDetection VDDetectPageOnContext(const VDImagePreparationContext& context) {
    VDPageDetection detection;
    const auto input = VDPageDetectionInputOfContext(context);
    if (!input) {
        return detection;
    }
    MXFastPageDetector& detector = stillPageDetector();
    // The detector keeps its latest segments: they are read under the lock that serialises its detections.
    std::lock_guard lock(MXFastPageDetector::classLock());
    detection.result = detector.detectPageInImage(input->image);
    detection.scale = input->scale;
    detection.segmentScale = detector.detectionScale();
    for (const auto& segment : detector.detectedSegments()) {
        // front() and back() are undefined on an empty list, so an empty segment is skipped. Of a
        // longer one only its two ends are kept; a segment of one point gives the same point
        // twice.
        if (!segment.points.empty()) {
            const auto& first = segment.points.front();
            const auto& last = segment.points.back();
            detection.segments.push_back({gfx::Point{first.x, first.y}, gfx::Point{last.x, last.y}});
        }
    }
    return detection;
}

bool VDDetectPageFrame(const VDImagePreparationContext& context, MXPageDetectionResult* result) {
    const VDPageDetection detection = VDDetectPageOnContext(context);
    // `result` may be null for a caller that only wants the answer. Its points are given in
    // display image units, unlike those in VDPageDetection::result; when the detection did not run
    // they are copied as they stand.
    if (result) {
        *result = detection.result;
        if (detection.ran()) {
            result->points = detection.cropFrame().points;
        }
    }
    return detection.found();
}

// Gives the corners in display image units, counter-clockwise from the one nearest the origin, or
// nothing when there is no input or no page. It uses MXPageDetector, so it shares no state with
// the process-wide fast detector and takes no class lock.
std::optional<std::array<gfx::Point, 4>> VDDetectPageCornersWithStillDetector(const VDImagePreparationContext& context,
                                                                              int type, int precision) {
    const auto input = VDPageDetectionInputOfContext(context);
    if (!input) {
        return std::nullopt;
    }
    // The recipe renders as A, R, G, B; the still detector reads R, G, B, A.
    const auto argb = MXImageAdapter::imageAdapterWithCIImage(input->image);
    const std::size_t w = argb->width(), h = argb->height();
    auto rgba = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(w, h, 0, 8, 4, kMXImageFormat_32RGBA);
    rgba->setColorspace(argb->colorspace());
    // Both matrices are headers over the adapters' own memory, so the mix below writes straight
    // into `rgba`. Each gets its adapter's row stride, since rows may be padded. The adapters must
    // outlive them.
    const cv::Mat from(int(h), int(w), CV_8UC4, argb->imageData(), argb->bytesPerRow());
    cv::Mat to(int(h), int(w), CV_8UC4, rgba->imageData(), rgba->bytesPerRow());
    // Pairs of source and target channel: 1 to 0, 2 to 1, 3 to 2 and 0 to 3. The pixel (255, 10,
    // 20, 30) in A, R, G, B becomes (10, 20, 30, 255).
    const int permutation[] = {1, 0, 2, 1, 3, 2, 0, 3};
    cv::mixChannels(&from, 1, &to, 1, permutation, 4);

    gfx::Point found[4];
    if (!MXPageDetector::detectPageCorners(found, type, precision, rgba.get())) {
        return std::nullopt;
    }
    // Type 0 gives top left, top right, bottom left, bottom right; type 1 bottom left, bottom right, top right, top
    // left: both become counter-clockwise (y up), from the corner nearest the origin, as the crop frame takes them.
    std::array<gfx::Point, 4> corners = type == 0 ? std::array<gfx::Point, 4>{found[2], found[3], found[1], found[0]}
                                                  : std::array<gfx::Point, 4>{found[0], found[1], found[2], found[3]};
    // The lists above fix the direction round the page; this step picks which corner comes first.
    // It needs them already in order round the page, as type 0's row by row order is not.
    MXRotateCornersToOrigin(corners);
    for (auto& point : corners) {
        point.x /= input->scale;
        point.y /= input->scale;
    }
    return corners;
}

// A road must be owned by a shared_ptr from the start: its asynchronous methods call
// shared_from_this() to keep it alive until their work has ended.
std::shared_ptr<VDImageImport> VDImageImport::create() {
    return std::shared_ptr<VDImageImport>(new VDImageImport());
}

// For a road run in stages on a context that exists already, whether prepared or not.
// prepareAndDetect handles both cases. runWithPicture would replace this context with one of its
// own.
std::shared_ptr<VDImageImport> VDImageImport::createWithContext(std::shared_ptr<VDImagePreparationContext> context) {
    auto road = create();
    road->context_ = std::move(context);
    return road;
}

// A page computed on the work queue, handed to the main queue in the stage's one hop back.
struct VDImageImport::Page {
    gfx::ImageHandle image;
    std::optional<fnd::Data> imageData, thumbnailData;
    std::optional<fnd::Error> error;
    // handOn dereferences both optionals, so it may only be given a page for which this holds.
    // Empty data counts as missing, and an error overrules whatever else was filled in.
    bool made() const {
        return !error && image && imageData && !imageData->empty() && thumbnailData && !thumbnailData->empty();
    }
};

// REQUIRES: context_ set. Blocks the calling queue until preparation and detection have both
// ended, or the wait runs out. detection_ is replaced only when both succeeded; after a failure it
// keeps its former value.
std::optional<fnd::Error> VDImageImport::prepareAndDetect() {
    // The page is detected on the display image on a queue of its own while this one estimates the paper
    // background. The detection on the still and the computation run on the CPU: no GL context is made for them.
    struct Detection {
        VDPageDetection found;
        bool started = false;
        std::optional<fnd::Error> error;
    };
    // Held in shared ownership because a timeout lets this function return while the detection may
    // still be running, and it then writes its result here.
    auto detection = std::make_shared<Detection>();
    fnd::DispatchGroup group;
    std::weak_ptr<VDImagePreparationContext> weakContext = context_;
    // Handed to prepareContext so that detection can start while the preparation goes on. It holds
    // the group by reference, so it must not be called once this function has returned. The queued
    // block holds the context weakly: with the context gone, the detection simply stays one that
    // did not run.
    auto detect = [&group, detection, weakContext] {
        detection->started = true;
        group.async(stillDetectionQueue(), [detection, weakContext] {
            try {
                if (auto prepared = weakContext.lock()) {
                    detection->found = VDDetectPageOnContext(*prepared);
                }
            } catch (...) {
                detection->error = VDImageImportErrorFromCurrentException("Finding the page in the picture");
            }
        });
    };
    const std::optional<fnd::Error> preparationFailure = context_->prepareContext(detect);
    if (!preparationFailure && !detection->started) {
        // Prepared before this road took it (the camera prepares its shot before it shows the screen): only the
        // detection is left.
        detect();
    }
    // The wait comes before the check for a failed preparation, because detection may have started
    // before the preparation failed. It is also what makes the fields written on the other queue
    // ready to be read here.
    if (!group.wait(kVDStillDetectionTimeout)) {
        return fnd::Error::withDescription(kVDImageImportErrorDomain, kVDImageImportFailedStepError,
                                           "Finding the page in the picture took too long");
    }
    // When both failed, the preparation's error is the one reported.
    if (preparationFailure || detection->error) {
        return preparationFailure ? preparationFailure : detection->error;
    }
    detection_ = detection->found;
    EXLogVerbose("Page detection on the still: confidence %.3f", double(detection_.result.confidence));
    return std::nullopt;
}

// Returns true only when the detected page became the crop frame. With `toPage` false, or no page
// found, the frame is the whole image, so a prepared context has a frame after this call either
// way. Without a prepared context nothing changes, pageFrameDetected_ included.
bool VDImageImport::chooseCropFrame(bool toPage) {
    if (!context_ || !context_->prepared()) {
        return false;
    }
    pageFrameDetected_ = toPage && detection_.found();
    if (pageFrameDetected_) {
        context_->setCropFrame(detection_.cropFrame());
    } else {
        context_->setCropFrameToImageFrame();
    }
    return pageFrameDetected_;
}

// Runs on the road queue. An exception becomes the page's error, so the block that called this
// always goes on to its hop back to the main queue and the caller hears an end.
void VDImageImport::computePage(Page& page) {
    try {
        context_->computeImage(page.image, page.imageData, page.thumbnailData, page.error);
    } catch (...) {
        page.error = VDImageImportErrorFromCurrentException("Making the page");
    }
}

// Runs the whole road without a screen: context, detection, crop to the page if one was found, and
// computation. The completion is called on the main queue, for failures as well.
void VDImageImport::runWithPicture(const gfx::ImageHandle& picture, VDImageProcessingHandler processing,
                                   VDImageImportCompletion completion) {
    auto self = shared_from_this();
    VDImageRoadQueue()->async([self, picture, processing = std::move(processing),
                               completion = std::move(completion)]() mutable {
        auto page = std::make_shared<Page>();
        try {
            fnd::Error error;
            self->context_ = picture ? VDImagePreparationContext::contextWithSourceImage(picture, &error) : nullptr;
            if (!self->context_) {
                page->error =
                    picture
                        ? fnd::Error::withDescription(kVDImageImportErrorDomain, kVDImageImportRefusedPictureError,
                                                      "The picture cannot be taken: " + error.localizedDescription())
                        : fnd::Error::withDescription(kVDImageImportErrorDomain, kVDImageImportNoPageError,
                                                      "No picture");
            } else if (auto failure = self->prepareAndDetect()) {
                page->error = failure;
            } else {
                // The context is this road's own and nothing observes it yet: the frame is chosen here.
                self->chooseCropFrame(true);
                self->context_->setRotation(0);
                self->context_->setBrightness(0.0);
                self->computePage(*page);
                // A computation may give neither an error nor a complete page. Giving that case an
                // error here means that, in the main queue block below, a page without an error is
                // complete, as handOn needs.
                if (!page->error && !page->made()) {
                    page->error = fnd::Error::withDescription(kVDImageImportErrorDomain, kVDImageImportNoPageError,
                                                              "The crop frame holds no page");
                }
            }
        } catch (...) {
            page->error = VDImageImportErrorFromCurrentException("Making the page");
        }
        fnd::DispatchQueue::main()->async(
            [self, page, processing = std::move(processing), completion = std::move(completion)] {
                if (page->error) {
                    if (completion) {
                        // On failure the processing handler is not called at all; only the
                        // completion hears of it.
                        completion(false, nullptr, std::nullopt, std::nullopt, {}, page->error);
                    }
                    return;
                }
                self->handOn(*page, processing, completion);
            });
    });
}

// First stage of a road that already has its context. `prepared` is called on the main queue, with
// nothing on success; chooseCropFrame can then use the detection. The block holds the road, so the
// caller may drop its own reference meanwhile.
void VDImageImport::prepare(std::function<void(const std::optional<fnd::Error>& failure)> prepared) {
    auto self = shared_from_this();
    VDImageRoadQueue()->async([self, prepared = std::move(prepared)]() mutable {
        std::optional<fnd::Error> failure;
        try {
            failure = self->prepareAndDetect();
        } catch (...) {
            failure = VDImageImportErrorFromCurrentException("Preparing the picture");
        }
        fnd::DispatchQueue::main()->async([prepared = std::move(prepared), failure] {
            if (prepared) {
                prepared(failure);
            }
        });
    });
}

// Last stage, computing with the crop frame the context holds at that time. Just one way is taken:
// a complete page goes on to the processing and the completion, and any other result goes to
// `refused` alone, so the call may be repeated with another frame.
void VDImageImport::finishPage(VDImageProcessingHandler processing, VDImageImportCompletion completion,
                               Refusal refused) {
    auto self = shared_from_this();
    VDImageRoadQueue()->async([self, processing = std::move(processing), completion = std::move(completion),
                               refused = std::move(refused)]() mutable {
        auto page = std::make_shared<Page>();
        self->computePage(*page);
        fnd::DispatchQueue::main()->async([self, page, processing = std::move(processing),
                                           completion = std::move(completion), refused = std::move(refused)] {
            if (!page->made()) {
                // Nothing sound to hand on: the processing hears nothing and the frame stays for another try.
                if (refused) {
                    // The error may be empty here: a computation that gave an incomplete page
                    // without saying why is refused too.
                    refused(page->error);
                }
                return;
            }
            self->handOn(*page, processing, completion);
        });
    });
}

// REQUIRES: a page for which made() holds. Both callers run it on the main queue, so the
// processing handler starts there. The handler may call its finish at once or later, from any
// queue.
void VDImageImport::handOn(const Page& page, VDImageProcessingHandler processing, VDImageImportCompletion completion) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    const gfx::ImageHandle image = page.image;
    const fnd::Data imageData = *page.imageData, thumbnailData = *page.thumbnailData;
    // Holds copies of the image and the data, not references to `page`, so a handler can keep it
    // after this function has returned. The flag is shared because copies of a std::function must
    // agree on whether the road has ended.
    const VDImageProcessingFinish finish = [finished, image, imageData, thumbnailData,
                                            completion](const VDImageImportResult& result,
                                                        const std::optional<fnd::Error>& error) {
        // exchange() gives the former value, so of two finishes arriving together exactly one sees
        // false and goes on.
        if (finished->exchange(true)) {
            EXLogWarning("The processing finished its page a second time: that finish is ignored");
            return;
        }
        auto end = [image, imageData, thumbnailData, completion, result, error] {
            if (!completion) {
                return;
            }
            if (error) {
                completion(false, nullptr, std::nullopt, std::nullopt, {}, error);
            } else {
                completion(true, image, imageData, thumbnailData, result, std::nullopt);
            }
        };
        // A handler that finished here on the main queue ends the road at once.
        if (fnd::DispatchQueue::main()->isCurrent()) {
            end();
        } else {
            fnd::DispatchQueue::main()->async(std::move(end));
        }
    };
    // Without a handler the road still ends through `finish`, with a result that carries just the
    // image. The completion is thus reached the same way in both cases.
    if (!processing) {
        VDImageImportResult result;
        result.image = image;
        finish(result, std::nullopt);
        return;
    }
    try {
        processing(image, imageData, thumbnailData, finish);
    } catch (...) {
        // The road ends once: when the handler finished before it threw, this finish is ignored.
        finish({}, VDImageImportErrorFromCurrentException("Making the note"));
    }
}

// Makes a handler that stores the page as a new note. It holds the store weakly, so a road under
// way does not keep a closed store alive.
VDImageProcessingHandler VDImageImport::processingIntoStore(const VDNoteStorePtr& store) {
    std::weak_ptr<VDNoteStore> weakStore = store;
    return [weakStore](const gfx::ImageHandle&, const fnd::Data& imageData, const fnd::Data& thumbnailData,
                       VDImageProcessingFinish finish) {
        // The strong reference keeps the store alive until the note is made. If it is gone
        // already, finish is still called, with an error: returning without it would leave the
        // completion uncalled.
        auto store = weakStore.lock();
        if (!store) {
            finish({}, fnd::Error::withDescription(VDErrorDomain, VDErrorCodeStoreLoadingFailed,
                                                   "The note store is no longer loaded"));
            return;
        }
        fnd::Error error;
        VDImageImportResult result;
        result.note = store->createNoteWithImageData(imageData, thumbnailData, std::nullopt, std::nullopt,
                                                     fnd::Date::now(), &error);
        // The note decides between success and failure: `error` is passed on only when no note
        // came back, whatever the store wrote into it.
        finish(result, result.note ? std::nullopt : std::optional<fnd::Error>(error));
    };
}
