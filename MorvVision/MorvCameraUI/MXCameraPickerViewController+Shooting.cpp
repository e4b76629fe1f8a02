// The camera screen's shooting: the shutter and its other triggers, each shot's options, the reaction to the
// capture states, the white flash, the steady-shot ring with its beeps and the sharpest-frame countdown, the list of
// taken pictures with the thumbnail, tap to focus and the transient message.
#include <algorithm>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/UUID.h"
#include "Foundation/UserDefaults.h"
#include "Graphics/ImageIO.h"
#include "ImageIO.h"
#include "Localization.h"
#include "MXCameraPickerOptions.h"
#include "MXCameraPickerViewController.h"
#include "MXCameraPreviewOverlayView.h"
#include "MXCameraShutterButton.h"
#include "MXCameraThumbnailButton.h"
#include "MorvUI/MVExpandableSegmentedControl.h"
#include "MorvUI/MVImagePageViewController.h"
#include "MorvUI/UITextAdditions.h"
#include "UI/Font.h"
#include "UI/NavigationController.h"
#include "UI/Screen.h"
#include "UI/VisualEffectView.h"

namespace {

// Takes pictures and shows how the shot is going. The shutter leads through
// takePictureWithOptions() to the capture controller, whose state callbacks then drive the shutter
// button, the ring, the page outline and the thumbnail. Processed pictures are appended to
// mPictureEntries_ on the write queue, so that list is read and changed under
// pictureEntriesMutex_, while the views belong to the main queue. The viewer gets a copy of the
// list and hands back what is left when it closes. Work that finishes later holds the screen
// weakly and does nothing once it has gone.
constexpr std::uint32_t kFadeOptions =
    ui::kAnimationOptionAllowUserInteraction | ui::kAnimationOptionBeginFromCurrentState;

// Accepts the null that entryValue() gives for an absent key, so the two calls can be nested. A
// value that is not a string gives no image either.
ui::ImagePtr imageAtPath(const fnd::Value* path) {
    if (!path || !path->isString())
        return nullptr;
    return ui::Image::imageWithContentsOfFile(path->stringValue());
}

// The pointer leads into the entry itself, so it is valid only while the entry lives and is not
// changed.
const fnd::Value* entryValue(const MXPictureEntry& entry, const char* key) {
    auto it = entry.find(key);
    return it == entry.end() ? nullptr : &it->second;
}

} // namespace

// MARK: - Shutter

void MXCameraPickerViewController::takePictureAction() {
    // With stabilisation off, a press during a shot is no cancel; it goes on to the capture
    // controller as a further request.
    if (stabilizationEnabled_ && captureController_->isTakingPicture()) {
        // While a steady shot waits, the shutter is its stop button.
        captureController_->cancelTakePicture();
        return;
    }
    takePictureWithOptions(optionsForTakenPicture());
}

void MXCameraPickerViewController::takePictureWithOptions(const fnd::Dictionary& options) {
    if (cameraUnavailable_)
        return;
    // The flag belongs to the running shot and is read when that shot is done. A press in the
    // meantime must not replace it with its own options, so it is set only when no shot is
    // running.
    if (!captureController_->isTakingPicture()) {
        auto it = options.find(MXTakePictureRequestPictureURL);
        shotRequestsPictureURL_ = it != options.end() && it->second.boolValue();
    }
    captureController_->takePictureWithOptions(options, nullptr);
}

fnd::Dictionary MXCameraPickerViewController::optionsForTakenPicture() {
    // The album setting is read from the defaults for each shot, so a change applies from the next
    // picture. The first argument tells whether the screen has a thumbnail button.
    return MXCameraPickerOptions::optionsForTakenPicture(
        thumbnailButton_ != nullptr, fnd::UserDefaults::standard().boolForKey("saveTakenPicturesToAlbum"),
        albumNameForSavingPictures());
}

void MXCameraPickerViewController::updateShutterButton() {
    if (shutterButton_)
        shutterButton_->setSelected(captureController_->isTakingPicture());
}

// MARK: - Capture states

