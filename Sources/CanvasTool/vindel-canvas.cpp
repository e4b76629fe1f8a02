// vindel-canvas: the canvas's rendering from the command line, on an ink page (a PNG the road made, or any
// picture, drawn into an 8-bit grey page).
//
//   vindel-canvas components PAGE --out DIR
//       renders every draw component alone over a 512 x 512 crop of the page, at scale 1 and at scale 4, into
//       DIR/components/<name>.png, and a labelled contact sheet of them all into DIR/components.png.
//   vindel-canvas export PAGE --component NAME --format jpeg|png|tiff|pdf|pdf-g4 [--page-format N] [--dpi D]
//                 --out FILE
//       exports the page through a one-layer template of the component.
//   vindel-canvas replay SCRIPT (--page PNG | --size WxH) --out PNG [--frames DIR] [--svg FILE] [--check-undo]
//       plays an editing script on the page (vindel-canvas-replay.cpp).
//   vindel-canvas styles PAGE [--style NAME] [--set PREFIX.NAME=VALUE ...] [--reset] [--out DIR] [--scale S]
//       the page in the canvas styles, as files or in a window (vindel-canvas-styles.cpp). `export` takes
//       --style NAME in place of --component to export through a style's template.
//   vindel-canvas draw PAGE [--style NAME] [--out PNG]
//       the page in the canvas view in a window, to draw on (vindel-canvas-draw.cpp).
//
// Exits 0 on success; otherwise prints the cause and exits 1 (2 for a command line it does not understand).
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Foundation/AtomicFileWriter.h"
#include "Foundation/Error.h"
#include "Graphics/Context.h"
#include "Graphics/ImageIO.h"
#include "ImageIO.h"
#include "VDCanvas+Drawing.h"
#include "VDCanvas.h"
#include "vindel-canvas-tools.h"

