/*
 * Binds a texture-backed framebuffer for drawing and hands its pixels on as raster images, bands
 * of rows or image recipes. Drawing lies between set() and unset(), and unset() is also the moment
 * when a pixel buffer receives the result, so createCGImageWithOptions() calls it before anything
 * reads that buffer. Band reading does its own set() and unset() and therefore leaves the
 * framebuffer unbound. GL delivers the lowest row first, so the read paths reverse rows wherever
 * the top row has to come first.
 */
#include "IPOpenGLDrawable.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "EXDebug.h"
#include "GLES/Formats.h"
#include "ValueAdditions.h"

namespace {

// Points into the dictionary, so the result is valid only as long as the entry stays there. Null
// means the key is absent, which callers treat as "use the default".
const fnd::Value* option(const fnd::Dictionary& options, const char* key) {
    auto it = options.find(key);
    return it == options.end() ? nullptr : &it->second;
}

// Says how one pixel is read back: the GL format and type, the sizes from which the row length is
// computed, and the format number reported to the band block.
struct ReadLayout {
    GLenum format, type;
    std::size_t components, bytesPerComponent;
    std::int64_t bandFormat;
};

} // namespace

// Swaps rows pairwise from the outside in, using one spare row. With 5 rows, 0 and 4 then 1 and 3
// change places and row 2 stays. Zero sizes and a null pointer raise.
void IPReverseRows(void* rows, std::size_t bytesPerRow, std::size_t height) {
    if (height == 0) {
        IPRaise(fnd::kInvalidArgumentException, "height == 0");
    }
    if (bytesPerRow == 0) {
        IPRaise(fnd::kInvalidArgumentException, "readbpr == 0");
    }
    if (!rows) {
        IPRaise(fnd::kInvalidArgumentException, "bandPtr == ((void*)0)");
    }
    if (height == 1) {
        return;
    }
    std::vector<std::uint8_t> line(bytesPerRow);
    auto* bytes = static_cast<std::uint8_t*>(rows);
    // Stopping at height / 2 keeps the two rows distinct, as memcpy requires, and avoids swapping
    // each pair back again.
    for (std::size_t k = 0; k < height / 2; ++k) {
        std::uint8_t* a = bytes + k * bytesPerRow;
        std::uint8_t* b = bytes + (height - 1 - k) * bytesPerRow;
        std::memcpy(line.data(), a, bytesPerRow);
        std::memcpy(a, b, bytesPerRow);
        std::memcpy(b, line.data(), bytesPerRow);
    }
}

// Creates the drawable under a shared_ptr, which createCGImageWithOptions() relies on when it
// calls shared_from_this().
std::shared_ptr<IPOpenGLDrawable> IPOpenGLDrawable::drawableWithFormat(std::int64_t format,
                                                                       GLFramebufferRef framebuffer,
                                                                       GLTextureRef texture,
                                                                       gfx::PixelBufferRef pixelBuffer) {
    return std::make_shared<IPOpenGLDrawable>(format, std::move(framebuffer), std::move(texture),
                                              std::move(pixelBuffer));
}

namespace {
// Runs while the base class is being initialised, before texture and framebuffer are moved into
// the members. That makes it the place to reject null arguments, since the size is read from the
// texture here.
gfx::Size checkedSize(const GLFramebufferRef& framebuffer, const GLTextureRef& texture) {
    if (!framebuffer) {
        IPRaise(fnd::kInvalidArgumentException, "framebuffer == ((void *)0)");
    }
    if (!texture) {
        IPRaise(fnd::kInvalidArgumentException, "texture == ((void *)0)");
    }
    return texture->size();
}
} // namespace

IPOpenGLDrawable::IPOpenGLDrawable(std::int64_t format, GLFramebufferRef framebuffer, GLTextureRef texture,
                                   gfx::PixelBufferRef pixelBuffer)
    : IPDrawable(format, checkedSize(framebuffer, texture), std::move(pixelBuffer)), texture_(std::move(texture)),
      framebuffer_(std::move(framebuffer)) {}

