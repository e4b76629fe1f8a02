// MXDistanceMapMaker: turns an 8-bit grey image into a signed distance map, the distance of every pixel from
// the contour where the image crosses a grey threshold, positive on the bright side and negative on the dark
// side. The result goes into a destination adapter of the same size, as 32-bit floats or encoded into 8-bit
// grey. Four methods:
//   0 MXDistanceMapMethodApprox: 5 x 5 chamfer distances of the image thresholded at 128 (float destination);
//   1 MXDistanceMapMethodSSED8AA: anti-aliased 8-neighbour sequential Euclidean distances (float destination);
//   2 fast marching from the 50 % contour, up to the stop (float destination with rows of exactly width);
//   3 the tiled anti-aliased transform: the extent is cut into 512-pixel tiles, each computed over a window
//     reaching the stop beyond it, in parallel (float or 8-bit destination).
// The drawing canvas uses method 3 on the rectangle of its ink it has just changed.
//
// A maker holds only its four properties and can be reused; a new one has all of them at zero. One thread at
// a time per maker; processing blocks the caller until the destination holds the result.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Foundation/Value.h"
#include "MXImageAdapter.h"

// Methods 0 and 1 are the classes MXDistanceMapMethodApprox and MXDistanceMapMethodSSED8AA.
enum MXDistanceMapMethod : std::int64_t {
    MXDistanceMapMethodFastMarching = 2,
    MXDistanceMapMethodTiledAntialiased = 3,
};

// Option keys of processSourceAdapter().
using MXDistanceMapOptionKey = const char*;
// A rectangle boxed with ex_valueWithCGRect, top-down pixel coordinates (y = memory row). Method 3 only;
// absent: the whole source.
inline constexpr MXDistanceMapOptionKey kMXDistanceMapOptionComputationExtent = "computationExtent";
// Boolean: store the dark side above the middle of an 8-bit destination. Method 3 only; absent: false.
inline constexpr MXDistanceMapOptionKey kMXDistanceMapOptionNegateDistance = "negateDistance";
// Float > 0: the gamma curve applied to grey levels and threshold. Method 3 only; absent: 1.0.
inline constexpr MXDistanceMapOptionKey kMXDistanceMapOptionGammaTransform = "gammaTransform";
// Integer, used as its low 8 bits, which must not be 0. Method 3 only; absent: 128.
inline constexpr MXDistanceMapOptionKey kMXDistanceMapOptionReferenceThreshold = "referenceThreshold";

// A method implemented as a class. The base class does nothing.
class MXDistanceMapImplementation {
public:
    virtual ~MXDistanceMapImplementation() = default;
    // Width and height are the adapters' own; `step` is the length of one pixel in output units.
    virtual void processSourceAdapter(const MXImageAdapter& source, MXImageAdapter& destination, std::int32_t width,
                                      std::int32_t height, float step, const fnd::Dictionary& options);
};

// Makes an instance of a method class.
using MXDistanceMapImplementationClass = std::unique_ptr<MXDistanceMapImplementation> (*)();

// One job of method 3. Rectangles are in the extent's top-down coordinates.
struct MXDistanceMapTile {
    const MXImageAdapter* source = nullptr;
    MXImageAdapter* destination = nullptr;
    std::int32_t extentX = 0, extentY = 0; // origin of the extent in the source
    std::int32_t windowX = 0, windowY = 0; // origin of the window the job computes, in the extent
    std::int32_t windowWidth = 0, windowHeight = 0;
    std::int32_t tileX = 0, tileY = 0; // origin of the part the job writes, in the extent
    std::int32_t tileWidth = 0, tileHeight = 0;
    float gamma = 1.0f;
    float stop = 0.0f;
    std::uint8_t threshold = 128;
    bool negate = false;
};

class MXDistanceMapMaker {
public:
    static constexpr std::int32_t kTileSize = 512;

    // Source: 8-bit grey of the destination's width and height; throws NSInvalidArgumentException when the
    // sizes differ, for a "referenceThreshold" whose low 8 bits are 0 and for a non-positive gamma. A method
    // outside 0 to 3, an extent that misses the source or a destination format the method cannot write
    // leaves the destination unchanged.
    void processSourceAdapter(const MXImageAdapter& source, MXImageAdapter& destination,
                              const fnd::Dictionary& options = {});

    // 0: MXDistanceMapMethodApprox, 1: MXDistanceMapMethodSSED8AA, else null.
    static MXDistanceMapImplementationClass classForMethod(std::int64_t method);

    // The jobs of method 3 over an extent of W x H pixels at (extentX, extentY) with a window margin: tiles of
    // 512 pixels, row by row, each window reaching `margin` pixels beyond its tile where the extent allows.
    static std::vector<MXDistanceMapTile> tilesForExtent(std::int32_t extentX, std::int32_t extentY, std::int32_t W,
                                                         std::int32_t H, std::int32_t margin);
    // Computes one job's window and writes its tile into the destination (32FLUM as is, 8LUM encoded over
    // -stop ... +stop, reversed when negating; other formats are left alone).
    static void processTile(const MXDistanceMapTile& tile);

    std::int64_t method() const { return method_; }
    void setMethod(std::int64_t method) { method_ = method; }
    // Stored only.
    bool dualWay() const { return dualWay_; }
    void setDualWay(bool dualWay) { dualWay_ = dualWay; }
    // Methods 0 to 2: one pixel in output units; <= 0 means relative to the source's diagonal.
    float pixelLength() const { return pixelLength_; }
    void setPixelLength(float pixelLength) { pixelLength_ = pixelLength; }
    // Methods 2 and 3: where propagation stops; <= 0 means no stop.
    float stopLength() const { return stopLength_; }
    void setStopLength(float stopLength) { stopLength_ = stopLength; }

private:
    // +1 when every pixel of the job's window is on the bright side of the threshold, -1 when every one is on
    // the dark side, 0 when the window holds a contour.
    static int uniformSide(const MXDistanceMapTile& tile);
    // Writes `from` of a window's distances into the job's tile of the destination.
    static void writeTile(const MXDistanceMapTile& tile, const MXImageAdapter& distances, const gfx::Rect& from);
    void processTiled(const MXImageAdapter& source, MXImageAdapter& destination, const fnd::Dictionary& options,
                      float stop);
    void processFastMarching(const MXImageAdapter& source, MXImageAdapter& destination, const fnd::Dictionary& options,
                             float pixelLength, float stop);

    std::int64_t method_ = 0;
    bool dualWay_ = false;
    float pixelLength_ = 0.0f;
    float stopLength_ = 0.0f;
};
