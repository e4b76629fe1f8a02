#include "UI/AlertController.h"

#include <algorithm>

#include "Foundation/Device.h"
#include "Foundation/Error.h"
#include "Graphics/Context.h"
#include "UI/ControlDrawing.h"
#include "UI/Screen.h"

namespace ui {

namespace {

constexpr double kSheetWidth = 304, kFieldRowHeight = 25, kCornerRadius = 13, kMargin = 16;

// A line one pixel thick on the main screen.
double hairlineWidth() {
    auto screen = Screen::mainScreen();
    return 1.0 / std::max(1.0, screen ? screen->scale() : 1.0);
}

gfx::Color hairlineColor() {
    return gfx::Color::colorWithWhite(0, 0.2);
}

// The white box that an alert's text fields (its subviews, one per row) sit in: a thin grey border around it and
// a hairline between two fields.
class FieldsBox : public View {
public:
    FieldsBox() : View(Rect()) { setOpaque(false); }
    void drawRect(const Rect&) override {
        gfx::Context* context = gfx::currentContext();
        if (!context) {
            return;
        }
        cairo_t* cr = context->cairo();
        const Rect b = bounds();
        const double hair = hairlineWidth();
        cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
        detail::setSource(cr, gfx::Color::colorWithWhite(1, 1));
        cairo_fill(cr);
        detail::setSource(cr, gfx::Color::colorWithWhite(0, 0.3));
        const std::size_t rows = subviews().size();
        for (std::size_t i = 1; i < rows; ++i) {
            cairo_rectangle(cr, b.x(), b.y() + kFieldRowHeight * double(i) - hair, b.width(), hair);
        }
        cairo_fill(cr);
        cairo_rectangle(cr, b.x() + hair / 2, b.y() + hair / 2, b.width() - hair, b.height() - hair);
        cairo_set_line_width(cr, hair);
        cairo_stroke(cr);
    }
};

} // namespace

// The controller's view: it places the content for its width whenever it is laid out.
class AlertController::RootView : public View {
public:
    RootView(const Rect& frame, std::weak_ptr<AlertController> owner) : View(frame), owner_(std::move(owner)) {
        setOpaque(false);
    }
    void layoutSubviews() override {
        if (auto owner = owner_.lock()) {
            owner->arrange(bounds().width());
        }
    }

private:
    std::weak_ptr<AlertController> owner_;
};

// A tablet's sheet has no cancel button: the popover's dismissal by a tap outside it stands for the cancel action.
class AlertController::PopoverCancel : public PopoverPresentationControllerDelegate {
public:
    explicit PopoverCancel(std::weak_ptr<AlertController> owner) : owner_(std::move(owner)) {}
    void popoverPresentationControllerDidDismissPopover(PopoverPresentationController&) override {
        if (auto owner = owner_.lock()) {
            owner->runCancelAction();
        }
    }

private:
    std::weak_ptr<AlertController> owner_;
};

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
    auto field = std::make_shared<TextField>(Rect(0, 0, kAlertWidth - 44, kFieldRowHeight));
    field->setFont(Font::systemFontOfSize(13));
    if (configure) {
        configure(*field);
    }
    if (!(field->allControlEvents() & kControlEventEditingDidEndOnExit)) {
        std::weak_ptr<AlertController> weak = std::static_pointer_cast<AlertController>(sharedController());
        field->addTarget(
            nullptr,
            [weak](Control&, Event*) {
                if (auto alert = weak.lock()) {
                    alert->performAction(alert->defaultAction());
                }
            },
            kControlEventEditingDidEndOnExit);
    }
    textFields_.push_back(field);
}

AlertActionRef AlertController::defaultAction() const {
    if (preferredAction_) {
        return preferredAction_;
    }
    if (actions_.size() == 1) {
        return actions_.front();
    }
    if (!textFields_.empty()) {
        AlertActionRef only;
        int count = 0;
        for (const auto& action : actions_) {
            if (action->style() == AlertActionStyle::Default) {
                only = action;
                ++count;
            }
        }
        if (count == 1) {
            return only;
        }
    }
    return escapeAction();
}

