// The canvas styles: what each pushes into its template (colours, layer sets, template switches), the fallbacks
// for stored values that name nothing, the styles on offer and their merged defaults, the settings panels, and
// what the styles draw: pixel checks on a small page and one golden picture per style.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "CanvasStylesTestCase.h"
#include "Foundation/Bundle.h"
#include "Graphics/ImageIO.h"
#include "ImageIO.h"
#include "UI/TestDriver.h"
#include "VDCanvas.h"
#include "VDCanvasStyleViewController.h"
#include "VDCanvasStyles.h"
#include "VDCanvasStylesPreviewController.h"

namespace {

namespace fs = std::filesystem;

// Goes through the canvas's own colour conversion, so the tests compare what the canvas would get
// from the parameter. A value that converts to nothing gives an empty vector, which expectColour
// reports as "no colour".
std::vector<double> rgbaOf(const std::optional<VDTemplateValue>& value) {
    GLValueRef v = VDCanvas::_valueFromColorParameter(value);
    if (!v) {
        return {};
    }
    // Four components are read, so the converted value has to hold at least four floats.
    const float* f = v->floatValues();
    return {f[0], f[1], f[2], f[3]};
}

// The expected vector must have four entries. The default tolerance only absorbs the rounding of a
// double to a float, so expected values rounded to a few decimals need a wider one. The colours
// are taken from GL floats but compared as doubles.
void expectColour(const std::optional<VDTemplateValue>& value, std::vector<double> expected, const std::string& what,
                  double tolerance = 1e-6) {
    const std::vector<double> actual = rgbaOf(value);
    // Guards the indexing below. ASSERT returns from this helper only, so the calling test goes on
    // with its next check.
    ASSERT_EQ(actual.size(), 4u) << what << ": no colour";
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " [" << i << "]";
    }
}

// An absent key and a value that is not a boolean both give nullopt. As nullopt is not equal to
// false, a check such as flag(...) == false also proves that the parameter is there.
std::optional<bool> flag(const VDTemplate& t, const std::string& key) {
    const auto value = t.valueForParameterKey(key);
    return value ? VDTemplateBoolValue(*value) : std::nullopt;
}

// Every style starts from its registered defaults, with nothing of the user's.
using CanvasStylesTest = CanvasStylesTestCase;

// Keeps hold of the opaque template while the style switches to the transparent one and back. This
// shows that the style swaps between two lasting templates and that observers of "template" hear
// of the swaps only.
TEST_F(CanvasStylesTest, DefaultStyleShowsBlackOnWhiteAndSwitchesToTheTransparentTemplate) {
    auto style = make<VDDefaultCanvasStyle>();
    const VDTemplateRef opaque = style->canvasTemplate();
    ASSERT_EQ(opaque, style->templates().at("default"));
    const double grey = VDCanvas::backgroundGrayLevelForEditing();
    expectColour(opaque->valueForParameterKey("clearColor"), {grey, grey, grey, 1}, "clear colour");
    expectColour(opaque->valueForParameterKey("strokeColor"), {0, 0, 0, 1}, "ink");
    expectColour(opaque->valueForParameterKey("backgroundColor"), {1, 1, 1, 1}, "paper");
    EXPECT_EQ(VDTemplateNumberValue(*opaque->valueForParameterKey("strokeThickness")), 0);
    EXPECT_EQ(VDTemplateNumberValue(*opaque->valueForParameterKey("coverageGamma")), 1.0);
    EXPECT_EQ(flag(*opaque, "primaryGridVisible"), false);
    EXPECT_EQ(flag(*opaque, "secondaryGridVisible"), false);

    // The count stays 0 until the first swap, so observing makes no call of its own. It is 1 after
    // type 2 and 2 after the return to type 1; the change of ink in between alters the template in
    // place and adds nothing.
    int notes = 0;
    auto token = style->observeKeyPath("template", {}, [&](const fnd::Dictionary&) { ++notes; });
    style->setValue(vd_style::backgroundColorType, 2);
    EXPECT_EQ(notes, 1);
    ASSERT_EQ(style->canvasTemplate(), style->templates().at("transparent"));
    // The ink is still black here, so its colour with alpha 0 is four zeros.
    expectColour(style->canvasTemplate()->valueForParameterKey("backgroundColor"), {0, 0, 0, 0}, "transparent");
    style->setValue(vd_style::strokeColorType, 1); // the background is the ink colour with alpha 0
    expectColour(style->canvasTemplate()->valueForParameterKey("backgroundColor"), {1, 1, 1, 0}, "white, clear");
    style->setValue(vd_style::backgroundColorType, 1);
    EXPECT_EQ(notes, 2);
    // The same template object comes back, not an equal new one.
    EXPECT_EQ(style->canvasTemplate(), opaque);
    expectColour(opaque->valueForParameterKey("backgroundColor"), {1, 1, 1, 1}, "white again");

    // Style 1 turns on both grids: the later check finds the secondary grid visible although style
    // 2 changes nothing.
    style->setValue(vd_style::gridStyle, 1);
    EXPECT_EQ(flag(*opaque, "primaryGridVisible"), true);
    style->setValue(vd_style::gridStyle, 2); // leaves the grids as they are
    EXPECT_EQ(flag(*opaque, "primaryGridVisible"), true);
    EXPECT_EQ(flag(*opaque, "secondaryGridVisible"), true);

    // The width passes through a float: 0.1 becomes 0.1f, which widened back to a double is
    // 0.10000000149011612. The stored value, the template and a new style all show that number, so
    // the checks can compare exactly.
    style->setValue(vd_style::strokeWidth, 0.1);
    EXPECT_EQ(defaults_->objectForKey("canvasStyle-default-strokeWidth"), fnd::Value(0.10000000149011612));
    EXPECT_EQ(VDTemplateNumberValue(*opaque->valueForParameterKey("strokeThickness")), 0.10000000149011612);
    EXPECT_EQ(style->name(), "Default");
    EXPECT_EQ(make<VDDefaultCanvasStyle>()->value(vd_style::strokeWidth), 0.10000000149011612)
        << "a new style sees the setting";
}

