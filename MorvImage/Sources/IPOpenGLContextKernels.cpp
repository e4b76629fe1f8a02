// Kernel programs and kernel rendering of the OpenGL ES image context.
#include <chrono>
#include <cmath>
#include <regex>
#include <thread>

#include "EXDebug.h"
#include "Foundation/Error.h"
#include "GLBuffer.h"
#include "IPOpenGLContext.h"

namespace {

// Turns an image kernel into a GL program and draws it over a rectangle of the target. renderRect
// reads its parameters, gets the program from programForKernel, which pastes the kernel's sources
// into the shader templates below and caches the result by signature, and then draws one shared
// unit-square command for each piece of the rectangle. Uniforms and samplers reach that command
// under the names the generated declarations use, so both sides must keep the same naming scheme.
// The program cache and the shared command have no lock, so renders on one context object must not
// overlap.
constexpr const char* kKernelsYes = "__objc_yes";

// The templates spell the preprocessor's keyword as DEFINE so that they read as one text.
std::string withDefines(std::string text) {
    IPReplaceAll(text, "DEFINE", "#define");
    return text;
}

// The unit square is stretched onto u_rect: with u_rect (10, 20, 100, 50) the corner (1, 1) lands
// at (110, 70). v_dest_coord keeps that destination position, while the tile offset and the
// transform affect only gl_Position. v_dest_coord and u_rect must be declared ahead of <DECL>,
// because the helper functions pasted there read them.
constexpr const char* kVertexTemplate =
    "attribute vec4 a_position; varying highp vec2 v_dest_coord; uniform highp mat4 u_projection_matrix; uniform "
    "highp mat4 u_transform_matrix; uniform highp vec4 u_rect; uniform highp vec2 u_tile_offset; <DECL> <VERTINCL> "
    "void main(void) { vec2 pos = u_rect.xy + a_position.xy * u_rect.zw; v_dest_coord = pos; <COMP> gl_Position = "
    "u_projection_matrix * u_transform_matrix * vec4(v_dest_coord - u_tile_offset, 0, 1); }";

// Mesa's GLSL ES compiler reserves sampler2DRect and has no 3-D textures without an extension, so the
// definitions keep only the 2-D sampler structure and its lookups; every name of the 2-D path is as in the
// full set, and a kernel that asks for a rectangle or 3-D sampler fails to compile (and says so).
constexpr const char* kDefinitions =
    "\n \nDEFINE float2 vec2 \nDEFINE float3 vec3 \nDEFINE float4 vec4 \nDEFINE float2x2 mat2 \nDEFINE float3x3 mat3 "
    "\nDEFINE float4x4 mat4 \nDEFINE IPFUNC \n"
    " struct IPSampler2D { mediump sampler2D unit; highp vec4 tile; highp vec2 isize; highp mat3 transform; highp "
    "vec2 flip; highp float bias; };"
    " highp vec2 destCoord() { return v_dest_coord; }"
    " highp vec2 destOrigin() { return u_rect.xy; }"
    " highp vec2 destCenter() { return u_rect.xy + 0.5 * u_rect.zw; }"
    " highp vec2 destSize() { return u_rect.zw; }"
    " highp vec2 samplerTransform(IPSampler2D sampler, highp vec2 coord) { highp vec3 tcoord = sampler.transform * "
    "vec3(coord, 1.0); highp vec2 scoord = (tcoord.xy - sampler.tile.xy) * sampler.isize.xy; scoord.y = "
    "dot(sampler.flip, vec2(1.0, scoord.y)); return scoord; }"
    " highp vec3 samplerTransform(IPSampler2D sampler, highp vec3 coord) { highp vec3 tcoord = sampler.transform * "
    "coord; highp vec3 scoord = vec3((tcoord.xy - sampler.tile.xy * tcoord.z) * sampler.isize.xy, tcoord.z); "
    "scoord.y = dot(sampler.flip, vec2(scoord.z, scoord.y)); return scoord; }";

// The kernel's source replaces <COMP> inside main and hands over its colour in the variable
// result. sampleRaw takes texture coordinates as they are, while sample first runs destination
// coordinates through samplerTransform. The vec3 overloads use the projective lookup, which
// divides by the third component.
constexpr const char* kFragmentTemplate =
    "<EXT> varying highp vec2 v_dest_coord; uniform highp vec4 u_rect; <DECL>"
    " mediump vec4 sampleRaw(IPSampler2D sampler, highp vec2 coord) { mediump vec4 res; res = "
    "texture2D(sampler.unit, coord, sampler.bias); return res; }"
    " mediump vec4 sampleRaw(IPSampler2D sampler, highp vec3 coord) { mediump vec4 res; res = "
    "texture2DProj(sampler.unit, coord, sampler.bias); return res; }"
    " mediump vec4 sample(IPSampler2D sampler, highp vec2 coord) { mediump vec4 res; res = "
    "texture2D(sampler.unit, samplerTransform(sampler, coord), sampler.bias); return res; }"
    " mediump vec4 sample(IPSampler2D sampler, highp vec3 coord) { mediump vec4 res; res = "
    "texture2DProj(sampler.unit, samplerTransform(sampler, coord), sampler.bias); return res; }"
    " <FRAGINCL> void main(void) { vec4 result; <COMP> gl_FragColor.rgba = result.<OSWIZZLE>; }";

// Answers null both for a missing key and for a value of another type, so a parameter of the wrong
// type counts as not given. The pointer leads into the map and is good only as long as the map is
// unchanged.
template <typename T> const T* parameter(const IPRenderParameters& parameters, const char* key) {
    auto it = parameters.find(key);
    return it == parameters.end() ? nullptr : std::get_if<T>(&it->second);
}

bool boolParameter(const IPRenderParameters& parameters, const char* key) {
    auto it = parameters.find(key);
    if (it == parameters.end()) {
        return false;
    }
    if (const bool* b = std::get_if<bool>(&it->second)) {
        return *b;
    }
    if (const std::int64_t* i = std::get_if<std::int64_t>(&it->second)) {
        return *i != 0;
    }
    // Any other type counts as false, a double of 1.0 included.
    return false;
}

std::optional<std::int64_t> integerParameter(const IPRenderParameters& parameters, const char* key) {
    auto it = parameters.find(key);
    if (it == parameters.end()) {
        return std::nullopt;
    }
    if (const std::int64_t* i = std::get_if<std::int64_t>(&it->second)) {
        return *i;
    }
    if (const double* d = std::get_if<double>(&it->second)) {
        // The fraction is cut off, so 2.9 becomes 2.
        return static_cast<std::int64_t>(*d);
    }
    if (const bool* b = std::get_if<bool>(&it->second)) {
        return *b ? 1 : 0;
    }
    return std::nullopt;
}

// Undoes what a render leaves behind on every way out, a raised exception included.
class RenderCleanup {
public:
    RenderCleanup() = default;
    // A copy would unset the same drawable a second time.
    RenderCleanup(const RenderCleanup&) = delete;
    RenderCleanup& operator=(const RenderCleanup&) = delete;
    ~RenderCleanup() {
        // Either member may still be null, when the scope is left before the drawable or the
        // command was handed over. The tile command outlives the render, so its textures and
        // uniforms are taken off here and do not carry over into the next one.
        if (command_) {
            command_->removeAllTextures();
            command_->removeAllUniforms();
        }
        if (drawable_) {
            drawable_->unset();
        }
    }
    void setDrawable(std::shared_ptr<IPOpenGLDrawable> drawable) { drawable_ = std::move(drawable); }
    void setCommand(GLDrawCommandRef command) { command_ = std::move(command); }
    // Unsets the drawable now, not at the end of the scope.
    void unsetDrawable() {
        if (drawable_) {
            drawable_->unset();
            // Dropping the pointer keeps the destructor from unsetting the drawable again.
            drawable_.reset();
        }
    }

private:
    std::shared_ptr<IPOpenGLDrawable> drawable_;
    GLDrawCommandRef command_;
};

} // namespace

