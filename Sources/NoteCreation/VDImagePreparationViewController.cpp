/*
 * Runs the screen on which a picture is turned, brightened and cropped before it becomes a page.
 * context_ holds the picture and its settings, and road_, made anew for each context, prepares it,
 * looks for the page and computes the result. Control runs from prepareContext through
 * contextPrepared to the view showing the picture, then from doneAction through finishPage to
 * pageProcessed, or to refusePage on failure. Late callbacks hold the screen weakly, and those of
 * the preparation also compare their road with road_, so a replaced picture can't touch the
 * current one. The flags shownInView_, doneWhenShown_ and computing_ keep Done and Cancel from
 * acting at the wrong moment.
 */
#include "VDImagePreparationViewController.h"

#include <cfloat>
#include <utility>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "ImageAdditions.h"
#include "Localization.h"
#include "MorvUI/MVActivityHUD.h"
#include "MorvUI/MVContextualStackMenu.h"
#include "MorvUI/MVInteractiveHelpView.h"
#include "MorvUI/MVSmallButton.h"
#include "UI/AlertController.h"
#include "UI/Event.h"
#include "UI/NavigationBar.h"
#include "UI/Presentation.h"
#include "UI/Window.h"
#include "VDImageImport.h"
#include "VDImagePreparationScreenRules.h"

namespace {

// The accent of the preparation view: handles, outline and loupe frame.
const gfx::Color kPreparationTintColor = gfx::Color::colorWithRed(0.137, 0.714, 0.925, 1.0);
// The same grey lies behind the screen, the preparation view and, through the view's background
// colour, the cover shown while a picture is prepared.
const gfx::Color kScreenBackgroundColor = gfx::Color::colorWithWhite(1.0 / 3.0, 1.0);
// The brightness slider's end pictures are drawn in a quiet grey, whatever the bar's tint.
const gfx::Color kSliderValueImageColor = gfx::Color::colorWithRed(0.6251, 0.6251, 0.6251, 1.0);

// A toolbar item showing the named artwork, or its title where the artwork is missing.
std::shared_ptr<ui::BarButtonItem> imageItem(const std::string& imageName, const std::string& fallbackTitle,
                                             std::function<void()> action) {
    std::shared_ptr<ui::BarButtonItem> item;
    if (auto image = ui::Image::imageNamed(imageName)) {
        // The artwork is a shape; the bar tints it.
        item = ui::BarButtonItem::make(image->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate),
                                       ui::BarButtonItemStyle::Plain);
    } else {
        item = ui::BarButtonItem::make(std::optional<std::string>(fallbackTitle), ui::BarButtonItemStyle::Plain);
    }
    // The button passes itself to its action, which the callers don't need, so the wrapper drops
    // it. The function lives as long as the item, hence the weak captures at the call sites.
    item->setAction([action = std::move(action)](ui::BarButtonItem&) { action(); });
    return item;
}

// The named artwork in one colour, or null where it is missing.
ui::ImagePtr recolouredImage(const std::string& imageName, const gfx::Color& color) {
    // The colour is put into the picture itself, so no tint is needed later. The null check has to
    // come first because the overlay call dereferences the image.
    auto image = ui::Image::imageNamed(imageName);
    return image ? ui::Image::imageWithImage(ex_imageWithOverlayColor(*image->image(), color)) : nullptr;
}

} // namespace

VDImagePreparationViewController::VDImagePreparationViewController() = default;

// A capture still running must not outlive the screen. endCapturingEvents compares plain pointers
// and never calls shared_from_this(), which can't give a usable pointer during destruction.
VDImagePreparationViewController::~VDImagePreparationViewController() {
    endCapturingEvents();
}

// Handed to callbacks that may run after the screen has gone: they lock it first and don't keep
// the screen alive while they wait. It needs an owning shared pointer, so it can't be called from
// the constructor or destructor.
std::weak_ptr<VDImagePreparationViewController> VDImagePreparationViewController::weakSelf() {
    return std::static_pointer_cast<VDImagePreparationViewController>(shared_from_this());
}

// One filled point is enough for a bar background of a single colour. With an alpha of 0, as for
// the navigation bar's shadow, the same method gives an invisible picture that takes the place of
// the hairline.
ui::ImagePtr VDImagePreparationViewController::templateImageWithColor(const gfx::Color& color) {
    return ui::Image::imageWithSize({1, 1}, false, 0, [color](gfx::Context& context) {
        context.setFillColor(color);
        context.fillRect({0, 0, 1, 1});
    });
}

void VDImagePreparationViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setBackgroundColor(kScreenBackgroundColor);
    // The flag is read for the bar backgrounds only here, so it has to be set before the view
    // loads.
    if (auto* navigation = navigationController(); navigation && shownByCameraPicker_) {
        // Over the camera the bars are plain black, without the hairlines, like the camera's own bar.
        const auto black = templateImageWithColor(gfx::Color::colorWithWhite(0, 1));
        navigation->navigationBar().setBackgroundImage(black, ui::BarPosition::Any, ui::BarMetrics::Default);
        navigation->navigationBar().setShadowImage(templateImageWithColor(gfx::Color::colorWithWhite(0, 0)));
        navigation->toolbar().setBackgroundImage(black, ui::BarPosition::Any, ui::BarMetrics::Default);
        navigation->toolbar().setShadowImage(black);
    }
    // The first bars are built before there is a preparation view. prepareContext builds them
    // again if a context is already waiting.
    updateNavigationBarItems();
    updateToolbarItems();
    preparationView_ = ui::View::make<VDImagePreparationView>(view()->bounds());
    preparationView_->setTintColor(kPreparationTintColor);
    preparationView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    preparationView_->setBackgroundColor(kScreenBackgroundColor);
    // setShowsPreview may have been called before the view existed; the remembered choice is
    // applied now.
    preparationView_->setShowsPreview(showsPreview_);
    view()->addSubview(preparationView_);
    // This comes last because prepareContext returns at once unless the view is loaded and
    // preparationView_ exists. A context given earlier starts its preparation here.
    prepareContext();
}

// The value is kept even without a view, so the order of this call and the loading of the view
// doesn't matter.
void VDImagePreparationViewController::setShowsPreview(bool shows) {
    showsPreview_ = shows;
    if (preparationView_) {
        preparationView_->setShowsPreview(shows);
    }
}

void VDImagePreparationViewController::prepareContext() {
    // Calling this too early or twice does no harm: it waits until the view and the context are
    // there, and a road already made for the same context isn't started again.
    if (!isViewLoaded() || !context_ || !preparationView_ || (road_ && road_->context() == context_)) {
        return;
    }
    // Until the view has shown the picture and its page was looked for, nothing acts on it: a crop menu opened
    // earlier would offer no detected page although one is about to be found.
    shownInView_ = false;
    // A Done tapped for the previous picture must not finish the new one.
    doneWhenShown_ = false;
    setActivityIndicatorVisible(true);
    updateNavigationBarItems();
    updateToolbarItems();
    auto road = VDImageImport::createWithContext(context_);
    // The road is stored before it starts, since contextPrepared knows a current answer by
    // comparing the two. If picture B replaces A while A is being prepared, road_ already points
    // to B's road and A's answer is dropped.
    road_ = road;
    auto weak = weakSelf();
    // The callback holds the road strongly, which keeps it alive and comparable even after road_
    // was given another one, but the screen only weakly.
    road->prepare([weak, road](const std::optional<fnd::Error>& failure) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // Showing the picture computes its preview on the main queue: while the screen still slides in, that would
        // hold the slide, its bar standing over the list below for as long. The picture shows once it has come to
        // rest.
        if (auto* coordinator = self->transitionCoordinator(); coordinator && coordinator->isAnimated()) {
            // The screen is locked anew in the completion, because it may be dismissed between the
            // end of the preparation and the end of the slide.
            coordinator->animateAlongsideTransition(nullptr, [weak, road, failure](ui::TransitionContext&) {
                if (auto self = weak.lock()) {
                    self->contextPrepared(road, failure);
                }
            });
            return;
        }
        self->contextPrepared(road, failure);
    });
}

void VDImagePreparationViewController::contextPrepared(const std::shared_ptr<VDImageImport>& road,
                                                       const std::optional<fnd::Error>& failure) {
    if (road != road_) {
        return; // another picture came since
    }
    // Both are asked: a preparation that reports no error but leaves the context unprepared is
    // refused as well, with the general message instead of the error's own.
    if (failure || !context_->prepared()) {
        // Nothing to work on: the cause is told and only Cancel is left.
        shownInView_ = true;
        // A waiting Done is forgotten. As shownInView_ is now true, a later doneAction no longer
        // waits for the picture but stops at its check of prepared().
        doneWhenShown_ = false;
        setActivityIndicatorVisible(false);
        // The bars aren't rebuilt here because refusePage does that before it presents its alert.
        refusePage(failure ? failure->localizedDescription() : ex_translate("pictureprep_nopage_alert_title"));
        return;
    }
    // The context is prepared: the view shows it at once.
    auto weak = weakSelf();
    preparationView_->prepareImageWithContext(context_, [weak, road] {
        auto self = weak.lock();
        // The picture may have been replaced while the view was making its preview, so the road is
        // compared a second time.
        if (!self || road != self->road_) {
            return;
        }
        // The view is given the detection before the picture counts as shown; the crop menu later
        // asks the view whether its page button may be enabled.
        self->preparationView_->setPageDetection(road->pageDetection());
        self->shownInView_ = true;
        self->setActivityIndicatorVisible(false);
        // The first crop frame is chosen before the bars are rebuilt and before a waiting Done
        // runs, because doneAction tests that frame and the page is made from it. The result tells
        // the handler whether the crop went to the detected page.
        const bool croppedToPage = road->chooseCropFrame(self->setsDetectedPageFrame_);
        self->updateNavigationBarItems();
        self->updateToolbarItems();
        if (self->pictureShownHandler_) {
            self->pictureShownHandler_(croppedToPage);
        }
        // The flag is cleared before doneAction runs, so one early tap gives one Done. It comes
        // after the handler, which thus hears of the shown picture before the page is computed.
        if (std::exchange(self->doneWhenShown_, false)) {
            self->doneAction();
        }
    });
}

