// Drawing components from layer parameters, rendering templates in tiles and exporting pages: the uniforms a draw
// sets, what the looks show when read back, the tiling, and the files the export writes, checked by decoding them
// (and with poppler for the PDFs).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "CanvasTestSupport.h"
#include "EXDebug.h"
#include "Foundation/Bundle.h"
#include "GLES/GL.h"
#include "GLTestSupport.h"
#include "Graphics/Image.h"
#include "Graphics/ImageIO.h"
#include "ImageIO.h"
#include "URLAdditions.h"
#include "VDCanvas.h"
#include "VDCanvasExportPreview.h"
#include "VDDrawComponent.h"
#include "ValueAdditions.h"

namespace {

namespace P = VDTemplateLayerParameter;
using canvastest::Page;

// Gives a colour as the four-float vector a uniform takes. Interface colours are a separate type
// and have their own cases below.
GLValueRef rgba(float r, float g, float b, float a) {
    return GLValue::vectorWithFloats(r, g, b, a);
}

// Blend mode 1, the default, clears the target before the layer draws; mode 2 draws over what is
// there. A layer meant to sit on top of another has to ask for 2.
VDTemplateLayerRef layer(const std::string& component, VDTemplateParameters parameters, std::int64_t blend = 1) {
    return VDTemplateLayer::templateLayerWithComponentName(component, parameters, blend);
}

// With the default blend mode the single layer clears the target first, so the picture does not
// depend on what an earlier draw left there.
VDTemplateRef oneLayer(const std::string& component, VDTemplateParameters parameters, std::int64_t blend = 1) {
    return VDTemplate::templateWithLayers({layer(component, std::move(parameters), blend)});
}

// A tile's pixel as premultiplied RGBA; rows top first.
const std::uint8_t* pixel(const gfx::ImageRef& image, int x, int y) {
    return image->row(std::size_t(y)) + 4 * x;
}

// Blue ink on a transparent background, in a template that keeps the transparency.
VDTemplateRef blueInkOnTransparentPaper() {
    // The clear colour has to be transparent as well as the background: without one the layer
    // would clear to opaque white, and the transparent paper would show that white.
    auto t = oneLayer("Colored Image", {{P::strokeColor, rgba(0, 0, 1, 1)},
                                        {P::backgroundColor, rgba(0, 0, 0, 0)},
                                        {P::backgroundClearColor, rgba(0, 0, 0, 0)}});
    t->setUsesTransparency(true);
    return t;
}

// One prepared canvas serves the whole suite, while the log capture is emptied before each test so
// that message counts start at zero.
class TemplateRenderingTest : public ::testing::Test {
protected:
    // A 1000 x 1400 page with one ink square in its top-left corner, columns and rows 20 to 119.
    static void SetUpTestSuite() {
        fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
        Page page(1000, 1400);
        page.fill(20, 20, 120, 120, 0);
        canvas_ = canvastest::preparedCanvas(page);
    }
    static void TearDownTestSuite() { canvas_.reset(); }
    void SetUp() override { capture().clear(); }

    static VDCanvas& canvas() { return *canvas_; }
    static EXLogCapture& capture() { return *sharedLogCapture(); }

    // Draws the component alone (after a clear to transparent) into the canvas's render target and answers its
    // draw command, whose uniforms the draw has just set.
    static GLDrawCommandRef drawAlone(const std::string& component, const VDTemplateParameters& parameters,
                                      const VDCanvasDrawOptions& options = {}, float* lineWidth = nullptr) {
        // An exception raised by the draw is caught inside the operation, kept here and thrown
        // again after the operation has ended. The caller can then catch it as if the draw had run
        // directly.
        std::exception_ptr failure;
        canvas().performSyncOperationInContext([&] {
            try {
                // The draw goes to whatever framebuffer is bound, so the canvas's own target and
                // its 512 x 512 viewport are set first.
                canvas().framebuffer()->bind();
                glViewport(0, 0, 512, 512);
                canvas().drawComponentWithName(component, &parameters, options);
                // Line width is state of the GL context, so it has to be read inside the
                // operation, while that context is current.
                if (lineWidth) {
                    glGetFloatv(GL_LINE_WIDTH, lineWidth);
                }
            } catch (...) {
                failure = std::current_exception();
            }
        });
        if (failure) {
            std::rethrow_exception(failure);
        }
        // The component keeps its draw command after the draw, so the uniforms can still be
        // inspected here. An unknown component name makes at() throw.
        return canvas().drawComponents().at(component)->drawCommand();
    }

    // Renders the template into the render target with the options and reads it back (bottom row first).
    static std::vector<std::uint8_t> renderDirect(const VDTemplate& t, const VDCanvasDrawOptions& options) {
        // Room for four bytes in each of the 512 x 512 pixels, 1,048,576 bytes in all. The
        // synchronous operation fills it before the function goes on, which is what makes
        // capturing by reference valid.
        std::vector<std::uint8_t> pixels(512 * 512 * 4);
        canvas().performSyncOperationInContext([&] {
            canvas().framebuffer()->bind();
            glViewport(0, 0, 512, 512);
            canvas().drawTemplate(t, options);
            glReadPixels(0, 0, 512, 512, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        });
        return pixels;
    }

    // The top 512 x 512 pixels of the page at scale 1: tile pixel (x, y) shows page pixel (x, y).
    static gfx::ImageRef topTile(const VDTemplate& t) {
        // The vertical offset counts from the bottom of the page: 1400 - 512 = 888 puts the tile's
        // top row on the page's top row. An offset of (0, 0) would show the bottom 512 rows, where
        // there is no ink.
        return canvas().createTileImageUsingTemplate(t, 1.0, {0, 888});
    }

    static inline VDCanvasRef canvas_;
};

// Turns a uniform into a plain list. A null value becomes an empty list, so a uniform that was not
// set fails the size check in expectFloats.
std::vector<float> floats(const GLValueRef& value) {
    if (!value) {
        return {};
    }
    const float* f = value->floatValues();
    // A vector of size n has n floats and a matrix of size n has n x n: 4 for a colour, 9 for a 3
    // x 3 matrix, 16 for a 4 x 4 one.
    return std::vector<float>(f, f + value->size() * (value->isMatrix() ? value->size() : 1));
}

// The tolerance of 1e-4 suits expected values that are written with four digits, such as 0.9767.
// The size assertion keeps the loop inside the actual values.
void expectFloats(const GLValueRef& value, const std::vector<float>& expected, const std::string& what) {
    const std::vector<float> actual = floats(value);
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], 1e-4) << what << " [" << i << "]";
    }
}

