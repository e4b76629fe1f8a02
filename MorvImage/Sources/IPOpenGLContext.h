// IPOpenGLContext: the OpenGL ES back end of IPContext. It is bound to one GL context (given, or made in a
// given or new share group), owns a GLAllocator for the framebuffers and textures it makes, and keeps a
// texture cache for drawables whose texture lives in a pixel buffer. Creating the context makes no GL call
// and makes no context current, so it may happen on any thread. It also runs the image kernels (IPKernel): it
// builds and caches their programs and renders them over rectangles; and it carries the texture viewer.
//
// Ownership: std::shared_ptr (contextWithOptions). GL objects are never deleted on release: the owner
// destroys its drawables and, when it wants, calls releaseAllResources, with the GL context current.
// Threads: every operation that makes or deletes GL objects runs where the caller made context() current.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "GLAllocator.h"
#include "GLDrawCommand.h"
#include "GLES/TextureCache.h"
#include "GLProgram.h"
#include "IPContext.h"
#include "IPGLViewDelegate.h"
#include "IPImage.h"
#include "IPKernel.h"
#include "IPOpenGLDrawable.h"

// One parameter of a kernel render: a flag, a number, a uniform value (IPValue, an array of them, or a GLValue),
// a sampler, the target drawable, or one of the geometry values ("transform", "tileSize", "tileOffset").
using IPRenderParameter =
    std::variant<std::monostate, bool, std::int64_t, double, IPValue, std::vector<IPValue>, GLValueRef, IPSamplerRef,
                 std::shared_ptr<IPOpenGLDrawable>, gfx::AffineTransform, gfx::Size, gfx::Point>;
using IPRenderParameters = std::map<std::string, IPRenderParameter>;

// Render parameter keys.
inline constexpr const char* kIPRenderDrawable = "drawable";
inline constexpr const char* kIPRenderCurrentGLContext = "currentGLContext";
inline constexpr const char* kIPRenderSkipClear = "skipClear";
inline constexpr const char* kIPRenderClearColor = "clearColor";
inline constexpr const char* kIPRenderTransform = "transform";
inline constexpr const char* kIPRenderFlipVertically = "flipVertically";
inline constexpr const char* kIPRenderGenerateMipmaps = "generateMipmaps";
inline constexpr const char* kIPRenderWaitForCompletion = "waitForCompletion";
inline constexpr const char* kIPRenderRenderingPriority = "renderingPriority";
inline constexpr const char* kIPRenderTileSize = "tileSize";
inline constexpr const char* kIPRenderTileOffset = "tileOffset";
inline constexpr const char* kIPRenderBlendMode = "blendMode";
inline constexpr const char* kIPRenderColorMask = "colorMask";

namespace ui {
class Window;
}
class IPGLView;

class IPOpenGLContext : public IPContext, public IPGLViewDelegate {
public:
    static std::shared_ptr<IPOpenGLContext> contextWithOptions(const IPContextOptions& options);
    explicit IPOpenGLContext(const IPContextOptions& options);
    ~IPOpenGLContext() override = default;

    const std::shared_ptr<gles::Context>& context() const { return context_; }
    const GLAllocatorRef& allocator() const { return allocator_; }
    const std::map<std::string, GLProgramRef>& programs() const { return programs_; }
    const std::shared_ptr<gles::TextureCache>& textureCache() const { return textureCache_; }
    // No image-processing context is attached to this back end.
    std::nullptr_t CIContext() const { return nullptr; }

    // "pixelBufferBacked" YES makes a drawable over a pixel buffer (formats 1, 3, 4), otherwise over a texture of
    // the allocator (formats 1 and 3 to 8, with "mipmapEnabled" and "mipmapMaxLevels").
    IPDrawableRef createDrawableWithSize(gfx::Size size, std::int64_t format, const fnd::Dictionary& options) override;
    void destroyDrawable(const IPDrawableRef& drawable) override;
    void generateMipmapsForDrawable(const IPDrawableRef& drawable, const fnd::Dictionary& options) override;
    void releaseAllResources() override;
    void flushCache() override;
    void createTextureCacheIfNeeded();

