// Fitting a Line2 to points: ordinary least squares (vertical residuals), Deming regression with equal
// error variances (perpendicular residuals), and RANSAC, which draws random pairs of points, counts the
// points near the line through each pair, refits each well-supported pair's inliers with Deming
// regression and keeps the refit with the smallest mean squared perpendicular distance.
//
// fitLeastSquare and fitLeastSquareDeming return the raw fit, which may hold non-finite coefficients for
// degenerate input (no points, one point, all points equal). fitLine returns only lines whose
// coefficients are finite.
//
// Pure functions; any thread. RANSAC draws from arc4random_uniform unless given its own source.
#pragma once

#include "MorvCore/FloatingPoint.h"
#include "MorvCore/Geometry2.h"
#include "MorvCore/Vec2.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace MorvCore {

struct RansacParams {
    // Number of random trials; 0 means one trial per point.
    int64_t iterations = 0;
    // A point is an inlier of a candidate line when its distance to it is strictly below this.
    double distanceThreshold = 0.0;
    // Least number of inliers (the two drawn points included) for a trial to produce a model.
    int64_t minInliers = 0;

    bool operator==(const RansacParams&) const = default;
};

struct LineFittingMethod {
    enum class Kind { ransac, leastSquare, leastSquareDeming };

    Kind kind = Kind::leastSquare;
    RansacParams params; // used by ransac only

    static LineFittingMethod ransac(const RansacParams& params) { return {Kind::ransac, params}; }
    static LineFittingMethod leastSquare() { return {Kind::leastSquare, {}}; }
    static LineFittingMethod leastSquareDeming() { return {Kind::leastSquareDeming, {}}; }

    bool operator==(const LineFittingMethod&) const = default;
};

// A uniform draw below a bound (0 for a bound below 2), like arc4random_uniform.
using UniformRandomSource = std::function<uint32_t(uint32_t bound)>;

namespace detail {

// The means of a point set and its sums of squared and multiplied deviations from them: the first step
// of both least-squares fits.
template <MathFloatingPoint T> struct CentredSums { T meanX, meanY, xx, yy, xy; };

template <MathFloatingPoint T> CentredSums<T> centredSums(const std::vector<Vec2<T>>& points) {
    const T w = fromDouble<T>(1.0 / static_cast<double>(points.size()));
    T sumX = T(0.0);
    T sumY = T(0.0);
    for (const auto& p : points) {
        sumX += p.x;
        sumY += p.y;
    }
    CentredSums<T> sums{sumX * w, sumY * w, T(0.0), T(0.0), T(0.0)};
    for (const auto& p : points) {
        sums.xx += (p.x - sums.meanX) * (p.x - sums.meanX);
        sums.yy += (p.y - sums.meanY) * (p.y - sums.meanY);
        sums.xy += (p.y - sums.meanY) * (p.x - sums.meanX);
    }
    return sums;
}

} // namespace detail

// The line y = m·x + q minimising the vertical residuals. Vertical point sets give a NaN slope.
template <MathFloatingPoint T> Line2<T> fitLeastSquare(const std::vector<Vec2<T>>& points) {
    const detail::CentredSums<T> sums = detail::centredSums(points);
    const T w = fromDouble<T>(1.0 / static_cast<double>(points.size()));
    const T sxx = w * sums.xx;
    const T sxy = w * sums.xy;
    const T m = sxy / sxx;
    return {m, T(-1.0), sums.meanY - m * sums.meanX};
}

// Deming regression with variance ratio 1 (orthogonal regression). The line is written as a function of
// the coordinate along which the points spread more, so its slope coefficient is at most 1 in
// magnitude. Points on a horizontal or vertical line give that line.
template <MathFloatingPoint T> Line2<T> fitLeastSquareDeming(const std::vector<Vec2<T>>& points) {
    const detail::CentredSums<T> sums = detail::centredSums(points);
    const T mx = sums.meanX;
    const T my = sums.meanY;
    const T w1 = fromDouble<T>(1.0 / (static_cast<double>(points.size()) - 1.0));
    const T sxx = sums.xx * w1;
    const T syy = sums.yy * w1;
    const T sxy = sums.xy * w1;
    const T s = std::sqrt(sxy * (sxy * T(4.0)) + (syy - sxx) * (syy - sxx));
    // Uncorrelated coordinates with unequal spreads: the principal axis is the axis of the larger
    // spread, i.e. slope 0 along it. The general formula would divide 0 by 0 here.
    const bool axisAligned = sxy == T(0.0) && sxx != syy;
    if (sxx > syy) {
        const T m = axisAligned ? T(0.0) : ((s + (syy - sxx)) * T(0.5)) / sxy;
        return {m, T(-1.0), my - mx * m};
    }
    const T m = axisAligned ? T(0.0) : ((s + (sxx - syy)) * T(0.5)) / sxy;
    return {T(-1.0), m, mx - my * m};
}

