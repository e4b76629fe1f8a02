#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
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

// A connection of the test's own that hands `words` over as a sender does and reads what comes back.
int connectAndSend(const fs::path& folder, const std::vector<std::string>& words) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (folder / "instance.sock").c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    std::string request;
    for (const auto& word : words) {
        request += word + '\0';
    }
    (void)!::write(fd, request.data(), request.size());
    ::shutdown(fd, SHUT_WR);
    return fd;
}

TEST_F(SingleInstanceTest, AQuestionIsToldAtOnceAndItsAnswerAwaitedWithoutTheBound) {
    const fs::path folder = root_ / "run";
    auto owner = SingleInstance::tryAcquire(folder, nullptr);
    ASSERT_TRUE(owner);
    // The window's side: "ask" puts a question to the user and keeps the reply until the test answers for the user;
    // anything else is answered at once.
    std::vector<std::string> performed;
    std::vector<SingleInstance::Reply> questionsOpen;
    fnd::Error error;
    ASSERT_TRUE(owner->listen(
        [&](const std::vector<std::string>& words, SingleInstance::Reply reply) {
            performed.push_back(words[1]);
            if (words[0] == "ask") {
                reply({0, "Which note store should the " + words[1] + " go to?", true});
                questionsOpen.push_back(reply);
            } else {
                reply({0, "took " + words[1]});
            }
        },
        &error, 0.3))
        << error.localizedDescription();

    struct Heard {
        std::mutex mutex;
        std::vector<sys::InstanceNotice> notices;
        std::size_t count() {
            std::lock_guard lock(mutex);
            return notices.size();
        }
    };
    // Senders whose own bound (0.5 s) and the window's (0.3 s) both run out long before the user answers.
    auto sendAsync = [&](std::vector<std::string> words, Heard& heard, fnd::Error& sendError) {
        return std::async(std::launch::async, [&folder, words, &heard, &sendError] {
            return SingleInstance::send(folder, words, 0.5, &sendError, [&heard](const sys::InstanceNotice& notice) {
                std::lock_guard lock(heard.mutex);
                heard.notices.push_back(notice);
            });
        });
    };
    auto ready = [](auto& future) { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };

    Heard firstHeard, laterHeard;
    fnd::Error firstError, laterError;
    auto first = sendAsync({"ask", "520 notes"}, firstHeard, firstError);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return firstHeard.count() == 1; }, 30.0)) << "no question told";
    {
        std::lock_guard lock(firstHeard.mutex);
        EXPECT_EQ(firstHeard.notices[0].kind, sys::InstanceNotice::Kind::Asking);
        EXPECT_EQ(firstHeard.notices[0].text, "Which note store should the 520 notes go to?");
    }

    // Meanwhile: a probe is answered at once; a later request waits its turn, hearing which question it waits on;
    // a later sender that goes away before its turn takes its request with it.
    auto [probe, probeError] = sendServed(folder, {});
    ASSERT_TRUE(probe) << probeError.localizedDescription();
    EXPECT_EQ(probe->status, 0);
    auto later = sendAsync({"open", "later.vindelpack"}, laterHeard, laterError);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return laterHeard.count() == 1; }, 30.0))
        << "the later one heard nothing";
    {
        std::lock_guard lock(laterHeard.mutex);
        EXPECT_EQ(laterHeard.notices[0].kind, sys::InstanceNotice::Kind::Queued);
        EXPECT_EQ(laterHeard.notices[0].text, "Which note store should the 520 notes go to?");
    }
    const int gone = connectAndSend(folder, {"open", "gone.vindelpack"});
    ASSERT_GE(gone, 0);
    char byte = 0;
    ASSERT_EQ(::read(gone, &byte, 1), 1) << "the request was not taken in";
    EXPECT_EQ(byte, '~');
    ::close(gone);

    // The user takes longer to answer than every bound: nobody gives up, and the later request is not performed.
    // (A wait for the bounds to pass, not for work: under any load the outcome is the same.)
    fnd::MainLoop::runUntil([] { return false; }, 1.0);
    EXPECT_FALSE(ready(first));
    EXPECT_FALSE(ready(later));
    EXPECT_EQ(performed, std::vector<std::string>{"520 notes"});

    ASSERT_EQ(questionsOpen.size(), 1u);
    questionsOpen[0]({0, "520 notes imported from the archive into Local"});
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return ready(first) && ready(later); }, 30.0));
    const auto firstReply = first.get();
    ASSERT_TRUE(firstReply) << firstError.localizedDescription();
    EXPECT_EQ(firstReply->status, 0);
    EXPECT_EQ(firstReply->message, "520 notes imported from the archive into Local");
    const auto laterReply = later.get();
    ASSERT_TRUE(laterReply) << laterError.localizedDescription();
    EXPECT_EQ(laterReply->message, "took later.vindelpack");
    EXPECT_EQ(firstHeard.count(), 1u);
    // The gone sender's request, queued before this one, was dropped.
    auto [last, lastError] = sendServed(folder, {"open", "last.vindelpack"});
    ASSERT_TRUE(last) << lastError.localizedDescription();
    EXPECT_EQ(performed, (std::vector<std::string>{"520 notes", "later.vindelpack", "last.vindelpack"}));
    EXPECT_EQ(laterHeard.count(), 1u);

    // A question whose window closes before the user answers: the sender hears that it closed.
    Heard closingHeard;
    fnd::Error closingError;
    auto closing = sendAsync({"ask", "new note"}, closingHeard, closingError);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return closingHeard.count() == 1; }, 30.0));
    owner.reset();
    EXPECT_FALSE(closing.get());
    EXPECT_EQ(closingError.code, 5);
    EXPECT_NE(closingError.localizedDescription().find("closed before the request ended"), std::string::npos)
        << closingError.localizedDescription();
}

} // namespace
