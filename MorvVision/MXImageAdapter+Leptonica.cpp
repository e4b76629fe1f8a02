// Copies between adapters and Leptonica images. Leptonica keeps rows as 32-bit words with the first pixel in
// the most significant byte, which on little-endian memory reverses the bytes of every word; each copy here
// reverses them back so that adapter memory holds pixels in plain left-to-right order.
#include <cstring>
#include <vector>

#include <leptonica/allheaders.h>

#include "EXDebug.h"
#include "Graphics/ColorSpace.h"
#include "MXAdapterSupport.h"
#include "MXImageAdapter.h"
#include "MXPixImage.h"

namespace {

enum class WordOrder { Into, OutOf };

// Copies `n` bytes of a row into or out of word order, reversing the byte order within each 4-byte word. The
// bytes of the last partial word keep their mirrored positions in a full word: into word order source byte q + k
// goes to destination byte q + 3 - k; out of it destination byte q + k takes source byte q + 3 - k.
void copyRowSwappingWords(const std::uint8_t* src, std::uint8_t* dst, std::size_t n, WordOrder order) {
    const std::size_t q = n - n % 4;
    for (std::size_t i = 0; i < q; i += 4) {
        dst[i] = src[i + 3];
        dst[i + 1] = src[i + 2];
        dst[i + 2] = src[i + 1];
        dst[i + 3] = src[i];
    }
    for (std::size_t k = 0; k < n % 4; ++k) {
        if (order == WordOrder::Into) {
            dst[q + 3 - k] = src[q + k];
        } else {
            dst[q + k] = src[q + 3 - k];
        }
    }
}

// The pixels of an 8-bit adapter over a zeroed copy of a 1- or 8-bpp image, with Leptonica's row size.
struct PixCopy {
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    std::size_t bytesPerRow = 0;
};

PixCopy copyOfPix(const Pix* pix) {
    const auto width = std::size_t(pixGetWidth(pix)), height = std::size_t(pixGetHeight(pix));
    const auto depth = std::size_t(pixGetDepth(pix));
    PixCopy copy;
    copy.bytesPerRow = std::size_t(pixGetWpl(pix)) * 4;
    copy.bytes = std::make_shared<std::vector<std::uint8_t>>(height * copy.bytesPerRow);
    MXImageAdapter adapter(copy.bytes->data(), width, height, copy.bytesPerRow, depth, 1,
                           depth == 1 ? kMXImageFormat_1BIT : kMXImageFormat_8LUM);
    (void)adapter.readFromPix(pix);
    return copy;
}

} // namespace

std::shared_ptr<MXPixImage> MXImageAdapter::getPixImage() const {
    if (componentsPerPixel_ != 1 || bitsPerComponent_ != 8) {
        EXLogError("Cannot create Pix (nc=%zd bpr=%zd bpc=%zd)", componentsPerPixel_, bytesPerRow_, bitsPerComponent_);
        throw fnd::Exception(fnd::kInvalidArgumentException, "1");
    }
    Pix* pix = pixCreate(int(width_), int(height_), 8);
    auto image = MXPixImage::pixImageWithPIX(pix);
    pixSetResolution(pix, 150, 150);
    const std::size_t dstRowBytes = std::size_t(pixGetWpl(pix)) * 4;
    auto* dst = reinterpret_cast<std::uint8_t*>(pixGetData(pix));
    const auto* src = static_cast<const std::uint8_t*>(imageData_);
    for (std::size_t y = 0; y < height_; ++y) {
        copyRowSwappingWords(src + y * bytesPerRow_, dst + y * dstRowBytes, width_, WordOrder::Into);
    }
    return image;
}

bool MXImageAdapter::readFromPix(const Pix* pix) {
    const bool accepted = pix && std::size_t(pixGetWidth(pix)) == width_ && std::size_t(pixGetHeight(pix)) == height_ &&
                          componentsPerPixel_ == 1 && (bitsPerComponent_ == 8 || bitsPerComponent_ == 1) &&
                          std::size_t(pixGetDepth(pix)) == bitsPerComponent_;
    MX_RAISE_ARG_IF(!accepted, "1");
    const std::size_t srcRowBytes = std::size_t(pixGetWpl(pix)) * 4;
    const std::size_t n = std::min(srcRowBytes, bytesPerRow_);
    const auto* src = reinterpret_cast<const std::uint8_t*>(pixGetData(const_cast<Pix*>(pix)));
    auto* dst = static_cast<std::uint8_t*>(imageData_);
    for (std::size_t y = 0; y < height_; ++y) {
        copyRowSwappingWords(src + y * srcRowBytes, dst + y * bytesPerRow_, n, WordOrder::OutOf);
    }
    return true;
}

gfx::ImageRef MXImageAdapter::createImageMaskWithPix(const Pix* pix) {
    MX_RAISE_ARG_IF(pix == nullptr || (pixGetDepth(pix) != 1 && pixGetDepth(pix) != 8),
                    "pix == NULL || (pix->d != 1 && pix->d != 8)");
    const auto width = std::size_t(pixGetWidth(pix)), height = std::size_t(pixGetHeight(pix));
    const bool oneBit = pixGetDepth(pix) == 1;
    PixCopy copy = copyOfPix(pix);
    // A mask sample of 1 (a set bit, or 255) blocks painting; the grey image tells how much is drawn.
    std::vector<std::uint8_t> grey(width * height);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = copy.bytes->data() + y * copy.bytesPerRow;
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t sample = oneBit ? ((row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0) : row[x];
            grey[y * width + x] = std::uint8_t(255 - sample);
        }
    }
    return gfx::makeGrayImage(width, height, grey);
}

gfx::ImageRef MXImageAdapter::createImageWithPix(const Pix* pix) {
    MX_RAISE_ARG_IF(pix == nullptr || pixGetDepth(pix) != 8, "pix == NULL || (pix->d != 8)");
    const auto width = std::size_t(pixGetWidth(pix)), height = std::size_t(pixGetHeight(pix));
    PixCopy copy = copyOfPix(pix);
    auto* data = copy.bytes->data();
    return gfx::Bitmap::wrap(copy.bytes, data, width, height, 8, copy.bytesPerRow, gfx::kAlphaNone,
                             gfx::ColorSpace::createDeviceGray());
}
