// gles::TextureLoader: makes a 2-D RGBA texture from a PNG or JPEG file in the current context (the
// platform's texture loader, reduced to what is used: files, no options). The image's top row becomes
// texture row 0. The caller owns the GL name.
// Threads: the calling thread must have a context current.
#pragma once

#include <optional>
#include <string>

#include "Foundation/Error.h"
#include "GLES/GL.h"

namespace gles {

inline constexpr const char* kTextureLoaderErrorDomain = "GLKTextureLoaderErrorDomain";
// Error codes of the loader.
inline constexpr int kTextureLoaderErrorFileOrURLNotFound = 0;
inline constexpr int kTextureLoaderErrorUnsupportedImage = 12;
inline constexpr int kTextureLoaderErrorNoContext = 16;
inline constexpr int kTextureLoaderErrorGLError = 17;

struct TextureInfo {
    GLuint name = 0;
    GLenum target = GL_TEXTURE_2D;
    GLuint width = 0;
    GLuint height = 0;
    bool hasAlpha = false;
};

class TextureLoader {
public:
    // The texture of the file, or nothing and an error (domain kTextureLoaderErrorDomain).
    static std::optional<TextureInfo> textureWithContentsOfFile(const std::string& path, fnd::Error* error = nullptr);
};

} // namespace gles
