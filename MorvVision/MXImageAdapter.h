// MXImageAdapter: the one image-buffer record of the vision code. It describes a block of pixel memory (the
// address of the top row, width, height, bytes per row, bits per component, components per pixel and a format
// code) together with the object that keeps that memory alive (the data source). An adapter never copies on
// its own: it either wraps memory owned by somebody else or allocates a block that it owns through its data
// source. Views made from an adapter hold their parent as data source, so the bytes outlive the parent.
//
// Rows are stored top-down in memory; the rectangles that adapter operations take use a lower-left origin
// (rectangle row y is memory row height - 1 - y) and flippedRect() converts. copyRect() and convertRect() are
// the exceptions: they take top-down rectangles.
//
// Besides the record itself, this header declares the operations on adapters:
// - processing: copies, format conversions, resampling, splitting and joining components, luma and chroma to
//   RGB, vertical flip and line samplers (MXImageAdapter+Processing.cpp);
// - bridges to Leptonica images and OpenCV image headers and matrices (+Leptonica.cpp, +OpenCV.cpp);
// - bridges to pixel buffers, bitmaps, image recipes and image files (+Platform.cpp).
// Misuse raises fnd::Exception with the text of the failed condition as reason; run-time failures are logged.
//
// Ownership: adapters live in std::shared_ptr (views need their parent as a shared owner). Threads: only the
// data source is synchronised; otherwise one thread at a time per adapter, and views share memory with
// their parent without synchronisation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/Value.h"
#include "Graphics/Bitmap.h"
#include "Graphics/ColorSpace.h"
#include "Graphics/Geometry.h"
#include "Graphics/PixelBuffer.h"
#include "ImageFilters/Image.h"

struct Pix;
struct _IplImage;
namespace cv {
class Mat;
}
class MXPixImage;

// Format codes. Other numbers may be stored too; the adapter never checks a code against its geometry.
using MXImageFormat = std::intptr_t;
inline constexpr MXImageFormat kMXImageFormat_1BIT = 32;
inline constexpr MXImageFormat kMXImageFormat_8LUM = 64;
inline constexpr MXImageFormat kMXImageFormat_16BR = 84;  // Cb, Cr
inline constexpr MXImageFormat kMXImageFormat_24RYB = 90; // Cr, Y, Cb
inline constexpr MXImageFormat kMXImageFormat_24YBR = 91; // Y, Cb, Cr
inline constexpr MXImageFormat kMXImageFormat_24RGB = 96;
inline constexpr MXImageFormat kMXImageFormat_32RGBA = 128;
inline constexpr MXImageFormat kMXImageFormat_32BGRA = 129;
inline constexpr MXImageFormat kMXImageFormat_32ARGB = 130;
inline constexpr MXImageFormat kMXImageFormat_64RGBA = 156; // 16-bit little-endian components, alpha last
inline constexpr MXImageFormat kMXImageFormat_16FLUM = 200; // half float
inline constexpr MXImageFormat kMXImageFormat_32FBR = 201;  // half-float Cb, Cr
inline constexpr MXImageFormat kMXImageFormat_32FLUM = 256;
inline constexpr MXImageFormat kMXImageFormat_128FRGBX = 257;
inline constexpr MXImageFormat kMXImageFormat_Unknown = 1024;

// Bits per pixel of a format. Throws NSInternalInconsistencyException "1" for 64RGBA, Unknown and every
// code without a size.
std::size_t MXImageFormatGetBitsPerPixel(MXImageFormat format);

// Option keys of adapter operations (values in a fnd::Dictionary; rectangles and transforms boxed with
// ex_valueWithCGRect and ex_valueWithCGAffineTransform).
using MXImageAdapterOptionKey = const char*;
inline constexpr MXImageAdapterOptionKey kMXImageAdapterOptionSourceRect = "sourceRect";
inline constexpr MXImageAdapterOptionKey kMXImageAdapterOptionDestinationRect = "destinationRect";
inline constexpr MXImageAdapterOptionKey kMXImageAdapterOptionNoTiling = "noTiling";
inline constexpr MXImageAdapterOptionKey kMXImageAdapterOptionMaxFloat = "maxFloat";
inline constexpr MXImageAdapterOptionKey kMXImageAdapterOptionMinFloat = "minFloat";
inline constexpr MXImageAdapterOptionKey kMXImageAdapterOptionTransform = "transform";
inline constexpr MXImageAdapterOptionKey kMXImageAdapterOptionHighQualityResampling = "highQualityResampling";
inline constexpr MXImageAdapterOptionKey kMXImageAdapterOptionYUVRange = "yuvRange";           // 1: video range
inline constexpr MXImageAdapterOptionKey kMXImageAdapterOptionYUVColorspace = "yuvColorspace"; // 1: BT.709
inline constexpr MXImageAdapterOptionKey kMXImageAdapterOptionSharedData = "sharedData";
inline constexpr MXImageAdapterOptionKey kMXImageAdapterOptionForceGray = "forceGray";

