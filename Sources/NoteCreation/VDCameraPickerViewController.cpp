/*
 * Sets up the camera screen and carries a shot from the shutter to the preparation screen.
 * loadView builds the preview and the controls and hands them to the base class, viewDidLoad wires
 * Cancel and adds the hidden still, and each layout pass divides the height between preview and
 * bar. After that the capture states drive the flow: the shutter state blocks touches and shows
 * the blurred still, the done state decodes the written file, prepares a context and presents the
 * editor, and the failed state brings the live camera back. A path that gives up on a shot must
 * both hide the still and allow touches again. A finished page and a cancelled camera both leave
 * through finish.
 */
#include "VDCameraPickerViewController.h"

#include <algorithm>
#include <vector>

#include "DeviceAdditions.h"
#include "EXDebug.h"
#include "Foundation/Bundle.h"
#include "Foundation/DispatchQueue.h"
#include "Localization.h"
#include "MXCameraAppearance.h"
#include "MXCameraPickerOptions.h"
#include "MXCameraShutterButton.h"
#include "MorvUI/MVExpandableSegmentedControl.h"
#include "MorvUI/MVLabel.h"
#include "StringAdditions.h"
#include "VDImageImport.h"
#include "VDImagePreparationContext.h"

namespace {

// One pass of a box blur of radius r along rows (horizontal) or columns, on 4-byte pixels.
void boxBlurPass(std::vector<std::uint8_t>& pixels, std::size_t width, std::size_t height, int r, bool horizontal) {
    // A line is one row in a horizontal pass and one column in a vertical one; `at` turns a
    // position along the line into the address of its pixel.
    const std::size_t lines = horizontal ? height : width, length = horizontal ? width : height;
    // The line is copied before it is overwritten, because each average must read the values from
    // before this pass; reading in place would mix in pixels already blurred.
    std::vector<std::uint8_t> line(length * 4);
    for (std::size_t l = 0; l < lines; ++l) {
        auto at = [&](std::size_t i) -> std::uint8_t* {
            return &pixels[(horizontal ? l * width + i : i * width + l) * 4];
        };
        for (std::size_t i = 0; i < length; ++i)
            std::copy_n(at(i), 4, &line[i * 4]);
        for (std::size_t i = 0; i < length; ++i) {
            // The window is cut off at the ends of the line and the sum is divided by the pixels
            // really covered, so the edges do not darken. With r = 3 and a length of 10, pixel 1
            // averages pixels 0 to 4 and divides by 5, not 7.
            const std::size_t from = i >= std::size_t(r) ? i - r : 0, to = std::min(length - 1, i + r);
            for (int c = 0; c < 4; ++c) {
                unsigned sum = 0;
                // The sum is made afresh for each pixel, so the time a pass takes grows with the
                // radius.
                for (std::size_t j = from; j <= to; ++j)
                    sum += line[j * 4 + c];
                at(i)[c] = std::uint8_t(sum / (to - from + 1));
            }
        }
    }
}

// The still behind the spinner: the shutter's thumbnail blurred (radius 16 on a picture 320 points wide, scaled to
// the thumbnail's own width), full saturation, no tint.
ui::ImagePtr blurredSnapshot(const MXImageRef& image) {
    // With no thumbnail the result is null, and the snapshot view then shows its spinner without a
    // picture.
    if (!image || !image->CGImage())
        return nullptr;
    const auto& bitmap = image->CGImage();
    const std::size_t width = bitmap->width(), height = bitmap->height();
    if (width == 0 || height == 0)
        return nullptr;
    std::vector<std::uint8_t> pixels(width * height * 4);
    for (std::size_t y = 0; y < height; ++y)
        bitmap->readRowRGBA(y, &pixels[y * width * 4]);
    // A width of 320 gives 16 and 640 gives 32; a very small thumbnail would round to 0, so 1 is
    // the least.
    const int radius = std::max(1, int(std::lround(16.0 * double(width) / 320.0)));
    // Three box passes come close to a Gaussian.
    for (int pass = 0; pass < 3; ++pass) {
        // A radius of 16 gives boxes of radius 9, 19 pixels across. A row pass followed by a
        // column pass has the effect of a square box at far less work.
        boxBlurPass(pixels, width, height, radius / 2 + 1, true);
        boxBlurPass(pixels, width, height, radius / 2 + 1, false);
    }
    // The fourth byte is skipped as alpha, so the still is opaque and hides the live preview once
    // it has faded in.
    auto blurred = gfx::Bitmap::create(width, height, 32, gfx::kAlphaNoneSkipLast, gfx::ColorSpace::createSRGB());
    for (std::size_t y = 0; y < height; ++y)
        blurred->writeRowRGBA(y, &pixels[y * width * 4]);
    // The pixels were blurred in their stored order, so the thumbnail's scale and orientation go
    // along for the still to be shown the same way up.
    return ui::Image::imageWithImage(gfx::Image::withCGImage(blurred, image->scale(), image->imageOrientation()));
}

// A key without a translation is shown as it is, so the text is not left empty.
std::string localizedApplicationString(const std::string& key) {
    return ex_localizedStringFrom(key, fnd::Bundle::main(), std::string("translate"), "en").value_or(key);
}

} // namespace

