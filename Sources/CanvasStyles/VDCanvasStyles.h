// The canvas styles: nine concrete VDCanvasStyle classes. Eight are offered to the user (default, blackboard,
// blueprint, letterpress, paper, pixels, Dazoro, Zindra); the debugging style shows the raw distance map and is
// made only by hand. Each registers its parameters on first use (once, under the base's lock), builds its
// template(s) with the VDCanvas factories when it is made, and maps its values onto template parameters and layer
// sets in updateTemplate, which ends by asking for a redraw.
//
// Colour types: a colour-type parameter picks a fixed colour of the style or, with kIndexedColorType, the colour
// at the matching colour-index parameter; any other value, and an index outside its list, gives no colour, and
// the template keeps the colour it had.
//
// Ownership: std::shared_ptr; each style owns its templates. Main queue only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VDCanvasStyle.h"

constexpr std::uint64_t kIndexedColorType = 100;

// The parameters of the canvas styles, read and written as style.value(vd_style::strokeWidth) and
// style.setValue(vd_style::strokeWidth, 0.5). A name means the same in every style that has it; each style's
// parameters() lists the ones it has, with their defaults.
namespace vd_style {
// Colour types: 0, 1, 2, ... a fixed colour of the style; kIndexedColorType the colour at the index parameter.
inline constexpr VDCanvasStyleKey<std::uint64_t> backgroundColorType{"backgroundColorType"};
inline constexpr VDCanvasStyleKey<std::uint64_t> strokeColorType{"strokeColorType"};
inline constexpr VDCanvasStyleKey<std::uint64_t> borderColorType{"borderColorType"};
// Indices into the style's indexed colours.
inline constexpr VDCanvasStyleKey<std::int64_t> backgroundColorIndex{"backgroundColorIndex"};
inline constexpr VDCanvasStyleKey<std::int64_t> strokeColorIndex{"strokeColorIndex"};
inline constexpr VDCanvasStyleKey<std::int64_t> borderColorIndex{"borderColorIndex"};
// 0 hides the grids, 1 shows them; another value leaves them as the template has them.
inline constexpr VDCanvasStyleKey<std::uint64_t> gridStyle{"gridStyle"};
inline constexpr VDCanvasStyleKey<double> strokeWidth{"strokeWidth"};
inline constexpr VDCanvasStyleKey<double> dustIntensity{"dustIntensity"};
inline constexpr VDCanvasStyleKey<double> strokeEmbossIntensity{"strokeEmbossIntensity"};
inline constexpr VDCanvasStyleKey<double> borderWidth{"borderWidth"};
inline constexpr VDCanvasStyleKey<double> shadowIntensity{"shadowIntensity"};
inline constexpr VDCanvasStyleKey<std::int64_t> penType{"penType"};
// The pixel side is 2 to this power.
inline constexpr VDCanvasStyleKey<std::uint64_t> pixellateScaleFactor{"pixellateScaleFactor"};
inline constexpr VDCanvasStyleKey<std::optional<std::string>> boardTextureName{"boardTextureName"};
inline constexpr VDCanvasStyleKey<std::optional<std::string>> paperTextureName{"paperTextureName"};
// "plainPaper", "ruledPaper", "squaredPaper" or "altGrid"; another name shows "altGrid", with a warning.
inline constexpr VDCanvasStyleKey<std::optional<std::string>> paperDecorationName{"paperDecorationName"};
// "zindraA" or "zindraB"; another name shows "zindraA", with a warning.
inline constexpr VDCanvasStyleKey<std::optional<std::string>> styleName{"styleName"};
} // namespace vd_style

// Helpers the concrete styles share.
class VDConcreteCanvasStyle : public VDCanvasStyle {
public:
    std::optional<std::string> name() const override;
    std::optional<std::string> settingsViewControllerClassName() const override {
        return className() + "ViewController";
    }

    // Loads the values, then makes the template when there is none yet.
    void initializeStyle() override;

protected:
    using VDCanvasStyle::VDCanvasStyle;
    // The translation key of the display name.
    virtual std::string nameKey() const = 0;
    // The style's one template; null for a style that keeps several and makes them itself.
    virtual VDTemplateRef makeTemplate() const { return nullptr; }
    // Sets the template parameter when there is a colour.
    static void setColor(VDTemplate& target, const std::string& key, const std::optional<gfx::Color>& colour);
    void adoptTemplate(const VDTemplateRef& chosen);
};

