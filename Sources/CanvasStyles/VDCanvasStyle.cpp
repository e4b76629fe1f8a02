// The canvas style base: class-wide parameter registries, values kept in the user defaults, access by accessor
// name, and the indexed colours of the index parameters.
#include "VDCanvasStyle.h"

#include <cctype>
#include <mutex>
#include <set>

#include "EXDebug.h"
#include "Foundation/Error.h"
#include "VDCanvasStyleViewController.h"
#include "VDNotesController.h"

namespace {

// The type is kept as a raw integer rather than the enum because registration accepts numbers
// outside 0 to 2. parameterType filters those out on lookup, so a switch over the type sees a
// known one.
struct Registration {
    std::int64_t type = VDCanvasStyleParameterTypeObject;
    fnd::Value defaultValue;
};

// Guards the registered-key set, the accessor map and the per-class parameter tables.
std::mutex& registrationMutex() {
    // A function-local static is built on first use, under the language's own initialisation lock,
    // so registration works even from another file's static initialisers, whatever order they run
    // in. The mutex is not recursive: code holding it must not call a helper that takes it again.
    static std::mutex mutex;
    return mutex;
}

// Entries are the class name, an underscore and the parameter name, so two classes may each
// register "gridStyle" while one class may not do so twice.
std::set<std::string>& registeredKeys() {
    static std::set<std::string> keys;
    return keys;
}

// One map serves all the classes: "gridStyle" and "setGridStyle:" both lead to "gridStyle".
// Finding a name here therefore does not prove that a given style has the parameter; parameterType
// answers that.
std::map<std::string, std::string>& accessorMap() {
    static std::map<std::string, std::string> map;
    return map;
}

// Class name -> parameter name -> type and default.
std::map<std::string, std::map<std::string, Registration>>& defaultTable() {
    static std::map<std::string, std::map<std::string, Registration>> table;
    return table;
}

// Returns a copy so that callers can loop over it without holding the lock, and a registration
// made meanwhile cannot disturb their iteration. An unregistered class gives an empty map.
std::map<std::string, Registration> registrationsOf(const std::string& className) {
    std::lock_guard lock(registrationMutex());
    auto it = defaultTable().find(className);
    return it == defaultTable().end() ? std::map<std::string, Registration>{} : it->second;
}

// Names longer than this cannot be made into accessor names.
constexpr std::size_t kMaximumKeyLength = 126;

} // namespace

// Values are not loaded here: while the base is being constructed, className() and
// defaultKeyPrefix() still resolve to the base versions, so a load would look up the wrong class.
VDCanvasStyle::VDCanvasStyle(fnd::UserDefaults& defaults) : defaults_(defaults) {
    exposeObservable("template", template_);
}

// Nothing is written to the registries until the three checks have passed, so a rejected name
// leaves no trace.
void VDCanvasStyle::addStyleAccessorWithName(const std::string& className, const std::string& name, std::int64_t type,
                                             const fnd::Value& defaultValue) {
    const std::string key = className + "_" + name;
    {
        std::lock_guard lock(registrationMutex());
        if (registeredKeys().count(key)) {
            throw fnd::Exception("VDCanvasStyle: key already exists", "");
        }
    }
    if (name.empty()) {
        throw fnd::Exception("VDCanvasStyle: key must not be empty", "");
    }
    if (name.size() > kMaximumKeyLength) {
        throw fnd::Exception("VDCanvasStyle: key name too long", "");
    }
    std::lock_guard lock(registrationMutex());
    // With a type outside the range the default still counts in defaultValues and is still loaded
    // by initializeStyle, but reads and writes by accessor name find nothing for this class.
    if (type >= VDCanvasStyleParameterTypeInteger && type <= VDCanvasStyleParameterTypeObject) {
        // Plain assignment is fine when another class has already registered the name, since the
        // entry would be identical. setterNameForParameter takes no lock and so may be called
        // while this one is held.
        accessorMap()[name] = name;
        accessorMap()[setterNameForParameter(name)] = name;
    }
    registeredKeys().insert(key);
    defaultTable()[className][name] = Registration{type, defaultValue};
}

