// VDImageImport: the road of one picture to a finished page and on to whatever is made of it (a note in a store).
// Both the preparation screen and the command line take this one road; the screen adds only what a person does on
// it (turning, brightness, moving the frame) between its stages.
//
//   1. The picture goes into a VDImagePreparationContext (refused when it is too small or too large to hold a page).
//   2. Preparation: the context reduces the picture and makes its display images and paper background while the
//      page is detected on the still beside it (on the display image stretched to multiples of 4, on a serial
//      queue of its own that the work waits for).
//   3. Crop choice: the page found (confidence at least 0.5), when asked for, becomes the crop quadrilateral, else
//      the whole picture is used.
//   4. Computation: the context cleans the picture, crops and warps it into the grey page, its PNG ink bitmap and
//      JPEG thumbnail. A frame that gives no page ends the road with an error, or is handed back to the screen,
//      which tells it and lets the user try again.
//   5. Hand-off: the processing handler takes the page and finishes with what it made (processingIntoStore makes
//      the note in a store); the completion then ends the road once.
//
// runWithPicture takes all five steps in one trip to the work queue with no rotation and the default brightness
// (the command line, the screens gallery, tests and benchmarks); the screen takes them in two: prepare() when it
// loads (then chooseCropFrame), finishPage() on Done.
//
// Thread contract. Every call is made on the main queue. All work (reduction, preparation, computation, encoding)
// runs on the road's work queue (VDImageRoadQueue), the detection beside it; each stage leaves the main queue once
// and comes back once. The processing handler runs on the main queue, after that hop; its finish may be called from
// any thread: the first call ends the road on the main queue (at once when made there), later calls are ignored, and
// a handler that throws before finishing ends the road with the exception's reason. The completion runs once, on
// the main queue. A step whose work throws ends the road with an error that names the step and the reason, so that
// no exception is left to a queue, which would drop it and leave the road unfinished.
//
// Ownership: std::shared_ptr; each stage keeps the road alive until it is back on the main queue, and the caller
// keeps it for the results it reads afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/Value.h"
#include "Graphics/Image.h"
#include "MXPageDetectionResult.h"
#include "VDImageImportHandlers.h"
#include "VDImagePreparationContext.h"
#include "VDNote.h"
#include "VDNoteStore.h"

// A detected page counts from this confidence on.
inline constexpr float kVDPageDetectionConfidenceThreshold = 0.5f;
inline bool VDPageDetectionIsPage(float confidence) {
    return confidence >= kVDPageDetectionConfidenceThreshold;
}
// The size the page detector is handed for a display image of `extent`: each side less its remainder modulo 4;
// nothing for a side under 4.
std::optional<gfx::Size> VDPageDetectionSize(gfx::Size extent);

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
// What a file is, for the kinds people hand over as pictures that the road does not read ("a WebP picture", "a GIF
// picture", "a HEIF picture", "a BMP picture", "a PDF document"): from its first bytes, else from its name's
// extension; empty for anything else.
std::string VDUnreadPictureKind(const std::filesystem::path& path);
// The one sentence for a file of a kind above, whichever road met it (a picture named as such, or any document):
// "no handler takes <shown>: it is <kind>, which vindel does not read (vindel takes …)".
std::string VDUnreadKindMessage(const std::string& shown, const std::string& kind);
// The sentence for a picture file that could not be decoded: the sentence above when it is one of the kinds above,
// else "Not a picture that can be read: <shown>" and the decoder's error when there is one.
std::string VDNotAPictureMessage(const std::string& shown, const std::filesystem::path& path,
                                 const std::optional<fnd::Error>& decodeError);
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

// What the detection on the still found in a prepared context's picture.
struct VDPageDetection {
    // The detector's answer, corners in pixels of its input (see VDPageDetectionInputOfContext).
    MXPageDetectionResult result = MXPageDetectionResultNone();
    // The input's width over the display image's: dividing the corners by it gives source pixels. 0 while the
    // detection has not run, or had no input (a display image under 4 pixels on a side).
    double scale = 0;
    // The ends of the line segments the detector combined, in its processing pixels, and its processing size over
    // its input's: the preparation view snaps dragged edges onto them.
    std::vector<std::array<gfx::Point, 2>> segments;
    double segmentScale = 1;

