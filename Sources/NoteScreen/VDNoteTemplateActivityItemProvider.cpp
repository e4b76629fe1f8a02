/*
 * Renders a note through its template into one image file for the share sheet and keeps a
 * screen-size copy for thumbnails. The flow runs through item(): it takes the resolution from the
 * chosen activity, posts the begin call, renders, stores the reduced image, posts the end call,
 * and after that writes the file and returns its path. The file format depends on the template
 * alone, so placeholder, type identifier, extension and encoded data agree. A mutex guards the
 * reduced image, because item() sets it off the main thread while a thumbnail request may be
 * reading it.
 */
#include "VDNoteTemplateActivityItemProvider.h"

#include <algorithm>
#include <cmath>

#include "EXDebug.h"
#include "Foundation/AtomicFileWriter.h"
#include "Foundation/Bundle.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/Object.h"
#include "ImageIO.h"
#include "StringAdditions.h"
#include "UI/Screen.h"
#include "UI/SystemActivities.h"
#include "URLAdditions.h"
#include "VDApplicationCategories.h"
#include "VDCanvasExportPreview.h"
#include "VDCanvasRendering.h"

namespace fs = std::filesystem;

namespace {

// Activity types that deserve a print-quality or a device-quality file.
const std::vector<std::string>& printTypes() {
    static const std::vector<std::string> types{ui::kActivityTypePrint};
    return types;
}

const std::vector<std::string>& deviceQualityTypes() {
    static const std::vector<std::string> types{
        ui::kActivityTypeMessage,          ui::kActivityTypeMail,    ui::kActivityTypeCopyToPasteboard,
        ui::kActivityTypeSaveToCameraRoll, ui::kActivityTypeAirDrop, ui::kActivityTypePostToFlickr,
    };
    return types;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The longer screen side in pixels, whatever the orientation: bounds of 375 x 667 points at scale
// 2 give 1334.
std::size_t screenPixelSide() {
    auto screen = ui::Screen::mainScreen();
    const auto bounds = screen->bounds();
    return std::size_t(std::lround(std::max(bounds.size.width, bounds.size.height) * screen->scale()));
}

} // namespace

// The base is initialized before the members, so the placeholder is chosen from renderTemplate
// before the move empties it. The template must not be null, as it is dereferenced here.
VDNoteTemplateActivityItemProvider::VDNoteTemplateActivityItemProvider(VDCanvasRef canvas, VDTemplateRef renderTemplate)
    : ActivityItemProvider(placeholderURLForFileFormat(imageFileFormatForTemplate(*renderTemplate))),
      canvas_(std::move(canvas)), template_(std::move(renderTemplate)) {}

std::shared_ptr<VDNoteTemplateActivityItemProvider>
VDNoteTemplateActivityItemProvider::initWithPlaceholderItem(std::any) {
    throw fnd::Exception(fnd::kInternalInconsistencyException, "Invalid initializer");
}

ui::ImagePtr VDNoteTemplateActivityItemProvider::screenSizeImage() const {
    std::lock_guard lock(imageMutex_);
    return screenSizeImage_;
}

void VDNoteTemplateActivityItemProvider::setScreenSizeImage(ui::ImagePtr image) {
    std::lock_guard lock(imageMutex_);
    screenSizeImage_ = std::move(image);
}

std::int64_t VDNoteTemplateActivityItemProvider::imageFileFormatForTemplate(const VDTemplate& renderTemplate) {
    return renderTemplate.usesTransparency() ? VDImageFileFormatPNG : VDImageFileFormatJPEG;
}

std::string VDNoteTemplateActivityItemProvider::imageFileUTIForTemplate(const VDTemplate& renderTemplate) {
    return UTIForImageFileFormat(imageFileFormatForTemplate(renderTemplate)).value_or("public.data");
}

double VDNoteTemplateActivityItemProvider::resolutionForActivityType(const std::string& activityType) {
    if (contains(printTypes(), activityType)) {
        return 600;
    }
    if (contains(deviceQualityTypes(), activityType)) {
        return 300;
    }
    return 150;
}

std::string VDNoteTemplateActivityItemProvider::preferredFilename() {
    return vd_filenameForExportedResourceWithPrefix("Note",
                                                    ex_preferredExtensionForUTI(imageFileUTIForTemplate(*template_)));
}

std::string
VDNoteTemplateActivityItemProvider::activityViewControllerDataTypeIdentifierForActivityType(ui::ActivityViewController&,
                                                                                            const std::string&) {
    return imageFileUTIForTemplate(*template_);
}

// The posted block holds a strong reference, so the provider outlives its last pending call even
// if the share sheet has let go of it. The provider must therefore be owned by a shared_ptr.
void VDNoteTemplateActivityItemProvider::postToDelegate(
    std::function<void(VDNoteTemplateActivityItemProviderDelegate&, VDNoteTemplateActivityItemProvider&)> call) {
    auto self = std::static_pointer_cast<VDNoteTemplateActivityItemProvider>(shared_from_this());
    fnd::DispatchQueue::main()->async([self, call = std::move(call)] {
        // The delegate is looked up when the block runs, not when it is posted, so one that has
        // gone away by then is skipped.
        if (auto delegate = self->delegate()) {
            call(*delegate, *self);
        }
    });
}

std::any VDNoteTemplateActivityItemProvider::item() {
    const std::string type = activityType();
    // Returning before the first post keeps begin and end calls paired: neither is sent for these
    // two types.
    if (type == kVDNotePDFActivityType || type == kVDNoteImageActivityType) {
        return {};
    }
    postToDelegate([](auto& delegate, auto& provider) { delegate.noteTemplateActivityItemProviderDidBegin(provider); });

    const std::int64_t fileFormat = imageFileFormatForTemplate(*template_);
    // The values 600, 300 and 150 are exact in a float, so the narrowing does not change them.
    const fnd::Dictionary options{{VDExportOptionDPI, fnd::Value(double(float(resolutionForActivityType(type))))},
                                  {VDExportOptionPageFormat, fnd::Value(std::int64_t(0))}};
    // The screen-size image is reduced from the rendered bitmap while the file is encoded, instead of decoding the
    // file afterwards.
    VDExportedImageData exported =
        VDCanvasImageDataWithPreview(*canvas_, *template_, fileFormat, options, screenPixelSide());
    const std::optional<fnd::Data>& data = exported.data;
    // Without a preview the earlier screen-size image stays as it was; the file data is judged
    // separately below.
    if (exported.preview) {
        setScreenSizeImage(ui::Image::imageWithImage(
            gfx::Image::withCGImage(std::move(exported.preview), ui::Screen::mainScreen()->scale())));
    }
    // Posted for a failed render too, and before the file is written. Whoever shows progress on
    // begin can thus take it down on end, and a failure call finds it already gone.
    postToDelegate([](auto& delegate, auto& provider) { delegate.noteTemplateActivityItemProviderDidEnd(provider); });

    fnd::Error error;
    if (!data) {
        error = fnd::Error::withDescription(VDNoteExportErrorDomain, VDNoteExportErrorRenderFailed,
                                            "The note could not be rendered in this style.");
    } else {
        const fs::path url = temporaryDirectoryURL() / preferredFilename();
        // A failed write fills in the error and falls through to the same failure report as a
        // failed render.
        if (fnd::writeFileDataAtomically(url, *data, &error)) {
            return url;
        }
        EXLogError("[SHARE] the shared note could not be written to %s: %s", url.c_str(), error.description().c_str());
    }
    // The error is captured by value, because the block may run after item() has returned.
    postToDelegate(
        [error](auto& delegate, auto& provider) { delegate.noteTemplateActivityItemProviderDidFail(provider, error); });
    return {};
}

ui::ImagePtr VDNoteTemplateActivityItemProvider::thumbnailImageForActivityType(const std::string&,
                                                                               ui::Size suggestedSize) const {
    const ui::ImagePtr image = screenSizeImage();
    if (!image) {
        return nullptr;
    }
    const double scale = ui::Screen::mainScreen()->scale();
    // A suggested 100 x 60 points at scale 3 gives a limit of 300 pixels. A zero size is raised to
    // 1 pixel below, so the scaler is not asked for an empty image.
    const auto maxSide = std::size_t(std::lround(std::max(suggestedSize.width, suggestedSize.height) * scale));
    auto scaled = CGImageCreateScaledToMaxPixelSize_MorvBase(
        image->image()->CGImage(), std::max<std::size_t>(maxSide, 1), gfx::InterpolationQuality::Default);
    if (!scaled) {
        return nullptr;
    }
    // The scaling works on the bare bitmap, so the orientation has to be carried over from the
    // source image.
    return ui::Image::imageWithImage(
        gfx::Image::withCGImage(std::move(scaled), scale, image->image()->imageOrientation()));
}

fs::path VDNoteTemplateActivityItemProvider::temporaryDirectoryURLNoCreate() {
    return ex_temporaryDirectoryURL() / "com.morvane.note-activity-provider";
}

fs::path VDNoteTemplateActivityItemProvider::temporaryDirectoryURL() {
    const fs::path folder = temporaryDirectoryURLNoCreate();
    std::error_code ignored;
    // An error is dropped here, so the folder may be missing on return; callers have to handle
    // that when they write into it.
    fs::create_directories(folder, ignored);
    return folder;
}

void VDNoteTemplateActivityItemProvider::cleanupTemporaryDirectory() {
    std::error_code ignored;
    // Removes the folder with its contents, so a path returned earlier by item() is no longer
    // valid afterwards.
    fs::remove_all(temporaryDirectoryURLNoCreate(), ignored);
}

fs::path VDNoteTemplateActivityItemProvider::placeholderURLForFileFormat(std::int64_t fileFormat) {
    const char* extension = fileFormat == VDImageFileFormatPNG ? "png" : "jpeg";
    auto bundle = fnd::Bundle::main();
    if (!bundle) {
        return fs::path("placeholder." + std::string(extension));
    }
    // If the resource is missing, the result is a bare relative name that need not exist on disk
    // but still carries the right extension.
    return bundle->pathForResource("placeholder", extension)
        .value_or(fs::path("placeholder." + std::string(extension)));
}
