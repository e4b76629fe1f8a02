// cif::Image: an image recipe (the platform's filter image). It has an extent in recipe coordinates (origin at
// the bottom left, y upwards; possibly infinite) and a graph of operations that is evaluated only when a
// cif::Context renders a region of it. Recipes are immutable values that share their graph; any thread may
// build and render them.
//
// Pixel values inside a recipe are premultiplied RGBA floats in the working space of the rendering context:
// linear light by default (sources in sRGB, device RGB or device grey are linearised when read, colours too),
// or the stored values themselves when the context has no working space.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "Graphics/Bitmap.h"
#include "Graphics/Color.h"
#include "Graphics/Geometry.h"

namespace gfx {
class PixelBuffer;
}

namespace cif {

struct RenderInfo {
    bool colourManaged = true; // linearise sources and colours
};

// The pixels of a grey region as single-channel CV_32F planes, row 0 the lowest y: `value` is the
// premultiplied grey working value and `alpha` the coverage, left empty when every pixel is opaque. The planes
// may share memory with a node's cache: readers copy before changing them.
struct GreyPlanes {
    cv::Mat value;
    cv::Mat alpha;
};

// One operation of a recipe. render() returns the pixels of `region` (whole pixels of recipe space) as a
// CV_32FC4 matrix whose row 0 is the lowest y of the region; pixels outside the node's extent are 0.
class Node {
public:
    virtual ~Node() = default;
    virtual cv::Mat render(const cv::Rect& region, const RenderInfo& info) const = 0;
    // The same pixels on one channel, for nodes whose output is grey whenever their inputs are (grey sources,
    // geometry, neighbourhood filters, grey-keeping colour operations). The values match render()'s red,
    // green and blue up to float rounding. False, with nothing rendered, when some node of the graph works in
    // colour; the caller then renders in colour.
    virtual bool renderGrey(const cv::Rect& /*region*/, const RenderInfo& /*info*/, GreyPlanes& /*out*/) const {
        return false;
    }
    // For a node whose pixels over `region` are an opaque bitmap's own (the bitmap, or a crop or clamp of it that
    // the region lies inside): calls `consume` for each row of the region with its index within the region (row 0
    // the lowest y), the stored R, G, B, A bytes of the region's columns, and the working values of the 256
    // levels, which render() gives for those bytes. Rows may be handed over from OpenCV's threads at once. False,
    // with nothing called, for any other node or region.
    using OpaqueRowConsumer = std::function<void(int, const std::uint8_t*, const std::array<float, 256>&)>;
    virtual bool forEachOpaqueRow(const cv::Rect& /*region*/, const RenderInfo& /*info*/,
                                  const OpaqueRowConsumer& /*consume*/) const {
        return false;
    }
};

// A vector of up to four numbers, as filters take them.
using Vec4 = std::array<double, 4>;

class Image {
public:
    // The empty image: null extent, renders transparent.
    Image();
    // The bitmap with extent (0, 0, width, height), read in the given colour space (its own when null).
    static Image withBitmap(const gfx::ImageRef& bitmap, gfx::ColorSpaceRef space = nullptr);
    // A recipe over the pixels of a 'BGRA' pixel buffer (premultiplied B, G, R, A bytes), extent (0, 0, width,
    // height), read in `space` (device RGB when null). The pixels are not copied: the buffer stays locked read-only
    // while the recipe lives. The empty image for a null buffer or a buffer of another format.
    static Image withPixelBuffer(const std::shared_ptr<gfx::PixelBuffer>& buffer, gfx::ColorSpaceRef space = nullptr);
    // A colour everywhere: infinite extent.
    static Image withColor(const gfx::Color& color);
    // A radial Gaussian fall-off from color0 at `center` to color1: the weight of color0 is
    // exp(-d^2 / (2 sigma^2)) with sigma = radius / 3, so color1 is all but reached at `radius`. Infinite extent.
    static Image gaussianGradient(gfx::Point center, double radius, const gfx::Color& color0, const gfx::Color& color1);
    // A recipe over a node of one's own making.
    static Image withNode(std::shared_ptr<const Node> node, const gfx::Rect& extent);

    const gfx::Rect& extent() const { return extent_; }
    const std::shared_ptr<const Node>& node() const { return node_; }

