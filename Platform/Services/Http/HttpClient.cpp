/*
 * Runs HTTP requests through libcurl on a worker thread owned by the client. start() and perform()
 * queue a Task and wake the worker; begin() makes it a libcurl handle, run() drives the transfers,
 * and finish() frees its resources and delivers a response or an error. The queues and flags are
 * shared under the worker's mutex, while the map of running transfers belongs to the worker
 * thread. start() delivers on the callback queue, and perform() blocks its caller until the
 * outcome is in. An HTTP status such as 404 is a response, not an error.
 */
#include "Services/Http/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <system_error>

#include "Foundation/Semaphore.h"
#include "Foundation/SharedLibraries.h"
#include "Foundation/TextEncoding.h"
#include "Foundation/URL.h"

namespace svc::http {

namespace {

// libcurl, and the TLS, compression and name libraries it pulls in, is loaded when the first client is made, not
// when the program starts: most runs never make a request. Calls go through `curl()`, a table of pointers typed from
// libcurl's own declarations (see Foundation/SharedLibraries.h).
#define HTTP_CURL_FUNCTIONS(X)                                                                                         \
    X(curl_easy_cleanup)                                                                                               \
    X(curl_easy_getinfo)                                                                                               \
    X(curl_easy_init)                                                                                                  \
    X(curl_easy_setopt)                                                                                                \
    X(curl_easy_strerror)                                                                                              \
    X(curl_global_init)                                                                                                \
    X(curl_multi_add_handle)                                                                                           \
    X(curl_multi_cleanup)                                                                                              \
    X(curl_multi_info_read)                                                                                            \
    X(curl_multi_init)                                                                                                 \
    X(curl_multi_perform)                                                                                              \
    X(curl_multi_poll)                                                                                                 \
    X(curl_multi_remove_handle)                                                                                        \
    X(curl_multi_wakeup)                                                                                               \
    X(curl_slist_append)                                                                                               \
    X(curl_slist_free_all)

// The list above is expanded twice, here into one pointer per function and in loadedCurl() into
// the lookups, so a newly needed libcurl function has to be added to that list only.
struct CurlFunctions {
    HTTP_CURL_FUNCTIONS(FND_SHARED_LIBRARY_POINTER)
};

const fnd::LoadedFunctions<CurlFunctions>& loadedCurl() {
    // A local static is initialised once, even when several threads arrive together. A failed load
    // is kept as well and is not tried again in this process.
    static const auto loaded = fnd::loadFunctions<CurlFunctions>(
        {"libcurl.so.4"}, "the HTTP library", [](fnd::SharedLibraries& libraries, CurlFunctions& table) {
            HTTP_CURL_FUNCTIONS(FND_SHARED_LIBRARY_FIND)
        });
    return loaded;
}

// The table; its pointers are null when libcurl could not be loaded (no client then makes requests).
const CurlFunctions& curl() {
    return loadedCurl().functions;
}

// Shared by all clients, since libcurl's global set-up is for the whole process and not for one
// client.
std::once_flag curlGlobalOnce;

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    // The sizes are compared first because this form of std::equal takes the length from `a` and
    // would read past a shorter `b`. The casts are needed because std::tolower is undefined for
    // negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trim(std::string text) {
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    // base() of the reverse iterator points just past the last character that is not a space, so
    // only the tail goes. Text of nothing but spaces is already empty by now, and this erases
    // nothing.
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

// Loopback hosts never go through a proxy from the environment: the emulators and the sign-in listener live there.
std::string noProxyList() {
    std::string list = "localhost,127.0.0.1,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const char* value = std::getenv(name); value && *value) {
            list += ",";
            list += value;
            break;
        }
    }
    return list;
}

} // namespace

