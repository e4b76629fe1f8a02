// AlertView and ActionSheet: the older alert and action-sheet views. Each keeps a list of button titles with the
// indexes of its cancel (and, for a sheet, destructive) button, and tells a delegate which button was tapped and
// when it presents and dismisses. Shown, each stands in a window of its own that the application lists, so that
// code can find every alert and sheet on screen by searching the application's windows. On a tablet an action
// sheet is a popover: beside its anchor with an arrow pointing at it, over an undimmed screen, without its cancel
// button; a tap outside it clicks the cancel index. A shown alert or sheet keeps itself (and its window) alive until
// it is dismissed; its delegate is held weakly. Main queue only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UI/BarButtonItem.h"
#include "UI/Button.h"
#include "UI/Label.h"
#include "UI/Window.h"

namespace ui {

class AlertView;
class ActionSheet;

// The window level of alerts and sheets: above normal windows.
inline constexpr double kWindowLevelAlert = 2000;

// What alerts and sheets share: titles and buttons, showing in an own window, dismissal.
class ButtonListView : public View {
public:
    static constexpr long kNoButton = -1;

    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> t);
    // Adds a button and answers its index.
    long addButtonWithTitle(const std::string& title);
    long numberOfButtons() const { return long(titles_.size()); }
    std::optional<std::string> buttonTitleAtIndex(long index) const;
    long cancelButtonIndex() const { return cancelIndex_; }
    void setCancelButtonIndex(long i) { cancelIndex_ = i; }
    long firstOtherButtonIndex() const;
    bool isVisible() const { return window_ != nullptr; }
    // The button views, by index, once shown.
    const std::vector<std::shared_ptr<Button>>& buttons() const { return buttons_; }

    // As a tap on the button: the delegate hears the click, then the alert or sheet is dismissed with it.
    void clickButtonAtIndex(long index);
    // Dismisses without a click (the delegate hears will- and did-dismiss with the index).
    void dismissWithClickedButtonIndex(long index, bool animated);

    // Every alert or sheet of this class shown in the application's windows, back to front.
    template <class T> static std::vector<std::shared_ptr<T>> visibleInApplicationWindows();

protected:
    explicit ButtonListView(std::optional<std::string> title) : View(Rect()), title_(std::move(title)) {}
    // Shows the view in a new window covering the main screen, placed by frameInWindow.
    void showInOwnWindow(bool animated);
    virtual Rect frameInWindow(const Rect& windowBounds) = 0;
    virtual void notifyClicked(long index) = 0;
    virtual void notifyPresent(bool will) = 0;
    virtual void notifyDismiss(long index, bool will) = 0;
    // Whether the button has a row (all do, but a tablet sheet's cancel button).
    virtual bool showsButtonAtIndex(long) const { return true; }
    // Whether the screen behind is dimmed.
    virtual bool dimsScreen() const { return true; }
    // A tap in the window outside the view.
    virtual void tappedOutside() {}
    // Called once the view stands in its window, to add what goes around it.
    virtual void didShowInWindow(Window&) {}
    // The height above the first button row: the title's band (and what a subclass shows under it).
    virtual double headerHeight(double width) const;
    void rebuildButtons();
    // The number of buttons with a row.
    long numberOfShownButtons() const;

    std::vector<std::string> titles_;
    long cancelIndex_ = kNoButton;
    std::vector<std::shared_ptr<Button>> buttons_;
    std::shared_ptr<Label> titleLabel_;

private:
    std::optional<std::string> title_;
    std::shared_ptr<Window> window_;
    // The key window before this one was shown, made key again when it goes.
    std::weak_ptr<Window> previousKeyWindow_;
};

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void clickedButtonAtIndex(AlertView&, long /*index*/) {}
    virtual void willPresentAlertView(AlertView&) {}
    virtual void didPresentAlertView(AlertView&) {}
    virtual void willDismissWithButtonIndex(AlertView&, long /*index*/) {}
    virtual void didDismissWithButtonIndex(AlertView&, long /*index*/) {}
};

enum class AlertViewStyle { Default = 0, SecureTextInput = 1, PlainTextInput = 2, LoginAndPasswordInput = 3 };

