// The style picker's documentation pictures, rendered through the test driver.
#include "VDStylePickerScreens.h"

#include <cstdio>
#include <filesystem>

#include "UI/Font.h"
#include "UI/Label.h"
#include "UI/Screen.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDCanvasStylePanels.h"
#include "VDCanvasStylePickerScreen.h"
#include "VDCanvasStyles.h"
#include "VDColorPickerController.h"
#include "VDPopupView.h"

namespace fs = std::filesystem;

namespace {

// Renders each picture in a window of its own, driven by a test driver that advances time and
// taps, and saves it as a PNG. The entry point at the end goes through the strip, the panels, the
// colour picker, the swatches and the popups in that order and stops at the first picture that
// fails. The first three host the whole picker through PickerWindow; the last two put views
// straight into a bare window. Each window first sets the bounds and scale of the main screen,
// which is shared state, so pictures are made one after another and not side by side.
constexpr double kCompactWidth = 600, kWideWidth = 900, kHeight = 760;

bool save(ui::TestDriver& driver, const fs::path& path) {
    // The path goes to standard output only after a successful write, so that output lists just
    // the pictures that exist; failures go to standard error.
    if (!driver.renderToPNG(path.string())) {
        std::fprintf(stderr, "vindel-canvas: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

ui::Point centreInWindow(const ui::View& view) {
    // A null target view means window coordinates, which is what the driver's taps are given in.
    const ui::Rect r = view.convertRectToView(view.bounds(), nullptr);
    return {r.midX(), r.midY()};
}

// The page with the picker, the style selected and the settings open or closed.
struct PickerWindow {
    // Members are destroyed in reverse order, so the driver goes first, while the window it was
    // made from and the screen are still held.
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<VDCanvasStylePickerScreen> screen;
    std::unique_ptr<ui::TestDriver> driver;

    PickerWindow(const VDCanvasRef& canvas, const std::vector<VDCanvasStyleRef>& styles, const VDCanvasStyleRef& style,
                 double width, bool settings) {
        // Must come before any view is made: a swatch control, for one, reads the main screen's
        // scale in its constructor to size its border.
        ui::Screen::setMainScreenBounds(ui::Rect(0, 0, width, kHeight), 1);
        window = std::make_shared<ui::Window>(ui::Rect(0, 0, width, kHeight));
        driver = std::make_unique<ui::TestDriver>(window);
        screen = std::make_shared<VDCanvasStylePickerScreen>(canvas, styles, style, 0.5, fnd::UserDefaults::standard());
        window->setRootViewController(screen);
        window->makeKeyAndVisible();
        // Time runs before the settings are toggled as well as after, so the toggle meets a picker
        // that is already on screen.
        driver->advance(0.1);
        if (settings) {
            screen->toggleSettings(false);
        }
        driver->advance(0.1);
    }
};

ui::ViewRef label(const std::string& text, const ui::Rect& frame) {
    auto l = ui::View::make<ui::Label>(frame);
    l->setText(text);
    l->setFont(ui::Font::systemFontOfSize(12));
    l->setTextAlignment(ui::TextAlignment::Center);
    return l;
}

// The zindra pies and the blackboard text images on swatches, as the panels show them, at scale 2.
bool renderSwatches(const fs::path& folder) {
    ui::Screen::setMainScreenBounds(ui::Rect(0, 0, 360, 120), 2);
    auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 360, 120));
    ui::TestDriver driver(window);
    window->setBackgroundColor(gfx::Color::colorWithWhite(0.94, 1));
    window->makeKeyAndVisible();
    struct Item {
        std::string name;
        ui::ImagePtr image;
        bool centred;
    };
    const Item items[] = {
        {"zindraA", vd_swatchImageForQuadraticColors(vd_zindraStrokeColorsForLayerSet("zindraA"), {50, 50}), false},
        {"zindraB", vd_swatchImageForQuadraticColors(vd_zindraStrokeColorsForLayerSet("zindraB"), {50, 50}), false},
        {"blackboard1", vd_swatchImageWithString("I"), true},
        {"blackboard2", vd_swatchImageWithString("II"), true},
    };
    double x = 20;
    for (const Item& item : items) {
        // The 50-point swatch sits 15 points in, centred over its 80-point label. With steps of 85
        // the fourth label ends at 20 + 3 * 85 + 80 = 355, just inside the 360-point window.
        auto swatch = ui::View::make<VDSwatchControl>(ui::Rect(x + 15, 20, 50, 50));
        swatch->imageView()->setContentMode(item.centred ? ui::ContentMode::Center : ui::ContentMode::ScaleToFill);
        // Set on the image view directly: setOverlayImage would recolour the image and force the
        // centred content mode, undoing the choice made above.
        swatch->imageView()->setImage(item.image);
        window->addSubview(swatch);
        window->addSubview(label(item.name, ui::Rect(x, 80, 80, 16)));
        x += 85;
    }
    driver.advance(0.1);
    return save(driver, folder / "swatches.png");
}

// Two bubbles around a label: the arrow on top pointing up, and at the bottom pointing down.
bool renderPopups(const fs::path& folder) {
    ui::Screen::setMainScreenBounds(ui::Rect(0, 0, 520, 160), 2);
    auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 520, 160));
    ui::TestDriver driver(window);
    window->setBackgroundColor(gfx::Color::colorWithWhite(0.85, 1));
    window->makeKeyAndVisible();
    const struct {
        std::uint64_t direction;
        const char* text;
        double x;
    } bubbles[] = {{VDPopupView::ArrowUp, "Arrow on top", 20}, {VDPopupView::ArrowDown, "Arrow at the bottom", 270}};
    for (const auto& b : bubbles) {
        auto content = ui::View::make<ui::Label>(ui::Rect(0, 0, 220, 90));
        content->setText(b.text);
        content->setTextColor(gfx::Color::colorWithWhite(1, 1));
        content->setTextAlignment(ui::TextAlignment::Center);
        auto popup = std::make_shared<VDPopupView>(content);
        popup->setPopupBackgroundColor(gfx::Color::colorWithWhite(0, 0.86));
        popup->setArrowDirection(b.direction);
        popup->setArrowAnchorOffset(60);
        // Only the position is chosen here; the width and height are those the popup already has
        // around its 220 x 90 content.
        popup->setFrame(ui::Rect(b.x, 30, popup->frame().width(), popup->frame().height()));
        window->addSubview(popup);
    }
    driver.advance(0.1);
    return save(driver, folder / "popup.png");
}

} // namespace

