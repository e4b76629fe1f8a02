// The directory form of a pixel buffer, for debugging camera frames: a folder with "contents.plist" (an XML
// property list with "isPlanar", "format" as the four-character code in a number, "width", "height" and
// "planes", each plane with "width", "height" and "bpr") and one "plane-<n>.raw" per plane holding bpr x height
// bytes as in memory. Only planar buffers are written and read. Free functions; any thread, and the buffer is
// locked for the whole call.
#pragma once

#include <string>

#include "Foundation/Error.h"
#include "Foundation/Value.h"
#include "Graphics/PixelBuffer.h"

// Writes the directory, replacing anything at the path. `options` are ignored. Throws for a null buffer and
// "Not implemented" for a chunky one. NO and an error when serialising or writing fails.
[[nodiscard]] bool CVPixelBufferSaveToURL_MorvVision(const gfx::PixelBufferRef& buffer, const std::string& path,
                                                     const fnd::Dictionary& options = {}, fnd::Error* error = nullptr);

// Reads a directory into a new buffer. The option "outputFormat" throws "Not implemented". NO and an error when
// the property list cannot be read, when its sizes are not ones a buffer can have, or when a plane file is
// shorter than its rows; throws when the stored planes contradict the buffer they describe.
[[nodiscard]] bool CVPixelBufferCreateWithURL_MorvVision(gfx::PixelBufferRef* buffer, const std::string& path,
                                                         const fnd::Dictionary& options = {},
                                                         fnd::Error* error = nullptr);