class AlertView : public ButtonListView {
public:
    // The cancel button (when given) comes first, then the others in order.
    AlertView(std::optional<std::string> title, std::optional<std::string> message,
              const std::shared_ptr<AlertViewDelegate>& delegate, std::optional<std::string> cancelButtonTitle,
              std::vector<std::string> otherButtonTitles = {});

    const std::optional<std::string>& message() const { return message_; }
    void setMessage(std::optional<std::string> m) { message_ = std::move(m); }
    std::shared_ptr<AlertViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<AlertViewDelegate>& d) { delegate_ = d; }
    AlertViewStyle alertViewStyle() const { return style_; }
    void setAlertViewStyle(AlertViewStyle s) { style_ = s; }

    void show();

protected:
    // A white plate with rounded corners: the title, the message under it (wrapped), then the buttons.
    Rect frameInWindow(const Rect& windowBounds) override;
    double headerHeight(double width) const override;
    void didShowInWindow(Window& window) override;
    void notifyClicked(long index) override;
    void notifyPresent(bool will) override;
    void notifyDismiss(long index, bool will) override;

private:
    // The message's height at a width of the alert, without its margins.
    double messageHeight(double width) const;

    std::optional<std::string> message_;
    std::shared_ptr<Label> messageLabel_;
    std::weak_ptr<AlertViewDelegate> delegate_;
    AlertViewStyle style_ = AlertViewStyle::Default;
};

class ActionSheetDelegate {
public:
    virtual ~ActionSheetDelegate() = default;
    virtual void clickedButtonAtIndex(ActionSheet&, long /*index*/) {}
    virtual void willPresentActionSheet(ActionSheet&) {}
    virtual void didPresentActionSheet(ActionSheet&) {}
    virtual void willDismissWithButtonIndex(ActionSheet&, long /*index*/) {}
    virtual void didDismissWithButtonIndex(ActionSheet&, long /*index*/) {}
};

class ActionSheet : public ButtonListView {
public:
    // Buttons in order: destructive (when given), the others, then cancel (when given).
    ActionSheet(std::optional<std::string> title, const std::shared_ptr<ActionSheetDelegate>& delegate,
                std::optional<std::string> cancelButtonTitle, std::optional<std::string> destructiveButtonTitle,
                std::vector<std::string> otherButtonTitles = {});

    std::shared_ptr<ActionSheetDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<ActionSheetDelegate>& d) { delegate_ = d; }
    long destructiveButtonIndex() const { return destructiveIndex_; }
    void setDestructiveButtonIndex(long i) { destructiveIndex_ = i; }

    // Every form shows the sheet along the bottom of the screen; the anchor is recorded for the caller.
    void showInView(View* view);
    void showFromRect(const Rect& rect, View* view, bool animated);
    void showFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, bool animated);
    void showFromToolbar(View* toolbar);
    const Rect& anchorRect() const { return anchorRect_; }
    // On a tablet: the side of the sheet its arrow stands on once shown (kPopoverArrowDirectionUnknown when the
    // sheet stands in the middle of its anchor, without an arrow).
    std::uint32_t arrowDirection() const { return arrow_; }

protected:
    Rect frameInWindow(const Rect& windowBounds) override;
    void notifyClicked(long index) override;
    void notifyPresent(bool will) override;
    void notifyDismiss(long index, bool will) override;
    bool showsButtonAtIndex(long index) const override;
    bool dimsScreen() const override { return !isPopover(); }
    void tappedOutside() override;
    void didShowInWindow(Window& window) override;

private:
    static bool isPopover();
    std::weak_ptr<ActionSheetDelegate> delegate_;
    long destructiveIndex_ = kNoButton;
    Rect anchorRect_;
    std::uint32_t arrow_ = 0xFFFFFFFF;
};

std::vector<View*> visibleButtonListViews();

template <class T> std::vector<std::shared_ptr<T>> ButtonListView::visibleInApplicationWindows() {
    std::vector<std::shared_ptr<T>> out;
    for (View* v : visibleButtonListViews()) {
        if (auto* t = dynamic_cast<T*>(v)) {
            out.push_back(std::static_pointer_cast<T>(t->sharedView()));
        }
    }
    return out;
}

} // namespace ui
