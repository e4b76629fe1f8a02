// The application's camera screen on the file camera with the manual clock: its defaults and hooks, the phone
// layout, a shot through the preparation screen and back (cancelled) or out (done), Cancel during a shot, a shot
// whose picture cannot be used, and the import helper's camera road through the program's factory.
#include <gtest/gtest.h>

#include <fstream>

#include "DeviceAdditions.h"
#include "Foundation/Device.h"
#include "Foundation/MainLoop.h"
#include "Foundation/UserDefaults.h"
#include "MXCameraPickerTestSupport.h"
#include "MXCameraShutterButton.h"
#include "UI/Screen.h"
#include "UI/TestDriver.h"
#include "UI/VisualEffectView.h"
#include "UI/Window.h"
#include "VDAppearance.h"
#include "VDCameraPickerViewController.h"
#include "VDPictureSources.h"

namespace {

// The controller a screen presents, as T (null when none or another kind).
template <typename T> std::shared_ptr<T> presented(ui::ViewController& screen) {
    auto* shown = screen.presentedViewController();
    return shown ? std::dynamic_pointer_cast<T>(shown->sharedController()) : nullptr;
}

struct Ending {
    bool success = false;
    bool hasPage = false;
};

class CameraPickerTest : public camtest::CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        setenv("VINDEL_NO_AUDIO", "1", 1);
        fnd::Device phone;
        phone.userInterfaceIdiom = fnd::UserInterfaceIdiom::Phone;
        phone.model = "iPhone";
        fnd::Device::setCurrentForTesting(phone);
        ex_resetDeviceAdditionsForTesting();
        fnd::UserDefaults::resetStandard();
        fnd::UserDefaults::standard().registerDefaults(VDCameraPickerViewController::defaultValues());
        // Shots here fire at once: the steady wait has tests of its own in the camera library.
        fnd::UserDefaults::standard().setBool("cameraOptionStabilize", false);
        // The program's themes, as its launch fills them before any screen is made.
        VDAppearance::sharedAppearance().initizalizeDefaults();
        ui::Screen::setMainScreenForTesting(ui::Rect(0, 0, 375, 667), 2);
        window_ = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
        driver_ = std::make_unique<ui::TestDriver>(window_);
        window_->makeKeyAndVisible();
        capture::CaptureDevice::setAccessRequestAnswerForTesting(std::nullopt);
        presenter_ = ui::ViewController::make();
        window_->setRootViewController(presenter_);
    }
    void TearDown() override {
        if (screen_ && screen_->captureController())
            screen_->captureController()->stopRunning();
        VDImageImportHelper::setPictureSourceFactory(nullptr);
        window_->setRootViewController(nullptr);
        screen_.reset();
        presenter_.reset();
        fnd::MainLoop::drain();
        driver_.reset();
        window_.reset();
        ui::Screen::setMainScreenForTesting(std::nullopt);
        fnd::UserDefaults::resetStandard();
        fnd::Device::setCurrentForTesting(std::nullopt);
        ex_resetDeviceAdditionsForTesting();
        CameraFixture::TearDown();
    }

    // The camera presented over the plain root, with a completion that records how it ended.
    void presentCamera(bool withCompletion = true) {
        useCamera(makeFrames(3));
        screen_ = VDCameraPickerViewController::make<VDCameraPickerViewController>();
        if (withCompletion)
            screen_->setCompletionHandler([this](bool success, const gfx::ImageHandle& page,
                                                 const std::optional<fnd::Data>&, const std::optional<fnd::Data>&,
                                                 const VDImageImportResult&, const std::optional<fnd::Error>&) {
                endings_.push_back({success, page != nullptr});
            });
        presenter_->presentViewController(screen_, false);
        window_->layoutIfNeeded();
        fnd::MainLoop::drain();
        controller_ = screen_->captureController();
    }
    void waitUntilReady() {
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return screen_->blackView()->isHidden(); }, 5));
        clock_->advance(0.11);
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return controller_->sessionIsReadyToShoot(); }, 5));
    }
    bool advanceUntil(const std::function<bool()>& done, int frames = 60) {
        for (int i = 0; i < frames && !done(); ++i) {
            advanceFrames(1);
            fnd::MainLoop::runUntil(done, 0.05);
        }
        return fnd::MainLoop::runUntil(done, 5);
    }
    std::shared_ptr<VDCameraNavigationController> preparation() const {
        return presented<VDCameraNavigationController>(*screen_);
    }
    std::shared_ptr<VDImagePreparationViewController> editor() const {
        auto navigation = preparation();
        return navigation && !navigation->viewControllers().empty()
                   ? std::dynamic_pointer_cast<VDImagePreparationViewController>(navigation->viewControllers()[0])
                   : nullptr;
    }
    // A shot through the shutter, run until the preparation screen is up over the camera.
    void shootUntilPreparation() {
        screen_->takePictureAction();
        ASSERT_TRUE(controller_->isTakingPicture());
        ASSERT_TRUE(advanceUntil([&] { return screen_->snapshotView() && !screen_->snapshotView()->isHidden(); }));
        EXPECT_FALSE(screen_->view()->isUserInteractionEnabled());
        ASSERT_TRUE(waitForPreparation());
    }
    // After the shot: the picture is read and prepared off the camera's frames, so only the main loop and the
    // clock need to move (bounded, so a road that never opens the preparation screen fails rather than hangs).
    bool waitForPreparation() {
        if (!advanceUntil([&] { return !controller_->isTakingPicture(); }))
            return false;
        const bool shown = fnd::MainLoop::runUntil(
            [&] {
                driver_->advance(0.05);
                return preparation() != nullptr;
            },
            30);
        driver_->advance(1.0);
        return shown;
    }

    std::shared_ptr<ui::Window> window_;
    std::unique_ptr<ui::TestDriver> driver_;
    ui::ViewControllerRef presenter_;
    std::shared_ptr<VDCameraPickerViewController> screen_;
    std::vector<Ending> endings_;
};

