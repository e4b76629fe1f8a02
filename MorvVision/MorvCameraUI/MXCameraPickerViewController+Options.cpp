// The camera screen's options: flash, stabilisation and page detection, the grid, the capture parameters they make,
// the spoken guidance, the levelling tick and the options sheet. The values and rules themselves are
// MXCameraPickerOptions and MXCameraGuidance; this file applies them to the screen's controls.

#include "BundleAdditions.h"
#include "Capture/Audio.h"
#include "DeviceAdditions.h"
#include "EXDebug.h"
#include "Foundation/UserDefaults.h"
#include "MVSteadyActionManager.h"
#include "MXCameraPickerOptions.h"
#include "MXCameraPickerViewController.h"
#include "MXCameraPreviewOverlayView.h"
#include "MXCameraResources.h"
#include "MXCameraSettingsTransitioning.h"
#include "MorvUI/MVExpandableSegmentedControl.h"
#include "MorvUI/MVLabel.h"
#include "UI/Font.h"
#include "UI/ImpactFeedbackGenerator.h"

namespace {

// Keeps the flash, stabilisation, page detection and grid settings and carries a change of them to
// the capture controller and the controls. A change sets its flag first; for flash, stabilisation
// and page detection updatePresetsAnimated() then sends new capture parameters, works out whether
// the torch stands in for the flash and refreshes the buttons. The setters leave the user defaults
// alone: the button actions and the options sheet's callback write them, so a change made by code
// is not remembered. The options sheet raises settingsVisible_, which pauses page detection until
// it has gone.
constexpr std::uint64_t kAccessibilityTraitSelected = 1u << 3;
constexpr std::uint64_t kAccessibilityTraitNotEnabled = 1u << 8;

// The tint of a flash or stabilisation control that is on.
gfx::Color activeTint() {
    return gfx::Color::colorWithRed(0.992, 0.792, 0.165, 1);
}

gfx::Color white() {
    return gfx::Color::colorWithWhite(1, 1);
}

// Returns null when the bundle has no such image. Template rendering makes the glyph take the
// control's tint, which is how the on and off colours are shown.
ui::ImagePtr templateImage(const std::string& name) {
    auto image = ui::Image::imageNamed(name, ex_bundleNamed(MXCameraResourcesBundleName));
    return image ? image->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate) : nullptr;
}

// Clears one bit and keeps the others: traits 264 (256 + 8) without Selected (8) leave 256, which
// is NotEnabled.
void removeTrait(ui::View& view, std::uint64_t trait) {
    view.setAccessibilityTraits(view.accessibilityTraits() & ~trait);
}

} // namespace

// ---- Options -------------------------------------------------------------------------------------------------------

fnd::Dictionary MXCameraPickerViewController::defaultValues() {
    return MXCameraPickerOptions::defaultValues();
}

std::optional<std::string> MXCameraPickerViewController::localizedLabelForFlashMode(unsigned long mode) {
    auto key = MXCameraPickerOptions::labelKeyForFlashMode(mode);
    return key ? std::optional(MXCameraLocalizedString(*key)) : std::nullopt;
}

void MXCameraPickerViewController::changeFlashModeAction() {
    // Without the segmented control the index is -1, so flashModeForSegmentIndex() has to accept a
    // value that is no segment.
    const long index = flashSettingsSegmentedControl_ ? long(flashSettingsSegmentedControl_->selectedIndex()) : -1;
    flashMode_ = MXCameraPickerOptions::flashModeForSegmentIndex(index);
    // The mode is stored as an integer at once, before the controls are refreshed, so it is the
    // user's choice that is remembered.
    fnd::UserDefaults::standard().setInteger(MXCameraOptionFlashModeKey, std::int64_t(flashMode_));
    updatePresetsAnimated(true);
}

void MXCameraPickerViewController::toggleFlashAction() {
    flashMode_ = MXCameraPickerOptions::toggledFlashMode(flashMode_);
    fnd::UserDefaults::standard().setInteger(MXCameraOptionFlashModeKey, std::int64_t(flashMode_));
    updatePresetsAnimated(true);
}

void MXCameraPickerViewController::toggleStabilizationAction() {
    // The setter flips the flag and refreshes the controls but does not save, so the new value is
    // written here, after the flag has changed. The message appears when stabilisation goes on,
    // not when it goes off.
    setStabilizationEnabled(!stabilizationEnabled_);
    fnd::UserDefaults::standard().setBool(MXCameraOptionStabilizeKey, stabilizationEnabled_);
    if (stabilizationEnabled_)
        showTransientMessage(MXCameraLocalizedString("stabilization_on_hud_label"), true);
}