// Each case sets one style's parameters and reads one template colour.
TEST_F(CanvasStylesTest, ColoursOfTheTypesAndIndexes) {
    // The function takes the fixture by its base type, through which the derived test cannot reach
    // protected members; the fixture's make<Style>() has to stay public for this.
    struct Case {
        const char* what;
        std::function<VDCanvasStyleRef(CanvasStylesTest&)> make;
        const char* key;
        std::vector<double> rgba;
    };
    // The cases share one set of defaults, and a new style sees what an earlier case stored. A
    // case may therefore read only colours that no earlier case of the same style has changed, or
    // set them itself.
    const std::vector<Case> cases = {
        {"default ink, type 100 at index 8",
         [](CanvasStylesTest& t) {
             auto s = t.make<VDDefaultCanvasStyle>();
             // Only the type is set; the index 8 comes from the registered defaults.
             s->setValue(vd_style::strokeColorType, 100);
             return s;
         },
         "strokeColor",
         {1.0, 0.4, 0.4, 1}},
        {"default paper, type 100 at index 17",
         [](CanvasStylesTest& t) {
             auto s = t.make<VDDefaultCanvasStyle>();
             s->setValue(vd_style::backgroundColorType, 100);
             // 17 is the last index in the list, as the next test shows for the ink with 18.
             s->setValue(vd_style::backgroundColorIndex, 17);
             return s;
         },
         "backgroundColor",
         {0.2512, 0.2512, 0.2512, 1}},
        {"blackboard dust 0.2",
         [](CanvasStylesTest& t) {
             auto s = t.make<VDBlackboardCanvasStyle>();
             // The intensity becomes the alpha and leaves the grey at 0.2: an intensity of 0.5
             // gives 0.2, 0.2, 0.2, 0.5, as the reset test checks.
             s->setValue(vd_style::dustIntensity, 0.2);
             return s;
         },
         "backgroundColor",
         {0.2, 0.2, 0.2, 0.2}},
        {"blackboard chalk type 2",
         [](CanvasStylesTest& t) {
             auto s = t.make<VDBlackboardCanvasStyle>();
             s->setValue(vd_style::strokeColorType, 2);
             return s;
         },
         "strokeColor",
         {1.0, 0.435, 0.812, 1}},
        {"letterpress index 5 from its own list",
         [](CanvasStylesTest& t) {
             auto s = t.make<VDLetterpressCanvasStyle>();
             // The index stays at its default of 5, the last of six colours. The same grey sits at
             // index 17 of the default style's list, so reading the wrong list would show up here
             // as another colour.
             s->setValue(vd_style::strokeColorType, 100);
             return s;
         },
         "strokeColor",
         {0.2512, 0.2512, 0.2512, 1}},
        {"letterpress paper behind paper2",
         [](CanvasStylesTest& t) { return t.make<VDLetterpressCanvasStyle>(); },
         "backgroundColor",
         {0.84, 0.84, 0.83, 1}},
        {"paper ink type 1",
         [](CanvasStylesTest& t) {
             auto s = t.make<VDPaperCanvasStyle>();
             s->setValue(vd_style::strokeColorType, 1);
             return s;
         },
         "strokeColor",
         {0.03, 0.2364, 0.5527, 1}},
        {"pixels paper type 2 is clear",
         [](CanvasStylesTest& t) {
             auto s = t.make<VDPixelsCanvasStyle>();
             s->setValue(vd_style::backgroundColorType, 2);
             return s;
         },
         "backgroundColor",
         {0, 0, 0, 0}},
        {"Dazoro shadow at the default intensity",
         [](CanvasStylesTest& t) { return t.make<VDDazoroCanvasStyle>(); },
         "shadowColor",
         {0, 0, 0, 0.4}},
        {"Dazoro border type 100 at index 11",
         [](CanvasStylesTest& t) {
             auto s = t.make<VDDazoroCanvasStyle>();
             // The index 11 is the registered default.
             s->setValue(vd_style::borderColorType, 100);
             return s;
         },
         "borderColor",
         {1.0, 0.71, 0.4, 1}},
    };
    for (const Case& c : cases) {
        const VDCanvasStyleRef style = c.make(*this);
        // The expected colours are written with two to four decimals, hence the tolerance of
        // 0.005.
        expectColour(style->canvasTemplate()->valueForParameterKey(c.key), c.rgba, c.what, 0.005);
    }
}

