// VDTemplate and VDTemplateLayer: how the canvas turns its ink into pixels. A template is an ordered list of layers,
// the first drawn at the bottom; each layer names one draw component with that component's parameters and a blend
// mode. A template also keeps named template parameters, each driving one parameter of one layer, named layer sets
// of which at most one is active, and two flags that the renderers read.
//
// Templates are plain data: they hold no GL objects, start no work and have no lock. Ownership: std::shared_ptr;
// a template owns its layers. Threads: writers are expected on one thread (the main queue); renderers read from
// any thread. `layers`, `activeLayerSetName`, `componentName` and `parameters` are immutable values replaced whole
// through atomic shared pointers, so a renderer always sees one whole parameter map of each layer, the one before
// a change or the one after it. Two concurrent writers to one layer keep only the change stored last.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "GLValue.h"
#include "Graphics/Color.h"
#include "Graphics/Geometry.h"

// One layer or template parameter: a Boolean, an integer, a real number, a string (texture names), a point, a
// colour (an interface colour or a four-float GLValue vector). Numbers read as any numeric kind; a Boolean is a
// number read as a truth value.
using VDTemplateValue = std::variant<bool, std::int64_t, double, std::string, gfx::Point, gfx::Color, GLValueRef>;
using VDTemplateParameters = std::map<std::string, VDTemplateValue>;

// Readers of parameter values with the numeric conversions above; nullopt when the value has another kind.
std::optional<double> VDTemplateNumberValue(const VDTemplateValue& value);
std::optional<bool> VDTemplateBoolValue(const VDTemplateValue& value);
std::optional<gfx::Point> VDTemplatePointValue(const VDTemplateValue& value);
std::optional<std::string> VDTemplateStringValue(const VDTemplateValue& value);

// How a layer is composited over what the layers before it drew; any other value behaves as Inherit.
enum VDTemplateLayerBlendMode : std::int64_t {
    VDTemplateLayerBlendModeInherit = 0, // the blending state stays as the previous layer left it
    VDTemplateLayerBlendModeCopy = 1,    // no blending; the target is cleared to "backgroundClearColor" first
    VDTemplateLayerBlendModeOver = 2,    // premultiplied source over: one, one minus source alpha
};

class VDTemplateLayer {
public:
    // REQUIRES: a component name; raises (invalid argument) "name == nil" without one.
    static std::shared_ptr<VDTemplateLayer>
    templateLayerWithComponentName(const std::optional<std::string>& name,
                                   const std::optional<VDTemplateParameters>& parameters, std::int64_t blendMode);
    VDTemplateLayer(std::string name, std::shared_ptr<const VDTemplateParameters> parameters, std::int64_t blendMode);
    VDTemplateLayer(const VDTemplateLayer&) = delete;
    VDTemplateLayer& operator=(const VDTemplateLayer&) = delete;

    std::string componentName() const { return *componentName_.load(); }
    void setComponentName(const std::string& name);
    // The current parameter map, never changed in place (null when the layer has none).
    std::shared_ptr<const VDTemplateParameters> parameters() const { return parameters_.load(); }
    void setParameters(std::shared_ptr<const VDTemplateParameters> parameters) {
        parameters_.store(std::move(parameters));
    }
    std::int64_t blendMode() const { return blendMode_.load(); }
    void setBlendMode(std::int64_t mode) { blendMode_.store(mode); }

    // Replaces the parameter map by a copy with the key set (nullopt removes it); the previous map is untouched.
    void setValue(const std::optional<VDTemplateValue>& value, const std::string& key);
    std::optional<VDTemplateValue> valueForParameterKey(const std::string& key) const;

private:
    std::atomic<std::shared_ptr<const std::string>> componentName_;
    std::atomic<std::shared_ptr<const VDTemplateParameters>> parameters_;
    std::atomic<std::int64_t> blendMode_;
};

using VDTemplateLayerRef = std::shared_ptr<VDTemplateLayer>;
using VDTemplateLayers = std::vector<VDTemplateLayerRef>;

