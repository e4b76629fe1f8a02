/*
 * Turns a source image into a distance map of the same size, by a method picked by number.
 * processSourceAdapter settles pixel length and stop and checks the sizes, then hands over to an
 * implementation object, to a march over the whole image, or to the tiled path. That path cuts the
 * extent into tiles, gives each a wider window so that contours just outside the tile still count,
 * and queues one job per tile. The jobs share both images through pointers, and the call waits for
 * them before it returns.
 */
#include "MXDistanceMapMaker.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include <sched.h>

#include "EXDebug.h"
#include "Foundation/OperationQueue.h"
#include "MXAdapterSupport.h"
#include "MXDistanceMapAATransform.h"
#include "MXDistanceMapFastMarching.h"
#include "MXDistanceMapMethodApprox.h"
#include "MXDistanceMapMethodSSED8AA.h"
#include "MXDistanceMapSupport.h"
#include "ValueAdditions.h"

namespace {

// A null value counts as absent, so the caller's default applies. The result points into the
// dictionary and lives no longer than its entry.
const fnd::Value* distanceMapOption(const fnd::Dictionary& options, const char* key) {
    auto it = options.find(key);
    return it == options.end() || it->second.isNull() ? nullptr : &it->second;
}

// The window margin: whole pixels of the stop length, kept between 1 and 1024 so that a window always
// covers its tile and its size stays far from overflowing.
std::int32_t marginForStopLength(float stopLength) {
    // The comparison is written so that a stop that is not a number takes 0.5, like zero or a
    // negative one, and yields 1; 12.3 yields 13 and 5000 yields 1024.
    const float clamped = stopLength >= 0.5f ? std::min(stopLength, 1024.0f) : 0.5f;
    return std::int32_t(std::ceil(clamped));
}

// The processors this process may run on: fewer than the machine has when it is confined to some of them, where
// more tiles at once than processors only switch between windows, each thread with its own working buffers.
long processorCount() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return long(CPU_COUNT(&allowed));
    }
    // Reached when the affinity call fails, as with more processors than cpu_set_t can hold. The
    // library may answer 0 for unknown, which counts as one.
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : long(n);
}

} // namespace

void MXDistanceMapImplementation::processSourceAdapter(const MXImageAdapter&, MXImageAdapter&, std::int32_t,
                                                       std::int32_t, float, const fnd::Dictionary&) {}

// Returns a factory, so each run gets a fresh implementation object. Null means the number has no
// implementation class, which includes the marching and tiled methods that processSourceAdapter
// dispatches itself.
MXDistanceMapImplementationClass MXDistanceMapMaker::classForMethod(std::int64_t method) {
    switch (method) {
    case 0:
        return [] { return std::unique_ptr<MXDistanceMapImplementation>(new MXDistanceMapMethodApprox()); };
    case 1:
        return [] { return std::unique_ptr<MXDistanceMapImplementation>(new MXDistanceMapMethodSSED8AA()); };
    default:
        return nullptr;
    }
}

void MXDistanceMapMaker::processSourceAdapter(const MXImageAdapter& source, MXImageAdapter& destination,
                                              const fnd::Dictionary& options) {
    const std::size_t w = source.width(), h = source.height();
    float p = pixelLength_;
    // Without a positive length, one over the image diagonal is used: 300 x 400 pixels give 1 /
    // 500 = 0.002.
    if (p <= 0) {
        p = 1.0f / std::sqrt(float(w) * float(w) + float(h) * float(h));
    }
    float s = stopLength_;
    // Also true for a value that is not a number. FLT_MAX stands for no limit yet is finite, so
    // pixels that no contour reaches do not become infinite.
    if (!(s > 0)) {
        s = FLT_MAX;
    }
    MX_RAISE_ARG_IF(w != destination.width() || h != destination.height(),
                    "srcA.width != dstA.width || srcA.height != dstA.height");

    switch (std::uint64_t(method_)) {
    case 0:
    case 1: {
        MXDistanceMapImplementationClass cls = classForMethod(method_);
        if (!cls) {
            return;
        }
        cls()->processSourceAdapter(source, destination, std::int32_t(w), std::int32_t(h), p, options);
        break;
    }
    case MXDistanceMapMethodFastMarching:
        processFastMarching(source, destination, options, p, s);
        break;
    case MXDistanceMapMethodTiledAntialiased:
        processTiled(source, destination, options, s);
        break;
    default:
        break;
    }
}