// An index outside its list, or a type without a colour, gives no colour: the template keeps what it had.
TEST_F(CanvasStylesTest, AColourThatIsNoneLeavesTheTemplateColour) {
    // The first call puts the colour at the default index 8 into the template. The calls after it
    // ask for colours that do not exist, and the template must still show that first one.
    auto style = make<VDDefaultCanvasStyle>();
    style->setValue(vd_style::strokeColorType, 100);
    style->setValue(vd_style::strokeColorIndex, 18);
    EXPECT_FALSE(style->strokeColor());
    expectColour(style->canvasTemplate()->valueForParameterKey("strokeColor"), {1.0, 0.4, 0.4, 1}, "kept", 0.005);
    // Negative indexes are refused like those past the end.
    style->setValue(vd_style::strokeColorIndex, -3);
    EXPECT_FALSE(style->strokeColor());
    style->setValue(vd_style::strokeColorType, 7);
    EXPECT_FALSE(style->strokeColor());

    auto letterpress = make<VDLetterpressCanvasStyle>();
    letterpress->setValue(vd_style::strokeColorType, 100);
    letterpress->setValue(vd_style::strokeColorIndex, 6); // the letterpress list has six colours
    EXPECT_FALSE(letterpress->strokeColor());
}

// The template gets 2 to the power of the factor: the default 3 gives 8, and 4 gives 16.
TEST_F(CanvasStylesTest, PixelsScaleTransparentTemplateAndSingleKeys) {
    auto pixels = make<VDPixelsCanvasStyle>();
    EXPECT_EQ(VDTemplateNumberValue(*pixels->canvasTemplate()->valueForParameterKey("pixellateScale")), 8);
    pixels->setValue(vd_style::pixellateScaleFactor, 4);
    EXPECT_EQ(VDTemplateNumberValue(*pixels->canvasTemplate()->valueForParameterKey("pixellateScale")), 16);
    pixels->setValue(vd_style::backgroundColorType, 2);
    EXPECT_EQ(pixels->canvasTemplate(), pixels->templates().at("transparent"));
    // The scale set before the switch shows in the transparent template too, so a change of
    // template does not lose it.
    EXPECT_EQ(VDTemplateNumberValue(*pixels->canvasTemplate()->valueForParameterKey("pixellateScale")), 16);
    // The defaults keep the factor as an integer, not the computed scale.
    EXPECT_EQ(defaults_->objectForKey("canvasStyle-pixels-pixellateScaleFactor"), fnd::Value(std::int64_t(4)));
}