void VDCanvasStyle::addStyleParameters(const std::string& className, const std::vector<VDCanvasStyleParameter>& list) {
    // An exception stops the loop but does not undo it: parameters earlier in the list stay
    // registered. Registering the same list for a class a second time throws at its first entry.
    for (const VDCanvasStyleParameter& parameter : list) {
        addStyleAccessorWithName(className, parameter.name, parameter.type, parameter.defaultValue);
    }
}

std::optional<std::string> VDCanvasStyle::parameterNameForAccessor(const std::string& accessorName) {
    std::lock_guard lock(registrationMutex());
    auto it = accessorMap().find(accessorName);
    return it == accessorMap().end() ? std::nullopt : std::optional(it->second);
}

std::string VDCanvasStyle::setterNameForParameter(const std::string& name) {
    // Index 3 is the first letter after "set", so "strokeWidth" becomes "setStrokeWidth:". The
    // cast to unsigned char is needed because toupper is undefined for negative char values.
    std::string setter = "set" + name + ":";
    if (!name.empty()) {
        setter[3] = char(std::toupper(static_cast<unsigned char>(setter[3])));
    }
    return setter;
}

std::string VDCanvasStyle::userDefaultsKey(const std::string& keyPrefix, const std::string& name) {
    return "canvasStyle-" + keyPrefix + "-" + name;
}

// Works from the class name and prefix alone, so defaults can be gathered without creating a
// style.
fnd::Dictionary VDCanvasStyle::defaultValues(const std::string& className, const std::string& keyPrefix) {
    fnd::Dictionary values;
    for (const auto& [name, registration] : registrationsOf(className)) {
        values[userDefaultsKey(keyPrefix, name)] = registration.defaultValue;
    }
    return values;
}

gfx::Color VDCanvasStyle::colorForPaperTextureNamed(const std::string& textureName) {
    // Any name other than "paper2", an unknown one included, gets the second colour.
    return textureName == "paper2" ? gfx::Color::colorWithRed(0.84, 0.84, 0.83, 1)
                                   : gfx::Color::colorWithRed(0.87, 0.85, 0.82, 1);
}

const std::vector<gfx::Color>& VDCanvasStyle::defaultIndexedColors() {
    // Built once and kept for the life of the program, so the returned reference stays valid.
    // Styles store positions in this list: reordering it or inserting before the end would change
    // the colour a saved index stands for.
    static const std::vector<gfx::Color> colors = [] {
        std::vector<gfx::Color> list = VDNotesController::tagsIndexedColors();
        const double extra[6][3] = {{0.2965, 0.0673, 0.4001}, {0.0698, 0.2335, 0.3151}, {0.4243, 0.1662, 0.1342},
                                    {0.7334, 0.7439, 0.7507}, {0.491, 0.4989, 0.5028},  {0.2512, 0.2512, 0.2512}};
        for (const auto& c : extra) {
            list.push_back(gfx::Color::colorWithRed(c[0], c[1], c[2], 1));
        }
        return list;
    }();
    return colors;
}

void VDCanvasStyle::setRequestRedrawBlock(std::function<void()> block) {
    std::lock_guard lock(redrawMutex_);
    requestRedrawBlock_ = std::move(block);
}

std::function<void()> VDCanvasStyle::requestRedrawBlock() const {
    std::lock_guard lock(redrawMutex_);
    return requestRedrawBlock_;
}

void VDCanvasStyle::requestRedraw() const {
    // Works on a copy, taken under the lock and called after its release. The block may then
    // install another block without deadlocking on redrawMutex_.
    if (auto block = requestRedrawBlock()) {
        block();
    }
}

