// Bar item and popover additions: ready-made plain image items and fixed spaces, the view that displays an item
// in its bar, gesture recognizers on that view kept under an identifier, and popovers anchored on an item's view
// (so that the arrow points at the visible button and the anchor can be inset) rather than on the item. Free
// functions over the interface layer's items and popovers; main queue only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "UI/BarButtonItem.h"
#include "UI/Control.h"
#include "UI/GestureRecognizer.h"
#include "UI/PopoverController.h"
#include "UI/Presentation.h"

// A fixed space of that width.
std::shared_ptr<ui::BarButtonItem> ex_barButtonWithFixedWidth(double width);
// An item whose custom view is a system button of the image's size widened by 8 points, showing the image with
// the insets and sending `action` to `target` on touch-up-inside.
std::shared_ptr<ui::BarButtonItem> ex_plainBarButtonItemWithImage(const ui::ImagePtr& image,
                                                                  const ui::EdgeInsets& imageInsets,
                                                                  const std::shared_ptr<void>& target,
                                                                  ui::ControlAction action);
std::shared_ptr<ui::BarButtonItem> ex_plainBarButtonItemWithImage(const ui::ImagePtr& image,
                                                                  const std::shared_ptr<void>& target,
                                                                  ui::ControlAction action);

// The view that displays the item in its bar; null while it is in no bar.
ui::ViewRef ex_contentView(const ui::BarButtonItem& item);
// The recognizer of the item's view tagged with the identifier; null for no identifier, no view or no match.
std::shared_ptr<ui::GestureRecognizer> ex_gestureRecognizerForIdentifier(const ui::BarButtonItem& item,
                                                                         const std::optional<std::string>& identifier);
// Tags the recognizer with the identifier and adds it to the item's view in place of the one registered under it;
// an item without a view is left alone.
void ex_addGestureRecognizer(ui::BarButtonItem& item, const std::shared_ptr<ui::GestureRecognizer>& recognizer,
                             const std::string& identifier);
void ex_removeGestureRecognizerForIdentifier(ui::BarButtonItem& item, const std::string& identifier);

// Presents the popover from the bounds of the item's view when it has one, else from the item.
void ex_presentPopoverFromBarButtonItem(ui::PopoverController& popover, const std::shared_ptr<ui::BarButtonItem>& item,
                                        std::uint32_t arrowDirections, bool animated);
// Anchors the popover on the bounds of the item's view; without a view on the item itself (and says so in the
// log).
void ex_setBarButtonItem(ui::PopoverPresentationController& popover, const std::shared_ptr<ui::BarButtonItem>& item);
// Anchors it on the bounds of the item's view inset by `insets`; without a view on the item itself.
void ex_setBarButtonItem(ui::PopoverPresentationController& popover, const std::shared_ptr<ui::BarButtonItem>& item,
                         const ui::EdgeInsets& insets);
