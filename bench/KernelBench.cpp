// Kernel rendering of the image library beside the same work written directly against EGL and OpenGL ES 2. Two
// kernels over a 2048 x 2048 RGBA drawable: the horizontal 7-tap Gaussian (four linear taps) of a 2048 x 2048
// picture, and 2x "magic" downsampling of a 4096 x 4096 picture. The wrapped side is IPOpenGLContext::renderRect
// with the factory kernel (program cached after the first run) and "waitForCompletion"; the bare side is a program
// with the same arithmetic written by hand, the same texture and a quad, glFinish after the draw. Apart from these:
// the first render with its compile and link ("BM_KernelFirstRender", a fresh image context per iteration) and the
// Gaussian drawn at rendering priority 1 (sixteen 512-pixel pieces, each finished, with a 1 ms pause between).
//
// The renderer is whatever Mesa gives the surfaceless platform (llvmpipe without a GPU); times are wall-clock.
// Everything runs on the main thread, which holds one of the two contexts current at a time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "BareEGL.h"
#include "GLES/Context.h"
#include "GLES/GL.h"
#include "IPOpenGLContext.h"

namespace {

constexpr int kSide = 2048;

enum Work { Gaussian = 0, Downsampling = 1 };
int sourceSide(int work) {
    return work == Gaussian ? kSide : 2 * kSide;
}

// --- Through the image library --------------------------------------------------------------------------------

struct WrappedScene {
    std::shared_ptr<gles::Context> gl;
    std::shared_ptr<IPOpenGLContext> context;
    std::shared_ptr<IPOpenGLDrawable> drawable;
    IPSamplerRef samplers[2];
    IPKernelRef kernels[2];

    bool setUp() {
        gl = gles::Context::create();
        if (!gl || !gles::Context::setCurrentContext(gl)) {
            return false;
        }
        IPContextOptions options;
        options.eaglContext = gl;
        context = IPOpenGLContext::contextWithOptions(options);
        drawable = std::dynamic_pointer_cast<IPOpenGLDrawable>(
            context->createDrawableWithSize({double(kSide), double(kSide)}, 1, {}));
        kernels[Gaussian] = IPKernel::kernelForLinear7GaussianFilter(3, 0);
        kernels[Downsampling] = IPKernel::kernelFor2xDownsampling(3, "magic");
        for (int work : {Gaussian, Downsampling}) {
            const int side = sourceSide(work);
            const std::vector<std::uint8_t> pixels = makeStructuredPicture(side);
            auto texture = context->allocator()->newTexture(
                GLTextureSpecifierMake2D(GL_TEXTURE_2D, side, side, GL_RGBA, GL_UNSIGNED_BYTE));
            texture->loadImageData(GLTextureImageDataMakeWithBytes(pixels.data()));
            IPSamplerOptions sampling;
            sampling.minFilter = sampling.magFilter = "linear";
            sampling.flipped = true;
            samplers[work] = IPSampler::samplerWithImage(IPImage::imageWithGLTexture(texture), sampling);
        }
        gles::Context::setCurrentContext(nullptr);
        return drawable != nullptr;
    }

