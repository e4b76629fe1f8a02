// MXDistanceMapMethodApprox: method 0 of the distance map maker. The image is thresholded at 128 and each
// side gets 5 x 5 chamfer distances (steps of 1, sqrt 2 and sqrt 5 pixels, times the pixel length) to the
// nearest pixel of the other side; the result is their difference, positive on the bright side. Pixels next
// to the contour hold +-step, never a fraction.
//
// Stateless; the caller's thread does all the work.
#pragma once

#include <cstdint>

#include "MXDistanceMapMaker.h"

class MXDistanceMapMethodApprox : public MXDistanceMapImplementation {
public:
    // Source: one 8-bit component (else NSInvalidArgumentException "1"); destination: one 32-bit float
    // component (else NSInternalInconsistencyException "1").
    void processSourceAdapter(const MXImageAdapter& source, MXImageAdapter& destination, std::int32_t width,
                              std::int32_t height, float step, const fnd::Dictionary& options) override;
};

// The 5 x 5 chamfer distance of every non-zero pixel of `mask` to the nearest zero pixel (0 at zero pixels),
// with costs `a` (horizontal or vertical step), `b` (diagonal) and `c` (knight's move). Pixels outside the
// image count as non-zero; without any zero pixel every distance is the largest float. Rows are `maskStride`
// bytes and `distanceStride` floats apart.
void MXDistanceMapChamfer5x5(const std::uint8_t* mask, std::size_t maskStride, std::int32_t width, std::int32_t height,
                             float* distances, std::size_t distanceStride, float a, float b, float c);
