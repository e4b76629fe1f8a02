// VDNoteTemplateActivityItemProvider: the share-sheet item that stands for a note as one image file: the canvas
// rendered through a template (the note screen's selected style) at a resolution that follows the chosen activity
// (print 600 dpi; mail, message, pasteboard, photos, AirDrop, Flickr 300; anything else 150), as PNG when the
// template keeps a transparent background, else JPEG. The file goes to "com.morvane.note-activity-provider" in the
// temporary folder under "Note <yyyy-MM-dd> <NNN>.<ext>". The two export activities of the note screen render their
// own files: for them the item is nothing and the delegate hears nothing.
//
// A render that gives no data or a write that fails (a full disk) gives no item, leaves no file and tells the
// delegate why, so that the screen can say so instead of handing the share sheet nothing in silence.
//
// Ownership: shared; one provider per share action; the delegate is held weakly. Threads: item() runs on the share
// sheet's global queue (never the main thread); delegate calls are posted to the main queue without waiting;
// screenSizeImage and the thumbnail may be read from any thread.
#pragma once

#include <any>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "Foundation/Error.h"
#include "MorvUI/MVFileRepresentationActivity.h"
#include "UI/Activity.h"
#include "UI/Geometry.h"
#include "UI/Image.h"
#include "VDCanvas.h"
#include "VDTemplate.h"

// The note screen's two export activities.
inline constexpr const char* kVDNotePDFActivityType = "com.morvane.note-pdf-activity";
inline constexpr const char* kVDNoteImageActivityType = "com.morvane.note-image-activity";

// Errors of an export that produced nothing to write.
inline constexpr const char* VDNoteExportErrorDomain = "VDNoteExportErrorDomain";
inline constexpr std::int64_t VDNoteExportErrorRenderFailed = 1;

class VDNoteTemplateActivityItemProvider;

// Every operation is optional. Main queue.
class VDNoteTemplateActivityItemProviderDelegate {
public:
    virtual ~VDNoteTemplateActivityItemProviderDelegate() = default;
    virtual void noteTemplateActivityItemProviderDidBegin(VDNoteTemplateActivityItemProvider&) {}
    virtual void noteTemplateActivityItemProviderDidEnd(VDNoteTemplateActivityItemProvider&) {}
    // The item could not be made (the render gave nothing, or the file could not be written); comes after DidEnd.
    virtual void noteTemplateActivityItemProviderDidFail(VDNoteTemplateActivityItemProvider&, const fnd::Error& error) {
        (void)error;
    }
};

class VDNoteTemplateActivityItemProvider : public ui::ActivityItemProvider, public MVFileRepresentationProvider {
public:
    // The placeholder is the bundle's "placeholder.png" or "placeholder.jpeg", after the template's file format.
    VDNoteTemplateActivityItemProvider(VDCanvasRef canvas, VDTemplateRef renderTemplate);
    // A provider must know its canvas and template: this form raises "Invalid initializer".
    [[noreturn]] static std::shared_ptr<VDNoteTemplateActivityItemProvider> initWithPlaceholderItem(std::any);

    const VDCanvasRef& canvas() const { return canvas_; }
    const VDTemplateRef& renderTemplate() const { return template_; }
    std::shared_ptr<VDNoteTemplateActivityItemProviderDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VDNoteTemplateActivityItemProviderDelegate> d) { delegate_ = std::move(d); }
    // The rendered note scaled to the main screen's pixel size; null until an item has been made.
    ui::ImagePtr screenSizeImage() const;
    void setScreenSizeImage(ui::ImagePtr image);

    // 1 (PNG) when the template uses transparency, else 0 (JPEG).
    static std::int64_t imageFileFormatForTemplate(const VDTemplate& renderTemplate);
    static std::string imageFileUTIForTemplate(const VDTemplate& renderTemplate);
    // The dots per inch of the item for a chosen activity type.
    static double resolutionForActivityType(const std::string& activityType);

    // "Note <yyyy-MM-dd> <NNN>.png|jpeg"; every call takes the day's next number.
    std::string preferredFilename() override;
    std::string activityViewControllerDataTypeIdentifierForActivityType(ui::ActivityViewController&,
                                                                        const std::string&) override;
    // The file (std::filesystem::path) for the chosen activity, or nothing (see above).
    std::any item() override;
    // screenSizeImage scaled so that no side exceeds max(suggested sides) x the screen scale; null before an item.
    ui::ImagePtr thumbnailImageForActivityType(const std::string& activityType, ui::Size suggestedSize) const;

    static std::filesystem::path temporaryDirectoryURLNoCreate();
    static std::filesystem::path temporaryDirectoryURL();
    static void cleanupTemporaryDirectory();
    static std::filesystem::path placeholderURLForFileFormat(std::int64_t fileFormat);

private:
    void postToDelegate(
        std::function<void(VDNoteTemplateActivityItemProviderDelegate&, VDNoteTemplateActivityItemProvider&)> call);

    VDCanvasRef canvas_;
    VDTemplateRef template_;
    std::weak_ptr<VDNoteTemplateActivityItemProviderDelegate> delegate_;
    mutable std::mutex imageMutex_;
    ui::ImagePtr screenSizeImage_;
};