// Makes the items anew on each call. Whether Done is enabled is read once, at that moment, so a
// change of shownInView_, computing_ or the context shows in the bar only after another call.
void VDImagePreparationViewController::updateNavigationBarItems() {
    auto weak = weakSelf();
    std::shared_ptr<ui::BarButtonItem> cancel;
    if (shownByCameraPicker_) {
        cancel = ui::BarButtonItem::make(std::optional<std::string>(ex_translate("pictureprep_button_retake")),
                                         ui::BarButtonItemStyle::Plain);
    } else {
        cancel = ui::BarButtonItem::make(ui::BarButtonSystemItem::Cancel);
    }
    cancel->setAction([weak](ui::BarButtonItem&) {
        if (auto self = weak.lock()) {
            self->cancelAction();
        }
    });
    cancel->setAccessibilityIdentifier(kVDPrepCancelIdentifier);
    // Kept in a field because the help needs the item's view for its bubble.
    doneItem_ = ui::BarButtonItem::make(ui::BarButtonSystemItem::Done);
    if (shownByCameraPicker_) {
        // The camera's two words in its own sizes, each moved 5 points in from its edge: Retake regular, Done medium.
        ui::TextAttributes retake, done;
        retake.font = ui::Font::systemFontOfSize(17, ui::FontWeight::Regular);
        done.font = ui::Font::systemFontOfSize(17, ui::FontWeight::Medium);
        cancel->setTitleTextAttributes(retake, ui::kControlStateNormal);
        cancel->setTitlePositionAdjustment({5, 0});
        doneItem_->setTitleTextAttributes(done, ui::kControlStateNormal);
        doneItem_->setTitlePositionAdjustment({-5, 0});
    }
    doneItem_->setAction([weak](ui::BarButtonItem&) {
        if (auto self = weak.lock()) {
            self->doneAction();
        }
    });
    doneItem_->setAccessibilityIdentifier(kVDPrepDoneIdentifier);
    doneItem_->setEnabled(readyForEditing());
    navigationItem().setRightBarButtonItem(doneItem_);
    if (shownByCameraPicker_) {
        // The camera's bar keeps to its two words.
        navigationItem().setLeftBarButtonItem(cancel);
        return;
    }
    auto help = imageItem("settingsIconHelp", "Help", [weak] {
        if (auto self = weak.lock()) {
            self->showHelpAction();
        }
    });
    help->setAccessibilityIdentifier(kVDPrepHelpIdentifier);
    navigationItem().setLeftBarButtonItems({cancel, help});
}

