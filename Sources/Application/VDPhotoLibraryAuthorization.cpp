#include "VDPhotoLibraryAuthorization.h"

#include <atomic>

namespace {
std::atomic<PHAuthorizationStatus> gStatus{PHAuthorizationStatus::NotDetermined};
}

PHAuthorizationStatus VDPhotoLibraryAuthorization::authorizationStatus() {
    return gStatus.load();
}

void VDPhotoLibraryAuthorization::setAuthorizationStatus(PHAuthorizationStatus status) {
    gStatus.store(status);
}
