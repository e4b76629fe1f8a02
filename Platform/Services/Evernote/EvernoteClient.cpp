#include "Services/Evernote/EvernoteClient.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TVirtualTransport.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "Services/Http/HttpClient.h"

namespace svc::evernote {

namespace {

using apache::thrift::TConfiguration;
using apache::thrift::transport::TTransportException;

// One Thrift message out, one back: writes gather the request, flush() posts it and keeps the reply for reading.
class HttpMessageTransport : public apache::thrift::transport::TVirtualTransport<HttpMessageTransport> {
public:
    HttpMessageTransport(std::string url, const ClientLimits& limits)
        : TVirtualTransport(std::make_shared<TConfiguration>(limits.maxMessageBytes)), url_(std::move(url)),
          limits_(limits), http_(fnd::DispatchQueue::serial("evernote.http"), "evernote") {}

    bool isOpen() const override { return true; }
    void open() override {}
    void close() override {}

    uint32_t read(uint8_t* buffer, uint32_t length) {
        auto available = static_cast<uint32_t>(reply_.size() - readPosition_);
        uint32_t count = std::min(length, available);
        std::memcpy(buffer, reply_.data() + readPosition_, count);
        readPosition_ += count;
        countConsumedMessageBytes(count);
        return count;
    }

    void write(const uint8_t* buffer, uint32_t length) {
        if (request_.size() + length > static_cast<std::size_t>(limits_.maxMessageBytes)) {
            throw TTransportException(TTransportException::CORRUPTED_DATA, "The request is too large");
        }
        request_.append(reinterpret_cast<const char*>(buffer), length);
    }

    void flush() override {
        http::Request request;
        request.method = "POST";
        request.url = url_;
        request.headers = {
            {"Content-Type", "application/x-thrift"}, {"Accept", "application/x-thrift"}, {"User-Agent", "Vindel"}};
        request.body = std::move(request_);
        request_.clear();
        request.timeout = limits_.timeout;
        request.maxResponseBytes = static_cast<std::uint64_t>(limits_.maxMessageBytes);
        reply_.clear();
        readPosition_ = 0;
        const int attempts = isReadOnlyCall(methodOf(request.body)) ? std::max(1, limits_.transportAttempts) : 1;
        double pause = limits_.transportRetryPause;
        for (int attempt = 1;; ++attempt) {
            try {
                reply_ = send(request);
                break;
            } catch (const HttpStatusException& failure) {
                // A 4xx is the service's considered answer and a named wait is the caller's to honour: neither is
                // sent again here.
                if (attempt >= attempts || failure.status() < 500 || failure.retryAfter()) {
                    throw;
                }
            } catch (const TTransportException&) {
                if (attempt >= attempts) {
                    throw;
                }
            }
            fnd::pauseOnClock(pause);
            pause *= 2;
        }
        // Bounds every length the protocol reads by what actually came.
        resetConsumedMessageSize();
        resetConsumedMessageSize(static_cast<long>(reply_.size()));
    }

private:
    // One POST of the message; the reply's body, or a transport failure.
    std::string send(const http::Request& request) {
        fnd::Error error;
        auto response = http_.perform(request, &error);
        if (!response) {
            throw TTransportException(TTransportException::UNKNOWN,
                                      "The request to the service failed: " + error.localizedDescription());
        }
        if (response->status != 200) {
            throw HttpStatusException(response->status, retryAfterHeader(*response));
        }
        return std::move(response->body);
    }

    // The seconds of a Retry-After header given as a number (a date is read as no wait named).
    static std::optional<double> retryAfterHeader(const http::Response& response) {
        auto value = response.header("Retry-After");
        if (!value || value->empty() ||
            !std::all_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        return std::stod(*value);
    }

    // The method name of a message in Thrift's strict binary form: the version and type word, the name's length,
    // then the name; empty when the bytes are not such a message.
    static std::string methodOf(const std::string& message) {
        if (message.size() < 8) {
            return {};
        }
        auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(message[i])); };
        std::uint32_t length = byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7);
        if ((byte(0) << 8 | byte(1)) != 0x8001 || length > message.size() - 8) {
            return {};
        }
        return message.substr(8, length);
    }

    std::string url_;
    ClientLimits limits_;
    http::HttpClient http_;
    std::string request_;
    std::string reply_;
    std::size_t readPosition_ = 0;
};

std::shared_ptr<apache::thrift::protocol::TProtocol> makeProtocol(const std::string& url, const ClientLimits& limits) {
    auto transport = std::make_shared<HttpMessageTransport>(url, limits);
    return std::make_shared<apache::thrift::protocol::TBinaryProtocolT<HttpMessageTransport>>(
        transport, limits.maxMessageBytes, limits.maxContainerElements, true, true);
}

std::string errorCodeName(edam::EDAMErrorCode::type code) {
    auto it = edam::_EDAMErrorCode_VALUES_TO_NAMES.find(code);
    return it == edam::_EDAMErrorCode_VALUES_TO_NAMES.end() ? std::to_string(code) : it->second;
}

} // namespace

HttpStatusException::HttpStatusException(long status, std::optional<double> retryAfter)
    : TTransportException(TTransportException::UNKNOWN,
                          "The service answered with HTTP status " + std::to_string(status)),
      status_(status), retryAfter_(retryAfter) {}