namespace {

namespace P = VDTemplateLayerParameter;
namespace fs = std::filesystem;

// Returns the exit code as well as printing, so a caller can leave with one return statement.
int usage() {
    std::fprintf(stderr, "usage: vindel-canvas components PAGE --out DIR\n"
                         "       vindel-canvas export PAGE --component NAME --format jpeg|png|tiff|pdf|pdf-g4 "
                         "[--page-format N] [--dpi D] --out FILE\n"
                         "       vindel-canvas replay SCRIPT (--page PNG | --size WxH) --out PNG [--frames DIR] "
                         "[--svg FILE] [--check-undo]\n"
                         "       vindel-canvas styles PAGE [--style NAME] [--set PREFIX.NAME=VALUE ...] [--reset] "
                         "[--out DIR] [--scale S] [--width W] [--screens DIR]\n"
                         "       vindel-canvas draw PAGE [--style NAME] [--out PNG]\n");
    return 2;
}

GLValueRef rgba(float r, float g, float b, float a) {
    return GLValue::vectorWithFloats(r, g, b, a);
}

// Parameters that show what each component does: red ink on white, the styles' textures, a visible pixel size,
// border and shadow offset, blue grid lines. `lineX` places the single vertical lines inside the crop and
// `lineCorner` the corner of the page border.
VDTemplateParameters tellingParameters(const std::string& name, double lineX, gfx::Point lineCorner) {
    // Names without a branch below keep this red on white. Branches that index p add to the pair,
    // while those that assign p drop it: Shadow ends with a stroke colour and an offset but no
    // background colour.
    VDTemplateParameters p{{P::strokeColor, rgba(0.85f, 0.08f, 0.08f, 1)}, {P::backgroundColor, rgba(1, 1, 1, 1)}};
    const GLValueRef blue = rgba(0.15f, 0.35f, 0.9f, 1);
    if (name == "Background Image" || name == "Extended Background Image") {
        p = {{P::textureAName, std::string("paper2")}, {P::textureAGravity, std::int64_t(VDTextureGravityTile)}};
    } else if (name == "Shadow") {
        p = {{P::strokeColor, rgba(0.1f, 0.1f, 0.1f, 0.6f)}, {P::textureOffset, gfx::Point{6, -6}}};
    } else if (name == "Bordered Image") {
        p[P::borderColor] = rgba(0.2f, 0.55f, 1, 1);
        p[P::borderWidth] = 0.6;
    } else if (name == "Colored Selection") {
        p[P::maskColor] = rgba(1, 0.85f, 0.2f, 1);
    } else if (name == "Letterpress") {
        p[P::backgroundColor] = rgba(0.93f, 0.9f, 0.85f, 1);
        p[P::textureAName] = std::string("paper2");
        p[P::textureAGravity] = std::int64_t(VDTextureGravityTile);
        p[P::strokeEmboss] = 0.5;
    } else if (name == "Paper") {
        p[P::backgroundColor] = rgba(0.96f, 0.94f, 0.9f, 1);
        p[P::textureAName] = std::string("paper2");
        p[P::textureBName] = std::string("noise");
        p[P::textureAGravity] = std::int64_t(VDTextureGravityTile);
        p[P::textureBGravity] = std::int64_t(VDTextureGravityTile);
    } else if (name == "Blackboard") {
        p = {{P::strokeColor, rgba(0.95f, 0.95f, 0.9f, 1)},
             {P::backgroundColor, rgba(0, 0, 0, 0)},
             {P::textureAName, std::string("blackboard1")},
             {P::textureBName, std::string("noise")},
             {P::textureAGravity, std::int64_t(VDTextureGravityFill)},
             {P::textureBGravity, std::int64_t(VDTextureGravityTile)}};
    } else if (name == "Pixel") {
        p[P::pixellateScale] = std::int64_t(8);
    } else if (name == "Texture Image") {
        p[P::textureAName] = std::string("paper2");
        p[P::textureAGravity] = std::int64_t(VDTextureGravityTile);
        p[P::vignetteColor] = rgba(0, 0, 0, 0.6f);
    } else if (name == "Blueprint") {
        p = {{P::strokeColor, rgba(0.95f, 0.97f, 1, 1)},
             {P::backgroundColor, rgba(0.12f, 0.32f, 0.62f, 1)},
             {P::vignetteColor, rgba(0, 0, 0.2f, 0.5f)},
             {P::textureAName, std::string("noise")},
             {P::textureAGravity, std::int64_t(VDTextureGravityTile)}};
    } else if (name == "Transparent Surface") {
        p[P::textureAName] = std::string("transpattern");
        p[P::textureAGravity] = std::int64_t(VDTextureGravityTile);
    } else if (name.find("Grid") != std::string::npos || name.find("Line") != std::string::npos ||
               name == "Colored Border") {
        // The test above matches part of a name, so this branch takes whole families of
        // components. A component with Grid or Line in its name that needs its own values must get
        // its branch higher up, or this one takes it first.
        p = {{P::gridColor, blue}, {P::gridLineWidth, 2.0}};
        if (name.find("Vertical") != std::string::npos) {
            // Only the horizontal position is set. The sheet passes a position inside its crop,
            // and the export passes half the page width.
            p[P::translation] = gfx::Point{lineX, 0};
        } else if (name == "Colored Border") {
            // The border's bottom-left corner moved into the crop, where both pictures show it.
            p[P::translation] = lineCorner;
        }
    }
    return p;
}

// Compares the full name exactly, so case and spaces count. The export asks this before it loads
// the page, which lets a mistyped name fail early.
bool knownComponent(const std::string& name) {
    const auto& catalogue = VDDrawComponentCatalogue();
    return std::any_of(catalogue.begin(), catalogue.end(), [&](const auto& entry) { return entry.name == name; });
}

// The page as a prepared canvas; null with the cause printed.
VDCanvasRef loadPage(const std::string& path) {
    auto source = gfx::ImageSource::createWithPath(path);
    fnd::Error error;
    gfx::ImageRef image = source ? source->createImageAtIndex(0, &error) : nullptr;
    if (!image) {
        // Without a source no decoding was tried and error holds no reason, so the message then
        // ends after the path.
        std::fprintf(stderr, "vindel-canvas: cannot read the page %s%s%s\n", path.c_str(), source ? ": " : "",
                     source ? error.localizedDescription().c_str() : "");
        return nullptr;
    }
    auto canvas = VDCanvas::create();
    if (!canvas->prepareWithInputImage(image, {}, &error)) {
        std::fprintf(stderr, "vindel-canvas: cannot prepare the page %s: %s\n", path.c_str(),
                     error.localizedDescription().c_str());
        return nullptr;
    }
    return canvas;
}

// Turns a component name into a file name stem: "Extended Background Image" becomes
// "extended-background-image". Names that differ only in case or punctuation would give the same
// stem, and the later pictures would replace the earlier ones.
std::string fileNameForComponent(std::string name) {
    for (char& c : name) {
        // The casts matter because isalnum and tolower are undefined for negative values, which a
        // plain char can hold for bytes above 127.
        c = std::isalnum(static_cast<unsigned char>(c)) ? char(std::tolower(static_cast<unsigned char>(c))) : '-';
    }
    // Only neighbouring dashes count as equal, so "a (b)" goes from "a--b-" to "a-b-", while the
    // double t in Letterpress stays. The loop below then drops the dash at the end.
    name.erase(std::unique(name.begin(), name.end(), [](char a, char b) { return a == '-' && b == '-'; }), name.end());
    while (!name.empty() && name.back() == '-') {
        name.pop_back();
    }
    return name;
}

// The 512 x 512 crop (bitmap coordinates, origin bottom left) around the middle of the page's ink.
gfx::Point cropOrigin(const VDCanvas& canvas) {
    const auto& bitmap = canvas.bitmapData();
    const std::uint64_t W = canvas.width(), H = canvas.height();
    double sumX = 0, sumY = 0, count = 0;
    // Looks at every second pixel of every second row, a quarter of the page, which is enough for
    // an average position. Rows count from the top here.
    for (std::uint64_t y = 0; y < H; y += 2) {
        for (std::uint64_t x = 0; x < W; x += 2) {
            if (bitmap[y * W + x] < 128) {
                sumX += double(x), sumY += double(y), count += 1;
            }
        }
    }
    // A page with no pixel darker than 128 has no average, so its own middle is used, which also
    // avoids dividing by zero.
    const double cx = count > 0 ? sumX / count : double(W) / 2, cyTop = count > 0 ? sumY / count : double(H) / 2;
    // Keeps the crop on the page: with W = 1000 and cx = 900 the start would be 644 and is held at
    // 488. On a page narrower than 512 the inner max makes the upper bound 0, since clamp needs a
    // range that is not reversed.
    const double x = std::clamp(cx - 256, 0.0, std::max(0.0, double(W) - 512));
    // Flips the row average to a bottom-left origin. With H = 1400 and cyTop = 300 the result is
    // 844, so the crop spans 844 to 1356 from the bottom, which is rows 44 to 556 from the top,
    // with 300 in the middle.
    const double y = std::clamp(double(H) - cyTop - 256, 0.0, std::max(0.0, double(H) - 512));
    return {std::floor(x), std::floor(y)};
}

// Paints the image scaled into the square, over a checker that shows where it is transparent.
void paintCell(cairo_t* cr, const gfx::ImageRef& image, double x, double y, double side) {
    cairo_save(cr);
    cairo_rectangle(cr, x, y, side, side);
    cairo_clip(cr);
    // One square more than fits, so that the remainder is covered too: a side of 220 gives 19
    // squares, 228 units, and the clip cuts off the last 8.
    for (int row = 0; row < int(side / 12) + 1; ++row) {
        for (int column = 0; column < int(side / 12) + 1; ++column) {
            const double shade = (row + column) % 2 ? 0.86 : 0.97;
            cairo_set_source_rgb(cr, shade, shade, shade);
            cairo_rectangle(cr, x + column * 12, y + row * 12, 12, 12);
            cairo_fill(cr);
        }
    }
    // The image must not be null here. Width and height are fitted separately, so a picture that
    // is not square would be stretched. The call moves and scales the context, and the surrounding
    // save and restore keep that from the next cell.
    vindelCanvasPaintImage(cr, image, x, y, side / double(image->width()), side / double(image->height()));
    cairo_restore(cr);
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    cairo_set_line_width(cr, 1);
    // After the restore this is in sheet coordinates again. The half-unit inset puts the one-unit
    // line on whole pixels inside the square, given a whole x and y.
    cairo_rectangle(cr, x + 0.5, y + 0.5, side - 1, side - 1);
    cairo_stroke(cr);
}

// Writes each component's two pictures as soon as they are rendered and keeps them in memory for
// the sheet, which comes last. A failure ends the run at once: files already written stay, and the
// sheet is not written.
int components(const std::string& pagePath, const fs::path& outDir) {
    auto canvas = loadPage(pagePath);
    if (!canvas) {
        return 1;
    }
    std::error_code error;
    // Makes outDir as well when it is missing. A directory that already exists is not an error.
    fs::create_directories(outDir / "components", error);
    if (error) {
        std::fprintf(stderr, "vindel-canvas: cannot make %s: %s\n", (outDir / "components").c_str(),
                     error.message().c_str());
        return 1;
    }
    // One crop serves all components, so their pictures show the same piece of the page and can be
    // compared.
    const gfx::Point crop = cropOrigin(*canvas);
    struct Rendered {
        std::string name;
        gfx::ImageRef scale1, scale4;
    };
    std::vector<Rendered> rendered;
    for (const auto& entry : VDDrawComponentCatalogue()) {
        // The line and corner positions lie 199 and 200 units into the crop. The scale 4 picture
        // covers units 192 to 320 of it, so they fall inside both pictures; values outside that
        // range would be lost from the larger one.
        auto t = VDTemplate::templateWithLayers({VDTemplateLayer::templateLayerWithComponentName(
            entry.name, tellingParameters(entry.name, crop.x + 200 - 1, {crop.x + 200, crop.y + 200}),
            VDTemplateLayerBlendModeCopy)});
        Rendered r{entry.name, nullptr, nullptr};
        try {
            // The origin is given in pixels of the scaled page, which is why the call for scale 4
            // multiplies it: with crop.x = 100 the tile starts at 4 * 292 = 1168 and its 512
            // pixels cover page columns 292 to 420.
            r.scale1 = canvas->createTileImageUsingTemplate(*t, 1.0, crop);
            // The middle quarter of the crop, four times larger.
            r.scale4 = canvas->createTileImageUsingTemplate(*t, 4.0, {4 * (crop.x + 192), 4 * (crop.y + 192)});
        } catch (const fnd::Exception& exception) {
            std::fprintf(stderr, "vindel-canvas: %s raised %s\n", entry.name.c_str(), exception.reason().c_str());
            return 1;
        }
        const std::string base = fileNameForComponent(entry.name);
        for (const auto& [image, suffix] : {std::pair{r.scale1, "-1x.png"}, std::pair{r.scale4, "-4x.png"}}) {
            const fs::path path = outDir / "components" / (base + suffix);
            // A null image fails here as well, so the entries that reach the sheet have both
            // pictures, as paintCell requires.
            if (!vindelCanvasWritePNG(image, path)) {
                return 1;
            }
        }
        rendered.push_back(std::move(r));
    }

    // The contact sheet: each component at scale 1 and scale 4 side by side under its name.
    constexpr int kColumns = 4, kSide = 220, kGap = 8, kLabel = 26, kMargin = 16;
    // A cell is 448 wide and 246 high: two squares of 220 with a gap of 8, under a label strip of
    // 26.
    constexpr int kCellWidth = 2 * kSide + kGap, kCellHeight = kLabel + kSide;
    // Rounds up so that a part-filled last row counts: 23 components give (23 + 3) / 4 = 6 rows.
    const int rows = (int(rendered.size()) + kColumns - 1) / kColumns;
    const int width = 2 * kMargin + kColumns * kCellWidth + (kColumns - 1) * 3 * kGap;
    // The extra 40 is the strip for the title. Six rows make 32 + 40 + 6 * 246 + 5 * 16 = 1628.
    // The cell positions in the loop below use the same 40 and the same gaps, so these must change
    // together.
    const int height = 2 * kMargin + 40 + rows * kCellHeight + (rows - 1) * 2 * kGap;
    cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(sheet);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    vindelCanvasDrawLabel(cr, "The 23 draw components on the sample page: scale 1 (left) and scale 4 (right)", kMargin,
                          kMargin, 14, false);
    for (std::size_t i = 0; i < rendered.size(); ++i) {
        // For i = 5, the second cell of the second row, x is 16 + 472 = 488 and y is 56 + 262 =
        // 318.
        const double x = kMargin + double(int(i) % kColumns) * (kCellWidth + 3 * kGap);
        const double y = kMargin + 40 + double(int(i) / kColumns) * (kCellHeight + 2 * kGap);
        // Set again for each cell, because paintCell leaves its grey frame colour as the source
        // and the label is drawn in whatever colour is current.
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        vindelCanvasDrawLabel(cr, std::to_string(i + 1) + ". " + rendered[i].name, x, y, 11, false);
        paintCell(cr, rendered[i].scale1, x, y + kLabel, kSide);
        paintCell(cr, rendered[i].scale4, x + kSide + kGap, y + kLabel, kSide);
    }
    // Takes over cr and sheet and destroys them, so all drawing has to be done before this call.
    gfx::ImageRef sheetImage = vindelCanvasSheetImage(cr, sheet);
    const fs::path sheetPath = outDir / "components.png";
    if (!vindelCanvasWritePNG(sheetImage, sheetPath)) {
        return 1;
    }
    std::printf("%zu components of %s (crop at %g, %g) in %s, contact sheet %s\n", rendered.size(), pagePath.c_str(),
                crop.x, crop.y, (outDir / "components").c_str(), sheetPath.c_str());
    return 0;
}

// Checks the options before the page is loaded, and writes the file only once the whole export is
// in memory. Missing options return 2 through usage, a bad value or a failed step returns 1. If
// both a style and a component are given, the style is exported, but the component must still be a
// known one.
int exportPage(const std::string& pagePath, const std::map<std::string, std::string>& options) {
    auto option = [&](const char* key) -> std::optional<std::string> {
        auto it = options.find(key);
        return it == options.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    const auto component = option("--component"), format = option("--format"), out = option("--out"),
               style = option("--style");
    if ((!component && !style) || !format || !out) {
        return usage();
    }
    static const std::map<std::string, std::int64_t> kFormats = {{"jpeg", VDImageFileFormatJPEG},
                                                                 {"png", VDImageFileFormatPNG},
                                                                 {"tiff", VDImageFileFormatTIFF},
                                                                 {"pdf", VDImageFileFormatPDF},
                                                                 {"pdf-g4", VDImageFileFormatPDFGroup4}};
    auto fileFormat = kFormats.find(*format);
    if (fileFormat == kFormats.end()) {
        std::fprintf(stderr, "vindel-canvas: unknown format %s (jpeg, png, tiff, pdf or pdf-g4)\n", format->c_str());
        return 1;
    }
    if (component && !knownComponent(*component)) {
        std::fprintf(stderr, "vindel-canvas: unknown component \"%s\"\n", component->c_str());
        return 1;
    }
    fnd::Dictionary exportOptions;
    try {
        // An option that was not given adds no key at all. The page format goes in as an integer
        // and the resolution as a real number.
        if (auto pageFormat = option("--page-format")) {
            exportOptions[VDExportOptionPageFormat] = std::int64_t(std::stoll(*pageFormat));
        }
        if (auto dpi = option("--dpi")) {
            exportOptions[VDExportOptionDPI] = std::stod(*dpi);
        }
    } catch (const std::exception&) {
        // Reached when the text does not start with a number or the number is out of range, since
        // stoll and stod throw for both.
        std::fprintf(stderr, "vindel-canvas: --page-format takes an integer and --dpi a number\n");
        return 1;
    }
    auto canvas = loadPage(pagePath);
    if (!canvas) {
        return 1;
    }
    // A style's template as the user set it up, or one layer of the component.
    auto t = style ? vindelCanvasStyleTemplate(*style)
                   : VDTemplate::templateWithLayers({VDTemplateLayer::templateLayerWithComponentName(
                         *component, tellingParameters(*component, double(canvas->width()) / 2, {}),
                         VDTemplateLayerBlendModeCopy)});
    // An unknown style has already been reported, with the list of styles, by
    // vindelCanvasStyleTemplate, so nothing is printed here.
    if (!t) {
        return 1;
    }
    std::optional<fnd::Data> data;
    try {
        // The export can fail in two ways, by raising an exception or by returning no data, and
        // each has its own message.
        data = canvas->imageDataUsingTemplate(*t, fileFormat->second, exportOptions);
    } catch (const fnd::Exception& exception) {
        std::fprintf(stderr, "vindel-canvas: the export raised %s\n", exception.reason().c_str());
        return 1;
    }
    if (!data) {
        std::fprintf(stderr, "vindel-canvas: the export failed (see the log above)\n");
        return 1;
    }
    if (!vindelCanvasWriteFileAtomically(*out, *data)) {
        return 1;
    }
    std::printf("%s: %zu bytes, %s of %s through \"%s\"\n", out->c_str(), data->size(), format->c_str(),
                pagePath.c_str(), (style ? *style : *component).c_str());
    return 0;
}

} // namespace

bool vindelCanvasWriteFileAtomically(const fs::path& path, const fnd::Data& data) {
    fnd::AtomicFileWriter writer;
    fnd::Error error;
    // The commit runs only after a successful stage. Both fill the same error, so the message
    // gives the reason of the step that failed.
    if (!writer.stage(path, data, &error) || !writer.commit(nullptr, &error)) {
        std::fprintf(stderr, "vindel-canvas: cannot write %s: %s\n", path.c_str(),
                     error.localizedDescription().c_str());
        return false;
    }
    return true;
}

bool vindelCanvasWritePNG(const gfx::ImageRef& image, const fs::path& path) {
    // A null image takes the same path as a failed encoding, so callers can pass on a renderer's
    // result unchecked. In either case the destination is not touched.
    auto data = image ? CGImageDataWithType_MorvBase(image, gfx::kUTTypePNG, std::nullopt, 1.0) : std::nullopt;
    if (!data) {
        std::fprintf(stderr, "vindel-canvas: cannot encode %s\n", path.c_str());
        return false;
    }
    return vindelCanvasWriteFileAtomically(path, *data);
}

// The point (x, y) is the top left of the text, not its baseline, because Pango places a layout by
// its top left corner. The text is set as plain text, so characters such as & and < appear as they
// are.
void vindelCanvasDrawLabel(cairo_t* cr, const std::string& text, double x, double y, int size, bool bold) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    const std::string description = (bold ? "Sans Bold " : "Sans ") + std::to_string(size);
    PangoFontDescription* font = pango_font_description_from_string(description.c_str());
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text.c_str(), -1);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    // The layout made its own copy of the description, so this one has to be freed separately.
    pango_font_description_free(font);
    g_object_unref(layout);
}