TEST(CameraPickerDefaultsTest, TheApplicationsChoicesLieOverTheLibrarysDefaults) {
    const auto values = VDCameraPickerViewController::defaultValues();
    EXPECT_EQ(values.size(), MXCameraPickerViewController::defaultValues().size());
    EXPECT_TRUE(values.at("cameraOptionStabilize").boolValue());
    EXPECT_FALSE(values.at("cameraOptionDetectPage").boolValue());
    EXPECT_FALSE(values.at("saveTakenPicturesToAlbum").boolValue());
    EXPECT_EQ(values.at("cameraOptionFlashMode").integerValue(), 2);
}

TEST_F(CameraPickerTest, HooksAskForThePictureFileAndFollowPageDetection) {
    presentCamera();
    EXPECT_EQ(screen_->albumNameForSavingPictures().value_or(""), "Vindel");
    EXPECT_TRUE(screen_->wantsShootingWithVolumeButtons());
    EXPECT_EQ(screen_->stabilizationMode(), 0u);
    const auto options = screen_->optionsForTakenPicture();
    EXPECT_TRUE(options.at(MXTakePictureRenderThumbnailWhenAcquiring).boolValue());
    EXPECT_TRUE(options.at(MXTakePictureRequestPictureURL).boolValue());
    // With saving to the album on, the album is ours.
    fnd::UserDefaults::standard().setBool("saveTakenPicturesToAlbum", true);
    EXPECT_EQ(screen_->optionsForTakenPicture().at(MXTakePictureSavePictureToAlbumName).stringValue(), "Vindel");
    for (bool detection : {false, true}) {
        screen_->setPageDetectionEnabled(detection);
        EXPECT_EQ(screen_->captureParametersForCurrentConfiguration()
                      .at(MXCaptureParameterContinuousBufferEnabled)
                      .boolValue(),
                  detection);
    }
}

TEST_F(CameraPickerTest, APhoneLaysTheControlsInABarUnderTheFourThirdsPreview) {
    presentCamera();
    EXPECT_DOUBLE_EQ(screen_->previewContainerView()->frame().size.height, 500);
    const auto& controls = *screen_->controlView();
    EXPECT_DOUBLE_EQ(controls.bottomViewHeight(), 167);
    EXPECT_DOUBLE_EQ(controls.bottomView()->frame().minY(), 500);
    EXPECT_NEAR(controls.shutterButton()->frame().size.height, 90.18, 1e-9);
    EXPECT_NEAR(controls.shutterButton()->frame().size.width, 90.18, 1e-9);
    EXPECT_NEAR(controls.shutterButton()->frame().midX(), 187.5, 1e-9);
    // The picture fills the preview, not the whole screen with its lower part under the bar.
    const auto previewLayer = controller_->videoPreviewLayer();
    ASSERT_TRUE(previewLayer);
    EXPECT_DOUBLE_EQ(previewLayer->frame().size.height, 500);
    EXPECT_DOUBLE_EQ(previewLayer->frame().size.width, 375);
    // Cancel right of the shutter, options left of it, both on its centre line.
    const auto shutter = controls.shutterButton()->frame();
    EXPECT_GE(controls.doneButton()->frame().minX(), shutter.maxX());
    EXPECT_LE(controls.optionsButton()->frame().maxX(), shutter.minX());
    EXPECT_NEAR(controls.doneButton()->frame().midY(), shutter.midY(), 1e-9);
    // The options button shows its glyph in the controls' tint (black on the black bar otherwise).
    const auto glyph = controls.optionsButton()->imageForState(ui::kControlStateNormal);
    ASSERT_TRUE(glyph);
    EXPECT_EQ(glyph->renderingMode(), ui::ImageRenderingMode::AlwaysTemplate);
    EXPECT_EQ(controls.doneButton()->accessibilityIdentifier(), "axDoneButton");
    EXPECT_EQ(controls.shutterButton()->accessibilityIdentifier(), "axCameraShutter");
    // The library drives our controls; the snapshot waits hidden above the overlay.
    EXPECT_EQ(screen_->shutterButton(), controls.shutterButton());
    EXPECT_EQ(screen_->vibrantTipLabel(), controls.vibrantTipLabel());
    ASSERT_TRUE(screen_->snapshotView());
    EXPECT_TRUE(screen_->snapshotView()->isHidden());
    EXPECT_EQ(screen_->snapshotView()->superview(), screen_->previewContainerView().get());
}