// Unsuitable images are logged and skipped here, not raised as in processTiled. The checks must
// precede the casts of the raw pointers, because the march knows neither row padding nor other
// formats.
void MXDistanceMapMaker::processFastMarching(const MXImageAdapter& source, MXImageAdapter& destination,
                                             const fnd::Dictionary& options, float pixelLength, float stop) {
    mxdistance::warnUnusedOptions(options);
    const std::size_t w = source.width(), h = source.height();
    // The march reads the source and writes the destination as tight arrays of bytes and floats.
    if (source.bitsPerComponent() != 8 || source.componentsPerPixel() != 1 || source.bytesPerRow() != w) {
        EXLogError("Fast marching needs an 8-bit grey source with rows of exactly width bytes; destination "
                   "left unchanged");
        return;
    }
    if (destination.bitsPerComponent() != 32 || destination.componentsPerPixel() != 1 ||
        destination.bytesPerRow() != w * sizeof(float)) {
        EXLogError("Fast marching writes 32-bit floats in rows of exactly width values; destination (format %d) "
                   "left unchanged",
                   int(destination.format()));
        return;
    }
    // 46340 x 46340 pixels still fit, 46341 x 46341 do not.
    if (w * h > std::size_t(INT32_MAX)) {
        EXLogError("Fast marching indexes cells with 32-bit integers; destination left unchanged");
        return;
    }
    std::string failure;
    if (!MXDistanceMapFastMarching(static_cast<const std::uint8_t*>(source.imageData()), std::uint32_t(w),
                                   std::uint32_t(h), static_cast<float*>(destination.imageData()), pixelLength, stop,
                                   &failure)) {
        EXLogError("Fast marching failed, destination left unchanged: %s", failure.c_str());
    }
}

// Cuts the extent row by row into tiles that cover it without overlap; the last column and row may
// be smaller. Tile and window positions are relative to the extent, so its origin must be added
// before they index the image.
std::vector<MXDistanceMapTile> MXDistanceMapMaker::tilesForExtent(std::int32_t extentX, std::int32_t extentY,
                                                                  std::int32_t W, std::int32_t H, std::int32_t margin) {
    std::vector<MXDistanceMapTile> tiles;
    if (W < 1 || H < 1) {
        return tiles;
    }
    const std::int32_t nx = (W + kTileSize - 1) / kTileSize, ny = (H + kTileSize - 1) / kTileSize;
    const std::int32_t window = kTileSize + 2 * margin;
    tiles.reserve(std::size_t(nx) * ny);
    for (std::int32_t ty = 0; ty < ny; ++ty) {
        for (std::int32_t tx = 0; tx < nx; ++tx) {
            MXDistanceMapTile t;
            t.extentX = extentX;
            t.extentY = extentY;
            t.tileX = kTileSize * tx;
            t.tileWidth = std::min(W - t.tileX, kTileSize);
            t.tileY = kTileSize * ty;
            t.tileHeight = std::min(H - t.tileY, kTileSize);
            // Windows are clamped to the extent, so contours beyond it do not count. At the left
            // or top edge a window starts at 0 but keeps its full size where the extent allows,
            // reaching two margins past the first tile.
            t.windowX = std::max(t.tileX - margin, 0);
            t.windowWidth = std::min(W - t.windowX, window);
            t.windowY = std::max(t.tileY - margin, 0);
            t.windowHeight = std::min(H - t.windowY, window);
            tiles.push_back(t);
        }
    }
    return tiles;
}