TEST_F(CanvasStylesTest, LayerSetsAndUnknownNamesFallBackToTheDefaultSet) {
    auto paper = make<VDPaperCanvasStyle>();
    for (const char* set : {"plainPaper", "ruledPaper", "squaredPaper", "altGrid"}) {
        // The stored name is used as the name of the template's layer set, so the two must be
        // spelt alike.
        paper->setValue(vd_style::paperDecorationName, set);
        EXPECT_EQ(paper->canvasTemplate()->activeLayerSetName(), set);
    }
    paper->setValue(vd_style::paperDecorationName, "wallpaper");
    EXPECT_EQ(paper->canvasTemplate()->activeLayerSetName(), "altGrid");
    // The fallback affects the active layer set only; the defaults keep the unknown name as it was
    // written.
    EXPECT_EQ(defaults_->objectForKey("canvasStyle-paper-paperDecorationName"), fnd::Value("wallpaper"));

    auto zindra = make<VDZindraCanvasStyle>();
    EXPECT_EQ(zindra->canvasTemplate()->activeLayerSetName(), "zindraA");
    zindra->setValue(vd_style::styleName, "zindraB");
    EXPECT_EQ(zindra->canvasTemplate()->activeLayerSetName(), "zindraB");
    // A number where a name is kept reads as unset; the stored value stays.
    defaults_->setObject("canvasStyle-zindra-styleName", fnd::Value(std::int64_t(3)));
    // The number went straight into the defaults, past the first style, so a second style is made
    // to read it. It shows zindraA although the first style had chosen zindraB.
    auto again = make<VDZindraCanvasStyle>();
    EXPECT_FALSE(again->value(vd_style::styleName));
    EXPECT_EQ(again->canvasTemplate()->activeLayerSetName(), "zindraA");
    EXPECT_EQ(defaults_->objectForKey("canvasStyle-zindra-styleName"), fnd::Value(std::int64_t(3)));
}

TEST_F(CanvasStylesTest, BlueprintGridStyleAndStrokeWidth) {
    auto blueprint = make<VDBlueprintCanvasStyle>();
    EXPECT_EQ(flag(*blueprint->canvasTemplate(), "primaryGridVisible"), true);
    // 0 turns the grids off, and 5 then leaves them as they are, so the flag is still false.
    blueprint->setValue(vd_style::gridStyle, 0);
    EXPECT_EQ(flag(*blueprint->canvasTemplate(), "secondaryGridVisible"), false);
    blueprint->setValue(vd_style::gridStyle, 5);
    EXPECT_EQ(flag(*blueprint->canvasTemplate(), "secondaryGridVisible"), false);
    // 0.25 has an exact float form, so unlike 0.1 it comes back unchanged.
    blueprint->setValue(vd_style::strokeWidth, 0.25);
    EXPECT_EQ(VDTemplateNumberValue(*blueprint->canvasTemplate()->valueForParameterKey("strokeThickness")), 0.25);
}

TEST_F(CanvasStylesTest, StylesOnOfferSelectionAndMergedDefaults) {
    const auto& names = VDCanvasStyle::offeredStyleClassNames();
    ASSERT_EQ(names.size(), 8u);
    for (const std::string& name : names) {
        auto style = VDCanvasStyle::styleWithClassName(name, *defaults_);
        ASSERT_TRUE(style) << name;
        EXPECT_EQ(style->className(), name);
        EXPECT_TRUE(style->canvasTemplate()) << name;
        EXPECT_TRUE(style->thumbnail()) << name << " has no picture in the bundle";
        // rfind with position 0 returns 0 when the name starts with the prefix and npos otherwise.
        // "Default" gives npos, which counts as true; a name left as a raw template_name_ key
        // gives 0 and fails.
        EXPECT_TRUE(style->name() && !style->name()->empty() && style->name()->rfind("template_name_", 0))
            << name << " has no English name";
    }
    // The debug class exists but is not on offer, and the lookup treats it like a class that does
    // not exist.
    EXPECT_FALSE(VDCanvasStyle::styleWithClassName("VDDebugCanvasStyle", *defaults_));
    EXPECT_FALSE(VDCanvasStyle::styleWithClassName("VDNoSuchCanvasStyle", *defaults_));
    // Made directly, since the lookup by name does not hand it out.
    VDDebugCanvasStyle debug(*defaults_);
    EXPECT_EQ(debug.canvasTemplate()->layers()->at(0)->componentName(), "DMap");
    EXPECT_EQ(debug.name(), "Debug");
    EXPECT_FALSE(debug.thumbnail()) << "a missing picture is none, with a warning";

    // SetUp removed the stored selection, so this is the fallback for no selection at all.
    EXPECT_EQ(VDCanvasStyle::selectedStyle(*defaults_)->className(), "VDDefaultCanvasStyle");
    defaults_->setObject("selectedCanvasStyle", fnd::Value("VDPaperCanvasStyle"));
    EXPECT_EQ(VDCanvasStyle::selectedStyle(*defaults_)->className(), "VDPaperCanvasStyle");
    // A stored class that is not on offer also selects the default style, and reading the
    // selection does not rewrite the stored name.
    defaults_->setObject("selectedCanvasStyle", fnd::Value("VDDebugCanvasStyle"));
    EXPECT_EQ(VDCanvasStyle::selectedStyle(*defaults_)->className(), "VDDefaultCanvasStyle");
    EXPECT_EQ(defaults_->objectForKey("selectedCanvasStyle"), fnd::Value("VDDebugCanvasStyle"));

    const fnd::Dictionary all = VDCanvasStyle::defaultValuesOfOfferedStyles();
    // Keys carry the style's name, so equal parameter names of two styles do not overwrite each
    // other in the merged dictionary. Adding or removing a default of an offered style changes
    // this count.
    EXPECT_EQ(all.size(), 33u);
    // The samples also fix the stored types: indexes and factors are 64-bit integers, the
    // intensity is a double.
    const std::pair<const char*, fnd::Value> samples[] = {
        {"canvasStyle-default-strokeColorIndex", fnd::Value(std::int64_t(8))},
        {"canvasStyle-blackboard-boardTextureName", fnd::Value("blackboard1")},
        {"canvasStyle-blueprint-gridStyle", fnd::Value(std::int64_t(1))},
        {"canvasStyle-letterpress-strokeEmbossIntensity", fnd::Value(0.5)},
        {"canvasStyle-paper-paperDecorationName", fnd::Value("altGrid")},
        {"canvasStyle-pixels-pixellateScaleFactor", fnd::Value(std::int64_t(3))},
        {"canvasStyle-dazoro-borderColorIndex", fnd::Value(std::int64_t(11))},
        {"canvasStyle-zindra-styleName", fnd::Value("zindraA")},
    };
    for (const auto& [key, value] : samples) {
        // at() throws for a missing key, so the key is checked first.
        ASSERT_TRUE(all.count(key)) << key;
        EXPECT_EQ(all.at(key), value) << key;
    }
}

