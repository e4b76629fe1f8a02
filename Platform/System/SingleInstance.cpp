#include "System/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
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

// Shared between the listening thread and the handler's reply function, which may outlive the wait.
struct PendingReply {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<InstanceReply> reply;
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
                                                  double timeout, fnd::Error* error) {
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
    std::string answer;
    if (!readAll(fd, &answer, kMaximumRequestSize, int(timeout * 1000))) {
        return closeAndFail(5, "the running vindel did not answer in time");
    }
    ::close(fd);
    // "<status>\n<message>"
    const std::size_t newline = answer.find('\n');
    if (newline == std::string::npos || newline == 0) {
        fail(error, 5, "the running vindel gave no answer");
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
    while (true) {
        pollfd entries[2] = {{listenFd_, POLLIN, 0}, {wakeReadFd_, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (entries[1].revents != 0) {
            return;
        }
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
        InstanceReply reply;
        const std::vector<std::string> words = splitWords(request);
        if (!words.empty()) {
            auto pending = std::make_shared<PendingReply>();
            Reply answer = [pending](InstanceReply value) {
                std::lock_guard lock(pending->mutex);
                if (!pending->reply) {
                    pending->reply = std::move(value);
                    pending->ready.notify_all();
                }
            };
            fnd::DispatchQueue::main()->async([handler = handler_, words, answer] { handler(words, answer); });
            // Waits in slices so that the destructor's wake is seen while the main queue is busy.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(replyTimeout_);
            std::unique_lock lock(pending->mutex);
            while (!pending->reply && std::chrono::steady_clock::now() < deadline && !waitFor(wakeReadFd_, POLLIN, 0)) {
                pending->ready.wait_for(lock, std::chrono::milliseconds(100));
            }
            reply = pending->reply.value_or(InstanceReply{1, "the running vindel did not handle the request in time"});
        }
        (void)writeAll(fd, std::to_string(reply.status) + "\n" + reply.message, kTransferMilliseconds);
        ::close(fd);
    }
}

} // namespace sys
