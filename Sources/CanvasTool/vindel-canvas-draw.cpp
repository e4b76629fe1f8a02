// vindel-canvas draw PAGE [--style NAME] [--out PNG]
//     shows the page in the canvas view in a window, fitted to it, to draw on with the mouse (or a touch screen):
//     P pen, E eraser, L lasso, H pan; 1 and 2 the pen style; Z undo, Shift+Z redo; Delete drops a lifted
//     selection; S saves the page as a PNG and its thumbnail (a JPEG beside it, "-thumb.jpg") to --out. Ctrl and
//     the wheel zoom about the pointer; a right-button drag turns a lifted selection. Without a display it says so
//     and exits 2.
// vindel-canvas draw PAGE --screens DIR
//     renders the canvas view headless into DIR (what scripts/screens shows of it).
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/AtomicFileWriter.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"
#include "Foundation/UserDefaults.h"
#include "Graphics/ImageIO.h"
#include "UI/SDL/WindowHost.h"
#include "UI/Screen.h"
#include "UI/TestDriver.h"
#include "UI/ViewController.h"
#include "UI/Window.h"
#include "VDCanvasView.h"
#include "VDRetinaView.h"
#include "VDScrollView.h"
#include "vindel-canvas-tools.h"

namespace {

namespace fs = std::filesystem;

int drawUsage() {
    std::fprintf(stderr, "usage: vindel-canvas draw PAGE [--style NAME] [--out PNG] [--screens DIR]\n");
    return 2;
}

// The tools as the note screen sets them: sizes in points, fixed on the page for the pen, on the screen for the
// others. Panning shows the page in its style; the editing tools show it plain, with a lifted selection apart.
void selectTool(VDCanvasView& view, std::int64_t mode) {
    view.setMode(mode);
    view.setDisplayMode(mode == VDCanvasViewModePan ? VDRetinaViewDisplayModeRenderingTemplate
                                                    : VDRetinaViewDisplayModeEditing);
    switch (mode) {
    case VDCanvasViewModePen:
        view.setRelativeEditingToolSize(false);
        view.setEditingToolSize(view.drawingStyle() == 1 ? 16 : 8);
        break;
    case VDCanvasViewModeEraser:
        view.setRelativeEditingToolSize(true);
        view.setEditingToolSize(22);
        break;
    case VDCanvasViewModeLasso:
        view.setRelativeEditingToolSize(true);
        view.setEditingToolSize(32);
        break;
    default:
        break;
    }
}

// The canvas view filling the window, with the keys of the tool.
class DrawController : public ui::ViewController {
public:
    DrawController(VDCanvasRef canvas, VDTemplateRef displayTemplate, std::optional<fs::path> out)
        : canvas_(std::move(canvas)), template_(std::move(displayTemplate)), out_(std::move(out)) {}

    void loadView() override {
        auto root = std::make_shared<ui::View>(ui::Screen::mainScreen()->bounds());
        canvasView_ = ui::View::make<VDCanvasView>(root->bounds());
        canvasView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
        root->addSubview(canvasView_);
        canvasView_->setCanvas(canvas_);
        canvasView_->setDisplayTemplate(template_);
        selectTool(*canvasView_, VDCanvasViewModePen);
        setView(root);
    }

    const std::shared_ptr<VDCanvasView>& canvasView() const { return canvasView_; }

