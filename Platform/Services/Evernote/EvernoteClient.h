// EvernoteClient: the Evernote service's UserStore and NoteStore calls (EDAM, compiled from EDAM.thrift) over
// Thrift's binary protocol on HTTP. Each call is one POST of the Thrift message to the store's address, answered by
// the reply message; calls are synchronous on the calling thread and either return the service's result or throw
// one of the service's exceptions (edam::EDAMUserException, edam::EDAMSystemException, edam::EDAMNotFoundException)
// or a transport failure (apache::thrift::TException: the request failed, timed out, was answered with another
// HTTP status, or the reply was not a well-formed message within the limits). The reply's message, string and
// container sizes are bounded, so a reply with negative or huge lengths fails instead of allocating. Tokens travel
// in the message body only and are never logged.
// A client object serves one call at a time (the caller serialises); different clients may run in parallel.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "Foundation/Error.h"
#include "edam/NoteStore.h"
#include "edam/UserStore.h"

namespace svc::evernote {

// The error domain of converted service exceptions, with the service's error code as the code.
inline constexpr const char* kEvernoteErrorDomain = "EvernoteErrorDomain";
// The code of a transport failure (and of a reply that could not be read).
inline constexpr std::int64_t kEvernoteTransportErrorCode = -3000;
// User-info keys of converted exceptions.
inline constexpr const char* kEvernoteParameterKey = "parameter";
inline constexpr const char* kEvernoteMessageKey = "message";
inline constexpr const char* kEvernoteRateLimitDurationKey = "rateLimitDuration";

struct ClientLimits {
    // Whole-call timeout in seconds.
    double timeout = 120.0;
    // Largest reply accepted, and the largest string or binary in it.
    std::int32_t maxMessageBytes = 100 << 20;
    // Most elements of one list, set or map in a reply.
    std::int32_t maxContainerElements = 100000;
};

// Clients of the stores at these addresses ("https://host/edam/user", the account's note store URL).
std::shared_ptr<edam::UserStoreClient> makeUserStoreClient(const std::string& url, const ClientLimits& limits = {});
std::shared_ptr<edam::NoteStoreClient> makeNoteStoreClient(const std::string& url, const ClientLimits& limits = {});

// The error value of an exception thrown by a call: an EDAM exception gives its error code (1 when it carries none)
// with its "parameter" (a not-found exception: code 1 and its identifier, except that "Note.guid" gives code 2, as
// the service answers for a note that is gone); a system exception adds "message" and "rateLimitDuration" when set;
// a Thrift transport or protocol failure gives kEvernoteTransportErrorCode; anything else code 1.
fnd::Error errorFromException(const std::exception& exception);
// The same for the exception being handled (call inside a catch block).
fnd::Error errorFromCurrentException();

// Does the error say that the authentication token is no longer good ("authenticationToken", code 9 or 2)?
bool isExpiredTokenError(const fnd::Error& error);

} // namespace svc::evernote
