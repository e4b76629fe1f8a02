/*
 * Describes a texture once and then drives GL from that description. _setSpecifier checks and
 * stores the fields, the GL name comes from createHandle on the first load or from an existing
 * handle, and loads, updates and parameter calls bind the texture and use the stored target,
 * format and type. A non-zero target_ marks the texture as specified, so a second specification
 * raises. The legacy load, copy and handle calls build a 2-D specifier and join the same path,
 * which limits them to one use per texture. Loads, updates and parameter changes leave the texture
 * bound.
 */
#include "GLTexture.h"

#include "EXDebug.h"
#include "GLES/Formats.h"
#include "GLError.h"

namespace {

const char* kindDisplayName(std::int64_t kind) {
    switch (kind) {
    case 0:
        return "Texture 1D";
    case 1:
        return "Texture 1D Array";
    case 2:
        return "Texture 2D";
    case 3:
        return "Texture 2D Array";
    case 5:
        return "Texture Cubemap";
    case 7:
        return "Texture 3D";
    default:
        return "(null)";
    }
}

// Counts the axes that have a wrap mode. A cubemap counts as two, and an unknown kind gives 0,
// which wrapMaskFor turns into the S bit alone.
int wrapCoordinates(std::int64_t kind) {
    switch (kind) {
    case 0:
    case 1:
        return 1;
    case 2:
    case 3:
    case 5:
        return 2;
    case 7:
        return 3;
    default:
        return 0;
    }
}

// Sets one bit per axis: 2 axes give 3 (S and T), 3 axes give 7 (S, T and R), and other counts
// give 1 (S only).
std::int32_t wrapMaskFor(int coordinates) {
    return coordinates == 2 ? 3 : coordinates == 3 ? 7 : 1;
}

// A power of two shares no bit with the number before it: 8 & 7 is 0, while 6 & 5 is 4. Zero is
// accepted as well, so a dimension left at 0 does not make _isPOT false.
bool isPowerOfTwo(std::int32_t v) {
    return v == 0 || (v > 0 && (v & (v - 1)) == 0);
}

// The pixels as given, with the texture's own format and type where they name none.
GLTexturePixels inTextureFormat(GLTexturePixels pixels, GLenum format, GLenum type) {
    if (pixels.format == 0) {
        pixels.format = format;
    }
    if (pixels.type == 0) {
        pixels.type = type;
    }
    return pixels;
}

} // namespace

GLTextureSpecifier GLTextureSpecifierMake2D(GLenum target, std::int32_t width, std::int32_t height, GLenum format,
                                            GLenum type) {
    GLTextureSpecifier s;
    s.kind = GLTextureKind2D;
    s.target = target;
    s.width = width;
    s.height = height;
    s.depth = 1;
    s.arrayLength = 0;
    s.format = format;
    s.type = type;
    s.border = 0;
    return s;
}

// Format and type stay 0, so the load fills in the texture's own, and alignment stays 0, which
// means 4. Only the pointer is kept, so the bytes must outlive the load call.
GLTextureImageData GLTextureImageDataMakeWithBytes(const void* bytes) {
    GLTextureImageData d;
    d.source = GLTextureSourceBytes;
    d.pixels.bytes = bytes;
    return d;
}

GLTextureUpdateData GLTextureUpdateDataMakeWithBytes(const void* bytes, std::int32_t x, std::int32_t y,
                                                     std::int32_t width, std::int32_t height) {
    GLTextureUpdateData d;
    d.x = x;
    d.y = y;
    d.width = width;
    d.height = height;
    d.depth = 1;
    d.source = GLTextureSourceBytes;
    d.pixels.bytes = bytes;
    return d;
}

GLTextureParameters GLTextureParametersMakeDefault() {
    return {};
}

std::shared_ptr<GLTexture> GLTexture::textureWithSpecifier(const GLTextureSpecifier& specifier) {
    return std::make_shared<GLTexture>(specifier);
}

std::shared_ptr<GLTexture> GLTexture::texture() {
    return std::make_shared<GLTexture>();
}

// An invalid specifier raises out of the constructor, so no texture object results from it.
GLTexture::GLTexture(const GLTextureSpecifier& specifier) {
    _setSpecifier(specifier);
}

