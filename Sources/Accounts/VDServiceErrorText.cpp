#include "VDServiceErrorText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>

#include "Foundation/Clock.h"
#include "Foundation/Locale.h"
#include "Foundation/SQLiteDatabase.h"
#include "Localization.h"
#include "NoteStoreConstants.h"
#include "ServiceStores/Dropbox/DropboxErrors.h"
#include "Services/CloudKit/CKTypes.h"
#include "Services/Evernote/EvernoteClient.h"
#include "Services/Http/HttpClient.h"
#include "Services/Keychain/Keychain.h"
#include "VDAccountManager.h"
#include "VDNoteStore.h"
#include "VDRetryBackoff.h"

namespace {

using Kind = VDServiceErrorKind;

// The Evernote store's code for a rate limit longer than it waits out itself.
constexpr std::int64_t kEvernoteRateLimitedCode = 551;

std::string text(const std::string& key, const std::vector<std::string>& objects = {}) {
    return objects.empty() ? ex_translate(key) : ex_substitutingObjects(ex_translate(key), objects);
}

// The kind of an error of the stores' and services' own domains; nullopt for another domain.
std::optional<Kind> kindOfCode(const fnd::Error& error) {
    const std::int64_t code = error.code;
    if (error.domain == VDErrorDomain) {
        switch (code) {
        case VDErrorCodeServiceUnavailable:
            return Kind::Connection;
        case VDErrorCodeListingFailed:
        case VDErrorCodeServiceStartFailed:
            return Kind::Service;
        case VDErrorCodeAccountChanged:
            return Kind::Account;
        case VDErrorCodeUnreadableMetadata:
        case VDErrorCodeStoreLoadingFailed:
        case VDErrorCodeResourceUnreadable:
        case VDErrorCodeDataMissing:
            return Kind::Local;
        case VDErrorCodeNotPermitted:
            return Kind::Permission;
        case VDErrorCodeOverQuota:
            return Kind::Quota;
        case VDErrorCodeConflict:
        case VDErrorCodeStaleReference:
            return Kind::Conflict;
        case VDErrorCodeTooManyTries:
            return Kind::Refused;
        case kEvernoteRateLimitedCode:
            return Kind::Wait;
        default:
            return Kind::Unknown;
        }
    }
    if (error.domain == vd_dropbox::kDropboxErrorDomain) {
        switch (code) {
        case vd_dropbox::kDropboxErrorNotFound:
            return Kind::Missing;
        case vd_dropbox::kDropboxErrorInsufficientSpace:
            return Kind::Quota;
        case vd_dropbox::kDropboxErrorRetryLater:
            return Kind::Wait;
        case vd_dropbox::kDropboxErrorConnectionFailed:
            return Kind::Connection;
        default:
            return Kind::Unknown;
        }
    }
    if (error.domain == svc::ck::kCKErrorDomain) {
        using namespace svc::ck;
        switch (code) {
        case kCKErrorInternalError:
            return Kind::Service;
        case kCKErrorNetworkUnavailable:
        case kCKErrorNetworkFailure:
        case kCKErrorOperationCancelled:
            return Kind::Connection;
        case kCKErrorServiceUnavailable:
        case kCKErrorRequestRateLimited:
        case kCKErrorZoneBusy:
            return Kind::Wait;
        case kCKErrorNotAuthenticated:
            return Kind::SignIn;
        case kCKErrorPermissionFailure:
            return Kind::Permission;
        case kCKErrorUnknownItem:
        case kCKErrorZoneNotFound:
            return Kind::Missing;
        case kCKErrorServerRecordChanged:
        case kCKErrorChangeTokenExpired:
            return Kind::Conflict;
        case kCKErrorPartialFailure:
        case kCKErrorInvalidArguments:
        case kCKErrorServerRejectedRequest:
        case kCKErrorBatchRequestFailed:
            return Kind::Refused;
        case kCKErrorQuotaExceeded:
            return Kind::Quota;
        default:
            return Kind::Unknown;
        }
    }
    if (error.domain == svc::evernote::kEvernoteErrorDomain) {
        using Code = edam::EDAMErrorCode::type;
        if (code == svc::evernote::kEvernoteTransportErrorCode) {
            // An answer with an HTTP status came from the service (or its gateway): the network worked.
            const auto status = error.userInfo.find(svc::evernote::kEvernoteHTTPStatusKey);
            if (status == error.userInfo.end() || !status->second.isNumber()) {
                return Kind::Connection;
            }
            const auto value = status->second.integerValue();
            return value == 429 ? Kind::Wait : value >= 500 ? Kind::Service : Kind::Refused;
        }
        switch (static_cast<Code>(code)) {
        case edam::EDAMErrorCode::PERMISSION_DENIED:
            return Kind::Permission;
        case edam::EDAMErrorCode::INTERNAL_ERROR:
            return Kind::Service;
        case edam::EDAMErrorCode::LIMIT_REACHED:
            return Kind::Limit;
        case edam::EDAMErrorCode::QUOTA_REACHED:
            return Kind::Quota;
        case edam::EDAMErrorCode::INVALID_AUTH:
        case edam::EDAMErrorCode::AUTH_EXPIRED:
            return Kind::SignIn;
        case edam::EDAMErrorCode::DATA_CONFLICT:
            return Kind::Conflict;
        case edam::EDAMErrorCode::SHARD_UNAVAILABLE:
        case edam::EDAMErrorCode::RATE_LIMIT_REACHED:
            return Kind::Wait;
        case edam::EDAMErrorCode::BAD_DATA_FORMAT:
        case edam::EDAMErrorCode::DATA_REQUIRED:
        case edam::EDAMErrorCode::ENML_VALIDATION:
        case edam::EDAMErrorCode::LEN_TOO_SHORT:
        case edam::EDAMErrorCode::LEN_TOO_LONG:
        case edam::EDAMErrorCode::TOO_FEW:
        case edam::EDAMErrorCode::TOO_MANY:
        case edam::EDAMErrorCode::UNSUPPORTED_OPERATION:
        case edam::EDAMErrorCode::TAKEN_DOWN:
            return Kind::Refused;
        case edam::EDAMErrorCode::UNKNOWN:
            return Kind::Unknown;
        }
        return Kind::Unknown;
    }
    if (error.domain == svc::http::kURLErrorDomain) {
        return Kind::Connection;
    }
    if (error.domain == fnd::kPOSIXErrorDomain || error.domain == fnd::kCocoaErrorDomain ||
        error.domain == fnd::kSQLiteErrorDomain || error.domain == svc::keychain::kKeychainErrorDomain) {
        return Kind::Local;
    }
    return std::nullopt;
}

// Whether an error's own description, when it has one, says more than its code: the errors of domains the table does
// not know, of this computer's files, and the application's own that name no kind. The services' descriptions are
// their own reasons ("THROTTLED", "UNKNOWN"), for the log.
bool isGenericCode(const fnd::Error& error) {
    const auto kind = kindOfCode(error);
    return !kind || *kind == Kind::Local || (*kind == Kind::Unknown && error.domain == VDErrorDomain);
}

std::optional<std::string> ownDescription(const fnd::Error& error) {
    const auto it = error.userInfo.find(fnd::kLocalizedDescriptionKey);
    if (it == error.userInfo.end() || !it->second.isString() || it->second.stringValue().empty()) {
        return std::nullopt;
    }
    return it->second.stringValue();
}

// A text that begins a sentence: its first letter a capital, unless it begins with a name written in lower case.
std::string capitalised(std::string line) {
    if (!line.empty() && !line.starts_with("iCloud")) {
        line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    }
    return line;
}

// A text as a sentence: a capital first letter and a full stop.
std::string asSentence(std::string line) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
        line.pop_back();
    }
    if (line.empty()) {
        return line;
    }
    if (line.back() != '.' && line.back() != '!' && line.back() != '?') {
        line += '.';
    }
    return capitalised(line);
}

