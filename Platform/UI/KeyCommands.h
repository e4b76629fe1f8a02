// Key commands: what the desktop's standard keys do to the screen in front when nothing on the way along the
// responder chain took them. Escape is first offered as the screen reader's escape along the chain of the first
// responder and then of the front screen (screens with a modal state of their own answer it), else taps the Cancel
// the front screen shows (an alert's cancel action, an active search's Cancel, the Cancel item of its navigation
// bar; an alert that only tells something, its one button), else its Back button, else dismisses its popover as a
// tap outside it would; Return taps an alert's default button (the bold one, AlertController::defaultAction) or the
// Done (else Save) item of a presented screen's bar; Control-Z undoes and Control-Shift-Z (or Control-Y) redoes
// through the undo manager of the responder chain (the first responder's, else the front screen's), which screens
// with an undo history of their own answer. Delete and Backspace (outside text) and Control-F are offered, the same
// way as Escape, to the responders that mix in KeyCommandActions; Control-N taps the Add item of the front screen's
// navigation bar; Tab and Shift-Tab move the keyboard to the next or previous text field or view of the front
// screen, in reading order; Control-Q asks the program to end as closing its window does. The window sends the
// presses that reach it here. Main queue only.
#pragma once

#include "UI/Event.h"

namespace ui {

class Responder;
class ViewController;
class Window;

// A responder that acts on the desktop's editing commands itself mixes this in. Each answer is true when the
// command was acted on; false passes it on along the responder chain.
class KeyCommandActions {
public:
    virtual ~KeyCommandActions() = default;
    // Delete or Backspace where no text takes it: deletes what the screen shows selected, asking first wherever its
    // own delete button asks.
    virtual bool performDeleteCommand() { return false; }
    // Control-F: starts the screen's search.
    virtual bool performFindCommand() { return false; }
};

// The controller in front of the window: the root controller, or the last of the controllers presented over it
// (a presentation made from inside a container counts; one being dismissed is still in front until it has gone).
// Null without a root controller.
ViewController* frontViewController(const Window& window);

// Performs the command of a press that began; false when the press is no command, or the command has nothing to
// act on in front (the press then goes on as any other).
bool performKeyCommand(Window& window, const Press& press);

} // namespace ui
