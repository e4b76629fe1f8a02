/*
 * Uploads one plane of a pixel buffer into a new GL texture and copies a rendered texture back
 * into the same plane. Arguments are checked before the buffer is locked, and both directions put
 * back the GL bindings and pixel-store values they change. Each texture holds a strong reference
 * to its cache, so its destructor can hand the GL name to release() from whichever thread drops
 * it. Names then wait in a mutex-guarded list until flush() deletes them, which needs the cache's
 * context current.
 */
#include "GLES/TextureCache.h"

#include "GLES/Formats.h"

namespace gles {

namespace {

void setStatus(int* out, int status) {
    if (out) {
        *out = status;
    }
}

// Pixel-store settings for rows of `bytesPerRow` bytes of `bpp`-byte pixels; a row size that is no multiple
// of the pixel size is handled by the caller with one call per row.
GLint rowLength(std::size_t bytesPerRow, std::size_t bpp) {
    // The 0 tells the caller to go row by row: 1024 bytes at 4 bytes per pixel give 256, while
    // 1026 leave a remainder of 2 and give 0. The pixel size must not be 0 here, as it is the
    // divisor; both callers reject that first.
    return bytesPerRow % bpp == 0 ? static_cast<GLint>(bytesPerRow / bpp) : 0;
}

} // namespace

CacheTexture::~CacheTexture() {
    // The members are still intact while this body runs, so cache_ keeps the cache alive through
    // release() even when this texture is its last holder.
    if (cache_ && name_ != 0) {
        cache_->release(name_);
    }
}

bool CacheTexture::readBack() {
    const std::size_t bpp = bytesPerPixel(format_, type_);
    // The pixel size is tested first, so an unknown format returns before a lock is taken that
    // would need undoing.
    if (bpp == 0 || !pixelBuffer_->lockBaseAddress()) {
        return false;
    }
    auto* base = static_cast<std::uint8_t*>(pixelBuffer_->baseAddressOfPlane(plane_));
    const std::size_t bytesPerRow = pixelBuffer_->bytesPerRowOfPlane(plane_);
    TextureFormat transfer = textureFormatFor(format_, type_);

    // 4 and 0 are GL's own initial pack values.
    GLint previousFramebuffer = 0, previousPackAlignment = 4, previousPackRowLength = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousPackAlignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &previousPackRowLength);
    GLuint framebuffer = 0;
    // GL ES has no call that reads a texture's image directly, so the texture is attached to a
    // temporary framebuffer and read from there.
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target_, name_, 0);
    bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok) {
        // With an alignment of 4, GL would pad a 6-byte row to 8 bytes and miss the buffer's row
        // starts; 1 keeps the step at exactly the row length.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        GLint length = rowLength(bytesPerRow, bpp);
        if (length > 0) {
            glPixelStorei(GL_PACK_ROW_LENGTH, length);
            glReadPixels(0, 0, width_, height_, transfer.format, transfer.type, base);
        } else {
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
            // Each call reads a single row, so GL never needs the row step; the pointer carries
            // it. With 1026 bytes per row, row 2 goes to base + 2052.
            for (GLsizei y = 0; y < height_; ++y) {
                glReadPixels(0, y, width_, 1, transfer.format, transfer.type, base + y * bytesPerRow);
            }
        }
        ok = glGetError() == GL_NO_ERROR;
    }
    // An incomplete framebuffer also comes through here, so state is restored and the buffer
    // unlocked on both outcomes. Deleting the framebuffer does not delete the texture attached to
    // it.
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
    glDeleteFramebuffers(1, &framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, previousPackAlignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, previousPackRowLength);
    pixelBuffer_->unlockBaseAddress();
    return ok;
}

std::shared_ptr<TextureCache> TextureCache::create(const std::shared_ptr<Context>& context, int* status) {
    if (!context) {
        setStatus(status, kTextureCacheErrorInvalidArgument);
        return nullptr;
    }
    // The constructor is private, which rules out std::make_shared. The cache must be owned by a
    // shared_ptr, because createTextureFromImage calls shared_from_this().
    auto cache = std::shared_ptr<TextureCache>(new TextureCache());
    cache->context_ = context;
    setStatus(status, kTextureCacheSuccess);
    return cache;
}

TextureCache::~TextureCache() {
    // Names still waiting are deleted when their context goes; deleting them here would need it current.
}