bool isUnavailable(const fnd::Error& error) {
    return (error.domain == svc::ck::kCKErrorDomain &&
            (error.code == svc::ck::kCKErrorServiceUnavailable || error.code == svc::ck::kCKErrorZoneBusy)) ||
           (error.domain == svc::evernote::kEvernoteErrorDomain &&
            error.code == edam::EDAMErrorCode::SHARD_UNAVAILABLE);
}

// The local wall-clock time ("14:32") of a time of the shared clock's now().
std::string clockText(double time, double now) {
    const std::time_t when =
        static_cast<std::time_t>(std::llround(fnd::Clock::shared().currentDate().unixTime() + (time - now)));
    std::tm parts{};
    localtime_r(&when, &parts);
    char out[8];
    std::strftime(out, sizeof out, "%H:%M", &parts);
    return out;
}

// "in 40 s", "in 5 min", or beyond an hour "at 14:32".
std::string retryText(double time, double now) {
    const double seconds = std::max(0.0, time - now);
    if (seconds < 90) {
        return text("storewaiting_retry_seconds", {std::to_string(static_cast<long long>(std::ceil(seconds)))});
    }
    if (seconds < 3600) {
        return text("storewaiting_retry_minutes", {std::to_string(static_cast<long long>(std::ceil(seconds / 60)))});
    }
    return text("storewaiting_retry_at", {clockText(time, now)});
}

