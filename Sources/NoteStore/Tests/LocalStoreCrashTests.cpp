// The local store through crashes: every write or rename of its files failing in turn, and the program killed at
// random moments while it makes and pushes notes. After either, the store must open with every note it had made
// whole, and a clean run must leave each note in "Notes" exactly once with no staging file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "Foundation/Clock.h"
#include "Foundation/Sandbox.h"
#include "Foundation/Tests/ChildProcessWait.h"
#include "LocalStoreTestSupport.h"
#include "VDNoteStoreTestAccess.h"

extern char** environ;

namespace {

using namespace localstoretest;

// A sandbox of its own under a manual clock.
class LocalStoreCrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = scratchFolder("localcrash");
        fs::remove_all(root_);
        fnd::Sandbox::setRoot(root_);
        clock_ = std::make_shared<fnd::ManualClock>(fnd::Date{700000000.0});
        fnd::Clock::setShared(clock_);
    }
    void TearDown() override {
        settle();
        fnd::Clock::setShared(nullptr);
        fnd::MainLoop::drain();
        fnd::Sandbox::setRoot({});
        fs::remove_all(root_);
    }
    // Lets the feeds that note changes schedule a second ahead run, so that they let go of their stores.
    void settle() {
        clock_->advance(2);
        fnd::MainLoop::runUntil([] { return false; }, 0.002);
        fnd::MainLoop::drain();
    }
    fs::path storeURL() const { return root_ / "Local.notestore"; }

    fs::path root_;
    std::shared_ptr<fnd::ManualClock> clock_;
};

// After a failure the store opens with every note made before it whole, shows no staging file, and a clean push
// writes each note once.
void checkAfterFailure(const fs::path& url, const std::set<std::string>& made) {
    fnd::Error error;
    auto store = openStore(url, &error);
    ASSERT_TRUE(store) << error.description();
    auto notes = notesByName(store);
    std::set<std::string> names;
    for (const auto& [name, note] : notes) {
        names.insert(name);
        EXPECT_EQ(imageOf(store, note), "image of " + name);
    }
    EXPECT_EQ(names, made);
    for (const auto& folder : {store->notesContainerDirectoryURL(), store->transientResourcesDirectoryURL()}) {
        for (const auto& file : folderContents(folder)) {
            EXPECT_FALSE(fnd::AtomicFileWriter::isTemporaryFileName(file)) << file;
        }
    }
    pushAll(store);
    EXPECT_TRUE(store->fetchedTransactions().empty());
    EXPECT_EQ(checkNotesFolder(store), made);
}

TEST_F(LocalStoreCrashTest, EveryFailedWriteOrRenameLeavesEarlierNotesWhole) {
    // Two notes made and pushed one after the other, then the first one's image and thumbnail written again (the
    // same bytes, so that a whole file reads the same whichever write it came from); the n-th step of the file
    // writer fails, for every n of that run.
    auto scenario = [&](std::set<std::string>* made) {
        auto store = openStore(storeURL());
        ASSERT_TRUE(store);
        for (const char* name : {"one", "two"}) {
            if (makeNote(store, name)) {
                made->insert(name);
            }
            pushAll(store);
        }
        if (auto one = notesByName(store)["one"]) {
            (void)store->setImageData(bytes("image of one"), bytes("thumbnail of one"), one);
            pushAll(store);
        }
    };
    int steps = 0;
    {
        WriteFault counting(0);
        std::set<std::string> made;
        scenario(&made);
        steps = counting.steps();
        ASSERT_EQ(made.size(), 2u);
    }
    settle();
    // Opening (configuration), two transient files per change, three note files per push; each written, flushed
    // and renamed.
    ASSERT_GE(steps, 3 * 2 * 3 + 3 * 3 * 3);
    for (int failAt = 1; failAt <= steps; ++failAt) {
        SCOPED_TRACE("failing step " + std::to_string(failAt) + " of " + std::to_string(steps));
        fs::remove_all(storeURL());
        std::set<std::string> made;
        {
            WriteFault fault(failAt);
            scenario(&made);
            EXPECT_GE(fault.steps(), failAt);
        }
        settle();
        checkAfterFailure(storeURL(), made);
        settle();
        if (HasFatalFailure()) {
            return;
        }
    }
}

