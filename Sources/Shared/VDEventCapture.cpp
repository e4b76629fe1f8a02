#include "VDEventCapture.h"

#include "UI/Window.h"

namespace {

// Associated-value keys on the window: the delegate (weak) and the mark that the capture step is installed.
constexpr const char* kDelegateKey = "vd_eventCaptureDelegate_ao";
constexpr const char* kInstalledKey = "vd_eventCaptureInstalled_ao";

} // namespace

std::shared_ptr<VDEventCaptureDelegate> vd_eventCaptureDelegate(const ui::Window& window) {
    auto slot = window.associatedValue(kDelegateKey);
    if (!slot) {
        return nullptr;
    }
    return std::static_pointer_cast<VDEventCaptureDelegate>(slot->weak.lock());
}

void vd_setEventCaptureDelegate(ui::Window& window, const std::shared_ptr<VDEventCaptureDelegate>& delegate) {
    if (!delegate) {
        window.setAssociatedValue(kDelegateKey, std::nullopt);
        return;
    }
    fnd::Object::AssociatedValue value;
    value.weak = std::static_pointer_cast<void>(delegate);
    value.type = typeid(VDEventCaptureDelegate);
    window.setAssociatedValue(kDelegateKey, value);
    if (!window.associatedValue(kInstalledKey)) {
        window.setAssociatedValue(kInstalledKey,
                                  fnd::Object::AssociatedValue{std::make_shared<bool>(true), {}, typeid(bool)});
        // The step asks the delegate of the moment, so later changes need no reinstallation. The window outlives
        // its own hook, so the raw pointer stays valid for every call.
        ui::Window* target = &window;
        window.setEventHook([target](ui::Event& event) {
            auto current = vd_eventCaptureDelegate(*target);
            return current && current->shouldCaptureEvent(event);
        });
    }
}