// Names compare without regard to case, as HTTP requires. If a header was sent more than once, the
// first one received is returned.
std::optional<std::string> Response::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// One request with everything it holds while it runs. libcurl gets raw pointers to the task, its
// error buffer and its body, so the task must outlive its handle; the worker's `running` map sees
// to that.
class HttpClient::Task {
public:
    Request request;
    Completion completion;
    fnd::DispatchQueuePtr queue; // null: the completion runs on the worker thread
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    FILE* input = nullptr;
    FILE* output = nullptr;
    Response response;
    // These two flags record why writeBody() stopped a transfer. libcurl reports the same write
    // error for both, so run() looks here for the cause.
    bool tooLarge = false;
    bool writeFailed = false;
    // Makes finish() take effect once, so a cancel that arrives after the transfer has ended does
    // nothing.
    bool finished = false; // worker thread only
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

// What the callers' threads and the worker thread share. The mutex guards the two queues and the
// two flags; `multi` is set before the thread starts and cleaned up after it has been joined.
struct HttpClient::Worker {
    std::string name;
    CURLM* multi = nullptr;
    std::mutex mutex;
    std::deque<TaskPtr> toAdd;
    std::deque<TaskPtr> toCancel;
    bool stopping = false;
    bool cancelEverything = false;
    std::map<CURL*, TaskPtr> running; // worker thread only
    std::thread thread;
    // Why no request can be made (libcurl could not be loaded); then there is no worker thread.
    std::string unavailable;

    void run();
    void begin(const TaskPtr& task);
    void finish(const TaskPtr& task, std::optional<fnd::Error> error);
    // curl_multi_wakeup is the one multi function that may be called from another thread while the
    // worker is polling. `multi` is null when libcurl could not be loaded.
    void wake() {
        if (multi) {
            curl().curl_multi_wakeup(multi);
        }
    }

    static size_t writeBody(char* data, size_t size, size_t count, void* context);
    static size_t readBody(char* data, size_t size, size_t count, void* context);
    static size_t readHeader(char* data, size_t size, size_t count, void* context);
};

namespace {

// The address goes into the error without its query and fragment, where tokens and other private
// values may stand.
fnd::Error transferError(std::int64_t code, const std::string& url, const std::string& reason) {
    fnd::Dictionary info;
    info[fnd::kLocalizedDescriptionKey] = reason;
    info[kURLErrorFailingURLKey] = HttpClient::redactedURL(url);
    return fnd::Error(kURLErrorDomain, code, std::move(info));
}

// Groups libcurl's results into the URL error codes callers test for; for instance a reset
// connection and a body cut short both become kURLErrorNetworkConnectionLost. A result not listed
// becomes kURLErrorUnknown. Stops caused by writeBody() are sorted out in run() before this is
// asked.
std::int64_t codeForCurl(CURLcode result) {
    switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
        return kURLErrorTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return kURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return kURLErrorCannotConnectToHost;
    case CURLE_FILESIZE_EXCEEDED:
        return kURLErrorDataLengthExceedsMaximum;
    case CURLE_PEER_FAILED_VERIFICATION:
        return kURLErrorServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return kURLErrorSecureConnectionFailed;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return kURLErrorBadURL;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return kURLErrorNetworkConnectionLost;
    case CURLE_READ_ERROR:
        return kURLErrorCannotOpenFile;
    case CURLE_TOO_MANY_REDIRECTS:
        return kURLErrorHTTPTooManyRedirects;
    default:
        return kURLErrorUnknown;
    }
}

} // namespace

size_t HttpClient::Worker::writeBody(char* data, size_t size, size_t count, void* context) {
    auto* task = static_cast<Task*>(context);
    size_t bytes = size * count;
    // Counts the bytes as they arrive, for files as well as for memory, because a server need not
    // announce a length. With a limit of 1000 and 900 bytes stored, a block of 100 is still taken
    // and one of 101 ends the transfer.
    if (task->response.bodySize + bytes > task->request.maxResponseBytes) {
        task->tooLarge = true;
        return 0; // aborts the transfer
    }
    if (task->output) {
        // A short write, for example on a full disk, is flagged and ends the transfer, since
        // returning a number other than `bytes` makes libcurl stop.
        if (std::fwrite(data, 1, bytes, task->output) != bytes) {
            task->writeFailed = true;
            return 0;
        }
    } else {
        task->response.body.append(data, bytes);
    }
    task->response.bodySize += bytes;
    return bytes;
}

