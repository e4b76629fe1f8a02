// Image sources and destinations (the platform's image input and output): decoding PNG, JPEG and TIFF from
// data or files with their property dictionaries (size, depth, resolution, EXIF orientation), thumbnails, and
// encoding images with properties (resolution, compression quality, TIFF compression, orientation). Decoding takes
// nothing on trust: a declared size is checked before pixel memory is taken, and data that ends early is an error.
// Sources and destinations are used by one thread at a time; different ones may be used on different threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/Value.h"
#include "Graphics/Bitmap.h"

namespace gfx {

// Type identifiers of the image formats.
inline constexpr const char* kUTTypeJPEG = "public.jpeg";
inline constexpr const char* kUTTypePNG = "public.png";
inline constexpr const char* kUTTypeTIFF = "public.tiff";

// Keys of image property dictionaries.
inline constexpr const char* kImagePropertyPixelWidth = "PixelWidth";
inline constexpr const char* kImagePropertyPixelHeight = "PixelHeight";
inline constexpr const char* kImagePropertyDepth = "Depth";
inline constexpr const char* kImagePropertyHasAlpha = "HasAlpha";
inline constexpr const char* kImagePropertyColorModel = "ColorModel";
inline constexpr const char* kImagePropertyOrientation = "Orientation";
inline constexpr const char* kImagePropertyDPIWidth = "DPIWidth";
inline constexpr const char* kImagePropertyDPIHeight = "DPIHeight";
inline constexpr const char* kImagePropertyTIFFDictionary = "{TIFF}";
inline constexpr const char* kImagePropertyTIFFCompression = "Compression";
inline constexpr const char* kImagePropertyTIFFOrientation = "Orientation";
inline constexpr const char* kImageDestinationLossyCompressionQuality = "kCGImageDestinationLossyCompressionQuality";

// Errors of image sources. Their descriptions say what is wrong with the picture without naming a file: the caller
// knows which file it read and names it.
inline constexpr const char* kImageSourceErrorDomain = "ImageSourceErrorDomain";
inline constexpr std::int64_t kImageSourceDamagedError = 1;     // malformed data or a form the decoders cannot read
inline constexpr std::int64_t kImageSourceTruncatedError = 2;   // the data ends before the picture does
inline constexpr std::int64_t kImageSourceTooLargeError = 3;    // a size from the header beyond a limit
inline constexpr std::int64_t kImageSourceOutOfMemoryError = 4; // the pixels' memory could not be had

// The largest picture any source decodes, checked against the header before any pixel memory is taken: at most
// 65,535 pixels on a side and 2^28 pixels in all (16,384 squared, 1 GiB of RGBA). The headers of all three formats
// can declare far more than any real picture has, in a file of a few bytes.
inline constexpr std::size_t kImageSourceMaxSide = 65535;
inline constexpr std::size_t kImageSourceMaxPixelCount = std::size_t(1) << 28;

// Rearranges pixels so that an image stored with the EXIF orientation (1 to 8) is upright. Orientation 1 and
// values outside 1 to 8 give the image itself.
ImageRef applyExifOrientation(const ImageRef& image, int orientation);

// Draws the image into a new bitmap of the given size and the image's layout; null when it cannot.
ImageRef resampleImage(const ImageRef& image, std::size_t width, std::size_t height);

class ImageSource {
public:
    // A source over encoded data, or null when the data is no PNG, JPEG or TIFF. The hint is only a hint:
    // the format is recognised by the data's signature.
    static std::shared_ptr<ImageSource> createWithData(fnd::Data data, const std::optional<std::string>& typeHint = {});
    static std::shared_ptr<ImageSource> createWithPath(const std::string& path);

    const std::string& type() const { return type_; }
    std::size_t count() const { return 1; }
    // The image at the index, decoded in full; null with an error (kImageSourceErrorDomain) when it cannot be
    // decoded: damaged or truncated data, a declared size beyond the decoders' limit, or too little memory. A
    // picture whose data ends early is refused, never filled in.
    ImageRef createImageAtIndex(std::size_t index, fnd::Error* error = nullptr) const;
    std::optional<fnd::Dictionary> copyPropertiesAtIndex(std::size_t index) const;

    struct ThumbnailOptions {
        std::size_t maxPixelSize = 0; // 0: no limit
        bool withTransform = false;   // apply the EXIF orientation
        // Refuse a picture wider or taller than this, read from its header before anything is decoded; 0: only
        // the decoders' own limit.
        std::size_t maxInputSide = 0;
    };
    // The image at the index, turned upright when asked and reduced so that its longer side is at most the
    // maximum (never enlarged). JPEG data is decoded at a reduced scale where that still gives enough pixels.
    // Null with an error as createImageAtIndex, or kImageSourceTooLargeError beyond the maximum input side.
    ImageRef createThumbnailAtIndex(std::size_t index, const ThumbnailOptions& options,
                                    fnd::Error* error = nullptr) const;

private:
    ImageSource() = default;
    ImageRef decode(std::size_t minSide, fnd::Error* error) const;
    fnd::Data data_;
    std::string type_;
};

class ImageDestination {
public:
    // A destination writing one file of the type, or null for an unsupported type or a folder that does not
    // exist.
    static std::unique_ptr<ImageDestination> createWithPath(const std::string& path, const std::string& type,
                                                            std::size_t count);
    // A destination writing into `out` (which must outlive it), or null for an unsupported type.
    static std::unique_ptr<ImageDestination> createWithData(fnd::Data* out, const std::string& type, std::size_t count);

    // Queues an image with its properties: "kCGImageDestinationLossyCompressionQuality" (0 to 1, JPEG),
    // "DPIWidth"/"DPIHeight", "Orientation", "Depth" 1 with "{TIFF}" "Compression" 4 (one-bit group 4 TIFF).
    void addImage(const ImageRef& image, const fnd::Dictionary& properties);
    // Encodes the queued images and writes them out; false when there is nothing to write, encoding fails
    // or the file cannot be written. `error` receives a description.
    [[nodiscard]] bool finalize(std::string* error = nullptr);

private:
    ImageDestination() = default;
    std::string type_, path_;
    fnd::Data* out_ = nullptr;
    std::size_t count_ = 0;
    std::vector<std::pair<ImageRef, fnd::Dictionary>> images_;
    bool finalized_ = false;
};

} // namespace gfx
