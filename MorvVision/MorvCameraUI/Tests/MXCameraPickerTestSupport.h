// The camera screen on the file camera with the manual clock: a window, a sandbox, frames of a page made in code,
// and helpers that start the screen's session and move time until a shot has run.
#pragma once

#include <gtest/gtest.h>

#include "Capture/CaptureDevice.h"
#include "Foundation/MainLoop.h"
#include "Foundation/UserDefaults.h"
#include "MXCameraPickerSampleViewController.h"
#include "Tests/MXCameraTestSupport.h"
#include "UI/Accessibility.h"
#include "UI/Screen.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

namespace camtest {

class CameraScreenFixture : public CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        fnd::UserDefaults::resetStandard();
        ui::Screen::setMainScreenForTesting(ui::Rect(0, 0, 375, 667), 2);
        window_ = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
        driver_ = std::make_unique<ui::TestDriver>(window_);
        window_->makeKeyAndVisible();
        capture::CaptureDevice::setAccessRequestAnswerForTesting(std::nullopt);
    }
    void TearDown() override {
        if (screen_ && screen_->captureController())
            screen_->captureController()->stopRunning();
        window_->setRootViewController(nullptr);
        screen_.reset();
        presenter_.reset();
        fnd::MainLoop::drain();
        driver_.reset();
        window_.reset();
        ui::Screen::setMainScreenForTesting(std::nullopt);
        capture::CaptureDevice::setAccessRequestAnswerForTesting(std::nullopt);
        ui::resetAccessibilityForTesting();
        fnd::UserDefaults::resetStandard();
        CameraFixture::TearDown();
    }

    // The sample screen as the window's root (shown inside, nothing presents it) or presented by a plain root.
    void showScreen(bool presented = false,
                    std::function<void(MXCameraPickerSampleViewController&)> configure = nullptr) {
        screen_ = MXCameraPickerSampleViewController::make<MXCameraPickerSampleViewController>();
        if (configure)
            configure(*screen_);
        controller_ = screen_->captureController();
        if (presented) {
            presenter_ = ui::ViewController::make();
            window_->setRootViewController(presenter_);
            presenter_->presentViewController(screen_, false);
        } else {
            window_->setRootViewController(screen_);
        }
        window_->layoutIfNeeded();
        fnd::MainLoop::drain();
    }

    // Waits until the session the screen started can shoot.
    void waitUntilReady() {
        // The session has started once the screen hears of it (its black cover goes); only then may the clock
        // move past the readiness delay.
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return screen_->blackView()->isHidden(); }, 5));
        clock_->advance(0.11);
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return controller_->sessionIsReadyToShoot(); }, 5));
    }

    // Lets frames arrive until `done` holds (at most `frames` of them).
    bool advanceUntil(const std::function<bool()>& done, int frames = 40) {
        for (int i = 0; i < frames && !done(); ++i) {
            advanceFrames(1);
            fnd::MainLoop::runUntil(done, 0.05);
        }
        return fnd::MainLoop::runUntil(done, 5);
    }

    std::shared_ptr<ui::Window> window_;
    std::unique_ptr<ui::TestDriver> driver_;
    std::shared_ptr<MXCameraPickerSampleViewController> screen_;
    ui::ViewControllerRef presenter_;
};

} // namespace camtest
