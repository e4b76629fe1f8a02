/*
 * Decodes an image file to RGBA bytes and uploads them as a linear-filtered 2-D texture. The file,
 * the current context and the decoded image are checked in that order, each with its own error
 * code, before GL state is touched. The previous texture binding and unpack alignment are restored
 * whether or not the upload works.
 */
#include "GLES/TextureLoader.h"

#include <filesystem>

#include "GLES/Context.h"
#include "Graphics/ImageIO.h"

namespace gles {

std::optional<TextureInfo> TextureLoader::textureWithContentsOfFile(const std::string& path, fnd::Error* error) {
    std::error_code ec;
    // The error_code overload reports a failed lookup as false where the other would throw, so an
    // unreadable path ends as "not found" too.
    if (!std::filesystem::is_regular_file(path, ec)) {
        fnd::setError(error,
                      fnd::Error::withDescription(kTextureLoaderErrorDomain, kTextureLoaderErrorFileOrURLNotFound,
                                                  "File not found: " + path));
        return std::nullopt;
    }
    if (eglGetCurrentContext() == EGL_NO_CONTEXT) {
        fnd::setError(error, fnd::Error::withDescription(kTextureLoaderErrorDomain, kTextureLoaderErrorNoContext,
                                                         "No current GL context"));
        return std::nullopt;
    }
    auto source = gfx::ImageSource::createWithPath(path);
    gfx::ImageRef image = source ? source->createImageAtIndex(0) : nullptr;
    // A null source leaves the image null, so the first test ends the condition before
    // source->type() is reached.
    if (!image || (source->type() != gfx::kUTTypePNG && source->type() != gfx::kUTTypeJPEG)) {
        fnd::setError(error, fnd::Error::withDescription(kTextureLoaderErrorDomain, kTextureLoaderErrorUnsupportedImage,
                                                         "Unsupported image: " + path));
        return std::nullopt;
    }
    // Colours come out premultiplied by alpha, so blending has to treat them that way. Files
    // without alpha give 255 in the fourth byte.
    std::vector<std::uint8_t> rgba = image->rgbaPixels();

    // Errors left by earlier calls would otherwise be taken for a failed upload below.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint previousTexture = 0, previousAlignment = 4;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
    TextureInfo info;
    info.width = static_cast<GLuint>(image->width());
    info.height = static_cast<GLuint>(image->height());
    info.hasAlpha = image->hasAlpha();
    glGenTextures(1, &info.name);
    glBindTexture(GL_TEXTURE_2D, info.name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(info.width), static_cast<GLsizei>(info.height), 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // GL's initial minification filter expects mipmaps. With only level 0 present the texture
    // would be incomplete and could not be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    GLenum glError = glGetError();
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
    glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
    if (info.name == 0 || glError != GL_NO_ERROR) {
        // A name may exist although the upload failed; it is deleted here because the caller gets
        // no TextureInfo to free it with.
        if (info.name != 0) {
            glDeleteTextures(1, &info.name);
        }
        fnd::setError(error, fnd::Error::withDescription(kTextureLoaderErrorDomain, kTextureLoaderErrorGLError,
                                                         "GL error while loading " + path));
        return std::nullopt;
    }
    return info;
}

} // namespace gles