// ---- Killed while pushing --------------------------------------------------------------------------------------

constexpr const char* kChildRootVariable = "VINDEL_PUSH_KILL_ROOT";
constexpr const char* kChildRunVariable = "VINDEL_PUSH_KILL_RUN";
constexpr const char* kChildReadyVariable = "VINDEL_PUSH_KILL_READY_FD";
constexpr int kNotesPerLaunch = 3;
constexpr int kKills = 20;

// One launch of the program, run by KillsAtRandomMomentsLeaveEachNoteOnce in a process of its own: opens the
// store (pushing what an earlier launch left), tells the parent, then makes notes and pushes each at once.
TEST(LocalStorePushKillChild, OneLaunch) {
    const char* root = std::getenv(kChildRootVariable);
    if (!root) {
        GTEST_SKIP() << "a launch of LocalStoreCrashTest.KillsAtRandomMomentsLeaveEachNoteOnce";
    }
    const std::string run = std::getenv(kChildRunVariable);
    const int ready = std::atoi(std::getenv(kChildReadyVariable));
    fnd::Sandbox::setRoot(root);
    auto clock = std::make_shared<fnd::ManualClock>(fnd::Date{700000000.0});
    fnd::Clock::setShared(clock);
    auto store = openStore(fs::path(root) / "Local.notestore");
    ASSERT_TRUE(store);
    ASSERT_EQ(::write(ready, "r", 1), 1);
    ::close(ready);
    pushAll(store);
    for (int i = 0; i < kNotesPerLaunch; ++i) {
        ASSERT_TRUE(makeNote(store, "launch " + run + " note " + std::to_string(i)));
        pushAll(store);
    }
    ASSERT_TRUE(store->fetchedTransactions().empty());
    store.reset();
    // The feeds that the changes scheduled a second ahead let go of the store.
    clock->advance(2);
    fnd::MainLoop::runUntil([] { return false; }, 0.002);
    fnd::MainLoop::drain();
    fnd::Clock::setShared(nullptr);
}

struct Launch {
    pid_t pid = -1;
    int ready = -1; // read end of the pipe on which the launch says that its store is open
};

Launch startLaunch(const fs::path& root, int run) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    const int childReady = ::fcntl(pipeFds[1], F_DUPFD, 10); // without close-on-exec: the launch writes to it
    ::close(pipeFds[1]);
    // Everything the child needs is made before the fork: between fork and exec only async-signal-safe calls.
    std::vector<std::string> variables = {std::string(kChildRootVariable) + "=" + root.string(),
                                          std::string(kChildRunVariable) + "=" + std::to_string(run),
                                          std::string(kChildReadyVariable) + "=" + std::to_string(childReady)};
    for (char** variable = environ; *variable; ++variable) {
        if (std::string(*variable).rfind("VINDEL_PUSH_KILL_", 0) != 0) {
            variables.emplace_back(*variable);
        }
    }
    std::vector<char*> envp;
    for (auto& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=LocalStorePushKillChild.OneLaunch";
    char* argv[] = {self.data(), filter.data(), nullptr};
    const std::string logPath = (root / ("launch-" + std::to_string(run) + ".log")).string();
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (log >= 0) {
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
        }
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ::close(childReady);
    if (log >= 0) {
        ::close(log);
    }
    if (pid < 0) {
        ::close(pipeFds[0]);
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return {};
    }
    return {pid, pipeFds[0]};
}

// Waits (at most 20 s) until the launch has opened its store; false when it ended or hung before that.
bool waitUntilReady(const Launch& launch) {
    pollfd fd{launch.ready, POLLIN, 0};
    char byte = 0;
    return ::poll(&fd, 1, 20000) == 1 && ::read(launch.ready, &byte, 1) == 1;
}

