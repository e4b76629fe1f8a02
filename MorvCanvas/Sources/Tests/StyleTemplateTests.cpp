// The catalogue of view and style templates: every factory builds a fresh, consistent template of registered
// components; the grey levels reach only templates built after a change; the baking option, the layer sets, the
// blueprint's unapplied defaults and the selection template's fixed grids; and what some of them draw.
#include <gtest/gtest.h>

#include <functional>

#include "CanvasTestSupport.h"
#include "Foundation/Bundle.h"
#include "VDCanvas.h"

namespace {

namespace P = VDTemplateLayerParameter;

// Pairs a factory with the name that failure messages show. The name also matters to the grey
// level test, which picks its templates by it, so renaming an entry there without the other drops
// that template from the check unnoticed.
struct Factory {
    const char* name;
    std::function<VDTemplateRef()> make;
};

// The list is built once, on the first call, and then shared by the tests. It holds functions
// rather than templates, so going through it twice still gives new templates. The baking factory
// takes options and is therefore wrapped in a lambda that passes none.
const std::vector<Factory>& factories() {
    static const std::vector<Factory> all = {
        {"viewing", VDCanvas::templateForCanvasViewing},
        {"editing", VDCanvas::templateForCanvasEditing},
        {"editingWithSelection", VDCanvas::templateForCanvasEditingWithSelection},
        {"baking", [] { return VDCanvas::templateForBakingWithOptions(std::nullopt); }},
        {"transparentDefault", VDCanvas::templateForTransparentDefault},
        {"paper", VDCanvas::templateForPaper},
        {"dazoro", VDCanvas::templateForDazoro},
        {"blackboard", VDCanvas::templateForBlackboard},
        {"pixels", VDCanvas::templateForPixels},
        {"transparentPixels", VDCanvas::templateForTransparentPixels},
        {"letterpress", VDCanvas::templateForLetterpress},
        {"blueprint", VDCanvas::templateForBlueprint},
        {"zindra", VDCanvas::templateForZindra},
        {"dmDebugging", VDCanvas::templateForDMDebugging},
    };
    return all;
}

// The colour value as (r, g, b, a), or empty when it is no colour.
std::vector<double> rgbaOf(const std::optional<VDTemplateValue>& value) {
    // Parameters can hold several types; the conversion answers null for what it cannot read as a
    // colour, and the empty result then fails the size check in expectColour.
    GLValueRef v = VDCanvas::_valueFromColorParameter(value);
    if (!v) {
        return {};
    }
    const float* f = v->floatValues();
    return {f[0], f[1], f[2], f[3]};
}

void expectColour(const std::optional<VDTemplateValue>& value, std::vector<double> expected, const std::string& what) {
    const std::vector<double> actual = rgbaOf(value);
    ASSERT_EQ(actual.size(), 4u) << what;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(actual[i], expected[i], 1e-6) << what << " [" << i << "]";
    }
}

// Reads the layer's own value and not the template's, so a test can see whether a template value
// or default has reached the layer. The result is empty when the layer lacks the key, and at()
// throws for an index past the last layer.
std::optional<VDTemplateValue> layerValue(const VDTemplate& t, std::size_t index, const std::string& key) {
    return t.layers()->at(index)->valueForParameterKey(key);
}

// The indexes come out in ascending order, so they can be compared directly with a literal list
// such as {0, 3, 4}.
std::vector<std::size_t> activeLayers(const VDTemplate& t) {
    std::vector<std::size_t> active;
    for (std::size_t i = 0; i < t.layers()->size(); ++i) {
        if (t.isActiveLayerAtIndex(i)) {
            active.push_back(i);
        }
    }
    return active;
}

// Restores both grey levels when a test changed them.
struct GreyLevelGuard {
    // Both levels are read when the guard is constructed, so it has to be declared before the
    // first setter call. The levels are static state of VDCanvas and would otherwise carry over
    // into later tests; the destructor also runs when a failed assertion leaves the test early.
    double viewing = VDCanvas::backgroundGrayLevelForViewing();
    double editing = VDCanvas::backgroundGrayLevelForEditing();
    ~GreyLevelGuard() {
        VDCanvas::setBackgroundGrayLevelForViewing(viewing);
        VDCanvas::setBackgroundGrayLevelForEditing(editing);
    }
};

