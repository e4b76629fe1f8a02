// What another context of the canvas's share group (an on-screen view's) sees of the canvas: the ink-map texture
// after each edit, and the foreground thickness as an observable property; what canvases share with each other:
// their programs, and the ink-map texture of a canvas that has gone.
#include <gtest/gtest.h>

#include <vector>

#include "CanvasTestSupport.h"
#include "Foundation/MainLoop.h"
#include "GLES/Context.h"
#include "GLES/GL.h"
#include "VDCanvasSharedGL.h"
#include "VDDrawComponent.h"

using canvastest::Page;
using canvastest::preparedCanvas;

namespace {

GLuint compileSharingShader(GLenum kind, const char* source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// The texture as the other context samples it: one texel per pixel of a width x height target, the red channel
// (a luminance texture's value), rows as GL stores them.
std::vector<std::uint8_t> sampleInContext(const std::shared_ptr<gles::Context>& context, GLuint texture, int width,
                                          int height) {
    gles::ScopedCurrentContext current(context);
    EXPECT_TRUE(current.isCurrent());
    GLuint program = glCreateProgram();
    GLuint vs =
        compileSharingShader(GL_VERTEX_SHADER, "attribute vec2 p; varying vec2 uv;"
                                               "void main() { uv = p * 0.5 + 0.5; gl_Position = vec4(p, 0.0, 1.0); }");
    GLuint fs =
        compileSharingShader(GL_FRAGMENT_SHADER, "precision mediump float; varying vec2 uv; uniform sampler2D t;"
                                                 "void main() { gl_FragColor = texture2D(t, uv); }");
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glBindAttribLocation(program, 0, "p");
    glLinkProgram(program);
    GLuint target = 0, framebuffer = 0;
    glGenRenderbuffers(1, &target);
    glBindRenderbuffer(GL_RENDERBUFFER, target);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, target);
    glViewport(0, 0, width, height);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniform1i(glGetUniformLocation(program, "t"), 0);
    const float corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, corners);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    std::vector<std::uint8_t> rgba(std::size_t(width) * std::size_t(height) * 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<std::uint8_t> red;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        red.push_back(rgba[i]);
    }
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &target);
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    return red;
}

std::size_t inked(const std::vector<std::uint8_t>& values) {
    std::size_t n = 0;
    for (auto v : values) {
        n += v >= 128 ? 1 : 0;
    }
    return n;
}

} // namespace

TEST(CanvasSharingTests, AnotherContextOfTheGroupSeesTheInkMapAfterEachEdit) {
    auto canvas = preparedCanvas(Page(48, 32));
    auto viewer = gles::Context::create(gles::API::OpenGLES2, canvas->glSharegroup());
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(canvas->retinaTexture());
    const GLuint texture = canvas->retinaTexture()->handle();
    EXPECT_EQ(inked(sampleInContext(viewer, texture, 48, 32)), 0u) << "a white page";

    gfx::Path stroke;
    stroke.moveTo({8, 10});
    stroke.lineTo({40, 10});
    stroke.lineTo({40, 20});
    stroke.lineTo({8, 20});
    stroke.close();
    canvas->drawWithPath(stroke, nullptr);
    canvas->waitUntilAllCanvasOperationsAreFinished();
    fnd::MainLoop::drain();
    const std::size_t expected =
        inked(std::vector<std::uint8_t>(canvas->retinaData().begin(), canvas->retinaData().end()));
    ASSERT_GT(expected, 200u);
    EXPECT_EQ(inked(sampleInContext(viewer, texture, 48, 32)), expected);

    canvas->eraseContentsWithPath(stroke, nullptr);
    canvas->waitUntilAllCanvasOperationsAreFinished();
    fnd::MainLoop::drain();
    EXPECT_EQ(inked(sampleInContext(viewer, texture, 48, 32)), 0u) << "erased again";
}

TEST(CanvasSharingTests, CanvasesShareProgramsAndALaterCanvasOfTheSameSizeTakesTheMapTextureOfOneGone) {
    // A size no other test uses, so that no texture kept by another test's canvas is taken here.
    Page inkedPage(52, 36);
    inkedPage.fill(10, 10, 40, 24, 0);
    auto first = preparedCanvas(inkedPage);
    auto second = preparedCanvas(Page(52, 36));
    ASSERT_EQ(first->glSharegroup(), VDCanvasSharedGL::instance().shareGroup());
    ASSERT_EQ(second->glSharegroup(), first->glSharegroup());
    for (const auto& [name, component] : first->drawComponents()) {
        EXPECT_EQ(second->drawComponents().at(name)->drawCommand()->program(), component->drawCommand()->program())
            << name;
    }
    const GLuint firstTexture = first->retinaTexture()->handle();
    EXPECT_NE(second->retinaTexture()->handle(), firstTexture);
    auto viewer = gles::Context::create(gles::API::OpenGLES2, first->glSharegroup());
    ASSERT_TRUE(viewer);
    ASSERT_GT(inked(sampleInContext(viewer, firstTexture, 52, 36)), 300u);

    first.reset();
    auto third = preparedCanvas(Page(52, 36));
    EXPECT_EQ(third->retinaTexture()->handle(), firstTexture) << "the texture of the canvas gone is taken again";
    EXPECT_EQ(inked(sampleInContext(viewer, firstTexture, 52, 36)), 0u) << "with the new page's map, not the old";
    EXPECT_EQ(third->retinaTexture()->width(), 52);

    // A canvas of another size takes nothing kept of this size.
    third.reset();
    auto other = preparedCanvas(Page(56, 36));
    EXPECT_NE(other->retinaTexture()->handle(), firstTexture);
    EXPECT_EQ(other->retinaTexture()->width(), 56);
    EXPECT_LE(VDCanvasSharedGL::instance().keptTextureCount(), VDCanvasSharedGL::kMaximumKeptTextures);
}

TEST(CanvasSharingTests, ForegroundThicknessTellsItsObserversOfEverySetting) {
    auto canvas = preparedCanvas(Page(16, 16));
    std::vector<float> told;
    auto token = canvas->foregroundThicknessProperty().observe(
        {}, nullptr, [&](const fnd::Change<float>& change) { told.push_back(change.newValue.value_or(-1)); });
    canvas->setForegroundThickness(0.5f);
    canvas->setForegroundThickness(0.5f);
    canvas->resetForegroundAttributes();
    EXPECT_EQ(told, (std::vector<float>{0.5f, 0.5f, 0.0f}));
    EXPECT_EQ(canvas->foregroundThickness(), 0.0f);
    token.reset();
    canvas->setForegroundThickness(1);
    EXPECT_EQ(told.size(), 3u) << "the observation ended with its token";
}
