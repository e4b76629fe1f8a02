// Runs the program `vindel` as a user would, in a sandbox of the test's choosing, and keeps what it printed on
// standard output and standard error apart, or together as a terminal shows them.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct VDProgramRun {
    int status = -1; // the exit status, -1 when the program did not exit normally
    std::string output;
    std::string errors; // empty when standard error went to `output`
};

// Where the program's standard error goes.
enum class VDProgramErrors {
    Apart,    // to VDProgramRun::errors
    InOutput, // to VDProgramRun::output, interleaved with standard output as it was written
};

// A word quoted for the shell.
inline std::string VDShellQuoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Where a run's standard error is collected while the program runs (one file for each test process).
inline std::filesystem::path VDProgramErrorsFile() {
    return std::filesystem::temp_directory_path() / ("vindel-run-errors-" + std::to_string(::getpid()));
}

// Runs the program with `arguments` and its data in `sandbox`, without time servers and without a display (so that
// it never opens a window).
inline VDProgramRun VDRunProgram(const std::filesystem::path& sandbox, const std::vector<std::string>& arguments,
                                 VDProgramErrors errorsGo = VDProgramErrors::Apart) {
    const bool apart = errorsGo == VDProgramErrors::Apart;
    const std::filesystem::path errorsFile = VDProgramErrorsFile();
    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY VINDEL_SANDBOX=" + VDShellQuoted(sandbox.string()) +
                          " VINDEL_NTP_SERVERS= " + VDShellQuoted(VINDEL_EXECUTABLE);
    for (const std::string& argument : arguments) {
        command += " " + VDShellQuoted(argument);
    }
    command += apart ? " 2>" + VDShellQuoted(errorsFile.string()) : std::string(" 2>&1");
    VDProgramRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return run;
    }
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) {
        run.output += buffer.data();
    }
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (apart) {
        std::ifstream errors(errorsFile, std::ios::binary);
        run.errors.assign(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>());
        std::error_code ignored;
        std::filesystem::remove(errorsFile, ignored);
    }
    return run;
}

// Makes a folder refuse new files as long as it lives, as a read-only folder does, for the superuser too: through the
// immutable flag where the file system has it and the process may set it (the superuser), else through its
// permissions (which hold for other users). refusing() says whether either took.
class VDReadOnlyFolder {
public:
    explicit VDReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        if (const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
            int flags = 0;
            if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags |= FS_IMMUTABLE_FL;
                immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            }
            ::close(fd);
        }
        if (!immutable_) {
            ::chmod(folder_.c_str(), 0555);
        }
    }
    ~VDReadOnlyFolder() {
        if (immutable_) {
            if (const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
                int flags = 0;
                if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                    flags &= ~FS_IMMUTABLE_FL;
                    (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
                }
                ::close(fd);
            }
        }
        ::chmod(folder_.c_str(), 0755);
    }
    VDReadOnlyFolder(const VDReadOnlyFolder&) = delete;
    VDReadOnlyFolder& operator=(const VDReadOnlyFolder&) = delete;

    bool refusing() const {
        const std::filesystem::path probe = folder_ / ".probe";
        const int fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            return true;
        }
        ::close(fd);
        ::unlink(probe.c_str());
        return false;
    }

private:
    std::filesystem::path folder_;
    bool immutable_ = false;
};
