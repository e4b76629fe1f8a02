// Drawing one component with a layer's parameters (uniforms, textures, matrices) and drawing the layers of a
// template with their blend modes.
#include <cmath>

#include "EXDebug.h"
#include "GLES/GL.h"
#include "VDCanvas+Drawing.h"
#include "VDCanvas.h"
#include "VDDrawComponent.h"

namespace {

namespace P = VDTemplateLayerParameter;

// A 4 x 4 matrix, column-major as GL takes it.
struct Matrix4 {
    // Starts as the identity, with the element at a column and row stored at column * 4 + row; the
    // translation thus sits in m[12] and m[13]. Products are formed in double and narrowed to
    // float only in value().
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    static Matrix4 translation(double x, double y) {
        Matrix4 r;
        r.m[12] = x;
        r.m[13] = y;
        return r;
    }
    static Matrix4 scaling(double sx, double sy) {
        Matrix4 r;
        r.m[0] = sx;
        r.m[5] = sy;
        return r;
    }
    // Takes an angle in radians and turns the x axis towards the y axis: for a quarter turn, the
    // point (1, 0) goes to (0, 1).
    static Matrix4 rotationZ(double a) {
        Matrix4 r;
        r.m[0] = std::cos(a);
        r.m[1] = std::sin(a);
        r.m[4] = -std::sin(a);
        r.m[5] = std::cos(a);
        return r;
    }
    // The right-hand matrix acts on a point first. With translation(-50, 0) * scaling(2, 2), x =
    // 100 becomes 200 and then 150, so chains of these products read from right to left.
    Matrix4 operator*(const Matrix4& o) const {
        Matrix4 r;
        for (int col = 0; col < 4; ++col) {
            for (int row = 0; row < 4; ++row) {
                double sum = 0;
                for (int k = 0; k < 4; ++k) {
                    sum += m[k * 4 + row] * o.m[col * 4 + k];
                }
                r.m[col * 4 + row] = sum;
            }
        }
        return r;
    }
    GLValueRef value() const {
        float f[16];
        for (int i = 0; i < 16; ++i) {
            f[i] = float(m[i]);
        }
        return GLValue::matrixWithFloats(f, 4);
    }
};

// Reads a layer's parameters with the defaults of absent keys.
struct LayerReader {
    // Borrowed, so the map must outlive the reader. Null is allowed and reads as a map without
    // keys.
    const VDTemplateParameters* parameters;