// The canvas is prepared once and shared by the tests of this suite, so a test changes templates
// it built itself and leaves the canvas as it is.
class StyleTemplateTest : public ::testing::Test {
protected:
    // A 512 x 512 page with one ink square, columns and rows 100 to 199.
    static void SetUpTestSuite() {
        // Set before the canvas is prepared, so that the directory is in place while preparation
        // runs.
        fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
        canvastest::Page page(512, 512);
        // The end column and row are exclusive: 100 to 200 fills 100 columns, the last being 199.
        page.fill(100, 100, 200, 200, 0);
        canvas_ = canvastest::preparedCanvas(page);
    }
    // Releases the suite's reference here instead of leaving it to static destruction at process
    // exit.
    static void TearDownTestSuite() { canvas_.reset(); }
    static VDCanvas& canvas() { return *canvas_; }
    // The page at scale 1 as premultiplied RGBA, rows top first.
    static gfx::ImageRef render(const VDTemplate& t) { return canvas().createTileImageUsingTemplate(t, 1.0, {0, 0}); }
    // Four bytes per pixel, with no bounds check. The image has to stay alive while the pointer is
    // read.
    static const std::uint8_t* pixel(const gfx::ImageRef& image, int x, int y) {
        return image->row(std::size_t(y)) + 4 * x;
    }

    static inline VDCanvasRef canvas_;
};

// Builds two templates per factory and compares them by identity, then writes to the first and
// checks that the second did not move. The second is also the one drawn at the end, since it
// carries no probe values.
TEST_F(StyleTemplateTest, EveryFactoryBuildsAFreshConsistentTemplateOfRegisteredComponents) {
    for (const Factory& factory : factories()) {
        SCOPED_TRACE(factory.name);
        VDTemplateRef a = factory.make();
        VDTemplateRef b = factory.make();
        ASSERT_TRUE(a && b);
        ASSERT_NE(a, b);
        // The later calls to at(0) need at least one layer, hence an assertion that ends the test
        // and not an expectation.
        ASSERT_TRUE(a->layers() && !a->layers()->empty());
        for (std::size_t i = 0; i < a->layers()->size(); ++i) {
            // Two distinct templates could still point at the same layer object, which the
            // comparison of the templates themselves would miss.
            EXPECT_NE(a->layers()->at(i), b->layers()->at(i)) << "layer " << i << " shared";
            EXPECT_TRUE(canvas().drawComponents().count(a->layers()->at(i)->componentName()))
                << a->layers()->at(i)->componentName();
        }
        for (const auto& [name, entry] : a->mutableParameterEntries()) {
            // An entry names its layer by index, so an index equal to the layer count would
            // already point past the end.
            EXPECT_LT(entry.layerIndex, a->layers()->size()) << name;
        }
        for (const auto& [name, indexes] : a->mutableLayerSets()) {
            // Checking the last index is enough because the indexes are in ascending order: for
            // {0, 3, 4} only 4 has to be compared with the layer count. It relies on a set having
            // at least one index.
            EXPECT_LT(*indexes.rbegin(), a->layers()->size()) << name;
        }
        // Changing one leaves the other as it was.
        const auto before = b->layers()->at(0)->parameters();
        a->layers()->at(0)->setValue(VDTemplateValue(std::int64_t(42)), "probe");
        // Some templates expose no parameter keys, the baking and zindra ones among them, and
        // front() must not be called on an empty list.
        if (!a->allParameterKeys().empty()) {
            a->setValue(VDTemplateValue(std::int64_t(7)), a->allParameterKeys().front());
        }
        EXPECT_EQ(b->layers()->at(0)->parameters(), before);
        EXPECT_FALSE(b->layers()->at(0)->valueForParameterKey("probe"));
        // The whole template draws.
        EXPECT_NO_THROW(render(*b));
    }
}

