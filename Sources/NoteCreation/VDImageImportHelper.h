// VDImageImportHelper: brings one picture into the program and through the preparation screen. Given a source (the
// camera, the photo library, a document, or a picture in hand) it presents the right picker over a parent
// controller, turns the pick into a VDImagePreparationContext and presents the preparation screen in a
// VDImagePreparationNavigationController. The caller's processing handler goes on to the screen that finishes the
// page; the caller's completion runs once when the road ends, with a page, a note archive, a cancellation (NO, no
// error) or a failure (NO and the error, which names the file and the cause when a picked file was refused).
//
// Sources 1 and 2 (camera, photo library) come from a picture-source factory: when it has no screen for the source
// (none is set, or the machine has no camera) the road ends NO with an error saying so ("No camera was found on
// this computer."); tests set one that answers with a picture, a cancel or a dismissal. A source screen that leaves
// without answering (camera access denied) ends the road NO, once.
//
// Ownership: the caller keeps the helper (std::shared_ptr) until its completion has run; the helper holds the parent
// weakly and the presented screens hold the helper through their handlers. One road at a time. Main queue only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Foundation/Error.h"
#include "Graphics/Image.h"
#include "UI/BarButtonItem.h"
#include "UI/ViewController.h"
#include "VDImageImportHandlers.h"

class VDImagePreparationViewController;

// The type identifier of note archives, which the document picker offers when the helper allows them.
inline constexpr const char* kVDNoteArchiveTypeIdentifier = "com.morvane.vindel.notearchive";

// Errors of the helper.
inline constexpr const char* kVDImageImportHelperErrorDomain = "VDImageImportHelperErrorDomain";
inline constexpr std::int64_t kVDImageImportUnreadablePictureError = 1; // the file is no picture that can be taken
inline constexpr std::int64_t kVDImageImportSourceUnavailableError = 2; // the source has no screen in this program

// How a picture source screen (camera, photo library) answered.
struct VDPictureSourceAnswer {
    enum class Kind {
        Picture,          // a picture was taken or picked
        Cancelled,        // the user cancelled
        PopoverDismissed, // a tap outside the popover dismissed it
        Page,             // the source prepared the page itself (the camera): the road ends with it
    };
    Kind kind = Kind::Cancelled;
    gfx::ImageHandle picture;
    // Kind::Page: the page's data and what the processing handler made of it.
    std::optional<fnd::Data> imageData{}, thumbnailData{};
    VDImageImportResult result{};
};

// A screen that gives a picture: it answers at most once through answer(); the helper presents it and hears when it
// leaves without an answer. The camera and photo library screens mix it into their own view controller class, which
// calls pictureSourceDidDisappear() from its viewDidDisappear. A source that prepares the page itself (the camera)
// uses the helper's processing handler and answers Kind::Page.
class VDPictureSource {
public:
    using AnswerHandler = std::function<void(const VDPictureSourceAnswer& answer)>;
    virtual ~VDPictureSource() = default;
    void setAnswerHandler(AnswerHandler handler) { answerHandler_ = std::move(handler); }
    // Passes the answer on, the first time only.
    void answer(const VDPictureSourceAnswer& answer);
    bool answered() const { return answered_; }
    // Called once the screen has gone without an answer.
    void setLeftWithoutAnswerHandler(std::function<void()> handler) { leftHandler_ = std::move(handler); }
    const VDImageProcessingHandler& sourceProcessingHandler() const { return sourceProcessingHandler_; }
    void setSourceProcessingHandler(VDImageProcessingHandler handler) { sourceProcessingHandler_ = std::move(handler); }

protected:
    // `screen` has disappeared: when it was dismissed without answering, the left-without-answer handler runs.
    void pictureSourceDidDisappear(ui::ViewController& screen);

private:
    AnswerHandler answerHandler_;
    std::function<void()> leftHandler_;
    VDImageProcessingHandler sourceProcessingHandler_;
    bool answered_ = false;
};

// A plain view controller as a picture source (the tests' stand-ins derive from it).
class VDPictureSourceViewController : public ui::ViewController, public VDPictureSource {
public:
    void viewDidDisappear(bool animated) override;
};

class VDImageImportHelper : public std::enable_shared_from_this<VDImageImportHelper> {
public:
    // Makes the screen of source 1 or 2 (a view controller that is a VDPictureSource); null when the program has
    // none for it.
    using PictureSourceFactory = std::function<std::shared_ptr<VDPictureSource>(VDImageSourceType)>;
    static void setPictureSourceFactory(PictureSourceFactory factory);

    static std::shared_ptr<VDImageImportHelper> create();

