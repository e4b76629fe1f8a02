// Window event capture: a window can have one capture delegate that is asked about every event before the window
// delivers it and may swallow it. Small popups (option panels, menus) use it to close when a touch begins outside
// them without that touch acting on what lies beneath. The window holds its delegate weakly; whoever sets itself
// clears the property before it goes away. Main queue only.
#pragma once

#include <memory>

namespace ui {
class Event;
class Window;
} // namespace ui

class VDEventCaptureDelegate {
public:
    virtual ~VDEventCaptureDelegate() = default;
    // True: the window drops the event. The default swallows nothing.
    virtual bool shouldCaptureEvent(ui::Event&) { return false; }
};

// The window's capture delegate, or null (none set, or it has gone).
std::shared_ptr<VDEventCaptureDelegate> vd_eventCaptureDelegate(const ui::Window& window);
// Sets (or with null clears) the window's capture delegate, held weakly. The first call on a window puts the
// capture step in front of its event delivery; the step asks whichever delegate is set at each event.
void vd_setEventCaptureDelegate(ui::Window& window, const std::shared_ptr<VDEventCaptureDelegate>& delegate);