// Builds the help from the items that are in the bars at this moment. The help view itself is made
// once and reused, while its topics are gathered again on each call, since the items may have been
// replaced.
void VDImagePreparationViewController::showHelpAction() {
    if (!isViewLoaded()) {
        return;
    }
    // An open crop menu dims the container and captures touches, which would get in the way of the
    // help. Closing it also rebuilds the toolbar, so it has to happen before the item views are
    // looked up.
    setCropOptionsVisible(false, false);
    // Over the container, so that the bubbles can point at the bar and toolbar items too.
    auto* navigation = navigationController();
    const ui::ViewRef host = navigation ? navigation->view() : view();
    if (!helpView_) {
        helpView_ = ui::View::make<MVInteractiveHelpView>(host->bounds());
        helpView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
        // The bubbles keep clear of the status bar.
        helpView_->setInnerBoundsInsets({30, 10, 10, 10});
    }
    // The container may have changed its size since the help was last shown, so the frame is set
    // again.
    helpView_->setFrame(host->bounds());
    host->addSubview(helpView_);
    // Pending layout is done now, so that the bubbles are placed by the current positions of their
    // targets.
    host->layoutIfNeeded();
    auto itemView = [](const std::shared_ptr<ui::BarButtonItem>& item) { return item ? item->view() : nullptr; };
    // No field keeps the turn button, so it is found among the current items by its identifier. If
    // it isn't there, turn stays null and so does its topic's target.
    std::shared_ptr<ui::BarButtonItem> turn;
    for (const auto& item : toolbarItems()) {
        if (item->accessibilityIdentifier() == kVDPrepRotateRightIdentifier) {
            turn = item;
        }
    }
    struct Topic {
        const char* text;
        ui::ViewRef target;
        std::int64_t position; // the side of the target the bubble prefers: 1 above, 2 below, 4 right
    };
    const Topic topics[] = {
        {"pictureprep_help_frame", preparationView_, 0},   {"pictureprep_help_turn", itemView(turn), 1},
        {"pictureprep_help_brightness", slider_, 1},       {"pictureprep_help_crop", itemView(cropBarButtonItem_), 1},
        {"pictureprep_help_done", itemView(doneItem_), 2},
    };
    fnd::Array shown;
    for (const Topic& topic : topics) {
        shown.push_back(fnd::Value(mv_helpTopicWithText(ex_translate(topic.text), topic.target, 0, topic.position)));
    }
    helpView_->prepareWithHelpTopics(std::move(shown), std::nullopt);
    helpView_->showAnimated(true);
}

// Rebuilds the toolbar from the view's width, the readiness for editing and the open or closed
// crop menu. It is called after each of these changes; only the slider is kept from one call to
// the next.
void VDImagePreparationViewController::updateToolbarItems() {
    if (!isViewLoaded()) {
        return;
    }
    auto weak = weakSelf();
    // Turns a method of this class into a button action that does nothing once the screen has
    // gone.
    auto act = [weak](void (VDImagePreparationViewController::*method)()) {
        return [weak, method] {
            if (auto self = weak.lock()) {
                (self.get()->*method)();
            }
        };
    };
    const double width = view()->bounds().size.width;
    const bool prepared = readyForEditing();
    // Made once, so that a rebuild of the toolbar, for instance on rotation, doesn't replace the
    // control and its target.
    if (!slider_) {
        slider_ = ui::View::make<ui::Slider>(ui::Rect());
        slider_->setMinimumValue(kVDPreparationSliderMinimum);
        slider_->setMaximumValue(kVDPreparationSliderMaximum);
        slider_->setAccessibilityIdentifier(kVDPrepSliderIdentifier);
        slider_->setMinimumValueImage(recolouredImage("imageEditorBinarizationMin", kSliderValueImageColor));
        slider_->setMaximumValueImage(recolouredImage("imageEditorBinarizationMax", kSliderValueImageColor));
        slider_->addTarget(
            nullptr,
            [weak](ui::Control&, ui::Event*) {
                if (auto self = weak.lock()) {
                    self->sliderAction();
                }
            },
            ui::kControlEventValueChanged);
    }
    slider_->setFrame({0, 0, VDPreparationSliderWidth(width), ui::Slider::kHeight});
    // The context holds the brightness and the slider only mirrors it. Without a context it stands
    // at the place for brightness 0.
    slider_->setValue(VDPreparationSliderValueForBrightness(context_ ? context_->brightness() : 0));
    slider_->setEnabled(prepared);

    std::vector<std::shared_ptr<ui::BarButtonItem>> items;
    // One flexible item serves for each flexible place in the layout.
    auto flexible = ui::BarButtonItem::make(ui::BarButtonSystemItem::FlexibleSpace);
    for (const auto& entry : VDPreparationToolbarLayout(width, prepared)) {
        std::shared_ptr<ui::BarButtonItem> item;
        switch (entry.item) {
        case VDPreparationToolbarItem::RotateLeft:
            item = imageItem("imageEditorRotateFrameLeft", "Turn Left",
                             act(&VDImagePreparationViewController::turnImageLeftAction));
            item->setAccessibilityIdentifier(kVDPrepRotateLeftIdentifier);
            break;
        case VDPreparationToolbarItem::FixedSpace:
            item = ui::BarButtonItem::make(ui::BarButtonSystemItem::FixedSpace);
            item->setWidth(kVDPreparationTurnButtonsSpacing);
            break;
        case VDPreparationToolbarItem::RotateRight:
            item = imageItem("imageEditorRotateFrameRight", "Turn Right",
                             act(&VDImagePreparationViewController::turnImageRightAction));
            item->setAccessibilityIdentifier(kVDPrepRotateRightIdentifier);
            break;
        case VDPreparationToolbarItem::FlexibleSpace:
            item = flexible;
            break;
        case VDPreparationToolbarItem::Slider:
            // The item has no title or picture of its own; it only carries the slider into the
            // bar.
            item = std::make_shared<ui::BarButtonItem>(std::optional<std::string>(), ui::BarButtonItemStyle::Plain);
            item->setCustomView(slider_);
            break;
        case VDPreparationToolbarItem::Crop:
            item = imageItem("imageEditorCrop", "Crop", act(&VDImagePreparationViewController::showCropMenuAction));
            item->setAccessibilityIdentifier(kVDPrepCropIdentifier);
            // While its menu shows, the item keeps the accent colour instead of dimming with the rest.
            if (cropOptionsVisible_) {
                item->setTintColor(kPreparationTintColor);
            }
            // Each rebuild makes a new crop item. The field must follow it, because the crop menu
            // and the help point at the item now in the bar.
            cropBarButtonItem_ = item;
            break;
        }
        item->setEnabled(entry.enabled);
        items.push_back(item);
    }
    setToolbarItems(items, false);
    // The bar is laid out at once instead of in the next pass, because setCropOptionsVisible
    // places its menu at the new crop item right after this call.
    if (auto* navigation = navigationController()) {
        navigation->toolbar().setNeedsLayout();
        navigation->toolbar().layoutIfNeeded();
    }
}