// target_ stays 0, so loadImageData raises until a legacy call has specified the texture.
GLTexture::GLTexture() {
    EXLogError("Creating texture without specifier is deprecated.");
}

void GLTexture::_checkSpecifier(const GLTextureSpecifier& s) {
    if (s.target == 0) {
        GLRaise("Target cannot be 0.");
    }
    if (s.width == 0) {
        GLRaise("Width cannot be 0.");
    }
    if (s.type == 0) {
        GLRaise("Type cannot be 0.");
    }
    if (s.format == 0) {
        GLRaise("Format cannot be 0.");
    }
    // An array kind may leave arrayLength at 0; what is refused is a length of 1 or more on
    // another kind.
    if (s.arrayLength >= 1 && s.kind != GLTextureKind1DArray && s.kind != GLTextureKind2DArray) {
        GLRaise("arrayLength should only be provided for array types.");
    }
    // The struct's default depth of 0 is refused here too, so a 2-D specifier filled in by hand
    // has to set depth to 1, as GLTextureSpecifierMake2D does.
    if (s.depth != 1 && s.kind != GLTextureKind3D) {
        GLRaise("depth parameter should be 1 for non-3D textures.");
    }
}

void GLTexture::_setSpecifier(const GLTextureSpecifier& s) {
    // target_ can serve as the "specified" flag because _checkSpecifier refuses a target of 0.
    if (target_ != 0) {
        GLRaise("Texture is already specified.");
    }
    // The check runs before the first field is stored, so a refused specifier leaves the texture
    // unspecified and it can be specified again.
    _checkSpecifier(s);
    kind_ = s.kind;
    target_ = s.target;
    width_ = s.width;
    height_ = s.height;
    depth_ = s.depth;
    arrayLength_ = s.arrayLength;
    format_ = s.format;
    type_ = s.type;
    border_ = s.border;
}

void GLTexture::_checkSpecified() const {
    if (target_ == 0) {
        GLRaise("Texture should be specified");
    }
}

// Adopts a GL name made elsewhere without calling GL. The size and format come from the specifier
// and are not compared with the real texture.
void GLTexture::setFromExistingHandle(GLuint handle) {
    _checkSpecified();
    mHandle = handle;
}

GLuint GLTexture::generateName() {
    GLuint name = 0;
    glGenTextures(1, &name);
    return name;
}

void GLTexture::deleteName(GLuint name) {
    glDeleteTextures(1, &name);
}

std::int32_t GLTexture::_wrapMaskForKind() const {
    return wrapMaskFor(wrapCoordinates(kind_));
}

// The alignment belongs to the context, not to the texture, so it stays in force for later
// uploads. GL expects each row to start at a multiple of it: with 4, a row of three RGB byte
// pixels holds 9 bytes but takes up 12.
void GLTexture::_setUnpackAlignment(std::int32_t alignment) {
    if (alignment == -1) {
        return;
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment == 0 ? 4 : alignment);
}

