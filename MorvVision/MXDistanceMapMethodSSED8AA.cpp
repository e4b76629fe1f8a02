/*
 * Measures sub-pixel distances by passing vectors from pixel to pixel: each pixel tries the edge
 * pixels its neighbours have found and keeps the nearest. The pass sets up vectors and distances,
 * then sweeps the image down and up, with the candidate function doing each comparison and update.
 * It runs once on the image and once on its inverse, and the difference of the two goes into the
 * destination. Both runs share the vector arrays, so they must follow one another.
 */
#include "MXDistanceMapMethodSSED8AA.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>

#include "EXDebug.h"
#include "MXDistanceMapSupport.h"

namespace {
// Larger than a distance can get: 32767 x 32767 pixels, the largest size accepted, have a diagonal
// of about 46340.
constexpr double kUnreached = 100000.0;
} // namespace

// The vector of i through c is c's own vector plus the offset from c to i. All lengths here are in
// pixels; the output step is applied after the sweeps.
void MXDistanceMapSSED8AACandidate(const std::uint8_t* g, std::int32_t width, std::int16_t* distx, std::int16_t* disty,
                                   float* dist, std::int32_t i, std::int32_t c, std::int32_t ox, std::int32_t oy,
                                   double& best) {
    const std::int32_t cx = distx[c], cy = disty[c];
    const std::int32_t e = c - cx - cy * width; // c's closest edge pixel
    const std::int32_t nx = cx + ox, ny = cy + oy;
    const double a = g[e] / 255.0;
    double candidate;
    // A grey level of 0 means that c has not found an edge pixel yet: its vector is still zero and
    // it lies on empty background itself.
    if (a == 0) {
        candidate = kUnreached;
    } else {
        const double di = std::sqrt(double(nx) * nx + double(ny) * ny);
        // Along an axis the covered area shifts the edge linearly. For an edge pixel of grey 51
        // one pixel away, a = 0.2 and the distance is 1 + 0.3 = 1.3; for a full pixel it is 1 -
        // 0.5 = 0.5.
        double df = 0.5 - a;
        const int anx = std::abs(nx), any = std::abs(ny);
        if (anx >= 1 && any >= 1) {
            // The edge crosses the pixel at a slant: the covered area a gives the offset along the gradient.
            const double gx = std::max(anx, any) / di, gy = std::min(anx, any) / di;
            const double a1 = gy / gx;
            if (a < a1) {
                df = 0.5 * (gx + gy) - std::sqrt(2 * a * gx * gy);
            } else if (a <= 1 - a1) {
                df = (0.5 - a) * gx;
            } else {
                df = -0.5 * (gx + gy) + std::sqrt(2 * (1 - a) * gx * gy);
            }
        }
        candidate = di + df;
    }
    // Strictly less, so a tie keeps the earlier vector and an unreached neighbour changes nothing.
    if (candidate < best) {
        distx[i] = std::int16_t(nx);
        disty[i] = std::int16_t(ny);
        dist[i] = float(candidate);
        best = candidate;
    }
}