// A panel that counts how often it was told of a change.
class RecordingPanel : public VDCanvasStyleViewController {
public:
    using VDCanvasStyleViewController::VDCanvasStyleViewController;
    // Only counts and does not call the base, so the test sees the notifications without any
    // interface work.
    void updateUIForModelChange() override { ++updates; }
    int updates = 0;
};

TEST_F(CanvasStylesTest, PanelsAreMadeOncePerSizeClassAndToldOfAReset) {
    auto style = make<VDBlackboardCanvasStyle>();
    // An empty factory takes the place of whatever was registered under this name.
    VDCanvasStyleViewController::registerFactory("VDBlackboardCanvasStyleViewController", {});
    EXPECT_FALSE(style->settingsViewControllerForSizeClass(0)) << "no factory: no panel";
    VDCanvasStyleViewController::registerFactory(
        "VDBlackboardCanvasStyleViewController",
        [](VDCanvasStyle& s, std::uint64_t sizeClass) { return std::make_shared<RecordingPanel>(s, sizeClass); });
    // The earlier empty result for size class 0 was not kept: once a factory is there, the same
    // style makes the panel.
    auto compact = std::dynamic_pointer_cast<RecordingPanel>(style->settingsViewControllerForSizeClass(0));
    auto wide = std::dynamic_pointer_cast<RecordingPanel>(style->settingsViewControllerForSizeClass(1));
    ASSERT_TRUE(compact && wide);
    // The panel is kept per size class, so asking again returns the same object.
    EXPECT_EQ(style->settingsViewControllerForSizeClass(0), compact);
    EXPECT_NE(compact, wide);
    EXPECT_EQ(&compact->canvasStyle(), style.get());
    EXPECT_EQ(wide->sizeClass(), 1u);

    style->setValue(vd_style::dustIntensity, 0.9);
    style->setValue(vd_style::boardTextureName, "blackboard2");
    // Two settings were changed, yet each panel is told once. The count of 1 also shows that the
    // setValue calls above did not notify the panels this way.
    style->resetDefaults();
    EXPECT_EQ(compact->updates, 1);
    EXPECT_EQ(wide->updates, 1);
    EXPECT_EQ(style->value(vd_style::dustIntensity), 0.5);
    // A reset writes the default values into the user's domain and does not remove the keys; at()
    // would throw if the key were gone.
    EXPECT_EQ(defaults_->persistentDomain().at("canvasStyle-blackboard-boardTextureName"), fnd::Value("blackboard1"));
    expectColour(style->canvasTemplate()->valueForParameterKey("backgroundColor"), {0.2, 0.2, 0.2, 0.5}, "reset");
    // Factories are registered outside the style and outlast this test, so the recording one must
    // be replaced before other tests ask for panels.
    VDCanvasStyleViewController::registerStylePanels();
}

// ---- What the styles draw ----

