/*
 * Builds bar button items and reaches through an item to the view that displays it. ex_contentView
 * is the one lookup that the gesture and popover functions start from. Finding, replacing and
 * removing a recognizer go by a string attached to the recognizer itself, so no separate table has
 * to be kept in step with the view. The popover functions anchor on the view's bounds and fall
 * back to the item when it has no view.
 */
#include "MorvUI/UIBarButtonItemAdditions.h"

#include "EXDebug.h"
#include "ObjectAdditions.h"
#include "UI/Button.h"

using namespace ui;

namespace {

constexpr const char* kGestureIdentifierKey = "ex_isCustomGesture";

// Gives a copy of the attached string, or nullopt for a recognizer that carries none, such as one
// added to the view by other means.
std::optional<std::string> identifierOf(const GestureRecognizer& recognizer) {
    auto tag = ex_associatedObjectForKey<std::string>(recognizer, kGestureIdentifierKey);
    return tag ? std::optional<std::string>(*tag) : std::nullopt;
}

} // namespace

std::shared_ptr<BarButtonItem> ex_barButtonWithFixedWidth(double width) {
    auto item = BarButtonItem::make(BarButtonSystemItem::FixedSpace);
    item->setWidth(width);
    return item;
}

std::shared_ptr<BarButtonItem> ex_plainBarButtonItemWithImage(const ImagePtr& image, const EdgeInsets& imageInsets,
                                                              const std::shared_ptr<void>& target,
                                                              ControlAction action) {
    auto button = Button::buttonWithType(ButtonType::System);
    // A null image is accepted: the default Size stands in for it and the pointer is not followed.
    // An image of 20 by 22 gives a button of 28 by 22.
    const Size size = image ? image->size() : Size();
    button->setFrame(Rect(0, 0, size.width + 8, size.height));
    button->setAutoresizingMask(kAutoresizingFlexibleLeftMargin | kAutoresizingFlexibleRightMargin |
                                kAutoresizingFlexibleTopMargin | kAutoresizingFlexibleBottomMargin);
    button->setImageEdgeInsets(imageInsets);
    button->setImage(image, kControlStateNormal);
    // With an empty action the button is still built and shown, but no target is registered for
    // touches.
    if (action) {
        button->addTarget(target, std::move(action), kControlEventTouchUpInside);
    }
    return BarButtonItem::make(ViewRef(button));
}

std::shared_ptr<BarButtonItem>
ex_plainBarButtonItemWithImage(const ImagePtr& image, const std::shared_ptr<void>& target, ControlAction action) {
    return ex_plainBarButtonItemWithImage(image, EdgeInsets(), target, std::move(action));
}

ViewRef ex_contentView(const BarButtonItem& item) {
    return item.view();
}

std::shared_ptr<GestureRecognizer> ex_gestureRecognizerForIdentifier(const BarButtonItem& item,
                                                                     const std::optional<std::string>& identifier) {
    ViewRef view = ex_contentView(item);
    // The identifier has to be tested before the loop. An absent one would compare equal to the
    // nullopt that identifierOf gives for an untagged recognizer, and a recognizer nobody
    // registered here would be returned.
    if (!identifier || !view) {
        return nullptr;
    }
    for (const auto& recognizer : view->gestureRecognizers()) {
        if (identifierOf(*recognizer) == identifier) {
            return recognizer;
        }
    }
    return nullptr;
}

void ex_addGestureRecognizer(BarButtonItem& item, const std::shared_ptr<GestureRecognizer>& recognizer,
                             const std::string& identifier) {
    ViewRef view = ex_contentView(item);
    if (!view || !recognizer) {
        return;
    }
    // The old recognizer goes before the new one is tagged and added, so the lookup by identifier
    // cannot confuse the two. Adding a recognizer again under its own identifier takes it off the
    // view and puts it back.
    ex_removeGestureRecognizerForIdentifier(item, identifier);
    ex_setStrongAssociatedObject(*recognizer, std::make_shared<std::string>(identifier), kGestureIdentifierKey);
    view->addGestureRecognizer(recognizer);
}

void ex_removeGestureRecognizerForIdentifier(BarButtonItem& item, const std::string& identifier) {
    ViewRef view = ex_contentView(item);
    if (!view) {
        return;
    }
    // The shared pointer keeps the recognizer alive while the view lets go of it through the raw
    // pointer. When nothing carries the identifier, the view is left as it is.
    if (auto existing = ex_gestureRecognizerForIdentifier(item, identifier)) {
        view->removeGestureRecognizer(existing.get());
    }
}

void ex_presentPopoverFromBarButtonItem(PopoverController& popover, const std::shared_ptr<BarButtonItem>& item,
                                        std::uint32_t arrowDirections, bool animated) {
    // A null item takes the same way out as an item without a view: it is handed on, still null,
    // to the popover's own item method.
    if (ViewRef view = item ? ex_contentView(*item) : nullptr) {
        popover.presentPopoverFromRect(view->bounds(), view.get(), arrowDirections, animated);
        return;
    }
    popover.presentPopoverFromBarButtonItem(item, arrowDirections, animated);
}

void ex_setBarButtonItem(PopoverPresentationController& popover, const std::shared_ptr<BarButtonItem>& item) {
    if (ViewRef view = item ? ex_contentView(*item) : nullptr) {
        popover.setSourceView(view);
        popover.setSourceRect(view->bounds());
        return;
    }
    // Only a real item that lacks a view is logged; a null item is passed on silently.
    if (item) {
        EXLogWarning("ex_setBarButtonItem: the view doesn't exist, fallback to the button item object");
    }
    popover.setBarButtonItem(item);
}

void ex_setBarButtonItem(PopoverPresentationController& popover, const std::shared_ptr<BarButtonItem>& item,
                         const EdgeInsets& insets) {
    // An item not yet shown in a bar has no view to inset: anchoring on the item itself keeps the popover
    // pointing at something rather than at an empty rectangle.
    ViewRef view = item ? ex_contentView(*item) : nullptr;
    if (!view) {
        popover.setBarButtonItem(item);
        return;
    }
    const Rect b = view->bounds();
    popover.setSourceView(view);
    // Left and top shift the origin, and each dimension loses both of its insets. Bounds of 44 by
    // 44 at the origin with insets of 4 all round give a rectangle at (4, 4) of 36 by 36.
    popover.setSourceRect(Rect(b.x() + insets.left, b.y() + insets.top, b.width() - insets.left - insets.right,
                               b.height() - insets.top - insets.bottom));
}
