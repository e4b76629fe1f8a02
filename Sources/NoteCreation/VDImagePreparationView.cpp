/*
 * Fits a picture into the view, turns it by quarter turns and keeps a cleaned preview and the crop
 * overlay lying exactly over it. The bound context holds rotation, brightness and crop frame: the
 * view writes changes there, and observers bring rotation and crop changes back to the screen.
 * Every preview goes through one function, which takes display image and background, derives the
 * cleaned image and mixes the two by the binarisation opacity. Nothing is computed until the
 * context is prepared. Timers, observers and animations hold the view weakly and check it when
 * they run.
 */
#include "VDImagePreparationView.h"

#include <algorithm>
#include <cmath>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/Error.h"
#include "ImageOperations.h"
#include "UI/SelectionFeedbackGenerator.h"
#include "VDCoreImageView.h"

namespace {

// Keys of the Core Image view's cache: the display image and the background are rendered once per binding, the
// cleaned preview once it has settled.
constexpr const char* kUnscaledDisplayImageKey = "udi";
constexpr const char* kBackgroundImageKey = "background";
constexpr const char* kProcessedImageKey = "processed";

// The picture keeps this much room to the view's edges.
constexpr double kFitMargin = 10;
constexpr double kOverlayFadeDuration = 0.1;
constexpr double kRotationDuration = 0.4;
constexpr double kProcessedViewAlpha = 0.85;

// A zero height gives 1, which also spares the callers a division by zero; the NaN test catches
// infinity over infinity. A zero width over a real height stays 0, so the fitted width becomes 0
// too.
double aspectOf(double width, double height) {
    if (height == 0) {
        return 1;
    }
    const double aspect = width / height;
    return std::isnan(aspect) ? 1 : aspect;
}

// Hands the recognisers' questions to the view, which owns both.
class RecognizerDelegate : public ui::GestureRecognizerDelegate {
public:
    // A plain pointer, because the view holds this delegate strongly; a strong pointer back would
    // keep both alive for good.
    explicit RecognizerDelegate(VDImagePreparationView* view) : view_(view) {}
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(ui::GestureRecognizer& recognizer,
                                                                             ui::GestureRecognizer& other) override {
        return view_->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(recognizer, other);
    }

private:
    VDImagePreparationView* view_;
};

// C++'s remainder keeps the sign of the dividend, so 4 is added before the second remainder: -1
// gives -1, then 3, then 3; 5 gives 1, then 5, then 1.
std::int64_t quarterTurns(std::int64_t rotation) {
    return ((rotation % 4) + 4) % 4;
}

} // namespace

// The result is measured along the picture's own sides, before the turn. Bounds of 400 x 600 leave
// a box of 380 x 580; a 3000 x 4000 picture (0.75, wider than the box's 0.655) takes the full
// width and a height of 506.67, from y 46.67 to 553.33, which widens to 46 to 554: 380 x 508.
gfx::Size VDFittedImageSize(gfx::Size bounds, gfx::Size imageSize, std::int64_t rotation) {
    gfx::Rect box(kFitMargin, kFitMargin, bounds.width - 2 * kFitMargin, bounds.height - 2 * kFitMargin);
    // For an odd turn the picture's width runs down the screen, so the box is exchanged instead of
    // the picture. The same 3000 x 4000 picture then meets a box of 580 x 380 and comes out as 286
    // x 380.
    if (quarterTurns(rotation) % 2 == 1) {
        std::swap(box.size.width, box.size.height);
    }
    const double imageAspect = aspectOf(imageSize.width, imageSize.height);
    const double boxAspect = aspectOf(box.size.width, box.size.height);
    gfx::Rect fitted;
    if (imageAspect > boxAspect) {
        const double height = box.size.width / imageAspect;
        fitted = gfx::Rect(box.origin.x, box.origin.y + box.size.height / 2 - height / 2, box.size.width, height);
    } else {
        const double width = box.size.height * imageAspect;
        fitted = gfx::Rect(box.origin.x + box.size.width / 2 - width / 2, box.origin.y, width, box.size.height);
    }
    // Integral: the origin goes down and the far edges up to whole points.
    const double x0 = std::floor(fitted.origin.x), y0 = std::floor(fitted.origin.y);
    const double x1 = std::ceil(fitted.origin.x + fitted.size.width);
    const double y1 = std::ceil(fitted.origin.y + fitted.size.height);
    return {x1 - x0, y1 - y0};
}