// Draws one component per case and compares a single named uniform, so a failure points to the
// parameter behind it.
TEST_F(TemplateRenderingTest, DrawSetsTheUniformsOfItsParameters) {
    struct Case {
        const char* what;
        const char* component;
        VDTemplateParameters parameters;
        double scale;
        const char* uniform;
        // Matrices are listed column by column, which puts the translation of a 4 x 4 matrix in
        // the thirteenth and fourteenth places.
        std::vector<float> expected;
    };
    // With scale-based transparency the grid's alpha is multiplied by the scale and capped: 0.5 x
    // 0.5 = 0.25 at scale 0.5, while 0.5 x 10 = 5 at scale 10 is held at maxAlpha, 0.8. In the
    // normalised translation case the plain translation (7, 7) must leave no trace. The texture
    // offset is divided by the page size with its sign turned: -10 / 1000 = -0.01 and 14 / 1400 =
    // 0.01. The light direction has unit length: 0.02 + 0.02 + 0.96 = 1.
    const std::vector<Case> cases = {
        {"bias 1 at stop 8", "Colored Image", {{P::distanceBias, 1.0}}, 1, "u_distance_bias", {0.78125f}},
        {"light at viewer offset 0",
         "Letterpress",
         {},
         1,
         "u_light_direction",
         {0.14142135f, 0.14142135f, 0.9797959f, 1}},
        {"fractal weights at scale 1", "Letterpress", {}, 1, "u_fractal_weights", {0.9767f, 0.432f, 0}},
        {"fractal weights at scale 2", "Letterpress", {}, 2, "u_fractal_weights", {0.568f, 0.9767f, 0.7407f}},
        {"pen type 7 as pen type 0", "Paper", {{P::penType, std::int64_t(7)}}, 1, "u_pen_params", {0.5f, 2, 5, 0}},
        {"pen type 0", "Paper", {}, 1, "u_pen_params", {0.5f, 2, 5, 0}},
        {"pen type 2", "Paper", {{P::penType, std::int64_t(2)}}, 1, "u_pen_params", {0.05f, 2, 1, 1}},
        {"emboss 0.25", "Letterpress", {{P::strokeEmboss, 0.25}}, 1, "u_letterpress_params", {4, 1, 0, 0}},
        {"pixellate 8", "Pixel", {{P::pixellateScale, std::int64_t(8)}}, 1, "u_generic_params", {8, 0, 0, 0}},
        {"grid alpha at scale 0.5",
         "Colored Grid (S)",
         {{P::gridColor, rgba(0, 0, 1, 0.5f)}, {P::useScaleBasedTransparency, true}},
         0.5,
         "u_grid_color",
         {0, 0, 1, 0.25f}},
        {"grid alpha at scale 10",
         "Colored Grid (S)",
         {{P::gridColor, rgba(0, 0, 1, 0.5f)}, {P::useScaleBasedTransparency, true}, {P::maxAlpha, 0.8}},
         10,
         "u_grid_color",
         {0, 0, 1, 0.8f}},
        // An interface colour reaches the draw as its four floats; grey gives its white level three times.
        {"grey stroke colour",
         "Colored Image",
         {{P::strokeColor, gfx::Color::colorWithWhite(0.25, 0.5)}},
         1,
         "u_stroke_color",
         {0.25f, 0.25f, 0.25f, 0.5f}},
        // A normalised translation replaces the translation: (0.5, 0) is 500 pixels on a 1000-pixel-wide page.
        {"normalised translation",
         "Colored Image",
         {{P::translation, gfx::Point{7, 7}}, {P::normalizedTranslation, gfx::Point{0.5, 0}}},
         1,
         "u_modelview_matrix",
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 500, 0, 0, 1}},
        // A texture offset moves the canvas coordinates by minus that many texture pixels.
        {"texture offset",
         "Shadow",
         {{P::textureOffset, gfx::Point{10, -14}}},
         1,
         "u_tex_matrix",
         {1, 0, 0, 0, 1, 0, -0.01f, 0.01f, 1}},
    };
    for (const auto& c : cases) {
        // New options for each case, so that no scale carries over from the case before.
        VDCanvasDrawOptions options;
        options.scale = c.scale;
        auto command = drawAlone(c.component, c.parameters, options);
        expectFloats(command->uniformForName(c.uniform), c.expected, c.what);
    }
}

// Reads the line width back from GL after the draw, since it is context state and not a uniform.
TEST_F(TemplateRenderingTest, GridLinesWidenWithTheRenderScale) {
    struct Case {
        double scale;
        float width;
    };
    // A line of width 1 becomes 3 whole pixels at scale 2.6 and does not fall below 1 at scale
    // 0.4.
    for (const Case& c : {Case{2.6, 3}, Case{0.4, 1}, Case{1.0, 1}}) {
        float width = 0;
        VDCanvasDrawOptions options;
        options.scale = c.scale;
        drawAlone("Colored Grid (S)", {{P::scalesLineWidth, true}, {P::gridLineWidth, std::int64_t(1)}}, options,
                  &width);
        EXPECT_EQ(width, c.width) << "scale " << c.scale;
    }
    float width = 0;
    // Without scalesLineWidth the width is used as given. It is a double here and an integer
    // above, so both number types are covered.
    drawAlone("Colored Grid (S)", {{P::gridLineWidth, 2.0}}, {}, &width);
    EXPECT_EQ(width, 2.0f);
}