std::string IPOpenGLContext::tileVertexShader() {
    return withDefines(kVertexTemplate);
}

std::string IPOpenGLContext::commonShaderDefs() {
    return withDefines(kDefinitions);
}

std::string IPOpenGLContext::tileFragmentShader() {
    // The default precision has to stand before the first float declaration of the template, and
    // fragment shaders in GLSL ES have none for float by themselves.
    return "precision highp float; " + withDefines(kFragmentTemplate);
}

std::string IPOpenGLContext::_rewriteKernelSource(const std::string& source) {
    // Matches only a lone u or v with one plain identifier in the parentheses: v(dest_coord)
    // becomes v_dest_coord, while uv(x) and u(a.b) stay as they are. The patterns are static, so
    // they are compiled once.
    static const std::regex accessor(R"(\b(u|v)\s*\(\s*(\w+)\s*\))");
    static const std::regex sampler(R"(\b(s)\s*\(\s*(\w+)\s*\))");
    // The u and v pass runs first and the s pass works on its result, so u(gain) * s(img) ends as
    // u_gain * img. Sampler names lose the accessor without gaining a prefix, which matches how
    // programForKernel declares them.
    return std::regex_replace(std::regex_replace(source, accessor, "$1_$2"), sampler, "$2");
}

// A kernel with ID "blur", no swizzle and one 2-D sampler "image" with the hint "rect2D" gives
// "blurdefault:image,2,rect2D". The source text is not part of the key, so kernels with different
// sources need different IDs to get programs of their own.
std::string IPOpenGLContext::_signatureFromKernel(const IPKernel& kernel, const IPRenderParameters&) const {
    std::string key = kernel.kernelID();
    key += kernel.outputSwizzle().empty() ? "default" : kernel.outputSwizzle();
    for (const IPKernelSampler& sampler : kernel.samplers()) {
        std::string hints;
        for (const std::string& hint : sampler.hints) {
            hints += hint;
        }
        key += ex_format(":%s,%d,%s", sampler.name.c_str(), static_cast<int>(sampler.dimension), hints.c_str());
    }
    return key;
}

