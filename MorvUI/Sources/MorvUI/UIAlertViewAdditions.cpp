/*
 * Connects callbacks to alerts and action sheets, and finds or dismisses those on screen. Setting
 * a callback wraps it in a delegate object, stores that object on the alert or sheet as an
 * associated object and makes it the delegate; a tap runs the callback and then undoes both. The
 * searches walk view trees from a given list or from the application's windows, and counting,
 * finding and dismissing share that walk. The photo access alert is built on the same callback
 * path.
 */
#include "MorvUI/UIAlertViewAdditions.h"

#include "BundleAdditions.h"
#include "Foundation/Error.h"
#include "MorvUI/MVImagePickerGridSupport.h"
#include "ObjectAdditions.h"
#include "Photos/PhotoLibrary.h"
#include "UI/Application.h"
#include "UI/Window.h"

using namespace ui;

namespace {

// Storing, reading and clearing must all use this one key; sheets and alerts can share it because
// the slot belongs to the individual object.
constexpr const char* kAlertDelegateKey = "ex_delegate";

// The pointers don't own the windows, so the list is meant for immediate use and not for keeping.
std::vector<View*> applicationWindows() {
    std::vector<View*> views;
    for (Window* window : Application::sharedApplication().windows()) {
        views.push_back(window);
    }
    return views;
}

// Every view of class T among `views` and beneath them, depth first; a match's own subviews are not searched.
// With `firstOnly` the search stops at the first match.
template <typename T> void collect(const std::vector<View*>& views, std::vector<T*>& found, bool firstOnly) {
    for (View* view : views) {
        // `found` is shared by all levels of the recursion, so a match deep in the tree also stops
        // each outer loop at its next step. For the same reason it must be empty on entry when
        // `firstOnly` is set, or nothing is searched.
        if (firstOnly && !found.empty()) {
            return;
        }
        if (!view) {
            continue;
        }
        // The cast also accepts subclasses of T.
        if (auto* match = dynamic_cast<T*>(view)) {
            found.push_back(match);
            continue;
        }
        // Plain pointers are copied out to fit the parameter type; the tree must not change while
        // the search runs.
        std::vector<View*> subviews;
        for (const auto& sub : view->subviews()) {
            subviews.push_back(sub.get());
        }
        collect(subviews, found, firstOnly);
    }
}

template <typename T> std::vector<T*> allOf(const std::vector<View*>& views) {
    std::vector<T*> found;
    collect(views, found, false);
    return found;
}

// Works in two passes: all matches are gathered before the first dismissal, so the tree isn't
// altered while it is being walked.
template <typename T> void dismissAll(const std::vector<View*>& views, bool animated) {
    // Keep each one alive while it is dismissed: dismissal takes it out of the tree that holds it.
    std::vector<ViewRef> kept;
    for (T* match : allOf<T>(views)) {
        kept.push_back(match->sharedView());
    }
    for (const auto& view : kept) {
        // The downcast holds because `kept` is filled from allOf<T> alone.
        auto& list = static_cast<T&>(*view);
        // Each one gets its own cancel index: with cancel buttons at 2 and 0, the first is
        // dismissed with 2 and the second with 0.
        list.dismissWithClickedButtonIndex(list.cancelButtonIndex(), animated);
    }
}

} // namespace

// Returns a copy, so the caller runs it after the lock is released. A handler that calls
// setHandler() therefore doesn't block on the mutex.
std::function<void(long)> EXActionSheetHandlerDelegate::handler() const {
    std::lock_guard lock(mutex_);
    return handler_;
}

void EXActionSheetHandlerDelegate::setHandler(std::function<void(long)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void EXActionSheetHandlerDelegate::clickedButtonAtIndex(ActionSheet& sheet, long index) {
    // Hold on to this object: clearing the associated slot below releases the sheet's reference.
    auto keep = ex_associatedObjectForKey<EXActionSheetHandlerDelegate>(sheet, kAlertDelegateKey);
    // An empty handler is skipped, but the sheet is still detached below. The handler runs before
    // that, so the sheet still has its delegate meanwhile and a call to ex_setCompletionHandler on
    // it from inside would raise.
    if (auto h = handler()) {
        h(index);
    }
    // With the delegate gone, ex_setCompletionHandler accepts this sheet again.
    sheet.setDelegate(nullptr);
    ex_unsetAssociatedObjectForKey(sheet, kAlertDelegateKey);
}

void EXUIAlertViewDelegate::clickedButtonAtIndex(AlertView& alert, long index) {
    // As with the sheet, the slot may hold the last reference, and the object must outlive its own
    // method.
    auto keep = ex_associatedObjectForKey<EXUIAlertViewDelegate>(alert, kAlertDelegateKey);
    if (block) {
        block(index);
    }
    alert.setDelegate(nullptr);
    ex_unsetAssociatedObjectForKey(alert, kAlertDelegateKey);
}

// ---- Action sheets -------------------------------------------------------------------------------------------------

void ex_setCompletionHandler(ActionSheet& sheet, std::function<void(long)> handler) {
    // Both checks come before anything is created or attached, so a refused call leaves the sheet
    // as it was. With a delegate present and no handler, this first error is the one raised.
    if (sheet.delegate() != nullptr) {
        throw fnd::Exception(fnd::kInternalInconsistencyException, "self.delegate != nil");
    }
    if (!handler) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "handler == nil");
    }
    auto delegate = std::make_shared<EXActionSheetHandlerDelegate>();
    delegate->setHandler(std::move(handler));
    // The association keeps the delegate object alive once the local pointer is gone at the end of
    // this function.
    ex_setStrongAssociatedObject(sheet, delegate, kAlertDelegateKey);
    sheet.setDelegate(delegate);
}

