/*
 * Brings a picture from a picture source, a picked file or the caller to the preparation screen,
 * and reports the outcome through the caller's completion. The public calls meet in one overload
 * that stores the handlers and the parent, then branches by source. Source answers and picked
 * files go on to presentPreparationScreen, except a page the source finished itself and a note
 * archive, which end the road directly. end() clears the stored state before it calls the
 * completion, so a helper carries one road at a time. The screens' callbacks hold the helper
 * weakly, so someone else must keep it until the road ends.
 */
#include "VDImageImportHelper.h"

#include <mutex>
#include <system_error>

#include "EXDebug.h"
#include "StringAdditions.h"
#include "UI/DocumentPickerViewController.h"
#include "URLAdditions.h"
#include "VDImageImport.h"
#include "VDImagePreparationContext.h"
#include "VDImagePreparationViewController.h"

namespace {

std::mutex& factoryMutex() {
    // A function-local static is built on first use, so a factory can be registered even while
    // other globals are still being initialised.
    static std::mutex mutex;
    return mutex;
}

// Reached only with factoryMutex() held, by the setter and by presentPictureSource.
VDImageImportHelper::PictureSourceFactory& pictureSourceFactory() {
    static VDImageImportHelper::PictureSourceFactory factory;
    return factory;
}

fnd::Error unreadablePicture(const std::filesystem::path& file, const std::string& cause) {
    return fnd::Error::withDescription(kVDImageImportHelperErrorDomain, kVDImageImportUnreadablePictureError,
                                       "The picture " + file.string() + " cannot be taken: " + cause);
}

// Passes the document picker's answer to the helper; the picker holds it weakly, the helper keeps it while it shows.
class DocumentPickerAnswer : public ui::DocumentPickerDelegate {
public:
    // The helper owns this object through documentPickerDelegate_, so a strong pointer back would
    // be a cycle that keeps both alive.
    explicit DocumentPickerAnswer(std::weak_ptr<VDImageImportHelper> helper) : helper_(std::move(helper)) {}
    void documentPickerDidPickDocumentAtURL(ui::DocumentPickerViewController&,
                                            const std::filesystem::path& url) override {
        // The locked pointer keeps the helper alive through the call. The helper drops its
        // reference to this object in there, so no member may be touched afterwards.
        if (auto helper = helper_.lock()) {
            helper->handlePickedFile(url);
        }
    }
    void documentPickerWasCancelled(ui::DocumentPickerViewController&) override {
        if (auto helper = helper_.lock()) {
            helper->handlePickerCancelled();
        }
    }

private:
    std::weak_ptr<VDImageImportHelper> helper_;
};

} // namespace

// Only the first answer counts. The flag is set before the handler runs, because the handler may
// dismiss the screen, and the disappearance that follows must not be taken for leaving without an
// answer.
void VDPictureSource::answer(const VDPictureSourceAnswer& answer) {
    if (answered_) {
        return;
    }
    answered_ = true;
    if (auto handler = std::move(answerHandler_)) {
        // A moved-from std::function is in an unspecified state, so it is emptied explicitly.
        answerHandler_ = nullptr;
        handler(answer);
    }
}

// A screen that is merely covered by another one still has its presenter and is not being
// dismissed, so it stays open for an answer.
void VDPictureSource::pictureSourceDidDisappear(ui::ViewController& screen) {
    // Gone without an answer (the camera library's access alert dismisses the screen so): the road must still end.
    if (!answered_ && (screen.isBeingDismissed() || !screen.presentingViewController())) {
        // From here on a late answer() is ignored, so the road cannot get both an answer and a
        // leaving.
        answered_ = true;
        answerHandler_ = nullptr;
        if (auto handler = std::move(leftHandler_)) {
            leftHandler_ = nullptr;
            handler();
        }
    }
}

void VDPictureSourceViewController::viewDidDisappear(bool animated) {
    ui::ViewController::viewDidDisappear(animated);
    pictureSourceDidDisappear(*this);
}

void VDImageImportHelper::setPictureSourceFactory(PictureSourceFactory factory) {
    std::lock_guard lock(factoryMutex());
    pictureSourceFactory() = std::move(factory);
}