// The base class's values come first; only the keys set here replace them, and the others stay as
// they were.
fnd::Dictionary VDCameraPickerViewController::defaultValues() {
    auto values = MXCameraPickerViewController::defaultValues();
    values[MXCameraOptionDetectPageKey] = false;
    values[MXCameraOptionStabilizeKey] = true;
    values["saveTakenPicturesToAlbum"] = false;
    values[MXCameraOptionFlashModeKey] = 2;
    return values;
}

std::shared_ptr<VDAppearanceTheme> VDCameraNavigationController::appearanceTheme() const {
    return VDAppearance::sharedAppearance().cameraTheme;
}

// Asks for the two things later steps read from the capture context: the thumbnail in
// showSnapshotOfContext and the file's URL in presentImageEditorWithCaptureContext. Without the
// URL no shot gets to the preparation screen.
fnd::Dictionary VDCameraPickerViewController::optionsForTakenPicture() {
    auto options = MXCameraPickerViewController::optionsForTakenPicture();
    options[MXTakePictureRenderThumbnailWhenAcquiring] = true;
    options[MXTakePictureRequestPictureURL] = true;
    return options;
}

fnd::Dictionary VDCameraPickerViewController::captureParametersForCurrentConfiguration() {
    auto parameters = MXCameraPickerViewController::captureParametersForCurrentConfiguration();
    // The same setting later decides whether the editor applies the detected page frame.
    parameters[MXCaptureParameterContinuousBufferEnabled] = pageDetectionEnabled();
    return parameters;
}

void VDCameraPickerViewController::loadView() {
    MXCameraPickerViewController::loadView();
    const bool tablet = ex_isiPad();
    auto root = view();
    if (tablet) {
        root->setClipsToBounds(true);
        setOcclusionInsets({0, 16, 0, 100});
    }
    root->setTintColor(gfx::Color::colorWithWhite(1, 1));
    auto preview = ui::View::make(root->bounds());
    preview->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    preview->setBackgroundColor(gfx::Color::colorWithWhite(0, 1));
    // Added before the control view, so the controls lie above the preview.
    root->addSubview(preview);
    setPreviewContainerView(preview);

    controlView_ = std::make_shared<VDCameraControlView>(root->bounds(), tablet);
    controlView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    controlView_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    // The camera theme's tint for light content; white until the shell has filled the themes.
    const auto& theme = *VDAppearance::sharedAppearance().cameraTheme;
    controlView_->setTintColor(theme.tintColorForLightContent.value_or(gfx::Color::colorWithWhite(1, 1)));
    root->addSubview(controlView_);
    // A tablet has no compass, and the base class is then given none.
    if (controlView_->compassView())
        setCompassView(controlView_->compassView());
    setFlashSettingsSegmentedControl(controlView_->flashSettingsSegmentedControl());
    setShutterButton(controlView_->shutterButton());
    setOptionsButton(controlView_->optionsButton());
    setVibrantTipLabel(controlView_->vibrantTipLabel());
}

