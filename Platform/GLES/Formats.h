// The internal-format table: how a texture described with an OpenGL ES 2 format and type (the unsized
// pairs of ES 2 and its extensions) is allocated, uploaded and read back on this driver. Mesa answers an
// ES 2 request with an ES 3.2 context, where some of those unsized pairs cannot be rendered to: 16-bit and
// float RGBA need the sized formats GL_RGBA16_EXT and GL_RGBA32F, and the half-float type of the ES 2
// extension (GL_HALF_FLOAT_OES) is spelled GL_HALF_FLOAT in transfers. Pure functions; any thread.
#pragma once

#include <cstddef>

#include "GLES/GL.h"

namespace gles {

struct TextureFormat {
    GLint internalFormat = 0; // what glTexImage2D allocates
    GLenum format = 0;        // pixel format of uploads and read-backs
    GLenum type = 0;          // pixel type of uploads and read-backs
};

// The allocation and transfer form of a texture of the ES 2 format and type. Pairs the table does not know
// pass through unchanged (the format doubles as the internal format, as in ES 2).
TextureFormat textureFormatFor(GLenum format, GLenum type);

// The pixel type to hand to glTexImage2D, glTexSubImage2D and glReadPixels for an ES 2 type.
GLenum transferType(GLenum type);

// Bytes of one pixel of the format and type; 0 when unknown.
std::size_t bytesPerPixel(GLenum format, GLenum type);

} // namespace gles
