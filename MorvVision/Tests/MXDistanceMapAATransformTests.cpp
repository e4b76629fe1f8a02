#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/Error.h"
#include "MXDistanceMapAATransform.h"

namespace {

struct Window {
    std::uint32_t w, h;
    std::vector<std::uint8_t> g;
    Window(std::uint32_t width, std::uint32_t height, std::uint8_t fill)
        : w(width), h(height), g(width * height, fill) {}
    std::uint8_t& at(std::uint32_t x, std::uint32_t y) { return g[y * w + x]; }
    std::vector<float> transform(float stop, std::uint8_t threshold = 128, float gamma = 1.0f) const {
        std::vector<float> d(g.size(), 12345.0f);
        MXDistanceMapAATransform(g.data(), w, h, threshold, d.data(), gamma, stop);
        return d;
    }
};

// Columns [0, edge) hold `bright`, the rest `dark`.
Window verticalEdge(std::uint32_t w, std::uint32_t h, std::uint32_t edge, std::uint8_t bright, std::uint8_t dark) {
    Window win(w, h, dark);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < edge; ++x) {
            win.at(x, y) = bright;
        }
    }
    return win;
}

} // namespace

TEST(MXDistanceMapAATransform, WindowWithoutContourHoldsTheStop) {
    EXPECT_EQ(Window(7, 5, 200).transform(4.0f), std::vector<float>(35, 4.0f));
    EXPECT_EQ(Window(7, 5, 127).transform(4.0f), std::vector<float>(35, -4.0f));
}

// A straight edge marches one pixel per step on both sides, whatever the window's height: single rows and
// windows of 2 to 4 rows take only the bounds-tested paths, taller ones the interior path as well.
TEST(MXDistanceMapAATransform, StraightEdgeInWindowsOfEveryHeight) {
    // Stop 3: pixels at 2.5 are popped and give their neighbours 3.5, which stay trial with that value;
    // pixels farther out are never reached and hold the stop.
    const std::vector<float> row = {3.0f, 3.5f, 2.5f, 1.5f, 0.5f, -0.5f, -1.5f, -2.5f, -3.5f, -3.0f};
    for (std::uint32_t h : {1u, 2u, 3u, 4u, 5u, 6u, 9u}) {
        SCOPED_TRACE(h);
        std::vector<float> d = verticalEdge(10, h, 5, 192, 64).transform(3.0f);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < 10; ++x) {
                EXPECT_FLOAT_EQ(d[y * 10 + x], row[x]) << x << "," << y;
            }
        }
    }
}

TEST(MXDistanceMapAATransform, HorizontalEdgeInWindowsOfEveryWidth) {
    for (std::uint32_t w : {1u, 2u, 3u, 4u, 6u}) {
        SCOPED_TRACE(w);
        Window win(w, 8, 64);
        for (std::uint32_t x = 0; x < w; ++x) {
            for (std::uint32_t y = 0; y < 3; ++y) {
                win.at(x, y) = 192;
            }
        }
        std::vector<float> d = win.transform(100.0f);
        const float column[] = {2.5f, 1.5f, 0.5f, -0.5f, -1.5f, -2.5f, -3.5f, -4.5f};
        for (std::uint32_t y = 0; y < 8; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                EXPECT_FLOAT_EQ(d[y * w + x], column[y]) << x << "," << y;
            }
        }
    }
}

