#include "UI/AlertController.h"

#include <algorithm>

#include "Foundation/Device.h"
#include "Foundation/Error.h"

namespace ui {

// The presentation of alerts and phone action sheets: a dimmed screen with the box centred (alert) or standing
// on the bottom edge with a margin of 8 points (action sheet).
class AlertController::Presenter : public ViewControllerTransitioningDelegate {
public:
    class Controller : public PresentationController {
    public:
        using PresentationController::PresentationController;
        Rect frameOfPresentedViewInContainerView() const override {
            auto* alert = static_cast<AlertController*>(presentedViewController());
            Rect b = containerView()->bounds();
            Size s = alert->preferredContentSize();
            if (alert->preferredStyle() == AlertControllerStyle::Alert) {
                return Rect(b.x() + (b.width() - s.width) / 2, b.y() + (b.height() - s.height) / 2, s.width, s.height);
            }
            return Rect(b.x() + 8, b.y() + b.height() - s.height - 8, b.width() - 16, s.height);
        }
        void presentationTransitionWillBegin() override {
            dimming_ = View::make(containerView()->bounds());
            dimming_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0.4));
            dimming_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
            containerView()->insertSubviewAtIndex(dimming_, 0);
        }
        void dismissalTransitionDidEnd(bool completed) override {
            if (completed && dimming_) {
                dimming_->removeFromSuperview();
            }
        }
        void containerViewWillLayoutSubviews() override {
            if (auto* v = presentedView()) {
                v->setFrame(frameOfPresentedViewInContainerView());
            }
        }

    private:
        ViewRef dimming_;
    };

    std::shared_ptr<PresentationController> presentationControllerForPresentedViewController(ViewController* presented,
                                                                                             ViewController* presenting,
                                                                                             ViewController*) override {
        return std::make_shared<Controller>(presented->sharedController(), presenting);
    }
};

AlertController::AlertController(std::optional<std::string> title, std::optional<std::string> message,
                                 AlertControllerStyle style)
    : message_(std::move(message)), style_(style) {
    ViewController::setTitle(std::move(title));
    presenter_ = std::make_shared<Presenter>();
    bool tablet = fnd::Device::current().userInterfaceIdiom == fnd::UserInterfaceIdiom::Pad;
    if (style == AlertControllerStyle::ActionSheet && tablet) {
        setModalPresentationStyle(ModalPresentationStyle::Popover);
    } else {
        setModalPresentationStyle(ModalPresentationStyle::Custom);
        setTransitioningDelegate(presenter_);
    }
}

void AlertController::setMessage(std::optional<std::string> m) {
    message_ = std::move(m);
    if (isViewLoaded()) {
        layoutContent();
    }
}

void AlertController::addAction(const AlertActionRef& action) {
    FND_RAISE_IF(!action);
    FND_RAISE_IF_MSG(action->style() == AlertActionStyle::Cancel &&
                         std::any_of(actions_.begin(), actions_.end(),
                                     [](auto& a) { return a->style() == AlertActionStyle::Cancel; }),
                     "An alert controller can only have one action with a style of cancel");
    actions_.push_back(action);
    if (isViewLoaded()) {
        loadView();
    }
}

void AlertController::addTextFieldWithConfigurationHandler(std::function<void(TextField&)> configure) {
    FND_RAISE_IF_MSG(style_ != AlertControllerStyle::Alert,
                     "Text fields can only be added to an alert controller of style alert");
    auto field = std::make_shared<TextField>(Rect(0, 0, kAlertWidth - 32, 24));
    if (configure) {
        configure(*field);
    }
    textFields_.push_back(field);
}

std::shared_ptr<Button> AlertController::buttonForAction(const AlertAction* action) const {
    for (std::size_t i = 0; i < actions_.size() && i < buttons_.size(); ++i) {
        if (actions_[i].get() == action) {
            return buttons_[i];
        }
    }
    return nullptr;
}

void AlertController::performAction(const AlertActionRef& action) {
    if (!action || !action->isEnabled() || acting_) {
        return;
    }
    acting_ = true;
    auto self = std::static_pointer_cast<AlertController>(sharedController());
    auto run = [self, action] {
        self->acting_ = false;
        if (action->handler()) {
            action->handler()(*action);
        }
    };
    if (presentingViewController()) {
        dismissViewControllerAnimated(true, run);
    } else {
        run();
    }
}

