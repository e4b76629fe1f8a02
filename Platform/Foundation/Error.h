// Error: a run-time failure as a value (domain, code, user info). Functions that can fail return false,
// an empty optional or a null pointer and fill an optional Error* out-parameter.
// Exception: misuse and broken invariants, thrown with the text of the failed condition as the reason.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "Foundation/Value.h"

namespace fnd {

// User-info keys of errors.
inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";
inline constexpr const char* kFilePathErrorKey = "NSFilePath";

// Domains of the platform's own errors.
inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";

// Codes of the Cocoa domain used by the foundation layer's readers and writers.
inline constexpr std::int64_t kPropertyListReadCorruptError = 3840;  // also malformed JSON
inline constexpr std::int64_t kPropertyListWriteInvalidError = 3852; // value not representable (also JSON)

struct Error {
    std::string domain;
    std::int64_t code = 0;
    Dictionary userInfo;

    Error() = default;
    Error(std::string domain, std::int64_t code, Dictionary userInfo = {})
        : domain(std::move(domain)), code(code), userInfo(std::move(userInfo)) {}
    // An error whose user info holds a description.
    static Error withDescription(std::string domain, std::int64_t code, const std::string& description);
    // A POSIX error from an errno value, with the path it concerned when given.
    static Error posix(int errnum, const std::string& path = {});
    // Bytes that a reader could not take as a property list or JSON: kPropertyListReadCorruptError in the Cocoa
    // domain, whose description ends with the reason.
    static Error corruptData(const std::string& reason);

    // The description from the user info, or "<domain> error <code>".
    std::string localizedDescription() const;
    // "Error Domain=<domain> Code=<code> \"<description>\"", for logs.
    std::string description() const;

    bool operator==(const Error&) const = default;
};

// Fills the caller's error out-parameter when it asked for one.
inline void setError(Error* out, Error error) {
    if (out) {
        *out = std::move(error);
    }
}

// Names of exceptions.
inline constexpr const char* kInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* kInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr const char* kGenericException = "NSGenericException";
inline constexpr const char* kRangeException = "NSRangeException";

// An exception with a name and a reason; what() is the reason.
class Exception : public std::runtime_error {
public:
    Exception(std::string name, const std::string& reason) : std::runtime_error(reason), name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    std::string reason() const { return what(); }

private:
    std::string name_;
};

// "Must be implemented in subclasses": what abstract operations throw.
[[noreturn]] void raiseAbstract();

} // namespace fnd

// Throws an internal-inconsistency exception whose reason is the text of the faulty condition,
// e.g. FND_RAISE_IF(storeURL.empty()) throws "storeURL.empty()".
#define FND_RAISE_IF(condition)                                                                                        \
    do {                                                                                                               \
        if (condition) {                                                                                               \
            throw ::fnd::Exception(::fnd::kInternalInconsistencyException, #condition);                                \
        }                                                                                                              \
    } while (0)
// The same with an explicit reason text.
#define FND_RAISE_IF_MSG(condition, reason)                                                                            \
    do {                                                                                                               \
        if (condition) {                                                                                               \
            throw ::fnd::Exception(::fnd::kInternalInconsistencyException, reason);                                    \
        }                                                                                                              \
    } while (0)
