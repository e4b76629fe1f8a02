// Draw components: the catalogue a prepared canvas registers, grid geometry, refused registrations, and what the
// assembled retina programs draw from a small distance map, rendered offscreen with Mesa and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Foundation/Bundle.h"
#include "GLES/GL.h"
#include "GLTestSupport.h"
#include "VDCanvas+Drawing.h"
#include "VDCanvas.h"
#include "ValueAdditions.h"

namespace {

// Carries an exception out of a block as plain strings. Both stay empty when nothing was raised,
// so an empty reason serves as proof that the block ran through.
struct Raised {
    std::string name, reason;
};

// Runs the block with the canvas's context current and reports the exception it raised, if any.
Raised raisedInContext(VDCanvas& canvas, const std::function<void()>& block) {
    // The catch sits inside the block handed to the canvas, so an fnd::Exception never unwinds
    // through performSyncOperationInContext. Any other exception type is not caught here. The
    // result is read straight after the call, so this works only because the operation runs
    // synchronously.
    Raised raised;
    canvas.performSyncOperationInContext([&] {
        try {
            block();
        } catch (const fnd::Exception& e) {
            raised = {e.name(), e.reason()};
        }
    });
    return raised;
}

// The shift is done on a 64-bit one, because the table uses positions up to 54, which a 32-bit int
// could not hold. bit(4) is 16; n must lie between 0 and 63.
constexpr std::uint64_t bit(int n) {
    return 1ull << n;
}

// Prepares one canvas per test suite and shares it between the suite's tests, so a test that adds
// a component must remove it again. The statics live in this base class, but googletest runs the
// set-up once more for a derived fixture's suite, which gets a newly created canvas after the
// earlier one was reset.
class DrawComponentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
        // Emptied before the canvas is created, so that the error count taken below covers this
        // preparation and nothing logged earlier.
        capture().clear();
        canvas_ = VDCanvas::create();
        fnd::Error error;
        // There is no input image; the page gets its size from here. The grid test depends on
        // these numbers: it compares the registered commands with vertices computed for 1000 x
        // 1400.
        const fnd::Dictionary options{{"makeEmpty", true}, {"size", ex_valueWithCGSize({1000, 1400})}};
        prepared_ = canvas_->prepareWithInputImage(nullptr, options, &error);
        // Saved now because later tests clear the log, and one of them causes compile and link
        // errors on purpose.
        preparationErrors_ = capture().count("compilation error") + capture().count("Could not link");
    }
    static void TearDownTestSuite() { canvas_.reset(); }
    // A fatal failure in SetUp makes googletest skip the test body, so no test touches a canvas
    // that was not prepared.
    void SetUp() override { ASSERT_TRUE(prepared_); }

    static VDCanvas& canvas() { return *canvas_; }
    static EXLogCapture& capture() { return *sharedLogCapture(); }

    static inline VDCanvasRef canvas_;
    static inline bool prepared_ = false;
    static inline int preparationErrors_ = 0;
};

