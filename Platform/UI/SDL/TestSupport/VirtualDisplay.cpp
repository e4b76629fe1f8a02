#include "UI/SDL/TestSupport/VirtualDisplay.h"

#include "Foundation/Tests/PollWait.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace uitest {

namespace {

// Windows come and go while the tree is searched; Xlib's default handler would end the process over a window that
// went away, so errors are ignored (the search just does not find that window).
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// The X server and the programs on it tell no outsider when a window appears or a connection would be taken: what
// is looked for is asked of the server now and then, at this pace.
constexpr double kPollSeconds = 0.05;

// A connection to the display named by DISPLAY; a busy server may refuse one for a moment, so it is tried for a few
// seconds before giving up.
Display* openDisplay() {
    XSetErrorHandler(ignoreErrors);
    Display* display = nullptr;
    fnd::test::pollUntil([&] { return (display = XOpenDisplay(nullptr)) != nullptr; }, 5, kPollSeconds);
    return display;
}

// The top-level windows of the display whose name is `title` (searched through the whole tree, since without a
// window manager the program's windows are the root's children, and with one they sit inside its frames).
Window findByTitle(Display* display, Window window, const std::string& title, bool shownOnly = false) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        const bool match = title == name;
        XFree(name);
        XWindowAttributes attributes;
        if (match && (!shownOnly ||
                      (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable))) {
            return window;
        }
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) {
        return 0;
    }
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        found = findByTitle(display, children[i], title, shownOnly);
    }
    if (children) {
        XFree(children);
    }
    return found;
}

} // namespace

VirtualDisplay::VirtualDisplay(int width, int height) {
    const char* xvfb = "/usr/bin/Xvfb";
    if (!std::filesystem::exists(xvfb)) {
        failure_ = "Xvfb is not installed (Debian package xvfb)";
        return;
    }
    // Xvfb picks a free display number itself and writes it to the pipe, so tests that run at once never collide.
    int numberPipe[2];
    if (pipe2(numberPipe, O_CLOEXEC) != 0) {
        failure_ = std::string("no pipe: ") + std::strerror(errno);
        return;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // the display ends with the test process, also when that one crashes
        const int fd = dup(numberPipe[1]); // without close-on-exec
        const std::string fdText = std::to_string(fd);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, STDERR_FILENO);
            dup2(devnull, STDOUT_FILENO);
        }
        // -noreset: by default the server starts afresh whenever its last client leaves (here: the check below,
        // then each helper call), refusing connections while it does.
        execl(xvfb, "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
              "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(numberPipe[1]);
    if (pid < 0) {
        close(numberPipe[0]);
        failure_ = std::string("Xvfb could not be started: ") + std::strerror(errno);
        return;
    }
    pid_ = pid;
    std::string number;
    pollfd fd{numberPipe[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
        if (poll(&fd, 1, 200) > 0) {
            char buffer[32];
            const ssize_t n = read(numberPipe[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            number.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(numberPipe[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) {
        number.pop_back();
    }
    if (number.empty()) {
        failure_ = "Xvfb did not say which display it serves within 15 s";
        return;
    }
    name_ = ":" + number;
    if (const char* previous = std::getenv("DISPLAY")) {
        previousDisplay_ = previous;
    }
    setenv("DISPLAY", name_.c_str(), 1);
    Display* display = XOpenDisplay(name_.c_str());
    if (!display) {
        failure_ = "Xvfb started on " + name_ + " but does not answer";
        return;
    }
    XCloseDisplay(display);
    ready_ = true;
}

VirtualDisplay::~VirtualDisplay() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (!name_.empty()) {
        if (previousDisplay_) {
            setenv("DISPLAY", previousDisplay_->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }
}

bool displayRequired() {
    const char* required = std::getenv("VINDEL_REQUIRE_DISPLAY");
    return required && std::string(required) == "1";
}

std::optional<WindowPlace> findWindow(const std::string& title, double timeoutSeconds) {
    Display* display = openDisplay();
    if (!display) {
        return std::nullopt;
    }
    std::optional<WindowPlace> place;
    fnd::test::pollUntil(
        [&] {
            const Window window = findByTitle(display, DefaultRootWindow(display), title);
            XWindowAttributes attributes;
            Window child = 0;
            int x = 0, y = 0;
            if (window && XGetWindowAttributes(display, window, &attributes) &&
                XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
                place = WindowPlace{x, y, attributes.width, attributes.height};
            }
            return place.has_value();
        },
        timeoutSeconds, kPollSeconds);
    XCloseDisplay(display);
    return place;
}

unsigned long findShownWindowId(const std::string& title, double timeoutSeconds) {
    Display* display = openDisplay();
    if (!display) {
        return 0;
    }
    Window window = 0;
    fnd::test::pollUntil([&] { return (window = findByTitle(display, DefaultRootWindow(display), title, true)) != 0; },
                         timeoutSeconds, kPollSeconds);
    XCloseDisplay(display);
    return window;
}

bool requestWindowClose(const std::string& title, double timeoutSeconds) {
    Display* display = openDisplay();
    if (!display) {
        return false;
    }
    Window window = 0;
    fnd::test::pollUntil([&] { return (window = findByTitle(display, DefaultRootWindow(display), title)) != 0; },
                         timeoutSeconds, kPollSeconds);
    if (window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }
    XCloseDisplay(display);
    return window != 0;
}

std::optional<std::uint32_t> windowPixel(const std::string& title, int x, int y) {
    Display* display = openDisplay();
    if (!display) {
        return std::nullopt;
    }
    std::optional<std::uint32_t> pixel;
    if (Window window = findByTitle(display, DefaultRootWindow(display), title)) {
        // The server's copy of the window: what the display shows there (nothing is composited over it on a
        // virtual display).
        if (XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap)) {
            pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return pixel;
}

} // namespace uitest
