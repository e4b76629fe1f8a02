// Camera frames for the tracker's tests and benchmark: a grey picture as a full-range bi-planar 4:2:0 pixel buffer,
// and the known motion between two frames (12 pixels across, 2 degrees about the centre of a 1920 x 1080 frame and a
// mild perspective, on pixel centres with y down). Test and benchmark code only; any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <opencv2/core.hpp>

#include "Graphics/PixelBuffer.h"

namespace mxtest {

// A buffer whose luma is the grey picture and whose chroma is neutral.
inline gfx::PixelBufferRef cameraFrameOf(const cv::Mat& grey) {
    auto buffer = gfx::PixelBuffer::create(std::size_t(grey.cols), std::size_t(grey.rows),
                                           gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange);
    buffer->lockBaseAddress(0);
    for (int y = 0; y < grey.rows; ++y) {
        std::memcpy(static_cast<std::uint8_t*>(buffer->baseAddressOfPlane(0)) +
                        std::size_t(y) * buffer->bytesPerRowOfPlane(0),
                    grey.ptr(y), std::size_t(grey.cols));
    }
    for (std::size_t y = 0; y < buffer->heightOfPlane(1); ++y) {
        std::memset(static_cast<std::uint8_t*>(buffer->baseAddressOfPlane(1)) + y * buffer->bytesPerRowOfPlane(1), 128,
                    buffer->bytesPerRowOfPlane(1));
    }
    buffer->unlockBaseAddress(0);
    return buffer;
}

inline cv::Matx33d knownCameraMotion() {
    const double a = 2 * M_PI / 180, cx = 960, cy = 540;
    const cv::Matx33d turn(std::cos(a), -std::sin(a), cx - std::cos(a) * cx + std::sin(a) * cy, std::sin(a),
                           std::cos(a), cy - std::sin(a) * cx - std::cos(a) * cy, 0, 0, 1);
    const cv::Matx33d shift(1, 0, 12, 0, 1, 0, 0, 0, 1);
    const cv::Matx33d perspective(1, 0, 0, 0, 1, 0, 2e-6, 1e-6, 1);
    return shift * turn * perspective;
}

} // namespace mxtest
