// IPImage and IPSampler. An image is the kernel framework's handle on pixel data a kernel can read: a type (what
// the contents object is: 0, a GL texture, is the only one here), a dimension, the contents and an origin and size
// in pixels. A sampler says how a kernel reads one image: filters, mipmap filter, wrap mode, the tile (where the
// image lies in the kernel's working space), a transform from working space to image space, a vertical flip and a
// mipmap bias. IPImage also keeps a class-wide registry of image-recipe factories, one per image type, through
// which any image becomes a cif::Image; the GL additions register type 0 when the program starts.
//
// Images and samplers are immutable and shared through std::shared_ptr (any thread); the registry is guarded by
// a recursive lock held during the factory call, so a factory may call back into the registry.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "GLTexture.h"
#include "Graphics/Geometry.h"
#include "ImageFilters/Image.h"

inline constexpr std::int64_t IPImageTypeGLTexture = 0;
inline constexpr std::int64_t IPImageDimension1D = 1;
inline constexpr std::int64_t IPImageDimension2D = 2;
inline constexpr std::int64_t IPImageDimension3D = 3;

using IPDouble3 = std::array<double, 3>;

class IPImage;
using IPImageRef = std::shared_ptr<const IPImage>;
// Options of an image-recipe factory (the texture-to-image operation reads none).
using IPCIImageOptions = fnd::Dictionary;
using IPCIImageFactory = std::function<cif::Image(const IPImageRef& image, const IPCIImageOptions& options)>;

class IPImage : public std::enable_shared_from_this<IPImage> {
public:
    // Raises NSInvalidArgumentException "contents == ((void *)0)" without contents.
    IPImage(std::int64_t dimension, std::int64_t type, std::shared_ptr<void> contents, IPDouble3 origin,
            IPDouble3 size);

    std::int64_t type() const { return type_; }
    std::int64_t dimension() const { return dimension_; }
    const std::shared_ptr<void>& contents() const { return contents_; }
    IPDouble3 origin() const { return origin_; }
    IPDouble3 size() const { return size_; }
    gfx::Rect extent() const { return gfx::Rect(origin_[0], origin_[1], size_[0], size_[1]); }
    // Raises "Not implemented" for a dimension other than 1, 2, 3.
    std::string description() const;

    // The registry: the factory registered for the image's type turns it into a recipe. Registering a type twice
    // raises "self.coreImageFactories[@(type)] != ((void *)0)"; a type without factory raises
    // "block == ((void *)0)".
    cif::Image CIImage() const { return CIImageWithOptions({}); }
    cif::Image CIImageWithOptions(const IPCIImageOptions& options) const;
    static void registerCIImageFactoryForType(std::int64_t type, IPCIImageFactory block);
    static cif::Image invokeCIImageFactoryWithImage(const IPImageRef& image, const IPCIImageOptions& options);
    static std::size_t coreImageFactoryCount();

    // GL additions. A texture of kind 1D, 2D or 3D becomes an image of type 0 with origin 0 and size (width,
    // height, depth); null raises "texture == ((void *)0)", another kind "1", a 1-D or 2-D texture of depth other
    // than 1 "d != IPImageDimension3D && texture.depth != 1".
    static IPImageRef imageWithGLTexture(const GLTextureRef& texture);
    // Raises "self.type != IPImageTypeGLTexture" for another type.
    GLTextureRef GLTexture() const;
    // The recipe of the texture's pixels, read back with the texture's context current.
    static cif::Image _CIImageFromGLBackedIPImage(const IPImageRef& image, const IPCIImageOptions& options);

private:
    std::int64_t dimension_ = 0;
    std::int64_t type_ = 0;
    std::shared_ptr<void> contents_;
    IPDouble3 origin_{};
    IPDouble3 size_{};
};

// Sampler options, each optional: "minFilter"/"magFilter" ("nearest", "linear"), "mipmapFilter" ("mipmapNone",
// "mipmapNearest", "mipmapLinear"), "wrapMode" ("clamp", "black"); tile (the image extent for a 2-D image, the
// empty rectangle otherwise), transform (identity), flipped (NO), mipmap bias (0).
struct IPSamplerOptions {
    std::optional<std::string> minFilter;
    std::optional<std::string> magFilter;
    std::optional<std::string> mipmapFilter;
    std::optional<std::string> wrapMode;
    std::optional<gfx::Rect> tile;
    std::optional<gfx::AffineTransform> transform;
    bool flipped = false;
    float mipmapBias = 0;
};

class IPSampler;
using IPSamplerRef = std::shared_ptr<const IPSampler>;

class IPSampler {
public:
    // Raises NSInvalidArgumentException "image == ((void *)0)" without image and "__objc_yes" for an option word
    // not listed.
    IPSampler(IPImageRef image, const IPSamplerOptions& options = {});
    static IPSamplerRef samplerWithImage(IPImageRef image, const IPSamplerOptions& options = {});

    // Option parsers: nearest 0, linear 1; mipmapNone 0, mipmapNearest 1, mipmapLinear 2; clamp 0, black 1.
    static std::int64_t filterForOption(const std::optional<std::string>& option);
    static std::int64_t mipmapFilterForOption(const std::optional<std::string>& option);
    static std::int64_t wrapModeForOption(const std::optional<std::string>& option);

    const IPImageRef& image() const { return image_; }
    std::int64_t minFilter() const { return minFilter_; }
    std::int64_t magFilter() const { return magFilter_; }
    std::int64_t mipmapFilter() const { return mipmapFilter_; }
    std::int64_t wrapMode() const { return wrapMode_; }
    float mipmapBias() const { return mipmapBias_; }
    const gfx::Rect& tile() const { return tile_; }
    const gfx::AffineTransform& transform() const { return transform_; }
    bool flipped() const { return flipped_; }

    // Metal mode codes; "Not implemented" for codes outside the table.
    std::int64_t mtl_minFilterMode() const;
    std::int64_t mtl_magFilterMode() const;
    std::int64_t mtl_mipFilterMode() const;
    std::int64_t mtl_addressMode() const;

private:
    IPImageRef image_;
    std::int64_t minFilter_ = 0, magFilter_ = 0, mipmapFilter_ = 0, wrapMode_ = 0;
    float mipmapBias_ = 0;
    gfx::Rect tile_;
    gfx::AffineTransform transform_;
    bool flipped_ = false;
};
