// The style preview screen: the page rendered in the chosen style, the keys choosing the style.
#include "VDCanvasStylesPreviewController.h"

#include <string>

#include "UI/Font.h"
#include "UI/Screen.h"
#include "VDCanvasRendering.h"

namespace {

// Draws one canvas page through the selected style's template and swaps the style on a number key.
// selectStyleAtIndex is the hub: loadView calls it for the first picture and pressesBegan for
// later ones, and it moves the redraw block to the new style before calling render. The index in
// selected_ ties these together, so a redraw request and a key press end in the same render.
constexpr double kTitleHeight = 36;

} // namespace

VDCanvasStylesPreviewController::VDCanvasStylesPreviewController(VDCanvasRef canvas,
                                                                 std::vector<VDCanvasStyleRef> styles,
                                                                 double renderingScale)
    : canvas_(std::move(canvas)), styles_(std::move(styles)), renderingScale_(renderingScale) {}

VDCanvasStylesPreviewController::~VDCanvasStylesPreviewController() {
    // A style may outlive this controller and its block captures this, so the block is cleared on
    // each of them.
    for (const auto& style : styles_) {
        style->setRequestRedrawBlock(nullptr);
    }
}

gfx::ImageRef VDCanvasStylesPreviewController::renderPage(VDCanvas& canvas, const VDCanvasStyle& style,
                                                          double renderingScale) {
    const VDTemplateRef t = style.canvasTemplate();
    return canvas.createImageUsingTemplate(
        *t, {{VDImageOptionRenderingScale, renderingScale}, {VDImageOptionHasTransparency, t->usesTransparency()}});
}

void VDCanvasStylesPreviewController::loadView() {
    auto root = std::make_shared<ui::View>(ui::Screen::mainScreen()->bounds());
    root->setBackgroundColor(gfx::Color::colorWithWhite(0.5, 1));
    titleLabel_ = std::make_shared<ui::Label>();
    titleLabel_->setFont(ui::Font::boldSystemFontOfSize(16));
    titleLabel_->setTextColor(gfx::Color::colorWithWhite(1, 1));
    titleLabel_->setTextAlignment(ui::TextAlignment::Center);
    imageView_ = std::make_shared<ui::ImageView>();
    imageView_->setContentMode(ui::ContentMode::ScaleAspectFit);
    root->addSubview(imageView_);
    root->addSubview(titleLabel_);
    // The subviews exist and the view is set before the selection below, because render writes to
    // both subviews and returns early while no view is loaded.
    setView(root);
    selectStyleAtIndex(selected_);
}

void VDCanvasStylesPreviewController::viewDidLayoutSubviews() {
    const ui::Rect bounds = view()->bounds();
    titleLabel_->setFrame(ui::Rect(0, 0, bounds.width(), kTitleHeight));
    imageView_->setFrame(ui::Rect(8, kTitleHeight, bounds.width() - 16, bounds.height() - kTitleHeight - 8));
}

void VDCanvasStylesPreviewController::pressesBegan(const std::vector<ui::Press>& presses, ui::Event* event) {
    for (const ui::Press& press : presses) {
        // The range test comes before the subtraction, so the cast cannot wrap: '3' gives index 2,
        // accepted when there are more than two styles.
        if (press.key.size() == 1 && press.key[0] >= '1' && press.key[0] <= '9' &&
            std::size_t(press.key[0] - '1') < styles_.size()) {
            selectStyleAtIndex(std::size_t(press.key[0] - '1'));
            return;
        }
    }
    ui::ViewController::pressesBegan(presses, event);
}

void VDCanvasStylesPreviewController::selectStyleAtIndex(std::size_t index) {
    if (index >= styles_.size()) {
        return;
    }
    // Must run before selected_ changes, or the old style would keep its block. For an unchanged
    // index the block is cleared and then set again.
    styles_[selected_]->setRequestRedrawBlock(nullptr);
    selected_ = index;
    // The weak pointer tells whether the captured this is still alive; a strong one would form a
    // cycle through styles_.
    std::weak_ptr<ui::ViewController> weak = sharedController();
    styles_[selected_]->setRequestRedrawBlock([this, weak] {
        if (weak.lock()) {
            render();
        }
    });
    render();
}

void VDCanvasStylesPreviewController::render() {
    if (!isViewLoaded()) {
        return;
    }
    const VDCanvasStyle& style = *styles_[selected_];
    // The key hint stays short so that the name fits a narrow window.
    titleLabel_->setText(std::to_string(selected_ + 1) + ". " + style.name().value_or(style.className()) +
                         "  ·  keys 1–" + std::to_string(styles_.size()));
    imageView_->setImage(
        ui::Image::imageWithImage(gfx::Image::withCGImage(renderPage(*canvas_, style, renderingScale_))));
}
