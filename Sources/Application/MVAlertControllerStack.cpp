#include "MVAlertControllerStack.h"

MVAlertControllerStack& MVAlertControllerStack::sharedStack() {
    static MVAlertControllerStack* stack = new MVAlertControllerStack();
    return *stack;
}

void MVAlertControllerStack::ex_presentAnimated(std::shared_ptr<MVAlertController> alert, bool,
                                                std::function<void()> completion) {
    alerts_.push_back(std::move(alert));
    if (completion) {
        completion();
    }
}

bool MVAlertControllerStack::answerOldestAlert(std::size_t index) {
    if (alerts_.empty() || index >= alerts_.front()->actions.size()) {
        return false;
    }
    const auto alert = alerts_.front();
    alerts_.erase(alerts_.begin());
    const MVAlertAction& action = alert->actions[index];
    if (action.handler) {
        action.handler(action);
    }
    return true;
}
