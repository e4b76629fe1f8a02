// vindel-canvas styles: a page in the canvas styles, written to files or shown in a window.
//
//   vindel-canvas styles PAGE [--style NAME] [--set PREFIX.NAME=VALUE ...] [--reset] [--out DIR] [--scale S]
//                 [--thumbnails DIR] [--width W] [--screens DIR]
//       --set changes a style's setting through its setter (kept in the user defaults, so later runs see it), and
//       --reset returns the style (or, without --style, all eight) to its defaults. With --out the page is written
//       in every style, or only in the named one, to DIR/<prefix>.png at render scale S (default 0.5), and with all
//       eight also a labelled sheet DIR/styles.png; each style's settings are printed. Without --out the page is
//       shown in a window with the style picker under it: a tap on a style switches the page to it, Tab opens and
//       closes the style's settings, whose changes redraw the page at once and are kept; --width W makes the window
//       W points wide (above 700 the wide panels show). With no display that is refused (exit 2), unless the run
//       only changed settings. --thumbnails writes each style's picker picture, DIR/<class name>Thumbnail.png, a
//       crop of the page's top left. --screens renders the picker headless into DIR: the strip, every style's panel
//       in both size classes, the colour picker, the self-drawn swatches and the popup bubble.
//   vindel-canvas export PAGE --style NAME ... exports the page through the style's template (see vindelCanvas-
//       StyleTemplate).
//
// A style name is the class name (VDPaperCanvasStyle) or its key prefix (paper).
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/MainLoop.h"
#include "Foundation/UserDefaults.h"
#include "Graphics/Context.h"
#include "Graphics/ImageIO.h"
#include "ImageIO.h"
#include "UI/SDL/WindowHost.h"
#include "UI/Screen.h"
#include "VDCanvas.h"
#include "VDCanvasStylePickerScreen.h"
#include "VDCanvasStyles.h"
#include "VDCanvasStylesPreviewController.h"
#include "VDStylePickerScreens.h"
#include "vindel-canvas-tools.h"