std::shared_ptr<CacheTexture> TextureCache::createTextureFromImage(const gfx::PixelBufferRef& buffer, GLenum target,
                                                                   GLint internalFormat, GLsizei width, GLsizei height,
                                                                   GLenum format, GLenum type, std::size_t planeIndex,
                                                                   int* status) {
    if (!buffer || width <= 0 || height <= 0 || static_cast<GLenum>(internalFormat) != format) {
        setStatus(status, kTextureCacheErrorInvalidArgument);
        return nullptr;
    }
    // A buffer that is not planar counts as one plane, so only index 0 passes.
    const std::size_t planes = buffer->isPlanar() ? buffer->planeCount() : 1;
    // Both sizes are known to be positive, so the casts cannot wrap. A texture smaller than the
    // plane is allowed and takes the first `width` pixels of its first `height` rows.
    if (planeIndex >= planes || static_cast<std::size_t>(width) > buffer->widthOfPlane(planeIndex) ||
        static_cast<std::size_t>(height) > buffer->heightOfPlane(planeIndex)) {
        setStatus(status, kTextureCacheErrorInvalidArgument);
        return nullptr;
    }
    const std::size_t bpp = bytesPerPixel(format, type);
    // GL steps through the rows by its own pixel size. If that differed from the plane's, it would
    // mix neighbouring pixels or run beyond the row.
    if (bpp == 0 || bpp != gfx::PixelBuffer::bytesPerPixelOfPlane(buffer->pixelFormatType(), planeIndex)) {
        setStatus(status, kTextureCacheErrorInvalidPixelFormat);
        return nullptr;
    }
    if (!buffer->lockBaseAddress(gfx::PixelBuffer::kLockReadOnly)) {
        setStatus(status, kTextureCacheErrorInvalidArgument);
        return nullptr;
    }
    const auto* base = static_cast<const std::uint8_t*>(buffer->baseAddressOfPlane(planeIndex));
    const std::size_t bytesPerRow = buffer->bytesPerRowOfPlane(planeIndex);
    TextureFormat allocation = textureFormatFor(format, type);

    // glGetError hands back one recorded error per call. Older errors are cleared so that the
    // check after the upload sees only what this function caused.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint previousTexture = 0, previousAlignment = 4, previousRowLength = 0;
    glGetIntegerv(target == GL_TEXTURE_2D ? GL_TEXTURE_BINDING_2D : GL_TEXTURE_BINDING_CUBE_MAP, &previousTexture);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &previousRowLength);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(target, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // For 100 pixels of 4 bytes in rows of 448 bytes the length is 112: GL reads 100 pixels and
    // skips 12 to reach the next row.
    GLint length = rowLength(bytesPerRow, bpp);
    if (length > 0) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, length);
        glTexImage2D(target, 0, allocation.internalFormat, width, height, 0, allocation.format, allocation.type, base);
    } else {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        // A null pointer only allocates the storage; the loop then fills it one row at a time.
        glTexImage2D(target, 0, allocation.internalFormat, width, height, 0, allocation.format, allocation.type,
                     nullptr);
        for (GLsizei y = 0; y < height; ++y) {
            glTexSubImage2D(target, 0, 0, y, width, 1, allocation.format, allocation.type, base + y * bytesPerRow);
        }
    }
    // The platform's cache textures start linear and clamped, with no mipmaps.
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GLenum error = glGetError();
    glBindTexture(target, static_cast<GLuint>(previousTexture));
    glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, previousRowLength);
    // GL has taken its copy of the pixels when the upload calls return, so the buffer can be
    // unlocked. Later CPU writes to it do not reach the texture.
    buffer->unlockBaseAddress(gfx::PixelBuffer::kLockReadOnly);
    if (name == 0 || error != GL_NO_ERROR) {
        // The context is current here, so the name is deleted directly and does not go through
        // release().
        if (name != 0) {
            glDeleteTextures(1, &name);
        }
        setStatus(status, kTextureCacheErrorAllocationFailed);
        return nullptr;
    }

    // The object is made only after the upload succeeded, so its destructor has a real name to
    // release.
    auto texture = std::shared_ptr<CacheTexture>(new CacheTexture());
    texture->cache_ = shared_from_this();
    texture->pixelBuffer_ = buffer;
    texture->plane_ = planeIndex;
    texture->target_ = target;
    texture->name_ = name;
    texture->width_ = width;
    texture->height_ = height;
    texture->format_ = format;
    texture->type_ = type;
    setStatus(status, kTextureCacheSuccess);
    return texture;
}

void TextureCache::release(GLuint name) {
    std::lock_guard<std::mutex> lock(mutex_);
    released_.push_back(name);
}

std::size_t TextureCache::pendingDeletionCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_.size();
}

void TextureCache::flush() {
    std::vector<GLuint> names;
    {
        // The list is swapped out under the lock and deleted outside it, so release() on another
        // thread never waits for GL. A name released after the swap stays for the next flush.
        std::lock_guard<std::mutex> lock(mutex_);
        names.swap(released_);
    }
    if (!names.empty()) {
        glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
    }
}

} // namespace gles
