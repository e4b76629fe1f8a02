// The bare side of the GL benchmarks: a surfaceless EGL display with an OpenGL ES 2 context made directly, without
// the platform layer, a shader compiled and textures made with plain GL calls; and what both sides of a GL
// benchmark share: the picture they sample and the scene made once per process.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "GLES/GL.h"

// A side x side RGBA picture with structure in every channel, so that sampling it is not a constant.
inline std::vector<std::uint8_t> makeStructuredPicture(int side) {
    std::vector<std::uint8_t> p(std::size_t(side) * side * 4);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            std::uint8_t* px = &p[(std::size_t(y) * side + x) * 4];
            px[0] = std::uint8_t(x);
            px[1] = std::uint8_t(y);
            px[2] = std::uint8_t(x ^ y);
            px[3] = 255;
        }
    }
    return p;
}

// The scene, made and set up on first use; null when its setUp() refuses.
template <typename Scene> Scene* sharedScene() {
    static std::unique_ptr<Scene> scene = [] {
        auto s = std::make_unique<Scene>();
        return s->setUp() ? std::move(s) : std::unique_ptr<Scene>();
    }();
    return scene.get();
}

// Opens the surfaceless display and makes an ES 2 context current on the calling thread; false when EGL or the
// driver refuses.
inline bool makeBareEGLContext(EGLDisplay* display, EGLContext* context) {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        return false;
    }
    *display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (*display == EGL_NO_DISPLAY || !eglInitialize(*display, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_ES_API)) {
        return false;
    }
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(*display, configAttributes, &config, 1, &count) || count < 1) {
        config = EGL_NO_CONFIG_KHR;
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    *context = eglCreateContext(*display, config, EGL_NO_CONTEXT, contextAttributes);
    return *context != EGL_NO_CONTEXT && eglMakeCurrent(*display, EGL_NO_SURFACE, EGL_NO_SURFACE, *context);
}

// The compiled shader, or 0.
inline GLuint compileBareShader(GLenum type, const char* source) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    return ok ? shader : 0;
}

// A side x side RGBA8 texture as the colour attachment of a new framebuffer, which is left bound; false when the
// framebuffer is incomplete.
inline bool makeBareRenderTarget(int side, GLuint* texture, GLuint* framebuffer) {
    glGenTextures(1, texture);
    glBindTexture(GL_TEXTURE_2D, *texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *texture, 0);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// A side x side RGBA8 texture of the pixels, sampled linearly with clamped edges; left bound.
inline GLuint makeBareSourceTexture(int side, const void* pixels) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}
