#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Tests/PollWait.h"
#include "Media/MediaError.h"
#include "Media/Player.h"
#include "MediaTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Serves the test folder over loopback HTTP, with a redirection to a video of its own (a video read before may still
// be logged after its reading ended, since the server logs a request after answering it), and a port that takes
// connections and never answers.
class NetworkSourceTest : public media::test::MediaFolderTest {
protected:
    void SetUp() override {
        MediaFolderTest::SetUp();
        server_.set_mount_point("/videos", folder().string());
        // The redirection names a copy of its own, so that no late log line of an earlier reading of the video
        // can pass for its being followed.
        server_.Get("/moved", [this](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("http://127.0.0.1:" + std::to_string(port_) + "/videos/redirected.mp4", 302);
        });
        server_.set_logger([this](const httplib::Request& request, const httplib::Response&) {
            {
                std::lock_guard lock(mutex_);
                paths_.push_back(request.path);
            }
            logged_.notify_all();
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // The server offers no signal of its own that it listens: its thread sets is_running() as it starts (a
        // stop() before that would be lost).
        ASSERT_TRUE(fnd::test::pollUntil([this] { return server_.is_running(); }, 10, 0.001));

        silent_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(silent_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(silent_, 4), 0);
        socklen_t length = sizeof address;
        ::getsockname(silent_, reinterpret_cast<sockaddr*>(&address), &length);
        silentPort_ = ntohs(address.sin_port);
    }
    void TearDown() override {
        server_.stop();
        thread_.join();
        ::close(silent_);
        fnd::Clock::setShared(nullptr);
        MediaFolderTest::TearDown();
    }
    fnd::URL local(const std::string& path, int port = 0) const {
        return *fnd::URL::parse("http://127.0.0.1:" + std::to_string(port ? port : port_) + path);
    }
    bool served(const std::string& path) {
        std::lock_guard lock(mutex_);
        return loggedLocked(path);
    }
    // The server logs a request after answering it: waits for the log (5 s at most).
    bool servedSoon(const std::string& path) {
        std::unique_lock lock(mutex_);
        return logged_.wait_for(lock, std::chrono::seconds(5), [&] { return loggedLocked(path); });
    }
    bool loggedLocked(const std::string& path) const {
        return std::find(paths_.begin(), paths_.end(), path) != paths_.end();
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0, silent_ = -1, silentPort_ = 0;
    std::mutex mutex_;
    std::condition_variable logged_;
    std::vector<std::string> paths_;
};

TEST_F(NetworkSourceTest, PlaysHttpFromLoopbackButFollowsNoRedirection) {
    writeNumberedVideo("served.mp4", 12);
    fnd::Error error;
    auto reader = media::VideoReader::open(local("/videos/served.mp4"), rules(), &error);
    ASSERT_TRUE(reader) << error.localizedDescription();
    for (int n = 0; n < 12; ++n) {
        auto frame = reader->nextFrame(&error);
        ASSERT_TRUE(frame) << error.localizedDescription();
        EXPECT_EQ(media::readFrameNumberMarks(*frame->image), n);
    }
    reader.reset();
    writeNumberedVideo("redirected.mp4", 2);
    EXPECT_FALSE(media::VideoReader::open(local("/moved"), rules(), &error));
    EXPECT_EQ(error.code, media::kMediaErrorCannotOpen) << error.localizedDescription();
    EXPECT_NE(error.localizedDescription().find("/moved"), std::string::npos);
    EXPECT_TRUE(servedSoon("/moved"));
    EXPECT_FALSE(served("/videos/redirected.mp4")) << "the redirection was not followed";
}

TEST_F(NetworkSourceTest, AddressesNamedInsideAFileObeyTheSameRules) {
    writeNumberedVideo("served.mp4", 4);
    const fs::path outside = fs::temp_directory_path() / ("vindel-media-nested-" + fnd::UUID().string() + ".mp4");
    fs::copy_file(folder() / "served.mp4", outside);
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"outside.ffconcat", "ffconcat version 1.0\nfile '" + outside.string() + "'\n"},
        {"remote.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nhttp://192.0.2.1/part.ts\n#EXT-X-ENDLIST\n"},
        {"local.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile:" + outside.string() + "\n#EXT-X-ENDLIST\n"},
    };
    for (const Case& c : cases) {
        writeBytes(c.name, std::vector<char>(c.text.begin(), c.text.end()));
        fnd::Error error;
        auto reader = media::VideoReader::open(fnd::URL::fileURLWithPath(folder() / c.name), rules(), &error);
        std::optional<media::VideoFrame> frame;
        if (reader)
            frame = reader->nextFrame(&error);
        EXPECT_FALSE(frame) << c.name;
        EXPECT_FALSE(error.domain.empty()) << c.name;
        EXPECT_EQ(error.localizedDescription().find("served"), std::string::npos) << error.localizedDescription();
    }
    fs::remove(outside);
}

TEST_F(NetworkSourceTest, ASilentServerTimesOutOnTheSharedClock) {
    auto clock = std::make_shared<fnd::ManualClock>();
    fnd::Clock::setShared(clock);
    auto player = media::Player::playerWithPlayerItem(
        media::PlayerItem::playerItemWithURL(local("/video.mp4", silentPort_), rules()));
    // The opening is under way (its clock started) once its connection waits in the silent server's queue; the
    // first opening of a process also loads the video libraries first, which on a busy machine takes a while.
    ASSERT_TRUE(fnd::MainLoop::runUntil(
        [&] {
            pollfd waiting{silent_, POLLIN, 0};
            return ::poll(&waiting, 1, 0) == 1;
        },
        5));
    EXPECT_EQ(player->status(), media::PlayerStatus::Unknown);
    clock->advance(10);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return player->status() == media::PlayerStatus::Failed; }, 5));
    EXPECT_EQ(player->error()->code, media::kMediaErrorTimedOut) << player->error()->localizedDescription();
}

TEST_F(NetworkSourceTest, AnOpeningCanBeInterrupted) {
    auto interrupted = std::make_shared<std::atomic<bool>>(false);
    auto opening = std::async(std::launch::async, [&] {
        fnd::Error error;
        auto reader = media::VideoReader::open(local("/video.mp4", silentPort_), rules(), interrupted, &error);
        return std::make_pair(reader != nullptr, error);
    });
    EXPECT_EQ(opening.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    interrupted->store(true);
    ASSERT_EQ(opening.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto [opened, error] = opening.get();
    EXPECT_FALSE(opened);
    EXPECT_NE(error.localizedDescription().find("interrupted"), std::string::npos) << error.localizedDescription();
    // A player given up while its item is still opening lets go at once.
    auto player = media::Player::playerWithPlayerItem(
        media::PlayerItem::playerItemWithURL(local("/video.mp4", silentPort_), rules()));
    player.reset();
    fnd::MainLoop::drain();
}

} // namespace