std::string IPOpenGLDrawable::description() const {
    return ex_format("<IPOpenGLDrawable: 0x%zx, texture: %s, framebuffer: %s>", reinterpret_cast<std::size_t>(this),
                     texture_->description().c_str(), framebuffer_->description().c_str());
}

// Attaches the texture only if it isn't on the framebuffer already, as unset() takes it off. The
// viewport covers the whole texture, and depth testing is off because just a colour attachment is
// set up here.
void IPOpenGLDrawable::set() {
    if (framebuffer_->attachmentToPoint(GL_COLOR_ATTACHMENT0) != texture_) {
        framebuffer_->attachTexture(texture_, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0);
    }
    framebuffer_->bind();
    glDisable(GL_DEPTH_TEST);
    glViewport(0, 0, texture_->width(), texture_->height());
}

// Ends drawing: copies the pixels back if there is a pixel buffer, then detaches and unbinds. The
// attachment serves as the sign that set() was called, so a repeated unset() does not read back
// again.
void IPOpenGLDrawable::unset() {
    // The pixel buffer is CPU memory: what was rendered reaches it here.
    if (pixelBuffer() && framebuffer_->attachmentToPoint(GL_COLOR_ATTACHMENT0) == texture_) {
        // A texture without a cache texture has nothing to read back. A failed read is logged and
        // does not raise, so the detaching below still happens.
        if (auto cacheTexture = texture_->cacheTexture(); cacheTexture && !cacheTexture->readBack()) {
            EXLogError("Failed to read the drawable back into its pixel buffer");
        }
    }
    // Has to follow the test above, which looks at this attachment.
    framebuffer_->detach(GL_COLOR_ATTACHMENT0);
    GLFramebuffer::unbind();
}

void IPOpenGLDrawable::flush() {
    glFlush();
}

void IPOpenGLDrawable::clear(float red, float green, float blue, float alpha) {
    glClearColor(red, green, blue, alpha);
    glClear(GL_COLOR_BUFFER_BIT);
}

void IPOpenGLDrawable::finish() {
    glFlush();
    glFinish();
}

void IPClearBoundTargetForPremultipliedDrawing(const float rgba[4]) {
    glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_BLEND);
    // The source colour is taken as already multiplied by its alpha: result = source + target * (1
    // - alpha). Half-transparent red (0.5, 0, 0, 0.5) over opaque white gives (1, 0.5, 0.5, 1).
    // Blending remains enabled on return.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

// Without the shared-memory option the pixels are copied through bands. With it, the image refers
// to the pixel buffer itself, so later changes to the buffer can show up in later reads.
IPRasterImageRef IPOpenGLDrawable::createCGImageWithOptions(const fnd::Dictionary& options) {
    // Brings the rendered pixels into the pixel buffer first, because the shared image below reads
    // that buffer and not the texture.
    unset();
    glFlush();
    const fnd::Value* shared = option(options, kIPDrawableOptionSharedCVPixelBufferMemory);
    if (!shared || !shared->boolValue()) {
        return _createCGImageFromBandsWithOptions(options);
    }
    // The shared image exposes the rows just as the buffer stores them, so there is no step at
    // which they could be turned over.
    const fnd::Value* flip = option(options, kIPDrawableOptionFlipVertically);
    if (flip && flip->boolValue()) {
        IPRaise("Not implemented", "flipped");
    }
    // The image is declared below with 8 bits per component and 32 per pixel, so other texture
    // types and formats are refused.
    if (texture_->type() != GL_UNSIGNED_BYTE) {
        IPRaise(fnd::kInternalInconsistencyException, "self.texture.type != 0x1401");
    }
    if (texture_->format() != GL_RGBA) {
        IPRaise(fnd::kInternalInconsistencyException, "self.texture.format != 0x1908");
    }
    const gfx::PixelBufferRef& pixbuf = pixelBuffer();
    if (!pixbuf) {
        IPRaise(fnd::kInvalidArgumentException, "pixbuf == ((void *)0)");
    }
    if (pixbuf->pixelFormatType() != gfx::kPixelFormat_32BGRA) {
        IPRaise(fnd::kInternalInconsistencyException, "type != kCVPixelFormatType_32BGRA");
    }
    // The provider keeps the drawable (and so its pixel buffer) alive and reads it on every request.
    auto self = std::static_pointer_cast<IPOpenGLDrawable>(shared_from_this());
    // The size counts whole rows with their padding, matching the bytesPerRow passed to the image.
    auto provider = IPDataProvider::createDirect(
        pixbuf->bytesPerRow() * pixbuf->height(),
        [self](void* destination, std::size_t position, std::size_t count) {
            return _getBytesAtPosition(self, destination, position, count);
        },
        [] { EXLogVerbose("Releasing drawable"); });
    // Declared without alpha: the fourth byte of each pixel is skipped.
    return IPRasterImage::create(pixbuf->width(), pixbuf->height(), 8, 32, pixbuf->bytesPerRow(),
                                 gfx::ColorSpace::createDeviceRGB(), kIPBitmapByteOrder32Big | gfx::kAlphaNoneSkipLast,
                                 std::move(provider));
}

