// VDCanvasStylesPreviewController: a screen that shows one page in the offered canvas styles, one at a time, with
// the keys 1 to 8 choosing the style. The page is rendered whole through the chosen style's template at a fixed
// scale, fitted into the view under a title that names the style and the keys; a change of the style's settings
// (its redraw request) renders it again. Main queue only.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "UI/Image.h"
#include "UI/Label.h"
#include "UI/ViewController.h"
#include "VDCanvas.h"
#include "VDCanvasStyle.h"

class VDCanvasStylesPreviewController : public ui::ViewController {
public:
    // REQUIRES: a prepared canvas and at least one style.
    VDCanvasStylesPreviewController(VDCanvasRef canvas, std::vector<VDCanvasStyleRef> styles, double renderingScale);
    ~VDCanvasStylesPreviewController() override;

    void loadView() override;
    void viewDidLayoutSubviews() override;
    // "1" to "9" choose the style of that number when there is one; other keys go up the responder chain.
    void pressesBegan(const std::vector<ui::Press>& presses, ui::Event* event) override;

    std::size_t selectedIndex() const { return selected_; }
    const VDCanvasStyleRef& selectedStyle() const { return styles_[selected_]; }
    // Shows the style at `index` (ignored beyond the list); the redraw request moves to it.
    void selectStyleAtIndex(std::size_t index);

    // The whole page through the style's template at the scale, keeping alpha where the template is transparent.
    static gfx::ImageRef renderPage(VDCanvas& canvas, const VDCanvasStyle& style, double renderingScale);

private:
    void render();

    VDCanvasRef canvas_;
    std::vector<VDCanvasStyleRef> styles_;
    double renderingScale_;
    std::size_t selected_ = 0;
    std::shared_ptr<ui::ImageView> imageView_;
    std::shared_ptr<ui::Label> titleLabel_;
};
