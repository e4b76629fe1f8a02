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

// Helpers the concrete styles share.
class VDConcreteCanvasStyle : public VDCanvasStyle {
public:
    std::optional<std::string> name() const override;
    std::optional<std::string> settingsViewControllerClassName() const override {
        return className() + "ViewController";
    }

    // Loads the values, then makes the template when there is none yet.
    void initializeSyle() override;

protected:
    using VDCanvasStyle::VDCanvasStyle;
    // The translation key of the display name.
    virtual std::string nameKey() const = 0;
    // The style's one template; null for a style that keeps several and makes them itself.
    virtual VDTemplateRef makeTemplate() const { return nullptr; }
    // A string parameter; nullopt, with a warning, when the stored value is not a string.
    std::optional<std::string> stringParameter(const std::string& name) const;
    // Sets the template parameter when there is a colour.
    static void setColor(VDTemplate& target, const std::string& key, const std::optional<gfx::Color>& colour);
    void adoptTemplate(const VDTemplateRef& chosen);
};

// A parameter a style class registers: its name, type and default.
struct VDCanvasStyleParameter {
    const char* name;
    VDCanvasStyleParameterType type;
    fnd::Value defaultValue;
};

// What every concrete style class has in common, from its class name, key prefix and parameter list: the
// registration on first use (once per class), the defaults, and the start of a new style.
template <typename Style> class VDCanvasStyleClass : public VDConcreteCanvasStyle {
public:
    static void registerParameters() {
        static std::once_flag once;
        std::call_once(once, [] {
            for (const VDCanvasStyleParameter& p : Style::parameters()) {
                addStyleAccessorWithName(Style::kClassName, p.name, p.type, p.defaultValue);
            }
        });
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
        initializeSyle();
        updateTemplate();
    }
};

class VDDefaultCanvasStyle : public VDCanvasStyleClass<VDDefaultCanvasStyle> {
public:
    static constexpr const char* kClassName = "VDDefaultCanvasStyle";
    static constexpr const char* kKeyPrefix = "default";
    static const std::vector<VDCanvasStyleParameter>& parameters();
    explicit VDDefaultCanvasStyle(fnd::UserDefaults& defaults = standardDefaults());

    void initializeSyle() override;
    void updateTemplate() override;

    std::uint64_t backgroundColorType() const { return std::uint64_t(integerParameter("backgroundColorType")); }
    void setBackgroundColorType(std::uint64_t v) { setIntegerParameter("backgroundColorType", std::int64_t(v)); }
    std::uint64_t strokeColorType() const { return std::uint64_t(integerParameter("strokeColorType")); }
    void setStrokeColorType(std::uint64_t v) { setIntegerParameter("strokeColorType", std::int64_t(v)); }
    std::int64_t backgroundColorIndex() const { return integerParameter("backgroundColorIndex"); }
    void setBackgroundColorIndex(std::int64_t v) { setIntegerParameter("backgroundColorIndex", v); }
    std::int64_t strokeColorIndex() const { return integerParameter("strokeColorIndex"); }
    void setStrokeColorIndex(std::int64_t v) { setIntegerParameter("strokeColorIndex", v); }
    std::uint64_t gridStyle() const { return std::uint64_t(integerParameter("gridStyle")); }
    void setGridStyle(std::uint64_t v) { setIntegerParameter("gridStyle", std::int64_t(v)); }
    double strokeWidth() const { return doubleParameter("strokeWidth"); }
    void setStrokeWidth(double v) { setDoubleParameter("strokeWidth", v); }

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

    std::uint64_t backgroundColorType() const { return std::uint64_t(integerParameter("backgroundColorType")); }
    void setBackgroundColorType(std::uint64_t v) { setIntegerParameter("backgroundColorType", std::int64_t(v)); }
    std::uint64_t strokeColorType() const { return std::uint64_t(integerParameter("strokeColorType")); }
    void setStrokeColorType(std::uint64_t v) { setIntegerParameter("strokeColorType", std::int64_t(v)); }
    double dustIntensity() const { return doubleParameter("dustIntensity"); }
    void setDustIntensity(double v) { setDoubleParameter("dustIntensity", v); }
    std::optional<std::string> boardTextureName() const { return stringParameter("boardTextureName"); }
    void setBoardTextureName(const std::string& v) { setObjectParameter("boardTextureName", fnd::Value(v)); }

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

    std::uint64_t gridStyle() const { return std::uint64_t(integerParameter("gridStyle")); }
    void setGridStyle(std::uint64_t v) { setIntegerParameter("gridStyle", std::int64_t(v)); }
    double strokeWidth() const { return doubleParameter("strokeWidth"); }
    void setStrokeWidth(double v) { setDoubleParameter("strokeWidth", v); }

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

