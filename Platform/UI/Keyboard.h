// Keyboard notifications: the names and user-info keys that the (on-screen) keyboard posts on the default centre
// when it shows and hides. There is no on-screen keyboard here: KeyboardSimulator posts the same notifications for
// a frame a test or the window host chooses, so screens that follow the keyboard can be driven. Main queue only.
#pragma once

#include "Foundation/NotificationCenter.h"
#include "UI/Geometry.h"

namespace ui {

inline constexpr const char* kKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* kKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* kKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
inline constexpr const char* kKeyboardWillChangeFrameNotification = "UIKeyboardWillChangeFrameNotification";
inline constexpr const char* kKeyboardDidChangeFrameNotification = "UIKeyboardDidChangeFrameNotification";
// User-info keys: frames as dictionaries {"x", "y", "width", "height"} in screen coordinates, the duration in
// seconds and the animation curve as numbers.
inline constexpr const char* kKeyboardFrameBeginUserInfoKey = "UIKeyboardFrameBeginUserInfoKey";
inline constexpr const char* kKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
inline constexpr const char* kKeyboardAnimationDurationUserInfoKey = "UIKeyboardAnimationDurationUserInfoKey";
inline constexpr const char* kKeyboardAnimationCurveUserInfoKey = "UIKeyboardAnimationCurveUserInfoKey";

class KeyboardSimulator {
public:
    static constexpr double kDuration = 0.25;
    // Posts will-show (with will-change-frame), then did-show (with did-change-frame) for a keyboard rising to
    // `endFrame` from below the screen.
    static void show(const Rect& endFrame, double duration = kDuration);
    // Posts the hide pair for a keyboard leaving `frame`.
    static void hide(const Rect& frame, double duration = kDuration);
    // A rectangle as the user info carries it, and back.
    static fnd::Value valueForRect(const Rect& r);
    static Rect rectFromValue(const fnd::Value& v);
};

} // namespace ui
