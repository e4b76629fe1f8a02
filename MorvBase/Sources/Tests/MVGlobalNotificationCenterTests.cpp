/*
 * Tests named notifications that travel between processes as datagrams, through socket files in a
 * shared folder. An observing process owns one socket there, named after its process id; a post
 * sends the name to the sockets it finds, and the receiver runs the matching blocks. The fixture
 * directs this to a folder of its own through VINDEL_NOTIFY_DIR, which a child process inherits.
 * For the two-process test the same program is started again with a special argument, and a global
 * test environment then plays the other side and exits before tests run.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "EXDebugInternal.h"
#include "EXLogCapture.h"
#include "Foundation/Error.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Semaphore.h"
#include "Foundation/Tests/ChildProcessWait.h"
#include "Foundation/Tests/TestFolders.h"
#include "MVGlobalNotificationCenter.h"

// Handed to the child unchanged, so it finds the same notification folder through
// VINDEL_NOTIFY_DIR.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Upper bound in seconds for a wait; waits end as soon as their condition holds.
constexpr double kCenterTimeout = 5;
constexpr const char* kChildArgument = "--vindel-notify-child";
// Ping and pong are different names, so a process that receives its own post cannot take it for
// the answer.
constexpr const char* kPing = "com.morvane.test.ping";
constexpr const char* kPong = "com.morvane.test.pong";

// The second process of the two-process test: this test program started again with kChildArgument. It observes
// the ping, answers each with a pong and ends once it has answered (or after 10 s without a ping).
class NotifyChildEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // An environment is not given argv, so the arguments are read from /proc. They are
        // separated by zero bytes, which std::string keeps and find() searches past.
        std::ifstream file("/proc/self/cmdline", std::ios::binary);
        const std::string commandLine((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (commandLine.find(kChildArgument) == std::string::npos) {
            return;
        }
        auto& center = MVGlobalNotificationCenter::defaultGlobalNotificationCenter();
        fnd::Semaphore answeredOnce;
        auto observer = center.addObserverForName(kPing, [&] {
            // Posted before the signal: the waiting thread ends the process once it is signalled,
            // and in the other order the pong might not get out.
            center.postNotificationName(kPong);
            answeredOnce.signal();
        });
        const bool answered = answeredOnce.wait(10);
        // _Exit runs no destructors, so the observer is released by hand, which takes the socket
        // file away.
        observer.reset();
        // Ends the child here so that it does not run the tests as well. The parent expects 0; 3
        // means that no ping came in time.
        std::_Exit(answered ? 0 : 3);
    }
};

// Initialised before main(), so the environment is registered before the tests start. googletest
// takes ownership of the object.
[[maybe_unused]] const auto* const kChildEnvironment = ::testing::AddGlobalTestEnvironment(new NotifyChildEnvironment);

// A socket file in `folder` that nobody listens to, as a process killed while observing leaves behind.
fs::path leaveDeadSocket(const fs::path& folder, const std::string& name) {
    const fs::path path = folder / name;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and one byte is left free, so the path stays terminated; a longer path
    // would be cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // bind() creates the socket file, and closing the descriptor does not remove it.
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    return path;
}

// Sends bytes as one datagram past the name check in postNotificationName, so a test can deliver
// something that a post would refuse.
void sendRaw(const fs::path& path, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof(address)),
              ssize_t(bytes.size()));
    ::close(fd);
}

class GlobalNotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        EXDebugResetForTesting();
        capture = EXLogCapture::add();
        // Formatted lines carry the flag word ("ERROR", "WARNING").
        capture->setLogFormatter(EXDebugSharedFormatter());
        folder = fnd::test::freshTestFolder("notify");
        ::setenv("VINDEL_NOTIFY_DIR", folder.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("VINDEL_NOTIFY_DIR");
        // The error codes keep a failed clean-up from throwing. Owner rights come back first,
        // because without them the folder could not be emptied.
        std::error_code ec;
        fs::permissions(folder, fs::perms::owner_all, ec);
        fs::remove_all(folder, ec);
        EXDebugResetForTesting();
    }

    // Runs the main loop while waiting and returns false when the time is up.
    bool waitFor(const std::function<bool()>& condition) { return fnd::MainLoop::runUntil(condition, kCenterTimeout); }
    fs::path ownSocket() const { return folder / std::to_string(::getpid()); }

    std::shared_ptr<EXLogCapture> capture;
    fs::path folder;
    // Constructed before SetUp sets VINDEL_NOTIFY_DIR, and one test changes the variable while the
    // center is alive, so the folder has to be looked up when it is used.
    MVGlobalNotificationCenter center;
};

} // namespace

TEST_F(GlobalNotificationTest, ObserversOfANameRunUntilReleasedAndTheSocketGoesWithTheLast) {
    // Atomic, because a block may run on another thread than the one that waits.
    std::atomic<int> first{0}, second{0}, other{0};
    auto a = center.addObserverForName("com.morvane.test.one", [&] { ++first; });
    auto b = center.addObserverForName("com.morvane.test.one", [&] { ++second; });
    auto c = center.addObserverForName("com.morvane.test.other", [&] { ++other; });
    EXPECT_TRUE(a->registered());
    ASSERT_TRUE(fs::is_socket(ownSocket()));
    // The mask leaves the set-id and sticky bits out of the comparison: owner only, nothing for
    // group or others.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    center.postNotificationName("com.morvane.test.one");
    EXPECT_TRUE(waitFor([&] { return first == 1 && second == 1; }));

    // Dropping the handle ends the observation, without a call to removeObserver.
    b.reset();
    center.postNotificationName("com.morvane.test.one");
    EXPECT_TRUE(waitFor([&] { return first == 2; }));
    EXPECT_EQ(second, 1);
    EXPECT_EQ(other, 0);
    const auto entries = center.observers();
    ASSERT_EQ(entries.size(), 3u);
    // The center holds weak pointers: the entry of the released observer is still listed but leads
    // nowhere.
    EXPECT_TRUE(entries[1].expired());

    // A burst larger than a socket's queue waits for the reader instead of being lost.
    for (int i = 0; i < 40; ++i) {
        center.postNotificationName("com.morvane.test.one");
    }
    // Two runs from the earlier posts and 40 from the burst.
    EXPECT_TRUE(waitFor([&] { return first == 42; }));

    a.reset();
    c.reset();
    // b went earlier, so these were the last two observers. The file is gone as soon as the last
    // one is released, with no wait needed.
    EXPECT_FALSE(fs::exists(ownSocket()));
}

TEST_F(GlobalNotificationTest, ABlockMayRemoveItsOwnObserver) {
    std::atomic<int> runs{0};
    MVRemoteObserverPtr self;
    // The block captures self by reference, because the pointer is assigned after the block is
    // made. It is set by the time the block runs, since nothing has been posted yet.
    self = center.addObserverForName("com.morvane.test.once", [&] {
        ++runs;
        center.removeObserver(*self);
    });
    auto witness = std::make_shared<std::atomic<int>>(0);
    auto other = center.addObserverForName("com.morvane.test.witness", [witness] { ++*witness; });
    center.postNotificationName("com.morvane.test.once");
    EXPECT_TRUE(waitFor([&] { return runs == 1; }));
    // The counter rises before the removal in the block, so seeing one run does not yet mean that
    // the observer is unregistered.
    EXPECT_TRUE(waitFor([&] { return !self->registered(); }));
    center.postNotificationName("com.morvane.test.once");
    center.postNotificationName("com.morvane.test.witness");
    // Datagrams arrive in order: once the witness ran, the second "once" has been handled.
    EXPECT_TRUE(waitFor([&] { return *witness == 1; }));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(center.observers().size(), 1u);
}

TEST_F(GlobalNotificationTest, RemovingTakesOffOnlyTheGivenEntryAndWarnsForAStranger) {
    auto a = center.addObserverForName("com.morvane.test.a", [] {});
    auto b = center.addObserverForName("com.morvane.test.b", [] {});
    auto c = center.addObserverForName("com.morvane.test.c", [] {});
    b.reset();
    center.removeObserver(*c);
    EXPECT_FALSE(c->registered());
    auto entries = center.observers();
    // Three were added: c was removed by the call, and the expired entry of b went along with it.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].lock(), a);
    EXPECT_EQ(capture->count("trying to remove non exisiting observers"), 0u);

    // Created outside the center, so it is in no list there.
    MVRemoteObserver stranger;
    stranger.setName("com.morvane.test.stranger");
    stranger.registerNotifications();
    // Registering twice counts once: a single removal below is enough to unregister.
    stranger.registerNotifications();
    EXPECT_TRUE(stranger.registered());
    // The center warns about an observer it does not know but still unregisters it; the repeated
    // unregistration that follows has no effect.
    center.removeObserver(stranger);
    EXPECT_FALSE(stranger.registered());
    stranger.unregisterNotifications();
    EXPECT_TRUE(capture->contains("WARNING", "trying to remove non exisiting observers"));
    entries = center.observers();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].lock(), a);
    EXPECT_TRUE(a->registered());

    EXPECT_THROW((void)center.addObserverForName("", [] {}), fnd::Exception);
    EXPECT_THROW((void)center.addObserverForName("com.morvane.test.a", nullptr), fnd::Exception);
}

TEST_F(GlobalNotificationTest, APostRemovesSocketsOfEndedProcessesAndRefusesBadNames) {
    std::atomic<int> longRuns{0}, okRuns{0};
    // The longest name still accepted; one byte more is refused below.
    const std::string longest(kMVGlobalNotificationNameMaxLength, 'n');
    auto longObserver = center.addObserverForName(longest, [&] { ++longRuns; });
    auto okObserver = center.addObserverForName("com.morvane.test.ok", [&] { ++okRuns; });
    const fs::path dead = leaveDeadSocket(folder, "4194304");
    ASSERT_TRUE(fs::exists(dead));

    center.postNotificationName(longest + "n");
    // The byte 0xff cannot occur in UTF-8, so this name is refused as well.
    center.postNotificationName("com.morvane.\xff");
    EXPECT_EQ(capture->count("Refused to post"), 2u);
    // A refused post does not get as far as the sockets, so the dead one is still there.
    EXPECT_TRUE(fs::exists(dead));

    // Not a name: dropped by the receiver, which goes on with what follows.
    sendRaw(ownSocket(), "\xc3\x28");
    center.postNotificationName(longest);
    center.postNotificationName("com.morvane.test.ok");
    // This name was posted last and datagrams arrive in order, so by now the invalid bytes and the
    // longest name have been dealt with.
    EXPECT_TRUE(waitFor([&] { return okRuns == 1; }));
    EXPECT_EQ(longRuns, 1);
    EXPECT_TRUE(capture->contains("Dropped a notification"));
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(ownSocket()));
}

TEST_F(GlobalNotificationTest, AnUnusableFolderIsReportedAndTheProgramGoesOn) {
    struct Case {
        const char* label;
        std::function<bool(const fs::path&)> spoil; // false: the case cannot be made here
    };
    const Case cases[] = {
        {"a file in its place", [](const fs::path& path) { return std::ofstream(path).good(); }},
        {"its parent cannot be written",
         [](const fs::path& path) {
             fs::create_directories(path.parent_path());
             // Without the write right the parent can be entered and listed, but the folder cannot
             // be created in it.
             fs::permissions(path.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
             // The owner of the process may write anywhere when it is the superuser.
             return ::geteuid() != 0;
         }},
        {"another user owns it",
         [](const fs::path& path) {
             fs::create_directories(path);
             // Changing the owner takes the superuser, while the case before needs an ordinary
             // user, so a run skips one of the two.
             return ::geteuid() == 0 && ::chown(path.c_str(), 65534, 65534) == 0;
         }},
    };
    fs::create_directories(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path spoilt = folder / "case" / "notify";
        std::error_code ec;
        // An earlier case may have left the folder read-only, which would block its removal. In
        // the first round it does not exist yet, hence the error code.
        fs::permissions(folder / "case", fs::perms::owner_all, ec);
        fs::remove_all(folder / "case", ec);
        fs::create_directories(folder / "case");
        if (!c.spoil(spoilt)) {
            continue;
        }
        ::setenv("VINDEL_NOTIFY_DIR", spoilt.c_str(), 1);
        // Cleared before each call, so the error found can only come from that call: posting and
        // observing must each report the folder.
        capture->clear();
        center.postNotificationName("com.morvane.test.lost");
        EXPECT_TRUE(capture->contains("ERROR", spoilt.string()));
        capture->clear();
        auto observer = center.addObserverForName("com.morvane.test.lost", [] {});
        EXPECT_NE(observer, nullptr);
        EXPECT_TRUE(capture->contains("ERROR", spoilt.string()));
    }
    // TearDown restores the rights of the top folder alone, so this one needs them back for its
    // contents to be removed.
    fs::permissions(folder / "case", fs::perms::owner_all);
}

TEST_F(GlobalNotificationTest, AnotherProcessAnswersAPing) {
    std::atomic<bool> answered{false};
    auto observer = center.addObserverForName(kPong, [&] { answered = true; });

    char* argv[] = {const_cast<char*>("notify-child"), const_cast<char*>(kChildArgument), nullptr};
    pid_t child = 0;
    // The child's test banner stays out of this test's output.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // /proc/self/exe starts this same program. posix_spawn returns the error number itself, so 0
    // means success.
    const int spawned = ::posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    const fs::path childSocket = folder / std::to_string(child);

    // Ping once the child listens, and again now and then in case it was still starting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(int(kCenterTimeout));
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        // The child's socket appears once its observer is registered; a ping sent earlier would
        // reach nobody there.
        if (fs::exists(childSocket)) {
            center.postNotificationName(kPing);
        }
        // Waits up to 0.2 seconds for the pong before the next ping and returns early when it
        // arrives.
        fnd::MainLoop::runUntil([&] { return answered.load(); }, 0.2);
    }
    EXPECT_TRUE(answered);

    // The child ends on its own once it has answered; it is killed when it has not within the bound.
    int status = 0;
    if (!fnd::test::waitForChildExit(child, 5, &status)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ADD_FAILURE() << "the child process did not end";
    } else {
        // The exit code means something only after a normal exit, so that is tested first; 0
        // confirms that the child answered.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}
