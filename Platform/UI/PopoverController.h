// PopoverController: the older popover interface: it shows a content controller in a popover anchored on a
// rectangle of a view or on a bar item, through the popover presentation of the controller at the top of the
// anchor window's presentation chain. It tells its delegate when a tap outside is about to dismiss the popover
// and when it did. The popover controller owns its content controller; its delegate is held weakly. Main queue
// only.
#pragma once

#include <memory>
#include <vector>

#include "UI/BarButtonItem.h"
#include "UI/Presentation.h"
#include "UI/ViewController.h"

namespace ui {

class PopoverController;

class PopoverControllerDelegate {
public:
    virtual ~PopoverControllerDelegate() = default;
    virtual bool popoverControllerShouldDismissPopover(PopoverController&) { return true; }
    virtual void popoverControllerDidDismissPopover(PopoverController&) {}
};

class PopoverController : public fnd::Object {
public:
    explicit PopoverController(ViewControllerRef contentViewController);
    ~PopoverController() override;

    const ViewControllerRef& contentViewController() const { return content_; }
    void setContentViewController(ViewControllerRef c, bool animated = false);
    Size popoverContentSize() const { return content_ ? content_->preferredContentSize() : Size(); }
    void setPopoverContentSize(Size s, bool animated = false);
    bool isPopoverVisible() const;
    std::uint32_t popoverArrowDirection() const;
    const std::vector<ViewRef>& passthroughViews() const { return passthroughViews_; }
    void setPassthroughViews(std::vector<ViewRef> v) { passthroughViews_ = std::move(v); }
    std::shared_ptr<PopoverControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<PopoverControllerDelegate>& d) { delegate_ = d; }

    // A view outside any window, or one whose window has no root controller, shows nothing.
    void presentPopoverFromRect(const Rect& rect, View* view, std::uint32_t arrowDirections, bool animated);
    void presentPopoverFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, std::uint32_t arrowDirections,
                                         bool animated);
    // Dismisses without telling the delegate, as code-driven dismissals do.
    void dismissPopoverAnimated(bool animated);

private:
    class Bridge;
    void present(View* anchorView, const Rect& rect, const std::shared_ptr<BarButtonItem>& item, std::uint32_t arrows,
                 bool animated);

    ViewControllerRef content_;
    std::vector<ViewRef> passthroughViews_;
    std::weak_ptr<PopoverControllerDelegate> delegate_;
    std::shared_ptr<Bridge> bridge_;
};

} // namespace ui
