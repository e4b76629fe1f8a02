// GLTexture: an OpenGL ES texture object. A texture is described once by a GLTextureSpecifier (kind, target,
// size, format and type; the format doubles as the internal format), then given storage and pixels with
// loadImageData, partly overwritten with updateImageData and configured with setParameters. Only 2-D textures
// load and update; the other kinds can be described. Textures are also made from pixel buffers through a
// texture cache (the cache texture then owns the GL name) and from image files.
//
// Ownership: std::shared_ptr; see GLObject for who deletes the GL name.
// Threads: the texture's context must be current on the calling thread; no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Foundation/Error.h"
#include "Foundation/Value.h"
#include "GLES/TextureCache.h"
#include "GLES/TextureLoader.h"
#include "GLObject.h"
#include "Graphics/Geometry.h"
#include "Graphics/PixelBuffer.h"

// Texture kinds.
enum GLTextureKind : std::int64_t {
    GLTextureKind1D = 0,
    GLTextureKind1DArray = 1,
    GLTextureKind2D = 2,
    GLTextureKind2DArray = 3,
    GLTextureKindCubemap = 5,
    GLTextureKind3D = 7,
};

struct GLTextureSpecifier {
    std::int64_t kind = 0;
    GLenum target = 0;
    std::int32_t width = 0, height = 0, depth = 0;
    std::int32_t arrayLength = 0;
    GLenum format = 0;
    GLenum type = 0;
    std::int32_t border = 0;
};

// Where the pixels of a load come from.
enum GLTextureSource : std::int64_t {
    GLTextureSourceNone = 0,        // storage only
    GLTextureSourceBytes = 1,       // upload from bytes
    GLTextureSourceFramebuffer = 2, // copy from the bound framebuffer
};

struct GLTexturePixels {
    GLenum format = 0;           // 0: the texture's format
    GLenum type = 0;             // 0: the texture's type
    std::int32_t alignment = 0;  // unpack alignment: 0 means 4, -1 leaves the GL setting alone
    const void* bytes = nullptr; // borrowed for the call
};

struct GLTextureImageData {
    std::int32_t level = 0;
    std::int64_t source = GLTextureSourceNone;
    GLTexturePixels pixels;
    std::int32_t x = 0, y = 0; // lower-left corner read from the framebuffer
    std::int32_t reserved = 0;
};

struct GLTextureUpdateData {
    std::int32_t x = 0, y = 0, z = 0, width = 0, height = 0, depth = 0;
    std::int32_t level = 0;
    std::int64_t source = GLTextureSourceNone;
    GLTexturePixels pixels;
    std::int32_t copyX = 0, copyY = 0, reserved = 0;
};

// Wrap bits: 1 = S, 2 = T, 4 = R. Filter bits: 1 = magnification, 2 = minification.
struct GLTextureParameters {
    std::int32_t wrapMask = 0;
    GLenum wrapS = 0, wrapT = 0, wrapR = 0;
    std::int32_t filterMask = 0;
    GLenum minFilter = 0, magFilter = 0;
};

GLTextureSpecifier GLTextureSpecifierMake2D(GLenum target, std::int32_t width, std::int32_t height, GLenum format,
                                            GLenum type);
GLTextureImageData GLTextureImageDataMakeWithBytes(const void* bytes);
GLTextureUpdateData GLTextureUpdateDataMakeWithBytes(const void* bytes, std::int32_t x, std::int32_t y,
                                                     std::int32_t width, std::int32_t height);
GLTextureParameters GLTextureParametersMakeDefault();

class GLTexture : public GLObject {
public:
    // An unmanaged texture with the specifier's fields and no GL name.
    static std::shared_ptr<GLTexture> textureWithSpecifier(const GLTextureSpecifier& specifier);
    // An unspecified texture (deprecated; logs so): only the legacy operations can specify it.
    static std::shared_ptr<GLTexture> texture();
    explicit GLTexture(const GLTextureSpecifier& specifier);
    GLTexture();

