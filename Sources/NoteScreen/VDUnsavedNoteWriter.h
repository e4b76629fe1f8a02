// Last resort for ink that its store keeps refusing: the page's PNG and its JPEG thumbnail are written into
// "Library/Application Support/Unsaved Notes/" of the sandbox (each file to a temporary name, synced, renamed), so
// that the user can find them, named after the note and the time. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Foundation/Error.h"
#include "Foundation/Value.h"

struct VDUnsavedNoteFiles {
    std::filesystem::path image;     // "<name>-image.png"
    std::filesystem::path thumbnail; // "<name>-thumb.jpg"
};

// The folder, created when missing.
std::filesystem::path vd_unsavedNotesDirectory();

// Writes both files as "<baseName> <yyyyMMdd-HHmmss>[ n]-image.png" and "…-thumb.jpg", never over an earlier pair
// (a counter is added). Nothing with the error when a file could not be written (a pair is never left half).
std::optional<VDUnsavedNoteFiles> vd_writeUnsavedNote(const std::string& baseName, const fnd::Data& imageData,
                                                      const fnd::Data& thumbnailData, fnd::Error* error = nullptr);