// Compares the static catalogue with the table position by position, then looks up each name in
// the canvas's registry and checks the component built from it.
TEST_F(DrawComponentTest, PreparedCanvasRegistersTheCatalogueInTableOrderAndEveryProgramLinks) {
    struct Expected {
        const char* name;
        std::uint64_t capabilities;
    };
    // The bits that Letterpress and Paper have in common. Blackboard carries only two of them, 23
    // and 54, and therefore spells them out.
    const std::uint64_t relief = bit(18) | bit(22) | bit(23) | bit(54);
    // Position matters: entry i is compared with catalogue entry i. A component added to the
    // catalogue needs a row at the same place here, a new total wherever 23 is expected, and a
    // look at the grid test, which picks entry 11 by index.
    const std::vector<Expected> table = {
        {"Background Image", bit(3)},
        {"Extended Background Image", bit(3) | bit(20)},
        {"Colored Image", bit(4)},
        {"Shadow", bit(4) | bit(50)},
        {"Bordered Image", bit(4) | bit(21)},
        {"DMap", bit(4)},
        {"Colored Selection", bit(4) | bit(17)},
        {"Colored Border", bit(2)},
        {"Colored Grid (L)", bit(2)},
        {"Colored Grid (M)", bit(2)},
        {"Colored Grid (S)", bit(2)},
        {"Colored Extended Grid (S)", bit(2)},
        {"Single Vertical Line", bit(2)},
        {"Single Extended Vertical Line", bit(2)},
        {"Horizontal Lines", bit(2)},
        {"Horizontal Lines (T)", bit(2)},
        {"Letterpress", bit(4) | relief | bit(32) | bit(48) | bit(49)},
        {"Paper", bit(4) | relief | bit(32) | bit(33) | bit(48)},
        {"Blackboard", bit(4) | bit(23) | bit(32) | bit(33) | bit(54)},
        {"Pixel", bit(4) | bit(16)},
        {"Texture Image", bit(4) | bit(19) | bit(32)},
        {"Blueprint", bit(4) | bit(19) | bit(20) | bit(32)},
        {"Transparent Surface", bit(4) | bit(20) | bit(32)},
    };
    const auto& catalogue = VDDrawComponentCatalogue();
    // Fatal on purpose, since the loop below indexes the catalogue by the table's length.
    ASSERT_EQ(catalogue.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(catalogue[i].name, table[i].name) << i;
        EXPECT_EQ(catalogue[i].capabilities, table[i].capabilities) << table[i].name;
    }

    auto& components = canvas().drawComponents();
    EXPECT_EQ(components.size(), 23u);
    EXPECT_EQ(preparationErrors_, 0);
    // Uniforms that each program must keep active: the pieces its capabilities add reach the output.
    const std::map<std::string, std::vector<std::string>> activeUniforms = {
        {"Background Image", {"u_texturea_unit", "u_texa_matrix", "u_modelview_matrix", "u_relative_extent"}},
        {"Colored Image",
         {"u_retina_unit", "u_stroke_color", "u_background_color", "u_distance_bias", "u_coverage_gamma",
          "u_stop_distance", "u_tex_matrix"}},
        {"Shadow", {"u_shadow_params"}},
        {"Bordered Image", {"u_border_color", "u_border_width"}},
        {"Colored Selection", {"u_mask_unit", "u_mask_color"}},
        {"Colored Border", {"u_grid_color", "u_projection_matrix"}},
        {"Letterpress",
         {"u_light_direction", "u_fractal_weights", "u_paper_pattern_intensity", "u_letterpress_params",
          "u_texa_matrix", "u_render_scale"}},
        {"Paper", {"u_pen_params", "u_textureb_unit", "u_texb_matrix", "u_texturea_unit"}},
        {"Blackboard", {"u_texturea_unit", "u_textureb_unit", "u_fractal_weights"}},
        {"Pixel", {"u_generic_params", "u_size"}},
        {"Texture Image", {"u_vignette_color", "u_texturea_unit"}},
        {"Blueprint", {"u_vignette_color", "u_texturea_unit"}},
        {"Transparent Surface", {"u_texturea_unit"}},
    };
    for (const auto& entry : table) {
        auto it = components.find(entry.name);
        // Stops the test here because the iterator is dereferenced on the next lines.
        ASSERT_NE(it, components.end()) << entry.name;
        EXPECT_EQ(it->second->capabilities(), entry.capabilities) << entry.name;
        const auto& program = it->second->drawCommand()->program();
        ASSERT_TRUE(program) << entry.name;
        // A program that failed to link has no active uniforms at all.
        EXPECT_FALSE(program->allUniformNames().empty()) << entry.name;
        // Components without an entry in the map, such as DMap and most of the grids, are only
        // checked for having linked.
        if (auto uniforms = activeUniforms.find(entry.name); uniforms != activeUniforms.end()) {
            for (const auto& uniform : uniforms->second) {
                EXPECT_TRUE(program->hasUniformNamed(uniform)) << entry.name << " " << uniform;
            }
        }
    }
}

