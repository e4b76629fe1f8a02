// What the commands of vindel-canvas share across their files: the entry points, the style templates and page
// loading of the styles command, writing a picture in place, drawing the contact sheets, and the run of a tool
// window until the user closes it.
#pragma once

#include <cairo.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Foundation/Value.h"
#include "Graphics/Bitmap.h"

#include "VDCanvas.h"
#include "VDTemplate.h"

namespace ui {
class Responder;
class Window;
} // namespace ui

int vindelCanvasReplay(int argc, char** argv);
int vindelCanvasStyles(int argc, char** argv);
int vindelCanvasDraw(int argc, char** argv);

// The template of the canvas style of that class name or key prefix, with the user's settings; null, with the
// styles listed, for any other name.
VDTemplateRef vindelCanvasStyleTemplate(const std::string& name);
// The page of a PNG ink bitmap as a canvas; null with a message when it cannot be read.
VDCanvasRef vindelCanvasLoadPage(const std::string& path);
// The template of the style the user last selected.
VDTemplateRef vindelCanvasSelectedStyleTemplate();

// Writes the bytes to a temporary file beside the destination, flushes it and renames it into place; when a step
// fails, prints the path and the reason and returns false, with nothing left beside the destination.
bool vindelCanvasWriteFileAtomically(const std::filesystem::path& path, const fnd::Data& data);
// The image as PNG, written so; false, with a message, when there is no image or it cannot be encoded or written.
bool vindelCanvasWritePNG(const gfx::ImageRef& image, const std::filesystem::path& path);

// Contact sheets: a label in Sans (or Sans Bold) of `size` points at (x, y) in the current source colour; the image
// painted with its top left at (x, y), scaled by sx and sy; and the sheet finished as an image, which destroys the
// context and the surface.
void vindelCanvasDrawLabel(cairo_t* cr, const std::string& text, double x, double y, int size, bool bold);
void vindelCanvasPaintImage(cairo_t* cr, const gfx::ImageRef& image, double x, double y, double sx, double sy);
gfx::ImageRef vindelCanvasSheetImage(cairo_t* cr, cairo_surface_t* sheet);

// Shows the window (with `keys` taking the keyboard) in a desktop window titled `title` and runs the main loop
// until the user closes it. 0 once closed; 1, with a message, when no window can be opened.
int vindelCanvasRunWindow(const std::shared_ptr<ui::Window>& window, ui::Responder* keys, const std::string& title);