AlertActionRef AlertController::escapeAction() const {
    for (const auto& action : actions_) {
        if (action->style() == AlertActionStyle::Cancel) {
            return action;
        }
    }
    return actions_.size() == 1 ? actions_.front() : nullptr;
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

void AlertController::runCancelAction() {
    for (const auto& action : actions_) {
        if (action->style() == AlertActionStyle::Cancel && action->isEnabled() && action->handler()) {
            action->handler()(*action);
        }
    }
}

double AlertController::preferredWidth() const {
    return style_ == AlertControllerStyle::Alert ? kAlertWidth : kSheetWidth;
}

bool AlertController::showsCancelButton() const {
    return !(style_ == AlertControllerStyle::ActionSheet &&
             modalPresentationStyle() == ModalPresentationStyle::Popover);
}

std::vector<std::size_t> AlertController::buttonOrder() const {
    std::vector<std::size_t> order(actions_.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    auto isCancel = [this](std::size_t i) { return actions_[i]->style() == AlertActionStyle::Cancel; };
    if (style_ == AlertControllerStyle::Alert && order.size() == 2) {
        // Side by side, cancel stands on the left.
        std::stable_partition(order.begin(), order.end(), isCancel);
    } else {
        std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return !isCancel(i); });
    }
    return order;
}

void AlertController::loadView() {
    auto self = std::static_pointer_cast<AlertController>(sharedController());
    const bool sheet = style_ == AlertControllerStyle::ActionSheet;
    auto v = View::make<RootView>(Rect(0, 0, preferredWidth(), 100), self);
    plate_ = View::make();
    // In a popover, the popover's own white body is the plate.
    plate_->setBackgroundColor(gfx::Color::colorWithWhite(0.97, 1));
    plate_->setHidden(!showsCancelButton());
    plate_->layer()->setCornerRadius(kCornerRadius);
    cancelPlate_ = View::make();
    cancelPlate_->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    cancelPlate_->layer()->setCornerRadius(kCornerRadius);
    v->addSubview(plate_);
    v->addSubview(cancelPlate_);
    // An alert's title is bold and black; a sheet's title and message are small and grey.
    const gfx::Color headerColor = sheet ? gfx::Color::colorWithWhite(0.56, 1) : gfx::Color::colorWithWhite(0, 1);
    titleLabel_ = std::make_shared<Label>();
    titleLabel_->setFont(Font::boldSystemFontOfSize(sheet ? 13 : 17));
    titleLabel_->setTextColor(headerColor);
    titleLabel_->setTextAlignment(TextAlignment::Center);
    titleLabel_->setNumberOfLines(0);
    messageLabel_ = std::make_shared<Label>();
    messageLabel_->setFont(Font::systemFontOfSize(13));
    messageLabel_->setTextColor(headerColor);
    messageLabel_->setTextAlignment(TextAlignment::Center);
    messageLabel_->setNumberOfLines(0);
    v->addSubview(titleLabel_);
    v->addSubview(messageLabel_);
    fieldsBox_ = std::make_shared<FieldsBox>();
    for (auto& f : textFields_) {
        fieldsBox_->addSubview(f);
    }
    v->addSubview(fieldsBox_);
    hairlines_.clear();
    buttons_.clear();
    std::weak_ptr<AlertController> weak = self;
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
    styleButtons();
    layoutContent();
    if (!showsCancelButton()) {
        popoverCancel_ = std::make_shared<PopoverCancel>(weak);
        if (auto* popover = popoverPresentationController(); popover && !popover->delegate()) {
            popover->setDelegate(popoverCancel_);
        }
    }
}

void AlertController::viewWillAppear(bool) {
    styleButtons();
}

void AlertController::viewDidAppear(bool) {
    // As on the platform, an alert with text fields is shown ready for typing into the first.
    if (!textFields_.empty() && !textFields_.front()->isFirstResponder()) {
        (void)textFields_.front()->becomeFirstResponder();
    }
}

void AlertController::styleButtons() {
    // The default action (the one Return takes) is bold.
    const AlertActionRef bolded = defaultAction();
    for (std::size_t i = 0; i < actions_.size() && i < buttons_.size(); ++i) {
        const bool bold = actions_[i] == bolded;
        buttons_[i]->setEnabled(actions_[i]->isEnabled());
        buttons_[i]->titleLabel()->setFont(bold ? Font::boldSystemFontOfSize(17) : Font::systemFontOfSize(17));
    }
}