// Checks the generated line vertices against coordinates worked out for a 1000 x 1400 page, then
// checks that the command registered on the canvas has a matching vertex count.
TEST_F(DrawComponentTest, GridLinesFollowTheCanvasSize) {
    struct Case {
        const char* name;
        std::vector<float> xs; // x of each vertical line
        std::vector<float> ys; // y of each horizontal line
        float yFrom, yTo;      // vertical extent of the vertical lines
    };
    // Builds count evenly spaced values, with a negative step for the horizontal lines, which run
    // from the top down. range(1360, -40, 35) ends at 1360 - 34 * 40 = 0, and range(1388, -12,
    // 116) ends at 1388 - 115 * 12 = 8.
    auto range = [](float from, float step, int count) {
        std::vector<float> values;
        for (int i = 0; i < count; ++i) {
            values.push_back(from + step * float(i));
        }
        return values;
    };
    // The large grid shows the closing rule: verticals step by 400 to 800, then one more line
    // falls on the edge at 1000, only 200 further on. The small grid starts one step in, at 40,
    // and its 25th line lands on 1000 by itself.
    const std::vector<Case> cases = {
        {"Colored Border", {0, 1000}, {1400, 0}, 0, 1400},
        {"Colored Grid (L)", {0, 400, 800, 1000}, {1400, 1000, 600, 200, 0}, 0, 1400},
        {"Colored Grid (S)", range(40, 40, 25), range(1360, -40, 35), 0, 1400},
        {"Colored Extended Grid (S)", range(-1960, 40, 125), range(1360 + 2800, -40, 175), -2800, 4200},
        {"Single Vertical Line", {1}, {}, 0, 1400},
        {"Horizontal Lines (T)", {}, range(1388, -12, 116), 0, 0},
    };
    for (const auto& c : cases) {
        // Points into the catalogue entry, not at a copy, so the loop variable has to stay a
        // reference and the catalogue has to outlive the loop.
        const fnd::Dictionary* options = nullptr;
        for (const auto& entry : VDDrawComponentCatalogue()) {
            if (entry.name == c.name) {
                options = &entry.options;
            }
        }
        ASSERT_TRUE(options) << c.name;
        const std::vector<float> v = VDGridLineVertices(1000, 1400, *options);
        // Each line takes four floats: start x, start y, end x, end y. Colored Border has two
        // vertical and two horizontal lines, hence 16 floats.
        ASSERT_EQ(v.size(), 4 * (c.xs.size() + c.ys.size())) << c.name;
        for (std::size_t i = 0; i < c.xs.size(); ++i) {
            const float* line = &v[4 * i];
            EXPECT_EQ(line[0], c.xs[i]) << c.name << " vertical " << i;
            EXPECT_EQ(line[2], c.xs[i]) << c.name << " vertical " << i;
            EXPECT_EQ(line[1], c.yFrom) << c.name;
            EXPECT_EQ(line[3], c.yTo) << c.name;
        }
        for (std::size_t j = 0; j < c.ys.size(); ++j) {
            // All vertical lines come before the first horizontal one, so the horizontals start
            // after 4 * xs.size() floats. Only their y is compared here.
            const float* line = &v[4 * (c.xs.size() + j)];
            EXPECT_EQ(line[1], c.ys[j]) << c.name << " horizontal " << j;
            EXPECT_EQ(line[3], c.ys[j]) << c.name << " horizontal " << j;
        }
        // The registered command draws exactly these lines.
        const auto& command = canvas().drawComponents().at(c.name)->drawCommand();
        EXPECT_EQ(command->mode(), GLenum(GL_LINES)) << c.name;
        // Two floats make a vertex, so the 16 floats of Colored Border give 8 elements, two for
        // each GL_LINES segment.
        EXPECT_EQ(command->elementCount(), std::int32_t(v.size() / 2)) << c.name;
    }
    // Extended horizontal lines run across five canvas widths.
    const auto& extended = VDDrawComponentCatalogue()[11];
    const std::vector<float> v = VDGridLineVertices(1000, 1400, extended.options);
    // The 125 vertical lines fill the first 500 floats; index 500 is the start x of the first
    // horizontal line and index 502 its end x.
    EXPECT_EQ(v[4 * 125], -2000);
    EXPECT_EQ(v[4 * 125 + 2], 3000);
}

