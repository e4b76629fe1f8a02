// MXDistanceMapFastMarching: the signed distance map of an 8-bit grey image by fast marching. Pixels next to
// the 50 % grey contour get sub-pixel distances; two marches (the dark side first, then the bright side)
// spread them outward in order of increasing distance until the stop is passed.
//
// Stateless; every structure lives within the call. Any thread.
#pragma once

#include <cstdint>
#include <string>

// `source`: width x height bytes, rows of exactly width bytes. On success `destination` (width x height
// floats, rows of exactly width values) holds the signed distance in pixels / pixelLength, positive where the
// source value is 128 or more; pixels the marches never reach hold +stop or -stop (stop is not divided).
// When an internal assertion fails the destination is left unchanged, `failure` (if given) says why, and
// the result is false.
[[nodiscard]] bool MXDistanceMapFastMarching(const std::uint8_t* source, std::uint32_t width, std::uint32_t height,
                                             float* destination, float pixelLength, float stop,
                                             std::string* failure = nullptr);