std::shared_ptr<VDImageImportHelper> VDImageImportHelper::create() {
    // The helper must be owned by a shared_ptr: presenting a source or the preparation screen and
    // ending the road all call shared_from_this, which throws on an object without such an owner.
    return std::shared_ptr<VDImageImportHelper>(new VDImageImportHelper());
}

void VDImageImportHelper::presentPickerFomBarButtonItem(std::shared_ptr<ui::BarButtonItem> item,
                                                        const std::shared_ptr<ui::ViewController>& parent,
                                                        VDImageSourceType source,
                                                        VDImageProcessingHandler processingHandler,
                                                        VDImageImportCompletion completion) {
    // The null image is harmless here, since only VDImageSourceTypeImage reads it.
    presentPickerFomRect(ui::Rect(), std::move(item), parent, source, nullptr, std::move(processingHandler),
                         std::move(completion));
}

void VDImageImportHelper::presentPickerFomRect(const ui::Rect& rect, const std::shared_ptr<ui::ViewController>& parent,
                                               VDImageSourceType source, VDImageProcessingHandler processingHandler,
                                               VDImageImportCompletion completion) {
    presentPickerFomRect(rect, nullptr, parent, source, nullptr, std::move(processingHandler), std::move(completion));
}

void VDImageImportHelper::presentPickerWithImage(const gfx::ImageHandle& image,
                                                 const std::shared_ptr<ui::ViewController>& parent,
                                                 VDImageProcessingHandler processingHandler,
                                                 VDImageImportCompletion completion) {
    presentPickerFomRect(ui::Rect(), nullptr, parent, VDImageSourceTypeImage, image, std::move(processingHandler),
                         std::move(completion));
}

void VDImageImportHelper::presentPickerFomRect(const ui::Rect& rect, std::shared_ptr<ui::BarButtonItem> item,
                                               const std::shared_ptr<ui::ViewController>& parent,
                                               VDImageSourceType source, const gfx::ImageHandle& image,
                                               VDImageProcessingHandler processingHandler,
                                               VDImageImportCompletion completion) {
    // Stored before the parent is checked, so that a road refused at once already has its
    // completion in place. A call made while a road is open replaces that road's handlers.
    completion_ = std::move(completion);
    processingHandler_ = std::move(processingHandler);
    parent_ = parent;
    sourceRect_ = rect;
    barButtonItem_ = std::move(item);
    // The view is asked for its window only once it is known to be loaded.
    if (!parent || !parent->isViewLoaded() || !parent->view()->window()) {
        EXLogWarning("The picture road has no screen to be shown over");
        fail(std::nullopt);
        return;
    }
    switch (source) {
    case VDImageSourceTypeCamera:
    case VDImageSourceTypePhotoLibrary:
        presentPictureSource(source);
        break;
    case VDImageSourceTypeDocumentPicker:
        presentDocumentPicker();
        break;
    case VDImageSourceTypeImage:
        // Without a file name the error text speaks of "The picture" alone.
        presentPreparationScreen(image, std::nullopt);
        break;
    default:
        // Other numbers have no picture to bring in.
        break;
    }
}

