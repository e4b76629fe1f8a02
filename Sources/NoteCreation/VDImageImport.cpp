#include "VDImageImport.h"

#include <cmath>
#include <mutex>
#include <opencv2/core.hpp>

#include "EXDebug.h"
#include "Foundation/DispatchGroup.h"
#include "Foundation/DispatchQueue.h"
#include "GLES/GPUFilterPipeline.h"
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

} // namespace

// The detection of one import: started once the display images exist, finished before the road goes on.
struct VDImageImport::StillDetection {
    std::mutex mutex;
    bool started = false;
    MXPageDetectionResult result = MXPageDetectionResultNone();
    bool detected = false;
    std::optional<fnd::Error> error;
    fnd::DispatchGroup group;
};

gfx::ImageRef VDDecodePictureForRoad(const std::filesystem::path& path, std::optional<fnd::Error>* error) {
    const auto source = gfx::ImageSource::createWithPath(path.string());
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

void VDImageImport::presentPickerWithImage(const gfx::ImageHandle& image, ProcessingHandler processingHandler,
                                           Completion completion) {
    processingHandler_ = std::move(processingHandler);
    completion_ = std::move(completion);
    fnd::Error error;
    context_ = image ? VDImagePreparationContext::contextWithSourceImage(image, &error) : nullptr;
    if (!context_) {
        if (!image) {
            error = fnd::Error::withDescription(kVDImageImportErrorDomain, kVDImageImportNoPageError, "No picture");
        }
        end(false, nullptr, std::nullopt, std::nullopt, nullptr, error);
        return;
    }
    auto self = shared_from_this();
    // The page is detected on the display image while the paper background is estimated; the detector's GL
    // context is made first, while the display image is being reduced.
    auto detection = std::make_shared<StillDetection>();
    detection->group.enter();
    // The road waits for the warm-up too, so that nothing is left running in GL when it ends.
    detection->group.async(stillDetectionQueue(), [] { gles::ScopedProcessingContext warmUp; });
    std::weak_ptr<VDImagePreparationContext> weakContext = context_;
    auto detect = [detection, weakContext] {
        {
            std::lock_guard lock(detection->mutex);
            detection->started = true;
        }
        stillDetectionQueue()->async([detection, weakContext] {
            try {
                if (auto context = weakContext.lock()) {
                    detection->detected = VDDetectPageFrame(*context, &detection->result);
                }
            } catch (...) {
                detection->error = VDImageImportErrorFromCurrentException("Finding the page in the picture");
            }
            detection->group.leave();
        });
    };
    context_->prepareContextWithCompletion(
        [self, detection] {
            {
                // A preparation that failed before its display images existed started no detection.
                std::lock_guard lock(detection->mutex);
                if (!detection->started) {
                    detection->started = true;
                    detection->group.leave();
                }
            }
            detection->group.notify(fnd::DispatchQueue::main(), [self, detection] {
                try {
                    self->contextPrepared(*detection);
                } catch (...) {
                    self->end(false, nullptr, std::nullopt, std::nullopt, nullptr,
                              VDImageImportErrorFromCurrentException("Finding the page in the picture"));
                }
            });
        },
        detect);
}

void VDImageImport::contextPrepared(const StillDetection& detection) {
    if (auto failure = context_->preparationError()) {
        end(false, nullptr, std::nullopt, std::nullopt, nullptr, failure);
        return;
    }
    if (detection.error) {
        end(false, nullptr, std::nullopt, std::nullopt, nullptr, detection.error);
        return;
    }
    // Frame detection, as chosen from the crop options; the whole picture when no page was found.
    detection_ = detection.result;
    pageFrameDetected_ = detection.detected;
    if (pageFrameDetected_) {
        context_->setCropFrame(VDCropFrame{detection_.points});
    } else {
        context_->setCropFrameToImageFrame();
    }
    EXLogVerbose("Page detection on the still: confidence %.3f, %s", double(detection_.confidence),
                 pageFrameDetected_ ? "detected page" : "whole picture");
    context_->setRotation(0);
    context_->setBrightness(0.0);
    auto self = shared_from_this();
    context_->computeImageWithCompletionHandler([self](gfx::ImageHandle page, std::optional<fnd::Data> imageData,
                                                       std::optional<fnd::Data> thumbnailData,
                                                       const fnd::Error* error) {
        try {
            self->pageComputed(page, imageData, thumbnailData, error);
        } catch (...) {
            self->end(false, nullptr, std::nullopt, std::nullopt, nullptr,
                      VDImageImportErrorFromCurrentException("Handing on the page"));
        }
    });
}

void VDImageImport::pageComputed(const gfx::ImageHandle& page, const std::optional<fnd::Data>& imageData,
                                 const std::optional<fnd::Data>& thumbnailData, const fnd::Error* error) {
    if (!page || !imageData || !thumbnailData) {
        end(false, nullptr, std::nullopt, std::nullopt, nullptr,
            error ? *error
                  : fnd::Error::withDescription(kVDImageImportErrorDomain, kVDImageImportNoPageError,
                                                "The crop frame holds no page"));
        return;
    }
    if (!processingHandler_) {
        end(true, page, imageData, thumbnailData, nullptr, std::nullopt);
        return;
    }
    auto self = shared_from_this();
    Finish finish = [self, page, imageData, thumbnailData](const VDNotePtr& note,
                                                           const std::optional<fnd::Error>& error) {
        fnd::DispatchQueue::main()->async([self, page, imageData, thumbnailData, note, error] {
            self->end(note != nullptr, page, imageData, thumbnailData, note, error);
        });
    };
    auto handler = processingHandler_;
    fnd::DispatchQueue::global()->async([handler, page, imageData, thumbnailData, finish] {
        try {
            handler(page, *imageData, *thumbnailData, finish);
        } catch (...) {
            // The road ends once: when the handler finished before it threw, this finish is ignored.
            finish(nullptr, VDImageImportErrorFromCurrentException("Making the note"));
        }
    });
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
