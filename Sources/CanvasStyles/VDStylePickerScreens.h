// Pictures of the style picker rendered headless, for the documentation: the strip with the settings closed, every
// style's panel open in both size classes, the colour picker over the default panel, the swatch images the panels
// draw themselves and the popup bubble with its arrow on top and at the bottom. The styles' settings are shown as
// they are stored; the colour picker picture sets the default style's ink to its custom colour. Main queue only.
#pragma once

#include <string>
#include <vector>

#include "VDCanvas.h"
#include "VDCanvasStyle.h"

// Writes strip.png, panel-<prefix>-<size class>.png, color-picker.png, swatches.png and popup.png into the folder
// (made when missing); false, with the reason on standard error, when a picture cannot be written.
bool vd_renderStylePickerScreens(const VDCanvasRef& canvas, const std::vector<VDCanvasStyleRef>& styles,
                                 const std::string& folder);
