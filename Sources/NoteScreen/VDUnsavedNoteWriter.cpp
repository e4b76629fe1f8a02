/*
 * Saves a note's image and thumbnail as a pair of files under one name. The name is settled first,
 * the image is written next and the thumbnail last, so a failed thumbnail write has only the image
 * to take back.
 */
#include "VDUnsavedNoteWriter.h"

#include <ctime>
#include <system_error>

#include "Foundation/AtomicFileWriter.h"
#include "Foundation/Sandbox.h"

std::filesystem::path vd_unsavedNotesDirectory() {
    auto folder = fnd::Sandbox::path(fnd::Sandbox::Folder::ApplicationSupport) / "Unsaved Notes";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

std::optional<VDUnsavedNoteFiles> vd_writeUnsavedNote(const std::string& baseName, const fnd::Data& imageData,
                                                      const fnd::Data& thumbnailData, fnd::Error* error) {
    const auto folder = vd_unsavedNotesDirectory();
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // UTC, so that a change of time zone or daylight saving doesn't disturb the order of the
    // names.
    gmtime_r(&now, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
    // A file name must not carry a path separator, whatever the note's identifier holds.
    std::string safe = baseName.empty() ? std::string("Note") : baseName;
    for (auto& c : safe) {
        if (c == '/' || c == '\0') {
            c = '_';
        }
    }
    std::string name = safe + " " + stamp;
    // Only the image is probed, being the first file written: when "Note
    // 20250102-030405-image.png" exists, "Note 20250102-030405 2-image.png" is tried next.
    for (int n = 2; std::filesystem::exists(folder / (name + "-image.png")); ++n) {
        name = safe + " " + stamp + " " + std::to_string(n);
    }
    VDUnsavedNoteFiles files{folder / (name + "-image.png"), folder / (name + "-thumb.jpg")};
    if (!fnd::writeFileDataAtomically(files.image, imageData, error)) {
        return std::nullopt;
    }
    if (!fnd::writeFileDataAtomically(files.thumbnail, thumbnailData, error)) {
        // The removal has an error code of its own, so that `error` keeps the reason the thumbnail
        // failed.
        std::error_code ec;
        std::filesystem::remove(files.image, ec);
        return std::nullopt;
    }
    return files;
}
