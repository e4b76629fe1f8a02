/*
 * Collects a text and links for one service, hands them to sys::SocialCompose and reports the
 * outcome once through the completion handler. posting_ and finished_ steer it: once either is
 * set, edits and further posts are refused, and both post and cancel end in finish. Content may be
 * set before or after the view is loaded, so the setters update the stored fields and any existing
 * views.
 */
#include "UI/SocialComposeViewController.h"

#include <algorithm>

#include "System/SocialCompose.h"
#include "UI/Button.h"
#include "UI/Font.h"
#include "UI/Label.h"
#include "UI/TextView.h"
#include "UI/View.h"

namespace ui {

bool SocialComposeViewController::isAvailableForServiceType(const std::string& serviceType) {
    return sys::SocialCompose::isAvailableForServiceType(serviceType);
}

std::shared_ptr<SocialComposeViewController>
SocialComposeViewController::composeViewControllerForServiceType(const std::string& serviceType) {
    if (!isAvailableForServiceType(serviceType)) {
        return nullptr;
    }
    return ViewController::make<SocialComposeViewController>(serviceType);
}

SocialComposeViewController::SocialComposeViewController(std::string serviceType)
    : serviceType_(std::move(serviceType)) {
    setTitle(sys::SocialCompose::titleForServiceType(serviceType_));
    setModalPresentationStyle(ModalPresentationStyle::FormSheet);
}

std::string SocialComposeViewController::text() const {
    // Once the view is loaded, the text view holds what the user typed and initialText_ no longer
    // counts.
    return textView_ ? textView_->text() : initialText_;
}

bool SocialComposeViewController::setInitialText(const std::string& text) {
    if (posting_ || finished_) {
        return false;
    }
    initialText_ = text;
    if (textView_) {
        textView_->setText(text);
    }
    return true;
}

bool SocialComposeViewController::addURL(const std::string& url) {
    if (posting_ || finished_ || url.empty()) {
        return false;
    }
    urls_.push_back(url);
    // The label shows only the first link, though post() sends the whole list.
    if (links_) {
        links_->setText(urls_.front());
    }
    return true;
}

void SocialComposeViewController::post() {
    if (posting_ || finished_) {
        return;
    }
    // Set before the launcher is called, so a second tap or a late cancel() has no effect while
    // the answer is awaited.
    posting_ = true;
    if (post_) {
        post_->setEnabled(false);
    }
    // Held until the launcher has answered, even when the caller lets go first.
    auto self = std::static_pointer_cast<SocialComposeViewController>(shared_from_this());
    sys::SocialCompose::post(serviceType_, text(), urls_, [self](bool opened, const std::optional<fnd::Error>& error) {
        // The result is Done whether or not the service opened; a failure shows only in the error,
        // which is dropped on success.
        self->finish(ComposeViewControllerResult::Done, opened ? std::nullopt : error);
    });
}

void SocialComposeViewController::cancel() {
    if (posting_) {
        return;
    }
    finish(ComposeViewControllerResult::Cancelled, std::nullopt);
}

void SocialComposeViewController::finish(ComposeViewControllerResult result, std::optional<fnd::Error> error) {
    if (finished_) {
        return;
    }
    // Set before the handler runs, so a handler that calls cancel() or post() does not report
    // again. The handler is called through a local copy, which outlives a change to completion_.
    // Dismissing the controller is not done here.
    finished_ = true;
    if (auto handler = completion_) {
        handler(result, error);
    }
}

void SocialComposeViewController::loadView() {
    auto view = View::make(Rect{0, 0, 480, 260});
    view->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    // The controller owns the view and the view its buttons, so a strong reference in their
    // actions would form a cycle. Locking it keeps the controller alive while the action runs.
    std::weak_ptr<SocialComposeViewController> weak =
        std::static_pointer_cast<SocialComposeViewController>(sharedController());
    auto makeButton = [&](const std::string& title, void (SocialComposeViewController::*action)()) {
        auto button = Button::buttonWithType(ButtonType::System);
        button->setTitle(title, kControlStateNormal);
        button->addTarget(
            nullptr,
            [weak, action](Control&, Event*) {
                if (auto self = weak.lock()) {
                    ((*self).*action)();
                }
            },
            kControlEventTouchUpInside);
        view->addSubview(button);
        return button;
    };
    cancel_ = makeButton("Cancel", &SocialComposeViewController::cancel);
    post_ = makeButton("Post", &SocialComposeViewController::post);
    post_->titleLabel()->setFont(Font::boldSystemFontOfSize(17));
    title_ = View::make<Label>(Rect{});
    title_->setText(title().value_or(serviceType_));
    title_->setFont(Font::boldSystemFontOfSize(17));
    title_->setTextAlignment(TextAlignment::Center);
    view->addSubview(title_);
    textView_ = View::make<TextView>(Rect{});
    textView_->setFont(Font::systemFontOfSize(17));
    textView_->setText(initialText_);
    view->addSubview(textView_);
    links_ = View::make<Label>(Rect{});
    links_->setText(urls_.empty() ? std::string() : urls_.front());
    links_->setTextColor(gfx::Color::colorWithWhite(0.45, 1));
    links_->setFont(Font::systemFontOfSize(13));
    view->addSubview(links_);
    setPreferredContentSize(Size{480, 260});
    setView(view);
}

void SocialComposeViewController::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    const Rect bounds = view()->bounds();
    const double width = bounds.size.width;
    cancel_->setFrame(Rect{8, 0, 80, 44});
    post_->setFrame(Rect{width - 88, 0, 80, 44});
    // Leaves 96 points on each side for the buttons: at a width of 480 the title spans 96 to 384
    // and Post begins at 392. The fields are used unchecked, so loadView must have run.
    title_->setFrame(Rect{96, 0, std::max(0.0, width - 192), 44});
    textView_->setFrame(Rect{12, 52, std::max(0.0, width - 24), std::max(0.0, bounds.size.height - 52 - 40)});
    links_->setFrame(Rect{16, bounds.size.height - 36, std::max(0.0, width - 32), 24});
}

} // namespace ui
