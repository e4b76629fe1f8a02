// MXDistanceMapAATransform: the signed distance, in pixels, from every pixel of one window of an 8-bit grey
// image to the contour where the grey level crosses a threshold, up to a stop distance.
//
// Pixels touching the contour get a sub-pixel distance from the grey levels on both sides of it (so an
// anti-aliased edge yields fractions of a pixel); two fast marches, one per side, then spread the distance
// outward with the first-order upwind solution of |grad u| = 1, nearest first (ties by pixel index), until the
// next distance would pass the stop. Only pixels within the stop are queued, so the work follows the band
// around the contour, not the window. Pixels the marches never reach keep +stop or -stop, or a value beyond it.
//
// Working buffers are kept per thread from call to call (for windows up to about a million pixels; larger ones
// allocate and free theirs within the call), so several calls may run at once on different threads and windows.
// Any thread.
#pragma once

#include <cstdint>

// `source`: width x height bytes, rows of exactly width bytes, row 0 first. `destination`: width x height
// floats in the same layout; on return positive where the tabled grey level is at or above the tabled
// threshold and negative elsewhere. `gamma` (> 0) shapes the grey levels and the threshold through one table
// (1.0: identity). Throws NSInvalidArgumentException when width x height does not fit a heap position.
void MXDistanceMapAATransform(const std::uint8_t* source, std::uint32_t width, std::uint32_t height,
                              std::uint8_t threshold, float* destination, float gamma, float stop);

// The same transform with every visited pixel queued in one binary heap, also those already past the stop that
// the march can never reach: the plain march the narrow band and its buckets must match, kept to check them.
void MXDistanceMapAATransformQueueingEveryTrial(const std::uint8_t* source, std::uint32_t width, std::uint32_t height,
                                                std::uint8_t threshold, float* destination, float gamma, float stop);

// The grey-level table of a gamma: entry i = i for exactly 1.0, else lround((i / 255)^gamma x 255).
void MXDistanceMapAAGammaTable(float gamma, std::uint8_t table[256]);
