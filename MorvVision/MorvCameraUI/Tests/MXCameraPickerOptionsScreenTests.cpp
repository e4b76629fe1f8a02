// The options as the camera screen applies them: to its controls, to the capture controller, through the options
// sheet, and as spoken guidance.
#include <gtest/gtest.h>

#include "Capture/Audio.h"
#include "DeviceAdditions.h"
#include "Foundation/Device.h"
#include "MXCameraPickerOptions.h"
#include "MXCameraPickerTestSupport.h"
#include "MXCameraPreviewOverlayView.h"
#include "MXCameraResources.h"
#include "MXCameraSettingsViewController.h"
#include "MorvUI/MVExpandableSegmentedControl.h"

namespace {

// Adds to the shared camera screen fixture a phone to pose as, the user defaults and a screen that
// has both flash controls. The replaced device and the device additions are global, so TearDown
// resets them after the base class has taken the screen down; otherwise a later test would still
// run as a phone.
class CameraOptionsTest : public camtest::CameraScreenFixture {
protected:
    void TearDown() override {
        camtest::CameraScreenFixture::TearDown();
        fnd::Device::setCurrentForTesting(std::nullopt);
        ex_resetDeviceAdditionsForTesting();
    }
    // Call it before the screen is shown, because the options sheet is presented differently on a
    // phone and on a tablet. The additions are reset after the device is replaced, so that they do
    // not go on answering for the previous one.
    void poseAsPhone() {
        fnd::Device phone;
        phone.userInterfaceIdiom = fnd::UserInterfaceIdiom::Phone;
        phone.model = "iPhone";
        fnd::Device::setCurrentForTesting(phone);
        ex_resetDeviceAdditionsForTesting();
    }
    fnd::UserDefaults& defaults() { return fnd::UserDefaults::standard(); }
    // The sample screen, with a flash button besides its flash control.
    void showScreenWithFlashButton(bool sharpestFrame = false) {
        // The flash button and the sharpest frame choice are set in the callback showScreen takes,
        // as part of setting up the screen. The flag is captured by value.
        showScreen(false, [sharpestFrame](MXCameraPickerSampleViewController& s) {
            s.setFlashToggleButton(ui::Button::buttonWithType(ui::ButtonType::System));
            s.setUsesSharpestFrameSelection(sharpestFrame);
        });
    }
};

TEST_F(CameraOptionsTest, OptionsComeFromTheDefaultsAndTheFlashControlsWriteThem) {
    useCamera(makeFrames(2));
    // The defaults have to be in place before the screen is shown, as it takes its options from
    // them. The value set on the next line wins over a registered one.
    defaults().registerDefaults(MXCameraPickerViewController::defaultValues());
    defaults().setBool(MXCameraOptionStabilizeKey, true);
    showScreenWithFlashButton();
    EXPECT_TRUE(screen_->stabilizationEnabled());
    EXPECT_FALSE(screen_->pageDetectionEnabled());
    ASSERT_EQ(screen_->flashMode(), 2u);
    // Auto selects the first segment; the button shows the active tint and says so.
    auto& segments = *screen_->flashSettingsSegmentedControl();
    auto& button = *screen_->flashToggleButton();
    EXPECT_FALSE(segments.isHidden());
    EXPECT_EQ(segments.selectedIndex(), 0u);
    EXPECT_EQ(button.accessibilityValue(), MXCameraLocalizedString("Auto"));

    // The button: auto goes to on, on to off, off to on; each is written and sent to the capture controller.
    const std::pair<unsigned long, const char*> presses[] = {{1, "On"}, {0, "Off"}, {1, "On"}};
    for (const auto& [mode, label] : presses) {
        button.sendActionsForControlEvents(ui::kControlEventTouchUpInside);
        EXPECT_EQ(screen_->flashMode(), mode);
        EXPECT_EQ(defaults().integerForKey(MXCameraOptionFlashModeKey), long(mode));
        EXPECT_EQ(controller_->flashMode(), long(mode));
        EXPECT_EQ(button.accessibilityValue(), MXCameraLocalizedString(label));
        // The segments run against the mode numbers: auto (2) is index 0, on (1) is index 1 and
        // off (0) is index 2, hence 2 - mode.
        EXPECT_EQ(segments.selectedIndex(), std::size_t(2 - mode));
    }
    // The last press left the flash on, so the button carries the active tint.
    EXPECT_EQ(button.tintColor(), gfx::Color::colorWithRed(0.992, 0.792, 0.165, 1));
    // The segmented control: index 0 is auto.
    segments.setSelectedIndex(0);
    // The event is sent by hand after the index is set, since the screen takes the choice from the
    // control's value changed action.
    segments.sendActionsForControlEvents(ui::kControlEventValueChanged);
    EXPECT_EQ(screen_->flashMode(), 2u);
    EXPECT_EQ(defaults().integerForKey(MXCameraOptionFlashModeKey), 2);
}

TEST_F(CameraOptionsTest, SharpestFrameStabilisationShootsFromLiveFramesWithTheTorchForFlash) {
    useCamera(makeFrames(2));
    defaults().setInteger(MXCameraOptionFlashModeKey, 1);
    // Passing true selects sharpest frame selection, which changes what the stabilisation option
    // does to the capture controller.
    showScreenWithFlashButton(true);
    ASSERT_FALSE(screen_->stabilizationEnabled());
    // With the option off the controller takes still images and the flash mode goes to the flash
    // itself.
    EXPECT_EQ(controller_->captureMode(), MXCaptureModeStillImage);
    EXPECT_EQ(controller_->flashMode(), 1);

    screen_->stabilizationToggleButton()->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    EXPECT_TRUE(screen_->stabilizationEnabled());
    EXPECT_TRUE(defaults().boolForKey(MXCameraOptionStabilizeKey));
    // Switching the option on changes the source of the picture to live frames, of which the
    // sharpest is chosen. The screen counts as stabilised while the controller's own stabilisation
    // stays off, so the two flags must not be taken for the same thing.
    EXPECT_EQ(controller_->captureMode(), MXCaptureModeBufferBased);
    EXPECT_TRUE(controller_->sharpnessSelectionEnabled());
    EXPECT_FALSE(controller_->stabilizationEnabled());
    // The flash mode of 1 moves to the torch, and the flash is turned off, because a picture taken
    // from live frames needs steady light.
    EXPECT_EQ(controller_->torchMode(), 1);
    EXPECT_EQ(controller_->flashMode(), 0);
    // The camera has a torch, so the flash controls stay; the button is tinted as on.
    EXPECT_FALSE(screen_->flashToggleButton()->isHidden());
    EXPECT_EQ(screen_->stabilizationToggleButton()->accessibilityValue(), MXCameraLocalizedString("On"));
    // Turning it on says so.
    ASSERT_TRUE(screen_->transientHUDLabel());
    EXPECT_EQ(screen_->transientHUDLabel()->text(), MXCameraLocalizedString("stabilization_on_hud_label"));

    // A disabled stabilisation button says so to the screen reader.
    screen_->setStabilizationButtonEnabled(false);
    EXPECT_FALSE(screen_->stabilizationToggleButton()->isEnabled());
    // Bit 8 of the traits must follow the button's enabled state both ways: set when it is
    // disabled and cleared when it is enabled again.
    EXPECT_NE(screen_->stabilizationToggleButton()->accessibilityTraits() & (1u << 8), 0u);
    screen_->setStabilizationButtonEnabled(true);
    EXPECT_EQ(screen_->stabilizationToggleButton()->accessibilityTraits() & (1u << 8), 0u);
}

TEST_F(CameraOptionsTest, ACameraWithoutAFlashHidesTheFlashControlsAndKeepsTheMode) {
    capture::FileCameraConfiguration plain;
    // Both are taken away, since a torch alone is enough to keep the flash controls on screen when
    // stabilisation uses live frames.
    plain.capabilities.hasFlash = plain.capabilities.hasTorch = false;
    useCamera(makeFrames(2), plain);
    defaults().setInteger(MXCameraOptionFlashModeKey, 1);
    showScreenWithFlashButton();
    EXPECT_TRUE(screen_->flashSettingsSegmentedControl()->isHidden());
    EXPECT_TRUE(screen_->flashToggleButton()->isHidden());
    // The missing flash hides the controls but does not overwrite the user's choice.
    EXPECT_EQ(screen_->flashMode(), 1u);
}

TEST_F(CameraOptionsTest, PageDetectionHidesTheOutlineClearsTheTipAndSwapsTheGrid) {
    useCamera(makeFrames(2));
    showScreen();
    auto& overlay = *screen_->previewOverlayView();
    // The wish for a grid is kept apart from what the overlay shows. Page detection hides the
    // grid, and switching it off brings the grid back further down without a second call.
    screen_->setGridVisibility(1);
    EXPECT_TRUE(overlay.gridVisible());

    screen_->setPageDetectionEnabled(true, false);
    EXPECT_FALSE(overlay.gridVisible());
    EXPECT_TRUE(controller_->pageDetectionEnabled());
    ASSERT_TRUE(screen_->tipLabel());
    EXPECT_EQ(screen_->tipLabel()->text(), MXCameraLocalizedString("camera_tooltip_page_detection_enabled"));

    // A page found shows the outline at the converted corners.
    MXPageDetectionResult result;
    // Four corners, in order around the page. The test checks only that four converted points
    // arrive, not where they land.
    result.points = {gfx::Point{10, 10}, {100, 10}, {100, 80}, {10, 80}};
    screen_->captureControllerDidDetectObject(*controller_, true, result);
    EXPECT_TRUE(overlay.objectDetectorVisible());
    ASSERT_TRUE(overlay.detectedObjectCoordinates());
    EXPECT_EQ(overlay.detectedObjectCoordinates()->size(), 4u);

    screen_->setPageDetectionEnabled(false, false);
    EXPECT_FALSE(overlay.objectDetectorVisible());
    // The label stays and only its text is emptied, so the test can still reach through the
    // pointer asserted above.
    EXPECT_FALSE(screen_->tipLabel()->text());
    EXPECT_TRUE(overlay.gridVisible());
    // The outline collapsed to the overlay's middle.
    const ui::Point centre(overlay.bounds().midX(), overlay.bounds().midY());
    // The outline keeps its four points, all moved to the centre, instead of losing its
    // coordinates.
    EXPECT_EQ(*overlay.detectedObjectCoordinates(), std::vector<ui::Point>(4, centre));
    EXPECT_FALSE(controller_->pageDetectionEnabled());
}

TEST_F(CameraOptionsTest, OnAPhoneTheSheetDropsInAndStopsLiveDetectionWhileUp) {
    // The device is replaced before the screen exists; the custom presentation below depends on
    // it.
    poseAsPhone();
    useCamera(makeFrames(2));
    showScreen();
    EXPECT_EQ(screen_->captureControllerShouldDetectObject(*controller_), true);
    screen_->optionsButton()->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    auto* sheet = dynamic_cast<MXCameraSettingsViewController*>(screen_->presentedViewController());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->modalPresentationStyle(), ui::ModalPresentationStyle::Custom);
    // The sheet counts as visible as soon as it is presented, before its animation has run, so
    // detection stops from the first moment.
    EXPECT_TRUE(screen_->settingsVisible());
    EXPECT_EQ(screen_->captureControllerShouldDetectObject(*controller_), false);
    // Lets the drop-in finish; the frame is only settled after that.
    driver_->advance(0.4);
    EXPECT_EQ(sheet->view()->frame(), ui::Rect(38, 40, 300, 87));

