// The settings panels of the canvas styles: one VDCanvasStyleViewController subclass per style, each described by
// its groups of swatches, sliders and segments (VDCanvasStylePanels.cpp), plus the two swatch images that panels
// draw themselves. The layouts of both size classes are built from the same descriptions. Main queue only, apart
// from the image functions, which any thread may call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "UI/Image.h"
#include "VDCanvasStyleViewController.h"

#define VD_DECLARE_STYLE_PANEL(Name)                                                                                   \
    class Name : public VDCanvasStyleViewController {                                                                  \
    public:                                                                                                            \
        Name(VDCanvasStyle& style, std::uint64_t sizeClass);                                                           \
        std::string className() const override { return #Name; }                                                       \
    };

VD_DECLARE_STYLE_PANEL(VDDefaultCanvasStyleViewController)
VD_DECLARE_STYLE_PANEL(VDZindraCanvasStyleViewController)
VD_DECLARE_STYLE_PANEL(VDBlueprintCanvasStyleViewController)
VD_DECLARE_STYLE_PANEL(VDPaperCanvasStyleViewController)
VD_DECLARE_STYLE_PANEL(VDLetterpressCanvasStyleViewController)
VD_DECLARE_STYLE_PANEL(VDBlackboardCanvasStyleViewController)
VD_DECLARE_STYLE_PANEL(VDDazoroCanvasStyleViewController)
VD_DECLARE_STYLE_PANEL(VDPixelsCanvasStyleViewController)
// The debugging style's panel shows nothing.
VD_DECLARE_STYLE_PANEL(VDDebugCanvasStyleViewController)

#undef VD_DECLARE_STYLE_PANEL

// The colours a Zindra layer set paints its quadrants with, in swatch order: the "backgroundColor" of each active
// layer of a fresh Zindra template with that set active, four of them reordered (second, first, fourth, third).
std::vector<gfx::Color> vd_zindraStrokeColorsForLayerSet(const std::string& layerSetName);
// A pie of the colours, wedge i from angle i × 2π / n clockwise from the positive x axis (with four colours wedge
// 0 is the lower right quarter), filling a circle of half the smaller side. Null for an empty size.
ui::ImagePtr vd_swatchImageForQuadraticColors(const std::vector<gfx::Color>& colors, ui::Size size);
// The text in the 14-point system font in dark grey, in an image whose sides are even; null without a text.
ui::ImagePtr vd_swatchImageWithString(const std::optional<std::string>& text);
