// MXDistanceMapMethodSSED8AA: method 1 of the distance map maker, an anti-aliased 8-neighbour sequential
// Euclidean distance transform. Every pixel carries the vector to its closest edge pixel; the distance is
// corrected by that edge pixel's grey level, so across an anti-aliased edge the result changes in fractions
// of a pixel. One pass measures the distance to the bright content, one to the dark content (on the inverse
// image), and the result is their difference, positive on the bright side.
//
// Stateless; the caller's thread does all the work.
#pragma once

#include <cstdint>

#include "MXDistanceMapMaker.h"

class MXDistanceMapMethodSSED8AA : public MXDistanceMapImplementation {
public:
    // Source: one 8-bit component (else NSInvalidArgumentException "1"); destination: one 32-bit float
    // component (else NSInternalInconsistencyException "1"). Images wider or higher than 32767 pixels do not
    // fit the 16-bit distance vectors: they are logged and the destination is left unchanged.
    void processSourceAdapter(const MXImageAdapter& source, MXImageAdapter& destination, std::int32_t width,
                              std::int32_t height, float step, const fnd::Dictionary& options) override;
};

// One one-sided pass over `g` (width x height bytes, tight rows): pixels of 255 are the object, pixels of 1 to
// 254 edge pixels. `dist` receives the distance to the object times `step`; distx and disty (width x height
// each) receive the vectors from each pixel's closest edge pixel. Four forward and backward sweeps.
void MXDistanceMapSSED8AAPass(const std::uint8_t* g, std::int32_t width, std::int32_t height, std::int16_t* distx,
                              std::int16_t* disty, float* dist, float step);

// Tries neighbour c of pixel i, (ox, oy) being the offset from c to i, against `best` (pixel i's best distance
// so far); on improvement stores the new vector and distance and lowers `best`.
void MXDistanceMapSSED8AACandidate(const std::uint8_t* g, std::int32_t width, std::int16_t* distx, std::int16_t* disty,
                                   float* dist, std::int32_t i, std::int32_t c, std::int32_t ox, std::int32_t oy,
                                   double& best);
