/*
 * Opens one surfaceless EGL display per process on first use and makes OpenGL ES contexts on it.
 * The anchor of a share group and the contexts that join the group come from the same helper,
 * which reads the display and config settled at bring-up. EGL tracks only handles, so a
 * thread-local weak pointer remembers which Context object is current and is checked against EGL's
 * own answer when read. The scoped switch relies on that record to restore the earlier context.
 */
#include "GLES/Context.h"

#include <cstdio>
#include <mutex>

namespace gles {

namespace {

// The display is stored only after every bring-up step has succeeded, so EGL_NO_DISPLAY here is
// the one test for an unusable EGL.
struct DisplayState {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    bool noConfig = false;
};

DisplayState& displayState() {
    static DisplayState state;
    static std::once_flag once;
    // A failed bring-up also counts as done, because the lambda returns normally: later calls see
    // EGL_NO_DISPLAY and do not try again.
    std::call_once(once, [] {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        EGLDisplay dpy = EGL_NO_DISPLAY;
        if (getPlatformDisplay) {
            dpy = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        }
        if (dpy == EGL_NO_DISPLAY) {
            std::fprintf(stderr, "gles: no surfaceless EGL display\n");
            return;
        }
        EGLint major = 0, minor = 0;
        if (!eglInitialize(dpy, &major, &minor)) {
            std::fprintf(stderr, "gles: eglInitialize failed (%s)\n", eglErrorString().c_str());
            return;
        }
        if (!eglBindAPI(EGL_OPENGL_ES_API)) {
            std::fprintf(stderr, "gles: eglBindAPI failed (%s)\n", eglErrorString().c_str());
            return;
        }
        const char* extensions = eglQueryString(dpy, EGL_EXTENSIONS);
        std::string ext = extensions ? extensions : "";
        // With this extension a context needs no config, so the search below is skipped and
        // makeContext passes EGL_NO_CONFIG_KHR.
        state.noConfig = ext.find("EGL_KHR_no_config_context") != std::string::npos;
        if (!state.noConfig) {
            const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
            EGLint count = 0;
            // eglChooseConfig can succeed with no match, hence the extra test of the count.
            if (!eglChooseConfig(dpy, attributes, &state.config, 1, &count) || count < 1) {
                std::fprintf(stderr, "gles: no OpenGL ES 2 config\n");
                return;
            }
        }
        state.display = dpy;
    });
    return state;
}

EGLContext makeContext(API api, EGLContext share) {
    DisplayState& state = displayState();
    if (state.display == EGL_NO_DISPLAY) {
        return EGL_NO_CONTEXT;
    }
    // EGL binds the API per thread: a context made on a fresh thread needs it again.
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, api == API::OpenGLES3 ? 3 : 2, EGL_NONE};
    EGLConfig config = state.noConfig ? EGL_NO_CONFIG_KHR : state.config;
    return eglCreateContext(state.display, config, share, attributes);
}

// The context current on this thread as an object; EGL only knows the handle.
thread_local std::weak_ptr<Context> tCurrent;

} // namespace

EGLDisplay display() {
    return displayState().display;
}

// eglGetError also resets the error, so call this once, right after the call that failed.
std::string eglErrorString() {
    char text[32];
    std::snprintf(text, sizeof text, "EGL error 0x%x", static_cast<unsigned>(eglGetError()));
    return text;
}

void* procAddress(const char* name) {
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

// The extension entry point is looked up on the first call and kept for the process; the ES 3 call
// serves when it is null.
void discardFramebuffer(GLsizei count, const GLenum* attachments) {
    static auto discard = reinterpret_cast<PFNGLDISCARDFRAMEBUFFEREXTPROC>(procAddress("glDiscardFramebufferEXT"));
    if (discard) {
        discard(GL_FRAMEBUFFER, count, attachments);
    } else {
        glInvalidateFramebuffer(GL_FRAMEBUFFER, count, attachments);
    }
}

std::shared_ptr<ShareGroup> ShareGroup::create() {
    EGLContext anchor = makeContext(API::OpenGLES2, EGL_NO_CONTEXT);
    if (anchor == EGL_NO_CONTEXT) {
        return nullptr;
    }
    auto group = std::shared_ptr<ShareGroup>(new ShareGroup());
    group->anchor_ = anchor;
    return group;
}

ShareGroup::~ShareGroup() {
    if (anchor_ != EGL_NO_CONTEXT) {
        eglDestroyContext(display(), anchor_);
    }
}

std::shared_ptr<Context> Context::create(API api, std::shared_ptr<ShareGroup> group) {
    if (!group) {
        group = ShareGroup::create();
        if (!group) {
            return nullptr;
        }
    }
    EGLContext context = makeContext(api, group->anchor());
    if (context == EGL_NO_CONTEXT) {
        std::fprintf(stderr, "gles: eglCreateContext failed (%s)\n", eglErrorString().c_str());
        return nullptr;
    }
    auto result = std::shared_ptr<Context>(new Context());
    result->api_ = api;
    result->group_ = std::move(group);
    result->context_ = context;
    return result;
}

// When the last owner lets go, a weak pointer to this object has already expired, so the test
// holds if this was the thread's current context. group_ is released after this body, so the
// anchor outlives the context.
Context::~Context() {
    // EGL defers the destruction of a context that is still current somewhere until it is released there.
    if (tCurrent.expired() && eglGetCurrentContext() == context_) {
        eglMakeCurrent(display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(display(), context_);
}

bool Context::setCurrentContext(const std::shared_ptr<Context>& context) {
    EGLDisplay dpy = display();
    // Without a display nothing can be current, so asking for no context succeeds and asking for
    // one fails.
    if (dpy == EGL_NO_DISPLAY) {
        return !context;
    }
    EGLContext handle = context ? context->context_ : EGL_NO_CONTEXT;
    if (!eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, handle)) {
        return false;
    }
    // Recorded only after EGL has accepted the switch; a refusal leaves the earlier record in
    // place.
    tCurrent = context;
    return true;
}

std::shared_ptr<Context> Context::currentContext() {
    auto current = tCurrent.lock();
    // A differing handle means the context was switched directly through EGL, so the record is
    // stale.
    if (current && eglGetCurrentContext() != current->context_) {
        return nullptr;
    }
    return current;
}

ScopedCurrentContext::ScopedCurrentContext(const std::shared_ptr<Context>& context)
    : previous_(Context::currentContext()) {
    // previous_ is read in the initializer, before this switch replaces the thread's record.
    ok_ = Context::setCurrentContext(context);
}

ScopedCurrentContext::~ScopedCurrentContext() {
    Context::setCurrentContext(previous_);
}

} // namespace gles