void VDCameraPickerViewController::viewDidLoad() {
    MXCameraPickerViewController::viewDidLoad();
    auto done = controlView_->doneButton();
    done->setTitle(localizedApplicationString("Cancel"), ui::kControlStateNormal);
    // The button belongs to the control view, which this screen owns; a strong reference in its
    // action would form a cycle and keep the screen alive.
    std::weak_ptr<VDCameraPickerViewController> weak = weakCamera();
    done->addTarget(
        nullptr,
        [weak](ui::Control&, ui::Event*) {
            if (auto self = weak.lock())
                self->cancelAction();
        },
        ui::kControlEventTouchUpInside);
    controlView_->flashSettingsSegmentedControl()->setSegmentTitleFont(
        controlView_->optionsButton()->titleLabel()->font());
    // The preview starts out as large as the view; viewDidLayoutSubviews shortens it where the
    // preview is not full screen.
    previewContainerView()->setFrame(view()->bounds());
    // Null on a tablet. The bar is translucent where the preview runs on beneath it and opaque
    // black where it does not.
    if (auto bottom = controlView_->bottomView())
        bottom->setBackgroundColor(MXCameraAppearance::defaultAppearance().hasFullScreenCameraPreview()
                                       ? gfx::Color::colorWithWhite(0, 0.4)
                                       : gfx::Color::colorWithWhite(0, 1));
    setNeedsUpdateVideoPreviewLayerLayout();

    snapshotView_ = std::make_shared<VDCameraSnapshotView>(previewContainerView()->bounds());
    snapshotView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    // Inside the preview container the still covers the picture and its overlay but stays below
    // the controls, which are in a sibling view added later.
    previewContainerView()->insertSubviewAboveSubview(snapshotView_, previewOverlayView().get());
    snapshotView_->setHidden(true);
}

void VDCameraPickerViewController::viewDidLayoutSubviews() {
    MXCameraPickerViewController::viewDidLayoutSubviews();
    const auto size = view()->bounds().size;
    const auto& appearance = MXCameraAppearance::defaultAppearance();
    const double previewHeight = appearance.heightOfCameraPreviewForContainerSize(size);
    if (!appearance.hasFullScreenCameraPreview()) {
        previewContainerView()->setFrame({0, 0, size.width, previewHeight});
        // The library laid the preview layer out before the container took its height; a layer follows no
        // autoresizing, so it is laid out again (else the picture is filled into the whole screen, its lower part
        // under the bar).
        setNeedsUpdateVideoPreviewLayerLayout();
    }
    // The bar gets what the preview leaves: a view 568 high with a preview of 450 gives 118. A
    // tablet stores the value too, but layoutTablet does not read it.
    controlView_->setBottomViewHeight(size.height - previewHeight);
    // Places the controls within this pass, so they do not lag behind the preview's new height.
    controlView_->layoutIfNeeded();
}

void VDCameraPickerViewController::viewDidDisappear(bool animated) {
    MXCameraPickerViewController::viewDidDisappear(animated);
    pictureSourceDidDisappear(*this);
}

