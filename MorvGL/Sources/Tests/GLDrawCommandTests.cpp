/*
 * Checks what a draw command sends to GL by drawing into a small offscreen target and reading
 * single pixels back. The fixture builds a complete, drawable command; each test changes some of
 * its records, draws, and compares colours, GL state or log lines. A drawn pixel is vertex colour
 * times tint times a white texel, so expected values can be worked out per component. The
 * framebuffer bound during set-up stays the target for drawing and reading in the fixture's
 * context.
 */
#include "GLAllocator.h"
#include "GLDrawCommand.h"
#include "GLFramebuffer.h"
#include "GLRenderbuffer.h"
#include "GLTestSupport.h"

namespace {

// A 4x4 RGBA render target, a program that multiplies a per-vertex colour, a uniform tint and one texel,
// and a full-screen pair of triangles (left half first, then right half) in a vertex buffer.
class GLDrawCommandTest : public GLTest {
protected:
    // The base set-up runs first because the objects below need a current context. Creation then
    // follows dependency: storage before attachment, compiled shaders before linking, and the
    // program and buffers before the command that records them.
    void SetUp() override {
        GLTest::SetUp();
        allocator = GLAllocator::create();
        auto renderbuffer = allocator->newRenderbuffer();
        renderbuffer->allocateStorageWithWidth(4, 4, GL_RGBA8_OES);
        framebuffer = allocator->newFramebuffer();
        framebuffer->attachRenderBuffer(renderbuffer, GL_COLOR_ATTACHMENT0);
        // Attaching leaves framebuffer 0 bound, so the target has to be bound explicitly before
        // the clear and the later draws and reads.
        framebuffer->bind();
        glViewport(0, 0, 4, 4);
        clear();

        auto vertex = allocator->newVertexShader();
        vertex->setSource("attribute vec2 position; attribute vec4 color; varying vec4 vColor;"
                          "void main() { vColor = color; gl_Position = vec4(position, 0.0, 1.0); }");
        auto fragment = allocator->newFragmentShader();
        // The texture is sampled at its centre for every fragment, so no texture coordinates are
        // needed.
        fragment->setSource("precision mediump float; uniform vec4 tint; uniform sampler2D image;"
                            "varying vec4 vColor;"
                            "void main() { gl_FragColor = vColor * tint * texture2D(image, vec2(0.5)); }");
        ASSERT_TRUE(vertex->compile() && fragment->compile());
        program = allocator->newProgram();
        program->attachShader(vertex);
        program->attachShader(fragment);
        ASSERT_TRUE(program->link());

        // Left half: x from -1 to 0; right half: x from 0 to 1.
        const float positions[] = {-1, -1, 0, -1, -1, 1, 0, 1, 0, -1, 1, -1, 0, 1, 1, 1};
        auto vertices = allocator->newBuffer();
        // Eight vertices of two floats each: 16 floats, 64 bytes.
        vertices->loadData(positions, sizeof positions, GL_STATIC_DRAW, GL_ARRAY_BUFFER);
        const std::uint8_t white[4] = {255, 255, 255, 255};
        texture = allocator->newTexture(GLTextureSpecifierMake2D(GL_TEXTURE_2D, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE));
        // A white texel multiplies by 1 and leaves the colour to the attribute and the tint.
        texture->loadImageData(GLTextureImageDataMakeWithBytes(white));

        command = GLDrawCommand::drawCommand();
        command->setProgram(program);
        // Stride 0 means tightly packed, so GL steps 8 bytes from one position to the next.
        command->setAttributeBuffer(vertices, 2, GL_FLOAT, false, 0, 0, "position");
        command->setAttribute(GLValue::vectorWithFloats(1, 0, 0, 1), "color");
        command->setUniform(GLValue::vectorWithFloats(1, 1, 1, 1), "tint");
        // The sampler holds a unit number, not a texture name; 1 must agree with the GL_TEXTURE1
        // used for the texture below.
        command->setUniform(GLValue::valueWithInt(1), "image");
        command->setTexture(texture, GL_TEXTURE_2D, GL_TEXTURE1);
        // Eight strip vertices give six triangles. The two that join the halves, 2-3-4 and 3-4-5,
        // stay inside the square and repaint the same colour, so they do not show.
        command->setMode(GL_TRIANGLE_STRIP);
        command->setFirstElement(0);
        command->setElementCount(8);
    }
    // Names are deleted while the context is still there, so the base class is torn down last.
    void TearDown() override {
        GLFramebuffer::unbind();
        allocator->destroyAllObjects();
        GLTest::TearDown();
    }
    // Transparent black marks untouched pixels: even a black result drawn with alpha 1 reads
    // differently, as 0, 0, 0, 255.
    void clear() {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Reads from the bound framebuffer, with the origin at the bottom left. In the 4-pixel-wide
    // target, x of 0 or 1 is the left half and 2 or 3 the right.
    std::array<std::uint8_t, 4> pixel(int x, int y) {
        std::array<std::uint8_t, 4> rgba{};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return rgba;
    }
    // Leaves `unit` active as a side effect. Starting from -1 keeps a query that writes nothing
    // from passing as "no texture bound".
    GLint boundTexture(GLenum unit) {
        glActiveTexture(unit);
        GLint bound = -1;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        return bound;
    }

    GLAllocatorRef allocator;
    GLFramebufferRef framebuffer;
    GLProgramRef program;
    GLTextureRef texture;
    GLDrawCommandRef command;
};

TEST_F(GLDrawCommandTest, DrawsWithConstantAttributesUniformsAndTexturesThenUnbindsTextures) {
    command->setUniform(GLValue::vectorWithFloats(1, 1, 1, 0.5f), "tint");
    command->draw();
    // Red is 1 * 1 * 1, giving 255; alpha is 1 * 0.5 * 1, and 0.5 * 255 = 127.5 is stored as 128.
    EXPECT_EQ(pixel(0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 128}));
    EXPECT_EQ(pixel(3, 3), (std::array<std::uint8_t, 4>{255, 0, 0, 128}));
    // Starts at 1 so that the check fails unless GL really writes 0.
    GLint enabled = 1;
    glGetVertexAttribiv(GLuint(program->attributeLocationForName("color")), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, 0) << "a constant attribute applies to every vertex";
    EXPECT_EQ(boundTexture(GL_TEXTURE1), 0);
    EXPECT_EQ(capture()->lines().size(), 0u);
}

TEST_F(GLDrawCommandTest, EmptyCountAndUnknownUniformsAreLoggedOnEveryDraw) {
    command->setElementCount(0);
    command->setUniform(GLValue::valueWithFloat(2), "brightness");
    // Two draws of the same command, each expected to log both messages, so a message is not
    // suppressed after its first appearance.
    command->draw();
    command->draw();
    EXPECT_EQ(pixel(0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 0})) << "nothing drawn";
    EXPECT_EQ(capture()->count("Trying to draw empty array, forgot to set firstElement/elementCount"), 2);
    EXPECT_EQ(capture()->count("Trying to set non existent uniform (brightness), ignoring..."), 2);
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), program->handle()) << "the program is still put in use";
    // Textures are unbound even when there was nothing to draw.
    EXPECT_EQ(boundTexture(GL_TEXTURE1), 0);
}