// Serves the provider's read requests. A short count is a normal answer near the end, and the
// provider's copy loop handles it.
std::size_t IPOpenGLDrawable::_getBytesAtPosition(const std::shared_ptr<IPOpenGLDrawable>& drawable, void* destination,
                                                  std::size_t position, std::size_t count) {
    const gfx::PixelBufferRef& pixbuf = drawable->pixelBuffer();
    if (!pixbuf) {
        IPRaise(fnd::kInvalidArgumentException, "pixbuf == ((void*)0)");
    }
    const std::size_t total = pixbuf->height() * pixbuf->bytesPerRow();
    EXLogVerbose("Copying bytes from CVPixelBuffer: offset= %d count= %d", int(position), int(count));
    // A position at or past the end has nothing left to copy.
    if (position >= total) {
        return 0;
    }
    // The check above keeps this unsigned subtraction from wrapping. With 1000 bytes in total,
    // position 900 and count 200, 100 bytes are copied.
    const std::size_t n = std::min(count, total - position);
    // The base address may be used only between lock and unlock, so it is fetched and copied from
    // inside the pair.
    pixbuf->lockBaseAddress(gfx::PixelBuffer::kLockReadOnly);
    std::memcpy(destination, static_cast<const std::uint8_t*>(pixbuf->baseAddress()) + position, n);
    pixbuf->unlockBaseAddress(gfx::PixelBuffer::kLockReadOnly);
    return n;
}