// Builds templates before and after changing a level and compares their clear colours, which shows
// that a factory copies the level at the moment it runs.
TEST_F(StyleTemplateTest, GreyLevelsReachOnlyTemplatesBuiltAfterTheChange) {
    GreyLevelGuard guard;
    // Exact comparison works because the same literal is expected back. It also depends on earlier
    // tests having restored the levels.
    EXPECT_EQ(VDCanvas::backgroundGrayLevelForViewing(), 0.95);
    EXPECT_EQ(VDCanvas::backgroundGrayLevelForEditing(), 0.95);
    // Built before the change on purpose; it has to keep 0.95 after the level becomes 0.8.
    const VDTemplateRef olderEditing = VDCanvas::templateForCanvasEditing();

    VDCanvas::setBackgroundGrayLevelForEditing(0.8);
    EXPECT_EQ(VDCanvas::backgroundGrayLevelForEditing(), 0.8);
    const VDTemplateRef editing = VDCanvas::templateForCanvasEditing();
    expectColour(layerValue(*editing, 0, P::backgroundClearColor), {0.8, 0.8, 0.8, 1}, "new editing");
    expectColour(layerValue(*olderEditing, 0, P::backgroundClearColor), {0.95, 0.95, 0.95, 1}, "older editing");
    expectColour(layerValue(*VDCanvas::templateForCanvasViewing(), 0, P::backgroundClearColor), {0.95, 0.95, 0.95, 1},
                 "new viewing");

    // Every other user of the editing grey, on its first layer.
    for (const Factory& factory : factories()) {
        // A std::string makes the comparisons below go by content; comparing the const char
        // pointers would compare addresses.
        const std::string name = factory.name;
        if (name == "editingWithSelection" || name == "paper" || name == "blackboard" || name == "pixels" ||
            name == "letterpress" || name == "zindra") {
            expectColour(layerValue(*factory.make(), 0, P::backgroundClearColor), {0.8, 0.8, 0.8, 1}, name);
        }
    }

    VDCanvas::setBackgroundGrayLevelForViewing(0.5);
    const VDTemplateRef viewing = VDCanvas::templateForCanvasViewing();
    // The viewing template offers its clear colour as a template parameter, so the new grey has to
    // show both as the current value and as the default.
    expectColour(viewing->valueForParameterKey("clearColor"), {0.5, 0.5, 0.5, 1}, "viewing clearColor");
    expectColour(viewing->defaultValueForParameterKey("clearColor"), {0.5, 0.5, 0.5, 1}, "viewing default");

    // The clear colour is what a page-free tile shows: right of the 512-pixel page.
    const gfx::ImageRef outside = canvas().createTileImageUsingTemplate(*editing, 1.0, {600, 0});
    // The tile starts at page column 600, past the last column 511, so nothing but the clear
    // colour is seen. The template was built at grey 0.8, and 0.8 x 255 = 204; the later change of
    // the viewing level does not touch it.
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(pixel(outside, 200, 200)[k], 204, 1) << k;
    }
    EXPECT_EQ(pixel(outside, 200, 200)[3], 255);
}

// What the option removes is the second layer, the Colored Image marked as foreground. The Colored
// Selection layer stays first in all five cases.
TEST_F(StyleTemplateTest, BakingTemplateDropsTheSelectionOnlyWhenAskedTo) {
    struct Case {
        const char* what;
        // Optional, so that passing no dictionary and passing an empty one are separate cases.
        std::optional<fnd::Dictionary> options;
        std::size_t layers;
    };
    // A false value behaves like a missing key, and the integer 1 counts as true just as the
    // boolean does.
    const std::vector<Case> cases = {
        {"nil", std::nullopt, 2},
        {"empty", fnd::Dictionary{}, 2},
        {"NO", fnd::Dictionary{{"excludeForground", fnd::Value(false)}}, 2},
        {"YES", fnd::Dictionary{{"excludeForground", fnd::Value(true)}}, 1},
        {"1", fnd::Dictionary{{"excludeForground", fnd::Value(std::int64_t(1))}}, 1},
    };
    for (const Case& c : cases) {
        const VDTemplateRef t = VDCanvas::templateForBakingWithOptions(c.options);
        // Asserted because the code below indexes layer 1 when two layers are expected.
        ASSERT_EQ(t->layers()->size(), c.layers) << c.what;
        EXPECT_EQ(t->layers()->at(0)->componentName(), "Colored Selection") << c.what;
        EXPECT_TRUE(t->allParameterKeys().empty()) << c.what;
        if (c.layers == 2) {
            EXPECT_EQ(t->layers()->at(1)->componentName(), "Colored Image");
            // The value_or turns a value that cannot be read as a boolean into a failed
            // expectation.
            EXPECT_TRUE(VDTemplateBoolValue(*layerValue(*t, 1, P::isForeground)).value_or(false));
        }
    }
}

