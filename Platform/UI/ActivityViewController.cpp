#include "UI/ActivityViewController.h"

#include <algorithm>

#include "Foundation/DispatchQueue.h"
#include "UI/Button.h"
#include "UI/Screen.h"
#include "UI/SystemActivities.h"
#include "UI/View.h"

namespace ui {

namespace {

std::shared_ptr<ActivityItemSource> sourceOf(const std::any& item) {
    if (const auto* source = std::any_cast<std::shared_ptr<ActivityItemSource>>(&item)) {
        return *source;
    }
    if (const auto* provider = std::any_cast<std::shared_ptr<ActivityItemProvider>>(&item)) {
        return *provider;
    }
    return nullptr;
}

} // namespace

ActivityViewController::ActivityViewController(std::vector<std::any> activityItems,
                                               std::vector<ActivityRef> applicationActivities)
    : activityItems_(std::move(activityItems)), applicationActivities_(std::move(applicationActivities)) {}

std::vector<ActivityRef> ActivityViewController::availableActivities() {
    std::vector<std::any> placeholders;
    for (const auto& item : activityItems_) {
        auto source = sourceOf(item);
        placeholders.push_back(source ? source->activityViewControllerPlaceholderItem(*this) : item);
    }
    std::vector<ActivityRef> available;
    // The desktop's own activities follow the application's, made once per sheet.
    if (!systemActivitiesMade_) {
        systemActivitiesMade_ = true;
        systemActivities_ = makeSystemActivities();
    }
    std::vector<ActivityRef> offered = applicationActivities_;
    offered.insert(offered.end(), systemActivities_.begin(), systemActivities_.end());
    for (const auto& activity : offered) {
        const auto type = activity->activityType();
        if (std::find(excludedActivityTypes_.begin(), excludedActivityTypes_.end(), type) ==
                excludedActivityTypes_.end() &&
            activity->canPerformWithActivityItems(placeholders)) {
            available.push_back(activity);
        }
    }
    return available;
}

void ActivityViewController::performActivity(const ActivityRef& activity) {
    if (!activity || running_ || outcome_->finished) {
        return;
    }
    running_ = activity;
    showPreparing(activity);
    auto self = std::static_pointer_cast<ActivityViewController>(sharedController());
    const std::string type = activity->activityType();
    // Providers make their items off the main queue; the activity gets them back on it.
    fnd::DispatchQueue::global()->async([self, activity, type] {
        std::vector<std::any> items;
        for (const auto& item : self->activityItems_) {
            auto source = sourceOf(item);
            std::any resolved = source ? source->activityViewControllerItemForActivityType(*self, type) : item;
            if (resolved.has_value()) {
                items.push_back(std::move(resolved));
            }
        }
        fnd::DispatchQueue::main()->async([self, activity, type, items] {
            self->endPreparing();
            if (items.empty() && !activity->canPerformWithActivityItems(items)) {
                // Nothing to share (a provider gave nothing) and the activity needs something: it does not run.
                // Activities that make their own content (a settings screen of their own) run without items.
                self->finish(type, false, {}, std::nullopt);
                return;
            }
            std::weak_ptr<ActivityViewController> weakSelf = self;
            activity->setFinishHandler([weakSelf, outcome = self->outcome_, type, items](bool completed) {
                if (auto sheet = weakSelf.lock()) {
                    sheet->finish(type, completed, items, std::nullopt);
                } else {
                    outcome->finish(type, completed, items, std::nullopt);
                }
            });
            activity->prepareWithActivityItems(items);
            if (auto controller = activity->activityViewController()) {
                self->presentViewController(controller, true);
            } else {
                activity->performActivity();
            }
        });
    });
}

void ActivityViewController::showPreparing(const ActivityRef& activity) {
    for (const auto& [entry, button] : buttons_) {
        button->setEnabled(false);
        if (entry.lock() == activity && !preparing_) {
            preparing_ = View::make<ActivityIndicatorView>(ActivityIndicatorViewStyle::Gray);
            const Rect b = button->bounds();
            const Size size = preparing_->bounds().size;
            preparing_->setFrame(
                Rect{b.maxX() - size.width - 8, (b.height() - size.height) / 2, size.width, size.height});
            button->addSubview(preparing_);
            preparing_->startAnimating();
        }
    }
}

void ActivityViewController::endPreparing() {
    if (preparing_) {
        preparing_->stopAnimating();
        preparing_->removeFromSuperview();
        preparing_ = nullptr;
    }
    for (const auto& [entry, button] : buttons_) {
        button->setEnabled(true);
    }
}

void ActivityViewController::cancel() {
    finish(std::nullopt, false, {}, std::nullopt);
}

void ActivityViewController::finish(const std::optional<std::string>& type, bool completed, std::vector<std::any> items,
                                    std::optional<fnd::Error> error) {
    if (!outcome_->finished) {
        running_.reset();
        outcome_->finish(type, completed, items, error);
    }
}

void ActivityViewController::Outcome::finish(const std::optional<std::string>& type, bool completed,
                                             const std::vector<std::any>& items,
                                             const std::optional<fnd::Error>& error) {
    if (finished) {
        return;
    }
    finished = true;
    if (completion) {
        // A copy: the completion may replace itself.
        auto call = completion;
        call(type, completed, items, error);
    }
}

void ActivityViewController::loadView() {
    auto view = View::make(Rect{0, 0, 320, 0});
    view->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    buttons_.clear();
    double y = 8;
    for (const auto& activity : availableActivities()) {
        auto button = Button::buttonWithType(ButtonType::System);
        button->setTitle(activity->activityTitle().value_or(activity->activityType()), kControlStateNormal);
        button->setFrame(Rect{16, y, 288, 44});
        std::weak_ptr<ActivityViewController> weakSelf =
            std::static_pointer_cast<ActivityViewController>(sharedController());
        std::weak_ptr<Activity> weakActivity = activity;
        button->addTarget(
            nullptr,
            [weakSelf, weakActivity](Control&, Event*) {
                if (auto self = weakSelf.lock()) {
                    self->performActivity(weakActivity.lock());
                }
            },
            kControlEventTouchUpInside);
        view->addSubview(button);
        buttons_.emplace_back(activity, button);
        y += 44;
    }
    view->setFrame(Rect{0, 0, 320, y + 8});
    setPreferredContentSize(Size{320, y + 8});
    setView(view);
}

} // namespace ui