std::int64_t VDRotationTurnedLeft(std::int64_t rotation) {
    return quarterTurns(rotation + 1);
}

// Three turns to the left equal one to the right, which keeps the sum positive for 0: a right turn
// from 0 gives 3.
std::int64_t VDRotationTurnedRight(std::int64_t rotation) {
    return quarterTurns(rotation + 3);
}

VDImagePreparationView::VDImagePreparationView(const ui::Rect& frame) : ui::View(frame) {
    commonSetup();
}

VDImagePreparationView::~VDImagePreparationView() {
    rotationObserver_.reset();
    cropFrameObserver_.reset();
    fadeTimer_.reset();
    brightnessCacheTimer_.reset();
    if (loupeLayer_) {
        loupeLayer_->removeFromSuperlayer();
    }
}

// Works only once a shared pointer owns the view, so it must not be called from the constructor;
// the handlers made in commonSetup capture `this` for that reason.
std::weak_ptr<VDImagePreparationView> VDImagePreparationView::weakSelf() {
    return std::static_pointer_cast<VDImagePreparationView>(shared_from_this());
}

// The order of the subviews is their stacking: the image view at the bottom, the preview over it,
// the overlay with the crop frame on top.
void VDImagePreparationView::commonSetup() {
    croppingEnabled_ = true;
    cornerHandleImage_ = handleImageWithSize({14, 14}, gfx::Color::colorWithRed(0, 0, 0, 1));
    middleHandleImage_ = handleImageWithSize({10, 10}, gfx::Color::colorWithRed(0, 0, 0, 1));
    binarizationOpacity_ = 1.0;

    const ui::Rect area = bounds();
    imageView_ = ui::View::make(area);
    imageView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    imageView_->setContentMode(ui::ContentMode::ScaleToFill);
    addSubview(imageView_);
    // The preview takes its GL context when it is first computed: a screen that never shows it (the road without
    // a window) never starts the GL driver.
    processedView_ = ui::View::make<VDCoreImageView>(area, nullptr, VDCoreImageView::Start::Released);
    processedView_->setAlpha(kProcessedViewAlpha);
    processedView_->setDrawEndedHandler([this] {
        // The picture of the bound context is on the screen once a draw of it has ended: the frame may show.
        if (awaitingPicture_ && processedView_->image()) {
            awaitingPicture_ = false;
            overlayView_->setHidden(false);
        }
    });
    addSubview(processedView_);
    overlayView_ = ui::View::make(area);
    overlayView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    // The overlay covers the picture, so it lets touches through to the view, where the
    // recognisers sit.
    overlayView_->setUserInteractionEnabled(false);
    addSubview(overlayView_);

    // The recognisers and their delegate belong to the view and never outlive it.
    recognizerDelegate_ = std::make_shared<RecognizerDelegate>(this);
    dragRecognizer_ = std::make_shared<ui::PanGestureRecognizer>(
        [this](ui::GestureRecognizer& recognizer) { pointDraggedWithGestureRecognizer(recognizer); });
    dragRecognizer_->setMinimumNumberOfTouches(1);
    dragRecognizer_->setMaximumNumberOfTouches(1);
    dragRecognizer_->setCancelsTouchesInView(false);
    dragRecognizer_->setDelegate(recognizerDelegate_);
    addGestureRecognizer(dragRecognizer_);
    pressRecognizer_ = std::make_shared<ui::LongPressGestureRecognizer>(
        [this](ui::GestureRecognizer& recognizer) { pointPressedWithGestureRecognizer(recognizer); });
    // With no minimum duration the press is recognised as soon as the finger lands, so a handle is
    // already selected when the drag asks whether it may begin.
    pressRecognizer_->setMinimumPressDuration(0);
    pressRecognizer_->setCancelsTouchesInView(false);
    pressRecognizer_->setDelegate(recognizerDelegate_);
    addGestureRecognizer(pressRecognizer_);

    setupFrameOverlayLayer();
    setupPointLayers();
    setupLoupeLayer();
    feedbackGenerator_ = std::make_unique<ui::SelectionFeedbackGenerator>();
}

