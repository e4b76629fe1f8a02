/*
 * Turns PNG, JPEG and TIFF bytes into images and property dictionaries, and images back into such
 * bytes. A source exists only once the leading bytes match a known signature, and the type found
 * then picks the decoder for both pixels and header properties. For PNG and JPEG the orientation
 * tag is read and written through Exiv2 in a step separate from the codecs, a step TIFF skips. A
 * destination goes through creation, addImage and one finalize, which encodes the first queued
 * image in memory before anything reaches the caller's buffer or the file.
 */
#include "Graphics/ImageIO.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>

#include "Graphics/Codecs.h"

namespace gfx {

namespace codecs {

// Gives 1, the upright orientation, whenever there is no usable tag: a container Exiv2 does not
// recognise, unreadable metadata, a missing or empty value, or a number outside 1 to 8. Exceptions
// derived from std::exception stop here, so bad metadata does not keep a caller from the rest of
// the picture.
int readExifOrientation(const fnd::Data& data) {
    try {
        auto image = Exiv2::ImageFactory::open(data.data(), static_cast<long>(data.size()));
        if (!image.get()) {
            return 1;
        }
        image->readMetadata();
        auto& exif = image->exifData();
        auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (it == exif.end() || it->count() == 0) {
            return 1;
        }
        long value = it->toLong();
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    } catch (const std::exception&) {
        return 1;
    }
}

// Rewrites the metadata of already encoded bytes without touching the pixels. On failure `data`
// keeps its old content, since it is replaced only after the whole new file has been read back.
bool writeExifOrientation(fnd::Data& data, int orientation, std::string& error) {
    try {
        auto image = Exiv2::ImageFactory::open(data.data(), static_cast<long>(data.size()));
        image->readMetadata();
        image->exifData()["Exif.Image.Orientation"] = static_cast<std::uint16_t>(orientation);
        image->writeMetadata();
        auto& io = image->io();
        // Writing can leave the position anywhere, so the read has to start from the beginning to
        // get the complete file.
        io.seek(0, Exiv2::BasicIo::beg);
        Exiv2::DataBuf buffer = io.read(static_cast<long>(io.size()));
        data.assign(buffer.pData_, buffer.pData_ + buffer.size_);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

namespace {

std::string sizeText(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

} // namespace

// The library's own message, when there is one, follows in brackets: a reason "bad header" with
// the message "CRC error" becomes "bad header (CRC error)". A null or empty message adds nothing.
void fail(DecodeFailure& failure, std::int64_t code, const std::string& reason, const char* libraryMessage) {
    failure.code = code;
    failure.reason = reason;
    if (libraryMessage && *libraryMessage) {
        failure.reason += std::string(" (") + libraryMessage + ")";
    }
}

// Checks run from zero sides to side length to pixel count, and the first that fails fills
// `failure`. A picture of 20,000 x 20,000 passes the side limit but is refused for its 400,000,000
// pixels, above the 268,435,456 allowed.
bool sizeWithinDecoderLimit(std::uint64_t width, std::uint64_t height, DecodeFailure& failure) {
    if (width == 0 || height == 0) {
        fail(failure, kImageSourceDamagedError,
             "The picture's header gives it no pixels (" + sizeText(width, height) + ")");
        return false;
    }
    if (width > kImageSourceMaxSide || height > kImageSourceMaxSide) {
        fail(failure, kImageSourceTooLargeError,
             "The picture is " + sizeText(width, height) + ", larger than " + std::to_string(kImageSourceMaxSide) +
                 " pixels on a side");
        return false;
    }
    // With both sides already at most 65,535, the product stays below 2^32 and cannot overflow its
    // 64 bits. Moving this test ahead of the side test would lose that guarantee.
    if (width * height > kImageSourceMaxPixelCount) {
        fail(failure, kImageSourceTooLargeError,
             "The picture is " + sizeText(width, height) + ", more than " + std::to_string(kImageSourceMaxPixelCount) +
                 " pixels in all");
        return false;
    }
    return true;
}

// Whatever is neither PNG nor JPEG goes to the TIFF reader, so the type must be one that
// typeOfData recognised.
std::optional<fnd::Dictionary> headerProperties(const std::string& type, const fnd::Data& data) {
    return type == kUTTypePNG ? propertiesPNG(data) : type == kUTTypeJPEG ? propertiesJPEG(data) : propertiesTIFF(data);
}

fnd::Error sourceError(std::int64_t code, const std::string& description) {
    return fnd::Error::withDescription(kImageSourceErrorDomain, code, description);
}

fnd::Error outOfMemory() {
    return sourceError(kImageSourceOutOfMemoryError, "There is not enough memory for the picture's pixels");
}

} // namespace codecs

using codecs::headerProperties;
using codecs::outOfMemory;
using codecs::sourceError;

namespace {

// Compares leading bytes only, and tests the length first so that short data is never indexed past
// its end. The 42 of a TIFF is a two-byte number, hence at index 2 in little-endian "II" files and
// at index 3 in big-endian "MM" files. An empty result means no match.
std::string typeOfData(const fnd::Data& d) {
    if (d.size() >= 8 && d[0] == 0x89 && d[1] == 'P' && d[2] == 'N' && d[3] == 'G') {
        return kUTTypePNG;
    }
    if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) {
        return kUTTypeJPEG;
    }
    if (d.size() >= 4 && ((d[0] == 'I' && d[1] == 'I' && d[2] == 42) || (d[0] == 'M' && d[1] == 'M' && d[3] == 42))) {
        return kUTTypeTIFF;
    }
    return {};
}

bool supportedType(const std::string& type) {
    return type == kUTTypePNG || type == kUTTypeJPEG || type == kUTTypeTIFF;
}

} // namespace

// Walks the upright output and looks up the stored pixel for each position, so every output pixel
// is written exactly once. For orientation 6 and a stored 4 x 3 image the output is 3 x 4, and its
// top left pixel comes from x = 0, y = 2, the stored bottom left: a quarter turn clockwise. Null
// means the new bitmap could not be created.
ImageRef applyExifOrientation(const ImageRef& image, int orientation) {
    if (!image || orientation <= 1 || orientation > 8) {
        return image;
    }
    const std::size_t w = image->width(), h = image->height();
    // Orientations 5 to 8 swap rows and columns, so the output's width is the stored height.
    const bool turned = orientation >= 5;
    const std::size_t ow = turned ? h : w, oh = turned ? w : h;
    auto out = Bitmap::create(ow, oh, image->bitsPerPixel(), image->bitmapInfo(), image->colorSpace());
    if (!out) {
        return nullptr;
    }
    const std::vector<std::uint8_t> src = image->rgbaPixels();
    std::vector<std::uint8_t> row(ow * 4);
    for (std::size_t Y = 0; Y < oh; ++Y) {
        for (std::size_t X = 0; X < ow; ++X) {
            std::size_t x = X, y = Y;
            switch (orientation) {
            case 2:
                x = w - 1 - X;
                break;
            case 3:
                x = w - 1 - X, y = h - 1 - Y;
                break;
            case 4:
                y = h - 1 - Y;
                break;
            case 5:
                x = Y, y = X;
                break;
            case 6:
                x = Y, y = h - 1 - X;
                break;
            case 7:
                x = w - 1 - Y, y = h - 1 - X;
                break;
            case 8:
                x = w - 1 - Y, y = X;
                break;
            }
            std::memcpy(&row[X * 4], &src[(y * w + x) * 4], 4);
        }
        out->writeRowRGBA(Y, row.data());
    }
    return out;
}

// The type hint is not consulted; the signature alone decides.
std::shared_ptr<ImageSource> ImageSource::createWithData(fnd::Data data, const std::optional<std::string>&) {
    std::string type = typeOfData(data);
    if (type.empty()) {
        return nullptr;
    }
    std::shared_ptr<ImageSource> source(new ImageSource());
    source->data_ = std::move(data);
    source->type_ = std::move(type);
    return source;
}

std::shared_ptr<ImageSource> ImageSource::createWithPath(const std::string& path) {
    // Opening at the end makes tellg report the file's size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return nullptr;
    }
    // One read of the whole file into a buffer of its size.
    const std::streamoff size = in.tellg();
    // tellg gives -1 on failure, which must be caught before the size is cast to an unsigned one.
    if (size < 0 || !in.seekg(0)) {
        return nullptr;
    }
    try {
        fnd::Data data(static_cast<std::size_t>(size));
        if (!in.read(reinterpret_cast<char*>(data.data()), size)) {
            return nullptr;
        }
        return createWithData(std::move(data));
    } catch (const std::bad_alloc&) {
        // A file larger than the memory there is to hold it.
        return nullptr;
    }
}

// `minSide` reaches only the JPEG decoder; 0 asks for the full size, as createImageAtIndex does.
// std::bad_alloc is not caught here, so callers turn it into the out-of-memory error themselves.
ImageRef ImageSource::decode(std::size_t minSide, fnd::Error* error) const {
    codecs::DecodeFailure failure;
    ImageRef image = type_ == kUTTypePNG    ? codecs::decodePNG(data_, failure)
                     : type_ == kUTTypeJPEG ? codecs::decodeJPEG(data_, minSide, failure)
                                            : codecs::decodeTIFF(data_, failure);
    if (!image) {
        // A failure code still at 0 means the decoder gave no reason of its own, and a general
        // damage error is reported instead.
        fnd::setError(error, failure.code != 0
                                 ? sourceError(failure.code, failure.reason)
                                 : sourceError(kImageSourceDamagedError, "The picture's data is damaged"));
    }
    return image;
}

ImageRef ImageSource::createImageAtIndex(std::size_t index, fnd::Error* error) const {
    if (index != 0) {
        fnd::setError(error, sourceError(kImageSourceDamagedError, "The picture has no image at that index"));
        return nullptr;
    }
    try {
        return decode(0, error);
    } catch (const std::bad_alloc&) {
        fnd::setError(error, outOfMemory());
        return nullptr;
    }
}

// An EXIF orientation of 1, which also stands for none found, leaves the dictionary as the header
// reader filled it. TIFF properties are passed on unchanged.
std::optional<fnd::Dictionary> ImageSource::copyPropertiesAtIndex(std::size_t index) const {
    if (index != 0) {
        return std::nullopt;
    }
    std::optional<fnd::Dictionary> props = headerProperties(type_, data_);
    if (props && type_ != kUTTypeTIFF) {
        int orientation = codecs::readExifOrientation(data_);
        if (orientation != 1) {
            (*props)[kImagePropertyOrientation] = orientation;
        }
    }
    return props;
}

std::unique_ptr<ImageDestination> ImageDestination::createWithPath(const std::string& path, const std::string& type,
                                                                   std::size_t count) {
    std::error_code ec;
    auto parent = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent and is accepted without a folder check. Passing `ec`
    // makes a failed lookup count as no folder instead of throwing. The file itself is not opened
    // until finalize.
    if (!supportedType(type) || count == 0 || (!parent.empty() && !std::filesystem::is_directory(parent, ec))) {
        return nullptr;
    }
    std::unique_ptr<ImageDestination> d(new ImageDestination());
    d->type_ = type;
    d->path_ = path;
    d->count_ = count;
    return d;
}

std::unique_ptr<ImageDestination> ImageDestination::createWithData(fnd::Data* out, const std::string& type,
                                                                   std::size_t count) {
    // `out` is only remembered here; finalize assigns to it once encoding has succeeded.
    if (!out || !supportedType(type) || count == 0) {
        return nullptr;
    }
    std::unique_ptr<ImageDestination> d(new ImageDestination());
    d->type_ = type;
    d->out_ = out;
    d->count_ = count;
    return d;
}

void ImageDestination::addImage(const ImageRef& image, const fnd::Dictionary& properties) {
    // Images beyond the count given at creation are dropped silently.
    if (images_.size() < count_) {
        images_.emplace_back(image, properties);
    }
}

bool ImageDestination::finalize(std::string* error) {
    std::string message;
    auto fail = [&](std::string text) {
        if (error) {
            *error = std::move(text);
        }
        return false;
    };
    if (finalized_) {
        return fail("destination already finalised");
    }
    // Set before the other checks, so a failed attempt uses up the destination too and a second
    // call is refused.
    finalized_ = true;
    if (images_.empty() || !images_[0].first) {
        return fail("no image to write");
    }
    const auto& [image, props] = images_[0];
    fnd::Data encoded;
    bool ok = type_ == kUTTypePNG    ? codecs::encodePNG(image, props, encoded, message)
              : type_ == kUTTypeJPEG ? codecs::encodeJPEG(image, props, encoded, message)
                                     : codecs::encodeTIFF(image, props, encoded, message);
    if (!ok) {
        return fail(message);
    }
    // This must follow encoding, because the tag is added to the finished PNG or JPEG bytes.
    // Orientation 1 needs no tag: readers take its absence as upright.
    if (type_ != kUTTypeTIFF) {
        if (auto it = props.find(kImagePropertyOrientation); it != props.end() && it->second.integerValue() != 1) {
            if (!codecs::writeExifOrientation(encoded, static_cast<int>(it->second.integerValue()), message)) {
                return fail(message);
            }
        }
    }
    if (out_) {
        *out_ = std::move(encoded);
        return true;
    }
    std::ofstream file(path_, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(encoded.size()));
    // Closing flushes the buffered bytes, so the stream is tested only afterwards; a failed open,
    // write or flush all show up in that one test.
    file.close();
    if (!file) {
        return fail("cannot write " + path_);
    }
    return true;
}

} // namespace gfx
