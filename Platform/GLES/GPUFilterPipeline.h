// GPU image-filter pipeline: chains of filters that render an input texture through OpenGL ES shaders into
// textures of their own and hand the result to their targets, ending in raw outputs that read the pixels
// back. A frame pushed into a chain renders every filter and calls the raw outputs' callbacks before the push
// returns.
//
// Pieces: texture filters built from shader strings (with a hook when the input size is known), 3×3 sampling
// filters that feed the neighbour spacing from their output size, a morphological closing of the red channel,
// filter groups, a per-input rotation by a quarter turn, and raw RGBA outputs read back synchronously.
//
// Ownership: filters live in std::shared_ptr; an output holds its targets strongly. All filters work in the one
// shared processing context (ProcessingContext::shared()).
// Threads: everything that touches a filter runs with the processing context current on the calling thread,
// inside a ScopedProcessingContext, which also serialises the users of the context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Foundation/ThreadAnnotations.h"
#include "GLES/Context.h"
#include "GLES/GL.h"
#include "Graphics/Geometry.h"

namespace gles {

// How an input is turned before it is drawn. Left: the output pixel at framebuffer coordinates (u, v), both
// 0..1 from the bottom-left, samples the input at (1 − v, u); the output is as wide as the input is high.
enum class Rotation { None = 0, Left = 1, Right = 2, Rotate180 = 3 };

// A frame time: value / timescale seconds, with the platform's flags and epoch; handed on unchanged.
struct FrameTime {
    std::int64_t value = 0;
    std::int32_t timescale = 0;
    std::uint32_t flags = 0;
    std::int64_t epoch = 0;
    static FrameTime zero() { return {0, 1, 1, 0}; }
};

// The one OpenGL ES context the filters render in, made on first use.
class ProcessingContext {
public:
    static ProcessingContext& shared();
    // The context; null when EGL cannot be brought up.
    std::shared_ptr<Context> context();
    // Whether frames can be wrapped as textures without a copy (always: pixel buffers are uploaded by the
    // texture cache in one call).
    static bool supportsFastTextureUpload() { return true; }
    // Serialises the users of the context (ScopedProcessingContext). Not re-entrant: no code that holds it brings
    // up another ScopedProcessingContext, and the filters never take it themselves.
    fnd::Mutex& mutex() VD_RETURN_CAPABILITY(mutex_) { return mutex_; }

private:
    ProcessingContext() = default;
    fnd::Mutex mutex_;
    std::once_flag once_;
    std::shared_ptr<Context> context_;
};

// Locks the processing context and makes it current for the scope; the previous context comes back after.
class ScopedProcessingContext {
public:
    ScopedProcessingContext();
    ~ScopedProcessingContext();
    ScopedProcessingContext(const ScopedProcessingContext&) = delete;
    ScopedProcessingContext& operator=(const ScopedProcessingContext&) = delete;
    bool isCurrent() const { return current_ && current_->isCurrent(); }

private:
    fnd::MutexLock lock_;
    std::unique_ptr<ScopedCurrentContext> current_;
};

// A texture with a framebuffer object around it, RGBA 8-bit, linear filtering, clamped edges.
class Framebuffer {
public:
    Framebuffer(GLsizei width, GLsizei height);
    ~Framebuffer();
    Framebuffer(const Framebuffer&) = delete;
    Framebuffer& operator=(const Framebuffer&) = delete;
    GLuint texture() const { return texture_; }
    GLsizei width() const { return width_; }
    GLsizei height() const { return height_; }
    // Binds the framebuffer and sets the viewport to it.
    void activate() const;

private:
    GLuint texture_ = 0, framebuffer_ = 0;
    GLsizei width_, height_;
};

// Something that takes frames on numbered inputs.
class FilterInput {
public:
    virtual ~FilterInput() = default;
    virtual void setInputTexture(GLuint texture, int index) = 0;
    virtual void setInputSize(gfx::Size size, int index) = 0;
    virtual void setInputRotation(Rotation rotation, int index) = 0;
    virtual void newFrameReadyAtTime(FrameTime time, int index) = 0;
};

// Something that hands its frames to targets.
class FilterOutput {
public:
    virtual ~FilterOutput() = default;
    virtual void addTarget(std::shared_ptr<FilterInput> target, int index = 0);
    virtual void removeAllTargets();
    const std::vector<std::pair<std::shared_ptr<FilterInput>, int>>& targets() const { return targets_; }

protected:
    // Hands a rendered texture of the size to every target and announces the frame to each.
    void notifyTargets(GLuint texture, gfx::Size size, FrameTime time);
    std::vector<std::pair<std::shared_ptr<FilterInput>, int>> targets_;
};

// A compiled and linked program with the pass-through attribute names "position" and
// "inputTextureCoordinate".
class Program {
public:
    // Null (and the info log in `log`) when a shader does not compile or the program does not link.
    static std::unique_ptr<Program> create(const std::string& vertexSource, const std::string& fragmentSource,
                                           std::string* log = nullptr);
    ~Program();
    GLuint name() const { return program_; }
    GLint uniformLocation(const char* name) const { return glGetUniformLocation(program_, name); }
    GLint positionAttribute() const { return position_; }
    GLint textureCoordinateAttribute() const { return textureCoordinate_; }
    void use() const { glUseProgram(program_); }

private:
    Program() = default;
    GLuint program_ = 0;
    GLint position_ = -1, textureCoordinate_ = -1;
};

// The standard vertex shader: position unchanged, texture coordinate handed on as `textureCoordinate`.
extern const char* const kPassthroughVertexShader;
// A fragment shader that copies its input.
extern const char* const kPassthroughFragmentShader;
// The vertex shader of 3×3 sampling filters: the centre and the eight neighbours one texel (uniforms
// "texelWidth", "texelHeight") away; "top" is towards smaller texture y.
extern const char* const kNearbyTexelSamplingVertexShader;

// A filter of one input drawn through a program into a framebuffer of its own.
class TextureFilter : public FilterInput, public FilterOutput {
public:
    // Null when the shaders do not build (the log goes to the standard error stream).
    static std::shared_ptr<TextureFilter> create(const std::string& vertexSource, const std::string& fragmentSource);
    ~TextureFilter() override;

