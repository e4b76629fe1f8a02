/*
 * Implements the image library's context on OpenGL ES 2 by creating, mipmapping and destroying the
 * drawables that kernels render into. A drawable pairs a framebuffer from the allocator with a
 * texture that comes either from the same allocator or, for pixel-buffer-backed ones, from a
 * texture cache made on first need. That origin decides how the texture is released, so
 * destruction checks its owner first. The context registers itself as a context type during static
 * initialisation.
 */
#include "IPOpenGLContext.h"

#include "EXDebug.h"

namespace {

void checkSize(gfx::Size size) {
    if (size.width <= 0.0 || size.height <= 0.0) {
        IPRaise(fnd::kInvalidArgumentException, "size.width <= 0.0 || size.height <= 0.0");
    }
}

// A missing key counts as false, so options need to list only what they switch on.
bool boolOption(const fnd::Dictionary& options, const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->second.boolValue();
}

// Makes this back end the one contextWithType answers for type 0.
[[maybe_unused]] const bool registeredAsType0 = [] {
    // Runs as the initialiser of a namespace-scope constant, so no explicit setup call is needed;
    // the constant's value itself carries no meaning.
    IPContext::registerContextType(0, [](const IPContextOptions& options) -> std::shared_ptr<IPContext> {
        return IPOpenGLContext::contextWithOptions(options);
    });
    return true;
}();

} // namespace

std::shared_ptr<IPOpenGLContext> IPOpenGLContext::contextWithOptions(const IPContextOptions& options) {
    return std::make_shared<IPOpenGLContext>(options);
}

IPOpenGLContext::IPOpenGLContext(const IPContextOptions& options) : IPContext(options) {
    // A context supplied by the caller takes precedence, and the sharegroup matters only when a
    // new one has to be created.
    context_ = options.eaglContext;
    if (!context_) {
        context_ = gles::Context::create(gles::API::OpenGLES2, options.eaglSharegroup);
        if (!context_) {
            // Failure is logged and not raised, so construction still completes with an empty
            // context_.
            EXLogError("Failed to create an OpenGL ES 2 context");
        }
    }
    allocator_ = GLAllocator::create();
}

IPDrawableRef IPOpenGLContext::createDrawableWithSize(gfx::Size size, std::int64_t format,
                                                      const fnd::Dictionary& options) {
    if (boolOption(options, kIPDrawableOptionPixelBufferBacked)) {
        return _createPixelBufferDrawableWithSize(size, format, options);
    }
    return _createTextureDrawableWithSize(size, format, options);
}

std::shared_ptr<IPOpenGLDrawable> IPOpenGLContext::_createTextureDrawableWithSize(gfx::Size size, std::int64_t format,
                                                                                  const fnd::Dictionary& options) {
    checkSize(size);
    const bool mipmapEnabled = boolOption(options, kIPDrawableOptionMipmapEnabled);
    auto levels = options.find(kIPDrawableOptionMipmapMaxLevels);
    const std::int64_t maxLevels = levels == options.end() ? 0 : levels->second.integerValue();

    auto framebuffer = allocator_->newFramebuffer();
    // Accepts formats 1 and 3 to 8.
    if (format < 1 || format > 8 || format == 2) {
        IPRaise(fnd::kGenericException, "1");
    }
    auto specifier = GLTextureSpecifierMake2D(GL_TEXTURE_2D, static_cast<std::int32_t>(size.width),
                                              static_cast<std::int32_t>(size.height), IPDrawableFormatGLFormat(format),
                                              IPDrawableFormatGLType(format));
    auto texture = allocator_->newTexture(specifier);
    texture->allocateStorage();
    // The mipmap flag has an effect here only together with a positive maximum. The maximum is the
    // highest level index, so 3 leaves levels 0 to 3 in use. The parameter applies to the bound
    // texture, hence the bind around it.
    if (mipmapEnabled && maxLevels > 0) {
        texture->bind();
        glTexParameteri(texture->target(), GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(maxLevels));
        texture->unbind();
    }
    return IPOpenGLDrawable::drawableWithFormat(format, framebuffer, texture);
}

