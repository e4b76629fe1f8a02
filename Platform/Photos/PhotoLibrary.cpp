/*
 * Implements a photo library as a directory tree whose sub-folders are albums, together with a
 * process-wide permission status. Album calls turn a title into a folder path after checking that
 * it is a plain name. A new picture is built under a hidden staging name and appears under its own
 * name only when complete; linking it into an album is a separate, later call. Of the operations
 * that write, only the copying of an exported file looks at the permission status, so callers of
 * the others have to check it themselves.
 */
#include "Photos/PhotoLibrary.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include <algorithm>
#include <mutex>
#include <set>

#include "Foundation/AtomicFileWriter.h"
#include "Foundation/Date.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/UUID.h"
#include "Foundation/UserDirectories.h"
#include "Graphics/ImageMetadata.h"
#include "Photos/Library.h"

namespace photos {

namespace {

std::atomic<AuthorizationStatus> gStatus{AuthorizationStatus::NotDetermined};
// Guards gReadOnlyAlbums; the status is atomic and needs no lock.
std::mutex gAlbumMutex;
std::set<std::string> gReadOnlyAlbums;

// Titles become one path component below the library folder, so a slash or ".." would lead out of
// it and "." would mean the folder itself. Refusing a leading dot also keeps hidden folders from
// counting as albums. The emptiness test has to come first, because front() needs a character.
bool isPlainName(const std::string& title) {
    return !title.empty() && title != "." && title != ".." && title.find('/') == std::string::npos &&
           title.front() != '.';
}

} // namespace

std::filesystem::path PhotoLibrary::libraryFolder() {
    // A variable that is set but empty counts as unset, here and for HOME below.
    if (const char* folder = std::getenv("VINDEL_PICTURES"); folder && *folder) {
        return folder;
    }
    if (auto folder = fnd::xdgUserDirectory("PICTURES"); !folder.empty()) {
        return folder;
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / "Pictures";
}

AuthorizationStatus PhotoLibrary::authorizationStatus() {
    return gStatus.load();
}

void PhotoLibrary::setAuthorizationStatus(AuthorizationStatus status) {
    gStatus.store(status);
}

bool PhotoLibrary::isAccessRefused() {
    const auto status = authorizationStatus();
    return status == AuthorizationStatus::Restricted || status == AuthorizationStatus::Denied;
}

void PhotoLibrary::requestAuthorization(std::function<void(AuthorizationStatus status)> handler) {
    // The folder check may block on the file system, so it runs on a background queue and the
    // handler is then passed to the main queue.
    fnd::DispatchQueue::global()->async([handler = std::move(handler)] {
        if (authorizationStatus() == AuthorizationStatus::NotDetermined) {
            const auto folder = libraryFolder();
            std::error_code error;
            // A failure here is not reported by itself: the directory and access checks that
            // follow decide the status.
            std::filesystem::create_directories(folder, error);
            const bool readable =
                std::filesystem::is_directory(folder, error) && ::access(folder.c_str(), R_OK | X_OK) == 0;
            // setAuthorizationStatus may run while the folder is being checked. The exchange
            // succeeds only if the status is still NotDetermined, so a status set meanwhile is
            // kept.
            auto expected = AuthorizationStatus::NotDetermined;
            gStatus.compare_exchange_strong(expected,
                                            readable ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied);
        }
        // Read again, so that the handler gets the status that won and not the one computed above.
        const auto status = authorizationStatus();
        fnd::DispatchQueue::main()->async([handler, status] {
            if (handler) {
                handler(status);
            }
        });
    });
}

} // namespace photos

namespace photos {

std::vector<std::filesystem::path> PhotoLibrary::collectionsWithTitle(const std::string& title) {
    if (!isPlainName(title))
        return {};
    const auto folder = libraryFolder() / title;
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec))
        return {folder};
    return {};
}

bool PhotoLibrary::createAlbum(const std::string& title, fnd::Error* error) {
    if (!isPlainName(title)) {
        if (error)
            *error = fnd::Error::withDescription(fnd::kCocoaErrorDomain, 4, "\"" + title + "\" is no album name.");
        return false;
    }
    std::error_code ec;
    // An album folder that already exists is no error, so creating the same album twice returns
    // true both times.
    std::filesystem::create_directories(libraryFolder() / title, ec);
    if (ec) {
        if (error)
            *error = fnd::Error::posix(ec.value(), (libraryFolder() / title).string());
        return false;
    }
    return true;
}