void MXCameraPickerViewController::setStabilizationEnabled(bool enabled, bool animated) {
    // An unchanged value stops here, so the capture parameters are not sent again and the ring is
    // not redrawn.
    if (enabled == stabilizationEnabled_)
        return;
    stabilizationEnabled_ = enabled;
    updatePresetsAnimated(animated);
}

void MXCameraPickerViewController::setStabilizationButtonEnabled(bool enabled) {
    if (enabled == stabilizationButtonEnabled_)
        return;
    // This flag says whether the button can be pressed; it is separate from stabilizationEnabled_,
    // so a disabled button can still show stabilisation as on. The capture parameters do not
    // depend on it and are not sent again.
    stabilizationButtonEnabled_ = enabled;
    updateStabilizerIndicatorAnimated(false);
}

// Switches page detection together with what depends on it: the grid, the page outline, the tip
// texts and the capture parameters. The flag is set first because updateGridVisibility() and the
// parameters read it.
void MXCameraPickerViewController::setPageDetectionEnabled(bool enabled, bool animated) {
    if (enabled == pageDetectionEnabled_)
        return;
    pageDetectionEnabled_ = enabled;
    updateGridVisibility();

    std::optional<std::string> tip;
    if (previewOverlayView_) {
        // The outline collapses to the middle, so that it grows from there when a page is found again.
        const ui::Rect bounds = previewOverlayView_->bounds();
        const ui::Point centre(bounds.midX(), bounds.midY());
        // Four equal corners make an outline without area. In an overlay of 400 by 600 they all
        // lie at (200, 300).
        previewOverlayView_->setDetectedObjectCoordinates(std::make_shared<const std::vector<ui::Point>>(4, centre));
    }
    if (enabled) {
        // Switching on sets the tip but does not show the outline;
        // captureControllerDidDetectObject() does that once a page is found. Switching off leaves
        // the tip empty, which clears both labels, and hides the outline.
        tip = MXCameraLocalizedString("camera_tooltip_page_detection_enabled");
    } else if (previewOverlayView_) {
        previewOverlayView_->setObjectDetectorVisible(false, animated);
    }
    if (tipLabel_)
        tipLabel_->setText(tip);
    if (vibrantTipLabel_) {
        vibrantTipLabel_->label()->setText(tip);
        vibrantTipLabel_->setHidden(!enabled);
    }
    updatePresetsAnimated(animated);
}

void MXCameraPickerViewController::setGridVisibility(unsigned long visibility) {
    if (visibility == gridVisibility_)
        return;
    gridVisibility_ = visibility;
    updateGridVisibility();
}

void MXCameraPickerViewController::updateGridVisibility() {
    // The grid gives way to page detection: visibility 1 shows it while detection is off, and it
    // returns by itself when detection is switched off, because gridVisibility_ is kept.
    if (previewOverlayView_)
        previewOverlayView_->setGridVisible(!pageDetectionEnabled_ && gridVisibility_ == 1);
}

// The order matters. The capture mode is read after the new parameters are set, and
// updateFlashControls() reads usesTorchAsFlash_, so the torch decision has to come before it.
void MXCameraPickerViewController::updatePresetsAnimated(bool animated) {
    updateCaptureParameters();
    usesTorchAsFlash_ = captureController_->captureMode() == MXCaptureModeBufferBased;
    updateStabilizerIndicatorAnimated(animated);
    updateFlashControls();
}

void MXCameraPickerViewController::updateCaptureParameters() {
    // The parameters come from a virtual method, so a subclass can add its own and they are sent
    // with every update.
    captureController_->setCaptureParameters(captureParametersForCurrentConfiguration());
}

fnd::Dictionary MXCameraPickerViewController::captureParametersForCurrentConfiguration() {
    return MXCameraPickerOptions::captureParameters({stabilizationEnabled_, pageDetectionEnabled_, flashMode_},
                                                    {prefersPhotoOutputOverStillImage(), stabilizationMode()});
}

// ---- Controls ------------------------------------------------------------------------------------------------------