void VDCameraPickerViewController::captureControllerCaptureStateDidChange(MXCaptureController& controller,
                                                                          MXCaptureState state,
                                                                          const MXCaptureContextRef& context) {
    MXCameraPickerViewController::captureControllerCaptureStateDidChange(controller, state, context);
    switch (state) {
    case MXCaptureStateShutter:
        // From here until the shot is done or has failed, neither Cancel nor another control can
        // be tapped.
        view()->setUserInteractionEnabled(false);
        showSnapshotOfContext(context);
        break;
    case MXCaptureStateDone: {
        view()->setUserInteractionEnabled(true);
        std::weak_ptr<VDCameraSnapshotView> snapshot = snapshotView_;
        // The still is hidden only when the editor is up, so the live preview does not show in
        // between. The result is not needed here, because the paths that return false have already
        // restored the screen.
        presentImageEditorWithCaptureContext(context, [snapshot] {
            if (auto view = snapshot.lock())
                view->setHidden(true);
        });
        break;
    }
    case MXCaptureStateFailed:
        snapshotView_->setHidden(true);
        view()->setUserInteractionEnabled(true);
        break;
    // Other states must stay free of view work, since one of them arrives off the main queue.
    default:
        break;
    }
}

void VDCameraPickerViewController::showSnapshotOfContext(const MXCaptureContextRef& context) {
    // Made transparent before it is unhidden, so the fade starts from nothing and an earlier
    // shot's still does not flash up.
    snapshotView_->setAlpha(0);
    snapshotView_->setHidden(false);
    // The blur runs right here, before the fade is set up. A null image also clears the picture of
    // the previous shot.
    snapshotView_->imageView()->setImage(context ? blurredSnapshot(context->thumbnailWhenAcquiring()) : nullptr);
    std::weak_ptr<VDCameraSnapshotView> weak = snapshotView_;
    ui::View::animateWithDuration(
        0.45, 0.2, 0,
        [weak] {
            if (auto view = weak.lock())
                view->setAlpha(1);
        },
        nullptr);
}

void VDCameraPickerViewController::returnToLiveCamera(const std::string& cause) {
    // The cause goes in as an argument, not as the format, so a percent sign in a file name is
    // printed as it stands.
    EXLogError("The picture cannot be prepared: %s", cause.c_str());
    // Undoes the two changes made at the shutter, the visible still and the blocked touches. The
    // message comes after that, over the live preview.
    snapshotView_->setHidden(true);
    view()->setUserInteractionEnabled(true);
    showTransientMessage(cause, true);
}