    // The document picker also offers note archives; NO after creation.
    bool allowsVindelArchive() const { return allowsVindelArchive_; }
    void setAllowsVindelArchive(bool allows) { allowsVindelArchive_ = allows; }
    // Whether the preparation screen this helper presents shows the cleaned preview (true unless set); off for a
    // screen that is driven without being drawn.
    bool showsPreparationPreview() const { return showsPreparationPreview_; }
    void setShowsPreparationPreview(bool shows) { showsPreparationPreview_ = shows; }
    // Handed to every preparation screen the helper presents.
    void setPictureShownHandler(VDPreparationPictureShownHandler handler) { pictureShownHandler_ = std::move(handler); }
    std::uint64_t permittedArrowDirections() const { return permittedArrowDirections_; }
    void setPermittedArrowDirections(std::uint64_t directions) { permittedArrowDirections_ = directions; }
    const ui::EdgeInsets& popoverLayoutMargins() const { return popoverLayoutMargins_; }
    void setPopoverLayoutMargins(const ui::EdgeInsets& margins) { popoverLayoutMargins_ = margins; }
    const std::shared_ptr<ui::BarButtonItem>& barButtonItem() const { return barButtonItem_; }
    void setBarButtonItem(std::shared_ptr<ui::BarButtonItem> item) { barButtonItem_ = std::move(item); }
    const ui::Rect& sourceRect() const { return sourceRect_; }
    void setSourceRect(const ui::Rect& rect) { sourceRect_ = rect; }

    void presentPickerFomBarButtonItem(std::shared_ptr<ui::BarButtonItem> item,
                                       const std::shared_ptr<ui::ViewController>& parent, VDImageSourceType source,
                                       VDImageProcessingHandler processingHandler, VDImageImportCompletion completion);
    void presentPickerFomRect(const ui::Rect& rect, const std::shared_ptr<ui::ViewController>& parent,
                              VDImageSourceType source, VDImageProcessingHandler processingHandler,
                              VDImageImportCompletion completion);
    void presentPickerWithImage(const gfx::ImageHandle& image, const std::shared_ptr<ui::ViewController>& parent,
                                VDImageProcessingHandler processingHandler, VDImageImportCompletion completion);
    // What the three run.
    void presentPickerFomRect(const ui::Rect& rect, std::shared_ptr<ui::BarButtonItem> item,
                              const std::shared_ptr<ui::ViewController>& parent, VDImageSourceType source,
                              const gfx::ImageHandle& image, VDImageProcessingHandler processingHandler,
                              VDImageImportCompletion completion);

    // A picked file: a picture goes to the preparation screen, a note archive (when allowed) ends the road with its
    // URL, anything else ends it NO with an error naming the file and the cause.
    void handlePickedFile(const std::filesystem::path& file);
    // The document picker was cancelled: the road ends NO.
    void handlePickerCancelled();

    // While a road runs: its handlers and parent; all empty once it has ended.
    bool roadUnderWay() const { return static_cast<bool>(completion_) || static_cast<bool>(processingHandler_); }
    std::shared_ptr<ui::ViewController> parentViewController() const { return parent_.lock(); }
    // The preparation screen of the road, while it is shown.
    std::shared_ptr<VDImagePreparationViewController> preparationViewController() const {
        return preparationViewController_.lock();
    }

private:
    VDImageImportHelper() = default;
    void presentPictureSource(VDImageSourceType source);
    void presentDocumentPicker();
    // Makes the context of the picture and presents the preparation screen, or ends the road with why not.
    void presentPreparationScreen(const gfx::ImageHandle& picture, const std::optional<std::string>& fileName);
    void end(bool success, const gfx::ImageHandle& page, const std::optional<fnd::Data>& imageData,
             const std::optional<fnd::Data>& thumbnailData, const VDImageImportResult& result,
             const std::optional<fnd::Error>& error);
    void fail(const std::optional<fnd::Error>& error) { end(false, nullptr, std::nullopt, std::nullopt, {}, error); }

    bool allowsVindelArchive_ = false;
    bool showsPreparationPreview_ = true;
    std::uint64_t permittedArrowDirections_ = 15;
    ui::EdgeInsets popoverLayoutMargins_{10, 10, 10, 10};
    std::shared_ptr<ui::BarButtonItem> barButtonItem_;
    ui::Rect sourceRect_;
    VDImageImportCompletion completion_;
    VDImageProcessingHandler processingHandler_;
    VDPreparationPictureShownHandler pictureShownHandler_;
    std::weak_ptr<ui::ViewController> parent_;
    std::weak_ptr<VDImagePreparationViewController> preparationViewController_;
    // Keeps the document picker's delegate alive while the picker shows (it is held weakly).
    std::shared_ptr<void> documentPickerDelegate_;
};