    void pressesBegan(const std::vector<ui::Press>& presses, ui::Event* event) override {
        for (const ui::Press& press : presses) {
            // The window host sends a typed letter twice, as a key and as text; the key alone acts (Z undoes once).
            if (press.characters.empty() && handleKey(press)) {
                return;
            }
        }
        ui::ViewController::pressesBegan(presses, event);
    }

private:
    bool handleKey(const ui::Press& press) {
        VDCanvasView& view = *canvasView_;
        const std::string key = press.key;
        auto is = [&key](const char* name) {
            return key == name || key == std::string(1, char(std::toupper(name[0])));
        };
        if (is("p")) {
            selectTool(view, VDCanvasViewModePen);
        } else if (is("e")) {
            selectTool(view, VDCanvasViewModeEraser);
        } else if (is("l")) {
            selectTool(view, VDCanvasViewModeLasso);
        } else if (is("h")) {
            selectTool(view, VDCanvasViewModePan);
        } else if (key == "1" || key == "2") {
            view.setDrawingStyle(key == "2" ? 1 : 0);
            if (view.mode() == VDCanvasViewModePen) {
                view.setEditingToolSize(key == "2" ? 16 : 8);
            }
        } else if (is("z")) {
            press.shift ? view.redo() : view.undo();
        } else if (key == "Delete" || key == "Backspace") {
            if (view.hasSelection()) {
                view.deleteCurrentSelection();
            }
        } else if (is("s")) {
            save();
        } else {
            return false;
        }
        return true;
    }

    // The page as a PNG at --out and its thumbnail beside it, each written whole or not at all.
    void save() {
        if (!out_) {
            std::printf("No --out given: nothing saved.\n");
            return;
        }
        canvas_->waitUntilAllCanvasOperationsAreFinished();
        const fs::path out = *out_;
        canvas_->saveWithOptions({}, [out](const std::optional<fnd::Data>& image,
                                           const std::optional<fnd::Data>& thumbnail,
                                           const std::optional<fnd::Error>& error) {
            if (!image || error) {
                std::fprintf(stderr, "vindel-canvas: the page could not be encoded: %s\n",
                             error ? error->localizedDescription().c_str() : "no data");
                return;
            }
            const fs::path thumbnailPath = out.parent_path() / (out.stem().string() + "-thumb.jpg");
            fnd::AtomicFileWriter writer;
            fnd::Error writeError;
            if (!writer.stage(out, *image, &writeError) ||
                (thumbnail && !writer.stage(thumbnailPath, *thumbnail, &writeError)) ||
                !writer.commit(nullptr, &writeError)) {
                std::fprintf(stderr, "vindel-canvas: cannot save %s: %s\n", out.c_str(),
                             writeError.localizedDescription().c_str());
                return;
            }
            std::printf("Saved %s and %s\n", out.c_str(), thumbnailPath.c_str());
        });
    }

