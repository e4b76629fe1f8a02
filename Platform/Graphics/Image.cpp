/*
 * Pairs bitmaps with a scale and an orientation; pixels stay as stored until uprightBitmap turns
 * them by way of the EXIF numbering. Interface drawing starts at createImageContext, whose y-down
 * map drawImageInRect flips back for one draw, and ends at imageFromImageContext, which takes the
 * pixels out as an image. The PDF functions open the file anew on each call and report failure as
 * null or nothing. The main screen scale is atomic, so threads may set and read it without a lock.
 */
#include "Graphics/Image.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include "Graphics/ImageIO.h"

namespace gfx {

namespace {

std::atomic<double> screenScale{1.0};

bool quarterTurned(ImageOrientation o) {
    return o == ImageOrientation::Left || o == ImageOrientation::Right || o == ImageOrientation::LeftMirrored ||
           o == ImageOrientation::RightMirrored;
}

// Null also for a locked or pageless document, so callers only have to check their page index.
std::unique_ptr<poppler::document> openPDF(const std::string& path) {
    // Unreadable files are an ordinary outcome here; keep poppler's complaints off stderr.
    static const bool quiet = [] {
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
        return true;
    }();
    (void)quiet;
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
    if (!doc || doc->is_locked() || doc->pages() < 1) {
        return nullptr;
    }
    return doc;
}

} // namespace

int exifOrientation(ImageOrientation orientation) {
    // Indexed by the interface numbering: Right is 3 and gives EXIF 6. The unsigned cast turns
    // negative values into large ones, so a single comparison sends everything out of range to 1
    // (upright).
    static const int exif[8] = {1, 3, 8, 6, 2, 4, 5, 7};
    const auto index = static_cast<unsigned>(orientation);
    return index > 7 ? 1 : exif[index];
}

std::shared_ptr<const Image> Image::withCGImage(ImageRef bitmap, double scale, ImageOrientation orientation) {
    if (!bitmap) {
        return nullptr;
    }
    // A scale that is zero, negative or NaN becomes 1, because size() divides by it.
    return std::make_shared<const Image>(std::move(bitmap), scale > 0 ? scale : 1.0, orientation);
}

Size Image::size() const {
    // 200 x 100 pixels at scale 2 are 100 x 50 points, shown as 50 x 100 when turned to Left.
    const double w = bitmap_->width() / scale_, h = bitmap_->height() / scale_;
    return quarterTurned(orientation_) ? Size{h, w} : Size{w, h};
}

ImageRef Image::uprightBitmap() const {
    return applyExifOrientation(bitmap_, exifOrientation(orientation_));
}

double mainScreenScale() {
    return screenScale.load();
}

void setMainScreenScale(double scale) {
    screenScale.store(scale > 0 ? scale : 1.0);
}

std::unique_ptr<Context> createImageContext(Size size, bool opaque, double scale) {
    if (size.width <= 0 || size.height <= 0 || scale <= 0) {
        return nullptr;
    }
    const auto w = static_cast<std::size_t>(std::ceil(size.width * scale));
    const auto h = static_cast<std::size_t>(std::ceil(size.height * scale));
    auto context = Context::createBitmap(w, h, 32, opaque ? kAlphaNoneSkipFirst : kAlphaPremultipliedFirst,
                                         ColorSpace::createDeviceRGB());
    if (context) {
        // The shift is in pixels, so it must come before the scaling. A height of 10.2 points at
        // scale 2 gives 21 rows: y = 0 lands on the top edge at 21 and y = 10.2 at 0.6, leaving
        // the rounding slack at the bottom.
        context->translateCTM(0, static_cast<double>(h));
        context->scaleCTM(scale, -scale);
    }
    return context;
}

ImageHandle imageFromImageContext(const Context& context, double scale) {
    return Image::withCGImage(context.createImage(), scale);
}

void drawImageInRect(Context& context, const Image& image, const Rect& rect) {
    context.saveGState();
    // Mirrors y about the rectangle's middle, so the rectangle maps onto itself: with edges 10 and
    // 30, y = 10 goes to 40 - 10 = 30. Without it drawImage, upright in y-up space, would come out
    // upside down.
    context.translateCTM(0, rect.minY() + rect.maxY());
    context.scaleCTM(1, -1);
    context.drawImage(rect, image.uprightBitmap());
    context.restoreGState();
}

std::optional<Rect> pdfPageCropBox(const std::string& path, int index) {
    auto doc = openPDF(path);
    if (!doc || index < 0 || index >= doc->pages()) {
        return std::nullopt;
    }
    // Declared after doc, so the page is destroyed before the document it came from.
    std::unique_ptr<poppler::page> page(doc->create_page(index));
    if (!page) {
        return std::nullopt;
    }
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    return Rect(box.x(), box.y(), box.width(), box.height());
}

ImageRef renderPDFPage(const std::string& path, int index, std::size_t width, std::size_t height) {
    auto doc = openPDF(path);
    if (!doc || index < 0 || index >= doc->pages() || width == 0 || height == 0) {
        return nullptr;
    }
    std::unique_ptr<poppler::page> page(doc->create_page(index));
    if (!page) {
        return nullptr;
    }
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    if (box.width() <= 0 || box.height() <= 0) {
        return nullptr;
    }
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
    renderer.set_image_format(poppler::image::format_argb32);
    // Resolutions chosen so that the crop box covers the pixel size; poppler may round up by a pixel.
    const double xres = 72.0 * static_cast<double>(width) / box.width();
    // Each axis has its own resolution, which stretches the page: a box 612 points wide drawn over
    // 306 pixels needs 36 dpi.
    const double yres = 72.0 * static_cast<double>(height) / box.height();
    poppler::image rendered =
        renderer.render_page(page.get(), xres, yres, 0, 0, static_cast<int>(width), static_cast<int>(height));
    // A smaller rendering would make the row copies below read past its pixels; extra columns or
    // rows are simply not copied.
    if (!rendered.is_valid() || rendered.width() < static_cast<int>(width) ||
        rendered.height() < static_cast<int>(height)) {
        return nullptr;
    }
    auto bitmap = Bitmap::create(width, height, 32, kAlphaPremultipliedFirst | kBitmapByteOrder32Little,
                                 ColorSpace::createDeviceRGB());
    if (!bitmap) {
        return nullptr;
    }
    for (std::size_t y = 0; y < height; ++y) {
        // Copied row by row because the two row strides may differ.
        std::memcpy(bitmap->mutableBytes() + y * bitmap->bytesPerRow(),
                    rendered.const_data() + y * static_cast<std::size_t>(rendered.bytes_per_row()), width * 4);
    }
    return bitmap;
}

} // namespace gfx
