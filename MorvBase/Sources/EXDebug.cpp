#include "EXDebug.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

std::atomic<int32_t> EXDebugLogLevel{3};

namespace {
std::atomic<bool> extendedLogging{false};
}

std::string ex_format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    int size = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string result;
    if (size > 0) {
        std::vector<char> buffer(static_cast<size_t>(size) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), fmt, args);
        result.assign(buffer.data(), static_cast<size_t>(size));
    }
    va_end(args);
    return result;
}

void EXDebugConfigure(std::intptr_t, int32_t, const char* const*) {}
void EXDebugEnableExtendedLogging() {
    extendedLogging = true;
    EXDebugLogLevel = 23;
}
void EXDebugDisableExtendedLogging() {
    extendedLogging = false;
    EXDebugLogLevel = 3;
}
bool EXDebugIsExtendedLoggingEnabled() {
    return extendedLogging;
}

void EXDebugLogMessage(bool, int32_t, int32_t, int32_t, const char*, const char*, int32_t, std::optional<std::string>,
                       const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
}

std::string EXDebugLogsDirectory() {
    return {};
}
