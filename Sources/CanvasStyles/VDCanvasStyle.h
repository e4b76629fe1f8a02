// VDCanvasStyle: the base of the canvas styles. A style decides how a note's ink is shown: it owns one rendering
// template and a set of typed, named parameters whose values live in the user defaults under
// "canvasStyle-<prefix>-<name>". Setting a parameter stores the value, pushes every value into the template
// (updateTemplate) and asks the style's owner to redraw.
//
// Parameters are registered per style class (by class name) in class-wide registries: an accessor map in which
// both the getter name (the parameter name) and the setter name ("set" + Name + ":") lead to the parameter, a
// table of defaults per class and the set of registered keys. Settings panels and tools get and set parameters
// by accessor name; code that knows the parameter reads and writes it through a typed key (VDCanvasStyleKey),
// which calls through the same map.
//
// Ownership: std::shared_ptr; a style owns its template. Threads: registration may run on any thread (it is
// locked); everything else runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "Foundation/KeyValueObservable.h"
#include "Foundation/Observable.h"
#include "Foundation/UserDefaults.h"
#include "Foundation/Value.h"
#include "Graphics/Color.h"
#include "UI/Image.h"
#include "VDTemplate.h"

class VDCanvasStyleViewController;

enum VDCanvasStyleParameterType : std::int64_t {
    VDCanvasStyleParameterTypeInteger = 0, // 64-bit integer; 0 when unset
    VDCanvasStyleParameterTypeFloat = 1,   // kept in single precision, read back as a double; 0 when unset
    VDCanvasStyleParameterTypeObject = 2,  // any value (strings in the styles); null when unset
};

// A parameter's name with the type its value is read as. The type decides how the value is kept: an integer type
// (signed or not) makes an integer parameter, double a float parameter and std::optional<std::string> an object
// parameter holding a string. One key serves every style that has a parameter of that name.
template <typename T> struct VDCanvasStyleKey {
    static_assert((std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_same_v<T, double> ||
                      std::is_same_v<T, std::optional<std::string>>,
                  "a canvas style parameter is an integer, a double or an optional string");
    static constexpr VDCanvasStyleParameterType type = std::is_integral_v<T>       ? VDCanvasStyleParameterTypeInteger
                                                       : std::is_same_v<T, double> ? VDCanvasStyleParameterTypeFloat
                                                                                   : VDCanvasStyleParameterTypeObject;
    const char* name;
};

// A parameter a style class registers: its key and its default.
struct VDCanvasStyleParameter {
    template <typename T>
    VDCanvasStyleParameter(const VDCanvasStyleKey<T>& key, const std::type_identity_t<T>& defaultValue)
        : name(key.name), type(key.type) {
        if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            this->defaultValue = defaultValue ? fnd::Value(*defaultValue) : fnd::Value();
        } else {
            this->defaultValue = fnd::Value(defaultValue);
        }
    }
    const char* name;
    VDCanvasStyleParameterType type;
    fnd::Value defaultValue;
};

class VDCanvasStyle : public fnd::KeyValueObservable {
public:
    // The user defaults the styles read and write unless a style is given its own (tests).
    static fnd::UserDefaults& standardDefaults() { return fnd::UserDefaults::standard(); }
    ~VDCanvasStyle() override = default;

    // ---- Class-wide registration ----
    // Registers parameter `name` of type `type` for the style class `className`, with its default. Raises an
    // exception whose name is the message and whose reason is empty: "VDCanvasStyle: key already exists" for a
    // name the class has already registered, "VDCanvasStyle: key must not be empty", "VDCanvasStyle: key name too
    // long" (127 characters or more). A type outside 0 to 2 registers the key and the default but no accessors.
    static void addStyleAccessorWithName(const std::string& className, const std::string& name, std::int64_t type,
                                         const fnd::Value& defaultValue);
    // Registers each parameter of the list for `className`, as addStyleAccessorWithName does.
    static void addStyleParameters(const std::string& className, const std::vector<VDCanvasStyleParameter>& list);
    // The parameter an accessor name (getter or setter) leads to; nullopt for an unknown accessor.
    static std::optional<std::string> parameterNameForAccessor(const std::string& accessorName);
    // "set" + the name with its first letter upper-cased + ":".
    static std::string setterNameForParameter(const std::string& name);
    // "canvasStyle-<prefix>-<name>".
    static std::string userDefaultsKey(const std::string& keyPrefix, const std::string& name);
    // User-defaults key -> default value of every parameter the class registered.
    static fnd::Dictionary defaultValues(const std::string& className, const std::string& keyPrefix);
    // The paper colour behind a paper texture.
    static gfx::Color colorForPaperTextureNamed(const std::string& textureName);
    // The twelve tag colours followed by six darker colours (indices 12 to 17).
    static const std::vector<gfx::Color>& defaultIndexedColors();

    // ---- Identity (each style answers its own) ----
    virtual std::string className() const { return "VDCanvasStyle"; }
    virtual std::optional<std::string> defaultKeyPrefix() const { return std::nullopt; }
    virtual std::optional<std::string> name() const { return std::nullopt; }
    // The class name of the style's settings panel; none in the base.
    virtual std::optional<std::string> settingsViewControllerClassName() const { return std::nullopt; }
    // The bundle image name of the style's picture in the picker.
    std::string thumbnailName() const { return className() + "Thumbnail"; }
    // The picture itself, from the main bundle; null, with a warning, when the bundle has none.
    ui::ImagePtr thumbnail() const;

