// Journey: one person's session with the program `vindel` in its real window, for a test. It starts a virtual display
// of the test's own and the program on it in a fresh sandbox, at a fixed scale (one window pixel per point, so that
// places are the same on every machine), drives it through an XDriver and waits on what the screen and the sandbox
// show. Every wait is bounded; one that runs out fails the test with what a person should have seen and the window as
// it was then (a PNG in the test's folder, which is kept when the test fails). Main thread only.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "UI/SDL/TestSupport/VirtualDisplay.h"
#include "UI/SDL/TestSupport/XDriver.h"

namespace journeys {

// One thing the window shows, as the program describes its screen (UI/ScreenDescription.h): a text it draws, or a
// view that shows an image or takes taps. The frame is in window pixels, cut to what shows.
struct ShownItem {
    std::string kind, text, image, identifier, label;
    // For a text, the kind of the view taking taps that it lies in (empty when none does).
    std::string in;
    uitest::PixelRect frame;
    bool clipped = false, covered = false, tappable = false, enabled = true;
    // A switch's state, a control's selected state.
    std::optional<bool> on;
    // Back to front among the windows shown: 0 is the program's window, higher ones show over it.
    int window = 0;
};

// What a person looks for on the screen, found in its description and named as a person names it (for failure
// messages): a row, a button, an alert's title.
struct Target {
    std::string what;
    std::function<bool(const ShownItem&)> match;
};
// A row or button that takes taps, by the text it holds (a row's texts are joined with " | ": its first one names it).
Target byText(const std::string& text);
// A button by its icon (the icon may be the button's own image or an image view inside it).
Target byImage(const std::string& image);
// A view that takes taps, by its accessibility identifier or label.
Target byIdentifier(const std::string& identifier);
Target byLabel(const std::string& label);
// A view that takes taps, by its kind (its class, "VDNotesCollectionCell").
Target byKind(const std::string& kind);
// A text the screen draws, tappable or not: one that is `text` (a title, a button's word), or one that holds `part`
// (a message whose wording around a name may change).
Target text(const std::string& text);
Target textHolding(const std::string& part);

// What the window shows, described by the program: its items back to front, the kinds of the view controllers whose
// views show, and the window's size in points.
struct ScreenContents {
    std::vector<ShownItem> items;
    std::vector<std::string> controllers;
    double width = 0, height = 0;
    // The program ignores every tap for now (a screen changing its mode).
    bool ignoringTaps = false;
    // The first item, front to back, for which `match` holds.
    const ShownItem* find(const std::function<bool(const ShownItem&)>& match) const;
    // The first item, front to back, that the target matches and nothing covers.
    const ShownItem* find(const Target& target) const;
    // Every item the target matches and nothing covers, in reading order (top to bottom, then left to right).
    std::vector<const ShownItem*> all(const Target& target) const;
    bool showsController(const std::string& kind) const;
    // The controllers and texts shown, for failure messages.
    std::string summary() const;
};

// A condition on the screen's description: what a journey waits for.
using ScreenTest = std::function<bool(const ScreenContents&)>;
// The target shows and nothing covers it (or, with `shown` false, no such item shows).
ScreenTest showing(const Target& target, bool shown = true);
ScreenTest controllerShown(const std::string& kind, bool shown = true);
ScreenTest both(ScreenTest a, ScreenTest b);
// An alert (or any sheet) titled `title` with buttons labelled `buttons`, each taking taps.
ScreenTest alertShown(const std::string& title, const std::vector<std::string>& buttons = {});

// The pixels of `r` in a picture's pixels (`stride` to a row) that differ clearly from the most common colour there
// (a text's ink on its background), and those of a whole picture.
std::size_t inkPixels(const std::vector<std::uint8_t>& rgba, std::size_t stride, const uitest::PixelRect& r);
std::size_t inkPixels(const gfx::ImageRef& picture);

// The switch in the row named `row` (Note Stores' rows, say): its item, when it shows with nothing over it and takes
// taps.
const ShownItem* switchInRow(const ScreenContents& screen, const std::string& row);
// The switch of that row is on (or off).
ScreenTest switchTurned(const std::string& row, bool on);

// A place in the window a person taps, in window pixels (points at the fixed scale), named as a person names it.
struct Spot {
    const char* what;
    int x, y;
};

// The window's size at the fixed scale, and the status bar along its top (its clock changes with the minute, so
// comparisons of whole screens leave it out).
inline constexpr int kWindowWidth = 768, kWindowHeight = 1024, kStatusBarHeight = 20;
inline constexpr uitest::PixelRect kBelowStatusBar{0, kStatusBarHeight, kWindowWidth, kWindowHeight - kStatusBarHeight};

// Generous bounds for a loaded two-core machine: the program's start (stores, sample notes, GL), and one step.
inline constexpr double kLaunchSeconds = 90, kStepSeconds = 30;

class Journey {
public:
    Journey();
    ~Journey();
    Journey(const Journey&) = delete;
    Journey& operator=(const Journey&) = delete;