namespace {

namespace fs = std::filesystem;

int stylesUsage() {
    std::fprintf(stderr, "usage: vindel-canvas styles PAGE [--style NAME] [--set PREFIX.NAME=VALUE ...] [--reset] "
                         "[--out DIR] [--scale S] [--thumbnails DIR] [--width W] [--screens DIR]\n");
    return 2;
}

void listStyles() {
    std::fprintf(stderr, "vindel-canvas: the canvas styles are");
    for (const std::string& name : VDCanvasStyle::offeredStyleClassNames()) {
        std::fprintf(stderr, " %s (%s)", name.c_str(),
                     VDCanvasStyle::styleWithClassName(name)->defaultKeyPrefix().value_or("").c_str());
    }
    std::fprintf(stderr, "\n");
}

// The class name of an offered style named by class name or key prefix; nullopt for any other name.
std::optional<std::string> offeredClassName(const std::string& name) {
    for (const std::string& className : VDCanvasStyle::offeredStyleClassNames()) {
        if (name == className || name == VDCanvasStyle::styleWithClassName(className)->defaultKeyPrefix()) {
            return className;
        }
    }
    return std::nullopt;
}

// The styles read their settings from the user defaults of the sandbox, over the registered defaults.
void registerStyleDefaults() {
    fnd::UserDefaults::standard().registerDefaults(VDCanvasStyle::defaultValuesOfOfferedStyles());
}

VDCanvasRef loadStylePage(const std::string& path) {
    auto source = gfx::ImageSource::createWithPath(path);
    fnd::Error error;
    gfx::ImageRef image = source ? source->createImageAtIndex(0, &error) : nullptr;
    auto canvas = image ? VDCanvas::create() : nullptr;
    if (!canvas || !canvas->prepareWithInputImage(image, {}, &error)) {
        std::fprintf(stderr, "vindel-canvas: cannot use the page %s: %s\n", path.c_str(),
                     error.localizedDescription().c_str());
        return nullptr;
    }
    return canvas;
}

// "strokeWidth=0 gridStyle=1 ..." for the printout.
std::string describeSettings(const VDCanvasStyle& style) {
    std::string text;
    for (const auto& [name, value] : style.styleVariables()) {
        text += (text.empty() ? "" : " ") + name + "=";
        text += value.isString() ? value.stringValue()
                : value.isReal() ? std::to_string(style.doubleParameter(name))
                                 : std::to_string(value.integerValue());
    }
    return text;
}

// Applies "PREFIX.NAME=VALUE" through the style's setter, the value read as the parameter's kind.
bool applySetting(const std::string& setting, std::vector<VDCanvasStyleRef>& styles) {
    const auto dot = setting.find('.'), equals = setting.find('=');
    if (dot == std::string::npos || equals == std::string::npos || equals < dot) {
        std::fprintf(stderr, "vindel-canvas: --set takes PREFIX.NAME=VALUE, as in default.strokeWidth=0.5\n");
        return false;
    }
    const std::string prefix = setting.substr(0, dot), name = setting.substr(dot + 1, equals - dot - 1),
                      text = setting.substr(equals + 1);
    for (const auto& style : styles) {
        if (style->defaultKeyPrefix() != prefix) {
            continue;
        }
        const std::optional<std::string> parameter = VDCanvasStyle::parameterNameForAccessor(name);
        if (!parameter ||
            !style->defaultValues(style->className(), prefix).count(VDCanvasStyle::userDefaultsKey(prefix, name))) {
            std::fprintf(stderr, "vindel-canvas: the %s style has no setting %s\n", prefix.c_str(), name.c_str());
            return false;
        }
        const fnd::Value current = style->valueForStyleAccessor(name);
        fnd::Value value(text);
        try {
            if (current.isInteger()) {
                std::size_t used = 0;
                value = fnd::Value(std::int64_t(std::stoll(text, &used)));
                if (used != text.size()) {
                    throw std::invalid_argument(text);
                }
            } else if (current.isReal()) {
                std::size_t used = 0;
                value = fnd::Value(std::stod(text, &used));
                if (used != text.size()) {
                    throw std::invalid_argument(text);
                }
            }
        } catch (const std::exception&) {
            std::fprintf(stderr, "vindel-canvas: %s.%s takes a number, not \"%s\"\n", prefix.c_str(), name.c_str(),
                         text.c_str());
            return false;
        }
        return style->performStyleSetter(VDCanvasStyle::setterNameForParameter(name), value);
    }
    std::fprintf(stderr, "vindel-canvas: no canvas style has the prefix \"%s\"\n", prefix.c_str());
    listStyles();
    return false;
}

// The eight pictures side by side in two rows of four, each under its number and name, over a checker where
// a style leaves the page transparent.
bool writeSheet(const std::vector<std::pair<std::string, gfx::ImageRef>>& pictures, const fs::path& path) {
    constexpr int kColumns = 4, kCell = 300, kLabel = 30, kGap = 16;
    const int rows = (int(pictures.size()) + kColumns - 1) / kColumns;
    const int width = kGap + kColumns * (kCell + kGap);
    const int height = kGap + rows * (kLabel + kCell + kGap);
    cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(sheet);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const auto& [label, image] = pictures[i];
        const double x = kGap + double(int(i) % kColumns) * (kCell + kGap);
        const double y = kGap + double(int(i) / kColumns) * (kLabel + kCell + kGap);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        vindelCanvasDrawLabel(cr, label, x, y + 4, 12, true);
        const double fit = std::min(double(kCell) / double(image->width()), double(kCell) / double(image->height()));
        const double w = double(image->width()) * fit, h = double(image->height()) * fit;
        const double left = x + (kCell - w) / 2, top = y + kLabel;
        cairo_save(cr);
        cairo_rectangle(cr, left, top, w, h);
        cairo_clip(cr);
        for (int row = 0; row * 10 < h; ++row) {
            for (int column = 0; column * 10 < w; ++column) {
                const double shade = (row + column) % 2 ? 0.85 : 0.97;
                cairo_set_source_rgb(cr, shade, shade, shade);
                cairo_rectangle(cr, left + column * 10, top + row * 10, 10, 10);
                cairo_fill(cr);
            }
        }
        vindelCanvasPaintImage(cr, image, left, top, fit, fit);
        cairo_restore(cr);
    }
    return vindelCanvasWritePNG(vindelCanvasSheetImage(cr, sheet), path);
}

