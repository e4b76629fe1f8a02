/*
 * Builds errors whose user info carries the text that localizedDescription() reads back, and
 * formats them for logs.
 */
#include "Foundation/Error.h"

#include <cstring>

namespace fnd {

Error Error::withDescription(std::string domain, std::int64_t code, const std::string& description) {
    return Error(std::move(domain), code, Dictionary{{kLocalizedDescriptionKey, Value(description)}});
}

Error Error::corruptData(const std::string& reason) {
    return withDescription(kCocoaErrorDomain, kPropertyListReadCorruptError,
                           "The data couldn't be read because it isn't in the correct format: " + reason);
}

Error Error::posix(int errnum, const std::string& path) {
    // The text is copied at once, as a later strerror call may overwrite its buffer.
    Dictionary info{{kLocalizedDescriptionKey, Value(std::string(std::strerror(errnum)))}};
    if (!path.empty()) {
        info[kFilePathErrorKey] = Value(path);
    }
    return Error(kPOSIXErrorDomain, errnum, std::move(info));
}

std::string Error::localizedDescription() const {
    auto it = userInfo.find(kLocalizedDescriptionKey);
    // A missing or non-string description falls through to the built text, such as
    // "NSPOSIXErrorDomain error 2".
    if (it != userInfo.end() && it->second.isString()) {
        return it->second.stringValue();
    }
    return domain + " error " + std::to_string(code);
}

std::string Error::description() const {
    // Without a description, domain D and code 5 give: Error Domain=D Code=5 "D error 5".
    return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + localizedDescription() + "\"";
}

void raiseAbstract() {
    throw Exception(kGenericException, "Must be implemented in subclasses");
}

} // namespace fnd
