// EvernoteClient: the Evernote service's UserStore and NoteStore calls (EDAM, compiled from EDAM.thrift) over
// Thrift's binary protocol on HTTP. Each call is one POST of the Thrift message to the store's address, answered by
// the reply message; calls are synchronous on the calling thread and either return the service's result or throw
// one of the service's exceptions (edam::EDAMUserException, edam::EDAMSystemException, edam::EDAMNotFoundException)
// or a transport failure (apache::thrift::TException: the request failed, timed out, was answered with another
// HTTP status, or the reply was not a well-formed message within the limits). The reply's message, string and
// container sizes are bounded, so a reply with negative or huge lengths fails instead of allocating. Tokens travel
// in the message body only and are never logged.
// A call that only reads (the getters, listings and the user store's lookups) is sent again when the request fails
// on the way (a reset or refused connection, a timeout, a gateway's 5xx without a named wait), at most
// ClientLimits::transportAttempts times in all, with a short growing pause on the shared clock between tries: sending
// it twice changes nothing on the service. A call that changes the account is sent once, since a request lost after
// the service applied it must not be applied twice; its failure goes to the caller as a passing error.
// A client object serves one call at a time (the caller serialises); different clients may run in parallel.
#pragma once

#include <thrift/transport/TTransportException.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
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
// User-info keys of a transport failure that came as an HTTP answer: its status, and the seconds of its Retry-After
// header when it named some.
inline constexpr const char* kEvernoteHTTPStatusKey = "httpStatus";
inline constexpr const char* kEvernoteRetryAfterKey = "retryAfter";

struct ClientLimits {
    // Whole-call timeout in seconds.
    double timeout = 120.0;
    // Largest reply accepted, and the largest string or binary in it.
    std::int32_t maxMessageBytes = 100 << 20;
    // Most elements of one list, set or map in a reply.
    std::int32_t maxContainerElements = 100000;
    // How many times in all a read is sent when the request fails on the way, and the pause before the second try
    // (doubled before each later one), in seconds of the shared clock.
    int transportAttempts = 3;
    double transportRetryPause = 0.25;
};

// The HTTP answer of the store's address when it was not 200: a transport failure that knows the status and the
// wait the answer named (Retry-After in seconds).
class HttpStatusException : public apache::thrift::transport::TTransportException {
public:
    HttpStatusException(long status, std::optional<double> retryAfter);
    long status() const { return status_; }
    const std::optional<double>& retryAfter() const { return retryAfter_; }

private:
    long status_;
    std::optional<double> retryAfter_;
};

// Does the call only read the account (so that sending it again is harmless)?
bool isReadOnlyCall(const std::string& method);

// Clients of the stores at these addresses ("https://host/edam/user", the account's note store URL).
std::shared_ptr<edam::UserStoreClient> makeUserStoreClient(const std::string& url, const ClientLimits& limits = {});
std::shared_ptr<edam::NoteStoreClient> makeNoteStoreClient(const std::string& url, const ClientLimits& limits = {});

// The error value of an exception thrown by a call: an EDAM exception gives its error code (1 when it carries none)
// with its "parameter" (a not-found exception: code 1 and its identifier, except that "Note.guid" gives code 2, as
// the service answers for a note that is gone); a system exception adds "message" and "rateLimitDuration" when set;
// a Thrift transport or protocol failure gives kEvernoteTransportErrorCode (with "httpStatus" and "retryAfter" when
// it was an HTTP answer); anything else code 1.
fnd::Error errorFromException(const std::exception& exception);
// The same for the exception being handled (call inside a catch block).
fnd::Error errorFromCurrentException();

// Does the error say that the service has ended the token for good: AUTH_EXPIRED (expired, or revoked by the user or
// by a sign-out) or INVALID_AUTH (a token the service does not accept) on "authenticationToken"? Only these
// answers mean that no retry can succeed without a new sign-in; a malformed-request answer, a rate limit, a
// system exception or a transport failure all pass.
bool isAccessRevokedError(const fnd::Error& error);
// The seconds the service asked the caller to wait before the next call: the rate limit's duration, or an HTTP
// answer's Retry-After; nullopt when it named none.
std::optional<double> retryAfterSeconds(const fnd::Error& error);

} // namespace svc::evernote