TEST_F(StyleTemplateTest, LayerSetsOfPaperAndZindra) {
    const VDTemplateRef paper = VDCanvas::templateForPaper();
    EXPECT_EQ(paper->activeLayerSetName(), "altGrid");
    EXPECT_EQ(activeLayers(*paper), (std::vector<std::size_t>{0, 3, 4}));
    const std::vector<std::pair<std::string, std::vector<std::size_t>>> paperSets = {
        {"plainPaper", {0}}, {"ruledPaper", {0, 1, 2}}, {"squaredPaper", {0, 5}}, {"altGrid", {0, 3, 4}}};
    // Switching sets changes which layers count as active without rebuilding the template. Layer 0
    // belongs to all four sets, the grid layers to one set apiece. The list ends with altGrid, so
    // the template finishes in the set it started with.
    for (const auto& [name, expected] : paperSets) {
        paper->setActiveLayerSetName(name);
        EXPECT_EQ(activeLayers(*paper), expected) << name;
    }
    // The defaults are applied to the paper layer.
    EXPECT_EQ(VDTemplateStringValue(*layerValue(*paper, 0, P::textureAName)), "paper2");
    // The reader's result equals 2 only if the layer holds a number, so a value of another type
    // fails here too.
    EXPECT_EQ(VDTemplateNumberValue(*layerValue(*paper, 0, P::penType)), 2);
    expectColour(layerValue(*paper, 0, P::strokeColor), {0.8, 0.25, 0.25, 1}, "paper ink");

    const VDTemplateRef zindra = VDCanvas::templateForZindra();
    EXPECT_EQ(zindra->layers()->size(), 8u);
    EXPECT_TRUE(zindra->allParameterKeys().empty());
    EXPECT_EQ(activeLayers(*zindra), (std::vector<std::size_t>{0, 1, 2, 3}));
    zindra->setActiveLayerSetName("zindraB");
    EXPECT_EQ(activeLayers(*zindra), (std::vector<std::size_t>{4, 5, 6, 7}));
    // Only the first layer of each set replaces the target; only layer 0 carries the editing grey.
    for (std::size_t i = 0; i < 8; ++i) {
        // Layers 0 and 4 have blend mode 1, the other six have mode 2 and are drawn over what is
        // already there.
        EXPECT_EQ(zindra->layers()->at(i)->blendMode(), i % 4 == 0 ? 1 : 2) << i;
        // Layer 4 starts the second set and also replaces the target, yet it holds no clear colour
        // of its own.
        EXPECT_EQ(layerValue(*zindra, i, P::backgroundClearColor).has_value(), i == 0) << i;
        EXPECT_EQ(VDTemplateNumberValue(*layerValue(*zindra, i, P::scale)), 0.5) << i;
    }
}

// The style holds no value for its grid switches, just a default of true that has not been
// applied. The first picture is therefore drawn with the values absent and the second with them
// set to false.
TEST_F(StyleTemplateTest, BlueprintGridsDrawUntilTheStyleHidesThem) {
    const VDTemplateRef blueprint = VDCanvas::templateForBlueprint();
    EXPECT_FALSE(blueprint->valueForParameterKey("primaryGridVisible"));
    EXPECT_FALSE(blueprint->valueForParameterKey("secondaryGridVisible"));
    EXPECT_EQ(VDTemplateBoolValue(*blueprint->defaultValueForParameterKey("primaryGridVisible")), true);

    const gfx::ImageRef withGrids = render(*blueprint);
    blueprint->setValue(VDTemplateValue(false), "primaryGridVisible");
    blueprint->setValue(VDTemplateValue(false), "secondaryGridVisible");
    const gfx::ImageRef without = render(*blueprint);
    std::size_t differing = 0;
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            // The comparison yields 0 or 1, so the sum counts pixels whose red byte changed.
            differing += pixel(withGrids, x, y)[0] != pixel(without, x, y)[0];
        }
    }
    // A single line across the page accounts for 512 pixels, so more than one line's worth has to
    // differ.
    EXPECT_GT(differing, 512u) << "the fresh blueprint drew no grid lines";
}