void AlertController::loadView() {
    auto v = View::make(Rect(0, 0, kAlertWidth, 100));
    v->setBackgroundColor(gfx::Color::colorWithWhite(0.97, 1));
    v->layer()->setCornerRadius(13);
    titleLabel_ = std::make_shared<Label>();
    titleLabel_->setFont(Font::boldSystemFontOfSize(17));
    titleLabel_->setTextAlignment(TextAlignment::Center);
    titleLabel_->setNumberOfLines(0);
    messageLabel_ = std::make_shared<Label>();
    messageLabel_->setFont(Font::systemFontOfSize(13));
    messageLabel_->setTextAlignment(TextAlignment::Center);
    messageLabel_->setNumberOfLines(0);
    v->addSubview(titleLabel_);
    v->addSubview(messageLabel_);
    for (auto& f : textFields_) {
        v->addSubview(f);
    }
    buttons_.clear();
    // Cancel goes last in an action sheet, as the platform orders it.
    std::vector<AlertActionRef> ordered = actions_;
    if (style_ == AlertControllerStyle::ActionSheet) {
        std::stable_partition(ordered.begin(), ordered.end(),
                              [](auto& a) { return a->style() != AlertActionStyle::Cancel; });
    }
    std::weak_ptr<AlertController> weak = std::static_pointer_cast<AlertController>(sharedController());
    for (auto& action : actions_) {
        auto b = Button::buttonWithType(ButtonType::System);
        b->setTitle(action->title(), kControlStateNormal);
        if (action->style() == AlertActionStyle::Destructive) {
            b->setTitleColor(gfx::Color::colorWithRed(1, 0.23, 0.19, 1), kControlStateNormal);
        }
        b->setAccessibilityLabel(action->title().value_or(""));
        std::weak_ptr<AlertAction> weakAction = action;
        b->addTarget(
            nullptr,
            [weak, weakAction](Control&, Event*) {
                auto self = weak.lock();
                auto a = weakAction.lock();
                if (self && a) {
                    self->performAction(a);
                }
            },
            kControlEventTouchUpInside);
        buttons_.push_back(b);
        v->addSubview(b);
    }
    setView(v);
    layoutContent();
    (void)ordered;
}

void AlertController::viewWillAppear(bool) {
    for (std::size_t i = 0; i < actions_.size() && i < buttons_.size(); ++i) {
        buttons_[i]->setEnabled(actions_[i]->isEnabled());
    }
}

void AlertController::layoutContent() {
    View& v = *viewIfLoaded();
    double width = kAlertWidth, inner = width - 32, y = 20;
    titleLabel_->setText(title());
    messageLabel_->setText(message_);
    if (title()) {
        Size s = titleLabel_->sizeThatFits(Size{inner, 1e6});
        titleLabel_->setFrame(Rect(16, y, inner, s.height));
        y += s.height + 4;
    }
    if (message_) {
        Size s = messageLabel_->sizeThatFits(Size{inner, 1e6});
        messageLabel_->setFrame(Rect(16, y, inner, s.height));
        y += s.height;
    }
    y += 16;
    for (auto& f : textFields_) {
        f->setFrame(Rect(16, y, inner, 24));
        y += 28;
    }
    // Two alert actions stand side by side; otherwise each has a row. Action sheets list cancel last.
    std::vector<std::size_t> order(actions_.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    if (style_ == AlertControllerStyle::ActionSheet) {
        std::stable_partition(order.begin(), order.end(),
                              [this](std::size_t i) { return actions_[i]->style() != AlertActionStyle::Cancel; });
    }
    if (style_ == AlertControllerStyle::Alert && buttons_.size() == 2) {
        buttons_[0]->setFrame(Rect(0, y, width / 2, kButtonHeight));
        buttons_[1]->setFrame(Rect(width / 2, y, width / 2, kButtonHeight));
        y += kButtonHeight;
    } else {
        for (std::size_t i : order) {
            buttons_[i]->setFrame(Rect(0, y, width, kButtonHeight));
            y += kButtonHeight;
        }
    }
    Size size{width, y};
    setPreferredContentSize(size);
    v.setFrame(Rect(v.frame().x(), v.frame().y(), width, y));
}

} // namespace ui