    std::uint64_t strokeColorType() const { return std::uint64_t(integerParameter("strokeColorType")); }
    void setStrokeColorType(std::uint64_t v) { setIntegerParameter("strokeColorType", std::int64_t(v)); }
    std::int64_t strokeColorIndex() const { return integerParameter("strokeColorIndex"); }
    void setStrokeColorIndex(std::int64_t v) { setIntegerParameter("strokeColorIndex", v); }
    double strokeEmbossIntensity() const { return doubleParameter("strokeEmbossIntensity"); }
    void setStrokeEmbossIntensity(double v) { setDoubleParameter("strokeEmbossIntensity", v); }
    std::optional<std::string> paperTextureName() const { return stringParameter("paperTextureName"); }
    void setPaperTextureName(const std::string& v) { setObjectParameter("paperTextureName", fnd::Value(v)); }

    std::optional<gfx::Color> strokeColor() const { return strokeColorForType(strokeColorType()); }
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

    std::int64_t penType() const { return integerParameter("penType"); }
    void setPenType(std::int64_t v) { setIntegerParameter("penType", v); }
    std::uint64_t strokeColorType() const { return std::uint64_t(integerParameter("strokeColorType")); }
    void setStrokeColorType(std::uint64_t v) { setIntegerParameter("strokeColorType", std::int64_t(v)); }
    std::int64_t strokeColorIndex() const { return integerParameter("strokeColorIndex"); }
    void setStrokeColorIndex(std::int64_t v) { setIntegerParameter("strokeColorIndex", v); }
    std::optional<std::string> paperTextureName() const { return stringParameter("paperTextureName"); }
    void setPaperTextureName(const std::string& v) { setObjectParameter("paperTextureName", fnd::Value(v)); }
    // "plainPaper", "ruledPaper", "squaredPaper" or "altGrid"; another name shows "altGrid", with a warning.
    std::optional<std::string> paperDecorationName() const { return stringParameter("paperDecorationName"); }
    void setPaperDecorationName(const std::string& v) { setObjectParameter("paperDecorationName", fnd::Value(v)); }

    std::optional<gfx::Color> strokeColor() const { return strokeColorForType(strokeColorType()); }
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

    void initializeSyle() override;
    void updateTemplate() override;

    std::uint64_t backgroundColorType() const { return std::uint64_t(integerParameter("backgroundColorType")); }
    void setBackgroundColorType(std::uint64_t v) { setIntegerParameter("backgroundColorType", std::int64_t(v)); }
    std::uint64_t strokeColorType() const { return std::uint64_t(integerParameter("strokeColorType")); }
    void setStrokeColorType(std::uint64_t v) { setIntegerParameter("strokeColorType", std::int64_t(v)); }
    std::int64_t strokeColorIndex() const { return integerParameter("strokeColorIndex"); }
    void setStrokeColorIndex(std::int64_t v) { setIntegerParameter("strokeColorIndex", v); }
    std::int64_t backgroundColorIndex() const { return integerParameter("backgroundColorIndex"); }
    void setBackgroundColorIndex(std::int64_t v) { setIntegerParameter("backgroundColorIndex", v); }
    // The pixel side is 2 to this power.
    std::uint64_t pixellateScaleFactor() const { return std::uint64_t(integerParameter("pixellateScaleFactor")); }
    void setPixellateScaleFactor(std::uint64_t v) { setIntegerParameter("pixellateScaleFactor", std::int64_t(v)); }

    std::optional<gfx::Color> backgroundColor() const { return backgroundColorForType(backgroundColorType()); }
    std::optional<gfx::Color> strokeColor() const { return strokeColorForType(strokeColorType()); }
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

    std::uint64_t strokeColorType() const { return std::uint64_t(integerParameter("strokeColorType")); }
    void setStrokeColorType(std::uint64_t v) { setIntegerParameter("strokeColorType", std::int64_t(v)); }
    std::uint64_t borderColorType() const { return std::uint64_t(integerParameter("borderColorType")); }
    void setBorderColorType(std::uint64_t v) { setIntegerParameter("borderColorType", std::int64_t(v)); }
    std::int64_t strokeColorIndex() const { return integerParameter("strokeColorIndex"); }
    void setStrokeColorIndex(std::int64_t v) { setIntegerParameter("strokeColorIndex", v); }
    std::int64_t borderColorIndex() const { return integerParameter("borderColorIndex"); }
    void setBorderColorIndex(std::int64_t v) { setIntegerParameter("borderColorIndex", v); }
    double borderWidth() const { return doubleParameter("borderWidth"); }
    void setBorderWidth(double v) { setDoubleParameter("borderWidth", v); }
    double shadowIntensity() const { return doubleParameter("shadowIntensity"); }
    void setShadowIntensity(double v) { setDoubleParameter("shadowIntensity", v); }

    std::optional<gfx::Color> strokeColor() const { return strokeColorForType(strokeColorType()); }
    std::optional<gfx::Color> borderColor() const { return borderColorForType(borderColorType()); }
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

    // "zindraA" or "zindraB"; another name shows "zindraA", with a warning.
    std::optional<std::string> styleName() const { return stringParameter("styleName"); }
    void setStyleName(const std::string& v) { setObjectParameter("styleName", fnd::Value(v)); }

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
