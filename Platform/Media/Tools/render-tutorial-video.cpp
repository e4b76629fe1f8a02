// vindel-render-tutorial-video: makes the tutorial video that the welcome sheet's last page plays: 6 s of 640 x 360
// at 25 frames a second, a sheet of paper on a grey desk filling with pen strokes line by line, as a page does
// while it is written. Every frame carries its number as eight black or white blocks along the bottom (see
// FrameNumberMarks.h), so whoever plays it can tell which frame is on screen. Drawn with cairo, written with the
// media layer's writer; the strokes are seeded, so the same program makes the same video.
//
// Usage: vindel-render-tutorial-video OUT.mp4
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "Media/FrameNumberMarks.h"
#include "Media/VideoWriter.h"

namespace {

constexpr int kWidth = 640, kHeight = 360, kFrames = 150;
constexpr double kRate = 25;
// The sheet, above the row of frame number blocks.
constexpr double kPageX = 150, kPageY = 14, kPageW = 340, kPageH = 200;

struct Point {
    double x, y;
};
using Stroke = std::vector<Point>;

// Lines of handwriting-like strokes: each word a wavy pen path with loops, words separated by gaps.
std::vector<Stroke> makeStrokes() {
    std::mt19937 random(20261215);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Stroke> strokes;
    for (double baseline = kPageY + 34; baseline < kPageY + kPageH - 12; baseline += 24) {
        double x = kPageX + 18 + 10 * unit(random);
        const double right = kPageX + kPageW - 18 - 40 * unit(random);
        while (x < right - 20) {
            const double length = std::min(30 + 50 * unit(random), right - x);
            Stroke word;
            const double loops = 2 + std::floor(4 * unit(random)), height = 6 + 5 * unit(random);
            for (int i = 0; i <= 48; ++i) {
                const double t = i / 48.0, phase = t * loops * 2 * M_PI;
                word.push_back({x + t * length + 2.5 * std::sin(phase),
                                baseline - height * (0.5 - 0.5 * std::cos(phase)) * (0.7 + 0.3 * std::sin(3 * t))});
            }
            strokes.push_back(std::move(word));
            x += length + 8 + 8 * unit(random);
        }
    }
    return strokes;
}

// Draws frame `n`: the desk, the sheet, and the first part of the strokes (all of them by the last second).
void drawFrame(cairo_t* cr, const std::vector<Stroke>& strokes, int n) {
    cairo_set_source_rgb(cr, 0.42, 0.44, 0.47);
    cairo_paint(cr);
    cairo_rectangle(cr, kPageX + 4, kPageY + 5, kPageW, kPageH);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.3);
    cairo_fill(cr);
    cairo_rectangle(cr, kPageX, kPageY, kPageW, kPageH);
    cairo_set_source_rgb(cr, 0.99, 0.98, 0.95);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.75, 0.82, 0.92);
    cairo_set_line_width(cr, 0.8);
    for (double y = kPageY + 34; y < kPageY + kPageH - 12; y += 24) {
        cairo_move_to(cr, kPageX + 8, y + 0.5);
        cairo_line_to(cr, kPageX + kPageW - 8, y + 0.5);
    }
    cairo_stroke(cr);
    std::size_t points = 0;
    for (const auto& stroke : strokes)
        points += stroke.size();
    const double written = std::min(1.0, double(n) / (kFrames - kRate)) * double(points);
    cairo_set_source_rgb(cr, 0.08, 0.12, 0.35);
    cairo_set_line_width(cr, 1.6);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    double left = written;
    for (const auto& stroke : strokes) {
        if (left < 2)
            break;
        const std::size_t count = std::min(stroke.size(), std::size_t(left));
        cairo_move_to(cr, stroke[0].x, stroke[0].y);
        for (std::size_t i = 1; i < count; ++i)
            cairo_line_to(cr, stroke[i].x, stroke[i].y);
        cairo_stroke(cr);
        left -= double(stroke.size());
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.mp4\n", argv[0]);
        return 2;
    }
    fnd::Error error;
    auto writer = media::VideoWriter::create(argv[1], kWidth, kHeight, kRate, &error);
    if (!writer) {
        std::fprintf(stderr, "%s\n", error.localizedDescription().c_str());
        return 1;
    }
    const auto strokes = makeStrokes();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    bool ok = true;
    for (int n = 0; n < kFrames && ok; ++n) {
        drawFrame(cr, strokes, n);
        cairo_surface_flush(surface);
        // RGB24 pixels lie in memory as B, G, R and a padding byte on this little-endian machine.
        unsigned char* pixels = cairo_image_surface_get_data(surface);
        const auto stride = std::size_t(cairo_image_surface_get_stride(surface));
        media::drawFrameNumberMarks(pixels, stride, kWidth, kHeight, n);
        cairo_surface_mark_dirty(surface);
        ok = writer->appendBGRA(pixels, stride, &error);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    if (!ok || !writer->finish(&error)) {
        std::fprintf(stderr, "%s\n", error.localizedDescription().c_str());
        return 1;
    }
    return 0;
}
