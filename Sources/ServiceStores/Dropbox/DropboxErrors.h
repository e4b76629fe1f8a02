// The Dropbox note store's error domain and the mapping of the Dropbox client's errors into it: each route has its
// own rule for its route errors (not found → 2, insufficient space → 3), request errors share one (rate limit,
// 429 and 503 → 4 "retry later", 404 → 2, 507 → 3, a failed connection → 5), everything else is 1. A mapped error
// carries the wait the service named (VDErrorRetryAfterKey, seconds) and, only for the service's revocation answers,
// VDErrorAccountRevokedKey = true; nothing else of the client's error. Plain functions; any thread.
#pragma once

#include <cstdint>

#include "Foundation/Error.h"
#include "Services/Dropbox/DropboxClient.h"

namespace vd_dropbox {

inline constexpr const char* kDropboxErrorDomain = "com.morvane.dropbox.errordomain";
enum : std::int64_t {
    kDropboxErrorOther = 1,
    kDropboxErrorNotFound = 2,
    kDropboxErrorInsufficientSpace = 3,
    kDropboxErrorRetryLater = 4,
    // The connection failed (reset, time-out) through all of the client's tries: passing, worth a later try.
    kDropboxErrorConnectionFailed = 5,
};

// The routes whose route errors have a rule of their own.
enum class Route {
    GetMetadata,
    CreateFolder,
    ListFolder,
    ListFolderContinue,
    ListFolderLongpoll,
    Delete,
    Upload,
    Download,
    Restore
};

fnd::Error vd_errorForRequestError(const svc::dbx::DropboxError& error);
// A route error by the route's rule; a request error (any other kind) by vd_errorForRequestError.
fnd::Error vd_errorForRouteError(Route route, const svc::dbx::DropboxError& error);

} // namespace vd_dropbox