    std::int64_t kind() const { return kind_; }
    GLenum target() const { return target_; }
    GLenum format() const { return format_; }
    GLenum type() const { return type_; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    std::int32_t depth() const { return depth_; }
    std::int32_t border() const { return border_; }
    std::int32_t arrayLength() const { return arrayLength_; }
    gfx::Size size() const { return {double(width_), double(height_)}; }

    void setFromExistingHandle(GLuint handle);

    void loadImageData(const GLTextureImageData& data);
    void allocateStorage();
    void updateImageData(const GLTextureUpdateData& data);

    void setParameters(const GLTextureParameters& parameters);
    void setMagFilter(GLenum magFilter, GLenum minFilter);
    void setWrapMode(GLenum mode);
    void generateMipmapLevels();
    void bind();
    void unbind();
    static void unbind(GLenum target);

    std::string description() const override;
    bool _isPOT() const;

    // Legacy 2-D operations; each specifies an unspecified texture.
    void setFromExistingHandle(GLuint handle, std::int32_t width, std::int32_t height, GLenum internalFormat,
                               GLenum type, std::int32_t border, GLenum target,
                               std::shared_ptr<GLHandleOwner> owner = nullptr);
    void loadImage(const void* image, std::int32_t level, std::int32_t width, std::int32_t height, GLenum format,
                   GLenum type, std::int32_t border, GLenum internalFormat, GLenum target, GLenum magFilter,
                   GLenum minFilter, GLenum wrapS, GLenum wrapT);
    void loadImage(const void* image, std::int32_t width, std::int32_t height, GLenum format, GLenum type,
                   GLenum internalFormat, GLenum target);
    void allocateStorageWithWidth(std::int32_t width, std::int32_t height, GLenum format, GLenum type,
                                  GLenum internalFormat, GLenum target);
    void copyFramebufferImageToLevel(std::int32_t level, std::int32_t x, std::int32_t y, std::int32_t width,
                                     std::int32_t height, std::int32_t border, GLenum internalFormat, GLenum type,
                                     GLenum target);
    void updateImage(const void* image, std::int32_t level, std::int32_t xOffset, std::int32_t yOffset,
                     std::int32_t width, std::int32_t height, GLenum format, GLenum type,
                     std::optional<GLenum> target = std::nullopt);
    void setMagFilter(GLenum magFilter, GLenum minFilter, GLenum wrapS, GLenum wrapT);
    void setMagFilter(GLenum magFilter, GLenum minFilter, GLenum wrapS, GLenum wrapT, GLenum target);
    void bind(GLenum target);
    void _checkTarget(GLenum target) const;

    // Platform textures.
    static GLTextureSpecifier textureSpecifierFromTextureInfo(const gles::TextureInfo* info);
    static std::shared_ptr<GLTexture> textureWithFileAtURL(const std::string& path, const fnd::Dictionary& options,
                                                           fnd::Error* error = nullptr);
    // A texture over a plane of the pixel buffer, owned by the cache texture; null when the cache gives none.
    // Raises "Unsupported case" for a pixel format without GL equivalent.
    static std::shared_ptr<GLTexture> textureFromPixelBuffer(const gfx::PixelBufferRef& pixelBuffer,
                                                             const std::shared_ptr<gles::TextureCache>& textureCache,
                                                             std::int64_t plane);
    // The cache texture behind a texture made from a pixel buffer, or null.
    std::shared_ptr<gles::CacheTexture> cacheTexture() const;

    void _setSpecifier(const GLTextureSpecifier& specifier);
    static void _checkSpecifier(const GLTextureSpecifier& specifier);
    void _checkSpecified() const;

protected:
    GLuint generateName() override;
    void deleteName(GLuint name) override;

private:
    void _setParameters(const GLTextureParameters& parameters, bool skipBind);
    static void _setUnpackAlignment(std::int32_t alignment);
    std::int32_t _wrapMaskForKind() const;

    std::int64_t kind_ = 0;
    GLenum target_ = 0, format_ = 0, type_ = 0;
    std::int32_t width_ = 0, height_ = 0, depth_ = 0, border_ = 0, arrayLength_ = 0;
};

using GLTextureRef = std::shared_ptr<GLTexture>;