// Tries to hide the grids through the keys other templates use and checks that nothing arrives in
// the template or its layers.
TEST_F(StyleTemplateTest, SelectionTemplateAlwaysDrawsItsGrids) {
    const VDTemplateRef t = VDCanvas::templateForCanvasEditingWithSelection();
    t->setValue(VDTemplateValue(false), "primaryGridVisible");
    t->setValue(VDTemplateValue(false), "secondaryGridVisible");
    // This tests for absence: an optional that held false would count as true here. The template
    // has no such parameter, so the two calls above left no value behind.
    EXPECT_FALSE(t->valueForParameterKey("primaryGridVisible"));
    for (std::size_t i : {1, 2}) {
        // With no isRendered value on the layer there is nothing that hides it, and both grid
        // layers are in the active set as well.
        EXPECT_FALSE(layerValue(*t, i, P::isRendered)) << i;
        EXPECT_TRUE(t->isActiveLayerAtIndex(i));
    }
    expectColour(t->valueForParameterKey("strokeColor"), {0.75, 0.75, 0.75, 1}, "unselected ink");
    expectColour(t->valueForParameterKey("selectionBackgroundColor"), {0, 0, 0, 0}, "selection background");
}

TEST_F(StyleTemplateTest, ViewingTemplateDrawsBlackOnWhiteWithAGreyBorderAndNoGrid) {
    const VDTemplateRef viewing = VDCanvas::templateForCanvasViewing();
    EXPECT_EQ(VDTemplateBoolValue(*viewing->valueForParameterKey("primaryGridVisible")), false);
    EXPECT_EQ(VDTemplateNumberValue(*viewing->valueForParameterKey("strokeThickness")), 0);
    const gfx::ImageRef tile = render(*viewing);
    // At offset 0 the tile covers the whole 512 x 512 page, row for row.
    EXPECT_EQ(pixel(tile, 150, 150)[0], 0);
    // The paper is pure white; the clear colour of grey 0.95 would read about 242, so this also
    // shows that the page covers it.
    EXPECT_EQ(pixel(tile, 300, 300)[0], 255);
    for (int x : {280, 300, 400}) { // on and between the lines of both grids: no tint
        EXPECT_EQ(pixel(tile, x, 300)[0], 255) << x;
        EXPECT_EQ(pixel(tile, 300, x)[0], 255) << x;
    }
    // The border lines lie on the page's edges; at scale 1 the right and bottom ones fall inside the page.
    EXPECT_NEAR(pixel(tile, 511, 300)[0], 224, 2) << "border of grey 0.88";
    // 0.88 x 255 = 224.4, with 2 levels of tolerance.
    EXPECT_NEAR(pixel(tile, 300, 511)[0], 224, 2) << "border of grey 0.88";
    // One column further in the page is white again, so the border is a single pixel wide.
    EXPECT_EQ(pixel(tile, 510, 300)[0], 255);
}

// Checks the three stock layers directly, outside a template. The two grids differ in line width
// and alpha, and the border differs from both in not having its transparency follow the scale.
TEST_F(StyleTemplateTest, DefaultGridAndBorderLayers) {
    struct Case {
        VDTemplateLayerRef layer;
        const char* component;
        std::int64_t lineWidth;
        double alpha;
        bool scaleBased;
    };
    const std::vector<Case> cases = {
        {VDCanvas::defaultSmallGridTemplateLayer(), "Colored Grid (S)", 1, 0.05, true},
        {VDCanvas::defaultLargeGridTemplateLayer(), "Colored Grid (L)", 2, 0.1, true},
        {VDCanvas::defaultBorderTemplateLayer(), "Colored Border", 1, 0.1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.layer->componentName(), c.component);
        // Blend mode 2 draws over the layers below; mode 1 would clear them away first.
        EXPECT_EQ(c.layer->blendMode(), 2);
        EXPECT_EQ(VDTemplateNumberValue(*c.layer->valueForParameterKey(P::gridLineWidth)), c.lineWidth);
        EXPECT_EQ(VDTemplateBoolValue(*c.layer->valueForParameterKey(P::useScaleBasedTransparency)), c.scaleBased);
        // Grid colours are four-float vectors.
        ASSERT_TRUE(std::holds_alternative<GLValueRef>(*c.layer->valueForParameterKey(P::gridColor)));
        // The three share one hue, so the alpha is the part that tells them apart.
        expectColour(c.layer->valueForParameterKey(P::gridColor), {0, 0.2, 0.5, c.alpha}, c.component);
    }
}

} // namespace