// A template parameter's entry: the layer it drives and that layer's parameter key.
struct VDTemplateParameterEntry {
    std::size_t layerIndex = 0;
    std::string layerKey;
    bool operator==(const VDTemplateParameterEntry&) const = default;
};

class VDTemplate {
public:
    static std::shared_ptr<VDTemplate> create() { return std::make_shared<VDTemplate>(); }
    static std::shared_ptr<VDTemplate> templateWithLayers(VDTemplateLayers layers);
    VDTemplate() = default;
    VDTemplate(const VDTemplate&) = delete;
    VDTemplate& operator=(const VDTemplate&) = delete;

    // The layers in drawing order (null before any are set); a layer's position is its layer index.
    std::shared_ptr<const VDTemplateLayers> layers() const { return layers_.load(); }
    void setLayers(VDTemplateLayers layers) {
        layers_.store(std::make_shared<const VDTemplateLayers>(std::move(layers)));
    }
    // Null: every layer is active.
    std::optional<std::string> activeLayerSetName() const;
    void setActiveLayerSetName(const std::optional<std::string>& name);

    bool usesViewerOffset() const { return usesViewerOffset_.load(); }
    void setUsesViewerOffset(bool uses) { usesViewerOffset_.store(uses); }
    // Renderings keep a transparent background: image exports are PNG rather than JPEG.
    bool usesTransparency() const { return usesTransparency_.load(); }
    void setUsesTransparency(bool uses) { usesTransparency_.store(uses); }

    // ---- Template parameters (built once by a factory; not for concurrent change) ----
    // Stores the entry and the default (nullopt removes a stored default); the layer is not touched.
    void addParameterWithName(const std::string& name, const std::optional<VDTemplateValue>& defaultValue,
                              std::size_t layerIndex, const std::string& layerParameter);
    // Sets every registered parameter to its default (absent when it has none).
    void setDefaults();
    // Sets the driven layer parameter; a name that is not registered does nothing at all.
    void setValue(const std::optional<VDTemplateValue>& value, const std::string& name);
    std::optional<VDTemplateValue> valueForParameterKey(const std::string& name) const;
    std::optional<VDTemplateValue> defaultValueForParameterKey(const std::string& name) const;
    std::vector<std::string> allParameterKeys() const;
    const std::map<std::string, VDTemplateParameterEntry>& mutableParameterEntries() const { return entries_; }
    const std::map<std::string, VDTemplateValue>& mutableParameterDefaults() const { return defaults_; }

    // ---- Layer sets ----
    // Raises (internal inconsistency) "self.mutableLayerSets[name] != ((void *)0)" for a name already present;
    // the existing set stays.
    void addLayerSet(const std::set<std::size_t>& indexes, const std::string& name);
    void removeLayerSetWithName(const std::string& name) { layerSets_.erase(name); }
    std::vector<std::string> layerSetNames() const;
    const std::map<std::string, std::set<std::size_t>>& mutableLayerSets() const { return layerSets_; }
    // True without an active set; with one, whether the set of that name holds the index (false for no such set).
    bool isActiveLayerAtIndex(std::size_t index) const;
    // The layer found by identity; a layer that is not in the template is active only while no set is active.
    bool isLayerActive(const VDTemplateLayer* layer) const;

private:
    VDTemplateLayerRef layerForEntry(const VDTemplateParameterEntry& entry) const;

    std::atomic<std::shared_ptr<const VDTemplateLayers>> layers_;
    std::atomic<std::shared_ptr<const std::string>> activeLayerSetName_;
    std::atomic<bool> usesViewerOffset_{false};
    std::atomic<bool> usesTransparency_{false};
    std::map<std::string, VDTemplateParameterEntry> entries_;
    std::map<std::string, VDTemplateValue> defaults_;
    std::map<std::string, std::set<std::size_t>> layerSets_;
};

using VDTemplateRef = std::shared_ptr<VDTemplate>;
