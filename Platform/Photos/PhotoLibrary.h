// PhotoLibrary: the user's photo library, which here is the pictures folder: $VINDEL_PICTURES when set, else what
// `xdg-user-dir PICTURES` names, else ~/Pictures. The permission to use it has the platform's four states and is
// settable (tests, the settings' diagnosis); it starts not determined. A request while not determined grants it
// when the folder can be read (it is made when missing), and denies it otherwise.
//
// Albums are the library folder's sub-folders, by title. A picture saved to the library is written (JPEG with its
// metadata, through a temporary name, flushed and renamed) into the library folder itself, the "saved photos", and
// added to an album as a hard link (a copy across file systems). An album is editable when its folder is writable
// and the layer has not marked it read-only (tests mark albums so, since a root process may write anywhere).
//
// Ownership: class operations over process-wide state. Threads: any; the request's handler runs on the main queue.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/Value.h"

namespace photos {

enum class AuthorizationStatus { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

struct AlbumGroup {
    std::string name;
    std::filesystem::path folder;
    bool editable = false;
};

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

    // The top-level albums whose title equals `title` (zero or one).
    static std::vector<std::filesystem::path> collectionsWithTitle(const std::string& title);
    // Makes the album's folder; false with the error when it cannot be made or the title is no plain name.
    [[nodiscard]] static bool createAlbum(const std::string& title, fnd::Error* error);
    // Every album, in name order.
    static std::vector<AlbumGroup> albumGroups();
    // Marks an album read-only (or editable again) for this process.
    static void setAlbumReadOnly(const std::string& title, bool readOnly);
    // Writes the JPEG data with the image properties (EXIF, TIFF, GPS, orientation) as a new picture of the
    // library; its path, or nullopt with the error.
    static std::optional<std::filesystem::path>
    writeImageDataToSavedPhotosAlbum(const fnd::Data& data, const fnd::Dictionary& metadata, fnd::Error* error);
    // Copies an exported file (a picture already encoded) into the library folder under its own name, never
    // replacing a picture there (a taken name gets " 2", " 3" ...); written through a temporary name, flushed and
    // moved. Requires the permission Authorized: otherwise kPhotosErrorAccessDenied (PHPhotosErrorDomain) and
    // nothing is written. The path of the new picture, or nullopt with the error.
    static std::optional<std::filesystem::path> saveFileToLibrary(const std::filesystem::path& file, fnd::Error* error);
    // Adds a picture of the library to the album; false with the error.
    [[nodiscard]] static bool addAssetToAlbum(const std::filesystem::path& asset, const std::string& title,
                                              fnd::Error* error);
};

} // namespace photos
