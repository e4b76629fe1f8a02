// VDPhotoLibraryAuthorization: the photo library's authorisation status. There is no photo library here yet: the
// status is whatever was set (not determined at launch). Any thread.
#pragma once

enum class PHAuthorizationStatus { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

class VDPhotoLibraryAuthorization {
public:
    static PHAuthorizationStatus authorizationStatus();
    static void setAuthorizationStatus(PHAuthorizationStatus status);
    // Restricted or denied: saving taken pictures to the album cannot work.
    static bool isAccessRefused() {
        const auto s = authorizationStatus();
        return s == PHAuthorizationStatus::Restricted || s == PHAuthorizationStatus::Denied;
    }
};