// Clears what belonged to the last context, watches the new one, then waits for its preparation.
// Binding null only unbinds: the completion is dropped without being called.
void VDImagePreparationView::prepareImageWithContext(std::shared_ptr<VDImagePreparationContext> context,
                                                     std::function<void()> completion) {
    if (context == context_) {
        return;
    }
    // The old observers go before anything else changes, so that a late change of the old context
    // can't move the new picture.
    rotationObserver_.reset();
    cropFrameObserver_.reset();
    // The handles stay off until the new context reports a crop frame; the observer below turns
    // them on again.
    setCroppingEnabled(false);
    uncachedProcessed_.reset();
    pageDetection_ = {};
    context_ = std::move(context);
    if (!context_) {
        return;
    }
    // Only the preview draws the picture: until its first draw has ended, the frame would stand over nothing.
    awaitingPicture_ = showsPreview_;
    // With the preview off no draw would end to clear the flag, so the overlay then shows at once.
    overlayView_->setHidden(awaitingPicture_);
    const auto weak = weakSelf();
    rotationObserver_ = context_->rotationProperty().observe({}, [weak](const fnd::Change<std::int64_t>&) {
        const auto self = weak.lock();
        if (self && self->context_ && self->context_->sourceDisplayImage()) {
            self->setImageRotation(self->context_->rotation(), true);
        }
    });
    cropFrameObserver_ = context_->cropFrameProperty().observe({}, [weak](const fnd::Change<VDCropFrame>&) {
        if (const auto self = weak.lock()) {
            // Called on its own because setCroppingEnabled moves the layers only when the flag
            // flips; once cropping is on, later frame changes depend on this line.
            self->updatePointLayers();
            self->setCroppingEnabled(true);
        }
    });
    setNeedsLayout();
    // Held weakly, so that the context isn't kept alive by its own pending callback. If another
    // context is bound meanwhile, the comparison in the callback drops the late result and its
    // completion.
    const std::weak_ptr<VDImagePreparationContext> boundContext = context_;
    context_->prepareContextWithCompletion([weak, boundContext, completion = std::move(completion)] {
        const auto self = weak.lock();
        const auto bound = boundContext.lock();
        if (!self || !bound || bound != self->context_) {
            return;
        }
        self->setImageRotation(bound->rotation(), false);
        // Laid out directly, since setImageRotation returns early when the rotation is the one
        // already shown and would then request no layout.
        self->layoutSubviews();
        self->updateImageWithOptions(true);
        if (completion) {
            completion();
        }
    });
}

// The context takes the new value first, then both copies of the cleaned image are dropped, cached
// and uncached; a copy left behind would be reused and show the old brightness.
void VDImagePreparationView::setBrightness(float brightness) {
    if (!context_) {
        return;
    }
    context_->setBrightness(brightness);
    processedView_->removeCachedImageForKey(kProcessedImageKey);
    uncachedProcessed_.reset();
    // Dropping the pending timer restarts the delay: changes at 0, 0.1 and 0.2 s recompute three
    // times and cache once, at about 0.5 s.
    brightnessCacheTimer_.reset();
    updateImageWithOptions(false);
    // A run of changes recomputes the preview at each change and caches it once, after the last one.
    const auto weak = weakSelf();
    brightnessCacheTimer_ = fnd::Timer::scheduled(kVDBrightnessCacheDelay, false, fnd::DispatchQueue::main(), [weak] {
        if (const auto self = weak.lock()) {
            self->updateImageWithOptions(true);
        }
    });
}

// Compares the longer sides of the two bounds, which are taken before any turn, so the rotation
// doesn't matter. A 3000 x 4000 picture shown at 380 x 508 gives 508 / 4000 = 0.127.
double VDImagePreparationView::zoomScale() const {
    const ui::Rect processed = processedView_->bounds(), image = imageView_->bounds();
    const double imageSide = std::max(image.size.width, image.size.height);
    if (imageSide <= 0) {
        return 1;
    }
    return std::max(processed.size.width, processed.size.height) / imageSide;
}

