/*
 * Runs Leptonica's morphological grey background map over a page and returns it as a new
 * one-channel adapter. Both settings are clamped on use, so out-of-range values are accepted. The
 * map is held as a raw PIX until its pixels are copied into the adapter, and every path out after
 * that must destroy it once.
 */
#include "MXBackgroundProcessor.h"

#include <algorithm>

#include <leptonica/allheaders.h>

#include "EXDebug.h"
#include "MXPixImage.h"

// Sizes above 25 count as 25: 8 gives 5, while 25 and 100 both give 13.
std::int32_t MXBackgroundProcessor::closingSize(std::int64_t kernelSize) {
    if (kernelSize < 0) {
        return 1;
    }
    return static_cast<std::int32_t>(std::min<std::int64_t>(kernelSize, 25) / 2 + 1);
}

std::int32_t MXBackgroundProcessor::clampedReduction(std::int64_t reduction) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(reduction, 1, 32));
}

MXImageAdapter::Ref MXBackgroundProcessor::processSourceAdapter(const MXImageAdapter& source) const {
    const std::shared_ptr<MXPixImage> image = source.getPixImage();
    PIX* map = nullptr;
    if (pixGetBackgroundGrayMapMorph(image->pix(), nullptr, clampedReduction(reduction_), closingSize(kernelSize_),
                                     &map) != 0 ||
        map == nullptr) {
        EXLogError("Could not process gray background");
        if (map) {
            pixDestroy(&map);
        }
        // The clone only raises the reference count, so the destroy below leaves the source's own
        // PIX alive. This fallback keeps the full source size.
        map = pixClone(image->pix());
    } else {
        // Leptonica adds a row and a column of replicated pixels to its map for interpolation; the map of the
        // source is its size divided by the reduction.
        const l_int32 reduction = clampedReduction(reduction_);
        // Integer division drops the remainder, and a side shorter than the reduction still yields
        // one pixel: 1000 / 16 gives 62, 10 / 16 gives 1.
        const l_int32 w = std::max(pixGetWidth(image->pix()) / reduction, 1);
        const l_int32 h = std::max(pixGetHeight(image->pix()) / reduction, 1);
        if (pixGetWidth(map) > w || pixGetHeight(map) > h) {
            BOX* box = boxCreate(0, 0, std::min(w, pixGetWidth(map)), std::min(h, pixGetHeight(map)));
            PIX* clipped = box ? pixClipRectangle(map, box, nullptr) : nullptr;
            boxDestroy(&box);
            if (clipped) {
                pixDestroy(&map);
                map = clipped;
            }
        }
    }
    const auto width = static_cast<std::size_t>(pixGetWidth(map));
    const auto height = static_cast<std::size_t>(pixGetHeight(map));
    auto adapter =
        MXImageAdapter::imageAdapterWithAllocatedDataForWidth(width, height, width, 8, 1, kMXImageFormat_8LUM);
    adapter->setColorspace(source.colorspace());
    try {
        (void)adapter->readFromPix(map);
    } catch (...) {
        pixDestroy(&map);
        throw;
    }
    pixDestroy(&map);
    return adapter;
}