void VDCanvasStyle::initializeStyle() {
    const std::optional<std::string> prefix = defaultKeyPrefix();
    for (const auto& [name, registration] : registrationsOf(className())) {
        const std::string key = userDefaultsKey(prefix.value_or(""), name);
        const fnd::Value stored = defaults_.objectForKey(key);
        if (stored.isNull()) {
            // Erasing matters on a reload: otherwise the value loaded earlier would survive. A
            // parameter with no entry reads as 0 or null, according to its type.
            styleVariables_.erase(name);
            continue;
        }
        // Object parameters accept whatever is stored; integer and float ones need a number,
        // because the getters convert with integerValue and doubleValue.
        if (registration.type != VDCanvasStyleParameterTypeObject && !stored.isNumber()) {
            EXLogWarning("Canvas style value of %s is not a number; read as unset", key.c_str());
            styleVariables_.erase(name);
            continue;
        }
        styleVariables_[name] = stored;
    }
}

void VDCanvasStyle::resetDefaults() {
    const fnd::Dictionary values = defaultValues(className(), defaultKeyPrefix().value_or(""));
    // Writes straight to the user defaults instead of going through the setters, so the template
    // is updated once at the end and not once per parameter. The reload must precede
    // updateTemplate, and both must precede the panels, which would otherwise show the old values.
    for (const auto& [key, value] : values) {
        defaults_.setObject(key, value);
    }
    initializeStyle();
    updateTemplate();
    for (const auto& [sizeClass, panel] : settingsViewControllersMap_) {
        panel->updateUIForModelChange();
    }
}

std::shared_ptr<VDCanvasStyleViewController>
VDCanvasStyle::settingsViewControllerForSizeClass(std::uint64_t sizeClass) {
    if (auto it = settingsViewControllersMap_.find(sizeClass); it != settingsViewControllersMap_.end()) {
        return it->second;
    }
    const std::optional<std::string> panelClass = settingsViewControllerClassName();
    if (!panelClass) {
        return nullptr;
    }
    auto panel = VDCanvasStyleViewController::makePanel(*panelClass, *this, sizeClass);
    // A null result is not kept, so a later request tries the factory again.
    if (panel) {
        settingsViewControllersMap_[sizeClass] = panel;
    }
    return panel;
}

ui::ImagePtr VDCanvasStyle::thumbnail() const {
    const std::string name = thumbnailName();
    ui::ImagePtr image = ui::Image::imageNamed(name);
    if (!image) {
        EXLogWarning("Canvas style %s has no thumbnail %s", className().c_str(), name.c_str());
    }
    return image;
}

std::optional<std::int64_t> VDCanvasStyle::parameterType(const std::string& name) const {
    std::lock_guard lock(registrationMutex());
    // Looks in the style's own class table, which is what limits the shared accessor map to
    // parameters this style really has.
    auto cls = defaultTable().find(className());
    if (cls == defaultTable().end()) {
        return std::nullopt;
    }
    auto it = cls->second.find(name);
    if (it == cls->second.end() || it->second.type < VDCanvasStyleParameterTypeInteger ||
        it->second.type > VDCanvasStyleParameterTypeObject) {
        return std::nullopt;
    }
    return it->second.type;
}

fnd::Value VDCanvasStyle::valueForStyleAccessor(const std::string& getterName) const {
    const std::optional<std::string> name = parameterNameForAccessor(getterName);
    // The map answers for setters too, so the comparison tells them apart: "gridStyle" leads to
    // itself and is a getter, while "setGridStyle:" leads to a different string and is refused.
    if (!name || *name != getterName) {
        return {};
    }
    const std::optional<std::int64_t> type = parameterType(*name);
    if (!type) {
        return {};
    }
    auto it = styleVariables_.find(*name);
    switch (*type) {
    case VDCanvasStyleParameterTypeInteger:
        return fnd::Value(it == styleVariables_.end() ? std::int64_t(0) : it->second.integerValue());
    case VDCanvasStyleParameterTypeFloat:
        // Values are kept in single precision: read the stored number as a float first.
        return fnd::Value(it == styleVariables_.end() ? 0.0 : double(float(it->second.doubleValue())));
    default:
        return it == styleVariables_.end() ? fnd::Value() : it->second;
    }
}