// The texts of a kind: what happened, the row's reason, what the user can do.
struct KindTexts {
    Kind kind;
    const char* happened;
    const char* reason;
    const char* userCan;
};

const KindTexts& textsOfKind(Kind kind, bool busy) {
    static const KindTexts busyTexts{Kind::Wait, "serviceerror_busy_happened", "serviceerror_busy_reason",
                                     "serviceerror_wait_usercan"};
    static const KindTexts table[] = {
        {Kind::Wait, "serviceerror_wait_happened", "serviceerror_wait_reason", "serviceerror_wait_usercan"},
        {Kind::Connection, "serviceerror_connection_happened", "serviceerror_connection_reason",
         "serviceerror_connection_usercan"},
        {Kind::Quota, "serviceerror_quota_happened", "serviceerror_quota_reason", "serviceerror_quota_usercan"},
        {Kind::Limit, "serviceerror_limit_happened", "serviceerror_limit_reason", "serviceerror_limit_usercan"},
        {Kind::Permission, "serviceerror_permission_happened", "serviceerror_permission_reason",
         "serviceerror_permission_usercan"},
        {Kind::SignIn, "serviceerror_signin_happened", "serviceerror_signin_reason", "serviceerror_signin_usercan"},
        {Kind::Expired, "serviceerror_expired_happened", "serviceerror_expired_reason", "serviceerror_signin_usercan"},
        {Kind::Conflict, "serviceerror_conflict_happened", "serviceerror_conflict_reason",
         "serviceerror_conflict_usercan"},
        {Kind::Missing, "serviceerror_missing_happened", "serviceerror_missing_reason", "serviceerror_missing_usercan"},
        {Kind::Refused, "serviceerror_refused_happened", "serviceerror_refused_reason", "serviceerror_report_usercan"},
        {Kind::Service, "serviceerror_service_happened", "serviceerror_service_reason", "serviceerror_wait_usercan"},
        {Kind::Local, "serviceerror_local_happened", "serviceerror_local_reason", "serviceerror_local_usercan"},
        {Kind::Account, "serviceerror_account_happened", "serviceerror_account_reason", "serviceerror_account_usercan"},
        {Kind::Unknown, "serviceerror_unknown_happened", "serviceerror_unknown_reason", "serviceerror_report_usercan"},
    };
    if (kind == Kind::Wait && busy) {
        return busyTexts;
    }
    for (const auto& texts : table) {
        if (texts.kind == kind) {
            return texts;
        }
    }
    return table[std::size(table) - 1];
}

bool endsSyncing(Kind kind) {
    return kind == Kind::SignIn || kind == Kind::Expired || kind == Kind::Account;
}

} // namespace

