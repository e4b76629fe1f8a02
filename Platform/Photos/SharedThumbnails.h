// SharedThumbnails: the desktop's shared thumbnail cache, read and written the way file managers do, so that a
// picture one of them has already shown needs no decoding here and the other way round. Thumbnails of the "large"
// size (at most 256 pixels a side) lie in `$XDG_CACHE_HOME/thumbnails/large` (else `~/.cache/thumbnails/large`) as
// PNG files named by the MD5 of the picture's file URI, with the text chunks "Thumb::URI" and "Thumb::MTime" (the
// picture's modification time in whole seconds). A thumbnail is used only when both chunks match the picture as it
// is now; a stale, foreign or damaged one is ignored (and replaced at the next write).
//
// A thumbnail is written under a temporary name in the same folder, flushed to disk and renamed, with mode 0600 in
// a folder of mode 0700, so a reader never sees half a file and other users never see one's pictures.
//
// Threads: any; the functions keep no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "Graphics/Bitmap.h"

namespace photos {

// The longest side of a thumbnail of the shared cache's "large" size.
inline constexpr std::size_t kSharedThumbnailSide = 256;

// The folder of large thumbnails, from the environment at the time of the call.
std::filesystem::path sharedThumbnailFolder();
// The file URI of a path (made absolute): "file://" and the path with every byte percent-encoded (upper-case
// hexadecimal) but letters, digits and -._~/!$&'()*+,:=@, the set desktop file managers leave as they are, so that
// the names agree with theirs.
std::string fileURIOfPath(const std::filesystem::path& path);
// Where the thumbnail of the picture at `path` lies: the MD5 of its URI in lower-case hexadecimal, ".png".
std::filesystem::path sharedThumbnailPath(const std::filesystem::path& path);

// The cached thumbnail of the picture at `path` modified at `mtimeSeconds`; null when there is none, it belongs to
// another file or time, or it cannot be read.
gfx::ImageRef readSharedThumbnail(const std::filesystem::path& path, std::int64_t mtimeSeconds);
// Stores `image` (reduced to at most 256 pixels a side when larger) as the thumbnail of the picture; false when the
// folder or file cannot be written.
bool writeSharedThumbnail(const std::filesystem::path& path, std::int64_t mtimeSeconds, const gfx::ImageRef& image);

// The bitmap reduced so that its longer side is at most `maxSide` (the same bitmap when it already is).
gfx::ImageRef reducedToSide(const gfx::ImageRef& image, std::size_t maxSide);

} // namespace photos
