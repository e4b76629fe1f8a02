// Templates and template layers: parameter maps replaced whole, template parameters driving one layer parameter
// each, defaults, layer sets and the misuse that raises.
#include <gtest/gtest.h>

#include "CanvasTestSupport.h"
#include "VDTemplate.h"

namespace {

// Three layers, the way a factory builds a template: "strokeColor" and "clearColor" drive the first layer,
// "gridVisible" the second, "textureName" (no default) the third; two layer sets.
VDTemplateRef makeTemplate() {
    auto t = VDTemplate::create();
    t->setLayers({
        VDTemplateLayer::templateLayerWithComponentName("Colored Image", VDTemplateParameters{}, 1),
        VDTemplateLayer::templateLayerWithComponentName("Colored Grid (S)", std::nullopt, 2),
        VDTemplateLayer::templateLayerWithComponentName("Paper", VDTemplateParameters{{"penType", std::int64_t(1)}}, 0),
    });
    t->addParameterWithName("strokeColor", gfx::Color::colorWithRed(1, 0, 0, 1), 0, "strokeColor");
    t->addParameterWithName("clearColor", GLValue::vectorWithFloats(1, 1, 1, 1), 0, "backgroundClearColor");
    t->addParameterWithName("gridVisible", true, 1, "isRendered");
    t->addParameterWithName("textureName", std::nullopt, 2, "textureAName");
    t->addLayerSet({0, 2}, "plain");
    t->addLayerSet({1}, "grid");
    t->setDefaults();
    return t;
}

TEST(TemplateTest, SettingAParameterReplacesOnlyTheDrivenLayersMap) {
    auto t = makeTemplate();
    const auto& layers = *t->layers();
    std::vector<std::shared_ptr<const VDTemplateParameters>> before;
    for (const auto& layer : layers) {
        before.push_back(layer->parameters());
    }

    // An unregistered name touches nothing: every layer keeps the very same map object.
    t->setValue(std::string("ignored"), "noSuchParameter");
    for (std::size_t i = 0; i < layers.size(); ++i) {
        EXPECT_EQ(layers[i]->parameters(), before[i]) << i;
    }
    EXPECT_FALSE(t->valueForParameterKey("noSuchParameter"));

    // A registered one gives its layer a new map; the old map keeps its content, other layers keep theirs.
    t->setValue(gfx::Color::colorWithWhite(0.5, 1), "strokeColor");
    EXPECT_NE(layers[0]->parameters(), before[0]);
    EXPECT_EQ(std::get<gfx::Color>(before[0]->at("strokeColor")), gfx::Color::colorWithRed(1, 0, 0, 1));
    EXPECT_EQ(layers[1]->parameters(), before[1]);
    EXPECT_EQ(layers[2]->parameters(), before[2]);
    // A colour stays the colour object that was set, not its four floats.
    auto value = t->valueForParameterKey("strokeColor");
    ASSERT_TRUE(value && std::holds_alternative<gfx::Color>(*value));
    EXPECT_EQ(std::get<gfx::Color>(*value), gfx::Color::colorWithWhite(0.5, 1));

    // Nil removes the layer key; the registered default comes back only through setDefaults.
    t->setValue(std::nullopt, "strokeColor");
    EXPECT_FALSE(layers[0]->parameters()->contains("strokeColor"));
    EXPECT_FALSE(t->valueForParameterKey("strokeColor"));
    EXPECT_TRUE(t->defaultValueForParameterKey("strokeColor"));
}

TEST(TemplateTest, SetDefaultsRestoresEveryParameterAndLeavesNilDefaultsAbsent) {
    auto t = makeTemplate();
    t->setValue(false, "gridVisible");
    t->setValue(GLValue::vectorWithFloats(0, 0, 0, 0), "clearColor");
    t->setValue(std::string("paper2"), "textureName");
    t->setDefaults();
    EXPECT_EQ(std::get<bool>(*t->valueForParameterKey("gridVisible")), true);
    EXPECT_EQ(std::get<GLValueRef>(*t->valueForParameterKey("clearColor"))->floatValues()[3], 1.0f);
    EXPECT_FALSE(t->valueForParameterKey("textureName"));
    EXPECT_FALSE((*t->layers())[2]->parameters()->contains("textureAName"));
    // The layer's own parameters that no template parameter drives stay.
    EXPECT_EQ(std::get<std::int64_t>(*(*t->layers())[2]->valueForParameterKey("penType")), 1);

    // Registering again replaces the entry; a nil default removes the stored one.
    t->addParameterWithName("strokeColor", std::nullopt, 0, "strokeColor");
    EXPECT_FALSE(t->defaultValueForParameterKey("strokeColor"));
    EXPECT_EQ(t->allParameterKeys().size(), 4u);
}

TEST(TemplateTest, LayerSetsChooseTheActiveLayers) {
    auto t = makeTemplate();
    const auto& layers = *t->layers();
    auto stranger = VDTemplateLayer::templateLayerWithComponentName("DMap", std::nullopt, 0);
    struct Case {
        std::optional<std::string> set;
        std::vector<bool> active; // the three layers, then a layer that is not in the template
    };
    const std::vector<Case> cases = {
        {std::nullopt, {true, true, true, true}},
        {"plain", {true, false, true, false}},
        {"grid", {false, true, false, false}},
        {"noSuchSet", {false, false, false, false}},
    };
    for (const auto& c : cases) {
        t->setActiveLayerSetName(c.set);
        EXPECT_EQ(t->activeLayerSetName(), c.set);
        for (std::size_t i = 0; i < layers.size(); ++i) {
            EXPECT_EQ(t->isLayerActive(layers[i].get()), c.active[i]) << c.set.value_or("nil") << " layer " << i;
            EXPECT_EQ(t->isActiveLayerAtIndex(i), c.active[i]) << c.set.value_or("nil") << " index " << i;
        }
        EXPECT_EQ(t->isLayerActive(stranger.get()), c.active[3]) << c.set.value_or("nil");
    }
}

TEST(TemplateTest, MisuseRaisesAndKeepsWhatWasThere) {
    auto t = makeTemplate();
    const std::string reason = canvastest::reasonOf([&] { t->addLayerSet({2}, "plain"); });
    EXPECT_EQ(reason, "self.mutableLayerSets[name] != ((void *)0)");
    EXPECT_EQ(t->mutableLayerSets().at("plain"), (std::set<std::size_t>{0, 2}));
    t->removeLayerSetWithName("noSuchSet");
    t->removeLayerSetWithName("grid");
    EXPECT_EQ(t->layerSetNames(), std::vector<std::string>{"plain"});

    try {
        VDTemplateLayer::templateLayerWithComponentName(std::nullopt, std::nullopt, 0);
        ADD_FAILURE() << "a layer without a component name was made";
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), fnd::kInvalidArgumentException);
        EXPECT_EQ(e.reason(), "name == nil");
    }
}

TEST(TemplateTest, NumbersAndBooleansReadAcrossTheirKinds) {
    EXPECT_EQ(VDTemplateNumberValue(true), 1.0);
    EXPECT_EQ(VDTemplateNumberValue(std::int64_t(7)), 7.0);
    EXPECT_EQ(VDTemplateBoolValue(0.0), false);
    EXPECT_EQ(VDTemplateBoolValue(std::int64_t(2)), true);
    EXPECT_FALSE(VDTemplateNumberValue(std::string("1")));
    EXPECT_FALSE(VDTemplateBoolValue(gfx::Point{1, 1}));
}

} // namespace