void AlertController::layoutContent() {
    View& v = *viewIfLoaded();
    const double width = preferredWidth();
    const Size size{width, arrange(width)};
    setPreferredContentSize(size);
    v.setFrame(Rect(v.frame().x(), v.frame().y(), width, size.height));
}

double AlertController::arrange(double width) {
    View& v = *viewIfLoaded();
    const bool sheet = style_ == AlertControllerStyle::ActionSheet;
    const double hair = hairlineWidth(), inner = std::max(0.0, width - 2 * kMargin);
    std::size_t hairlinesUsed = 0;
    auto hairline = [&](const Rect& r) {
        if (hairlinesUsed == hairlines_.size()) {
            auto h = View::make();
            h->setBackgroundColor(hairlineColor());
            v.addSubview(h);
            hairlines_.push_back(h);
        }
        auto& h = hairlines_[hairlinesUsed++];
        h->setHidden(false);
        h->setFrame(r);
    };

    // The header: title and message, only when there are any, so that a bare sheet starts with its buttons.
    double y = 0;
    titleLabel_->setText(title());
    messageLabel_->setText(message_);
    titleLabel_->setHidden(!title());
    messageLabel_->setHidden(!message_);
    if (title() || message_) {
        y = sheet ? 14 : 20;
        if (title()) {
            const double h = titleLabel_->sizeThatFits(Size{inner, 1e6}).height;
            titleLabel_->setFrame(Rect(kMargin, y, inner, h));
            y += h + (message_ ? 3 : 0);
        }
        if (message_) {
            const double h = messageLabel_->sizeThatFits(Size{inner, 1e6}).height;
            messageLabel_->setFrame(Rect(kMargin, y, inner, h));
            y += h;
        }
        y += textFields_.empty() ? (sheet ? 14 : 20) : 16;
    } else if (!textFields_.empty()) {
        y = kMargin;
    }
    fieldsBox_->setHidden(textFields_.empty());
    if (!textFields_.empty()) {
        const double h = kFieldRowHeight * double(textFields_.size());
        fieldsBox_->setFrame(Rect(kMargin, y, inner, h));
        for (std::size_t i = 0; i < textFields_.size(); ++i) {
            textFields_[i]->setFrame(Rect(6, kFieldRowHeight * double(i), std::max(0.0, inner - 12), kFieldRowHeight));
        }
        fieldsBox_->setNeedsDisplay();
        y += h + kMargin;
    }

    // The buttons, each below a hairline; a phone's sheet puts cancel on its own plate, a tablet's leaves it out.
    std::vector<std::size_t> rows;
    std::optional<std::size_t> separateCancel;
    for (std::size_t i : buttonOrder()) {
        buttons_[i]->setHidden(true);
        if (actions_[i]->style() == AlertActionStyle::Cancel) {
            if (!showsCancelButton()) {
                continue;
            }
            if (sheet) {
                separateCancel = i;
                continue;
            }
        }
        rows.push_back(i);
    }
    if (!sheet && rows.size() == 2) {
        hairline(Rect(0, y, width, hair));
        hairline(Rect(std::round(width / 2), y, hair, kButtonHeight));
        buttons_[rows[0]]->setFrame(Rect(0, y, width / 2, kButtonHeight));
        buttons_[rows[1]]->setFrame(Rect(width / 2, y, width / 2, kButtonHeight));
        buttons_[rows[0]]->setHidden(false);
        buttons_[rows[1]]->setHidden(false);
        y += kButtonHeight;
    } else {
        for (std::size_t i : rows) {
            if (y > 0) {
                hairline(Rect(0, y, width, hair));
            }
            buttons_[i]->setFrame(Rect(0, y, width, kButtonHeight));
            buttons_[i]->setHidden(false);
            y += kButtonHeight;
        }
    }
    plate_->setFrame(Rect(0, 0, width, y));
    cancelPlate_->setHidden(!separateCancel);
    if (separateCancel) {
        y += 8;
        cancelPlate_->setFrame(Rect(0, y, width, kButtonHeight));
        buttons_[*separateCancel]->setFrame(Rect(0, y, width, kButtonHeight));
        buttons_[*separateCancel]->setHidden(false);
        y += kButtonHeight;
    }
    for (std::size_t i = hairlinesUsed; i < hairlines_.size(); ++i) {
        hairlines_[i]->setHidden(true);
    }
    return y;
}

} // namespace ui
