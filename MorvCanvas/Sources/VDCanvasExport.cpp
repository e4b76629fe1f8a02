// Offscreen rendering of templates in 512 x 512 tiles, the page rendered into a bitmap, and the export of that
// bitmap as a JPEG, PNG or TIFF file or a one-page PDF.
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>

#include "DictionaryAdditions.h"
#include "EXDebug.h"
#include "GLES/GL.h"
#include "Graphics/ImageIO.h"
#include "Graphics/PDFContext.h"
#include "ImageIO.h"
#include "StringAdditions.h"
#include "URLAdditions.h"
#include "VDCanvas.h"
#include "VDCanvasExportPreview.h"

namespace {

// Side of a tile in pixels. The viewport, the read-back buffer, the row stride and the compositing
// loops all use it, so a tile is 512 * 512 * 4 = 1,048,576 bytes.
constexpr std::int64_t kTileSize = 512;

// A missing key and a value that is not a number both give the fallback. The range is not checked,
// so callers test the result where it matters.
double numberOption(const fnd::Dictionary& options, const char* key, double fallback) {
    auto it = options.find(key);
    return it != options.end() && it->second.isNumber() ? it->second.doubleValue() : fallback;
}

// The whole tiles that cover a target rectangle: origin and size truncated to whole non-negative numbers.
struct TileGrid {
    // The origin is in pixels and the counts are in tiles. With zero rows or columns nothing is
    // drawn.
    std::int64_t x = 0, y = 0, rows = 0, columns = 0;
};

// Rounds the tile counts up so that a partly filled tile is still rendered. A target of 1300 x 512
// gives (1300 + 511) / 512 = 3 columns and (512 + 511) / 512 = 1 row.
TileGrid tileGridForRect(const gfx::Rect& rect) {
    // Casting NaN or infinity to an integer is undefined in C++, so these become 0 before the
    // cast, as negative values do.
    auto whole = [](double v) { return std::isfinite(v) && v > 0 ? std::int64_t(v) : std::int64_t(0); };
    TileGrid grid;
    grid.x = whole(rect.x());
    grid.y = whole(rect.y());
    const std::int64_t w = whole(rect.width()), h = whole(rect.height());
    grid.rows = (h + kTileSize - 1) / kTileSize;
    grid.columns = (w + kTileSize - 1) / kTileSize;
    return grid;
}

// Renders the tiles that cover the target, one at a time, and hands each with its origin (bitmap coordinates,
// origin bottom left) to `draw`.
template <typename Draw>
void forEachTile(VDCanvas& canvas, const VDTemplate& renderTemplate, double scale, const gfx::Rect& targetRect,
                 Draw&& draw) {
    // Tiles keep their full size at the edges of the target and can reach past it, so `draw` has
    // to cope with the excess. An exception from rendering ends the loop and leaves the earlier
    // tiles drawn.
    const TileGrid grid = tileGridForRect(targetRect);
    int tileNumber = 0;
    for (std::int64_t row = 0; row < grid.rows; ++row) {
        for (std::int64_t column = 0; column < grid.columns; ++column) {
            EXLogVerbose("Drawing update tile: %d", tileNumber++);
            const std::int64_t x = grid.x + kTileSize * column, y = grid.y + kTileSize * row;
            // The tile is a temporary, released after `draw` returns unless `draw` keeps a
            // reference, so the loop itself holds one tile at a time.
            draw(canvas.createTileImageUsingTemplate(renderTemplate, scale, {double(x), double(y)}), x, y);
        }
    }
}

// The four layouts of a rendered page, as the offsets of their components in a pixel (-1: none).
enum class PageLayout { RGBNoAlpha, RGBAlpha, Grey, GreyAlpha };

// The result has to agree with the real format of the bitmap, because the compositing loops take
// their byte offsets from it alone.
PageLayout pageLayout(bool grey, bool transparency) {
    if (grey) {
        return transparency ? PageLayout::GreyAlpha : PageLayout::Grey;
    }
    return transparency ? PageLayout::RGBAlpha : PageLayout::RGBNoAlpha;
}

// Writes a premultiplied RGBA tile (rows top first) into the page bitmap at (x0, y0) from the bottom left, clipped
// to the bitmap: replacing the pixels, or composited over them. A layout without alpha keeps the colour itself.
// The layout is a template argument so that each of the eight loops is compiled on its own.
template <int Step, int Red, int Grey, int Alpha, bool Over>
void compositeTileAs(gfx::Bitmap& page, const gfx::Bitmap& tile, std::int64_t x0, std::int64_t y0) {
    // Signed copies, so that comparisons with a negative tile origin work.
    const auto W = std::int64_t(page.width()), H = std::int64_t(page.height());
    // The horizontal clip is worked out once for all rows. With x0 = 1024 and a page 1300 wide, x
    // runs from 1024 to 1299, and 276 of the 512 pixels are written.
    const std::int64_t xBegin = std::max<std::int64_t>(x0, 0), xEnd = std::min<std::int64_t>(x0 + kTileSize, W);
    for (std::int64_t r = 0; r < kTileSize; ++r) {
        // Row 0 of the tile is its top, which lies 511 above y0. With y0 = 512 and a page 600
        // high, rows 0 to 423 fall above the page and are skipped; row 424 gives 599, the top line
        // of the page.
        const std::int64_t yFromBottom = y0 + kTileSize - 1 - r;
        if (yFromBottom < 0 || yFromBottom >= H) {
            continue;
        }
        // The page is stored top row first as well, so the distance from the bottom is turned
        // round: 0 selects the last row, H - 1.
        std::uint8_t* out = page.mutableBytes() + std::size_t(H - 1 - yFromBottom) * page.bytesPerRow();
        const std::uint8_t* in = tile.row(std::size_t(r));
        for (std::int64_t x = xBegin; x < xEnd; ++x) {
            const std::uint8_t* src = in + 4 * (x - x0);
            std::uint8_t* dst = out + std::size_t(x) * Step;
            int c[4] = {src[0], src[1], src[2], src[3]};
            // An opaque source pixel hides what lies below it, so the blend is skipped and the
            // page need not be read.
            if (Over && c[3] < 255) {
                int d[4];
                // The single grey value stands in for all three colours, so one blend formula
                // serves both kinds of page.
                if constexpr (Grey >= 0) {
                    d[0] = d[1] = d[2] = dst[Grey];
                } else {
                    d[0] = dst[Red], d[1] = dst[Red + 1], d[2] = dst[Red + 2];
                }
                // A page without alpha counts as opaque. The blend below then always brings c[3]
                // to 255, which keeps the division by alpha further down from running on blended
                // pixels. The inner conditional keeps a negative index out of the expression.
                d[3] = Alpha >= 0 ? dst[Alpha < 0 ? 0 : Alpha] : 255;
                for (int k = 0; k < 4; ++k) {
                    // Source-over for premultiplied colour, with 127 added to round to nearest.
                    // Colour 64 at alpha 128 over white gives 64 + (255 * 127 + 127) / 255 = 64 +
                    // 127 = 191. The sum stays within 255 as long as the tile's colour does not
                    // exceed its alpha.
                    c[k] += (d[k] * (255 - src[3]) + 127) / 255;
                }
            }
            // Reached only when replacing pixels on a page without alpha: the premultiplied colour
            // is divided by its alpha to get the full colour back. Colour 64 at alpha 128 becomes
            // (64 * 255 + 64) / 128 = 128. Alpha 0 is left out because it would divide by zero.
            if (Alpha < 0 && c[3] > 0 && c[3] < 255) {
                for (int k = 0; k < 3; ++k) {
                    c[k] = std::min(255, (c[k] * 255 + c[3] / 2) / c[3]);
                }
            }
            if constexpr (Grey >= 0) {
                // Luma weights that add up to 1000, with 500 added for rounding; pure red gives
                // (76245 + 500) / 1000 = 76. On a page with alpha the inputs are premultiplied, so
                // the stored grey is premultiplied too.
                dst[Grey] = std::uint8_t((299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000);
            } else {
                dst[Red] = std::uint8_t(c[0]), dst[Red + 1] = std::uint8_t(c[1]), dst[Red + 2] = std::uint8_t(c[2]);
            }
            if constexpr (Alpha >= 0) {
                dst[Alpha] = std::uint8_t(std::min(255, c[3]));
            }
        }
    }
}

// Turns the run-time layout and mode into one of the compiled loops. Nothing here compares
// `layout` with the bitmap, so a mismatch would write to the wrong bytes.
void compositeTile(gfx::Bitmap& page, PageLayout layout, const gfx::Bitmap& tile, std::int64_t x0, std::int64_t y0,
                   bool over) {
    // Pixels of the RGB layouts are A (or an unused byte), R, G, B; of the grey ones A, G or G alone.
    switch (layout) {
    // With no alpha offset, byte 0 of each pixel is never written and keeps whatever the bitmap
    // held.
    case PageLayout::RGBNoAlpha:
        return over ? compositeTileAs<4, 1, -1, -1, true>(page, tile, x0, y0)
                    : compositeTileAs<4, 1, -1, -1, false>(page, tile, x0, y0);
    case PageLayout::RGBAlpha:
        return over ? compositeTileAs<4, 1, -1, 0, true>(page, tile, x0, y0)
                    : compositeTileAs<4, 1, -1, 0, false>(page, tile, x0, y0);
    case PageLayout::Grey:
        return over ? compositeTileAs<1, -1, 0, -1, true>(page, tile, x0, y0)
                    : compositeTileAs<1, -1, 0, -1, false>(page, tile, x0, y0);
    case PageLayout::GreyAlpha:
        return over ? compositeTileAs<2, -1, 1, 0, true>(page, tile, x0, y0)
                    : compositeTileAs<2, -1, 1, 0, false>(page, tile, x0, y0);
    }
}

// Replaces the contents of `data` with the whole file. An empty file counts as success, and
// `error` is set only on failure.
bool readFile(const std::filesystem::path& path, fnd::Data& data, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path.string();
        return false;
    }
    // Stream buffer iterators pass every byte through, where formatted input would skip white
    // space.
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + path.string();
        return false;
    }
    return true;
}