void VDImagePreparationView::setBinarizationOpacity(double opacity) {
    binarizationOpacity_ = opacity;
    updateImageWithOptions(false);
}

void VDImagePreparationView::setBinarizationHidden(bool hidden, bool animated) {
    fadeTimer_.reset();
    if (!animated) {
        setBinarizationOpacity(hidden ? 0.0 : 1.0);
        return;
    }
    const double target = hidden ? 0 : 1;
    // Kept beside the timer so that releasePreview can jump to the goal when it stops the fade
    // midway.
    fadeTarget_ = target;
    const auto weak = weakSelf();
    fadeTimer_ = fnd::Timer::scheduled(kVDBinarizationFadeInterval, true, fnd::DispatchQueue::main(), [weak, target] {
        if (const auto self = weak.lock()) {
            self->fadeTick(target);
        }
    });
}

// Moves the opacity one step towards the goal and stops on it exactly: from 0.05 towards 0 the
// step would give -0.05, so it is set to 0. When the opacity already equals the goal, the timer
// stops without recomputing the preview.
void VDImagePreparationView::fadeTick(double target) {
    const auto stop = [this] {
        // The timer is running this very block: it is cancelled here and let go once the block has returned.
        std::shared_ptr<fnd::Timer> finished(std::move(fadeTimer_));
        if (finished) {
            finished->cancel();
            fnd::DispatchQueue::main()->async([finished] {});
        }
    };
    const float goal = static_cast<float>(target);
    double opacity = binarizationOpacity_;
    if (goal > opacity) {
        opacity += kVDBinarizationFadeStep;
        if (opacity >= goal) {
            opacity = goal;
            stop();
        }
    } else if (goal < opacity) {
        opacity -= kVDBinarizationFadeStep;
        if (opacity <= goal) {
            opacity = goal;
            stop();
        }
    } else {
        stop();
        return;
    }
    setBinarizationOpacity(opacity);
}

void VDImagePreparationView::turnImageLeftAnimated(bool animated) {
    if (context_) {
        // Starts from the context's rotation and not from the one on screen, so quick repeated
        // turns add up.
        setImageRotation(VDRotationTurnedLeft(context_->rotation()), animated);
    }
}

void VDImagePreparationView::turnImageRightAnimated(bool animated) {
    if (context_) {
        setImageRotation(VDRotationTurnedRight(context_->rotation()), animated);
    }
}

// An animated turn runs in three stages: the overlay fades out in 0.1 s, the layout turns the
// picture in 0.4 s, the overlay fades in again in 0.1 s. The handles are thus out of sight while
// the picture moves.
void VDImagePreparationView::setImageRotation(std::int64_t rotation, bool animated) {
    if (rotation == imageViewRotation_) {
        return;
    }
    // Stored before the context is told: its observer calls this method again with the same value,
    // which the test above then ends.
    imageViewRotation_ = rotation;
    if (context_) {
        context_->setRotation(rotation);
    }
    if (!animated) {
        setNeedsLayout();
        return;
    }
    // Counts the turns under way. If a second turn starts during the first, the count is 2; the
    // first to finish lowers it to 1 and leaves the overlay hidden, and the second brings it to 0
    // and fades it in.
    ++rotationAnimationCounter_;
    const std::uint32_t options = ui::kAnimationOptionAllowUserInteraction | ui::kAnimationOptionBeginFromCurrentState;
    const auto weak = weakSelf();
    ui::View::animateWithDuration(
        kOverlayFadeDuration, 0, options,
        [weak] {
            if (const auto self = weak.lock()) {
                self->overlayView_->setAlpha(0);
            }
        },
        [weak, options](bool) {
            ui::View::animateWithDuration(
                kRotationDuration, 0, options,
                [weak] {
                    if (const auto self = weak.lock()) {
                        // Running the layout inside the animation block is what animates the turn:
                        // the transforms it sets become the end state.
                        self->layoutSubviews();
                    }
                },
                [weak, options](bool) {
                    const auto self = weak.lock();
                    // The test for 0 comes first because the counter is unsigned and would wrap to
                    // a huge value if lowered further.
                    if (!self || self->rotationAnimationCounter_ == 0 || --self->rotationAnimationCounter_ > 0) {
                        return;
                    }
                    ui::View::animateWithDuration(
                        kOverlayFadeDuration, 0, options,
                        [weak] {
                            if (const auto view = weak.lock()) {
                                view->overlayView_->setAlpha(1);
                            }
                        },
                        nullptr);
                });
        });
}

