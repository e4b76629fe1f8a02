// Block-based older alerts and action sheets: a small delegate object that carries the block and that the alert
// or sheet keeps alive under "ex_delegate" until a button is tapped, and searches of views (the application's
// windows by default) that count, find and dismiss the alerts or sheets shown there. Main queue only.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "UI/AlertView.h"

// Carries the block of an action sheet; releases itself from the sheet after the first tap.
class EXActionSheetHandlerDelegate : public ui::ActionSheetDelegate {
public:
    std::function<void(long)> handler() const;
    void setHandler(std::function<void(long)> handler);
    void clickedButtonAtIndex(ui::ActionSheet& sheet, long index) override;

private:
    mutable std::mutex mutex_;
    std::function<void(long)> handler_;
};

// Carries the block of an alert; releases itself from the alert after the first tap.
class EXUIAlertViewDelegate : public ui::AlertViewDelegate {
public:
    std::function<void(long)> block;
    void clickedButtonAtIndex(ui::AlertView& alert, long index) override;
};

// ---- Action sheets -------------------------------------------------------------------------------------------------

// Makes the sheet report its tapped button to `handler`. A sheet that already has a delegate raises
// "self.delegate != nil"; a missing handler raises "handler == nil".
void ex_setCompletionHandler(ui::ActionSheet& sheet, std::function<void(long)> handler);
void ex_showInView(ui::ActionSheet& sheet, ui::View* view, std::function<void(long)> handler);
void ex_showFromRect(ui::ActionSheet& sheet, const ui::Rect& rect, ui::View* view, bool animated,
                     std::function<void(long)> handler);
void ex_showFromBarButtonItem(ui::ActionSheet& sheet, const std::shared_ptr<ui::BarButtonItem>& item, bool animated,
                              std::function<void(long)> handler);

// Searches of views, depth first in order; an action sheet is a match and its own subviews are not searched.
// Without views given, the application's windows are searched.
long ex_numberOfDisplayedActionSheets();
long ex_numberOfDisplayedActionSheets(const std::vector<ui::View*>& views);
ui::ActionSheet* ex_displayedActionSheet();
ui::ActionSheet* ex_displayedActionSheet(const std::vector<ui::View*>& views);
// Dismisses each sheet found with its own cancel button's index.
void ex_dismissAllDisplayedActionSheets();
void ex_dismissAllDisplayedActionSheetsAnimated(bool animated);
void ex_dismissAllActionSheets(const std::vector<ui::View*>& views, bool animated);

// ---- Alerts --------------------------------------------------------------------------------------------------------

// Makes the alert report its tapped button to `block`, replacing any delegate; no checks.
void ex_setCompletionBlock(ui::AlertView& alert, std::function<void(long)> block);
// Sets the block when one is given (an existing delegate stays otherwise), then shows the alert.
void ex_showWithCompletionHandler(ui::AlertView& alert, std::function<void(long)> block);
long ex_numberOfDisplayedAlertViews();
long ex_numberOfDisplayedAlertViews(const std::vector<ui::View*>& views);
void ex_dismissAllDisplayedAlertViews();
void ex_dismissAllAlertViews(const std::vector<ui::View*>& views, bool animated);

// ---- Photo access --------------------------------------------------------------------------------------------------

// Tells the user that the photo library cannot be reached, in an alert with one OK button. After the tap the
// handler, when given, hears whether access may still be had: YES while the status is not determined or authorised,
// NO when it is restricted or denied (read at the tap).
void ex_showPhotoAccessAlertWithCompletionHandler(std::function<void(bool)> handler);