void VDImageImportHelper::presentPictureSource(VDImageSourceType sourceType) {
    PictureSourceFactory factory;
    {
        // The factory is copied under the lock and called outside it: the mutex is not recursive,
        // so a factory that called setPictureSourceFactory would otherwise deadlock.
        std::lock_guard lock(factoryMutex());
        factory = pictureSourceFactory();
    }
    auto source = factory ? factory(sourceType) : nullptr;
    // The cast of a null pointer is null, so a missing factory, a factory that returns nothing and
    // a source that is no view controller all take the branch below.
    auto screen = std::dynamic_pointer_cast<ui::ViewController>(source);
    if (!screen) {
        const bool camera = sourceType == VDImageSourceTypeCamera;
        EXLogWarning("The %s is not available: no picture is taken", camera ? "camera" : "photo library");
        // The road's end shows this text: it says what the user can check.
        fail(fnd::Error::withDescription(kVDImageImportHelperErrorDomain, kVDImageImportSourceUnavailableError,
                                         camera ? "No camera was found on this computer."
                                                : "The photo library is not available."));
        return;
    }
    std::weak_ptr<VDImageImportHelper> weak = shared_from_this();
    std::weak_ptr<ui::ViewController> weakScreen = screen;
    // The source gets a copy, with which it can finish a page itself (Kind::Page). The helper
    // keeps its own for the preparation screen, which a Kind::Picture answer leads to.
    source->setSourceProcessingHandler(processingHandler_);
    // The source stores this handler, so capturing the screen strongly would make the screen keep
    // itself alive.
    source->setAnswerHandler([weak, weakScreen](const VDPictureSourceAnswer& answer) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        auto parent = self->parent_.lock();
        auto screen = weakScreen.lock();
        // Worked out before end(), which resets parent_; the local parent stays valid for the
        // dismissal after it.
        const bool shown = parent && screen && screen->presentingViewController();
        if (answer.kind == VDPictureSourceAnswer::Kind::Page) {
            // The source finished the page itself: the road ends first, then the parent dismisses the source.
            self->end(true, answer.picture, answer.imageData, answer.thumbnailData, answer.result, std::nullopt);
            if (shown) {
                parent->dismissViewControllerAnimated(true);
            }
            return;
        }
        // What follows the answer happens once the source screen has gone.
        auto next = [weak, answer] {
            // Locked again because this may run after the dismissal, by which time the helper may
            // be gone.
            auto self = weak.lock();
            if (!self) {
                return;
            }
            if (answer.kind == VDPictureSourceAnswer::Kind::Picture && answer.picture) {
                self->presentPreparationScreen(answer.picture, std::nullopt);
            } else {
                // Reached for any other answer, and also for a Picture answer that carries no
                // picture. No error is passed, which the completion's contract reads as a
                // cancellation.
                self->fail(std::nullopt);
            }
        };
        // A popover dismissed by a tap outside it is gone already; any other screen is dismissed first.
        if (shown) {
            parent->dismissViewControllerAnimated(true, next);
        } else {
            next();
        }
    });
    source->setLeftWithoutAnswerHandler([weak] {
        if (auto self = weak.lock()) {
            EXLogWarning("The picture source closed without a picture");
            self->fail(std::nullopt);
        }
    });
    // The lock is not checked: presentPickerFomRect has just set parent_ from a parent it tested,
    // and this runs within that same call.
    parent_.lock()->presentViewController(screen, true);
}

void VDImageImportHelper::presentDocumentPicker() {
    std::vector<std::string> types{"public.image"};
    if (allowsVindelArchive_) {
        types.push_back(kVDNoteArchiveTypeIdentifier);
    }
    auto picker = std::make_shared<ui::DocumentPickerViewController>(types, ui::DocumentPickerMode::Import);
    auto answer = std::make_shared<DocumentPickerAnswer>(weak_from_this());
    // Without this reference the answer object would be destroyed on return and the user's choice
    // would reach nobody. Both picker callbacks release it.
    documentPickerDelegate_ = answer;
    picker->setDelegate(answer);
    parent_.lock()->presentViewController(picker, true);
}

void VDImageImportHelper::handlePickerCancelled() {
    documentPickerDelegate_ = nullptr;
    fail(std::nullopt);
}

// The archive test comes before the picture test, since an archive ends the road here with success
// and only archiveURL set: no page, no data. When archives are not allowed, the same file goes on
// to the picture test and is refused there unless its type also conforms to public.image.
void VDImageImportHelper::handlePickedFile(const std::filesystem::path& file) {
    documentPickerDelegate_ = nullptr;
    fnd::Error utiError;
    const auto identifier = ex_getUTI(file, &utiError);
    if (!identifier) {
        fail(unreadablePicture(file, "its type is not known"));
        return;
    }
    if (allowsVindelArchive_ && ex_conformsToUTI(*identifier, kVDNoteArchiveTypeIdentifier)) {
        VDImageImportResult result;
        result.archiveURL = file;
        end(true, nullptr, std::nullopt, std::nullopt, result, std::nullopt);
        return;
    }
    if (!ex_conformsToUTI(*identifier, "public.image")) {
        fail(unreadablePicture(file, "it is not a picture"));
        return;
    }
    std::optional<fnd::Error> decodeError;
    // The bitmap comes back already reduced to the preparation's largest side, so a large JPEG
    // photo is never held at full size.
    gfx::ImageRef bitmap = VDDecodePictureForPreparation(file, &decodeError);
    if (!bitmap) {
        // The decoder gives no error for a file that is no picture it knows, hence the fallback
        // text.
        fail(unreadablePicture(file, decodeError ? decodeError->localizedDescription()
                                                 : std::string("it does not decode as a picture")));
        return;
    }
    // The decoder has already turned the bitmap upright, so the orientation is Up; passing the
    // photo's own would turn it a second time. The name serves only the error text.
    presentPreparationScreen(gfx::Image::withCGImage(bitmap, 1.0, gfx::ImageOrientation::Up), file.filename().string());
}