// Creates the name if needed, binds, resets the sampling parameters and then defines one level
// from the chosen source. Because of that reset, filters and wrap modes set earlier are lost, and
// setMagFilter or setWrapMode belongs after the load.
void GLTexture::loadImageData(const GLTextureImageData& input) {
    _checkSpecified();
    if (mHandle == 0) {
        createHandle();
    }
    bind();
    GLTextureImageData data = input;
    // Resolving the zeros first lets the type and format comparisons below work on real values.
    data.pixels = inTextureFormat(data.pixels, format_, type_);
    // Every load starts from nearest filtering and clamped edges.
    GLTextureParameters defaults;
    defaults.wrapMask = _wrapMaskForKind();
    defaults.wrapS = defaults.wrapT = defaults.wrapR = GL_CLAMP_TO_EDGE;
    defaults.filterMask = 3;
    // GL's initial minification filter reads mipmaps, and a texture with level 0 alone would be
    // incomplete under it. For sizes that are not powers of two, such as 640x480, core ES 2 also
    // demands clamped edges and a filter without mipmaps.
    defaults.minFilter = defaults.magFilter = GL_NEAREST;
    // The texture was bound above, so the parameter code need not bind it again.
    _setParameters(defaults, true);
    if (data.source == GLTextureSourceBytes) {
        _setUnpackAlignment(data.pixels.alignment);
    }
    if (kind_ != GLTextureKind2D) {
        GLRaise("Not implemented");
    }
    // The driver allocates the ES 2 format and type through the sized form that renders on it.
    gles::TextureFormat allocation = gles::textureFormatFor(format_, type_);
    switch (data.source) {
    // Copies a rectangle of the texture's own size from the framebuffer bound at this moment; the
    // format, type and bytes in data.pixels play no part.
    case GLTextureSourceFramebuffer:
        glCopyTexImage2D(target_, data.level, static_cast<GLenum>(allocation.internalFormat), data.x, data.y, width_,
                         height_, border_);
        break;
    case GLTextureSourceBytes: {
        // The upload describes the caller's bytes with allocation.type, which is derived from the
        // texture's type, so pixels of another type would be misread.
        if (data.pixels.type != type_) {
            GLRaise("Type must match with GLES");
        }
        // A pixel format equal to the texture's is replaced by the one that belongs to the sized
        // internal form; a different format goes to GL unchanged.
        GLenum format = data.pixels.format == format_ ? allocation.format : data.pixels.format;
        glTexImage2D(target_, data.level, allocation.internalFormat, width_, height_, border_, format, allocation.type,
                     data.pixels.bytes);
        break;
    }
    case GLTextureSourceNone:
        // With a null pointer GL reserves the level and leaves its contents undefined.
        glTexImage2D(target_, data.level, allocation.internalFormat, width_, height_, border_, allocation.format,
                     allocation.type, nullptr);
        break;
    // source is a plain 64-bit integer, so values outside the enumeration can arrive here.
    default:
        GLRaise("Not implemented");
    }
    GL_LOG_ERROR();
}

// Default image data means level 0 and no source, so storage is reserved without an upload. The
// sampling parameters are reset as in other loads.
void GLTexture::allocateStorage() {
    loadImageData(GLTextureImageData{});
}

// Overwrites a rectangle of a level that a load has already defined. Unlike loadImageData it
// creates no name, so bind raises when there is none, and it leaves filters and wrap modes as they
// are.
void GLTexture::updateImageData(const GLTextureUpdateData& input) {
    bind();
    GL_LOG_ERROR();
    GLTextureUpdateData data = input;
    data.pixels = inTextureFormat(data.pixels, format_, type_);
    if (data.source == GLTextureSourceBytes) {
        _setUnpackAlignment(data.pixels.alignment);
    }
    if (kind_ != GLTextureKind2D) {
        GLRaise("Not implemented");
    }
    gles::TextureFormat allocation = gles::textureFormatFor(format_, type_);
    GLenum format = data.pixels.format == format_ ? allocation.format : data.pixels.format;
    // The pixel type is not required to equal the texture's here, as it is in a load; transferType
    // supplies the value that GL gets.
    glTexSubImage2D(target_, data.level, data.x, data.y, data.width, data.height, format,
                    gles::transferType(data.pixels.type), data.pixels.bytes);
    GL_LOG_ERROR();
}

void GLTexture::setParameters(const GLTextureParameters& parameters) {
    _setParameters(parameters, false);
}

// Sends only the parameters whose mask bit is set; the others keep their present values in GL.
// glTexParameteri acts on whatever is bound to target_, so a caller passing skipBind must have
// bound this texture itself. Core ES 2 has no wrap mode for R, and bit 4 sends nothing.
void GLTexture::_setParameters(const GLTextureParameters& p, bool skipBind) {
    if (!skipBind) {
        bind();
    }
    if (p.wrapMask & 1) {
        glTexParameteri(target_, GL_TEXTURE_WRAP_S, static_cast<GLint>(p.wrapS));
    }
    if (p.wrapMask & 2) {
        glTexParameteri(target_, GL_TEXTURE_WRAP_T, static_cast<GLint>(p.wrapT));
    }
    if (p.filterMask & 2) {
        glTexParameteri(target_, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(p.minFilter));
    }
    if (p.filterMask & 1) {
        glTexParameteri(target_, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(p.magFilter));
    }
    GL_LOG_ERROR();
}

