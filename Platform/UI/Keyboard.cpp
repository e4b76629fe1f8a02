/*
 * Turns one chosen keyboard frame into the notifications of a keyboard that moves. Showing and
 * hiding each derive the other frame by moving the given one down to the screen's bottom edge;
 * both frames then go out in one user-info dictionary, posted four times on the default centre.
 */
#include "UI/Keyboard.h"

#include "UI/Screen.h"

namespace ui {

fnd::Value KeyboardSimulator::valueForRect(const Rect& r) {
    return fnd::Dictionary{{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}};
}

Rect KeyboardSimulator::rectFromValue(const fnd::Value& v) {
    return Rect(v["x"].doubleValue(), v["y"].doubleValue(), v["width"].doubleValue(), v["height"].doubleValue());
}

namespace {

void postPair(const char* will, const char* did, const Rect& begin, const Rect& end, double duration) {
    fnd::Dictionary info{{kKeyboardFrameBeginUserInfoKey, KeyboardSimulator::valueForRect(begin)},
                         {kKeyboardFrameEndUserInfoKey, KeyboardSimulator::valueForRect(end)},
                         {kKeyboardAnimationDurationUserInfoKey, duration},
                         {kKeyboardAnimationCurveUserInfoKey, 7}};
    // The frame-change pair encloses the show or hide pair. The duration is only reported, not
    // waited for between the posts.
    auto& center = fnd::NotificationCenter::defaultCenter();
    center.post(kKeyboardWillChangeFrameNotification, nullptr, info);
    center.post(will, nullptr, info);
    center.post(did, nullptr, info);
    center.post(kKeyboardDidChangeFrameNotification, nullptr, info);
}

} // namespace

void KeyboardSimulator::show(const Rect& endFrame, double duration) {
    Rect begin = endFrame;
    // On a screen 800 high, a frame that ends at y 500 begins at y 800, just below the visible
    // area.
    begin.origin.y = Screen::mainScreen()->bounds().height();
    postPair(kKeyboardWillShowNotification, kKeyboardDidShowNotification, begin, endFrame, duration);
}

void KeyboardSimulator::hide(const Rect& frame, double duration) {
    Rect end = frame;
    end.origin.y = Screen::mainScreen()->bounds().height();
    postPair(kKeyboardWillHideNotification, kKeyboardDidHideNotification, frame, end, duration);
}

} // namespace ui
