/*
 * Runs the camera screen on a file camera and a manual clock, and checks its controls, entries,
 * dismissal, sounds and error displays. A test picks the camera and writes any settings first,
 * then shows the screen, and waits for readiness if it takes a real shot. After that, time moves
 * only when the test moves it: the driver advances animations and timers, while the frame helpers
 * let the camera deliver. Each test gets a fresh window and reset user defaults from the fixture.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Capture/Audio.h"
#include "EXLogCapture.h"
#include "MXCameraPickerTestSupport.h"
#include "MXCameraPreviewOverlayView.h"
#include "MXCameraShutterButton.h"
#include "MXCameraThumbnailButton.h"
#include "UI/AlertController.h"
#include "UI/Application.h"
#include "UI/VisualEffectView.h"

namespace {

using camtest::CameraScreenFixture;

class CameraScreenTest : public CameraScreenFixture {
protected:
    // A press of a hardware key as the window host hands it to the application.
    static void pressKey(const std::string& key) {
        // One press is two events, began and ended. The volume key test expects a single picture
        // from the pair.
        for (auto phase : {ui::Press::Phase::Began, ui::Press::Phase::Ended}) {
            ui::Press press;
            press.phase = phase;
            press.key = key;
            ui::Event event;
            event.setType(ui::Event::Type::Presses);
            event.setPresses({press});
            ui::Application::sharedApplication().sendEvent(event);
        }
    }

    // A shot through the shutter's action, run until the screen has seen state 4 or 5.
    void shootAndFinish() {
        screen_->takePictureAction();
        // This check has to come first: if no shot had started, the wait below would succeed at
        // once and prove nothing. A failed ASSERT here leaves only this helper, so callers still
        // check the resulting entries themselves.
        ASSERT_TRUE(controller_->isTakingPicture());
        ASSERT_TRUE(advanceUntil([&] { return !controller_->isTakingPicture(); }));
        // Runs what is still queued on the main loop, so that callers see the screen's state after
        // the shot and not halfway through it.
        fnd::MainLoop::drain();
    }
};

TEST_F(CameraScreenTest, ABaseScreenMakesItsOwnPreviewAndASubclassUsesItsControls) {
    useCamera(makeFrames(2));
    auto base = MXCameraPickerViewController::make();
    // The base screen is never put in a window, so its view has to be loaded by hand before the
    // containers can be looked at.
    base->loadViewIfNeeded();
    ASSERT_TRUE(base->previewContainerView());
    EXPECT_EQ(base->previewContainerView()->superview(), base->view().get());
    ASSERT_TRUE(base->videoPreviewContainerView());
    EXPECT_EQ(base->blackView()->superview(), base->previewContainerView().get());

    showScreen();
    // The stop button belongs to the sample's default shooting style; with sharpest frame
    // selection it is off, as the countdown test shows.
    EXPECT_TRUE(screen_->shutterButton()->usesStopButton());
    EXPECT_EQ(screen_->blackView()->superview(), screen_->previewContainerView().get());
    // Nothing taken yet: the thumbnail is out of sight and out of reach.
    EXPECT_FALSE(screen_->thumbnailButton()->isEnabled());
    EXPECT_EQ(screen_->thumbnailButton()->alpha(), 0);
}

TEST_F(CameraScreenTest, BadgeAndThumbnailFollowTheCount) {
    useCamera(makeFrames(2));
    showScreen();
    struct Case {
        unsigned long count;
        bool hidden;
        std::string text;
        bool enabled;
    };
    // The counts sit on the edges of the rules. The button becomes reachable at 1, the badge
    // appears at 2, 99 is the last number written out and 100 turns into an ellipsis. The label
    // text is set even while the badge is hidden.
    for (const auto& c : {Case{0, true, "0", false}, Case{1, true, "1", true}, Case{2, false, "2", true},
                          Case{99, false, "99", true}, Case{100, false, "…", true}}) {
        // A null image is enough, because the badge, the enabled state and the alpha depend on the
        // count alone.
        screen_->updateThumbnailViewWithImage(nullptr, c.count, false);
        const auto& thumbnail = *screen_->thumbnailButton();
        EXPECT_EQ(thumbnail.badgeHidden(), c.hidden) << c.count;
        EXPECT_EQ(thumbnail.badgeLabel()->text().value_or(""), c.text) << c.count;
        EXPECT_EQ(thumbnail.isEnabled(), c.enabled) << c.count;
        EXPECT_EQ(thumbnail.alpha(), c.enabled ? 1 : 0) << c.count;
    }
}

TEST_F(CameraScreenTest, AShotAddsAnEntryWithItsFilesAndShowsItsThumbnail) {
    useCamera(makeFrames(3));
    showScreen();
    waitUntilReady();
    shootAndFinish();
    // Gives the shutter flash time to fade, since the flash view is expected to be gone below.
    driver_->advance(0.4);
    const auto entries = screen_->pictureEntries();
    ASSERT_EQ(entries.size(), 1u);
    const auto& entry = entries[0];
    EXPECT_TRUE(fnd::UUID::fromString(entry.at(MXPictureEntryIdentifierKey).stringValue()));
    EXPECT_TRUE(std::filesystem::exists(entry.at(MXPictureEntryImageURLKey).stringValue()));
    EXPECT_TRUE(std::filesystem::exists(entry.at(MXPictureEntryThumbnailURLKey).stringValue()));
    EXPECT_TRUE(screen_->thumbnailButton()->isEnabled());
    EXPECT_TRUE(screen_->thumbnailButton()->badgeHidden());
    EXPECT_FALSE(screen_->shutterButton()->isSelected());
    // The flash came and went with the shutter.
    EXPECT_FALSE(screen_->flashView());

    // The second shot takes the count to 2, the first value at which the badge shows.
    shootAndFinish();
    EXPECT_EQ(screen_->pictureEntries().size(), 2u);
    EXPECT_EQ(screen_->thumbnailButton()->badgeLabel()->text().value_or(""), "2");
    EXPECT_FALSE(screen_->thumbnailButton()->badgeHidden());
}

TEST_F(CameraScreenTest, SavingToAnAlbumWithoutANameShootsWithoutTheAlbum) {
    useCamera(makeFrames(3));
    // The switch is on but no album name is set, so the options must come out as if saving had not
    // been asked for.
    fnd::UserDefaults::standard().setBool("saveTakenPicturesToAlbum", true);
    showScreen();
    const auto options = screen_->optionsForTakenPicture();
    EXPECT_FALSE(options.count(MXTakePictureSaveToAlbum));
    EXPECT_FALSE(options.count(MXTakePictureSavePictureToAlbumName));
    waitUntilReady();
    // A failed ASSERT inside the helper does not throw, so the entry count on the next line is
    // what proves that the shot completed.
    EXPECT_NO_THROW(shootAndFinish());
    EXPECT_EQ(screen_->pictureEntries().size(), 1u);
}

TEST_F(CameraScreenTest, ARefusedCancelCanBeRepeatedOnceTheShotEnds) {
    useCamera(makeFrames(3));
    // Presented, because a dismissal needs a presenter to return to.
    showScreen(true);
    waitUntilReady();
    screen_->takePictureAction();
    ASSERT_TRUE(controller_->isTakingPicture());
    // A cancel during a shot is turned down and leaves no trace: the screen does not count as
    // dismissed, so the same request can succeed later.
    EXPECT_FALSE(screen_->dismissViewControllerAnimated(false, MXCameraPickerReturnCodeCancel));
    EXPECT_FALSE(screen_->hasDismissedCameraPicker());
    // Waits on the state the screen itself has recorded, which is what the repeated cancel depends
    // on.
    ASSERT_TRUE(advanceUntil([&] { return screen_->transientCaptureState() == MXCaptureStateDone; }));

    MXPictureEntries handedOver;
    bool handed = false;
    // The handler refers to local variables, so the dismissal has to finish inside this test; the
    // advance below sees to that. It receives the pictures even though the return code is cancel.
    screen_->setSelectionHandler([&](const MXPictureEntries& entries) { handedOver = entries, handed = true; });
    EXPECT_TRUE(screen_->dismissViewControllerAnimated(false, MXCameraPickerReturnCodeCancel));
    EXPECT_TRUE(screen_->hasDismissedCameraPicker());
    // Once accepted, every later request is refused.
    EXPECT_FALSE(screen_->dismissViewControllerAnimated(false, MXCameraPickerReturnCodeCancel));
    EXPECT_FALSE(screen_->dismissViewControllerAnimated(false, MXCameraPickerReturnCodeDone));
    driver_->advance(0.5);
    EXPECT_FALSE(presenter_->presentedViewController());
    EXPECT_TRUE(handed);
    EXPECT_EQ(handedOver.size(), 1u);
}

TEST_F(CameraScreenTest, DoneWaitsForProcessingAndOtherCodesAreRefused) {
    useCamera(makeFrames(3));
    showScreen(true);
    // 7 is neither done nor cancel. Refusing it must not use up the one dismissal the screen
    // accepts, which the next request relies on.
    EXPECT_FALSE(screen_->dismissViewControllerAnimated(false, 7));
    EXPECT_FALSE(screen_->hasDismissedCameraPicker());
    bool completed = false;
    // No picture is in progress, so done is accepted straight away. The completion is checked once
    // the clock has moved.
    EXPECT_TRUE(screen_->dismissViewControllerAnimated(false, MXCameraPickerReturnCodeDone, [&] { completed = true; }));
    driver_->advance(0.5);
    EXPECT_TRUE(completed);
    EXPECT_FALSE(presenter_->presentedViewController());
}

TEST_F(CameraScreenTest, SharpestFrameCountdownRunsItsRingAndStopsOnACancel) {
    useCamera(makeFrames(3));
    fnd::UserDefaults::standard().setBool("cameraOptionStabilize", true);
    // The style is set before the screen enters the window, and the stabilisation switch is
    // written before that. The countdown needs both.
    showScreen(false, [](MXCameraPickerSampleViewController& s) { s.setUsesSharpestFrameSelection(true); });
    ASSERT_TRUE(screen_->stabilizationEnabled());
    EXPECT_FALSE(screen_->shutterButton()->usesStopButton());
    const auto& shutter = *screen_->shutterButton();

    // Drive the countdown through the state callbacks alone, so that the times are the countdown's own.
    auto& delegate = static_cast<MXCaptureControllerDelegate&>(*screen_);
    // Drops sounds recorded earlier, so the list below starts with the countdown's first beep.
    capture::clearRecordedSounds();
    const double start = clock_->now();
    delegate.captureControllerCaptureStateDidChange(*controller_, MXCaptureStatePictureRequested, nullptr);
    // The ring moves every 0.2 s: state 2 at the request, 3 at 0.2, 4 with the flash at 0.4, and
    // back to the idle state 1 at 0.6.
    EXPECT_EQ(shutter.stabilizationState(), 2u);
    driver_->advance(0.2);
    EXPECT_EQ(shutter.stabilizationState(), 3u);
    EXPECT_FALSE(screen_->flashView());
    driver_->advance(0.2);
    EXPECT_EQ(shutter.stabilizationState(), 4u);
    ASSERT_TRUE(screen_->flashView());
    driver_->advance(0.2);
    EXPECT_EQ(shutter.stabilizationState(), 1u);
    driver_->advance(0.4);
    EXPECT_FALSE(screen_->flashView());
    const std::vector<std::pair<std::string, double>> expected{
        {"beep_low.wav", 0}, {"beep_middle.wav", 0.2}, {"beep_high.wav", 0.4}, {"system-1108", 0.6}};
    const auto sounds = capture::recordedSounds();
    // Stops the test on a wrong length, because the loop indexes both lists.
    ASSERT_EQ(sounds.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sounds[i].name, expected[i].first);
        EXPECT_NEAR(sounds[i].time - start, expected[i].second, 1e-6) << sounds[i].name;
    }

    // A cancel at 0.3 s: the ring is reset at once and the countdown ends at its next step without a flash.
    delegate.captureControllerCaptureStateDidChange(*controller_, MXCaptureStatePictureRequested, nullptr);
    // 0.3 s lies between two steps: the one at 0.2 has run and the one at 0.4 is still pending
    // when the cancel arrives.
    driver_->advance(0.3);
    delegate.captureControllerCaptureStateDidChange(*controller_, MXCaptureStateCancelled, nullptr);
    EXPECT_EQ(shutter.stabilizationState(), 1u);
    // Runs past 0.4 and 0.6, where an uncancelled countdown would have flashed and played its last
    // two sounds.
    driver_->advance(0.5);
    EXPECT_EQ(shutter.stabilizationState(), 1u);
    EXPECT_FALSE(screen_->flashView());
    // Only the beeps at 0 and 0.2 came before the cancel, so the four earlier sounds grow to six.
    EXPECT_EQ(capture::recordedSounds().size(), expected.size() + 2);
}

TEST_F(CameraScreenTest, VolumeKeysShootOnlyWhileTheScreenIsInFront) {
    useCamera(makeFrames(3));
    showScreen();
    waitUntilReady();
    // Appearing began stealing the keys once; a second begin needs a second end.
    EXPECT_EQ(screen_->stealingVolumeButtonEventsCounter(), 1);
    // The calls are counted: 1 goes to 2 and back to 1, so a nested pair does not end the stealing
    // that appearing began.
    screen_->beginStealingVolumeButtonEvents();
    screen_->endStealingVolumeButtonEvents();
    EXPECT_EQ(screen_->stealingVolumeButtonEventsCounter(), 1);

    pressKey("VolumeUp");
    EXPECT_TRUE(controller_->isTakingPicture());
    ASSERT_TRUE(advanceUntil([&] { return !controller_->isTakingPicture(); }));
    EXPECT_EQ(screen_->pictureEntries().size(), 1u);

    // The viewer over the screen: a volume press takes no picture.
    screen_->thumbnailTapAction();
    driver_->advance(0.6);
    // Without a viewer in front, the refused press below would say nothing about the rule.
    ASSERT_TRUE(screen_->presentedViewController());
    pressKey("VolumeDown");
    EXPECT_FALSE(controller_->isTakingPicture());
}

TEST_F(CameraScreenTest, RefusedAccessInsideAContainerShowsTheViewClearOfTheInsets) {
    useCamera(makeFrames(2));
    // With the status undecided the screen has to ask, and the prepared answer is no. Both must be
    // set before the screen is shown.
    capture::CaptureDevice::setAuthorizationStatus(capture::AuthorizationStatus::NotDetermined);
    capture::CaptureDevice::setAccessRequestAnswerForTesting(false);
    showScreen();
    // The answer reaches the screen through the main loop, so the view is awaited instead of
    // expected at once.
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return screen_->deniedAccessInnerView()->superview() != nullptr; }, 5));
    EXPECT_FALSE(screen_->accessGranted());
    EXPECT_TRUE(screen_->usesDeniedAccessInnerView());
    EXPECT_FALSE(screen_->shutterButton()->isEnabled());
    EXPECT_FALSE(screen_->videoPreviewContainerView());

    // The insets are top, left, bottom and right. They leave 375 - 60 - 40 = 275 points, less than
    // the 300 the view may take, so it has to shrink to fit.
    screen_->setOcclusionInsets({0, 60, 0, 40});
    window_->layoutIfNeeded();
    const auto& inner = screen_->deniedAccessInnerView();
    // Both frames are converted to the screen's view, as the two views may have different parents.
    const auto frame = inner->convertRectToView(inner->bounds(), screen_->view().get());
    EXPECT_LE(frame.size.width, 300 + 1e-6);
    EXPECT_GE(frame.minX(), 60 - 1e-6);
    EXPECT_LE(frame.maxX(), 375 - 40 + 1e-6);
    const auto black = screen_->blackView()->convertRectToView(screen_->blackView()->bounds(), screen_->view().get());
    // Half a point is one pixel on this screen of scale 2, which leaves room for rounding.
    EXPECT_NEAR(frame.midY(), black.midY(), 0.5);

    screen_->openAppSystemSettings();
    const auto& opened = ui::Application::sharedApplication().openedURLs();
    ASSERT_FALSE(opened.empty());
    // Only the last URL is compared, since the application object is shared and may hold earlier
    // ones.
    EXPECT_EQ(opened.back(), MXCameraAccessSettingsURL);
}

TEST_F(CameraScreenTest, RefusedAccessOnAPresentedScreenAlertsAndCancelCloses) {
    useCamera(makeFrames(2));
    // Access is already denied, so no request is involved. A presented screen answers with an
    // alert, where an embedded one shows its inner view.
    capture::CaptureDevice::setAuthorizationStatus(capture::AuthorizationStatus::Denied);
    showScreen(true);
    driver_->advance(0.5);
    EXPECT_FALSE(screen_->usesDeniedAccessInnerView());
    auto* alert = dynamic_cast<ui::AlertController*>(screen_->presentedViewController());
    ASSERT_TRUE(alert);
    // The two ways of reporting the refusal exclude each other.
    ASSERT_FALSE(screen_->deniedAccessInnerView()->superview());
    const ui::AlertActionRef* cancel = nullptr;
    for (const auto& action : alert->actions())
        if (action->style() == ui::AlertActionStyle::Cancel)
            cancel = &action;
    ASSERT_TRUE(cancel);
    EXPECT_EQ((*cancel)->title().value_or(""), "Cancel");
    alert->performAction(*cancel);
    // Leaves time for both the alert and the camera screen to go.
    driver_->advance(1.0);
    EXPECT_TRUE(screen_->hasDismissedCameraPicker());
    EXPECT_FALSE(presenter_->presentedViewController());
}

TEST_F(CameraScreenTest, AnUnpluggedCameraBlacksOutThePreviewAndKeepsThePictures) {
    const auto folder = makeFrames(3);
    useCamera(folder);
    showScreen();
    waitUntilReady();
    shootAndFinish();
    ASSERT_EQ(screen_->pictureEntries().size(), 1u);
    // Pins down the state before the loss, so that the cover seen later is known to come from it.
    EXPECT_TRUE(screen_->blackView()->isHidden());

    // Deleting the frames stands in for pulling out the camera. One more frame is then let through
    // before the screen is expected to notice.
    std::filesystem::remove_all(folder);
    advanceFrames(1);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return screen_->cameraUnavailable(); }, 5));
    EXPECT_FALSE(screen_->blackView()->isHidden());
    EXPECT_NE(screen_->blackViewLabel()->text().value_or("").find(camera_->localizedName()), std::string::npos);
    EXPECT_FALSE(screen_->shutterButton()->isEnabled());
    EXPECT_EQ(screen_->pictureEntries().size(), 1u);
    // The pictures already taken stay reachable; only shooting is switched off.
    EXPECT_TRUE(screen_->thumbnailButton()->isEnabled());
    EXPECT_TRUE(std::filesystem::exists(screen_->pictureEntries()[0].at(MXPictureEntryImageURLKey).stringValue()));
}

TEST_F(CameraScreenTest, APictureThatCannotBeWrittenSaysSoAndTheCameraStaysLive) {
    useCamera(makeFrames(3));
    showScreen();
    waitUntilReady();
    shootAndFinish();
    ASSERT_EQ(screen_->pictureEntries().size(), 1u);
    // The images folder gives way to a file: the next picture cannot be written.
    const auto folder = MXCaptureController::temporaryImagesDirectoryURLNoCreate();
    // The folder is moved aside and not deleted, so the first picture's data survives and can be
    // checked at the end.
    const auto kept = folder.parent_path() / "kept";
    std::filesystem::rename(folder, kept);
    // The temporary stream closes at the end of the statement, so the blocking file is complete
    // before the next shot.
    std::ofstream(folder) << "in the way";
    // Added after the good shot, so the log holds only what the failing one reports.
    auto log = EXLogCapture::add();
    shootAndFinish();
    ASSERT_TRUE(screen_->transientHUDView());
    EXPECT_TRUE(screen_->transientHUDView()->superview());
    // The message names the cause: the folder the picture could not be written to.
    const auto message = screen_->transientHUDLabel()->text().value_or("");
    EXPECT_NE(message.find(folder.string()), std::string::npos) << message;
    EXPECT_TRUE(log->contains("The picture was not saved"));
    // One failed write must end neither the session nor the chance to shoot again.
    EXPECT_TRUE(controller_->running());
    EXPECT_TRUE(screen_->shutterButton()->isEnabled());
    EXPECT_TRUE(std::filesystem::exists(kept));
    // The message fades after its second on screen.
    driver_->advance(1.6);
    // The message view is only taken off the screen and the object is kept, unlike the flash view,
    // which becomes null.
    EXPECT_FALSE(screen_->transientHUDView()->superview());
}

TEST_F(CameraScreenTest, ImportedPicturesJoinTheListWithThumbnails) {
    useCamera(makeFrames(2));
    showScreen();
    const auto picture = root_ / "imported.png";
    camtest::writePNG(camtest::pageFrame(400, 300, camtest::fixturePage(400, 300)), picture);
    // This file is never created, so the import meets one readable picture and one path that leads
    // nowhere.
    const auto missing = root_ / "missing.jpeg";
    bool done = false;
    screen_->addPictureEntriesFromURLs({picture, missing}, [&] { done = true; });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return done; }, 5));
    const auto entries = screen_->pictureEntries();
    // The missing file still gets an entry, in the order of the URLs, but without a thumbnail key.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].at(MXPictureEntryImageURLKey).stringValue(), picture.string());
    EXPECT_TRUE(std::filesystem::exists(entries[0].at(MXPictureEntryThumbnailURLKey).stringValue()));
    EXPECT_FALSE(entries[1].count(MXPictureEntryThumbnailURLKey));
    // The last entry has no thumbnail: the button keeps what it showed (none yet) and counts both.
    EXPECT_EQ(screen_->thumbnailButton()->badgeLabel()->text().value_or(""), "2");
    // Imported pictures count like taken ones, so the button is enabled without a single shot.
    EXPECT_TRUE(screen_->thumbnailButton()->isEnabled());
}

} // namespace
