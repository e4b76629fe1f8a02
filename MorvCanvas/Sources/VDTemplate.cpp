// Templates and template layers: layer parameter maps replaced whole on every change, template parameters mapped
// onto layer parameters, and layer sets.
#include "VDTemplate.h"

#include "Foundation/Error.h"

// Reads a value as a number by the type it holds: true gives 1.0 and the integer 3 gives 3.0. Text
// is not parsed, so the string "3" gives nullopt, as a point does.
std::optional<double> VDTemplateNumberValue(const VDTemplateValue& value) {
    if (const auto* b = std::get_if<bool>(&value)) {
        return *b ? 1.0 : 0.0;
    }
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        // Integers beyond 2 to the power of 53 can lose their lowest digits here.
        return double(*i);
    }
    if (const auto* d = std::get_if<double>(&value)) {
        return *d;
    }
    return std::nullopt;
}

// Goes through the number reading, so 0 and 0.0 are false and 0.5 is true. A value that is no
// number gives nullopt, which a caller must keep apart from false.
std::optional<bool> VDTemplateBoolValue(const VDTemplateValue& value) {
    if (auto number = VDTemplateNumberValue(value)) {
        return *number != 0.0;
    }
    return std::nullopt;
}

std::optional<gfx::Point> VDTemplatePointValue(const VDTemplateValue& value) {
    if (const auto* p = std::get_if<gfx::Point>(&value)) {
        return *p;
    }
    return std::nullopt;
}

std::optional<std::string> VDTemplateStringValue(const VDTemplateValue& value) {
    if (const auto* s = std::get_if<std::string>(&value)) {
        return *s;
    }
    return std::nullopt;
}

// ---- VDTemplateLayer ----

std::shared_ptr<VDTemplateLayer>
VDTemplateLayer::templateLayerWithComponentName(const std::optional<std::string>& name,
                                                const std::optional<VDTemplateParameters>& parameters,
                                                std::int64_t blendMode) {
    if (!name) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "name == nil");
    }
    // Stays null when no parameters are given; setValue and valueForParameterKey treat a null map
    // as an empty one.
    std::shared_ptr<const VDTemplateParameters> map;
    if (parameters) {
        map = std::make_shared<const VDTemplateParameters>(*parameters);
    }
    return std::make_shared<VDTemplateLayer>(*name, std::move(map), blendMode);
}

VDTemplateLayer::VDTemplateLayer(std::string name, std::shared_ptr<const VDTemplateParameters> parameters,
                                 std::int64_t blendMode)
    : componentName_(std::make_shared<const std::string>(std::move(name))), parameters_(std::move(parameters)),
      blendMode_(blendMode) {}

void VDTemplateLayer::setComponentName(const std::string& name) {
    componentName_.store(std::make_shared<const std::string>(name));
}

// Works on a copy of the current map and then publishes the copy, so a reader that has already
// loaded the old map goes on with unchanged contents. Nullopt removes the key, and removing an
// absent key does no harm.
void VDTemplateLayer::setValue(const std::optional<VDTemplateValue>& value, const std::string& key) {
    auto current = parameters_.load();
    auto next = current ? std::make_shared<VDTemplateParameters>(*current) : std::make_shared<VDTemplateParameters>();
    if (value) {
        (*next)[key] = *value;
    } else {
        next->erase(key);
    }
    parameters_.store(std::move(next));
}

std::optional<VDTemplateValue> VDTemplateLayer::valueForParameterKey(const std::string& key) const {
    auto current = parameters_.load();
    if (!current) {
        return std::nullopt;
    }
    auto it = current->find(key);
    if (it == current->end()) {
        return std::nullopt;
    }
    // Returned as a copy, because the loaded map may be released once this method ends.
    return it->second;
}

// ---- VDTemplate ----

std::shared_ptr<VDTemplate> VDTemplate::templateWithLayers(VDTemplateLayers layers) {
    auto result = create();
    result->setLayers(std::move(layers));
    return result;
}

std::optional<std::string> VDTemplate::activeLayerSetName() const {
    auto name = activeLayerSetName_.load();
    if (!name) {
        return std::nullopt;
    }
    return *name;
}

void VDTemplate::setActiveLayerSetName(const std::optional<std::string>& name) {
    // A null pointer stands for no active set, which makes every layer active. The name is not
    // checked against the known sets here.
    activeLayerSetName_.store(name ? std::make_shared<const std::string>(*name) : nullptr);
}

