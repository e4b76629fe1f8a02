// VDCanvasStyleViewController: the base of the canvas styles' settings panels. A panel shows the settings of one
// style for one panel size class (0 for a picker up to 700 points wide, 1 for a wider one) and is told by
// updateUIForModelChange when the style's values changed under it (a reset to the defaults).
//
// Panels are made by factories registered under the panel's class name, the name a style gives as its
// settingsViewControllerClassName; a style whose panel class has no factory has no panel. The style that made a
// panel owns it and outlives it, so the panel keeps a plain pointer back. Main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "UI/ViewController.h"

class VDCanvasStyle;

class VDCanvasStyleViewController : public ui::ViewController {
public:
    using Factory =
        std::function<std::shared_ptr<VDCanvasStyleViewController>(VDCanvasStyle& style, std::uint64_t sizeClass)>;

    VDCanvasStyleViewController(VDCanvasStyle& style, std::uint64_t sizeClass);

    VDCanvasStyle& canvasStyle() const { return style_; }
    std::uint64_t sizeClass() const { return sizeClass_; }
    // The style's values changed without the panel: show them again. Nothing in the base.
    virtual void updateUIForModelChange() {}

    // Registers (or, with an empty function, removes) the factory of a panel class.
    static void registerFactory(const std::string& panelClassName, Factory factory);
    // A new panel of the class for the style; null when the class has no factory.
    static std::shared_ptr<VDCanvasStyleViewController> makePanel(const std::string& panelClassName,
                                                                  VDCanvasStyle& style, std::uint64_t sizeClass);

private:
    VDCanvasStyle& style_;
    std::uint64_t sizeClass_;
};