bool VDImagePreparationView::detectPageFrame() {
    // Without a prepared context the earlier detection is replaced by an empty one, so the answer
    // is false.
    pageDetection_ = context_ && context_->prepared() ? VDDetectPageOnContext(*context_) : VDPageDetection{};
    return pageFrameDetected();
}

bool VDImagePreparationView::setCropFrameToDetectedPageFrame() {
    if (!pageFrameDetected() || !context_) {
        return false;
    }
    // Only the context is changed here; the crop frame observer then moves the handles and turns
    // cropping on.
    context_->setCropFrame(pageDetection_.cropFrame());
    return true;
}

void VDImagePreparationView::setCroppingEnabled(bool enabled) {
    if (enabled == croppingEnabled_) {
        return;
    }
    croppingEnabled_ = enabled;
    updatePointLayers();
}

// Works from the sources to the screen: display image and background from the cache or the
// context, the cleaned image from those two, and last the mix by opacity.
void VDImagePreparationView::updateImageWithOptions(bool cacheProcessed) {
    if (!showsPreview_ || !context_ || !context_->prepared()) {
        return;
    }
    if (processedView_->drawingResourcesReleased()) {
        // The preview comes back whole, its cleaned image cached again, so that the changes after it stay cheap.
        processedView_->resumeDrawing();
        cacheProcessed = true;
    }
    auto unscaled = processedView_->cachedImageForKey(kUnscaledDisplayImageKey);
    if (!unscaled) {
        const auto image = context_->unscaledDisplayImage();
        unscaled = image ? processedView_->cacheImage(*image, kUnscaledDisplayImageKey) : std::nullopt;
    }
    // Raised when the context has no image to give and also when the cache could not take it.
    FND_RAISE_IF_MSG(!unscaled, "image == nil");
    auto background = processedView_->cachedImageForKey(kBackgroundImageKey);
    if (!background) {
        const auto image = context_->backgroundImage();
        background = image ? processedView_->cacheImage(*image, kBackgroundImageKey) : std::nullopt;
    }
    FND_RAISE_IF_MSG(!background, "background == nil");
    auto processed = processedView_->cachedImageForKey(kProcessedImageKey);
    if (!processed) {
        // Uncached, the cleaned preview is still worked out once, whole, by the draw that first needs it, and
        // kept until it is cached.
        if (!uncachedProcessed_) {
            uncachedProcessed_ = processedView_->imageRenderedOnFirstDraw(
                context_->processedImageFromImage(*unscaled, *background, VDImagePreparationRenderingIntentPreview));
        }
        processed = uncachedProcessed_;
        if (cacheProcessed) {
            // If caching fails, `processed` stays the uncached image and uncachedProcessed_ keeps
            // it for the next call.
            if (auto cached = processedView_->cacheImage(*processed, kProcessedImageKey)) {
                processed = std::move(cached);
                uncachedProcessed_.reset();
            }
        }
    }
    // The preview over the display image is worked out whole by its draw too, its bands shared among threads.
    processedView_->setImage(processedView_->imageRenderedOnFirstDraw(
        context_->previewImageFromProcessedImage(*processed, *unscaled, binarizationOpacity_)));
}

void VDImagePreparationView::updateDisplayOfProcessedView() {
    if (!showsPreview_) {
        return;
    }
    if (processedView_->drawingResourcesReleased()) {
        // Setting the image again draws it.
        updateImageWithOptions();
        return;
    }
    processedView_->scheduleRedraw();
}

void VDImagePreparationView::releasePreview() {
    if (fadeTimer_) {
        // The binarised layer is left where the fade was going; it is drawn so when the preview is computed again.
        fadeTimer_.reset();
        // Assigned directly: setBinarizationOpacity would compute a preview just before its
        // buffers are let go.
        binarizationOpacity_ = fadeTarget_;
    }
    // A brightness change waiting to be cached is cached when the preview is computed again.
    brightnessCacheTimer_.reset();
    uncachedProcessed_.reset();
    processedView_->releaseDrawingResources();
}