// Each refusal is recognised by its exception name and by the reason text, which spells out the
// condition that failed, and the registry is compared before and after.
TEST_F(DrawComponentTest, RefusedRegistrationsRaiseAndStoreNothing) {
    auto& components = canvas().drawComponents();
    // Holds on to the component itself, so the later comparison shows that the same object is
    // still registered and not an equal replacement.
    const auto first = components.at("Background Image");

    // Registering the catalogue again stops at its first name and leaves the registry as it was.
    try {
        registerDrawComponents(canvas());
        // Non-fatal, so the checks on the registry below still run if nothing was raised.
        ADD_FAILURE() << "a second registration of the catalogue did not raise";
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), fnd::kInvalidArgumentException);
        EXPECT_EQ(e.reason(), "self.drawComponents[name] != nil");
    }
    EXPECT_EQ(components.at("Background Image"), first);
    EXPECT_EQ(components.size(), 23u);

    struct Case {
        const char* name;
        std::uint64_t capabilities;
        // Optional, so that a missing piece of code can be told apart from an empty one.
        std::optional<std::string> code;
        const char* exception;
        const char* reason;
    };
    // Each row breaks one rule: a name already taken, capabilities with none of the bits 2, 3 and
    // 4 (every catalogue entry has one of them), and no code at all.
    const std::vector<Case> cases = {
        {"Colored Image", bit(4), "gl_FragColor = vec4(1.0);", fnd::kInvalidArgumentException,
         "self.drawComponents[name] != nil"},
        {"No Kind", bit(17) | bit(32), "gl_FragColor = vec4(1.0);", fnd::kInternalInconsistencyException, "1"},
        {"No Code", bit(4), std::nullopt, fnd::kInvalidArgumentException, "code == nil"},
    };
    for (const auto& c : cases) {
        // Null stands for a name that is not registered, so one comparison afterwards covers both
        // outcomes: the old component is still there, or the name is still absent.
        const auto before = components.count(c.name) ? components.at(c.name) : nullptr;
        Raised raised =
            raisedInContext(canvas(), [&] { registerDrawComponentWithName(canvas(), c.name, c.capabilities, c.code); });
        EXPECT_EQ(raised.name, c.exception) << c.name;
        EXPECT_EQ(raised.reason, c.reason) << c.name;
        EXPECT_EQ(components.count(c.name) ? components.at(c.name) : nullptr, before) << c.name;
    }

    // A canvas that has a context but no page yet cannot build grids or quads.
    auto empty = VDCanvas::create();
    // Creates only the context, which raisedInContext needs, and leaves the width and height
    // unset.
    empty->prepareGLContext();
    // The name is free on this canvas and the code is present, so neither of those checks can be
    // what raises; the reason below confirms that it is the page size.
    Raised raised =
        raisedInContext(*empty, [&] { registerDrawComponentWithName(*empty, "Colored Image", bit(4), "x"); });
    EXPECT_EQ(raised.name, fnd::kInternalInconsistencyException);
    EXPECT_EQ(raised.reason, "_width == 0 || _height == 0");
    EXPECT_TRUE(empty->drawComponents().empty());
}

// A shader error is reported through the log and not by an exception. The vertex shader must still
// compile, which pins the failure on the fragment code passed in.
TEST_F(DrawComponentTest, FragmentCodeThatDoesNotCompileIsLoggedAndStillRegistered) {
    capture().clear();
    Raised raised = raisedInContext(canvas(), [&] {
        registerDrawComponentWithName(canvas(), "Broken", bit(4), std::string("gl_FragColor = no_such_value;"));
    });
    // An empty reason means that nothing was raised.
    EXPECT_EQ(raised.reason, "");
    EXPECT_EQ(capture().count("Fragment shader compilation error: "), 1);
    EXPECT_EQ(capture().count("Could not link program error: "), 1);
    EXPECT_EQ(capture().count("Vertex shader compilation error: "), 0);
    EXPECT_TRUE(canvas().drawComponents().contains("Broken"));
    // The canvas is shared with the other tests of the suite, which expect exactly 23 components
    // whatever order they run in.
    canvas().drawComponents().erase("Broken");
}

TEST_F(DrawComponentTest, EveryTextureTheStylesNameLoadsFromTheProgramResources) {
    struct Case {
        const char* name;
        int width, height;
    };
    const std::vector<Case> cases = {{"noise", 256, 256},        {"paper1", 512, 512},       {"paper2", 512, 512},
                                     {"blackboard1", 1024, 768}, {"blackboard2", 1024, 768}, {"transpattern", 16, 16}};
    capture().clear();
    for (const auto& c : cases) {
        // Declared outside the block so that the size checks can run after the operation has
        // returned.
        GLTextureRef texture;
        canvas().performSyncOperationInContext([&] { texture = canvas().textureWithName(c.name); });
        ASSERT_TRUE(texture) << c.name;
        EXPECT_EQ(texture->width(), c.width) << c.name;
        EXPECT_EQ(texture->height(), c.height) << c.name;
    }
    EXPECT_EQ(capture().count("Could not load texture"), 0);
}

