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

#include "Foundation/JSON.h"
#include "Foundation/Tests/TestFolders.h"
#include "Graphics/ImageIO.h"

namespace journeys {

namespace fs = std::filesystem;

namespace {

// The window is 768 x 1024 pixels at the fixed scale; the display leaves room around it.
constexpr int kDisplayWidth = 1024, kDisplayHeight = 1080;

// Where the program writes the description of its screen.
fs::path descriptionFile(const fs::path& folder) {
    return folder / "screen.json";
}

std::string testName() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

} // namespace

Journey::Journey() : display_(kDisplayWidth, kDisplayHeight) {
    folder_ = fnd::test::freshTestFolder("journey");
    sandbox_ = folder_ / "sandbox";
    log_ = folder_ / "program.log";
    fs::create_directories(sandbox_);
    if (display_.ready()) {
        driver_ = std::make_unique<uitest::XDriver>();
    }
}

Journey::~Journey() {
    stopProgram();
}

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
    stopProgram();
    // A new program numbers its descriptions of the screen from 1 again.
    descriptions_ = 0;
    std::error_code ignored;
    fs::remove(descriptionFile(folder_), ignored);
    std::vector<std::string> all{"--scale", "0.5"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    pid_ = startProgram(all, log_, O_APPEND);
    // Looked for half a second at a time, so that a program that ends before its window shows fails the launch at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kLaunchSeconds);
    bool attached = false;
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

void Journey::applyEnvironment() const {
    setenv("VINDEL_SANDBOX", sandbox_.c_str(), 1);
    // No time servers asked, and cross-process notifications kept among this journey's own processes.
    setenv("VINDEL_NTP_SERVERS", "", 1);
    setenv("VINDEL_NOTIFY_DIR", (folder_ / "notify").c_str(), 1);
    // The folder choosers open on the journey's own documents folder, not the user's.
    setenv("VINDEL_DOCUMENTS", documents().c_str(), 1);
    for (const auto& [name, value] : environment_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

void Journey::setEnvironment(const std::string& name, std::optional<std::string> value) {
    environment_.emplace_back(name, std::move(value));
}

void Journey::recordDesktopHandOffs(bool mail) {
    const fs::path bin = folder_ / "bin";
    fs::create_directories(bin);
    std::vector<std::pair<std::string, fs::path>> programs{{"xdg-open", opened()}};
    if (mail) {
        programs.emplace_back("xdg-email", mailed());
    }
    for (const auto& [program, log] : programs) {
        const fs::path stub = bin / program;
        std::ofstream(stub) << "#!/bin/sh\n# Records what the program hands to the desktop, one argument a line.\n"
                               "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                            << log.string() << "'; done\nexit 0\n";
        fs::permissions(stub, fs::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    setEnvironment("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
}

pid_t Journey::startProgram(const std::vector<std::string>& arguments, const fs::path& log, int logMode) const {
    std::vector<std::string> all{VINDEL_EXECUTABLE};
    all.insert(all.end(), arguments.begin(), arguments.end());
    fs::create_directories(folder_ / "notify");
    fs::create_directories(documents());
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the test
        applyEnvironment();
        const int output = open(log.c_str(), O_WRONLY | O_CREAT | logMode, 0600);
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, STDIN_FILENO);
        std::vector<char*> argv;
        for (auto& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(VINDEL_EXECUTABLE, argv.data());
        _exit(127);
    }
    return pid;
}

Journey::Run Journey::runVindel(const std::vector<std::string>& arguments, double timeoutSeconds) {
    const fs::path output = folder_ / ("later-run-" + std::to_string(++runs_) + ".log");
    const pid_t pid = startProgram(arguments, output, O_TRUNC);
    Run run;
    int raw = 0;
    const bool ended = uitest::waitFor([&] { return waitpid(pid, &raw, WNOHANG) == pid; }, timeoutSeconds);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    } else {
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    run.output = fileText(output);
    return run;
}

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
            if (waitpid(pid_, &raw, WNOHANG) == pid_) {
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            }
            return status.has_value();
        },
        kLaunchSeconds);
    if (!status) {
        return ::testing::AssertionFailure()
               << "the program still runs " << kLaunchSeconds << " s after " << cause << "\n"
               << outputTail();
    }
    pid_ = -1;
    if (*status != 0) {
        return ::testing::AssertionFailure()
               << "the program ended with status " << *status << " after " << cause << "\n"
               << outputTail();
    }
    return ::testing::AssertionSuccess();
}

const ShownItem* ScreenContents::find(const std::function<bool(const ShownItem&)>& match) const {
    for (auto item = items.rbegin(); item != items.rend(); ++item) {
        if (match(*item)) {
            return &*item;
        }
    }
    return nullptr;
}

bool ScreenContents::showsController(const std::string& kind) const {
    return std::find(controllers.begin(), controllers.end(), kind) != controllers.end();
}

namespace {

// A frame [x, y, width, height] in points as window pixels: rounded outwards, so that the whole of a text lies inside.
uitest::PixelRect pixelRect(const fnd::Value& frame, double scale) {
    const double x = frame.at(0).doubleValue() * scale, y = frame.at(1).doubleValue() * scale;
    const double right = x + frame.at(2).doubleValue() * scale, bottom = y + frame.at(3).doubleValue() * scale;
    const int left = int(std::floor(x)), top = int(std::floor(y));
    return {left, top, int(std::ceil(right)) - left, int(std::ceil(bottom)) - top};
}

} // namespace

void Journey::enableScreenDescriptions() {
    setEnvironment("VINDEL_SCREEN_DESCRIPTION", descriptionFile(folder_).string());
}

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
    const bool answered = uitest::waitFor(
        [&] {
            const std::string text = fileText(descriptionFile(folder_));
            description = fnd::jsonFromData(fnd::Data(text.begin(), text.end()));
            return (description && (*description)["request"].integerValue() > descriptions_) || hasEnded();
        },
        kStepSeconds);
    if (!answered || !description || (*description)["request"].integerValue() <= descriptions_) {
        return fail("the program wrote no description of its screen within " + std::to_string(int(kStepSeconds)) +
                    " s of F12" + (running() ? "" : "; it has ended:\n" + outputTail()));
    }
    descriptions_ = (*description)["request"].integerValue();
    const double scale = (*description)["scale"].doubleValue();
    ScreenContents contents;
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

void Journey::tap(const Spot& spot) {
    driver_->click(spot.x, spot.y);
}

void Journey::longPress(const Spot& spot, double seconds) {
    driver_->longPress(spot.x, spot.y, seconds);
}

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
    if (met || condition()) {
        return ::testing::AssertionSuccess();
    }
    const std::string shot = saveShot("failure-" + std::to_string(shots_ + 1));
    // A black window is the first thing a person would say about it.
    const bool black = uitest::meanBrightness(driver_->capture(kBelowStatusBar)) < 16;
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    if (hasEnded()) {
        failure << "the program ended while waiting for: ";
    } else {
        failure << "waited " << timeoutSeconds << " s for: ";
    }
    return failure << expectation << (black ? "\nbut the window is black" : "") << "\nthe window then: " << shot
                   << (running() ? "" : "\nthe program has ended:\n" + outputTail());
}

::testing::AssertionResult Journey::waitForChange(const std::string& expectation, const gfx::ImageRef& before,
                                                  gfx::ImageRef* after) {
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
    std::sort(names.begin(), names.end());
    return names;
}

std::string Journey::outputTail(std::size_t bytes) const {
    const std::string text = fileText(log_);
    return text.size() > bytes ? "…" + text.substr(text.size() - bytes) : text;
}

std::optional<std::string> annotationInDatabase(const fs::path& database, const std::string& name) {
    sqlite3* db = nullptr;
    std::optional<std::string> annotation;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT annotation FROM notes WHERE storeId = ?1", -1, &statement, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW) {
                const auto* text = sqlite3_column_text(statement, 0);
                annotation = text ? reinterpret_cast<const char*>(text) : "";
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return annotation;
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

gfx::ImageRef decodeFile(const fs::path& path) {
    const auto source = gfx::ImageSource::createWithPath(path.string());
    return source ? source->createImageAtIndex(0) : nullptr;
}

} // namespace journeys
