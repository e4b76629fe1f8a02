/*
 * Runs the program as a child process on a virtual X display and works it as a person would, with
 * clicks, long presses and keys. F12 makes the program write a JSON description of its screen;
 * this is parsed into ScreenContents, which Target and ScreenTest predicates then search. Waits
 * take fresh descriptions until a predicate holds, and end early when the program has ended. The
 * last description is cached in current_ and dropped before input, because a click or key makes it
 * stale. pid_ is positive while the child has not been reaped, and a launch has to succeed before
 * any input is sent.
 */
#include "Journey.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "Foundation/JSON.h"
#include "Foundation/Tests/TestFolders.h"
#include "Graphics/ImageIO.h"

namespace journeys {

namespace fs = std::filesystem;

namespace {

// Pixels that differ from a text's background by more than this in a channel are its ink.
constexpr int kInkDifference = 40;

// The window is 768 x 1024 pixels at the fixed scale; the display leaves room around it.
constexpr int kDisplayWidth = 1024, kDisplayHeight = 1080;

// Where the program writes the description of its screen.
fs::path descriptionFile(const fs::path& folder) {
    return folder / "screen.json";
}

// Google Test has a current test only while one runs, so this cannot be called from static setup
// or after the test.
std::string testName() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

} // namespace

// Prepares the folders and the environment but starts nothing. When the display is not ready
// driver_ stays empty, which launch reports as a failed assertion.
Journey::Journey() : display_(kDisplayWidth, kDisplayHeight) {
    folder_ = fnd::test::freshTestFolder("journey");
    sandbox_ = folder_ / "sandbox";
    log_ = folder_ / "program.log";
    fs::create_directories(sandbox_);
    setEnvironment("VINDEL_SCREEN_DESCRIPTION", descriptionFile(folder_).string());
    if (display_.ready()) {
        driver_ = std::make_unique<uitest::XDriver>();
    }
}

// The body runs before the members are destroyed, so the program is gone before the display it
// draws on.
Journey::~Journey() {
    stopProgram();
}

// SIGKILL cannot be caught, so the blocking waitpid only has to collect the child. Setting pid_ to
// -1 makes a second call do nothing and keeps a later kill from reaching a process that was given
// the same number.
void Journey::stopProgram() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

::testing::AssertionResult Journey::launch(const std::vector<std::string>& arguments) {
    if (!driver_ || !driver_->connected()) {
        return ::testing::AssertionFailure() << "no connection to the virtual display " << display_.name();
    }
    if (!driver_->canSendInput()) {
        return ::testing::AssertionFailure() << "the virtual display has no XTEST extension: no input can be sent";
    }
    // A second launch in one journey replaces the first program but keeps the sandbox, so the new
    // program starts from what the old one stored there.
    stopProgram();
    // A new program numbers its descriptions of the screen from 1 again.
    descriptions_ = 0;
    std::error_code ignored;
    // A description left by the previous program would pass for an answer to the first F12: its
    // number, say 7, is above the 0 that descriptions_ was just set to. A file that does not exist
    // is no error here.
    fs::remove(descriptionFile(folder_), ignored);
    std::vector<std::string> all{"--scale", "0.5"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // O_APPEND keeps the output of earlier launches in the log, so outputTail can still reach it
    // after a restart.
    pid_ = startProgram(all, log_, O_APPEND);
    // Looked for half a second at a time, so that a program that ends before its window shows fails the launch at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kLaunchSeconds);
    bool attached = false;
    // The attempt to attach comes first in the condition, so it is made at least once, and a
    // window found on the last attempt counts even if the deadline has passed.
    while (!(attached = driver_->attach("Vindel", 0.5)) && !hasEnded() && std::chrono::steady_clock::now() < deadline) {
    }
    if (!attached) {
        if (hasEnded()) {
            return ::testing::AssertionFailure() << "the program ended before its window showed\n" << outputTail();
        }
        return ::testing::AssertionFailure()
               << "the program's window did not show within " << kLaunchSeconds << " s; the program still runs\n"
               << outputTail();
    }
    const uitest::WindowPlace place = driver_->place();
    if (place.width != kWindowWidth || place.height != kWindowHeight) {
        return ::testing::AssertionFailure()
               << "the window is " << place.width << " x " << place.height << " pixels, not " << kWindowWidth << " x "
               << kWindowHeight << " at --scale 0.5";
    }
    return ::testing::AssertionSuccess();
}

// Called in the forked child, so the test process keeps its own environment.
void Journey::applyEnvironment() const {
    setenv("VINDEL_SANDBOX", sandbox_.c_str(), 1);
    // No time servers asked, and cross-process notifications kept among this journey's own processes.
    setenv("VINDEL_NTP_SERVERS", "", 1);
    setenv("VINDEL_NOTIFY_DIR", (folder_ / "notify").c_str(), 1);
    // The folder choosers open on the journey's own documents folder, not the user's.
    setenv("VINDEL_DOCUMENTS", documents().c_str(), 1);
    // Applied after the settings above and in the order they were recorded, so a journey can
    // override a default, and of two entries for one name the later wins.
    for (const auto& [name, value] : environment_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

// Only records the setting: a program that is already running does not see it, one started later
// does. An empty optional removes the variable instead of setting it.
void Journey::setEnvironment(const std::string& name, std::optional<std::string> value) {
    environment_.emplace_back(name, std::move(value));
}

// Puts shell scripts named like the desktop's tools in a folder at the front of PATH, so that the
// program finds them first. The scripts append their arguments to files the test can read. Call it
// before launch, since PATH reaches the program only at its start.
void Journey::recordDesktopHandOffs(bool mail) {
    const fs::path bin = folder_ / "bin";
    fs::create_directories(bin);
    std::vector<std::pair<std::string, fs::path>> programs{{"xdg-open", opened()}};
    if (mail) {
        programs.emplace_back("xdg-email", mailed());
    }
    for (const auto& [program, log] : programs) {
        const fs::path stub = bin / program;
        // The stream is a temporary that closes at the end of the statement, so the script is
        // complete on disk before it is made executable.
        std::ofstream(stub) << "#!/bin/sh\n# Records what the program hands to the desktop, one argument a line.\n"
                               "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                            << log.string() << "'; done\nexit 0\n";
        fs::permissions(stub, fs::perms::owner_all);
    }
    if (mail) {
        // The desktop names a mail program for mailto: addresses, as it does where one is installed; every other
        // question goes to the desktop's own xdg-mime.
        const fs::path stub = bin / "xdg-mime";
        // The real tool is called by its absolute path. Looked up through PATH, the name would
        // lead back to this script, which would then call itself without end.
        std::ofstream(stub) << "#!/bin/sh\n# A mail program takes mailto: addresses; the rest is the desktop's.\n"
                               "if [ \"$1 $2 $3\" = \"query default x-scheme-handler/mailto\" ]; then\n"
                               "    echo journey-mail.desktop\n"
                               "    exit 0\n"
                               "fi\n"
                               "exec /usr/bin/xdg-mime \"$@\"\n";
        fs::permissions(stub, fs::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    setEnvironment("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
}

// Starts a program for launch, for runVindel and for tests that keep one beside the window. It
// does not touch pid_: the caller gets the process id and has to reap the child. Environment
// entries recorded so far apply to it as well.
pid_t Journey::startProgram(const std::vector<std::string>& arguments, const fs::path& log, int logMode) const {
    std::vector<std::string> all{VINDEL_EXECUTABLE};
    all.insert(all.end(), arguments.begin(), arguments.end());
    fs::create_directories(folder_ / "notify");
    fs::create_directories(documents());
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the test
        applyEnvironment();
        // Standard output and error share one open file, and so one write position: neither
        // overwrites the other's text. logMode decides whether an existing log is emptied
        // (O_TRUNC) or continued (O_APPEND).
        const int output = open(log.c_str(), O_WRONLY | O_CREAT | logMode, 0600);
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        // A read from standard input meets the end of the file at once instead of waiting on the
        // terminal the tests run in.
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, STDIN_FILENO);
        // The pointers lead into the strings of `all`, which therefore has to stay unchanged until
        // execv. The list must end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(VINDEL_EXECUTABLE, argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output copied
        // from the test process, which exit would run or print a second time. 127 is the status
        // shells use for a command that was not found.
        _exit(127);
    }
    return pid;
}

// Runs one more program to its end while the window's program goes on. Output goes to a numbered
// log, later-run-1.log for the first run, so that runs do not mix. A run that outlives the timeout
// is killed, and its status stays at the value Run starts with.
Journey::Run Journey::runVindel(const std::vector<std::string>& arguments, double timeoutSeconds) {
    const fs::path output = folder_ / ("later-run-" + std::to_string(++runs_) + ".log");
    const pid_t pid = startProgram(arguments, output, O_TRUNC);
    Run run;
    int raw = 0;
    // The successful waitpid reaps the child and fills raw, so raw means something only when ended
    // is true.
    const bool ended = uitest::waitFor([&] { return waitpid(pid, &raw, WNOHANG) == pid; }, timeoutSeconds);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    } else {
        // An exit with status 3 gives 3; a death by signal has no exit status and gives -1.
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    run.output = fileText(output);
    return run;
}

// Changes only the recorded environment, so it has to be called before launch.
void Journey::useBrowserStandIn() {
    setEnvironment("BROWSER", std::string(VINDEL_TESTS_DIR) + "/follow-address");
    // xdg-open takes $BROWSER on a desktop it does not recognise, once no registered handler of web addresses is
    // found: the journey's empty folders stand for the desktop's.
    for (const char* variable : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID",
                                 "KDE_FULL_SESSION", "MATE_DESKTOP_SESSION_ID"}) {
        setEnvironment(variable, std::nullopt);
    }
    const fs::path desktop = folder_ / "desktop";
    fs::create_directories(desktop / "config");
    fs::create_directories(desktop / "data");
    setEnvironment("XDG_CONFIG_HOME", (desktop / "config").string());
    setEnvironment("XDG_DATA_HOME", (desktop / "data").string());
    setEnvironment("XDG_DATA_DIRS", (desktop / "data").string());
    setEnvironment("VINDEL_KEYCHAIN", "file");
}

// Unlike hasEnded, this reaps a program that has ended: its exit status is lost and pid_ becomes
// -1. A waitForEnd after that can only report that the program had already ended, so do not call
// this before the status is needed.
bool Journey::running() {
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

::testing::AssertionResult Journey::closeWindow() {
    if (!uitest::requestWindowClose("Vindel")) {
        return ::testing::AssertionFailure()
               << "there was no window to close; the program " << (running() ? "still runs" : "has ended") << "\n"
               << outputTail();
    }
    return waitForEnd("its window was closed");
}

::testing::AssertionResult Journey::waitForEnd(const std::string& cause) {
    if (pid_ <= 0) {
        return ::testing::AssertionFailure() << "the program had already ended before " << cause << "\n"
                                             << outputTail();
    }
    std::optional<int> status;
    uitest::waitFor(
        [&] {
            int raw = 0;
            // A successful waitpid collects the child for good, so the status is kept in the
            // optional, which also ends the wait.
            if (waitpid(pid_, &raw, WNOHANG) == pid_) {
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            }
            return status.has_value();
        },
        kLaunchSeconds);
    // On a timeout pid_ is left as it is, so stopProgram can still kill the program later.
    if (!status) {
        return ::testing::AssertionFailure()
               << "the program still runs " << kLaunchSeconds << " s after " << cause << "\n"
               << outputTail();
    }
    // The child has been reaped and the system may reuse its number, so it is forgotten before
    // anything can signal it. A death by signal was stored as -1 and fails the check below like
    // any other status but 0.
    pid_ = -1;
    if (*status != 0) {
        return ::testing::AssertionFailure()
               << "the program ended with status " << *status << " after " << cause << "\n"
               << outputTail();
    }
    return ::testing::AssertionSuccess();
}

// Matches the whole text or the part before the first " | ": "Cancel" finds "Cancel" and "Cancel |
// more", but not "Cancel all". The item has to be tappable, which keeps a button apart from a
// plain text with the same words.
Target byText(const std::string& text) {
    return {"\"" + text + "\"", [text](const ShownItem& item) {
                return item.tappable && (item.text == text || item.text.starts_with(text + " | "));
            }};
}

// An image with a non-empty `in` is accepted even if it is not tappable itself; a tap then goes to
// the middle of the image.
Target byImage(const std::string& image) {
    return {"the " + image + " button",
            [image](const ShownItem& item) { return item.image == image && (item.tappable || !item.in.empty()); }};
}

Target byIdentifier(const std::string& identifier) {
    return {identifier, [identifier](const ShownItem& item) { return item.identifier == identifier && item.tappable; }};
}

Target byLabel(const std::string& label) {
    return {"the " + label + " button",
            [label](const ShownItem& item) { return item.label == label && item.tappable; }};
}

Target byKind(const std::string& kind) {
    return {"a " + kind, [kind](const ShownItem& item) { return item.kind == kind && item.tappable; }};
}

// Matches only items that are not tappable, and the text has to be equal in full; textHolding
// accepts a part of it.
Target text(const std::string& text) {
    return {"the text \"" + text + "\"", [text](const ShownItem& item) { return !item.tappable && item.text == text; }};
}

Target textHolding(const std::string& part) {
    return {"a text holding \"" + part + "\"",
            [part](const ShownItem& item) { return !item.tappable && item.text.find(part) != std::string::npos; }};
}

// Searches from the back, so of several matches the last in the list is returned. Covered items
// are included here; the overload for a Target leaves them out. The pointer leads into items and
// is valid only as long as this object lives and its list is unchanged.
const ShownItem* ScreenContents::find(const std::function<bool(const ShownItem&)>& match) const {
    for (auto item = items.rbegin(); item != items.rend(); ++item) {
        if (match(*item)) {
            return &*item;
        }
    }
    return nullptr;
}

const ShownItem* ScreenContents::find(const Target& target) const {
    return find([&](const ShownItem& item) { return !item.covered && target.match(item); });
}

std::vector<const ShownItem*> ScreenContents::all(const Target& target) const {
    std::vector<const ShownItem*> found;
    for (const ShownItem& item : items) {
        if (!item.covered && target.match(item)) {
            found.push_back(&item);
        }
    }
    // Items on one line (tops within a few pixels) go left to right.
    std::stable_sort(found.begin(), found.end(), [](const ShownItem* a, const ShownItem* b) {
        if (std::abs(a->frame.y - b->frame.y) > 4) {
            return a->frame.y < b->frame.y;
        }
        return a->frame.x < b->frame.x;
    });
    return found;
}

bool ScreenContents::showsController(const std::string& kind) const {
    return std::find(controllers.begin(), controllers.end(), kind) != controllers.end();
}

// Text for failure messages. An item is named by its text, else its image, else its identifier;
// covered items and those with a non-empty `in` are left out.
std::string ScreenContents::summary() const {
    std::string out = "controllers:";
    for (const auto& controller : controllers) {
        out += " " + controller;
    }
    out += "\ntexts and buttons:";
    for (const auto& item : items) {
        if (!item.covered && (!item.text.empty() || !item.image.empty() || !item.identifier.empty()) &&
            item.in.empty()) {
            out += " [" + (item.text.empty() ? (item.image.empty() ? item.identifier : item.image) : item.text) + "]";
        }
    }
    if (ignoringTaps) {
        out += "\nthe program ignores taps";
    }
    return out;
}

// With shown false the test passes when no uncovered item matches, so an item that is still listed
// but covered counts as gone.
ScreenTest showing(const Target& target, bool shown) {
    return [target, shown](const ScreenContents& screen) { return (screen.find(target) != nullptr) == shown; };
}

ScreenTest controllerShown(const std::string& kind, bool shown) {
    return [kind, shown](const ScreenContents& screen) { return screen.showsController(kind) == shown; };
}

ScreenTest both(ScreenTest a, ScreenTest b) {
    return [a, b](const ScreenContents& screen) { return a(screen) && b(screen); };
}

// The title has to be a plain text and each named button tappable and enabled. Further buttons do
// not fail the test, and an empty list checks the title alone.
ScreenTest alertShown(const std::string& title, const std::vector<std::string>& buttons) {
    return [title, buttons](const ScreenContents& screen) {
        if (!screen.find(text(title))) {
            return false;
        }
        return std::all_of(buttons.begin(), buttons.end(), [&](const std::string& button) {
            const ShownItem* item = screen.find(byText(button));
            return item && item->enabled;
        });
    };
}

// Takes the most frequent colour in the rectangle as background and counts the pixels that stand
// out from it. The stride is in pixels, four bytes each, and the rectangle has to lie inside the
// picture, as nothing is clipped. An empty rectangle gives 0: the second pair of loops does not
// run, so the missing background is not read.
std::size_t inkPixels(const std::vector<std::uint8_t>& rgba, std::size_t stride, const uitest::PixelRect& r) {
    std::map<std::array<int, 3>, std::size_t> counts;
    const auto at = [&](int x, int y) { return &rgba[(std::size_t(y) * stride + std::size_t(x)) * 4]; };
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
            const std::uint8_t* p = at(x, y);
            // Channels are grouped in steps of 8, so that slight shading does not split the
            // background into many rare colours: 248 to 255 all become 31.
            ++counts[{p[0] / 8, p[1] / 8, p[2] / 8}];
        }
    }
    const auto background = std::max_element(counts.begin(), counts.end(),
                                             [](const auto& a, const auto& b) { return a.second < b.second; });
    std::size_t ink = 0;
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
            const std::uint8_t* p = at(x, y);
            for (int c = 0; c < 3; ++c) {
                // The background is compared at the middle of its group: a white of 255 falls in
                // group 31, whose middle is 31 * 8 + 4 = 252. A channel at 211 is 41 away and
                // makes ink, one at 212 does not. The break counts a pixel once however many
                // channels differ.
                if (std::abs(int(p[c]) - (background->first[c] * 8 + 4)) > kInkDifference) {
                    ++ink;
                    break;
                }
            }
        }
    }
    return ink;
}

std::size_t inkPixels(const gfx::ImageRef& picture) {
    if (!picture) {
        return 0;
    }
    return inkPixels(picture->rgbaPixels(), picture->width(), {0, 0, int(picture->width()), int(picture->height())});
}

// Finds the tappable row by its text, then the switch at the same height. Null means that there is
// no such row, or no switch in it that can be tapped now.
const ShownItem* switchInRow(const ScreenContents& screen, const std::string& row) {
    const ShownItem* named = screen.find(byText(row));
    if (!named) {
        return nullptr;
    }
    // The switch's middle has to lie strictly inside the row: for a row from 100 to 144, a middle
    // of 122 fits and 144 does not. This search also sees covered switches; the check below then
    // gives null for one instead of falling back to another.
    const ShownItem* toggle = screen.find([&](const ShownItem& i) {
        const int middle = i.frame.y + i.frame.height / 2;
        return i.kind == "Switch" && middle > named->frame.y && middle < named->frame.y + named->frame.height;
    });
    return toggle && !toggle->covered && toggle->tappable ? toggle : nullptr;
}

ScreenTest switchTurned(const std::string& row, bool on) {
    return [row, on](const ScreenContents& screen) {
        // An item described without an on state does not match either value. Waiting until taps
        // are taken again lets the next step follow directly.
        const ShownItem* toggle = switchInRow(screen, row);
        return toggle && toggle->on == std::optional<bool>(on) && !screen.ignoringTaps;
    };
}

namespace {

// A frame [x, y, width, height] in points as window pixels: rounded outwards, so that the whole of a text lies inside.
uitest::PixelRect pixelRect(const fnd::Value& frame, double scale) {
    // Both edges are rounded, not the width. At scale 0.5, x 21.2 and width 41 give edges 10.6 and
    // 31.1, so 10 and 32 and a width of 22. Rounding the width of 20.5 up to 21 would end at 31
    // and cut the text.
    const double x = frame.at(0).doubleValue() * scale, y = frame.at(1).doubleValue() * scale;
    const double right = x + frame.at(2).doubleValue() * scale, bottom = y + frame.at(3).doubleValue() * scale;
    const int left = int(std::floor(x)), top = int(std::floor(y));
    return {left, top, int(std::ceil(right)) - left, int(std::ceil(bottom)) - top};
}

} // namespace

// Asks for a description with F12 and waits for one with a higher number than the last one read.
// Returns nothing, with the reason in error if given, when none arrives in time or the program
// ends without writing it.
std::optional<ScreenContents> Journey::describeScreen(std::string* error) {
    const auto fail = [&](const std::string& why) -> std::optional<ScreenContents> {
        if (error) {
            *error = why;
        }
        return std::nullopt;
    };
    if (!driver_->pressKeys("F12")) {
        return fail("the display has no F12 key");
    }
    // The program numbers its descriptions; the one asked for is the next number (the file is replaced whole).
    std::optional<fnd::Value> description;
    // With descriptions_ at 3, a file numbered 3 is the old answer and is passed over; 4 is
    // accepted. While the file is missing or does not parse, the polling simply goes on.
    const bool answered = uitest::waitFor(
        [&] {
            const std::string text = fileText(descriptionFile(folder_));
            description = fnd::jsonFromData(fnd::Data(text.begin(), text.end()));
            return (description && (*description)["request"].integerValue() > descriptions_) || hasEnded();
        },
        kStepSeconds);
    // The wait also ends when the program does, so the number is checked again. A description
    // written just before the end is still used.
    if (!answered || !description || (*description)["request"].integerValue() <= descriptions_) {
        return fail("the program wrote no description of its screen within " + std::to_string(int(kStepSeconds)) +
                    " s of F12" + (running() ? "" : "; it has ended:\n" + outputTail()));
    }
    descriptions_ = (*description)["request"].integerValue();
    const double scale = (*description)["scale"].doubleValue();
    ScreenContents contents;
    contents.ignoringTaps = (*description)["ignoringTaps"].boolValue();
    contents.width = (*description)["size"].at(0).doubleValue();
    contents.height = (*description)["size"].at(1).doubleValue();
    if (const fnd::Array* items = (*description)["items"].getArray()) {
        for (const fnd::Value& d : *items) {
            ShownItem item;
            item.kind = d["kind"].stringValue();
            item.text = d["text"].stringValue();
            item.image = d["image"].stringValue();
            item.identifier = d["id"].stringValue();
            item.label = d["label"].stringValue();
            item.in = d["in"].stringValue();
            item.frame = pixelRect(d["frame"], scale);
            item.clipped = d["clipped"].boolValue();
            item.covered = d["covered"].boolValue();
            item.tappable = d["tappable"].boolValue();
            // A null enabled counts as enabled, so only an explicit false blocks a tap.
            item.enabled = d["enabled"].isNull() || d["enabled"].boolValue();
            if (!d["on"].isNull()) {
                item.on = d["on"].boolValue();
            }
            item.window = int(d["window"].integerValue());
            contents.items.push_back(std::move(item));
        }
    }
    if (const fnd::Array* controllers = (*description)["controllers"].getArray()) {
        for (const fnd::Value& d : *controllers) {
            contents.controllers.push_back(d["kind"].stringValue());
        }
    }
    return contents;
}

// Returns the cached description, or lets the window come to rest and asks for a new one, so that
// frames are not read in the middle of an animation. A failed request leaves the cache empty, and
// the next call asks again.
std::optional<ScreenContents> Journey::screen(std::string* error) {
    if (!current_) {
        stillScreen();
        current_ = describeScreen(error);
    }
    return current_;
}

::testing::AssertionResult Journey::waitForScreen(const std::string& expectation, const ScreenTest& arrived,
                                                  double timeoutSeconds, ScreenContents* shown) {
    std::optional<ScreenContents> last;
    std::string error;
    const bool met = driver_->waitUntil(
        [&] {
            // Without this reset each poll would test the same cached description again.
            current_.reset();
            last = screen(&error);
            return (last && arrived(*last)) || hasEnded();
        },
        timeoutSeconds);
    // The wait also ends when the program does, so arrived is asked once more. A ScreenTest
    // therefore has to bear being called repeatedly on the same screen.
    if (met && last && arrived(*last)) {
        if (shown) {
            *shown = *last;
        }
        return ::testing::AssertionSuccess();
    }
    return failure(expectation, timeoutSeconds) << "\n"
                                                << (last ? last->summary() : "no description of the screen: " + error);
}

::testing::AssertionResult Journey::tap(const Target& target, ShownItem* tapped) {
    ShownItem item;
    const auto ready = [&](const ScreenContents& screen) {
        const ShownItem* found = screen.find(target);
        if (!found || !found->enabled || screen.ignoringTaps) {
            return false;
        }
        // Copied, because the pointer leads into a description that is replaced at the next poll.
        item = *found;
        return true;
    };
    if (auto shown = waitForScreen(target.what + " showing and taking taps", ready); !shown) {
        return shown;
    }
    current_.reset();
    // Frames are already in window pixels, so the middle of the frame can be clicked without
    // scaling.
    driver_->click(item.frame.x + item.frame.width / 2, item.frame.y + item.frame.height / 2);
    if (tapped) {
        *tapped = item;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Journey::longPress(const Target& target, double seconds) {
    ShownItem item;
    const auto ready = [&](const ScreenContents& screen) {
        // Unlike tap, this also accepts a disabled item.
        const ShownItem* found = screen.find(target);
        if (!found || screen.ignoringTaps) {
            return false;
        }
        item = *found;
        return true;
    };
    if (auto shown = waitForScreen(target.what + " showing and taking touches", ready); !shown) {
        return shown;
    }
    current_.reset();
    driver_->longPress(item.frame.x + item.frame.width / 2, item.frame.y + item.frame.height / 2, seconds);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Journey::click(const Target& target, const std::string& expectation,
                                          const ScreenTest& arrived) {
    // The expected screen is not checked before the tap. Choose a test that is false beforehand,
    // or it may pass without the tap having done anything.
    if (auto tapped = tap(target); !tapped) {
        return tapped << "\n(to reach " << expectation << ")";
    }
    return waitForScreen(expectation + " after tapping " + target.what, arrived);
}

::testing::AssertionResult Journey::press(const std::string& keys, const std::string& expectation,
                                          const ScreenTest& arrived) {
    // Waits for the window to rest first, so the keys do not arrive during an animation.
    stillScreen();
    current_.reset();
    if (!driver_->pressKeys(keys)) {
        return ::testing::AssertionFailure() << "no key " << keys;
    }
    return waitForScreen(expectation + " after " + keys, arrived);
}

// Clicks at once, without checking that the window is still or takes taps; the caller has to wait
// for that first.
void Journey::tap(const Spot& spot) {
    current_.reset();
    driver_->click(spot.x, spot.y);
}

void Journey::longPress(const Spot& spot, double seconds) {
    current_.reset();
    driver_->longPress(spot.x, spot.y, seconds);
}

// Looks without reaping: WNOWAIT leaves the child to be collected, so running or waitForEnd can
// still get its status. With WNOHANG waitid also returns 0 for a child that still runs, and then
// si_pid keeps the 0 it was set to.
bool Journey::hasEnded() const {
    if (pid_ <= 0) {
        return true;
    }
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

::testing::AssertionResult Journey::waitUntil(const std::string& expectation, const std::function<bool()>& condition,
                                              double timeoutSeconds) {
    // A program that has ended (a crash, a failed check) fails the wait at once instead of at its timeout.
    bool met = false;
    driver_->waitUntil([&] { return (met = condition()) || hasEnded(); }, timeoutSeconds);
    // Asked once more, because the program may fulfil the condition and end between the two checks
    // in the wait, for example by writing a file as its last act.
    if (met || condition()) {
        return ::testing::AssertionSuccess();
    }
    return failure(expectation, timeoutSeconds);
}

::testing::AssertionResult Journey::failure(const std::string& expectation, double waitedSeconds) {
    // saveShot raises shots_ itself, so adding one here gives the first picture of a journey the
    // number 1.
    const std::string shot = saveShot("failure-" + std::to_string(shots_ + 1));
    // A black window is the first thing a person would say about it.
    const bool black = uitest::meanBrightness(driver_->capture(kBelowStatusBar)) < 16;
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    if (hasEnded()) {
        failure << "the program ended while waiting for: ";
    } else {
        failure << "waited " << waitedSeconds << " s for: ";
    }
    // running reaps an ended program, which is why hasEnded was asked first; afterwards pid_ is -1
    // and hasEnded still answers true.
    return failure << expectation << (black ? "\nbut the window is black" : "") << "\nthe window then: " << shot
                   << (running() ? "" : "\nthe program has ended:\n" + outputTail());
}

::testing::AssertionResult Journey::waitForChange(const std::string& expectation, const gfx::ImageRef& before,
                                                  gfx::ImageRef* after) {
    // More than 16 pixels have to differ, so a few stray ones do not count as a change. The
    // picture in `before` has to show the same region, kBelowStatusBar, to be comparable.
    auto result =
        waitUntil(expectation, [&] { return uitest::differingPixels(driver_->capture(kBelowStatusBar), before) > 16; });
    if (result && after) {
        *after = stillScreen();
    }
    return result;
}

gfx::ImageRef Journey::stillScreen() {
    if (hasEnded()) {
        // Nothing will move any more, and the window has gone.
        return driver_->capture(kBelowStatusBar);
    }
    return driver_->waitForStill(kBelowStatusBar, kStepSeconds);
}

// Returns the path for use in a message, or a remark in its place when the picture could not be
// saved. The test's name is part of the file name, so this needs a running test.
std::string Journey::saveShot(const std::string& name) {
    ++shots_;
    const fs::path path = folder_ / (testName() + "-" + name + ".png");
    return uitest::savePNG(driver_->capture(), path) ? path.string() : "(the window could not be read)";
}

void Journey::finalShot(const std::string& name) {
    // The picture a person would look at: once animations have ended.
    stillScreen();
    const gfx::ImageRef image = driver_->capture();
    uitest::savePNG(image, folder_ / (name + ".png"));
    // Only a journey that went as it should shows the window as it should look.
    if (const char* live = std::getenv("VINDEL_LIVE_SCREENS"); live && *live && !::testing::Test::HasFailure()) {
        uitest::savePNG(image, fs::path(live) / (name + ".png"));
    }
}

fs::path Journey::localStore() const {
    return sandbox_ / "Documents" / "Note Stores" / "Local.notestore";
}

fs::path Journey::notesFolder() const {
    return localStore() / "Notes";
}

// Lists notes by their picture files: "Trip-image.png" gives "Trip", while a bare "-image.png" and
// names starting with a dot are passed over. A folder that does not exist gives an empty list
// through the error code.
std::vector<std::string> Journey::noteNames() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(notesFolder(), error)) {
        const std::string file = entry.path().filename().string();
        const std::string suffix = "-image.png";
        if (file.size() > suffix.size() && file.ends_with(suffix) && file[0] != '.') {
            names.push_back(file.substr(0, file.size() - suffix.size()));
        }
    }
    // Directory order is unspecified; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

// The length is counted in bytes, and the ellipsis shows that earlier output was cut off.
std::string Journey::outputTail(std::size_t bytes) const {
    const std::string text = fileText(log_);
    return text.size() > bytes ? "…" + text.substr(text.size() - bytes) : text;
}

// An empty optional means that the database could not be read or has no such note; an empty string
// means that the note is there but its annotation is NULL or empty.
std::optional<std::string> annotationInDatabase(const fs::path& database, const std::string& name) {
    sqlite3* db = nullptr;
    std::optional<std::string> annotation;
    // Opened read-only, so a missing database is reported as an error and not created.
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT annotation FROM notes WHERE storeId = ?1", -1, &statement, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW) {
                const auto* text = sqlite3_column_text(statement, 0);
                // SQLite's text lives only until the statement is finalized, so it is copied into
                // the string here.
                annotation = text ? reinterpret_cast<const char*>(text) : "";
            }
        }
        sqlite3_finalize(statement);
    }
    // Outside the check, because a failed open can also leave a handle to be closed; closing a
    // null one does nothing.
    sqlite3_close(db);
    return annotation;
}

// A file that is missing or cannot be opened gives an empty string, so polls may read a log or
// description before the program has created it.
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives the first image of the file, or null when no source could be made from it.
gfx::ImageRef decodeFile(const fs::path& path) {
    const auto source = gfx::ImageSource::createWithPath(path.string());
    return source ? source->createImageAtIndex(0) : nullptr;
}

} // namespace journeys