// Magnification comes first and minification second. The wrap mask stays 0, so the wrap modes are
// untouched.
void GLTexture::setMagFilter(GLenum magFilter, GLenum minFilter) {
    GLTextureParameters p;
    p.filterMask = 3;
    p.magFilter = magFilter;
    p.minFilter = minFilter;
    setParameters(p);
}

// A 2-D texture gets mask 3, so both S and T take the mode, while the filter mask of 0 leaves the
// filters alone.
void GLTexture::setWrapMode(GLenum mode) {
    GLTextureParameters p;
    p.wrapMask = _wrapMaskForKind();
    p.wrapS = p.wrapT = p.wrapR = mode;
    setParameters(p);
}

// GL derives the smaller levels from level 0, so that level must be loaded first. Core ES 2
// accepts only power-of-two sizes here, which _isPOT can test. Afterwards the target has no
// texture bound, and glFlush submits the commands without waiting for them to finish.
void GLTexture::generateMipmapLevels() {
    if (mHandle == 0) {
        GLRaise("Trying to generate mipmap on empty texture");
    }
    bind();
    glGenerateMipmap(target_);
    unbind();
    glFlush();
}

// Binds to the active texture unit and replaces what that unit had for this target. A texture that
// is specified but not yet loaded has a target and no name, so it raises here.
void GLTexture::bind() {
    if (mHandle == 0) {
        GLRaise("Trying to bind non-existing buffer");
    }
    if (target_ == 0) {
        GLRaise("Target not yet determined");
    }
    glBindTexture(target_, mHandle);
    GL_LOG_ERROR();
}

// Clears the target on the active unit whichever texture is bound there, so it needs a target but
// no GL name.
void GLTexture::unbind() {
    if (target_ == 0) {
        GLRaise("Target not yet determined");
    }
    glBindTexture(target_, 0);
}

void GLTexture::unbind(GLenum target) {
    glBindTexture(target, 0);
}

// A cubemap shows a single number because its faces are square. An unknown kind leaves the size
// text empty.
std::string GLTexture::description() const {
    std::string size;
    switch (kind_) {
    case 0:
    case 1:
    case 5:
        size = ex_format("%d", width_);
        break;
    case 2:
    case 3:
        size = ex_format("%dx%d", width_, height_);
        break;
    case 7:
        size = ex_format("%dx%dx%d", width_, height_, depth_);
        break;
    default:
        break;
    }
    return ex_format("<GLTexture [%s]: 0x%lx, size: %s, handle: %d, format/type: 0x%x/0x%x, owner: %s>",
                     kindDisplayName(kind_), reinterpret_cast<unsigned long>(this), size.c_str(), mHandle, format_,
                     type_, _ownerDescription().c_str());
}

// Depth counts as well and is 1 for a 2-D texture: 256x128 gives true, 640x480 false. An
// unspecified texture has only zeros and gives true.
bool GLTexture::_isPOT() const {
    return isPowerOfTwo(width_) && isPowerOfTwo(height_) && isPowerOfTwo(depth_);
}

// Specifies and adopts in one step. The specifier goes first, so when it is refused the handle and
// owner stay as they were.
void GLTexture::setFromExistingHandle(GLuint handle, std::int32_t width, std::int32_t height, GLenum internalFormat,
                                      GLenum type, std::int32_t border, GLenum target,
                                      std::shared_ptr<GLHandleOwner> owner) {
    GLTextureSpecifier s = GLTextureSpecifierMake2D(target, width, height, internalFormat, type);
    s.border = border;
    _setSpecifier(s);
    mHandle = handle;
    setHandleOwner(std::move(owner));
}

// internalFormat becomes the texture's format, while format describes the pixels in image. type
// serves both, which satisfies the type check in loadImageData. The last four arguments take no
// part: the texture ends up with the nearest filtering and clamped edges that loadImageData sets.
void GLTexture::loadImage(const void* image, std::int32_t level, std::int32_t width, std::int32_t height, GLenum format,
                          GLenum type, std::int32_t border, GLenum internalFormat, GLenum target, GLenum, GLenum,
                          GLenum, GLenum) {
    GLTextureSpecifier s = GLTextureSpecifierMake2D(target, width, height, internalFormat, type);
    s.border = border;
    _setSpecifier(s);
    GLTextureImageData data;
    data.level = level;
    // A null image turns the call into a plain allocation, which is what allocateStorageWithWidth
    // relies on.
    data.source = image ? GLTextureSourceBytes : GLTextureSourceNone;
    data.pixels.format = format;
    data.pixels.type = type;
    data.pixels.bytes = image;
    loadImageData(data);
}

