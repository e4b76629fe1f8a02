#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "Foundation/DispatchQueue.h"
#include "Services/Http/HttpClient.h"
#include "Services/Http/RedirectListener.h"

namespace fs = std::filesystem;
using namespace svc::http;

namespace {

// A loopback server with the few routes the tests need. /hold answers only once released (or at destruction).
class LoopbackServer {
public:
    LoopbackServer() {
        server_.set_payload_max_length(256ull << 20);
        // One request per connection: the server's few threads are not kept by idle keep-alive connections.
        server_.set_keep_alive_max_count(1);
        server_.Get("/echo",
                    [](const httplib::Request& request, httplib::Response& response) { echo(request, response); });
        server_.Post("/echo",
                     [](const httplib::Request& request, httplib::Response& response) { echo(request, response); });
        server_.Put("/echo",
                    [](const httplib::Request& request, httplib::Response& response) { echo(request, response); });
        server_.Delete("/echo",
                       [](const httplib::Request& request, httplib::Response& response) { echo(request, response); });
        server_.Get("/bytes", [](const httplib::Request& request, httplib::Response& response) {
            size_t count = std::stoull(request.get_param_value("n"));
            std::string body(count, 'x');
            for (size_t i = 0; i < count; ++i) {
                body[i] = static_cast<char>('a' + i % 26);
            }
            if (request.has_param("chunked")) {
                auto shared = std::make_shared<std::string>(std::move(body));
                response.set_chunked_content_provider("application/octet-stream",
                                                      [shared](size_t offset, httplib::DataSink& sink) {
                                                          size_t n = std::min<size_t>(65536, shared->size() - offset);
                                                          sink.write(shared->data() + offset, n);
                                                          if (offset + n == shared->size()) {
                                                              sink.done();
                                                          }
                                                          return true;
                                                      });
            } else {
                response.set_content(body, "application/octet-stream");
            }
        });
        server_.Get("/status", [](const httplib::Request& request, httplib::Response& response) {
            response.status = std::stoi(request.get_param_value("code"));
            response.set_content(R"({"serverErrorCode":"NOT_FOUND"})", "application/json");
        });
        // A chain of n redirections before the answer.
        server_.Get("/hops", [](const httplib::Request& request, httplib::Response& response) {
            const int n = std::stoi(request.get_param_value("n"));
            if (n > 0) {
                response.set_redirect("/hops?n=" + std::to_string(n - 1), 302);
            } else {
                response.set_content("arrived", "text/plain");
            }
        });
        server_.Get("/hold", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            ++held_;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
            response.set_content("late", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~LoopbackServer() {
        release();
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool waitHeld(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_ >= count; });
    }

private:
    static void echo(const httplib::Request& request, httplib::Response& response) {
        response.set_header("X-Method", request.method);
        response.set_header("X-Token", request.get_header_value("X-Token"));
        response.set_content(request.body, "application/octet-stream");
    }
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    bool released_ = false;
};

struct Outcome {
    std::optional<Response> response;
    std::optional<fnd::Error> error;
    std::string queueLabel;
};

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("http-tests-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Starts a request and returns a future of its completion.
    std::future<Outcome> run(HttpClient& client, Request request, HttpClient::TaskPtr* task = nullptr) {
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto started =
            client.start(std::move(request), [promise](std::optional<Response> response, const fnd::Error* error) {
                Outcome outcome{std::move(response), error ? std::optional(*error) : std::nullopt,
                                fnd::DispatchQueue::currentQueueLabel()};
                promise->set_value(std::move(outcome));
            });
        if (task) {
            *task = started;
        }
        return promise->get_future();
    }
    static Outcome get(std::future<Outcome>& future) {
        EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return future.get();
    }

    LoopbackServer server_;
    fnd::DispatchQueuePtr queue_ = fnd::DispatchQueue::serial("com.morvane.tests.http");
    fs::path folder_;
};

TEST_F(HttpClientTest, SendsMethodsBodiesAndHeadersAndAnswersOnTheCallbackQueue) {
    fs::path bodyFile = folder_ / "body.bin";
    std::string fileBody(300000, '\0');
    for (size_t i = 0; i < fileBody.size(); ++i) {
        fileBody[i] = static_cast<char>(i * 7);
    }
    std::ofstream(bodyFile, std::ios::binary) << fileBody;

    struct Case {
        const char* method;
        std::string body;
        bool fromFile;
        std::string expected;
    } cases[] = {
        {"GET", "", false, ""},      {"POST", R"({"a":1})", false, R"({"a":1})"}, {"POST", "", false, ""},
        {"PUT", "", true, fileBody}, {"DELETE", "gone", false, "gone"},
    };
    HttpClient client(queue_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        Request request;
        request.method = c.method;
        request.url = server_.url("/echo");
        request.headers = {{"X-Token", "secret-token"}};
        request.body = c.body;
        if (c.fromFile) {
            request.bodyFile = bodyFile;
        }
        auto future = run(client, request);
        Outcome outcome = get(future);
        ASSERT_TRUE(outcome.response) << (outcome.error ? outcome.error->description() : "");
        EXPECT_EQ(outcome.response->status, 200);
        EXPECT_EQ(outcome.response->header("x-method"), std::optional<std::string>(c.method));
        EXPECT_EQ(outcome.response->header("X-TOKEN"), std::optional<std::string>("secret-token"));
        EXPECT_EQ(outcome.response->body.size(), c.expected.size());
        EXPECT_TRUE(outcome.response->body == c.expected);
        EXPECT_EQ(outcome.queueLabel, "com.morvane.tests.http");
    }
}

TEST_F(HttpClientTest, ErrorStatusesAreResponsesNotErrors) {
    HttpClient client(queue_);
    Request request;
    request.url = server_.url("/status?code=404");
    fnd::Error error;
    auto response = client.perform(request, &error);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->body, R"({"serverErrorCode":"NOT_FOUND"})");
}

TEST_F(HttpClientTest, RedirectionsAreFollowedOnlyWhenAskedAndUpToTheLimit) {
    HttpClient client(queue_);
    struct Case {
        const char* method;
        int hops;
        long maxRedirects;
        long status;           // 0: an error
        const char* finalPath; // where the answer came from
    };
    for (const Case c : {Case{"GET", 3, 0, 302, "/hops?n=3"}, Case{"GET", 3, 10, 200, "/hops?n=0"},
                         Case{"HEAD", 10, 10, 200, "/hops?n=0"}, Case{"HEAD", 11, 10, 0, ""}}) {
        Request request;
        request.method = c.method;
        request.url = server_.url("/hops?n=" + std::to_string(c.hops));
        request.maxRedirects = c.maxRedirects;
        auto future = run(client, request);
        Outcome outcome = get(future);
        if (c.status == 0) {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->code, kURLErrorHTTPTooManyRedirects);
            continue;
        }
        ASSERT_TRUE(outcome.response) << outcome.error->description();
        EXPECT_EQ(outcome.response->status, c.status) << c.hops;
        EXPECT_EQ(outcome.response->url, server_.url(c.finalPath));
    }
}

TEST_F(HttpClientTest, ResponsesAreCappedInMemoryAndInFiles) {
    struct Case {
        const char* name;
        size_t size;
        bool chunked;
        bool toFile;
        bool fits;
    } cases[] = {
        {"memory at the cap", 100000, false, false, true},
        {"memory over the cap, declared", 100001, false, false, false},
        {"memory over the cap, chunked", 300000, true, false, false},
        {"file at the cap", 100000, true, true, true},
        {"file over the cap, declared", 200000, false, true, false},
        {"file over the cap, chunked", 300000, true, true, false},
    };
    HttpClient client(queue_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request request;
        request.url = server_.url("/bytes?n=" + std::to_string(c.size) + (c.chunked ? "&chunked=1" : ""));
        request.maxResponseBytes = 100000;
        fs::path file = folder_ / "download.bin";
        fs::remove(file);
        if (c.toFile) {
            request.responseFile = file;
        }
        fnd::Error error;
        auto response = client.perform(request, &error);
        if (c.fits) {
            ASSERT_TRUE(response) << error.description();
            EXPECT_EQ(response->bodySize, c.size);
            if (c.toFile) {
                EXPECT_TRUE(response->body.empty());
                EXPECT_EQ(fs::file_size(file), c.size);
            } else {
                EXPECT_EQ(response->body.size(), c.size);
                EXPECT_EQ(response->body.substr(0, 3), "abc");
            }
        } else {
            EXPECT_FALSE(response);
            EXPECT_EQ(error.domain, kURLErrorDomain);
            EXPECT_EQ(error.code, kURLErrorDataLengthExceedsMaximum);
            EXPECT_FALSE(fs::exists(file)) << "a refused download leaves no partial file";
        }
    }
}

TEST_F(HttpClientTest, TransportFailuresMapToURLErrorsWithoutTheQuery) {
    // A port nobody listens on: bind one, note it, close it.
    int freePort;
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        freePort = ntohs(address.sin_port);
        close(fd);
    }
    HttpClient client(queue_);
    struct Case {
        const char* name;
        std::string url;
        double timeout;
        std::int64_t code;
    } cases[] = {
        {"refused", "http://127.0.0.1:" + std::to_string(freePort) + "/x?ckAPIToken=secret", 5,
         kURLErrorCannotConnectToHost},
        {"timed out", server_.url("/hold?ckWebAuthToken=secret"), 0.3, kURLErrorTimedOut},
        {"bad scheme", "ftp://127.0.0.1/x?key=secret", 5, kURLErrorBadURL},
        {"missing body file", server_.url("/echo?key=secret"), 5, kURLErrorCannotOpenFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request request;
        request.url = c.url;
        request.timeout = c.timeout;
        if (std::string(c.name) == "missing body file") {
            request.method = "POST";
            request.bodyFile = folder_ / "absent.bin";
        }
        fnd::Error error;
        EXPECT_FALSE(client.perform(request, &error));
        EXPECT_EQ(error.domain, kURLErrorDomain);
        EXPECT_EQ(error.code, c.code) << error.description();
        EXPECT_EQ(error.description().find("secret"), std::string::npos) << error.description();
        EXPECT_EQ(error.userInfo[kURLErrorFailingURLKey].stringValue(), HttpClient::redactedURL(c.url));
    }
}

TEST_F(HttpClientTest, CancellingOrDestroyingStillCompletesWithCancelled) {
    auto client = std::make_unique<HttpClient>(queue_);
    Request request;
    request.url = server_.url("/hold");
    HttpClient::TaskPtr task;
    auto cancelled = run(*client, request, &task);
    auto dropped = run(*client, request);
    ASSERT_TRUE(server_.waitHeld(2));
    client->cancel(task);
    Outcome first = get(cancelled);
    ASSERT_TRUE(first.error);
    EXPECT_EQ(first.error->code, kURLErrorCancelled);
    EXPECT_EQ(first.queueLabel, "com.morvane.tests.http");
    client->cancel(task); // a second cancel of a finished task changes nothing

    auto third = run(*client, request);
    ASSERT_TRUE(server_.waitHeld(3));
    client->cancelAll();
    Outcome all = get(third);
    ASSERT_TRUE(all.error);
    EXPECT_EQ(all.error->code, kURLErrorCancelled);
    EXPECT_EQ(dropped.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "cancelAll ends every task";

    client.reset();
    Outcome second = get(dropped);
    ASSERT_TRUE(second.error);
    EXPECT_EQ(second.error->code, kURLErrorCancelled);
}

TEST_F(HttpClientTest, ManyRequestsRunSideBySideOnTheOneThread) {
    HttpClient client(queue_);
    std::vector<std::future<Outcome>> futures;
    Request held;
    held.url = server_.url("/hold");
    auto slow = run(client, held);
    ASSERT_TRUE(server_.waitHeld(1));
    for (int i = 0; i < 20; ++i) {
        Request request;
        request.method = "POST";
        request.url = server_.url("/echo");
        request.body = "request " + std::to_string(i);
        futures.push_back(run(client, request));
    }
    for (int i = 0; i < 20; ++i) {
        Outcome outcome = get(futures[i]);
        ASSERT_TRUE(outcome.response);
        EXPECT_EQ(outcome.response->body, "request " + std::to_string(i));
    }
    server_.release();
    Outcome late = get(slow);
    ASSERT_TRUE(late.response);
    EXPECT_EQ(late.response->body, "late");
}

TEST(PercentEncoding, RoundTripsAndParsesQueries) {
    std::string raw = "a b/c?d=e&f%g~_.-\xc3\xa9";
    EXPECT_EQ(percentEncode(raw), "a%20b%2Fc%3Fd%3De%26f%25g~_.-%C3%A9");
    EXPECT_EQ(percentDecode(percentEncode(raw)), raw);
    EXPECT_EQ(percentDecode("%zz%4"), "%zz%4");
    auto query = parseQuery("http://127.0.0.1:1/redirect?ckWebAuthToken=a%2Bb%3D&empty=&flag&x=1+2#frag");
    EXPECT_EQ(query["ckWebAuthToken"], "a+b=");
    EXPECT_EQ(query["empty"], "");
    EXPECT_EQ(query.count("flag"), 1u);
    EXPECT_EQ(query["x"], "1 2");
    EXPECT_EQ(query.size(), 4u);
}

TEST(RedirectListener, TakesOneRedirectThenCloses) {
    RedirectListener listener("/signed-in");
    fnd::Error error;
    ASSERT_TRUE(listener.start(&error)) << error.description();
    EXPECT_EQ(listener.redirectURL(), "http://127.0.0.1:" + std::to_string(listener.port()) + "/signed-in");

    HttpClient client(fnd::DispatchQueue::serial("com.morvane.tests.redirect"));
    Request request;
    request.url = listener.redirectURL() + "?ckWebAuthToken=tok%2Fen&ckSession=s";
    auto response = client.perform(request, &error);
    ASSERT_TRUE(response) << error.description();
    EXPECT_EQ(response->status, 200);

    auto parameters = listener.waitForRedirect(5, &error);
    ASSERT_TRUE(parameters) << error.description();
    EXPECT_EQ((*parameters)["ckWebAuthToken"], "tok/en");
    EXPECT_EQ((*parameters)["ckSession"], "s");

    request.timeout = 3;
    EXPECT_FALSE(client.perform(request, &error)) << "the port is closed after the redirect";
    EXPECT_EQ(error.code, kURLErrorCannotConnectToHost);
}

TEST(RedirectListener, WaitIsBoundedAndClosesThePort) {
    RedirectListener listener;
    fnd::Error error;
    ASSERT_TRUE(listener.start(&error));
    auto parameters = listener.waitForRedirect(0.2, &error);
    EXPECT_FALSE(parameters);
    EXPECT_EQ(error.code, kURLErrorTimedOut);

    HttpClient client(fnd::DispatchQueue::serial("com.morvane.tests.redirect"));
    Request request;
    request.url = listener.redirectURL();
    request.timeout = 3;
    EXPECT_FALSE(client.perform(request, &error));
    EXPECT_EQ(error.code, kURLErrorCannotConnectToHost);
}

// Closing straight after starting (a sign-in that fails before it opens the browser) must not leave the listening
// thread running: the close returns and the port is free again for a fixed-port listener.
TEST(RedirectListener, ClosingRightAfterStartingFreesThePort) {
    fnd::Error error;
    int port = 0;
    for (int round = 0; round < 50; ++round) {
        RedirectListener listener;
        ASSERT_TRUE(listener.start(port, &error)) << "round " << round << ": " << error.description();
        port = listener.port();
        listener.close();
    }
}

} // namespace
