#include "Services/Http/RedirectListener.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Foundation/Clock.h"
#include "Services/Http/HttpClient.h"

namespace svc::http {

struct RedirectListener::State {
    std::string path;
    httplib::Server server;
    std::thread thread;
    int port = -1;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Parameters> parameters;
    bool closed = false;
    // Set by the listening thread once the server's loop has returned.
    std::atomic<bool> listenReturned{false};
};

RedirectListener::RedirectListener(std::string path) : state_(std::make_shared<State>()) {
    state_->path = path.empty() || path[0] != '/' ? "/" + path : std::move(path);
}

RedirectListener::~RedirectListener() {
    close();
}

bool RedirectListener::start(fnd::Error* error) {
    return start(0, error);
}

bool RedirectListener::start(int requestedPort, fnd::Error* error) {
    State* state = state_.get();
    FND_RAISE_IF(state->port >= 0);
    state->server.Get(state->path, [state](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(state->mutex);
            if (!state->parameters) {
                Parameters parameters;
                for (const auto& [key, value] : request.params) {
                    parameters.emplace(key, value);
                }
                state->parameters = std::move(parameters);
            }
        }
        state->changed.notify_all();
        response.set_header("Cache-Control", "no-store");
        // The browser must not keep the connection: closing the listener would wait for it.
        response.set_header("Connection", "close");
        response.set_content("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Vindel</title></head>"
                             "<body><p>Signed in. You may close this window and return to Vindel.</p></body></html>",
                             "text/html; charset=utf-8");
    });
    if (requestedPort > 0) {
        // Address reuse only (no port sharing): a fixed port another program listens on must show as taken.
        state->server.set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
    }
    int port = requestedPort > 0 ? (state->server.bind_to_port("127.0.0.1", requestedPort) ? requestedPort : -1)
                                 : state->server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        setError(error, fnd::Error::withDescription(
                            kURLErrorDomain, kURLErrorCannotConnectToHost,
                            requestedPort > 0 ? "The loopback port " + std::to_string(requestedPort) +
                                                    " of the sign-in redirect is taken by another program"
                                              : std::string("No loopback port is free for the sign-in redirect")));
        return false;
    }
    state->port = port;
    state->thread = std::thread([state] {
        state->server.listen_after_bind();
        state->listenReturned = true;
    });
    return true;
}

int RedirectListener::port() const {
    return state_->port;
}

std::string RedirectListener::redirectURL() const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + state_->path;
}

std::optional<RedirectListener::Parameters> RedirectListener::waitForRedirect(double timeoutSeconds,
                                                                              fnd::Error* error) {
    std::optional<Parameters> result;
    bool closed;
    {
        std::unique_lock lock(state_->mutex);
        fnd::waitOnClock(lock, state_->changed, state_, timeoutSeconds,
                         [&] { return state_->parameters.has_value() || state_->closed; });
        result = state_->parameters;
        closed = state_->closed;
    }
    close();
    if (!result) {
        setError(error, closed ? fnd::Error::withDescription(kURLErrorDomain, kURLErrorCancelled, "Sign-in cancelled")
                               : fnd::Error::withDescription(kURLErrorDomain, kURLErrorTimedOut,
                                                             "No sign-in redirect arrived in time"));
    }
    return result;
}

void RedirectListener::close() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
    }
    state_->changed.notify_all();
    if (state_->thread.joinable()) {
        // The server ignores a stop until its loop has begun, and a loop begun after an ignored stop accepts
        // forever: a listener closed right after it started (a sign-in that fails before opening the browser)
        // would never be joined. So the stop waits for the loop, which begins at once after start().
        while (!state_->server.is_running() && !state_->listenReturned) {
            std::this_thread::yield();
        }
        state_->server.stop();
        state_->thread.join();
    }
}

RedirectListener::Parameters parseQuery(const std::string& text) {
    std::string query = text;
    if (auto mark = query.find('?'); mark != std::string::npos) {
        query = query.substr(mark + 1);
    }
    if (auto hash = query.find('#'); hash != std::string::npos) {
        query.erase(hash);
    }
    RedirectListener::Parameters parameters;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        std::string pair = query.substr(start, end - start);
        if (!pair.empty()) {
            auto equals = pair.find('=');
            std::string key = percentDecode(pair.substr(0, equals), true);
            std::string value = equals == std::string::npos ? "" : percentDecode(pair.substr(equals + 1), true);
            parameters.emplace(std::move(key), std::move(value));
        }
        start = end + 1;
    }
    return parameters;
}

} // namespace svc::http
