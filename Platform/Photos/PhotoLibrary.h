// PhotoLibrary: the user's photo library, which here is the pictures folder: $VINDEL_PICTURES when set, else what
// `xdg-user-dir PICTURES` names, else ~/Pictures. The permission to use it has the platform's four states and is
// settable (tests, the settings' diagnosis); it starts not determined. A request while not determined grants it
// when the folder can be read (it is made when missing), and denies it otherwise.
//
// Ownership: class operations over process-wide state. Threads: any; the request's handler runs on the main queue.
#pragma once

#include <filesystem>
#include <functional>

namespace photos {

enum class AuthorizationStatus { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

class PhotoLibrary {
public:
    static std::filesystem::path libraryFolder();

    static AuthorizationStatus authorizationStatus();
    static void setAuthorizationStatus(AuthorizationStatus status);
    // Restricted or denied.
    static bool isAccessRefused();
    // Settles a status that is not determined (see above), then calls the handler on the main queue with the
    // status; a status already settled is reported as it is.
    static void requestAuthorization(std::function<void(AuthorizationStatus status)> handler);
};

} // namespace photos
