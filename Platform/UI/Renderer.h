// Rendering of layer trees with cairo: a layer (or a view, or a window) and everything above it as shown now
// (presentation values of running animations) into a premultiplied ARGB image at a scale, and PNG files of such
// images. Main queue only (it reads the view tree); the images are plain values for any thread.
#pragma once

#include <cstdint>
#include <string>

#include "Graphics/Bitmap.h"
#include "UI/Layer.h"

namespace ui {

class View;
class Window;

// The layer's bounds, its own drawing and its sublayers, over bounds size x scale pixels (rounded up); null for
// an empty layer.
gfx::ImageRef renderLayer(const Layer& layer, double scale);
// The view after a layout pass, in its bounds.
gfx::ImageRef renderView(View& view, double scale);
// The window after a layout pass, at its screen's scale.
gfx::ImageRef renderWindow(Window& window);
// Draws the layer tree into a y-down context whose user space is the layer's bounds space, over what the context
// holds. (A layer whose drawing turns out to use compositing modes is drawn right from its next drawing on;
// renderLayer starts over at once.)
void drawLayerTree(gfx::Context& context, const Layer& layer);

// Writes the image as a PNG file; false when it cannot.
bool writePNG(const gfx::ImageRef& image, const std::string& path);

// A pixel of an image as premultiplied red, green, blue and alpha bytes.
struct Pixel {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Pixel&) const = default;
};
Pixel pixelAt(const gfx::ImageRef& image, std::size_t x, std::size_t y);

} // namespace ui