    bool ran() const { return scale > 0; }
    bool found() const { return ran() && VDPageDetectionIsPage(result.confidence); }
    // The page's quadrilateral in source pixels (origin bottom-left), as the crop frame takes it.
    VDCropFrame cropFrame() const;
};
// Detects the page of a prepared context's picture, on the calling thread.
VDPageDetection VDDetectPageOnContext(const VDImagePreparationContext& context);
// The same, as the result in source pixels and whether it counts as a page.
bool VDDetectPageFrame(const VDImagePreparationContext& context, MXPageDetectionResult* result);

// The still-picture detector (MXPageDetector, method `type` at `precision`) on the same input as the live one:
// corners in source pixels (origin bottom-left), counter-clockwise from the corner nearest the origin, or nullopt
// when it finds no page. The road itself does not use it; it is there to be compared with the live detector.
std::optional<std::array<gfx::Point, 4>> VDDetectPageCornersWithStillDetector(const VDImagePreparationContext& context,
                                                                              int type, int precision);

class VDImageImport : public std::enable_shared_from_this<VDImageImport> {
public:
    // A road that makes the context of the picture it is given (runWithPicture).
    static std::shared_ptr<VDImageImport> create();
    // A road for a context made already (the preparation screen's).
    static std::shared_ptr<VDImageImport> createWithContext(std::shared_ptr<VDImagePreparationContext> context);

    // The whole road at once: context, preparation with detection, the page found or else the whole picture, no
    // rotation, the default brightness, the page computed, then the processing handler (may be empty: the road then
    // ends with the page itself) and the completion.
    void runWithPicture(const gfx::ImageHandle& picture, VDImageProcessingHandler processing,
                        VDImageImportCompletion completion);

    // The screen's first stage: prepares the context with the detection beside it; back on the main queue,
    // `prepared` receives the preparation's failure (nullopt once the context is prepared). A context prepared
    // already is only searched for its page.
    void prepare(std::function<void(const std::optional<fnd::Error>& failure)> prepared);
    // Sets the crop frame to the page found, when `toPage` and a page was found, else to the whole picture; true
    // when it is the page. On the queue that owns the context's observers (the main queue once a view shows it).
    bool chooseCropFrame(bool toPage);
    // The screen's last stage: computes the page from the context as it stands (crop frame, rotation, brightness)
    // and hands it to the processing handler, whose finish ends the road through the completion. A frame that
    // gives no page, or a page that could not be rendered or encoded, goes to `refused` instead (with the error,
    // if there was one), and the road stays open for another try.
    using Refusal = std::function<void(const std::optional<fnd::Error>& error)>;
    void finishPage(VDImageProcessingHandler processing, VDImageImportCompletion completion, Refusal refused);

    // The hand-off into a store: the note made on the main queue with the page's image and thumbnail, no tags, no
    // annotation and the current date; a store that is gone, or refuses the note, ends the road with the cause.
    static VDImageProcessingHandler processingIntoStore(const VDNoteStorePtr& store);

    // The picture's context, what the detection found and whether the crop frame was set to it: read on the main
    // queue once the stage that sets them has come back.
    const std::shared_ptr<VDImagePreparationContext>& context() const { return context_; }
    const VDPageDetection& pageDetection() const { return detection_; }
    bool pageFrameDetected() const { return pageFrameDetected_; }

private:
    struct Page;
    VDImageImport() = default;
    // On the work queue: prepares the context and detects its page; the failure that ends the stage, if any.
    std::optional<fnd::Error> prepareAndDetect();
    // On the work queue: the page of the context as it stands.
    void computePage(Page& page);
    // On the main queue: hands a computed page to the processing handler, which ends the road.
    void handOn(const Page& page, VDImageProcessingHandler processing, VDImageImportCompletion completion);

    std::shared_ptr<VDImagePreparationContext> context_;
    VDPageDetection detection_;
    bool pageFrameDetected_ = false;
};
