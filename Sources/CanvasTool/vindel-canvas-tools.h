// What the commands of vindel-canvas share across their files: the entry points, the style templates and page
// loading of the styles command, and the run of a tool window until the user closes it.
#pragma once

#include <memory>
#include <string>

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

// Shows the window (with `keys` taking the keyboard) in a desktop window titled `title` and runs the main loop
// until the user closes it. 0 once closed; 1, with a message, when no window can be opened.
int vindelCanvasRunWindow(const std::shared_ptr<ui::Window>& window, ui::Responder* keys, const std::string& title);