// Changes the context's matrix and does not put it back, so the caller wraps the call in
// cairo_save and cairo_restore. It also paints everything inside the current clip.
void vindelCanvasPaintImage(cairo_t* cr, const gfx::ImageRef& image, double x, double y, double sx, double sy) {
    cairo_surface_t* surface = gfx::createCairoSurface(image);
    // Moving comes before scaling so that x and y stay in the caller's units. In the other order,
    // x = 16 with sx = 0.5 would land at 8.
    cairo_translate(cr, x, y);
    cairo_scale(cr, sx, sy);
    cairo_set_source_surface(cr, surface, 0, 0);
    // The filter belongs to the current source pattern, so it can only be set after the surface
    // has become the source.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    // The context holds its own reference to the surface as its source, so only this function's
    // reference is dropped.
    cairo_surface_destroy(surface);
}

gfx::ImageRef vindelCanvasSheetImage(cairo_t* cr, cairo_surface_t* sheet) {
    cairo_destroy(cr);
    // Completes pending drawing before the pixels are read. The result ignores alpha, which loses
    // nothing on a sheet that was first painted solid white.
    cairo_surface_flush(sheet);
    gfx::ImageRef image =
        gfx::imageFromCairoSurface(sheet, 32, gfx::kAlphaNoneSkipFirst, CGColorSpaceGetDeviceRGB_MorvBase());
    cairo_surface_destroy(sheet);
    return image;
}

