#include <gtest/gtest.h>

#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Foundation/Bundle.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/Tests/PollWait.h"
#include "Foundation/UUID.h"
#include "Foundation/UserDefaults.h"
#include "Services/Http/HttpClient.h"
#include "VDAspectView.h"
#include "VDTutorialVideoResolver.h"

namespace fs = std::filesystem;

namespace {

TEST(VDAspectViewTest, AsksForTheHeightOfItsRatioAtItsWidth) {
    struct Case {
        double width, ratio, height;
    };
    for (const Case c : {Case{320, 16.0 / 9.0, 180}, Case{320.4, 16.0 / 9.0, 180}, Case{427, 16.0 / 9.0, 240.1875},
                         Case{200, 1.0, 200}}) {
        auto view = ui::View::make<VDAspectView>(ui::Rect(0, 0, 10, 10));
        view->setRatio(c.ratio);
        view->setFrame(ui::Rect(0, 0, c.width, 50));
        EXPECT_EQ(view->intrinsicContentSize().width, ui::View::kNoIntrinsicMetric);
        EXPECT_DOUBLE_EQ(view->intrinsicContentSize().height, c.height) << c.width;
    }
    EXPECT_EQ(VDAspectView().ratio(), 1.0);
}

TEST(VDTutorialVideoResolverRules, PlaysOnlyHttpsTheBundleAndLoopbackHttp) {
    const fs::path bundle = fnd::Bundle::main()->path();
    struct Case {
        std::string address;
        bool playable;
    };
    for (const Case& c : std::vector<Case>{
             {"https://cdn.example.com/v.mp4", true},
             {"http://127.0.0.1:8080/v.mp4", true},
             {"http://localhost/v.mp4", false},
             {"http://cdn.example.com/v.mp4", false},
             {"ftp://127.0.0.1/v.mp4", false},
             {fnd::URL::fileURLWithPath(bundle / "tutorial.mp4").absoluteString(), true},
             {fnd::URL::fileURLWithPath("/etc/passwd").absoluteString(), false},
             {"file://" + (bundle / ".." / ".." / "etc").string(), false},
         }) {
        auto url = fnd::URL::parse(c.address);
        ASSERT_TRUE(url) << c.address;
        EXPECT_EQ(VDTutorialVideoResolver::isPlayableVideoURL(*url), c.playable) << c.address;
    }
    // The whole host must be listed: one matching label is not enough.
    const std::vector<std::string> hosts{"video.example", "www.video.example"};
    for (const auto& [address, hosting] : std::vector<std::pair<std::string, bool>>{
             {"https://video.example/watch?v=1", true},
             {"https://VIDEO.Example/watch", true},
             {"https://www.video.example/watch", true},
             {"https://x.video.example/watch", false},
             {"https://video.example.evil/watch", false},
             {"https://x.video.evil/watch", false},
         })
        EXPECT_EQ(VDTutorialVideoResolver::isHostingPage(*fnd::URL::parse(address), hosts), hosting) << address;
}

TEST(VDTutorialVideoResolverRules, TakesTheFirstHttpsOpenGraphVideo) {
    struct Case {
        const char* html;
        std::optional<std::string> video;
    };
    for (const Case& c : std::vector<Case>{
             {R"(<meta property="og:video" content="http://a.example/v.mp4">)"
              R"(<META content='https://b.example/v.mp4?a=1&amp;b=2' PROPERTY='og:video:url'>)",
              "https://b.example/v.mp4?a=1&b=2"},
             {R"(<meta name="og:video" content="https://a.example/v.mp4"><meta property="og:title" content="x">)",
              std::nullopt},
             {R"(<meta property=og:video:secure_url content=https://c.example/v.mp4>)", "https://c.example/v.mp4"},
             {"<html><body>no tags</body></html>", std::nullopt},
         })
        EXPECT_EQ(VDTutorialVideoResolver::firstOpenGraphVideo(c.html), c.video) << c.html;
}

// A loopback server: videos, redirections, a loop, error answers, pages and an address that never answers.
class VDTutorialVideoResolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("vindel-welcome-" + fnd::UUID().string());
        fnd::Sandbox::setRoot(root_);
        fnd::UserDefaults::resetStandard();
        server_.set_logger([this](const httplib::Request& request, const httplib::Response&) {
            std::lock_guard lock(mutex_);
            requests_.push_back(request.method + " " + request.path);
        });
        server_.Get("/videos/tutorial.mp4", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("video", "video/mp4");
        });
        server_.Get("/tutorial", [this](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(url("/videos/tutorial.mp4"), 302);
        });
        server_.Get("/elsewhere", [this](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("http://localhost:" + std::to_string(port_) + "/videos/tutorial.mp4", 302);
        });
        server_.Get("/loop",
                    [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/loop", 302); });
        // Never answers until the test ends.
        server_.Get("/silent", [this](const httplib::Request&, httplib::Response&) {
            std::unique_lock lock(mutex_);
            released_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; });
        });
        server_.Get("/gone", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
        server_.Get("/watch", [](const httplib::Request& request, httplib::Response& response) {
            if (request.has_param("big"))
                response.set_content(std::string(2 << 20, ' '), "text/html");
            else if (request.has_param("none"))
                response.set_content("<html><head><title>x</title></head></html>", "text/html");
            else
                response.set_content(R"(<html><head><meta property="og:video" content="http://cdn.test/a.mp4">)"
                                     R"(<meta property="og:video" content="https://cdn.test/b.mp4"></head></html>)",
                                     "text/html");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // The server offers no signal of its own that it listens: its thread sets is_running() as it starts (a
        // stop() before that would be lost).
        ASSERT_TRUE(fnd::test::pollUntil([this] { return server_.is_running(); }, 10, 0.001));
        resolver_ = VDTutorialVideoResolver::create();
    }
    void TearDown() override {
        resolver_.reset();
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        released_.notify_all();
        server_.stop();
        thread_.join();
        fnd::MainLoop::drain();
        fnd::UserDefaults::resetStandard();
        fnd::Sandbox::setRoot({});
        fs::remove_all(root_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    struct Outcome {
        std::optional<fnd::URL> url;
        std::optional<fnd::Error> error;
        bool cancelled = false;
    };
    Outcome resolve(const std::string& address) {
        std::optional<Outcome> outcome;
        resolver_->resolveVideoURLForURL(*fnd::URL::parse(address),
                                         [&](std::optional<fnd::URL> u, std::optional<fnd::Error> e, bool c) {
                                             outcome = Outcome{std::move(u), std::move(e), c};
                                         });
        EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return outcome.has_value(); }, 20)) << address;
        return outcome.value_or(Outcome{});
    }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // The requests the server has logged once there are `count` (it logs after answering).
    std::vector<std::string> requests(std::size_t count) {
        fnd::MainLoop::runUntil([&] { return requests().size() >= count; }, 5);
        return requests();
    }

    fs::path root_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
    bool done_ = false;
    std::vector<std::string> requests_;
    std::shared_ptr<VDTutorialVideoResolver> resolver_;
};