GLProgramRef IPOpenGLContext::programForKernel(const IPKernel& kernel, const IPRenderParameters& parameters,
                                               fnd::Error* error) {
    const std::string key = _signatureFromKernel(kernel, parameters);
    // A hit returns at once and leaves `error` untouched.
    if (auto it = programs_.find(key); it != programs_.end()) {
        return it->second;
    }

    std::string samplerDeclarations;
    for (const IPKernelSampler& sampler : kernel.samplers()) {
        const bool rect = std::find(sampler.hints.begin(), sampler.hints.end(), "rect2D") != sampler.hints.end();
        // The hint counts only for dimension 2. Dimension 3 ignores it, and every other dimension
        // is declared as the plain 2-D structure.
        const char* type = sampler.dimension == 3             ? "IPSampler3D"
                           : (sampler.dimension == 2 && rect) ? "IPSampler2DRect"
                                                              : "IPSampler2D";
        samplerDeclarations += ex_format("uniform %s %s;\n", type, sampler.name.c_str());
    }
    std::string variableDeclarations;
    auto declare = [&](const std::vector<IPKernelVariable>& variables, const char* qualifier, const char* prefix) {
        for (const IPKernelVariable& var : variables) {
            const char* type = IPDataTypeGetInfo(var.type).name;
            // A repeated variable becomes separate variables instead of an array: "w" repeated 2
            // by 2 as a uniform gives u_w_0_0, u_w_0_1, u_w_1_0 and u_w_1_1. renderRect sets them
            // under names from ip_stringWithRepeatSuffix, so the two spellings must agree. The
            // repeat count takes precedence over an array size.
            if (var.repeatCount) {
                for (std::uint32_t a = 0; a < var.repeatCount->i; ++a) {
                    for (std::uint32_t b = 0; b < var.repeatCount->j; ++b) {
                        variableDeclarations +=
                            ex_format("%s %s %s%s_%d_%d;\n", qualifier, type, prefix, var.name.c_str(), int(a), int(b));
                    }
                }
            } else {
                // An array size of 4 turns "w" into u_w[4], and no array size leaves the name
                // bare.
                const std::string suffix =
                    var.arraySize ? ex_format("[%ld]", static_cast<long>(*var.arraySize)) : std::string();
                variableDeclarations +=
                    ex_format("%s %s %s%s%s;\n", qualifier, type, prefix, var.name.c_str(), suffix.c_str());
            }
        }
    };
    // The prefixes are the ones _rewriteKernelSource produces from u(x) and v(x), and the ones
    // setUniformValue puts before a name.
    declare(kernel.uniformVariables(), "uniform", "u_");
    declare(kernel.varyingVariables(), "varying", "v_");

    const std::string varyingComputation =
        kernel.varyingComputationSource() ? _rewriteKernelSource(*kernel.varyingComputationSource()) + "\n" : "";
    // The shared include goes into both shaders, ahead of the include meant for one stage, so
    // stage code can use what it defines.
    const std::string sharedInclude = kernel.includedSource() ? *kernel.includedSource() + "\n" : "";
    std::string vertexInclude = sharedInclude;
    if (kernel.includedVertexSource()) {
        vertexInclude += *kernel.includedVertexSource() + "\n";
    }
    std::string fragmentInclude = sharedInclude;
    if (kernel.includedFragmentSource()) {
        fragmentInclude += *kernel.includedFragmentSource() + "\n";
    }
    // One declaration block serves both shaders, which keeps the types of uniforms and varyings
    // equal on the two sides, as linking demands. It already uses GLSL names and is pasted without
    // rewriting.
    const std::string declarations =
        commonShaderDefs() + "\n" + samplerDeclarations + "\n" + variableDeclarations + "\n";

    std::string vertexSource = tileVertexShader();
    // Each replacement scans the text pasted before it too, so a placeholder inside declarations
    // or kernel code would be replaced as well.
    IPReplaceAll(vertexSource, "<DECL>", declarations);
    IPReplaceAll(vertexSource, "<COMP>", varyingComputation);
    IPReplaceAll(vertexSource, "<VERTINCL>", _rewriteKernelSource(vertexInclude));
    EXLogVerbose("vertex source: %s", vertexSource.c_str());

    auto program = allocator_->newProgram();
    auto vertexShader = allocator_->newVertexShader();
    auto fragmentShader = allocator_->newFragmentShader();
    // Collected locally first, because the log lines need the text even when the caller passed no
    // `error`.
    fnd::Error failure;
    vertexShader->setSource(vertexSource);
    if (!vertexShader->compile(&failure)) {
        EXLogError("Vertex shader compilation error: %s", failure.description().c_str());
        fnd::setError(error, failure);
        return nullptr;
    }

    std::string fragmentSource;
    // GLSL ES wants #extension lines ahead of all other code, so they go before the body, which
    // opens with the precision statement.
    for (const std::string& extension : kernel.requiredExtensions()) {
        fragmentSource += ex_format("#extension %s : require\n", extension.c_str());
    }
    std::string body = tileFragmentShader();
    // Emptied, since this place comes after the precision statement and the extension lines are
    // already in front.
    IPReplaceAll(body, "<EXT>", "");
    IPReplaceAll(body, "<DECL>", declarations);
    IPReplaceAll(body, "<COMP>", _rewriteKernelSource(kernel.source()));
    IPReplaceAll(body, "<FRAGINCL>", _rewriteKernelSource(fragmentInclude));
    // The swizzle picks the components of result: "bgra" writes result.bgra into
    // gl_FragColor.rgba, which swaps red and blue.
    IPReplaceAll(body, "<OSWIZZLE>", kernel.outputSwizzle().empty() ? "rgba" : kernel.outputSwizzle());
    fragmentSource += body;
    EXLogVerbose("fragment source: %s", fragmentSource.c_str());
    fragmentShader->setSource(fragmentSource);
    if (!fragmentShader->compile(&failure)) {
        EXLogError("Fragment shader compilation error: %s", failure.description().c_str());
        fnd::setError(error, failure);
        return nullptr;
    }

    program->attachShader(vertexShader);
    program->attachShader(fragmentShader);
    // A location binding takes effect only at the next link, so this has to come before link.
    program->bindAttributeLocation(0, "a_position");
    if (!program->link(&failure)) {
        EXLogError("Could not link program error: %s", failure.description().c_str());
        fnd::setError(error, failure);
        return nullptr;
    }
    // Stored only after a successful link, so a kernel that fails is compiled again at every
    // request.
    programs_[key] = program;
    return program;
}

