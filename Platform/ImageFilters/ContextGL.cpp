// The GL target of cif::Context: the recipe is rendered on the CPU into 8-bit pixels, uploaded into a texture
// and drawn as one quad into the framebuffer that is bound when drawImage() is called.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "GLES/Context.h"
#include "GLES/GL.h"
#include "ImageFilters/Context.h"

namespace cif {

namespace {

const char* const kVertexShader = R"(
attribute vec2 position;
attribute vec2 texcoord;
varying highp vec2 v_texcoord;
void main() {
    gl_Position = vec4(position, 0.0, 1.0);
    v_texcoord = texcoord;
}
)";

const char* const kFragmentShader = R"(
precision highp float;
uniform sampler2D image;
varying highp vec2 v_texcoord;
void main() {
    gl_FragColor = texture2D(image, v_texcoord);
}
)";

GLuint compile(GLenum type, const char* source) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// The GL state drawImage() changes, taken before and put back after.
struct SavedState {
    GLint program = 0, texture = 0, activeTexture = 0, arrayBuffer = 0, unpackAlignment = 4, unpackRowLength = 0;
    GLboolean blend = GL_FALSE;
    GLint srcRGB = GL_ONE, dstRGB = GL_ZERO, srcAlpha = GL_ONE, dstAlpha = GL_ZERO;

    SavedState() {
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlignment);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &unpackRowLength);
        blend = glIsEnabled(GL_BLEND);
        glGetIntegerv(GL_BLEND_SRC_RGB, &srcRGB);
        glGetIntegerv(GL_BLEND_DST_RGB, &dstRGB);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &srcAlpha);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &dstAlpha);
    }
    ~SavedState() {
        glUseProgram(static_cast<GLuint>(program));
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
        glActiveTexture(static_cast<GLenum>(activeTexture));
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
        glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, unpackRowLength);
        (blend ? glEnable : glDisable)(GL_BLEND);
        glBlendFuncSeparate(static_cast<GLenum>(srcRGB), static_cast<GLenum>(dstRGB), static_cast<GLenum>(srcAlpha),
                            static_cast<GLenum>(dstAlpha));
    }
};

bool fail(fnd::Error* error, std::int64_t code, const std::string& text) {
    fnd::setError(error, fnd::Error::withDescription(kContextErrorDomain, code, text));
    return false;
}

} // namespace

Context Context::withGLContext(std::shared_ptr<gles::Context> glContext, gfx::ColorSpaceRef outputColorSpace,
                               Options options) {
    Context context(options);
    context.glContext_ = std::move(glContext);
    context.outputColorSpace_ = std::move(outputColorSpace);
    return context;
}

Context Context::withGLContext(std::shared_ptr<gles::Context> glContext, gfx::ColorSpaceRef outputColorSpace) {
    return withGLContext(std::move(glContext), std::move(outputColorSpace), Options());
}

namespace {

// Draws pixels (top row first) as a textured quad over `inRect` in framebuffer pixels, blending premultiplied
// colour over what is there; GL state is restored by the caller's SavedState.
bool drawTexturedQuad(const std::uint8_t* pixels, GLenum format, const cv::Rect& region, const gfx::Rect& inRect,
                      fnd::Error* error) {
    const GLuint vertex = compile(GL_VERTEX_SHADER, kVertexShader);
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, kFragmentShader);
    const GLuint program = glCreateProgram();
    GLuint texture = 0;
    auto cleanUp = [&] {
        glDeleteTextures(1, &texture);
        glDeleteProgram(program);
        glDeleteShader(vertex);
        glDeleteShader(fragment);
    };
    if (!vertex || !fragment || !program) {
        cleanUp();
        return fail(error, kContextGLError, "The drawing program could not be compiled");
    }
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glBindAttribLocation(program, 0, "position");
    glBindAttribLocation(program, 1, "texcoord");
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        cleanUp();
        return fail(error, kContextGLError, "The drawing program could not be linked");
    }

    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    const bool exact = static_cast<int>(std::lround(inRect.size.width)) == region.width &&
                       static_cast<int>(std::lround(inRect.size.height)) == region.height;
    const GLint filter = exact ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), region.width, region.height, 0, format, GL_UNSIGNED_BYTE,
                 pixels);

    // Framebuffer pixels to clip space through the viewport. Texture row 0 holds the top row of the image,
    // so the bottom edge of the quad samples t = 1.
    GLint viewport[4] = {0, 0, 1, 1};
    glGetIntegerv(GL_VIEWPORT, viewport);
    auto clipX = [&](double x) { return static_cast<float>(2.0 * (x - viewport[0]) / viewport[2] - 1.0); };
    auto clipY = [&](double y) { return static_cast<float>(2.0 * (y - viewport[1]) / viewport[3] - 1.0); };
    const float x0 = clipX(inRect.minX()), x1 = clipX(inRect.maxX());
    const float y0 = clipY(inRect.minY()), y1 = clipY(inRect.maxY());
    const GLfloat vertices[] = {x0, y0, 0, 1, x1, y0, 1, 1, x0, y1, 0, 0, x1, y1, 1, 0};

    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "image"), 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), vertices);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), vertices + 2);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    const GLenum status = glGetError();
    cleanUp();
    if (status != GL_NO_ERROR) {
        return fail(error, kContextGLError, "Drawing the image failed with GL error " + std::to_string(status));
    }
    return true;
}

} // namespace

