// VDCanvasStyleViewController: the base of the canvas styles' settings panels. A panel shows the settings of one
// style for one panel size class (0 for a picker up to 700 points wide, 1 for a wider one) and writes each change
// to the style at once through its accessors, so the page redraws while the user chooses; there is no apply step.
// It is told by updateUIForModelChange when the style's values changed under it (installed by the picker, or a
// reset to the defaults).
//
// A panel's views come from a layout function named by nibName (the panel's class name, plus "_iPad" for size
// class 1) in a registry of layouts: the function builds the panel for its size class (its size, the labels with
// their xib ids, the controls it reaches by outlet name and the actions they send). A name without a layout gives
// an empty panel 0 points high. Each concrete panel describes itself as a list of groups (a swatch matrix writing
// one setting), sliders and at most one segmented control; the base registers the swatches, shows the settings,
// writes the changes, opens the colour picker for custom-colour swatches and applies the contrast rule.
//
// Panels are made by factories registered under the panel's class name, the name a style gives as its
// settingsViewControllerClassName; the eight styles' panels and the debug style's are registered from the start.
// The style that made a panel owns it and outlives it, so the panel keeps a plain reference back. Main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Graphics/Color.h"
#include "UI/SegmentedControl.h"
#include "UI/ViewController.h"
#include "VDSlider.h"
#include "VDSwatchMatrix.h"

class VDCanvasStyle;
class VDColorPickerController;

class VDCanvasStyleViewController : public ui::ViewController, public VDSwatchMatrixDelegate {
public:
    using Factory =
        std::function<std::shared_ptr<VDCanvasStyleViewController>(VDCanvasStyle& style, std::uint64_t sizeClass)>;
    // Builds a panel's views into its root view and answers the panel's size.
    using Layout = std::function<ui::Size(VDCanvasStyleViewController& panel, ui::View& root)>;

    // One swatch of a group: its outlet, the key it stands for and how it looks (given once, in viewDidLoad).
    struct Swatch {
        std::string outlet;
        std::string key;
        std::function<void(VDSwatchControl&, VDCanvasStyle&)> look;
    };
    // A choice group: one swatch matrix writing one setting (the key's integer value, or the key itself for a
    // string setting). The swatch under "100" of a group with an index setting is its custom-colour swatch.
    struct Group {
        std::string matrix;
        std::string setting;
        bool stringSetting = false;
        std::optional<std::string> labelXibId;
        std::vector<Swatch> swatches;
        std::optional<std::string> customIndexSetting;
    };
    struct SliderControl {
        std::string outlet;
        std::string action;
        std::string setting;
        std::optional<std::string> labelXibId;
        float minimum = 0, maximum = 1;
    };
    struct SegmentControl {
        std::string outlet;
        std::string action;
        std::string setting;
        std::optional<std::string> labelXibId;
        std::vector<std::string> titles;
    };
    // What a concrete panel shows. With contrastRule, the named pair of colour-type settings may not both be black
    // (0) or both white (1): a write of one moves the other.
    struct Description {
        std::vector<Group> groups;
        std::vector<SliderControl> sliders;
        std::optional<SegmentControl> segment;
        std::optional<std::pair<std::string, std::string>> contrastRule;
    };

    VDCanvasStyleViewController(VDCanvasStyle& style, std::uint64_t sizeClass);
    VDCanvasStyleViewController(VDCanvasStyle& style, std::uint64_t sizeClass, Description description);
    // A panel belongs to a style: this raises an internal-inconsistency exception "Invalid initializer".
    VDCanvasStyleViewController();

    VDCanvasStyle& canvasStyle() const { return *style_; }
    std::uint64_t sizeClass() const { return sizeClass_; }
    // The panel's class name; the base's own for a panel without a description of its own.
    virtual std::string className() const;
    // The layout's name: the class name for size class 0, with "_iPad" for 1, none for any other.
    std::optional<std::string> nibName() const;
    const Description& description() const { return description_; }

    void loadView() override;
    // Tints the panel system blue, gives the labels their texts, registers the swatches and shows the settings.
    void viewDidLoad() override;
    // Closes a colour picker the panel shows, without animation.
    void viewWillTransitionToSize(ui::Size size, ui::TransitionCoordinator* coordinator) override;
    // Each label with a known xib id takes the upper-cased English (or localised) text of its key.
    void localizeXib();
    // Brings every control in line with the style's current settings.
    virtual void updateUIForModelChange();
    // Opens the colour picker over the panel's parent for the custom swatch of an index setting.
    void presentColorPickerFromSwatchControl(const std::shared_ptr<VDSwatchControl>& swatch,
                                             const std::string& styleAccessorName, std::function<void()> completion);
    std::shared_ptr<VDColorPickerController> displayedColorPicker() const { return displayedColorPicker_.lock(); }

    void swatchMatrixDidSelectSwatchWithKey(VDSwatchMatrix& matrix, const std::string& key) override;
    void swatchMatrixDidTapOnSelectedSwatchWithKey(VDSwatchMatrix& matrix, const std::string& key) override;

    // ---- What layout functions use ----
    void setOutlet(const std::string& name, ui::ViewRef view) { outlets_[name] = std::move(view); }
    ui::ViewRef outlet(const std::string& name) const;
    template <typename T> std::shared_ptr<T> outlet(const std::string& name) const {
        return std::dynamic_pointer_cast<T>(outlet(name));
    }
    // Connects a control's value-changed event to the named action of the panel.
    void connectAction(const std::shared_ptr<ui::Control>& control, const std::string& action);
    // Runs the named action for its sender: a slider action writes the slider's value, a segment action the
    // selected index.
    virtual void performAction(const std::string& action, ui::Control& sender);
    std::shared_ptr<VDSwatchMatrix> matrix(const std::string& name) const;

    // ---- Registries ----
    // Registers (or, with an empty function, removes) the factory of a panel class.
    static void registerFactory(const std::string& panelClassName, Factory factory);
    // A new panel of the class for the style; null when the class has no factory.
    static std::shared_ptr<VDCanvasStyleViewController> makePanel(const std::string& panelClassName,
                                                                  VDCanvasStyle& style, std::uint64_t sizeClass);
    // Puts the factories of the styles' own panels back (after a test replaced one).
    static void registerStylePanels();
    static void registerLayout(const std::string& nibName, Layout layout);
    static Layout layoutNamed(const std::string& nibName);

private:
    void writeGroup(const Group& group, const std::string& key);
    void applyContrastRule(const std::string& writtenSetting);
    const Group* groupOfMatrix(const VDSwatchMatrix& matrix) const;
    double sliderValueToShow(const SliderControl& slider) const;

    VDCanvasStyle* style_;
    std::uint64_t sizeClass_;
    Description description_;
    std::map<std::string, ui::ViewRef> outlets_;
    std::map<std::string, std::shared_ptr<VDSwatchMatrix>> matrices_;
    std::weak_ptr<VDColorPickerController> displayedColorPicker_;
};