    void setInputTexture(GLuint texture, int index) override;
    void setInputSize(gfx::Size size, int index) override;
    void setInputRotation(Rotation rotation, int index) override;
    void newFrameReadyAtTime(FrameTime time, int index) override;

    Rotation inputRotation() const { return rotation_; }
    // The input size as the filter sees it, after its rotation.
    gfx::Size rotatedInputSize() const;
    // The size of the framebuffer it renders (by default the rotated input size) and of the frame it hands on.
    virtual gfx::Size sizeOfFBO() const { return rotatedInputSize(); }
    gfx::Size outputFrameSize() const { return sizeOfFBO(); }
    const Program* program() const { return program_.get(); }
    // The latest rendered texture (0 before the first frame).
    GLuint outputTexture() const { return framebuffer_ ? framebuffer_->texture() : 0; }

protected:
    TextureFilter() = default;
    bool initWithShaders(const std::string& vertexSource, const std::string& fragmentSource);
    // Called when the input size or rotation changes, with the rotated input size.
    virtual void setupFilterForSize(gfx::Size rotatedSize) { (void)rotatedSize; }
    // Called with the program in use, before drawing.
    virtual void setUniformsForDrawing() {}
    // Draws the input into the framebuffer.
    void renderToFramebuffer();

    std::unique_ptr<Program> program_;
    GLint inputTextureUniform_ = -1;
    GLuint inputTexture_ = 0;
    gfx::Size inputSize_;
    Rotation rotation_ = Rotation::None;
    std::unique_ptr<Framebuffer> framebuffer_;
};

// A texture filter whose vertex shader provides the eight neighbours one output texel away.
class Sampling3x3Filter : public TextureFilter {
public:
    static std::shared_ptr<Sampling3x3Filter> create(const std::string& fragmentSource);

protected:
    Sampling3x3Filter() = default;
    bool initWithFragmentShader(const std::string& fragmentSource);
    void setUniformsForDrawing() override;
    GLint texelWidthUniform_ = -1, texelHeightUniform_ = -1;
};

// Several filters behaving as one: inputs go to the initial filters, targets attach to the terminal filter.
class FilterGroup : public FilterInput, public FilterOutput {
public:
    static std::shared_ptr<FilterGroup> create() { return std::shared_ptr<FilterGroup>(new FilterGroup()); }

    void addFilter(std::shared_ptr<TextureFilter> filter) { filters_.push_back(std::move(filter)); }
    void addFilter(std::shared_ptr<FilterGroup> group) { groups_.push_back(std::move(group)); }
    void setInitialFilters(std::vector<std::shared_ptr<FilterInput>> filters) { initial_ = std::move(filters); }
    void setTerminalFilter(std::shared_ptr<FilterOutput> filter) { terminal_ = std::move(filter); }
    const std::vector<std::shared_ptr<FilterInput>>& initialFilters() const { return initial_; }
    const std::shared_ptr<FilterOutput>& terminalFilter() const { return terminal_; }

    void setInputTexture(GLuint texture, int index) override;
    void setInputSize(gfx::Size size, int index) override;
    void setInputRotation(Rotation rotation, int index) override;
    void newFrameReadyAtTime(FrameTime time, int index) override;
    void addTarget(std::shared_ptr<FilterInput> target, int index = 0) override;
    void removeAllTargets() override;

protected:
    FilterGroup() = default;
    std::vector<std::shared_ptr<TextureFilter>> filters_;
    std::vector<std::shared_ptr<FilterGroup>> groups_;
    std::vector<std::shared_ptr<FilterInput>> initial_;
    std::shared_ptr<FilterOutput> terminal_;
};

// A grey dilation (the largest red value) followed by a grey erosion (the smallest) over a square window of
// `radius` pixels on every side, each done as a horizontal and a vertical pass: dark details narrower than
// the window vanish.
class ClosingFilter : public FilterGroup {
public:
    static std::shared_ptr<ClosingFilter> create(int radius);
    int radius() const { return radius_; }

private:
    ClosingFilter() = default;
    int radius_ = 0;
};

// Reads its input back as RGBA bytes of a fixed size and calls its callback synchronously with them.
class RawDataOutput : public FilterInput {
public:
    static std::shared_ptr<RawDataOutput> create(gfx::Size imageSize);

    void setInputTexture(GLuint texture, int index) override;
    void setInputSize(gfx::Size size, int index) override;
    void setInputRotation(Rotation rotation, int index) override;
    void newFrameReadyAtTime(FrameTime time, int index) override;

    gfx::Size imageSize() const { return size_; }
    // The pixels of the latest frame: red, green, blue, alpha bytes, rows in texture order.
    const std::uint8_t* rawBytesForImage() const { return bytes_.data(); }
    std::size_t bytesPerRowInOutput() const { return std::size_t(width_) * 4; }
    void setNewFrameAvailableBlock(std::function<void()> block) { block_ = std::move(block); }

private:
    RawDataOutput() = default;
    gfx::Size size_;
    GLsizei width_ = 0, height_ = 0;
    GLuint inputTexture_ = 0;
    Rotation rotation_ = Rotation::None;
    std::unique_ptr<Program> program_;
    std::unique_ptr<Framebuffer> framebuffer_;
    std::vector<std::uint8_t> bytes_;
    std::function<void()> block_;
};

} // namespace gles