// A view of a rectangle of an adapter's memory (data of the top-left pixel, rows, pixels per row, row bytes).
// It owns nothing.
struct MXImageBuffer {
    void* data = nullptr;
    std::size_t height = 0;
    std::size_t width = 0;
    std::size_t rowBytes = 0;
};

// A walk along a line of pixels: the initial state of a digital line from a start to an end pixel.
struct MXLineSampler {
    std::uint8_t* base = nullptr;    // byte of the major position on minor line 0
    std::uint8_t* current = nullptr; // byte of the current pixel
    std::intptr_t start = 0;
    std::intptr_t index = 0;
    std::intptr_t end = 0; // exclusive
    std::intptr_t step = 0;
    std::intptr_t majorStepBytes = 0;
    std::intptr_t minorStride = 0;
    double minor = 0;
    double minorIncrement = 0;
    bool steep = false; // the major axis is y
};

// A line sampler over raw memory. Points are in pixels with a lower-left origin unless `topDown`;
// `maxCount` 0 means no limit. Throws NSInvalidArgumentException when the start lies outside the image or
// the row or pixel size is 0.
MXLineSampler MXLineSamplerMake(void* data, std::size_t width, std::size_t height, std::size_t bytesPerRow,
                                std::size_t bytesPerPixel, std::size_t maxCount, bool topDown, gfx::Point start,
                                gfx::Point end);

// A prepared conversion from 8-bit luma and chroma to RGB: per-value contributions in fixed point.
struct MXYpCbCrToARGB {
    std::array<std::int32_t, 256> y{}, crToR{}, cbToB{}, cbToG{}, crToG{};
};
// vImage-style source type codes of the luma/chroma layouts.
inline constexpr int kMXYpCbCrType_420Yp8_CbCr8 = 4;
inline constexpr int kMXYpCbCrType_444CrYpCb8 = 6;

class MXImageAdapter : public std::enable_shared_from_this<MXImageAdapter> {
public:
    // Any object whose lifetime keeps the pixel memory valid.
    using DataSource = std::shared_ptr<const void>;
    using Ref = std::shared_ptr<MXImageAdapter>;

    // Stores every field; a `bytesPerRow` of 0 becomes width x bits x components / 8, truncated. Nothing is
    // validated; the colour space starts null.
    MXImageAdapter(void* data, DataSource dataSource, std::size_t width, std::size_t height, std::size_t bytesPerRow,
                   std::size_t bitsPerComponent, std::size_t componentsPerPixel, MXImageFormat format);
    MXImageAdapter(void* data, std::size_t width, std::size_t height, std::size_t bytesPerRow,
                   std::size_t bitsPerComponent, std::size_t componentsPerPixel, MXImageFormat format);
    MXImageAdapter(const MXImageAdapter&) = delete;
    MXImageAdapter& operator=(const MXImageAdapter&) = delete;

    static Ref imageAdapterWithData(void* data, DataSource dataSource, std::size_t width, std::size_t height,
                                    std::size_t bytesPerRow, std::size_t bitsPerComponent,
                                    std::size_t componentsPerPixel, MXImageFormat format);
    // Over caller memory: valid only while the caller keeps that memory alive.
    static Ref imageAdapterWithData(void* data, std::size_t width, std::size_t height, std::size_t bytesPerRow,
                                    std::size_t bitsPerComponent, std::size_t componentsPerPixel, MXImageFormat format);
    // A new block of totalBytes bytes (not cleared), owned through the data source.
    static Ref imageAdapterWithAllocatedDataForWidth(std::size_t width, std::size_t height, std::size_t bytesPerRow,
                                                     std::size_t bitsPerComponent, std::size_t componentsPerPixel,
                                                     MXImageFormat format);

    // Views and copies of a rectangle in extent coordinates (lower-left origin). Edges are rounded to whole
    // pixels, halves away from zero.
    Ref imageAdapterByReferencingRect(const gfx::Rect& rect);
    Ref imageAdapterByCopyingRect(const gfx::Rect& rect) const;
    // A view with another format code of the same bits per pixel.
    Ref imageAdapterByCastingToFormat(MXImageFormat format);

