// The preparation screen's rules, kept apart from the screen so that they can be checked without a window: which
// items the toolbar holds at a given width, which of them are enabled, how wide the brightness slider is, how the
// slider's value maps to the context's brightness, and whether a crop quadrilateral has anything of the picture in
// it. Pure functions; any thread.
#pragma once

#include <vector>

#include "Graphics/Geometry.h"
#include "VDImagePreparationContext.h"

// The items of the preparation toolbar, left to right.
enum class VDPreparationToolbarItem {
    RotateLeft,    // turns the picture a quarter to the left; only on wide screens
    FixedSpace,    // 30 points between the two turn buttons
    RotateRight,   // turns the picture a quarter to the right
    FlexibleSpace, // pushes the slider to the middle
    Slider,        // brightness
    Crop,          // opens the crop-options menu
};

struct VDPreparationToolbarEntry {
    VDPreparationToolbarItem item;
    bool enabled;
};

// A screen at least this wide gets the rotate-left button (narrower ones turn right only).
inline constexpr double kVDPreparationRotateLeftMinimumWidth = 600;
// The room between the turn buttons on wide screens.
inline constexpr double kVDPreparationTurnButtonsSpacing = 30;
// The narrowest brightness slider.
inline constexpr double kVDPreparationMinimumSliderWidth = 200;

// The toolbar of a screen `viewWidth` points wide, left to right. The turn buttons and the slider work only once
// the picture is loaded (`contextPrepared`); the crop item always does.
std::vector<VDPreparationToolbarEntry> VDPreparationToolbarLayout(double viewWidth, bool contextPrepared);

// The brightness slider's width: a third of the screen's width, at least 200 points, in whole points.
double VDPreparationSliderWidth(double viewWidth);

// The slider runs from -1 to 1 and moves opposite to the brightness: moving it right darkens the preview.
inline constexpr float kVDPreparationSliderMinimum = -1;
inline constexpr float kVDPreparationSliderMaximum = 1;
float VDPreparationSliderValueForBrightness(double brightness);
// The value mirrored within the slider's range (max + (v - min) * (min - max) / (max - min)).
float VDPreparationBrightnessForSliderValue(float value, float minimum = kVDPreparationSliderMinimum,
                                            float maximum = kVDPreparationSliderMaximum);

// True when no part of the quadrilateral, outline or inside, reaches the picture (0, 0, size). One partly outside
// keeps what it covers of the picture; a frame with a non-finite corner counts as outside.
bool VDCropFrameLiesOutsidePicture(const VDCropFrame& frame, gfx::Size pictureSize);
