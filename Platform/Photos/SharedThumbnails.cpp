/*
 * Reads and writes picture thumbnails in a cache directory shared with other programs, and scales
 * bitmaps down. A picture's path is turned into a file URI, whose hash names the PNG; the URI and
 * modification time are also stored inside it. A read decodes the PNG and accepts it only if both
 * stored texts match. A write reduces the bitmap, converts it to straight alpha, and moves a
 * completed temporary file into place. Pixel data is premultiplied in memory and straight in the
 * files, so both directions convert.
 */
#include "Photos/SharedThumbnails.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <cairo.h>
#include <openssl/evp.h>
#include <png.h>

#include "Graphics/Context.h"

namespace photos {

namespace {

std::string hexMD5(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xc6 becomes "c6", and the 16 bytes of an MD5 become 32
        // characters.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Closes without looking at the result, which suffices for reading; the writer calls fclose itself
// because a late write error can surface there.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// libpng requires that its error handler does not return. The jump lands at the setjmp of readPNG
// or writePNG, which frees the libpng structures and returns false.
void pngError(png_structp png, png_const_charp) {
    std::longjmp(png_jmpbuf(png), 1);
}
// An empty handler keeps libpng from printing warnings to stderr.
void pngWarning(png_structp, png_const_charp) {}

// Reads the PNG's text chunks and its pixels as premultiplied RGBA; false on anything malformed.
bool readPNG(std::FILE* file, std::string& uri, std::string& mtime, std::size_t& width, std::size_t& height,
             std::vector<std::uint8_t>& rgba) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // A libpng error in the calls below comes back here. The strings and the pixel vector belong
    // to the caller, so the jump skips no destructor.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    // Checked before the pixel buffer is sized: at most 512 by 512 pixels, which is 1 MiB of RGBA.
    if (width == 0 || height == 0 || width > 2 * kSharedThumbnailSide || height > 2 * kSharedThumbnailSide) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_textp texts = nullptr;
    int count = 0;
    // Called before the pixels are read, so this sees the text chunks that precede them.
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(texts[i].key, "Thumb::URI") == 0) {
            // For international text chunks libpng leaves text_length at 0 and puts the length
            // into itxt_length.
            uri.assign(texts[i].text, texts[i].text_length ? texts[i].text_length : texts[i].itxt_length);
        } else if (std::strcmp(texts[i].key, "Thumb::MTime") == 0) {
            mtime.assign(texts[i].text, texts[i].text_length ? texts[i].text_length : texts[i].itxt_length);
        }
    }
    // These conversions bring palette, grey and 16-bit images to four 8-bit channels, which the
    // row arithmetic below relies on. The filler adds an opaque alpha only where the image has
    // none.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // An interlaced image takes seven passes over the same rows, and later passes build on the
    // pixels of earlier ones, so the buffer has to be kept between them.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    rgba.assign(width * height * 4, 0);
    for (int pass = 0; pass < passes; ++pass) {
        for (std::size_t y = 0; y < height; ++y) {
            png_read_row(png, rgba.data() + y * width * 4, nullptr);
        }
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        for (int c = 0; c < 3; ++c) {
            // Adding 127 rounds the division: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
            rgba[i + c] = static_cast<std::uint8_t>((rgba[i + c] * a + 127) / 255);
        }
    }
    return true;
}

// Writes straight RGBA rows with the text chunks; false on a failure of libpng or the file. Nothing that owns memory
// is made past setjmp, which a failure jumps back to.
bool writePNG(std::FILE* file, png_text* texts, int textCount, std::size_t width, std::size_t height,
              std::vector<std::uint8_t>& rgba) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Set before png_write_info so that the texts come ahead of the pixels, where readPNG looks
    // for them.
    png_set_text(png, info, texts, textCount);
    png_write_info(png, info);
    for (std::size_t y = 0; y < height; ++y) {
        png_write_row(png, rgba.data() + y * width * 4);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

std::filesystem::path sharedThumbnailFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::filesystem::path base;
    // A relative XDG_CACHE_HOME is ignored, as the base directory specification demands.
    if (cache && cache[0] == '/') {
        base = cache;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home && *home ? home : "/") / ".cache";
    }
    return base / "thumbnails" / "large";
}

