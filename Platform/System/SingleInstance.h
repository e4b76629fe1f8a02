// SingleInstance: one program per sandbox. The program that holds the instance lock (an exclusive flock on
// "instance.lock" in a folder of the sandbox that only the user may enter, mode 0700) owns the sandbox's stores;
// while it runs with a window it also listens on "instance.sock" in that folder. A later program hands its request
// (a list of words) over that socket and prints the answer instead of opening the stores a second time. Each side
// checks the other's user through SO_PEERCRED: a peer of another user is dropped without a word.
//
// The lock goes with the process, so a crashed owner leaves only a stale socket file, which the next owner removes
// before it binds. Socket paths longer than a socket address holds are reached through the folder's descriptor.
//
// Ownership: the owner object holds the lock, the socket and the listening thread; destroying it stops listening,
// removes the socket file and releases the lock. Threads: requests are read on the listening thread and performed
// one at a time, in the order they came; the handler runs on the main queue and answers through its reply function
// (from any thread).
//
// A request may wait on a question the window puts to the user (which store, whether to download). The handler then
// replies first with `asking` set and the question's text: the sender hears it at once, and from then on neither
// side bounds the wait for the final answer, which comes once the user has chosen (or the window has closed).
// Requests that come meanwhile wait their turn and hear that they wait, and behind which question; an empty request
// (does someone listen?) is answered at once whatever is going on.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Error.h"

namespace sys {

// Error domain. Codes: 1 the folder could not be made or has the wrong owner or mode, 2 a socket call failed,
// 3 no program listens in the folder, 4 the peer belongs to another user, 5 the answer did not come in time or was
// malformed, 6 the lock is held by another program.
inline constexpr const char* kSingleInstanceErrorDomain = "com.morvane.single-instance";

struct InstanceReply {
    int status = 0;
    std::string message;
    // Not the answer yet: the window asks the user `message` and the answer comes once the user has chosen.
    bool asking = false;
};

// What the sender hears while its request waits: its own request's question, or that it waits its turn behind an
// earlier request (`text` that request's question, or empty while that one is still being performed).
struct InstanceNotice {
    enum class Kind { Asking, Queued };
    Kind kind = Kind::Asking;
    std::string text;
};

class SingleInstance {
public:
    using Reply = std::function<void(InstanceReply)>;
    using NoticeHandler = std::function<void(const InstanceNotice&)>;
    // Runs on the main queue for each request; calls `reply` with `asking` any number of times, then once with the
    // answer (now or later, any thread). Calls after the answer are ignored.
    using RequestHandler = std::function<void(const std::vector<std::string>& words, Reply reply)>;

    // Takes the lock of `folder` (made with mode 0700 when missing) without waiting. Null with error 6 when another
    // program holds it, or with error 1/2 when the folder or lock file is unusable.
    static std::unique_ptr<SingleInstance> tryAcquire(const std::filesystem::path& folder, fnd::Error* error);
    // The same, waiting up to `timeout` seconds for the holder to let go.
    static std::unique_ptr<SingleInstance> acquire(const std::filesystem::path& folder, double timeout,
                                                   fnd::Error* error);

    // Hands `words` to the program listening in `folder` and waits up to `timeout` seconds for its answer; once a
    // notice has come (told to `notice` on the calling thread, as it comes) the wait has no bound: the window asks
    // the user, or performs the requests before this one, each bounded there. Error 3 when nobody listens (the
    // lock's holder is a run without a window, or none runs), 4 for a peer of another user, 5 when the answer did
    // not come in time or the window closed before answering. An empty list only asks whether someone listens (the
    // answer is status 0).
    static std::optional<InstanceReply> send(const std::filesystem::path& folder, const std::vector<std::string>& words,
                                             double timeout, fnd::Error* error, const NoticeHandler& notice = nullptr);

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    ~SingleInstance();

    // Binds the socket (removing a stale one) and answers requests with `handler` until destroyed. A request left
    // unanswered for `replyTimeout` seconds, and that has not asked the user, is answered with status 1.
    [[nodiscard]] bool listen(RequestHandler handler, fnd::Error* error, double replyTimeout = 30);
    bool isListening() const { return listenFd_ >= 0; }

    const std::filesystem::path& folder() const { return folder_; }

    // Longest request accepted (bytes).
    static constexpr std::size_t kMaximumRequestSize = 1 << 20;

private:
    SingleInstance(std::filesystem::path folder, int lockFd) : folder_(std::move(folder)), lockFd_(lockFd) {}
    void serve();

    std::filesystem::path folder_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    int wakeReadFd_ = -1;
    int wakeWriteFd_ = -1;
    double replyTimeout_ = 30;
    RequestHandler handler_;
    std::thread thread_;
};

} // namespace sys