GLDrawCommandRef IPOpenGLContext::createUnitRectDrawCommand() {
    // Strip order: (0,0), (1,0), (0,1), (1,1). The two triangles share the edge between the second
    // and third corner, and another order would leave part of the square uncovered.
    static const float kUnitSquare[] = {0, 0, 1, 0, 0, 1, 1, 1};
    auto command = GLDrawCommand::drawCommand();
    command->setMode(GL_TRIANGLE_STRIP);
    command->setFirstElement(0);
    command->setElementCount(4);
    auto buffer = allocator_->newBuffer();
    buffer->loadData(kUnitSquare, sizeof(kUnitSquare), GL_STATIC_DRAW, GL_ARRAY_BUFFER);
    // Two tightly packed floats per vertex. The shader reads a vec4, for which GL fills in z = 0
    // and w = 1.
    command->setAttributeBuffer(buffer, 2, GL_FLOAT, false, 0, 0, "a_position");
    return command;
}

void IPOpenGLContext::setUniformValue(const IPRenderParameter& value, const std::string& name, GLDrawCommand& command) {
    const std::string uniform = "u_" + name;
    // A GLValueRef that is null matches no branch and ends in the raise, as do flags, plain
    // numbers and samplers.
    if (const GLValueRef* gl = std::get_if<GLValueRef>(&value); gl && *gl) {
        command.setUniform(*gl, uniform);
    } else if (const IPValue* single = std::get_if<IPValue>(&value)) {
        command.setUniform(gl_GLValue(*single), uniform);
    } else if (const std::vector<IPValue>* array = std::get_if<std::vector<IPValue>>(&value)) {
        command.setUniform(gl_GLValue(*array), uniform);
    } else {
        IPRaise(fnd::kInvalidArgumentException, kKernelsYes);
    }
}