// Puts a cover in the background's colour over the whole view, so that neither an old nor a
// half-ready picture shows during the preparation.
void VDImagePreparationViewController::setActivityIndicatorVisible(bool visible, bool /*animated*/) {
    // Asking for the present state changes nothing, so covers don't pile up and the hiding branch
    // has a cover to remove.
    if (visible == activityIndicatorVisible() || !isViewLoaded()) {
        return;
    }
    if (visible) {
        auto cover = ui::View::make<ui::View>(view()->bounds());
        cover->setBackgroundColor(view()->backgroundColor());
        cover->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
        auto indicator = ui::View::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorViewStyle::WhiteLarge);
        const ui::Rect bounds = view()->bounds();
        indicator->setCenter({bounds.midX(), bounds.midY()});
        // All four margins give way, which keeps the indicator in the middle when the cover
        // changes its size.
        indicator->setAutoresizingMask(ui::kAutoresizingFlexibleLeftMargin | ui::kAutoresizingFlexibleRightMargin |
                                       ui::kAutoresizingFlexibleTopMargin | ui::kAutoresizingFlexibleBottomMargin);
        indicator->startAnimating();
        cover->addSubview(indicator);
        view()->addSubview(cover);
        activityIndicatorView_ = cover;
    } else {
        // The indicator isn't kept in a field, so it is found by its type among the cover's
        // subviews.
        for (const auto& sub : activityIndicatorView_->subviews()) {
            if (auto indicator = std::dynamic_pointer_cast<ui::ActivityIndicatorView>(sub)) {
                indicator->stopAnimating();
            }
        }
        activityIndicatorView_->removeFromSuperview();
        activityIndicatorView_ = nullptr;
    }
}

void VDImagePreparationViewController::cancelAction() {
    // While the page is computed, Cancel does nothing: the road's callback will end the screen or
    // tell the failure, and the completion handler isn't called in between.
    if (computing_) {
        return;
    }
    setCropOptionsVisible(false, false);
    // With a handler, closing the screen is left to it; it gets false and empty values. Without
    // one the screen dismisses itself.
    if (completionHandler_) {
        completionHandler_(false, nullptr, std::nullopt, std::nullopt, {}, std::nullopt);
    } else {
        dismissViewControllerAnimated(true);
    }
}

// Both turn actions check the context itself instead of relying on the buttons being disabled,
// since turning needs a prepared picture.
void VDImagePreparationViewController::turnImageLeftAction() {
    if (preparationView_ && context_ && context_->prepared()) {
        preparationView_->turnImageLeftAnimated(true);
    }
}

void VDImagePreparationViewController::turnImageRightAction() {
    if (preparationView_ && context_ && context_->prepared()) {
        preparationView_->turnImageRightAnimated(true);
    }
}

void VDImagePreparationViewController::sliderAction() {
    if (!preparationView_ || !slider_) {
        return;
    }
    // The reverse of the step in updateToolbarItems, which derives the slider's value from the
    // brightness. The two conversions have to fit each other, or the slider would jump at the next
    // rebuild of the toolbar.
    preparationView_->setBrightness(
        VDPreparationBrightnessForSliderValue(slider_->value(), slider_->minimumValue(), slider_->maximumValue()));
}

void VDImagePreparationViewController::showCropMenuAction() {
    setCropOptionsVisible(true, true);
}

