#include "Capture/SampleBuffer.h"

namespace capture {

std::shared_ptr<const SampleBuffer> SampleBuffer::create(gfx::PixelBufferRef pixelBuffer, double presentationTime,
                                                         fnd::Dictionary attachments,
                                                         std::optional<fnd::Data> jpegData) {
    std::shared_ptr<SampleBuffer> sample(new SampleBuffer());
    sample->pixelBuffer_ = std::move(pixelBuffer);
    sample->presentationTime_ = presentationTime;
    sample->attachments_ = std::move(attachments);
    sample->jpegData_ = std::move(jpegData);
    return sample;
}

} // namespace capture