// Maps a template parameter onto a key of one layer. After adding "width" for layer 1 and key "w",
// setting "width" to 5 stores 5 under "w" in that layer. Adding a name again replaces its mapping,
// and nullopt also drops its earlier default. The layer's value stays as it is until setValue or
// setDefaults runs, and the index is checked only then.
void VDTemplate::addParameterWithName(const std::string& name, const std::optional<VDTemplateValue>& defaultValue,
                                      std::size_t layerIndex, const std::string& layerParameter) {
    entries_[name] = VDTemplateParameterEntry{layerIndex, layerParameter};
    if (defaultValue) {
        defaults_[name] = *defaultValue;
    } else {
        defaults_.erase(name);
    }
}

void VDTemplate::setDefaults() {
    for (const auto& [name, entry] : entries_) {
        // A parameter without a default passes nullopt, which removes its key from the layer, so a
        // value set earlier does not survive.
        setValue(defaultValueForParameterKey(name), name);
    }
}

VDTemplateLayerRef VDTemplate::layerForEntry(const VDTemplateParameterEntry& entry) const {
    // Loaded once, so that the bounds check and the access below use the same list even if the
    // layers are replaced in between.
    auto current = layers_.load();
    // Factories keep every entry's index below the number of layers; a broken one is a programming error.
    if (!current || entry.layerIndex >= current->size()) {
        throw fnd::Exception(fnd::kRangeException, "layerIndex >= self.layers.count");
    }
    return (*current)[entry.layerIndex];
}

// An unknown name is ignored without an error, while a known name whose layer index is out of
// range raises in layerForEntry.
void VDTemplate::setValue(const std::optional<VDTemplateValue>& value, const std::string& name) {
    auto it = entries_.find(name);
    if (it == entries_.end()) {
        return;
    }
    layerForEntry(it->second)->setValue(value, it->second.layerKey);
}

// Reads the layer's present value, not the default. Nullopt can mean an unknown name or a key that
// is not set in the layer.
std::optional<VDTemplateValue> VDTemplate::valueForParameterKey(const std::string& name) const {
    auto it = entries_.find(name);
    if (it == entries_.end()) {
        return std::nullopt;
    }
    return layerForEntry(it->second)->valueForParameterKey(it->second.layerKey);
}

std::optional<VDTemplateValue> VDTemplate::defaultValueForParameterKey(const std::string& name) const {
    auto it = defaults_.find(name);
    if (it == defaults_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::vector<std::string> VDTemplate::allParameterKeys() const {
    std::vector<std::string> names;
    for (const auto& entry : entries_) {
        names.push_back(entry.first);
    }
    return names;
}

void VDTemplate::addLayerSet(const std::set<std::size_t>& indexes, const std::string& name) {
    // A set cannot be redefined: a second one under the same name raises and the first stays. The
    // indexes are stored without comparing them with the number of layers.
    if (layerSets_.contains(name)) {
        throw fnd::Exception(fnd::kInternalInconsistencyException, "self.mutableLayerSets[name] != ((void *)0)");
    }
    layerSets_[name] = indexes;
}

std::vector<std::string> VDTemplate::layerSetNames() const {
    std::vector<std::string> names;
    for (const auto& entry : layerSets_) {
        names.push_back(entry.first);
    }
    return names;
}

// With a set "a" of indexes 0 and 2 active, layer 0 gives true and layer 1 false. With no active
// set the answer is true for any index, even one past the last layer.
bool VDTemplate::isActiveLayerAtIndex(std::size_t index) const {
    auto name = activeLayerSetName_.load();
    if (!name) {
        return true;
    }
    auto it = layerSets_.find(*name);
    // An active name that matches no set switches all layers off; it does not fall back to showing
    // them.
    return it != layerSets_.end() && it->second.contains(index);
}

// Finds the layer by identity, not by component name or parameters. If the same layer stands in
// the list twice, its first position decides.
bool VDTemplate::isLayerActive(const VDTemplateLayer* layer) const {
    auto current = layers_.load();
    if (current) {
        for (std::size_t i = 0; i < current->size(); ++i) {
            if ((*current)[i].get() == layer) {
                return isActiveLayerAtIndex(i);
            }
        }
    }
    // A layer that is not in this template belongs to no set, so it counts as active only while no
    // set is chosen.
    return !activeLayerSetName_.load();
}