void MXCameraPickerViewController::captureControllerCaptureStateDidChange(MXCaptureController&, MXCaptureState state,
                                                                          const MXCaptureContextRef& context) {
    // This state is dealt with before transientCaptureState_ is set and returns early. The
    // countdown on the main queue reads that member, so the write queue must not change it.
    if (state == MXCaptureStatePictureProcessed) {
        // The write queue: only the list is touched here.
        if (!context)
            return;
        MXPictureEntry entry{{MXPictureEntryIdentifierKey, fnd::UUID().string()}};
        // A key is added only when there is a value for it. Readers therefore have to expect
        // absent keys, as entryValue() does.
        if (auto url = context->pictureURL())
            entry[MXPictureEntryImageURLKey] = url->string();
        if (auto url = context->pictureThumbnailURL())
            entry[MXPictureEntryThumbnailURLKey] = url->string();
        // The crop corners are stored as pairs of numbers: a corner at (0.1, 0.9) becomes the
        // array [0.1, 0.9].
        if (auto frame = context->cropFrameValue()) {
            fnd::Array corners;
            for (const auto& point : *frame)
                corners.push_back(fnd::Array{point.x, point.y});
            entry[MXPictureEntryDetectedFrameKey] = std::move(corners);
        }
        // The hook may change the entry, and what it returns is stored. It runs on the write queue
        // and before appendPictureEntry() takes the lock.
        appendPictureEntry(willAddPictureEntry(std::move(entry), context));
        return;
    }
    // Remembered so that sharpnessCountdownStep() can see that the shot has failed or was
    // cancelled.
    transientCaptureState_ = state;
    switch (state) {
    case MXCaptureStatePictureRequested:
        updateShutterButton();
        updateStabilizationButtonForSharpenessSelection();
        break;
    case MXCaptureStateShutter:
        // The new picture is not in the list yet, so it is counted in advance: with 3 entries the
        // badge shows 4 as soon as the picture is acquired.
        resultingImageCount_ = pictureEntries().size() + 1;
        if (previewOverlayView_)
            previewOverlayView_->setObjectDetectorVisible(false, true);
        break;
    case MXCaptureStatePictureAcquired:
        if (context) {
            auto acquired = context->thumbnailWhenAcquired();
            updateThumbnailViewWithImage(acquired ? ui::Image::imageWithImage(acquired) : nullptr, resultingImageCount_,
                                         true);
        }
        break;
    case MXCaptureStateDone:
        updateShutterButton();
        // The button gets its own image back, so only the count changes. It now comes from the
        // list and replaces the forecast: if no entry was added, 4 goes back to 3.
        updateThumbnailViewWithImage(thumbnailButton_ ? thumbnailButton_->image() : nullptr, pictureEntries().size(),
                                     true);
        // The shot asked for a file but has none, so the user is told. A shot that did not ask for
        // a file ends quietly.
        if (shotRequestsPictureURL_ && context && !context->pictureURL())
            reportUnsavedPicture(context);
        break;
    case MXCaptureStateFailed:
    case MXCaptureStateCancelled:
        updateShutterButton();
        // A failed or cancelled shot leaves no countdown level to show, so the ring is worked out
        // anew. The outline that was hidden at the shutter comes back if page detection is on.
        updateStabilizerIndicatorAnimated(true);
        if (previewOverlayView_)
            previewOverlayView_->setObjectDetectorVisible(pageDetectionEnabled_, true);
        break;
    default:
        break;
    }
}

void MXCameraPickerViewController::reportUnsavedPicture(const MXCaptureContextRef& context) {
    std::string cause;
    // The capture's own error is preferred; without one the message names the directory that was
    // to receive the file.
    if (auto error = context->error())
        cause = error->localizedDescription();
    else
        cause = "The picture could not be written to " +
                MXCaptureController::temporaryImagesDirectoryURLNoCreate().string();
    EXLogError("The picture was not saved: %s", cause.c_str());
    showTransientMessage(ex_substitutingObjects(localizedString("camera_error_picture_not_saved"), {cause}), true);
}

// MARK: - Shutter flash