// Calls the block with 0 before the first band, 1 for each band and 2 at the end. A false result
// stops the run: no further bands and no closing call, though unset() still follows. Bands arrive
// top first, or bottom first when flipped.
void IPOpenGLDrawable::enumerateBandsWithOptions(const fnd::Dictionary& options, const IPDrawableBandBlock& block) {
    set();
    ReadLayout layout{};
    // An explicit pixel format decides what is read; otherwise the texture's own type picks the
    // layout of format 1 or 5.
    if (const fnd::Value* pixelFormat = option(options, kIPDrawableOptionPixelFormat)) {
        switch (pixelFormat->integerValue()) {
        case 1:
            layout = {GL_RGBA, GL_UNSIGNED_BYTE, 4, 1, 1};
            break;
        case 3:
            layout = {GL_RED_EXT, GL_UNSIGNED_BYTE, 1, 1, 3};
            break;
        case 5:
            layout = {GL_RGBA, GL_HALF_FLOAT_OES, 4, 2, 5};
            break;
        case 6:
            layout = {GL_RGBA, GL_UNSIGNED_SHORT, 4, 2, 6};
            break;
        case 8:
            layout = {GL_RGBA, GL_FLOAT, 4, 4, 8};
            break;
        case 7:
            EXLogWarning("Not tested on iOS");
            IPRaise("Not tested, remove this exception when tested", "1");
        default:
            IPRaise(fnd::kInvalidArgumentException, "__objc_yes");
        }
    } else if (texture_->type() == GL_UNSIGNED_BYTE) {
        layout = {GL_RGBA, GL_UNSIGNED_BYTE, 4, 1, 1};
    } else if (texture_->type() == GL_HALF_FLOAT_OES) {
        layout = {GL_RGBA, GL_HALF_FLOAT_OES, 4, 2, 5};
    } else {
        IPRaise(fnd::kInvalidArgumentException, "type != 0x8D61 && type != 0x1401");
    }

    const double width = size().width, height = size().height;
    gfx::Rect region = extent();
    if (const fnd::Value* extentValue = option(options, kIPDrawableOptionExtent)) {
        // Cuts the requested area to the drawable. If the two do not meet, the area becomes empty,
        // the band height drops to 0 and the check further down raises.
        region = ex_CGRectValue(*extentValue).intersection(extent());
        if (region.isNull()) {
            region = gfx::Rect(0, 0, 0, 0);
        }
    }
    const fnd::Value* flipValue = option(options, kIPDrawableOptionFlipVertically);
    const bool flip = flipValue && flipValue->boolValue();
    const auto regionX = static_cast<GLint>(region.x());
    double regionYValue = region.y();
    if (flip) {
        // Mirrors the area about the drawable's middle. With height 100, an area at y 10 and 30
        // high starts at 100 - 10 - 30 = 60.
        regionYValue = height - regionYValue - region.height();
    }
    const auto regionY = static_cast<GLint>(regionYValue);
    const auto regionWidth = static_cast<std::int64_t>(region.width());
    const auto regionHeight = static_cast<std::int64_t>(region.height());
    (void)width;

    std::int64_t bandHeight = 256;
    if (const fnd::Value* bandValue = option(options, kIPDrawableOptionBandHeight)) {
        bandHeight = bandValue->integerValue();
    }
    if (bandHeight != std::numeric_limits<std::int64_t>::max()) {
        // A band is no taller than the area, which also bounds the buffer allocated below.
        bandHeight = std::min(bandHeight, regionHeight);
    } else {
        bandHeight = regionHeight;
    }
    // Stops zero and negative heights before they reach the buffer size and the division that
    // counts the bands.
    if (bandHeight <= 0) {
        IPRaise(fnd::kInvalidArgumentException, "bandheight == 0");
    }

    // Rounds the row length up to a multiple of 4, in step with the GL_PACK_ALIGNMENT of 4 set
    // below. Five one-byte pixels take (5 + 3) / 4 * 4 = 8 bytes. If the two disagreed, rows would
    // land at the wrong offsets.
    const std::size_t bytesPerRow =
        (layout.components * layout.bytesPerComponent * static_cast<std::size_t>(regionWidth) + 3) / 4 * 4;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bandHeight) * bytesPerRow, 0);
    const GLenum readType = gles::transferType(layout.type);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);

    IPDrawableBand band;
    band.format = layout.bandFormat;
    band.bytesPerRow = bytesPerRow;
    band.width = static_cast<std::uint64_t>(regionWidth);
    // Despite its name, `finished` means "carry on": the loop runs while the block returns true.
    bool finished = block(0, band);
    if (finished) {
        // Rounds up so that a shorter last band is counted: 600 rows in bands of 256 make 3.
        const std::int64_t bands = (regionHeight + bandHeight - 1) / bandHeight;
        for (std::int64_t i = 0; i < bands && finished; ++i) {
            std::int64_t first = 0, rows = 0;
            if (flip) {
                // Walks upwards from the lowest GL row. For 600 rows in bands of 256, `first` is
                // 0, 256, 512 and `rows` is 256, 256, 88.
                first = i * bandHeight;
                rows = std::min(regionHeight - first, bandHeight);
                glReadPixels(regionX, regionY + GLint(first), GLsizei(regionWidth), GLsizei(rows), layout.format,
                             readType, buffer.data());
            } else {
                // Walks downwards from the top. For 600 rows in bands of 256, the bands start at
                // 344, 88 and 0 with 256, 256 and 88 rows; the clamp to 0 shortens the last one.
                const std::int64_t top = regionHeight - i * bandHeight;
                first = std::max<std::int64_t>(regionHeight - (i + 1) * bandHeight, 0);
                rows = top - first;
                glReadPixels(regionX, regionY + GLint(first), GLsizei(regionWidth), GLsizei(rows), layout.format,
                             readType, buffer.data());
                // GL fills the buffer lowest row first, so it is reversed to match the top-first
                // order of the bands. The flipped branch keeps the rows as read.
                IPReverseRows(buffer.data(), bytesPerRow, static_cast<std::size_t>(rows));
            }
            IPDrawableBand current = band;
            current.y = static_cast<std::uint64_t>(first);
            current.height = static_cast<std::uint64_t>(rows);
            // The same buffer is filled again for the next band, so a block that needs the pixels
            // later has to copy them before it returns.
            current.data = buffer.data();
            finished = block(1, current);
        }
        if (finished) {
            block(2, band);
        }
    }
    unset();
}