    // The sheet's switches are the screen's options and write them.
    EXPECT_EQ(sheet->itemIdentifiers(), (std::vector<std::string>{"pageDetection", "stabilization"}));
    // The screen's delegate method is called directly with the sheet and an identifier, standing
    // in for a flick of the switch.
    screen_->cameraSettingsDidChangeValue(*sheet, true, "pageDetection");
    EXPECT_TRUE(screen_->pageDetectionEnabled());
    EXPECT_TRUE(defaults().boolForKey(MXCameraOptionDetectPageKey));
    screen_->cameraSettingsDidChangeValue(*sheet, true, "stabilization");
    EXPECT_TRUE(defaults().boolForKey(MXCameraOptionStabilizeKey));
    // An identifier the sheet does not list must change nothing: no default is written under its
    // name and it has no title.
    screen_->cameraSettingsDidChangeValue(*sheet, true, "grid");
    EXPECT_FALSE(defaults().objectForKey("grid").isNumber());
    EXPECT_FALSE(screen_->cameraSettingsTitleForItemWithIdentifier(*sheet, "grid"));
    EXPECT_EQ(screen_->cameraSettingsTitleForItemWithIdentifier(*sheet, "pageDetection"),
              MXCameraLocalizedString("camera_option_detect_label"));
    auto cell = std::dynamic_pointer_cast<MXCameraSettingsCell>(sheet->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->switcher()->tintColor(), gfx::Color::colorWithWhite(0.7, 1));