std::vector<AlbumGroup> PhotoLibrary::albumGroups() {
    std::vector<AlbumGroup> groups;
    std::error_code ec;
    // With an error code, a folder that cannot be opened gives an end iterator and therefore an
    // empty list.
    for (const auto& entry : std::filesystem::directory_iterator(libraryFolder(), ec)) {
        const auto name = entry.path().filename().string();
        if (!entry.is_directory() || !isPlainName(name))
            continue;
        // Adding a picture creates a directory entry, which takes both write and search permission
        // on the folder.
        AlbumGroup group{name, entry.path(), ::access(entry.path().c_str(), W_OK | X_OK) == 0};
        {
            std::lock_guard lock(gAlbumMutex);
            if (gReadOnlyAlbums.count(name))
                group.editable = false;
        }
        groups.push_back(std::move(group));
    }
    // Directory iteration has no defined order.
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return groups;
}

void PhotoLibrary::setAlbumReadOnly(const std::string& title, bool readOnly) {
    std::lock_guard lock(gAlbumMutex);
    if (readOnly)
        gReadOnlyAlbums.insert(title);
    else
        gReadOnlyAlbums.erase(title);
}

std::optional<std::filesystem::path> PhotoLibrary::writeImageDataToSavedPhotosAlbum(const fnd::Data& data,
                                                                                    const fnd::Dictionary& metadata,
                                                                                    fnd::Error* error) {
    const auto folder = libraryFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const auto path = folder / ("IMG_" + fnd::UUID().string().substr(0, 8) + ".jpeg");
    // The metadata goes into a staging copy first, so that the library never shows a picture without it.
    const auto staging = folder / ("." + path.filename().string() + ".staging");
    {
        fnd::AtomicFileWriter writer;
        // Staging alone leaves nothing under the target name; commit puts the file there.
        if (!writer.stage(staging, data, error) || !writer.commit(nullptr, error))
            return std::nullopt;
    }
    std::string cause;
    // With empty metadata the rewriting is skipped and the JPEG data is kept as given.
    if (!metadata.empty() && !gfx::writeImagePropertiesToJPEGFile(staging.string(), metadata, nullptr, &cause)) {
        std::filesystem::remove(staging, ec);
        if (error)
            *error = fnd::Error::withDescription(fnd::kCocoaErrorDomain, 512, "The picture's metadata: " + cause);
        return std::nullopt;
    }
    fnd::AtomicFileWriter writer;
    // The finished staging file is copied to its final name through a second writer. From here on
    // the staging copy is removed on success and on failure alike; an error of that removal is
    // ignored, since ec is not read again.
    if (!writer.stageCopy(staging, path, error) || !writer.commit(nullptr, error)) {
        std::filesystem::remove(staging, ec);
        return std::nullopt;
    }
    std::filesystem::remove(staging, ec);
    return path;
}

bool PhotoLibrary::addAssetToAlbum(const std::filesystem::path& asset, const std::string& title, fnd::Error* error) {
    auto albums = collectionsWithTitle(title);
    std::error_code ec;
    // Both a missing album and an asset that is not a regular file end in the same error, so the
    // caller cannot tell them apart by its code.
    if (albums.empty() || !std::filesystem::is_regular_file(asset, ec)) {
        if (error)
            *error =
                fnd::Error::withDescription(fnd::kCocoaErrorDomain, 4, "No album \"" + title + "\" or no picture.");
        return false;
    }
    const auto destination = albums.front() / asset.filename();
    // A link shares the picture's data with the library folder instead of storing it twice. Any
    // failure, not just a different file system, leads to the copy below, and then the copy's
    // error is the one the caller sees.
    std::filesystem::create_hard_link(asset, destination, ec);
    if (!ec)
        return true;
    fnd::AtomicFileWriter writer;
    return writer.stageCopy(asset, destination, error) && writer.commit(nullptr, error);
}

} // namespace photos

namespace photos {

std::optional<std::filesystem::path> PhotoLibrary::saveFileToLibrary(const std::filesystem::path& file,
                                                                     fnd::Error* error) {
    // A status that is not determined is refused too, so requestAuthorization has to have settled
    // it first.
    if (authorizationStatus() != AuthorizationStatus::Authorized) {
        fnd::setError(error, fnd::Error::withDescription(kPhotosErrorDomain, kPhotosErrorAccessDenied,
                                                         "The photo library may not be used."));
        return std::nullopt;
    }
    const auto folder = libraryFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The file's bytes as they are: an exported picture is already encoded the way it should be kept.
    return fnd::copyFileToNewName(file, folder, file.filename().string(), error);
}

} // namespace photos
