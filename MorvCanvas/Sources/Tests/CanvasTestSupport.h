// Helpers shared by the canvas tests: grey pages built in code and prepared canvases over them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/MainLoop.h"
#include "VDCanvas.h"

namespace canvastest {

// A grey page of the size, filled with `fill`.
struct Page {
    std::size_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    Page(std::size_t w, std::size_t h, std::uint8_t fill = 255) : width(w), height(h), pixels(w * h, fill) {}
    std::uint8_t& at(std::size_t x, std::size_t y) { return pixels[y * width + x]; }
    // Fills the rectangle of columns [x0, x1) and rows [y0, y1) (rows top first).
    void fill(std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1, std::uint8_t value) {
        for (std::size_t y = y0; y < y1; ++y) {
            for (std::size_t x = x0; x < x1; ++x) {
                at(x, y) = value;
            }
        }
    }
    gfx::ImageRef image() const { return gfx::makeGrayImage(width, height, pixels); }
};

// A canvas prepared synchronously from the page without preprocessing.
inline VDCanvasRef preparedCanvas(const Page& page) {
    auto canvas = VDCanvas::create();
    fnd::Error error;
    if (!canvas->prepareWithInputImage(page.image(), {}, &error)) {
        throw std::runtime_error("preparation failed: " + error.description());
    }
    return canvas;
}

inline std::string reasonOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const fnd::Exception& exception) {
        return exception.reason();
    }
    return "(no exception)";
}

// Lets queued edits finish and their undo registrations and handlers run on the main queue.
inline void settle(VDCanvas& canvas) {
    canvas.waitUntilAllCanvasOperationsAreFinished();
    fnd::MainLoop::drain();
}

// A hash of the bytes (64-bit FNV-1a), to compare page pictures.
inline std::uint64_t hashOf(const fnd::Data& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (auto b : bytes) {
        h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

} // namespace canvastest
