/*
 * Provides a concrete camera screen on top of MXCameraPickerViewController: it builds the views,
 * hands them to the base class through its setters, and lays them out. loadView creates them
 * mostly with empty frames, and viewDidLayoutSubviews computes the real ones from the current
 * bounds, fetching the views back through the base class's getters. A view therefore has to be
 * registered in loadView before layout can place it. The two dictionary overrides start from the
 * base class's result and add one entry each.
 */
#include "MXCameraPickerSampleViewController.h"

#include <algorithm>

#include "MXCameraAppearance.h"
#include "MXCameraShadowView.h"
#include "MXCameraShutterButton.h"
#include "MXCameraThumbnailButton.h"
#include "MorvUI/MVExpandableSegmentedControl.h"
#include "MorvUI/MVLabel.h"
#include "UI/Screen.h"

namespace {

// In points. The thumbnail and side button sizes are also used to centre those controls
// vertically, so changing one keeps its control centred.
constexpr double kThumbnailSide = 48, kSideButtonSide = 44, kMargin = 20;

} // namespace

fnd::Dictionary MXCameraPickerSampleViewController::optionsForTakenPicture() {
    // Starting from the base class's options keeps its thumbnail and album choices; the picture
    // URL is requested for each shot whatever they are.
    auto options = MXCameraPickerViewController::optionsForTakenPicture();
    options[MXTakePictureRequestPictureURL] = true;
    return options;
}

// Live frames reach the page detector only through the video data output, so the screen asks for continuous
// buffers while page detection is on.
fnd::Dictionary MXCameraPickerSampleViewController::captureParametersForCurrentConfiguration() {
    auto parameters = MXCameraPickerViewController::captureParametersForCurrentConfiguration();
    // Written in both cases, so that with page detection off the parameter is an explicit false
    // and not a missing key.
    parameters[MXCaptureParameterContinuousBufferEnabled] = pageDetectionEnabled();
    return parameters;
}

void MXCameraPickerSampleViewController::loadView() {
    auto root = ui::View::make(ui::Screen::mainScreen()->bounds());
    root->setBackgroundColor(gfx::Color::colorWithWhite(0, 1));
    setView(root);

    auto preview = ui::View::make(ui::Rect());
    // Cuts off whatever the preview draws outside its container, which would otherwise show around
    // it when the container is shorter than the screen.
    preview->setClipsToBounds(true);
    root->addSubview(preview);
    setPreviewContainerView(preview);

    // Added after the preview and before the controls, so it covers the preview where they overlap
    // and stays behind the buttons. The controls are children of the root, not of the bar, so
    // hiding the bar leaves them visible.
    bottomBar_ = ui::View::make(ui::Rect());
    bottomBar_->setBackgroundColor(gfx::Color::colorWithWhite(0, 1));
    root->addSubview(bottomBar_);

    auto shutter = std::make_shared<MXCameraShutterButton>();
    shutter->setAccessibilityIdentifier("axCameraShutter");
    shutter->setAccessibilityLabel("Take Picture");
    root->addSubview(shutter);
    setShutterButton(shutter);

    auto thumbnail = std::make_shared<MXCameraThumbnailButton>();
    thumbnail->setAccessibilityIdentifier("axCameraThumbnail");
    root->addSubview(thumbnail);
    setThumbnailButton(thumbnail);

    auto options = std::make_shared<ui::Button>(ui::Rect(), ui::ButtonType::System);
    options->setTitle("Options", ui::kControlStateNormal);
    options->setTintColor(gfx::Color::colorWithWhite(1, 1));
    options->setAccessibilityIdentifier("axCameraOptions");
    root->addSubview(options);
    setOptionsButton(options);

    auto stabilization = std::make_shared<ui::Button>(ui::Rect(), ui::ButtonType::System);
    stabilization->setTitle("Steady", ui::kControlStateNormal);
    stabilization->setTintColor(gfx::Color::colorWithWhite(1, 1));
    root->addSubview(stabilization);
    setStabilizationToggleButton(stabilization);

    auto flash = std::make_shared<MVExpandableSegmentedControl>();
    root->addSubview(flash);
    setFlashSettingsSegmentedControl(flash);

    auto compass = mx_compassView();
    root->addSubview(compass);
    setCompassView(compass);

    auto tip = ui::View::make<ui::Label>(ui::Rect());
    tip->setTextColor(gfx::Color::colorWithWhite(1, 1));
    tip->setTextAlignment(ui::TextAlignment::Center);
    root->addSubview(tip);
    setTipLabel(tip);

    auto vibrantTip = std::make_shared<MVVibrantLabel>(ui::BlurEffect::effectWithStyle(ui::BlurEffectStyle::Dark));
    root->addSubview(vibrantTip);
    setVibrantTipLabel(vibrantTip);
}