// Computes one tile and writes it to the destination. A window without a contour takes a shortcut;
// otherwise the whole window is packed and transformed, but only the tile's part is written, since
// the margin merely supplies nearby contours.
void MXDistanceMapMaker::processTile(const MXDistanceMapTile& t) {
    const MXImageFormat format = t.destination->format();
    if (format != kMXImageFormat_32FLUM && format != kMXImageFormat_8LUM) {
        return;
    }
    // A window all on one side of the threshold has no contour: the march reaches nothing and every pixel of
    // the tile holds the stop, so the tile is filled at once (blank paper, or the inside of a large blot).
    if (const int side = uniformSide(t); side != 0) {
        const float v = float(side) * t.stop;
        MXImageAdapter::Ref filled = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(
            std::size_t(t.tileWidth), std::size_t(t.tileHeight), 4 * std::size_t(t.tileWidth), 32, 1,
            kMXImageFormat_32FLUM);
        std::fill_n(static_cast<float*>(filled->imageData()), std::size_t(t.tileWidth) * t.tileHeight, v);
        writeTile(t, *filled, gfx::Rect(0, 0, t.tileWidth, t.tileHeight));
        return;
    }
    // The window's rows, top first, and its distances go into buffers kept on the worker's thread from tile to
    // tile: fresh ones for every tile cost more in mapping and clearing memory than the copy itself.
    // Both are overwritten whole, so they are never cleared.
    thread_local std::unique_ptr<std::uint8_t[]> window;
    thread_local std::unique_ptr<float[]> distances;
    // Counts the pixels both buffers can hold. It is raised only after both allocations succeeded,
    // so it never promises more than either has, even when one throws.
    thread_local std::size_t room = 0;
    const std::size_t width = std::size_t(t.windowWidth), height = std::size_t(t.windowHeight);
    if (room < width * height) {
        window.reset(new std::uint8_t[width * height]);
        distances.reset(new float[width * height]);
        room = width * height;
    }
    const auto* base = static_cast<const std::uint8_t*>(t.source->imageData());
    const std::size_t stride = t.source->bytesPerRow();
    for (std::size_t y = 0; y < height; ++y) {
        std::memcpy(window.get() + y * width,
                    base + (std::size_t(t.extentY + t.windowY) + y) * stride + std::size_t(t.extentX + t.windowX),
                    width);
    }
    MXDistanceMapAATransform(window.get(), std::uint32_t(width), std::uint32_t(height), t.threshold, distances.get(),
                             t.gamma, t.stop);
    const MXImageAdapter::Ref distancesAdapter =
        MXImageAdapter::imageAdapterWithData(distances.get(), width, height, 4 * width, 32, 1, kMXImageFormat_32FLUM);
    // The tile's offset in its window is the margin, or less near the left and top edges, where
    // the window was clamped. The write has to come before the buffers may be released below.
    writeTile(t, *distancesAdapter, gfx::Rect(t.tileX - t.windowX, t.tileY - t.windowY, t.tileWidth, t.tileHeight));
    // The windows of a long stop are kept no longer than their tile.
    constexpr std::size_t kKeptWindowPixels = std::size_t(1) << 20;
    // Kept buffers cost up to 2^20 x (1 + 4) bytes = 5 MiB per thread. Inside a large extent, a
    // margin of 1024 gives windows of over 2048 x 2048 pixels, more than four times the limit,
    // which are freed here.
    if (room > kKeptWindowPixels) {
        window.reset();
        distances.reset();
        room = 0;
    }
}

// Returns 1 when the whole window is on the bright side, -1 when it is all dark and 0 when it
// holds both. The margin is scanned too, because a contour there can lie within the stop of a tile
// pixel.
int MXDistanceMapMaker::uniformSide(const MXDistanceMapTile& t) {
    std::uint8_t table[256];
    MXDistanceMapAAGammaTable(t.gamma, table);
    // The threshold goes through the table like the levels, as in the transform, because rounding
    // can merge levels: with gamma 2 and threshold 10, both 8 and 10 become 0, so 8 counts as
    // bright.
    const std::uint8_t threshold = table[t.threshold];
    // Grey levels on the bright side, after the gamma.
    bool bright[256];
    for (int i = 0; i < 256; ++i) {
        bright[i] = table[i] >= threshold;
    }
    const auto* base = static_cast<const std::uint8_t*>(t.source->imageData());
    const std::size_t stride = t.source->bytesPerRow();
    const bool first = bright[base[std::size_t(t.extentY + t.windowY) * stride + std::size_t(t.extentX + t.windowX)]];
    for (std::int32_t y = 0; y < t.windowHeight; ++y) {
        const std::uint8_t* row = base + std::size_t(t.extentY + t.windowY + y) * stride + (t.extentX + t.windowX);
        for (std::int32_t x = 0; x < t.windowWidth; ++x) {
            if (bright[row[x]] != first) {
                return 0;
            }
        }
    }
    return first ? 1 : -1;
}