TEST_F(TemplateRenderingTest, VisibilityFollowsViewOnlyRenderedAndTheDestination) {
    // A red layer over a white clear: the tile is red where the layer draws and white where it does not.
    auto redOn = [](VDTemplateParameters extra) {
        // Ink and paper are both red, so a pixel is red wherever the layer draws, whatever part of
        // the page it shows.
        VDTemplateParameters parameters{{P::strokeColor, rgba(1, 0, 0, 1)}, {P::backgroundColor, rgba(1, 0, 0, 1)}};
        // insert keeps entries that already exist, so the extra parameters can add keys but cannot
        // replace the two colours.
        parameters.insert(extra.begin(), extra.end());
        // The first layer is not rendered but still clears the target to white, having blend mode
        // 1 and no clear colour. The second uses mode 2, so when it is hidden that white remains.
        return VDTemplate::templateWithLayers(
            {layer("Colored Image", {{P::isRendered, false}}, 1), layer("Colored Image", parameters, 2)});
    };
    struct Case {
        const char* what;
        VDTemplateParameters parameters;
        std::int64_t destination;
        bool drawn;
    };
    // Destination 0 is the screen and 1 is offscreen. The not rendered case uses destination 0,
    // which shows that the switch hides a layer on screen too.
    const std::vector<Case> cases = {
        {"plain, offscreen", {}, 1, true},
        {"view only, on screen", {{P::isViewOnly, true}}, 0, true},
        {"view only, offscreen", {{P::isViewOnly, true}}, 1, false},
        {"not rendered", {{P::isRendered, false}}, 0, false},
        {"rendered", {{P::isRendered, true}}, 1, true},
    };
    for (const auto& c : cases) {
        VDCanvasDrawOptions options;
        options.destination = c.destination;
        // Tiles are created without draw options, so the destination can be varied only by drawing
        // directly.
        const auto pixels = renderDirect(*redOn(c.parameters), options);
        // Red and white both have a red byte of 255; green, 0 against 255, is the byte that tells
        // them apart.
        EXPECT_EQ(pixels[1], c.drawn ? 0 : 255) << c.what; // green of the bottom-left pixel
        EXPECT_EQ(pixels[3], 255) << c.what;
    }
    // Options default to the offscreen destination, where a view-only layer is hidden.
    EXPECT_EQ(VDCanvasDrawOptions{}.destination, 1);
}

TEST_F(TemplateRenderingTest, BlendModeCopyClearsToTheLayersClearColourOrWhite) {
    struct Case {
        // Empty means that the layer carries no clear colour, which is the case that falls back to
        // opaque white.
        std::optional<VDTemplateValue> clear;
        std::uint8_t expected[4];
    };
    const std::vector<Case> cases = {
        {std::nullopt, {255, 255, 255, 255}},
        {rgba(0, 0, 1, 1), {0, 0, 255, 255}},
        {gfx::Color::colorWithRed(0, 1, 0, 1), {0, 255, 0, 255}},
    };
    for (const auto& c : cases) {
        // With the layer itself hidden, the pixels read back come from the clear alone.
        VDTemplateParameters parameters{{P::isRendered, false}};
        if (c.clear) {
            // The two colours given arrive in different types, a float vector and an interface
            // colour, and the clear has to accept both.
            parameters[P::backgroundClearColor] = *c.clear;
        }
        auto tile = canvas().createTileImageUsingTemplate(*oneLayer("Colored Image", parameters), 1, {0, 0});
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(pixel(tile, 100, 100)[k], c.expected[k]) << k;
        }
    }
}

