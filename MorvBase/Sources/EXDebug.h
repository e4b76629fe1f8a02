// The process-wide logging facility. Every log line of the program passes through EXDebugLogMessage,
// which hands it to the logging framework (LogFramework.h) with three outputs: the console, the system
// log and rolling files in the "Log" folder of application support. EXDebugConfigure sets it up once at
// launch from the launch arguments and the environment; launch filters ("-Log<text>[=tags]") restrict
// output to lines containing given texts and colour matching lines in the console.
//
// Ownership: the facility owns its filter list, its shared formatter and its outputs for the life of the
// process. Threads: EXDebugLogMessage and the EXLog* macros may be called from any thread; configure,
// enable and disable belong to the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

// The context number passed with every line; the console's flag colours are registered for it only.
inline constexpr int32_t EXDebugLogContext = 89123;

// Log flags: a line carries one of them, a level is a set of them.
inline constexpr int32_t EXDebugFlagError = 1;
inline constexpr int32_t EXDebugFlagWarning = 2;
inline constexpr int32_t EXDebugFlagInfo = 4;
inline constexpr int32_t EXDebugFlagVerbose = 16;

// The active level: 3 (errors and warnings) normally, 23 while extended logging is on. Call sites read it
// without a lock; only configure, enable and disable write it.
extern std::atomic<int32_t> EXDebugLogLevel;

// Sets the facility up from the launch arguments and the process environment. `reserved` is ignored.
void EXDebugConfigure(std::intptr_t reserved, int32_t argc, const char* const* argv);

// Switches extended logging on (level 23) and stores the switch and its date in the user defaults.
void EXDebugEnableExtendedLogging();
// Switches extended logging off (level 3); the stored date of the last switch-on is kept.
void EXDebugDisableExtendedLogging();
bool EXDebugIsExtendedLoggingEnabled();

// Writes one line. Synchronous lines are written before the call returns, asynchronous ones are queued in
// order. `level` is passed on untested: the level test belongs to the call site. The message is never
// treated as a format.
void EXDebugLogMessage(bool asynchronous, int32_t level, int32_t flag, int32_t context, const char* file,
                       const char* function, int32_t line, std::optional<std::string> tag, const std::string& message);

// Writes the asynchronous lines still queued before returning, waiting at most `timeout` seconds; false when some
// may be left unwritten. A program that ends without running its exit handlers (std::_Exit) calls it first, so
// that its last lines, often the ones that explain the end, are not lost. Any thread.
[[nodiscard]] bool EXDebugFlush(double timeout);

// The log folder ("Log" in application support), created when missing and excluded from backup.
std::string EXDebugLogsDirectory();

// printf-style formatting of a message (callers write "%s" for strings).
std::string ex_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The three call-site forms. A verbose line tests the level before its message is built.
#define EXLogVerbose(fmt, ...)                                                                                         \
    do {                                                                                                               \
        int32_t ex_level_ = EXDebugLogLevel.load(std::memory_order_relaxed);                                           \
        if (ex_level_ & EXDebugFlagVerbose) {                                                                          \
            EXDebugLogMessage(!EXDebugIsExtendedLoggingEnabled(), ex_level_, EXDebugFlagVerbose, EXDebugLogContext,    \
                              __FILE__, __PRETTY_FUNCTION__, __LINE__, std::nullopt,                                   \
                              ex_format(fmt __VA_OPT__(, ) __VA_ARGS__));                                              \
        }                                                                                                              \
    } while (0)

#define EXLogWarning(fmt, ...)                                                                                         \
    EXDebugLogMessage(!EXDebugIsExtendedLoggingEnabled(), EXDebugLogLevel.load(std::memory_order_relaxed),             \
                      EXDebugFlagWarning, EXDebugLogContext, __FILE__, __PRETTY_FUNCTION__, __LINE__, std::nullopt,    \
                      ex_format(fmt __VA_OPT__(, ) __VA_ARGS__))

#define EXLogError(fmt, ...)                                                                                           \
    EXDebugLogMessage(false, EXDebugLogLevel.load(std::memory_order_relaxed), EXDebugFlagError, EXDebugLogContext,     \
                      __FILE__, __PRETTY_FUNCTION__, __LINE__, std::nullopt,                                           \
                      ex_format(fmt __VA_OPT__(, ) __VA_ARGS__))