// Removes a temporary file; logs what stays behind, the message followed by the error.
void removeTemporaryFile(const std::filesystem::path& path, const char* message) {
    // With an error code the call reports failure instead of throwing, and a file that does not
    // exist is not an error. A failed removal is therefore logged and the export goes on.
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) {
        EXLogError("%s%s", message, error.message().c_str());
    }
}

} // namespace

std::optional<std::string> UTIForImageFileFormat(std::int64_t format) {
    switch (format) {
    case VDImageFileFormatJPEG:
        return std::string(gfx::kUTTypeJPEG);
    case VDImageFileFormatPNG:
        return std::string(gfx::kUTTypePNG);
    case VDImageFileFormatTIFF:
        return std::string(gfx::kUTTypeTIFF);
    // Both PDF formats share one type, since they differ only in how the page image inside is
    // encoded.
    case VDImageFileFormatPDF:
    case VDImageFileFormatPDFGroup4:
        return std::string(kUTTypePDF);
    // The export takes the empty result as its sign to refuse the format before anything is
    // rendered.
    default:
        return std::nullopt;
    }
}

// Gives the page size in whole pixels at the given resolution. Format 1 at 300 dpi has k = 11.811,
// so 210 mm becomes 2480 and 297 mm becomes 3508; landscape returns 3508 x 2480.
gfx::Size VDCanvas::containerSizeForPageFormat(std::int64_t pageFormat, bool landscape, float dpi) {
    // These sizes serve unknown formats, and each case overrides only what differs: format 2 keeps
    // the height of 279.
    float widthMM = 210, heightMM = 279;
    switch (pageFormat) {
    case 1:
        heightMM = 297;
        break;
    case 2:
        widthMM = 216;
        break;
    case 3:
        widthMM = 130, heightMM = 210;
        break;
    case 4:
        widthMM = 190, heightMM = 250;
        break;
    default:
        break;
    }
    // Pixels per millimetre: the factor is 1 / 25.4, the inches in a millimetre.
    const auto k = float(double(dpi) * 0.03937007874015748);
    const float w = std::round(k * widthMM), h = std::round(k * heightMM);
    return landscape ? gfx::Size{h, w} : gfx::Size{w, h};
}

