/*
 * Implements what rendering back ends share: a registry of makers, a table of named drawables, and
 * read-back by bands. contextWithType finds the maker registered for a type and lets it build the
 * context. Creating and destroying by name go through virtual methods that raise here until a
 * subclass overrides them, while the base keeps the table in step. colorAtPoint and
 * _createCGImageFromBandsWithOptions both rest on the virtual enumerateBandsWithOptions and only
 * interpret the bands it delivers.
 */
#include "IPContext.h"

#include <cmath>
#include <cstring>

#include "Foundation/Error.h"
#include "ValueAdditions.h"

// Because this never returns, callers go on to use an iterator they have just checked, or leave
// out a return value, without a further branch.
void IPRaise(const char* name, const char* reason) {
    throw fnd::Exception(name, reason);
}

namespace {
// Passed as the exception's name, so a handler recognises an operation left open by name() and not
// by the reason.
constexpr const char* kContextNotImplemented = "Not implemented";
constexpr const char* kContextYes = "__objc_yes";
} // namespace

// To be used together with IPDrawableFormatGLType: format 5 gives GL_RGBA with GL_HALF_FLOAT_OES,
// format 3 gives GL_RED_EXT with GL_UNSIGNED_BYTE. An unknown number gives 0 from both and raises
// nothing, so the caller has to test for it.
GLenum IPDrawableFormatGLFormat(std::int64_t format) {
    switch (format) {
    case 1:
    case 2:
    case 5:
    case 6:
    case 8:
        return GL_RGBA;
    case 3:
    case 4:
    case 7:
        return GL_RED_EXT;
    default:
        return 0;
    }
}

GLenum IPDrawableFormatGLType(std::int64_t format) {
    switch (format) {
    case 1:
    case 2:
    case 3:
        return GL_UNSIGNED_BYTE;
    case 4:
    case 5:
        return GL_HALF_FLOAT_OES;
    case 6:
        return GL_UNSIGNED_SHORT;
    case 7:
    case 8:
        return GL_FLOAT;
    default:
        return 0;
    }
}

namespace {

// The makers of the back ends by type; filled during static initialisation, only read afterwards.
std::map<std::int64_t, IPContext::Maker>& contextMakers() {
    // Built on the first call, so back ends can register from static initialisers in other source
    // files whatever order those run in.
    static std::map<std::int64_t, IPContext::Maker> makers;
    return makers;
}

} // namespace

void IPContext::registerContextType(std::int64_t type, Maker maker) {
    contextMakers()[type] = std::move(maker);
}

std::shared_ptr<IPContext> IPContext::contextWithType(std::int64_t type, const IPContextOptions& options) {
    auto it = contextMakers().find(type);
    if (it == contextMakers().end()) {
        IPRaise(fnd::kInternalInconsistencyException, "cl == nil");
    }
    return it->second(options);
}

IPContext::IPContext(const IPContextOptions& options) {
    auto it = options.values.find(kIPContextOptionRenderingPriority);
    renderingPriority_ = it == options.values.end() ? 0 : it->second.integerValue();
}

// Replacing or erasing an entry only drops the table's reference. destroyDrawable is not called,
// unlike in destroyDrawableNamed.
void IPContext::setDrawable(IPDrawableRef drawable, const std::string& name) {
    if (drawable) {
        namedDrawables_[name] = std::move(drawable);
    } else {
        namedDrawables_.erase(name);
    }
}

void IPContext::removeDrawableForName(const std::string& name) {
    namedDrawables_.erase(name);
}

IPDrawableRef IPContext::drawableNamed(const std::string& name) const {
    // Uses find because operator[] would add a null entry, and createDrawableWithName would then
    // take the name to be in use.
    auto it = namedDrawables_.find(name);
    return it == namedDrawables_.end() ? nullptr : it->second;
}

IPDrawableRef IPContext::createDrawableWithName(const std::optional<std::string>& name, gfx::Size size,
                                                std::int64_t format, const fnd::Dictionary& options) {
    if (name && namedDrawables_.contains(*name)) {
        IPRaise(fnd::kInvalidArgumentException, "self.namedDrawables[name] != ((void *)0)");
    }
    if (!name) {
        IPRaise(fnd::kInvalidArgumentException, "name == ((void *)0)");
    }
    // The table is touched only after this succeeds, so an exception from the back end leaves the
    // name free.
    IPDrawableRef drawable = createDrawableWithSize(size, format, options);
    if (drawable) {
        namedDrawables_[*name] = drawable;
    }
    return drawable;
}