// Waits until the launch ends or `deadline` comes, whichever is first: true with its status when it ended.
bool waitForEndBefore(const Launch& launch, std::chrono::steady_clock::time_point deadline, int& status) {
    const double seconds = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    const bool ended = fnd::test::waitForChildExit(launch.pid, seconds, &status).has_value();
    if (ended) {
        ::close(launch.ready);
    }
    return ended;
}

int waitForEnd(const Launch& launch) {
    int status = 0;
    ::waitpid(launch.pid, &status, 0);
    ::close(launch.ready);
    return status;
}

TEST_F(LocalStoreCrashTest, KillsAtRandomMomentsLeaveEachNoteOnce) {
    fs::create_directories(root_);
    // The first launch runs to its end: how long its work lasts sets the span in which the others are killed.
    Launch first = startLaunch(root_, 0);
    ASSERT_GT(first.pid, 0);
    ASSERT_TRUE(waitUntilReady(first));
    const auto readyAt = std::chrono::steady_clock::now();
    const int firstStatus = waitForEnd(first);
    const auto spanOfFirst = std::chrono::steady_clock::now() - readyAt;
    ASSERT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0) << readText(root_ / "launch-0.log");

    const unsigned seed = std::getenv("VINDEL_PUSH_KILL_SEED") ? std::atoi(std::getenv("VINDEL_PUSH_KILL_SEED")) : 27;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (VINDEL_PUSH_KILL_SEED replays another)");
    std::mt19937 random(seed);
    using Micros = std::chrono::microseconds;
    Micros::rep span = std::chrono::duration_cast<Micros>(spanOfFirst).count();
    int kills = 0;
    for (int run = 1; kills < kKills && run <= 3 * kKills; ++run) {
        Launch launch = startLaunch(root_, run);
        ASSERT_GT(launch.pid, 0);
        if (!waitUntilReady(launch)) {
            ::kill(launch.pid, SIGKILL);
            waitForEnd(launch);
            FAIL() << "launch " << run
                   << " did not open its store: " << readText(root_ / ("launch-" + std::to_string(run) + ".log"));
        }
        const auto openedAt = std::chrono::steady_clock::now();
        const auto deadline = openedAt + Micros(std::uniform_int_distribution<Micros::rep>(0, span)(random));
        // Watched until the moment comes: a launch that ends sooner shows how long the work lasts now (the
        // machine may be busier or quieter than during the first), and the span follows.
        int status = 0;
        if (waitForEndBefore(launch, deadline, status)) {
            span =
                std::min(span, std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - openedAt).count());
        } else {
            ::kill(launch.pid, SIGKILL);
            status = waitForEnd(launch);
        }
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
            ++kills;
        } else {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << readText(root_ / ("launch-" + std::to_string(run) + ".log"));
        }
    }
    ASSERT_EQ(kills, kKills);

    // A clean launch here: it pushes what the killed ones left and clears the transient files nobody names.
    fnd::Error error;
    auto store = openStore(storeURL(), &error);
    ASSERT_TRUE(store) << error.description();
    pushAll(store);
    EXPECT_TRUE(store->fetchedTransactions().empty());
    bool cleaned = false;
    VDNoteStoreTestAccess(store).transientCleanupWithCompletionHandler(
        [&](bool, const std::optional<fnd::Error>&) { cleaned = true; });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return cleaned; }, 10.0));

    const std::set<std::string> inFolder = checkNotesFolder(store);
    std::set<std::string> inStore;
    for (const auto& [name, note] : notesByName(store)) {
        inStore.insert(name);
    }
    EXPECT_EQ(inStore, inFolder);
    for (int i = 0; i < kNotesPerLaunch; ++i) {
        EXPECT_TRUE(inFolder.count("launch 0 note " + std::to_string(i)));
    }
    EXPECT_TRUE(folderContents(store->transientResourcesDirectoryURL()).empty());
}

} // namespace
