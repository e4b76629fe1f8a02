// The camera screen's camera access: the request while it is undecided, the refused-access view shown inside the
// screen when nothing presents it, and the alert when it was presented.
#include "BundleAdditions.h"
#include "Capture/CaptureDevice.h"
#include "Colors.h"
#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Localization.h"
#include "MXCameraPickerViewController.h"
#include "MXCameraShutterButton.h"
#include "MorvUI/MVSmallButton.h"
#include "MorvUI/UIViewAdditions.h"
#include "UI/Application.h"
#include "UI/Device.h"
#include "UI/Font.h"

// Tells the user when the camera may not be used and offers a way to the settings. While the
// permission is undecided the system is asked, and a refusal comes back on the main queue, lowers
// accessGranted_ and goes on to the view shown inside the screen. That view is meant for a screen
// without a presenter; it is built once, kept in a member and laid over the black view. A
// presented screen has the alert instead, whose two buttons both dismiss the screen with the
// cancel code. Both ways end in openAppSystemSettings().
void MXCameraPickerViewController::requestAccessIfNeeded() {
    if (capture::CaptureDevice::authorizationStatus() != capture::AuthorizationStatus::NotDetermined)
        return;
    auto weak = weakSelf();
    capture::CaptureDevice::requestAccess([weak](bool granted) {
        // A grant needs no work here; a refusal is what changes accessGranted_ and the views.
        if (granted)
            return;
        // The answer may arrive on another queue, so the flag and the views are changed on the
        // main queue. The weak reference is locked there, and a screen that closed while the
        // question was open is left alone.
        fnd::DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) {
                self->accessGranted_ = false;
                self->showDeniedAccessInnerViewIfNeeded();
            }
        });
    });
}

// The choice between inner view and alert is stored before the early return, so
// usesDeniedAccessInnerView_ is up to date even when access is granted or the screen has a
// presenter.
void MXCameraPickerViewController::showDeniedAccessInnerViewIfNeeded() {
    usesDeniedAccessInnerView_ = presentingViewController() == nullptr;
    if (accessGranted_ || !usesDeniedAccessInnerView_)
        return;
    // The shutter is optional; where there is one, it must not start a shot without a camera.
    if (shutterButton_)
        shutterButton_->setEnabled(false);
    showDeniedAccessInnerView();
}

