// gles::TextureCache: textures over pixel buffers for one context (the platform's video texture cache).
// Pixel buffers are CPU memory here, so a cache texture is a GL texture filled from the buffer when it is
// made (upload) and copied back into the buffer on request (readBack), for buffers that are rendered into.
// Row k of the buffer is row k of the texture (GL's row 0, the bottom row when drawn with the usual
// projection); nothing is flipped in either direction.
//
// Ownership: caches and their textures live in std::shared_ptr. A texture keeps its pixel buffer and its
// cache alive. Releasing a texture does not delete its GL name at once (there may be no current context);
// the name is deleted by the next flush() of the cache.
// Threads: every call that touches GL (createTextureFromImage, readBack, flush) runs with the cache's
// context current on the calling thread; releasing a texture may happen on any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "GLES/Context.h"
#include "GLES/GL.h"
#include "Graphics/PixelBuffer.h"

namespace gles {

// Status codes of the cache, with the platform's numbering.
inline constexpr int kTextureCacheSuccess = 0;
inline constexpr int kTextureCacheErrorInvalidArgument = -6661;
inline constexpr int kTextureCacheErrorAllocationFailed = -6662;
inline constexpr int kTextureCacheErrorInvalidPixelFormat = -6680;

class TextureCache;

class CacheTexture {
public:
    ~CacheTexture();
    CacheTexture(const CacheTexture&) = delete;
    CacheTexture& operator=(const CacheTexture&) = delete;

    GLenum target() const { return target_; }
    GLuint name() const { return name_; }
    GLsizei width() const { return width_; }
    GLsizei height() const { return height_; }
    const gfx::PixelBufferRef& pixelBuffer() const { return pixelBuffer_; }
    std::size_t planeIndex() const { return plane_; }

    // Copies the texture's pixels into its pixel buffer plane (row k to row k). Restores the framebuffer
    // binding it found. False when the texture cannot be read in its format.
    bool readBack();

private:
    friend class TextureCache;
    CacheTexture() = default;
    std::shared_ptr<TextureCache> cache_;
    gfx::PixelBufferRef pixelBuffer_;
    std::size_t plane_ = 0;
    GLenum target_ = GL_TEXTURE_2D;
    GLuint name_ = 0;
    GLsizei width_ = 0, height_ = 0;
    GLenum format_ = 0, type_ = 0;
};

class TextureCache : public std::enable_shared_from_this<TextureCache> {
public:
    // A cache for the context; null and a status other than 0 when no context is given.
    static std::shared_ptr<TextureCache> create(const std::shared_ptr<Context>& context, int* status = nullptr);
    ~TextureCache();

    const std::shared_ptr<Context>& context() const { return context_; }

    // A texture of the target with the pixels of the buffer's plane, allocated as `format`/`type` (ES 2 names;
    // `internalFormat` is accepted for symmetry with the platform call and must equal `format`). Null and a
    // status on failure: no buffer, a plane that does not exist, a size larger than the plane, a pair the
    // buffer's bytes per pixel do not match.
    std::shared_ptr<CacheTexture> createTextureFromImage(const gfx::PixelBufferRef& buffer, GLenum target,
                                                         GLint internalFormat, GLsizei width, GLsizei height,
                                                         GLenum format, GLenum type, std::size_t planeIndex,
                                                         int* status = nullptr);

    // Deletes the GL names of the textures released since the last flush.
    void flush();
    // GL names waiting for the next flush.
    std::size_t pendingDeletionCount() const;

private:
    friend class CacheTexture;
    TextureCache() = default;
    void release(GLuint name);
    std::shared_ptr<Context> context_;
    mutable std::mutex mutex_;
    std::vector<GLuint> released_;
};

} // namespace gles