std::string vd_dayText(const fnd::Date& date) {
    return fnd::DateFormatter("d MMMM yyyy", fnd::Locale::current()).stringFromDate(date);
}

std::string vd_serviceNameOfStoreType(const std::string& storeType) {
    if (auto storeClass = VDNoteStore::classForStoreType(storeType); storeClass && storeClass->serviceName) {
        return storeClass->serviceName();
    }
    return storeType;
}

VDServiceErrorText vd_serviceErrorText(const fnd::Error& error, const std::string& storeType, VDErrorContext context,
                                       const std::optional<fnd::Date>& signInExpiry) {
    const std::string service = vd_serviceNameOfStoreType(storeType);
    Kind kind = kindOfCode(error).value_or(Kind::Unknown);
    // What the store read into the error wins over its code: the service's revocation, or the wait it named.
    if (VDRetryBackoff::isRevocation(error)) {
        kind = Kind::SignIn;
    } else if (VDRetryBackoff::serviceWaitOfError(error) && (kind == Kind::Unknown || kind == Kind::Connection)) {
        kind = Kind::Wait;
    }
    const bool expired = signInExpiry && signInExpiry->timeIntervalSince(fnd::Clock::shared().currentDate()) <= 0;
    if (kind == Kind::SignIn && expired) {
        kind = Kind::Expired;
    }

    VDServiceErrorText out;
    out.kind = kind;
    const KindTexts& keys = textsOfKind(kind, isUnavailable(error));
    // Each text names the service where it has a place for it (the sign-in's advice twice); the expiry names its day.
    out.happened = kind == Kind::Expired ? text(keys.happened, {service, vd_dayText(*signInExpiry)})
                                         : text(keys.happened, {service});
    out.reason = text(keys.reason, {service});
    out.userCan = text(keys.userCan, {service, service});

    // A sign-in's failures carry their own sentences; so may an error whose code says no more than "failed", and an
    // error of a domain the table does not know. A bare "<domain> error <code>" is never one of them.
    const auto own = ownDescription(error);
    if (own && (context == VDErrorContext::SignIn || isGenericCode(error)) && !VDRetryBackoff::isRevocation(error)) {
        out.happened = asSentence(*own);
        if (context == VDErrorContext::SignIn) {
            out.userCan = kind == Kind::Connection ? text("serviceerror_signin_connection")
                          : kind == Kind::Wait     ? text("serviceerror_signin_wait")
                                                   : std::string();
        }
    }
    return out;
}

std::string vd_serviceErrorSentence(const fnd::Error& error, const std::string& storeType, VDErrorContext context) {
    const auto told = vd_serviceErrorText(error, storeType, context);
    return told.userCan.empty() ? told.happened : told.happened + " " + told.userCan;
}

std::string vd_storeProblemMessage(const fnd::Error& error, const std::string& storeType, const VDSyncWaiting& waiting,
                                   double now, const std::optional<fnd::Date>& signInExpiry,
                                   VDProblemAudience audience) {
    auto told = vd_serviceErrorText(error, storeType, VDErrorContext::Sync, signInExpiry);
    const std::string service = vd_serviceNameOfStoreType(storeType);
    const std::size_t changes = waiting.pendingChanges;
    const std::string count = std::to_string(changes);
    const bool command = audience == VDProblemAudience::Command;
    // A command's program ends: what waits is sent by its next run, not by a retry of this one.
    const std::string suffix = command ? "_command" : "";
    std::string does;
    if (endsSyncing(told.kind)) {
        does = changes == 0   ? text("storeproblem_off", {service})
               : changes == 1 ? text("storeproblem_off_1", {service})
                              : text("storeproblem_off_n", {service, count});
    } else if (waiting.retryTime && !command) {
        const std::string at = clockText(*waiting.retryTime, now);
        does = changes == 0   ? text("storeproblem_retry" + suffix, {at})
               : changes == 1 ? text("storeproblem_kept_retry_1" + suffix, {at})
                              : text("storeproblem_kept_retry_n" + suffix, {count, at});
    } else {
        does = changes == 0   ? text("storeproblem_start" + suffix)
               : changes == 1 ? text("storeproblem_kept_start_1" + suffix)
                              : text("storeproblem_kept_start_n" + suffix, {count});
    }
    if (command) {
        switch (told.kind) {
        case Kind::Wait:
            // The service named its wait: a run before its end would meet the same refusal.
            told.userCan = waiting.retryTime
                               ? text("storeproblem_usercan_rerun_after", {clockText(*waiting.retryTime, now)})
                               : text("storeproblem_usercan_rerun");
            break;
        case Kind::Service:
        case Kind::Conflict:
            told.userCan = text("storeproblem_usercan_rerun");
            break;
        case Kind::Connection:
            told.userCan = text("storeproblem_usercan_network_rerun");
            break;
        case Kind::Local:
            told.userCan = text("storeproblem_usercan_disk_rerun");
            break;
        case Kind::Missing:
            told.userCan = text("storeproblem_usercan_missing_rerun", {service});
            break;
        default:
            break;
        }
    }
    return told.happened + " " + does + " " + told.userCan;
}

