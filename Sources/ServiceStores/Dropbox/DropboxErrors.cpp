#include "ServiceStores/Dropbox/DropboxErrors.h"

#include "NoteStore/NoteStoreConstants.h"

namespace vd_dropbox {

namespace {
fnd::Error storeError(std::int64_t code) {
    return fnd::Error(kDropboxErrorDomain, code);
}

fnd::Error requestError(const svc::dbx::DropboxError& error);
} // namespace

fnd::Error vd_errorForRequestError(const svc::dbx::DropboxError& error) {
    fnd::Error mapped = requestError(error);
    if (error.retryAfter > 0) {
        mapped.userInfo[VDErrorRetryAfterKey] = error.retryAfter;
    }
    if (error.revoked) {
        mapped.userInfo[VDErrorAccountRevokedKey] = true;
    }
    return mapped;
}

namespace {
fnd::Error requestError(const svc::dbx::DropboxError& error) {
    using Kind = svc::dbx::DropboxError::Kind;
    if (error.kind == Kind::RateLimit) {
        return storeError(kDropboxErrorRetryLater);
    }
    if (error.isTransportFailure()) {
        return storeError(kDropboxErrorConnectionFailed);
    }
    if (error.kind == Kind::BadInput && error.status == 404) {
        return storeError(kDropboxErrorNotFound);
    }
    if (error.kind == Kind::InternalServer && error.status == 507) {
        return storeError(kDropboxErrorInsufficientSpace);
    }
    if ((error.kind == Kind::BadInput && error.status == 429) ||
        (error.kind == Kind::InternalServer && error.status == 503)) {
        return storeError(kDropboxErrorRetryLater);
    }
    return storeError(kDropboxErrorOther);
}
} // namespace

fnd::Error vd_errorForRouteError(Route route, const svc::dbx::DropboxError& error) {
    if (error.kind != svc::dbx::DropboxError::Kind::Route) {
        return vd_errorForRequestError(error);
    }
    switch (route) {
    case Route::GetMetadata:
    case Route::ListFolder:
    case Route::ListFolderContinue:
    case Route::Download:
        return storeError(error.isRouteError("path/not_found") ? kDropboxErrorNotFound : kDropboxErrorOther);
    case Route::CreateFolder:
    case Route::Upload:
        // An upload's write failure sits under "path" with its reason.
        return storeError(error.isRouteError("path/insufficient_space") ? kDropboxErrorInsufficientSpace
                                                                        : kDropboxErrorOther);
    case Route::Restore:
        if (error.isRouteError("path_lookup/not_found")) {
            return storeError(kDropboxErrorNotFound);
        }
        return storeError(error.isRouteError("path_write/insufficient_space") ? kDropboxErrorInsufficientSpace
                                                                              : kDropboxErrorOther);
    case Route::ListFolderLongpoll:
    case Route::Delete:
        break;
    }
    return storeError(kDropboxErrorOther);
}

} // namespace vd_dropbox