void MXCameraPickerViewController::captureControllerWillTriggerShutter(MXCaptureController&) {
    // flashView_ also marks a running flash. Both the capture controller and the sharpest-frame
    // countdown can ask for one, and a second request is ignored until the fade has cleared the
    // member.
    if (flashView_ || !isViewLoaded())
        return;
    // The flash covers the preview, or the whole screen when there is no preview container.
    flashView_ = ui::View::make(previewContainerView_ ? previewContainerView_->frame() : view()->bounds());
    flashView_->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    flashView_->setAlpha(0);
    view()->addSubview(flashView_);
    auto flash = flashView_;
    ui::View::animateWithDuration(0.3, [flash] { flash->setAlpha(1); });
}

void MXCameraPickerViewController::captureControllerDidTriggerShutter(MXCaptureController&) {
    auto flash = flashView_;
    // Without a flash to end there is nothing to fade, so a call with no matching start is
    // harmless.
    if (!flash)
        return;
    auto weak = weakSelf();
    // The completion holds the flash weakly: the fade lives on the flash's own layer, so a strong reference would
    // keep the flash (and the animation) alive for good when the screen goes before the fade ends.
    std::weak_ptr<ui::View> weakFlash = flash;
    ui::View::animateWithDuration(
        0.3, [flash] { flash->setAlpha(0); },
        [weak, weakFlash](bool) {
            auto flash = weakFlash.lock();
            if (!flash)
                return;
            flash->removeFromSuperview();
            // The member is cleared only if it still names this flash, so the end of an old fade
            // cannot drop a newer one.
            if (auto self = weak.lock(); self && self->flashView_ == flash)
                self->flashView_.reset();
        });
}

// MARK: - Steady-shot ring and the sharpest-frame countdown

void MXCameraPickerViewController::captureControllerStabilizationLevelDidChange(MXCaptureController&,
                                                                                MVSteadyActionManager&) {
    updateStabilizerIndicatorAnimated(true);
}

// Works out the ring's state and beep from the steadiness level and refreshes the stabilisation
// button. State 0 is used with stabilisation off and 1 at rest. During a pending steady shot
// levels 1, 2 and 3 give states 4, 3 and 2 with sounds 2, 1 and 0.
void MXCameraPickerViewController::updateStabilizerIndicatorAnimated(bool animated) {
    updateStabilizationButton();
    if (!shutterButton_)
        return;
    unsigned state = 1;
    int sound = -1;
    if (!stabilizationEnabled_) {
        state = 0;
    } else if (captureController_->isTakingPicture() && captureController_->steadyActionManager()->isActionPending()) {
        switch (captureController_->steadyActionManager()->currentLevel()) {
        case 0:
            state = 1;
            break;
        case 1:
            state = 4, sound = 2;
            break;
        case 2:
            state = 3, sound = 1;
            break;
        case 3:
            state = 2, sound = 0;
            break;
        default:
            state = 0;
            break;
        }
    }
    // The comparison must come before the new state is set. Level 1 after level 0 changes 1 to 4
    // and plays sound 2; a second report of level 1 finds 4 already there and stays silent.
    if (sound >= 0 && state != shutterButton_->stabilizationState())
        playSteadySound(sound);
    shutterButton_->setStabilizationState(state, animated);
}

// Starts the countdown for mode 1, the sharpest-frame shot; a steady shot returns here and gets
// its ring from the levels. The first state and sound come at once and the steps follow at about
// 0.2, 0.4 and 0.6 seconds.
void MXCameraPickerViewController::updateStabilizationButtonForSharpenessSelection() {
    if (!stabilizationEnabled_ || stabilizationMode() != 1)
        return;
    playSteadySound(0);
    if (shutterButton_)
        shutterButton_->setStabilizationState(2, true);
    auto weak = weakSelf();
    fnd::DispatchQueue::main()->after(0.2, [weak] {
        if (auto self = weak.lock())
            self->sharpnessCountdownStep(1);
    });
}

