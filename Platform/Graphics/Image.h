// gfx::Image: the interface image (the platform's UI image object): a bitmap with the scale that relates its
// pixels to points and the orientation in which it is to be shown; image contexts that drawing blocks draw
// into; and the first pages of PDF files as pictures. Images are immutable and shared through
// gfx::ImageHandle; any thread may read one. An image context belongs to the thread that made it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Graphics/Bitmap.h"
#include "Graphics/Context.h"
#include "Graphics/Geometry.h"

namespace gfx {

// How an interface image is to be shown, with the platform's numbering.
enum class ImageOrientation : int {
    Up = 0,
    Down = 1,
    Left = 2,
    Right = 3,
    UpMirrored = 4,
    DownMirrored = 5,
    LeftMirrored = 6,
    RightMirrored = 7,
};

// The EXIF orientation (1 to 8) that stores a picture shown with the interface orientation.
int exifOrientation(ImageOrientation orientation);

class Image {
public:
    // An image over the bitmap; null for a null bitmap.
    static std::shared_ptr<const Image> withCGImage(ImageRef bitmap, double scale = 1.0,
                                                    ImageOrientation orientation = ImageOrientation::Up);

    const ImageRef& CGImage() const { return bitmap_; }
    double scale() const { return scale_; }
    ImageOrientation imageOrientation() const { return orientation_; }
    // The size in points as shown: the pixel size over the scale, sides swapped for quarter-turn orientations.
    Size size() const;
    // The bitmap turned as the image is shown.
    ImageRef uprightBitmap() const;

    explicit Image(ImageRef bitmap, double scale, ImageOrientation orientation)
        : bitmap_(std::move(bitmap)), scale_(scale), orientation_(orientation) {}

private:
    ImageRef bitmap_;
    double scale_;
    ImageOrientation orientation_;
};

using ImageHandle = std::shared_ptr<const Image>;

// The scale of the main screen that new interface images get (1 unless set; there is no screen here).
double mainScreenScale();
void setMainScreenScale(double scale);

// An image context: an RGB bitmap context of size x scale pixels (rounded up) whose user space is in points
// with the origin at the top left and y downwards, as interface drawing expects. Premultiplied alpha first,
// or no alpha when opaque. Null for an empty size.
std::unique_ptr<Context> createImageContext(Size size, bool opaque, double scale);
// The context's pixels as an interface image of the scale.
ImageHandle imageFromImageContext(const Context& context, double scale);
// Draws the image upright into the rectangle of a y-down context (as interface images draw themselves).
void drawImageInRect(Context& context, const Image& image, const Rect& rect);

// The crop box of page `index` (from 0) of a PDF file, or nothing when the file is no readable PDF document
// or has no such page.
std::optional<Rect> pdfPageCropBox(const std::string& path, int index);
// The page rendered over width x height pixels (stretched to fill them), premultiplied ARGB; null on failure.
ImageRef renderPDFPage(const std::string& path, int index, std::size_t width, std::size_t height);

} // namespace gfx