TEST_F(VDTutorialVideoResolverTest, OneHeadFollowsTheRedirectionToThePlayableAddress) {
    const Outcome outcome = resolve(url("/tutorial"));
    ASSERT_TRUE(outcome.url) << outcome.error->localizedDescription();
    EXPECT_EQ(outcome.url->absoluteString(), url("/videos/tutorial.mp4"));
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(requests(2), (std::vector<std::string>{"HEAD /tutorial", "HEAD /videos/tutorial.mp4"}));
    EXPECT_TRUE(resolver_->pendingVideoURLResolutionTransactions().empty());
}

TEST_F(VDTutorialVideoResolverTest, TheBundledFileIsItsOwnAddressAndTheDefault) {
    const fnd::URL bundled = VDTutorialVideoResolver::tutorialVideoURL();
    EXPECT_EQ(bundled.filePath(), fnd::Bundle::main()->path() / "tutorial.mp4");
    const Outcome outcome = resolve(bundled.absoluteString());
    ASSERT_TRUE(outcome.url);
    EXPECT_EQ(outcome.url->absoluteString(), bundled.absoluteString());
    EXPECT_TRUE(requests().empty());
    fnd::UserDefaults::standard().setObject(kVDTutorialVideoURLDefault, fnd::Value(url("/tutorial")));
    EXPECT_EQ(VDTutorialVideoResolver::tutorialVideoURL().absoluteString(), url("/tutorial"));
}

TEST_F(VDTutorialVideoResolverTest, FailuresNameTheirCause) {
    fnd::UserDefaults::standard().setObject(kVDTutorialVideoHostingHostsDefault,
                                            fnd::Value(fnd::Array{fnd::Value("127.0.0.1")}));
    struct Case {
        std::string address;
        std::string cause;
    };
    for (const Case& c : std::vector<Case>{
             {url("/gone"), "404"},
             {url("/loop"), "redirect"},
             {url("/silent"), "timed out"},
             {url("/elsewhere"), "not played"},
             {url("/watch?none=1"), "og:video"},
             {url("/watch?big=1"), "larger"},
             {fnd::URL::fileURLWithPath("/etc/hostname").absoluteString(), "not played"},
         }) {
        // Only the silent server is waited out; the others answer, however long a loaded machine takes.
        resolver_->setTimeout(c.cause == "timed out" ? 0.5 : 15);
        const Outcome outcome = resolve(c.address);
        EXPECT_FALSE(outcome.url) << c.address;
        ASSERT_TRUE(outcome.error) << c.address;
        EXPECT_NE(outcome.error->localizedDescription().find(c.cause), std::string::npos)
            << c.address << ": " << outcome.error->localizedDescription();
    }
}

TEST_F(VDTutorialVideoResolverTest, AHostingPageGivesItsFirstHttpsVideo) {
    fnd::UserDefaults::standard().setObject(kVDTutorialVideoHostingHostsDefault,
                                            fnd::Value(fnd::Array{fnd::Value("127.0.0.1")}));
    const Outcome outcome = resolve(url("/watch"));
    ASSERT_TRUE(outcome.url) << outcome.error->localizedDescription();
    EXPECT_EQ(outcome.url->absoluteString(), "https://cdn.test/b.mp4");
    EXPECT_EQ(requests(2), (std::vector<std::string>{"HEAD /watch", "GET /watch"}));
}

TEST_F(VDTutorialVideoResolverTest, CancelledResolutionsReportAsCancelled) {
    std::optional<bool> cancelled;
    std::optional<fnd::URL> video;
    resolver_->resolveVideoURLForURL(*fnd::URL::parse(url("/tutorial")),
                                     [&](std::optional<fnd::URL> u, std::optional<fnd::Error>, bool c) {
                                         video = std::move(u);
                                         cancelled = c;
                                     });
    EXPECT_EQ(resolver_->pendingVideoURLResolutionTransactions().size(), 1u);
    resolver_->cancelAllVideoURLResolutionTransactions();
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return cancelled.has_value(); }, 20));
    EXPECT_TRUE(*cancelled);
    EXPECT_EQ(requests(2).size(), 2u) << "the request still ran to its end";
}

} // namespace