void IPContext::destroyDrawableNamed(const std::string& name) {
    auto it = namedDrawables_.find(name);
    if (it == namedDrawables_.end()) {
        IPRaise(fnd::kInvalidArgumentException, "self.namedDrawables[name] == ((void *)0)");
    }
    // This copy keeps the drawable alive once its entry is gone. Erasing first also means that the
    // name is free even if destroyDrawable raises.
    IPDrawableRef drawable = it->second;
    namedDrawables_.erase(it);
    destroyDrawable(drawable);
}

void IPContext::destroyAllNamedDrawables() {
    // The names are copied because destroyDrawableNamed erases from the map, which would
    // invalidate the iterator of a loop running over it.
    std::vector<std::string> names;
    for (const auto& [name, drawable] : namedDrawables_) {
        names.push_back(name);
    }
    for (const auto& name : names) {
        destroyDrawableNamed(name);
    }
    // Runs once, after the last drawable is gone. If a destroy raises, the remaining drawables
    // stay in the table and this is not reached.
    flushCache();
}

// This and the four methods after it raise until a back end overrides them; flushCache, by
// contrast, does nothing by default, so destroyAllNamedDrawables can call it on any context.
IPDrawableRef IPContext::createDrawableWithSize(gfx::Size, std::int64_t, const fnd::Dictionary&) {
    IPRaise(kContextNotImplemented, kContextYes);
}
void IPContext::destroyDrawable(const IPDrawableRef&) {
    IPRaise(kContextNotImplemented, kContextYes);
}
void IPContext::generateMipmapsForDrawable(const IPDrawableRef&, const fnd::Dictionary&) {
    IPRaise(kContextNotImplemented, kContextYes);
}
void IPContext::releaseAllResources() {
    IPRaise(kContextNotImplemented, kContextYes);
}
void IPContext::renderCIImage(const void*, const IPDrawableRef&, const fnd::Dictionary&) {
    IPRaise(kContextNotImplemented, kContextYes);
}

IPDrawable::IPDrawable(std::int64_t format, gfx::Size size, gfx::PixelBufferRef pixelBuffer)
    : format_(format), size_(size), pixelBuffer_(std::move(pixelBuffer)) {}

IPRasterImageRef IPDrawable::createCGImageWithOptions(const fnd::Dictionary&) {
    IPRaise(kContextNotImplemented, kContextYes);
}

void IPDrawable::enumerateBandsWithOptions(const fnd::Dictionary&, const IPDrawableBandBlock&) {
    IPRaise(kContextNotImplemented, kContextYes);
}

IPColor IPDrawable::colorAtPoint(gfx::Point point) {
    // Rounds to the nearest pixel before the range checks. With a width of 4, x = 3.4 reads column
    // 3, but 3.5 becomes 4 and raises; -0.4 becomes -0.0, which is not below 0, and reads column
    // 0.
    gfx::Point p{std::round(point.x), std::round(point.y)};
    if (p.x < 0.0 || static_cast<int>(p.x) > size_.width - 1) {
        IPRaise(fnd::kInvalidArgumentException, "p.x<0.0 || (int)p.x > _size.width-1");
    }
    if (p.y < 0.0 || static_cast<int>(p.y) > size_.height - 1) {
        IPRaise(fnd::kInvalidArgumentException, "p.y<0.0 || (int)p.y > _size.height-1");
    }
    fnd::Dictionary options;
    options[kIPDrawableOptionExtent] = ex_valueWithCGRect(gfx::Rect(int(p.x), int(p.y), 1, 1));
    // Asks for four floats whatever the drawable's own format, which is what the 16-byte copy
    // below relies on.
    options[kIPDrawableOptionPixelFormat] = std::int64_t(IPDrawableFormatRGBA32F);
    IPColor color;
    enumerateBandsWithOptions(options, [&](std::int64_t phase, const IPDrawableBand& band) {
        // Phase 0 carries no data and must be answered with true, or the pixel would never arrive.
        // After the first band, false ends the read. If no band comes, the colour stays all zero.
        if (phase != 1) {
            return true;
        }
        float rgba[4];
        std::memcpy(rgba, band.data, sizeof rgba);
        color = {rgba[0], rgba[1], rgba[2], rgba[3]};
        return false;
    });
    return color;
}