    // ---- The styles on offer (defined with the concrete styles) ----
    // The class names of the eight styles the picker offers, in its order.
    static const std::vector<std::string>& offeredStyleClassNames();
    // A new style of an offered class; null for any other name (the debugging style included).
    static std::shared_ptr<VDCanvasStyle> styleWithClassName(const std::string& className,
                                                             fnd::UserDefaults& defaults = standardDefaults());
    // The style "selectedCanvasStyle" names; the first offered style, with a warning, when it names none of them.
    // The stored value is left as it is.
    static std::shared_ptr<VDCanvasStyle> selectedStyle(fnd::UserDefaults& defaults = standardDefaults());
    // The defaults of the eight offered styles, merged in their order.
    static fnd::Dictionary defaultValuesOfOfferedStyles();

    // ---- Settings panels ----
    // The panel for a size class, made on first request through the panel class's factory and kept; null when
    // the style has no panel class or the class no factory.
    std::shared_ptr<VDCanvasStyleViewController> settingsViewControllerForSizeClass(std::uint64_t sizeClass);
    const std::map<std::uint64_t, std::shared_ptr<VDCanvasStyleViewController>>& settingsViewControllersMap() const {
        return settingsViewControllersMap_;
    }

    // ---- Template: observable under the key path "template" ----
    VDTemplateRef canvasTemplate() const { return template_.get(); }
    void setTemplate(VDTemplateRef newTemplate) { template_.set(std::move(newTemplate)); }
    // Pushes the values into the template and requests a redraw; nothing in the base.
    virtual void updateTemplate() {}

    // ---- Redraw ----
    void setRequestRedrawBlock(std::function<void()> block);
    std::function<void()> requestRedrawBlock() const;
    // Calls the redraw block when one is installed.
    void requestRedraw() const;

    // ---- Values ----
    // Loads every registered parameter of the class from the user defaults (the registered default when the
    // user never set one; unset when there is neither). A stored value of the wrong kind reads as unset, with a
    // warning, and stays stored as it is. Concrete styles then make their template when they have none.
    virtual void initializeStyle();
    // Writes every default into the user defaults as the user's own value, reloads, updates the template and
    // tells every panel made so far.
    void resetDefaults();
    const fnd::Dictionary& styleVariables() const { return styleVariables_; }

    // By accessor name: the getter's value (an integer, a double or the object, as the parameter's type says;
    // a null Value for an unknown getter) and the setter (false, and nothing changed, for an unknown setter).
    fnd::Value valueForStyleAccessor(const std::string& getterName) const;
    bool performStyleSetter(const std::string& setterName, const fnd::Value& value);

    // Typed access through a key: the value as the key's type reads it (0, or no string, when the style has no
    // such parameter or it is unset; a stored value that is not a string reads as none, with a warning), and the
    // setter, which stores the value and updates the template (nothing, for a parameter the style lacks).
    template <typename T> T value(const VDCanvasStyleKey<T>& key) const {
        if constexpr (std::is_integral_v<T>) {
            return T(integerParameter(key.name));
        } else if constexpr (std::is_same_v<T, double>) {
            return doubleParameter(key.name);
        } else {
            return stringParameter(key.name);
        }
    }
    template <typename T> void setValue(const VDCanvasStyleKey<T>& key, const std::type_identity_t<T>& value) {
        if constexpr (std::is_integral_v<T>) {
            setIntegerParameter(key.name, std::int64_t(value));
        } else if constexpr (std::is_same_v<T, double>) {
            setDoubleParameter(key.name, value);
        } else {
            setObjectParameter(key.name, value ? fnd::Value(*value) : fnd::Value());
        }
    }

    // Access by parameter name, through the accessor map (what the keys and the settings panels call).
    std::int64_t integerParameter(const std::string& name) const;
    double doubleParameter(const std::string& name) const;
    fnd::Value objectParameter(const std::string& name) const;
    // A string parameter; nullopt, with a warning, when the stored value is not a string.
    std::optional<std::string> stringParameter(const std::string& name) const;
    void setIntegerParameter(const std::string& name, std::int64_t value);
    void setDoubleParameter(const std::string& name, double value);
    void setObjectParameter(const std::string& name, const fnd::Value& value);

    // ---- Indexed colours ----
    // The colours an index parameter of this name chooses from; the default list in the base.
    virtual const std::vector<gfx::Color>& indexedColorsForStyleAccessorWithName(const std::string& name) const;
    // The colour at the named index parameter's value; nullopt ("no colour") for an index outside the list.
    std::optional<gfx::Color> indexedColorValueForStyleAccessorWithName(const std::string& name) const;

protected:
    // Concrete styles call initializeStyle and updateTemplate from their own constructor, after registering.
    explicit VDCanvasStyle(fnd::UserDefaults& defaults);
    fnd::UserDefaults& defaults() const { return defaults_; }

private:
    std::optional<std::int64_t> parameterType(const std::string& name) const;
    void storeParameter(const std::string& name, std::int64_t type, const fnd::Value& value);

    fnd::UserDefaults& defaults_;
    fnd::Observable<VDTemplateRef> template_;
    mutable std::mutex redrawMutex_;
    std::function<void()> requestRedrawBlock_;
    fnd::Dictionary styleVariables_;
    std::map<std::uint64_t, std::shared_ptr<VDCanvasStyleViewController>> settingsViewControllersMap_;
};

using VDCanvasStyleRef = std::shared_ptr<VDCanvasStyle>;