    void* imageData() const { return imageData_; }
    DataSource imageDataSource() const;
    void setImageDataSource(DataSource dataSource);
    const gfx::ColorSpaceRef& colorspace() const { return colorspace_; }
    void setColorspace(gfx::ColorSpaceRef colorspace);
    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    std::size_t componentsPerPixel() const { return componentsPerPixel_; }
    std::size_t bitsPerComponent() const { return bitsPerComponent_; }
    MXImageFormat format() const { return format_; }
    std::size_t totalBytes() const { return bytesPerRow_ * height_; }
    // 0 for formats of under 8 bits per pixel.
    std::size_t bytesPerPixel() const { return componentsPerPixel_ * bitsPerComponent_ / 8; }
    gfx::Rect bounds() const { return gfx::Rect(0, 0, double(width_), double(height_)); }
    gfx::Rect extent() const { return bounds(); }
    bool isPlanar() const { return false; }

    // (x, y, w, h) -> (x, height - (y + h), w, h): between lower-left and top-down rectangles.
    gfx::Rect flippedRect(const gfx::Rect& rect) const;
    // "<MXImageAdapter: 0x...> w: %d h: %d bpr: %d bpc: %d cpp: %d format: %d".
    std::string description() const;
    // Writes bytesPerRow x height bytes from imageData, row padding included, without header.
    [[nodiscard]] bool writeToRawFile(const std::string& path) const;

    // ---- Processing ----

    // The memory of a rectangle in extent coordinates, made integral (far edges up).
    MXImageBuffer vImageBufferForRect(const gfx::Rect& rect) const;
    MXImageBuffer vImageBuffer() const { return vImageBufferForRect(bounds()); }

    // Copies "sourceRect" of the source to "destinationRect" of the destination (defaults: the bounds); both
    // adapters have one format.
    static void copy(const MXImageAdapter& src, MXImageAdapter& dst, const fnd::Dictionary& options = {});
    // The same with top-down rectangles, the receiver being the destination.
    void copyRect(const gfx::Rect& srcRect, const MXImageAdapter& src, const gfx::Rect& dstRect);
    // Converts between formats: 32FLUM to 8LUM ("maxFloat", "minFloat", "noTiling"), 32FBR to 16BR, 24RYB to
    // 32-bit RGB orders, 16BR to 32RGBA. Other pairs throw "Not implemented".
    static void convert(const MXImageAdapter& src, MXImageAdapter& dst, const fnd::Dictionary& options = {});
    void convertRect(const gfx::Rect& srcRect, const MXImageAdapter& src, const gfx::Rect& dstRect,
                     const fnd::Dictionary& options = {});
    // Warps the whole source onto the whole destination with "transform" (source to destination pixels,
    // top-left origin; default the scale between the two extents), bilinear, edges extended.
    static void resample(const MXImageAdapter& src, MXImageAdapter& dst, const fnd::Dictionary& options = {});
    static gfx::AffineTransform transformForResamplingSourceRect(const gfx::Rect& srcRect, const gfx::Rect& dstRect);
    // Component indexes[i] of the source into one-component destination i, and the reverse.
    static void extractPlanes(const std::vector<std::size_t>& indexes, const MXImageAdapter& src,
                              const std::vector<MXImageAdapter*>& dstAdapters);
    void extractPlane(std::size_t index, MXImageAdapter& dst) const;
    static void combinePlanes(const std::vector<std::size_t>& indexes, const std::vector<const MXImageAdapter*>& srcs,
                              MXImageAdapter& dst);
    // Fills the conversion and byte permutation for a luma/chroma source type and an RGB destination format.
    // Throws "Not implemented" for a destination other than 32RGBA, 32BGRA and 32ARGB. `error` is never written.
    static bool _prepareYCCConversion(MXYpCbCrToARGB* info, std::array<std::uint8_t, 4>* permute, int sourceYCCFormat,
                                      MXImageFormat destinationRGBFormat, const fnd::Dictionary& options,
                                      fnd::Error* error = nullptr);
    // 4:2:0 luma and interleaved CbCr planes to a 32-bit RGB order ("yuvRange", "yuvColorspace").
    static void convertLuma(const MXImageAdapter& luma, const MXImageAdapter& chroma, MXImageAdapter& dst,
                            const fnd::Dictionary& options = {});
    // Full-size luma and CbCr planes interleaved into 24YBR or 24RYB.
    static void combineLuma(const MXImageAdapter& luma, const MXImageAdapter& chroma, MXImageAdapter& dst,
                            const fnd::Dictionary& options = {});
    void flipVertically();
    MXLineSampler lineSamplerFrom(gfx::Point from, gfx::Point to) const;

