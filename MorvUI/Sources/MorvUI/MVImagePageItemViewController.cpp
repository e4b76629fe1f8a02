/*
 * Runs one picture page through its time on screen: a thumbnail before it appears, the full
 * picture once it has stayed, and nothing held after it has gone. The flags for thumbnail, full
 * picture and visibility decide what each appearance callback still has to do, and they are
 * changed on the main queue only. Full pictures are read in operations on imageQueue_, which then
 * go back to the main queue to touch the view. New page data on a visible page goes through the
 * same thumbnail and full-picture steps.
 */
#include "MorvUI/MVImagePageItemViewController.h"

#include <filesystem>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/TypeIdentifiers.h"
#include "Foundation/URL.h"
#include "Graphics/ImageIO.h"
#include "MorvUI/MVImagePageViewController.h"
#include "UI/Screen.h"
#include "UI/ViewTransitions.h"

namespace {

// A page's location: a file URL or a plain path.
std::optional<std::string> pathOf(const fnd::Dictionary& page, const std::string& key) {
    auto it = page.find(key);
    // A missing key, a value that is not a string and an empty string all count as no location,
    // which lets imageURL fall back to the thumbnail.
    if (it == page.end() || !it->second.isString() || it->second.stringValue().empty()) {
        return std::nullopt;
    }
    const std::string& text = it->second.stringValue();
    // rfind with position 0 tests only the start of the text. A file URL that cannot be parsed
    // gives no path, rather than its raw text being used as one.
    if (text.rfind("file://", 0) == 0) {
        if (auto url = fnd::URL::parse(text)) {
            return url->path();
        }
        return std::nullopt;
    }
    return text;
}

} // namespace

MVImagePageItemViewController::MVImagePageItemViewController() : imageQueue_(fnd::OperationQueue::create()) {
    // With one operation at a time, two full pictures of this page are never being read side by
    // side.
    imageQueue_->setMaxConcurrentOperationCount(1);
}

std::optional<std::string> MVImagePageItemViewController::thumbnailURL() const {
    return pageData_ ? pathOf(*pageData_, thumbnailURLKey_) : std::nullopt;
}

std::optional<std::string> MVImagePageItemViewController::imageURL() const {
    if (pageData_) {
        if (auto path = pathOf(*pageData_, imageURLKey_)) {
            // The extension comes with its dot, so ".jpg" is cut to "jpg" below. The empty case is
            // handled apart because substr(1) on an empty string throws.
            const std::string extension = std::filesystem::path(*path).extension().string();
            const std::string type = fnd::TypeIdentifiers::preferredIdentifierForExtension(
                extension.empty() ? std::string() : extension.substr(1));
            // The type comes from the extension alone, not from the file's contents. A page whose
            // file is "clip.mov" therefore uses its thumbnail as the full picture too.
            if (fnd::TypeIdentifiers::conformsTo(type, "public.image")) {
                return path;
            }
        }
    }
    return thumbnailURL();
}

long MVImagePageItemViewController::pageIndex() const {
    ui::ViewController* pager = parentViewController();
    // Two steps up: the direct parent is the pager, and its parent is the viewer that knows the
    // page order. The log lines add 1 to the result, so a page without a viewer is logged as 0.
    auto* viewer = pager ? dynamic_cast<MVImagePageViewController*>(pager->parentViewController()) : nullptr;
    if (!viewer) {
        return -1;
    }
    const long index = viewer->indexOfViewController(*this);
    return index == MVImagePageViewController::kNotFound ? -1 : index;
}

ui::Size MVImagePageItemViewController::pixelSizeOfImageAtPath(const std::string& path) {
    auto source = gfx::ImageSource::createWithPath(path);
    // Only the properties are asked for and no ui::Image is made, which matters because this runs
    // on the main queue before the page appears.
    auto properties = source ? source->copyPropertiesAtIndex(0) : std::nullopt;
    if (!properties) {
        return {0, 0};
    }
    auto number = [&](const char* key) {
        auto it = properties->find(key);
        // A property that is absent counts as 0, so a file without an orientation is not swapped.
        return it == properties->end() ? 0.0 : it->second.doubleValue();
    };
    double width = number(gfx::kImagePropertyPixelWidth), height = number(gfx::kImagePropertyPixelHeight);
    const int orientation = static_cast<int>(number(gfx::kImagePropertyOrientation));
    // EXIF orientations 5 to 8 turn the picture a quarter.
    if (orientation >= 5 && orientation <= 8) {
        // For example, 4032 x 3024 with orientation 6 is reported as 3024 x 4032, the shape in
        // which it is seen.
        std::swap(width, height);
    }
    return {width, height};
}

void MVImagePageItemViewController::readThumbnail(ui::ImagePtr& thumbnail, ui::Size& size) const {
    const auto thumbnailPath = thumbnailURL();
    thumbnail = thumbnailPath ? ui::Image::imageWithContentsOfFile(*thumbnailPath) : nullptr;
    const auto imagePath = imageURL();
    // The size is that of the full picture, not of the thumbnail. Both are then laid out in the
    // same frame, so the later exchange moves nothing; a missing thumbnail still leaves a frame of
    // the right size.
    size = imagePath ? pixelSizeOfImageAtPath(*imagePath) : ui::Size{0, 0};
}

void MVImagePageItemViewController::loadView() {
    const ui::Rect frame = ui::Screen::mainScreen()->bounds();
    auto view = ui::View::make(frame);
    view->setBackgroundColor(gfx::Color::colorWithWhite(0, 1));
    view->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    imageScrollView_ = MVImagePageItemScrollView::make(view->bounds());
    imageScrollView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    view->addSubview(imageScrollView_);
    setView(view);
}

void MVImagePageItemViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // A swipe that is begun and then cancelled can bring the page back without viewDidDisappear.
    // The thumbnail flag is still set then, so the picture and the zoom on screen are kept.
    if (thumbnailLoaded_) {
        return;
    }
    EXLogVerbose("load thumbnail %li", pageIndex() + 1);
    ui::ImagePtr thumbnail;
    ui::Size size;
    readThumbnail(thumbnail, size);
    imageScrollView_->displayImage(thumbnail, size);
    thumbnailLoaded_ = true;
}

void MVImagePageItemViewController::viewDidLayoutSubviews() {
    ui::ViewController::viewDidLayoutSubviews();
    const ui::EdgeInsets safe = view()->safeAreaInsets();
    const ui::EdgeInsets insets{safe.top, 0, safe.bottom, 0};
    imageScrollView_->setScrollIndicatorInsets(insets);
    // Setting the insets returns the page to its smallest zoom, so doing it on every layout pass
    // would undo the user's zooming.
    if (!(imageScrollView_->contentInset() == insets)) {
        imageScrollView_->setContentInset(insets);
    }
}

void MVImagePageItemViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    controllerVisible_ = true;
    // A page swiped past quickly never reads its full picture.
    std::weak_ptr<MVImagePageItemViewController> weak =
        std::static_pointer_cast<MVImagePageItemViewController>(sharedController());
    // The block holds the page weakly, so waiting does not keep it alive, and it looks at
    // visibility when it fires. If the page left and came back within the second, two blocks may
    // fire; the checks in loadFullImageIfNeeded stop a second read.
    fnd::DispatchQueue::main()->after(1.0, [weak] {
        if (auto self = weak.lock(); self && self->controllerVisible_) {
            self->loadFullImageIfNeeded();
        }
    });
}

void MVImagePageItemViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    controllerVisible_ = false;
    // Cancelling sets a flag on the operations; the step that would display the picture tests it
    // on the main queue.
    imageQueue_->cancelAllOperations();
}

void MVImagePageItemViewController::viewDidDisappear(bool animated) {
    ui::ViewController::viewDidDisappear(animated);
    // A null image with a zero size releases the pictures. The two flags must be cleared with it,
    // or the next appearance would skip loading and show an empty page.
    imageScrollView_->displayImage(nullptr, ui::Size{0, 0});
    thumbnailLoaded_ = false;
    fullImageLoaded_ = false;
}

void MVImagePageItemViewController::setPageData(std::optional<fnd::Dictionary> pageData, bool animated) {
    if (pageData == pageData_) {
        return;
    }
    pageData_ = std::move(pageData);
    // A page that is off screen just stores the data, and its next viewWillAppear reads the
    // thumbnail from it.
    if (!controllerVisible_ || !isViewLoaded()) {
        return;
    }
    ui::ImagePtr thumbnail;
    ui::Size size;
    readThumbnail(thumbnail, size);
    if (animated) {
        auto fresh = MVImagePageItemScrollView::make(view()->bounds());
        fresh->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
        // The new view is filled before the transition starts, so the dissolve goes straight to
        // the new picture.
        fresh->displayImage(thumbnail, size);
        auto old = imageScrollView_;
        // The block captures local variables by reference, so it has to run before this method
        // returns.
        ui::transitionWithView(*view(), 0.33, ui::kAnimationOptionTransitionCrossDissolve, [&] {
            old->removeFromSuperview();
            view()->addSubview(fresh);
            imageScrollView_ = fresh;
        });
    } else {
        imageScrollView_->displayImage(thumbnail, size);
    }
    imageQueue_->cancelAllOperations();
    // Without this reset loadFullImageIfNeeded would take the former page's picture for the
    // current one and return.
    fullImageLoaded_ = false;
    loadFullImageIfNeeded();
}

void MVImagePageItemViewController::loadFullImageIfNeeded() {
    // Nothing is queued while a read is pending, after the picture has been shown, or when there
    // is no page.
    if (imageQueue_->operationCount() > 0 || fullImageLoaded_ || !pageData_) {
        return;
    }
    // Path and index are worked out here because they depend on pageData_ and the controller tree,
    // which belong to the main queue; the operation gets plain copies.
    const auto path = imageURL();
    const long index = pageIndex() + 1;
    std::weak_ptr<MVImagePageItemViewController> weakSelf =
        std::static_pointer_cast<MVImagePageItemViewController>(sharedController());
    auto operation = fnd::BlockOperation::create();
    // The operation owns its block, so a strong capture of the operation inside it would form a
    // cycle and neither would be freed.
    std::weak_ptr<fnd::BlockOperation> weakOperation = operation;
    operation->addExecutionBlock([weakSelf, weakOperation, path, index] {
        EXLogVerbose("load large image %li", index);
        ui::ImagePtr image = path ? ui::Image::imageWithContentsOfFile(*path) : nullptr;
        fnd::DispatchQueue::main()->async([weakSelf, weakOperation, image, index] {
            auto operation = weakOperation.lock();
            auto self = weakSelf.lock();
            // Either weak pointer may be empty by now: without the page there is nothing to
            // update, and without the operation there is no cancel flag to read.
            if (!self || (operation && operation->isCancelled())) {
                return;
            }
            EXLogVerbose("display large image %li", index);
            // The one-argument form changes only the image, so zooming or scrolling done on the
            // thumbnail carries over to the full picture.
            self->imageScrollView_->displayImage(image);
            self->fullImageLoaded_ = true;
        });
    });
    imageQueue_->addOperation(operation);
}