bool vd_renderStylePickerScreens(const VDCanvasRef& canvas, const std::vector<VDCanvasStyleRef>& styles,
                                 const std::string& folderName) {
    const fs::path folder(folderName);
    std::error_code error;
    // This overload reports through the error code instead of throwing. The code is not read, so a
    // folder that could not be made shows up as a failed write in save.
    fs::create_directories(folder, error);
    // The strip picture below takes styles[0], so an empty list has to stop here.
    if (styles.empty()) {
        return false;
    }
    {
        // The enclosing braces end this window before the next picker sets the main screen again.
        PickerWindow strip(canvas, styles, styles[0], kCompactWidth, false);
        if (!save(*strip.driver, folder / "strip.png")) {
            return false;
        }
    }
    for (const VDCanvasStyleRef& style : styles) {
        for (std::uint64_t sizeClass : {0u, 1u}) {
            // The two widths lie on either side of the 700-point limit in canvasSizeClassForSize:
            // 600 gives class 0 and 900 gives class 1.
            PickerWindow open(canvas, styles, style, sizeClass ? kWideWidth : kCompactWidth, true);
            // A style without a key prefix is named by its class. Names must differ between
            // styles, or a later panel overwrites an earlier one; a prefix "abc" gives
            // panel-abc-0.png and panel-abc-1.png.
            const std::string name = "panel-" + style->defaultKeyPrefix().value_or(style->className()) + "-" +
                                     std::to_string(sizeClass) + ".png";
            if (!save(*open.driver, folder / name)) {
                return false;
            }
        }
    }
    // The colour picker over the default panel: the custom ink swatch tapped twice.
    for (const VDCanvasStyleRef& style : styles) {
        auto* defaultStyle = dynamic_cast<VDDefaultCanvasStyle*>(style.get());
        // The cast gives null for other styles, which are passed over; a list without a default
        // style simply yields no colour picker picture.
        if (!defaultStyle) {
            continue;
        }
        PickerWindow open(canvas, styles, style, kCompactWidth, true);
        auto panel = std::dynamic_pointer_cast<VDCanvasStyleViewController>(
            open.screen->picker()->settingsContentViewControllerInViewHierarchy());
        // A missing panel and a missing outlet both end as a null swatch, so one check covers
        // them.
        auto custom = panel ? panel->outlet("customStrokeSwatch") : nullptr;
        if (!custom) {
            std::fprintf(stderr, "vindel-canvas: the default panel has no custom ink swatch\n");
            return false;
        }
        // Unless the stored type is already 100, a first tap has to select the swatch. The tap
        // after it then lands on a selected swatch, which VDSwatchMatrix reports to its delegate
        // separately from a new selection.
        if (defaultStyle->value(vd_style::strokeColorType) != 100) {
            open.driver->tap(centreInWindow(*custom));
            open.driver->advance(0.2);
        }
        open.driver->tap(centreInWindow(*custom));
        open.driver->advance(0.6);
        if (!save(*open.driver, folder / "color-picker.png")) {
            return false;
        }
    }
    return renderSwatches(folder) && renderPopups(folder);
}