void GLTexture::loadImage(const void* image, std::int32_t width, std::int32_t height, GLenum format, GLenum type,
                          GLenum internalFormat, GLenum target) {
    loadImage(image, 0, width, height, format, type, 0, internalFormat, target, GL_NEAREST, GL_NEAREST,
              GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
}

void GLTexture::allocateStorageWithWidth(std::int32_t width, std::int32_t height, GLenum format, GLenum type,
                                         GLenum internalFormat, GLenum target) {
    loadImage(nullptr, width, height, format, type, internalFormat, target);
}

// width and height become the texture's size and thereby the size of the copied rectangle, also
// when level is not 0.
void GLTexture::copyFramebufferImageToLevel(std::int32_t level, std::int32_t x, std::int32_t y, std::int32_t width,
                                            std::int32_t height, std::int32_t border, GLenum internalFormat,
                                            GLenum type, GLenum target) {
    GLTextureSpecifier s = GLTextureSpecifierMake2D(target, width, height, internalFormat, type);
    s.border = border;
    _setSpecifier(s);
    GLTextureImageData data;
    data.level = level;
    data.source = GLTextureSourceFramebuffer;
    data.x = x;
    data.y = y;
    loadImageData(data);
}

void GLTexture::updateImage(const void* image, std::int32_t level, std::int32_t xOffset, std::int32_t yOffset,
                            std::int32_t width, std::int32_t height, GLenum format, GLenum type,
                            std::optional<GLenum>) {
    GLTextureUpdateData data;
    data.x = xOffset;
    data.y = yOffset;
    data.width = width;
    data.height = height;
    data.level = level;
    // With this source updateImageData skips the unpack alignment, so the current GL setting
    // applies. The image is still uploaded, because the pointer is passed on whatever the source.
    data.source = GLTextureSourceNone;
    data.pixels.format = format;
    data.pixels.type = type;
    data.pixels.bytes = image;
    updateImageData(data);
}

void GLTexture::setMagFilter(GLenum magFilter, GLenum minFilter, GLenum wrapS, GLenum wrapT) {
    GLTextureParameters p;
    p.wrapMask = 3;
    p.wrapS = wrapS;
    p.wrapT = wrapT;
    p.filterMask = 3;
    p.magFilter = magFilter;
    p.minFilter = minFilter;
    setParameters(p);
}

// The target is only compared with the stored one, and a mismatch raises before a parameter
// changes.
void GLTexture::setMagFilter(GLenum magFilter, GLenum minFilter, GLenum wrapS, GLenum wrapT, GLenum target) {
    _checkTarget(target);
    setMagFilter(magFilter, minFilter, wrapS, wrapT);
}

void GLTexture::_checkTarget(GLenum target) const {
    if (target_ != target) {
        GLRaise("Target don't match");
    }
}

void GLTexture::bind(GLenum target) {
    _checkTarget(target);
    bind();
}

// The result states RGBA with unsigned bytes whatever the info holds, and later updates take their
// default format and type from that.
GLTextureSpecifier GLTexture::textureSpecifierFromTextureInfo(const gles::TextureInfo* info) {
    if (!info || info->target == 0 || info->width == 0 || info->height == 0) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "");
    }
    return GLTextureSpecifierMake2D(info->target, static_cast<std::int32_t>(info->width),
                                    static_cast<std::int32_t>(info->height), GL_RGBA, GL_UNSIGNED_BYTE);
}