    // Kernel programs. The cached or newly built program of the kernel, or null (the compile or link error,
    // domain "MorvGL", code -1 with the GL log, in `error`; nothing is cached then). The parameters are not read.
    GLProgramRef programForKernel(const IPKernel& kernel, const IPRenderParameters& parameters,
                                  fnd::Error* error = nullptr);
    // The program key: the kernel ID, the output swizzle and the sampler descriptions.
    std::string _signatureFromKernel(const IPKernel& kernel, const IPRenderParameters& parameters) const;
    // A triangle strip over the unit square with attribute "a_position"; no program.
    GLDrawCommandRef createUnitRectDrawCommand();
    static std::string tileVertexShader();
    static std::string commonShaderDefs();
    static std::string tileFragmentShader();
    // The dialect's accessors rewritten into GLSL names: u(x) -> u_x, v(x) -> v_x, s(x) -> x.
    static std::string _rewriteKernelSource(const std::string& source);
    // Sets uniform "u_" + name from a GLValue, an IPValue or an array of IPValues (others raise "__objc_yes").
    static void setUniformValue(const IPRenderParameter& value, const std::string& name, GLDrawCommand& command);
    // Binds the sampler's texture to unit `textureIndex` and sets the sampler structure's uniforms.
    static void setSampler(const IPSampler& sampler, const std::string& name, std::int32_t textureIndex,
                           GLDrawCommand& command);
    static bool _hasAlphaForBlackClamping(const GLTexture& texture);

    // Renders the kernel (or, with none, only clears) over the rectangle of destination coordinates into the
    // drawable of the parameters or, with "currentGLContext", into the bound framebuffer. Bad parameters raise
    // before anything is drawn. A kernel whose program cannot be built answers false with the error and leaves
    // the target untouched. Priority 1 draws in pieces of at most 512 x 512 pixels.
    [[nodiscard]] bool renderRect(const gfx::Rect& rect, const IPKernelRef& kernel,
                                  const IPRenderParameters& parameters, fnd::Error* error = nullptr);
    // The pieces a render draws, in drawing order.
    static std::vector<gfx::Rect> _tileRectsForRect(const gfx::Rect& rect, std::int64_t renderingPriority);
    void prepareTileCommand();
    const GLDrawCommandRef& tileCommand() const { return tileCommand_; }

    // The texture viewer, a debugging aid: shows a texture of the share group in a small window of its own (320 x
    // 320 points, red, alert level, a "Close" button), aspect-fitted, zoomed about the centre and with a channel
    // swizzle, drawn by the kernel machinery. The work runs on the main queue: directly on the main thread, else
    // the caller waits for it (at most 10 s, then an error is logged). With `wait` above 0 the main thread pauses
    // that many seconds after drawing. The caller's current context is current again when the call returns.
    void showTexture(const GLTextureRef& texture, float zoom = 1.0f, const std::string& swizzle = "rgba",
                     double wait = 0.0);
    // Hides the window; window, view and command stay for the next show.
    void closeDebugViewer();
    // What puts the viewer's window on screen (a program with a display installs a window host's): called on the
    // main thread after each show has drawn, before the pause. Without one the window is only drawn (headless).
    using DebugWindowPresenter = std::function<void(const std::shared_ptr<ui::Window>& window)>;
    static void setDebugWindowPresenter(DebugWindowPresenter presenter);
    // Draws the texture on show into the debug view (other views, or no texture: nothing, no clear).
    void glkViewDrawInRect(IPGLView& view, const gfx::Rect& rect) override;
    const std::shared_ptr<ui::Window>& debugWindow() const { return debugWindow_; }
    const std::shared_ptr<IPGLView>& debugView() const { return debugView_; }
    const GLDrawCommandRef& debugCommand() const { return debugCommand_; }
    GLTextureRef debugTexture() const { return std::atomic_load(&debugTexture_); }
    void setDebugTexture(GLTextureRef texture) { std::atomic_store(&debugTexture_, std::move(texture)); }
    float zoom() const { return zoom_; }
    // The rectangle a texture of tw x th pixels fills in a view of vw x vh pixels.
    static gfx::Rect _debugFitRect(std::uint32_t tw, std::uint32_t th, std::uint32_t vw, std::uint32_t vh);

private:
    void _showTextureOnMainThread(const GLTextureRef& texture, float zoom, const std::string& swizzle, double wait);
    std::shared_ptr<IPOpenGLDrawable> _createTextureDrawableWithSize(gfx::Size size, std::int64_t format,
                                                                     const fnd::Dictionary& options);
    std::shared_ptr<IPOpenGLDrawable> _createPixelBufferDrawableWithSize(gfx::Size size, std::int64_t format,
                                                                         const fnd::Dictionary& options);

    std::shared_ptr<gles::TextureCache> textureCache_;
    std::shared_ptr<gles::Context> context_;
    GLAllocatorRef allocator_;
    std::map<std::string, GLProgramRef> programs_;
    GLDrawCommandRef tileCommand_;
    std::shared_ptr<ui::Window> debugWindow_;
    std::shared_ptr<IPGLView> debugView_;
    GLDrawCommandRef debugCommand_;
    GLTextureRef debugTexture_;
    float zoom_ = 1.0f;
};