gfx::ImageRef VDCanvas::createTileImageUsingTemplate(const VDTemplate& renderTemplate, double scale,
                                                     gfx::Point offset) {
    // Shared ownership lets the finished image keep the buffer alive without copying it.
    auto pixels = std::make_shared<fnd::Data>(std::size_t(kTileSize * kTileSize * 4));
    std::exception_ptr failure;
    // The context queue does not carry exceptions: the draw's own is taken back to this thread.
    performSyncOperationInContext([&] {
        try {
            // Thrown inside the try block so that it leaves the context queue by the same route as
            // a drawing error.
            if (!framebuffer_) {
                throw fnd::Exception(fnd::kInternalInconsistencyException, "self.framebuffer == nil");
            }
            framebuffer_->bind();
            glViewport(0, 0, GLsizei(kTileSize), GLsizei(kTileSize));
            drawTemplate(renderTemplate, VDCanvasDrawOptions{scale, offset, {}, true, 1});
            // A row is 512 * 4 = 2048 bytes, a multiple of 4, so this alignment adds no padding
            // and the rows fill the buffer exactly.
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            // Reads from the framebuffer bound above, so it has to stay in the same block as the
            // drawing and after it.
            glReadPixels(0, 0, GLsizei(kTileSize), GLsizei(kTileSize), GL_RGBA, GL_UNSIGNED_BYTE, pixels->data());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // Comes before the buffer is wrapped, so a tile whose drawing failed is never returned.
    if (failure) {
        std::rethrow_exception(failure);
    }
    // Fetched before `pixels` is moved from: the order in which call arguments are evaluated is
    // not fixed, so asking for the pointer inside the call could find it already empty.
    const std::uint8_t* bytes = pixels->data();
    return gfx::Bitmap::wrap(std::move(pixels), bytes, std::size_t(kTileSize), std::size_t(kTileSize), 32,
                             std::size_t(kTileSize * 4), gfx::kAlphaPremultipliedLast,
                             CGColorSpaceGetDeviceRGB_MorvBase());
}

void VDCanvas::drawTiledIntoBitmapContext(gfx::Context& context, const VDTemplate& renderTemplate, double scale,
                                          const gfx::Rect& targetRect) {
    forEachTile(*this, renderTemplate, scale, targetRect,
                [&](const gfx::ImageRef& tile, std::int64_t x, std::int64_t y) {
                    context.drawImage(gfx::Rect(double(x), double(y), double(kTileSize), double(kTileSize)), tile);
                });
}

// Composites over the bytes already there, so the caller has to fill the buffer first. Whole tiles
// are drawn, clipped to the buffer but not to the target: a target 100 wide at x 0 in a buffer 600
// wide touches 512 columns.
void VDCanvas::drawTiledIntoBitmapContext(std::uint8_t* grey, std::size_t width, std::size_t height,
                                          std::size_t bytesPerRow, const VDTemplate& renderTemplate, double scale,
                                          const gfx::Rect& targetRect) {
    // The ink bytes are drawn into in place, through a bitmap over them.
    auto page = gfx::Bitmap::wrap(nullptr, grey, width, height, 8, bytesPerRow, gfx::kAlphaNone,
                                  CGColorSpaceGetDeviceGray_MorvBase());
    if (!page) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "bitmap == nil");
    }
    // Grey without alpha matches the 8 bits per pixel of the wrapped buffer.
    const PageLayout layout = pageLayout(true, false);
    forEachTile(*this, renderTemplate, scale, targetRect,
                [&](const gfx::ImageRef& tile, std::int64_t x, std::int64_t y) {
                    compositeTile(*page, layout, *tile, x, y, true);
                });
}

// Sizes the page as the canvas times the scale, truncated to whole pixels. It throws when no
// bitmap can be made, so callers that must not see an exception have to check the size first.
gfx::ImageRef VDCanvas::createImageUsingTemplate(const VDTemplate& renderTemplate, const fnd::Dictionary& options) {
    // The scale goes through float, and the export's size check repeats this so that both arrive
    // at the same pixel size.
    const auto scale = double(float(numberOption(options, VDImageOptionRenderingScale, 1.0)));
    const bool grey = ex_numberBoolForKey(options, VDImageOptionForceGrayLevels);
    const bool transparency = ex_numberBoolForKey(options, VDImageOptionHasTransparency);
    const double scaledWidth = scale * double(width_), scaledHeight = scale * double(height_);
    const auto W = std::isfinite(scaledWidth) && scaledWidth > 0 ? std::uint64_t(scaledWidth) : 0;
    const auto H = std::isfinite(scaledHeight) && scaledHeight > 0 ? std::uint64_t(scaledHeight) : 0;

    // Bits per pixel, alpha info and colour space have to describe the same layout that pageLayout
    // picks from the same two flags further down.
    std::size_t bitsPerPixel = 32;
    std::uint32_t info = gfx::kAlphaNoneSkipFirst;
    gfx::ColorSpaceRef space = CGColorSpaceGetDeviceRGB_MorvBase();
    if (grey) {
        space = CGColorSpaceGetDeviceGray_MorvBase();
        bitsPerPixel = transparency ? 16 : 8;
        info = transparency ? gfx::kAlphaPremultipliedFirst : gfx::kAlphaNone;
    } else if (transparency) {
        info = gfx::kAlphaPremultipliedFirst;
    }
    // The tiles go straight into the bitmap in its own layout: the page needs no second copy of itself.
    std::shared_ptr<gfx::Bitmap> page;
    // A zero side, which also stands for a scale that is not finite or not positive, and a side
    // beyond 32 bits leave `page` empty and end in the same exception as a failed allocation.
    if (W > 0 && H > 0 && W <= std::uint64_t(INT32_MAX) && H <= std::uint64_t(INT32_MAX)) {
        page = gfx::Bitmap::create(W, H, bitsPerPixel, info, space);
    }
    if (!page) {
        throw fnd::Exception(fnd::kInternalInconsistencyException, "context == nil");
    }
    // A transparent template is composited over white unless the alpha is kept; otherwise the tiles replace.
    const bool over = !transparency && renderTemplate.usesTransparency();
    // Setting every byte to 255 makes white in both layouts without alpha, the only ones that get
    // here. In replacing mode no fill is needed for the colours, since the tiles cover the whole
    // page.
    if (over) {
        std::memset(page->mutableBytes(), 255, page->bytesPerRow() * page->height());
    }
    const PageLayout layout = pageLayout(grey, transparency);
    forEachTile(*this, renderTemplate, scale, gfx::Rect(0, 0, double(W), double(H)),
                [&](const gfx::ImageRef& tile, std::int64_t x, std::int64_t y) {
                    compositeTile(*page, layout, *tile, x, y, over);
                });
    return page;
}

namespace {

// The export, calling `rendered` with the page's bitmap once it is drawn and before it is encoded.
std::optional<fnd::Data> exportImageData(VDCanvas& canvas, const VDTemplate& renderTemplate, std::int64_t fileFormat,
                                         const fnd::Dictionary& options,
                                         const std::function<void(const gfx::ImageRef&)>& rendered) {
    const auto uti = ::UTIForImageFileFormat(fileFormat);
    if (!uti) {
        EXLogError("Could not create image data, error: unknown file format %lld", (long long)fileFormat);
        return std::nullopt;
    }
    // A fresh UUID in each name keeps exports that run at the same time from writing to the same
    // file.
    const std::filesystem::path output =
        ex_temporaryDirectoryURL() / (ex_stringWithNewUUID() + "." + ex_preferredExtensionForUTI(*uti).value_or(""));

    const auto compression = float(numberOption(options, VDExportOptionCompression, 0.9));
    const auto pageFormat = std::int64_t(numberOption(options, VDExportOptionPageFormat, 0));
    const auto dpi = float(numberOption(options, VDExportOptionDPI, 300));
    // The resolution scales the container and later divides the pixel size of the PDF page, so
    // zero or a value that is not finite has to stop here.
    if (!std::isfinite(dpi) || dpi <= 0) {
        EXLogError("Could not create image data, error: the resolution %g dpi is not positive", double(dpi));
        return std::nullopt;
    }
    const double scale = canvas.renderingScaleForContainerSize(
        VDCanvas::containerSizeForPageFormat(pageFormat, canvas.isLandscape(), dpi));

    // A copy, so the caller's options stay as they are. The entries set below override the
    // caller's; a request for grey levels still passes through for the other formats.
    fnd::Dictionary imageOptions = options;
    imageOptions[VDImageOptionHasTransparency] = renderTemplate.usesTransparency();
    // Group 4 coding stores one bit per pixel, so the page is rendered as plain grey with no
    // alpha.
    if (fileFormat == VDImageFileFormatPDFGroup4) {
        imageOptions[VDImageOptionForceGrayLevels] = true;
        imageOptions[VDImageOptionHasTransparency] = false;
    } else if (fileFormat == VDImageFileFormatJPEG) {
        // JPEG has no alpha channel. With the flag off, a transparent template is composited over
        // white during rendering.
        imageOptions[VDImageOptionHasTransparency] = false;
    }
    imageOptions[VDImageOptionRenderingScale] = scale;
    imageOptions[VDExportOptionCompression] = double(compression);
    imageOptions[VDExportOptionDPI] = double(dpi);

    // The export runs on background threads: a page too large to allocate is refused here, not raised.
    const double renderedScale = double(float(scale));
    // Repeats the truncation in createImageUsingTemplate: a width of 1001 at scale 2.5 gives 2502
    // in both places. The two have to change together.
    const double renderedWidth = std::trunc(renderedScale * double(canvas.width()));
    const double renderedHeight = std::trunc(renderedScale * double(canvas.height()));
    const auto limit = double(kVDCanvasMaximumRenderedSide);
    // Written as a negated range test so that NaN, which fails every comparison, is refused as
    // well.
    if (!(renderedWidth >= 1 && renderedHeight >= 1 && renderedWidth <= limit && renderedHeight <= limit)) {
        EXLogError("Could not create image data, error: the rendered page of %g x %g pixels is outside 1 to %g",
                   renderedWidth, renderedHeight, limit);
        return std::nullopt;
    }

    // An exception from rendering passes through to the caller. No temporary file has been written
    // at this point, so none is left behind.
    gfx::ImageRef image = canvas.createImageUsingTemplate(renderTemplate, imageOptions);
    if (rendered) {
        rendered(image);
    }
    const fnd::Dictionary properties{{gfx::kImagePropertyDPIWidth, double(dpi)},
                                     {gfx::kImagePropertyDPIHeight, double(dpi)}};

    // Relies on the bitmap formats being numbered before the PDF ones. The writer's result is not
    // used; an output file that is absent shows up when it is read back below.
    if (fileFormat <= VDImageFileFormatTIFF) {
        (void)CGImageWriteToURL_MorvBase(image, output.string(), *uti, properties, compression);
    } else {
        std::string intermediateType = gfx::kUTTypeTIFF;
        // A transparent template goes through PNG because JPEG would lose its alpha.
        if (fileFormat == VDImageFileFormatPDF) {
            intermediateType = renderTemplate.usesTransparency() ? gfx::kUTTypePNG : gfx::kUTTypeJPEG;
        }
        const std::filesystem::path intermediate =
            ex_temporaryDirectoryURL() /
            (ex_stringWithNewUUID() + "." + ex_preferredExtensionForUTI(intermediateType).value_or(""));
        if (fileFormat == VDImageFileFormatPDFGroup4) {
            (void)CGImageWriteGroup4TIFFToURL_MorvBase(image, intermediate.string(), properties);
        } else {
            (void)CGImageWriteToURL_MorvBase(image, intermediate.string(), intermediateType, properties, compression);
        }
        // Gives up this function's hold on the page bitmap before the encoded file is loaded and
        // the PDF is built, to keep peak memory down.
        image.reset();

        const double pixelWidth = std::round(double(canvas.width()) * scale),
                     pixelHeight = std::round(double(canvas.height()) * scale);
        // PDF sizes are in points, 72 to the inch: 2480 pixels at 300 dpi make 595.2 points.
        const gfx::Size pageSize{pixelWidth / double(dpi) * 72.0, pixelHeight / double(dpi) * 72.0};
        // A missing or undecodable intermediate would make a blank page: that is a failure, not a PDF.
        fnd::Data intermediateData;
        std::string error;
        bool drawn = readFile(intermediate, intermediateData, error);
        if (drawn) {
            auto pdf = gfx::PDFContext::create(output.string(), pageSize, &error);
            // The steps run left to right and stop at the first failure. Closing is part of the
            // test, so a document that cannot be finished counts as failed.
            drawn =
                pdf && pdf->drawImageDataFillingPage(intermediateData, intermediateType, &error) && pdf->close(&error);
        }
        // Runs whether or not the drawing worked, so the intermediate goes away on both paths.
        removeTemporaryFile(intermediate, "Error while deleting compressed image data, error: ");
        if (!drawn) {
            EXLogError("Could not create image data, error: %s", error.c_str());
            // The output may not exist yet and the real cause is already logged, so an error from
            // this removal is dropped.
            std::error_code ignored;
            std::filesystem::remove(output, ignored);
            return std::nullopt;
        }
    }

    fnd::Data data;
    std::string error;
    if (!readFile(output, data, error)) {
        EXLogError("Could not create image data, error: %s", error.c_str());
        return std::nullopt;
    }
    // Safe to delete only now that the bytes are in memory; `data` does not depend on the file.
    removeTemporaryFile(output, "Error while deleting memmapped image data, error: ");
    return data;
}

} // namespace

std::optional<fnd::Data> VDCanvas::imageDataUsingTemplate(const VDTemplate& renderTemplate, std::int64_t fileFormat,
                                                          const fnd::Dictionary& options) {
    // The null callback makes an empty function, which the export tests for and skips.
    return exportImageData(*this, renderTemplate, fileFormat, options, nullptr);
}

// Reduces the rendered page on another thread while this one encodes it, so the preview needs no
// second rendering and no decoding of the result.
VDExportedImageData VDCanvasImageDataWithPreview(VDCanvas& canvas, const VDTemplate& renderTemplate,
                                                 std::int64_t fileFormat, const fnd::Dictionary& options,
                                                 std::size_t previewSide) {
    // Declared outside the callback so that it outlives it. If the export throws after the task
    // has started, destroying this future waits for the task to end.
    std::future<gfx::ImageRef> reduction;
    // PDF formats start no reduction, so their preview stays unset.
    const bool bitmapFormat = fileFormat >= VDImageFileFormatJPEG && fileFormat <= VDImageFileFormatTIFF;
    VDExportedImageData result;
    result.data = exportImageData(canvas, renderTemplate, fileFormat, options, [&](const gfx::ImageRef& image) {
        if (bitmapFormat && image) {
            // Captures by value: the task can run on after the callback returns, and its own
            // reference keeps the bitmap alive until the reduction is done.
            reduction =
                std::async(std::launch::async, [image, previewSide] { return VDReducedImage(image, previewSide); });
        }
    });
    // The future is valid only if the callback started a task, which an export refused before
    // rendering never does.
    if (reduction.valid()) {
        // Waits for the reduction and rethrows any exception from it. The preview is kept only
        // when the export produced data, so a failed export returns neither.
        gfx::ImageRef preview = reduction.get();
        if (result.data) {
            result.preview = std::move(preview);
        }
    }
    return result;
}
