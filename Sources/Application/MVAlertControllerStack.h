// MVAlertControllerStack (least form): the queue through which alerts are shown. Until the interface has alerts it
// records each alert it is asked to present, in order, and a test or the headless program answers one by running
// an action's handler. One shared stack for the process; main queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class MVAlertActionStyle { Default = 0, Cancel = 1, Destructive = 2 };
enum class MVAlertControllerStyle { ActionSheet = 0, Alert = 1 };

struct MVAlertAction {
    std::string title;
    MVAlertActionStyle style = MVAlertActionStyle::Default;
    std::function<void(const MVAlertAction&)> handler;

    static MVAlertAction ex_actionWithTitle(std::string title, MVAlertActionStyle style,
                                            std::function<void(const MVAlertAction&)> handler = nullptr) {
        return {std::move(title), style, std::move(handler)};
    }
};

struct MVAlertController {
    std::optional<std::string> title;
    std::optional<std::string> message;
    MVAlertControllerStyle preferredStyle = MVAlertControllerStyle::Alert;
    std::vector<MVAlertAction> actions;
};

class MVAlertControllerStack {
public:
    static MVAlertControllerStack& sharedStack();

    // Records the alert (the stand-in shows nothing) and calls the completion at once.
    void ex_presentAnimated(std::shared_ptr<MVAlertController> alert, bool animated,
                            std::function<void()> completion = nullptr);
    const std::vector<std::shared_ptr<MVAlertController>>& presentedAlerts() const { return alerts_; }
    // Runs the handler of the action at `index` of the oldest alert still shown and removes that alert.
    // False when no alert is shown or the index is out of range.
    bool answerOldestAlert(std::size_t index);
    void removeAllForTesting() { alerts_.clear(); }

private:
    std::vector<std::shared_ptr<MVAlertController>> alerts_;
};
