/*
 * Runs images through chains of shader filters on one shared OpenGL ES context. A filter is given
 * a size and a texture, draws a full quad into its own framebuffer when told a frame is ready,
 * then hands that framebuffer's texture to its targets within the same call, so a whole chain runs
 * depth first on the calling thread. Groups pass input to their initial filters and take targets
 * for their terminal one; a raw output ends a chain by reading the pixels back to memory. GL work
 * here needs the processing context current, which the scoped lock arranges.
 */
#include "GLES/GPUFilterPipeline.h"

#include <cstdio>
#include <string>

namespace gles {

const char* const kPassthroughVertexShader =
    "attribute vec4 position; attribute vec4 inputTextureCoordinate; varying vec2 textureCoordinate; "
    "void main() { gl_Position = position; textureCoordinate = inputTextureCoordinate.xy; }";

const char* const kPassthroughFragmentShader =
    "varying highp vec2 textureCoordinate; uniform sampler2D inputImageTexture; "
    "void main() { gl_FragColor = texture2D(inputImageTexture, textureCoordinate); }";

// Works out the eight neighbour coordinates per vertex, so the fragment shader gets them
// interpolated. "Top" means a smaller second coordinate, tc - dy.
const char* const kNearbyTexelSamplingVertexShader =
    "attribute vec4 position; attribute vec4 inputTextureCoordinate; "
    "uniform highp float texelWidth; uniform highp float texelHeight; "
    "varying vec2 textureCoordinate; varying vec2 leftTextureCoordinate; varying vec2 rightTextureCoordinate; "
    "varying vec2 topTextureCoordinate; varying vec2 topLeftTextureCoordinate; "
    "varying vec2 topRightTextureCoordinate; varying vec2 bottomTextureCoordinate; "
    "varying vec2 bottomLeftTextureCoordinate; varying vec2 bottomRightTextureCoordinate; "
    "void main() { gl_Position = position; "
    "vec2 dx = vec2(texelWidth, 0.0); vec2 dy = vec2(0.0, texelHeight); vec2 tc = inputTextureCoordinate.xy; "
    "textureCoordinate = tc; leftTextureCoordinate = tc - dx; rightTextureCoordinate = tc + dx; "
    "topTextureCoordinate = tc - dy; bottomTextureCoordinate = tc + dy; "
    "topLeftTextureCoordinate = tc - dx - dy; topRightTextureCoordinate = tc + dx - dy; "
    "bottomLeftTextureCoordinate = tc - dx + dy; bottomRightTextureCoordinate = tc + dx + dy; }";

namespace {

// Triangle-strip order: (-1,-1), (1,-1), (-1,1), (1,1). The coordinate tables below must keep this
// order.
const GLfloat kSquareVertices[] = {-1, -1, 1, -1, -1, 1, 1, 1};

// Texture coordinates for the four vertices above under each rotation.
const GLfloat* textureCoordinatesFor(Rotation rotation) {
    static const GLfloat none[] = {0, 0, 1, 0, 0, 1, 1, 1};
    // In the quarter turns the second texture coordinate varies along the output's x axis: here
    // the vertices (-1,-1) and (1,-1) read (1,0) and (1,1).
    static const GLfloat left[] = {1, 0, 1, 1, 0, 0, 0, 1};
    static const GLfloat right[] = {0, 1, 0, 0, 1, 1, 1, 0};
    static const GLfloat half[] = {1, 1, 0, 1, 1, 0, 0, 0};
    switch (rotation) {
    case Rotation::Left:
        return left;
    case Rotation::Right:
        return right;
    case Rotation::Rotate180:
        return half;
    case Rotation::None:
        break;
    }
    return none;
}

bool swapsSides(Rotation rotation) {
    return rotation == Rotation::Left || rotation == Rotation::Right;
}

// Gives 0 on failure, with the shader already deleted and the compiler's text in the log when one
// is passed.
GLuint compileShader(GLenum type, const std::string& source, std::string* log) {
    const GLuint shader = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        std::string text(std::size_t(length > 0 ? length : 1), '\0');
        glGetShaderInfoLog(shader, length, nullptr, text.data());
        if (log) {
            *log = text;
        }
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Draws the texture over the whole bound framebuffer with the program in use.
void drawQuad(const Program& program, GLint textureUniform, GLuint texture, Rotation rotation) {
    // The unit chosen here and the 2 given to the sampler uniform must agree. The uniform goes to
    // the program in use, so the caller calls use() first.
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniform1i(textureUniform, 2);
    // With no buffer bound, the pointers below are read as client memory; with one bound they
    // would be taken as offsets into it. The arrays are static, so they are still there when the
    // draw reads them.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(GLuint(program.positionAttribute()));
    glEnableVertexAttribArray(GLuint(program.textureCoordinateAttribute()));
    glVertexAttribPointer(GLuint(program.positionAttribute()), 2, GL_FLOAT, GL_FALSE, 0, kSquareVertices);
    glVertexAttribPointer(GLuint(program.textureCoordinateAttribute()), 2, GL_FLOAT, GL_FALSE, 0,
                          textureCoordinatesFor(rotation));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

} // namespace

// ---- Processing context ----

ProcessingContext& ProcessingContext::shared() {
    // Never deleted, so the reference stays valid for objects destroyed while the process exits.
    static ProcessingContext* context = new ProcessingContext();
    return *context;
}

std::shared_ptr<Context> ProcessingContext::context() {
    // One attempt only: if creation fails, context_ stays null and every later call returns null.
    std::call_once(once_, [this] { context_ = Context::create(API::OpenGLES2); });
    return context_;
}

// The lock is taken before the context is made current, since EGL refuses a context that another
// thread has current. If there is no context, current_ stays empty.
ScopedProcessingContext::ScopedProcessingContext() : lock_(ProcessingContext::shared().mutex()) {
    if (auto context = ProcessingContext::shared().context()) {
        current_ = std::make_unique<ScopedCurrentContext>(context);
    }
}

ScopedProcessingContext::~ScopedProcessingContext() {
    if (isCurrent()) {
        // Waits for the queued GPU work to complete before the scope gives the context up.
        glFinish();
    }
}

// ---- Framebuffer ----

Framebuffer::Framebuffer(GLsizei width, GLsizei height) : width_(width), height_(height) {
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    // The texture has one level and GL's default minifying filter expects mipmaps, so without this
    // it would be incomplete and sample as black. Clamping keeps reads past the edge on the border
    // texels.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Storage only; the contents are undefined until something is drawn.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
}

Framebuffer::~Framebuffer() {
    // The names belong to the processing context; without it current they are left to the context's end.
    if (Context::currentContext() == ProcessingContext::shared().context()) {
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteTextures(1, &texture_);
    }
}

// The viewport belongs to the context, not to the framebuffer, so it is set again at each switch
// between sizes.
void Framebuffer::activate() const {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glViewport(0, 0, width_, height_);
}

// ---- Outputs ----

void FilterOutput::addTarget(std::shared_ptr<FilterInput> target, int index) {
    targets_.emplace_back(std::move(target), index);
}

void FilterOutput::removeAllTargets() {
    targets_.clear();
}

// Every target gets its size and texture before the first one runs. A target added twice, with
// index 0 and 1, thus has both inputs when its first frame call comes. Targets must not be added
// or removed from inside these calls, as that would invalidate the loop.
void FilterOutput::notifyTargets(GLuint texture, gfx::Size size, FrameTime time) {
    for (auto& [target, index] : targets_) {
        target->setInputSize(size, index);
        target->setInputTexture(texture, index);
    }
    for (auto& [target, index] : targets_) {
        target->newFrameReadyAtTime(time, index);
    }
}

// ---- Programs ----

std::unique_ptr<Program> Program::create(const std::string& vertexSource, const std::string& fragmentSource,
                                         std::string* log) {
    const GLuint vertex = compileShader(GL_VERTEX_SHADER, vertexSource, log);
    if (!vertex) {
        return nullptr;
    }
    const GLuint fragment = compileShader(GL_FRAGMENT_SHADER, fragmentSource, log);
    if (!fragment) {
        glDeleteShader(vertex);
        return nullptr;
    }
    std::unique_ptr<Program> program(new Program());
    program->program_ = glCreateProgram();
    glAttachShader(program->program_, vertex);
    glAttachShader(program->program_, fragment);
    // Attribute locations take effect only at the next link, so these calls must come before
    // glLinkProgram.
    glBindAttribLocation(program->program_, 0, "position");
    glBindAttribLocation(program->program_, 1, "inputTextureCoordinate");
    glLinkProgram(program->program_);
    // The shaders are only marked for deletion while attached; they go when the program does.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = 0;
    glGetProgramiv(program->program_, GL_LINK_STATUS, &ok);
    if (!ok) {
        if (log) {
            GLint length = 0;
            glGetProgramiv(program->program_, GL_INFO_LOG_LENGTH, &length);
            log->assign(std::size_t(length > 0 ? length : 1), '\0');
            glGetProgramInfoLog(program->program_, length, nullptr, log->data());
        }
        // Leaving here destroys the half-built Program, whose destructor deletes the GL program.
        return nullptr;
    }
    program->position_ = glGetAttribLocation(program->program_, "position");
    program->textureCoordinate_ = glGetAttribLocation(program->program_, "inputTextureCoordinate");
    return program;
}

Program::~Program() {
    // Without a current context there is nothing to issue the delete on, so the name is left to
    // the end of its contexts.
    if (program_ && Context::currentContext()) {
        glDeleteProgram(program_);
    }
}

// ---- Texture filters ----

std::shared_ptr<TextureFilter> TextureFilter::create(const std::string& vertexSource,
                                                     const std::string& fragmentSource) {
    std::shared_ptr<TextureFilter> filter(new TextureFilter());
    return filter->initWithShaders(vertexSource, fragmentSource) ? filter : nullptr;
}

TextureFilter::~TextureFilter() = default;

// Compiles at once, so a context must be current. On failure program_ is null and the filter must
// not be used; the create functions return null then.
bool TextureFilter::initWithShaders(const std::string& vertexSource, const std::string& fragmentSource) {
    std::string log;
    program_ = Program::create(vertexSource, fragmentSource, &log);
    if (!program_) {
        std::fprintf(stderr, "GPU filter shaders do not build: %s\n", log.c_str());
        return false;
    }
    inputTextureUniform_ = program_->uniformLocation("inputImageTexture");
    return true;
}

// A 640×480 input turned left or right gives 480×640; a half turn keeps 640×480.
gfx::Size TextureFilter::rotatedInputSize() const {
    return swapsSides(rotation_) ? gfx::Size{inputSize_.height, inputSize_.width} : inputSize_;
}

void TextureFilter::setInputTexture(GLuint texture, int) {
    inputTexture_ = texture;
}

// The setup hook runs only when the size really changes, and gets the size after rotation; size
// and rotation may therefore be set in either order.
void TextureFilter::setInputSize(gfx::Size size, int) {
    if (size != inputSize_) {
        inputSize_ = size;
        setupFilterForSize(rotatedInputSize());
    }
}

void TextureFilter::setInputRotation(Rotation rotation, int) {
    if (rotation != rotation_) {
        rotation_ = rotation;
        setupFilterForSize(rotatedInputSize());
    }
}

void TextureFilter::renderToFramebuffer() {
    const gfx::Size size = sizeOfFBO();
    // Fractions are cut off, so 100.7 becomes 100 and a side below 1 draws nothing.
    const GLsizei w = GLsizei(size.width), h = GLsizei(size.height);
    if (w <= 0 || h <= 0) {
        return;
    }
    // The framebuffer is kept from frame to frame and replaced only when the size changes. Targets
    // hold just its texture name, which a replacement makes invalid until they are notified again.
    if (!framebuffer_ || framebuffer_->width() != w || framebuffer_->height() != h) {
        framebuffer_ = std::make_unique<Framebuffer>(w, h);
    }
    framebuffer_->activate();
    // Uniforms are stored in the program in use, so this must precede setUniformsForDrawing and
    // the draw.
    program_->use();
    setUniformsForDrawing();
    drawQuad(*program_, inputTextureUniform_, inputTexture_, rotation_);
}

void TextureFilter::newFrameReadyAtTime(FrameTime time, int) {
    renderToFramebuffer();
    // Null as long as nothing has been rendered, in which case the targets are not called.
    if (framebuffer_) {
        notifyTargets(framebuffer_->texture(), outputFrameSize(), time);
    }
}

std::shared_ptr<Sampling3x3Filter> Sampling3x3Filter::create(const std::string& fragmentSource) {
    std::shared_ptr<Sampling3x3Filter> filter(new Sampling3x3Filter());
    return filter->initWithFragmentShader(fragmentSource) ? filter : nullptr;
}

bool Sampling3x3Filter::initWithFragmentShader(const std::string& fragmentSource) {
    if (!initWithShaders(kNearbyTexelSamplingVertexShader, fragmentSource)) {
        return false;
    }
    texelWidthUniform_ = program_->uniformLocation("texelWidth");
    texelHeightUniform_ = program_->uniformLocation("texelHeight");
    return true;
}

// One texel as a fraction of the output size: a width of 640 gives steps of 1/640 = 0.0015625.
// That is one input texel when output and input have the same size.
void Sampling3x3Filter::setUniformsForDrawing() {
    const gfx::Size size = outputFrameSize();
    glUniform1f(texelWidthUniform_, GLfloat(1.0 / size.width));
    glUniform1f(texelHeightUniform_, GLfloat(1.0 / size.height));
}

// ---- Groups ----

void FilterGroup::setInputTexture(GLuint texture, int index) {
    // Each initial filter receives the same texture under the same index; filters further down get
    // theirs from their predecessors.
    for (auto& f : initial_) {
        f->setInputTexture(texture, index);
    }
}

void FilterGroup::setInputSize(gfx::Size size, int index) {
    for (auto& f : initial_) {
        f->setInputSize(size, index);
    }
}

void FilterGroup::setInputRotation(Rotation rotation, int index) {
    for (auto& f : initial_) {
        f->setInputRotation(rotation, index);
    }
}

void FilterGroup::newFrameReadyAtTime(FrameTime time, int index) {
    // Starts only the initial filters; the rest of the group follows through their targets, and
    // the terminal filter notifies what was added to the group.
    for (auto& f : initial_) {
        f->newFrameReadyAtTime(time, index);
    }
}

void FilterGroup::addTarget(std::shared_ptr<FilterInput> target, int index) {
    // Targets go straight to the terminal filter, so it must be set first: without one the target
    // is dropped silently.
    if (terminal_) {
        terminal_->addTarget(std::move(target), index);
    }
}

void FilterGroup::removeAllTargets() {
    if (terminal_) {
        terminal_->removeAllTargets();
    }
}

// ---- Closing ----

namespace {

// One pass of a grey dilation (max) or erosion (min) of the red channel along one axis.
class MorphologyPass : public TextureFilter {
public:
    // Builds a shader with the loop over the window unrolled: a radius of 2 reads the centre and
    // two texels on each side, 5 reads in all, or 2 × radius + 1. A radius of 0 just copies the
    // red channel.
    static std::shared_ptr<MorphologyPass> create(int radius, bool dilate, bool vertical) {
        std::shared_ptr<MorphologyPass> pass(new MorphologyPass());
        pass->vertical_ = vertical;
        std::string body = "precision highp float; varying vec2 textureCoordinate; uniform sampler2D "
                           "inputImageTexture; uniform vec2 texelStep; void main() { float v = "
                           "texture2D(inputImageTexture, textureCoordinate).r; ";
        const char* op = dilate ? "max" : "min";
        for (int k = 1; k <= radius; ++k) {
            for (const char* sign : {"+", "-"}) {
                // For k = 1 and "+" this adds "v = max(v, texture2D(inputImageTexture,
                // textureCoordinate + 1.0 * texelStep).r); ". The ".0" is needed because the
                // shading language does not turn integers into floats by itself.
                body += std::string("v = ") + op + "(v, texture2D(inputImageTexture, textureCoordinate " + sign + " " +
                        std::to_string(k) + ".0 * texelStep).r); ";
            }
        }
        // The result is written to red, green and blue, so the next pass finds it in red again.
        body += "gl_FragColor = vec4(vec3(v), 1.0); }";
        if (!pass->initWithShaders(kPassthroughVertexShader, body)) {
            return nullptr;
        }
        pass->stepUniform_ = pass->program_->uniformLocation("texelStep");
        return pass;
    }

protected:
    // One component is zero, so the reads move along a single axis: a horizontal pass 200 wide
    // steps by (0.005, 0).
    void setUniformsForDrawing() override {
        const gfx::Size size = outputFrameSize();
        glUniform2f(stepUniform_, vertical_ ? 0.0f : GLfloat(1.0 / size.width),
                    vertical_ ? GLfloat(1.0 / size.height) : 0.0f);
    }

private:
    bool vertical_ = false;
    GLint stepUniform_ = -1;
};

} // namespace

// Chains four passes: dilate across, dilate down, erode across, erode down. The maximum over a
// square equals a row maximum followed by a column maximum, so two passes do the work of a (2 ×
// radius + 1)² window. Dilating first is what makes it a closing: with radius 1 the row 1 0 1
// becomes 1 1 1 and the erosion leaves it so, filling the dark gap. The reverse order would remove
// small bright spots instead.
std::shared_ptr<ClosingFilter> ClosingFilter::create(int radius) {
    std::shared_ptr<ClosingFilter> group(new ClosingFilter());
    group->radius_ = radius;
    std::shared_ptr<TextureFilter> previous;
    for (bool dilate : {true, false}) {
        for (bool vertical : {false, true}) {
            auto pass = MorphologyPass::create(radius, dilate, vertical);
            if (!pass) {
                return nullptr;
            }
            // The first pass takes the group's input; each later one is fed by the pass before it.
            if (previous) {
                previous->addTarget(pass);
            } else {
                group->setInitialFilters({pass});
            }
            group->addFilter(pass);
            previous = pass;
        }
    }
    // After the loop this is the vertical erosion, whose output is the group's result.
    group->setTerminalFilter(previous);
    return group;
}

// ---- Raw output ----

std::shared_ptr<RawDataOutput> RawDataOutput::create(gfx::Size imageSize) {
    std::shared_ptr<RawDataOutput> output(new RawDataOutput());
    output->size_ = imageSize;
    output->width_ = GLsizei(imageSize.width);
    output->height_ = GLsizei(imageSize.height);
    output->program_ = Program::create(kPassthroughVertexShader, kPassthroughFragmentShader);
    if (!output->program_) {
        return nullptr;
    }
    // Four bytes per pixel, so 100×50 takes 20,000 bytes; they read as zero until the first frame
    // arrives.
    output->bytes_.assign(std::size_t(output->width_) * std::size_t(output->height_) * 4, 0);
    return output;
}

void RawDataOutput::setInputTexture(GLuint texture, int) {
    inputTexture_ = texture;
}
// The output size was fixed at creation, so an input of another size is stretched over it by the
// quad.
void RawDataOutput::setInputSize(gfx::Size, int) {}
void RawDataOutput::setInputRotation(Rotation rotation, int) {
    rotation_ = rotation;
}

void RawDataOutput::newFrameReadyAtTime(FrameTime, int) {
    if (width_ <= 0 || height_ <= 0) {
        return;
    }
    if (!framebuffer_) {
        framebuffer_ = std::make_unique<Framebuffer>(width_, height_);
    }
    framebuffer_->activate();
    program_->use();
    drawQuad(*program_, program_->uniformLocation("inputImageTexture"), inputTexture_, rotation_);
    // RGBA rows are always a multiple of 4 bytes, so this alignment adds no padding and the rows
    // fill bytes_ exactly.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Blocks until the drawing is done. Rows come from y = 0 upwards, and the unrotated quad puts
    // the texture's first row there, so the bytes keep the texture's row order.
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bytes_.data());
    // Called on the rendering thread once bytes_ holds the new frame; the next frame overwrites
    // the same buffer.
    if (block_) {
        block_();
    }
}

} // namespace gles
