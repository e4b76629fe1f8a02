// ActivityViewController: the share sheet. It lists the application activities that take its items (minus the
// excluded types), and when one is chosen it resolves the items (sources and providers on a global queue, never
// waiting on the main queue), hands them to the activity, presents the activity's controller or lets it perform,
// and calls the completion once, on the main queue, with the type, whether it completed, the returned items and
// an error. While the items are being made, the chosen entry shows a spinning indicator and the entries take no
// taps. It shows itself as a popover where the presentation asks for one. Main queue only.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UI/Activity.h"
#include "UI/ActivityIndicatorView.h"
#include "UI/Button.h"
#include "UI/ViewController.h"

namespace ui {

class ActivityViewController : public ViewController {
public:
    using CompletionWithItemsHandler =
        std::function<void(const std::optional<std::string>& activityType, bool completed,
                           const std::vector<std::any>& returnedItems, const std::optional<fnd::Error>& error)>;

    // Items are plain values or shared_ptr<ActivityItemSource> (providers included).
    ActivityViewController(std::vector<std::any> activityItems, std::vector<ActivityRef> applicationActivities);

    const std::vector<std::any>& activityItems() const { return activityItems_; }
    const std::vector<ActivityRef>& applicationActivities() const { return applicationActivities_; }
    const std::vector<std::string>& excludedActivityTypes() const { return excludedActivityTypes_; }
    void setExcludedActivityTypes(std::vector<std::string> types) { excludedActivityTypes_ = std::move(types); }
    const CompletionWithItemsHandler& completionWithItemsHandler() const { return outcome_->completion; }
    void setCompletionWithItemsHandler(CompletionWithItemsHandler handler) {
        outcome_->completion = std::move(handler);
    }

    // The activities the sheet offers: the application's, then the desktop's own (mail, print, save to photos;
    // SystemActivities.h), those not excluded that take the placeholder items.
    std::vector<ActivityRef> availableActivities();
    // What choosing an activity does (a tap on its row, or a test). Items are resolved on a global queue.
    void performActivity(const ActivityRef& activity);
    // The user closed the sheet without choosing: the completion with no type, not completed.
    void cancel();
    // The activity running, if any.
    const ActivityRef& runningActivity() const { return running_; }
    // Whether the chosen entry shows that its items are being made (its sheet loaded).
    bool isPreparingItems() const { return preparing_ != nullptr; }

    void loadView() override;

private:
    // The completion and whether it has run. A running activity's finish handler shares this, not the sheet: the
    // sheet holds its activities, so an activity holding the sheet back would keep both (and all they show) alive
    // when the activity never ends, as when its screen goes with the sheet. An activity whose own work outlives
    // the sheet still reports through it.
    struct Outcome {
        CompletionWithItemsHandler completion;
        bool finished = false;
        void finish(const std::optional<std::string>& type, bool completed, const std::vector<std::any>& items,
                    const std::optional<fnd::Error>& error);
    };

    void finish(const std::optional<std::string>& type, bool completed, std::vector<std::any> items,
                std::optional<fnd::Error> error);
    // Shows (or takes away) the indicator on the entry of `activity` while its items are made.
    void showPreparing(const ActivityRef& activity);
    void endPreparing();

    std::vector<std::any> activityItems_;
    std::vector<ActivityRef> applicationActivities_;
    std::vector<ActivityRef> systemActivities_;
    bool systemActivitiesMade_ = false;
    std::vector<std::string> excludedActivityTypes_;
    std::shared_ptr<Outcome> outcome_ = std::make_shared<Outcome>();
    ActivityRef running_;
    // The entries' buttons with their activities, and the indicator shown while items are made.
    std::vector<std::pair<std::weak_ptr<Activity>, std::shared_ptr<Button>>> buttons_;
    std::shared_ptr<ActivityIndicatorView> preparing_;
};

} // namespace ui