cif::Image IPOpenGLDrawable::CIImageWithOptions(const IPCIImageOptions& options) const {
    if (pixelBuffer()) {
        IPRaise("Not implemented", "self.pixelBuffer != ((void*)0)");
    }
    if (!texture_) {
        IPRaise(fnd::kInvalidArgumentException, "texture == ((void *)0)");
    }
    return _CIImageWithGLTexture(texture_, options);
}

cif::Image IPOpenGLDrawable::_CIImageWithGLTexture(const GLTextureRef& texture, const IPCIImageOptions&) {
    if (!texture) {
        IPRaise(fnd::kInvalidArgumentException, "texture == ((void *)0)");
    }
    const auto width = static_cast<std::size_t>(texture->width());
    const auto height = static_cast<std::size_t>(texture->height());
    auto bitmap = gfx::Bitmap::create(width, height, 32, gfx::kAlphaPremultipliedLast, gfx::ColorSpace::createSRGB());
    // Leaves with an empty image before any GL state is touched.
    if (!bitmap || width == 0 || height == 0) {
        return {};
    }
    // The texture is read through a framebuffer of our own; the caller's binding is put back afterwards.
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->handle(), 0);
    // Rows are read without padding, which the offset y * width * 4 below depends on. Band reading
    // sets its own alignment, so neither path relies on what the other left.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    auto* bytes = bitmap->mutableBytes();
    const std::size_t rowBytes = bitmap->bytesPerRow();
    if (texture->type() == GL_UNSIGNED_BYTE) {
        std::vector<std::uint8_t> rgba(width * height * 4);
        glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        for (std::size_t y = 0; y < height; ++y) {
            // GL's lowest row goes to the bitmap's last row: with height 4, y = 0 lands in row 3.
            // Copying row by row allows for a bitmap stride longer than width * 4.
            std::memcpy(bytes + (height - 1 - y) * rowBytes, rgba.data() + y * width * 4, width * 4);
        }
    } else {
        std::vector<float> rgba(width * height * 4);
        glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_FLOAT, rgba.data());
        for (std::size_t y = 0; y < height; ++y) {
            std::uint8_t* row = bytes + (height - 1 - y) * rowBytes;
            for (std::size_t k = 0; k < width * 4; ++k) {
                // Limits the value before scaling, then rounds to the nearest byte: 0.5 becomes
                // 128 and 1.7 becomes 255.
                const float v = std::clamp(rgba[y * width * 4 + k], 0.0f, 1.0f);
                row[k] = static_cast<std::uint8_t>(v * 255.0f + 0.5f);
            }
        }
    }
    // Put back before the deletion, because deleting a framebuffer that is still bound would reset
    // the binding to 0.
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    glDeleteFramebuffers(1, &framebuffer);
    return cif::Image::withBitmap(bitmap);
}
