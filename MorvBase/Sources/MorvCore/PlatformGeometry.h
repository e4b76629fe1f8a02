// The platform's plane geometry records that the geometry library reads and produces: the platform
// float (double precision on every supported machine), the point, the size and the rectangle. The
// point is also a two-component vector of the library (component access, construction from a list of
// components, description), so the vector arithmetic of Vec2.h applies to it.
// Plain values without identity; any thread.
#pragma once

#include "Foundation/Error.h"
#include "MorvCore/FloatingPoint.h"

#include <cstdint>
#include <string>
#include <vector>

namespace MorvCore {

// The platform float. It is the same type as double, so it behaves as double precision everywhere.
using CGFloat = double;

struct CGPoint {
    using DataType = CGFloat;
    using ElementType = CGFloat;

    CGFloat x = 0.0;
    CGFloat y = 0.0;

    constexpr CGPoint() = default;
    constexpr CGPoint(CGFloat x, CGFloat y) : x(x), y(y) {}

    // REQUIRES: values holds at least two entries; further entries are ignored.
    static CGPoint fromValues(const std::vector<CGFloat>& values) {
        FND_RAISE_IF(values.size() < 2);
        return {values[0], values[1]};
    }

    int64_t dimension() const { return 2; }

    // Index 0 is x, 1 is y; any other index throws.
    CGFloat& operator[](int64_t i) { return i == 1 ? (checkIndex(i), y) : (checkIndex(i), x); }
    const CGFloat& operator[](int64_t i) const { return i == 1 ? (checkIndex(i), y) : (checkIndex(i), x); }

    // "[x, y]" with four decimals, e.g. "[-1.0000, 0.0000]".
    std::string description() const { return formatted("[%.4f, %.4f]", x, y); }

    bool operator==(const CGPoint&) const = default;

private:
    static void checkIndex(int64_t i) {
        if (i < 0 || i > 1) {
            throw fnd::Exception(fnd::kRangeException, "point component index " + std::to_string(i) + " not in 0..<2");
        }
    }
};

struct CGSize {
    CGFloat width = 0.0;
    CGFloat height = 0.0;

    bool operator==(const CGSize&) const = default;
};

// An origin and a size; the library produces rectangles with non-negative sizes.
struct CGRect {
    CGPoint origin;
    CGSize size;

    bool operator==(const CGRect&) const = default;
};

} // namespace MorvCore