    uitest::VirtualDisplay& display() { return display_; }
    uitest::XDriver& driver() { return *driver_; }

    // Sets a variable of the program's environment for the launches and later runs that follow (CUPS_SERVER, say;
    // nullopt: removes it).
    void setEnvironment(const std::string& name, std::optional<std::string> value);
    // The desktop's browser for the launches that follow is a stand-in that follows an address and its redirects on
    // loopback, as a browser does with the service's sign-in page (xdg-open, through which the program opens pages,
    // takes $BROWSER; the desktop's own handlers are kept out of reach). Keychains are the sandbox's file.
    void useBrowserStandIn();

    // Starts the program in the journey's sandbox with `arguments` and waits for its window to show. The sandbox
    // stays between launches, so a second launch finds what the first one saved.
    ::testing::AssertionResult launch(const std::vector<std::string>& arguments = {});
    // The desktop's hand-offs recorded instead of run: `xdg-open` (and, with `mail`, `xdg-email`, which makes a mail
    // program available, and `xdg-mime`, which names it for mailto: addresses) on the programs' PATH are stand-ins
    // that append their arguments, one line each, to opened() and mailed() and succeed.
    void recordDesktopHandOffs(bool mail = false);
    std::filesystem::path opened() const { return folder_ / "xdg-open.log"; }
    std::filesystem::path mailed() const { return folder_ / "xdg-email.log"; }

    // A later `vindel` started with `arguments` beside the running one (same sandbox and environment, no window
    // of its own), waited for up to `timeoutSeconds`; its exit status (-1 when it did not end in time) and what it
    // printed.
    struct Run {
        int status = -1;
        std::string output;
    };
    Run runVindel(const std::vector<std::string>& arguments, double timeoutSeconds = kLaunchSeconds);
    // Starts the program with `arguments` in the journey's sandbox and environment, its output into `log` (opened
    // with O_APPEND or O_TRUNC), without waiting for it; its process id. It never outlives the test.
    pid_t startProgram(const std::vector<std::string>& arguments, const std::filesystem::path& log, int logMode) const;
    // Asks the window to close as the window manager does and waits for the program to end with status 0.
    ::testing::AssertionResult closeWindow();
    // Waits for the program to end with status 0 after `cause` (what the person did, for the failure message).
    ::testing::AssertionResult waitForEnd(const std::string& cause);
    // Whether the program still runs.
    bool running();
    // Whether the program has ended, without collecting its status (running() and waitForEnd still can).
    bool hasEnded() const;

    // Every launch lets the program describe its screen: describeScreen() asks for the description with the F12 key
    // and reads the file the program writes. What the window shows now; nullopt (with why in `error`) when the
    // program did not answer within a step's bound or the description could not be read.
    std::optional<ScreenContents> describeScreen(std::string* error = nullptr);
    // The description once the window holds still: the one taken last, unless input was sent through the journey
    // since or a wait asked for a new one (input sent through driver() directly: call screenMoved() after it).
    std::optional<ScreenContents> screen(std::string* error = nullptr);
    void screenMoved() { current_.reset(); }