// The tag is 0 for the whole picture and 1 for the detected page. The menu closes in either case,
// even when nothing can be applied: tag 1 without a found page leaves the crop frame as it was.
void VDImagePreparationViewController::cropOptionsButtonAction(long tag) {
    setCropOptionsVisible(false, true);
    if (!road_ || !context_ || !context_->prepared()) {
        return;
    }
    // The page option is offered only when a page was found; the whole picture always is.
    if (tag == 0 || (tag == 1 && road_->pageDetection().found())) {
        road_->chooseCropFrame(tag == 1);
    }
}

// Opens and closes the crop menu. Tint, event capture, toolbar and buttons change here together,
// so code that wants the menu gone should call this and not undo the parts one by one.
void VDImagePreparationViewController::setCropOptionsVisible(bool visible, bool animated) {
    if (visible == cropOptionsVisible_) {
        return;
    }
    auto* navigation = navigationController();
    if (visible && (!navigation || !cropBarButtonItem_ || !cropBarButtonItem_->view())) {
        // The menu rises out of the toolbar: without one it has nowhere to show.
        return;
    }
    // The flag is set before the toolbar is rebuilt, because the rebuild reads it to colour the
    // crop item. The rebuild also replaces that item, so the menu below is placed at the new one.
    cropOptionsVisible_ = visible;
    updateToolbarItems();
    if (visible) {
        navigation->view()->setTintAdjustmentMode(ui::TintAdjustmentMode::Dimmed);
        // From here on the window asks shouldCaptureEvent about its events, which is how a tap
        // outside the menu closes it.
        beginCapturingEvents();
        auto weak = weakSelf();
        struct Option {
            const char* image;
            const char* fallback;
            const char* identifier;
            long tag;
        } options[] = {{"imageEditorFullFrame", "Full", kVDCropFullFrameIdentifier, 0},
                       {"imageEditorFrameDetection", "Page", kVDCropFrameDetectionIdentifier, 1}};
        cropOptionButtons_.clear();
        std::vector<ui::ViewRef> views;
        for (const Option& option : options) {
            auto button = ui::View::make<MVFlatButton>(ui::Rect(0, 0, 44, 44));
            if (auto image = ui::Image::imageNamed(option.image)) {
                button->setImage(image->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate),
                                 ui::kControlStateNormal);
            } else {
                button->setTitle(std::string(option.fallback), ui::kControlStateNormal);
            }
            button->setCornerRadius(DBL_MAX);
            button->setHighlightedStyle(MVFlatButtonStateStyleDarken);
            // The container around them is dimmed, so the buttons are set to keep their full
            // colour.
            button->setTintAdjustmentMode(ui::TintAdjustmentMode::Normal);
            button->setTintColor(shownByCameraPicker_ ? gfx::Color::colorWithWhite(0, 1) : kPreparationTintColor);
            button->setAccessibilityIdentifier(option.identifier);
            button->setTag(option.tag);
            // The page button is always shown but can be tapped only when a page was detected; the
            // whole picture needs no such test.
            if (option.tag == 1) {
                button->setEnabled(preparationView_ && preparationView_->pageFrameDetected());
            }
            // The tag is copied because the options are local to this block, while the button's
            // action runs long after it has ended.
            const long tag = option.tag;
            button->addTarget(
                nullptr,
                [weak, tag](ui::Control&, ui::Event*) {
                    if (auto self = weak.lock()) {
                        self->cropOptionsButtonAction(tag);
                    }
                },
                ui::kControlEventTouchUpInside);
            cropOptionButtons_.push_back(button);
            views.push_back(button);
        }
        ex_showStackMenuWithViews(*this, views, *cropBarButtonItem_, animated);
    } else {
        // On closing, the container may already be gone. The tint is then left alone, but the
        // capture and the menu are still ended.
        if (navigation) {
            navigation->view()->setTintAdjustmentMode(ui::TintAdjustmentMode::Automatic);
        }
        endCapturingEvents();
        ex_hideStackMenuAnimated(*this, animated);
        cropOptionButtons_.clear();
    }
}

// Outside a window there is nothing to capture, and the menu then opens without closing on a tap
// beside it.
void VDImagePreparationViewController::beginCapturingEvents() {
    ui::Window* window = view()->window();
    if (!window) {
        return;
    }
    // The window is remembered weakly, so that the capture can be ended on the same window even
    // after the view has left it.
    capturingWindow_ = window->sharedWindow();
    vd_setEventCaptureDelegate(*window, std::static_pointer_cast<VDImagePreparationViewController>(shared_from_this()));
}

// May be called at any time and more than once: the remembered window is cleared first, so a
// second call finds none and does nothing.
void VDImagePreparationViewController::endCapturingEvents() {
    auto window = capturingWindow_.lock();
    capturingWindow_.reset();
    // Only this screen's own capture is ended; another may have taken the window's since.
    if (window && vd_eventCaptureDelegate(*window).get() == static_cast<VDEventCaptureDelegate*>(this)) {
        vd_setEventCaptureDelegate(*window, nullptr);
    }
}