int writeStyles(VDCanvas& canvas, const std::vector<VDCanvasStyleRef>& styles, const fs::path& outDir, double scale) {
    std::error_code error;
    fs::create_directories(outDir, error);
    if (error) {
        std::fprintf(stderr, "vindel-canvas: cannot make %s: %s\n", outDir.c_str(), error.message().c_str());
        return 1;
    }
    std::vector<std::pair<std::string, gfx::ImageRef>> pictures;
    for (const auto& style : styles) {
        const gfx::ImageRef image = VDCanvasStylesPreviewController::renderPage(canvas, *style, scale);
        const fs::path path = outDir / (style->defaultKeyPrefix().value_or(style->className()) + ".png");
        if (!vindelCanvasWritePNG(image, path)) {
            return 1;
        }
        std::printf("%s: %s (%s)\n", style->className().c_str(), path.c_str(), describeSettings(*style).c_str());
        pictures.emplace_back(std::to_string(pictures.size() + 1) + ". " + style->name().value_or(style->className()),
                              image);
    }
    if (styles.size() == VDCanvasStyle::offeredStyleClassNames().size()) {
        const fs::path sheet = outDir / "styles.png";
        if (!writeSheet(pictures, sheet)) {
            return 1;
        }
        std::printf("sheet: %s\n", sheet.c_str());
    }
    return 0;
}

// Each style's picture for the style picker: a 240 x 240 crop near the top left of the page at half size,
// written as DIR/<class name>Thumbnail.png.
int writeThumbnails(VDCanvas& canvas, const std::vector<VDCanvasStyleRef>& styles, const fs::path& outDir) {
    constexpr std::size_t kSide = 240;
    const double scale = 0.5;
    const double pageHeight = std::floor(double(canvas.height()) * scale);
    std::error_code error;
    fs::create_directories(outDir, error);
    for (const auto& style : styles) {
        // The tile whose top row is the page's top row.
        const gfx::ImageRef tile =
            canvas.createTileImageUsingTemplate(*style->canvasTemplate(), scale, {0, std::max(0.0, pageHeight - 512)});
        const std::size_t top = pageHeight >= 512 ? 24 : 512 - std::size_t(pageHeight) + 24;
        const gfx::ImageRef crop =
            tile && top + kSide <= tile->height()
                ? gfx::Bitmap::wrap(tile, tile->row(top) + 4 * 24, kSide, kSide, tile->bitsPerPixel(),
                                    tile->bytesPerRow(), tile->bitmapInfo(), tile->colorSpace())
                : nullptr;
        const fs::path path = outDir / (style->thumbnailName() + ".png");
        if (!vindelCanvasWritePNG(crop, path)) {
            return 1;
        }
        std::printf("%s: %s\n", style->className().c_str(), path.c_str());
    }
    return 0;
}

int showStyles(const VDCanvasRef& canvas, std::vector<VDCanvasStyleRef> styles, std::size_t first,
               std::optional<double> requestedWidth) {
    // A window of the page's proportions with the picker under it, at most 900 points high.
    const double aspect = double(canvas->width()) / double(std::max<std::uint64_t>(1, canvas->height()));
    const double height = 900;
    const double width = requestedWidth.value_or(std::max(375.0, (height - 160) * aspect + 16));
    ui::Screen::setMainScreenBounds(ui::Rect(0, 0, width, height), 1);
    auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, width, height));
    const VDCanvasStyleRef selected = styles[first];
    auto screen = ui::ViewController::make<VDCanvasStylePickerScreen>(canvas, std::move(styles), selected, 0.5,
                                                                      fnd::UserDefaults::standard());
    window->setRootViewController(screen);
    if (vindelCanvasRunWindow(window, screen.get(), "Vindel canvas styles") != 0) {
        return 1;
    }
    // What the user chose in the panels is there at the next start.
    if (!fnd::UserDefaults::standard().synchronize()) {
        std::fprintf(stderr, "vindel-canvas: the settings could not be saved\n");
        return 1;
    }
    return 0;
}

} // namespace

VDTemplateRef vindelCanvasStyleTemplate(const std::string& name) {
    registerStyleDefaults();
    const std::optional<std::string> className = offeredClassName(name);
    if (!className) {
        std::fprintf(stderr, "vindel-canvas: unknown canvas style \"%s\"\n", name.c_str());
        listStyles();
        return nullptr;
    }
    return VDCanvasStyle::styleWithClassName(*className)->canvasTemplate();
}

