// A synthetic A4 page of handwriting at 300 dpi (2480 x 3508), 40 lines of wavy anti-aliased strokes on white, in
// 8-bit grey: the page the canvas, distance-map and note screen benchmarks work on, and the ink of the notes list's
// fixture notes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

namespace gfx::test {

constexpr int kPageWidth = 2480, kPageHeight = 3508;

// Draws the page into `grey`, kPageWidth bytes a row and kPageHeight rows: words of 60 short segments wandering 20
// pixels about their line, inked with a disc of radius 2 whose last pixel of rim is anti-aliased. The same seed
// every time, so every run measures the same page.
inline void drawHandwrittenPage(std::uint8_t* grey) {
    std::memset(grey, 255, std::size_t(kPageWidth) * kPageHeight);
    std::mt19937 random(1);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int line = 0; line < 40; ++line) {
        const double y0 = 200 + line * 80;
        for (int word = 0; word < 14; ++word) {
            double x = 150 + word * 155, y = y0;
            for (int s = 0; s < 60; ++s) {
                const double nx = x + 2, ny = y0 + 20 * std::sin(s * 0.5 + unit(random) * 3);
                for (double t = 0; t <= 1; t += 0.1) {
                    const double px = x + t * (nx - x), py = y + t * (ny - y);
                    for (int yy = int(py) - 3; yy <= int(py) + 3; ++yy) {
                        for (int xx = int(px) - 3; xx <= int(px) + 3; ++xx) {
                            if (xx < 0 || yy < 0 || xx >= kPageWidth || yy >= kPageHeight) {
                                continue;
                            }
                            const double d = std::hypot(xx - px, yy - py);
                            const int ink = int(std::lround(255 * std::clamp(d - 1.0, 0.0, 1.0)));
                            std::uint8_t& pixel = grey[std::size_t(yy) * kPageWidth + xx];
                            pixel = std::uint8_t(std::min<int>(pixel, ink));
                        }
                    }
                }
                x = nx;
                y = ny;
            }
        }
    }
}

} // namespace gfx::test
