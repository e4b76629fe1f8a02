// HttpClient: asynchronous HTTP(S) requests over libcurl's multi interface. One client owns one worker thread that
// drives every transfer of the client; a request is started with start() and ends exactly once, by a completion
// called on the client's callback queue: with a response (any HTTP status), or with an error of kURLErrorDomain
// (transport failure, timeout, cancellation, oversized body, file error). Bodies are sent from memory or from a
// file; responses are kept in memory or streamed to a file, both capped. TLS peers are always verified.
// Nothing of a request's headers, body or query string is ever logged, so tokens and keys stay out of log lines.
// Owned by its creator; destroying the client cancels the transfers still running (their completions still run,
// with kURLErrorCancelled). start() and cancel() may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Foundation/DispatchQueue.h"
#include "Foundation/Error.h"

namespace svc::http {

// The error domain and codes of failed transfers (the platform's URL loading codes).
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
enum : std::int64_t {
    kURLErrorUnknown = -1,
    kURLErrorCancelled = -999,
    kURLErrorBadURL = -1000,
    kURLErrorTimedOut = -1001,
    kURLErrorCannotFindHost = -1003,
    kURLErrorCannotConnectToHost = -1004,
    kURLErrorNetworkConnectionLost = -1005,
    kURLErrorHTTPTooManyRedirects = -1007,
    kURLErrorDataLengthExceedsMaximum = -1103,
    kURLErrorSecureConnectionFailed = -1200,
    kURLErrorServerCertificateUntrusted = -1202,
    kURLErrorCannotOpenFile = -3000,
    kURLErrorCannotWriteToFile = -3003,
};
// The user-info key that carries the request's URL without its query string.
inline constexpr const char* kURLErrorFailingURLKey = "NSErrorFailingURLStringKey";

inline constexpr std::uint64_t kDefaultMaxResponseBytes = 64ull << 20;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    // The body: `bodyFile` when set, else `body` (sent only for methods other than GET and HEAD, or when non-empty).
    std::string body;
    std::filesystem::path bodyFile;
    // When set, the response body is written to this file (created or truncated) instead of memory.
    std::filesystem::path responseFile;
    // Responses larger than this fail with kURLErrorDataLengthExceedsMaximum (a streamed file is removed).
    std::uint64_t maxResponseBytes = kDefaultMaxResponseBytes;
    // Whole-transfer and connection timeouts in seconds (0 for none on the whole transfer).
    double timeout = 60.0;
    double connectTimeout = 15.0;
    // Redirections followed (to http and https addresses only); 0 answers with the redirection itself. One more
    // than this fails with kURLErrorHTTPTooManyRedirects.
    long maxRedirects = 0;
};

struct Response {
    long status = 0;
    Headers headers;            // as received, names in their own case
    std::string body;           // empty when streamed to a file
    std::filesystem::path file; // the request's responseFile, when it streamed
    std::uint64_t bodySize = 0; // bytes received
    std::string url;            // the address that gave this answer: the request's, or the last redirection's

    // The value of the first header of that name (case-insensitive), or nullopt.
    std::optional<std::string> header(const std::string& name) const;
};

using Completion = std::function<void(std::optional<Response> response, const fnd::Error* error)>;

class HttpClient {
public:
    // A task started by start(); cancel() through the client.
    class Task;
    using TaskPtr = std::shared_ptr<Task>;

    // `callbackQueue` receives every completion; `name` labels the worker thread.
    explicit HttpClient(fnd::DispatchQueuePtr callbackQueue, std::string name = "http");
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts a request; the completion runs once on the callback queue.
    TaskPtr start(Request request, Completion completion);
    // Ends a running task with kURLErrorCancelled; no effect once it has finished.
    void cancel(const TaskPtr& task);
    // Ends every task started so far (blocking perform() calls too) with kURLErrorCancelled.
    void cancelAll();

    // A request run to its end, waiting at most the request's timeout plus a margin (any thread but the callback
    // queue's). For tests and for the few callers that must block.
    std::optional<Response> perform(Request request, fnd::Error* error);

    const fnd::DispatchQueuePtr& callbackQueue() const { return callbackQueue_; }

    // The URL without its query string and fragment: what error values and log lines may show.
    static std::string redactedURL(const std::string& url);

private:
    struct Worker;
    fnd::DispatchQueuePtr callbackQueue_;
    std::shared_ptr<Worker> worker_;
};

// Percent-encodes everything but the unreserved characters (RFC 3986), for query values and path segments.
std::string percentEncode(const std::string& text);
// Decodes %XX sequences (and '+' as a space when `plusAsSpace`); malformed sequences are kept as they are.
std::string percentDecode(const std::string& text, bool plusAsSpace = false);

} // namespace svc::http
