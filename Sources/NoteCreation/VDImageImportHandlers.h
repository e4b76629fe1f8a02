// The vocabulary of the picture road shared by the import helper, the preparation screen and their callers: where
// a new note's picture comes from, what a finished road hands back, and the processing and completion handlers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "Foundation/Error.h"
#include "Foundation/Value.h"
#include "Graphics/Image.h"
#include "VDNote.h"

// Where a new note's picture comes from. 3 is not used.
enum VDImageSourceType : std::int64_t {
    VDImageSourceTypeCamera = 1,
    VDImageSourceTypePhotoLibrary = 2,
    VDImageSourceTypeDocumentPicker = 4,
    VDImageSourceTypeImage = 5,
    VDImageSourceTypeEmptyPortrait = 6,
    VDImageSourceTypeEmptyLandscape = 7,
    VDImageSourceTypeEmptyNote = 8,
};

// What a road ends with beside the page: the note the processing handler made, the file of a picked note archive,
// or, when nobody processed the page, the page image itself.
struct VDImageImportResult {
    VDNotePtr note;
    std::optional<std::filesystem::path> archiveURL;
    gfx::ImageHandle image;
};

// Called by the processing handler once it has finished with the page, from any thread: the result, or the error
// that ends the road without one. The first call ends the road on the main queue (at once when it is made there);
// later calls are ignored.
using VDImageProcessingFinish =
    std::function<void(const VDImageImportResult& result, const std::optional<fnd::Error>& error)>;
// Receives the finished page on the main queue, once the road has come back from its work queue: its image, PNG ink
// bitmap and JPEG thumbnail. It makes what it makes there (a note) and finishes, at once or later.
using VDImageProcessingHandler = std::function<void(const gfx::ImageHandle& page, const fnd::Data& imageData,
                                                    const fnd::Data& thumbnailData, VDImageProcessingFinish finish)>;
// Ends a road once, on the main queue: whether it succeeded, the page and its data (none for an archive or a
// failure), what it made, and why it failed (none for a cancellation).
using VDImageImportCompletion =
    std::function<void(bool success, const gfx::ImageHandle& page, const std::optional<fnd::Data>& imageData,
                       const std::optional<fnd::Data>& thumbnailData, const VDImageImportResult& result,
                       const std::optional<fnd::Error>& error)>;
// Told on the main queue once the preparation screen shows its picture with the crop frame set: true when the frame
// is the page found in the picture, false when it is the whole picture.
using VDPreparationPictureShownHandler = std::function<void(bool croppedToPage)>;