void MXCameraPickerViewController::setUpOptionControls() {
    std::weak_ptr<MXCameraPickerViewController> weakSelf =
        std::static_pointer_cast<MXCameraPickerViewController>(sharedController());
    // Turns a member function into a control handler. The handler holds the screen weakly, since
    // the screen owns the controls that keep the handlers, and does nothing once the screen is
    // gone.
    auto action = [weakSelf](void (MXCameraPickerViewController::*method)()) {
        return [weakSelf, method](ui::Control&, ui::Event*) {
            if (auto self = weakSelf.lock())
                ((*self).*method)();
        };
    };
    auto target = std::static_pointer_cast<void>(sharedController());

    // Each of the four controls is optional: a screen sets up those it has made, and the others
    // are skipped. They have to exist before this method runs, or they get no action.
    if (auto& control = flashSettingsSegmentedControl_) {
        if (!ex_isiPad())
            control->setContentInsets({0, 0, 1.5, 0});
        control->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
        control->setAccessibilityHint(MXCameraLocalizedString("camera_flash_hint_ax"));
        control->setAccessibilityLabel(MXCameraLocalizedString("camera_flash_label_ax"));
        control->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleBottomMargin);
        std::vector<std::string> titles;
        // The titles stand in the order auto, on, off, so the indexes are 0, 1 and 2. The mapping
        // between segment index and flash mode in MXCameraPickerOptions must keep the same order.
        for (unsigned long mode : {MXCameraFlashModeAuto, MXCameraFlashModeOn, MXCameraFlashModeOff})
            titles.push_back(localizedLabelForFlashMode(mode).value_or(std::string()));
        control->setSegmentTitles(std::make_shared<const std::vector<std::string>>(std::move(titles)));
        control->setImage(templateImage("cameraFlashGlyph"));
        control->setImageInsets({0, 0, 0, -8});
        control->setSegmentTitleFont(ui::Font::systemFontOfSize(17));
        control->setSegmentSeparatorColor(gfx::Color::colorWithWhite(0, 0));
        if (control->backgroundView())
            control->backgroundView()->layer()->setBorderWidth(0);
        control->addTarget(target, action(&MXCameraPickerViewController::changeFlashModeAction),
                           ui::kControlEventValueChanged);
    }
    if (auto& button = flashToggleButton_) {
        button->setAccessibilityLabel(MXCameraLocalizedString("camera_flash_label_ax"));
        button->setImage(templateImage("cameraFlashGlyph"), ui::kControlStateNormal);
        button->addTarget(target, action(&MXCameraPickerViewController::toggleFlashAction),
                          ui::kControlEventTouchUpInside);
    }
    if (auto& button = stabilizationToggleButton_) {
        button->setAccessibilityLabel(MXCameraLocalizedString("stabilization_label_ax"));
        button->setAccessibilityHint(MXCameraLocalizedString("stabilization_hint_ax"));
        button->setImage(templateImage("cameraStabilize"), ui::kControlStateNormal);
        button->addTarget(target, action(&MXCameraPickerViewController::toggleStabilizationAction),
                          ui::kControlEventTouchUpInside);
    }
    if (auto& button = optionsButton_) {
        button->addTarget(target, action(&MXCameraPickerViewController::optionsAction), ui::kControlEventTouchUpInside);
        button->setAccessibilityLabel(MXCameraLocalizedString("camera_options_button"));
    }
}

// Shows the flash controls when the camera has the light that is needed and brings them in line
// with flashMode_. It reads usesTorchAsFlash_, so updatePresetsAnimated() sets that first.
void MXCameraPickerViewController::updateFlashControls() {
    const auto& camera = captureController_->camera();
    // In buffer-based capture the torch does the flash's work, so a camera with a flash but no
    // torch has its controls hidden there. Without a camera they are hidden too.
    const bool available = camera && (usesTorchAsFlash_ ? camera->hasTorch() : camera->hasFlash());
    if (flashSettingsSegmentedControl_)
        flashSettingsSegmentedControl_->setHidden(!available);
    if (flashToggleButton_)
        flashToggleButton_->setHidden(!available);
    if (available) {
        const auto index = MXCameraPickerOptions::segmentIndexForFlashMode(flashMode_);
        // A mode that has no segment leaves the selection and the tint as they were. A mode that
        // has one must also have a label key, since the key is dereferenced below.
        if (index) {
            if (flashSettingsSegmentedControl_)
                flashSettingsSegmentedControl_->setSelectedIndex(std::size_t(*index));
            if (flashToggleButton_) {
                flashToggleButton_->setTintColor(flashMode_ == MXCameraFlashModeOff ? white() : activeTint());
                flashToggleButton_->setAccessibilityValue(
                    MXCameraLocalizedString(*MXCameraPickerOptions::labelKeyForFlashMode(flashMode_)));
            }
        }
    }
    // The mode is spoken through the accessibility value, so the Selected trait is taken off and
    // is not announced as well.
    if (flashToggleButton_)
        removeTrait(*flashToggleButton_, kAccessibilityTraitSelected);
}