    const VDTemplateValue* find(const char* key) const {
        if (!parameters) {
            return nullptr;
        }
        auto it = parameters->find(key);
        return it == parameters->end() ? nullptr : &it->second;
    }
    std::optional<VDTemplateValue> value(const char* key) const {
        const auto* found = find(key);
        return found ? std::optional<VDTemplateValue>(*found) : std::nullopt;
    }
    bool has(const char* key) const { return find(key) != nullptr; }
    // A value that does not convert to a number gives the fallback just as an absent key does,
    // without an error; flag() treats booleans alike. color() is stricter and throws.
    double number(const char* key, double fallback) const {
        const auto* found = find(key);
        return found ? VDTemplateNumberValue(*found).value_or(fallback) : fallback;
    }
    bool flag(const char* key, bool fallback = false) const {
        const auto* found = find(key);
        return found ? VDTemplateBoolValue(*found).value_or(fallback) : fallback;
    }
    std::optional<gfx::Point> point(const char* key) const {
        const auto* found = find(key);
        return found ? VDTemplatePointValue(*found) : std::nullopt;
    }
    std::optional<std::string> string(const char* key) const {
        const auto* found = find(key);
        return found ? VDTemplateStringValue(*found) : std::nullopt;
    }
    // The colour as four floats, the default when absent; a value of another kind raises with the key's name.
    GLValueRef color(const char* key, const GLValueRef& fallback) const {
        const auto* found = find(key);
        if (!found) {
            return fallback;
        }
        GLValueRef converted = VDCanvas::_valueFromColorParameter(*found);
        if (!converted) {
            throw fnd::Exception(fnd::kInvalidArgumentException,
                                 std::string("![") + key + " isKindOfClass:[GLValue class]]");
        }
        return converted;
    }
};

bool hasCapability(std::uint64_t capabilities, std::uint64_t bit) {
    return (capabilities & bit) != 0;
}

// Sets the uniform only when the linked program uses it.
void setUniform(GLDrawCommand& command, const char* name, GLValueRef value) {
    // Setting is skipped, not reported, when the command has no program or the program lacks the
    // name. The drawing code can therefore offer the same uniforms to components with different
    // shaders.
    if (command.program() && command.program()->hasUniformNamed(name)) {
        command.setUniform(std::move(value), name);
    }
}

// Rises from 0 at a to 1 at b and is flat outside that range; a and b must differ, since their
// difference is the divisor. Halfway, as with (0.35, 0.75, 0.55), t is 0.5 and the result 0.5.
double smoothstep(double a, double b, double x) {
    double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Gathers the layer keys and uniform names of one texture, so that the same placing and binding
// code serves A and B.
struct TextureSlot {
    const char* nameKey;
    const char* gravityKey;
    const char* scaleKey;
    const char* unitUniform;
    const char* matrixUniform;
};
constexpr TextureSlot kTextureA{P::textureAName, P::textureAGravity, P::textureAScale, "u_texturea_unit",
                                "u_texa_matrix"};
constexpr TextureSlot kTextureB{P::textureBName, P::textureBGravity, P::textureBScale, "u_textureb_unit",
                                "u_texb_matrix"};

} // namespace

std::array<float, 4> VDDefaultLightDirection(gfx::Point viewerOffset) {
    // The limit is just under the square root of one half, so x and y together leave z real even
    // when both are at their limits. With no viewer offset x and y are about 0.141 and z about
    // 0.98; each axis stops changing once its offset reaches 0.8.
    constexpr double kLimit = 0.70710677;
    const double lx = std::clamp((viewerOffset.x + 0.2) * kLimit, -kLimit, kLimit);
    const double ly = std::clamp((viewerOffset.y + 0.2) * kLimit, -kLimit, kLimit);
    const double lz = std::sqrt(std::max(0.0, 1 - lx * lx - ly * ly));
    return {float(lx), float(ly), float(lz), 1.0f};
}

std::array<float, 3> VDFractalWeights(double s) {
    constexpr double lower[3] = {0.35, 0.5, 1.0}, peak[3] = {0.75, 1.6, 2.5}, upper[3] = {3.5, 6.0, 16.0};
    std::array<float, 3> weights{};
    for (int i = 0; i < 3; ++i) {
        // Each weight rises from its lower scale to its peak and falls back to zero at its upper
        // scale; the bands overlap and are not normalised to a sum of 1. At scale 1 they are about
        // 0.98, 0.43 and 0. At 0.35 and below, or 16 and above, all three are 0.
        weights[std::size_t(i)] =
            float(std::min(smoothstep(lower[i], peak[i], s), 1 - smoothstep(peak[i], upper[i], s)));
    }
    return weights;
}

std::array<float, 4> VDPenParameters(std::int64_t penType) {
    switch (penType) {
    case 2:
        return {0.05f, 2.0f, 1.0f, 1.0f};
    case 1:
        return {0.5f, 0.5f, 5.0f, 0.0f};
    // An unknown pen type is drawn like type 0, the value used when a layer gives none, so a bad
    // number causes no failure.
    default:
        return {0.5f, 2.0f, 5.0f, 0.0f};
    }
}

float VDDistanceBiasUniform(double bias, double stopDistance) {
    // Scales the bias by the share of the stop distance left after 1.75: at a stop distance of 7
    // the factor is 0.75, so a bias of 2 gives 1.5. The factor is zero at 1.75 and negative below
    // it, and the stop distance must not be zero.
    return float(bias * (stopDistance - 1.75) / stopDistance);
}

GLValueRef VDCanvas::_valueFromColorParameter(const std::optional<VDTemplateValue>& value) {
    if (!value) {
        return nullptr;
    }
    if (const auto* glValue = std::get_if<GLValueRef>(&*value)) {
        const GLValueRef& v = *glValue;
        // Insists on one vector of four floats because callers index the result from 0 to 3
        // without a check. Other vectors give null, as do a colour whose components cannot be read
        // and values of other kinds.
        if (v && v->isVector() && !v->isArray() && v->size() == 4 && v->type() == GL_FLOAT) {
            return v;
        }
        return nullptr;
    }
    if (const auto* color = std::get_if<gfx::Color>(&*value)) {
        double r = 0, g = 0, b = 0, a = 1;
        if (!color->getRed(&r, &g, &b, &a)) {
            return nullptr;
        }
        return GLValue::vectorWithFloats(float(r), float(g), float(b), float(a));
    }
    return nullptr;
}

// Builds the matrices, hands the uniforms and textures to the component's command according to its
// capabilities, and draws. It takes no lock and sets no blend state: drawTemplate does both first.
// A GL context must be current, and an unknown component name throws.
void VDCanvas::drawComponentWithName(const std::string& name, const VDTemplateParameters* parameters,
                                     const VDCanvasDrawOptions& options) {
    const LayerReader layer{parameters};
    auto found = drawComponents_.find(name);
    if (found == drawComponents_.end() || !found->second) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "component == nil");
    }
    const std::uint64_t capabilities = found->second->capabilities();
    GLDrawCommand& command = *found->second->drawCommand();

    // The initial values stand in if the query writes nothing, and the sizes are held to at least
    // 1 below, so the projection does not divide by zero.
    GLint viewport[4] = {0, 0, 1, 1};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const double s = options.scale;
    // Scales first and subtracts the offset afterwards, so the offset counts in target pixels:
    // page x = 100 at scale 2 with offset 50 lands at 150. The projection then maps 0 to -1 and
    // the viewport's width to 1.
    Matrix4 modelview = Matrix4::translation(-options.offset.x, -options.offset.y) * Matrix4::scaling(s, s);
    Matrix4 projection;
    projection.m[0] = 2.0 / double(std::max(viewport[2], 1));
    projection.m[5] = 2.0 / double(std::max(viewport[3], 1));
    projection.m[12] = -1;
    projection.m[13] = -1;
    if (options.flip) {
        // Multiplied from the left, so it mirrors y in clip space, after the projection, and the
        // image turns over within the same viewport.
        projection = Matrix4::scaling(1, -1) * projection;
    }
    double texMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    // Leaves before any uniform is set or texture bound. For a Copy layer drawTemplate has already
    // cleared the target by then, so skipping the drawing does not skip the clear. An isRendered
    // value that is not a boolean counts as true.
    if ((layer.flag(P::isViewOnly) && options.destination != 0) ||
        (layer.has(P::isRendered) && !layer.flag(P::isRendered, true))) {
        return;
    }

    // These sizes are divisors below, so without a distance map the canvas size stands in, held to
    // at least 1.
    const double retinaWidth =
        retinaTexture_ ? double(retinaTexture_->width()) : double(std::max<std::uint64_t>(width_, 1));
    const double retinaHeight =
        retinaTexture_ ? double(retinaTexture_->height()) : double(std::max<std::uint64_t>(height_, 1));
    if (auto textureOffset = layer.point(P::textureOffset)) {
        texMatrix[6] = -textureOffset->x / retinaWidth;
        texMatrix[7] = -textureOffset->y / retinaHeight;
    }

    const bool foreground = layer.flag(P::isForeground);
    const double W = double(width_), H = double(height_);
    double extent[4] = {0, 0, 1, 1};
    if (foreground) {
        const gfx::Rect rect = foregroundExtractionRect();
        const gfx::Point t = foregroundTranslation_;
        // Read from the right: move the extracted rectangle's centre to the origin, rotate, scale,
        // then move it to its centre plus the user's translation. Rotating before the first move
        // would swing the selection about the page's corner instead of its own middle.
        modelview = modelview * Matrix4::translation(rect.midX() + t.x, rect.midY() + t.y) *
                    Matrix4::scaling(foregroundScale_, foregroundScale_) * Matrix4::rotationZ(foregroundRotation_) *
                    Matrix4::translation(-rect.midX(), -rect.midY());
        // The extent is in fractions of the distance map: a rectangle at x = 100 with width 200 on
        // a map 800 wide gives 0.125 and 0.25.
        extent[0] = rect.x() / retinaWidth;
        extent[1] = rect.y() / retinaHeight;
        extent[2] = rect.width() / retinaWidth;
        extent[3] = rect.height() / retinaHeight;
    }
    if (layer.has(P::translation) || layer.has(P::normalizedTranslation) || layer.has(P::rotation) ||
        layer.has(P::scale)) {
        gfx::Point tr = layer.point(P::translation).value_or(gfx::Point{});
        // Wins over an absolute translation when both are present: it replaces the pair, with 0.1
        // giving 80 on a canvas 800 wide.
        if (auto normalized = layer.point(P::normalizedTranslation)) {
            tr = {W * normalized->x, H * normalized->y};
        }
        const double k = layer.number(P::scale, 1.0);
        // Scales and rotates about the page centre. Being on the right, this acts before the
        // foreground placement and the canvas scale, so the translation is in page units and is
        // zoomed with the page.
        modelview = modelview * Matrix4::translation(W / 2 + tr.x, H / 2 + tr.y) * Matrix4::scaling(k, k) *
                    Matrix4::rotationZ(layer.number(P::rotation, 0.0)) * Matrix4::translation(-W / 2, -H / 2);
    }

    setUniform(command, "u_modelview_matrix", modelview.value());
    setUniform(command, "u_projection_matrix", projection.value());
    setUniform(command, "u_render_scale", GLValue::valueWithFloat(float(s)));
    float tm[9];
    for (int i = 0; i < 9; ++i) {
        tm[i] = float(texMatrix[i]);
    }
    setUniform(command, "u_tex_matrix", GLValue::matrixWithFloats(tm, 3));

    if (hasCapability(capabilities, VDDrawComponentCapabilityExtended)) {
        // Enlarges the drawn area by two units on each side: the full page {0, 0, 1, 1} becomes
        // {-2, -2, 5, 5}, reaching from -2 to 3 and thus well past the page's edges.
        extent[0] -= 2;
        extent[1] -= 2;
        extent[2] += 4;
        extent[3] += 4;
    }
    const GLValueRef extentValue =
        GLValue::vectorWithFloats(float(extent[0]), float(extent[1]), float(extent[2]), float(extent[3]));
    const GLValueRef sizeValue = GLValue::vectorWithFloats(float(retinaWidth), float(retinaHeight));

    // Places texture A or B on a unit: its matrix follows the gravity; nothing is set without the texture.
    auto placeTexture = [&](const TextureSlot& slot, int unit) {
        auto textureName = layer.string(slot.nameKey);
        if (!textureName) {
            return;
        }
        GLTextureRef texture = textureWithName(*textureName);
        if (!texture) {
            return;
        }
        // A larger texture scale gives fewer repeats, and the scale must not be zero. When tiling,
        // a page 800 wide and a texture 256 wide repeat 3.125 times at scale 1.
        const double q = 1.0 / layer.number(slot.scaleKey, 1.0);
        const auto gravity = std::int64_t(layer.number(slot.gravityKey, 0));
        const double tw = texture->width(), th = texture->height();
        double sx = q, sy = q, tx = 0, ty = 0;
        if (gravity == VDTextureGravityTile) {
            sx = (W / tw) * q;
            sy = (H / th) * q;
        } else if (gravity == VDTextureGravityTilePinned) {
            // Multiplying by the canvas scale and subtracting the scroll offset cancel the page's
            // own zoom and movement. For a page coordinate from 0 to 1, the horizontal lookup
            // reduces to the screen x times q / tw plus the viewer offset, so tiles keep their
            // size and place on screen.
            sx = (W / tw) * q * s;
            sy = (H / th) * q * s;
            tx = options.viewerOffset.x - (options.offset.x / s / W) * sx;
            ty = options.viewerOffset.y - sy * (H - options.offset.y / s) / H;
        } else if (gravity == VDTextureGravityFill) {
            // Covers the page without distortion by cropping the longer side equally at both ends.
            // A texture twice as wide as high on a square page gives sx = 0.5 and tx = 0.25 at
            // scale 1, the middle half.
            if (tw / th > W / H) {
                sx = ((W / H) / (tw / th)) * q;
                sy = q;
                tx = (1 - sx) / 2;
            } else {
                sy = ((tw / th) / (W / H)) * q;
                sx = q;
                ty = (1 - sy) / 2;
            }
        }
        setUniform(command, slot.unitUniform, GLValue::valueWithInt(unit));
        const float matrix[9] = {float(sx), 0, 0, 0, float(sy), 0, float(tx), float(ty), 1};
        setUniform(command, slot.matrixUniform, GLValue::matrixWithFloats(matrix, 3));
    };
    auto assignTexture = [&](const TextureSlot& slot, int unit) {
        auto textureName = layer.string(slot.nameKey);
        GLTextureRef texture = textureName ? textureWithName(*textureName) : nullptr;
        if (texture) {
            command.setTexture(texture, GLenum(GL_TEXTURE0 + unit));
        } else {
            // Clears the unit so that a texture bound by an earlier draw is not sampled here. The
            // draw still goes ahead after the warning.
            command.removeTextureForUnit(GLenum(GL_TEXTURE0 + unit));
            EXLogWarning("Missing texture");
        }
    };
    auto clearUnitsFrom = [&](int first) {
        for (int unit = first; unit <= 3; ++unit) {
            command.removeTextureForUnit(GLenum(GL_TEXTURE0 + unit));
        }
    };

    // The branches are tried in order, so a component with several of these capabilities is drawn
    // as the first that matches, and one with none of them throws.
    if (hasCapability(capabilities, VDDrawComponentCapabilityGrid)) {
        GLValueRef color = layer.color(P::gridColor, GLValue::vectorWithFloats(0, 0, 0, 1));
        double lineWidth = layer.number(P::gridLineWidth, 1.0);
        if (layer.flag(P::useScaleBasedTransparency)) {
            const float* c = color->floatValues();
            // The scale counts for at most 4 before maxAlpha is applied: a colour alpha of 0.1 at
            // scale 8 gives 0.4, and a maxAlpha of 0.14 then holds it at 0.14.
            const double alpha = std::min(std::min(s, 4.0) * c[3], layer.number(P::maxAlpha, 1.0));
            color = GLValue::vectorWithFloats(c[0], c[1], c[2], float(alpha));
        }
        setUniform(command, "u_grid_color", color);
        if (layer.flag(P::scalesLineWidth)) {
            // The given width is the lower bound: 2 stays 2 at scale 0.5 and becomes 6 at scale 3.
            lineWidth = std::max(std::max(lineWidth, 1.0), std::round(s * lineWidth));
        }
        glLineWidth(GLfloat(lineWidth));
    } else if (hasCapability(capabilities, VDDrawComponentCapabilityImage)) {
        setUniform(command, "u_size", sizeValue);
        setUniform(command, "u_relative_extent", extentValue);
        placeTexture(kTextureA, 0);
        assignTexture(kTextureA, 0);
        clearUnitsFrom(1);
    } else if (hasCapability(capabilities, VDDrawComponentCapabilityRetina)) {
        const bool interpolate = !layer.flag(P::disableTextureInterpolation);
        // A lifted selection takes its thickness from the canvas, so a distanceBias on a
        // foreground layer has no effect.
        const double bias = foreground ? double(foregroundThickness_.get()) : layer.number(P::distanceBias, 0.0);
        const double gamma = layer.number(P::coverageGamma, 1.0);
        const double S = stopDistance_;
        std::array<float, 4> light = VDDefaultLightDirection(options.viewerOffset);
        GLValueRef lightValue = GLValue::vectorWithFloats(light[0], light[1], light[2], light[3]);
        // A light direction that is not a GL value is ignored and the default kept, unlike the
        // colours below, where a wrong kind throws even if the component does not use that colour.
        if (auto given = layer.value(P::lightDirection)) {
            if (const auto* v = std::get_if<GLValueRef>(&*given); v && *v) {
                lightValue = *v;
            }
        }
        const GLValueRef black = GLValue::vectorWithFloats(0, 0, 0, 1);
        const GLValueRef stroke = layer.color(P::strokeColor, black);
        const GLValueRef background = layer.color(P::backgroundColor, GLValue::vectorWithFloats(1, 1, 1, 1));
        const GLValueRef mask = layer.color(P::maskColor, GLValue::vectorWithFloats(0, 0, 0, 0));
        const GLValueRef vignette = layer.color(P::vignetteColor, black);
        const GLValueRef border = layer.color(P::borderColor, black);
        const double borderWidth = layer.number(P::borderWidth, 0.0);
        const double patternIntensity = layer.number(P::backgroundPatternIntensity, 1.0);
        const double emboss = layer.number(P::strokeEmboss, 0.5);
        const auto penType = std::int64_t(layer.number(P::penType, 0.0));

        setUniform(command, "u_size", sizeValue);
        setUniform(command, "u_relative_extent", extentValue);
        setUniform(command, "u_stop_distance", GLValue::valueWithFloat(float(S)));
        setUniform(command, "u_distance_bias", GLValue::valueWithFloat(VDDistanceBiasUniform(bias, S)));
        setUniform(command, "u_coverage_gamma", GLValue::valueWithFloat(float(gamma)));
        setUniform(command, "u_background_color", background);
        setUniform(command, "u_stroke_color", stroke);
        setUniform(command, "u_retina_unit", GLValue::valueWithInt(0));
        if (hasCapability(capabilities, VDDrawComponentCapabilityVignette)) {
            setUniform(command, "u_vignette_color", vignette);
        }
        if (hasCapability(capabilities, VDDrawComponentCapabilityBorder)) {
            setUniform(command, "u_border_color", border);
            setUniform(command, "u_border_width", GLValue::valueWithFloat(float(borderWidth)));
        }
        if (hasCapability(capabilities, VDDrawComponentCapabilityLightDirection)) {
            setUniform(command, "u_light_direction", lightValue);
        }
        if (hasCapability(capabilities, VDDrawComponentCapabilityFractalWeights)) {
            const auto w = VDFractalWeights(s);
            setUniform(command, "u_fractal_weights", GLValue::vectorWithFloats(w[0], w[1], w[2]));
        }
        if (hasCapability(capabilities, VDDrawComponentCapabilityPenParameters)) {
            setUniform(command, "u_paper_pattern_intensity", GLValue::valueWithFloat(float(patternIntensity)));
            const auto pen = VDPenParameters(penType);
            setUniform(command, "u_pen_params", GLValue::vectorWithFloats(pen[0], pen[1], pen[2], pen[3]));
        }
        if (hasCapability(capabilities, VDDrawComponentCapabilityLetterpressParameters)) {
            // The first value is a reciprocal, so the emboss must not be zero: 0.25 gives 4 and 1.
            setUniform(command, "u_letterpress_params",
                       GLValue::vectorWithFloats(float(1.0 / emboss), float(4.0 * emboss), 0, 0));
        }
        if (hasCapability(capabilities, VDDrawComponentCapabilityShadowParameters)) {
            setUniform(command, "u_shadow_params", GLValue::vectorWithFloats(1, 0, 0, 0));
        }
        if (hasCapability(capabilities, VDDrawComponentCapabilityGenericParameters) && name == "Pixel") {
            setUniform(command, "u_generic_params",
                       GLValue::vectorWithFloats(float(layer.number(P::pixellateScale, 1.0)), 0, 0, 0));
        }

        // Unit 0 is the distance map's and unit 1 the mask's when there is one; textures A and B
        // take the next free units. With a mask and both textures they are 2 and 3, the last that
        // clearUnitsFrom reaches.
        int nextUnit = 1;
        const bool masked = hasCapability(capabilities, VDDrawComponentCapabilitySelectionMask);
        if (masked) {
            setUniform(command, "u_mask_unit", GLValue::valueWithInt(1));
            setUniform(command, "u_mask_color", mask);
            nextUnit = 2;
        }
        const bool textureA = hasCapability(capabilities, VDDrawComponentCapabilityTextureA);
        const bool textureB = hasCapability(capabilities, VDDrawComponentCapabilityTextureB);
        const int unitA = nextUnit;
        const int unitB = textureA ? unitA + 1 : unitA;
        if (textureA) {
            placeTexture(kTextureA, unitA);
        }
        if (textureB) {
            placeTexture(kTextureB, unitB);
        }

        if (foreground) {
            if (foregroundRetinaTexture_) {
                command.setTexture(foregroundRetinaTexture_, GL_TEXTURE0);
            } else {
                command.removeTextureForUnit(GL_TEXTURE0);
                EXLogWarning("Missing foreground texture");
            }
        } else {
            if (retinaTexture_) {
                command.setTexture(retinaTexture_, GL_TEXTURE0);
                retinaTexture_->bind();
                const GLint filter = interpolate ? GL_LINEAR : GL_NEAREST;
                // The filter belongs to the texture, not to the command, so it is set at each
                // draw. Otherwise a draw with interpolation disabled would leave GL_NEAREST behind
                // for the next template.
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
                GLTexture::unbind(GL_TEXTURE_2D);
            } else {
                command.removeTextureForUnit(GL_TEXTURE0);
            }
            if (masked) {
                if (selectionMaskTexture_) {
                    command.setTexture(selectionMaskTexture_, GL_TEXTURE1);
                } else {
                    command.removeTextureForUnit(GL_TEXTURE1);
                    EXLogWarning("Missing selection texture");
                }
            } else {
                command.removeTextureForUnit(GL_TEXTURE1);
            }
            if (textureA) {
                assignTexture(kTextureA, unitA);
            }
            if (textureB) {
                assignTexture(kTextureB, unitB);
            }
            clearUnitsFrom((textureA || textureB) ? unitB + 1 : nextUnit);
        }
    } else {
        throw fnd::Exception(fnd::kInternalInconsistencyException, "1");
    }
    command.draw();
}

