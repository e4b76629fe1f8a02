#include "VDImageImport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <new>
#include <opencv2/core.hpp>

#include "EXDebug.h"
#include "Foundation/DispatchGroup.h"
#include "Foundation/DispatchQueue.h"
#include "GLES/GPUFilterPipeline.h"
#include "Graphics/Codecs.h"
#include "Graphics/ImageIO.h"
#include "ImageOperations.h"
#include "MXFastPageDetector.h"
#include "MXImageAdapter.h"
#include "MXPageDetector.h"

namespace {

// Import failures without an error of their own: the picture could not be taken or gave no page.
constexpr const char* kVDImageImportErrorDomain = "VDImageImportErrorDomain";
constexpr std::int64_t kVDImageImportNoPageError = 1;
constexpr std::int64_t kVDImageImportFailedStepError = 2;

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

std::optional<std::string> VDUnreadableFileReason(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::string("cannot be read: ") + std::strerror(errno);
    }
    if (S_ISDIR(status.st_mode)) {
        return "is a folder";
    }
    if (!S_ISREG(status.st_mode)) {
        return std::string("is not a regular file (") +
               (S_ISFIFO(status.st_mode)   ? "a FIFO"
                : S_ISSOCK(status.st_mode) ? "a socket"
                                           : "a device") +
               ")";
    }
    // Opened, not asked about (access() answers for the real user, and yes to root whatever the bits say).
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return std::string("cannot be read: ") + std::strerror(errno);
    }
    ::close(descriptor);
    return std::nullopt;
}

std::optional<fnd::Error> VDPictureFileProblem(const std::filesystem::path& path) {
    if (auto reason = VDUnreadableFileReason(path)) {
        return gfx::codecs::sourceError(gfx::kImageSourceDamagedError, path.string() + " " + *reason);
    }
    std::error_code ignored;
    const std::uintmax_t size = std::filesystem::file_size(path, ignored);
    if (size != static_cast<std::uintmax_t>(-1) && size > kVDPictureFileMaximumBytes) {
        return gfx::codecs::sourceError(gfx::kImageSourceTooLargeError,
                                        "The file " + path.string() + " is " + std::to_string(size >> 20) +
                                            " MB, larger than the " + std::to_string(kVDPictureFileMaximumBytes >> 20) +
                                            " MB a picture may take");
    }
    return std::nullopt;
}

gfx::ImageRef VDDecodePictureForPreparation(const std::filesystem::path& path, std::optional<fnd::Error>* error) {
    if (auto problem = VDPictureFileProblem(path)) {
        if (error) {
            *error = std::move(problem);
        }
        return nullptr;
    }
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
    if (!in.read(reinterpret_cast<char*>(data.data()), size)) {
        return nullptr;
    }
    return VDDecodePictureDataForPreparation(std::move(data), error);
}

