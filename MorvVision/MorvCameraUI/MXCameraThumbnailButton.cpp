/*
 * Stacks a picture, a round badge backing and the badge's label inside a control that turns taps
 * into its own actions. The backing and the label are separate subviews, so each change of
 * visibility, alpha or position is made to both. setImage records the image at once and shows it
 * directly or through an animation, and layoutSubviews places all three views from the bounds.
 */
#include "MXCameraThumbnailButton.h"

#include <cmath>

#include "UI/Font.h"
#include "UI/GestureRecognizer.h"
#include "UI/Screen.h"

MXCameraThumbnailButton::MXCameraThumbnailButton(const ui::Rect& frame) : ui::Control(frame) {
    setBackgroundColor(gfx::Color::colorWithWhite(0, 1));
    layer()->setCornerRadius(4);
    // One device pixel: at a scale of 3 the border is a third of a point wide.
    layer()->setBorderWidth(1 / ui::Screen::mainScreen()->scale());
    layer()->setBorderColor(gfx::Color::colorWithWhite(0, 0.2));

    imageView_ = std::make_shared<ui::ImageView>(ui::Rect());
    imageView_->setContentMode(ui::ContentMode::ScaleAspectFill);
    imageView_->setBackgroundColor(gfx::Color::colorWithWhite(0, 1));
    imageView_->layer()->setCornerRadius(4);
    // Aspect fill can make the picture larger than the view, so it is cut to the rounded bounds.
    // The badge is added to the control and not to this view, because the clipping would cut off
    // the part that sticks out.
    imageView_->setClipsToBounds(true);
    addSubview(imageView_);

    badgeView_ = std::make_shared<ui::View>();
    badgeView_->layer()->setCornerRadius(10);
    badgeView_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0.64));
    addSubview(badgeView_);

    badgeLabel_ = std::make_shared<ui::Label>();
    badgeLabel_->setText("1");
    badgeLabel_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    badgeLabel_->setTextColor(gfx::Color::colorWithWhite(1, 1));
    badgeLabel_->setFont(ui::Font::systemFontOfSize(11));
    badgeLabel_->setTextAlignment(ui::TextAlignment::Center);
    addSubview(badgeLabel_);

    auto tap = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer&) {
        // The enabled state is read at the time of the tap, so disabling the control needs no
        // change to the recognizer.
        if (isEnabled()) {
            sendActionsForControlEvents(ui::kControlEventTouchUpInside);
        }
    });
    addGestureRecognizer(tap);
}

// Hiding is independent of the alpha that setImage animates, so a hidden badge stays hidden when a
// new picture arrives.
void MXCameraThumbnailButton::setBadgeHidden(bool hidden) {
    if (hidden == badgeHidden_) {
        return;
    }
    badgeHidden_ = hidden;
    badgeView_->setHidden(hidden);
    badgeLabel_->setHidden(hidden);
}

void MXCameraThumbnailButton::setImage(ui::ImagePtr image, bool animated) {
    // Compares the pointers, so an equal picture in another image object counts as new.
    if (image == image_) {
        return;
    }
    image_ = std::move(image);
    if (!animated) {
        imageView_->setImage(image_);
        return;
    }
    // The new picture grows out of the centre, and the badge comes back with it.
    imageView_->setImage(nullptr);
    imageView_->setTransform(ui::AffineTransform::scale(0.01, 0.01));
    badgeView_->setAlpha(0);
    badgeLabel_->setAlpha(0);
    // The closure holds the views and the image themselves, not the button, so it stays valid if
    // the button goes away before the delayed animation runs.
    auto imageView = imageView_;
    auto badgeView = badgeView_;
    auto badgeLabel = badgeLabel_;
    auto shown = image_;
    ui::View::animateWithDuration(
        0.2, 0.05, 0,
        [imageView, badgeView, badgeLabel, shown] {
            imageView->setImage(shown);
            imageView->setTransform(ui::AffineTransform::identity());
            badgeView->setAlpha(1);
            badgeLabel->setAlpha(1);
        },
        nullptr);
}

void MXCameraThumbnailButton::layoutSubviews() {
    ui::Control::layoutSubviews();
    const ui::Rect b = bounds();
    imageView_->setFrame(b);
    // The side of 20 matches the corner radius of 10 and makes a circle. A control 72 wide puts it
    // at x 62 to 82 and y -9 to 11, around the top-right corner. The label is one point shorter,
    // which moves its centre up by half a point.
    const ui::Rect badge(std::round(b.width() - 10), -9, 20, 20);
    badgeView_->setFrame(badge);
    badgeLabel_->setFrame(ui::Rect(badge.x(), badge.y(), badge.width(), badge.height() - 1));
}
