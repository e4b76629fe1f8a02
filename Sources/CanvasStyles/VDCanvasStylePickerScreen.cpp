// The page with the style picker under it.
#include "VDCanvasStylePickerScreen.h"

#include <algorithm>

#include "UI/Screen.h"
#include "VDCanvasStylesPreviewController.h"

// Shows a page image above a style picker and keeps the two in step. A tap reaches the delegate
// method, which passes the style to showStyle; that hands the redraw block from the old style to
// the new one and calls render. Later changes to the style come back through that block to render.
// Layout runs from the bottom up: the picker takes its preferred height and the page gets what is
// left.
VDCanvasStylePickerScreen::VDCanvasStylePickerScreen(VDCanvasRef canvas, std::vector<VDCanvasStyleRef> styles,
                                                     VDCanvasStyleRef selected, double renderingScale,
                                                     fnd::UserDefaults& defaults)
    : canvas_(std::move(canvas)), styles_(std::move(styles)), selected_(std::move(selected)),
      renderingScale_(renderingScale), defaults_(defaults) {}

// The styles are shared and can outlive this screen, and the redraw block holds a plain this, so
// no style may keep one.
VDCanvasStylePickerScreen::~VDCanvasStylePickerScreen() {
    for (const auto& style : styles_) {
        style->setRequestRedrawBlock(nullptr);
    }
}

void VDCanvasStylePickerScreen::loadView() {
    auto root = std::make_shared<ui::View>(ui::Screen::mainScreen()->bounds());
    root->setBackgroundColor(gfx::Color::colorWithWhite(0.5, 1));
    pageView_ = std::make_shared<ui::ImageView>();
    pageView_->setContentMode(ui::ContentMode::ScaleAspectFit);
    root->addSubview(pageView_);
    picker_ = VDCanvasStylePicker::picker(ui::Rect(0, 0, root->bounds().width(), 100));
    picker_->setDelegate(this);
    picker_->setCanvasStyles(styles_);
    root->addSubview(picker_);
    setView(root);
    picker_->selectCanvasStyle(selected_, false, ui::kCollectionViewScrollPositionCenteredHorizontally);
    // The picker does not report a selection made in code, so the page is drawn here, after
    // setView, because render does nothing without a loaded view.
    showStyle(selected_);
}

void VDCanvasStylePickerScreen::viewDidLayoutSubviews() {
    // In a view 800 high with a preferred height of 300, the picker starts at 500 and the page
    // spans 8 to 492.
    const ui::Rect b = view()->bounds();
    const double h = picker_->preferredHeight();
    picker_->setFrame(ui::Rect(0, b.height() - h, b.width(), h));
    picker_->layoutIfNeeded();
    pageView_->setFrame(ui::Rect(8, 8, b.width() - 16, b.height() - h - 16));
}

void VDCanvasStylePickerScreen::pressesBegan(const std::vector<ui::Press>& presses, ui::Event* event) {
    for (const ui::Press& press : presses) {
        if (press.key == "Tab") {
            toggleSettings(true);
            return;
        }
    }
    ui::ViewController::pressesBegan(presses, event);
}

void VDCanvasStylePickerScreen::toggleSettings(bool animated) {
    std::weak_ptr<ui::ViewController> weak = sharedController();
    picker_->setSettingsVisible(
        !picker_->settingsVisible(), animated,
        [weak] {
            if (auto s = weak.lock()) {
                // Runs inside the picker's spring; laying out at once is what makes the frames
                // move with it.
                s->view()->setNeedsLayout();
                s->view()->layoutIfNeeded();
            }
        },
        nullptr);
    if (!animated) {
        view()->setNeedsLayout();
    }
}

void VDCanvasStylePickerScreen::canvasStylePickerDidSelectCanvasStyle(VDCanvasStylePicker&,
                                                                      const VDCanvasStyleRef& style) {
    showStyle(style);
    defaults_.setObject("selectedCanvasStyle", fnd::Value(style->className()));
    // The picker may have a panel of another height now.
    view()->setNeedsLayout();
}

void VDCanvasStylePickerScreen::showStyle(const VDCanvasStyleRef& style) {
    if (selected_ && selected_ != style) {
        selected_->setRequestRedrawBlock(nullptr);
    }
    selected_ = style;
    std::weak_ptr<ui::ViewController> weak = sharedController();
    selected_->setRequestRedrawBlock([this, weak] {
        // The weak reference only tells whether the screen still exists; it guards the use of
        // this.
        if (weak.lock()) {
            render();
        }
    });
    render();
}

void VDCanvasStylePickerScreen::render() {
    if (!isViewLoaded() || !selected_) {
        return;
    }
    ++renderCount_;
    double scale = renderingScale_;
    if (scale <= 0) {
        // The pixels the page takes on screen, aspect-fitted into its view: nothing larger is rendered.
        const ui::Size shown = pageView_->bounds().size;
        // A canvas of 1000 by 2000 in a 500 by 500 view gives the smaller ratio, 0.25, and on a
        // screen of scale 2 a result of 0.5. An empty view gives 0 and takes the fixed 0.5.
        const double fit = std::min(shown.width / double(std::max<std::uint64_t>(1, canvas_->width())),
                                    shown.height / double(std::max<std::uint64_t>(1, canvas_->height())));
        scale = fit > 0 ? fit * ui::Screen::mainScreen()->scale() : 0.5;
    }
    const double screenScale = renderingScale_ <= 0 ? ui::Screen::mainScreen()->scale() : 1;
    pageView_->setImage(ui::Image::imageWithImage(gfx::Image::withCGImage(
        VDCanvasStylesPreviewController::renderPage(*canvas_, *selected_, scale), screenScale)));
}
