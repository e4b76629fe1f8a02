#include "System/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>

#include "Foundation/DispatchQueue.h"

namespace fs = std::filesystem;

namespace sys {

namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// How long either side waits for the other's bytes once connected, apart from the handler's own time.
constexpr int kTransferMilliseconds = 5000;

bool fail(fnd::Error* error, std::int64_t code, const std::string& description) {
    fnd::setError(error, fnd::Error::withDescription(kSingleInstanceErrorDomain, code, description));
    return false;
}

std::string posixText(const std::string& what, int errnum) {
    return what + ": " + std::strerror(errnum);
}

// Makes the folder (mode 0700) or checks it: a folder of this user that nobody else may enter.
bool prepareFolder(const fs::path& folder, fnd::Error* error) {
    std::error_code ignored;
    fs::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(error, 1, posixText("the folder " + folder.string() + " could not be made", errno));
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return fail(error, 1, folder.string() + " is not a folder");
    }
    if (info.st_uid != ::geteuid()) {
        return fail(error, 1, folder.string() + " belongs to another user");
    }
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        return fail(error, 1, posixText("the folder " + folder.string() + " could not be closed to others", errno));
    }
    return true;
}

// The socket's address. A path too long for the address goes through the folder's descriptor, which `dirFd` keeps
// open until the caller has bound or connected.
bool socketAddress(const fs::path& folder, sockaddr_un* address, int* dirFd, fnd::Error* error) {
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    std::string path = (folder / kSocketName).string();
    *dirFd = -1;
    if (path.size() >= sizeof(address->sun_path)) {
        *dirFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (*dirFd < 0) {
            return fail(error, 2, posixText("the folder " + folder.string() + " could not be opened", errno));
        }
        path = "/proc/self/fd/" + std::to_string(*dirFd) + "/" + kSocketName;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool peerIsSameUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == ::geteuid();
}

// Waits until `fd` is readable (or writable); false on timeout.
bool waitFor(int fd, short events, int milliseconds) {
    pollfd entry{fd, events, 0};
    int result = 0;
    do {
        result = ::poll(&entry, 1, milliseconds);
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

bool writeAll(int fd, const std::string& bytes, int milliseconds) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        if (!waitFor(fd, POLLOUT, milliseconds)) {
            return false;
        }
        const ssize_t n = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += std::size_t(n);
    }
    return true;
}

// Reads until the peer closes its side; false on timeout, error or more than `cap` bytes.
bool readAll(int fd, std::string* bytes, std::size_t cap, int milliseconds) {
    char buffer[4096];
    while (true) {
        if (!waitFor(fd, POLLIN, milliseconds)) {
            return false;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        bytes->append(buffer, std::size_t(n));
        if (bytes->size() > cap) {
            return false;
        }
    }
}

// Requests are words each ended by a NUL byte.
std::vector<std::string> splitWords(const std::string& bytes) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos) {
            words.push_back(bytes.substr(start));
            break;
        }
        words.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// The answer to a request: "<status>\n<message>", up to the end of the stream. Before it the window may send
// notices, each "~<kind> <length>\n<text>" (kind "A": the request's own question, "Q": it waits its turn), which
// an answer never starts with.
std::string answerText(const InstanceReply& reply) {
    return std::to_string(reply.status) + "\n" + reply.message;
}

std::string noticeText(InstanceNotice::Kind kind, const std::string& text) {
    return std::string("~") + (kind == InstanceNotice::Kind::Asking ? "A" : "Q") + " " + std::to_string(text.size()) +
           "\n" + text;
}

// Takes the whole notice at the front of `bytes`: 1 taken (into `notice`), 0 incomplete, -1 malformed.
int takeNotice(std::string* bytes, InstanceNotice* notice) {
    const std::size_t newline = bytes->find('\n');
    if (newline == std::string::npos) {
        return bytes->size() > 32 ? -1 : 0;
    }
    if (newline < 4 || (*bytes)[2] != ' ' || ((*bytes)[1] != 'A' && (*bytes)[1] != 'Q')) {
        return -1;
    }
    std::size_t length = 0;
    for (std::size_t i = 3; i < newline; ++i) {
        const char digit = (*bytes)[i];
        if (digit < '0' || digit > '9' || length > SingleInstance::kMaximumRequestSize) {
            return -1;
        }
        length = length * 10 + std::size_t(digit - '0');
    }
    if (bytes->size() < newline + 1 + length) {
        return 0;
    }
    notice->kind = (*bytes)[1] == 'A' ? InstanceNotice::Kind::Asking : InstanceNotice::Kind::Queued;
    notice->text = bytes->substr(newline + 1, length);
    bytes->erase(0, newline + 1 + length);
    return 1;
}

// Shared between the listening thread and the handler's reply function, which may outlive the request's turn. The
// reply function makes `eventFd` readable whenever it adds something; the listening thread polls it.
struct PendingReply {
    std::mutex mutex;
    std::vector<std::string> questions; // not yet told to the sender
    std::optional<InstanceReply> reply;
    int eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    PendingReply() = default;
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        if (eventFd >= 0) {
            ::close(eventFd);
        }
    }
    void signal() const {
        const std::uint64_t one = 1;
        (void)!::write(eventFd, &one, sizeof(one));
    }
};

} // namespace