// A 160 x 128 page: an ink block, a thin stroke and paper around them.
VDCanvasRef fixtureCanvas() {
    // One byte a pixel, row by row: 255 is paper and 0 is ink. The block fills columns and rows 24
    // to 71.
    std::vector<std::uint8_t> pixels(160 * 128, 255);
    for (std::size_t y = 24; y < 72; ++y) {
        for (std::size_t x = 24; x < 72; ++x) {
            pixels[y * 160 + x] = 0;
        }
    }
    // A stroke two rows thick that drops one row every four columns, from rows 62 and 63 at column
    // 90 to rows 77 and 78 at column 149. Row 110 and column 159 stay free of ink, which the
    // drawing tests rely on.
    for (std::size_t x = 90; x < 150; ++x) {
        pixels[(40 + x / 4) * 160 + x] = 0;
        pixels[(41 + x / 4) * 160 + x] = 0;
    }
    auto canvas = VDCanvas::create();
    fnd::Error error;
    // ASSERT needs a function that returns void, so a failure is thrown instead.
    if (!canvas->prepareWithInputImage(gfx::makeGrayImage(160, 128, pixels), {}, &error)) {
        throw std::runtime_error("preparation failed: " + error.description());
    }
    return canvas;
}

// The canvas is prepared once and shared by the suite's tests; they differ only in the style whose
// template they draw it with.
class CanvasStylesDrawingTest : public CanvasStylesTest {
protected:
    // This hides the base's static function and does not override it, so the base has to be called
    // by hand. It comes first because it sets the sandbox and the resources folder that the canvas
    // may need.
    static void SetUpTestSuite() {
        CanvasStylesTest::SetUpTestSuite();
        canvas_ = fixtureCanvas();
    }
    // The shared canvas is let go before the base removes the sandbox folder.
    static void TearDownTestSuite() {
        canvas_.reset();
        CanvasStylesTest::TearDownTestSuite();
    }
    // The page at scale 1 (premultiplied RGBA, rows top first; the page is the tile's bottom-left corner).
    static gfx::ImageRef render(const VDCanvasStyle& style) {
        return canvas_->createTileImageUsingTemplate(*style.canvasTemplate(), 1.0, {0, 0});
    }
    // A pixel of the page, rows counted from the page's top.
    static const std::uint8_t* pagePixel(const gfx::ImageRef& tile, std::size_t x, std::size_t y) {
        // The page takes up the last 128 rows of the tile. In a tile of 256 rows, page row 0 would
        // be tile row 128. Pixels are four bytes wide, and y must stay below 128.
        return tile->row(tile->height() - 128 + y) + 4 * x;
    }
    static inline VDCanvasRef canvas_;
};

TEST_F(CanvasStylesDrawingTest, DefaultStyleDrawsInkAndPaperWithAGreyBorderAndNoGrid) {
    auto style = make<VDDefaultCanvasStyle>();
    const gfx::ImageRef tile = render(*style);
    // A point inside the ink block.
    EXPECT_EQ(pagePixel(tile, 40, 40)[0], 0);
    // Row 110 lies below both the block and the stroke. Blue is checked as well as red, because a
    // coloured grid line could leave one of them at 255.
    for (std::size_t x : {10u, 80u, 100u, 150u}) {
        const std::uint8_t* p = pagePixel(tile, x, 110);
        EXPECT_EQ(p[0], 255) << x;
        EXPECT_EQ(p[2], 255) << x << ": no grid tint";
    }
    // Column 159 is the page's last. 0.88 * 255 is 224.4, so 224 with a little room for rounding.
    EXPECT_NEAR(pagePixel(tile, 159, 60)[0], 224, 2) << "border of grey 0.88";
}

// Blocks of 16 divide the page evenly into 10 by 8, so no block is cut off at an edge.
TEST_F(CanvasStylesDrawingTest, PixelsAtFactorFourDrawUniformSixteenPixelBlocks) {
    auto style = make<VDPixelsCanvasStyle>();
    style->setValue(vd_style::pixellateScaleFactor, 4);
    const gfx::ImageRef tile = render(*style);
    int mixed = 0, dark = 0;
    for (std::size_t by = 0; by < 128; by += 16) {
        for (std::size_t bx = 0; bx < 160; bx += 16) {
            const std::uint8_t first = pagePixel(tile, bx, by)[0];
            // A blank page would also have uniform blocks; counting dark ones proves that the ink
            // was drawn.
            dark += first < 128;
            for (std::size_t y = by; y < by + 16; ++y) {
                for (std::size_t x = bx; x < bx + 16; ++x) {
                    // Compares the first channel with that of the block's top-left pixel and lets
                    // a rounding step of 1 pass.
                    mixed += std::abs(int(pagePixel(tile, x, y)[0]) - int(first)) > 1;
                }
            }
        }
    }
    EXPECT_EQ(mixed, 0);
    EXPECT_GT(dark, 0);
}