void VDCanvas::drawTemplateLayer(const VDTemplateLayer& layer, const VDCanvasDrawOptions& options) {
    // Holding the result in a local keeps the parameters alive for the whole draw, as the
    // component reads them through a plain pointer.
    auto parameters = layer.parameters();
    drawComponentWithName(layer.componentName(), parameters.get(), options);
}

void VDCanvas::drawTemplate(const VDTemplate& renderTemplate, const VDCanvasDrawOptions& options) {
    auto layers = renderTemplate.layers();
    if (!layers) {
        return;
    }
    // Held over all layers so that another drawTemplate call on this canvas cannot come between
    // them. Code called from the loop must not lock a non-recursive mutex again.
    std::lock_guard lock(renderMutex_);
    for (std::size_t index = 0; index < layers->size(); ++index) {
        const VDTemplateLayer& layer = *(*layers)[index];
        if (!renderTemplate.isActiveLayerAtIndex(index)) {
            continue;
        }
        switch (layer.blendMode()) {
        case VDTemplateLayerBlendModeOver:
            glEnable(GL_BLEND);
            // Expects fragment colours already multiplied by their alpha: the source is added in
            // full and the target keeps 1 - alpha, 75 percent of it under an alpha of 0.25.
            glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            break;
        case VDTemplateLayerBlendModeCopy: {
            glDisable(GL_BLEND);
            // A clear colour of another kind is drawn as the default white.
            GLValueRef clear = _valueFromColorParameter(layer.valueForParameterKey(P::backgroundClearColor));
            const float* c = clear ? clear->floatValues() : nullptr;
            glClearColor(c ? c[0] : 1, c ? c[1] : 1, c ? c[2] : 1, c ? c[3] : 1);
            // Clears the target, not just the area the layer covers, so a Copy layer also removes
            // what earlier layers drew. It happens before the layer's visibility is tested.
            glClear(GL_COLOR_BUFFER_BIT);
            break;
        }
        default:
            break;
        }
        drawTemplateLayer(layer, options);
    }
}
