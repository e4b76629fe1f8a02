// Inner parts of the logging facility, for its own code and its tests: the filter list with its lock,
// the shared formatter and a reset of all process-wide state. Not for other callers.
// Threads: the filter list may only be touched with its lock held (filters.mutex); the rest is any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/ThreadAnnotations.h"
#include "LogFramework.h"

// An output filter: lines whose text contains `search` pass. A filter with tags (even an empty list) also
// tags lines that match it with its first tag, for colouring.
struct EXDebugFilter {
    std::string search;
    std::optional<std::vector<std::string>> tags;
    bool operator==(const EXDebugFilter&) const = default;
};

// The ordered filter list and the lock that guards it. Plain: nothing logs while it is held, and configuration,
// which adds many filters under one hold, adds them through EXDebugAddFilterLocked.
struct EXDebugFilterList {
    fnd::Mutex mutex;
    std::vector<EXDebugFilter> filters VD_GUARDED_BY(mutex);
};

// The filter list, created on first use with the two standing filters "ERROR" and "WARNING".
EXDebugFilterList& EXDebugFilters();
// Appends a filter under the lock; a filter with tags sets the tagged-filters flag.
void EXDebugAddFilter(const std::string& search, std::optional<std::vector<std::string>> tags);
// The same with the list's lock already held.
void EXDebugAddFilterLocked(EXDebugFilterList& list, const std::string& search,
                            std::optional<std::vector<std::string>> tags) VD_REQUIRES(list.mutex);
// Appends a filter for every key of the user defaults' argument domain that begins with "Log" and whose
// value is YES.
void EXDebugReadArgumentFilters();
// Whether a formatted line may be written. The first call reads the argument-domain filters.
bool EXDebugMessagePassesFilters(const std::string& text);

// The formatter of every output of the facility.
class EXDebugFormatter : public logfw::LogFormatter {
public:
    // "<flag word>: <message> @ <file name>:<line>", or nullopt when the filters drop the line.
    std::optional<std::string> formatLogMessage(const logfw::LogMessage& message) override;
    // The localised "ERROR", "WARNING" or "INFO" for flags 1, 2 and 4; nullopt for any other flag.
    std::optional<std::string> ex_localizedLogFlagForFlagValue(int32_t flag) const;
};

std::shared_ptr<EXDebugFormatter> EXDebugSharedFormatter();

// The file output, once configuration has created it.
std::shared_ptr<logfw::FileLogger> EXDebugFileLogger();
bool EXDebugIsTimingEnabled();

// Returns the facility to its state before configuration: level 3, all flags off, the standing filters
// only, no outputs registered (queued lines are written first), argument filters not yet read. Tests only.
void EXDebugResetForTesting();