size_t HttpClient::Worker::readBody(char* data, size_t size, size_t count, void* context) {
    auto* task = static_cast<Task*>(context);
    size_t got = std::fread(data, 1, size * count, task->input);
    // A count of zero would mean the end of the body to libcurl, so a read error has to be told
    // apart and abort the transfer.
    if (got == 0 && std::ferror(task->input)) {
        return CURL_READFUNC_ABORT;
    }
    return got;
}

size_t HttpClient::Worker::readHeader(char* data, size_t size, size_t count, void* context) {
    auto* task = static_cast<Task*>(context);
    size_t bytes = size * count;
    std::string line(data, bytes);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (after a 100 Continue or a redirect): the headers that follow are the answer's.
        task->response.headers.clear();
        return bytes;
    }
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        task->response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return bytes;
}

// Runs on the worker thread. The files are opened before the handle is made, so a failure there
// can go straight to finish(), which frees only what the task already has.
void HttpClient::Worker::begin(const TaskPtr& task) {
    Request& request = task->request;
    if (!request.bodyFile.empty()) {
        task->input = std::fopen(request.bodyFile.c_str(), "rb");
        if (!task->input) {
            finish(task, transferError(kURLErrorCannotOpenFile, request.url, "The body file cannot be opened"));
            return;
        }
    }
    if (!request.responseFile.empty()) {
        task->output = std::fopen(request.responseFile.c_str(), "wb");
        if (!task->output) {
            finish(task, transferError(kURLErrorCannotWriteToFile, request.url, "The response file cannot be made"));
            return;
        }
        task->response.file = request.responseFile;
    }
    CURL* easy = curl().curl_easy_init();
    task->easy = easy;
    curl().curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for its timeouts, which do not go well with a program of
    // several threads.
    curl().curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl().curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Worked out once per process; later changes to the environment are not seen.
    static const std::string noProxy = noProxyList();
    curl().curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.c_str());
    curl().curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, task->errorBuffer);
    // Seconds become whole milliseconds, so 2.5 gives 2500. Zero means no limit on the whole
    // transfer to libcurl.
    curl().curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout * 1000));
    curl().curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout * 1000));
    // Lets libcurl refuse at once when the server announces too large a body; writeBody() covers
    // bodies without an announced length.
    curl().curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxResponseBytes));
    // libcurl does not follow redirects unless told to, so with zero a 3xx answer is handed to the
    // caller as it is. The protocol limit is set for redirects too, so that one cannot lead to
    // another kind of address.
    if (request.maxRedirects > 0) {
        curl().curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl().curl_easy_setopt(easy, CURLOPT_MAXREDIRS, request.maxRedirects);
        curl().curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }
    curl().curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Worker::writeBody);
    curl().curl_easy_setopt(easy, CURLOPT_WRITEDATA, task.get());
    curl().curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Worker::readHeader);
    curl().curl_easy_setopt(easy, CURLOPT_HEADERDATA, task.get());
    curl().curl_easy_setopt(easy, CURLOPT_PRIVATE, task.get());

    const std::string& method = request.method;
    // Without NOBODY libcurl would wait for a body that a HEAD answer never has.
    if (method == "HEAD") {
        curl().curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && request.body.empty() && !task->input) {
        curl().curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        // POST is the basis for anything that may carry a body, a GET with a body included.
        curl().curl_easy_setopt(easy, CURLOPT_POST, 1L);
        if (task->input) {
            std::error_code ec;
            auto size = std::filesystem::file_size(request.bodyFile, ec);
            curl().curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Worker::readBody);
            curl().curl_easy_setopt(easy, CURLOPT_READDATA, task.get());
            curl().curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ec ? 0 : size));
        } else {
            // libcurl does not copy POSTFIELDS; it reads from the task's own request, which must
            // stay unchanged until the transfer ends. The explicit size lets the body contain zero
            // bytes.
            curl().curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl().curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        }
        if (method != "POST") {
            // Changes only the method word that is sent; a PUT still passes its body along the
            // POST path.
            curl().curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
    }
    // No "Expect: 100-continue" round trip before bodies, and bodies are bytes unless the caller says otherwise
    // (libcurl would call them a form).
    task->headerList = curl().curl_slist_append(task->headerList, "Expect:");
    bool typed = std::any_of(request.headers.begin(), request.headers.end(),
                             [](const auto& header) { return equalsIgnoringCase(header.first, "Content-Type"); });
    if (!typed) {
        task->headerList = curl().curl_slist_append(task->headerList, "Content-Type: application/octet-stream");
    }
    for (const auto& [name, value] : request.headers) {
        task->headerList = curl().curl_slist_append(task->headerList, (name + ": " + value).c_str());
    }
    curl().curl_easy_setopt(easy, CURLOPT_HTTPHEADER, task->headerList);
    // From here the map keeps the task alive for libcurl's raw pointers and lets run() find it
    // from a finished handle.
    running[easy] = task;
    curl().curl_multi_add_handle(multi, easy);
}

