// Runs the program `vindel` as a user would, in a sandbox of the test's choosing, and keeps what it printed on
// standard output and standard error apart, or together as a terminal shows them.
#pragma once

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