// Returning true withholds the event from the window's views. That happens only while the crop
// menu is open and a new touch lands outside it.
bool VDImagePreparationViewController::shouldCaptureEvent(ui::Event& event) {
    if (!cropOptionsVisible_ || event.type() != ui::Event::Type::Touches) {
        return false;
    }
    for (const auto& touch : event.allTouches()) {
        // Only the start of a touch decides. Moves and ends pass through, so a finger that went
        // down on a menu button can finish its tap there.
        if (touch->phase() != ui::TouchPhase::Began) {
            continue;
        }
        ui::Window* window = touch->window();
        ui::View* hit = touch->view().get();
        // A touch that has just begun may have no view yet; the window is then asked which view
        // lies under it.
        if (!hit && window) {
            hit = window->hitTest(touch->windowLocation(), nullptr);
        }
        bool inMenu = false;
        // The touch may have hit a button deep inside the menu, so the search climbs through the
        // superviews until it meets the menu's stack view or runs out of parents.
        for (ui::View* v = hit; v && !inMenu; v = v->superview()) {
            inMenu = ex_isStackMenuStackView(*v);
        }
        if (!inMenu) {
            // The tap closes the menu and does nothing else.
            auto weak = weakSelf();
            // Closing the menu removes the window's capture delegate, and the window is asking
            // that delegate right now. The closing therefore waits for the next turn of the main
            // queue.
            fnd::DispatchQueue::main()->async([weak] {
                if (auto self = weak.lock()) {
                    self->setCropOptionsVisible(false, true);
                }
            });
            return true;
        }
    }
    return false;
}

// Checks in turn that no page is being computed, that the picture is shown, that it is prepared
// and that the crop frame fits. Only then does it block the screen and hand the work to the road.
void VDImagePreparationViewController::doneAction() {
    if (computing_ || !road_ || !context_) {
        return;
    }
    if (!shownInView_) {
        // The road is still looking for the page and no frame is chosen yet: Done is taken once it is.
        doneWhenShown_ = true;
        return;
    }
    if (!context_->prepared()) {
        return;
    }
    setCropOptionsVisible(false, false);
    // The corners are tested in the source picture's pixels before computing_ is set. After the
    // alert the user is back on the same picture and can move them and tap Done again.
    if (VDCropFrameLiesOutsidePicture(context_->cropFrame(), context_->sourcePixelSize())) {
        refusePage(kVDCornersOutsidePictureMessage);
        return;
    }
    // Set before the bars are rebuilt, so that they show the busy state. It also makes doneAction
    // and cancelAction ignore further calls until pageProcessed or refusePage clears it.
    computing_ = true;
    updateNavigationBarItems();
    updateToolbarItems();
    MVActivityHUD::showWithStatus(ex_translate("pictureprep_preparing_image_hud_title"), MVActivityHUDMaskTypeDimmed);
    // The page needs none of the preview's buffers: they go before it is made, and the screen shows the preview's
    // last picture until a change needs a new one.
    if (preparationView_) {
        preparationView_->releasePreview();
    }
    // The road computes the page on its work queue and comes back once: with the page for the processing, whose
    // finish ends the screen, or with the reason there is none, which the screen tells and stays.
    auto weak = weakSelf();
    // Copied now, so that the road's callback can use the handler without reading it from the
    // screen.
    auto processing = processingHandler_;
    road_->finishPage(
        [weak, processing](const gfx::ImageHandle& page, const fnd::Data& imageData, const fnd::Data& thumbnailData,
                           VDImageProcessingFinish finish) {
            // The finish is called on this path too, with an empty result, so that the road gets
            // its answer even without a screen.
            if (weak.expired()) {
                // The screen went before its page was made: nothing is made of it.
                finish({}, std::nullopt);
                return;
            }
            // Without a processing handler the computed page is itself the result, and the road is
            // told so at once.
            if (!processing) {
                VDImageImportResult result;
                result.image = page;
                finish(result, std::nullopt);
                return;
            }
            processing(page, imageData, thumbnailData, std::move(finish));
        },
        [weak](bool success, const gfx::ImageHandle& page, const std::optional<fnd::Data>& imageData,
               const std::optional<fnd::Data>& thumbnailData, const VDImageImportResult& result,
               const std::optional<fnd::Error>& error) {
            // The completion handler runs only after the activity display has gone. The values are
            // copied into the closure because the references needn't be valid any more by then.
            MVActivityHUD::sharedDismiss([weak, success, page, imageData, thumbnailData, result, error] {
                if (auto self = weak.lock()) {
                    self->pageProcessed(success, page, imageData, thumbnailData, result, error);
                }
            });
        },
        [weak](const std::optional<fnd::Error>& error) {
            if (auto self = weak.lock()) {
                self->refusePage(error ? error->localizedDescription()
                                       : ex_translate("pictureprep_nopage_alert_title"));
            } else {
                // The activity display isn't owned by this screen. With the screen gone,
                // refusePage can't take it down, so it is dismissed here.
                MVActivityHUD::sharedDismiss();
            }
        });
}