std::optional<std::string> vd_storeWaitingLine(const VDSyncWaiting& waiting, const std::string& storeType, bool syncing,
                                               double now, const std::optional<fnd::Date>& signInExpiry) {
    const std::optional<fnd::Error>& cause = waiting.retryCause ? waiting.retryCause : waiting.lastError;
    const bool held = waiting.pushesPaused || waiting.retryTime || (!syncing && cause);
    if (!held && (syncing || waiting.pendingChanges == 0)) {
        return std::nullopt;
    }
    std::string line;
    if (waiting.pendingChanges > 0) {
        line = waiting.pendingChanges == 1 ? text("storewaiting_changes_1")
                                           : text("storewaiting_changes_n", {std::to_string(waiting.pendingChanges)});
    }
    std::string when;
    if (waiting.pushesPaused) {
        when = text("storewaiting_paused");
    }
    if (waiting.retryTime) {
        const std::string retry = text("storewaiting_retrying", {retryText(*waiting.retryTime, now)});
        when = when.empty() ? retry : when + ", " + retry;
    }
    if (!when.empty()) {
        line = line.empty() ? when : line + " — " + when;
    }
    if (cause) {
        const std::string reason = vd_serviceErrorText(*cause, storeType, VDErrorContext::Sync, signInExpiry).reason;
        line = line.empty() ? reason : line + ": " + reason;
    }
    if (line.empty()) {
        return std::nullopt;
    }
    return capitalised(line);
}

VDSyncWaiting vd_combinedWaiting(const std::vector<VDSyncWaiting>& stores) {
    VDSyncWaiting combined;
    for (const auto& store : stores) {
        combined.pendingChanges += store.pendingChanges;
        combined.pushesPaused = combined.pushesPaused || store.pushesPaused;
        if (store.retryTime && (!combined.retryTime || *store.retryTime < *combined.retryTime)) {
            combined.retryTime = store.retryTime;
            combined.retryCause = store.retryCause;
        }
        if (!combined.lastError) {
            combined.lastError = store.lastError;
        }
    }
    return combined;
}

std::optional<std::string> vd_problemOfStore(VDNoteStore& store, VDProblemAudience audience) {
    const VDSyncWaiting waiting = store.syncWaiting();
    const std::optional<fnd::Error>& error = waiting.lastError ? waiting.lastError : waiting.retryCause;
    if (!error) {
        return std::nullopt;
    }
    return vd_storeProblemMessage(*error, store.type(), waiting, fnd::Clock::shared().now(),
                                  VDAccountManager::sharedManager().signInExpiry(store.type()), audience);
}

std::optional<std::string> vd_waitingLineOfStore(VDNoteStore& store) {
    return vd_storeWaitingLine(store.syncWaiting(), store.type(), store.syncStatus().get() == VDSyncStatus::Started,
                               fnd::Clock::shared().now(),
                               VDAccountManager::sharedManager().signInExpiry(store.type()));
}