// Runs one step of the countdown and schedules the next. Steps 1 and 2 set ring states 3 and 4
// with sounds 1 and 2; the step after them ends the countdown.
void MXCameraPickerViewController::sharpnessCountdownStep(int step) {
    // A failed or cancelled shot ends the countdown at its next step, with the ring back at rest.
    if (transientCaptureState_ == MXCaptureStateFailed || transientCaptureState_ == MXCaptureStateCancelled) {
        if (shutterButton_)
            shutterButton_->setStabilizationState(stabilizationEnabled_ ? 1 : 0, true);
        return;
    }
    switch (step) {
    case 1:
        playSteadySound(1);
        if (shutterButton_)
            shutterButton_->setStabilizationState(3);
        break;
    case 2:
        // The countdown calls the same two methods that the capture controller uses, so the white
        // flash rises at this step and fades at the next.
        captureControllerWillTriggerShutter(*captureController_);
        playSteadySound(2);
        if (shutterButton_)
            shutterButton_->setStabilizationState(4);
        break;
    default:
        captureControllerDidTriggerShutter(*captureController_);
        if (shutterButton_)
            shutterButton_->setStabilizationState(stabilizationEnabled_ ? 1 : 0, true);
        playShutterSound();
        // Returning here, instead of breaking out of the switch, is what stops the chain: the code
        // below would schedule a further step.
        return;
    }
    auto weak = weakSelf();
    fnd::DispatchQueue::main()->after(0.2, [weak, step] {
        if (auto self = weak.lock())
            self->sharpnessCountdownStep(step + 1);
    });
}

// MARK: - Taken pictures

MXPictureEntries MXCameraPickerViewController::pictureEntries() const {
    std::lock_guard lock(pictureEntriesMutex_);
    // Returns a copy made under the lock, so callers can go through it while the write queue
    // appends to the list.
    return mPictureEntries_;
}

void MXCameraPickerViewController::appendPictureEntry(MXPictureEntry entry) {
    std::lock_guard lock(pictureEntriesMutex_);
    mPictureEntries_.push_back(std::move(entry));
}

void MXCameraPickerViewController::updateThumbnailViewWithImage(ui::ImagePtr image, unsigned long badgeCounter,
                                                                bool animated) {
    if (!thumbnailButton_)
        return;
    // The badge has room for two digits: 2 to 99 are shown as numbers and 100 becomes an ellipsis.
    // With a single picture the badge is hidden.
    thumbnailButton_->badgeLabel()->setText(badgeCounter < 100 ? std::to_string(badgeCounter) : "…");
    thumbnailButton_->setBadgeHidden(badgeCounter < 2);
    thumbnailButton_->setImage(std::move(image), animated);
    // With no pictures the button is disabled as well as transparent, so it cannot be tapped while
    // it is unseen.
    thumbnailButton_->setEnabled(badgeCounter != 0);
    thumbnailButton_->setAlpha(badgeCounter != 0 ? 1 : 0);
}

void MXCameraPickerViewController::refreshThumbnail() {
    // The copy is kept in a local because entryValue() returns a pointer into its last entry.
    const auto entries = pictureEntries();
    ui::ImagePtr image;
    if (!entries.empty())
        image = imageAtPath(entryValue(entries.back(), MXPictureEntryThumbnailURLKey));
    updateThumbnailViewWithImage(image, entries.size(), false);
}