    VDCanvasRef canvas_;
    VDTemplateRef template_;
    std::optional<fs::path> out_;
    std::shared_ptr<VDCanvasView> canvasView_;
};

int showCanvas(const VDCanvasRef& canvas, const VDTemplateRef& displayTemplate, const std::optional<fs::path>& out) {
    ui::Screen::setMainScreenBounds(ui::Rect(0, 0, 768, 1024), 1);
    auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 768, 1024));
    auto controller = ui::ViewController::make<DrawController>(canvas, displayTemplate, out);
    window->setRootViewController(controller);
    const int status = vindelCanvasRunWindow(
        window, controller.get(),
        "Vindel canvas — P pen, E eraser, L lasso, H pan, 1/2 style, Z undo, Shift+Z redo, S save");
    canvas->waitUntilAllCanvasOperationsAreFinished();
    return status;
}
bool writePNG(ui::TestDriver& driver, const fs::path& path) {
    if (!driver.renderToPNG(path.string())) {
        std::fprintf(stderr, "vindel-canvas: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

// A finger's stroke through page points (fractions of the page's width and height), 120 samples a second, as
// window points of the view at its present zoom.
std::vector<ui::StrokeSample> fingerStroke(const VDCanvasView& view, const VDCanvas& canvas,
                                           const std::vector<ui::Point>& pageFractions) {
    const ui::AffineTransform toView = view.viewFromCanvasTransform();
    std::vector<ui::StrokeSample> samples;
    for (const ui::Point& f : pageFractions) {
        const ui::Point page{f.x * double(canvas.width()), f.y * double(canvas.height())};
        ui::StrokeSample sample;
        sample.location =
            view.convertPointToView({page.x * toView.a + toView.tx, page.y * toView.d + toView.ty}, nullptr);
        sample.time = double(samples.size()) / 120.0;
        sample.force = 1;
        samples.push_back(sample);
    }
    return samples;
}

// A wavy line from one page fraction to another.
std::vector<ui::Point> wavyLine(ui::Point from, ui::Point to, int count, double wave) {
    std::vector<ui::Point> points;
    for (int i = 0; i < count; ++i) {
        const double t = double(i) / double(count - 1);
        points.push_back({from.x + t * (to.x - from.x), from.y + t * (to.y - from.y) + wave * std::sin(t * 12)});
    }
    return points;
}

// A loop about a page fraction that ends where it began.
std::vector<ui::Point> loopAround(ui::Point centre, double rx, double ry, int count) {
    std::vector<ui::Point> points;
    for (int i = 0; i <= count; ++i) {
        const double angle = 2 * M_PI * double(i) / double(count) - M_PI / 2;
        points.push_back({centre.x + rx * std::cos(angle), centre.y + ry * std::sin(angle)});
    }
    return points;
}

// Lets the view commit what it holds: the stroke delays, the canvas's edits and their completions.
void settle(ui::TestDriver& driver, VDCanvas& canvas) {
    driver.advance(0.3);
    canvas.waitUntilAllCanvasOperationsAreFinished();
    fnd::MainLoop::drain();
    driver.advance(0.05);
}

// The stroke, with the window written to `path` when `fraction` of it has been drawn (the finger still down).
bool strokeShownMidway(ui::TestDriver& driver, const std::vector<ui::StrokeSample>& samples, double fraction,
                       const fs::path& path) {
    bool written = false;
    fnd::DispatchQueue::main()->after(samples.back().time * fraction,
                                      [&driver, &written, path] { written = writePNG(driver, path); });
    driver.stroke(samples);
    return written;
}

// The canvas view as the tablet shows it (768 x 1024 points at scale 2), rendered headless: zoom 4 on the first
// line of the page; a live pen stroke over a committed one; the eraser across it; a closed lasso about a word,
// shown filled; that word moved and turned in its frame.
int renderScreens(const VDCanvasRef& canvas, const VDTemplateRef& displayTemplate, const fs::path& outDir) {
    std::error_code error;
    fs::create_directories(outDir, error);
    ui::Screen::setMainScreenBounds(ui::Rect(0, 0, 768, 1024), 2);
    auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 768, 1024));
    auto controller = ui::ViewController::make<DrawController>(canvas, displayTemplate, std::nullopt);
    window->setRootViewController(controller);
    window->setFirstResponder(controller.get());
    window->makeKeyAndVisible();
    ui::TestDriver driver(window);
    driver.advance(1.1);
    VDCanvasView& view = *controller->canvasView();
    const double width = double(canvas->width()), height = double(canvas->height());

    // Zoom 4 about the first line: the ink stays sharp, rendered at the screen's resolution.
    const ui::AffineTransform toView = view.viewFromCanvasTransform();
    const ui::Point aim{0.2 * width * toView.a + toView.tx, 0.1 * height * toView.d + toView.ty};
    view.zoomToRect(ui::Rect(aim.x - 40, aim.y - 40, 80, 80), 0, 0, false);
    driver.advance(0.1);
    const bool zoomed = writePNG(driver, outDir / "zoomed.png");
    view.zoomOutAnimated(false);
    driver.advance(1.1);

    // The tools are picked with their keys, as a user would; each press must have taken.
    auto press = [&](const std::string& key, std::int64_t mode) {
        driver.pressKey(key, "", 0);
        if (view.mode() != mode) {
            std::fprintf(stderr, "vindel-canvas: the key %s did not pick its tool\n", key.c_str());
            return false;
        }
        return true;
    };

    // A committed pen stroke under the blank foot of the page (undone and redone with Z and Shift+Z, one step
    // each), then a second one caught halfway with its cursor.
    bool ok = press("P", VDCanvasViewModePen);
    driver.stroke(fingerStroke(view, *canvas, wavyLine({0.1, 0.925}, {0.55, 0.925}, 90, 0.006)));
    settle(driver, *canvas);
    const std::int64_t drawn = canvas->changeCounter();
    driver.pressKey("Z", "", 0);
    canvas->waitUntilAllCanvasOperationsAreFinished();
    const std::int64_t undone = canvas->changeCounter();
    driver.pressKey("Z", "", ui::kKeyModifierShift);
    canvas->waitUntilAllCanvasOperationsAreFinished();
    if (undone != drawn - 1 || canvas->changeCounter() != drawn) {
        std::fprintf(stderr, "vindel-canvas: Z and Shift+Z did not step back and forth once\n");
        ok = false;
    }
    ok = ok && zoomed &&
         strokeShownMidway(driver, fingerStroke(view, *canvas, wavyLine({0.15, 0.955}, {0.75, 0.95}, 120, 0.008)), 0.6,
                           outDir / "drawing.png");
    settle(driver, *canvas);

    // The eraser across both strokes, caught halfway.
    ok = ok && press("E", VDCanvasViewModeEraser);
    ok = ok && strokeShownMidway(driver, fingerStroke(view, *canvas, wavyLine({0.3, 0.9}, {0.5, 0.98}, 80, 0.0)), 0.7,
                                 outDir / "erasing.png");
    settle(driver, *canvas);

    // A lasso about a word of the fourth line: closed, it shows filled for a moment before the ink is lifted.
    ok = ok && press("L", VDCanvasViewModeLasso);
    driver.stroke(fingerStroke(view, *canvas, loopAround({0.165, 0.262}, 0.075, 0.016, 80)));
    driver.advance(0.05);
    ok = ok && writePNG(driver, outDir / "lasso.png");
    settle(driver, *canvas);

    // The lifted word dragged down and to the right inside its frame, then turned with two fingers.
    if (view.hasSelection()) {
        const ui::Rect frame = view.selectionRect();
        const ui::Point centre = view.convertPointToView({frame.midX(), frame.midY()}, nullptr);
        driver.drag({centre, {centre.x + 30, centre.y + 20}, {centre.x + 60, centre.y + 40}}, 0.3);
        driver.advance(0.1);
        driver.rotate({centre.x + 60, centre.y + 40}, 30, 0.35);
        driver.advance(0.1);
    } else {
        std::fprintf(stderr, "vindel-canvas: the lasso lifted nothing\n");
        ok = false;
    }
    ok = ok && writePNG(driver, outDir / "selection-moved.png");

    view.commitSelectionEditing();
    canvas->waitUntilAllCanvasOperationsAreFinished();
    fnd::MainLoop::drain();
    return ok ? 0 : 1;
}

} // namespace

int vindelCanvasDraw(int argc, char** argv) {
    if (argc < 1) {
        return drawUsage();
    }
    const std::string page = argv[0];
    std::optional<std::string> styleName, out, screens;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const bool hasValue = i + 1 < argc;
        if (word == "--style" && hasValue) {
            styleName = argv[++i];
        } else if (word == "--out" && hasValue) {
            out = argv[++i];
        } else if (word == "--screens" && hasValue) {
            screens = argv[++i];
        } else {
            return drawUsage();
        }
    }
    if (!screens && !ui::WindowHost::displayAvailable()) {
        std::fprintf(stderr, "vindel-canvas: no display to show the canvas on\n");
        return 2;
    }
    VDTemplateRef displayTemplate =
        styleName ? vindelCanvasStyleTemplate(*styleName) : vindelCanvasSelectedStyleTemplate();
    if (!displayTemplate) {
        return 2;
    }
    auto canvas = vindelCanvasLoadPage(page);
    if (!canvas) {
        return 1;
    }
    if (screens) {
        return renderScreens(canvas, displayTemplate, *screens);
    }
    return showCanvas(canvas, displayTemplate, out ? std::optional<fs::path>(*out) : std::nullopt);
}
