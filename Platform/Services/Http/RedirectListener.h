// RedirectListener: the loopback end of a browser sign-in. It listens on 127.0.0.1 on a free port for one request
// to its path (the service's redirect after the user approved), keeps that request's query parameters, answers the
// browser with a short page and stops listening. It also stops when its wait runs out or when it is destroyed, so a
// sign-in that never comes back leaves no open port. Owned by its creator; any thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Foundation/Error.h"

namespace svc::http {

class RedirectListener {
public:
    using Parameters = std::map<std::string, std::string>;

    // `path` is the path the redirect comes to ("/redirect" by default).
    explicit RedirectListener(std::string path = "/redirect");
    ~RedirectListener();
    RedirectListener(const RedirectListener&) = delete;
    RedirectListener& operator=(const RedirectListener&) = delete;

    // Starts listening on a free loopback port. False with an error when no port could be bound.
    [[nodiscard]] bool start(fnd::Error* error);
    // Starts listening on loopback `port` (a service that accepts only registered redirect addresses needs a fixed
    // one; 0 takes a free port). False with kURLErrorCannotConnectToHost when the port is taken.
    [[nodiscard]] bool start(int port, fnd::Error* error);
    int port() const;
    // "http://127.0.0.1:<port><path>": the redirect address to hand to the service.
    std::string redirectURL() const;

    // Waits at most `timeoutSeconds` (on the shared clock) for the redirect and returns its query parameters, then
    // stops listening. nullopt with kURLErrorTimedOut when none came, kURLErrorCancelled after close().
    std::optional<Parameters> waitForRedirect(double timeoutSeconds, fnd::Error* error);

    // Stops listening; a waiter returns at once.
    void close();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The query parameters of a URL or of a bare query string ("a=1&b=x%20y").
RedirectListener::Parameters parseQuery(const std::string& query);

} // namespace svc::http
