/*
 * Draws kernels through a real GL context and checks what comes out: pixels, uniforms, texture
 * bindings, generated shader text, logged messages and errors. A matrix is uploaded as a texture,
 * wrapped in a sampler, drawn into a drawable and read back as a matrix, so OpenCV can compute the
 * expected picture independently. Matrix row k is GL row k on the way in and on the way out, so
 * neither side has to be turned over before comparing. Each test runs on a context made by the
 * fixture's SetUp, and the helpers need that context to be current.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "EXLogCapture.h"
#include "Foundation/Error.h"
#include "GLES/Context.h"
#include "IPGLTestSupport.h"
#include "IPOpenGLContext.h"

namespace {

// The helpers hold no state of their own. Those that are static still have a precondition: read
// issues GL calls, so it works only between SetUp and TearDown.
class IPKernelRenderingTest : public IPGLContextTest {
protected:
    // The cast gives null if the context returns another class of drawable. The default format is
    // the one read back as bytes in these tests; FourPointWeights asks for format 8 and reads
    // floats.
    std::shared_ptr<IPOpenGLDrawable> drawable(int width, int height, std::int64_t format = 1) {
        return std::dynamic_pointer_cast<IPOpenGLDrawable>(
            context->createDrawableWithSize({double(width), double(height)}, format, {}));
    }
    // An RGBA byte texture whose row k is the matrix's row k.
    GLTextureRef texture(const cv::Mat& rgba) {
        // The specifier fixes four byte channels, so the matrix must be CV_8UC4; another type
        // would be uploaded with the wrong pixel size.
        auto t = context->allocator()->newTexture(
            GLTextureSpecifierMake2D(GL_TEXTURE_2D, rgba.cols, rgba.rows, GL_RGBA, GL_UNSIGNED_BYTE));
        // Only the pointer is passed, with no row stride, so the matrix rows must lie back to
        // back. A freshly allocated matrix meets this; a region cut from a wider one would not.
        GLTextureImageData data = GLTextureImageDataMakeWithBytes(rgba.data);
        data.pixels.alignment = 1;
        t->loadImageData(data);
        return t;
    }
    // A sampler whose working space is the texture's pixel grid, row k at y = k.
    IPSamplerRef sampler(const GLTextureRef& t, bool linear = true) {
        // The flipped flag decides the sign of the flip uniform: SamplerBinding sees 1 as its
        // second value for a flipped sampler and -1 for a plain one.
        IPSamplerOptions options;
        options.flipped = true;
        // With linear false the filters keep their defaults, which the swizzle check relies on to
        // get texels back unchanged. The filter kernels need linear filtering, because one of
        // their taps can stand for two neighbouring texels.
        if (linear) {
            options.minFilter = options.magFilter = "linear";
        }
        return IPSampler::samplerWithImage(IPImage::imageWithGLTexture(t), options);
    }
    // The type chooses both the matrix element and the GL type, and everything but CV_8UC4 is read
    // as floats, so CV_32FC4 is the only other type whose buffer has the right size.
    static cv::Mat read(const std::shared_ptr<IPOpenGLDrawable>& d, int type = CV_8UC4) {
        cv::Mat pixels(int(d->size().height), int(d->size().width), type);
        d->set();
        // Rows must be written without padding, to match the continuous matrix allocated above.
        // The setting stays in the GL context afterwards.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, pixels.cols, pixels.rows, GL_RGBA, type == CV_8UC4 ? GL_UNSIGNED_BYTE : GL_FLOAT,
                     pixels.data);
        d->unset();
        return pixels;
    }
    static cv::Mat picture() {
        // imread delivers channels in BGR order and does not throw for a missing file; it returns
        // an empty matrix, and the conversion below then throws. The conversion also adds an alpha
        // channel of 255.
        cv::Mat bgr = cv::imread(std::string(VINDEL_TESTDATA_DIR) + "/pages/opencv-stuff.jpg", cv::IMREAD_COLOR);
        cv::Mat rgba;
        cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
        return rgba;
    }
    // The largest difference of two byte pictures, in levels.
    static double maxDifference(const cv::Mat& a, const cv::Mat& b) {
        cv::Mat difference;
        // absdiff needs two matrices of the same size and type and throws otherwise, so a render
        // of the wrong size does not pass unnoticed.
        cv::absdiff(a, b, difference);
        double largest = 0;
        // reshape(1) lays the channels side by side as extra columns, so one search covers every
        // channel of every pixel.
        cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
        return largest;
    }
    // The parameters are taken by value, so adding the target here leaves the caller's map as it
    // was. A drawable already in the map is replaced.
    bool render(const gfx::Rect& rect, const IPKernelRef& kernel, IPRenderParameters parameters,
                const std::shared_ptr<IPOpenGLDrawable>& target, fnd::Error* error = nullptr) {
        parameters[kIPRenderDrawable] = target;
        return context->renderRect(rect, kernel, parameters, error);
    }
};

TEST_F(IPKernelRenderingTest, TemplatesRewriteAndKeys) {
    // The markers u( ), v( ) and s( ) are rewritten even with blanks around the name: "u ( gain )"
    // becomes u_gain and "v( c_1 )" becomes v_c_1, while s(inputImage) leaves the bare name.
    EXPECT_EQ(IPOpenGLContext::_rewriteKernelSource("u ( gain ) * sample(s(inputImage), destCoord()) + v( c_1 )"),
              "u_gain * sample(inputImage, destCoord()) + v_c_1");
    const std::string defs = IPOpenGLContext::commonShaderDefs();
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the text begins with this prefix.
    EXPECT_EQ(defs.rfind("\n \n#define float2 vec2 \n#define float3 vec3 \n", 0), 0u);
    EXPECT_NE(defs.find("#define IPFUNC \n struct IPSampler2D { mediump sampler2D unit;"), std::string::npos);
    EXPECT_EQ(defs.find("sampler2DRect"), std::string::npos) << "Mesa reserves the word";
    EXPECT_EQ(IPOpenGLContext::tileFragmentShader().rfind("precision highp float; <EXT> varying", 0), 0u);

    IPKernelOptions options;
    // The hint turns the sampler into a rectangle sampler, which serves two purposes: it shows up
    // in the signature, and it gives a program that cannot be compiled.
    options.samplers = {ip_samplerWithName(std::string("inputImage"), 2, {"rect2D"})};
    const IPKernel rect("result = sample(inputImage, destCoord());", options);
    const std::string key = context->_signatureFromKernel(rect, {});
    // The signature is the kernel ID, the output swizzle, a colon, and then the sampler's name,
    // dimension and hints joined by commas.
    EXPECT_EQ(key, rect.kernelID() + "rgba:inputImage,2,rect2D");
    // The capture has to be in place before the compile, since it is asked afterwards for a
    // message logged during it.
    auto capture = EXLogCapture::add();
    fnd::Error error;
    EXPECT_EQ(context->programForKernel(rect, {}, &error), nullptr) << "rectangle samplers do not compile here";
    EXPECT_EQ(error.domain, "MorvGL");
    EXPECT_EQ(error.code, -1);
    EXPECT_TRUE(capture->contains("shader compilation error"));
}

TEST_F(IPKernelRenderingTest, ProgramDeclarationsAndCache) {
    IPKernelOptions options;
    // The two forms are declared differently. An array becomes one GLSL array, u_weights[9];
    // repeated variables become separate uniforms with an index pair as suffix, so {2, 3} gives
    // six names from u_k_0_0 to u_k_1_2.
    options.uniformVariables = {ip_variableArrayWithName("weights", IPDataTypeFloat, 9),
                                ip_repeatedVariablesWithName("k", IPDataTypeFloat, {2, 3})};
    options.kernelID = "declarations";
    const IPKernel kernel("result = float4(u(weights)[8] + u(k_1_2));", options);
    GLProgramRef program = context->programForKernel(kernel, {});
    ASSERT_TRUE(program);
    const std::string fragment = program->fragmentShader()->source();
    EXPECT_NE(fragment.find("uniform float u_weights[9];\n"), std::string::npos);
    for (const char* name : {"u_k_0_0;", "u_k_0_1;", "u_k_0_2;", "u_k_1_0;", "u_k_1_1;", "u_k_1_2;"}) {
        EXPECT_NE(fragment.find(std::string("uniform float ") + name), std::string::npos) << name;
    }
    // The expected ending is 34 characters long, so this compares exactly the tail of the source.
    // The swizzle appears on both sides of the assignment.
    EXPECT_EQ(fragment.substr(fragment.size() - 34), "gl_FragColor.rgba = result.rgba; }") << fragment;
    // The uniforms are declared in the vertex shader too, although only the fragment expression of
    // this kernel uses them.
    EXPECT_NE(program->vertexShader()->source().find("uniform float u_weights[9];"), std::string::npos);

    // The source differs but the explicit ID is the same, so the cache returns the first program
    // and the new text is never compiled. Whoever names a kernel must therefore change the ID
    // whenever its source changes.
    const IPKernel sameKey("result = float4(0.0);", options);
    EXPECT_EQ(context->programForKernel(sameKey, {}), program) << "the key is the ID, swizzle and samplers";
    EXPECT_EQ(context->programs().size(), 1u);
}

TEST_F(IPKernelRenderingTest, BadKernelsReportAndLeaveTheTargetAlone) {
    auto target = drawable(4, 4);
    const IPKernelRef good = IPKernel::kernelWithSource("result = float4(0.0, 1.0, 0.0, 1.0);");
    // Painting the target green first gives the failing renders something to damage, and the cache
    // size is taken only after this program is in it.
    ASSERT_TRUE(render({0, 0, 4, 4}, good, {}, target));
    const std::size_t cached = context->programs().size();
    IPKernelOptions int2Uniform;
    int2Uniform.uniformVariables = {ip_variableWithName("p", IPDataTypeInt2, IPValue::valueWithInt2({1, 2}))};
    // These fail in three ways: a missing semicolon, a call to an undefined function, and a
    // uniform of type int2.
    const IPKernelRef bad[] = {
        IPKernel::kernelWithSource("result = float4(1.0, 0.0, 0.0, 1.0)"),
        IPKernel::kernelWithSource("result = noSuchFunction(destCoord());"),
        IPKernel::kernelWithSource("result = float4(float(u(p).x));", int2Uniform),
    };
    auto capture = EXLogCapture::add();
    // One target is used for all the kernels, so the green read back after each failure shows that
    // the render gave up before clearing or drawing.
    for (const IPKernelRef& kernel : bad) {
        fnd::Error error;
        EXPECT_FALSE(render({0, 0, 4, 4}, kernel, {}, target, &error));
        EXPECT_EQ(error.domain, "MorvGL");
        EXPECT_EQ(error.code, -1);
        EXPECT_FALSE(error.localizedDescription().empty());
        EXPECT_EQ(read(target).at<cv::Vec4b>(1, 1), cv::Vec4b(0, 255, 0, 255)) << "the drawable keeps its pixels";
    }
    // Failed programs are not kept: the cache is as large as after the one good render.
    EXPECT_EQ(context->programs().size(), cached);
    EXPECT_TRUE(capture->contains("No program for kernel, cannot render"));
    // A working kernel still draws after the failures, so they leave the context usable.
    ASSERT_TRUE(render({0, 0, 4, 4}, IPKernel::kernelWithSource("result = float4(0.0, 0.0, 1.0, 1.0);"), {}, target));
    EXPECT_EQ(read(target).at<cv::Vec4b>(2, 2), cv::Vec4b(0, 0, 255, 255));
}

TEST_F(IPKernelRenderingTest, ImagesAndSamplers) {
    auto t =
        context->allocator()->newTexture(GLTextureSpecifierMake2D(GL_TEXTURE_2D, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE));
    const IPImageRef image = IPImage::imageWithGLTexture(t);
    const IPSampler plain(image);
    // Without a tile option the tile is the image's full extent.
    EXPECT_EQ(plain.tile(), gfx::Rect(0, 0, 640, 480));
    EXPECT_TRUE(plain.transform().isIdentity());
    EXPECT_EQ(plain.minFilter(), 0);
    EXPECT_EQ(plain.magFilter(), 0);
    EXPECT_EQ(plain.mipmapFilter(), 0);
    EXPECT_EQ(plain.wrapMode(), 0);
    EXPECT_EQ(plain.mipmapBias(), 0.0f);
    EXPECT_FALSE(plain.flipped());
    // Filter names are matched with their case, so "Linear" is refused while "linear" is accepted
    // elsewhere in these tests.
    IPSamplerOptions capital;
    capital.minFilter = "Linear";
    EXPECT_EQ(raised([&] { IPSampler s(image, capital); }), invalid("__objc_yes"));
    EXPECT_EQ(raised([&] { IPSampler s(nullptr); }), invalid("image == ((void *)0)"));
    // The constructor accepts the "black" wrap mode and maps it to address mode 4; the refusal
    // comes only when the sampler is bound for GL, as SamplerBinding shows.
    IPSamplerOptions black;
    black.wrapMode = "black";
    EXPECT_EQ(IPSampler(image, black).mtl_addressMode(), 4);

    auto wide =
        GLTexture::textureWithSpecifier(GLTextureSpecifierMake2D(GL_TEXTURE_2D, 512, 256, GL_RGBA, GL_UNSIGNED_BYTE));
    const IPImageRef flat = IPImage::imageWithGLTexture(wide);
    EXPECT_EQ(flat->dimension(), 2);
    EXPECT_EQ(flat->size(), (IPDouble3{512, 256, 1}));
    EXPECT_EQ(flat->extent(), gfx::Rect(0, 0, 512, 256));
    // The 2D maker is reused for a volume, so the kind and depth have to be set by hand
    // afterwards; the image takes its dimension and third size from them.
    GLTextureSpecifier volume = GLTextureSpecifierMake2D(0x806F, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE);
    volume.kind = GLTextureKind3D;
    volume.depth = 8;
    const IPImageRef deep = IPImage::imageWithGLTexture(GLTexture::textureWithSpecifier(volume));
    EXPECT_EQ(deep->dimension(), 3);
    EXPECT_EQ(deep->size()[2], 8);
    // A volume has no 2D extent to fall back on, so its default tile is the empty rect.
    EXPECT_EQ(IPSampler(deep).tile(), gfx::Rect());
    EXPECT_EQ(raised([] { IPImage::imageWithGLTexture(nullptr); }), invalid("texture == ((void *)0)"));
    EXPECT_NE(flat->description().find("[2D]"), std::string::npos);

    EXPECT_EQ(raised([] { IPImage::registerCIImageFactoryForType(0, nullptr); }),
              invalid("self.coreImageFactories[@(type)] != ((void *)0)"));
    // Type 7 has no registered factory and is not a GL texture, so both conversions raise, each
    // with its own reason.
    const IPImageRef other =
        std::make_shared<const IPImage>(2, 7, std::make_shared<int>(1), IPDouble3{}, IPDouble3{1, 1, 1});
    EXPECT_EQ(raised([&] { other->CIImage(); }), invalid("block == ((void *)0)"));
    EXPECT_EQ(raised([&] { other->GLTexture(); }), invalid("self.type != IPImageTypeGLTexture"));

    // The drawable's texture as a kernel image and as a recipe of its pixels.
    auto target = drawable(8, 6);
    IPRenderParameters clear{{kIPRenderClearColor, IPValue::valueWithFloat4(1, 0, 0, 1)}};
    ASSERT_TRUE(render({0, 0, 8, 6}, nullptr, clear, target));
    EXPECT_EQ(target->image()->size(), (IPDouble3{8, 6, 1}));
    EXPECT_EQ(target->image()->CIImage().extent(), gfx::Rect(0, 0, 8, 6));
}

TEST_F(IPKernelRenderingTest, SamplerBinding) {
    // cv::Mat takes rows before columns, so this texture is 8 wide and 4 high. That is why isize,
    // the reciprocal of the size, is expected as 1/8 = 0.125 and 1/4 = 0.25.
    auto t = texture(cv::Mat(4, 8, CV_8UC4, cv::Scalar(10, 20, 30, 40)));
    GLDrawCommand command;
    IPSamplerOptions options;
    options.tile = gfx::Rect(2, 3, 8, 4);
    // The six numbers are a, b, c, d, tx and ty. As a 3 x 3 matrix in column order they become (2,
    // 0, 0), (0, 3, 0) and (5, 7, 1), the nine floats checked below.
    options.transform = gfx::AffineTransform{2, 0, 0, 3, 5, 7};
    options.flipped = true;
    options.mipmapBias = 0.5f;
    options.minFilter = "linear";
    options.mipmapFilter = "mipmapNearest";
    IPOpenGLContext::setSampler(*IPSampler::samplerWithImage(IPImage::imageWithGLTexture(t), options), "img", 2,
                                command);
    // Unit 2 must appear in both places: the texture sits on GL_TEXTURE2, and the shader's sampler
    // uniform holds the plain number 2.
    EXPECT_EQ(command.textureForUnit(GL_TEXTURE2), t);
    EXPECT_EQ(command.uniformForName("img.unit")->intValues()[0], 2);
    const float* flip = command.uniformForName("img.flip")->floatValues();
    EXPECT_EQ(flip[0], 0.0f);
    EXPECT_EQ(flip[1], 1.0f);
    const float* matrix = command.uniformForName("img.transform")->floatValues();
    EXPECT_EQ(std::vector<float>(matrix, matrix + 9), (std::vector<float>{2, 0, 0, 0, 3, 0, 5, 7, 1}));
    const float* isize = command.uniformForName("img.isize")->floatValues();
    EXPECT_EQ(isize[0], 0.125f);
    EXPECT_EQ(isize[1], 0.25f);
    EXPECT_EQ(command.uniformForName("img.bias")->floatValues()[0], 0.5f);
    // Filters and wrap modes are stored in the texture object, so it has to be bound before they
    // can be queried.
    t->bind();
    GLint minFilter = 0, wrap = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    t->unbind();
    // GL has a single minifying parameter, so the "linear" minFilter and the "mipmapNearest"
    // mipmapFilter are combined into one constant. No wrap mode was given, and the edge is
    // clamped.
    EXPECT_EQ(minFilter, GL_LINEAR_MIPMAP_NEAREST);
    EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);

    // A separate command shows that the refusal comes before anything is recorded: after the
    // exception it has neither a texture nor a uniform. The same command then accepts a plain
    // sampler.
    GLDrawCommand untouched;
    IPSamplerOptions black;
    black.wrapMode = "black";
    EXPECT_EQ(raised([&] {
                  IPOpenGLContext::setSampler(IPSampler(IPImage::imageWithGLTexture(t), black), "img", 0, untouched);
              }),
              std::make_pair(std::string(fnd::kGenericException), std::string("1")));
    EXPECT_EQ(untouched.textureForUnit(GL_TEXTURE0), nullptr);
    EXPECT_EQ(untouched.uniformForName("img.unit"), nullptr);
    IPOpenGLContext::setSampler(IPSampler(IPImage::imageWithGLTexture(t)), "plain", 0, untouched);
    EXPECT_EQ(untouched.uniformForName("plain.flip")->floatValues()[1], -1.0f);
    // A bare integer is not an accepted uniform value.
    EXPECT_EQ(raised([&] { IPOpenGLContext::setUniformValue(std::int64_t(3), "x", untouched); }),
              invalid("__objc_yes"));
}

TEST_F(IPKernelRenderingTest, TilePieces) {
    // Priority 1 cuts the rect into pieces of at most 512 x 512, row by row. For 1000 x 600 the
    // remainders are 1000 - 512 = 488 and 600 - 512 = 88.
    const std::vector<gfx::Rect> pieces = IPOpenGLContext::_tileRectsForRect({0, 0, 1000, 600}, 1);
    EXPECT_EQ(pieces,
              (std::vector<gfx::Rect>{{0, 0, 512, 512}, {512, 0, 488, 512}, {0, 512, 512, 88}, {512, 512, 488, 88}}));
    // A rect only half a pixel high gives no pieces at priority 1, whereas priority 0 returns the
    // rect untouched.
    EXPECT_TRUE(IPOpenGLContext::_tileRectsForRect({0, 0, 600, 0.5}, 1).empty());
    EXPECT_EQ(IPOpenGLContext::_tileRectsForRect({0, 0, 600, 0.5}, 0), (std::vector<gfx::Rect>{{0, 0, 600, 0.5}}));

    // Drawn in pieces or whole, a picture of its own coordinates comes out the same.
    const IPKernelRef coordinates =
        IPKernel::kernelWithSource("result = float4(fract(destCoord() / 256.0), 0.0, 1.0);");
    auto whole = drawable(1000, 600);
    auto tiled = drawable(1000, 600);
    ASSERT_TRUE(render({0, 0, 1000, 600}, coordinates, {}, whole));
    // Each pixel's colour depends on its own coordinates, so a piece drawn at a wrong offset, or a
    // gap or shift at a seam, would show as a difference.
    ASSERT_TRUE(render({0, 0, 1000, 600}, coordinates, {{kIPRenderRenderingPriority, std::int64_t(1)}}, tiled));
    EXPECT_EQ(maxDifference(read(whole), read(tiled)), 0);
    // The last pixel's centre (999.5, 599.5) lands in the last piece: fract gives 231.5 / 256 and 87.5 / 256.
    EXPECT_EQ(read(tiled).at<cv::Vec4b>(599, 999), cv::Vec4b(231, 87, 0, 255));
}

TEST_F(IPKernelRenderingTest, RenderParametersAndCleanUp) {
    auto target = drawable(4, 4);
    // A nil kernel only clears.
    ASSERT_TRUE(render({0, 0, 4, 4}, nullptr, {{kIPRenderClearColor, IPValue::valueWithFloat4(0, 0, 1, 1)}}, target));
    EXPECT_EQ(read(target).at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 255, 255));

    // The gain is declared without a default, so leaving it out of the parameters is an error. A
    // sampler given by name only has dimension 2, which is what the volume sampler below violates.
    IPKernelOptions withSampler;
    withSampler.samplerNames = {"inputImage"};
    withSampler.uniformVariables = {ip_variableWithName("gain", IPDataTypeFloat)};
    const IPKernelRef kernel =
        IPKernel::kernelWithSource("result = sample(inputImage, destCoord()) * u(gain);", withSampler);
    auto source = texture(cv::Mat(4, 4, CV_8UC4, cv::Scalar(100, 100, 100, 255)));
    const IPSamplerRef good = sampler(source);
    GLTextureSpecifier volume = GLTextureSpecifierMake2D(0x806F, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE);
    volume.kind = GLTextureKind3D;
    volume.depth = 2;
    const IPSamplerRef deep =
        IPSampler::samplerWithImage(IPImage::imageWithGLTexture(GLTexture::textureWithSpecifier(volume)));
    const IPValue gain = IPValue::valueWithFloat(2);
    // Each case gets one thing wrong and supplies what the kernel needs otherwise, so the reason
    // raised can be traced to that one thing.
    struct Case {
        IPRenderParameters parameters;
        std::pair<std::string, std::string> raised;
    } cases[] = {
        {{{"inputImage", good}}, invalid("value == ((void *)0)")},
        {{{"gain", IPValue::valueWithFloat2(1, 1)}, {"inputImage", good}},
         invalid("[value isKindOfClass:IPValue.class] && [(IPValue*)value type] != type")},
        {{{"gain", gain}}, invalid("![sampler isKindOfClass:[IPSampler class]]")},
        {{{"gain", gain}, {"inputImage", std::int64_t(1)}}, invalid("![sampler isKindOfClass:[IPSampler class]]")},
        {{{"gain", gain}, {"inputImage", deep}}, invalid("sampler.image.dimension != dim")},
        {{{"gain", gain}, {"inputImage", good}, {kIPRenderBlendMode, std::int64_t(1)}},
         {fnd::kInternalInconsistencyException, "1"}},
    };
    for (const Case& c : cases) {
        // The target is painted green before each case, so what the pixels show after the loop is
        // the work of the last case alone.
        ASSERT_TRUE(
            render({0, 0, 4, 4}, nullptr, {{kIPRenderClearColor, IPValue::valueWithFloat4(0, 1, 0, 1)}}, target));
        EXPECT_EQ(raised([&] { (void)render({0, 0, 4, 4}, kernel, c.parameters, target); }), c.raised);
        GLint bound = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        EXPECT_EQ(bound, 0) << "the drawable was unset: " << c.raised.second;
        // The context keeps its tile command between renders. Uniforms or textures left in it by a
        // failed render could leak into the next one, so it must be empty; having no command at
        // all counts as empty too.
        EXPECT_EQ(context->tileCommand() ? context->tileCommand()->uniformForName("u_projection_matrix") : nullptr,
                  nullptr);
        EXPECT_EQ(context->tileCommand() ? context->tileCommand()->textureForUnit(GL_TEXTURE0) : nullptr, nullptr);
    }
    // The last case gave no clear colour, and the green has turned into opaque black, the result
    // of a clear without one.
    EXPECT_EQ(read(target).at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 255)) << "blend mode 1 raises after the clear";

    // With neither a drawable nor the flag for the current GL context there is nowhere to draw, so
    // the call raises instead of returning false.
    EXPECT_EQ(raised([&] {
                  (void)context->renderRect({0, 0, 4, 4}, nullptr, {});
              }),
              invalid("renderToCurrentGL == __objc_no"));
    // Mipmaps are generated for a drawable's texture, so asking for them without a drawable is
    // refused.
    EXPECT_EQ(raised([&] {
                  (void)context->renderRect({0, 0, 4, 4}, nullptr, {{kIPRenderGenerateMipmaps, true}});
              }),
              invalid("generateMipmaps == __objc_yes && drawable == ((void *)0)"));
    // Drawing to the current GL context gets past the first check but still needs a tile size; the
    // 4 x 4 rect does not stand in for it.
    EXPECT_EQ(raised([&] {
                  (void)context->renderRect({0, 0, 4, 4}, nullptr, {{kIPRenderCurrentGLContext, true}});
              }),
              invalid("tileRect.size.width == 0.0 || tileRect.size.height == 0.0"));

    ASSERT_TRUE(render({0, 0, 4, 4}, kernel, {{"gain", gain}, {"inputImage", good}}, target));
    // The colour channels double from 100 to 200, while alpha would double past 1 and is clamped,
    // so it stays 255.
    EXPECT_EQ(read(target).at<cv::Vec4b>(3, 3), cv::Vec4b(200, 200, 200, 255));

    // "flipVertically" puts destination y = tile offset y at the top; the colour mask keeps channels.
    const IPKernelRef bottomRow =
        IPKernel::kernelWithSource("result = float4(step(destCoord().y, 11.0), 0.0, 0.0, 1.0);");
    // step(y, 11.0) is 1 only where y is at most 11. The rect starts at y = 10, so only the row
    // centred at 10.5 is red. The flip and the offset of 10 send it to GL row 3. The mask 8 | 1
    // lets red through but not green, so the 200 of the previous draw remains.
    ASSERT_TRUE(render({0, 10, 4, 4}, bottomRow,
                       {{kIPRenderFlipVertically, true},
                        {kIPRenderTileOffset, gfx::Point{0, 10}},
                        {kIPRenderColorMask, std::int64_t(8 | 1)}},
                       target));
    const cv::Mat flipped = read(target);
    EXPECT_EQ(flipped.at<cv::Vec4b>(3, 0)[0], 255) << "GL row 3 is the top";
    EXPECT_EQ(flipped.at<cv::Vec4b>(0, 0)[0], 0);
    EXPECT_EQ(flipped.at<cv::Vec4b>(0, 0)[1], 200) << "green was masked off";
}

// The factories only assemble text, and IPKernelTests.cpp checks only text and IDs; whether the
// GLSL is valid shows up only when a program is built, as here.
TEST_F(IPKernelRenderingTest, EveryFactoryKernelCompiles) {
    const IPKernelRef kernels[] = {
        IPKernel::kernelForSwizzling("bgra"),
        IPKernel::kernelForResampling(0),
        IPKernel::kernelForResamplingInputChannel(3, 3),
        IPKernel::kernelFor2xDownsampling(0, "magic"),
        IPKernel::kernelFor2xDownsampling(3, "magic"),
        IPKernel::kernelFor4PointResampling(0, 0, std::string("lanczos")),
        IPKernel::kernelFor4PointResampling(1, 1, std::string("linear")),
        IPKernel::kernelFor4PointResampling(2, 0, std::string("magic")),
        IPKernel::kernelFor4PointResampling(3, 1, std::nullopt),
        IPKernel::kernelForAveraging(3, 8, 4),
        IPKernel::kernelForDownsamplingX(5, 3, 1),
        IPKernel::kernelFor8x4RedDownsampling(),
        IPKernel::kernelFor4x8RedDownsampling(),
        IPKernel::kernelForLinear7GaussianFilter(0, 0),
        IPKernel::kernelForLinear7GaussianFilter(3, 1),
        IPKernel::kernelForCompositing(0, 0),
        IPKernel::kernelForCompositing(2, 1),
        IPKernel::kernelForCompositing(3, "scaled", {ip_variableWithName("k", IPDataTypeFloat)},
                                       "color_res = (color_a + color_b) * u(k);"),
        IPKernel::_colorKernel(0, "invert", "color = 1.0 - color;"),
    };
    // EXPECT rather than ASSERT lets the loop go on after a failure, so one run reports every
    // kernel that does not compile, with its ID and the compiler's message.
    for (const IPKernelRef& kernel : kernels) {
        fnd::Error error;
        EXPECT_TRUE(context->programForKernel(*kernel, {}, &error))
            << kernel->kernelID() << ": " << error.localizedDescription();
    }
}

// Draws the weight function's result as the colour of a single pixel, which makes the four weights
// readable as four channels. The linear case can be followed by hand: distances 0.25 and 0.75 give
// 1 - 0.25 = 0.75 and 1 - 0.75 = 0.25, and anything further than 1 gives 0.
TEST_F(IPKernelRenderingTest, FourPointWeights) {
    struct Case {
        const char* function;
        cv::Vec4f offsets;
        cv::Vec4f weights; // NaN: only the sum is checked
    } cases[] = {
        {"lanczos", {-1.25f, -0.25f, 0.75f, 1.75f}, {NAN, NAN, NAN, NAN}},
        {"magic", {-1.5f, -0.5f, 0.5f, 1.5f}, {0, 0.5f, 0.5f, 0}},
        {"linear", {-1.25f, -0.25f, 0.75f, 1.75f}, {0, 0.75f, 0.25f, 0}},
        {"lanczos", {-1.0f, 0.0f, 1.0f, 2.0f}, {0, 1, 0, 0}},
    };
    // Lanczos weights can be negative, which a byte target would clamp to 0, so this drawable is
    // read back as floats.
    auto target = drawable(1, 1, 8);
    for (const Case& c : cases) {
        IPKernelOptions options;
        // The function under test is taken out of a factory kernel's included source, so these are
        // the same weights the resampling kernels use and not a copy.
        options.includedSource = IPKernel::kernelFor4PointResampling(0, 0, std::string(c.function))->includedSource();
        options.uniformVariables = {ip_variableWithName("offsets", IPDataTypeFloat4)};
        // The program cache goes by ID, so each function needs its own; with a shared one, "magic"
        // would run the lanczos program. The two lanczos cases share an ID on purpose, as only
        // their offsets differ.
        options.kernelID = std::string("weights_") + c.function;
        const IPKernelRef kernel = IPKernel::kernelWithSource("result = ip_weights(u(offsets));", options);
        const cv::Vec4f o = c.offsets;
        ASSERT_TRUE(
            render({0, 0, 1, 1}, kernel, {{"offsets", IPValue::valueWithFloat4(o[0], o[1], o[2], o[3])}}, target));
        const cv::Vec4f w = read(target, CV_32FC4).at<cv::Vec4f>(0, 0);
        EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0, 1e-4) << c.function;
        for (int k = 0; k < 4; ++k) {
            if (!std::isnan(c.weights[k])) {
                EXPECT_NEAR(w[k], c.weights[k], 1e-4) << c.function << " " << k;
            }
        }
    }
}

TEST_F(IPKernelRenderingTest, PixelsMatchOpenCV) {
    const cv::Mat rgba = picture();
    // The later parts divide the size by 2, 8 and 4; 640 x 480 divides evenly by each, so no block
    // is cut off at an edge.
    ASSERT_EQ(rgba.size(), cv::Size(640, 480));
    auto source = texture(rgba);
    const int w = rgba.cols, h = rgba.rows;
    constexpr double kTolerance = 2;

    // Swizzle "bgra" swaps red and blue.
    auto same = drawable(w, h);
    ASSERT_TRUE(render({0, 0, double(w), double(h)}, IPKernel::kernelForSwizzling("bgra"),
                       {{"inputImage", sampler(source, false)}}, same));
    cv::Mat swapped;
    cv::cvtColor(rgba, swapped, cv::COLOR_RGBA2BGRA);
    // Swizzling moves bytes without any arithmetic, so it must match exactly; the filters below
    // may be off by rounding.
    EXPECT_LE(maxDifference(read(same), swapped), 0);

    // 2x "magic" downsampling with linear filtering: a separable (1, 3, 3, 1) / 8 filter, every second pixel.
    auto half = drawable(w / 2, h / 2);
    ASSERT_TRUE(render({0, 0, double(w / 2), double(h / 2)}, IPKernel::kernelFor2xDownsampling(3, "magic"),
                       {{"inputImage", sampler(source)}}, half));
    cv::Mat filtered;
    const cv::Mat taps = (cv::Mat_<float>(1, 4) << 1 / 8.0f, 3 / 8.0f, 3 / 8.0f, 1 / 8.0f);
    // The anchor (1, 1) puts the four taps at offsets -1, 0, 1 and 2, centred between texels 2x
    // and 2x + 1. Destination pixel x has its centre at (x + 0.5) * 2 = 2x + 1, which is that same
    // point. The result stays in floats so that rounding happens only once, and the replicated
    // border matches edge clamping.
    cv::sepFilter2D(rgba, filtered, CV_32F, taps, taps.t(), cv::Point(1, 1), 0, cv::BORDER_REPLICATE);
    cv::Mat decimated(h / 2, w / 2, CV_32FC4);
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            decimated.at<cv::Vec4f>(y, x) = filtered.at<cv::Vec4f>(2 * y, 2 * x);
        }
    }
    cv::Mat expected;
    decimated.convertTo(expected, CV_8U);
    EXPECT_LE(maxDifference(read(half), expected), kTolerance);

    // Averaging over 8 x 4 blocks is the mean of each block.
    auto blocks = drawable(w / 8, h / 4);
    ASSERT_TRUE(render({0, 0, double(w / 8), double(h / 4)}, IPKernel::kernelForAveraging(3, 8, 4),
                       {{"inputImage", sampler(source)}}, blocks));
    cv::Mat means;
    // When shrinking by whole factors, INTER_AREA gives the plain mean of each block, here 32
    // texels.
    cv::resize(rgba, means, cv::Size(w / 8, h / 4), 0, 0, cv::INTER_AREA);
    EXPECT_LE(maxDifference(read(blocks), means), kTolerance);

    // The 7-tap Gaussian: four linear taps stand for seven texel weights.
    auto blurred = drawable(w, h);
    ASSERT_TRUE(render({0, 0, double(w), double(h)}, IPKernel::kernelForLinear7GaussianFilter(3, 0),
                       {{"inputImage", sampler(source)}}, blurred));
    // A linear tap between two texels splits its weight by distance. The tap at 2.0588 gives texel
    // 3 a * 0.0588 = 0.0028 and texel 2 a * 0.9412 = 0.0456. The tap at 0.5636 gives texel 1 b *
    // 0.5636 = 0.2545 and the centre the rest, counted twice because both sides reach it: 0.3942.
    // All seven add up to 1.
    const float a = 0.0484f, b = 0.4516f, near = 0.5636f, far = 2.0588f;
    const cv::Mat seven = (cv::Mat_<float>(1, 7) << a * (far - 2), a * (3 - far), b * near, 2 * b * (1 - near),
                           b * near, a * (3 - far), a * (far - 2));
    cv::Mat gaussian;
    // The vertical kernel is a single 1, so OpenCV filters along x only, as the kernel for axis 0
    // does.
    cv::sepFilter2D(rgba, gaussian, CV_8U, seven, cv::Mat::ones(1, 1, CV_32F), cv::Point(-1, -1), 0,
                    cv::BORDER_REPLICATE);
    cv::Mat drawn = read(blurred);
    std::vector<cv::Mat> planes;
    cv::split(drawn, planes);
    std::vector<cv::Mat> expectedPlanes;
    cv::split(gaussian, expectedPlanes);
    // Only the three colour planes are compared; alpha is left out.
    for (int k = 0; k < 3; ++k) {
        EXPECT_LE(maxDifference(planes[k], expectedPlanes[k]), kTolerance) << "channel " << k;
    }
}

} // namespace
