// Saving a picture into a named album of the photo library, creating the album when the library has none.
#include "EXDebug.h"
#include "MXCaptureController.h"
#include "Photos/PhotoLibrary.h"

void MXCaptureController::savePictureData(
    const fnd::Data& data, const std::string& albumName, const fnd::Dictionary& metadata,
    std::function<void(bool success, const std::optional<fnd::Error>& error)> completion) {
    // Lets the exits below report without testing for an empty completion each time.
    auto finish = [completion](bool success, const std::optional<fnd::Error>& error) {
        if (completion)
            completion(success, error);
    };
    {
        std::lock_guard lock(mutex_);
        // The cached name vouches for one album; a save into another has to look that album up
        // again.
        if (albumGroup_ && *albumGroup_ != albumName)
            albumGroup_.reset();
    }
    // The library is asked on each save, even with a cached name, because the album may have been
    // deleted since the last one.
    if (photos::PhotoLibrary::collectionsWithTitle(albumName).empty()) {
        std::lock_guard lock(mutex_);
        albumGroup_.reset();
        fnd::Error error;
        if (!photos::PhotoLibrary::createAlbum(albumName, &error)) {
            finish(false, error);
            return;
        }
    }
    bool cached;
    {
        std::lock_guard lock(mutex_);
        cached = albumGroup_.has_value();
    }
    // A cached name means that this album was already found and was editable, so the search is
    // skipped.
    if (!cached) {
        std::optional<photos::AlbumGroup> found;
        for (const auto& group : photos::PhotoLibrary::albumGroups())
            if (group.name == albumName) {
                found = group;
                break;
            }
        if (!found) {
            EXLogVerbose("Could not create group with name %sn", albumName.c_str());
            // No error object exists for a missing or read-only album, so the completion must
            // judge by the success flag and not by the presence of an error.
            finish(false, std::nullopt);
            return;
        }
        if (!found->editable) {
            EXLogWarning("Found album %s, but it is not editable (no photo will be saved)", albumName.c_str());
            finish(false, std::nullopt);
            return;
        }
        std::lock_guard lock(mutex_);
        albumGroup_ = albumName;
    }
    fnd::Error error;
    // Saving takes two steps, first into the library and then into the album. If the second fails,
    // the result is a failure although the picture has already been written.
    auto asset = photos::PhotoLibrary::writeImageDataToSavedPhotosAlbum(data, metadata, &error);
    if (!asset) {
        EXLogError("Could not save photo to album, error: %s", error.description().c_str());
        finish(false, error);
        return;
    }
    if (!photos::PhotoLibrary::addAssetToAlbum(*asset, albumName, &error)) {
        EXLogError("Could not retrieve asset, error: %s", error.description().c_str());
        finish(false, error);
        return;
    }
    finish(true, std::nullopt);
}