// ---- What the retina programs draw ----

constexpr int kSize = 64;

// The uniforms a draw of a retina component on a kSize x kSize canvas into a kSize x kSize target sets, at render
// scale 1 with no offset; `extra` adds or replaces values.
void setRetinaUniforms(GLDrawCommand& command, float renderScale, const std::map<std::string, GLValueRef>& extra) {
    const float s = float(kSize);
    // Column-major, with the translation in the last column. It maps 0..kSize to clip space -1..1:
    // x = 64 gives 64 * 2 / 64 - 1 = 1, and x = 32 gives 0. Canvas units therefore match target
    // pixels.
    const float projection[16] = {2 / s, 0, 0, 0, 0, 2 / s, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1};
    const float modelview[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float identity3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::map<std::string, GLValueRef> values = {
        {"u_projection_matrix", GLValue::matrixWithFloats(projection, 4)},
        {"u_modelview_matrix", GLValue::matrixWithFloats(modelview, 4)},
        {"u_tex_matrix", GLValue::matrixWithFloats(identity3, 3)},
        {"u_texa_matrix", GLValue::matrixWithFloats(identity3, 3)},
        {"u_texb_matrix", GLValue::matrixWithFloats(identity3, 3)},
        {"u_relative_extent", GLValue::vectorWithFloats(0, 0, 1, 1)},
        {"u_size", GLValue::vectorWithFloats(s, s)},
        {"u_stop_distance", GLValue::valueWithFloat(8)},
        {"u_render_scale", GLValue::valueWithFloat(renderScale)},
        {"u_distance_bias", GLValue::valueWithFloat(0)},
        {"u_coverage_gamma", GLValue::valueWithFloat(1)},
        {"u_stroke_color", GLValue::vectorWithFloats(1, 0, 0, 1)},
        {"u_background_color", GLValue::vectorWithFloats(1, 1, 1, 1)},
        {"u_retina_unit", GLValue::valueWithInt(0)},
    };
    // Values from the test win over the defaults, as when the shadow case replaces the red stroke
    // colour with blue.
    for (const auto& [name, value] : extra) {
        values[name] = value;
    }
    for (const auto& [name, value] : values) {
        // Programs differ in the uniforms they keep active; skipping the absent ones lets a single
        // map serve every retina component.
        if (command.program()->hasUniformNamed(name)) {
            command.setUniform(value, name);
        }
    }
}

struct Pixels {
    std::vector<std::uint8_t> rgba; // bottom row first, as read back
    // Points at the four channel bytes of a pixel, with y counted from the bottom: (30, 32) starts
    // at 4 * (32 * 64 + 30) = 8312. Both coordinates must lie in 0..63, and the pointer is valid
    // only as long as this object's buffer.
    const std::uint8_t* at(int x, int y) const { return &rgba[std::size_t(4 * (y * kSize + x))]; }
};

// Draws a registered component into an offscreen target of the same size as its distance map, so
// that each target pixel can be predicted from one byte of the map.
class RetinaDrawTest : public DrawComponentTest {
protected:
    // Draws the component with a distance map of kSize x kSize bytes (top row first) on unit 0 and, when given,
    // the named canvas texture on unit 1; reads the target back.
    Pixels draw(const std::string& name, const std::vector<std::uint8_t>& retina, float renderScale,
                const std::map<std::string, GLValueRef>& extra = {}, const std::string& textureA = {}) {
        Pixels pixels;
        // These zeros are what the caller gets if the named texture does not load, because the
        // ASSERT below returns from the block only and not from draw().
        pixels.rgba.assign(std::size_t(4 * kSize * kSize), 0);
        canvas().performSyncOperationInContext([&] {
            auto& allocator = *canvas().allocator();
            auto texture = allocator.newTexture(
                GLTextureSpecifierMake2D(GL_TEXTURE_2D, kSize, kSize, GL_LUMINANCE, GL_UNSIGNED_BYTE));
            texture->loadImageData(GLTextureImageDataMakeWithBytes(retina.data()));
            // Nearest filtering hands the shader the map's bytes unblended, so a band of 128 stays
            // 128 right up to its border.
            texture->setMagFilter(GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);

            GLuint framebuffer = 0, renderbuffer = 0;
            glGenFramebuffers(1, &framebuffer);
            glGenRenderbuffers(1, &renderbuffer);
            glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
            glRenderbufferStorage(GL_RENDERBUFFER, 0x8058 /* RGBA8 */, kSize, kSize);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
            glViewport(0, 0, kSize, kSize);
            // With blending off, the shader's own colour and alpha land in the target, and the
            // tests can check alpha directly.
            glDisable(GL_BLEND);
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);

            auto& command = *canvas().drawComponents().at(name)->drawCommand();
            setRetinaUniforms(command, renderScale, extra);
            // The command belongs to the registry and is reused from draw to draw, so textures set
            // by an earlier one must go first.
            command.removeAllTextures();
            // Unit 0 is the one that u_retina_unit names in the default uniforms; the optional
            // texture pairs unit 1 with u_texturea_unit in the same way.
            command.setTexture(texture, GL_TEXTURE0);
            if (!textureA.empty()) {
                auto named = canvas().textureWithName(textureA);
                ASSERT_TRUE(named) << textureA;
                command.setTexture(named, GL_TEXTURE1);
                if (command.program()->hasUniformNamed("u_texturea_unit")) {
                    command.setUniform(GLValue::valueWithInt(1), "u_texturea_unit");
                }
            }
            command.draw();
            // Has to happen while the framebuffer is still bound. Rows arrive bottom first, the
            // reverse of the order in which the map was given.
            glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.rgba.data());
            // The command lets go of the texture before the allocator destroys it below, so the
            // registry keeps no reference to a dead texture.
            command.removeAllTextures();
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &framebuffer);
            glDeleteRenderbuffers(1, &renderbuffer);
            allocator.destroyObject(texture);
        });
        return pixels;
    }

    // Three vertical bands: deep ink (255), the ink edge (128) and far paper (0).
    static std::vector<std::uint8_t> bands() {
        std::vector<std::uint8_t> map(std::size_t(kSize * kSize));
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                // Columns 0-19, 20-43 and 44-63. Every row is the same, so the flip between map
                // order and read-back order cannot affect the result.
                map[std::size_t(y * kSize + x)] = x < 20 ? 255 : (x < 44 ? 128 : 0);
            }
        }
        return map;
    }
};