// The single exit for a task, whether it succeeded, failed, was cancelled or never got started.
// Callers pass a TaskPtr of their own and not the one inside `running`, because that one is erased
// here while the task is still in use.
void HttpClient::Worker::finish(const TaskPtr& task, std::optional<fnd::Error> error) {
    if (task->finished) {
        return;
    }
    task->finished = true;
    if (task->easy) {
        // The handle must leave the multi handle before it is cleaned up. The header list is freed
        // only after that, since the handle refers to it until then.
        curl().curl_multi_remove_handle(multi, task->easy);
        running.erase(task->easy);
        curl().curl_easy_cleanup(task->easy);
        task->easy = nullptr;
    }
    if (task->headerList) {
        curl().curl_slist_free_all(task->headerList);
        task->headerList = nullptr;
    }
    if (task->input) {
        std::fclose(task->input);
        task->input = nullptr;
    }
    if (task->output) {
        // Buffered bytes may fail to reach the disk only now, so a flush that fails turns a
        // success into an error. An error that is already there is kept, being the earlier cause.
        if (std::fflush(task->output) != 0 && !error) {
            error = transferError(kURLErrorCannotWriteToFile, task->request.url, "The response file cannot be written");
        }
        std::fclose(task->output);
        task->output = nullptr;
    }
    // Leaves no partial file that could be taken for a whole answer. A failure to remove it is
    // ignored, and the transfer's own error is still the one delivered.
    if (error && !task->request.responseFile.empty()) {
        std::error_code ignored;
        std::filesystem::remove(task->request.responseFile, ignored);
    }
    std::optional<Response> response;
    if (!error) {
        response = std::move(task->response);
    }
    // The completion gets either a response or an error, never both. The error pointer refers to
    // this closure's copy and is valid only during the call, so a completion that needs it later
    // must copy it, as perform() does.
    auto deliver = [completion = std::move(task->completion), response = std::move(response),
                    error = std::move(error)]() mutable { completion(std::move(response), error ? &*error : nullptr); };
    if (task->queue) {
        task->queue->async(std::move(deliver));
    } else {
        deliver();
    }
}