// Called from updateStabilizerIndicatorAnimated(), so a change of the ring refreshes the button
// too. Tint and spoken value follow stabilizationEnabled_, while the enabled state follows
// stabilizationButtonEnabled_.
void MXCameraPickerViewController::updateStabilizationButton() {
    auto& button = stabilizationToggleButton_;
    if (!button)
        return;
    button->setTintColor(stabilizationEnabled_ ? activeTint() : white());
    button->setEnabled(stabilizationButtonEnabled_);
    button->setAccessibilityValue(MXCameraLocalizedString(stabilizationEnabled_ ? "On" : "Off"));
    removeTrait(*button, kAccessibilityTraitSelected);
    // The NotEnabled trait is set or cleared by hand so that it matches the button's state; the
    // other traits are kept.
    if (stabilizationButtonEnabled_)
        removeTrait(*button, kAccessibilityTraitNotEnabled);
    else
        button->setAccessibilityTraits(button->accessibilityTraits() | kAccessibilityTraitNotEnabled);
}

// ---- Options sheet -------------------------------------------------------------------------------------------------

void MXCameraPickerViewController::optionsAction() {
    auto self = std::static_pointer_cast<MXCameraPickerViewController>(sharedController());
    // The delegate is held in a member so that it outlives this call and is still there when the
    // sheet is dismissed.
    cameraSettingsTransitioningDelegate_ = std::make_shared<MXCameraSettingsTransitioningDelegate>();
    auto sheet = std::make_shared<MXCameraSettingsViewController>(
        std::weak_ptr<MXCameraSettingsDelegate>(std::static_pointer_cast<MXCameraSettingsDelegate>(self)));
    std::weak_ptr<MXCameraPickerViewController> weakSelf = self;
    // Lowered once the sheet has gone, however it was closed (the presenter no longer names it by then).
    sheet->setDidDisappearHandler([weakSelf] {
        // If the screen still presents a settings sheet, the flag stays up and detection stays
        // paused.
        auto screen = weakSelf.lock();
        if (screen && !dynamic_cast<MXCameraSettingsViewController*>(screen->presentedViewController()))
            screen->settingsVisible_ = false;
    });
    // On an iPad the sheet is a popover that points at the options button; elsewhere it uses the
    // custom transition.
    if (ex_isiPad()) {
        sheet->setModalPresentationStyle(ui::ModalPresentationStyle::Popover);
        if (auto* popover = sheet->popoverPresentationController()) {
            popover->setDelegate(std::static_pointer_cast<ui::PopoverPresentationControllerDelegate>(self));
            if (optionsButton_) {
                popover->setSourceView(optionsButton_);
                const ui::Rect bounds = optionsButton_->bounds();
                // The popover keeps 4 points away from the button on each side: bounds of (0, 0,
                // 40, 40) give (-4, -4, 48, 48).
                popover->setSourceRect(
                    ui::Rect(bounds.x() - 4, bounds.y() - 4, bounds.width() + 8, bounds.height() + 8));
            }
        }
    } else {
        sheet->setModalPresentationStyle(ui::ModalPresentationStyle::Custom);
        sheet->setTransitioningDelegate(cameraSettingsTransitioningDelegate_);
    }
    // Raised before presenting: from here on the frame handling stops looking for pages.
    settingsVisible_ = true;
    presentViewController(sheet, true);
}

ui::ModalPresentationStyle
MXCameraPickerViewController::adaptivePresentationStyleForPresentationController(ui::PresentationController&,
                                                                                 const ui::TraitCollection&) {
    // None keeps the popover a popover in narrow layouts, where it would otherwise turn into a
    // full-screen sheet.
    return ui::ModalPresentationStyle::None;
}

std::vector<std::string>
MXCameraPickerViewController::itemIdentifiersForCameraSettings(MXCameraSettingsViewController&) {
    return MXCameraPickerOptions::settingsItemIdentifiers();
}