// A texture name the canvas does not have is kept, and the page is drawn without that texture (with a warning).
TEST_F(CanvasStylesDrawingTest, AnUnknownTextureNameDrawsWithoutTheTexture) {
    auto style = make<VDBlackboardCanvasStyle>();
    style->setValue(vd_style::boardTextureName, "chalkboard9");
    gfx::ImageRef tile;
    EXPECT_NO_THROW(tile = render(*style));
    ASSERT_TRUE(tile);
    // The point lies in the ink block, which this style draws light on a dark board.
    EXPECT_GT(pagePixel(tile, 40, 40)[0], 200) << "the chalk is still drawn";
    EXPECT_EQ(style->value(vd_style::boardTextureName), "chalkboard9");
}

// Finds the alpha byte from the image's declared layout, since a decoded PNG need not come back as
// RGBA. It expects 8 bits a channel.
int alphaAt(const gfx::ImageRef& image, std::size_t x, std::size_t y) {
    const std::uint8_t* p = image->row(y) + x * image->bitsPerPixel() / 8;
    switch (image->alphaInfo()) {
    case gfx::kAlphaLast:
    case gfx::kAlphaPremultipliedLast:
        return p[3];
    case gfx::kAlphaFirst:
    case gfx::kAlphaPremultipliedFirst:
        // With alpha first in a 32-bit word, little-endian order stores that highest byte last in
        // memory, so ARGB lies there as B, G, R, A.
        return (image->bitmapInfo() & gfx::kBitmapByteOrderMask) == gfx::kBitmapByteOrder32Little ? p[3] : p[0];
    default:
        // A layout without alpha counts as opaque.
        return 255;
    }
}

TEST_F(CanvasStylesDrawingTest, TheTransparentDefaultExportsAPNGThatIsClearOnThePaper) {
    auto style = make<VDDefaultCanvasStyle>();
    style->setValue(vd_style::backgroundColorType, 2);
    const auto data =
        canvas_->imageDataUsingTemplate(*style->canvasTemplate(), VDImageFileFormatPNG, {{VDExportOptionDPI, 40.0}});
    ASSERT_TRUE(data);
    const gfx::ImageRef image = gfx::ImageSource::createWithData(*data)->createImageAtIndex(0);
    ASSERT_TRUE(image && image->hasAlpha());
    int clear = 0, opaque = 0;
    // Every third pixel in both directions is enough for the proportions.
    for (std::size_t y = 0; y < image->height(); y += 3) {
        for (std::size_t x = 0; x < image->width(); x += 3) {
            const int alpha = alphaAt(image, x, y);
            // Alphas from 1 to 200, such as those of softened ink edges, count as neither clear
            // nor opaque.
            clear += alpha == 0;
            opaque += alpha > 200;
        }
    }
    // Of the page's 20480 pixels, 2304 in the block and 120 in the stroke are ink. That leaves
    // about 7.4 clear pixels for each inked one, well above the factor of 4.
    EXPECT_GT(clear, opaque * 4) << "the paper is clear";
    EXPECT_GT(opaque, 0) << "the ink is not";
}

// The preview window: a key press chooses another style, and what the window shows changes with it.
TEST_F(CanvasStylesDrawingTest, APreviewKeyPressSwitchesTheStyleAndTheWindowChanges) {
    // The order of the offered names is the order of the keys: "2" picks index 1, the blackboard.
    std::vector<VDCanvasStyleRef> styles;
    for (const std::string& name : VDCanvasStyle::offeredStyleClassNames()) {
        styles.push_back(VDCanvasStyle::styleWithClassName(name, *defaults_));
    }
    auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 320, 300));
    {
        ui::TestDriver driver(window);
        auto preview = ui::ViewController::make<VDCanvasStylesPreviewController>(canvas_, styles, 1.0);
        window->setRootViewController(preview);
        // The preview has to be the first responder before the driver presses keys, or they would
        // not reach it.
        window->setFirstResponder(preview.get());
        window->makeKeyAndVisible();
        // Time is advanced before a picture is taken, here and after each change, so that pending
        // drawing is done.
        driver.advance(0.1);
        const gfx::ImageRef first = driver.render();
        driver.pressKey("2");
        driver.advance(0.1);
        EXPECT_EQ(preview->selectedStyle()->className(), "VDBlackboardCanvasStyle");
        const gfx::ImageRef second = driver.render();
        driver.pressKey("x"); // not a style: nothing changes
        EXPECT_EQ(preview->selectedIndex(), 1u);
        ASSERT_TRUE(first && second);
        // The loop below runs over the first picture's rows and reads both pictures, so the
        // heights must agree.
        ASSERT_EQ(first->height(), second->height());
        std::size_t changed = 0;
        // Counts rows that differ in at least one byte, taking four bytes a pixel. The top 40 rows
        // are left out, so a change there alone cannot satisfy the check.
        for (std::size_t y = 40; y < first->height(); ++y) {
            changed += std::memcmp(first->row(y), second->row(y), first->width() * 4) != 0;
        }
        EXPECT_GT(changed, first->height() / 4) << "the page is shown in the other style";
        // A setting of the shown style renders it again.
        styles[1]->setValue(vd_style::boardTextureName, "blackboard2");
        driver.advance(0.1);
        const gfx::ImageRef third = driver.render();
        bool differs = false;
        // One differing row is enough here, because a new board texture may change the page less
        // than a new style does.
        for (std::size_t y = 40; y < third->height() && !differs; ++y) {
            differs = std::memcmp(second->row(y), third->row(y), second->width() * 4) != 0;
        }
        EXPECT_TRUE(differs);
        // The window outlives the preview and was given a plain pointer to it as first responder,
        // so both links are cut before the preview goes out of scope.
        window->setFirstResponder(nullptr);
        window->setRootViewController(nullptr);
    }
}