VDCanvasRef vindelCanvasLoadPage(const std::string& path) {
    return loadStylePage(path);
}

VDTemplateRef vindelCanvasSelectedStyleTemplate() {
    registerStyleDefaults();
    return VDCanvasStyle::selectedStyle()->canvasTemplate();
}

int vindelCanvasStyles(int argc, char** argv) {
    if (argc < 1) {
        return stylesUsage();
    }
    const std::string page = argv[0];
    std::optional<std::string> styleName, outDir, thumbnailsDir, screensDir;
    std::optional<double> width;
    std::vector<std::string> settings;
    bool reset = false;
    double scale = 0.5;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const bool hasValue = i + 1 < argc;
        if (word == "--reset") {
            reset = true;
        } else if (word == "--style" && hasValue) {
            styleName = argv[++i];
        } else if (word == "--set" && hasValue) {
            settings.push_back(argv[++i]);
        } else if (word == "--out" && hasValue) {
            outDir = argv[++i];
        } else if (word == "--thumbnails" && hasValue) {
            thumbnailsDir = argv[++i];
        } else if (word == "--screens" && hasValue) {
            screensDir = argv[++i];
        } else if (word == "--width" && hasValue) {
            char* end = nullptr;
            width = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(*width >= 320 && *width <= 4000)) {
                std::fprintf(stderr, "vindel-canvas: --width takes a number of points from 320 to 4000\n");
                return 2;
            }
        } else if (word == "--scale" && hasValue) {
            char* end = nullptr;
            scale = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(scale > 0 && scale <= 4)) {
                std::fprintf(stderr, "vindel-canvas: --scale takes a number above 0, up to 4\n");
                return 2;
            }
        } else {
            return stylesUsage();
        }
    }
    registerStyleDefaults();
    std::optional<std::string> only;
    if (styleName) {
        only = offeredClassName(*styleName);
        if (!only) {
            std::fprintf(stderr, "vindel-canvas: unknown canvas style \"%s\"\n", styleName->c_str());
            listStyles();
            return 2;
        }
    }
    std::vector<VDCanvasStyleRef> styles;
    for (const std::string& className : VDCanvasStyle::offeredStyleClassNames()) {
        styles.push_back(VDCanvasStyle::styleWithClassName(className));
    }
    for (const auto& style : styles) {
        if (reset && (!only || style->className() == *only)) {
            style->resetDefaults();
        }
    }
    for (const std::string& setting : settings) {
        if (!applySetting(setting, styles)) {
            return 2;
        }
    }
    if (!fnd::UserDefaults::standard().synchronize()) {
        std::fprintf(stderr, "vindel-canvas: the settings could not be saved\n");
        return 1;
    }

    if (!outDir && !thumbnailsDir && !screensDir && !ui::WindowHost::displayAvailable()) {
        // Settings alone are a complete job; showing needs a display.
        if (reset || !settings.empty()) {
            std::printf("The settings are saved; no display to show the styles on.\n");
            return 0;
        }
        std::fprintf(stderr, "vindel-canvas: no display to show the styles on; --out DIR writes them as files\n");
        return 2;
    }
    auto canvas = loadStylePage(page);
    if (!canvas) {
        return 1;
    }
    if (screensDir) {
        return vd_renderStylePickerScreens(canvas, styles, *screensDir) ? 0 : 1;
    }
    if (outDir || thumbnailsDir) {
        if (only) {
            std::erase_if(styles, [&](const VDCanvasStyleRef& s) { return s->className() != *only; });
        }
        if (thumbnailsDir) {
            if (const int status = writeThumbnails(*canvas, styles, *thumbnailsDir); status != 0) {
                return status;
            }
        }
        return outDir ? writeStyles(*canvas, styles, *outDir, scale) : 0;
    }
    std::size_t first = 0;
    const std::string selected = only ? *only : VDCanvasStyle::selectedStyle()->className();
    for (std::size_t i = 0; i < styles.size(); ++i) {
        first = styles[i]->className() == selected ? i : first;
    }
    return showStyles(canvas, std::move(styles), first, width);
}
