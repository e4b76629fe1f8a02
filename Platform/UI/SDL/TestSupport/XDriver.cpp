/*
 * Plays a user at an X display: finds a program's window by title, feeds it pointer and key events
 * through the XTest extension, and reads back what the screen shows. An XDriver keeps one
 * connection for its life, and attach() has to succeed before input and captures have a window to
 * aim at, since place() supplies the offset from window to screen coordinates. Input calls wait
 * for the server but not for the program, whose reaction is awaited by polling conditions or
 * captures. ClipboardOwner runs apart on its own connection and thread, sharing the
 * selection-answering helper with file drops.
 */
#include "UI/SDL/TestSupport/XDriver.h"

// The project's headers come before Xlib's, whose macros (None, Bool, Status) would rewrite them.
#include "Foundation/AtomicFileWriter.h"
#include "Foundation/Tests/PollWait.h"
#include "Graphics/ColorSpace.h"
#include "Graphics/ImageIO.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <thread>

namespace uitest {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineAfter(double seconds) {
    // The cast is needed because fractional seconds do not convert implicitly to the clock's
    // integer ticks.
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Windows come and go while a test runs (menus, the program ending); Xlib's default handler would end the test
// process over a request about a window that went away.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// Waits until the server has sent `display` an event (one Xlib already holds counts) or `deadline` passes; false
// on the deadline. It sleeps on the connection, so an answer is taken as soon as it arrives.
bool awaitEvent(Display* display, Clock::time_point deadline) {
    // XPending also sends what is still queued for output and sees events Xlib has already read,
    // which poll on the socket would miss; without it the wait could sleep on a request that never
    // left.
    while (!XPending(display)) {
        // Rounded up, because 0.4 ms left would truncate to 0 and end the wait before the
        // deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        // A signal, a timeout or traffic that holds no event just goes round the loop, where the
        // time left is worked out again, so interruptions do not stretch the deadline.
        if (poll(&connection, 1, static_cast<int>(std::min<long long>(left, INT_MAX))) < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

// The code points of UTF-8 text; a malformed byte stands for itself.
std::vector<char32_t> codePoints(const std::string& text) {
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the length: 110 means 2 bytes, 1110 means 3, 11110 means
        // 4. Anything else, a stray continuation byte included, is taken as a single byte.
        const int length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 1;
        // The mask drops the length bits. For C3 A9, length 2 gives mask 0x1F and leaves 3; the
        // next byte adds 0x29, so the result is (3 << 6) | 0x29 = 0xE9.
        char32_t point = length == 1 ? byte : byte & (0x7F >> length);
        // The second bound keeps a sequence cut short by the end of the text from reading past it.
        for (int k = 1; k < length && i + k < text.size(); ++k) {
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        points.push_back(point);
        i += length;
    }
    return points;
}

// The key symbol X gives a character: Latin-1 directly, the rest in the Unicode range; control characters by name.
KeySym keySymOf(char32_t point) {
    switch (point) {
    case '\n':
        return XK_Return;
    case '\t':
        return XK_Tab;
    case '\b':
        return XK_BackSpace;
    default:
        // Latin-1 symbols equal their code points, so 0xE9 stays as it is; others get the Unicode
        // flag, so U+20AC becomes 0x010020AC.
        return (point >= 0x20 && point <= 0x7E) || (point >= 0xA0 && point <= 0xFF) ? point : 0x01000000 | point;
    }
}

// A convenience for client messages between our windows and the program's.
void sendClientMessage(Display* display, Window to, Atom type, const long (&data)[5]) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = to;
    event.xclient.message_type = type;
    // With format 32, Xlib takes each item as a long, even where a long has 64 bits.
    event.xclient.format = 32;
    std::copy(std::begin(data), std::end(data), event.xclient.data.l);
    // An empty event mask makes the server deliver the event to the client that created the
    // window, whatever events that client selected.
    XSendEvent(display, to, False, NoEventMask, &event);
    XFlush(display);
}

// Answers a selection request with `text` (or the list of targets), as an owner of a selection does; a request for
// any other target is refused.
void answerSelectionRequest(Display* display, const XSelectionRequestEvent& request, const std::string& text,
                            const std::vector<Atom>& textTargets) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    // The requestor matches the answer to its request by these echoed fields, so they are copied
    // and not made up.
    reply.xselection.time = request.time;
    // Old clients name no property; the target's own atom then serves as one.
    reply.xselection.property = request.property != None ? request.property : request.target;
    const Atom targets = XInternAtom(display, "TARGETS", False);
    if (request.target == targets) {
        // Format 32 properties are passed to Xlib as arrays of long, so the atoms are widened
        // here. TARGETS lists itself along with the text types.
        std::vector<long> list{static_cast<long>(targets)};
        for (Atom a : textTargets) {
            list.push_back(static_cast<long>(a));
        }
        XChangeProperty(display, request.requestor, reply.xselection.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
    } else if (std::find(textTargets.begin(), textTargets.end(), request.target) != textTargets.end()) {
        // Format 8 counts bytes, and the text goes without a terminating null; the requestor
        // learns its length from the property.
        XChangeProperty(display, request.requestor, reply.xselection.property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    } else {
        // A notification that names no property is how an owner says no; the requestor would
        // otherwise wait for an answer.
        reply.xselection.property = None;
    }
    // Sent only after the property is written, since the requestor reads the property as soon as
    // this event reaches it.
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

// The 8-bit value of a property, deleting it once read (the protocol of selection transfers).
std::optional<std::string> takeProperty(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so 1 << 24 allows 64 MiB. A property that does not exist
    // still returns Success, with the type None, hence the second test.
    if (XGetWindowProperty(display, window, property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count, &after,
                           &data) != Success ||
        type == None) {
        return std::nullopt;
    }
    std::string value;
    // A property of another format gives an empty string, which differs from nullopt: something
    // was there, but not 8-bit text.
    if (data && format == 8) {
        value.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data) {
        XFree(data);
    }
    return value;
}

// The address of a local file as text/uri-list writes it: file:// and the path with everything beyond the unreserved
// characters and '/' percent-encoded.
std::string fileURI(const std::filesystem::path& file) {
    static const char* const hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : std::filesystem::absolute(file).string()) {
        if (std::isalnum(c) || std::strchr("-._~/", c)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

} // namespace

// ---- The driver ------------------------------------------------------------------------------------------------

XDriver::XDriver() {
    // The handler is set for the whole process, so it also covers other Xlib connections in the
    // test.
    XSetErrorHandler(ignoreErrors);
    // Stays null when the display cannot be reached; attach() then returns false.
    display_ = XOpenDisplay(nullptr);
    if (display_) {
        int event = 0, error = 0, major = 0, minor = 0;
        // The call insists on places for the event, error and version numbers, but only the
        // presence of the extension is kept.
        hasXTest_ = XTestQueryExtension(display_, &event, &error, &major, &minor);
    }
}

XDriver::~XDriver() {
    if (display_) {
        // The keyboard map belongs to the server and outlives this connection, so the symbols lent
        // by borrowKey() are taken back here, in the same two columns it filled.
        for (const auto& [code, sym] : borrowedKeys_) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(display_, static_cast<int>(code), 2, none, 1);
        }
        // Closing performs a last XSync, so the map changes above still reach the server.
        XCloseDisplay(display_);
    }
}

bool XDriver::attach(const std::string& title, double timeoutSeconds) {
    if (!display_) {
        return false;
    }
    // The search uses a connection of its own, but window identifiers hold across the whole
    // server. A failed search also forgets a window attached earlier.
    window_ = findShownWindowId(title, timeoutSeconds);
    if (!window_) {
        return false;
    }
    // Fake keys go to whichever window has the focus, and without a window manager nothing else
    // may give it. X accepts only a viewable window here, which is why the search asks for a shown
    // one.
    XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    sync();
    return true;
}

WindowPlace XDriver::place() const {
    WindowPlace place;
    XWindowAttributes attributes;
    Window child = 0;
    // The window's origin is translated to the root because the attributes hold a position
    // relative to the parent, which may be a window manager's frame. If either request fails, all
    // four numbers stay 0.
    if (display_ && window_ && XGetWindowAttributes(display_, window_, &attributes) &&
        XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &place.x, &place.y, &child)) {
        place.width = attributes.width;
        place.height = attributes.height;
    }
    return place;
}

bool XDriver::resize(int width, int height, double timeoutSeconds) {
    if (!display_ || !window_ || width <= 0 || height <= 0) {
        return false;
    }
    // Moved up or left as far as it takes to keep the whole window on the screen, where its pixels can be read.
    const WindowPlace where = place();
    // On a screen 1024 wide, a window at x = 300 growing to 900 moves to 1024 - 900 = 124. One
    // growing to 1200 would get -176, so the outer max puts it at 0.
    const int x = std::max(0, std::min(where.x, DisplayWidth(display_, DefaultScreen(display_)) - width));
    const int y = std::max(0, std::min(where.y, DisplayHeight(display_, DefaultScreen(display_)) - height));
    XMoveResizeWindow(display_, window_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    sync();
    // The new size may be granted late or not at all, so it is polled. True means the server
    // reports the size, not that the program has drawn at it.
    return waitFor(
        [&] {
            const WindowPlace now = place();
            return now.width == width && now.height == height;
        },
        timeoutSeconds);
}

void XDriver::sync() const {
    if (display_) {
        // Returns once the server has handled every request sent so far, which says nothing about
        // the program having reacted. False keeps the events already queued, so a later wait can
        // still read them.
        XSync(display_, False);
    }
}

// The time a person's hand takes (a click held a moment, a drag's pace, a long press) and the quiet that shows a
// window holds still: part of the input and of the check, never a wait for the program to be done.
void XDriver::pause(double seconds) const {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void XDriver::fakeMotion(int x, int y) {
    // Asked anew for each motion, so the pointer follows a window that has moved since the last
    // one.
    const WindowPlace where = place();
    // XTest wants screen coordinates: point (10, 20) of a window at (100, 50) is sent as (110,
    // 70). The last argument is a delay in milliseconds, so CurrentTime, which is 0, means at
    // once; the same holds for buttons and keys.
    XTestFakeMotionEvent(display_, DefaultScreen(display_), where.x + x, where.y + y, CurrentTime);
    sync();
}

void XDriver::fakeButton(unsigned button, bool down) {
    XTestFakeButtonEvent(display_, button, down, CurrentTime);
    sync();
}

void XDriver::fakeKey(unsigned keycode, bool down) {
    XTestFakeKeyEvent(display_, keycode, down, CurrentTime);
    sync();
}

void XDriver::moveTo(int x, int y) {
    fakeMotion(x, y);
}

void XDriver::press(int x, int y) {
    // A fake button event carries no position and acts wherever the pointer is, so the motion has
    // to come first.
    fakeMotion(x, y);
    fakeButton(1, true);
}

void XDriver::release(int x, int y) {
    // The button is still down during this motion, so the program sees the pointer reach the end
    // point before the button goes up.
    fakeMotion(x, y);
    fakeButton(1, false);
}

void XDriver::click(int x, int y) {
    press(x, y);
    // A person's click lasts a moment; a press and release in the same instant can read as nothing to a gesture
    // that looks at how long the finger rested.
    pause(0.05);
    release(x, y);
}

void XDriver::drag(int fromX, int fromY, int toX, int toY, int steps, double seconds) {
    // At least one step, which also keeps the divisions below from dividing by zero.
    steps = std::max(steps, 1);
    press(fromX, fromY);
    for (int i = 1; i <= steps; ++i) {
        pause(seconds / steps);
        // Multiplying before dividing makes the last step land exactly on the end. From 10 to 20
        // in 4 steps the pointer passes 12, 15, 17 and 20.
        fakeMotion(fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
    }
    release(toX, toY);
}

void XDriver::dragThrough(const std::vector<PixelPoint>& points, double seconds) {
    if (points.empty()) {
        return;
    }
    press(points.front().x, points.front().y);
    // The time is shared among the gaps, not the points: 3 points over 0.6 s wait 0.3 s before
    // each move. A single point has no gap, so it is pressed and released without a pause.
    const double pace = seconds / double(std::max<std::size_t>(points.size() - 1, 1));
    for (std::size_t i = 1; i < points.size(); ++i) {
        pause(pace);
        fakeMotion(points[i].x, points[i].y);
    }
    release(points.back().x, points.back().y);
}

void XDriver::longPress(int x, int y, double seconds) {
    press(x, y);
    pause(seconds);
    release(x, y);
}

void XDriver::wheel(int x, int y, int steps, bool withControl) {
    fakeMotion(x, y);
    const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
    // Control is held around the whole run, so each notch reaches the program with the modifier
    // set.
    if (withControl) {
        fakeKey(control, true);
    }
    // X reports a wheel as buttons, 4 for up and 5 for down, with one press and release per notch.
    // Steps of -3 click button 4 three times; 0 only moves the pointer.
    const unsigned button = steps > 0 ? 5 : 4;
    for (int i = 0; i < std::abs(steps); ++i) {
        fakeButton(button, true);
        fakeButton(button, false);
    }
    if (withControl) {
        fakeKey(control, false);
    }
}

void XDriver::typeText(const std::string& text) {
    const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    for (char32_t point : codePoints(text)) {
        const KeySym sym = keySymOf(point);
        KeyCode code = XKeysymToKeycode(display_, sym);
        // A keycode of 0 means no key carries the symbol, so it is put on a spare one.
        if (!code) {
            code = borrowKey(sym);
        }
        // With no spare key left the character is skipped and the rest of the text is still typed.
        if (!code) {
            continue;
        }
        // Shift is needed when the symbol sits only on the key's second level: 'A' shares a key
        // with 'a', so level 0 gives 'a' and level 1 matches. A borrowed key has its symbol on
        // both levels and needs none.
        const bool shifted =
            XkbKeycodeToKeysym(display_, code, 0, 0) != sym && XkbKeycodeToKeysym(display_, code, 0, 1) == sym;
        if (shifted) {
            fakeKey(shift, true);
        }
        fakeKey(code, true);
        fakeKey(code, false);
        if (shifted) {
            fakeKey(shift, false);
        }
    }
}

unsigned XDriver::borrowKey(unsigned long sym) {
    // The character goes on a key that has no symbol at all, as on-screen keyboards do, and stays there until the
    // driver ends: the program reads the map when it handles the press, which may be after a later change.
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(display_, &minCode, &maxCode);
    int perCode = 0;
    // The map is one flat array with perCode symbols for each keycode; with minCode 8 and perCode
    // 7, keycode 10 starts at entry 14.
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
    unsigned found = 0;
    for (int code = maxCode; code >= minCode && !found && map; --code) {
        const KeySym* syms = map + (code - minCode) * perCode;
        const bool empty = std::all_of(syms, syms + perCode, [](KeySym s) { return s == NoSymbol; });
        // A key lent before is passed over even if the map shows it empty, since the program may
        // still have to look up its earlier character.
        const bool taken = std::any_of(borrowedKeys_.begin(), borrowedKeys_.end(),
                                       [&](const auto& b) { return b.first == unsigned(code); });
        if (empty && !taken) {
            found = static_cast<unsigned>(code);
        }
    }
    if (map) {
        XFree(map);
    }
    if (found) {
        // The same symbol goes on both levels, so the key gives it with or without shift.
        KeySym both[2] = {sym, sym};
        XChangeKeyboardMapping(display_, static_cast<int>(found), 2, both, 1);
        // The server must have the new map before the caller presses the key.
        sync();
        // Remembered so that the destructor can clear the key; a result of 0 means that none was
        // free.
        borrowedKeys_.emplace_back(found, sym);
    }
    return found;
}

bool XDriver::pressKeys(const std::string& combination) {
    std::vector<KeyCode> modifiers;
    KeyCode key = 0;
    std::size_t start = 0;
    // "ctrl+shift+z" is cut at 4 and 10 into two modifiers and the key "z". The loop also runs
    // with start equal to the size, so a trailing '+' gives an empty key name, which ends in
    // false.
    while (start <= combination.size()) {
        const std::size_t plus = combination.find('+', start + 1);
        const std::string word =
            combination.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        // After the last word, start goes past the size, which ends the loop.
        start = plus == std::string::npos ? combination.size() + 1 : plus + 1;
        if (plus != std::string::npos) {
            const KeySym sym = word == "ctrl"    ? XK_Control_L
                               : word == "shift" ? XK_Shift_L
                               : word == "alt"   ? XK_Alt_L
                                                 : NoSymbol;
            if (sym == NoSymbol) {
                return false;
            }
            modifiers.push_back(XKeysymToKeycode(display_, sym));
        } else {
            // Key names are X's own and case matters, as in "Return" or "z". Unlike typeText(), no
            // shift is added for a symbol on the second level; the combination has to name it.
            const KeySym sym = XStringToKeysym(word.c_str());
            key = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
        }
    }
    // No key has been pressed up to here, so a combination that cannot be read leaves nothing held
    // down.
    if (!key) {
        return false;
    }
    for (KeyCode m : modifiers) {
        fakeKey(m, true);
    }
    fakeKey(key, true);
    fakeKey(key, false);
    // Released in reverse order, so the modifiers enclose the key like brackets.
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) {
        fakeKey(*m, false);
    }
    return true;
}

gfx::ImageRef XDriver::capture() const {
    // Without a window the place is all zeros, and the overload below returns null.
    const WindowPlace where = place();
    return capture(PixelRect{0, 0, where.width, where.height});
}

gfx::ImageRef XDriver::capture(const PixelRect& region) const {
    if (!display_ || !window_) {
        return nullptr;
    }
    const WindowPlace where = place();
    // Clipped to the window and to the screen: the server reads no pixels beyond the root window (a window made
    // larger than the screen shows only its part on it).
    const int right = std::min(where.width, DisplayWidth(display_, DefaultScreen(display_)) - where.x);
    const int bottom = std::min(where.height, DisplayHeight(display_, DefaultScreen(display_)) - where.y);
    // A window hanging off the left edge at x = -40 has its first readable column at 40.
    const int x0 = std::clamp(region.x, std::max(0, -where.x), std::max(0, right));
    const int y0 = std::clamp(region.y, std::max(0, -where.y), std::max(0, bottom));
    // Taking the maximum with x0 keeps the upper bound from falling below the lower one, which
    // std::clamp requires.
    const int x1 = std::clamp(region.x + region.width, x0, std::max(x0, right));
    const int y1 = std::clamp(region.y + region.height, y0, std::max(y0, bottom));
    // A region with nothing visible gives null, not an image of zero size.
    if (x1 <= x0 || y1 <= y0) {
        return nullptr;
    }
    // The root window's pixels are what the screen shows: the program's window with anything over it.
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), where.x + x0, where.y + y0, x1 - x0, y1 - y0,
                              AllPlanes, ZPixmap);
    if (!image) {
        return nullptr;
    }
    const auto width = static_cast<std::size_t>(x1 - x0), height = static_cast<std::size_t>(y1 - y0);
    std::vector<std::uint8_t> rgba(width * height * 4);
    // Counts the zero bits below a channel's mask, so 0xFF0000 gives 16. An empty mask gives 0 and
    // does not loop for ever.
    const auto shiftOf = [](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return shift;
    };
    const int rs = shiftOf(image->red_mask), gs = shiftOf(image->green_mask), bs = shiftOf(image->blue_mask);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
            std::uint8_t* out = &rgba[(y * width + x) * 4];
            // With 8-bit channels and a red mask of 0xFF0000, pixel 0x336699 gives 0x33. Taking
            // masks and shifts from the image makes this work for either order of red and blue.
            out[0] = static_cast<std::uint8_t>((pixel & image->red_mask) >> rs);
            out[1] = static_cast<std::uint8_t>((pixel & image->green_mask) >> gs);
            out[2] = static_cast<std::uint8_t>((pixel & image->blue_mask) >> bs);
            // The screen's pixels have no meaningful alpha, so the picture is made opaque.
            out[3] = 255;
        }
    }
    XDestroyImage(image);
    return gfx::makeRGBAImage(width, height, rgba, gfx::ColorSpace::createDeviceRGB());
}

std::optional<std::string> XDriver::clipboardText(double timeoutSeconds) {
    if (!display_) {
        return std::nullopt;
    }
    // A window that is never shown, there to receive the answer. Each call makes a new one, so a
    // late answer to an earlier call is not taken for this one's.
    const Window requestor = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    const Atom property = XInternAtom(display_, "VINDEL_TEST_CLIPBOARD", False);
    std::optional<std::string> text;
    // With no owner there is nobody to ask, so the result is nullopt without waiting out the time.
    if (XGetSelectionOwner(display_, clipboard) != None) {
        XConvertSelection(display_, clipboard, utf8, property, requestor, CurrentTime);
        XFlush(display_);
        const auto deadline = deadlineAfter(timeoutSeconds);
        // The owner's answer comes as an event; whatever else the connection was sent is nobody's business here.
        while (awaitEvent(display_, deadline)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == SelectionNotify && event.xselection.requestor == requestor) {
                // No property means that the owner refused the type; text then stays nullopt, as
                // it does on a timeout.
                if (event.xselection.property != None) {
                    text = takeProperty(display_, requestor, event.xselection.property);
                }
                break;
            }
        }
    }
    XDestroyWindow(display_, requestor);
    sync();
    return text;
}

bool XDriver::dropFile(const std::filesystem::path& file, int x, int y, std::string* error, double timeoutSeconds) {
    // Lets each failure below store its reason, if the caller wants one, and return false in one
    // statement.
    const auto fail = [&](const std::string& why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    if (!display_ || !window_) {
        return fail("no window to drop on");
    }
    const Atom aware = XInternAtom(display_, "XdndAware", False);
    const Atom enter = XInternAtom(display_, "XdndEnter", False);
    const Atom position = XInternAtom(display_, "XdndPosition", False);
    const Atom status = XInternAtom(display_, "XdndStatus", False);
    const Atom leave = XInternAtom(display_, "XdndLeave", False);
    const Atom drop = XInternAtom(display_, "XdndDrop", False);
    const Atom finished = XInternAtom(display_, "XdndFinished", False);
    const Atom selection = XInternAtom(display_, "XdndSelection", False);
    const Atom copy = XInternAtom(display_, "XdndActionCopy", False);
    const Atom uriList = XInternAtom(display_, "text/uri-list", False);

    // A window takes part in drag and drop by naming the protocol version it speaks on itself.
    const auto version = [&]() -> long {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        long found = 0;
        // Read without deleting, since the property belongs to the program's window and later
        // drags need it.
        if (XGetWindowProperty(display_, window_, aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &data) ==
                Success &&
            data && count == 1) {
            // One item of format 32, which Xlib hands over as a long.
            found = *reinterpret_cast<long*>(data);
        }
        if (data) {
            XFree(data);
        }
        return found;
    }();
    if (version < 3) {
        return fail("the window is no drop target (it does not name a drag-and-drop version of 3 or more)");
    }
    // Both sides have to speak the same version, so it is the lower of the window's and 5.
    const long spoken = std::min(version, 5L);

    const Window source = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    // Owned before the drag is announced, because the window may ask for the data as soon as it
    // hears of it.
    XSetSelectionOwner(display_, selection, source, CurrentTime);
    // The text/uri-list format ends each address with CR LF, even a single one.
    const std::string uris = fileURI(file) + "\r\n";
    fakeMotion(x, y);
    const WindowPlace where = place();
    // The protocol packs the screen point into one number, x in the upper 16 bits: (300, 200)
    // becomes 0x012C00C8.
    const long rootPoint = (static_cast<long>(where.x + x) << 16) | (where.y + y);
    const auto target = static_cast<Window>(window_);
    // The version goes in the top byte, so 5 becomes 0x05000000. The lowest bit stays clear, which
    // says that the types, here just one, are all listed in the message itself.
    sendClientMessage(display_, target, enter,
                      {static_cast<long>(source), spoken << 24, static_cast<long>(uriList), 0, 0});
    sendClientMessage(display_, target, position,
                      {static_cast<long>(source), 0, rootPoint, CurrentTime, static_cast<long>(copy)});

    // The conversation: the window answers the position with its status, the drop with a request for the data, and
    // ends with finished.
    enum class Stage { Position, Drop, Done } stage = Stage::Position;
    std::string why;
    const auto deadline = deadlineAfter(timeoutSeconds);
    while (stage != Stage::Done && why.empty() && Clock::now() < deadline) {
        if (!awaitEvent(display_, deadline)) {
            break;
        }
        XEvent event;
        XNextEvent(display_, &event);
        // Answered at any stage, since a window may read the data while the drag is still over it,
        // before the drop.
        if (event.type == SelectionRequest && event.xselectionrequest.selection == selection) {
            answerSelectionRequest(display_, event.xselectionrequest, uris, {uriList});
        } else if (event.type == ClientMessage && event.xclient.window == source) {
            // Only the first status counts. A window may send more, and without the stage test a
            // later one would send the drop twice.
            if (event.xclient.message_type == status && stage == Stage::Position) {
                // The lowest bit says whether the window would take a drop at this point.
                if (!(event.xclient.data.l[1] & 1)) {
                    // Ends the drag on the window's side too, so that it does not go on waiting
                    // for a drop.
                    sendClientMessage(display_, target, leave, {static_cast<long>(source), 0, 0, 0, 0});
                    why = "the window refused the drop of " + file.filename().string();
                } else {
                    sendClientMessage(display_, target, drop, {static_cast<long>(source), 0, CurrentTime, 0, 0});
                    stage = Stage::Drop;
                }
            } else if (event.xclient.message_type == finished) {
                stage = Stage::Done;
            }
        }
    }
    // Destroying the window also gives up the selection, so it has to outlast the conversation, in
    // which the data is requested from it.
    XDestroyWindow(display_, source);
    sync();
    if (!why.empty()) {
        return fail(why);
    }
    // The stage reached tells the two timeouts apart: no status at all, or a drop that was sent
    // and never finished.
    if (stage != Stage::Done) {
        return fail(stage == Stage::Position ? "the window did not answer the drag over it"
                                             : "the window did not finish the drop");
    }
    return true;
}

bool XDriver::waitUntil(const std::function<bool()>& condition, double timeoutSeconds,
                        const std::filesystem::path& failureShot) const {
    if (waitFor(condition, timeoutSeconds)) {
        return true;
    }
    if (!failureShot.empty()) {
        // Taken after the time is up, so it shows the window as the failed wait left it. Whether
        // the file could be written does not alter the result.
        savePNG(capture(), failureShot);
    }
    return false;
}

bool XDriver::waitForChange(const PixelRect& region, const gfx::ImageRef& before, double timeoutSeconds,
                            const std::filesystem::path& failureShot, std::size_t minimumPixels) const {
    // Strictly more than minimumPixels, so with 0 a single differing pixel is enough.
    return waitUntil([&] { return differingPixels(capture(region), before) > minimumPixels; }, timeoutSeconds,
                     failureShot);
}

gfx::ImageRef XDriver::waitForStill(const PixelRect& region, double timeoutSeconds,
                                    const std::filesystem::path& failureShot, double quietSeconds) const {
    gfx::ImageRef last = capture(region);
    gfx::ImageRef still;
    waitUntil(
        [&] {
            // The pause is part of the condition: two captures this far apart have to match, so
            // even a window at rest takes at least quietSeconds.
            pause(quietSeconds);
            gfx::ImageRef now = capture(region);
            // Tolerance 0 counts the slightest change. A failed capture is never still, and a
            // missing earlier one counts as different, so two real captures are always compared.
            if (now && differingPixels(now, last, 0) == 0) {
                still = now;
                return true;
            }
            // Each capture is compared with the one just before it, so the window may settle in a
            // state unlike the first.
            last = now;
            return false;
        },
        timeoutSeconds, failureShot);
    // Null when the window kept changing until the time was up.
    return still;
}

// ---- The clipboard's owner -------------------------------------------------------------------------------------

struct ClipboardOwner::State {
    // Used by the constructor before the thread starts, by the thread alone while it runs, and by
    // the destructor after the join, so the connection needs no lock.
    Display* display = nullptr;
    Window window = 0;
    std::string text;
    // Written once to end the server thread, which sleeps on it and on the display connection.
    int stop = -1;
    // Joinable only if the whole setup worked, which is how the destructor knows whether there is
    // a thread to stop.
    std::thread server;
};

ClipboardOwner::ClipboardOwner(std::string text) : state_(std::make_unique<State>()) {
    XSetErrorHandler(ignoreErrors);
    state_->text = std::move(text);
    state_->display = XOpenDisplay(nullptr);
    if (!state_->display) {
        return;
    }
    Display* display = state_->display;
    state_->window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    XSetSelectionOwner(display, clipboard, state_->window, CurrentTime);
    XSync(display, False);
    // Asked back from the server because XSetSelectionOwner itself reports no failure.
    owns_ = XGetSelectionOwner(display, clipboard) == state_->window;
    const std::vector<Atom> targets{XInternAtom(display, "UTF8_STRING", False), XA_STRING,
                                    XInternAtom(display, "text/plain;charset=utf-8", False)};
    // The counter starts at 0, so the descriptor is not readable until the destructor writes to
    // it.
    state_->stop = eventfd(0, EFD_CLOEXEC);
    if (state_->stop < 0) {
        // Without a way to stop it the thread is not started, so nobody would answer requests and
        // the ownership is not claimed.
        owns_ = false;
        return;
    }
    // A plain pointer is enough, since the destructor joins the thread before the state is freed.
    State* state = state_.get();
    state_->server = std::thread([state, targets] {
        while (true) {
            // Events are drained before sleeping, because those Xlib has already read no longer
            // make the connection readable and would lie unanswered.
            while (XPending(state->display)) {
                XEvent event;
                XNextEvent(state->display, &event);
                // Other events are dropped, including the notice that another client took the
                // clipboard, so owns_ tells only how things stood at the start.
                if (event.type == SelectionRequest) {
                    answerSelectionRequest(state->display, event.xselectionrequest, state->text, targets);
                }
            }
            pollfd ready[2] = {{ConnectionNumber(state->display), POLLIN, 0}, {state->stop, POLLIN, 0}};
            // No time limit: a request or the stop signal ends the sleep. An interrupted poll
            // leaves revents at 0 and goes round again.
            if ((poll(ready, 2, -1) < 0 && errno != EINTR) || ready[1].revents) {
                return;
            }
        }
    });
}

ClipboardOwner::~ClipboardOwner() {
    if (state_->server.joinable()) {
        // An eventfd takes its value as 8 bytes, hence the 64-bit type.
        const std::uint64_t one = 1;
        (void)!write(state_->stop, &one, sizeof one);
        // The thread has to be gone before the descriptor and the connection it sleeps on are
        // closed.
        state_->server.join();
    }
    if (state_->stop >= 0) {
        close(state_->stop);
    }
    if (state_->display) {
        XDestroyWindow(state_->display, state_->window);
        XCloseDisplay(state_->display);
    }
}

// ---- Pixels, files and waits -----------------------------------------------------------------------------------

std::size_t differingPixels(const gfx::ImageRef& a, const gfx::ImageRef& b, int tolerance) {
    if (!a || !b || a->width() != b->width() || a->height() != b->height()) {
        // Images that cannot be compared count as wholly different: 10x10 against 20x10 gives 200.
        // Two missing images give 1, so null never passes for equal.
        return std::max(a ? a->width() * a->height() : 0, b ? b->width() * b->height() : 1);
    }
    const std::vector<std::uint8_t> pa = a->rgbaPixels(), pb = b->rgbaPixels();
    std::size_t count = 0;
    for (std::size_t i = 0; i < pa.size(); i += 4) {
        // Alpha is left out, and the break counts a pixel once however many channels differ. With
        // tolerance 8, blue 10 against 19 is enough.
        for (std::size_t c = 0; c < 3; ++c) {
            if (std::abs(int(pa[i + c]) - int(pb[i + c])) > tolerance) {
                ++count;
                break;
            }
        }
    }
    return count;
}

double meanBrightness(const gfx::ImageRef& image) {
    if (!image || image->width() * image->height() == 0) {
        return 0;
    }
    const std::vector<std::uint8_t> pixels = image->rgbaPixels();
    double sum = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        // The plain mean of the channels, on a scale of 0 to 255: (255, 128, 1) gives 128.
        sum += (pixels[i] + pixels[i + 1] + pixels[i + 2]) / 3.0;
    }
    return sum / static_cast<double>(image->width() * image->height());
}

std::size_t darkPixels(const gfx::ImageRef& image, int threshold) {
    if (!image) {
        return 0;
    }
    const std::vector<std::uint8_t> pixels = image->rgbaPixels();
    std::size_t count = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        // Comparing the sum with three times the threshold avoids rounding: at 100, (90, 100, 109)
        // adds up to 299 and counts as dark, while 300 does not.
        count += (pixels[i] + pixels[i + 1] + pixels[i + 2]) < 3 * threshold;
    }
    return count;
}

bool savePNG(const gfx::ImageRef& image, const std::filesystem::path& path) {
    if (!image) {
        return false;
    }
    // The picture is encoded in memory first, so a failed encoding leaves an existing file
    // untouched.
    fnd::Data data;
    auto destination = gfx::ImageDestination::createWithData(&data, gfx::kUTTypePNG, 1);
    if (!destination) {
        return false;
    }
    destination->addImage(image, {});
    if (!destination->finalize()) {
        return false;
    }
    // An error in making the directory is dropped, since the write below decides the result; a
    // bare file name has no parent to create.
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    return fnd::writeFileDataAtomically(path, data);
}

std::optional<FileStamp> fileStamp(const std::filesystem::path& path) {
    std::error_code error;
    FileStamp stamp;
    // The error_code forms do not throw, so a file that is missing, or vanishes between the two
    // calls, gives nullopt and can be polled for.
    stamp.size = std::filesystem::file_size(path, error);
    if (error) {
        return std::nullopt;
    }
    stamp.modified = std::filesystem::last_write_time(path, error);
    if (error) {
        return std::nullopt;
    }
    return stamp;
}

bool waitFor(const std::function<bool()>& condition, double timeoutSeconds, double pollSeconds) {
    return fnd::test::pollUntil(condition, timeoutSeconds, pollSeconds);
}

} // namespace uitest