// Adds existing picture files to the list. Thumbnails are made on a global queue, the entries are
// added together in the order of the URLs, and the button and the completion follow on the main
// queue.
void MXCameraPickerViewController::addPictureEntriesFromURLs(const std::vector<std::filesystem::path>& urls,
                                                             std::function<void()> completion) {
    auto weak = weakSelf();
    const auto screenBounds = ui::Screen::mainScreen()->bounds();
    // The longer side of the screen limits the thumbnail, so it fits either orientation: 390 by
    // 844 gives 844. It is read here, before the work leaves the calling queue.
    const auto longest = std::size_t(std::max(screenBounds.size.width, screenBounds.size.height));
    fnd::DispatchQueue::global()->async([weak, urls, longest, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self)
            return;
        MXPictureEntries added;
        for (const auto& url : urls) {
            const std::string identifier = fnd::UUID().string();
            MXPictureEntry entry{{MXPictureEntryIdentifierKey, identifier}, {MXPictureEntryImageURLKey, url.string()}};
            if (auto thumbnail = CGImageCreateThumbnailWithURL_MorvBase(url.string(), 0, longest)) {
                // The identifier is new for each entry and is part of the file name, so thumbnails
                // of pictures with the same name do not overwrite each other.
                const auto path = MXCaptureController::temporaryImagesDirectoryURL() / (identifier + "-thumbnail.jpeg");
                // The key is set only after the file has been written. If the thumbnail cannot be
                // made or written, the picture is still added, without one.
                if (CGImageWriteToURL_MorvBase(thumbnail, path.string(), gfx::kUTTypeJPEG, std::nullopt, 0.9))
                    entry[MXPictureEntryThumbnailURLKey] = path.string();
            }
            // There is no capture behind these pictures, so the hook gets a null context. It is
            // also called off the main queue.
            added.push_back(self->willAddPictureEntry(std::move(entry), nullptr));
        }
        MXPictureEntries all;
        {
            std::lock_guard lock(self->pictureEntriesMutex_);
            self->mPictureEntries_.insert(self->mPictureEntries_.end(), added.begin(), added.end());
            // The copy is taken under the same lock as the insertion, so the count and the last
            // entry used below belong to the same list.
            all = self->mPictureEntries_;
        }
        ui::ImagePtr image;
        if (!all.empty())
            image = imageAtPath(entryValue(all.back(), MXPictureEntryThumbnailURLKey));
        const auto count = all.size();
        fnd::DispatchQueue::main()->async([weak, image, count, completion] {
            auto self = weak.lock();
            // If the screen has gone by now, the completion is not called.
            if (!self)
                return;
            // When the last entry has no readable thumbnail, the button keeps the image it has.
            auto shown = image ? image : (self->thumbnailButton_ ? self->thumbnailButton_->image() : nullptr);
            self->updateThumbnailViewWithImage(shown, count, true);
            if (completion)
                completion();
        });
    });
}

// MARK: - Picture viewer

void MXCameraPickerViewController::thumbnailTapAction() {
    if (pictureEntries().empty())
        return;
    auto weak = weakSelf();
    // The viewer opens after pending pictures have been processed, so their entries can be in the
    // list it gets. The block then moves to the main queue, where the viewer is presented.
    captureController_->performBlockWhenPictureProcessingIsFinished([weak] {
        fnd::DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock())
                self->presentPictureViewer();
        });
    });
}

void MXCameraPickerViewController::presentPictureViewer() {
    // Two quick taps can both wait for the processing to end; the second then finds the viewer
    // already presented and stops.
    if (presentedViewController())
        return;
    auto viewer = std::make_shared<MVImagePageViewController>();
    viewer->setPages(pictureEntries());
    viewer->setImageURLKey(MXPictureEntryImageURLKey);
    viewer->setThumbnailURLKey(MXPictureEntryThumbnailURLKey);
    viewer->setDismissAutomaticallyWhenAllPagesAreDeleted(true);
    viewer->setShowsInReverseOrder(true);
    auto weak = weakSelf();
    // The viewer keeps this handler, so a strong reference to the viewer inside it would keep the
    // viewer alive for good.
    std::weak_ptr<MVImagePageViewController> weakViewer = viewer;
    // Pictures deleted in the viewer leave the list.
    viewer->setDismissHandler([weak, weakViewer] {
        auto self = weak.lock();
        auto viewer = weakViewer.lock();
        if (!self || !viewer)
            return;
        {
            // The viewer's pages replace the whole list. The lock is limited to this block because
            // refreshThumbnail() takes it again through pictureEntries().
            std::lock_guard lock(self->pictureEntriesMutex_);
            self->mPictureEntries_ = viewer->pages();
        }
        self->refreshThumbnail();
    });
    auto navigation = makePresentedNavigationController(viewer);
    // The hook gets the viewer and its navigation controller before they are presented, so a
    // subclass can still adjust them.
    willPresentImagePageViewController(*viewer, *navigation);
    presentViewController(navigation, true);
}