    // ---- Leptonica ----

    // An 8-bpp copy of a 1 x 8-bit adapter at 150 dpi. Throws NSInvalidArgumentException "1" otherwise.
    std::shared_ptr<MXPixImage> getPixImage() const;
    // Copies a Leptonica image of the adapter's size and depth (8 or 1 bits) into the adapter; throws "1"
    // on any mismatch.
    bool readFromPix(const Pix* pix);
    // A mask of a 1- or 8-bpp image as an 8-bit grey image for gfx::Context::clipToMask: where the image's
    // samples block painting (bits set, high values) the grey is dark. Throws for other depths.
    static gfx::ImageRef createImageMaskWithPix(const Pix* pix);
    // A device grey image of an 8-bpp Leptonica image.
    static gfx::ImageRef createImageWithPix(const Pix* pix);

    // ---- OpenCV ----

    // An adapter over an image header's pixels (not kept alive): depth 8, 16 or 32 bits, signed or not.
    static Ref imageAdapterWithIplImage(const _IplImage* im, MXImageFormat format);
    // The same over a two-dimensional matrix; the matrix must outlive the adapter.
    static Ref imageAdapterWithCVMat(const cv::Mat* mat, MXImageFormat format);
    // Fills a caller-owned header over the adapter's bytes for 1 x 8, 2 x 8, 4 x 8 and 1 x 32 (float)
    // layouts; throws "1" for others.
    bool getSharedIplImage(_IplImage* res) const;
    // Copies an 8-bit one-channel image of the adapter's size into a 1 x 8-bit adapter; throws "1" otherwise.
    bool readFromIplImage(const _IplImage* im);

    // ---- Pixel buffers, bitmaps, recipes, files ----

    // An adapter over a locked, chunky pixel buffer ('L008', 'L00h', 'RGBA', 'BGRA'), or over plane 0 (8LUM)
    // or plane 1 (16BR) of a bi-planar 4:2:0 buffer. Neither retains nor locks the buffer.
    static Ref imageAdapterWithPixelBuffer(const gfx::PixelBuffer& buffer);
    static Ref imageAdapterWithPixelBuffer(const gfx::PixelBuffer& buffer, std::size_t plane);
    // An 'L008' buffer over the adapter's own bytes (8LUM only); the buffer keeps the adapter alive until it
    // is destroyed. Null when no buffer can be made.
    gfx::PixelBufferRef createSharedPixelBuffer();
    // An image of the adapter's pixels; with "sharedData" it reads them in place (kept alive through the
    // adapter), else it holds its own copy.
    gfx::ImageRef createCGImage() { return createCGImageWithOptions({}); }
    gfx::ImageRef createCGImageWithOptions(const fnd::Dictionary& options);
    // 0 for 8LUM; throws "1" for any other format.
    std::uint32_t bitmapInfo() const;
    // Write the pixels as JPEG (quality 0.9) or PNG, replacing any file at the path.
    bool writeJPEGWithFileURL(const std::string& path);
    bool writePNGWithFileURL(const std::string& path);
    // An image recipe of the adapter's pixels. Requires a colour space.
    cif::Image CIImage();
    // Renders the recipe's integral extent into a new adapter: 32ARGB in device RGB, or with "forceGray" the
    // red channel as 8LUM in device grey.
    static Ref imageAdapterWithCIImage(const cif::Image& image, const fnd::Dictionary& options = {});

private:
    Ref sharedSelf(); // throws when the adapter is not held by a shared pointer
    void integralRect(const gfx::Rect& rect, std::size_t& x0, std::size_t& y0, std::size_t& w, std::size_t& h) const;

    void* imageData_ = nullptr;
    mutable std::mutex dataSourceMutex_;
    DataSource imageDataSource_;
    gfx::ColorSpaceRef colorspace_;
    std::size_t width_ = 0;
    std::size_t height_ = 0;
    std::size_t bytesPerRow_ = 0;
    std::size_t componentsPerPixel_ = 0;
    std::size_t bitsPerComponent_ = 0;
    MXImageFormat format_ = kMXImageFormat_Unknown;
};
