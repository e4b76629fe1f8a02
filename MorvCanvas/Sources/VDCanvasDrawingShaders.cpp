// Shader templates and the catalogue of draw components with their fragment code. The programs are GLSL ES
// 1.00; a uniform that both stages of one program declare has the same precision in both.
#include "VDCanvas+Drawing.h"

std::string fragmentShaderUtilities() {
    return R"(lowp vec4 premultiply(lowp vec4 rgba) {
    return vec4(rgba.rgb * rgba.a, rgba.a);
}
)";
}

std::string gridVertexShaderTemplate() {
    return R"(attribute vec4 a_position;
uniform mat4 u_projection_matrix;
uniform mat4 u_modelview_matrix;

void main() {
    gl_Position = u_projection_matrix * u_modelview_matrix * a_position;
}
)";
}

std::string gridFragmentShaderTemplate() {
    return R"(precision mediump float;
uniform lowp vec4 u_grid_color;
<FUTILITIES>
void main() {
    gl_FragColor = premultiply(u_grid_color);
}
)";
}

std::string imageVertexShaderTemplate() {
    return R"(attribute vec4 a_position;
attribute vec2 a_tex;
uniform highp mat4 u_projection_matrix;
uniform highp mat4 u_modelview_matrix;
uniform highp mat3 u_tex_matrix;
uniform highp mat3 u_texa_matrix;
uniform highp vec4 u_relative_extent;
uniform highp vec2 u_size;
varying highp vec2 v_tex;
varying highp vec2 v_texa;
varying highp vec4 v_texa_mult;

void main() {
    v_tex = a_tex * u_relative_extent.zw + u_relative_extent.xy;
    v_tex.y = 1.0 - v_tex.y;
    v_tex = (u_tex_matrix * vec3(v_tex, 1.0)).xy;
    highp vec4 e = u_relative_extent * vec4(u_size, u_size);
    highp vec2 p = a_position.xy * e.zw + e.xy;
    gl_Position = u_projection_matrix * u_modelview_matrix * vec4(p, 0.0, 1.0);
    v_texa = (u_texa_matrix * vec3(v_tex, 1.0)).xy;
    v_texa_mult = vec4(2.0 * v_texa, 4.0 * v_texa);
}
)";
}

std::string imageFragmentShaderTemplate() {
    return R"(precision mediump float;
uniform mediump sampler2D u_texturea_unit;
varying highp vec2 v_texa;
<FUTILITIES>
void main() {
    gl_FragColor = premultiply(texture2D(u_texturea_unit, v_texa));
}
)";
}

std::string retinaVertexShaderTemplate() {
    return R"(attribute vec4 a_position;
attribute vec2 a_tex;
uniform highp mat4 u_projection_matrix;
uniform highp mat4 u_modelview_matrix;
uniform highp mat3 u_tex_matrix;
uniform highp vec4 u_relative_extent;
uniform highp vec2 u_size;
uniform highp float u_stop_distance;
uniform mediump float u_render_scale;
varying highp vec2 v_tex;
varying highp vec2 v_tex_dx;
varying highp vec2 v_tex_dy;
varying highp float v_dx;
<VTEXTURESDECL>
void main() {
    v_tex = a_tex * u_relative_extent.zw + u_relative_extent.xy;
    v_tex.y = 1.0 - v_tex.y;
    v_tex = (u_tex_matrix * vec3(v_tex, 1.0)).xy;
    v_tex_dx = v_tex + vec2(1.0 / u_size.x, 0.0);
    v_tex_dy = v_tex + vec2(0.0, 1.0 / u_size.y);
<VTEXTURESCOMPUTE>
    highp vec4 e = u_relative_extent * vec4(u_size, u_size);
    highp vec2 p = a_position.xy * e.zw + e.xy;
    gl_Position = u_projection_matrix * u_modelview_matrix * vec4(p, 0.0, 1.0);
    // Half a target pixel measured in canvas pixels, at most one stop distance.
    v_dx = 0.5 / length(u_modelview_matrix * vec4(1.0, 0.0, 0.0, 1.0) - u_modelview_matrix * vec4(0.0, 0.0, 0.0, 1.0));
    if (v_dx >= u_stop_distance) {
        v_dx = u_stop_distance;
    }
}
)";
}

