// IPContext and IPDrawable: the rendering context of the image library and its render targets. A context
// keeps a table of named drawables; a drawable has a fixed size and pixel format (IPDrawableFormat), can be
// read back in bands of rows, probed for one pixel's colour and exported as a raster image. A back end (the
// OpenGL ES one: IPOpenGLContext, IPOpenGLDrawable) provides the operations the base leaves open, which raise
// "Not implemented" here, and registers its maker under a type number; the base knows no back end by name.
//
// Ownership: contexts and drawables live in std::shared_ptr; the table holds its drawables strongly.
// Threads: one thread or serial queue at a time, with the back end's GL context current; no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Foundation/Value.h"
#include "GLES/Context.h"
#include "Graphics/Geometry.h"
#include "Graphics/PixelBuffer.h"
#include "IPRasterImage.h"

// Drawable formats; each has a fixed OpenGL ES format and type (IPDrawableFormatGLFormat/Type). Format 2 is
// refused everywhere.
enum IPDrawableFormat : std::int64_t {
    IPDrawableFormatRGBA8 = 1,
    IPDrawableFormatRGBA8Unused = 2,
    IPDrawableFormatR8 = 3,
    IPDrawableFormatR16F = 4,
    IPDrawableFormatRGBA16F = 5,
    IPDrawableFormatRGBA16 = 6,
    IPDrawableFormatR32F = 7,
    IPDrawableFormatRGBA32F = 8,
};
GLenum IPDrawableFormatGLFormat(std::int64_t format);
GLenum IPDrawableFormatGLType(std::int64_t format);

// One band of rows handed to a band reader; `data` is valid only during the call.
struct IPDrawableBand {
    std::int64_t format = 0;
    std::uint64_t bytesPerRow = 0;
    std::uint64_t width = 0;
    std::uint64_t y = 0;
    std::uint64_t height = 0;
    const void* data = nullptr;
};

// Phase 0 once first (no data), phase 1 per band, phase 2 once at the end when every band was delivered.
// Answering false in phase 0 or 1 ends the enumeration at once.
using IPDrawableBandBlock = std::function<bool(std::int64_t phase, const IPDrawableBand& band)>;

struct IPColor {
    double red = 0, green = 0, blue = 0, alpha = 0;
};

// Option keys.
inline constexpr const char* kIPContextOptionRenderingPriority = "renderingPriority";
inline constexpr const char* kIPContextOptionEAGLContext = "eaglContext";
inline constexpr const char* kIPContextOptionEAGLSharegroup = "eaglSharegroup";
inline constexpr const char* kIPDrawableOptionPixelBufferBacked = "pixelBufferBacked";
inline constexpr const char* kIPDrawableOptionMipmapEnabled = "mipmapEnabled";
inline constexpr const char* kIPDrawableOptionMipmapMaxLevels = "mipmapMaxLevels";
inline constexpr const char* kIPDrawableOptionPixelFormat = "pixelFormat";
inline constexpr const char* kIPDrawableOptionFlipVertically = "flipVertically";
inline constexpr const char* kIPDrawableOptionExtent = "extent";
inline constexpr const char* kIPDrawableOptionBandHeight = "bandHeight";
inline constexpr const char* kIPDrawableOptionSharedCVPixelBufferMemory = "sharedCVPixelBufferMemory";

// Context options: plain values in a dictionary, plus the two objects a dictionary cannot hold.
struct IPContextOptions {
    fnd::Dictionary values;
    std::shared_ptr<gles::Context> eaglContext;       // "eaglContext"
    std::shared_ptr<gles::ShareGroup> eaglSharegroup; // "eaglSharegroup"
};

class IPDrawable;
using IPDrawableRef = std::shared_ptr<IPDrawable>;

// Raises an exception of the name with the reason.
[[noreturn]] void IPRaise(const char* name, const char* reason);

class IPContext : public std::enable_shared_from_this<IPContext> {
public:
    // The back end registered under the type makes the context (the OpenGL ES back end is type 0); a type no
    // back end registered raises NSInternalInconsistencyException "cl == nil".
    static std::shared_ptr<IPContext> contextWithType(std::int64_t type, const IPContextOptions& options);
    using Maker = std::function<std::shared_ptr<IPContext>(const IPContextOptions&)>;
    // Back ends call this while the program starts (static initialisation), before any context is made; a later
    // maker of the same type replaces the earlier one.
    static void registerContextType(std::int64_t type, Maker maker);
    explicit IPContext(const IPContextOptions& options);
    virtual ~IPContext() = default;

    std::int64_t renderingPriority() const { return renderingPriority_; }
    const std::map<std::string, IPDrawableRef>& namedDrawables() const { return namedDrawables_; }
    // Storing null removes the entry.
    void setDrawable(IPDrawableRef drawable, const std::string& name);
    void removeDrawableForName(const std::string& name);
    IPDrawableRef drawableNamed(const std::string& name) const;

    // Raises NSInvalidArgumentException for a name in use; a drawable the back end cannot make leaves the name
    // free and answers null.
    IPDrawableRef createDrawableWithName(const std::optional<std::string>& name, gfx::Size size, std::int64_t format,
                                         const fnd::Dictionary& options);
    // Raises NSInvalidArgumentException for a name not in the table.
    void destroyDrawableNamed(const std::string& name);
    void destroyAllNamedDrawables();

    virtual IPDrawableRef createDrawableWithSize(gfx::Size size, std::int64_t format, const fnd::Dictionary& options);
    virtual void destroyDrawable(const IPDrawableRef& drawable);
    virtual void generateMipmapsForDrawable(const IPDrawableRef& drawable, const fnd::Dictionary& options);
    virtual void releaseAllResources();
    virtual void flushCache() {}
    virtual void renderCIImage(const void* image, const IPDrawableRef& drawable, const fnd::Dictionary& options);

private:
    std::int64_t renderingPriority_ = 0;
    std::map<std::string, IPDrawableRef> namedDrawables_;
};

using IPContextRef = std::shared_ptr<IPContext>;

class IPDrawable : public std::enable_shared_from_this<IPDrawable> {
public:
    IPDrawable(std::int64_t format, gfx::Size size, gfx::PixelBufferRef pixelBuffer);
    virtual ~IPDrawable() = default;

    std::int64_t format() const { return format_; }
    gfx::Size size() const { return size_; }
    const gfx::PixelBufferRef& pixelBuffer() const { return pixelBuffer_; }
    gfx::Rect extent() const { return gfx::Rect(0, 0, size_.width, size_.height); }

    virtual IPRasterImageRef createCGImageWithOptions(const fnd::Dictionary& options);
    virtual void enumerateBandsWithOptions(const fnd::Dictionary& options, const IPDrawableBandBlock& block);
    // The pixel at the point in read-back coordinates, read as four floats. Raises NSInvalidArgumentException
    // for a point outside the drawable.
    IPColor colorAtPoint(gfx::Point point);
    // The drawable read back in bands into a raster image (formats 1, 3 and 8).
    IPRasterImageRef _createCGImageFromBandsWithOptions(const fnd::Dictionary& options);

private:
    std::int64_t format_ = 0;
    gfx::Size size_;
    gfx::PixelBufferRef pixelBuffer_;
};
