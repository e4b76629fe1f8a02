// JPEG data and metadata of captured sample buffers: the frame's pixel buffer through the camera-frame encoder, and
// the picture's metadata from the sample's propagating attachments. A null sample buffer is misuse and throws
// NSInternalInconsistencyException "sampleBuffer == ((void *)0)". Any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "CVPixelBuffer+JPEGEncoding.h"
#include "Capture/SampleBuffer.h"

// The sample's propagating attachments with the EXIF orientation and the capture dates set to now.
fnd::Dictionary CMSampleBufferMakeMetadata_MorvJPEG(const capture::SampleBufferRef& sampleBuffer,
                                                    std::uint32_t orientation);

// The JPEG data of the sample's pixel buffer ('420f' or 'BGRA'), or nullopt with the error.
std::optional<fnd::Data> CMSampleBufferMakeJPEGData_MorvJPEG(const capture::SampleBufferRef& sampleBuffer,
                                                             const MJJPEGEncoderOptions& options, fnd::Error* error);