std::shared_ptr<IPOpenGLDrawable>
IPOpenGLContext::_createPixelBufferDrawableWithSize(gfx::Size size, std::int64_t format, const fnd::Dictionary&) {
    checkSize(size);
    const auto width = static_cast<std::size_t>(size.width);
    const auto height = static_cast<std::size_t>(size.height);
    gfx::PixelFormatType pixelFormat = 0;
    // Only formats 1, 3 and 4 have a pixel buffer layout here, fewer than the texture path
    // accepts. The mipmap options are ignored on this path.
    switch (format) {
    case 1:
        pixelFormat = gfx::kPixelFormat_32BGRA;
        break;
    case 3:
        pixelFormat = gfx::kPixelFormat_OneComponent8;
        break;
    case 4:
        pixelFormat = gfx::kPixelFormat_OneComponent16Half;
        break;
    default:
        IPRaise(fnd::kGenericException, "1");
    }
    auto pixelBuffer = gfx::PixelBuffer::create(width, height, pixelFormat);
    if (!pixelBuffer) {
        EXLogError("Failed to create pixel buffer");
        // Unlike a bad size or format, a failed allocation does not raise, so callers must check
        // for null.
        return nullptr;
    }
    // Must come before the texture is made, since the texture is created through the cache.
    createTextureCacheIfNeeded();
    auto texture = GLTexture::textureFromPixelBuffer(pixelBuffer, textureCache_, 0);
    auto framebuffer = allocator_->newFramebuffer();
    return IPOpenGLDrawable::drawableWithFormat(format, framebuffer, texture, pixelBuffer);
}

void IPOpenGLContext::createTextureCacheIfNeeded() {
    if (textureCache_) {
        return;
    }
    int status = 0;
    textureCache_ = gles::TextureCache::create(context_, &status);
    if (status != 0) {
        EXLogError("Error at CVOpenGLESTextureCacheCreate %d", status);
        // Dropping the cache after an error makes the next call try again.
        textureCache_.reset();
    }
}

void IPOpenGLContext::destroyDrawable(const IPDrawableRef& drawable) {
    if (!drawable) {
        IPRaise(fnd::kInvalidArgumentException, "drawable == ((void *)0)");
    }
    auto gl = std::dynamic_pointer_cast<IPOpenGLDrawable>(drawable);
    if (!gl) {
        IPRaise(fnd::kInvalidArgumentException, "drawable is not an OpenGL ES drawable");
    }
    // Both creation paths take the framebuffer from this allocator, so it needs no ownership test.
    allocator_->destroyObject(gl->framebuffer());
    // A texture of the texture cache belongs to the cache; only the allocator's own textures go here.
    auto reference = std::dynamic_pointer_cast<GLAllocatorReference>(gl->texture()->handleOwner());
    // The cast yields null for an owner of another kind, and the comparison also leaves textures
    // of a different allocator alone.
    if (reference && reference->allocator() == allocator_) {
        allocator_->destroyObject(gl->texture());
    }
}

void IPOpenGLContext::generateMipmapsForDrawable(const IPDrawableRef& drawable, const fnd::Dictionary&) {
    // The cast gives null both for a null drawable and for one of another back end, so both raise
    // the same exception.
    auto gl = std::dynamic_pointer_cast<IPOpenGLDrawable>(drawable);
    if (!gl) {
        IPRaise(fnd::kInvalidArgumentException, "drawable == ((void *)0)");
    }
    gl->texture()->generateMipmapLevels();
}

void IPOpenGLContext::releaseAllResources() {
    // Acts on the allocator's objects as a whole, including those behind drawables still held by
    // callers; the texture cache is left to flushCache().
    allocator_->destroyAllObjects();
}

void IPOpenGLContext::flushCache() {
    // There is no cache until the first pixel-buffer-backed drawable is requested, and then
    // nothing needs flushing.
    if (textureCache_) {
        textureCache_->flush();
    }
}