std::optional<std::string>
MXCameraPickerViewController::cameraSettingsTitleForItemWithIdentifier(MXCameraSettingsViewController&,
                                                                       const std::string& identifier) {
    auto key = MXCameraPickerOptions::titleKeyForSettingsItem(identifier);
    // An identifier without a title key gives no title instead of an empty text.
    return key ? std::optional(MXCameraLocalizedString(*key)) : std::nullopt;
}

bool MXCameraPickerViewController::cameraSettingsValueForItemWithIdentifier(MXCameraSettingsViewController&,
                                                                            const std::string& identifier) {
    // The switches show the screen's present flags, not the stored defaults, so they also reflect
    // a change that was made by code and not saved.
    return MXCameraPickerOptions::valueForSettingsItem({stabilizationEnabled_, pageDetectionEnabled_, flashMode_},
                                                       identifier);
}

void MXCameraPickerViewController::cameraSettingsDidChangeValue(MXCameraSettingsViewController&, bool value,
                                                                const std::string& identifier) {
    // The setters apply the change at once, behind the open sheet. An unknown identifier returns
    // before anything is written, which also protects the key lookup below: both items handled
    // here must have a defaults key.
    if (identifier == MXCameraSettingsItemPageDetection)
        setPageDetectionEnabled(value, true);
    else if (identifier == MXCameraSettingsItemStabilization)
        setStabilizationEnabled(value, true);
    else
        return;
    fnd::UserDefaults::standard().setBool(*MXCameraPickerOptions::defaultsKeyForSettingsItem(identifier), value);
}

void MXCameraPickerViewController::cameraSettingsDidConfigureCell(MXCameraSettingsViewController&,
                                                                  MXCameraSettingsCell& cell, const std::string&) {
    cell.switcher()->setTintColor(gfx::Color::colorWithWhite(0.7, 1));
}

// ---- Detection, guidance and levelling -----------------------------------------------------------------------------

std::optional<bool> MXCameraPickerViewController::captureControllerShouldDetectObject(MXCaptureController&) {
    // Asked from the frame handling: no live page detection while the options sheet covers the screen.
    return !settingsVisible_.load();
}

// Shows, moves or hides the page outline for one answer of the detector and passes the answer on
// to the spoken guidance. The guidance is told even without an overlay.
void MXCameraPickerViewController::captureControllerDidDetectObject(MXCaptureController& controller, bool detected,
                                                                    const MXPageDetectionResult& result) {
    ++detectionAnswers_;
    if (previewOverlayView_) {
        if (detected) {
            // The visibility is compared first, so the animation starts when a page appears or is
            // lost and not again for each frame.
            if (!previewOverlayView_->objectDetectorVisible())
                previewOverlayView_->setObjectDetectorVisible(true, true);
            auto corners = std::make_shared<std::vector<ui::Point>>();
            // The detector's points are converted one by one into the overlay layer's coordinates,
            // in the order they come, which is the order in which the outline joins them.
            for (const gfx::Point& point : result.points)
                corners->push_back(controller.convertPageDetectionResultPoint(point, *previewOverlayView_->layer()));
            previewOverlayView_->setDetectedObjectCoordinates(std::move(corners));
        } else if (previewOverlayView_->objectDetectorVisible()) {
            previewOverlayView_->setObjectDetectorVisible(false, true);
        }
    }
    // The guidance also learns whether a shot is running, so it can take that into account when it
    // decides what to say.
    guidance_.didDetect(detected, result.hint, controller.isTakingPicture());
}

void MXCameraPickerViewController::accessibilityAnnouncementDidFinish() {
    guidance_.announcementDidFinish();
}

void MXCameraPickerViewController::cancelPendingAnnouncements() {
    guidance_.cancelPendingReenables();
}

void MXCameraPickerViewController::captureControllerAxisLevelingDidChange(MXCaptureController&,
                                                                          MVSteadyActionManager& manager) {
    // This feedback is for people who cannot see the level on the screen, so it is left out while
    // VoiceOver is off.
    if (!ui::isVoiceOverRunning())
        return;
    // One level axis out of the three is enough for the tick.
    const bool level = manager.isLevelForAxis(0) || manager.isLevelForAxis(1) || manager.isLevelForAxis(2);
    if (!level) {
        EXLogVerbose("level: 0");
        return;
    }
    EXLogVerbose("level: 1");
    // Without a haptic generator the system vibration takes its place; the steady sound follows in
    // both cases.
    if (impactFeedbackGenerator_)
        impactFeedbackGenerator_->impactOccurred();
    else
        capture::playSystemSound(capture::kSystemSoundVibrate);
    playSteadySound(3);
}