// MARK: - Focus

void MXCameraPickerViewController::didTapOnViewWithGestureRecognizer(ui::GestureRecognizer& recognizer) {
    const auto& root = view();
    // The tap and the preview's bounds are both taken in the root view's coordinates, so that they
    // can be compared. A tap outside the preview, or one that the hook refuses, does nothing.
    const auto point = recognizer.locationInView(root.get());
    if (!previewContainerView_ ||
        !previewContainerView_->convertRectToView(previewContainerView_->bounds(), root.get()).containsPoint(point) ||
        !shouldAutoFocusDrivenByUserAtPoint(point, root.get()))
        return;
    // A tap on the preview also closes the open flash control. This comes before the session
    // check, so it works while the camera is still starting.
    if (flashSettingsSegmentedControl_)
        flashSettingsSegmentedControl_->closeAnimated(true);
    if (!captureController_->captureSessionInitialized())
        return;
    auto layer = captureController_->videoPreviewLayer();
    // The point goes from the root layer to the preview layer and from there to the device's own
    // coordinates. The hook gets a pointer and may move the point before the camera focuses on it.
    const auto layerPoint = root->layer()->convertPointToLayer(point, layer.get());
    auto devicePoint = layer->captureDevicePointOfInterestForPoint(layerPoint);
    willAutoFocusDrivenByUserAtPoint(&devicePoint, &recognizer);
    captureController_->autoFocusAtPoint(devicePoint, true);
}

void MXCameraPickerViewController::captureControllerFocusAdjustmentStateDidChange(MXCaptureController&,
                                                                                  unsigned long state,
                                                                                  gfx::Point position) {
    const auto& camera = captureController_->camera();
    // The mode tells who asked for the focus: a tap leads to a single auto focus, while the
    // camera's own refocusing runs in another mode. The result chooses the style of the focus
    // view.
    const bool userDriven = camera && camera->focusMode() == capture::FocusMode::AutoFocus;
    const bool visible =
        state == 1 && shouldDisplayFocusForPoint(position) && captureController_->captureSessionInitialized();
    setFocusViewVisible(visible, userDriven, position, true);
}

bool MXCameraPickerViewController::focusViewVisible() const {
    return previewOverlayView_ && previewOverlayView_->focusViewVisible();
}

void MXCameraPickerViewController::setFocusViewVisible(bool visible, bool userDriven, gfx::Point focusPoint,
                                                       bool animated) {
    if (!previewOverlayView_)
        return;
    // The old visibility is read before the change, so focusViewVisibilityDidChange() is called
    // for a real change and not for each update.
    const bool wasVisible = previewOverlayView_->focusViewVisible();
    previewOverlayView_->setFocusViewVisible(visible, animated);
    if (visible) {
        previewOverlayView_->setFocusViewStyle(userDriven ? 1 : 2);
        if (captureController_->captureSessionInitialized()) {
            auto layer = captureController_->videoPreviewLayer();
            // The focus point comes in device coordinates and is converted to the preview layer
            // and then to the overlay's layer. Without a session the focus view keeps its old
            // centre.
            const auto layerPoint = layer->pointForCaptureDevicePointOfInterest(focusPoint);
            previewOverlayView_->setFocusViewCenter(
                layer->convertPointToLayer(layerPoint, previewOverlayView_->layer().get()));
        }
    }
    if (previewOverlayView_->focusViewVisible() != wasVisible)
        focusViewVisibilityDidChange();
}

// MARK: - Transient message