// Ends the screen after the road has finished, with success or without it. The bars are freed
// first, so the screen is usable again if the completion handler leaves it open.
void VDImagePreparationViewController::pageProcessed(bool success, const gfx::ImageHandle& page,
                                                     const std::optional<fnd::Data>& imageData,
                                                     const std::optional<fnd::Data>& thumbnailData,
                                                     const VDImageImportResult& result,
                                                     const std::optional<fnd::Error>& error) {
    computing_ = false;
    updateNavigationBarItems();
    updateToolbarItems();
    if (!completionHandler_) {
        dismissViewControllerAnimated(true);
    } else {
        completionHandler_(success, page, imageData, thumbnailData, result, error);
    }
}

// Shared by a failed preparation, corners outside the picture and a page that couldn't be made. It
// leaves the screen open and doesn't call the completion handler, so the user decides what comes
// next.
void VDImagePreparationViewController::refusePage(const std::string& message) {
    EXLogWarning("No page is made: %s", message.c_str());
    auto weak = weakSelf();
    auto showAlert = [weak, message] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // Cleared inside the closure, so the buttons stay blocked until the activity display has
        // gone and the alert is about to come.
        self->computing_ = false;
        self->updateNavigationBarItems();
        self->updateToolbarItems();
        auto alert =
            ui::AlertController::alertControllerWithTitle(message, std::nullopt, ui::AlertControllerStyle::Alert);
        alert->addAction(ui::AlertAction::actionWithTitle(ex_translate("OK"), ui::AlertActionStyle::Cancel, nullptr));
        self->presentViewController(alert, true);
    };
    // The alert waits until the activity display is dismissed, so the two don't lie over each
    // other. With no display visible, as after a failed preparation, it comes at once.
    if (MVActivityHUD::isVisible()) {
        MVActivityHUD::sharedDismiss(showAlert);
    } else {
        showAlert();
    }
}

void VDImagePreparationViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    if (auto* navigation = navigationController()) {
        // The slider and the turn and crop buttons live in the container's toolbar, which the
        // previous screen may have hidden.
        navigation->setToolbarHidden(false, false);
    }
}

void VDImagePreparationViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    // The capture works on the whole window, so left in place it would go on asking this screen
    // about touches meant for the next one.
    endCapturingEvents();
}

void VDImagePreparationViewController::viewWillTransitionToSize(ui::Size size, ui::TransitionCoordinator* coordinator) {
    ui::ViewController::viewWillTransitionToSize(size, coordinator);
    // The menu is placed by the crop item's position, which the new size changes, so it closes
    // before the transition begins.
    setCropOptionsVisible(false, false);
    if (!preparationView_) {
        return;
    }
    // The overlay is hidden during the change of size and fades back in afterwards, so it isn't
    // seen at places that belong to the old size.
    preparationView_->overlayView().setAlpha(0);
    auto weak = weakSelf();
    auto after = [weak] {
        auto self = weak.lock();
        if (!self || !self->preparationView_) {
            return;
        }
        // The animation holds the screen strongly, but only for its tenth of a second.
        ui::View::animateWithDuration(0.1, [self] { self->preparationView_->overlayView().setAlpha(1); });
        self->preparationView_->updateDisplayOfProcessedView();
    };
    if (coordinator) {
        coordinator->animateAlongsideTransition(
            [weak](ui::TransitionContext&) {
                // The toolbar is laid out by the view's width, so it is rebuilt during the
                // transition and not before it, when the old width would still be read.
                if (auto self = weak.lock()) {
                    self->updateToolbarItems();
                }
            },
            [after](ui::TransitionContext&) { after(); });
    } else {
        // With no transition to follow, both steps run at once in the same order: first the
        // toolbar, then the overlay and the processed picture.
        updateToolbarItems();
        after();
    }
}

// The status bar's text is light because it stands over dark bars and a dark background.
ui::StatusBarStyle VDImagePreparationViewController::preferredStatusBarStyle() const {
    return ui::StatusBarStyle::LightContent;
}

std::shared_ptr<VDAppearanceTheme> VDImagePreparationNavigationController::appearanceTheme() const {
    // Read from the shared appearance on each call and not stored, so a default theme changed
    // later is found too.
    return VDAppearance::sharedAppearance().defaultTheme;
}
