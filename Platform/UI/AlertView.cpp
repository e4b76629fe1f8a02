#include "UI/AlertView.h"

#include <algorithm>

#include "UI/Application.h"
#include "UI/Screen.h"

namespace ui {

std::vector<View*> visibleButtonListViews() {
    std::vector<View*> out;
    for (Window* w : Application::sharedApplication().windows()) {
        for (const auto& sub : w->subviews()) {
            if (auto* list = dynamic_cast<ButtonListView*>(sub.get()); list && list->isVisible()) {
                out.push_back(list);
            }
        }
    }
    return out;
}

void ButtonListView::setTitle(std::optional<std::string> t) {
    title_ = std::move(t);
    if (titleLabel_) {
        titleLabel_->setText(title_);
    }
}

long ButtonListView::addButtonWithTitle(const std::string& title) {
    titles_.push_back(title);
    if (isVisible()) {
        rebuildButtons();
    }
    return long(titles_.size()) - 1;
}

std::optional<std::string> ButtonListView::buttonTitleAtIndex(long index) const {
    if (index < 0 || index >= long(titles_.size())) {
        return std::nullopt;
    }
    return titles_[std::size_t(index)];
}

long ButtonListView::firstOtherButtonIndex() const {
    for (long i = 0; i < long(titles_.size()); ++i) {
        if (i != cancelIndex_) {
            return i;
        }
    }
    return kNoButton;
}

void ButtonListView::rebuildButtons() {
    for (auto& b : buttons_) {
        b->removeFromSuperview();
    }
    buttons_.clear();
    if (!titleLabel_) {
        titleLabel_ = std::make_shared<Label>();
        titleLabel_->setTextAlignment(TextAlignment::Center);
        addSubview(titleLabel_);
    }
    titleLabel_->setText(title_);
    double width = bounds().width(), y = title_ ? 44 : 0;
    titleLabel_->setFrame(Rect(16, 10, std::max(0.0, width - 32), title_ ? 24 : 0));
    for (long i = 0; i < long(titles_.size()); ++i) {
        auto b = Button::buttonWithType(ButtonType::System);
        b->setTitle(titles_[std::size_t(i)], kControlStateNormal);
        b->setAccessibilityLabel(titles_[std::size_t(i)]);
        b->setFrame(Rect(0, y, width, 44));
        y += 44;
        std::weak_ptr<View> weak = sharedView();
        b->addTarget(
            nullptr,
            [weak, i](Control&, Event*) {
                if (auto self = weak.lock()) {
                    static_cast<ButtonListView&>(*self).clickButtonAtIndex(i);
                }
            },
            kControlEventTouchUpInside);
        addSubview(b);
        buttons_.push_back(b);
    }
}

void ButtonListView::showInOwnWindow(bool) {
    if (window_) {
        return;
    }
    window_ = View::make<Window>(Screen::mainScreen()->bounds());
    window_->setWindowLevel(kWindowLevelAlert);
    window_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0.4));
    Application::sharedApplication().addWindow(window_.get());
    notifyPresent(true);
    setFrame(frameInWindow(window_->bounds()));
    rebuildButtons();
    setFrame(frameInWindow(window_->bounds()));
    window_->addSubview(sharedView());
    notifyPresent(false);
}

void ButtonListView::clickButtonAtIndex(long index) {
    if (!window_) {
        return;
    }
    auto keep = sharedView();
    notifyClicked(index);
    dismissWithClickedButtonIndex(index, true);
}

void ButtonListView::dismissWithClickedButtonIndex(long index, bool) {
    if (!window_) {
        return;
    }
    auto keep = sharedView();
    notifyDismiss(index, true);
    removeFromSuperview();
    Application::sharedApplication().removeWindow(window_.get());
    auto window = std::move(window_);
    window_.reset();
    notifyDismiss(index, false);
}

// ---- Alert view ---------------------------------------------------------------------------------------------

AlertView::AlertView(std::optional<std::string> title, std::optional<std::string> message,
                     const std::shared_ptr<AlertViewDelegate>& delegate, std::optional<std::string> cancelButtonTitle,
                     std::vector<std::string> otherButtonTitles)
    : ButtonListView(std::move(title)), message_(std::move(message)), delegate_(delegate) {
    if (cancelButtonTitle) {
        cancelIndex_ = 0;
        titles_.push_back(*cancelButtonTitle);
    }
    for (auto& t : otherButtonTitles) {
        titles_.push_back(std::move(t));
    }
}

void AlertView::show() {
    showInOwnWindow(true);
}

Rect AlertView::frameInWindow(const Rect& b) {
    double h = (title() ? 44 : 0) + 44.0 * double(titles_.size());
    return Rect(b.x() + (b.width() - 270) / 2, b.y() + (b.height() - h) / 2, 270, h);
}

void AlertView::notifyClicked(long index) {
    if (auto d = delegate()) {
        d->clickedButtonAtIndex(*this, index);
    }
}

void AlertView::notifyPresent(bool will) {
    if (auto d = delegate()) {
        will ? d->willPresentAlertView(*this) : d->didPresentAlertView(*this);
    }
}

void AlertView::notifyDismiss(long index, bool will) {
    if (auto d = delegate()) {
        will ? d->willDismissWithButtonIndex(*this, index) : d->didDismissWithButtonIndex(*this, index);
    }
}

// ---- Action sheet -------------------------------------------------------------------------------------------

ActionSheet::ActionSheet(std::optional<std::string> title, const std::shared_ptr<ActionSheetDelegate>& delegate,
                         std::optional<std::string> cancelButtonTitle,
                         std::optional<std::string> destructiveButtonTitle, std::vector<std::string> otherButtonTitles)
    : ButtonListView(std::move(title)), delegate_(delegate) {
    if (destructiveButtonTitle) {
        destructiveIndex_ = 0;
        titles_.push_back(*destructiveButtonTitle);
    }
    for (auto& t : otherButtonTitles) {
        titles_.push_back(std::move(t));
    }
    if (cancelButtonTitle) {
        cancelIndex_ = long(titles_.size());
        titles_.push_back(*cancelButtonTitle);
    }
}

void ActionSheet::showInView(View* view) {
    anchorRect_ = view ? view->convertRectToView(view->bounds(), nullptr) : Rect();
    showInOwnWindow(true);
}

void ActionSheet::showFromRect(const Rect& rect, View* view, bool animated) {
    anchorRect_ = view ? view->convertRectToView(rect, nullptr) : rect;
    showInOwnWindow(animated);
}

void ActionSheet::showFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, bool animated) {
    auto v = item ? item->view() : nullptr;
    anchorRect_ = v ? v->convertRectToView(v->bounds(), nullptr) : Rect();
    showInOwnWindow(animated);
}

void ActionSheet::showFromToolbar(View* toolbar) {
    showInView(toolbar);
}

Rect ActionSheet::frameInWindow(const Rect& b) {
    double h = (title() ? 44 : 0) + 44.0 * double(titles_.size());
    return Rect(b.x() + 8, b.y() + b.height() - h - 8, b.width() - 16, h);
}

void ActionSheet::notifyClicked(long index) {
    if (auto d = delegate()) {
        d->clickedButtonAtIndex(*this, index);
    }
}

void ActionSheet::notifyPresent(bool will) {
    if (auto d = delegate()) {
        will ? d->willPresentActionSheet(*this) : d->didPresentActionSheet(*this);
    }
}

void ActionSheet::notifyDismiss(long index, bool will) {
    if (auto d = delegate()) {
        will ? d->willDismissWithButtonIndex(*this, index) : d->didDismissWithButtonIndex(*this, index);
    }
}

} // namespace ui
