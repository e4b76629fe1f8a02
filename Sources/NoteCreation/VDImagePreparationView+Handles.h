// Crop handles and loupe of VDImagePreparationView, the pure parts: which handle a touch takes, where the loupe
// goes, how its content is turned and what it shows. Plain functions; any thread.
#pragma once

#include <array>
#include <cstdint>

#include "Graphics/Bitmap.h"
#include "Graphics/Geometry.h"
#include "Graphics/Image.h"
#include "VDImagePreparationView.h"

// A handle takes a touch nearer than this many points to its reference point.
inline constexpr double kVDHandleTouchRadius = 128;
// The loupe: a disc of kVDLoupeSize points showing kVDLoupePixels source pixels, kVDLoupeOffset points away from the
// corner it magnifies.
inline constexpr double kVDLoupeSize = 114;
inline constexpr int kVDLoupePixels = 228;
inline constexpr double kVDLoupeOffset = 62.7;

// The handle a touch at `touch` takes, all in overlay points. A handle's reference point is the top-left corner of
// its bounds (not its centre); `centre` is the frame centre. The nearest within 128 points wins: corners first (the
// first of equals), then a middle handle only when strictly nearer, then the centre only when strictly nearer still.
VDFrameHandleSelection VDHitTestFrameHandles(gfx::Point touch, const std::array<gfx::Point, 4>& cornerReferences,
                                             const std::array<gfx::Point, 4>& middleReferences, gfx::Point centre);

// Where the loupe goes for a corner at overlay point `corner`: above it, else left, else right, the first inside
// `overlayBounds`; right when none is.
gfx::Point VDLoupePosition(gfx::Point corner, const gfx::Rect& overlayBounds);

// The turn of the loupe's content (radians, about the screen's z axis) that shows the stored pixel grid of a source
// with `orientation` upright under `rotation` quarter turns.
double VDLoupeContentAngle(gfx::ImageOrientation orientation, std::int64_t rotation);

// Fills `bgra` (228 x 228 premultiplied B, G, R, A pixels, rows top first) with the 228 x 228 pixels of `source`
// (its stored grid, rows top first) centred on `point` (stored-grid coordinates, y up), opaque black beyond the
// source's border.
void VDDrawLoupePixels(const gfx::Bitmap& source, gfx::Point point, std::uint8_t* bgra);
