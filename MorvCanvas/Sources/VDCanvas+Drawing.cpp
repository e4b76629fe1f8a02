// Registration of draw components: assembling each program from the shader templates by capability, compiling
// and linking it, and building the vertex data of its kind.
#include "VDCanvas+Drawing.h"

#include <algorithm>
#include <climits>
#include <exception>

#include "DictionaryAdditions.h"
#include "EXDebug.h"
#include "Foundation/Error.h"
#include "GLAllocator.h"
#include "GLBuffer.h"
#include "GLDrawCommand.h"
#include "GLES/Context.h"
#include "GLProgram.h"
#include "GLShader.h"
#include "VDCanvas.h"
#include "VDCanvasSharedGL.h"

namespace {

// Replaces every occurrence of a placeholder.
void replaceAll(std::string& text, const std::string& placeholder, const std::string& replacement) {
    // The search resumes after the inserted text, so a replacement that contains its own
    // placeholder is not expanded again and the loop ends. An empty replacement simply cuts the
    // placeholder out. The placeholder itself must not be empty, because an empty string is found
    // at every position.
    std::size_t position = 0;
    while ((position = text.find(placeholder, position)) != std::string::npos) {
        text.replace(position, placeholder.size(), replacement);
        position += replacement.size();
    }
}

bool hasBit(std::uint64_t capabilities, std::uint64_t bit) {
    return (capabilities & bit) != 0;
}

// A missing key and a value that is not a number both read as 0. For a grid, mode 0 means no
// counted lines and step 0 means a step too large to fit.
std::int64_t integerOption(const fnd::Dictionary& options, const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->second.isNumber() ? it->second.integerValue() : 0;
}

// Vertex-shader pieces of texture A ("a") or B ("b").
std::string vertexTextureDeclaration(const std::string& t) {
    // The varyings declared here must keep the same names, types and precision as those in
    // fragmentTextureDeclaration, or the two shaders will not link. Both build the names from the
    // same letter, so "a" gives v_texa and v_texa_mult.
    return "uniform highp mat3 u_tex" + t + "_matrix;\nvarying highp vec2 v_tex" + t + ";\nvarying highp vec4 v_tex" +
           t + "_mult;";
}
// The shader text reads v_tex, so it has to stand after the template's assignment to v_tex. The
// _mult varying packs two scaled copies of the transformed coordinate: xy holds it times 2 and zw
// holds it times 4.
std::string vertexTextureComputation(const std::string& t) {
    return "    v_tex" + t + " = (u_tex" + t + "_matrix * vec3(v_tex, 1.0)).xy;\n    v_tex" + t +
           "_mult = vec4(2.0 * v_tex" + t + ", 4.0 * v_tex" + t + ");";
}
std::string fragmentTextureDeclaration(const std::string& t) {
    return "uniform mediump sampler2D u_texture" + t + "_unit;\nvarying highp vec2 v_tex" + t +
           ";\nvarying highp vec4 v_tex" + t + "_mult;";
}

// One axis of a grid: the positions of its lines, before the far-edge clamp.
struct GridAxis {
    std::int64_t step = 0;    // effective step
    std::int64_t factor = 1;  // 5 for extended grids
    std::int64_t half = 0;    // factor div 2
    std::int64_t lines = 0;   // number of lines
    std::int64_t rounded = 0; // size truncated to whole steps
    // With edge set, lines includes two more than the counted ones, and VDGridLineVertices starts
    // on the near edge and clamps at the far one.
    bool edge = false;
};

// Size 100, mode 2, step 30 without edges gives 3 lines and rounded 90; with edges it gives 5
// lines. Mode 1 ignores the given step and counts one line whatever the size.
GridAxis gridAxis(std::int64_t size, std::int64_t mode, std::int64_t step, bool edge) {
    GridAxis axis;
    // Step 0 becomes INT_MAX, which avoids a division by zero and makes the count 0 for ordinary
    // sizes. If edge lines are also on, only the two borders remain: the second line lands far
    // outside and is clamped back. Negative steps are raised to 1.
    axis.step = mode == 1 ? 1 : (step == 0 ? INT_MAX : std::max<std::int64_t>(step, 1));
    axis.factor = mode == 3 ? 5 : 1;
    axis.half = axis.factor / 2;
    // The size is multiplied before the division, so an extended grid counts the steps that fit in
    // the whole fivefold extent: size 100 and step 30 give 500 / 30 = 16 lines, not 5 * 3 = 15.
    std::int64_t count = mode == 0 ? 0 : (mode == 1 ? 1 : (axis.factor * size) / axis.step);
    axis.lines = edge ? count + 2 : count;
    axis.rounded = (size / axis.step) * axis.step;
    axis.edge = edge;
    return axis;
}

// Failures are logged and not thrown, and linking is attempted even after a failed compile. The
// caller therefore keeps a program object whether or not it is usable, and one bad shader does not
// stop the registration of the components after it.
void compileAndLink(const GLProgramRef& program, const GLShaderRef& vertexShader, const GLShaderRef& fragmentShader,
                    const std::string& vertexSource, const std::string& fragmentSource) {
    fnd::Error error;
    vertexShader->setSource(vertexSource);
    if (!vertexShader->compile(&error)) {
        EXLogError("Vertex shader compilation error: %s", error.localizedDescription().c_str());
    }
    fragmentShader->setSource(fragmentSource);
    if (!fragmentShader->compile(&error)) {
        EXLogError("Fragment shader compilation error: %s", error.localizedDescription().c_str());
    }
    program->attachShader(vertexShader);
    program->attachShader(fragmentShader);
    // An attribute binding takes effect only at the next link, so this must stay before the link
    // call.
    program->bindAttributeLocation(0, "a_position");
    if (!program->link(&error)) {
        EXLogError("Could not link program error: %s", error.localizedDescription().c_str());
    }
}

// The program of a component: the one the canvases' share group keeps for these sources, compiled by the first canvas
// that asked for it; a canvas in a group of its own, or sources that do not compile or link, get a program of the
// canvas's own, whose errors are logged.
GLProgramRef programForSources(VDCanvas& canvas, const std::string& vertexSource, const std::string& fragmentSource) {
    auto& shared = VDCanvasSharedGL::instance();
    // The first test keeps two absent share groups from comparing equal, which would hand a shared
    // program to a canvas that shares with nobody.
    if (shared.shareGroup() && canvas.context() && canvas.context()->sharegroup() == shared.shareGroup()) {
        if (auto program = shared.program(vertexSource, fragmentSource)) {
            return program;
        }
    }
    GLAllocator& allocator = *canvas.allocator();
    auto program = allocator.newProgram();
    compileAndLink(program, allocator.newVertexShader(), allocator.newFragmentShader(), vertexSource, fragmentSource);
    return program;
}

// The unit square as a triangle strip, for both the position and the canvas coordinate of image and retina quads.
void setUnitQuad(const GLDrawCommandRef& command, GLAllocator& allocator) {
    // Four corners of two floats each. In strip order, (0,0), (1,0), (0,1) form the first triangle
    // and (1,1) closes the second across the shared diagonal; swapping corners would leave part of
    // the square uncovered.
    static const float kUnitSquare[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    command->setMode(GL_TRIANGLE_STRIP);
    command->setFirstElement(0);
    command->setElementCount(4);
    // Each attribute gets its own buffer with the same eight floats. Stride 0 and offset 0 mean
    // tightly packed pairs.
    for (const char* attribute : {"a_position", "a_tex"}) {
        auto buffer = allocator.newBuffer();
        buffer->loadData(kUnitSquare, sizeof(kUnitSquare), GL_STATIC_DRAW, GL_ARRAY_BUFFER);
        command->setAttributeBuffer(buffer, 2, GL_FLOAT, false, 0, 0, attribute);
    }
}

// Both placeholders are replaced even when neither texture bit is set; the empty text removes
// them, since a leftover marker would not compile as GLSL.
std::string retinaVertexSource(std::uint64_t capabilities) {
    std::string declarations, computations;
    if (hasBit(capabilities, VDDrawComponentCapabilityTextureA)) {
        declarations += vertexTextureDeclaration("a") + "\n";
        computations += vertexTextureComputation("a") + "\n";
    }
    if (hasBit(capabilities, VDDrawComponentCapabilityTextureB)) {
        declarations += vertexTextureDeclaration("b") + "\n";
        computations += vertexTextureComputation("b") + "\n";
    }
    std::string source = retinaVertexShaderTemplate();
    replaceAll(source, "<VTEXTURESDECL>", declarations);
    replaceAll(source, "<VTEXTURESCOMPUTE>", computations);
    return source;
}

// Each capability bit switches on a fixed piece of shader text, and an unset bit yields an empty
// string that erases its placeholder. The component's code may use a variable such as S, dD, V or
// B only if the matching bit is set, because otherwise nothing here declares it.
std::string retinaFragmentSource(std::uint64_t capabilities, const std::string& code) {
    auto piece = [&](std::uint64_t bit, const std::string& text) { return hasBit(capabilities, bit) ? text : ""; };
    std::string fragSel =
        piece(VDDrawComponentCapabilitySelectionMask, "    lowp float S = texture2D(u_mask_unit, v_tex).r;");
    // Forward differences: two neighbouring samples minus the centre sample T, doubled and scaled
    // by u_stop_distance. The piece does not declare T, so its placeholder has to come after T in
    // the template.
    std::string derivVars = piece(VDDrawComponentCapabilityDistanceGradient,
                                  "    highp float Tx = texture2D(u_retina_unit, v_tex_dx).r;\n"
                                  "    highp float Ty = texture2D(u_retina_unit, v_tex_dy).r;\n"
                                  "    highp vec2 dD = 2.0 * (vec2(Tx, Ty) - T) * u_stop_distance;");
    std::string texturesDecl;
    if (hasBit(capabilities, VDDrawComponentCapabilityTextureA)) {
        texturesDecl += fragmentTextureDeclaration("a") + "\n";
    }
    if (hasBit(capabilities, VDDrawComponentCapabilityTextureB)) {
        texturesDecl += fragmentTextureDeclaration("b") + "\n";
    }
    std::string vignetteDecl = piece(VDDrawComponentCapabilityVignette, "uniform lowp vec4 u_vignette_color;");
    // V grows with the squared distance from the centre. For v_tex in the unit square it is 0 in
    // the middle, 2 * 0.25 = 0.5 at the middle of a side and 2 * 0.5 = 1 in a corner, so the cap
    // of 1.5 matters only outside the square.
    std::string vignetteDecay = piece(VDDrawComponentCapabilityVignette,
                                      "    highp vec2 vignetteOffset = v_tex - vec2(0.5, 0.5);\n"
                                      "    highp float V = min(1.5, 2.0 * dot(vignetteOffset, vignetteOffset));");
    std::string borderDecl = piece(VDDrawComponentCapabilityBorder,
                                   "uniform lowp vec4 u_border_color;\nuniform mediump float u_border_width;");
    // This reads D, v_dx, linstep and u_stop_distance, which the piece does not declare, so they
    // must be in scope where the template puts it.
    std::string borderCompute =
        piece(VDDrawComponentCapabilityBorder,
              "    highp float B = 1.0 - linstep(-v_dx, v_dx, D - u_border_width * u_stop_distance);");
    std::string lightDecl = piece(VDDrawComponentCapabilityLightDirection, "uniform mediump vec4 u_light_direction;");
    // These pieces share one placeholder, so each ends with its own newline to keep the
    // declarations on separate lines.
    std::string otherUniforms;
    otherUniforms += piece(VDDrawComponentCapabilityFractalWeights, "uniform mediump vec3 u_fractal_weights;\n");
    otherUniforms += piece(VDDrawComponentCapabilityPenParameters,
                           "uniform lowp float u_paper_pattern_intensity;\nuniform mediump vec4 u_pen_params;\n");
    otherUniforms +=
        piece(VDDrawComponentCapabilityLetterpressParameters, "uniform mediump vec4 u_letterpress_params;\n");
    otherUniforms += piece(VDDrawComponentCapabilityShadowParameters, "uniform mediump vec4 u_shadow_params;\n");
    otherUniforms += piece(VDDrawComponentCapabilityGenericParameters, "uniform mediump vec4 u_generic_params;\n");

    std::string source = retinaFragmentShaderTemplate();
    if (hasBit(capabilities, VDDrawComponentCapabilityStandardDerivatives)) {
        // GLSL wants extension directives ahead of any ordinary code, so the line goes in front of
        // the whole source and not into a placeholder.
        source = "#extension GL_OES_standard_derivatives : enable\n" + source;
    }
    // The component's code goes in first, so that placeholders written inside it are filled as well.
    replaceAll(source, "<FRAGCOLOR>", code);
    replaceAll(source, "<FRAGSEL>", fragSel);
    replaceAll(source, "<DERIVVARS>", derivVars);
    replaceAll(source, "<FTEXTURESDECL>", texturesDecl);
    replaceAll(source, "<FVIGNETDECL>", vignetteDecl);
    replaceAll(source, "<FVIGNETDECAY>", vignetteDecay);
    replaceAll(source, "<FBORDERDECL>", borderDecl);
    replaceAll(source, "<FBORDERCOMPUTE>", borderCompute);
    replaceAll(source, "<FLIGHTDECL>", lightDecl);
    replaceAll(source, "<FOTHERUNIFORMS>", otherUniforms);
    // The utilities go in last, so the component's code may ask for them too, but any other
    // placeholder inside the utilities text would stay unfilled.
    replaceAll(source, "<FUTILITIES>", fragmentShaderUtilities());
    return source;
}

std::string fragmentSourceWithUtilities(std::string source) {
    replaceAll(source, "<FUTILITIES>", fragmentShaderUtilities());
    return source;
}

} // namespace

// Returns two endpoints per line as x, y pairs, so four floats for each line, vertical lines
// first. An axis without lines adds nothing, and the result may be empty.
std::vector<float> VDGridLineVertices(std::int64_t width, std::int64_t height, const fnd::Dictionary& options) {
    const std::int64_t W = width, H = height;
    GridAxis x = gridAxis(W, integerOption(options, VDDrawComponentOptionModeX),
                          integerOption(options, VDDrawComponentOptionStepX),
                          ex_numberBoolForKey(options, VDDrawComponentOptionEdgeX));
    GridAxis y = gridAxis(H, integerOption(options, VDDrawComponentOptionModeY),
                          integerOption(options, VDDrawComponentOptionStepY),
                          ex_numberBoolForKey(options, VDDrawComponentOptionEdgeY));
    std::vector<float> vertices;
    // A negative size can give a negative line count; the lower bound of 0 stops the cast from
    // turning it into a huge reservation.
    vertices.reserve(std::size_t(4 * std::max<std::int64_t>(0, x.lines + y.lines)));
    // Vertical lines start one step in from the left edge, or on it with edge lines; every line spans the
    // grid's vertical extent.
    for (std::int64_t i = 0; i < x.lines; ++i) {
        // Width 100, mode 2, step 30 gives 30, 60, 90. In mode 3 the start moves left by 2 * 90 to
        // -150 and 16 lines run up to 300. Shifting by the rounded size, not by 100, keeps the
        // extended lines on the same multiples of the step as the plain grid.
        std::int64_t position = (x.edge ? 0 : x.step) - x.half * x.rounded + i * x.step;
        // In mode 2 with edges, step 30 gives 0, 30, 60, 90 and 120, the last pulled back to 100.
        // A step that divides the width, such as 25, puts the last two lines on the same spot.
        if (x.edge && position > W) {
            position = W;
        }
        float fx = float(position);
        // The extent comes from the other axis: a plain y axis spans 0 to H, an extended one -2H
        // to 3H.
        vertices.insert(vertices.end(), {fx, float(-y.half * H), fx, float((y.factor - y.half) * H)});
    }
    // Horizontal lines are counted down from the edge at y = H.
    for (std::int64_t j = 0; j < y.lines; ++j) {
        // Height 100, mode 2, step 30 gives 70, 40, 10; with edges it gives 100, 70, 40, 10 and
        // -20, which is clamped to 0. Any remainder of the division is thus left at y = 0.
        std::int64_t position = H - (y.edge ? 0 : y.step) + y.half * y.rounded - j * y.step;
        if (y.edge && position < 0) {
            position = 0;
        }
        float fy = float(position);
        vertices.insert(vertices.end(), {float(-x.half * W), fy, float((x.factor - x.half) * W), fy});
    }
    return vertices;
}

void registerDrawComponentWithName(VDCanvas& canvas, const std::string& name, std::uint64_t capabilities,
                                   const std::optional<std::string>& fragmentCode) {
    // Without code the key stays absent, so a retina component registered this way is refused by
    // the overload below.
    fnd::Dictionary options;
    if (fragmentCode) {
        options[VDDrawComponentOptionFragmentCode] = *fragmentCode;
    }
    registerDrawComponentWithName(canvas, name, capabilities, options);
}

// Makes GL objects directly and does not switch contexts, so the canvas's context must already be
// current. registerDrawComponents takes care of that for the catalogue.
void registerDrawComponentWithName(VDCanvas& canvas, const std::string& name, std::uint64_t capabilities,
                                   const fnd::Dictionary& options) {
    std::optional<std::string> code;
    if (auto it = options.find(VDDrawComponentOptionFragmentCode); it != options.end() && it->second.isString()) {
        code = it->second.stringValue();
    }
    // A taken name is refused, not replaced, so preparing the same catalogue twice on one canvas
    // raises at the first repeated entry.
    if (canvas.drawComponents().contains(name)) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "self.drawComponents[name] != nil");
    }
    // Grid vertices are computed from the canvas size at this moment, so the size has to be set
    // before components are registered.
    if (canvas.width() == 0 || canvas.height() == 0) {
        throw fnd::Exception(fnd::kInternalInconsistencyException, "_width == 0 || _height == 0");
    }
    // The kind and the retina code are checked before any GL object is made, so that a refused registration
    // leaves nothing behind in the allocator.
    const bool isGrid = hasBit(capabilities, VDDrawComponentCapabilityGrid);
    const bool isImage = !isGrid && hasBit(capabilities, VDDrawComponentCapabilityImage);
    const bool isRetina = !isGrid && !isImage && hasBit(capabilities, VDDrawComponentCapabilityRetina);
    if (!isGrid && !isImage && !isRetina) {
        throw fnd::Exception(fnd::kInternalInconsistencyException, "1");
    }
    if (isRetina && !code) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "code == nil");
    }

    GLAllocator& allocator = *canvas.allocator();
    auto component = std::make_shared<VDDrawComponent>();
    auto command = GLDrawCommand::drawCommand();
    std::string vertexSource, fragmentSource;
    if (isGrid) {
        vertexSource = gridVertexShaderTemplate();
        fragmentSource = fragmentSourceWithUtilities(gridFragmentShaderTemplate());
    } else if (isImage) {
        vertexSource = imageVertexShaderTemplate();
        fragmentSource = fragmentSourceWithUtilities(imageFragmentShaderTemplate());
    } else {
        vertexSource = retinaVertexSource(capabilities);
        fragmentSource = retinaFragmentSource(capabilities, *code);
    }
    command->setProgram(programForSources(canvas, vertexSource, fragmentSource));

    if (isGrid) {
        std::vector<float> vertices =
            VDGridLineVertices(std::int64_t(canvas.width()), std::int64_t(canvas.height()), options);
        command->setMode(GL_LINES);
        command->setFirstElement(0);
        // Each vertex is two floats: 5 lines make 20 floats and 10 elements. A grid without lines
        // gets a count of 0.
        command->setElementCount(std::int32_t(vertices.size() / 2));
        auto buffer = allocator.newBuffer();
        buffer->loadData(vertices.data(), std::int64_t(vertices.size() * sizeof(float)), GL_STATIC_DRAW,
                         GL_ARRAY_BUFFER);
        command->setAttributeBuffer(buffer, 2, GL_FLOAT, false, 0, 0, "a_position");
    } else {
        setUnitQuad(command, allocator);
    }

    component->setDrawCommand(command);
    component->setCapabilities(capabilities);
    // The component enters the map only when complete, so an exception thrown earlier leaves the
    // name free.
    canvas.drawComponents()[name] = component;
}

// Needs the canvas's context to be current. An exception stops the loop, and entries registered
// before it stay in the canvas.
void _prepareDrawComponentsGL(VDCanvas& canvas) {
    for (const auto& entry : VDDrawComponentCatalogue()) {
        registerDrawComponentWithName(canvas, entry.name, entry.capabilities, entry.options);
    }
}

void prepareDrawComponents(VDCanvas& canvas) {
    // The context queue drops exceptions; a refused registration is carried back to the waiting caller.
    std::exception_ptr failure;
    canvas.performSyncOperationInContext([&canvas, &failure] {
        try {
            _prepareDrawComponentsGL(canvas);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) {
        // Rethrown outside the context operation, with its original type, so callers can catch the
        // same exceptions as on the direct path.
        std::rethrow_exception(failure);
    }
}

void registerDrawComponents(VDCanvas& canvas) {
    // The null test matters when no context is current: a canvas without a context would otherwise
    // match and run GL calls with none. If the context is already current, the work runs in place
    // and exceptions reach the caller directly.
    if (canvas.context() && gles::Context::currentContext() == canvas.context()) {
        _prepareDrawComponentsGL(canvas);
    } else {
        prepareDrawComponents(canvas);
    }
}