void IPOpenGLContext::setSampler(const IPSampler& sampler, const std::string& name, std::int32_t textureIndex,
                                 GLDrawCommand& command) {
    // Only an image that already is a GL texture can be sampled here; an image of another type
    // raises just as a null texture does.
    GLTextureRef texture = sampler.image()->type() == IPImageTypeGLTexture ? sampler.image()->GLTexture() : nullptr;
    if (!texture) {
        IPRaise(fnd::kInternalInconsistencyException, "texture == ((void *)0)");
    }
    // Mode 0 is the only one accepted, and it is carried out as GL_CLAMP_TO_EDGE below.
    if (sampler.wrapMode() != 0) {
        IPRaise(fnd::kGenericException, "1");
    }
    GLenum magFilter = 0;
    switch (sampler.magFilter()) {
    case 0:
        magFilter = GL_NEAREST;
        break;
    case 1:
        magFilter = GL_LINEAR;
        break;
    default:
        IPRaise(fnd::kGenericException, "1");
    }
    // Indexed by the minification filter, then by the mipmap filter, where 0 means no mipmaps:
    // filters 1 and 2 give GL_LINEAR_MIPMAP_LINEAR.
    static const GLenum kMinFilters[2][3] = {
        {GL_NEAREST, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST_MIPMAP_LINEAR},
        {GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR},
    };
    // Must come before the table lookup, which would otherwise read outside the array.
    if (sampler.minFilter() < 0 || sampler.minFilter() > 1 || sampler.mipmapFilter() < 0 ||
        sampler.mipmapFilter() > 2) {
        IPRaise(fnd::kGenericException, "1");
    }
    texture->setMagFilter(magFilter, kMinFilters[sampler.minFilter()][sampler.mipmapFilter()]);
    command.setTexture(texture, GL_TEXTURE0 + static_cast<GLenum>(textureIndex));
    // The uniform holds the plain unit number, not the GL enum: index 2 binds GL_TEXTURE2 and sets
    // the value 2.
    command.setUniform(GLValue::valueWithInt(textureIndex), name + ".unit");
    texture->setWrapMode(GL_CLAMP_TO_EDGE);
    switch (sampler.image()->dimension()) {
    case 2: {
        const gfx::AffineTransform& t = sampler.transform();
        const gfx::Rect& tile = sampler.tile();
        // Column by column, as GLSL reads a mat3: the translation is the third column, so the
        // shader's transform * vec3(x, y, 1) gives x' = a*x + c*y + tx.
        const float matrix[9] = {float(t.a), float(t.b), 0, float(t.c), float(t.d), 0, float(t.tx), float(t.ty), 1};
        // The shader computes y as flip.x + flip.y * y. A flipped sampler keeps its y, and one
        // that is not flipped gets 1 - y, so 0.25 becomes 0.75.
        command.setUniform(sampler.flipped() ? GLValue::vectorWithFloats(0.0f, 1.0f)
                                             : GLValue::vectorWithFloats(1.0f, -1.0f),
                           name + ".flip");
        command.setUniform(GLValue::matrixWithFloats(matrix, 3), name + ".transform");
        command.setUniform(
            GLValue::vectorWithFloats(float(tile.x()), float(tile.y()), float(tile.width()), float(tile.height())),
            name + ".tile");
        // Reciprocal of the tile size, so that the shader multiplies instead of dividing: in a
        // tile 200 wide that starts at 0, x = 50 becomes 50 * 0.005 = 0.25. The tile needs a width
        // and height other than zero.
        command.setUniform(GLValue::vectorWithFloats(float(1.0 / tile.width()), float(1.0 / tile.height())),
                           name + ".isize");
        command.setUniform(GLValue::valueWithFloat(sampler.mipmapBias()), name + ".bias");
        break;
    }
    case 3: {
        const IPDouble3 size = sampler.image()->size();
        command.setUniform(GLValue::vectorWithFloats(float(1.0 / size[0]), float(1.0 / size[1]), float(1.0 / size[2])),
                           name + ".isize");
        break;
    }
    default:
        IPRaise("Not implemented", "1");
    }
}