std::string retinaFragmentShaderTemplate() {
    return R"(precision highp float;
varying highp vec2 v_tex;
varying highp vec2 v_tex_dx;
varying highp vec2 v_tex_dy;
varying highp float v_dx;
<FTEXTURESDECL>
<FVIGNETDECL>
<FBORDERDECL>
<FLIGHTDECL>
<FOTHERUNIFORMS>
uniform highp vec2 u_size;
uniform mediump sampler2D u_mask_unit;
uniform highp sampler2D u_retina_unit;
uniform highp float u_stop_distance;
uniform mediump float u_render_scale;
uniform lowp vec4 u_stroke_color;
uniform lowp vec4 u_mask_color;
uniform lowp vec4 u_background_color;
uniform mediump float u_distance_bias;
uniform mediump float u_coverage_gamma;
<FUTILITIES>
float linstep(float low, float high, float v) {
    return clamp((v - low) / (high - low), 0.0, 1.0);
}

float smoothhat(float th0, float th1, float th2, float x) {
    return min(smoothstep(th0, th1, x), 1.0 - smoothstep(th1, th2, x));
}

vec3 smoothhat(float th0, float th1, float th2, vec3 x) {
    return min(smoothstep(th0, th1, x), vec3(1.0) - smoothstep(th1, th2, x));
}

void main() {
    highp float T = texture2D(u_retina_unit, v_tex).r;
<DERIVVARS>
<FRAGSEL>
<FVIGNETDECAY>
    // Normalised signed distance from the ink edge (T = 128/255), negative inside the ink.
    highp float ND = 2.0 * ((1.0 - T) - 0.498039) - u_distance_bias;
    highp float D = u_stop_distance * ND;
<FBORDERCOMPUTE>
    // From here on D is the ink coverage: 1 inside, 0 outside, a ramp one target pixel wide.
    D = 1.0 - pow(linstep(-v_dx, v_dx, D), u_coverage_gamma);
<FRAGCOLOR>
}
)";
}

namespace {

// Fragment code of the retina components: statements that set gl_FragColor from T, ND, D and the optional
// values S, dD, V and B of the retina fragment template.

const char* kColoredImageCode = R"(
    gl_FragColor = premultiply(mix(u_background_color, u_stroke_color, D));
)";

const char* kShadowCode = R"(
    // Solid under the ink, fading out quadratically over u_shadow_params.x normalised distances.
    highp float shadowWidth = u_shadow_params.x;
    highp float shadowAlpha = 0.0;
    if (ND < shadowWidth) {
        highp float q = 1.0 - ND / shadowWidth;
        shadowAlpha = min(1.0, q * q);
    }
    gl_FragColor = premultiply(vec4(u_stroke_color.rgb, shadowAlpha * u_stroke_color.a));
)";

const char* kBorderedImageCode = R"(
    gl_FragColor = premultiply(mix(mix(u_background_color, u_border_color, B), u_stroke_color, D));
)";

const char* kDMapCode = R"(
    gl_FragColor = vec4(T, T, T, 1.0);
)";

const char* kColoredSelectionCode = R"(
    D = D * (1.0 - S);
    gl_FragColor = premultiply(mix(mix(u_background_color, u_mask_color, S), u_stroke_color, D));
)";

// The relief of the paper from three octaves of the height texture A, lit by the light direction. Below render
// scale 0.45 the sheet is flat. Where every fractal weight is 0 (very large render scales) the height is 0 and
// the sheet is flat too, instead of dividing by zero.
const char* kPaperReliefCode = R"(
    highp float attenuation = 0.5 * u_paper_pattern_intensity;
    highp float paperheightx1 = texture2D(u_texturea_unit, v_texa).r;
    highp float paperheightx2 = texture2D(u_texturea_unit, v_texa_mult.xy).r;
    highp float paperheightx4 = texture2D(u_texturea_unit, v_texa_mult.zw).r;
    highp float weightSum = u_fractal_weights.x + u_fractal_weights.y + u_fractal_weights.z;
    highp vec3 weights = weightSum > 0.0 ? u_fractal_weights / weightSum : vec3(0.0);
    highp vec3 light = vec3(u_light_direction.xy, u_light_direction.z * 0.1);
    highp float height = dot(vec3(paperheightx1, paperheightx2, paperheightx4), weights) * attenuation;
    highp vec3 papermap = vec3(-dFdx(height) * u_render_scale, dFdy(height) * u_render_scale, 1.0);
    if (u_render_scale < 0.45) {
        papermap = vec3(0.0, 0.0, 1.0);
    }
)";