void MXCameraPickerViewController::showTransientMessage(const std::string& message, bool) {
    if (!isViewLoaded())
        return;
    // The view is built for the first message and reused for later ones, with the label inset by
    // 16 points at the sides and 12 above and below.
    if (!transientHUDView_) {
        auto blur = ui::BlurEffect::effectWithStyle(ui::BlurEffectStyle::Dark);
        transientHUDView_ = std::make_shared<ui::VisualEffectView>(blur);
        transientHUDView_->setTranslatesAutoresizingMaskIntoConstraints(false);
        transientHUDView_->setClipsToBounds(true);
        transientHUDView_->layer()->setCornerRadius(4);
        transientHUDView_->setIsAccessibilityElement(false);
        auto vibrancy = std::make_shared<ui::VisualEffectView>(ui::VibrancyEffect::effectForBlurEffect(blur));
        vibrancy->setTranslatesAutoresizingMaskIntoConstraints(false);
        const auto& content = transientHUDView_->contentView();
        content->addSubview(vibrancy);
        transientHUDLabel_ = ui::View::make<ui::Label>(ui::Rect());
        transientHUDLabel_->setTranslatesAutoresizingMaskIntoConstraints(false);
        transientHUDLabel_->setTextColor(gfx::Color::colorWithWhite(0, 1));
        transientHUDLabel_->setNumberOfLines(0);
        vibrancy->contentView()->addSubview(transientHUDLabel_);
        ui::LayoutConstraint::activateConstraints({
            vibrancy->leadingAnchor().constraintEqualToAnchor(content->leadingAnchor()),
            vibrancy->trailingAnchor().constraintEqualToAnchor(content->trailingAnchor()),
            vibrancy->topAnchor().constraintEqualToAnchor(content->topAnchor()),
            vibrancy->bottomAnchor().constraintEqualToAnchor(content->bottomAnchor()),
            transientHUDLabel_->leadingAnchor().constraintEqualToAnchor(vibrancy->leadingAnchor(), 16),
            transientHUDLabel_->trailingAnchor().constraintEqualToAnchor(vibrancy->trailingAnchor(), -16),
            transientHUDLabel_->topAnchor().constraintEqualToAnchor(vibrancy->topAnchor(), 12),
            transientHUDLabel_->bottomAnchor().constraintEqualToAnchor(vibrancy->bottomAnchor(), -12),
        });
    }
    // The font is set for each message, not when the view is built, so a later message uses the
    // body text size in force by then.
    transientHUDLabel_->setFont(ex_attenuatedBodyTextStyleFont());
    transientHUDLabel_->setText(message);
    // A message that is still on screen just changes its text. Only a newly placed view starts
    // transparent, so that it fades in.
    if (!transientHUDView_->superview()) {
        placeOverBlackView(transientHUDView_, &backgroundViewLeftOcclusionConstraint_,
                           &backgroundViewRightOcclusionConstraint_);
        transientHUDView_->setAlpha(0);
    }
    // Counts the messages that have not yet asked to be hidden. If a second one comes while the
    // first is shown, the count is 2; the first hide lowers it to 1 and leaves the view, and the
    // second reaches 0 and fades it out.
    ++transientHUDDisplayCounter_;
    auto weak = weakSelf();
    auto hud = transientHUDView_;
    ui::View::animateWithDuration(
        0.2, 0, kFadeOptions, [hud] { hud->setAlpha(1); },
        [weak](bool) {
            // The second of reading time starts when the fade-in ends, so a message stands for
            // about 1.2 seconds before it begins to go.
            fnd::DispatchQueue::main()->after(1.0, [weak] {
                if (auto self = weak.lock())
                    self->hideTransientMessageAnimated(true);
            });
        });
}

void MXCameraPickerViewController::hideTransientMessageAnimated(bool) {
    // The first test keeps the counter from going below zero when nothing is shown. It has to
    // stand before the decrement.
    if (transientHUDDisplayCounter_ == 0 || --transientHUDDisplayCounter_ != 0 || !transientHUDView_)
        return;
    auto weak = weakSelf();
    auto hud = transientHUDView_;
    ui::View::animateWithDuration(
        0.2, 0, kFadeOptions, [hud] { hud->setAlpha(0); },
        [weak, hud](bool) {
            auto self = weak.lock();
            // A new message during the fade raises the counter again, and the view then stays in
            // place for it.
            if (self && self->transientHUDDisplayCounter_ == 0)
                hud->removeFromSuperview();
        });
}
