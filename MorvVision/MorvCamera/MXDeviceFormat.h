// Reading and ranking a camera's formats: the pixel type, size and frame-rate bounds of a format, and the formats
// ordered by a caller's score (only scores above 0 count; highest first; equal scores in no defined order).
// Plain functions; any thread.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "Capture/CaptureDevice.h"

// Each pointer may be null. minFps is the smallest minimum of the frame-rate ranges (the largest float without
// ranges), maxFps the largest maximum (0 without ranges).
void mx_getPixelType(const capture::DeviceFormat& format, gfx::PixelFormatType* pixelType, gfx::Size* size,
                     double* minFps, double* maxFps);
gfx::Size mx_size(const capture::DeviceFormat& format);

using MXFormatScore = std::function<float(const capture::DeviceFormat&)>;
using MXSimpleFormatScore =
    std::function<float(gfx::PixelFormatType type, gfx::Size size, float fieldOfView, float minFps, float maxFps)>;

std::vector<capture::DeviceFormat> MXSortedFormats(const std::vector<capture::DeviceFormat>& formats,
                                                   const MXFormatScore& score);
std::vector<capture::DeviceFormat> MXSortedFormats(const std::vector<capture::DeviceFormat>& formats,
                                                   const MXSimpleFormatScore& score);
std::optional<capture::DeviceFormat> MXBestDeviceFormat(const std::vector<capture::DeviceFormat>& formats,
                                                        const MXSimpleFormatScore& score);

// The high-resolution score: full-range 4:2:0 of height 720 or more, taller, wider and slower first:
// height / 2448 x field of view / 50 x 30 / maximum frame rate.
float MXHighResolutionFormatScore(gfx::PixelFormatType type, gfx::Size size, float fieldOfView, float minFps,
                                  float maxFps);