void HttpClient::Worker::run() {
    for (;;) {
        std::deque<TaskPtr> adds, cancels;
        bool stop, cancelRunning;
        {
            // The lock is held just long enough to take over the queues and flags. Completions may
            // run further down and call start() or cancel(), which take the same mutex.
            std::lock_guard lock(mutex);
            adds.swap(toAdd);
            cancels.swap(toCancel);
            stop = stopping;
            cancelRunning = cancelEverything;
            cancelEverything = false;
        }
        // New tasks begin before cancellations are handled, so a task that was started and
        // cancelled between two passes is found and ended like the others.
        for (auto& task : adds) {
            begin(task);
        }
        if (cancelRunning) {
            while (!running.empty()) {
                // The copy keeps the task alive while finish() erases its entry from `running`.
                // That erasure is also what brings this loop to its end.
                TaskPtr task = running.begin()->second;
                finish(task, transferError(kURLErrorCancelled, task->request.url, "cancelled"));
            }
        }
        for (auto& task : cancels) {
            finish(task, transferError(kURLErrorCancelled, task->request.url, "cancelled"));
        }
        if (stop) {
            while (!running.empty()) {
                TaskPtr task = running.begin()->second;
                finish(task, transferError(kURLErrorCancelled, task->request.url, "cancelled"));
            }
            return;
        }
        int active = 0;
        curl().curl_multi_perform(multi, &active);
        int left = 0;
        while (CURLMsg* message = curl().curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            auto it = running.find(message->easy_handle);
            if (it == running.end()) {
                continue;
            }
            // The task and the result are copied out first, because the message is no longer valid
            // once finish() has removed the handle.
            TaskPtr task = it->second;
            CURLcode result = message->data.result;
            std::optional<fnd::Error> error;
            if (result == CURLE_OK) {
                // The status and the final address have to be read before finish() cleans up the
                // handle. After redirects the effective address differs from the one requested.
                curl().curl_easy_getinfo(task->easy, CURLINFO_RESPONSE_CODE, &task->response.status);
                char* effective = nullptr;
                curl().curl_easy_getinfo(task->easy, CURLINFO_EFFECTIVE_URL, &effective);
                task->response.url = effective ? effective : task->request.url;
            } else if (task->tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
                error = transferError(kURLErrorDataLengthExceedsMaximum, task->request.url,
                                      "The response is larger than allowed");
            } else if (task->writeFailed) {
                error =
                    transferError(kURLErrorCannotWriteToFile, task->request.url, "The response file cannot be written");
            } else {
                // The buffer has the more exact message when libcurl filled it; otherwise the
                // general text for the code is used.
                std::string reason = task->errorBuffer[0] ? task->errorBuffer : curl().curl_easy_strerror(result);
                // libcurl's own messages may quote the URL; keep its query string out of the error.
                if (auto q = reason.find('?'); q != std::string::npos) {
                    reason.erase(q);
                }
                error = transferError(codeForCurl(result), task->request.url, reason);
            }
            // A completion without a queue runs inside this call on the worker thread, so a slow
            // one holds up the client's other transfers.
            finish(task, std::move(error));
        }
        // Sleeps until there is network activity, a timeout falls due or wake() is called, at most
        // one second. A wake-up sent before the poll begins is not lost: it makes the poll return
        // at once.
        curl().curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
}

HttpClient::HttpClient(fnd::DispatchQueuePtr callbackQueue, std::string name)
    : callbackQueue_(std::move(callbackQueue)), worker_(std::make_shared<Worker>()) {
    // A callback queue is required, as start() delivers through it.
    FND_RAISE_IF(!callbackQueue_);
    worker_->name = std::move(name);
    if (!loadedCurl().ok()) {
        // Every request ends at once with the cause.
        worker_->unavailable = loadedCurl().failure;
        return;
    }
    std::call_once(curlGlobalOnce, [] { curl().curl_global_init(CURL_GLOBAL_DEFAULT); });
    worker_->multi = curl().curl_multi_init();
    // The thread holds a plain pointer, which stays good because the destructor joins the thread
    // before worker_ is released.
    worker_->thread = std::thread([worker = worker_.get()] {
        // Linux allows 15 characters and a terminating zero for a thread name and refuses a longer
        // one, hence the cut.
        pthread_setname_np(pthread_self(), worker->name.substr(0, 15).c_str());
        worker->run();
    });
}

HttpClient::~HttpClient() {
    // No thread was started when libcurl could not be loaded, so there is nothing to stop or clean
    // up.
    if (!worker_->thread.joinable()) {
        return;
    }
    {
        std::lock_guard lock(worker_->mutex);
        worker_->stopping = true;
    }
    worker_->wake();
    // run() cancels what is still running before it returns, so no handle is left in `multi` when
    // it is cleaned up below.
    worker_->thread.join();
    // Tasks queued after the worker's last look still end, cancelled.
    for (auto& task : worker_->toAdd) {
        // These tasks never reached begin() and have no libcurl handle. With the worker gone they
        // can be finished on this thread.
        worker_->finish(task, transferError(kURLErrorCancelled, task->request.url, "cancelled"));
    }
    curl().curl_multi_cleanup(worker_->multi);
}

// Returns at once with a task that can be given to cancel(). The outcome comes later on the
// callback queue, even when libcurl is unavailable and the task is finished right here.
HttpClient::TaskPtr HttpClient::start(Request request, Completion completion) {
    auto task = std::make_shared<Task>();
    task->request = std::move(request);
    task->completion = std::move(completion);
    task->queue = callbackQueue_;
    if (!worker_->unavailable.empty()) {
        worker_->finish(task, transferError(kURLErrorUnknown, task->request.url, worker_->unavailable));
        return task;
    }
    {
        std::lock_guard lock(worker_->mutex);
        worker_->toAdd.push_back(task);
    }
    worker_->wake();
    return task;
}

// Only asks for the cancellation. A task still under way gets its completion with
// kURLErrorCancelled once the worker comes to it; one that has ended is left alone. A null task is
// ignored.
void HttpClient::cancel(const TaskPtr& task) {
    if (!task) {
        return;
    }
    {
        std::lock_guard lock(worker_->mutex);
        worker_->toCancel.push_back(task);
    }
    worker_->wake();
}

// Leaves the client usable. A request queued before the worker's next pass is cancelled too, since
// that pass begins new tasks before it acts on the flag.
void HttpClient::cancelAll() {
    {
        std::lock_guard lock(worker_->mutex);
        worker_->cancelEverything = true;
    }
    worker_->wake();
}

std::optional<Response> HttpClient::perform(Request request, fnd::Error* error) {
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<Response> response;
        std::optional<fnd::Error> error;
    };
    if (!worker_->unavailable.empty()) {
        setError(error, transferError(kURLErrorUnknown, request.url, worker_->unavailable));
        return std::nullopt;
    }
    // Shared with the completion, which may still run after this call has given up waiting and
    // must then find the object alive.
    auto outcome = std::make_shared<Outcome>();
    // A fallback beyond libcurl's own limits, so that libcurl normally reports the timeout first.
    // A timeout of 60 with a connect timeout of 10 gives 75 seconds; a timeout of zero counts as
    // an hour.
    double limit = (request.timeout > 0 ? request.timeout : 3600.0) + request.connectTimeout + 5.0;
    std::string url = request.url;
    // The task gets no queue, so its completion runs on the worker thread. Sent through the
    // callback queue, it could wait forever behind a caller that blocks that very queue.
    auto task = std::make_shared<Task>();
    task->request = std::move(request);
    task->completion = [outcome](std::optional<Response> response, const fnd::Error* failure) {
        std::lock_guard lock(outcome->mutex);
        outcome->response = std::move(response);
        if (failure) {
            outcome->error = *failure;
        }
        outcome->finished = true;
        outcome->done.notify_all();
    };
    {
        std::lock_guard lock(worker_->mutex);
        worker_->toAdd.push_back(task);
    }
    worker_->wake();
    std::unique_lock lock(outcome->mutex);
    fnd::detail::BlockingScope blocking;
    // The predicate covers an outcome that came before the wait began as well as wake-ups without
    // cause.
    if (!outcome->done.wait_for(lock, std::chrono::duration<double>(limit), [&] { return outcome->finished; })) {
        cancel(task);
        setError(error, transferError(kURLErrorTimedOut, url, "The request timed out"));
        return std::nullopt;
    }
    if (outcome->error) {
        setError(error, *outcome->error);
    }
    return std::move(outcome->response);
}

std::string HttpClient::redactedURL(const std::string& url) {
    auto end = url.find_first_of("?#");
    return end == std::string::npos ? url : url.substr(0, end);
}

std::string percentEncode(const std::string& text) {
    // The marks passed along are the four punctuation characters that RFC 3986 calls unreserved.
    return fnd::percentEncoded(text, "-._~");
}

std::string percentDecode(const std::string& text, bool plusAsSpace) {
    std::string spaced = text;
    if (plusAsSpace) {
        // Must come before the decoding, so that an encoded plus stays a plus: "a+b%2Bc" becomes
        // "a b+c".
        std::replace(spaced.begin(), spaced.end(), '+', ' ');
    }
    return fnd::URL::percentDecode(spaced);
}

} // namespace svc::http