// The first three commands parse their own arguments and get them from the word after the command,
// so their argv[0] is the page or script. The other two share the parsing below, which needs a
// page followed by pairs of option and value.
int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "replay") {
        return vindelCanvasReplay(argc - 2, argv + 2);
    }
    if (argc >= 2 && std::string(argv[1]) == "styles") {
        return vindelCanvasStyles(argc - 2, argv + 2);
    }
    if (argc >= 2 && std::string(argv[1]) == "draw") {
        return vindelCanvasDraw(argc - 2, argv + 2);
    }
    if (argc < 3) {
        return usage();
    }
    const std::string command = argv[1], page = argv[2];
    std::map<std::string, std::string> options;
    for (int i = 3; i < argc; ++i) {
        const std::string key = argv[i];
        // Every option here takes a value, so one at the end of the line without its value leads
        // to usage, as does a word that does not begin with two dashes.
        if (key.rfind("--", 0) != 0 || i + 1 >= argc) {
            return usage();
        }
        // Consumes the value too, so the loop moves on by two words. A repeated option keeps its
        // last value. Names are not checked here, as each command looks up the ones it uses.
        options[key] = argv[++i];
    }
    if (command == "components") {
        auto out = options.find("--out");
        return out == options.end() ? usage() : components(page, out->second);
    }
    if (command == "export") {
        return exportPage(page, options);
    }
    return usage();
}
