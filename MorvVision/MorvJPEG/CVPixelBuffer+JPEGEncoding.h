// JPEG data of camera frames: a 'BGRA' or full-range 4:2:0 ('420f') pixel buffer through the streaming encoder,
// with the frame's metadata. The 4:2:0 frames are converted to RGB 32 rows at a time, so that a full-resolution
// frame never exists as RGB in memory. The functions run on the caller's thread; the buffer stays locked
// read-only for the whole encoding.
#pragma once

#include <cstdint>
#include <optional>

#include "Foundation/Error.h"
#include "Foundation/Value.h"
#include "Graphics/PixelBuffer.h"
#include "MJJPEGEncoder.h"

// Rows converted and handed to the encoder at a time.
inline constexpr int kMJJPEGStripRows = 32;

// The metadata of a frame: its propagated attachments (an image-property dictionary), the EXIF orientation, and
// the EXIF "DateTimeOriginal" and "DateTimeDigitized" and the TIFF "DateTime" set to now in EXIF date form.
fnd::Dictionary MJFrameMetadataMake(const fnd::Dictionary& attachments, std::uint32_t orientation);

// Encoder options with the quality, high-quality scaling and the metadata when given.
MJJPEGEncoderOptions JPEGEncoderOptionsMake_MorvJPEG(const std::optional<fnd::Dictionary>& metadata, float quality);

// The JPEG data of the frame, or nullopt; the error out receives the last error met. A frame that is neither
// 'BGRA' nor '420f' throws "format420 == NO" (NSGenericException); a libjpeg error passes through as
// "MorvJPEG Exception". `stripsOut`, when given, receives the number of 32-row strips converted.
std::optional<fnd::Data> CVPixelBufferMakeJPEGData_MorvJPEG(const gfx::PixelBufferRef& pixelBuffer,
                                                            const MJJPEGEncoderOptions& options, fnd::Error* error,
                                                            int* stripsOut = nullptr);