// Each style with its defaults against its golden picture (Tests/Fixtures/styles), both read through the PNG
// decoder so that they share one pixel layout. VINDEL_UPDATE_GOLDENS=1 writes them anew after a deliberate change
// of a look.
TEST_F(CanvasStylesDrawingTest, EveryStyleMatchesItsGolden) {
    const fs::path folder = fs::path(VINDEL_TESTS_DIR) / "Fixtures" / "styles";
    // Only the presence of the variable counts; setting it to 0 also writes the pictures.
    const bool update = std::getenv("VINDEL_UPDATE_GOLDENS") != nullptr;
    for (const std::string& name : VDCanvasStyle::offeredStyleClassNames()) {
        SCOPED_TRACE(name);
        auto style = VDCanvasStyle::styleWithClassName(name, *defaults_);
        // The page with 32 pixels of what lies beyond it, from the bottom-left corner of the tile.
        const gfx::ImageRef tile = render(*style);
        // 192 by 160 is the page of 160 by 128 plus 32 on two sides. The wrapped image starts 160
        // rows above the tile's end and keeps the tile's bytes per row, since its rows still lie
        // at the tile's spacing.
        const gfx::ImageRef crop =
            gfx::Bitmap::wrap(tile, tile->row(tile->height() - 160), 192, 160, tile->bitsPerPixel(),
                              tile->bytesPerRow(), tile->bitmapInfo(), tile->colorSpace());
        ASSERT_TRUE(crop);
        auto bytes = CGImageDataWithType_MorvBase(crop, gfx::kUTTypePNG, std::nullopt, 1.0);
        ASSERT_TRUE(bytes);
        const fs::path path = folder / (name + ".png");
        // In this mode nothing is compared, so the test passes for whatever look was written.
        if (update) {
            fs::create_directories(folder);
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
            continue;
        }
        const gfx::ImageRef rendered = gfx::ImageSource::createWithData(*bytes)->createImageAtIndex(0);
        auto source = gfx::ImageSource::createWithPath(path.string());
        // A failed ASSERT ends the whole test, so the styles after this one are not compared in
        // that run.
        ASSERT_TRUE(source) << "missing golden " << path;
        const gfx::ImageRef golden = source->createImageAtIndex(0);
        ASSERT_TRUE(rendered && golden);
        // The loops below index the golden with the rendered picture's size, so size and pixel
        // layout must match first.
        ASSERT_EQ(golden->width(), rendered->width());
        ASSERT_EQ(golden->height(), rendered->height());
        ASSERT_EQ(golden->bitsPerPixel(), rendered->bitsPerPixel());
        ASSERT_EQ(golden->bitmapInfo(), rendered->bitmapInfo());
        // Only the bytes that hold pixels; padding at the end of a row is left out.
        const std::size_t rowBytes = rendered->width() * rendered->bitsPerPixel() / 8;
        double difference = 0;
        for (std::size_t y = 0; y < rendered->height(); ++y) {
            for (std::size_t i = 0; i < rowBytes; ++i) {
                difference += std::abs(int(rendered->row(y)[i]) - int(golden->row(y)[i]));
            }
        }
        // The mean difference per byte must stay below 2 of 255. With four bytes a pixel the crop
        // has 122880 bytes, so the differences may add up to just under 245760. Slight rounding
        // spread over the picture passes, and a change of a large area does not.
        EXPECT_LT(difference / double(rowBytes * rendered->height()), 2.0);
    }
}

} // namespace