TEST_F(RetinaDrawTest, InkCoverageAndColoursFollowTheDistanceMap) {
    struct Case {
        const char* name;
        std::map<std::string, GLValueRef> uniforms;
        // Expected RGBA from the middle of each band, well away from the places where the map
        // jumps.
        std::uint8_t ink[4], edge[4], paper[4]; // x = 8, 30 and 56
    };
    // Edge values follow from half coverage: red over white leaves green and blue at about 255 / 2
    // = 128, and red over the green outline gives 128 in both channels.
    const std::vector<Case> cases = {
        // Stroke red over white: pure red deep in the ink, white far out, half way on the edge.
        {"Colored Image", {}, {255, 0, 0, 255}, {255, 128, 128, 255}, {255, 255, 255, 255}},
        // The distance map itself as grey.
        {"DMap", {}, {255, 255, 255, 255}, {128, 128, 128, 255}, {0, 0, 0, 255}},
        // Solid under the ink and on its edge, gone one stop distance beyond it.
        {"Shadow",
         {{"u_stroke_color", GLValue::vectorWithFloats(0, 0, 1, 1)},
          {"u_shadow_params", GLValue::vectorWithFloats(1, 0, 0, 0)}},
         {0, 0, 255, 255},
         {0, 0, 255, 255},
         {0, 0, 0, 0}},
        // A green outline out to half a normalised distance: the edge band lies inside it, far paper outside.
        {"Bordered Image",
         {{"u_border_color", GLValue::vectorWithFloats(0, 1, 0, 1)}, {"u_border_width", GLValue::valueWithFloat(0.5f)}},
         {255, 0, 0, 255},
         {128, 128, 0, 255},
         {255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        Pixels pixels = draw(c.name, bands(), 1.0f, c.uniforms);
        const int xs[3] = {8, 30, 56};
        const std::uint8_t* expected[3] = {c.ink, c.edge, c.paper};
        for (int i = 0; i < 3; ++i) {
            const std::uint8_t* p = pixels.at(xs[i], 32);
            for (int k = 0; k < 4; ++k) {
                // Allows a difference of 2 because the edge byte 128 is 0.502 of full scale, not
                // exactly one half, and the result is rounded to a byte again.
                EXPECT_NEAR(p[k], expected[i][k], 2) << c.name << " x " << xs[i] << " channel " << k;
            }
        }
    }
}

TEST_F(RetinaDrawTest, PixelDrawsUniformBlocksOfThePixellateScale) {
    std::vector<std::uint8_t> map(std::size_t(kSize * kSize));
    for (int i = 0; i < kSize * kSize; ++i) {
        // A fixed pattern in which neighbours differ strongly: the first row runs 0, 37, 74 and so
        // on, and wraps from 222 to 3 between columns 6 and 7. Pixels drawn without the block step
        // would not come out uniform.
        map[std::size_t(i)] = std::uint8_t((i * 37 + (i / kSize) * 91) % 256);
    }
    // The first parameter is the block size in pixels and must agree with the step of 8 in the
    // loops below. Since 64 is a multiple of 8, the blocks line up whether counted from the top or
    // from the bottom.
    Pixels pixels = draw("Pixel", map, 1.0f, {{"u_generic_params", GLValue::vectorWithFloats(8, 0, 0, 0)}});
    std::set<std::uint8_t> greens;
    for (int by = 0; by < kSize; by += 8) {
        for (int bx = 0; bx < kSize; bx += 8) {
            const std::uint8_t green = pixels.at(bx, by)[1];
            greens.insert(green);
            for (int y = by; y < by + 8; ++y) {
                for (int x = bx; x < bx + 8; ++x) {
                    // Fatal, so a wrong block size stops at the first bad pixel instead of
                    // reporting thousands.
                    ASSERT_EQ(pixels.at(x, y)[1], green) << "block " << bx << "," << by << " at " << x << "," << y;
                }
            }
        }
    }
    // Hard edges: only stroke (green 0) and background (green 255) blocks.
    EXPECT_EQ(greens, (std::set<std::uint8_t>{0, 255}));
}

TEST_F(RetinaDrawTest, LetterpressPaperIsReliefAtRenderScaleOneAndFlatBelowPointFourFive) {
    // Zero everywhere means far from any ink, so whatever variation shows up in the picture comes
    // from the paper.
    const std::vector<std::uint8_t> paper(std::size_t(kSize * kSize), 0);
    const std::map<std::string, GLValueRef> uniforms = {
        {"u_background_color", GLValue::vectorWithFloats(0.5f, 0.5f, 0.5f, 1)},
        {"u_light_direction", GLValue::vectorWithFloats(0.6f, 0.6f, 0.5f, 1)},
        {"u_fractal_weights", GLValue::vectorWithFloats(0.9767f, 0.432f, 0)},
        {"u_paper_pattern_intensity", GLValue::valueWithFloat(1)},
        {"u_letterpress_params", GLValue::vectorWithFloats(2, 2, 0, 0)},
    };
    // Measures relief as the brightest minus the darkest red value, leaving out a rim of 4 pixels
    // on each side. A perfectly flat surface gives 0.
    auto spread = [](const Pixels& pixels) {
        int low = 255, high = 0;
        for (int y = 4; y < kSize - 4; ++y) {
            for (int x = 4; x < kSize - 4; ++x) {
                low = std::min<int>(low, pixels.at(x, y)[0]);
                high = std::max<int>(high, pixels.at(x, y)[0]);
            }
        }
        return high - low;
    };
    EXPECT_GT(spread(draw("Letterpress", paper, 1.0f, uniforms, "paper2")), 4);
    // Only the render scale differs from the draw above, so the loss of relief can be put down to
    // it alone.
    EXPECT_EQ(spread(draw("Letterpress", paper, 0.4f, uniforms, "paper2")), 0);
}

} // namespace