bool VDCanvasStyle::performStyleSetter(const std::string& setterName, const fnd::Value& value) {
    const std::optional<std::string> name = parameterNameForAccessor(setterName);
    // The reverse of the getter's test: a name that leads to itself is a getter and cannot be used
    // to write.
    if (!name || *name == setterName) {
        return false;
    }
    const std::optional<std::int64_t> type = parameterType(*name);
    if (!type) {
        return false;
    }
    // There is no comparison with the old value: setting the same value again still writes it and
    // updates the template.
    storeParameter(*name, *type, value);
    updateTemplate();
    return true;
}

void VDCanvasStyle::storeParameter(const std::string& name, std::int64_t type, const fnd::Value& value) {
    // Converts before storing, so memory and the user defaults receive the same value. For a float
    // parameter 0.1 becomes about 0.10000000149, the nearest single-precision number.
    fnd::Value stored = value;
    if (type == VDCanvasStyleParameterTypeInteger) {
        stored = fnd::Value(value.integerValue());
    } else if (type == VDCanvasStyleParameterTypeFloat) {
        stored = fnd::Value(double(float(value.doubleValue())));
    }
    styleVariables_[name] = stored;
    defaults_.setObject(userDefaultsKey(defaultKeyPrefix().value_or(""), name), stored);
}

std::int64_t VDCanvasStyle::integerParameter(const std::string& name) const {
    return valueForStyleAccessor(name).integerValue();
}

double VDCanvasStyle::doubleParameter(const std::string& name) const {
    return valueForStyleAccessor(name).doubleValue();
}

fnd::Value VDCanvasStyle::objectParameter(const std::string& name) const {
    return valueForStyleAccessor(name);
}

std::optional<std::string> VDCanvasStyle::stringParameter(const std::string& name) const {
    const fnd::Value value = objectParameter(name);
    if (value.isString()) {
        return value.stringValue();
    }
    if (!value.isNull()) {
        EXLogWarning("%s: the value of %s is not a string; read as unset", className().c_str(), name.c_str());
    }
    return std::nullopt;
}

void VDCanvasStyle::setIntegerParameter(const std::string& name, std::int64_t value) {
    // The result is dropped, so a name the style lacks is ignored silently. The registered type
    // decides the conversion, not the method called: a double set on an integer parameter is
    // stored as an integer.
    performStyleSetter(setterNameForParameter(name), fnd::Value(value));
}

void VDCanvasStyle::setDoubleParameter(const std::string& name, double value) {
    performStyleSetter(setterNameForParameter(name), fnd::Value(value));
}

void VDCanvasStyle::setObjectParameter(const std::string& name, const fnd::Value& value) {
    performStyleSetter(setterNameForParameter(name), value);
}

const std::vector<gfx::Color>& VDCanvasStyle::indexedColorsForStyleAccessorWithName(const std::string&) const {
    return defaultIndexedColors();
}

std::optional<gfx::Color> VDCanvasStyle::indexedColorValueForStyleAccessorWithName(const std::string& name) const {
    const std::vector<gfx::Color>& colors = indexedColorsForStyleAccessorWithName(name);
    // An unset index reads as 0 and so gives the first colour, not "no colour". With the 18
    // default colours, 17 gives the last one, while 18 and -1 give none.
    const std::int64_t index = valueForStyleAccessor(name).integerValue();
    // A stored index may lie outside the list: it gives no colour, as "none" does.
    if (index < 0 || std::size_t(index) >= colors.size()) {
        return std::nullopt;
    }
    return colors[std::size_t(index)];
}