bool isReadOnlyCall(const std::string& method) {
    static const std::set<std::string> reads = {
        "getSyncState",    "listNotebooks",   "findNotesMetadata", "getNote",        "getNoteApplicationData",
        "getNoteTagNames", "getResourceData", "getUser",           "getNoteStoreUrl"};
    return reads.count(method) != 0;
}

std::shared_ptr<edam::UserStoreClient> makeUserStoreClient(const std::string& url, const ClientLimits& limits) {
    return std::make_shared<edam::UserStoreClient>(makeProtocol(url, limits));
}

std::shared_ptr<edam::NoteStoreClient> makeNoteStoreClient(const std::string& url, const ClientLimits& limits) {
    return std::make_shared<edam::NoteStoreClient>(makeProtocol(url, limits));
}

fnd::Error errorFromException(const std::exception& exception) {
    fnd::Dictionary info;
    if (auto* user = dynamic_cast<const edam::EDAMUserException*>(&exception)) {
        std::int64_t code = user->errorCode != 0 ? user->errorCode : 1;
        std::string description = "The service refused the request (" + errorCodeName(user->errorCode) + ")";
        if (user->__isset.parameter) {
            info[kEvernoteParameterKey] = user->parameter;
            description += " on " + user->parameter;
        }
        info[fnd::kLocalizedDescriptionKey] = description;
        return fnd::Error(kEvernoteErrorDomain, code, std::move(info));
    }
    if (auto* system = dynamic_cast<const edam::EDAMSystemException*>(&exception)) {
        std::int64_t code = system->errorCode != 0 ? system->errorCode : 1;
        std::string description = "The service failed (" + errorCodeName(system->errorCode) + ")";
        if (system->__isset.message) {
            info[kEvernoteMessageKey] = system->message;
        }
        if (system->__isset.rateLimitDuration) {
            info[kEvernoteRateLimitDurationKey] = static_cast<std::int64_t>(system->rateLimitDuration);
        }
        info[fnd::kLocalizedDescriptionKey] = description;
        return fnd::Error(kEvernoteErrorDomain, code, std::move(info));
    }
    if (auto* notFound = dynamic_cast<const edam::EDAMNotFoundException*>(&exception)) {
        std::int64_t code = 1;
        if (notFound->__isset.identifier) {
            info[kEvernoteParameterKey] = notFound->identifier;
            if (notFound->identifier == "Note.guid") {
                code = edam::EDAMErrorCode::BAD_DATA_FORMAT;
            }
        }
        info[fnd::kLocalizedDescriptionKey] =
            "The service does not have " + (notFound->__isset.identifier ? notFound->identifier : "the object");
        return fnd::Error(kEvernoteErrorDomain, code, std::move(info));
    }
    if (auto* status = dynamic_cast<const HttpStatusException*>(&exception)) {
        info[fnd::kLocalizedDescriptionKey] = std::string(exception.what());
        info[kEvernoteHTTPStatusKey] = static_cast<std::int64_t>(status->status());
        if (status->retryAfter()) {
            info[kEvernoteRetryAfterKey] = *status->retryAfter();
        }
        return fnd::Error(kEvernoteErrorDomain, kEvernoteTransportErrorCode, std::move(info));
    }
    if (dynamic_cast<const apache::thrift::TException*>(&exception)) {
        return fnd::Error::withDescription(kEvernoteErrorDomain, kEvernoteTransportErrorCode, exception.what());
    }
    return fnd::Error::withDescription(kEvernoteErrorDomain, 1, exception.what());
}

fnd::Error errorFromCurrentException() {
    try {
        throw;
    } catch (const std::exception& exception) {
        return errorFromException(exception);
    } catch (...) {
        return fnd::Error::withDescription(kEvernoteErrorDomain, 1, "Unknown failure");
    }
}

bool isAccessRevokedError(const fnd::Error& error) {
    // AUTH_EXPIRED is the service's answer for a token past its expiry or revoked (by the user, or by
    // revokeLongSession); INVALID_AUTH for a token it does not accept at all. Both name "authenticationToken", and
    // neither goes away by asking again. Malformed-request answers (BAD_DATA_FORMAT, DATA_REQUIRED) and
    // PERMISSION_DENIED say nothing about the session's end.
    if (error.domain != kEvernoteErrorDomain ||
        (error.code != edam::EDAMErrorCode::AUTH_EXPIRED && error.code != edam::EDAMErrorCode::INVALID_AUTH)) {
        return false;
    }
    auto it = error.userInfo.find(kEvernoteParameterKey);
    return it != error.userInfo.end() && it->second.isString() && it->second.stringValue() == "authenticationToken";
}

std::optional<double> retryAfterSeconds(const fnd::Error& error) {
    if (error.domain != kEvernoteErrorDomain) {
        return std::nullopt;
    }
    for (const char* key : {kEvernoteRateLimitDurationKey, kEvernoteRetryAfterKey}) {
        auto it = error.userInfo.find(key);
        if (it != error.userInfo.end() && it->second.isNumber()) {
            return std::max(0.0, it->second.doubleValue());
        }
    }
    return std::nullopt;
}

} // namespace svc::evernote
