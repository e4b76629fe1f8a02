// Log and raise functions of the core module: three log calls with an optional label that write through
// the logging facility, conditional raise functions that throw fnd::Exception, and a bridge that
// configures the facility from a list of argument strings. Stateless; any thread (configureLogging on the
// main thread at launch, like EXDebugConfigure).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace MorvCore {

// Each call writes one line synchronously, whatever the active level: "<message>" or "<message> [<label>]".
// The function name is accepted and not used; the file is reduced to its last path component.
void logVerbose(const std::string& message, const std::optional<std::string>& label = std::nullopt,
                const std::string& function = __builtin_FUNCTION(), int line = __builtin_LINE(),
                const std::string& file = __builtin_FILE());
void logWarning(const std::string& message, const std::optional<std::string>& label = std::nullopt,
                const std::string& function = __builtin_FUNCTION(), int line = __builtin_LINE(),
                const std::string& file = __builtin_FILE());
void logError(const std::string& message, const std::optional<std::string>& label = std::nullopt,
              const std::string& function = __builtin_FUNCTION(), int line = __builtin_LINE(),
              const std::string& file = __builtin_FILE());

// The common body of the three log calls.
void logMessage(const std::string& message, const std::optional<std::string>& label, int32_t flag, int line,
                const std::string& file);

// Each throws fnd::Exception with an empty reason when the condition is true and does nothing otherwise.
// The function, line and file are accepted and not used.
void raiseInvalidArgumentIf(bool condition, const std::string& function = __builtin_FUNCTION(),
                            int line = __builtin_LINE(), const std::string& file = __builtin_FILE());
void raiseInternalInconsistencyIf(bool condition, const std::string& function = __builtin_FUNCTION(),
                                  int line = __builtin_LINE(), const std::string& file = __builtin_FILE());
void raiseGenericIf(bool condition, const std::string& function = __builtin_FUNCTION(), int line = __builtin_LINE(),
                    const std::string& file = __builtin_FILE());
// Throws an exception with the caller's name.
void raiseIf(bool condition, const std::string& name, const std::string& function = __builtin_FUNCTION(),
             int line = __builtin_LINE(), const std::string& file = __builtin_FILE());
// Throws an exception named "Not implemented".
void raiseNotImplementedIf(bool condition, const std::string& function = __builtin_FUNCTION(),
                           int line = __builtin_LINE(), const std::string& file = __builtin_FILE());

// Calls EXDebugConfigure with the reserved word, the number of strings and their C forms in list order.
// REQUIRES: fewer than 2^31 strings.
void configureLogging(std::intptr_t reserved, const std::vector<std::string>& arguments);

} // namespace MorvCore