TEST_F(CameraPickerTest, CancellingThePreparationReturnsToTheLiveCameraAndDoneEndsOnce) {
    presentCamera();
    waitUntilReady();
    // Cancel is ignored while the shot runs.
    screen_->takePictureAction();
    ASSERT_TRUE(controller_->isTakingPicture());
    screen_->controlView()->doneButton()->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    EXPECT_TRUE(endings_.empty());
    ASSERT_TRUE(waitForPreparation());
    EXPECT_TRUE(screen_->snapshotView()->isHidden());
    EXPECT_TRUE(screen_->view()->isUserInteractionEnabled());
    ASSERT_TRUE(editor());
    EXPECT_FALSE(editor()->shouldSetDetectedPageFrameWhenLoadingContext());
    // Over the camera the preparation screen reads Retake, hides the status bar, and its bars are the camera
    // theme's: black without hairlines, white titles and items, at the top of the screen.
    EXPECT_TRUE(editor()->isShownByCameraPicker());
    EXPECT_TRUE(editor()->prefersStatusBarHidden());
    EXPECT_EQ(editor()->navigationItem().leftBarButtonItem()->title(), "Retake");
    // Both titles sit 5 points in from the bar's edges.
    EXPECT_EQ(editor()->navigationItem().leftBarButtonItem()->titlePositionAdjustment(), (ui::Offset{5, 0}));
    EXPECT_EQ(editor()->navigationItem().rightBarButtonItem()->titlePositionAdjustment(), (ui::Offset{-5, 0}));
    const auto black = gfx::Color::colorWithWhite(0, 1), white = gfx::Color::colorWithWhite(1, 1);
    auto& bar = preparation()->navigationBar();
    EXPECT_EQ(bar.barTintColor(), black);
    EXPECT_EQ(bar.tintColor(), white);
    ASSERT_TRUE(bar.titleTextAttributes());
    EXPECT_EQ(bar.titleTextAttributes()->foregroundColor, white);
    EXPECT_TRUE(bar.backgroundImageForBarPosition(ui::BarPosition::Any, ui::BarMetrics::Default));
    EXPECT_TRUE(bar.shadowImage());
    EXPECT_DOUBLE_EQ(bar.frame().minY(), 0);
    EXPECT_EQ(preparation()->toolbar().barTintColor(), black);
    EXPECT_EQ(preparation()->toolbar().tintColor(), white);
    EXPECT_EQ(preparation()->preferredStatusBarStyle(), ui::StatusBarStyle::LightContent);

    editor()->cancelAction();
    driver_->advance(1.0);
    EXPECT_EQ(screen_->presentedViewController(), nullptr);
    EXPECT_TRUE(endings_.empty());
    EXPECT_EQ(presenter_->presentedViewController(), screen_.get());
    // The camera runs again once it is back on screen.
    waitUntilReady();

    shootUntilPreparation();
    ASSERT_TRUE(editor());
    editor()->doneAction();
    ASSERT_TRUE(fnd::MainLoop::runUntil(
        [&] {
            driver_->advance(0.1);
            return !endings_.empty();
        },
        30));
    driver_->advance(1.0);
    ASSERT_EQ(endings_.size(), 1u);
    EXPECT_TRUE(endings_[0].success);
    EXPECT_TRUE(endings_[0].hasPage);

    // After the road, Cancel reports NO.
    endings_.clear();
    screen_->cancelAction();
    ASSERT_EQ(endings_.size(), 1u);
    EXPECT_FALSE(endings_[0].success);
}