TEST(MXDistanceMapAATransform, BoundaryPixelsGetSubPixelDistances) {
    // The dark column and the dark row meet at the corner pixel (3, 3), which crosses the contour half a
    // pixel away on both axes: the distance to the line through both crossings.
    Window corner(6, 6, 192);
    for (std::uint32_t i = 0; i < 6; ++i) {
        corner.at(4, i) = corner.at(i, 4) = 64;
    }
    std::vector<float> d = corner.transform(8.0f);
    EXPECT_NEAR(d[3 * 6 + 3], std::sqrt(1.0f / 8.0f), 1e-6);
    EXPECT_FLOAT_EQ(d[3 * 6 + 1], 0.5f);
    EXPECT_FLOAT_EQ(d[4 * 6 + 1], -0.5f);

    // A level exactly at the threshold is bright and lies on the contour.
    std::vector<float> at = verticalEdge(4, 3, 2, 128, 0).transform(8.0f);
    EXPECT_EQ(at[1 * 4 + 1], 0.0f);
    EXPECT_FALSE(std::signbit(at[1 * 4 + 1]));
    EXPECT_FLOAT_EQ(at[1 * 4 + 2], -1.0f);

    // A custom threshold moves the crossing: 192 | 64 at threshold 96 crosses a quarter step from the dark side.
    std::vector<float> t96 = verticalEdge(4, 3, 2, 192, 64).transform(8.0f, 96);
    EXPECT_FLOAT_EQ(t96[1 * 4 + 1], 0.75f);
    EXPECT_FLOAT_EQ(t96[1 * 4 + 2], -0.25f);
}

TEST(MXDistanceMapAATransform, GammaShapesLevelsAndThresholdAlike) {
    std::uint8_t table[256];
    MXDistanceMapAAGammaTable(2.0f, table);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[128], 64);
    EXPECT_EQ(table[192], 145);
    EXPECT_EQ(table[64], 16);
    EXPECT_EQ(table[255], 255);
    MXDistanceMapAAGammaTable(1.0f, table);
    EXPECT_EQ(table[77], 77);

    // Tabled: 145 | 16 against 64, so the bright pixel crosses at 81 / 129 of the step.
    std::vector<float> d = verticalEdge(4, 3, 2, 192, 64).transform(8.0f, 128, 2.0f);
    EXPECT_FLOAT_EQ(d[1 * 4 + 1], 81.0f / 129.0f);
    EXPECT_FLOAT_EQ(d[1 * 4 + 2], -48.0f / 129.0f);
}

// A ring of ink: every value lies within a pixel of the Euclidean distance to the circle, and the march
// leaves no pixel near the contour unreached.
TEST(MXDistanceMapAATransform, MarchFollowsTheEuclideanDistanceOfACurvedContour) {
    const std::uint32_t n = 64;
    Window win(n, n, 0);
    const double cx = 31.3, cy = 30.7, r = 17.0;
    for (std::uint32_t y = 0; y < n; ++y) {
        for (std::uint32_t x = 0; x < n; ++x) {
            const double rho = std::hypot(x - cx, y - cy);
            // Anti-aliased disc: full inside, a linear ramp over one pixel at the rim.
            win.at(x, y) = std::uint8_t(std::lround(255 * std::clamp(r + 0.5 - rho, 0.0, 1.0)));
        }
    }
    const float stop = 10.0f;
    std::vector<float> d = win.transform(stop);
    double worst = 0;
    for (std::uint32_t y = 0; y < n; ++y) {
        for (std::uint32_t x = 0; x < n; ++x) {
            const double exact = r - std::hypot(x - cx, y - cy);
            if (std::fabs(exact) < stop - 1.5) {
                worst = std::max(worst, std::fabs(d[y * n + x] - exact));
            }
        }
    }
    EXPECT_LT(worst, 0.6);
}

TEST(MXDistanceMapAATransform, RefusesNonPositiveGamma) {
    Window win(3, 3, 0);
    std::vector<float> d(9);
    EXPECT_THROW(MXDistanceMapAATransform(win.g.data(), 3, 3, 128, d.data(), 0.0f, 4.0f), fnd::Exception);
}

