// `vindel --headless --camera SOURCE` on the file camera: the sample photograph played as the camera becomes a note
// of the local store whose three files are printed; a source that is no camera ends with the cause and status 1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/Tests/ChildProcessWait.h"
#include "Foundation/Tests/TestFolders.h"

namespace {

namespace fs = std::filesystem;

// The program run to its end (at most `seconds`) in a fresh sandbox: its exit status (nullopt when it did not end)
// and everything it wrote.
struct ProgramRun {
    std::optional<int> status;
    std::string output;
};

ProgramRun runProgram(const fs::path& sandbox, const std::vector<std::string>& arguments, double seconds) {
    const std::string log = sandbox.string() + ".log";
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setenv("VINDEL_SANDBOX", sandbox.c_str(), 1);
        setenv("VINDEL_NTP_SERVERS", "", 1);
        setenv("VINDEL_NO_AUDIO", "1", 1);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(VINDEL_EXECUTABLE)};
        for (const auto& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(VINDEL_EXECUTABLE, argv.data());
        _exit(127);
    }
    ProgramRun run;
    run.status = fnd::test::waitForChildExit(pid, seconds);
    if (!run.status) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::ifstream in(log);
    run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    fs::remove(log);
    return run;
}

} // namespace

TEST(CameraProgram, HeadlessTheCamerasPictureBecomesANoteWhoseFilesArePrinted) {
    const auto folder = fnd::test::freshTestFolder("vindel-camera-program");
    const auto frames = folder / "frames";
    fs::create_directories(frames);
    fs::copy_file(VINDEL_SAMPLE_PICTURE, frames / "frame-000.jpg");
    const auto sandbox = folder / "sandbox";
    const auto run = runProgram(sandbox, {"--headless", "--camera", frames.string()}, 120);
    ASSERT_TRUE(run.status) << run.output;
    EXPECT_EQ(*run.status, 0) << run.output;
    EXPECT_NE(run.output.find("The camera sees a page."), std::string::npos) << run.output;
    // The three files under the note line exist.
    const auto at = run.output.find(" in the local store:\n");
    ASSERT_NE(at, std::string::npos) << run.output;
    std::istringstream lines(run.output.substr(at));
    std::string line;
    std::getline(lines, line);
    int files = 0;
    while (std::getline(lines, line) && line.starts_with("  ")) {
        EXPECT_TRUE(fs::is_regular_file(line.substr(2))) << line;
        ++files;
    }
    EXPECT_EQ(files, 3) << run.output;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

TEST(CameraProgram, HeadlessASourceThatIsNoCameraEndsWithTheCause) {
    const auto folder = fnd::test::freshTestFolder("vindel-camera-program-none");
    fs::create_directories(folder);
    const auto run = runProgram(folder / "sandbox", {"--headless", "--camera", (folder / "missing").string()}, 60);
    ASSERT_TRUE(run.status) << run.output;
    EXPECT_EQ(*run.status, 1) << run.output;
    EXPECT_NE(run.output.find("vindel: no such camera source"), std::string::npos) << run.output;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
