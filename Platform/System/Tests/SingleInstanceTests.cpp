#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "Foundation/MainLoop.h"
#include "System/SingleInstance.h"

namespace {

namespace fs = std::filesystem;
using sys::SingleInstance;

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("vindel-instance-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Sends on another thread while the main loop serves the handler; returns the reply or the error.
    std::pair<std::optional<sys::InstanceReply>, fnd::Error> sendServed(const fs::path& folder,
                                                                        std::vector<std::string> words) {
        fnd::Error error;
        auto result = std::async(std::launch::async, [&] { return SingleInstance::send(folder, words, 5.0, &error); });
        fnd::MainLoop::runUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                10.0);
        auto reply = result.get();
        return {reply, error};
    }

    fs::path root_;
};

TEST_F(SingleInstanceTest, OneHolderPerFolderAndTheFolderIsClosedToOthers) {
    const fs::path folder = root_ / "run";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

    fnd::Error error;
    auto first = SingleInstance::tryAcquire(folder, &error);
    ASSERT_TRUE(first) << error.localizedDescription();
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    EXPECT_FALSE(SingleInstance::tryAcquire(folder, &error));
    EXPECT_EQ(error.code, 6);
    EXPECT_FALSE(SingleInstance::acquire(folder, 0.2, &error));
    EXPECT_EQ(error.code, 6);

    // A waiting program gets the lock once the holder lets go.
    auto waiting = std::async(std::launch::async, [&] { return SingleInstance::acquire(folder, 5.0, nullptr); });
    // The holder lets go a little later, so that the other program is most likely already waiting: that is the
    // case under test. (Not a wait for work: the outcome is the same when the holder goes first.)
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    first.reset();
    EXPECT_TRUE(waiting.get());
}

TEST_F(SingleInstanceTest, RequestsReachTheHandlerOnTheMainQueueAndItsAnswerComesBack) {
    // The long folder does not fit a socket address and is reached through its descriptor.
    for (const fs::path& folder : {root_ / "run", root_ / std::string(120, 'd') / "run"}) {
        SCOPED_TRACE(folder.string());
        auto owner = SingleInstance::tryAcquire(folder, nullptr);
        ASSERT_TRUE(owner);
        std::vector<std::string> received;
        bool onMain = false;
        fnd::Error error;
        ASSERT_TRUE(owner->listen(
            [&](const std::vector<std::string>& words, SingleInstance::Reply reply) {
                received = words;
                onMain = fnd::isMainThread();
                reply({7, "took " + std::to_string(words.size()) + " words"});
            },
            &error))
            << error.localizedDescription();
        struct stat info {};
        ASSERT_EQ(::stat((folder / "instance.sock").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        const std::vector<std::string> words = {"open", "/tmp/a b.vindelpack", "", "vindel://x?y=z"};
        auto [reply, sendError] = sendServed(folder, words);
        ASSERT_TRUE(reply) << sendError.localizedDescription();
        EXPECT_EQ(reply->status, 7);
        EXPECT_EQ(reply->message, "took 4 words");
        EXPECT_EQ(received, words);
        EXPECT_TRUE(onMain);

        // An empty request only asks whether someone listens: the handler is not called.
        received.clear();
        auto [probe, probeError] = sendServed(folder, {});
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->status, 0);
        EXPECT_TRUE(received.empty());

        owner.reset();
        EXPECT_FALSE(fs::exists(folder / "instance.sock"));
    }
}

TEST_F(SingleInstanceTest, NobodyListeningStaleSocketsAndSilentHandlers) {
    const fs::path folder = root_ / "run";
    fnd::Error error;
    // Nobody has ever run here.
    EXPECT_FALSE(SingleInstance::send(root_ / "missing", {"open"}, 1.0, &error));
    EXPECT_EQ(error.code, 3);

    // A holder without a window does not listen.
    auto owner = SingleInstance::tryAcquire(folder, nullptr);
    ASSERT_TRUE(owner);
    EXPECT_FALSE(SingleInstance::send(folder, {"open"}, 1.0, &error));
    EXPECT_EQ(error.code, 3);

    // A socket file left by a crashed owner refuses connections and is replaced by the next listener.
    {
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, (folder / "instance.sock").c_str());
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(stale);
    }
    EXPECT_FALSE(SingleInstance::send(folder, {"open"}, 1.0, &error));
    EXPECT_EQ(error.code, 3);

    // A handler that never answers: the sender hears status 1 once the owner's wait ends.
    SingleInstance::Reply kept;
    ASSERT_TRUE(
        owner->listen([&](const std::vector<std::string>&, SingleInstance::Reply reply) { kept = reply; }, &error, 0.3))
        << error.localizedDescription();
    auto [reply, sendError] = sendServed(folder, {"open"});
    ASSERT_TRUE(reply) << sendError.localizedDescription();
    EXPECT_EQ(reply->status, 1);
    ASSERT_TRUE(kept);
    kept({0, "too late"}); // answering after the wait is harmless
}

} // namespace