    // Waits until the screen, still, is the one `arrived` tells; the failure says `expectation` and what the screen
    // showed instead. The screen that arrived in `shown` when given.
    ::testing::AssertionResult waitForScreen(const std::string& expectation, const ScreenTest& arrived,
                                             double timeoutSeconds = kStepSeconds, ScreenContents* shown = nullptr);
    // Waits until the target shows with nothing over it and takes taps, and the program takes input (no animation
    // keeps it from touches), then taps its middle once; the item tapped in `tapped` when given.
    ::testing::AssertionResult tap(const Target& target, ShownItem* tapped = nullptr);
    ::testing::AssertionResult longPress(const Target& target, double seconds = 1.2);
    // Taps the target and waits for the screen `arrived` tells.
    ::testing::AssertionResult click(const Target& target, const std::string& expectation, const ScreenTest& arrived);
    // Presses keys (XDriver::pressKeys) and waits for the screen `arrived` tells.
    ::testing::AssertionResult press(const std::string& keys, const std::string& expectation,
                                     const ScreenTest& arrived);

    // A tap or long press at a place the journey worked out itself (on the page shown, say).
    void tap(const Spot& spot);
    void longPress(const Spot& spot, double seconds = 1.2);

    // Waits until `condition` holds; on a timeout the result says `expectation` (what a person should have seen)
    // and where the picture of the window went.
    ::testing::AssertionResult waitUntil(const std::string& expectation, const std::function<bool()>& condition,
                                         double timeoutSeconds = kStepSeconds);
    // Until the window below the status bar differs from `before`; the new still picture in `after` when given.
    ::testing::AssertionResult waitForChange(const std::string& expectation, const gfx::ImageRef& before,
                                             gfx::ImageRef* after = nullptr);
    // The window below the status bar once it holds still (null when it never did within a step's bound).
    gfx::ImageRef stillScreen();
    // A picture of the window saved in the test's folder under `name`, with the path in the result.
    std::string saveShot(const std::string& name);
    // The journey's last picture: saved in the test's folder, and in $VINDEL_LIVE_SCREENS when that is set (the
    // folder scripts/live-screens fills, beside the headless gallery) and the journey has not failed so far.
    void finalShot(const std::string& name);

    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& sandbox() const { return sandbox_; }
    // The documents folder the program's folder choosers open on.
    std::filesystem::path documents() const { return folder_ / "documents"; }
    // The local store's folder and its notes' folder.
    std::filesystem::path localStore() const;
    std::filesystem::path notesFolder() const;
    // The names of the local store's notes (from their image files), sorted.
    std::vector<std::string> noteNames() const;
    // The end of what the program printed, for failure messages.
    std::string outputTail(std::size_t bytes = 3000) const;

private:
    void stopProgram();
    // A failed wait of `waitedSeconds` for `expectation`, with a picture of the window and the program's output when
    // it has ended.
    ::testing::AssertionResult failure(const std::string& expectation, double waitedSeconds);

    uitest::VirtualDisplay display_;
    std::unique_ptr<uitest::XDriver> driver_;
    // Sets the journey's environment in a child process about to run the program.
    void applyEnvironment() const;
    std::filesystem::path folder_, sandbox_, log_;
    std::vector<std::pair<std::string, std::optional<std::string>>> environment_;
    pid_t pid_ = -1;
    std::int64_t descriptions_ = 0;
    std::optional<ScreenContents> current_;
    int shots_ = 0;
    int runs_ = 0;
};

// A first launch up to the notes list: the welcome sheet's Skip once the sheet is up, then the sample notes' four
// cards.
::testing::AssertionResult launchToTheList(Journey& journey, const std::vector<std::string>& arguments = {});

// Reads the annotation of note `name` from a store's notes.db through SQLite; nullopt when there is no such row.
std::optional<std::string> annotationInDatabase(const std::filesystem::path& database, const std::string& name);
// The text of a file (empty when it cannot be read).
std::string fileText(const std::filesystem::path& path);
// A note's ink bitmap decoded from its PNG (null when it cannot be).
gfx::ImageRef decodeFile(const std::filesystem::path& path);

} // namespace journeys

// Gives up on a journey without a display: a skip, or a failure where a display is required (CI).
#define JOURNEY_NEEDS_DISPLAY(journey) VINDEL_NEED_DISPLAY((journey).display())
