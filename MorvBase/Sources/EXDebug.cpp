/*
 * Sends debug lines to the system log, the console and log files, and decides which of them show.
 * EXDebugConfigure collects filters from the launch arguments and the environment, attaches the
 * loggers with one shared formatter, and sets the level from the stored extended-logging switch. A
 * line enters at EXDebugLogMessage, which cleans it, may add a time and a tag, and passes it to
 * the log framework; the formatter then adds the flag word and source position and asks the
 * filters whether to keep it. The filters live in a lazily made state object, and their mutex must
 * be held while the list is used.
 */
#include "EXDebug.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "DateAdditions.h"
#include "EXDebugInternal.h"
#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/FileAttributes.h"
#include "Foundation/TextEncoding.h"
#include "Foundation/UserDefaults.h"
#include "LogFramework.h"
#include "PrintableText.h"
#include "StringAdditions.h"

extern char** environ;

std::atomic<int32_t> EXDebugLogLevel{3};

namespace {

constexpr int32_t kNormalLevel = 3;
// In bits this is 16 + 4 + 2 + 1, so it keeps both bits of the normal level, 2 + 1.
constexpr int32_t kExtendedLevel = 23;
constexpr double kExtendedLoggingLifetime = 259200; // three days

constexpr const char* kExtendedLoggingKey = "EXExtendedLogging";
// Written when extended logging is switched on and left in place when it is switched off; the flag
// under the other key decides alone whether it is on.
constexpr const char* kExtendedLoggingDateKey = "EXDateOfEnableExtendedLogging";

// The plain flags are written at configuration or from the main thread and read everywhere without a lock.
std::atomic<bool> gExtendedLogging{false};
std::atomic<bool> gTiming{false};
// Set as soon as a filter arrives with a tag list, even an empty one. While it is false,
// EXDebugLogMessage skips the lock and the text search for every line.
std::atomic<bool> gTaggedFilters{false};

// Facility state that is built once and kept for the life of the process. It is never destroyed, so lines
// logged while statics are torn down still find it; a test reset swaps in a fresh one.
struct FacilityState {
    EXDebugFilterList filterList;
    bool filtersInstalled VD_GUARDED_BY(filterList.mutex) = false;
    // Part of the state and not a static, so that a fresh state after a test reset reads the
    // argument filters again.
    std::once_flag argumentFiltersOnce;
    std::shared_ptr<EXDebugFormatter> formatter;
    std::shared_ptr<logfw::FileLogger> fileLogger;
    // The state a test reset replaced, kept (not freed) because a thread still formatting a line may hold it.
    FacilityState* previous = nullptr;
};

// Made on first use, so that a line logged while other statics are being initialised finds it.
std::atomic<FacilityState*> gState{nullptr};

// Threads racing on the first call may each build a state, but only one exchange succeeds. The
// loser deletes its own copy, and the failed exchange has already put the winner's pointer into
// `current`, so all get the same object.
FacilityState& state() {
    FacilityState* current = gState.load();
    if (!current) {
        auto* fresh = new FacilityState;
        if (gState.compare_exchange_strong(current, fresh)) {
            current = fresh;
        } else {
            delete fresh;
        }
    }
    return *current;
}

// The number of defaults is a rule elsewhere: EXDebugMessagePassesFilters and EXDebugLogMessage
// take a list of at most two filters to mean that nobody has asked for filtering. Changing the
// count here means changing both tests.
void EXDebugInstallDefaultFilters(EXDebugFilterList& list) VD_REQUIRES(list.mutex) {
    list.filters.push_back({"ERROR", std::nullopt});
    list.filters.push_back({"WARNING", std::nullopt});
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", and a text without the separator comes back
// as one part.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// Reads "<search>[=<tags>]" (the part of a launch argument after "-Log"): the search text runs from the
// first non-blank character to the first "="; the tags are the run of non-blank characters after the "="
// (blanks skipped), split at ",". No search text adds nothing; no tags text leaves the filter untagged.
void addArgumentFilter(EXDebugFilterList& list, const std::string& rest) VD_REQUIRES(list.mutex) {
    // For "-LogNet=NET,RED" the rest is "Net=NET,RED", giving the search "Net" and the tags "NET"
    // and "RED". Blanks inside or at the end of the search text are kept; the tags stop at the
    // first blank.
    std::size_t i = 0;
    while (i < rest.size() && isBlank(rest[i])) {
        ++i;
    }
    auto equals = rest.find('=', i);
    std::string search = rest.substr(i, equals == std::string::npos ? std::string::npos : equals - i);
    if (search.empty()) {
        return;
    }
    std::optional<std::vector<std::string>> tags;
    if (equals != std::string::npos) {
        std::size_t j = equals + 1;
        while (j < rest.size() && isBlank(rest[j])) {
            ++j;
        }
        std::size_t end = j;
        while (end < rest.size() && !isBlank(rest[end])) {
            ++end;
        }
        if (end > j) {
            tags = split(rest.substr(j, end - j), ',');
        }
    }
    EXDebugAddFilterLocked(list, search, std::move(tags));
}

void addEnvironmentFilters(EXDebugFilterList& list) VD_REQUIRES(list.mutex) {
    // Looks for variables whose name itself starts with "-Log": "-LogNet=a,b" gives the search
    // "Net" with the single tag "a,b".
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view variable(*entry);
        if (variable.substr(0, 4) != "-Log") {
            continue;
        }
        auto equals = variable.find('=');
        std::string key(variable.substr(0, equals));
        std::string value = equals == std::string_view::npos ? std::string() : std::string(variable.substr(equals + 1));
        std::string search = key.substr(4);
        if (search.empty()) {
            continue;
        }
        // Without a value the list is empty but present, unlike the absent list of an untagged
        // launch argument. The filter therefore still counts as tagged, and a match on it ends the
        // tag search without setting a tag.
        std::vector<std::string> tags;
        if (!value.empty()) {
            tags.push_back(value); // the whole value is one tag, commas included
        }
        EXDebugAddFilterLocked(list, search, std::move(tags));
    }
}

void configureConsole() {
    auto console = logfw::ConsoleLogger::shared();
    console->setColorsEnabled(true);
    console->setForegroundColor(logfw::LogColor{1.0, 0.5, 0.0, 1.0}, std::nullopt, EXDebugFlagWarning,
                                EXDebugLogContext);
    console->setForegroundColor(logfw::LogColor{1.0, 0.0, 0.0, 1.0}, std::nullopt, EXDebugFlagError, EXDebugLogContext);
    static const struct {
        const char* tag;
        logfw::LogColor color;
    } kTagColors[] = {
        {"RED", {1.0, 0.0, 0.0, 1.0}},          {"GREEN", {0.1, 0.8, 0.1, 1.0}},       {"BLUE", {0.2, 0.2, 1.0, 1.0}},
        {"YELLOW", {0.75, 0.65, 0.0, 1.0}},     {"MAGENTA", {0.8, 0.0, 0.8, 1.0}},     {"CYAN", {0.0, 0.7, 0.7, 1.0}},
        {"ORANGE", {0.9, 0.5, 0.0, 1.0}},       {"BLACK", {0.0, 0.0, 0.0, 1.0}},       {"GRAY", {0.5, 0.5, 0.5, 1.0}},
        {"LIGHTGRAY", {0.66, 0.66, 0.66, 1.0}}, {"DARKGRAY", {0.33, 0.33, 0.33, 1.0}},
    };
    for (const auto& entry : kTagColors) {
        // Colours are bound to the tag text, so a filter such as "-LogNet=RED" makes the untagged
        // lines it matches appear in red.
        console->setForegroundColor(entry.color, std::nullopt, entry.tag);
    }
    // Set before the console is added, so that the first line it gets from here on is already
    // formatted and filtered.
    console->setLogFormatter(EXDebugSharedFormatter());
    logfw::Log::addLogger(console);
}

void configureFileOutput() {
    auto& s = state();
    // A repeated configuration keeps the file logger it has, so there are never two writing to the
    // same directory from one state.
    if (s.fileLogger) {
        return;
    }
    std::string directory = EXDebugLogsDirectory();
    if (directory.empty()) {
        // Without an application-support folder there is nowhere to keep files; the other outputs still run.
        return;
    }
    auto manager = std::make_shared<logfw::LogFileManager>(directory);
    manager->setMaximumNumberOfLogFiles(3);
    auto fileLogger = std::make_shared<logfw::FileLogger>(manager);
    fileLogger->setMaximumFileSize(524288);
    fileLogger->setRollingFrequency(604800);
    fileLogger->setLogFormatter(EXDebugSharedFormatter());
    s.fileLogger = fileLogger;
    logfw::Log::addLogger(fileLogger);
}

void setLevelFromExtendedFlag() {
    EXDebugLogLevel = gExtendedLogging ? kExtendedLevel : kNormalLevel;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

std::string ex_format(const char* fmt, ...) {
    // The arguments are walked twice, first to measure and then to write. A va_list cannot be
    // reused after vsnprintf has consumed it, hence the copy for the first pass.
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    int size = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string result;
    // A negative size reports a formatting error; like an empty result, it gives the empty string.
    if (size > 0) {
        // vsnprintf writes a terminating NUL within the size it is given, so there is room for one
        // more character, which the last resize cuts off again.
        result.resize(static_cast<std::size_t>(size) + 1);
        std::vsnprintf(result.data(), result.size(), fmt, args);
        result.resize(static_cast<std::size_t>(size));
    }
    va_end(args);
    return result;
}

// Installs the defaults under the lock on first use, so they come before any other filter. The
// lock is released on return: callers must lock the list's mutex themselves, and only after this
// call, because it takes the same mutex.
EXDebugFilterList& EXDebugFilters() {
    auto& s = state();
    fnd::MutexLock lock(s.filterList.mutex);
    if (!s.filtersInstalled) {
        s.filtersInstalled = true;
        EXDebugInstallDefaultFilters(s.filterList);
    }
    return s.filterList;
}

void EXDebugAddFilter(const std::string& search, std::optional<std::vector<std::string>> tags) {
    auto& list = EXDebugFilters();
    fnd::MutexLock lock(list.mutex);
    EXDebugAddFilterLocked(list, search, std::move(tags));
}

void EXDebugAddFilterLocked(EXDebugFilterList& list, const std::string& search,
                            std::optional<std::vector<std::string>> tags) {
    if (tags) {
        gTaggedFilters = true;
    }
    list.filters.push_back({search, std::move(tags)});
}

void EXDebugReadArgumentFilters() {
    fnd::Dictionary arguments = fnd::UserDefaults::standard().argumentDomain();
    auto& list = EXDebugFilters();
    fnd::MutexLock lock(list.mutex);
    for (const auto& [key, value] : arguments) {
        // The argument domain holds names without their leading dash, so the prefix here has three
        // letters: a true value under "LogNet" adds the untagged filter "Net".
        if (key.compare(0, 3, "Log") == 0 && value.boolValue()) {
            list.filters.push_back({key.substr(3), std::nullopt});
        }
    }
}

bool EXDebugMessagePassesFilters(const std::string& text) {
    // Must run before the lock below, since the reader takes the same mutex. It happens at the
    // first line that is formatted, not at configuration.
    std::call_once(state().argumentFiltersOnce, EXDebugReadArgumentFilters);
    auto& list = EXDebugFilters();
    fnd::MutexLock lock(list.mutex);
    // With only the two defaults everything passes. A third filter turns filtering on: with "Net"
    // added, "loaded @ Net.cpp:12" passes and "loaded @ Disk.cpp:12" is dropped, while the
    // defaults still let through lines containing "ERROR" or "WARNING".
    if (list.filters.size() <= 2) {
        return true;
    }
    for (const auto& filter : list.filters) {
        // An empty search text matches no line.
        if (!filter.search.empty() && text.find(filter.search) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> EXDebugFormatter::formatLogMessage(const logfw::LogMessage& message) {
    // The source position and the flag word are added before filtering, so a filter can match a
    // file name or the word as well as the message.
    std::string text = message.message + " @ " + message.fileName + ":" + std::to_string(message.line);
    if (auto word = ex_localizedLogFlagForFlagValue(message.flag)) {
        text = *word + ": " + text;
    }
    if (!EXDebugMessagePassesFilters(text)) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> EXDebugFormatter::ex_localizedLogFlagForFlagValue(int32_t flag) const {
    const char* word = nullptr;
    // Compares the whole value, so a combination of flags gets no word, just like an unknown flag.
    switch (flag) {
    case EXDebugFlagError:
        word = "ERROR";
        break;
    case EXDebugFlagWarning:
        word = "WARNING";
        break;
    case EXDebugFlagInfo:
        word = "INFO";
        break;
    default:
        return std::nullopt;
    }
    auto bundle = fnd::Bundle::main();
    return bundle ? bundle->localizedString(word, "") : std::string(word);
}

std::shared_ptr<EXDebugFormatter> EXDebugSharedFormatter() {
    auto& s = state();
    if (!s.formatter) {
        s.formatter = std::make_shared<EXDebugFormatter>();
    }
    return s.formatter;
}

// Null until configuration has created the logger, and still null afterwards if there was no
// directory for the files.
std::shared_ptr<logfw::FileLogger> EXDebugFileLogger() {
    return state().fileLogger;
}

bool EXDebugIsTimingEnabled() {
    return gTiming;
}

void EXDebugConfigure(std::intptr_t, int32_t argc, const char* const* argv) {
    {
        // The block ends the lock before any logger is attached: formatting a line takes the same
        // mutex, so logging while holding it could deadlock.
        auto& list = EXDebugFilters();
        fnd::MutexLock lock(list.mutex);
        for (int32_t i = 0; i < argc; ++i) {
            const char* argument = argv[i];
            if (!argument || std::strncmp(argument, "-Log", 4) != 0 || !fnd::isValidUTF8(argument)) {
                continue;
            }
            addArgumentFilter(list, argument + 4);
        }
        addEnvironmentFilters(list);
    }

    auto syslogLogger = logfw::SyslogLogger::shared();
    logfw::Log::addLogger(syslogLogger);
    syslogLogger->setLogFormatter(EXDebugSharedFormatter());

    configureConsole();
    configureFileOutput();

    // Extended logging lapses at the first launch three days after it was switched on; nothing switches it
    // off while the program runs.
    auto& defaults = fnd::UserDefaults::standard();
    auto enabledDate = defaults.dateForKey(kExtendedLoggingDateKey);
    // A missing date counts as lapsed, so a stored switch without a date is cleared too. This has
    // to come before the flag is read below, which then finds false for a lapsed switch.
    if (!enabledDate || enabledDate->addingTimeInterval(kExtendedLoggingLifetime) < fnd::Date::now()) {
        EXDebugDisableExtendedLogging();
    }
    if (defaults.boolForKey(kExtendedLoggingKey)) {
        gExtendedLogging = true;
    }

    for (int32_t i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // "NO" anywhere in the same argument cancels it, so "EXLoggerIncludeTiming=NO" leaves
        // timing as it was.
        if (argument && std::strstr(argument, "EXLoggerIncludeTiming") && !std::strstr(argument, "NO")) {
            gTiming = true;
        }
    }

    // Comes last because the stored flag may have just turned extended logging on; the disabling
    // above has only ever set the normal level.
    setLevelFromExtendedFlag();
}

void EXDebugEnableExtendedLogging() {
    gExtendedLogging = true;
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setBool(kExtendedLoggingKey, true);
    // Each call stores a new date, so enabling again while already on restarts the three days.
    defaults.setObject(kExtendedLoggingDateKey, fnd::Value(fnd::Date::now()));
    (void)defaults.synchronize();
    setLevelFromExtendedFlag();
}

void EXDebugDisableExtendedLogging() {
    gExtendedLogging = false;
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setBool(kExtendedLoggingKey, false);
    (void)defaults.synchronize();
    setLevelFromExtendedFlag();
}

bool EXDebugIsExtendedLoggingEnabled() {
    return gExtendedLogging;
}

void EXDebugLogMessage(bool asynchronous, int32_t level, int32_t flag, int32_t context, const char* file,
                       const char* function, int32_t line, std::optional<std::string> tag, const std::string& message) {
    // Lines often carry outside text (a link, a file name, an archive's metadata): its control characters would
    // drive the terminal that shows the console, a NUL would cut the line.
    std::string text = ex_printableText(message, {.keepLineBreaks = true, .longestRun = 4096});
    // Stamped after cleaning, so the time does not count towards the run limit, and before the tag
    // search, so filters see it as well.
    if (gTiming) {
        text = ex_accurateLoggingRepresentationNoDay(fnd::Date::now()) + ": " + text;
    }

    // Errors and warnings are left without a filter tag, and a tag given by the caller is never
    // replaced.
    if ((flag & (EXDebugFlagError | EXDebugFlagWarning)) == 0 && !tag && gTaggedFilters) {
        // Searches more than the formatter does: the function name counts too, so the filter
        // "load" can tag a line whose message never mentions it.
        std::string matchText = std::string(file ? file : "") + " " + (function ? function : "") + " " + text;
        auto& list = EXDebugFilters();
        fnd::MutexLock lock(list.mutex);
        if (list.filters.size() > 2) {
            for (const auto& filter : list.filters) {
                if (!filter.tags || filter.search.empty() || matchText.find(filter.search) == std::string::npos) {
                    continue;
                }
                // The first matching tagged filter decides, in the order the filters were added,
                // and only the first of its tags is used.
                if (!filter.tags->empty()) {
                    tag = filter.tags->front();
                }
                break;
            }
        }
    }

    // The text goes in as an argument of "%s", so percent signs in it are not taken for
    // conversions. The filter lock has been released by now, which matters because the formatter
    // takes it again.
    logfw::Log::log(asynchronous, level, flag, context, file, function, line, std::move(tag), "%s", text.c_str());
}

bool EXDebugFlush(double timeout) {
    return logfw::Log::flush(timeout);
}

std::string EXDebugLogsDirectory() {
    auto support = ex_applicationSupportFolderPath();
    if (!support) {
        return {};
    }
    std::filesystem::path path = std::filesystem::path(*support) / "Log";
    // With an error code these calls report failure instead of throwing; a failure is printed to
    // stderr, not logged, since this runs while the log outputs are still being set up.
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        std::filesystem::create_directories(path, error);
        if (error) {
            std::fprintf(stderr, "EXDebug: Error creating logsDirectory, err=%s\n",
                         fnd::Error::posix(error.value(), path.string()).description().c_str());
        }
    }
    // Repeated on every call, so a directory that already existed is excluded from backups as
    // well.
    if (std::filesystem::exists(path, error)) {
        fnd::Error excludeError;
        if (!fnd::setExcludedFromBackup(path, true, &excludeError)) {
            std::fprintf(stderr, "EXDebug: Error excluding %s from backup, err=%s\n", path.c_str(),
                         excludeError.description().c_str());
        }
    }
    // Returned even when the directory could not be created; only a missing application-support
    // folder gives the empty string.
    return path.string();
}

void EXDebugResetForTesting() {
    // Flushed and detached before the state is swapped, so that waiting lines are still handled
    // with the old filters and formatter.
    logfw::Log::flush();
    logfw::Log::removeAllLoggers();
    auto* fresh = new FacilityState;
    // The old state is chained to the new one and so stays reachable. The stored defaults are not
    // touched, so a later configuration reads the extended-logging switch as it was left.
    fresh->previous = gState.exchange(fresh);
    gExtendedLogging = false;
    gTiming = false;
    gTaggedFilters = false;
    EXDebugLogLevel = kNormalLevel;
    auto console = logfw::ConsoleLogger::shared();
    console->setColorsEnabled(false);
}