// What every concrete style class has in common, from its class name, key prefix and parameter list: the
// registration on first use (once per class), the defaults, and the start of a new style.
template <typename Style> class VDCanvasStyleClass : public VDConcreteCanvasStyle {
public:
    static void registerParameters() {
        static std::once_flag once;
        std::call_once(once, [] { addStyleParameters(Style::kClassName, Style::parameters()); });
    }
    static fnd::Dictionary defaultValues() {
        registerParameters();
        return VDCanvasStyle::defaultValues(Style::kClassName, Style::kKeyPrefix);
    }
    std::string className() const override { return Style::kClassName; }
    std::optional<std::string> defaultKeyPrefix() const override { return std::string(Style::kKeyPrefix); }

protected:
    using VDConcreteCanvasStyle::VDConcreteCanvasStyle;
    // Registers the class's parameters, loads the values, makes the template and pushes the values into it. The
    // style's constructor calls it, so that the style's own overrides run.
    void start() {
        registerParameters();
        initializeStyle();
        updateTemplate();
    }
};

class VDDefaultCanvasStyle : public VDCanvasStyleClass<VDDefaultCanvasStyle> {
public:
    static constexpr const char* kClassName = "VDDefaultCanvasStyle";
    static constexpr const char* kKeyPrefix = "default";
    static const std::vector<VDCanvasStyleParameter>& parameters();
    explicit VDDefaultCanvasStyle(fnd::UserDefaults& defaults = standardDefaults());

    void initializeStyle() override;
    void updateTemplate() override;

    // Type 2 ("transparent") gives the clear colour; updateTemplate then uses the stroke colour at alpha 0.
    std::optional<gfx::Color> backgroundColor() const;
    std::optional<gfx::Color> strokeColor() const;
    // "default" (the viewing template) and "transparent".
    const std::map<std::string, VDTemplateRef>& templates() const { return templates_; }
    void setTemplates(std::map<std::string, VDTemplateRef> templates) { templates_ = std::move(templates); }

protected:
    std::string nameKey() const override { return "template_name_default"; }

private:
    std::map<std::string, VDTemplateRef> templates_;
};

class VDBlackboardCanvasStyle : public VDCanvasStyleClass<VDBlackboardCanvasStyle> {
public:
    static constexpr const char* kClassName = "VDBlackboardCanvasStyle";
    static constexpr const char* kKeyPrefix = "blackboard";
    static const std::vector<VDCanvasStyleParameter>& parameters();
    explicit VDBlackboardCanvasStyle(fnd::UserDefaults& defaults = standardDefaults());

    VDTemplateRef makeTemplate() const override;
    void updateTemplate() override;

    static std::optional<gfx::Color> backgroundColorForType(std::uint64_t type);
    static std::optional<gfx::Color> strokeColorForType(std::uint64_t type);

protected:
    std::string nameKey() const override { return "template_name_blackboard"; }
};

class VDBlueprintCanvasStyle : public VDCanvasStyleClass<VDBlueprintCanvasStyle> {
public:
    static constexpr const char* kClassName = "VDBlueprintCanvasStyle";
    static constexpr const char* kKeyPrefix = "blueprint";
    static const std::vector<VDCanvasStyleParameter>& parameters();
    explicit VDBlueprintCanvasStyle(fnd::UserDefaults& defaults = standardDefaults());

    VDTemplateRef makeTemplate() const override;
    void updateTemplate() override;

protected:
    std::string nameKey() const override { return "template_name_blueprint"; }
};

class VDLetterpressCanvasStyle : public VDCanvasStyleClass<VDLetterpressCanvasStyle> {
public:
    static constexpr const char* kClassName = "VDLetterpressCanvasStyle";
    static constexpr const char* kKeyPrefix = "letterpress";
    static const std::vector<VDCanvasStyleParameter>& parameters();
    explicit VDLetterpressCanvasStyle(fnd::UserDefaults& defaults = standardDefaults());

    VDTemplateRef makeTemplate() const override;
    void updateTemplate() override;

    std::optional<gfx::Color> strokeColor() const { return strokeColorForType(value(vd_style::strokeColorType)); }
    std::optional<gfx::Color> strokeColorForType(std::uint64_t type) const;
    // The style's own six colours, which every index parameter of the style chooses from.
    static const std::vector<gfx::Color>& customIndexedColors();
    const std::vector<gfx::Color>& indexedColorsForStyleAccessorWithName(const std::string& name) const override;

protected:
    std::string nameKey() const override { return "template_name_letterpress"; }
};