    // Closed by a tap beside it: detection resumes once it is gone.
    driver_->tap(ui::Point(187, 400));
    driver_->advance(0.3);
    EXPECT_EQ(screen_->presentedViewController(), nullptr);
    EXPECT_FALSE(screen_->settingsVisible());
    EXPECT_EQ(screen_->captureControllerShouldDetectObject(*controller_), true);
}

TEST_F(CameraOptionsTest, OnATabletTheSheetIsAPopoverBesideTheOptionsButton) {
    useCamera(makeFrames(2));
    showScreen();
    // Guards the test's premise: no device is posed here, so the fixture's own device has to count
    // as a tablet.
    ASSERT_TRUE(ex_isiPad());
    screen_->optionsAction();
    auto* sheet = dynamic_cast<MXCameraSettingsViewController*>(screen_->presentedViewController());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->preferredContentSize(), ui::Size(0, 88));
    auto* popover = sheet->popoverPresentationController();
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(popover->sourceView(), screen_->optionsButton().get());
    const ui::Rect bounds = screen_->optionsButton()->bounds();
    // The button's bounds grown by 4 points on each side: the origin moves by -4 and both lengths
    // grow by 8.
    EXPECT_EQ(popover->sourceRect(), ui::Rect(-4, -4, bounds.width() + 8, bounds.height() + 8));
    // None asks that the popover stay a popover instead of being adapted to another style.
    EXPECT_EQ(screen_->adaptivePresentationStyleForPresentationController(*popover, ui::TraitCollection()),
              ui::ModalPresentationStyle::None);
    driver_->advance(0.5);
    // Closed from code this time and not by a tap outside. The screen must notice this way of
    // closing too and clear its flag.
    sheet->dismissViewControllerAnimated(false);
    driver_->advance(0.5);
    EXPECT_FALSE(screen_->settingsVisible());
}