const char* kLetterpressCode = R"(
    highp float ibw = u_letterpress_params.x;
    highp float ms = u_letterpress_params.y;
    highp float boff = u_letterpress_params.z;
    highp float xND = ND * ibw - boff;
    highp float atten = 0.02 / abs(ND + 0.02);
    // The paper beside the ink is pressed in, out to 1 / ibw normalised distances.
    highp float normdecay = xND >= 0.0 ? max(0.0, ms * (1.0 - xND)) : 0.0;
    highp vec3 normal = papermap + vec3(-dD.x, -dD.y, 0.0) * 0.4 * normdecay;
    highp vec3 papercolor = u_background_color.rgb + dot(light, normal);
    highp vec3 inkcolor = mix(u_stroke_color.rgb, vec3(1.0) - (vec3(1.0) - u_stroke_color.rgb) * (vec3(1.0) - u_stroke_color.rgb),
                              paperheightx2 * paperheightx2);
    gl_FragColor = vec4(papercolor * mix(vec3(1.0), inkcolor * (1.0 - min(0.2, atten)), D), 1.0);
)";

const char* kPaperCode = R"(
    highp float noiseScale = u_pen_params.x;
    highp float noiseAmplitude = u_pen_params.y;
    highp float edgeBlur = u_pen_params.z;
    highp float washWeight = u_pen_params.w;
    highp vec3 dark = u_stroke_color.rgb * 0.85;
    highp float noiseA = (texture2D(u_textureb_unit, v_texb * noiseScale).r - 0.5) * 2.0;
    highp float noiseB = (texture2D(u_textureb_unit, v_texb * noiseScale * 2.0).r - 0.5) * 2.0;
    // The ink's own edge, blurred over edgeBlur target pixels and eaten into by the noise.
    highp float smoothEdge = 1.0 - linstep(-v_dx * edgeBlur, v_dx * edgeBlur, u_stop_distance * ND);
    highp float inner = (ND - 0.2) + (noiseA + noiseB * (1.0 - washWeight)) * noiseAmplitude / u_stop_distance;
    highp float noisy = (1.0 - linstep(-v_dx * edgeBlur, v_dx * edgeBlur, u_stop_distance * inner)) * smoothEdge;
    highp vec3 papercolor = u_background_color.rgb + dot(light, papermap);
    highp vec3 crayon = mix(vec3(1.0), mix(u_stroke_color.rgb, dark, -ND), noisy);
    highp vec3 wash = mix(vec3(1.0), u_stroke_color.rgb, clamp(noisy * (inner + 0.8) * 0.5, 0.0, 1.0));
    gl_FragColor = vec4(papercolor * mix(crayon, wash, washWeight), 1.0);
)";

const char* kBlackboardCode = R"(
    highp vec4 board = texture2D(u_texturea_unit, v_texa);
    highp vec3 tint = u_background_color.rgb;
    highp float noiseA = (texture2D(u_textureb_unit, v_texb * 0.5).r - 0.5) * 2.0;
    highp float noiseB = (texture2D(u_textureb_unit, v_texb).r - 0.5) * 2.0;
    highp float inner = (ND - 0.2) + (noiseA + noiseB) * 2.0 / u_stop_distance;
    highp float chalk = (1.0 - linstep(-v_dx * 5.0, v_dx * 5.0, u_stop_distance * inner)) * D;
    highp vec3 surface = vec3(1.0) - (vec3(1.0) - board.rgb) * (vec3(1.0) - tint)
                         + 0.2 * u_fractal_weights.z * (noiseA + 1.5 * noiseB) * 0.15;
    surface = mix(surface, tint, u_background_color.a);
    gl_FragColor = vec4(surface + mix(0.8, 1.0, u_background_color.a) * chalk * u_stroke_color.rgb, 1.0);
)";

const char* kPixelCode = R"(
    // Hard-edged blocks of u_generic_params.x retina pixels, each read at the block's corner.
    highp float blockSize = u_generic_params.x;
    highp vec2 blockCorner = floor(u_size * v_tex / blockSize) * blockSize / u_size;
    highp float val = texture2D(u_retina_unit, blockCorner).r > 0.5 ? 1.0 : 0.0;
    gl_FragColor = premultiply(mix(u_background_color, u_stroke_color, val));
)";

const char* kTextureImageCode = R"(
    highp vec3 rgb = mix(texture2D(u_texturea_unit, v_texa).rgb, u_stroke_color.rgb, D);
    rgb *= mix(vec3(1.0), u_vignette_color.rgb, V * u_vignette_color.a);
    gl_FragColor = vec4(rgb, 1.0);
)";

const char* kBlueprintCode = R"(
    highp vec3 rgb = u_background_color.rgb * mix(vec3(1.0), u_vignette_color.rgb, V * u_vignette_color.a);
    rgb = mix(rgb, u_stroke_color.rgb, D);
    rgb += (texture2D(u_texturea_unit, v_texa).r - 0.5) * 0.05;
    gl_FragColor = vec4(rgb, 1.0);
)";