bool IPOpenGLContext::_hasAlphaForBlackClamping(const GLTexture& texture) {
    return texture.format() == GL_RGBA || texture.format() == GL_LUMINANCE_ALPHA;
}

// Built at the first kernel render and not in the constructor, because loading the buffer needs a
// current GL context. Later renders reuse it.
void IPOpenGLContext::prepareTileCommand() {
    if (!tileCommand_) {
        tileCommand_ = createUnitRectDrawCommand();
    }
}

std::vector<gfx::Rect> IPOpenGLContext::_tileRectsForRect(const gfx::Rect& rect, std::int64_t renderingPriority) {
    std::vector<gfx::Rect> pieces;
    // Without priority 1 the rectangle goes through whole, even when it is empty.
    if (renderingPriority != 1) {
        pieces.push_back(rect);
        return pieces;
    }
    constexpr double step = 512;
    const auto width = static_cast<std::int64_t>(rect.width());
    const auto height = static_cast<std::int64_t>(rect.height());
    if (height < 1) {
        return pieces;
    }
    // Rounds up to whole pieces. A rectangle of 1000 x 600 gives 2 columns and 2 rows: widths 512
    // and 488, heights 512 and 88. A width below 1 gives no columns and so no pieces.
    const std::int64_t columns = (width + 511) / 512;
    const std::int64_t rows = (height + 511) / 512;
    for (std::int64_t r = 0; r < rows; ++r) {
        const double y = rect.y() + double(r) * step;
        // The last row and column are cut to what remains, so no piece reaches past the rectangle.
        const double h = std::min(rect.y() + rect.height() - y, step);
        for (std::int64_t c = 0; c < columns; ++c) {
            const double x = rect.x() + double(c) * step;
            const double w = std::min(rect.x() + rect.width() - x, step);
            pieces.emplace_back(x, y, w, h);
        }
    }
    return pieces;
}

