/*
 * Maps ES 2 format and type pairs to what the driver allocates and transfers, by a linear search
 * of a small constant table with a pass-through for the rest. Pixel sizes are worked out
 * separately, as components times bytes per component.
 */
#include "GLES/Formats.h"

namespace gles {

namespace {

struct Entry {
    GLenum format, type;
    TextureFormat allocation;
};

// One line per ES 2 pair that needs a sized internal format to render or read back on Mesa.
constexpr Entry kTable[] = {
    {GL_RGBA, GL_UNSIGNED_BYTE, {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE}},
    {GL_RED_EXT, GL_UNSIGNED_BYTE, {GL_R8, GL_RED, GL_UNSIGNED_BYTE}},
    {GL_RG_EXT, GL_UNSIGNED_BYTE, {GL_RG8, GL_RG, GL_UNSIGNED_BYTE}},
    {GL_RED_EXT, GL_HALF_FLOAT_OES, {GL_R16F, GL_RED, GL_HALF_FLOAT}},
    {GL_RG_EXT, GL_HALF_FLOAT_OES, {GL_RG16F, GL_RG, GL_HALF_FLOAT}},
    {GL_RGBA, GL_HALF_FLOAT_OES, {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT}},
    {GL_RGBA, GL_UNSIGNED_SHORT, {GL_RGBA16_EXT, GL_RGBA, GL_UNSIGNED_SHORT}},
    {GL_RED_EXT, GL_FLOAT, {GL_R32F, GL_RED, GL_FLOAT}},
    {GL_RG_EXT, GL_FLOAT, {GL_RG32F, GL_RG, GL_FLOAT}},
    {GL_RGBA, GL_FLOAT, {GL_RGBA32F, GL_RGBA, GL_FLOAT}},
};

} // namespace

// GL_RGBA with GL_FLOAT gives GL_RGBA32F, GL_RGBA, GL_FLOAT. GL_LUMINANCE with GL_UNSIGNED_BYTE is
// not in the table, so GL_LUMINANCE serves as both formats. The half-float type is still
// translated on this path.
TextureFormat textureFormatFor(GLenum format, GLenum type) {
    for (const Entry& entry : kTable) {
        if (entry.format == format && entry.type == type) {
            return entry.allocation;
        }
    }
    return {static_cast<GLint>(format), format, transferType(type)};
}

GLenum transferType(GLenum type) {
    return type == GL_HALF_FLOAT_OES ? GL_HALF_FLOAT : type;
}

// Takes ES 2 and ES 3 spellings of half float: GL_RGBA with either is 4 × 2 = 8 bytes. Packed
// types such as GL_UNSIGNED_SHORT_5_6_5 give 0, so callers must test for 0 before sizing a buffer.
std::size_t bytesPerPixel(GLenum format, GLenum type) {
    std::size_t components = 0;
    switch (format) {
    case GL_RED_EXT:
    case GL_LUMINANCE:
    case GL_ALPHA:
        components = 1;
        break;
    case GL_RG_EXT:
    case GL_LUMINANCE_ALPHA:
        components = 2;
        break;
    case GL_RGB:
        components = 3;
        break;
    case GL_RGBA:
    case GL_BGRA_EXT:
        components = 4;
        break;
    default:
        return 0;
    }
    switch (type) {
    case GL_UNSIGNED_BYTE:
        return components;
    case GL_UNSIGNED_SHORT:
    case GL_HALF_FLOAT_OES:
    case GL_HALF_FLOAT:
        return components * 2;
    case GL_FLOAT:
        return components * 4;
    default:
        return 0;
    }
}

} // namespace gles
