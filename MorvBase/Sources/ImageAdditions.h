// Interface image and path additions of the base library: drawing a new image with a block, tinting and
// recolouring an image's shape, limiting an image to a maximum pixel size, pictures of the first page of a PDF
// file, thumbnails from data or files, and paths for rectangles open on one side, triangles, circles and
// rectangles with chosen rounded corners.
//
// Images and paths are values that any thread may make and read; a drawing block runs on the calling thread
// with the new image's context as the thread's current context. Sizes are in points, y runs downwards.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Foundation/Value.h"
#include "Graphics/Color.h"
#include "Graphics/Context.h"
#include "Graphics/Image.h"
#include "Graphics/Path.h"

// Corners of a rectangle, as a mask.
enum EXRectCorner : unsigned {
    EXRectCornerTopLeft = 1,
    EXRectCornerTopRight = 2,
    EXRectCornerBottomLeft = 4,
    EXRectCornerBottomRight = 8,
    EXRectCornerAllCorners = 15,
};

// A new image of the size (points, at the main screen's scale) drawn by the block into the current context;
// null without calling the block when a side is 0 or less.
gfx::ImageHandle ex_imageWithSize(gfx::Size size, bool opaque, const std::function<void()>& drawingBlock);
// The image drawn over a copy of its own shape filled with the colour.
gfx::ImageHandle ex_imageWithTintColor(const gfx::Image& image, const gfx::Color& color);
// Every visible pixel in the colour, keeping the image's alpha.
gfx::ImageHandle ex_imageWithOverlayColor(const gfx::Image& image, const gfx::Color& color);
// The image itself when its longer pixel side is at most `maxSize`, else a copy scaled down to it with the
// same scale and orientation. Throws NSInvalidArgumentException "self.CGImage == ((void*)0)" for an image
// without a bitmap.
gfx::ImageHandle ex_imageWithMaxSize(const gfx::ImageHandle& image, std::size_t maxSize);

// Page 1 of the PDF file fitted into the size (aspect kept, sides rounded up to whole points); null for no
// path or a file that is no readable PDF document.
gfx::ImageHandle ex_imageWithPDFURL(const std::optional<std::string>& path, gfx::Size fitSize);
// Draws page 1 of the PDF file stretched over (0, 0, size) of a y-down context; nothing for no path or an
// unreadable file.
void renderIntoContext(gfx::Context& context, const std::optional<std::string>& path, gfx::Size size);

// Thumbnails (upright, scale 1) of the first image, longer side at most `maxSize` pixels; null when the
// data or file holds no readable image.
gfx::ImageHandle ex_thumbnailFromImageData(const fnd::Data& data, const std::optional<std::string>& uti,
                                           std::size_t maxSize);
gfx::ImageHandle ex_thumbnailFromImageData(const fnd::Data& data, std::size_t maxSize);
gfx::ImageHandle ex_thumbnailFromImageURL(const std::string& path, std::size_t maxSize);

// Paths.
// The top, right and bottom sides; the left side is left out and the path stays open.
gfx::Path ex_openedBezierPathWithRect(const gfx::Rect& rect);
gfx::Path ex_bezierPathWithTriangle(gfx::Point a, gfx::Point b, gfx::Point c);
// The circle of half the shorter side about the rectangle's centre, from angle 0, clockwise on screen unless
// asked otherwise.
gfx::Path ex_bezierPathWithOvalInRect(const gfx::Rect& rect, bool clockwise = true);
// The rectangle with the corners of the mask rounded by one cubic curve each (radii rx, ry); closed unless
// `opened`, in which case the last side is drawn but the subpath not closed.
gfx::Path ex_bezierPathWithRoundedRect(const gfx::Rect& rect, unsigned corners, gfx::Size cornerRadii,
                                       bool opened = false);