// Works in a fixed order: read the parameters, get the program, set the target, clear, fill the
// shared command, draw the pieces, unset the target, then make mipmaps and wait if asked. From the
// target being set onwards, RenderCleanup covers every exit.
bool IPOpenGLContext::renderRect(const gfx::Rect& rect, const IPKernelRef& kernel, const IPRenderParameters& parameters,
                                 fnd::Error* error) {
    const auto* drawableParameter = parameter<std::shared_ptr<IPOpenGLDrawable>>(parameters, kIPRenderDrawable);
    const std::shared_ptr<IPOpenGLDrawable> drawable = drawableParameter ? *drawableParameter : nullptr;
    const bool renderToCurrentGL = boolParameter(parameters, kIPRenderCurrentGLContext);
    // A kernel that reads the framebuffer needs the pixels already there, so it turns clearing off
    // whatever the parameters say.
    const bool skipClear = boolParameter(parameters, kIPRenderSkipClear) || (kernel && kernel->readsFramebuffer());
    const auto* transformParameter = parameter<gfx::AffineTransform>(parameters, kIPRenderTransform);
    const gfx::AffineTransform transform = transformParameter ? *transformParameter : gfx::AffineTransform();
    const bool flipVertically = boolParameter(parameters, kIPRenderFlipVertically);
    const bool generateMipmaps = boolParameter(parameters, kIPRenderGenerateMipmaps);
    const bool waitForCompletion = boolParameter(parameters, kIPRenderWaitForCompletion);
    // The parameter wins over the context's own renderingPriority().
    const std::int64_t priority =
        integerParameter(parameters, kIPRenderRenderingPriority).value_or(renderingPriority());
    if (generateMipmaps && !drawable) {
        IPRaise(fnd::kInvalidArgumentException, "generateMipmaps == __objc_yes && drawable == ((void *)0)");
    }
    const std::int64_t blendMode = integerParameter(parameters, kIPRenderBlendMode).value_or(0);
    // The default 15 sets all four bits and so writes every channel.
    const std::int64_t colorMask = integerParameter(parameters, kIPRenderColorMask).value_or(15);
    // Some target must be named. If both are given, the drawable is the one that gets set.
    if (!drawable && !renderToCurrentGL) {
        IPRaise(fnd::kInvalidArgumentException, "renderToCurrentGL == __objc_no");
    }

    // The program comes first: a kernel that does not compile leaves the target as it was.
    GLProgramRef program;
    if (kernel) {
        program = programForKernel(*kernel, parameters, error);
        if (!program) {
            EXLogError("No program for kernel, cannot render");
            return false;
        }
    }

    RenderCleanup cleanup;
    if (drawable) {
        drawable->set();
        // Handed over only after set() has returned, so unset() is never called for a set() that
        // raised.
        cleanup.setDrawable(drawable);
    }
    gfx::Rect tileRect;
    if (drawable) {
        // The tile is the whole texture unless the parameters give a size or an offset. When
        // rendering into the bound framebuffer there is no texture to ask, so "tileSize" has to
        // supply the size.
        tileRect.size = {double(drawable->texture()->width()), double(drawable->texture()->height())};
    }
    if (const auto* offset = parameter<gfx::Point>(parameters, kIPRenderTileOffset)) {
        tileRect.origin = *offset;
    }
    if (const auto* size = parameter<gfx::Size>(parameters, kIPRenderTileSize)) {
        tileRect.size = *size;
    }
    // The projection below divides by both sides.
    if (tileRect.size.width == 0.0 || tileRect.size.height == 0.0) {
        IPRaise(fnd::kInvalidArgumentException, "tileRect.size.width == 0.0 || tileRect.size.height == 0.0");
    }

    const auto tw = static_cast<std::uint32_t>(tileRect.size.width);
    const auto th = static_cast<std::uint32_t>(tileRect.size.height);
    // Maps 0..tw and 0..th onto -1..1. With a tile of 200 x 100, x = 50 gives 50 * 0.01 - 1 =
    // -0.5, and y = 25 gives -0.5, or 0.5 when flipped. The sign of the scale and the last-column
    // offset must change together, or the picture leaves the viewport.
    const float sy = flipVertically ? -2.0f / float(th) : 2.0f / float(th);
    const float projection[16] = {
        2.0f / float(tw), 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, -1, flipVertically ? 1.0f : -1.0f, 0, 1};
    // The 2-D transform as a 4 x 4 matrix in column order, with the translation in the last
    // column. It acts on positions from which the tile offset has already been subtracted.
    const float transformMatrix[16] = {
        float(transform.a),  float(transform.b),  0, 0, float(transform.c), float(transform.d), 0, 0, 0, 0, 1, 0,
        float(transform.tx), float(transform.ty), 0, 1};

    // The viewport stays at the origin, and the offset moves the content instead: with
    // "tileOffset" (512, 0), destination x = 600 lands on pixel column 88.
    glViewport(0, 0, GLsizei(tw), GLsizei(th));
    // From bit 8 down to bit 1: red, green, blue, alpha, so 14 protects alpha. Set ahead of
    // glClear because the clear obeys the mask too.
    glColorMask((colorMask & 8) != 0, (colorMask & 4) != 0, (colorMask & 2) != 0, (colorMask & 1) != 0);
    if (!skipClear) {
        const IPValue* clear = parameter<IPValue>(parameters, kIPRenderClearColor);
        // A clear colour of any type but float4 is ignored, and the target is cleared to opaque
        // black.
        if (clear && clear->type() == IPDataTypeFloat4) {
            const ip::float4 c = clear->float4Value();
            glClearColor(c.x, c.y, c.z, c.w);
        } else {
            glClearColor(0, 0, 0, 1);
        }
        glClear(GL_COLOR_BUFFER_BIT);
    }
    if (blendMode != 0) {
        IPRaise(fnd::kInternalInconsistencyException, "1");
    }
    // Blending switched on by earlier GL code would otherwise still apply to this draw.
    glDisable(GL_BLEND);

    if (kernel) {
        prepareTileCommand();
        GLDrawCommand& command = *tileCommand_;
        cleanup.setCommand(tileCommand_);
        // The command is shared between renders and reachable through tileCommand(), so it is
        // emptied before use as well as after.
        command.removeAllTextures();
        command.removeAllUniforms();
        command.setProgram(program);
        command.setUniform(GLValue::matrixWithFloats(projection, 4), "u_projection_matrix");
        command.setUniform(GLValue::matrixWithFloats(transformMatrix, 4), "u_transform_matrix");

        for (const IPKernelVariable& var : kernel->uniformVariables()) {
            auto given = parameters.find(var.name);
            IPRenderParameter value;
            // An empty parameter counts as not given and falls back to the kernel's default. A
            // uniform with neither a value nor a default raises.
            if (given != parameters.end() && !std::holds_alternative<std::monostate>(given->second)) {
                value = given->second;
            } else if (var.arraySize && var.defaultValues) {
                value = *var.defaultValues;
            } else if (!var.arraySize && var.defaultValue) {
                value = *var.defaultValue;
            } else {
                IPRaise(fnd::kInvalidArgumentException, "value == ((void *)0)");
            }
            if (var.repeatCount) {
                for (std::uint32_t a = 0; a < var.repeatCount->i; ++a) {
                    for (std::uint32_t b = 0; b < var.repeatCount->j; ++b) {
                        // All repetitions receive the same value.
                        setUniformValue(value, ip_stringWithRepeatSuffix(var.name, a, b), command);
                    }
                }
            } else if (var.arraySize) {
                setUniformValue(value, var.name, command);
            } else {
                // The type is compared only for a single IPValue; a GLValue goes on as it is.
                if (const IPValue* single = std::get_if<IPValue>(&value); single && single->type() != var.type) {
                    IPRaise(fnd::kInvalidArgumentException,
                            "[value isKindOfClass:IPValue.class] && [(IPValue*)value type] != type");
                }
                setUniformValue(value, var.name, command);
            }
        }

        // Texture units follow the order of the kernel's sampler list, starting at 0.
        std::int32_t index = 0;
        for (const IPKernelSampler& description : kernel->samplers()) {
            const IPSamplerRef* sampler = parameter<IPSamplerRef>(parameters, description.name.c_str());
            if (!sampler || !*sampler) {
                IPRaise(fnd::kInvalidArgumentException, "![sampler isKindOfClass:[IPSampler class]]");
            }
            // The shader's structure type was chosen from the declared dimension, so an image of
            // another dimension cannot fill it.
            if ((*sampler)->image()->dimension() != description.dimension) {
                IPRaise(fnd::kInvalidArgumentException, "sampler.image.dimension != dim");
            }
            setSampler(**sampler, description.name, index++, command);
        }

        command.setUniform(GLValue::vectorWithFloats(float(tileRect.origin.x), float(tileRect.origin.y)),
                           "u_tile_offset");
        const std::vector<gfx::Rect> pieces = _tileRectsForRect(rect, priority);
        constexpr double step = 512;
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const gfx::Rect& piece = pieces[k];
            // The square is redrawn with a new u_rect for each piece, so destOrigin(),
            // destCenter() and destSize() in a kernel describe the piece, not the whole rectangle.
            command.setUniform(GLValue::vectorWithFloats(float(piece.x()), float(piece.y()), float(piece.width()),
                                                         float(piece.height())),
                               "u_rect");
            command.draw();
            // The last piece is left to the flush below: 4 pieces mean 3 calls of glFinish.
            if (k + 1 < pieces.size()) {
                // Short GPU batches: each full piece is finished before the next one starts.
                glFinish();
                // The pause of one millisecond follows a piece with at least one full side of 512.
                if (!(piece.width() < step && piece.height() < step)) {
                    std::this_thread::sleep_for(std::chrono::microseconds(1000));
                }
            }
        }
    }

    // Unset before the mipmaps are made, so that they are derived from the finished drawing while
    // the drawable is no longer the target.
    cleanup.unsetDrawable();
    glFlush();
    if (generateMipmaps) {
        generateMipmapsForDrawable(drawable, {});
        glFlush();
    }
    // glFlush only submits the work, while glFinish blocks until it is done, mipmaps included.
    if (waitForCompletion) {
        glFinish();
    }
    return true;
}
