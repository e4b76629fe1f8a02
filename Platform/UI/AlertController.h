// AlertController: a controller that shows a title, a message, optional text fields and a list of actions, as an
// alert (a 270-point box centred over a dimmed screen) or as an action sheet (at the bottom of a phone's screen,
// in a popover on a tablet). Tapping an action dismisses the controller and then runs the action's handler. It
// sets up its own presentation when it is presented. Actions are shared objects that the controller owns.
// The look is the platform's: a rounded, light plate; the title and message above the text fields, which sit in a
// white box with a thin border and hairlines between them; a hairline between the message and the buttons and
// between the buttons themselves. An alert with two actions shows them side by side (cancel on the left); other
// alerts and sheets list them in rows with cancel last and bold. A phone's sheet shows cancel on a plate of its
// own below the others; a tablet's sheet, which is a popover, shows no cancel row at all: a tap outside the
// popover cancels it, running the cancel action's handler. Main queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UI/Button.h"
#include "UI/Label.h"
#include "UI/Presentation.h"
#include "UI/TextField.h"
#include "UI/ViewController.h"

namespace ui {

enum class AlertControllerStyle { ActionSheet = 0, Alert = 1 };
enum class AlertActionStyle { Default = 0, Cancel = 1, Destructive = 2 };

class AlertAction : public fnd::Object {
public:
    using Handler = std::function<void(AlertAction&)>;
    AlertAction(std::optional<std::string> title, AlertActionStyle style, Handler handler)
        : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}
    static std::shared_ptr<AlertAction> actionWithTitle(std::optional<std::string> title, AlertActionStyle style,
                                                        Handler handler) {
        return std::make_shared<AlertAction>(std::move(title), style, std::move(handler));
    }

    const std::optional<std::string>& title() const { return title_; }
    AlertActionStyle style() const { return style_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; }
    const Handler& handler() const { return handler_; }

private:
    std::optional<std::string> title_;
    AlertActionStyle style_;
    Handler handler_;
    bool enabled_ = true;
};
using AlertActionRef = std::shared_ptr<AlertAction>;

class AlertController : public ViewController {
public:
    static constexpr double kAlertWidth = 270, kButtonHeight = 44;

    AlertController(std::optional<std::string> title, std::optional<std::string> message, AlertControllerStyle style);
    static std::shared_ptr<AlertController> alertControllerWithTitle(std::optional<std::string> title,
                                                                     std::optional<std::string> message,
                                                                     AlertControllerStyle style) {
        return std::make_shared<AlertController>(std::move(title), std::move(message), style);
    }

    const std::optional<std::string>& message() const { return message_; }
    void setMessage(std::optional<std::string> m);
    AlertControllerStyle preferredStyle() const { return style_; }

    // At most one cancel action: a second raises.
    void addAction(const AlertActionRef& action);
    const std::vector<AlertActionRef>& actions() const { return actions_; }
    const AlertActionRef& preferredAction() const { return preferredAction_; }
    void setPreferredAction(AlertActionRef a) { preferredAction_ = std::move(a); }
    // The default button, drawn bold and taken by Return: the preferred action; else the only action; else, for an
    // alert that asks for text, its only action of the default style (what the text is asked for); else the cancel
    // action. Null when none of these is there.
    AlertActionRef defaultAction() const;
    // The button Escape takes: the cancel action; else the only action (an alert that just tells something).
    AlertActionRef escapeAction() const;
    // Text fields are for alerts only: adding one to an action sheet raises. Return in a field performs the default
    // action, unless the configuration gave the field a Return of its own (an editing-did-end-on-exit target).
    void addTextFieldWithConfigurationHandler(std::function<void(TextField&)> configure);
    const std::vector<std::shared_ptr<TextField>>& textFields() const { return textFields_; }

    // What a tap on the action's button does: dismisses the controller (animated) and then runs the handler.
    // Disabled actions do nothing.
    void performAction(const AlertActionRef& action);
    // The button that shows an action, once the view is loaded.
    std::shared_ptr<Button> buttonForAction(const AlertAction* action) const;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

private:
    class Presenter;
    class PopoverCancel;
    class RootView;
    // Measures the content at its preferred width and places it for the view's width.
    void layoutContent();
    // Places everything for a width and answers the height it takes.
    double arrange(double width);
    // The width the controller asks for: the alert's 270 points, or 304 for a sheet.
    double preferredWidth() const;
    // Whether the cancel action has a button: not in a sheet shown as a popover.
    bool showsCancelButton() const;
    // The actions' indexes in the order their buttons stand.
    std::vector<std::size_t> buttonOrder() const;
    void runCancelAction();
    // Enables the buttons as their actions are and makes the preferred (or else the cancel) one bold.
    void styleButtons();

    std::optional<std::string> message_;
    AlertControllerStyle style_;
    std::vector<AlertActionRef> actions_;
    AlertActionRef preferredAction_;
    std::vector<std::shared_ptr<TextField>> textFields_;
    std::vector<std::shared_ptr<Button>> buttons_;
    std::shared_ptr<Label> titleLabel_, messageLabel_;
    // The plates behind the content and behind a phone sheet's cancel button, the box of the text fields, and
    // the hairlines between the parts.
    ViewRef plate_, cancelPlate_, fieldsBox_;
    std::vector<ViewRef> hairlines_;
    std::shared_ptr<PopoverCancel> popoverCancel_;
    std::shared_ptr<ViewControllerTransitioningDelegate> presenter_;
    bool acting_ = false;
};
using AlertControllerRef = std::shared_ptr<AlertController>;

} // namespace ui