void MXDistanceMapSSED8AAPass(const std::uint8_t* g, std::int32_t width, std::int32_t height, std::int16_t* distx,
                              std::int16_t* disty, float* dist, float step) {
    const std::size_t count = std::size_t(width) * height;
    for (std::size_t i = 0; i < count; ++i) {
        distx[i] = disty[i] = 0;
        // Edge pixels start with their own offset, which is negative when more than half covered:
        // grey 204 gives 0.5 - 0.8 = -0.3.
        dist[i] = g[i] == 255 ? 0.0f : g[i] == 0 ? float(kUnreached) : float(0.5 - g[i] / 255.0);
    }
    const std::int32_t w = width;
    auto tryCandidate = [&](std::int32_t i, std::int32_t c, std::int32_t ox, std::int32_t oy, double& best) {
        MXDistanceMapSSED8AACandidate(g, w, distx, disty, dist, i, c, ox, oy, best);
    };
    // Candidates of one visit, in order; only pixels still away from the object are tried.
    auto visit = [&](std::int32_t i, auto&&... candidates) {
        if (!(dist[i] > 0)) {
            return;
        }
        // All candidates of a visit share this bound, so a later one must beat the earlier ones.
        // With w = 10, aboveLeft {1, 1} makes pixel 25 read pixel 25 - 1 - 10 = 14.
        double best = dist[i];
        (tryCandidate(i, i - candidates[0] - candidates[1] * w, candidates[0], candidates[1], best), ...);
    };
    using Offset = std::int32_t[2];
    // Offsets from neighbour to pixel.
    static constexpr Offset left = {1, 0}, right = {-1, 0}, above = {0, 1}, below = {0, -1}, aboveLeft = {1, 1},
                            aboveRight = {-1, 1}, belowLeft = {1, -1}, belowRight = {-1, -1};

    for (int round = 0; round < 4; ++round) {
        // The downward sweep starts at row 1 because its candidates read the row above; the upward
        // sweep likewise starts one row before the last.
        for (std::int32_t y = 1; y < height; ++y) {
            const std::int32_t r = y * w;
            if (w == 1) {
                visit(r, above); // a single column has no horizontal neighbours
                continue;
            }
            visit(r, above, aboveRight);
            for (std::int32_t x = 1; x < w - 1; ++x) {
                visit(r + x, left, aboveLeft, above, aboveRight);
            }
            visit(r + w - 1, left, aboveLeft, above);
            // The run back through the row carries vectors leftwards, which the first run cannot
            // do because it reads only the left neighbour and the row above.
            for (std::int32_t x = w - 2; x >= 0; --x) {
                visit(r + x, right);
            }
        }
        for (std::int32_t y = height - 2; y >= 0; --y) {
            const std::int32_t r = y * w;
            if (w == 1) {
                visit(r, below);
                continue;
            }
            visit(r + w - 1, below, belowLeft);
            for (std::int32_t x = w - 2; x >= 1; --x) {
                visit(r + x, right, belowRight, below, belowLeft);
            }
            visit(r, right, belowRight, below);
            for (std::int32_t x = 1; x < w; ++x) {
                visit(r + x, left);
            }
        }
    }
    // Scaling waits until all rounds are done, because the comparisons mix stored distances with
    // vector lengths in pixels.
    if (step != 1.0f) {
        for (std::size_t i = 0; i < count; ++i) {
            dist[i] *= step;
        }
    }
}

void MXDistanceMapMethodSSED8AA::processSourceAdapter(const MXImageAdapter& source, MXImageAdapter& destination,
                                                      std::int32_t width, std::int32_t height, float step,
                                                      const fnd::Dictionary& options) {
    cv::Mat src = mxdistance::sharedSource(source);
    cv::Mat dst = mxdistance::sharedDestination(destination);
    mxdistance::warnUnusedOptions(options);
    // A vector component can reach width - 1 or height - 1, which must fit in an int16_t.
    if (width > 32767 || height > 32767) {
        EXLogError("SSED8AA distance vectors are 16-bit: %dx%d is too large; destination left unchanged", width,
                   height);
        return;
    }
    if (width <= 0 || height <= 0) {
        return;
    }
    // The passes index the pixels as one tight array.
    cv::Mat tight = src.isContinuous() ? src : src.clone();
    cv::Mat inverse;
    // Inverting swaps object and background, so the same pass then measures the distance to the
    // dark content.
    cv::subtract(cv::Scalar(255), tight, inverse);
    const std::size_t count = std::size_t(width) * height;
    std::vector<std::int16_t> distx(count), disty(count);
    cv::Mat fromBright(height, width, CV_32FC1), fromDark(height, width, CV_32FC1);
    MXDistanceMapSSED8AAPass(tight.ptr<std::uint8_t>(), width, height, distx.data(), disty.data(),
                             fromBright.ptr<float>(), step);
    MXDistanceMapSSED8AAPass(inverse.ptr<std::uint8_t>(), width, height, distx.data(), disty.data(),
                             fromDark.ptr<float>(), step);
    // A pixel of 255 has 0 in fromBright and comes out positive, a pixel of 0 has 0 in fromDark
    // and comes out negative. An all-white image gives 100000 times the step everywhere, an
    // all-black one the negative of that.
    cv::subtract(fromDark, fromBright, dst);
}