void MXCameraPickerSampleViewController::viewDidLayoutSubviews() {
    const auto bounds = view()->bounds();
    const double previewHeight =
        MXCameraAppearance::defaultAppearance().hasFullScreenCameraPreview()
            ? bounds.size.height
            : MXCameraAppearance::defaultAppearance().heightOfCameraPreviewForContainerSize(bounds.size);
    previewContainerView()->setFrame({0, 0, bounds.size.width, previewHeight});
    // Keeps at least 140 points for the controls. With bounds 844 high, a preview of 520 puts the
    // bar at 520, while a full-screen one puts it at 704; a preview of 750 has its lowest 46
    // points covered by the bar.
    const double barTop = std::min(previewHeight, bounds.size.height - 140);
    bottomBar_->setFrame({0, barTop, bounds.size.width, bounds.size.height - barTop});
    // With a full-height preview just the black background goes; barTop still positions the
    // controls over the picture.
    bottomBar_->setHidden(previewHeight >= bounds.size.height);

    const double barHeight = bounds.size.height - barTop;
    // Rounded to a whole point. For a bar height of 140, a ratio of 0.5 would give a side of 70.
    const double shutterSide =
        std::round(barHeight * MXCameraAppearance::defaultAppearance().shutterButtonAspectRatio());
    // The shared centre line of the shutter, thumbnail and options button. With the bar at 704 and
    // 140 high it is 774, so the thumbnail's top is 774 - 24 = 750.
    const double barMidY = barTop + barHeight / 2;
    shutterButton()->setFrame({bounds.midX() - shutterSide / 2, barMidY - shutterSide / 2, shutterSide, shutterSide});
    thumbnailButton()->setFrame({kMargin, barMidY - kThumbnailSide / 2, kThumbnailSide, kThumbnailSide});
    // Placed from the right edge: in a width of 390 it starts at 390 - 20 - 72 = 298 and ends 20
    // points before the edge.
    optionsButton()->setFrame({bounds.maxX() - kMargin - 72, barMidY - kSideButtonSide / 2, 72, kSideButtonSide});
    stabilizationToggleButton()->setFrame({bounds.maxX() - kMargin - 104, 12, 104, kSideButtonSide});
    flashSettingsSegmentedControl()->setFrame({kMargin, 12, 120, kSideButtonSide});
    // Just the centre is set, so the compass keeps its own size. Its centre at y = 34 is the
    // middle of the top row, which starts at 12 and is 44 high.
    compassView()->setCenter({bounds.midX(), 12 + kSideButtonSide / 2});
    // Both tips hang from the preview's bottom edge, not from the bar. Their tops are 36 points
    // apart and each is 28 high, which leaves a gap of 8.
    tipLabel()->setFrame({kMargin, previewHeight - 40, bounds.size.width - 2 * kMargin, 28});
    vibrantTipLabel()->setFrame({kMargin, previewHeight - 76, bounds.size.width - 2 * kMargin, 28});
    // Called last, so that the base class's layout work finds the preview container and the
    // controls at their new frames.
    MXCameraPickerViewController::viewDidLayoutSubviews();
}
