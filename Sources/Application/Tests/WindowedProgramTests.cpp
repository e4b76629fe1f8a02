// The program in its window: with a display and no picture it shows its window, fitted on the display, until the
// window is closed, and then ends with status 0; told to run headless it does not open one. A picture opened in the
// window, given on the command line or handed to the window by a later program, shows on the preparation screen
// cropped to the page found in it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Tests/ChildProcessWait.h"
#include "Foundation/Tests/PollWait.h"
#include "Foundation/Tests/TestFolders.h"
#include "UI/SDL/TestSupport/VirtualDisplay.h"

namespace {

namespace fs = std::filesystem;

// The program started with `arguments`, its data in a fresh sandbox (or the given one, which stays), its output in a
// file; stopped at the end.
class RunningProgram {
public:
    explicit RunningProgram(const std::vector<std::string>& arguments, const fs::path& sandbox = {})
        : ownsSandbox_(sandbox.empty()) {
        sandbox_ = ownsSandbox_ ? fnd::test::freshTestFolder("vindel-window") : sandbox;
        // Numbered: two programs of one sandbox write apart.
        static int runs = 0;
        output_ = sandbox_.string() + "." + std::to_string(++runs) + ".log";
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the test process
            setenv("VINDEL_SANDBOX", sandbox_.c_str(), 1);
            setenv("VINDEL_NTP_SERVERS", "", 1);
            const int log = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            const int devnull = open("/dev/null", O_RDONLY);
            dup2(devnull, STDIN_FILENO);
            std::vector<char*> argv{const_cast<char*>(VINDEL_EXECUTABLE)};
            for (const auto& a : arguments) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            execv(VINDEL_EXECUTABLE, argv.data());
            _exit(127);
        }
    }
    ~RunningProgram() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        if (ownsSandbox_) {
            fs::remove_all(sandbox_, ignored);
        }
        fs::remove(output_, ignored);
    }
    // The exit status once the program ended within `seconds` (-1 when it did not exit normally). A wait of 0
    // seconds tells whether the program has ended.
    std::optional<int> waitForExit(double seconds) {
        if (!status_) {
            status_ = fnd::test::waitForChildExit(pid_, seconds);
        }
        return status_;
    }
    std::string output() const {
        std::ifstream in(output_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Whether the program said `text` within `seconds`. The program writes its file on its own and says nothing
    // else, so the file is read now and then.
    bool waitForOutput(const std::string& text, double seconds) const {
        return fnd::test::pollUntil([&] { return output().find(text) != std::string::npos; }, seconds, 0.1);
    }
    const fs::path& sandbox() const { return sandbox_; }

private:
    bool ownsSandbox_ = true;
    fs::path sandbox_;
    std::string output_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

} // namespace

TEST(WindowedProgram, ShowsItsWindowFittedOnTheDisplayUntilItIsClosedAndEndsWithStatusZero) {
    uitest::VirtualDisplay display(1920, 1080);
    VINDEL_NEED_DISPLAY(display);
    RunningProgram program({});
    const auto place = uitest::findWindow("Vindel", 60);
    ASSERT_TRUE(place) << program.output();
    EXPECT_GE(place->x, 0);
    EXPECT_GE(place->y, 0);
    EXPECT_LE(place->x + place->width, 1920);
    EXPECT_LE(place->y + place->height, 1080);
    EXPECT_FALSE(program.waitForExit(0.5)) << "the window stays until it is closed\n" << program.output();
    ASSERT_TRUE(uitest::requestWindowClose("Vindel"))
        << "the window went away; " << (program.waitForExit(0) ? "the program ended" : "the program still runs") << "\n"
        << program.output();
    const auto status = program.waitForExit(60);
    ASSERT_TRUE(status) << "still running after the window was closed\n" << program.output();
    EXPECT_EQ(*status, 0) << program.output();
}

TEST(WindowedProgram, HeadlessItOpensNoWindowAndEndsOnceTheStoresAreLoaded) {
    uitest::VirtualDisplay display(640, 480);
    VINDEL_NEED_DISPLAY(display);
    RunningProgram program({"--headless"});
    const auto status = program.waitForExit(60);
    ASSERT_TRUE(status) << program.output();
    EXPECT_EQ(*status, 0) << program.output();
    EXPECT_NE(program.output().find("Note stores loaded"), std::string::npos) << program.output();
    EXPECT_FALSE(uitest::findWindow("Vindel", 0));
}

TEST(WindowedProgram, APictureOpensCroppedToItsPageGivenOnTheCommandLineOrHandedToTheRunningWindow) {
    uitest::VirtualDisplay display(1920, 1080);
    VINDEL_NEED_DISPLAY(display);
    const std::string cropped = "A page was found in the picture: the crop frame is on it.";
    {
        RunningProgram program({VINDEL_SAMPLE_PICTURE});
        ASSERT_TRUE(uitest::findWindow("Vindel", 60)) << program.output();
        EXPECT_TRUE(program.waitForOutput(cropped, 120)) << program.output();
        EXPECT_FALSE(program.waitForExit(0)) << "the picture waits in the window for the user\n" << program.output();
    }
    RunningProgram window({});
    ASSERT_TRUE(uitest::findWindow("Vindel", 60)) << window.output();
    ASSERT_TRUE(window.waitForOutput("Sandbox:", 60)) << window.output();
    RunningProgram later({VINDEL_SAMPLE_PICTURE}, window.sandbox());
    const auto status = later.waitForExit(120);
    ASSERT_TRUE(status) << later.output();
    EXPECT_EQ(*status, 0) << later.output();
    EXPECT_TRUE(window.waitForOutput(cropped, 120)) << window.output();
}
