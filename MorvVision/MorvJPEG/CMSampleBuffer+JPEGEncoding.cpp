/*
 * Checks the sample buffer, then hands its attachments or its pixel buffer to the camera-frame
 * functions, which do the actual work.
 */
#include "CMSampleBuffer+JPEGEncoding.h"

fnd::Dictionary CMSampleBufferMakeMetadata_MorvJPEG(const capture::SampleBufferRef& sampleBuffer,
                                                    std::uint32_t orientation) {
    if (!sampleBuffer)
        throw fnd::Exception(fnd::kInternalInconsistencyException, "sampleBuffer == ((void *)0)");
    return MJFrameMetadataMake(sampleBuffer->propagatingAttachments(), orientation);
}

std::optional<fnd::Data> CMSampleBufferMakeJPEGData_MorvJPEG(const capture::SampleBufferRef& sampleBuffer,
                                                             const MJJPEGEncoderOptions& options, fnd::Error* error) {
    if (!sampleBuffer)
        throw fnd::Exception(fnd::kInternalInconsistencyException, "sampleBuffer == ((void *)0)");
    // A sample without pixels is an expected failure, unlike a null sample, so it is reported
    // through the result and not thrown. The caller may pass a null error to ignore the details.
    if (!sampleBuffer->imageBuffer()) {
        if (error)
            *error = fnd::Error::withDescription(kMJJPEGEncoderErrorDomain, kMJJPEGEncoderErrorCode,
                                                 "The sample buffer holds no pixel buffer.");
        return std::nullopt;
    }
    return CVPixelBufferMakeJPEGData_MorvJPEG(sampleBuffer->imageBuffer(), options, error);
}