TEST_F(CameraPickerTest, APictureThatCannotBeUsedLeavesTheCameraLiveWithTheCause) {
    presentCamera();
    waitUntilReady();
    const auto unreadable = root_ / "broken.jpg";
    std::ofstream(unreadable) << "not a picture";
    struct Case {
        std::optional<std::filesystem::path> url;
        std::string cause;
    };
    for (const auto& c : std::vector<Case>{{unreadable, "broken.jpg"}, {std::nullopt, ""}}) {
        screen_->snapshotView()->setHidden(false);
        screen_->view()->setUserInteractionEnabled(false);
        auto context = std::make_shared<MXCaptureContext>();
        context->setPictureURL(c.url);
        bool shown = false;
        EXPECT_FALSE(screen_->presentImageEditorWithCaptureContext(context, [&] { shown = true; }));
        driver_->advance(0.5);
        EXPECT_FALSE(shown);
        EXPECT_EQ(screen_->presentedViewController(), nullptr);
        EXPECT_TRUE(screen_->snapshotView()->isHidden());
        EXPECT_TRUE(screen_->view()->isUserInteractionEnabled());
        if (!c.cause.empty()) {
            ASSERT_TRUE(screen_->transientHUDLabel());
            EXPECT_NE(screen_->transientHUDLabel()->text().value_or("").find(c.cause), std::string::npos);
        }
    }
    EXPECT_TRUE(endings_.empty());
}

TEST_F(CameraPickerTest, TheImportHelpersCameraRoadEndsWithThePageOrTheCancel) {
    useCamera(makeFrames(3));
    VDImageImportHelper::setPictureSourceFactory(VDMakePictureSourceScreen);
    auto helper = VDImageImportHelper::create();
    std::vector<Ending> endings;
    auto completion = [&](bool success, const gfx::ImageHandle& page, const std::optional<fnd::Data>&,
                          const std::optional<fnd::Data>&, const VDImageImportResult&,
                          const std::optional<fnd::Error>&) {
        endings.push_back({success, page != nullptr});
    };
    int processed = 0;
    auto processing = [&](const gfx::ImageHandle&, const fnd::Data&, const fnd::Data&, VDImageProcessingFinish finish) {
        ++processed;
        finish({}, std::nullopt);
    };

    // Cancel on the camera: NO, and the camera goes.
    helper->presentPickerFomRect(ui::Rect(), presenter_, VDImageSourceTypeCamera, processing, completion);
    driver_->advance(1.0);
    screen_ = presented<VDCameraPickerViewController>(*presenter_);
    ASSERT_TRUE(screen_);
    screen_->cancelAction();
    driver_->advance(1.0);
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_FALSE(endings[0].success);
    EXPECT_EQ(presenter_->presentedViewController(), nullptr);

    // A shot and Done: the page goes through the helper's processing handler and the road ends YES once.
    endings.clear();
    helper->presentPickerFomRect(ui::Rect(), presenter_, VDImageSourceTypeCamera, processing, completion);
    driver_->advance(1.0);
    screen_ = presented<VDCameraPickerViewController>(*presenter_);
    ASSERT_TRUE(screen_);
    fnd::UserDefaults::standard().setBool("cameraOptionStabilize", false);
    controller_ = screen_->captureController();
    waitUntilReady();
    shootUntilPreparation();
    ASSERT_TRUE(editor());
    editor()->doneAction();
    ASSERT_TRUE(fnd::MainLoop::runUntil(
        [&] {
            driver_->advance(0.1);
            return !endings.empty();
        },
        30));
    driver_->advance(1.0);
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_TRUE(endings[0].success);
    EXPECT_EQ(processed, 1);
    EXPECT_EQ(presenter_->presentedViewController(), nullptr);
    EXPECT_FALSE(helper->roadUnderWay());
}

TEST_F(CameraPickerTest, WithoutACameraTheRoadEndsAtOnceSayingSoInsteadOfABlackScreen) {
    capture::CaptureDevice::setVideoDevicesForTesting(std::vector<capture::CaptureDeviceRef>{});
    VDImageImportHelper::setPictureSourceFactory(VDMakePictureSourceScreen);
    EXPECT_FALSE(VDMakePictureSourceScreen(VDImageSourceTypeCamera));
    auto helper = VDImageImportHelper::create();
    std::vector<std::optional<fnd::Error>> errors;
    helper->presentPickerFomRect(ui::Rect(), presenter_, VDImageSourceTypeCamera, nullptr,
                                 [&](bool, const gfx::ImageHandle&, const std::optional<fnd::Data>&,
                                     const std::optional<fnd::Data>&, const VDImageImportResult&,
                                     const std::optional<fnd::Error>& error) { errors.push_back(error); });
    driver_->advance(1.0);
    EXPECT_EQ(presenter_->presentedViewController(), nullptr) << "no camera screen";
    ASSERT_EQ(errors.size(), 1u);
    ASSERT_TRUE(errors[0]);
    EXPECT_EQ(errors[0]->code, kVDImageImportSourceUnavailableError);
    EXPECT_EQ(errors[0]->localizedDescription(), "No camera was found on this computer.");
}

} // namespace
