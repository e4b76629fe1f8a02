/*
 * Turns log calls into writes to the EXDebug facility and raise calls into thrown fnd::Exception
 * values. The log functions differ only in the flag they hand to logMessage, which builds the text
 * and makes the one EXDebugLogMessage call. The raise functions differ only in the exception name
 * they pass to raiseNamedIf. configureLogging stands apart, laying out strings as a C argument
 * vector.
 */
#include "MorvCore/Logging.h"

#include <filesystem>
#include <limits>

#include "EXDebug.h"
#include "Foundation/Error.h"

namespace MorvCore {

void logVerbose(const std::string& message, const std::optional<std::string>& label, const std::string&, int line,
                const std::string& file) {
    logMessage(message, label, EXDebugFlagVerbose, line, file);
}

void logWarning(const std::string& message, const std::optional<std::string>& label, const std::string&, int line,
                const std::string& file) {
    logMessage(message, label, EXDebugFlagWarning, line, file);
}

void logError(const std::string& message, const std::optional<std::string>& label, const std::string&, int line,
              const std::string& file) {
    logMessage(message, label, EXDebugFlagError, line, file);
}

void logMessage(const std::string& message, const std::optional<std::string>& label, int32_t flag, int line,
                const std::string& file) {
    const std::string fileName = std::filesystem::path(file).filename().string();
    // A label that is present but empty still adds its brackets: "saved" with label "db" gives
    // "saved [db]", with label "" it gives "saved []".
    const std::string text = label ? message + " [" + *label + "]" : message;
    // Level 5 and synchronous: these lines do not depend on the active level and are written before the
    // caller goes on.
    EXDebugLogMessage(false, 5, flag, EXDebugLogContext, fileName.c_str(), "func", static_cast<int32_t>(line),
                      std::nullopt, text);
}

namespace {

void raiseNamedIf(bool condition, const std::string& name) {
    if (condition) {
        throw fnd::Exception(name, "");
    }
}

} // namespace

void raiseInvalidArgumentIf(bool condition, const std::string&, int, const std::string&) {
    raiseNamedIf(condition, fnd::kInvalidArgumentException);
}

void raiseInternalInconsistencyIf(bool condition, const std::string&, int, const std::string&) {
    raiseNamedIf(condition, fnd::kInternalInconsistencyException);
}

void raiseGenericIf(bool condition, const std::string&, int, const std::string&) {
    raiseNamedIf(condition, fnd::kGenericException);
}

void raiseIf(bool condition, const std::string& name, const std::string&, int, const std::string&) {
    raiseNamedIf(condition, name);
}

void raiseNotImplementedIf(bool condition, const std::string&, int, const std::string&) {
    raiseNamedIf(condition, "Not implemented");
}

void configureLogging(std::intptr_t reserved, const std::vector<std::string>& arguments) {
    // Checked first because the count is narrowed to int32_t for EXDebugConfigure below.
    FND_RAISE_IF(arguments.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()));
    // Holds borrowed pointers into the caller's strings, so they are valid only while `arguments`
    // lives unchanged.
    std::vector<const char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    // The terminating null is not counted: two strings give three entries and a count of 2, and an
    // empty list still yields a valid array holding just the null.
    argv.push_back(nullptr);
    EXDebugConfigure(reserved, static_cast<int32_t>(arguments.size()), argv.data());
}

} // namespace MorvCore