std::unique_ptr<SingleInstance> SingleInstance::tryAcquire(const fs::path& folder, fnd::Error* error) {
    if (!prepareFolder(folder, error)) {
        return nullptr;
    }
    const fs::path lockPath = folder / kLockName;
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        fail(error, 2, posixText("the lock file " + lockPath.string() + " could not be opened", errno));
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int errnum = errno;
        ::close(fd);
        if (errnum == EWOULDBLOCK) {
            fail(error, 6, "another vindel runs in " + folder.parent_path().string());
        } else {
            fail(error, 2, posixText("the lock file " + lockPath.string() + " could not be locked", errnum));
        }
        return nullptr;
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(folder, fd));
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const fs::path& folder, double timeout, fnd::Error* error) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (true) {
        fnd::Error attempt;
        if (auto instance = tryAcquire(folder, &attempt)) {
            return instance;
        }
        if (attempt.code != 6 || std::chrono::steady_clock::now() >= deadline) {
            fnd::setError(error, attempt);
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::optional<InstanceReply> SingleInstance::send(const fs::path& folder, const std::vector<std::string>& words,
                                                  double timeout, fnd::Error* error, const NoticeHandler& notice) {
    sockaddr_un address{};
    int dirFd = -1;
    if (!socketAddress(folder, &address, &dirFd, error)) {
        return std::nullopt;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail(error, 2, posixText("no socket", errno));
        if (dirFd >= 0) {
            ::close(dirFd);
        }
        return std::nullopt;
    }
    const int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int connectErrno = errno;
    if (dirFd >= 0) {
        ::close(dirFd);
    }
    auto closeAndFail = [&](std::int64_t code, const std::string& text) -> std::optional<InstanceReply> {
        ::close(fd);
        fail(error, code, text);
        return std::nullopt;
    };
    if (connected != 0) {
        if (connectErrno == ENOENT || connectErrno == ECONNREFUSED) {
            return closeAndFail(3, "no vindel listens in " + folder.parent_path().string());
        }
        return closeAndFail(2, posixText("the running vindel could not be reached", connectErrno));
    }
    if (!peerIsSameUser(fd)) {
        return closeAndFail(4, "the program listening in " + folder.string() + " belongs to another user");
    }
    std::string request;
    for (const auto& word : words) {
        request += word;
        request += '\0';
    }
    if (!writeAll(fd, request, kTransferMilliseconds)) {
        return closeAndFail(5, "the request could not be handed to the running vindel");
    }
    ::shutdown(fd, SHUT_WR);
    // Notices are told as they come; the answer is what follows them, up to the end of the stream.
    std::string answer;
    bool bounded = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (true) {
        InstanceNotice received;
        int taken = 0;
        while (!answer.empty() && answer.front() == '~' && (taken = takeNotice(&answer, &received)) == 1) {
            bounded = false;
            if (notice) {
                notice(received);
            }
        }
        if (taken < 0) {
            return closeAndFail(5, "the running vindel's answer is malformed");
        }
        int milliseconds = -1;
        if (bounded) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            milliseconds = int(std::clamp<std::int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
        }
        if (!waitFor(fd, POLLIN, milliseconds)) {
            return closeAndFail(5, "the running vindel did not answer in time");
        }
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return closeAndFail(5, posixText("the running vindel's answer could not be read", errno));
        }
        if (n == 0) {
            break;
        }
        answer.append(buffer, std::size_t(n));
        if (answer.size() > kMaximumRequestSize + 64) {
            return closeAndFail(5, "the running vindel's answer is too long");
        }
    }
    ::close(fd);
    const std::size_t newline = answer.find('\n');
    if (newline == std::string::npos || newline == 0 || answer.front() == '~') {
        fail(error, 5,
             bounded ? "the running vindel gave no answer" : "the running vindel closed before the request ended");
        return std::nullopt;
    }
    InstanceReply reply;
    try {
        reply.status = std::stoi(answer.substr(0, newline));
    } catch (const std::exception&) {
        fail(error, 5, "the running vindel's answer is malformed");
        return std::nullopt;
    }
    reply.message = answer.substr(newline + 1);
    return reply;
}

SingleInstance::~SingleInstance() {
    if (listenFd_ >= 0) {
        const char wake = 1;
        (void)!::write(wakeWriteFd_, &wake, 1);
        if (thread_.joinable()) {
            thread_.join();
        }
        ::close(listenFd_);
        ::close(wakeReadFd_);
        ::close(wakeWriteFd_);
        std::error_code ignored;
        fs::remove(folder_ / kSocketName, ignored);
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_); // releases the flock
    }
}