bool Context::renderPixelsForDrawing(const Image& image, const cv::Rect& region, const gfx::Rect& fromRect,
                                     std::unique_ptr<std::uint8_t[]>& pixels) const {
    const auto w = static_cast<std::size_t>(region.width), h = static_cast<std::size_t>(region.height);
    const gfx::ColorSpaceRef& space = outputColorSpace_;
    RenderInfo info{options_.colourManaged};
    // A grey recipe is worked out in bands of rows, as render() does, so that no node of the recipe holds a
    // whole page of floats at once. Coverage planes that are opaque everywhere (a region cut out of a larger
    // picture) count as opaque, so that the planes just worked out are used instead of rendering the recipe
    // again in colour; a band that is not grey, or not opaque, sends the whole image up in colour.
    bool grey = image.node() && !image.extent().isEmpty();
    if (grey) {
        // One pass of the grey recipe is enough: render() would work the planes out again, so they are
        // written by a recipe that hands them over as they are.
        class PlanesNode : public Node {
        public:
            explicit PlanesNode(const GreyPlanes& p, cv::Point origin) : planes_(p), origin_(origin) {}
            cv::Mat render(const cv::Rect&, const RenderInfo&) const override { return {}; }
            bool renderGrey(const cv::Rect& r, const RenderInfo&, GreyPlanes& out) const override {
                const cv::Rect at = r - origin_;
                out.value = planes_.value(at);
                return true;
            }

        private:
            GreyPlanes planes_;
            cv::Point origin_;
        };
        const Context writer(Options{options_.colourManaged});
        const gfx::ColorSpaceRef writeSpace = space ? space : gfx::ColorSpace::createDeviceRGB();
        // Every byte is written below: no clearing pass over fresh memory first.
        pixels.reset(new std::uint8_t[w * h]);
        constexpr int kBandPixels = 1 << 19;
        const int bandRows = std::max(64, kBandPixels / std::max(region.width, 1));
        for (int top = 0; top < region.height && grey; top += bandRows) {
            const int rows = std::min(bandRows, region.height - top);
            // Output row `top` is recipe row region.y + region.height - 1 - top.
            const cv::Rect band(region.x, region.y + region.height - top - rows, region.width, rows);
            GreyPlanes planes;
            grey = image.node()->renderGrey(band, info, planes) &&
                   (planes.alpha.empty() || cv::countNonZero(planes.alpha != 1.0f) == 0);
            if (grey) {
                const Image held = Image::withNode(std::make_shared<PlanesNode>(planes, band.tl()), image.extent());
                writer.render(held, pixels.get() + static_cast<std::size_t>(top) * w, w,
                              gfx::Rect(band.x, band.y, band.width, band.height), kFormatL8, writeSpace);
            }
        }
    }
    if (!grey) {
        pixels.reset(new std::uint8_t[w * h * 4]);
        render(image, pixels.get(), w * 4, fromRect, kFormatRGBA8, space);
    }
    return grey;
}

bool Context::drawImage(const Image& image, const gfx::Rect& inRect, const gfx::Rect& fromRect,
                        fnd::Error* error) const {
    const std::shared_ptr<gles::Context>& gl = glContext_;
    if (!gl || eglGetCurrentContext() != gl->eglContext()) {
        return fail(error, kContextNoGLTargetError, "The context's GL context is not current on this thread");
    }
    const cv::Rect region = pixelRegion(fromRect);
    if (region.empty() || inRect.isEmpty()) {
        return true;
    }
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (region.width > maxSize || region.height > maxSize) {
        return fail(error, kContextGLError, "The image is larger than the largest texture");
    }
    std::unique_ptr<std::uint8_t[]> pixels;
    const GLenum format = renderPixelsForDrawing(image, region, fromRect, pixels) ? GL_LUMINANCE : GL_RGBA;
    const SavedState saved;
    while (glGetError() != GL_NO_ERROR) {
    }
    return drawTexturedQuad(pixels.get(), format, region, inRect, error);
}

} // namespace cif