// RANSAC with Deming refits; empty when no trial produced a model with a finite error. Also empty for
// a negative iterations value, and when trials would run on fewer than two points or on more points
// than a 32-bit draw can index.
template <MathFloatingPoint T>
std::optional<Line2<T>> fitRansac(const std::vector<Vec2<T>>& points, int64_t iterations, double distanceThreshold,
                                  int64_t minInliers, const UniformRandomSource& random) {
    const int64_t count = static_cast<int64_t>(points.size());
    if (iterations < 0) {
        return std::nullopt;
    }
    const int64_t trials = iterations == 0 ? count : iterations;
    if (trials > 0 && (count < 2 || count > int64_t(std::numeric_limits<uint32_t>::max()))) {
        return std::nullopt;
    }
    const T threshold = fromDouble<T>(distanceThreshold);
    T bestError = std::numeric_limits<T>::max();
    std::optional<Line2<T>> best;
    std::vector<size_t> inliers;
    std::vector<Vec2<T>> inlierPoints;
    for (int64_t trial = 0; trial < trials; ++trial) {
        const size_t i1 = random(static_cast<uint32_t>(count));
        const size_t r = random(static_cast<uint32_t>(count - 1));
        // i2 is uniform over the indices other than i1.
        const size_t i2 = r >= i1 ? r + 1 : r;
        if (i1 >= points.size() || i2 >= points.size()) {
            continue; // a source that ignores its bound
        }
        const Line2<T> candidate = Line2<T>::fromPoints(points[i1], points[i2]);
        inliers.assign({i1, i2});
        for (size_t j = 0; j < points.size(); ++j) {
            if (j != i1 && j != i2 && candidate.distance(points[j]) < threshold) {
                inliers.push_back(j);
            }
        }
        if (static_cast<int64_t>(inliers.size()) < minInliers) {
            continue;
        }
        inlierPoints.clear();
        for (size_t index : inliers) {
            inlierPoints.push_back(points[index]);
        }
        const Line2<T> model = fitLeastSquareDeming(inlierPoints);
        T error = T(0.0);
        for (const auto& p : inlierPoints) {
            const T d = model.signedDistance(p);
            error += d * d;
        }
        error = error / static_cast<T>(inlierPoints.size());
        if (error < bestError) {
            best = model;
            bestError = error;
        }
    }
    return best;
}

template <MathFloatingPoint T>
std::optional<Line2<T>> fitRansac(const std::vector<Vec2<T>>& points, int64_t iterations, double distanceThreshold,
                                  int64_t minInliers) {
    return fitRansac(points, iterations, distanceThreshold, minInliers,
                     [](uint32_t bound) { return arc4random_uniform(bound); });
}

// The line by the chosen method, or empty when the method found none or only one with non-finite
// coefficients (too few points, all points equal).
template <MathFloatingPoint T>
std::optional<Line2<T>> fitLine(const std::vector<Vec2<T>>& points, const LineFittingMethod& method) {
    std::optional<Line2<T>> line;
    switch (method.kind) {
    case LineFittingMethod::Kind::ransac:
        line = fitRansac(points, method.params.iterations, method.params.distanceThreshold, method.params.minInliers);
        break;
    case LineFittingMethod::Kind::leastSquare:
        line = fitLeastSquare(points);
        break;
    case LineFittingMethod::Kind::leastSquareDeming:
        line = fitLeastSquareDeming(points);
        break;
    }
    if (line && !(std::isfinite(line->a) && std::isfinite(line->b) && std::isfinite(line->c))) {
        return std::nullopt;
    }
    return line;
}

} // namespace MorvCore