// Reading the file and making the context happen before this returns; the preparation itself
// reports back through a callback. True therefore means only that preparation has started: it can
// still fail, and then returnToLiveCamera runs and `completion` is never called.
bool VDCameraPickerViewController::presentImageEditorWithCaptureContext(const MXCaptureContextRef& context,
                                                                        std::function<void()> completion) {
    // A missing context is treated like a missing file.
    const auto url = context ? context->pictureURL() : std::nullopt;
    if (!url) {
        // The library has said why the picture was not written.
        snapshotView_->setHidden(true);
        view()->setUserInteractionEnabled(true);
        return false;
    }
    std::optional<fnd::Error> decodeError;
    gfx::ImageRef bitmap = VDDecodePictureForRoad(*url, &decodeError);
    if (!bitmap) {
        returnToLiveCamera("The picture " + url->filename().string() + " cannot be read: " +
                           (decodeError ? decodeError->localizedDescription() : std::string("it does not decode")));
        return false;
    }
    fnd::Error error;
    auto preparation = VDImagePreparationContext::contextWithSourceImage(
        gfx::Image::withCGImage(bitmap, 1.0, gfx::ImageOrientation::Up), &error);
    if (!preparation) {
        returnToLiveCamera("The picture " + url->filename().string() +
                           " cannot be prepared: " + error.localizedDescription());
        return false;
    }
    auto editor = std::make_shared<VDImagePreparationViewController>();
    editor->setShownByCameraPicker(true);
    editor->setContext(preparation);
    editor->setShouldSetDetectedPageFrameWhenLoadingContext(pageDetectionEnabled());
    // A handler set on this screen comes first; otherwise the one from the picture source is used.
    editor->setProcessingHandler(processingHandler_ ? processingHandler_ : sourceProcessingHandler());
    auto navigation = std::make_shared<VDCameraNavigationController>(editor);
    navigation->setModalTransitionStyle(ui::ModalTransitionStyle::CrossDissolve);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);

    std::weak_ptr<VDCameraPickerViewController> weak = weakCamera();
    // The navigation controller holds the editor and the editor holds this handler, so a strong
    // reference would keep all three alive.
    std::weak_ptr<VDCameraNavigationController> weakNavigation = navigation;
    editor->setCompletionHandler(
        [weak, weakNavigation](bool success, const gfx::ImageHandle& page, const std::optional<fnd::Data>& imageData,
                               const std::optional<fnd::Data>& thumbnailData, const VDImageImportResult& result,
                               const std::optional<fnd::Error>& error) {
            auto self = weak.lock();
            if (!self)
                return;
            if (success) {
                // The editor came in with a cross dissolve; on success it takes the camera's own
                // transition style before the screen is ended.
                if (auto navigation = weakNavigation.lock())
                    navigation->setModalTransitionStyle(self->modalTransitionStyle());
                self->finish(true, page, imageData, thumbnailData, result);
                return;
            }
            // Cancelled (or the page could not be made): back to the live camera.
            self->dismissViewControllerAnimated(true);
            // A plain cancel brings no error and so shows no message.
            if (error)
                self->showTransientMessage(error->localizedDescription(), true);
        });
    // The callback holds `navigation` strongly because nothing else here keeps it, and with it the
    // editor, once this method has returned. The screen itself is held weakly: if it is gone by
    // then, nothing is presented.
    preparation->prepareContextWithCompletion([weak, navigation, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self)
            return;
        if (!navigation->viewControllers().empty()) {
            auto editor = std::dynamic_pointer_cast<VDImagePreparationViewController>(navigation->viewControllers()[0]);
            // The outcome is checked before presenting, so a failed preparation leads back to the
            // live camera and not to an editor without a usable context.
            if (editor && editor->context() && !editor->context()->prepared()) {
                const auto failure = editor->context()->preparationError();
                self->returnToLiveCamera(failure ? failure->localizedDescription()
                                                 : std::string("The picture cannot be prepared"));
                return;
            }
        }
        self->presentViewController(navigation, true, completion);
    });
    return true;
}

void VDCameraPickerViewController::cancelAction() {
    // Touches are already blocked during a shot, but this method is public and can be called
    // without a tap. Without a capture controller the cancel goes through.
    if (captureController() && captureController()->isTakingPicture())
        return;
    finish(false, nullptr, std::nullopt, std::nullopt, {});
}

void VDCameraPickerViewController::finish(bool success, const gfx::ImageHandle& page,
                                          const std::optional<fnd::Data>& imageData,
                                          const std::optional<fnd::Data>& thumbnailData,
                                          const VDImageImportResult& result) {
    // The first route that applies is taken alone. With a handler or a picture source this method
    // does not dismiss the screen; that is left to whoever receives the result.
    if (completionHandler_) {
        completionHandler_(success, page, imageData, thumbnailData, result, std::nullopt);
        return;
    }
    // A source that has already answered does not answer twice; a later call falls through to the
    // dismissal below.
    if (!answered() && sourceProcessingHandler()) {
        VDPictureSourceAnswer answer;
        answer.kind = success ? VDPictureSourceAnswer::Kind::Page : VDPictureSourceAnswer::Kind::Cancelled;
        answer.picture = page;
        answer.imageData = imageData;
        answer.thumbnailData = thumbnailData;
        answer.result = result;
        // The local variable hides the method of the same name, hence the explicit `this`.
        this->answer(answer);
        return;
    }
    // With no presenter there is nothing to dismiss, and the call has no effect.
    if (auto presenter = presentingViewController())
        presenter->dismissViewControllerAnimated(true);
}
