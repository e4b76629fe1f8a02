/*
 * Reads the animation and the end frame from a notification's user info, leaving the defaults of 0
 * for entries that are absent. The overlap is worked out in window coordinates and handed back in
 * the view's own.
 */
#include "VDKeyboardChange.h"

#include <optional>

#include "UI/Keyboard.h"

VDKeyboardChange vd_keyboardChange(const fnd::Notification& notification, const ui::View& view, bool showing) {
    VDKeyboardChange change;
    if (const auto found = notification.userInfo.find(ui::kKeyboardAnimationDurationUserInfoKey);
        found != notification.userInfo.end()) {
        change.duration = found->second.doubleValue();
    }
    if (const auto found = notification.userInfo.find(ui::kKeyboardAnimationCurveUserInfoKey);
        found != notification.userInfo.end()) {
        change.curve = static_cast<std::uint32_t>(found->second.integerValue());
    }
    std::optional<ui::Rect> keyboard;
    if (const auto found = notification.userInfo.find(ui::kKeyboardFrameEndUserInfoKey);
        found != notification.userInfo.end()) {
        keyboard = ui::KeyboardSimulator::rectFromValue(found->second);
    }
    if (showing && keyboard) {
        // The keyboard's frame is in screen coordinates, which are the window's here.
        const ui::Rect bounds = view.convertRectToView(view.bounds(), nullptr);
        // A view reaching down to y 900 under a keyboard that starts at 760 is covered for 140
        // points; one that ends above the keyboard keeps overlap 0.
        const ui::Rect covered = bounds.intersection(*keyboard);
        if (!covered.isEmpty()) {
            // Converted back because a scaled view measures the same strip differently.
            change.overlap = view.convertRectFromView(covered, nullptr).size.height;
        }
    }
    return change;
}