IPRasterImageRef IPDrawable::_createCGImageFromBandsWithOptions(const fnd::Dictionary& options) {
    const auto width = static_cast<std::size_t>(size_.width);
    const auto height = static_cast<std::size_t>(size_.height);
    auto flip = options.find(kIPDrawableOptionFlipVertically);
    const bool flipVertically = flip != options.end() && flip->second.boolValue();

    std::size_t bytesPerRow = 0, bitsPerComponent = 8, components = 4;
    std::uint32_t bitmapInfo = 0;
    gfx::ColorSpaceRef space;
    switch (format_) {
    case 1:
        // Four bytes per pixel. The fourth is kept in the rows, but the image ignores it as alpha.
        bytesPerRow = 4 * width;
        space = gfx::ColorSpace::createDeviceRGB();
        bitmapInfo = kIPBitmapByteOrder32Big | gfx::kAlphaNoneSkipLast;
        break;
    case 3:
        // Rounds the row up to a multiple of four bytes: width 5 gives 8, and width 8 stays 8.
        bytesPerRow = (width + 3) / 4 * 4;
        space = gfx::ColorSpace::createDeviceGray();
        bitmapInfo = gfx::kAlphaNone;
        components = 1;
        break;
    case 8:
        bytesPerRow = 16 * width;
        space = gfx::ColorSpace::createDeviceRGB();
        bitmapInfo = gfx::kBitmapByteOrder32Little | kIPBitmapFloatComponents | gfx::kAlphaNoneSkipLast;
        bitsPerComponent = 32;
        break;
    default:
        IPRaise(kContextNotImplemented, "1");
    }

    // Zero-filled, so row padding and rows that no band delivers come out as 0.
    fnd::Data pixels(bytesPerRow * height, 0);
    std::size_t row = 0;
    // Built afresh: of the caller's options only the flip is passed on. The flipping itself is
    // left to the enumeration, as rows are stored below in the order they arrive.
    fnd::Dictionary bandOptions;
    bandOptions[kIPDrawableOptionFlipVertically] = flipVertically;
    // Limits how much is read at a time: with bands of 256 rows, a height of 600 arrives as 256,
    // 256 and 88.
    bandOptions[kIPDrawableOptionBandHeight] = std::int64_t(256);
    bandOptions[kIPDrawableOptionPixelFormat] = format_;
    enumerateBandsWithOptions(bandOptions, [&](std::int64_t phase, const IPDrawableBand& band) {
        // Checked before any data arrives, because the row size above was worked out for format_
        // and would not fit another format.
        if (phase == 0 && band.format != format_) {
            IPRaise(fnd::kInternalInconsistencyException, "self.format != en.format");
        }
        if (phase == 1) {
            // The two row sizes may differ, so the shorter one is copied. For format 3 at width 5,
            // a band with 5 bytes per row fills 5 of the 8 bytes and the last three stay 0.
            const std::size_t length = std::min<std::size_t>(bytesPerRow, band.bytesPerRow);
            // The second condition keeps the copy inside the buffer if the bands together hold
            // more rows than the drawable.
            for (std::size_t k = 0; k < band.height && row + k < height; ++k) {
                std::memcpy(pixels.data() + (row + k) * bytesPerRow,
                            static_cast<const std::uint8_t*>(band.data) + k * band.bytesPerRow, length);
            }
            // Position comes from the running count, not from band.y, so bands must arrive in
            // order and without gaps.
            row += band.height;
        }
        return true;
    });
    // Bits per pixel come to 32 for format 1, 8 for format 3 and 128 for format 8.
    return IPRasterImage::create(width, height, bitsPerComponent, bitsPerComponent * components, bytesPerRow,
                                 std::move(space), bitmapInfo, IPDataProvider::createWithData(std::move(pixels)));
}