// Builds the view on the first call and returns the same one afterwards, by reference to the
// member. It does not add the view to the screen; showDeniedAccessInnerView() does that.
const ui::ViewRef& MXCameraPickerViewController::deniedAccessInnerView() {
    if (deniedAccessInnerView_)
        return deniedAccessInnerView_;
    const auto black = gfx::Color::colorWithWhite(0, 1), grey = gfx::Color::colorWithWhite(0.7, 1);
    const std::string model = ui::Device::currentDevice()->model();
    auto view = ui::View::make(ui::Rect());
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    view->setBackgroundColor(black);

    // An image that cannot be found gives an empty image view, and the texts and the button still
    // appear. Template rendering lets the grey tint colour the picture.
    auto image = ui::Image::imageNamed("cameraFailure", ex_bundleNamed(MXCameraResourcesBundleName));
    auto imageView = std::make_shared<ui::ImageView>(
        image ? image->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate) : nullptr);
    imageView->setTranslatesAutoresizingMaskIntoConstraints(false);
    imageView->setTintColor(grey);
    imageView->setBackgroundColor(black);

    // The lambda captures the colours by reference, so it may be used only inside this call. Zero
    // lines means no limit, which lets long translations wrap.
    auto makeLabel = [&](double size, double weight, const std::string& text) {
        auto label = ui::View::make<ui::Label>(ui::Rect());
        label->setTranslatesAutoresizingMaskIntoConstraints(false);
        label->setFont(ui::Font::systemFontOfSize(size, weight));
        label->setTextAlignment(ui::TextAlignment::Center);
        label->setNumberOfLines(0);
        label->setTextColor(grey);
        label->setBackgroundColor(black);
        label->setText(text);
        return label;
    };
    auto title = makeLabel(16, ui::FontWeight::Medium, localizedString("camera_accessdenied_alert_title"));
    auto message = makeLabel(13, ui::FontWeight::Regular,
                             ex_substitutingObjects(localizedString("camera_accessdenied_alert_msg"), {model}));

    auto button = std::make_shared<MVSmallButton>();
    button->setTranslatesAutoresizingMaskIntoConstraints(false);
    button->setTintColor(ex_systemBlueColor());
    button->titleLabel()->setFont(ui::Font::systemFontOfSize(16));
    button->setTitle(ex_substitutingObjects(localizedString("camera_accessdenied_alert_go_button"), {model}),
                     ui::kControlStateNormal);
    // The screen owns this view, and the view owns the button with its handler, so a strong
    // reference would keep the screen alive for good.
    auto weak = weakSelf();
    button->addTarget(
        nullptr,
        [weak](ui::Control&, ui::Event*) {
            if (auto self = weak.lock())
                self->openAppSystemSettings();
        },
        ui::kControlEventTouchUpInside);

    for (const ui::ViewRef& part :
         {ui::ViewRef(imageView), ui::ViewRef(title), ui::ViewRef(message), ui::ViewRef(button)})
        view->addSubview(part);
    // The chain from the top anchor to the bottom anchor gives the view its height: image, title,
    // message and button plus gaps of 16, 4 and 10, so 30 points more than the parts themselves.
    // No width is set here.
    ui::LayoutConstraint::activateConstraints({
        imageView->topAnchor().constraintEqualToAnchor(view->topAnchor()),
        imageView->centerXAnchor().constraintEqualToAnchor(view->centerXAnchor()),
        title->topAnchor().constraintEqualToAnchor(imageView->bottomAnchor(), 16),
        title->leadingAnchor().constraintEqualToAnchor(view->leadingAnchor()),
        title->trailingAnchor().constraintEqualToAnchor(view->trailingAnchor()),
        message->topAnchor().constraintEqualToAnchor(title->bottomAnchor(), 4),
        message->leadingAnchor().constraintEqualToAnchor(view->leadingAnchor()),
        message->trailingAnchor().constraintEqualToAnchor(view->trailingAnchor()),
        button->topAnchor().constraintEqualToAnchor(message->bottomAnchor(), 10),
        button->centerXAnchor().constraintEqualToAnchor(view->centerXAnchor()),
        button->bottomAnchor().constraintEqualToAnchor(view->bottomAnchor()),
    });
    deniedAccessInnerView_ = std::move(view);
    return deniedAccessInnerView_;
}

void MXCameraPickerViewController::showDeniedAccessInnerView() {
    const auto& inner = deniedAccessInnerView();
    // A repeated call finds the view already placed and stops, so the constraints are not made
    // twice. Without a black view there is nothing to lay it over.
    if (inner->superview() || !blackView_)
        return;
    placeOverBlackView(inner, &deniedAccessInnerViewLeftOcclusionConstraint_,
                       &deniedAccessInnerViewRightOcclusionConstraint_);
}

void MXCameraPickerViewController::presentDeniedAccessAlert() {
    const std::string model = ui::Device::currentDevice()->model();
    auto alert = ui::AlertController::alertControllerWithTitle(
        localizedString("camera_accessdenied_alert_title"),
        ex_substitutingObjects(localizedString("camera_accessdenied_alert_msg"), {model}),
        ui::AlertControllerStyle::Alert);
    auto weak = weakSelf();
    alert->addAction(ui::AlertAction::actionWithTitle("Cancel", ui::AlertActionStyle::Cancel, [weak](ui::AlertAction&) {
        if (auto self = weak.lock())
            self->dismissViewControllerAnimated(true, MXCameraPickerReturnCodeCancel);
    }));
    alert->addAction(ui::AlertAction::actionWithTitle(
        ex_substitutingObjects(localizedString("camera_accessdenied_alert_go_button"), {model}),
        ui::AlertActionStyle::Default, [weak](ui::AlertAction&) {
            auto self = weak.lock();
            if (!self)
                return;
            // The settings open from the completion, after the screen has been dismissed, so that
            // leaving the app does not cut into the dismissal.
            self->dismissViewControllerAnimated(true, MXCameraPickerReturnCodeCancel, [weak] {
                if (auto self = weak.lock())
                    self->openAppSystemSettings();
            });
        }));
    presentViewController(alert, true);
}

void MXCameraPickerViewController::openAppSystemSettings() {
    ui::Application::sharedApplication().openURL(MXCameraAccessSettingsURL);
}