std::shared_ptr<GLTexture> GLTexture::textureWithFileAtURL(const std::string& path, const fnd::Dictionary&,
                                                           fnd::Error* error) {
    // The loader takes no options.
    auto info = gles::TextureLoader::textureWithContentsOfFile(path, error);
    // A failed load returns null, whereas an info with a zero target or size raises from
    // textureSpecifierFromTextureInfo.
    if (!info) {
        return nullptr;
    }
    auto texture = textureWithSpecifier(textureSpecifierFromTextureInfo(&*info));
    // The pixels are already in the loader's GL texture, so its name is adopted and loadImageData
    // is not called. This has to precede the two setters below, because they bind and would raise
    // without a name.
    texture->setFromExistingHandle(info->name);
    texture->setMagFilter(GL_LINEAR, GL_LINEAR);
    texture->setWrapMode(GL_CLAMP_TO_EDGE);
    return texture;
}

namespace {

// The cache texture as the owner of the GL name it made.
class CacheTextureOwner : public GLObjectOwner<gles::CacheTexture> {
public:
    using GLObjectOwner::GLObjectOwner;
};

} // namespace

std::shared_ptr<GLTexture> GLTexture::textureFromPixelBuffer(const gfx::PixelBufferRef& pixelBuffer,
                                                             const std::shared_ptr<gles::TextureCache>& textureCache,
                                                             std::int64_t plane) {
    GLenum format = 0, type = GL_UNSIGNED_BYTE;
    // A null buffer yields 0, which matches no case and raises, so the code below can dereference
    // pixelBuffer.
    switch (pixelBuffer ? pixelBuffer->pixelFormatType() : 0) {
    case gfx::fourCharCode("BGRA"):
    case gfx::fourCharCode("RGBA"):
    case gfx::fourCharCode("ABGR"):
    case 32:
        format = GL_RGBA;
        break;
    case gfx::fourCharCode("420v"):
    case gfx::fourCharCode("420f"):
        // These formats keep luma in one plane and interleaved chroma pairs in another, so plane 2
        // needs two components per texel and the luma plane one.
        format = plane == 2 ? GL_RG_EXT : GL_RED_EXT;
        break;
    case gfx::fourCharCode("L008"):
        format = GL_RED_EXT;
        break;
    case gfx::fourCharCode("L00h"):
        format = GL_RED_EXT;
        type = GL_HALF_FLOAT_OES;
        break;
    default:
        GLRaise("Unsupported case");
    }
    // Callers count planes from 1: 2 selects index 1, and other values select index 0. For a
    // 1920x1080 buffer in 420v, plane 1 is 1920x1080 and plane 2 is 960x540.
    const std::size_t planeIndex = plane == 2 ? 1 : 0;
    std::size_t width = pixelBuffer->width(), height = pixelBuffer->height();
    if (pixelBuffer->isPlanar()) {
        width = pixelBuffer->widthOfPlane(planeIndex);
        height = pixelBuffer->heightOfPlane(planeIndex);
    }
    if (!textureCache) {
        EXLogError("No video texture cache");
        return nullptr;
    }
    int status = 0;
    auto cacheTexture = textureCache->createTextureFromImage(pixelBuffer, GL_TEXTURE_2D, static_cast<GLint>(format),
                                                             static_cast<GLsizei>(width), static_cast<GLsizei>(height),
                                                             format, type, planeIndex, &status);
    if (status != 0 || !cacheTexture) {
        EXLogError("Error at creating texture using CVOpenGLESTextureCacheCreateTextureFromImage %d", status);
        return nullptr;
    }
    // Target and size are taken from the texture the cache returned, not from the request, so the
    // wrapper describes what really exists.
    auto texture = textureWithSpecifier(
        GLTextureSpecifierMake2D(cacheTexture->target(), cacheTexture->width(), cacheTexture->height(), format, type));
    texture->setFromExistingHandle(cacheTexture->name());
    // The owner holds a reference to the cache texture, so the GL name stays valid while the owner
    // lives. cacheTexture later finds the object through this same owner.
    texture->setHandleOwner(std::make_shared<CacheTextureOwner>(
        cacheTexture, ex_format("<CacheTexture: 0x%lx>", reinterpret_cast<unsigned long>(cacheTexture.get()))));
    return texture;
}

// With no owner, or an owner of another type, the cast gives null and so does this method.
std::shared_ptr<gles::CacheTexture> GLTexture::cacheTexture() const {
    auto owner = std::dynamic_pointer_cast<GLObjectOwner<gles::CacheTexture>>(mHandleOwner);
    return owner ? owner->object() : nullptr;
}
