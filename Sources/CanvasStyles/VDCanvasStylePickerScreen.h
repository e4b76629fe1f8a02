// VDCanvasStylePickerScreen: a page shown in the selected canvas style with the style picker under it, as the note
// screen hosts the picker. A tap on a style switches the page to it and keeps the choice in "selectedCanvasStyle";
// Tab opens and closes the selected style's settings, whose changes redraw the page at once. Main queue only.
#pragma once

#include <memory>
#include <vector>

#include "Foundation/UserDefaults.h"
#include "UI/Image.h"
#include "UI/ViewController.h"
#include "VDCanvas.h"
#include "VDCanvasStylePicker.h"

class VDCanvasStylePickerScreen : public ui::ViewController, public VDCanvasStylePickerDelegate {
public:
    // REQUIRES: a prepared canvas and at least one style; `selected` is one of them. A rendering scale of 0 or less
    // renders the page at the pixel size it is shown at.
    VDCanvasStylePickerScreen(VDCanvasRef canvas, std::vector<VDCanvasStyleRef> styles, VDCanvasStyleRef selected,
                              double renderingScale, fnd::UserDefaults& defaults);
    ~VDCanvasStylePickerScreen() override;

    void loadView() override;
    void viewDidLayoutSubviews() override;
    // Tab opens or closes the settings; other keys go up the responder chain.
    void pressesBegan(const std::vector<ui::Press>& presses, ui::Event* event) override;
    void canvasStylePickerDidSelectCanvasStyle(VDCanvasStylePicker& picker, const VDCanvasStyleRef& style) override;

    const std::shared_ptr<VDCanvasStylePicker>& picker() const { return picker_; }
    const std::shared_ptr<ui::ImageView>& pageView() const { return pageView_; }
    const VDCanvasStyleRef& selectedStyle() const { return selected_; }
    // How many times the page was rendered.
    std::size_t renderCount() const { return renderCount_; }
    void toggleSettings(bool animated);

private:
    void showStyle(const VDCanvasStyleRef& style);
    void render();

    VDCanvasRef canvas_;
    std::vector<VDCanvasStyleRef> styles_;
    VDCanvasStyleRef selected_;
    double renderingScale_;
    fnd::UserDefaults& defaults_;
    std::shared_ptr<VDCanvasStylePicker> picker_;
    std::shared_ptr<ui::ImageView> pageView_;
    std::size_t renderCount_ = 0;
};