TEST_F(GLDrawCommandTest, IndexedDrawStartsAtTheFirstElementAsByteOffset) {
    // Two triangles per half: indices 0-2 and 1-3 cover the left half, 4-6 and 5-7 the right.
    const std::uint16_t indices[] = {0, 1, 2, 4, 5, 6, 5, 6, 7, 1, 2, 3};
    auto indexBuffer = allocator->newBuffer();
    indexBuffer->loadData(indices, sizeof indices, GL_STATIC_DRAW, GL_ELEMENT_ARRAY_BUFFER);
    command->setElementIndexes(indexBuffer, GL_UNSIGNED_SHORT);
    command->setMode(GL_TRIANGLES);
    // Six bytes are three 16-bit indices, so the draw uses 4, 5, 6 and 5, 6, 7: the right half
    // only.
    command->setFirstElement(6); // bytes: the fourth index
    command->setElementCount(6);
    command->draw();
    EXPECT_EQ(pixel(0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(pixel(3, 3), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    // Pixel (3, 0) lies in triangle 4-5-6 and (3, 3) in 5-6-7. Were 6 taken as an element number,
    // the draw would use 5-6-7 and 1-2-3 and leave (3, 0) clear.
    EXPECT_EQ(pixel(3, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(raisedName([&] { command->setElementIndexes(indexBuffer, GL_FLOAT); }), fnd::kInvalidArgumentException);
}

TEST_F(GLDrawCommandTest, ContextsOfOneGroupDrawOneProgramEachWithItsOwnUniforms) {
    // A second context of the group draws the same program into a target of its own (framebuffers are not shared).
    auto other = gles::Context::create(gles::API::OpenGLES2, context->sharegroup());
    ASSERT_TRUE(other);
    GLuint otherTarget = 0, otherFramebuffer = 0;
    auto otherCommand = GLDrawCommand::drawCommand();
    otherCommand->setProgram(program);
    otherCommand->setAttributeBuffer(command->attributeForName("position")->buffer, 2, GL_FLOAT, false, 0, 0,
                                     "position");
    // White here, unlike the fixture's red, so the other context's pixel shows the tint itself.
    otherCommand->setAttribute(GLValue::vectorWithFloats(1, 1, 1, 1), "color");
    otherCommand->setUniform(GLValue::valueWithInt(1), "image");
    otherCommand->setTexture(texture, GL_TEXTURE_2D, GL_TEXTURE1);
    otherCommand->setMode(GL_TRIANGLE_STRIP);
    otherCommand->setFirstElement(0);
    otherCommand->setElementCount(8);
    // Draws with tint (0, green, 0, 1) in the other context and returns its corner pixel. The
    // target is made on the first call, once that context is current, and reused afterwards. The
    // pixel is read before the scope ends, while the other framebuffer is still the one bound.
    auto drawOther = [&](float green) {
        gles::ScopedCurrentContext current(other);
        if (otherFramebuffer == 0) {
            glGenRenderbuffers(1, &otherTarget);
            glBindRenderbuffer(GL_RENDERBUFFER, otherTarget);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, 4, 4);
            glGenFramebuffers(1, &otherFramebuffer);
            glBindFramebuffer(GL_FRAMEBUFFER, otherFramebuffer);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, otherTarget);
            glViewport(0, 0, 4, 4);
        }
        otherCommand->setUniform(GLValue::vectorWithFloats(0, green, 0, 1), "tint");
        otherCommand->draw();
        std::array<std::uint8_t, 4> rgba{};
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return rgba;
    };

    // Each draw sees the values its own command set, whatever the other context set in between, including a value
    // the other context left in the program that equals this context's new one.
    command->setUniform(GLValue::vectorWithFloats(1, 0, 0, 1), "tint");
    command->draw();
    EXPECT_EQ(pixel(0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(drawOther(1), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
    command->setUniform(GLValue::vectorWithFloats(0, 1, 0, 1), "tint");
    command->draw();
    // (1, 0, 0, 1) times (0, 1, 0, 1) is (0, 0, 0, 1): opaque black. A leftover red tint would
    // have given red.
    EXPECT_EQ(pixel(0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 255})) << "red colour times a green tint";
    command->setAttribute(GLValue::vectorWithFloats(1, 1, 1, 1), "color");
    command->setUniform(GLValue::vectorWithFloats(0, 0, 1, 1), "tint");
    command->draw();
    EXPECT_EQ(pixel(0, 0), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(drawOther(0), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(drawOther(1), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
    // The program already holds this green from the other context, while this command last sent
    // blue. The pixel must come out green all the same.
    command->setUniform(GLValue::vectorWithFloats(0, 1, 0, 1), "tint");
    command->draw();
    EXPECT_EQ(pixel(0, 0), (std::array<std::uint8_t, 4>{0, 255, 0, 255})) << "the other context's last value";

    {
        // Framebuffer names belong to the context that made them, so the other context must be
        // current to delete this one.
        gles::ScopedCurrentContext current(other);
        glDeleteFramebuffers(1, &otherFramebuffer);
        glDeleteRenderbuffers(1, &otherTarget);
    }
}

TEST_F(GLDrawCommandTest, CommandWithoutProgramIsRefused) {
    program->use(); // a program GL would otherwise draw with
    command->setProgram(nullptr);
    command->draw();
    // The clear colour shows that the command stopped instead of drawing with the program left in
    // use.
    EXPECT_EQ(pixel(0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(capture()->count("Trying to draw without a program"), 1);
}

TEST_F(GLDrawCommandTest, RecordsReplaceAndRemove) {
    EXPECT_EQ(command->attributeForName("color")->kind, GLDrawAttribute::Kind::Value);
    auto buffer = GLBuffer::buffer();
    // Replaces the constant value recorded under the same name. The offset is 2^33 + 8, whose low
    // 32 bits are 8. The buffer has no GL name yet, which is enough for a record that is not
    // drawn.
    command->setAttributeBuffer(buffer, 4, GL_UNSIGNED_BYTE, true, 4, std::int64_t(1) << 33 | 8, "color");
    EXPECT_EQ(command->attributeForName("color")->buffer, buffer);
    EXPECT_EQ(command->attributeForName("color")->offset, 8) << "offsets are kept in 32 bits";
    command->removeAttributeForName("color");
    EXPECT_FALSE(command->attributeForName("color"));
    EXPECT_EQ(command->textureForUnit(GL_TEXTURE1), texture);
    // The texture was specified as GL_TEXTURE_2D, so recording it for a cube map target is
    // refused.
    EXPECT_EQ(raisedName([&] { command->setTexture(texture, GL_TEXTURE_CUBE_MAP, GL_TEXTURE2); }), "Target mismatch");
    EXPECT_EQ(raisedName([&] { command->setTexture(nullptr, GL_TEXTURE2); }), fnd::kInvalidArgumentException);
    command->removeTextureForUnit(GL_TEXTURE1);
    EXPECT_FALSE(command->textureForUnit(GL_TEXTURE1));
    command->removeAllUniforms();
    EXPECT_FALSE(command->uniformForName("tint"));
}

} // namespace
