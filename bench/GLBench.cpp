// One frame of the GL layer on a 2048 x 2048 RGBA drawable: clear it, draw a full-screen quad sampling a
// 2048 x 2048 texture with bilinear filtering, and read the drawable back into memory. It runs twice in one
// process: through the wrappers (an IPOpenGLContext drawable, a GLDrawCommand, GLTexture, GLProgram and
// GLBuffer from the context's allocator, read back with enumerateBandsWithOptions and its bands copied out)
// and written directly against EGL (surfaceless display) and OpenGL ES 2 in this file, one glReadPixels for the
// whole picture. Each variant is measured three ways: clear + draw finished with glFinish, read-back alone
// of an already drawn picture, and the whole frame. Counters: "fps" (iterations per second) and "read"
// (bytes of pixels read back per second, prefixes in powers of 1000).
//
// The renderer is whatever Mesa gives the surfaceless platform (llvmpipe on a machine without a GPU), which
// works on its own threads: times are wall-clock. Everything runs on the main thread, which holds one of the
// two contexts current at a time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BareEGL.h"
#include "BenchMain.h"
#include "GLES/Context.h"
#include "GLES/GL.h"
#include "IPOpenGLContext.h"

namespace {

constexpr int kSide = 2048;
constexpr std::size_t kFrameBytes = std::size_t(kSide) * kSide * 4;

const char* const kVertexSource = "attribute vec2 position; varying vec2 texCoord;"
                                  "void main() { texCoord = position * 0.5 + 0.5;"
                                  " gl_Position = vec4(position, 0.0, 1.0); }";
const char* const kFragmentSource = "precision mediump float; uniform sampler2D image; varying vec2 texCoord;"
                                    "void main() { gl_FragColor = texture2D(image, texCoord); }";
// Two triangles as a strip covering the clip square.
const float kQuad[] = {-1, -1, 1, -1, -1, 1, 1, 1};

const std::vector<std::uint8_t>& picture() {
    static const std::vector<std::uint8_t> bytes = makeStructuredPicture(kSide);
    return bytes;
}

void setCounters(benchmark::State& state, std::size_t bytesReadPerIteration) {
    const double n = double(state.iterations());
    state.counters["fps"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    if (bytesReadPerIteration) {
        state.counters["read"] = benchmark::Counter(n * double(bytesReadPerIteration), benchmark::Counter::kIsRate,
                                                    benchmark::Counter::OneK::kIs1000);
    }
}

// --- Through the wrappers ---------------------------------------------------------------------------------------

struct WrappedScene {
    std::shared_ptr<gles::Context> gl;
    std::shared_ptr<IPOpenGLContext> context;
    std::shared_ptr<IPOpenGLDrawable> drawable;
    GLDrawCommandRef command;
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(kFrameBytes);

    // Null when no context can be made; leaves no context current.
    static WrappedScene* shared() {
        static std::unique_ptr<WrappedScene> scene = [] {
            auto s = std::make_unique<WrappedScene>();
            s->gl = gles::Context::create();
            if (!s->gl || !gles::Context::setCurrentContext(s->gl)) {
                return std::unique_ptr<WrappedScene>();
            }
            IPContextOptions options;
            options.eaglContext = s->gl;
            s->context = IPOpenGLContext::contextWithOptions(options);
            s->drawable = std::dynamic_pointer_cast<IPOpenGLDrawable>(
                s->context->createDrawableWithSize({kSide, kSide}, IPDrawableFormatRGBA8, {}));
            const GLAllocatorRef& allocator = s->context->allocator();
            auto vertex = allocator->newVertexShader();
            vertex->setSource(kVertexSource);
            auto fragment = allocator->newFragmentShader();
            fragment->setSource(kFragmentSource);
            auto program = allocator->newProgram();
            if (!s->drawable || !vertex->compile() || !fragment->compile()) {
                return std::unique_ptr<WrappedScene>();
            }
            program->attachShader(vertex);
            program->attachShader(fragment);
            if (!program->link()) {
                return std::unique_ptr<WrappedScene>();
            }
            auto vertices = allocator->newBuffer();
            vertices->loadData(kQuad, sizeof kQuad, GL_STATIC_DRAW, GL_ARRAY_BUFFER);
            auto texture =
                allocator->newTexture(GLTextureSpecifierMake2D(GL_TEXTURE_2D, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE));
            texture->loadImageData(GLTextureImageDataMakeWithBytes(picture().data()));
            texture->setMagFilter(GL_LINEAR, GL_LINEAR);

            s->command = GLDrawCommand::drawCommand();
            s->command->setProgram(program);
            s->command->setAttributeBuffer(vertices, 2, GL_FLOAT, false, 0, 0, "position");
            s->command->setUniform(GLValue::valueWithInt(0), "image");
            s->command->setTexture(texture, GL_TEXTURE_2D, GL_TEXTURE0);
            s->command->setMode(GL_TRIANGLE_STRIP);
            s->command->setElementCount(4);
            gles::Context::setCurrentContext(nullptr);
            return s;
        }();
        return scene.get();
    }

    void draw() {
        drawable->set();
        glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        command->draw();
        drawable->unset();
    }
    // Reads the drawable in the layer's bands into `out`: top row first, or, flipped, GL row 0 first (the
    // layer then leaves the rows of each band as GL delivers them).
    void readBack(bool flip = false) {
        fnd::Dictionary options;
        if (flip) {
            options[kIPDrawableOptionFlipVertically] = true;
        }
        drawable->enumerateBandsWithOptions(options, [this](std::int64_t phase, const IPDrawableBand& band) {
            if (phase == 1) {
                for (std::uint64_t row = 0; row < band.height; ++row) {
                    std::memcpy(out.data() + (band.y + row) * band.width * 4,
                                static_cast<const std::uint8_t*>(band.data) + row * band.bytesPerRow, band.width * 4);
                }
            }
            return true;
        });
    }
};

template <typename Body> void runWrapped(benchmark::State& state, Body body, std::size_t bytesRead) {
    WrappedScene* scene = WrappedScene::shared();
    if (!scene) {
        state.SkipWithError("no OpenGL ES context");
        return;
    }
    gles::ScopedCurrentContext current(scene->gl);
    scene->draw();
    glFinish();
    for (auto _ : state) {
        body(*scene);
        benchmark::DoNotOptimize(scene->out.data());
    }
    setCounters(state, bytesRead);
}

// The clear and the draw, finished; and the whole frame, read back. Either scene.
constexpr auto drawFinished = [](auto& s) {
    s.draw();
    glFinish();
};
constexpr auto drawReadBack = [](auto& s) {
    s.draw();
    s.readBack();
};

void BM_WrappedDraw(benchmark::State& state) {
    runWrapped(state, drawFinished, 0);
}
BENCHMARK(BM_WrappedDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

// flip:1 reads GL row 0 first, which spares the layer reversing the rows of every band.
void BM_WrappedReadBack(benchmark::State& state) {
    const bool flip = state.range(0) != 0;
    runWrapped(
        state, [flip](WrappedScene& s) { s.readBack(flip); }, kFrameBytes);
}
BENCHMARK(BM_WrappedReadBack)->ArgName("flip")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WrappedFrame(benchmark::State& state) {
    runWrapped(state, drawReadBack, kFrameBytes);
}
BENCHMARK(BM_WrappedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Bare EGL + OpenGL ES 2 ---------------------------------------------------------------------------------------

struct BareScene {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint framebuffer = 0, target = 0, source = 0, program = 0, vertices = 0;
    GLint position = -1;
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(kFrameBytes);

    // Null (through sharedScene) when EGL or the driver refuses; leaves no context current.
    bool setUp() {
        if (!makeBareEGLContext(&display, &context)) {
            return false;
        }

        const bool complete = makeBareRenderTarget(kSide, &target, &framebuffer);

        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        source = makeBareSourceTexture(kSide, picture().data());

        const GLuint vertex = compileBareShader(GL_VERTEX_SHADER, kVertexSource);
        const GLuint fragment = compileBareShader(GL_FRAGMENT_SHADER, kFragmentSource);
        program = glCreateProgram();
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        glLinkProgram(program);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "image"), 0);
        position = glGetAttribLocation(program, "position");

        glGenBuffers(1, &vertices);
        glBindBuffer(GL_ARRAY_BUFFER, vertices);
        glBufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
        glVertexAttribPointer(GLuint(position), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(GLuint(position));
        glActiveTexture(GL_TEXTURE0);
        glViewport(0, 0, kSide, kSide);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);

        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        return complete && vertex && fragment && linked && position >= 0;
    }

    void draw() {
        glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindTexture(GL_TEXTURE_2D, source);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    void readBack() { glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, out.data()); }
};

template <typename Body> void runBare(benchmark::State& state, Body body, std::size_t bytesRead) {
    BareScene* scene = sharedScene<BareScene>();
    if (!scene) {
        state.SkipWithError("no bare EGL context");
        return;
    }
    // The wrappers' context may still be current on this thread: the bare one replaces it for the run.
    gles::Context::setCurrentContext(nullptr);
    eglMakeCurrent(scene->display, EGL_NO_SURFACE, EGL_NO_SURFACE, scene->context);
    scene->draw();
    glFinish();
    for (auto _ : state) {
        body(*scene);
        benchmark::DoNotOptimize(scene->out.data());
    }
    setCounters(state, bytesRead);
    eglMakeCurrent(scene->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void BM_BareDraw(benchmark::State& state) {
    runBare(state, drawFinished, 0);
}
BENCHMARK(BM_BareDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareReadBack(benchmark::State& state) {
    runBare(
        state, [](BareScene& s) { s.readBack(); }, kFrameBytes);
}
BENCHMARK(BM_BareReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareFrame(benchmark::State& state) {
    runBare(state, drawReadBack, kFrameBytes);
}
BENCHMARK(BM_BareFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Names the renderer in the run's context, so that a result can be told apart from one on a GPU.
int main(int argc, char** argv) {
    if (auto gl = gles::Context::create()) {
        gles::ScopedCurrentContext current(gl);
        if (const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) {
            benchmark::AddCustomContext("renderer", renderer);
        }
    }
    if (!bench::runSelectedBenchmarks(argc, argv)) {
        return 1;
    }
    return 0;
}
