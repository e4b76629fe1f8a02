/*
 * Tests the path from shader source to a usable program: compile, attach, link, then look up names
 * and put it in use. Lookups are compared with what GL reports, and failures are checked in two
 * forms. Misuse, such as a missing handle or an unknown name, raises, while GLSL that does not
 * compile or link returns false and fills in an optional error.
 */
#include "GLProgram.h"
#include "GLShader.h"
#include "GLTestSupport.h"

namespace {

using GLProgramTest = GLTest;

const char* kVertex = R"(
attribute vec2 position;
attribute vec4 color;
varying vec4 vColor;
void main() { vColor = color; gl_Position = vec4(position, 0.0, 1.0); })";

// Only elements 0 and 3 of the array are read, and `unused` not at all, so the linked program
// keeps `tints` but drops `unused`.
const char* kFragment = R"(
precision mediump float;
uniform vec4 tints[4];
uniform float unused;
varying vec4 vColor;
void main() { gl_FragColor = vColor * tints[0] + tints[3]; })";

// Sets the source before compiling, since compile raises on a shader without a handle, and returns
// the same shader so that calls can be nested in attachShader. A failed compile is reported but
// does not stop the test.
std::shared_ptr<GLShader> compiled(std::shared_ptr<GLShader> shader, const char* source) {
    shader->setSource(source);
    EXPECT_TRUE(shader->compile());
    return shader;
}

TEST_F(GLProgramTest, LinkedProgramKnowsItsActiveUniformsAndAttributes) {
    auto program = GLProgram::program();
    program->attachShader(compiled(GLShader::vertexShader(), kVertex));
    program->attachShader(compiled(GLShader::fragmentShader(), kFragment));
    // GL applies a bound attribute location at the next link, so this must come before link(). It
    // also needs the program handle, which the first attachShader has created.
    program->bindAttributeLocation(3, "color");
    ASSERT_TRUE(program->link());

    // Arrays are looked up by their bare name, although GL itself also accepts "tints[0]", as the
    // location check below uses.
    EXPECT_TRUE(program->hasUniformNamed("tints"));
    EXPECT_FALSE(program->hasUniformNamed("tints[0]"));
    EXPECT_FALSE(program->hasUniformNamed("unused")) << "removed by the compiler as inactive";
    EXPECT_EQ(program->uniformLocationForName("tints"), glGetUniformLocation(program->handle(), "tints[0]"));
    EXPECT_EQ(program->attributeLocationForName("color"), 3);
    EXPECT_TRUE(program->hasAttributeNamed("position"));
    EXPECT_EQ(program->allAttributeNames().size(), 2u);
    EXPECT_EQ(raisedName([&] { program->uniformLocationForName("missing"); }), fnd::kInvalidArgumentException);
    EXPECT_EQ(raisedName([&] { program->attributeLocationForName("missing"); }), fnd::kInvalidArgumentException);
    EXPECT_TRUE(program->validate());
    program->use();
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), program->handle());
}

TEST_F(GLProgramTest, FailuresComeBackAsMorvGLErrorsWithTheDriverLog) {
    auto shader = GLShader::fragmentShader();
    // No source has been set yet, so there is no handle to compile; setSource below provides one.
    EXPECT_EQ(raisedName([&] { (void)shader->compile(); }), "Trying to compile a NULL handle");
    shader->setSource("void main() { this is not glsl }");
    EXPECT_FALSE(shader->compile()); // no error asked for
    fnd::Error error;
    EXPECT_FALSE(shader->compile(&error));
    EXPECT_EQ(error.domain, "MorvGL");
    EXPECT_EQ(error.code, -1);
    std::string log = error.localizedDescription();
    EXPECT_FALSE(log.empty());
    // The log handed back is kept to at most 511 characters.
    EXPECT_LE(log.size(), 511u);

    // A program whose fragment shader reads a varying the vertex shader does not write fails to link.
    auto program = GLProgram::program();
    program->attachShader(compiled(GLShader::vertexShader(), "void main() { gl_Position = vec4(0.0); }"));
    program->attachShader(compiled(GLShader::fragmentShader(),
                                   "precision mediump float; varying vec4 v; void main() { gl_FragColor = v; }"));
    fnd::Error linkError;
    EXPECT_FALSE(program->link(&linkError));
    EXPECT_EQ(linkError.domain, "MorvGL");
    EXPECT_FALSE(linkError.localizedDescription().empty());
    // Nothing was attached, so this program has no handle; linking, using, detaching and binding a
    // location must each refuse it.
    auto unnamed = GLProgram::program();
    for (auto call : std::vector<std::function<void()>>{[&] { (void)unnamed->link(); }, [&] { unnamed->use(); },
                                                        [&] { unnamed->detachShaderWithType(GL_VERTEX_SHADER); },
                                                        [&] { unnamed->bindAttributeLocation(0, "a"); }}) {
        EXPECT_EQ(raisedName(call), fnd::kInternalInconsistencyException);
    }
    EXPECT_EQ(raisedName([&] { unnamed->attachShader(nullptr); }), fnd::kInvalidArgumentException);
}

TEST_F(GLProgramTest, SecondShaderOfATypeReplacesTheFirst) {
    auto program = GLProgram::program();
    auto first = compiled(GLShader::vertexShader(), kVertex);
    auto second = compiled(GLShader::vertexShader(), kVertex);
    program->attachShader(first);
    program->attachShader(compiled(GLShader::fragmentShader(), kFragment));
    program->attachShader(second);
    EXPECT_EQ(program->vertexShader(), second);
    // Asks GL as well as the wrapper: there is room for four names, but only the second vertex
    // shader and the fragment shader may be attached.
    GLuint attached[4] = {};
    GLsizei count = 0;
    glGetAttachedShaders(program->handle(), 4, &count, attached);
    ASSERT_EQ(count, 2);
    // The replaced shader must be detached in GL too, not just forgotten by the wrapper.
    EXPECT_TRUE(attached[0] != first->handle() && attached[1] != first->handle());
    program->detachShaderWithType(GL_FRAGMENT_SHADER);
    EXPECT_FALSE(program->fragmentShader());
}

} // namespace