TEST_F(CameraOptionsTest, DetectionsMoveTheOutlineAndAreSpokenAsGuidance) {
    useCamera(makeFrames(2));
    showScreen();
    // Showing the screen may itself have posted something, so the record is emptied to let the
    // counts below start from nothing.
    ui::clearAccessibilityRecordedPosts();
    MXPageDetectionResult result;
    result.hint = 5;
    screen_->captureControllerDidDetectObject(*controller_, true, result);
    // Keeps only the announcements, as the record can hold other kinds of notification as well.
    auto announcements = [] {
        std::vector<std::string> texts;
        for (const auto& post : ui::accessibilityRecordedPosts())
            if (post.notification == ui::AccessibilityNotification::Announcement)
                texts.push_back(post.argument);
        return texts;
    };
    EXPECT_EQ(announcements(), std::vector<std::string>{MXCameraLocalizedString("camera_guide_down_ax")});
    // While it is spoken nothing else is; the reader's end of it (a second later) lets the next one through.
    screen_->captureControllerDidDetectObject(*controller_, false, MXPageDetectionResult());
    EXPECT_EQ(announcements().size(), 1u);
    driver_->advance(ui::accessibilityAnnouncementDuration());
    // The same detection is sent again because the one refused above was dropped, not queued. It
    // now speaks, and the outline is hidden since there is no page.
    screen_->captureControllerDidDetectObject(*controller_, false, MXPageDetectionResult());
    EXPECT_FALSE(screen_->previewOverlayView()->objectDetectorVisible());
    EXPECT_EQ(announcements().size(), 2u);
    EXPECT_EQ(announcements().back(), MXCameraLocalizedString("camera_guide_no_page_ax"));
}

TEST_F(CameraOptionsTest, TheLevellingTickNeedsVoiceOver) {
    useCamera(makeFrames(2));
    showScreen();
    auto& manager = *controller_->steadyActionManager();
    capture::clearRecordedSounds();
    ui::setVoiceOverRunning(false);
    // The same call is made twice in this test, first without VoiceOver, when it must stay silent,
    // and later with it.
    screen_->captureControllerAxisLevelingDidChange(*controller_, manager);
    EXPECT_TRUE(capture::recordedSounds().empty());

    // Held flat, the device is level about one axis: with VoiceOver a tap (or a buzz) and the steady sound.
    ui::setVoiceOverRunning(true);
    // Feeds readings of a device lying flat, 0.02 s apart on the manual clock, until axis 2 counts
    // as level. Twenty readings, 0.4 s, are the limit, so the loop cannot hang; the assertion
    // after it tells success from running out.
    for (int i = 0; i < 20 && !manager.isLevelForAxis(2); ++i) {
        clock_->advance(0.02);
        accelerometer_->send(0, 0, -1);
        // A reading may take effect only once the main loop has run, so each one is given up to
        // 0.05 s before the next is sent.
        fnd::MainLoop::runUntil([&] { return manager.isLevelForAxis(2); }, 0.05);
    }
    ASSERT_TRUE(manager.isLevelForAxis(2));
    // Emptied again, so that a sound made while the device was becoming level is not taken for the
    // answer to this call.
    capture::clearRecordedSounds();
    screen_->captureControllerAxisLevelingDidChange(*controller_, manager);
    const auto sounds = capture::recordedSounds();
    ASSERT_FALSE(sounds.empty());
    // Only the last sound is checked, as a tap may come before it, and only part of its name.
    EXPECT_NE(sounds.back().name.find("steadyAction"), std::string::npos);
}

} // namespace
