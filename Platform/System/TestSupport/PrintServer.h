// PrintServer: a printing system of a test's own. It runs the system's CUPS scheduler (cupsd, in the foreground) on
// a configuration written into a fresh folder, listening only on a socket there, so that nothing of the machine's
// printing is used or changed. Printers added to it are raw queues whose jobs a small backend of the folder writes,
// byte for byte, into a file the test names: a job that reaches such a file has gone through the printing system as
// it would to a printer. A program pointed at it with CUPS_SERVER=address() sees those printers and no others.
//
// Ownership: the object owns the scheduler; destroying it stops the scheduler (by its process id) and waits for it.
// Threads: one thread at a time.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace systest {

class PrintServer {
public:
    // Starts the scheduler in `folder` (made when missing) and waits, bounded, until it answers; ready() tells
    // whether it did, failure() why not.
    explicit PrintServer(const std::filesystem::path& folder);
    ~PrintServer();
    PrintServer(const PrintServer&) = delete;
    PrintServer& operator=(const PrintServer&) = delete;

    bool ready() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }
    // What CUPS_SERVER names to reach this scheduler: its socket.
    std::string address() const;

    // Adds a raw printer `name` described as `description` whose jobs are written into `output`; made the
    // default when `makeDefault`. False with the scheduler's reason in `error`.
    bool addPrinter(const std::string& name, const std::string& description, const std::filesystem::path& output,
                    bool makeDefault, std::string* error);

    // The scheduler's log, for failure messages.
    std::string log() const;

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    std::string failure_;
};

} // namespace systest
