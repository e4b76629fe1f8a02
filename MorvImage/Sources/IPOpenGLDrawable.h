// IPOpenGLDrawable: the OpenGL ES render target of the image library: a framebuffer with one 2-D texture as
// colour attachment and, for pixel-buffer drawables, the pixel buffer whose pixels that texture carries.
// Callers bracket their drawing with set() and unset(); unset() of a pixel-buffer drawable copies the
// rendered pixels into the buffer (row k of the buffer is GL row k). Read-back in bands delivers the top
// row first unless "flipVertically" asks for the bottom row first.
//
// Ownership: made by IPOpenGLContext; std::shared_ptr; holds its framebuffer, texture and pixel buffer.
// A shared-memory raster image keeps its drawable alive. Threads: everything but the getters and
// description() issues GL calls and needs the context current.
#pragma once

#include <memory>
#include <string>

#include "GLFramebuffer.h"
#include "GLTexture.h"
#include "IPContext.h"
#include "IPImage.h"

class IPOpenGLDrawable : public IPDrawable {
public:
    // Raises NSInvalidArgumentException without framebuffer or texture.
    static std::shared_ptr<IPOpenGLDrawable> drawableWithFormat(std::int64_t format, GLFramebufferRef framebuffer,
                                                                GLTextureRef texture,
                                                                gfx::PixelBufferRef pixelBuffer = nullptr);
    IPOpenGLDrawable(std::int64_t format, GLFramebufferRef framebuffer, GLTextureRef texture,
                     gfx::PixelBufferRef pixelBuffer);

    const GLTextureRef& texture() const { return texture_; }
    const GLFramebufferRef& framebuffer() const { return framebuffer_; }
    std::string description() const;

    void set();
    void unset();
    void flush();
    // Clears the drawable to the colour. REQUIRES: set().
    void clear(float red, float green, float blue, float alpha);
    // Returns once the GPU has carried out every command given so far, so that what was drawn can be read.
    void finish();
    // "sharedCVPixelBufferMemory" YES gives an image that reads the pixel buffer on demand (format-1 pixel-buffer
    // drawables only); otherwise the drawable is read back in bands ("flipVertically" honoured).
    IPRasterImageRef createCGImageWithOptions(const fnd::Dictionary& options) override;
    void enumerateBandsWithOptions(const fnd::Dictionary& options, const IPDrawableBandBlock& block) override;

    // The texture as a kernel image, made anew on each call.
    IPImageRef image() const { return IPImage::imageWithGLTexture(texture_); }
    // The texture's pixels as an image recipe (read back now: the context must be current). A pixel-buffer
    // drawable raises "Not implemented" ("self.pixelBuffer != ((void*)0)").
    cif::Image CIImage() const { return CIImageWithOptions({}); }
    cif::Image CIImageWithOptions(const IPCIImageOptions& options) const;
    // The recipe of a texture's pixels: GL row 0 is the recipe's row y = 0, not flipped, no colour space given
    // (sRGB). Byte textures keep their bytes; float and half-float ones are read as floats and clamped to 8 bits.
    static cif::Image _CIImageWithGLTexture(const GLTextureRef& texture, const IPCIImageOptions& options);

    // Copies up to `count` bytes of the pixel buffer from `position`; 0 at or past its end.
    static std::size_t _getBytesAtPosition(const std::shared_ptr<IPOpenGLDrawable>& drawable, void* destination,
                                           std::size_t position, std::size_t count);

private:
    GLTextureRef texture_;
    GLFramebufferRef framebuffer_;
};

// For drawing into a target the caller did not make (a GL view's own framebuffer, bound by the view): clears the
// bound target's colour and depth to `rgba`, then has what is drawn next blend over it as premultiplied colour.
void IPClearBoundTargetForPremultipliedDrawing(const float rgba[4]);

// Reverses the order of `height` rows of `bytesPerRow` bytes in place.
void IPReverseRows(void* rows, std::size_t bytesPerRow, std::size_t height);
