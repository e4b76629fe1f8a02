// VDImageImport: the road of one given picture to a finished page, as a user takes it on the preparation screen
// who picks frame detection and then Done: the picture goes into a VDImagePreparationContext, which is prepared; the
// page is detected on the still (on the display image, stretched to multiples of 4) and a page found with a
// confidence of at least 0.5 becomes the crop quadrilateral, else the whole picture is used; no rotation and the
// default brightness; the context computes the cleaned grey page, its PNG ink bitmap and JPEG thumbnail. A
// processing handler then gets the page off the main queue and finishes with the object it made (a note), and the
// completion ends the road once. A step whose work throws ends the road with an error that names the step and the
// exception's reason, so that no exception is left to a queue, which would drop it and leave the road unfinished.
//
// Ownership: std::shared_ptr; the caller keeps it until its completion has run. Threads: start on the main queue;
// the whole page (reduction, preparation, crop, cleaning, encoding) is made on the road's work queue
// (VDImageRoadQueue), with the detection on the still beside the estimate of the paper background on a queue of its
// own that the work waits for; then one hop back to the main queue, where the processing handler runs and the
// completion ends the road.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Foundation/Error.h"
#include "Foundation/Value.h"
#include "Graphics/Image.h"
#include "MXPageDetectionResult.h"
#include "VDImagePreparationContext.h"
#include "VDNote.h"

// A detected page counts from this confidence on.
inline constexpr float kVDPageFrameDetectionThreshold = 0.5f;

// The error that stands for the exception being handled, logged: a step of the road that throws ends the road
// with it, instead of the queue dropping the exception and leaving the road waiting for a completion that never
// comes. `step` names what failed ("Making the note"). REQUIRES: called inside a catch block.
fnd::Error VDImageImportErrorFromCurrentException(const std::string& step);

// The largest picture file the road reads: larger files are refused before a byte of them is read (a page
// photographed at the largest size the preparation takes is well under it).
inline constexpr std::uintmax_t kVDPictureFileMaximumBytes = 256u << 20;
// Why a file cannot be opened for reading at all, to follow its name: "is a folder", "is not a regular file (a
// FIFO)", "cannot be read: Permission denied" (also for a missing file). Nullopt when it can be read.
std::optional<std::string> VDUnreadableFileReason(const std::filesystem::path& path);
// Why a file cannot be read as a picture before any of it is read, as a sentence that names it: the reason above,
// or larger than kVDPictureFileMaximumBytes. Nullopt when it can be read.
std::optional<fnd::Error> VDPictureFileProblem(const std::filesystem::path& path);

// Decodes a picture file as the road takes it: upright, as it was taken, and refused when its header declares a side
// beyond the preparation's limit, before anything is decoded (a few bytes can declare a picture that would take
// gigabytes). nullptr and the decoder's error, or nullptr alone when the file is no picture the decoders know.
gfx::ImageRef VDDecodePictureForRoad(const std::filesystem::path& path, std::optional<fnd::Error>* error);
// The same picture as a preparation context keeps it: at most kVDImagePreparationMaxSourceSide pixels on its
// longer side, reduced by area averaging. A JPEG picture is reduced and turned upright while it is decoded, so
// that its full size is never held (a 24-megapixel photo takes 72 MB, and turning it held three such copies at
// once); other pictures are decoded in full and left to the context to reduce. Fails as VDDecodePictureForRoad.
gfx::ImageRef VDDecodePictureForPreparation(const std::filesystem::path& path, std::optional<fnd::Error>* error);
// The same for a picture file's bytes.
gfx::ImageRef VDDecodePictureDataForPreparation(fnd::Data data, std::optional<fnd::Error>* error);

// The picture the page detectors take on the road: the context's unscaled display image (upright) stretched to
// whole multiples of 4 on both sides, and `scale`, its width over the display image's width, which takes detected
// corners back to source pixels (divide by it). nullopt when the context has no display image or it is smaller
// than 4 pixels on a side.
struct VDPageDetectionInput {
    cif::Image image;
    gfx::Size size;
    double scale = 1;
};
std::optional<VDPageDetectionInput> VDPageDetectionInputOfContext(const VDImagePreparationContext& context);

// Detects the page of a prepared context's picture. Returns the result in source pixels (origin bottom-left) and
// whether it counts as a page; a display image smaller than 4 pixels on a side detects nothing.
bool VDDetectPageFrame(const VDImagePreparationContext& context, MXPageDetectionResult* result);

// The still-picture detector (MXPageDetector, method `type` at `precision`) on the same input as the live one:
// corners in source pixels (origin bottom-left), counter-clockwise from the corner nearest the origin, or nullopt
// when it finds no page. The road itself does not use it; it is there to be compared with the live detector.
std::optional<std::array<gfx::Point, 4>> VDDetectPageCornersWithStillDetector(const VDImagePreparationContext& context,
                                                                              int type, int precision);

class VDImageImport : public std::enable_shared_from_this<VDImageImport> {
public:
    using Finish = std::function<void(const VDNotePtr& note, const std::optional<fnd::Error>& error)>;
    using ProcessingHandler = std::function<void(const gfx::ImageHandle& page, const fnd::Data& imageData,
                                                 const fnd::Data& thumbnailData, Finish finish)>;
    // success, the page, its data, and the note the processing made; on failure the cause.
    using Completion = std::function<void(
        bool success, const gfx::ImageHandle& page, const std::optional<fnd::Data>& imageData,
        const std::optional<fnd::Data>& thumbnailData, const VDNotePtr& note, const std::optional<fnd::Error>& error)>;

    static std::shared_ptr<VDImageImport> create();

    // Starts the road for the picture (main queue). The processing handler and the completion run on the main queue;
    // the completion runs once.
    void presentPickerWithImage(const gfx::ImageHandle& image, ProcessingHandler processingHandler,
                                Completion completion);

    // The picture's context and what the detection on the still found, and whether it became the crop frame: set on
    // the road's work queue, read once the completion has run.
    const std::shared_ptr<VDImagePreparationContext>& context() const { return context_; }
    const MXPageDetectionResult& detectionResult() const { return detection_; }
    bool pageFrameDetected() const { return pageFrameDetected_; }

private:
    struct Outcome;
    VDImageImport() = default;
    // On the road's work queue: the context, the detected crop frame and the encoded page, or the error that ends it.
    void makePage(const gfx::ImageHandle& image, Outcome& outcome);
    // On the main queue: hands the page to the processing handler, or ends the road with the error.
    void pageMade(const Outcome& outcome);
    void end(bool success, const gfx::ImageHandle& page, const std::optional<fnd::Data>& imageData,
             const std::optional<fnd::Data>& thumbnailData, const VDNotePtr& note,
             const std::optional<fnd::Error>& error);

    std::shared_ptr<VDImagePreparationContext> context_;
    ProcessingHandler processingHandler_;
    Completion completion_;
    MXPageDetectionResult detection_;
    bool pageFrameDetected_ = false;
};
