#include "Services/Emulator/EmulatorServer.h"

#include <algorithm>
#include <chrono>
#include <random>

namespace svc::emu {

namespace {
// A held request waits at most this long for a release; a dropped one until the server stops.
constexpr auto kHoldLimit = std::chrono::seconds(120);

// The "lose" fault of the request this server thread is handling: the request is routed as usual and its answer
// replaced afterwards (one request per thread at a time, from routing to the answer).
thread_local std::optional<Fault> tLostAnswer;

Fault::Action actionNamed(const std::string& name) {
    if (name == "hold") {
        return Fault::Action::Hold;
    }
    if (name == "drop") {
        return Fault::Action::Drop;
    }
    if (name == "lose") {
        return Fault::Action::Lose;
    }
    if (name == "reset") {
        return Fault::Action::Reset;
    }
    return Fault::Action::Fail;
}
} // namespace

std::string hexOf(const std::string& bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::string randomName(int bytes) {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    std::string raw;
    for (int i = 0; i < bytes; ++i) {
        raw += static_cast<char>(engine() & 0xff);
    }
    return hexOf(raw);
}

std::int64_t nowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void appendJSONString(std::string& out, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0; // the start of the run of characters copied as they are
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

void EmulatedService::writeFault(const Fault& fault, httplib::Response& response) const {
    Json body = {{"error", fault.serverErrorCode.empty() ? "injected" : fault.serverErrorCode}};
    if (fault.retryAfter) {
        body["retryAfter"] = *fault.retryAfter;
    }
    response.set_content(body.dump(), "application/json");
}

EmulatorServer::EmulatorServer(std::unique_ptr<EmulatedService> service) : service_(std::move(service)) {
    // Held requests and long polls each keep a worker: give the server plenty.
    http_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    http_.set_payload_max_length(512ull << 20);
    // Answers go out at once: with Nagle's algorithm on, the body of a small answer, written after its headers,
    // waited for the client's delayed acknowledgement of them (some 40 ms each).
    http_.set_tcp_nodelay(true);
    http_.set_keep_alive_max_count(100);
    // Stopping waits for the workers, each idle in a kept-alive connection for up to this long.
    http_.set_keep_alive_timeout(1);
}

EmulatorServer::~EmulatorServer() {
    stop();
}

bool EmulatorServer::start(const std::filesystem::path& dataFolder, int port, fnd::Error* error) {
    std::error_code ec;
    std::filesystem::create_directories(dataFolder, ec);
    if (ec) {
        setError(error, fnd::Error::posix(ec.value(), dataFolder.string()));
        return false;
    }
    if (!service_->open(dataFolder, error)) {
        return false;
    }
    http_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        // Runs before the body is read: control requests (which need theirs) go to their own route.
        if (!request.has_header("Content-Length") && !request.has_header("Transfer-Encoding")) {
            // A request that names neither has no body (HTTP/1.1), as `curl -X POST` sends one; the HTTP library
            // would refuse it for want of a length, so it is given its length of nothing. The request is the
            // library's own object, handed here as const.
            const_cast<httplib::Request&>(request).set_header("Content-Length", "0");
        }
        if (request.path.rfind("/__control/", 0) == 0) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        return applyFault(request, response) ? httplib::Server::HandlerResponse::Handled
                                             : httplib::Server::HandlerResponse::Unhandled;
    });
    http_.set_post_routing_handler([this](const httplib::Request&, httplib::Response& response) {
        if (tLostAnswer) {
            const Fault fault = *tLostAnswer;
            tLostAnswer.reset();
            response = httplib::Response();
            response.status = fault.status;
            service_->writeFault(fault, response);
        }
    });
    http_.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr failure) {
        std::string reason = "internal error";
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& exception) {
            reason = exception.what();
        } catch (...) {
        }
        response.status = 500;
        response.set_content(Json{{"serverErrorCode", "INTERNAL_ERROR"}, {"reason", reason}}.dump(),
                             "application/json");
    });
    auto control = [this](const httplib::Request& request, httplib::Response& response) {
        handleControl(request, response);
    };
    http_.Post(R"(/__control/.+)", control);
    http_.Get(R"(/__control/.+)", control);
    service_->addRoutes(http_, *this);
    if (port == 0) {
        port_ = http_.bind_to_any_port("127.0.0.1");
    } else if (http_.bind_to_port("127.0.0.1", port)) {
        port_ = port;
    } else {
        port_ = -1;
    }
    if (port_ <= 0) {
        setError(error, fnd::Error::withDescription(fnd::kPOSIXErrorDomain, EADDRINUSE,
                                                    "Cannot listen on 127.0.0.1:" + std::to_string(port)));
        return false;
    }
    return true;
}

void EmulatorServer::run() {
    http_.listen_after_bind();
}

void EmulatorServer::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
    }
    released_.notify_all();
    heldChanged_.notify_all();
    service_->stop();
    http_.stop();
}

std::string EmulatorServer::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