// A null picture, or a parent that has gone since the road began, ends the road without an error.
void VDImageImportHelper::presentPreparationScreen(const gfx::ImageHandle& picture,
                                                   const std::optional<std::string>& fileName) {
    auto parent = parent_.lock();
    if (!picture || !parent) {
        fail(std::nullopt);
        return;
    }
    fnd::Error error;
    // The context refuses a picture too small or too large to hold a page. For a picked scan.jpg
    // the user then reads "The picture scan.jpg cannot be taken: " and the cause.
    auto context = VDImagePreparationContext::contextWithSourceImage(picture, &error);
    if (!context) {
        const std::string cause = error.localizedDescription();
        fail(fnd::Error::withDescription(kVDImageImportHelperErrorDomain, kVDImageImportUnreadablePictureError,
                                         fileName ? "The picture " + *fileName + " cannot be taken: " + cause
                                                  : "The picture cannot be taken: " + cause));
        return;
    }
    auto screen = std::make_shared<VDImagePreparationViewController>();
    screen->setContext(context);
    // The screen opens on the page it finds in the picture, as a run without a window takes it; the whole picture
    // only when it finds none. A user who presses Done at once gets the page, not the table around it.
    screen->setShouldSetDetectedPageFrameWhenLoadingContext(true);
    screen->setShowsPreview(showsPreparationPreview_);
    screen->setPictureShownHandler(pictureShownHandler_);
    screen->setProcessingHandler(processingHandler_);
    std::weak_ptr<VDImageImportHelper> weak = shared_from_this();
    // The screen stores the completion handler below, so a strong capture would be a cycle.
    std::weak_ptr<VDImagePreparationViewController> weakScreen = screen;
    screen->setCompletionHandler(
        [weak, weakScreen](bool success, const gfx::ImageHandle& page, const std::optional<fnd::Data>& imageData,
                           const std::optional<fnd::Data>& thumbnailData, const VDImageImportResult& result,
                           const std::optional<fnd::Error>& error) {
            // The road ends first, then the screen goes (its dismissal animates on its own).
            if (auto self = weak.lock()) {
                self->end(success, page, imageData, thumbnailData, result, error);
            }
            // Kept apart from the helper's lock, so that the screen is dismissed even when the
            // helper has gone.
            if (auto screen = weakScreen.lock()) {
                if (screen->presentingViewController()) {
                    screen->dismissViewControllerAnimated(true);
                }
            }
        });
    preparationViewController_ = screen;
    auto navigation = std::make_shared<VDImagePreparationNavigationController>(screen);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
    parent->presentViewController(navigation, true);
}

void VDImageImportHelper::end(bool success, const gfx::ImageHandle& page, const std::optional<fnd::Data>& imageData,
                              const std::optional<fnd::Data>& thumbnailData, const VDImageImportResult& result,
                              const std::optional<fnd::Error>& error) {
    // The state is moved out and cleared before the completion is called, so the completion can
    // start a new road on this helper without its handlers being wiped afterwards.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    processingHandler_ = nullptr;
    parent_.reset();
    // Keeps the helper alive through the completion, which may release the caller's last reference.
    auto keep = shared_from_this();
    // Empty when the road has already ended, so a second end() calls nothing.
    if (completion) {
        completion(success, page, imageData, thumbnailData, result, error);
    }
}
