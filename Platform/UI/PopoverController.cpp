/*
 * Shows a content controller as a popover by setting up its popover presentation controller and
 * presenting it from the topmost controller of the anchor's window. Both public present methods
 * end in present(), which does nothing unless there is content, an anchor in a window with a root
 * controller, and no popover already visible. Whether the popover is visible is not stored but
 * read from the content controller each time.
 */
#include "UI/PopoverController.h"

#include "UI/Window.h"

namespace ui {

// Relays the popover presentation's delegate questions to the popover controller's delegate.
class PopoverController::Bridge : public PopoverPresentationControllerDelegate {
public:
    explicit Bridge(PopoverController* owner) : owner_(owner) {}
    // Answers None whatever the traits, asking that the popover not be adapted to another style.
    ModalPresentationStyle adaptivePresentationStyleForPresentationController(PresentationController&,
                                                                              const TraitCollection&) override {
        return ModalPresentationStyle::None;
    }
    // With no owner or no delegate the popover may be dismissed.
    bool popoverPresentationControllerShouldDismissPopover(PopoverPresentationController&) override {
        auto d = owner_ ? owner_->delegate() : nullptr;
        return !d || d->popoverControllerShouldDismissPopover(*owner_);
    }
    void popoverPresentationControllerDidDismissPopover(PopoverPresentationController&) override {
        if (auto d = owner_ ? owner_->delegate() : nullptr) {
            d->popoverControllerDidDismissPopover(*owner_);
        }
    }
    PopoverController* owner_;
};

PopoverController::PopoverController(ViewControllerRef contentViewController)
    : content_(std::move(contentViewController)), bridge_(std::make_shared<Bridge>(this)) {}

// The bridge is shared and may outlive this object, so its plain pointer back is cleared; its
// methods check for null.
PopoverController::~PopoverController() {
    bridge_->owner_ = nullptr;
}

void PopoverController::setContentViewController(ViewControllerRef c, bool) {
    content_ = std::move(c);
}

// The size is kept by the content controller, not here, so it goes to the content set at the time
// of the call.
void PopoverController::setPopoverContentSize(Size s, bool) {
    if (content_) {
        content_->setPreferredContentSize(s);
    }
}

// A popover on its way out already counts as not visible, so a second call to dismiss it does
// nothing.
bool PopoverController::isPopoverVisible() const {
    return content_ && content_->presentingViewController() && !content_->isBeingDismissed();
}

std::uint32_t PopoverController::popoverArrowDirection() const {
    auto* pc = content_ ? dynamic_cast<PopoverPresentationController*>(content_->presentationController()) : nullptr;
    return pc && content_->presentingViewController() ? pc->arrowDirection() : kPopoverArrowDirectionUnknown;
}

void PopoverController::presentPopoverFromRect(const Rect& rect, View* view, std::uint32_t arrowDirections,
                                               bool animated) {
    present(view, rect, nullptr, arrowDirections, animated);
}

void PopoverController::presentPopoverFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item,
                                                        std::uint32_t arrowDirections, bool animated) {
    // An item without a view gives a null anchor, at which present() returns.
    auto v = item ? item->view() : nullptr;
    present(v.get(), v ? v->bounds() : Rect(), item, arrowDirections, animated);
}

void PopoverController::present(View* anchorView, const Rect& rect, const std::shared_ptr<BarButtonItem>& item,
                                std::uint32_t arrows, bool animated) {
    if (!content_ || !anchorView || !anchorView->window() || isPopoverVisible()) {
        return;
    }
    auto root = anchorView->window()->rootViewController();
    if (!root) {
        return;
    }
    // Walks to the end of the chain of presented controllers, as one that is already presenting
    // cannot present another. If the root presents A and A presents B, the popover comes from B.
    ViewController* top = root.get();
    while (top->presentedViewController()) {
        top = top->presentedViewController();
    }
    // Set before the next line asks for the presentation controller that goes with this style.
    content_->setModalPresentationStyle(ModalPresentationStyle::Popover);
    auto* pc = content_->popoverPresentationController();
    if (item) {
        pc->setBarButtonItem(item);
    } else {
        pc->setSourceView(anchorView->sharedView());
        pc->setSourceRect(rect);
    }
    pc->setPermittedArrowDirections(arrows);
    pc->setPassthroughViews(passthroughViews_);
    pc->setDelegate(bridge_);
    top->presentViewController(content_, animated);
}

void PopoverController::dismissPopoverAnimated(bool animated) {
    if (isPopoverVisible()) {
        content_->dismissViewControllerAnimated(animated);
    }
}

} // namespace ui