bool VDImagePreparationView::previewReleased() const {
    return processedView_->drawingResourcesReleased();
}

void VDImagePreparationView::setShowsPreview(bool shows) {
    if (shows == showsPreview_) {
        return;
    }
    showsPreview_ = shows;
    // Hidden, the Core Image view never draws: not even its clear colour shows over the picture.
    processedView_->setHidden(!shows);
    // No draw will end now that the preview is hidden, so the overlay it was holding back is shown
    // here.
    if (!shows && awaitingPicture_) {
        awaitingPicture_ = false;
        overlayView_->setHidden(false);
    }
    if (shows) {
        // Must follow the change of showsPreview_, which the update tests first. For a context
        // still being prepared it does nothing; the preparation's completion computes the preview
        // then.
        updateImageWithOptions(true);
    }
}

void VDImagePreparationView::setFullFrameAction() {
    if (context_) {
        context_->setCropFrameToImageFrame();
    }
}

void VDImagePreparationView::detectPageAction() {
    // The result is ignored: without a detected page the crop frame stays as it was.
    setCropFrameToDetectedPageFrame();
}

void VDImagePreparationView::setBackgroundColor(std::optional<gfx::Color> color) {
    ui::View::setBackgroundColor(color);
    imageView_->setBackgroundColor(std::move(color));
}

// Sizes the image view in source pixels and lets its transform do the fitting, so its coordinates
// remain the picture's own. The overlay's frame is derived from that view and the preview's size
// from the overlay, so the order of the steps matters.
void VDImagePreparationView::layoutSubviews() {
    ui::View::layoutSubviews();
    if (!context_) {
        return;
    }
    const gfx::Size imageSize = context_->sourcePixelSize();
    const ui::Rect area = bounds();
    imageView_->setTransform(gfx::AffineTransform::identity());
    imageView_->setBounds(ui::Rect(0, 0, imageSize.width, imageSize.height));
    imageView_->setCenter({area.origin.x + area.size.width / 2, area.origin.y + area.size.height / 2});

    const std::int64_t rotation = context_->rotation();
    const gfx::Size fitted = VDFittedImageSize(area.size, imageSize, rotation);
    // The two scales may differ a little because the fitted size is whole points: 380 / 3000 is
    // 0.1267 and 508 / 4000 is 0.127. A side of zero length keeps a scale of 1.
    const double sx = imageSize.width > 0 ? fitted.width / imageSize.width : 1;
    const double sy = imageSize.height > 0 ? fitted.height / imageSize.height : 1;
    const gfx::AffineTransform turn = gfx::AffineTransform::rotation(VDImagePreparationRotationAngle(rotation));
    imageView_->setTransform(turn.concat(gfx::AffineTransform::scale(sx, sy)));

    const ui::Rect shown = imageView_->convertRectToView(imageView_->bounds(), this);
    // Rounded to whole points; the overlay itself isn't turned, it takes the upright rectangle the
    // turned picture covers.
    const ui::Rect overlayFrame(std::round(shown.origin.x), std::round(shown.origin.y), std::round(shown.size.width),
                                std::round(shown.size.height));
    overlayView_->setFrame(overlayFrame);

    gfx::Size processedSize = overlayFrame.size;
    // The preview's bounds are set before its own turn, so an odd turn needs the sides exchanged:
    // an overlay of 380 x 285 gives bounds of 285 x 380, which cover 380 x 285 once turned.
    if (quarterTurns(rotation) % 2 == 1) {
        std::swap(processedSize.width, processedSize.height);
    }
    processedView_->setTransform(gfx::AffineTransform::identity());
    processedView_->setBounds(ui::Rect(0, 0, processedSize.width, processedSize.height));
    processedView_->setCenter(
        {overlayFrame.origin.x + overlayFrame.size.width / 2, overlayFrame.origin.y + overlayFrame.size.height / 2});
    // Only the turn and no scale, since these bounds are already in screen points.
    processedView_->setTransform(turn);
    // Comes last, as the handles have to follow the overlay's new frame.
    updatePointLayers();
}
