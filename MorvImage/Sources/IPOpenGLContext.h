// IPOpenGLContext: the OpenGL ES back end of IPContext. It is bound to one GL context (given, or made in a
// given or new share group), owns a GLAllocator for the framebuffers and textures it makes, and keeps a
// texture cache for drawables whose texture lives in a pixel buffer. Creating the context makes no GL call
// and makes no context current, so it may happen on any thread.
//
// Ownership: std::shared_ptr (contextWithOptions). GL objects are never deleted on release: the owner
// destroys its drawables and, when it wants, calls releaseAllResources, with the GL context current.
// Threads: every operation that makes or deletes GL objects runs where the caller made context() current.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "GLAllocator.h"
#include "GLDrawCommand.h"
#include "GLES/TextureCache.h"
#include "GLProgram.h"
#include "IPContext.h"
#include "IPOpenGLDrawable.h"

class IPOpenGLContext : public IPContext {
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

private:
    std::shared_ptr<IPOpenGLDrawable> _createTextureDrawableWithSize(gfx::Size size, std::int64_t format,
                                                                     const fnd::Dictionary& options);
    std::shared_ptr<IPOpenGLDrawable> _createPixelBufferDrawableWithSize(gfx::Size size, std::int64_t format,
                                                                         const fnd::Dictionary& options);

    std::shared_ptr<gles::TextureCache> textureCache_;
    std::shared_ptr<gles::Context> context_;
    GLAllocatorRef allocator_;
    std::map<std::string, GLProgramRef> programs_;
};