bool SingleInstance::listen(RequestHandler handler, fnd::Error* error, double replyTimeout) {
    if (listenFd_ >= 0) {
        return true;
    }
    sockaddr_un address{};
    int dirFd = -1;
    if (!socketAddress(folder_, &address, &dirFd, error)) {
        return false;
    }
    // A socket file left by an owner that crashed: the lock says nobody else uses it.
    std::error_code ignored;
    fs::remove(folder_ / kSocketName, ignored);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool bound = fd >= 0;
    int errnum = errno;
    if (bound) {
        // Only the user may connect, whatever the folder's mode becomes.
        const mode_t previous = ::umask(0177);
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd, 8) == 0;
        errnum = errno;
        ::umask(previous);
    }
    if (dirFd >= 0) {
        ::close(dirFd);
    }
    int wake[2] = {-1, -1};
    if (!bound || ::pipe2(wake, O_CLOEXEC) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return fail(error, 2,
                    posixText("the socket " + (folder_ / kSocketName).string() + " could not be bound",
                              bound ? errno : errnum));
    }
    listenFd_ = fd;
    wakeReadFd_ = wake[0];
    wakeWriteFd_ = wake[1];
    handler_ = std::move(handler);
    replyTimeout_ = replyTimeout;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void SingleInstance::serve() {
    struct Request {
        int fd = -1;
        std::vector<std::string> words;
    };
    // The request being performed, its reply, whether it has asked the user (then it has no deadline) and what.
    std::optional<Request> current;
    std::shared_ptr<PendingReply> pending;
    bool asked = false;
    std::string question;
    std::chrono::steady_clock::time_point deadline;
    // Requests waiting their turn, oldest first.
    std::deque<Request> waiting;

    auto finish = [&](const InstanceReply& reply) {
        (void)writeAll(current->fd, answerText(reply), kTransferMilliseconds);
        ::close(current->fd);
        current.reset();
        pending.reset();
        asked = false;
        question.clear();
    };
    // Hands the oldest waiting request to the handler when none is being performed.
    auto startNext = [&] {
        while (!current && !waiting.empty()) {
            Request next = std::move(waiting.front());
            waiting.pop_front();
            // A sender that has gone meanwhile (its user ended it while it waited) takes its request with it.
            pollfd gone{next.fd, 0, 0};
            if (::poll(&gone, 1, 0) > 0 && (gone.revents & (POLLHUP | POLLERR)) != 0) {
                ::close(next.fd);
                continue;
            }
            auto state = std::make_shared<PendingReply>();
            if (state->eventFd < 0) {
                (void)writeAll(next.fd,
                               answerText({1, posixText("the running vindel could not take the request", errno)}),
                               kTransferMilliseconds);
                ::close(next.fd);
                continue;
            }
            Reply answer = [state](InstanceReply value) {
                std::lock_guard lock(state->mutex);
                if (state->reply) {
                    return;
                }
                if (value.asking) {
                    state->questions.push_back(std::move(value.message));
                } else {
                    state->reply = std::move(value);
                }
                state->signal();
            };
            fnd::DispatchQueue::main()->async(
                [handler = handler_, words = next.words, answer] { handler(words, answer); });
            current = std::move(next);
            pending = std::move(state);
            deadline =
                std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                       std::chrono::duration<double>(replyTimeout_));
        }
    };

    while (true) {
        int milliseconds = -1;
        if (current && !asked) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            milliseconds = int(std::clamp<std::int64_t>(left.count() + 1, 0, std::numeric_limits<int>::max()));
        }
        pollfd entries[3] = {
            {listenFd_, POLLIN, 0}, {wakeReadFd_, POLLIN, 0}, {pending ? pending->eventFd : -1, POLLIN, 0}};
        if (::poll(entries, 3, milliseconds) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (entries[1].revents != 0) {
            break;
        }
        if (pending && entries[2].revents != 0) {
            std::uint64_t count = 0;
            (void)!::read(pending->eventFd, &count, sizeof(count));
            std::vector<std::string> questions;
            std::optional<InstanceReply> reply;
            {
                std::lock_guard lock(pending->mutex);
                questions.swap(pending->questions);
                reply = pending->reply;
            }
            // The sender hears its question at once; those waiting behind it hear what they wait for.
            for (const auto& text : questions) {
                asked = true;
                question = text;
                (void)writeAll(current->fd, noticeText(InstanceNotice::Kind::Asking, text), kTransferMilliseconds);
                for (const auto& later : waiting) {
                    (void)writeAll(later.fd, noticeText(InstanceNotice::Kind::Queued, text), kTransferMilliseconds);
                }
            }
            if (reply) {
                finish(*reply);
                startNext();
            }
        }
        if (current && !asked && std::chrono::steady_clock::now() >= deadline) {
            finish({1, "the running vindel did not handle the request in time"});
            startNext();
        }
        if (entries[0].revents != 0) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            std::string request;
            // A peer of another user, or one that sends too much or too slowly, is dropped without an answer.
            if (!peerIsSameUser(fd) || !readAll(fd, &request, kMaximumRequestSize, kTransferMilliseconds)) {
                ::close(fd);
                continue;
            }
            std::vector<std::string> words = splitWords(request);
            if (words.empty()) {
                (void)writeAll(fd, answerText({}), kTransferMilliseconds);
                ::close(fd);
                continue;
            }
            // A request that comes while another is performed waits its turn, and hears so (and the question the
            // other waits on, if it asks one) instead of running out its bound.
            if (current) {
                (void)writeAll(fd, noticeText(InstanceNotice::Kind::Queued, asked ? question : std::string()),
                               kTransferMilliseconds);
            }
            waiting.push_back({fd, std::move(words)});
            startNext();
        }
    }
    // Destroyed: the senders still waiting hear that the window closed (their stream ends without an answer).
    if (current) {
        ::close(current->fd);
    }
    for (const auto& later : waiting) {
        ::close(later.fd);
    }
}

} // namespace sys