bool EmulatorServer::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void EmulatorServer::addFault(Fault fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(fault));
}

void EmulatorServer::releaseHeld() {
    {
        std::lock_guard lock(mutex_);
        ++releaseGeneration_;
        held_.clear();
    }
    released_.notify_all();
}

void EmulatorServer::resetFaults() {
    {
        std::lock_guard lock(mutex_);
        faults_.clear();
    }
    releaseHeld();
}

int EmulatorServer::heldRequests(const std::string& path, int count, double timeoutSeconds) {
    std::unique_lock lock(mutex_);
    auto matching = [&] {
        return static_cast<int>(std::count_if(held_.begin(), held_.end(), [&](const std::string& heldPath) {
            return heldPath.find(path) != std::string::npos;
        }));
    };
    heldChanged_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                          [&] { return stopping_ || matching() >= count; });
    return matching();
}

bool EmulatorServer::applyFault(const httplib::Request& request, httplib::Response& response) {
    std::unique_lock lock(mutex_);
    auto it = std::find_if(faults_.begin(), faults_.end(),
                           [&](const Fault& fault) { return request.path.find(fault.path) != std::string::npos; });
    if (it == faults_.end()) {
        return false;
    }
    Fault fault = *it;
    if (--it->count <= 0) {
        faults_.erase(it);
    }
    std::uint64_t generation = releaseGeneration_;
    auto releasedOrStopping = [&] { return stopping_ || releaseGeneration_ != generation; };
    switch (fault.action) {
    case Fault::Action::Hold:
        // Held until released, then answered as usual. A release forgets every held path at once; a request that
        // outlasts the hold limit, or a stop, takes its own away.
        held_.push_back(request.path);
        heldChanged_.notify_all();
        released_.wait_for(lock, kHoldLimit, releasedOrStopping);
        if (releaseGeneration_ == generation) {
            if (auto it = std::find(held_.begin(), held_.end(), request.path); it != held_.end()) {
                held_.erase(it);
            }
        }
        return false;
    case Fault::Action::Drop:
        // Never answered while the server runs: the client's timeout ends the request; nothing is applied.
        released_.wait(lock, [&] { return stopping_; });
        response.status = 503;
        return true;
    case Fault::Action::Lose:
        tLostAnswer = fault;
        return false;
    case Fault::Action::Reset:
        // The answer promises a body that never comes, and the connection is closed after the headers (none of it
        // serves another request: the unread request body would be taken for one).
        response.status = 200;
        response.set_header("Connection", "close");
        response.set_content_provider(1024, "application/octet-stream",
                                      [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        return true;
    case Fault::Action::Fail:
        break;
    }
    lock.unlock();
    response.status = fault.status;
    // Answered before the request's body was read: the connection is closed after the answer, since the unread
    // body would otherwise be taken for the client's next request on it (a 400 for a well-formed retry).
    response.set_header("Connection", "close");
    if (fault.retryAfter) {
        response.set_header("Retry-After", std::to_string(static_cast<int>(std::ceil(*fault.retryAfter))));
    }
    service_->writeFault(fault, response);
    return true;
}

void EmulatorServer::handleControl(const httplib::Request& request, httplib::Response& response) {
    std::string command = request.path.substr(std::string("/__control/").size());
    Json arguments = Json::object();
    if (!request.body.empty()) {
        arguments = Json::parse(request.body, nullptr, false);
        if (arguments.is_discarded() || !arguments.is_object()) {
            response.status = 400;
            response.set_content(R"({"error":"the control body must be a JSON object"})", "application/json");
            return;
        }
    }
    Json answer = Json::object();
    if (command == "ping") {
        answer["service"] = service_->name();
        answer["port"] = port_;
    } else if (command == "faults") {
        Fault fault;
        fault.path = arguments.value("path", "");
        fault.count = arguments.value("count", 1);
        fault.action = actionNamed(arguments.value("action", "fail"));
        fault.status = arguments.value("status", 503);
        fault.serverErrorCode = arguments.value("serverErrorCode", "");
        if (arguments.contains("retryAfter") && arguments["retryAfter"].is_number()) {
            fault.retryAfter = arguments["retryAfter"].get<double>();
        }
        addFault(std::move(fault));
    } else if (command == "release") {
        releaseHeld();
    } else if (command == "reset") {
        resetFaults();
    } else if (command == "held") {
        // Bounded below the fixture's read timeout of a control answer.
        const double timeout = std::clamp(arguments.value("timeout", 5.0), 0.0, 8.0);
        answer["held"] = heldRequests(arguments.value("path", ""), arguments.value("count", 0), timeout);
    } else if (command.rfind(service_->name() + "/", 0) != 0 ||
               !service_->control(command.substr(service_->name().size() + 1), arguments, answer)) {
        response.status = 404;
        response.set_content(Json{{"error", "unknown control command"}, {"command", command}}.dump(),
                             "application/json");
        return;
    }
    response.set_content(answer.dump(), "application/json");
}

} // namespace svc::emu
