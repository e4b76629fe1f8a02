// SampleBuffer: one frame as the capture layer hands it on (the platform's media sample buffer): the pixel buffer,
// its presentation time in seconds of the shared clock, the attachments that travel with the frame into a picture
// file (an image-property dictionary: EXIF and TIFF sub-dictionaries, orientation), and, for pictures an output
// compressed, the JPEG bytes. A sample buffer is immutable once made and shared through SampleBufferRef. Any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Foundation/Value.h"
#include "Graphics/PixelBuffer.h"

namespace capture {

class SampleBuffer {
public:
    static std::shared_ptr<const SampleBuffer> create(gfx::PixelBufferRef pixelBuffer, double presentationTime,
                                                      fnd::Dictionary attachments = {},
                                                      std::optional<fnd::Data> jpegData = std::nullopt);

    // Null for a sample that carries compressed data only.
    const gfx::PixelBufferRef& imageBuffer() const { return pixelBuffer_; }
    double presentationTime() const { return presentationTime_; }
    // The attachments that are copied into a picture made of this frame.
    const fnd::Dictionary& propagatingAttachments() const { return attachments_; }
    const std::optional<fnd::Data>& jpegData() const { return jpegData_; }

private:
    SampleBuffer() = default;
    gfx::PixelBufferRef pixelBuffer_;
    double presentationTime_ = 0;
    fnd::Dictionary attachments_;
    std::optional<fnd::Data> jpegData_;
};

using SampleBufferRef = std::shared_ptr<const SampleBuffer>;

} // namespace capture