// The march queues only pixels within the stop, in buckets of distance for stops up to 16 pixels; the pixels it
// accepts, and the values every pixel ends with, must be those of the march that queues every visited pixel in
// one binary heap (any other order of pops changes values). Compared bit for bit on a page of thin
// anti-aliased strokes, filled blots, lone pixels, ink touching every edge and grey noise near the threshold,
// and on the blank and the all-ink page, with and without a gamma.
TEST(MXDistanceMapAATransform, NarrowBandMatchesTheMarchQueueingEveryTrial) {
    const std::uint32_t w = 300, h = 220;
    Window page(w, h, 255);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    auto ink = [&](int x, int y, int level) {
        if (x >= 0 && y >= 0 && x < int(w) && y < int(h)) {
            page.at(x, y) = std::uint8_t(std::min<int>(page.at(x, y), level));
        }
    };
    for (int stroke = 0; stroke < 12; ++stroke) { // thin wavy strokes, one running off each edge
        const double y0 = 10 + stroke * 18;
        for (double x = -5; x < w + 5; x += 0.25) {
            const double y = y0 + 6 * std::sin(x * 0.07 + stroke);
            for (int dy = -2; dy <= 2; ++dy) {
                const double d = std::fabs(std::floor(y) + dy - y);
                ink(int(x), int(y) + dy, int(std::lround(255 * std::clamp(d - 0.6, 0.0, 1.0))));
            }
        }
    }
    for (int blot = 0; blot < 6; ++blot) { // filled discs, two cut by the page edge
        const int cx = blot == 0 ? 0 : blot == 1 ? int(w) - 3 : int(unit(random) * w);
        const int cy = blot == 0 ? 40 : int(unit(random) * h), r = 5 + blot * 4;
        for (int y = cy - r; y <= cy + r; ++y) {
            for (int x = cx - r; x <= cx + r; ++x) {
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) {
                    ink(x, y, 10);
                }
            }
        }
    }
    for (int i = 0; i < 80; ++i) { // lone pixels and grey specks around the threshold
        ink(int(unit(random) * w), int(unit(random) * h), i % 2 ? 0 : 120 + int(unit(random) * 16));
    }
    for (std::uint32_t x = 0; x < w; ++x) { // ink along the top and bottom rows
        ink(int(x), 0, 0);
        ink(int(x), int(h) - 1, int(x) % 255);
    }
    struct Case {
        const char* name;
        std::vector<std::uint8_t> grey;
        float gamma;
    };
    const Case cases[] = {{"page", page.g, 1.0f},
                          {"page, gamma 2.2", page.g, 2.2f},
                          {"blank", std::vector<std::uint8_t>(w * h, 255), 1.0f},
                          {"all ink", std::vector<std::uint8_t>(w * h, 0), 1.0f}};
    for (const Case& c : cases) {
        for (float stop : {3.0f, 8.0f, 16.0f, 40.0f}) {
            std::vector<float> band(w * h, 12345.0f), full(w * h, 12345.0f);
            MXDistanceMapAATransform(c.grey.data(), w, h, 128, band.data(), c.gamma, stop);
            MXDistanceMapAATransformQueueingEveryTrial(c.grey.data(), w, h, 128, full.data(), c.gamma, stop);
            EXPECT_EQ(std::memcmp(band.data(), full.data(), band.size() * sizeof(float)), 0)
                << c.name << ", stop " << stop;
            if (c.name[0] == 'p') {
                const auto inside =
                    std::count_if(band.begin(), band.end(), [&](float d) { return std::fabs(d) < stop; });
                EXPECT_GT(inside, std::ptrdiff_t(w * h / 10)) << c.name; // the page really has a band to march
            }
        }
    }
}

// The working buffers stay with the thread from call to call: a window computed after a larger one, and after one
// of another shape, still gets exactly the map it got first.
TEST(MXDistanceMapAATransform, BuffersKeptFromAnEarlierWindowLeaveNoTrace) {
    Window small = verticalEdge(40, 30, 17, 230, 20);
    small.at(5, 5) = 0;
    small.at(33, 20) = 255;
    Window large(120, 90, 255);
    for (std::uint32_t y = 0; y < large.h; ++y) {
        for (std::uint32_t x = 0; x < large.w; ++x) {
            large.at(x, y) = std::uint8_t((x * 7 + y * 13) % 256); // contours everywhere
        }
    }
    const std::vector<float> first = small.transform(6.0f);
    (void)large.transform(30.0f);
    (void)verticalEdge(90, 3, 40, 255, 0).transform(6.0f);
    EXPECT_EQ(small.transform(6.0f), first);
}