const char* kTransparentSurfaceCode = R"(
    gl_FragColor = vec4(mix(texture2D(u_texturea_unit, v_texa).rgb, u_stroke_color.rgb, D), 1.0);
)";

fnd::Dictionary retina(const std::string& code) {
    return {{VDDrawComponentOptionFragmentCode, code}};
}

fnd::Dictionary grid(int modeX, int modeY, int stepX, int stepY, bool edgeX, bool edgeY) {
    return {{VDDrawComponentOptionModeX, modeX}, {VDDrawComponentOptionModeY, modeY},
            {VDDrawComponentOptionStepX, stepX}, {VDDrawComponentOptionStepY, stepY},
            {VDDrawComponentOptionEdgeX, edgeX}, {VDDrawComponentOptionEdgeY, edgeY}};
}

} // namespace

const std::vector<VDDrawComponentCatalogueEntry>& VDDrawComponentCatalogue() {
    constexpr std::uint64_t kGrid = VDDrawComponentCapabilityGrid;
    constexpr std::uint64_t kImage = VDDrawComponentCapabilityImage;
    constexpr std::uint64_t kRetina = VDDrawComponentCapabilityRetina;
    // The relief of "Letterpress" and "Paper": distance gradient, light, fractal weights and derivatives.
    constexpr std::uint64_t kRelief =
        VDDrawComponentCapabilityDistanceGradient | VDDrawComponentCapabilityLightDirection |
        VDDrawComponentCapabilityFractalWeights | VDDrawComponentCapabilityStandardDerivatives;
    static const std::vector<VDDrawComponentCatalogueEntry> catalogue = {
        {"Background Image", kImage, {}},
        {"Extended Background Image", kImage | VDDrawComponentCapabilityExtended, {}},
        {"Colored Image", kRetina, retina(kColoredImageCode)},
        {"Shadow", kRetina | VDDrawComponentCapabilityShadowParameters, retina(kShadowCode)},
        {"Bordered Image", kRetina | VDDrawComponentCapabilityBorder, retina(kBorderedImageCode)},
        {"DMap", kRetina, retina(kDMapCode)},
        {"Colored Selection", kRetina | VDDrawComponentCapabilitySelectionMask, retina(kColoredSelectionCode)},
        {"Colored Border", kGrid, grid(2, 2, 0, 0, true, true)},
        {"Colored Grid (L)", kGrid, grid(2, 2, 400, 400, true, true)},
        {"Colored Grid (M)", kGrid, grid(2, 2, 80, 60, true, true)},
        {"Colored Grid (S)", kGrid, grid(2, 2, 40, 40, false, false)},
        {"Colored Extended Grid (S)", kGrid, grid(3, 3, 40, 40, false, false)},
        {"Single Vertical Line", kGrid, grid(1, 0, 0, 0, false, false)},
        {"Single Extended Vertical Line", kGrid, grid(1, 0, 0, 0, false, false)},
        {"Horizontal Lines", kGrid, grid(0, 2, 0, 80, false, false)},
        {"Horizontal Lines (T)", kGrid, grid(0, 2, 0, 12, false, false)},
        {"Letterpress",
         kRetina | kRelief | VDDrawComponentCapabilityTextureA | VDDrawComponentCapabilityPenParameters |
             VDDrawComponentCapabilityLetterpressParameters,
         retina(std::string(kPaperReliefCode) + kLetterpressCode)},
        {"Paper",
         kRetina | kRelief | VDDrawComponentCapabilityTextureA | VDDrawComponentCapabilityTextureB |
             VDDrawComponentCapabilityPenParameters,
         retina(std::string(kPaperReliefCode) + kPaperCode)},
        {"Blackboard",
         kRetina | VDDrawComponentCapabilityFractalWeights | VDDrawComponentCapabilityTextureA |
             VDDrawComponentCapabilityTextureB | VDDrawComponentCapabilityStandardDerivatives,
         retina(kBlackboardCode)},
        {"Pixel", kRetina | VDDrawComponentCapabilityGenericParameters, retina(kPixelCode)},
        {"Texture Image", kRetina | VDDrawComponentCapabilityVignette | VDDrawComponentCapabilityTextureA,
         retina(kTextureImageCode)},
        {"Blueprint",
         kRetina | VDDrawComponentCapabilityVignette | VDDrawComponentCapabilityExtended |
             VDDrawComponentCapabilityTextureA,
         retina(kBlueprintCode)},
        {"Transparent Surface", kRetina | VDDrawComponentCapabilityExtended | VDDrawComponentCapabilityTextureA,
         retina(kTransparentSurfaceCode)},
    };
    return catalogue;
}