std::string fileURIOfPath(const std::filesystem::path& path) {
    static const char* hex = "0123456789ABCDEF";
    std::error_code ec;
    // Normalising removes "." and ".." by text alone and resolves no symbolic link, so a link and
    // its target have different URIs and thumbnails. If the absolute path cannot be found, the
    // path is encoded as given.
    auto absolute = std::filesystem::absolute(path, ec);
    std::string out = "file://";
    // The unsigned type matters: a byte such as 0xC3 must index the digit table as 12 and 3,
    // giving "%C3", and not as a negative number.
    for (unsigned char c : (ec ? path : absolute.lexically_normal()).string()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           (c < 0x80 && std::strchr("-._~/!$&'()*+,:=@", c) && c != 0);
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::filesystem::path sharedThumbnailPath(const std::filesystem::path& path) {
    return sharedThumbnailFolder() / (hexMD5(fileURIOfPath(path)) + ".png");
}

gfx::ImageRef readSharedThumbnail(const std::filesystem::path& path, std::int64_t mtimeSeconds) {
    // O_NOFOLLOW makes the open fail if the thumbnail itself is a symbolic link.
    const int fd = ::open(sharedThumbnailPath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    // Asks the open descriptor, not the path, so the file checked is the one that is read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // From here the stream owns the descriptor, and closing the stream closes both.
    File file(::fdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    std::string uri, mtime;
    std::size_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    // The time is compared as decimal text, so a stored "100.5" or "0100" does not match 100
    // seconds.
    if (!readPNG(file.get(), uri, mtime, width, height, rgba) || uri != fileURIOfPath(path) ||
        mtime != std::to_string(mtimeSeconds)) {
        return nullptr;
    }
    return gfx::makeRGBAImage(width, height, rgba);
}

bool writeSharedThumbnail(const std::filesystem::path& path, std::int64_t mtimeSeconds, const gfx::ImageRef& image) {
    // Null only for a null image, since a failed reduction returns the original bitmap.
    const auto small = reducedToSide(image, kSharedThumbnailSide);
    if (!small) {
        return false;
    }
    const auto folder = sharedThumbnailFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
    ::chmod(folder.parent_path().c_str(), 0700);
    const auto destination = sharedThumbnailPath(path);
    // The process number keeps processes apart and the counter keeps the threads of one process
    // apart, so concurrent writers of one thumbnail use different temporary files.
    static std::atomic<unsigned> counter{0};
    const auto temporary =
        destination.string() + "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    File file(::fdopen(fd, "wb"));
    if (!file) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    // PNG keeps straight alpha; the bitmap's is premultiplied.
    auto rgba = small->rgbaPixels();
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        for (int c = 0; a && a < 255 && c < 3; ++c) {
            // Undoes the premultiplication with rounding: 100 at alpha 128 gives (25500 + 64) /
            // 128 = 199. Alpha 0 is skipped because it would divide by zero, alpha 255 because
            // nothing changes, and the clamp catches a channel larger than its alpha.
            rgba[i + c] = static_cast<std::uint8_t>(std::min(255u, (rgba[i + c] * 255 + a / 2) / a));
        }
    }
    std::string keys[2] = {"Thumb::URI", "Thumb::MTime"};
    // The png_text entries hold bare pointers into these strings, which therefore have to outlive
    // writePNG.
    std::string values[2] = {fileURIOfPath(path), std::to_string(mtimeSeconds)};
    png_text texts[2] = {};
    for (int i = 0; i < 2; ++i) {
        texts[i].compression = PNG_TEXT_COMPRESSION_NONE;
        texts[i].key = keys[i].data();
        texts[i].text = values[i].data();
        texts[i].text_length = values[i].size();
    }
    bool ok = writePNG(file.get(), texts, 2, small->width(), small->height(), rgba);
    // fflush hands the stream's buffer to the system before fsync sends it to disk; the other way
    // round, buffered bytes would miss the sync.
    ok = ok && std::fflush(file.get()) == 0 && ::fsync(fd) == 0;
    // fclose stands first so that the file is closed even after an earlier failure, and release()
    // keeps the deleter from closing it again.
    ok = std::fclose(file.release()) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), destination.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

gfx::ImageRef reducedToSide(const gfx::ImageRef& image, std::size_t maxSide) {
    if (!image || maxSide == 0 || std::max(image->width(), image->height()) <= maxSide) {
        return image;
    }
    const double scale = double(maxSide) / double(std::max(image->width(), image->height()));
    // 600 by 300 reduced to 256 gives 256 by 128. The minimum of 1 matters for thin pictures: 1000
    // by 1 reduced to 100 would otherwise round to a height of 0.
    const int width = std::max(1, int(std::lround(double(image->width()) * scale)));
    const int height = std::max(1, int(std::lround(double(image->height()) * scale)));
    cairo_surface_t* source = gfx::createCairoSurface(image);
    if (!source) {
        return image;
    }
    cairo_surface_t* result = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_matrix_t scaling;
    // The factors come from the rounded sizes, separately for each axis, so that the picture fills
    // the result to its edges.
    cairo_matrix_init_scale(&scaling, double(width) / double(image->width()), double(height) / double(image->height()));
    gfx::paintScaledCopy(result, source, scaling, gfx::InterpolationQuality::High);
    // Pending drawing has to reach the surface's memory before its pixels are taken.
    cairo_surface_flush(result);
    auto reduced = gfx::imageFromCairoSurface(result, 32, gfx::kAlphaPremultipliedFirst | gfx::kBitmapByteOrder32Little,
                                              image->colorSpace());
    cairo_surface_destroy(result);
    cairo_surface_destroy(source);
    return reduced ? reduced : image;
}

} // namespace photos