void MXDistanceMapMaker::writeTile(const MXDistanceMapTile& t, const MXImageAdapter& distances, const gfx::Rect& from) {
    const gfx::Rect to(t.extentX + t.tileX, t.extentY + t.tileY, t.tileWidth, t.tileHeight);
    if (t.destination->format() == kMXImageFormat_32FLUM) {
        t.destination->copyRect(from, distances, to);
    } else {
        // -stop ... +stop onto 0 ... 255; negating hands the conversion the reversed range.
        const float v = t.negate ? -t.stop : t.stop;
        // For a stop of 8, -8 becomes 0 and 8 becomes 255; with negate the maximum is -8 and the
        // minimum 8, so 8 becomes 0.
        fnd::Dictionary conversion;
        conversion[kMXImageAdapterOptionNoTiling] = true;
        conversion[kMXImageAdapterOptionMaxFloat] = v;
        conversion[kMXImageAdapterOptionMinFloat] = -v;
        t.destination->convertRect(from, distances, to, conversion);
    }
}

void MXDistanceMapMaker::processTiled(const MXImageAdapter& source, MXImageAdapter& destination,
                                      const fnd::Dictionary& options, float stop) {
    const fnd::Value* extentValue = distanceMapOption(options, kMXDistanceMapOptionComputationExtent);
    const fnd::Value* negateValue = distanceMapOption(options, kMXDistanceMapOptionNegateDistance);
    const fnd::Value* gammaValue = distanceMapOption(options, kMXDistanceMapOptionGammaTransform);
    const fnd::Value* thresholdValue = distanceMapOption(options, kMXDistanceMapOptionReferenceThreshold);
    const bool negate = negateValue && negateValue->boolValue();
    const float gamma = gammaValue ? float(gammaValue->doubleValue()) : 1.0f;
    // Only the low byte counts: 300 becomes 44, and 256 becomes 0, which is refused below because
    // every level would then be bright and no contour could exist.
    const auto threshold = std::uint8_t(thresholdValue ? std::uint64_t(thresholdValue->integerValue()) & 0xff : 128);
    MX_RAISE_ARG_IF(threshold < 1, "in_threshold < 1");
    MX_RAISE_ARG_IF(!(gamma > 0), "!(gamma > 0)");
    MX_RAISE_ARG_IF(source.bitsPerComponent() != 8 || source.componentsPerPixel() != 1,
                    "srcA.bitsPerComponent != 8 || srcA.componentsPerPixel != 1");

    std::int32_t extentX = 0, extentY = 0, W = std::int32_t(source.width()), H = std::int32_t(source.height());
    if (extentValue) {
        // Rounded outwards to whole pixels, then clipped: x 10.4 with width 5.2 becomes 10 to 16.
        // Clipping keeps the windows inside the source, and inside the destination, whose size was
        // checked to be equal.
        const gfx::Rect inr = ex_CGRectValue(*extentValue).integral().intersection(source.bounds());
        MX_RAISE_ARG_IF(inr.isInfinite(), "CGRectIsInfinite(inr)");
        // Also catches rectangles with coordinates that are not numbers.
        if (inr.isNull() || !(inr.width() >= 1 && inr.height() >= 1)) {
            return;
        }
        extentX = std::int32_t(inr.x());
        extentY = std::int32_t(inr.y());
        W = std::int32_t(inr.width());
        H = std::int32_t(inr.height());
    }
    const MXImageFormat format = destination.format();
    if (format != kMXImageFormat_32FLUM && format != kMXImageFormat_8LUM) {
        return;
    }

    std::vector<MXDistanceMapTile> tiles = tilesForExtent(extentX, extentY, W, H, marginForStopLength(stopLength_));
    if (tiles.empty()) {
        return;
    }
    auto queue = fnd::OperationQueue::create();
    queue->setMaxConcurrentOperationCount(processorCount() + 1);
    std::vector<fnd::OperationPtr> operations;
    operations.reserve(tiles.size());
    for (MXDistanceMapTile& t : tiles) {
        t.source = &source;
        t.destination = &destination;
        t.gamma = gamma;
        t.stop = stop;
        t.threshold = threshold;
        t.negate = negate;
        // Each job reads the source and writes a rectangle of the destination that no other job touches.
        operations.push_back(fnd::BlockOperation::create([t] { processTile(t); }));
    }
    // The jobs hold bare pointers to both images, so the call must not return before they are
    // done; passing true makes it wait.
    queue->addOperations(operations, true);
}