// Each look is drawn on the same top tile and sampled mostly along row 70, which crosses the right
// edge of the ink square at x = 120.
TEST_F(TemplateRenderingTest, LooksOnReadBackPixels) {
    const VDTemplateParameters redOnWhite{{P::strokeColor, rgba(1, 0, 0, 1)}, {P::backgroundColor, rgba(1, 1, 1, 1)}};

    // Red deep in the ink, white far out, and a ramp of at most one pixel between (the ink ends at x = 120).
    auto colored = topTile(*oneLayer("Colored Image", redOnWhite));
    EXPECT_EQ(std::vector<std::uint8_t>(pixel(colored, 70, 70), pixel(colored, 70, 70) + 4),
              (std::vector<std::uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(std::vector<std::uint8_t>(pixel(colored, 400, 70), pixel(colored, 400, 70) + 4),
              (std::vector<std::uint8_t>{255, 255, 255, 255}));
    // Counts the pixels around the edge whose green is neither nearly 0 nor nearly 255. A blurred
    // edge would give several, a sharp one gives at most one.
    int ramp = 0;
    for (int x = 100; x < 140; ++x) {
        const std::uint8_t green = pixel(colored, x, 70)[1];
        ramp += green > 8 && green < 247;
    }
    EXPECT_LE(ramp, 1);
    // Five pixels to either side of the edge the colours are already pure.
    EXPECT_EQ(pixel(colored, 115, 70)[1], 0);
    EXPECT_EQ(pixel(colored, 125, 70)[1], 255);

    // The distance map itself is mid-grey on the ink edge.
    auto dmap = topTile(*oneLayer("DMap", {}));
    // Looks for the sample nearest to mid-grey within four pixels of the edge. If the grey falls
    // from 128 to 0 over the eight-pixel stop distance, one pixel is a step of 16, so the closest
    // sample can be about 8 away; 9 leaves one level for rounding.
    int nearest = 255;
    for (int x = 116; x <= 124; ++x) {
        nearest = std::min(nearest, std::abs(int(pixel(dmap, x, 70)[0]) - 128));
    }
    EXPECT_LE(nearest, 9);
    // Deep inside the ink the map is at its maximum, and far out on the paper it is at zero.
    EXPECT_EQ(pixel(dmap, 70, 70)[0], 255);
    EXPECT_EQ(pixel(dmap, 400, 400)[0], 0);

    // Uniform 8 x 8 blocks of the page's pixels, ink and paper alike.
    VDTemplateParameters pixelParameters = redOnWhite;
    pixelParameters[P::pixellateScale] = std::int64_t(8);
    auto blocks = topTile(*oneLayer("Pixel", pixelParameters));
    std::set<std::uint8_t> greens;
    // Goes through 20 x 20 blocks, enough to contain the ink square and the paper around it. The
    // ink starts at column 20, inside the block of columns 16 to 23, so blocks that straddle an
    // edge are tested too.
    for (int by = 0; by < 160; by += 8) {
        for (int bx = 0; bx < 160; bx += 8) {
            // The block's top-left pixel serves as the reference for its other 63.
            const std::uint8_t green = pixel(blocks, bx, by)[1];
            greens.insert(green);
            for (int y = by; y < by + 8; ++y) {
                for (int x = bx; x < bx + 8; ++x) {
                    ASSERT_EQ(pixel(blocks, x, y)[1], green) << x << "," << y;
                }
            }
        }
    }
    // Exactly two values: a block is wholly ink or wholly paper, with no blend between them, and
    // both kinds have been seen.
    EXPECT_EQ(greens, (std::set<std::uint8_t>{0, 255}));

    // The shadow is solid under the ink and clear from one stop distance (8 pixels) beyond its edge.
    auto shadow = topTile(*oneLayer("Shadow", {{P::strokeColor, rgba(0, 0, 1, 1)}}));
    EXPECT_EQ(pixel(shadow, 70, 70)[3], 255);
    // Three pixels beyond the edge the shadow is still partly there.
    EXPECT_GT(pixel(shadow, 123, 70)[3], 0);
    // 120 + 8 = 128 is where the shadow has faded out, so the check starts one pixel after it.
    for (int x = 129; x < 160; ++x) {
        EXPECT_EQ(pixel(shadow, x, 70)[3], 0) << x;
    }
}

TEST_F(TemplateRenderingTest, PaperReliefIsFlatBelowPointFourFiveAndAtScaleSixteen) {
    // The spread of red over a stretch of plain paper.
    auto spread = [](const gfx::ImageRef& tile) {
        // Flat paper gives the same red everywhere and hence a spread of 0; a visible relief gives
        // more.
        int low = 255, high = 0;
        // Samples every third pixel, 100 x 100 of them. They miss the ink in all three tiles
        // below: at scale 1 the tile starts at page row 888, and at 0.4 it covers 512 / 0.4 = 1280
        // page rows and so starts at row 120, just under the square.
        for (int y = 100; y < 400; y += 3) {
            for (int x = 100; x < 400; x += 3) {
                low = std::min<int>(low, pixel(tile, x, y)[0]);
                high = std::max<int>(high, pixel(tile, x, y)[0]);
            }
        }
        return high - low;
    };
    const VDTemplateParameters paper{{P::textureAName, std::string("paper2")},
                                     {P::textureBName, std::string("noise")},
                                     {P::backgroundColor, rgba(0.8f, 0.8f, 0.8f, 1)}};
    for (const char* component : {"Letterpress", "Paper"}) {
        auto t = oneLayer(component, paper);
        // Scale 16 looks at page pixels (500, 500) to (532, 532), far from the ink.
        EXPECT_EQ(spread(canvas().createTileImageUsingTemplate(*t, 0.4, {0, 0})), 0) << component;
        EXPECT_EQ(spread(canvas().createTileImageUsingTemplate(*t, 16, {8000, 8000})), 0) << component;
        // The counterpart of the two flat cases: at scale 1 the same template does show relief, so
        // a spread of 0 above cannot come from textures that have no effect.
        EXPECT_GT(spread(canvas().createTileImageUsingTemplate(*t, 1, {0, 0})), 1) << component;
    }
    // Confirms that both named textures were found, without which the flat results would mean
    // little.
    EXPECT_EQ(capture().count("Missing texture"), 0);
}

// Separates two kinds of bad input: an unknown component or a value of the wrong type raises,
// while an unknown texture is logged and the drawing goes on.
TEST_F(TemplateRenderingTest, BadInputRaisesOrIsDrawnWithout) {
    struct Case {
        const char* component;
        VDTemplateParameters parameters;
        const char* reason;
    };
    // The border colour case passes a value of the right class but with two floats, which is
    // refused like a wrong type. The reasons are compared as whole strings, so rewording a message
    // in the canvas means changing it here.
    const std::vector<Case> cases = {
        {"No Such Component", {}, "component == nil"},
        {"Colored Image", {{P::strokeColor, std::string("red")}}, "![strokeColor isKindOfClass:[GLValue class]]"},
        {"Colored Image", {{P::backgroundColor, 1.0}}, "![backgroundColor isKindOfClass:[GLValue class]]"},
        {"Bordered Image",
         {{P::borderColor, GLValue::vectorWithFloats(1, 0)}},
         "![borderColor isKindOfClass:[GLValue class]]"},
        {"Colored Grid (L)", {{P::gridColor, gfx::Point{}}}, "![gridColor isKindOfClass:[GLValue class]]"},
    };
    for (const auto& c : cases) {
        // The exception of a tile's draw reaches the caller across the context queue.
        const std::string reason = canvastest::reasonOf([&] {
            canvas().createTileImageUsingTemplate(*oneLayer(c.component, c.parameters), 1, {0, 0});
        });
        EXPECT_EQ(reason, c.reason) << c.component;
    }
    // A layer naming a texture the canvas lacks is drawn without it.
    capture().clear();
    auto tile = canvas().createTileImageUsingTemplate(
        *oneLayer("Paper", {{P::textureAName, std::string("noSuchTexture")}}), 1, {0, 0});
    // A tile still comes back, so the missing texture did not stop the draw.
    EXPECT_TRUE(tile);
    EXPECT_EQ(capture().count("Missing texture"), 2); // texture A by name, texture B not named
}

TEST_F(TemplateRenderingTest, TilesCoverTheTargetRowByRowAndAreNotMirrored) {
    const auto level = EXDebugLogLevel.load();
    // The tile messages are logged at the verbose level. The flag is added to the current level,
    // so the other flags stay as they were.
    EXDebugLogLevel = level | EXDebugFlagVerbose;
    auto context =
        gfx::Context::createBitmap(1000, 10, 32, gfx::kAlphaPremultipliedFirst, CGColorSpaceGetDeviceRGB_MorvBase());
    // Tiles are 512 pixels wide, so 1000 x 10 pixels take two columns and one row, two tiles in
    // all.
    canvas().drawTiledIntoBitmapContext(*context, *oneLayer("Colored Image", {}), 1, gfx::Rect(0, 0, 1000, 10));
    // The level is global, so it is put back before the expectations and before the larger
    // renderings that follow.
    EXDebugLogLevel = level;
    EXPECT_EQ(capture().count("Drawing update tile: "), 2u);
    // Tiles are numbered from 0, so number 1 is the second one.
    EXPECT_TRUE(capture().contains("Drawing update tile: 1"));

    // The ink of the page's top-left corner lands in the top-left corner of the image, in colour and in grey.
    auto image = canvas().createImageUsingTemplate(*oneLayer("Colored Image", {}), {});
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width(), 1000u);
    ASSERT_EQ(image->height(), 1400u);
    std::vector<std::uint8_t> row(4 * 1000);
    image->readRowRGBA(70, row.data());
    EXPECT_EQ(row[4 * 70], 0);
    EXPECT_EQ(row[4 * 400], 255);
    // Row 1330 is the mirror image of row 70. White here and ink above rule out a picture that is
    // upside down.
    image->readRowRGBA(1400 - 70, row.data());
    EXPECT_EQ(row[4 * 70], 255);

    // Into grey bytes: a red layer over half-transparent background composites with the 0.299/0.587/0.114 weights.
    std::vector<std::uint8_t> grey(1000 * 1400, 200);
    // The buffer has one byte per pixel and 1000 bytes per row, and starts at 200 so that bytes
    // left alone can be recognised. The drawn rectangle is 600 x 1400, which takes two columns and
    // three rows of tiles.
    canvas().drawTiledIntoBitmapContext(
        grey.data(), 1000, 1400, 1000,
        *oneLayer("Colored Image", {{P::strokeColor, rgba(1, 0, 0, 1)}, {P::backgroundColor, rgba(0, 0, 0, 0)}}), 1,
        gfx::Rect(0, 0, 600, 1400));
    EXPECT_NEAR(grey[70 * 1000 + 70], 76, 1); // red ink: 0.299 x 255
    EXPECT_EQ(grey[700 * 1000 + 400], 200);   // clear background keeps the old grey
}

// Compares sizes in whole pixels, then the type identifiers that go with the file formats.
TEST_F(TemplateRenderingTest, ContainerSizesOfThePageFormats) {
    struct Case {
        std::int64_t format;
        bool landscape;
        float dpi;
        double width, height;
    };
    // Landscape swaps width and height, as the first two cases show, and format 7 gives the same
    // size as format 0.
    const std::vector<Case> cases = {
        {1, false, 300, 2480, 3508}, {1, true, 300, 3508, 2480},  {0, false, 300, 2480, 3295},
        {7, false, 300, 2480, 3295}, {2, false, 300, 2551, 3295}, {3, false, 72, 369, 595},
        {4, false, 150, 1122, 1476},
    };
    for (const auto& c : cases) {
        const gfx::Size size = VDCanvas::containerSizeForPageFormat(c.format, c.landscape, c.dpi);
        EXPECT_EQ(size.width, c.width) << c.format << " " << c.dpi;
        EXPECT_EQ(size.height, c.height) << c.format << " " << c.dpi;
    }
    EXPECT_EQ(UTIForImageFileFormat(0), std::optional<std::string>("public.jpeg"));
    EXPECT_EQ(UTIForImageFileFormat(1), std::optional<std::string>("public.png"));
    EXPECT_EQ(UTIForImageFileFormat(2), std::optional<std::string>("public.tiff"));
    // Formats 3 and 4 are both PDF and are asked of the canvas's own function; the free function
    // above is checked for the three picture formats.
    EXPECT_EQ(VDCanvas::UTIForImageFileFormat(3), std::optional<std::string>("com.adobe.pdf"));
    EXPECT_EQ(VDCanvas::UTIForImageFileFormat(4), std::optional<std::string>("com.adobe.pdf"));
    // Format 5 has no identifier, and the export refuses the same number in a later test.
    EXPECT_EQ(VDCanvas::UTIForImageFileFormat(5), std::nullopt);
}

// ---- Export ----

gfx::ImageRef decodeRendered(const fnd::Data& data) {
    auto source = gfx::ImageSource::createWithData(data);
    // Data that yields no image source gives a null picture, which callers have to check before
    // they read pixels.
    return source ? source->createImageAtIndex(0) : nullptr;
}

std::string writeTemporary(const fnd::Data& data, const std::string& name) {
    const auto path = ex_temporaryDirectoryURL() / name;
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file, so its contents are complete by the time the path is returned. The caller removes
    // the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return path.string();
}

TEST_F(TemplateRenderingTest, ExportWritesEachFormatAtThePageFormatsSize) {
    // An opaque template on the 1000 x 1400 page: page format 1 at 100 dpi (827 x 1169 pixels) fits it
    // into 827 x 1157.
    auto t = oneLayer("Colored Image", {});
    struct Case {
        std::int64_t format;
        const char* type;
    };
    for (const Case& c : {Case{0, "public.jpeg"}, Case{1, "public.png"}, Case{2, "public.tiff"}}) {
        // The page keeps its proportions and the tighter side decides: 827 / 1000 = 0.827 is less
        // than 1169 / 1400 = 0.835. The height is then 1400 x 0.827 = 1157.8, of which the whole
        // part, 1157, is expected.
        auto data = canvas().imageDataUsingTemplate(*t, c.format, {{"pageFormat", 1}, {"dpi", 100}});
        ASSERT_TRUE(data) << c.type;
        auto source = gfx::ImageSource::createWithData(*data);
        ASSERT_TRUE(source) << c.type;
        EXPECT_EQ(source->type(), c.type);
        auto properties = source->copyPropertiesAtIndex(0);
        ASSERT_TRUE(properties);
        EXPECT_EQ((*properties)["PixelWidth"].integerValue(), 827) << c.type;
        EXPECT_EQ((*properties)["PixelHeight"].integerValue(), 1157) << c.type;
        // The tolerance allows for formats that store the resolution in other units; PNG keeps
        // whole pixels per metre, which does not give exactly 100 dpi.
        EXPECT_NEAR((*properties)["DPIWidth"].doubleValue(), 100, 0.5) << c.type;
    }
    // Nothing is left in the temporary folder.
    for (const auto& entry : std::filesystem::directory_iterator(ex_temporaryDirectoryURL())) {
        EXPECT_NE(entry.path().extension(), ".jpeg") << entry.path();
    }
}

// Exports the same template with the same options in both formats, so a difference between the
// pictures comes from the format.
TEST_F(TemplateRenderingTest, TransparentTemplatesAreWhiteInJPEGAndKeepAlphaInPNG) {
    auto t = blueInkOnTransparentPaper();
    const fnd::Dictionary options{{"pageFormat", 0}, {"dpi", 72}};
    auto jpeg = decodeRendered(*canvas().imageDataUsingTemplate(*t, 0, options));
    auto png = decodeRendered(*canvas().imageDataUsingTemplate(*t, 1, options));
    ASSERT_TRUE(jpeg && png);
    EXPECT_FALSE(jpeg->hasAlpha());
    ASSERT_TRUE(png->hasAlpha());
    // The buffer is sized for the PNG and used again for the JPEG, which works because both
    // exports have the same width.
    std::vector<std::uint8_t> row(4 * png->width());
    // The middle row is paper. The other is page row 70 scaled to the picture: with a height of
    // about 790 it is 70 x 790 / 1400, close to 39. The page is scaled equally in both directions,
    // so the same number serves as the column inside the ink.
    const std::size_t far = png->height() / 2, ink = std::size_t(70 * double(png->height()) / 1400);
    png->readRowRGBA(far, row.data());
    EXPECT_EQ(row[4 * 100 + 3], 0);
    png->readRowRGBA(ink, row.data());
    EXPECT_EQ(row[4 * ink + 3], 255);
    EXPECT_EQ(row[4 * ink + 2], 255);
    jpeg->readRowRGBA(far, row.data());
    // JPEG is lossy, so white is accepted from 250 upwards; the alpha read for an opaque picture
    // is exactly 255.
    EXPECT_GE(row[4 * 100], 250);
    EXPECT_EQ(row[4 * 100 + 3], 255);
}

TEST_F(TemplateRenderingTest, ExportWithPreviewGivesTheSameFileAndItsPictureReduced) {
    auto transparent = blueInkOnTransparentPaper();
    const fnd::Dictionary options{{"pageFormat", 0}, {"dpi", 100}};
    // Mean difference per byte between the preview and the file's picture reduced the same way.
    auto meanDifference = [](const gfx::ImageRef& a, const gfx::ImageRef& b) {
        // Both pictures must have the same size, since the loops run over the dimensions of the
        // first. The assertions on width and height before the call ensure it.
        std::vector<std::uint8_t> ra(4 * a->width()), rb(4 * b->width());
        double sum = 0;
        for (std::size_t y = 0; y < a->height(); ++y) {
            a->readRowRGBA(y, ra.data());
            b->readRowRGBA(y, rb.data());
            for (std::size_t i = 0; i < ra.size(); ++i) {
                sum += std::abs(int(ra[i]) - int(rb[i]));
            }
        }
        // The number of bytes compared is the bytes per row times the rows, so the result is in
        // grey levels per byte.
        return sum / double(ra.size() * a->height());
    };
    for (const std::int64_t format : {VDImageFileFormatJPEG, VDImageFileFormatPNG}) {
        SCOPED_TRACE(format);
        const VDExportedImageData exported = VDCanvasImageDataWithPreview(canvas(), *transparent, format, options, 300);
        ASSERT_TRUE(exported.data && exported.preview);
        // The file has to match byte for byte, so asking for a preview must not influence how the
        // file is made.
        EXPECT_EQ(*exported.data, *canvas().imageDataUsingTemplate(*transparent, format, options));
        const gfx::ImageRef file = decodeRendered(*exported.data);
        ASSERT_TRUE(file);
        // The limit applies to the longer side, and the preview reaches it exactly.
        EXPECT_EQ(std::max(exported.preview->width(), exported.preview->height()), 300u);
        EXPECT_EQ(exported.preview->hasAlpha(), format == VDImageFileFormatPNG);
        const gfx::ImageRef reduced = VDReducedImage(file, 300);
        ASSERT_EQ(reduced->width(), exported.preview->width());
        ASSERT_EQ(reduced->height(), exported.preview->height());
        // A mean difference is used and not equality, because a decoded JPEG is not identical to
        // the picture that was encoded.
        EXPECT_LT(meanDifference(reduced, exported.preview), 2.0);
    }
    // A PDF has a file and no preview; a refused export has neither.
    const VDExportedImageData pdf = VDCanvasImageDataWithPreview(canvas(), *transparent, 3, options, 300);
    EXPECT_TRUE(pdf.data);
    EXPECT_FALSE(pdf.preview);
    const VDExportedImageData refused = VDCanvasImageDataWithPreview(canvas(), *transparent, 0, {{"dpi", 0}}, 300);
    // Fails if either part is present, so both have to be empty.
    EXPECT_FALSE(refused.data || refused.preview);
}

// Unusable options give an empty result and a log message, while an error in drawing is raised to
// the caller. Neither may leave the canvas unable to export again.
TEST_F(TemplateRenderingTest, RefusedExportsAnswerNothingAndTheNextOneWorks) {
    auto t = oneLayer("Colored Image", {});
    struct Case {
        const char* what;
        std::int64_t format;
        fnd::Dictionary options;
    };
    // Covers zero, negative and not-a-number resolutions, a picture beyond the size limit, and
    // format numbers on both sides of the valid range. For the large one, a page area 2480 pixels
    // wide at 300 dpi grows to about 16,533 at 2000 dpi.
    const std::vector<Case> cases = {
        {"dpi 0", 0, {{"dpi", 0}}},
        {"dpi -72", 1, {{"dpi", -72}}},
        {"dpi not finite", 2, {{"dpi", std::nan("")}}},
        {"page too large", 0, {{"dpi", 2000}}},
        {"file format 5", 5, {}},
        {"file format -1", -1, {}},
    };
    for (const auto& c : cases) {
        // Cleared per case, so the count of exactly one message below belongs to this export.
        capture().clear();
        EXPECT_FALSE(canvas().imageDataUsingTemplate(*t, c.format, c.options)) << c.what;
        EXPECT_EQ(capture().count("Could not create image data"), 1) << c.what;
    }
    // Drawing raises inside the export; the caller sees it, and the next export still works.
    const std::string reason = canvastest::reasonOf([&] {
        // The options are valid here; it is the unknown component that raises, with the same
        // reason as when a tile is drawn.
        canvas().imageDataUsingTemplate(*oneLayer("Nope", {}), 0, {{"dpi", 30}});
    });
    EXPECT_EQ(reason, "component == nil");
    // Runs on the same canvas directly after the failure, so it would show a context or target
    // left in a bad state.
    EXPECT_TRUE(canvas().imageDataUsingTemplate(*t, 0, {{"dpi", 30}}));
    // A missing texture is drawn without it, and the export still gives its data.
    capture().clear();
    EXPECT_TRUE(canvas().imageDataUsingTemplate(
        *oneLayer("Paper", {{P::textureAName, std::string("gone")}, {P::textureBName, std::string("noise")}}), 1,
        {{"dpi", 30}}));
    EXPECT_GE(capture().count("Missing texture"), 1);
    // Direct misuse of the image rendering still raises.
    EXPECT_EQ(canvastest::reasonOf([&] {
                  // Called directly, a scale of 0 raises because no bitmap context can be made,
                  // unlike the export above, which answers dpi 0 with an empty result.
                  canvas().createImageUsingTemplate(*t, {{"renderingScale", 0.0}});
              }),
              "context == nil");
}

TEST_F(TemplateRenderingTest, OnScreenDrawsAndExportsDoNotMixTheirState) {
    // A second context of the canvas's share group draws a blue template as fast as it can while exports of a red
    // one run; every export must be the red one.
    auto red = oneLayer("Colored Image", {{P::strokeColor, rgba(1, 0, 0, 1)}, {P::backgroundColor, rgba(1, 0, 0, 1)}});
    // Ink and paper have the same colour in both templates, so colour that leaks from one drawing
    // into the other shows wherever it lands.
    auto blue = oneLayer("Colored Image", {{P::strokeColor, rgba(0, 0, 1, 1)}, {P::backgroundColor, rgba(0, 0, 1, 1)}});
    std::atomic<bool> done{false};
    // The thread captures by reference, so the templates and the flag must outlive it; the join
    // below sees to that.
    std::thread view([&] {
        // Contexts in one share group share objects such as textures and programs but have their
        // own bindings and current state. The drawing here can therefore run at the same time as
        // the canvas's own context on its queue.
        auto context = gles::Context::create(gles::API::OpenGLES2, canvas().glSharegroup());
        ASSERT_TRUE(context);
        // A context is current per thread, and the GL calls that follow need one on this thread.
        gles::Context::setCurrentContext(context);
        GLuint framebuffer = 0, renderbuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glGenRenderbuffers(1, &renderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, 0x8058, 64, 64);
        // The attachment call acts on the bound framebuffer, so binding has to come first.
        // Framebuffer objects are not shared between contexts, which is why the thread makes its
        // own.
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
        glViewport(0, 0, 64, 64);
        while (!done.load()) {
            VDCanvasDrawOptions options;
            // Destination 0 makes these on-screen draws, as a view would issue them, while the
            // tiles are drawn offscreen.
            options.destination = 0;
            canvas().drawTemplate(*blue, options);
            // Waits until the commands have completed, so that full draws really overlap with the
            // exports and do not just pile up in the queue.
            glFinish();
        }
        // The objects are deleted while their context is still current; the context is released
        // from the thread after that.
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteRenderbuffers(1, &renderbuffer);
        gles::Context::setCurrentContext(nullptr);
    });
    int bluePixels = 0;
    for (int i = 0; i < 6; ++i) {
        auto tile = canvas().createTileImageUsingTemplate(*red, 0.5, {0, 0});
        // A step of 37 gives 14 samples per side, 196 per tile and 1176 over the six tiles. At
        // scale 0.5 the page is 500 pixels wide and the last sampled column is 481, so the samples
        // stay on the page; beyond it the white clear colour would count as blue.
        for (int y = 0; y < 512; y += 37) {
            for (int x = 0; x < 512; x += 37) {
                bluePixels += pixel(tile, x, y)[2] != 0;
            }
        }
    }
    // The flag has to be set before the join, because the thread draws until it sees it.
    done.store(true);
    view.join();
    EXPECT_EQ(bluePixels, 0);
}

// Unlike the suite above, this one has no shared canvas: a test makes its own with the page size
// it needs.
class PageExportTest : public ::testing::Test {
protected:
    // Prepares a canvas without an input image; makeEmpty together with the size takes its place.
    static VDCanvasRef emptyCanvas(double width, double height) {
        auto canvas = VDCanvas::create();
        fnd::Error error;
        const fnd::Dictionary options{{"makeEmpty", true}, {"size", ex_valueWithCGSize({width, height})}};
        // An expectation and not an assertion, because the fatal form returns without a value and
        // cannot be used in a function that returns one.
        EXPECT_TRUE(canvas->prepareWithInputImage(nullptr, options, &error));
        return canvas;
    }
};

TEST_F(PageExportTest, SquarePageFillsThePageWidth) {
    auto canvas = emptyCanvas(1000, 1000);
    // Empty options use the defaults. The page grows from 1000 to 2480 pixels, a factor of 2.48,
    // and being square it gets the same height.
    auto image = decodeRendered(*canvas->imageDataUsingTemplate(*oneLayer("Colored Image", {}), 0, {}));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 2480u);
    EXPECT_EQ(image->height(), 2480u);
}