class VDPaperCanvasStyle : public VDCanvasStyleClass<VDPaperCanvasStyle> {
public:
    static constexpr const char* kClassName = "VDPaperCanvasStyle";
    static constexpr const char* kKeyPrefix = "paper";
    static const std::vector<VDCanvasStyleParameter>& parameters();
    explicit VDPaperCanvasStyle(fnd::UserDefaults& defaults = standardDefaults());

    VDTemplateRef makeTemplate() const override;
    void updateTemplate() override;

    std::optional<gfx::Color> strokeColor() const { return strokeColorForType(value(vd_style::strokeColorType)); }
    std::optional<gfx::Color> strokeColorForType(std::uint64_t type) const;

protected:
    std::string nameKey() const override { return "template_name_paper"; }
};

class VDPixelsCanvasStyle : public VDCanvasStyleClass<VDPixelsCanvasStyle> {
public:
    static constexpr const char* kClassName = "VDPixelsCanvasStyle";
    static constexpr const char* kKeyPrefix = "pixels";
    static const std::vector<VDCanvasStyleParameter>& parameters();
    explicit VDPixelsCanvasStyle(fnd::UserDefaults& defaults = standardDefaults());

    void initializeStyle() override;
    void updateTemplate() override;

    std::optional<gfx::Color> backgroundColor() const {
        return backgroundColorForType(value(vd_style::backgroundColorType));
    }
    std::optional<gfx::Color> strokeColor() const { return strokeColorForType(value(vd_style::strokeColorType)); }
    std::optional<gfx::Color> backgroundColorForType(std::uint64_t type) const;
    std::optional<gfx::Color> strokeColorForType(std::uint64_t type) const;
    // Black for 0, white for 1, the clear colour for 2 when `clearForTwo`, the colour at the named index
    // parameter for 100; none otherwise.
    std::optional<gfx::Color> colorForType(std::uint64_t type, const std::string& indexAccessorName,
                                           bool clearForTwo = false) const;
    // "opaque" and "transparent".
    const std::map<std::string, VDTemplateRef>& templates() const { return templates_; }
    void setTemplates(std::map<std::string, VDTemplateRef> templates) { templates_ = std::move(templates); }

protected:
    std::string nameKey() const override { return "template_name_pixels"; }

private:
    std::map<std::string, VDTemplateRef> templates_;
};

class VDDazoroCanvasStyle : public VDCanvasStyleClass<VDDazoroCanvasStyle> {
public:
    static constexpr const char* kClassName = "VDDazoroCanvasStyle";
    static constexpr const char* kKeyPrefix = "dazoro";
    static const std::vector<VDCanvasStyleParameter>& parameters();
    explicit VDDazoroCanvasStyle(fnd::UserDefaults& defaults = standardDefaults());

    VDTemplateRef makeTemplate() const override;
    void updateTemplate() override;

    std::optional<gfx::Color> strokeColor() const { return strokeColorForType(value(vd_style::strokeColorType)); }
    std::optional<gfx::Color> borderColor() const { return borderColorForType(value(vd_style::borderColorType)); }
    std::optional<gfx::Color> strokeColorForType(std::uint64_t type) const;
    std::optional<gfx::Color> borderColorForType(std::uint64_t type) const;

protected:
    std::string nameKey() const override { return "template_name_dazoro"; }
};

class VDZindraCanvasStyle : public VDCanvasStyleClass<VDZindraCanvasStyle> {
public:
    static constexpr const char* kClassName = "VDZindraCanvasStyle";
    static constexpr const char* kKeyPrefix = "zindra";
    static const std::vector<VDCanvasStyleParameter>& parameters();
    explicit VDZindraCanvasStyle(fnd::UserDefaults& defaults = standardDefaults());

    VDTemplateRef makeTemplate() const override;
    void updateTemplate() override;

protected:
    std::string nameKey() const override { return "template_name_zindra"; }
};

// The raw distance map; no parameters, never offered.
class VDDebugCanvasStyle : public VDCanvasStyleClass<VDDebugCanvasStyle> {
public:
    static constexpr const char* kClassName = "VDDebugCanvasStyle";
    static constexpr const char* kKeyPrefix = "debug";
    static const std::vector<VDCanvasStyleParameter>& parameters();
    explicit VDDebugCanvasStyle(fnd::UserDefaults& defaults = standardDefaults());

    std::optional<std::string> name() const override { return "Debug"; }
    VDTemplateRef makeTemplate() const override;

protected:
    std::string nameKey() const override { return ""; }
};