// This and the next two functions attach the handler first: if that raises, the sheet is not
// shown, and a tap can't come before its handler is in place.
void ex_showInView(ActionSheet& sheet, View* view, std::function<void(long)> handler) {
    ex_setCompletionHandler(sheet, std::move(handler));
    sheet.showInView(view);
}

void ex_showFromRect(ActionSheet& sheet, const Rect& rect, View* view, bool animated,
                     std::function<void(long)> handler) {
    ex_setCompletionHandler(sheet, std::move(handler));
    sheet.showFromRect(rect, view, animated);
}

void ex_showFromBarButtonItem(ActionSheet& sheet, const std::shared_ptr<BarButtonItem>& item, bool animated,
                              std::function<void(long)> handler) {
    ex_setCompletionHandler(sheet, std::move(handler));
    sheet.showFromBarButtonItem(item, animated);
}

long ex_numberOfDisplayedActionSheets() {
    return ex_numberOfDisplayedActionSheets(applicationWindows());
}

// Nothing is deduplicated, so passing a view together with one of its ancestors counts a sheet
// beneath both twice.
long ex_numberOfDisplayedActionSheets(const std::vector<View*>& views) {
    return long(allOf<ActionSheet>(views).size());
}

ActionSheet* ex_displayedActionSheet() {
    return ex_displayedActionSheet(applicationWindows());
}

// The result is a plain pointer that doesn't keep the sheet alive, or null when there is none.
// With several sheets, the earlier entry in `views` wins.
ActionSheet* ex_displayedActionSheet(const std::vector<View*>& views) {
    std::vector<ActionSheet*> found;
    collect(views, found, true);
    return found.empty() ? nullptr : found.front();
}

void ex_dismissAllDisplayedActionSheets() {
    ex_dismissAllDisplayedActionSheetsAnimated(false);
}

void ex_dismissAllDisplayedActionSheetsAnimated(bool animated) {
    ex_dismissAllActionSheets(applicationWindows(), animated);
}

void ex_dismissAllActionSheets(const std::vector<View*>& views, bool animated) {
    dismissAll<ActionSheet>(views, animated);
}

// ---- Alerts --------------------------------------------------------------------------------------------------------

void ex_setCompletionBlock(AlertView& alert, std::function<void(long)> block) {
    auto delegate = std::make_shared<EXUIAlertViewDelegate>();
    // An empty block is accepted here; a tap then only detaches the delegate.
    delegate->block = std::move(block);
    ex_setStrongAssociatedObject(alert, delegate, kAlertDelegateKey);
    alert.setDelegate(delegate);
}

void ex_showWithCompletionHandler(AlertView& alert, std::function<void(long)> block) {
    if (block) {
        ex_setCompletionBlock(alert, std::move(block));
    }
    alert.show();
}

long ex_numberOfDisplayedAlertViews() {
    return ex_numberOfDisplayedAlertViews(applicationWindows());
}

long ex_numberOfDisplayedAlertViews(const std::vector<View*>& views) {
    return long(allOf<AlertView>(views).size());
}

void ex_dismissAllDisplayedAlertViews() {
    ex_dismissAllAlertViews(applicationWindows(), false);
}

void ex_dismissAllAlertViews(const std::vector<View*>& views, bool animated) {
    dismissAll<AlertView>(views, animated);
}

void ex_showPhotoAccessAlertWithCompletionHandler(std::function<void(bool)> handler) {
    std::string message = mv_imagePickerLocalizedString("alert_photoaccess_msg");
    // Only the first placeholder is replaced, and a text without one is used as it is. If
    // ex_name() has no value, "%@" becomes "Vindel".
    if (const auto at = message.find("%@"); at != std::string::npos) {
        message.replace(at, 2, ex_name().value_or("Vindel"));
    }
    auto alert = View::make<AlertView>(mv_imagePickerLocalizedString("alert_photoaccess_title"), message, nullptr,
                                       mv_imagePickerLocalizedString("OK"));
    // The wrapper owns the handler until the tap and is itself never empty, so a missing handler
    // has to be caught inside it. The button index is ignored, since there is just the one button.
    ex_showWithCompletionHandler(*alert, [handler = std::move(handler)](long) {
        if (!handler) {
            return;
        }
        using photos::AuthorizationStatus;
        const auto status = photos::PhotoLibrary::authorizationStatus();
        handler(status == AuthorizationStatus::NotDetermined || status == AuthorizationStatus::Authorized);
    });
}