    // Geometry. Resampling is bilinear; whole-pixel translations and quarter turns copy pixels exactly.
    Image transformed(const gfx::AffineTransform& t) const;
    Image cropped(const gfx::Rect& rect) const;
    // Edge pixels repeated outward to an infinite extent (affine clamp with the identity).
    Image clampedToExtent() const;
    // Lanczos resampling by `scale` (horizontal scale x aspect ratio); extent scaled accordingly.
    Image lanczosScaled(double scale, double aspectRatio = 1.0) const;
    // Maps the extent's corners onto the four points (bottom-left, bottom-right, top-right, top-left of the
    // source go to bl, br, tr, tl); outside the quadrilateral is transparent.
    Image perspectiveTransformed(gfx::Point tl, gfx::Point tr, gfx::Point br, gfx::Point bl) const;
    // The same mapping, but the picture repeats in every direction: infinite extent.
    Image perspectiveTiled(gfx::Point tl, gfx::Point tr, gfx::Point br, gfx::Point bl) const;

    // Blurs: the Gaussian's `radius` is its standard deviation; the box has width 2 radius + 1; the disc has
    // the radius. All grow the extent by the reach of their kernel.
    Image gaussianBlurred(double sigma) const;
    Image boxBlurred(double radius) const;
    Image discBlurred(double radius) const;
    Image medianFiltered() const;
    Image sharpenedLuminance(double sharpness) const;
    Image unsharpMasked(double radius, double intensity) const;

    // Colour operations work on unpremultiplied working values and keep the extent.
    // out = r * R + g * G + b * B + a * A + bias for each of the four output components.
    Image colorMatrix(const Vec4& r, const Vec4& g, const Vec4& b, const Vec4& a, const Vec4& bias) const;
    Image colorControls(double saturation, double brightness, double contrast) const;
    Image exposureAdjusted(double ev) const;
    Image gammaAdjusted(double power) const;
    Image inverted() const;
    Image colorClamped(const Vec4& minimum, const Vec4& maximum) const;
    // Scales red, green and blue so that the colour becomes white.
    Image whitePointAdjusted(const gfx::Color& color) const;

    // Compositing: this image over, with or through another; the extent is the union (the mask's blend
    // keeps the union of image and background).
    Image compositedOver(const Image& background) const;
    Image multiplyComposited(const Image& background) const;
    Image maximumComposited(const Image& background) const;
    Image colorDodgeBlended(const Image& background) const;
    Image differenceBlended(const Image& background) const;
    // This image where the mask's luminance is 1, the background where it is 0.
    Image blendedWithMask(const Image& background, const Image& mask) const;

    // The average colour of the region, as a 1 x 1 image at the region's origin (whole pixels).
    Image areaAverage(const gfx::Rect& region) const;

    // Per-pixel kernel: out(p) = fn(inputs sampled at p, p). The extent is given.
    using ColorKernelFunction = std::function<cv::Vec4f(const cv::Vec4f* samples, gfx::Point p)>;
    static Image colorKernel(const std::vector<Image>& inputs, const gfx::Rect& extent, ColorKernelFunction fn);

    // Neighbourhood kernel: `roi(i, destination)` says which region of input i the destination region needs;
    // fn reads inputs through the sampler (bilinear, transparent outside what was rendered).
    class Sampler {
    public:
        cv::Vec4f sample(std::size_t input, gfx::Point p) const;
        std::vector<cv::Mat> planes;
        std::vector<cv::Rect> regions;
    };
    using RegionOfInterest = std::function<gfx::Rect(std::size_t input, const gfx::Rect& destination)>;
    using NeighbourhoodFunction = std::function<cv::Vec4f(const Sampler& sampler, gfx::Point p)>;
    static Image neighbourhoodKernel(const std::vector<Image>& inputs, const gfx::Rect& extent, RegionOfInterest roi,
                                     NeighbourhoodFunction fn);

private:
    std::shared_ptr<const Node> node_;
    gfx::Rect extent_;
};

// The whole-pixel region that covers a rectangle (bounded to what a cv::Rect can hold).
cv::Rect pixelRegion(const gfx::Rect& rect);

} // namespace cif