gfx::ImageRef VDDecodePictureDataForPreparation(fnd::Data data, std::optional<fnd::Error>* error) {
    const bool jpeg = data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
    if (!jpeg) {
        return uprightPictureOf(gfx::ImageSource::createWithData(std::move(data)), error);
    }
    // The header's size is checked before anything is decoded; a header that cannot be read is left to the
    // decoder, which says what is wrong.
    if (auto properties = gfx::codecs::propertiesJPEG(data)) {
        const auto width = static_cast<std::size_t>((*properties)[gfx::kImagePropertyPixelWidth].integerValue());
        const auto height = static_cast<std::size_t>((*properties)[gfx::kImagePropertyPixelHeight].integerValue());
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
        gfx::ImageRef bitmap =
            gfx::codecs::decodeJPEGUprightReducedByArea(data, kVDImagePreparationMaxSourceSide, failure);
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

fnd::Error VDImageImportErrorFromCurrentException(const std::string& step) {
    fnd::Error error =
        VDErrorFromCurrentException(kVDImageImportErrorDomain, kVDImageImportFailedStepError, step + " failed");
    EXLogError("%s", error.localizedDescription().c_str());
    return error;
}

std::optional<VDPageDetectionInput> VDPageDetectionInputOfContext(const VDImagePreparationContext& context) {
    const auto unscaled = context.unscaledDisplayImage();
    const auto display = context.displayImage();
    if (!unscaled || !display || display->extent().size.width <= 0) {
        return std::nullopt;
    }
    const gfx::Rect extent = unscaled->extent();
    const double width = std::floor(extent.size.width), height = std::floor(extent.size.height);
    if (width < 4 || height < 4) {
        return std::nullopt;
    }
    // The live detector wants both sides in whole multiples of 4.
    VDPageDetectionInput input;
    input.size = {width - std::fmod(width, 4.0), height - std::fmod(height, 4.0)};
    input.image = ex_imageByStretchingToExtent(
        *unscaled, gfx::Rect(extent.origin.x, extent.origin.y, input.size.width, input.size.height));
    input.scale = input.size.width / display->extent().size.width;
    return input;
}

bool VDDetectPageFrame(const VDImagePreparationContext& context, MXPageDetectionResult* result) {
    MXPageDetectionResult detection = MXPageDetectionResultNone();
    if (const auto input = VDPageDetectionInputOfContext(context)) {
        detection = stillPageDetector().detectPageInImage(input->image);
        for (auto& point : detection.points) {
            point.x /= input->scale;
            point.y /= input->scale;
        }
    }
    if (result) {
        *result = detection;
    }
    return detection.confidence >= kVDPageFrameDetectionThreshold;
}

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
    const cv::Mat from(int(h), int(w), CV_8UC4, argb->imageData(), argb->bytesPerRow());
    cv::Mat to(int(h), int(w), CV_8UC4, rgba->imageData(), rgba->bytesPerRow());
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
    MXRotateCornersToOrigin(corners);
    for (auto& point : corners) {
        point.x /= input->scale;
        point.y /= input->scale;
    }
    return corners;
}

std::shared_ptr<VDImageImport> VDImageImport::create() {
    return std::shared_ptr<VDImageImport>(new VDImageImport());
}

// What the road made, handed to the main queue in its one hop back.
struct VDImageImport::Outcome {
    gfx::ImageHandle page;
    std::optional<fnd::Data> imageData, thumbnailData;
    std::optional<fnd::Error> error;
};

void VDImageImport::presentPickerWithImage(const gfx::ImageHandle& image, ProcessingHandler processingHandler,
                                           Completion completion) {
    processingHandler_ = std::move(processingHandler);
    completion_ = std::move(completion);
    auto self = shared_from_this();
    VDImageRoadQueue()->async([self, image] {
        auto outcome = std::make_shared<Outcome>();
        try {
            self->makePage(image, *outcome);
        } catch (...) {
            outcome->page = nullptr;
            outcome->error = VDImageImportErrorFromCurrentException("Making the page");
        }
        fnd::DispatchQueue::main()->async([self, outcome] { self->pageMade(*outcome); });
    });
}

void VDImageImport::makePage(const gfx::ImageHandle& image, Outcome& outcome) {
    fnd::Error error;
    auto context = image ? VDImagePreparationContext::contextWithSourceImage(image, &error) : nullptr;
    if (!context) {
        outcome.error =
            image ? error
                  : fnd::Error::withDescription(kVDImageImportErrorDomain, kVDImageImportNoPageError, "No picture");
        return;
    }
    context_ = context;

    // The page is detected on the display image on a queue of its own while this one estimates the paper
    // background; the detector's GL context is made first, while the display image is being reduced. The road
    // waits for the warm-up too, so that nothing is left running in GL when it ends.
    struct Detection {
        MXPageDetectionResult result = MXPageDetectionResultNone();
        bool detected = false;
        std::optional<fnd::Error> error;
    };
    auto detection = std::make_shared<Detection>();
    fnd::DispatchGroup group;
    group.async(stillDetectionQueue(), [] { gles::ScopedProcessingContext warmUp; });
    std::weak_ptr<VDImagePreparationContext> weakContext = context;
    auto detect = [&group, detection, weakContext] {
        group.async(stillDetectionQueue(), [detection, weakContext] {
            try {
                if (auto prepared = weakContext.lock()) {
                    detection->detected = VDDetectPageFrame(*prepared, &detection->result);
                }
            } catch (...) {
                detection->error = VDImageImportErrorFromCurrentException("Finding the page in the picture");
            }
        });
    };
    const std::optional<fnd::Error> preparationFailure = context->prepareContext(detect);
    if (!group.wait(kVDStillDetectionTimeout)) {
        outcome.error = fnd::Error::withDescription(kVDImageImportErrorDomain, kVDImageImportFailedStepError,
                                                    "Finding the page in the picture took too long");
        return;
    }
    if (preparationFailure || detection->error) {
        outcome.error = preparationFailure ? preparationFailure : detection->error;
        return;
    }

    // Frame detection, as chosen from the crop options; the whole picture when no page was found.
    detection_ = detection->result;
    pageFrameDetected_ = detection->detected;
    if (pageFrameDetected_) {
        context->setCropFrame(VDCropFrame{detection_.points});
    } else {
        context->setCropFrameToImageFrame();
    }
    EXLogVerbose("Page detection on the still: confidence %.3f, %s", double(detection_.confidence),
                 pageFrameDetected_ ? "detected page" : "whole picture");
    context->setRotation(0);
    context->setBrightness(0.0);
    context->computeImage(outcome.page, outcome.imageData, outcome.thumbnailData, outcome.error);
    if (!outcome.error && (!outcome.page || !outcome.imageData || !outcome.thumbnailData)) {
        outcome.error = fnd::Error::withDescription(kVDImageImportErrorDomain, kVDImageImportNoPageError,
                                                    "The crop frame holds no page");
    }
}

void VDImageImport::pageMade(const Outcome& outcome) {
    if (outcome.error) {
        end(false, nullptr, std::nullopt, std::nullopt, nullptr, outcome.error);
        return;
    }
    if (!processingHandler_) {
        end(true, outcome.page, outcome.imageData, outcome.thumbnailData, nullptr, std::nullopt);
        return;
    }
    auto self = shared_from_this();
    const gfx::ImageHandle page = outcome.page;
    const std::optional<fnd::Data> imageData = outcome.imageData, thumbnailData = outcome.thumbnailData;
    // The handler normally finishes at once, here on the main queue; one that finishes later from another queue
    // is brought back to it.
    Finish finish = [self, page, imageData, thumbnailData](const VDNotePtr& note,
                                                           const std::optional<fnd::Error>& error) {
        auto ending = [self, page, imageData, thumbnailData, note, error] {
            self->end(note != nullptr, page, imageData, thumbnailData, note, error);
        };
        if (fnd::DispatchQueue::main()->isCurrent()) {
            ending();
        } else {
            fnd::DispatchQueue::main()->async(ending);
        }
    };
    auto handler = processingHandler_;
    try {
        handler(page, *imageData, *thumbnailData, finish);
    } catch (...) {
        // The road ends once: when the handler finished before it threw, this finish is ignored.
        finish(nullptr, VDImageImportErrorFromCurrentException("Making the note"));
    }
}

void VDImageImport::end(bool success, const gfx::ImageHandle& page, const std::optional<fnd::Data>& imageData,
                        const std::optional<fnd::Data>& thumbnailData, const VDNotePtr& note,
                        const std::optional<fnd::Error>& error) {
    // The road ends once; the handlers go so that nothing they hold outlives it.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    processingHandler_ = nullptr;
    if (completion) {
        completion(success, page, imageData, thumbnailData, note, error);
    }
}
