// gles::Context: an OpenGL ES rendering context over Mesa's EGL, headless (the surfaceless platform, no
// window and no default framebuffer: every render target is a framebuffer object). Contexts are made in a
// ShareGroup; contexts of one group see each other's textures, buffers and programs.
//
// Ownership: contexts and share groups live in std::shared_ptr; a context keeps its share group alive.
// The EGL display is opened once per process and kept for the life of the process.
// Threads: any thread may create a context. A context is current on at most one thread at a time (EGL
// refuses a context that is current elsewhere), so code that renders makes its context current around its
// work and releases it afterwards (ScopedCurrentContext does both).
#pragma once

#include <memory>
#include <string>

#include "GLES/GL.h"

namespace gles {

enum class API { OpenGLES2 = 2, OpenGLES3 = 3 };

class ShareGroup {
public:
    // A new, empty share group; null when EGL cannot be brought up.
    static std::shared_ptr<ShareGroup> create();
    ~ShareGroup();
    ShareGroup(const ShareGroup&) = delete;
    ShareGroup& operator=(const ShareGroup&) = delete;

    // The hidden context that anchors the group: every context of the group is made sharing with it.
    EGLContext anchor() const { return anchor_; }

private:
    ShareGroup() = default;
    EGLContext anchor_ = EGL_NO_CONTEXT;
};

class Context {
public:
    // A new context of the API in the share group (a new group when none is given); null when EGL or the
    // driver refuses.
    static std::shared_ptr<Context> create(API api = API::OpenGLES2, std::shared_ptr<ShareGroup> group = nullptr);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    API api() const { return api_; }
    const std::shared_ptr<ShareGroup>& sharegroup() const { return group_; }
    EGLContext eglContext() const { return context_; }

    // Makes the context current on the calling thread (null: no context current). False when EGL refuses,
    // for example because the context is current on another thread.
    static bool setCurrentContext(const std::shared_ptr<Context>& context);
    // The context current on the calling thread, or null.
    static std::shared_ptr<Context> currentContext();

private:
    Context() = default;
    API api_ = API::OpenGLES2;
    std::shared_ptr<ShareGroup> group_;
    EGLContext context_ = EGL_NO_CONTEXT;
};

// Makes a context current for the life of the scope and restores the previously current one after.
class ScopedCurrentContext {
public:
    explicit ScopedCurrentContext(const std::shared_ptr<Context>& context);
    ~ScopedCurrentContext();
    ScopedCurrentContext(const ScopedCurrentContext&) = delete;
    ScopedCurrentContext& operator=(const ScopedCurrentContext&) = delete;
    bool isCurrent() const { return ok_; }

private:
    std::shared_ptr<Context> previous_;
    bool ok_ = false;
};

// The process-wide EGL display on the surfaceless platform (EGL_NO_DISPLAY when EGL is unusable).
EGLDisplay display();
// The text of the last EGL error, for logs.
std::string eglErrorString();
// An extension entry point, or null.
void* procAddress(const char* name);

// Tells the framebuffer bound to GL_FRAMEBUFFER that the contents of the attachments are no longer needed.
void discardFramebuffer(GLsizei count, const GLenum* attachments);

} // namespace gles