    bool render(int work, std::int64_t priority = 0) {
        IPRenderParameters parameters{{kIPRenderDrawable, drawable},
                                      {"inputImage", samplers[work]},
                                      {kIPRenderWaitForCompletion, true},
                                      {kIPRenderRenderingPriority, priority}};
        return context->renderRect({0, 0, double(kSide), double(kSide)}, kernels[work], parameters);
    }
};

template <typename Body> void runWrapped(benchmark::State& state, Body body) {
    WrappedScene* scene = sharedScene<WrappedScene>();
    if (!scene) {
        state.SkipWithError("no GL context");
        return;
    }
    gles::Context::setCurrentContext(scene->gl);
    body(*scene);
    gles::Context::setCurrentContext(nullptr);
}

void BM_KernelWrapped(benchmark::State& state) {
    runWrapped(state, [&](WrappedScene& scene) {
        const int work = int(state.range(0));
        if (!scene.render(work)) { // compiles and caches the program
            state.SkipWithError("the kernel does not render");
            return;
        }
        for (auto _ : state) {
            benchmark::DoNotOptimize(scene.render(work));
        }
    });
}
BENCHMARK(BM_KernelWrapped)
    ->ArgName("down2")
    ->Arg(Gaussian)
    ->Arg(Downsampling)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_KernelTiled(benchmark::State& state) {
    runWrapped(state, [&](WrappedScene& scene) {
        (void)scene.render(Gaussian);
        for (auto _ : state) {
            benchmark::DoNotOptimize(scene.render(Gaussian, 1));
        }
    });
}
BENCHMARK(BM_KernelTiled)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first render of a kernel in a fresh image context: program building (Mesa compiles the shader's machine code
// at the first draw, so the draw is part of it) plus the render itself.
void BM_KernelFirstRender(benchmark::State& state) {
    runWrapped(state, [&](WrappedScene& scene) {
        const int work = int(state.range(0));
        for (auto _ : state) {
            state.PauseTiming();
            IPContextOptions options;
            options.eaglContext = scene.gl;
            auto fresh = IPOpenGLContext::contextWithOptions(options);
            state.ResumeTiming();
            IPRenderParameters parameters{{kIPRenderDrawable, scene.drawable},
                                          {"inputImage", scene.samplers[work]},
                                          {kIPRenderWaitForCompletion, true}};
            benchmark::DoNotOptimize(
                fresh->renderRect({0, 0, double(kSide), double(kSide)}, scene.kernels[work], parameters));
            state.PauseTiming();
            fresh->releaseAllResources();
            state.ResumeTiming();
        }
    });
}
BENCHMARK(BM_KernelFirstRender)
    ->ArgName("down2")
    ->Arg(Gaussian)
    ->Arg(Downsampling)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// --- Bare EGL + OpenGL ES 2 ---------------------------------------------------------------------------------------

const char* const kGaussianVertex =
    "attribute vec2 position; uniform vec2 size; varying vec2 a; varying vec2 b; varying vec2 c; varying vec2 d;"
    "void main() { vec2 p = (position * 0.5 + 0.5) * size; vec2 dir = vec2(1.0, 0.0);"
    " a = (p - 2.0588 * dir) / size; b = (p - 0.5636 * dir) / size; c = (p + 0.5636 * dir) / size;"
    " d = (p + 2.0588 * dir) / size; gl_Position = vec4(position, 0.0, 1.0); }";
const char* const kGaussianFragment =
    "precision highp float; uniform sampler2D image; varying vec2 a; varying vec2 b; varying vec2 c; varying vec2 d;"
    "void main() { gl_FragColor = (texture2D(image, a) + texture2D(image, d)) * 0.0484 +"
    " (texture2D(image, b) + texture2D(image, c)) * 0.4516; }";
const char* const kDownVertex =
    "attribute vec2 position; uniform vec2 size; varying vec2 a; varying vec2 b; varying vec2 c; varying vec2 d;"
    "void main() { vec2 p = (position * 0.5 + 0.5) * size * 2.0; vec2 s = size * 2.0;"
    " a = (p + vec2(-0.75, -0.75)) / s; b = (p + vec2(-0.75, 0.75)) / s; c = (p + vec2(0.75, -0.75)) / s;"
    " d = (p + vec2(0.75, 0.75)) / s; gl_Position = vec4(position, 0.0, 1.0); }";
const char* const kDownFragment =
    "precision highp float; uniform sampler2D image; varying vec2 a; varying vec2 b; varying vec2 c; varying vec2 d;"
    "void main() { vec4 sum = texture2D(image, a) + texture2D(image, b) + texture2D(image, c) + texture2D(image, d);"
    " gl_FragColor = vec4(sum.rgb * 0.25, sum.a * 0.25); }";
const float kQuad[] = {-1, -1, 1, -1, -1, 1, 1, 1};

struct BareScene {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint framebuffer = 0, target = 0, vertices = 0;
    GLuint sources[2] = {}, programs[2] = {};

    bool setUp() {
        if (!makeBareEGLContext(&display, &context)) {
            return false;
        }
        bool ok = makeBareRenderTarget(kSide, &target, &framebuffer);

        const char* vertexSources[2] = {kGaussianVertex, kDownVertex};
        const char* fragmentSources[2] = {kGaussianFragment, kDownFragment};
        for (int work : {Gaussian, Downsampling}) {
            const int side = sourceSide(work);
            const std::vector<std::uint8_t> pixels = makeStructuredPicture(side);
            sources[work] = makeBareSourceTexture(side, pixels.data());
            const GLuint vertex = compileBareShader(GL_VERTEX_SHADER, vertexSources[work]);
            const GLuint fragment = compileBareShader(GL_FRAGMENT_SHADER, fragmentSources[work]);
            programs[work] = glCreateProgram();
            glAttachShader(programs[work], vertex);
            glAttachShader(programs[work], fragment);
            glBindAttribLocation(programs[work], 0, "position");
            glLinkProgram(programs[work]);
            GLint linked = 0;
            glGetProgramiv(programs[work], GL_LINK_STATUS, &linked);
            ok = ok && vertex && fragment && linked;
            glUseProgram(programs[work]);
            glUniform1i(glGetUniformLocation(programs[work], "image"), 0);
            glUniform2f(glGetUniformLocation(programs[work], "size"), float(kSide), float(kSide));
        }
        glGenBuffers(1, &vertices);
        glBindBuffer(GL_ARRAY_BUFFER, vertices);
        glBufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(0);
        glActiveTexture(GL_TEXTURE0);
        glViewport(0, 0, kSide, kSide);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        return ok;
    }

    void draw(int work) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(programs[work]);
        glBindTexture(GL_TEXTURE_2D, sources[work]);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glFinish();
    }
};

void BM_KernelBare(benchmark::State& state) {
    BareScene* scene = sharedScene<BareScene>();
    if (!scene) {
        state.SkipWithError("no bare EGL context");
        return;
    }
    const int work = int(state.range(0));
    gles::Context::setCurrentContext(nullptr);
    eglMakeCurrent(scene->display, EGL_NO_SURFACE, EGL_NO_SURFACE, scene->context);
    scene->draw(work);
    for (auto _ : state) {
        scene->draw(work);
    }
    eglMakeCurrent(scene->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}
BENCHMARK(BM_KernelBare)
    ->ArgName("down2")
    ->Arg(Gaussian)
    ->Arg(Downsampling)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