// Looks at the PDF in two ways: the raw bytes show how the picture was compressed, and poppler's
// rendering shows that the page can be drawn and has the right size.
TEST_F(PageExportTest, PDFPagesHaveTheRenderedSizeInPointsAndEmbedTheirPicture) {
    Page page(1536, 2048);
    page.fill(100, 100, 700, 400, 0); // a black bar near the top left
    auto canvas = canvastest::preparedCanvas(page);
    auto t = oneLayer("Colored Image", {});
    struct Case {
        std::int64_t format;
        const char* filter;
        const char* bits;
    };
    // Format 3 holds its picture as JPEG data with eight bits per component. Format 4 uses fax
    // compression, where /K -1 selects the purely two-dimensional Group 4 scheme for one-bit
    // pictures.
    for (const Case& c : {Case{3, "/DCTDecode", "/BitsPerComponent 8"}, Case{4, "/CCITTFaxDecode", "/K -1"}}) {
        auto data = canvas->imageDataUsingTemplate(*t, c.format, {{"pageFormat", 1}, {"dpi", 300}});
        ASSERT_TRUE(data) << c.format;
        // Built from a range, so zero bytes in the compressed data do not cut the string short.
        // The searches work because the picture's dictionary is written as plain text in the file.
        const std::string text(data->begin(), data->end());
        EXPECT_NE(text.find(c.filter), std::string::npos) << c.format;
        EXPECT_NE(text.find(c.bits), std::string::npos) << c.format;
        const std::string path = writeTemporary(*data, "page-" + std::to_string(c.format) + ".pdf");
        auto box = gfx::pdfPageCropBox(path, 0);
        ASSERT_TRUE(box) << c.format;
        // A point is 1/72 inch, so 2480 pixels at 300 dpi are 2480 x 72 / 300 = 595.2 points.
        EXPECT_NEAR(box->width(), 595.2, 0.01) << c.format;
        // The height in pixels is 2048 x 2480 / 1536, about 3307, and 3307 x 72 / 300 = 793.68
        // points.
        EXPECT_NEAR(box->height(), 793.68, 0.01) << c.format;
        EXPECT_FALSE(gfx::pdfPageCropBox(path, 1)) << "one page only";
        // The bar is black and the paper white where poppler draws the page.
        auto rendered = gfx::renderPDFPage(path, 0, 384, 512);
        // Drawn at a quarter of the page's 1536 x 2048 pixels, the bar covers columns 25 to 174
        // and rows 25 to 99. Row 60 at column 100 is therefore inside it, column 300 lies to its
        // right and row 400 below.
        ASSERT_TRUE(rendered);
        std::vector<std::uint8_t> row(4 * 384);
        rendered->readRowRGBA(60, row.data());
        // The limits are loose because scaling and JPEG compression shift the pure values a
        // little.
        EXPECT_LT(row[4 * 100], 40) << c.format;
        EXPECT_GT(row[4 * 300], 215) << c.format;
        rendered->readRowRGBA(400, row.data());
        EXPECT_GT(row[4 * 100], 215) << c.format;
        std::filesystem::remove(path);
    }
    // Format 4 renders the page in 8-bit grey without alpha before it becomes one bit deep.
    auto grey = canvas->createImageUsingTemplate(*t, {{"forceGrayLevels", true}, {"renderingScale", 0.25}});
    EXPECT_EQ(grey->bitsPerPixel(), 8u);
    EXPECT_FALSE(grey->hasAlpha());
    // 1536 x 0.25 = 384.
    EXPECT_EQ(grey->width(), 384u);
}

} // namespace
