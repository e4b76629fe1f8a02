// Distance maps of the ink and of the lifted selection, the 1-bit ink mask, wiping of faint grey away from the
// ink, and the capped binary seed fill that selection runs inside the ink mask.
#include <leptonica/allheaders.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "EXDebug.h"
#include "MXDistanceMapMaker.h"
#include "VDCanvas.h"
#include "ValueAdditions.h"

void VDCanvas::updateRetinaDmapInRect(const gfx::Rect& rect, const MXImageAdapter& source,
                                      MXImageAdapter& destination) {
    MXDistanceMapMaker maker;
    maker.setMethod(MXDistanceMapMethodTiledAntialiased);
    maker.setPixelLength(1.0f);
    maker.setStopLength(float(stopDistance_));
    // The maker reads only the source inside its extent, so a pixel near the extent's edge would miss ink just
    // outside it. It runs over the rectangle grown by the stop distance (plus the pixel the anti-aliased outline
    // needs on each side); only the rectangle itself keeps the result, the ring keeps what it held.
    const gfx::Rect inner = rect.integral().intersection(gfx::Rect(0, 0, double(width_), double(height_)));
    if (inner.isEmpty() || destination.bitsPerComponent() != 8 || destination.componentsPerPixel() != 1) {
        return;
    }
    const double margin = std::ceil(stopDistance_) + 2;
    const gfx::Rect outer =
        inner.insetBy(-margin, -margin).intersection(gfx::Rect(0, 0, double(width_), double(height_)));
    // Rows top first: a bitmap rectangle (x, y, w, h) is memory rows height - y - h to height - y.
    auto topRow = [&](const gfx::Rect& r) { return std::size_t(double(height_) - r.maxY()); };
    auto* bytes = static_cast<std::uint8_t*>(destination.imageData());
    const std::size_t stride = destination.bytesPerRow();
    const auto ox = std::size_t(outer.x()), ow = std::size_t(outer.width()), oh = std::size_t(outer.height());
    const std::size_t otop = topRow(outer);
    const auto ix = std::size_t(inner.x()), iw = std::size_t(inner.width()), ih = std::size_t(inner.height());
    const std::size_t itop = topRow(inner);
    // The ring, span by span: whole rows of the outer rectangle above and below the inner one, and the columns on
    // either side of it in its rows. Only the ring is saved and put back (nothing for a map of the whole page).
    auto forEachRingSpan = [&](auto&& span) {
        for (std::size_t row = 0; row < oh; ++row) {
            std::uint8_t* line = bytes + (otop + row) * stride;
            if (otop + row < itop || otop + row >= itop + ih) {
                span(line + ox, ow);
                continue;
            }
            span(line + ox, ix - ox);
            span(line + ix + iw, ox + ow - (ix + iw));
        }
    };
    const std::size_t ringBytes = ow * oh - iw * ih;
    std::unique_ptr<std::uint8_t[]> saved;
    if (ringBytes > 0) {
        saved.reset(new std::uint8_t[ringBytes]);
        std::uint8_t* to = saved.get();
        forEachRingSpan([&](const std::uint8_t* from, std::size_t n) {
            std::memcpy(to, from, n);
            to += n;
        });
    }
    // Ink is dark: negating puts it on the high side of the map. The maker takes rows top first.
    const gfx::Rect extent(outer.x(), double(otop), outer.width(), outer.height());
    fnd::Dictionary options{
        {kMXDistanceMapOptionNegateDistance, true},
        {kMXDistanceMapOptionComputationExtent, ex_valueWithCGRect(extent)},
    };
    maker.processSourceAdapter(source, destination, options);
    if (ringBytes > 0) {
        const std::uint8_t* from = saved.get();
        forEachRingSpan([&](std::uint8_t* to, std::size_t n) {
            std::memcpy(to, from, n);
            from += n;
        });
    }
}

void VDCanvas::updateRetinaImageInRect(const gfx::Rect& rect) {
    if (!retinaAdapter_) {
        retinaData_.assign(width_ * height_, 0);
        retinaAdapter_ = MXImageAdapter::imageAdapterWithData(retinaData_.data(), width_, height_, width_, 8, 1,
                                                              kMXImageFormat_8LUM);
    }
    updateRetinaDmapInRect(rect, *bitmapDataAdapter_, *retinaAdapter_);
    if (height_ == 0 || width_ == 0) {
        return;
    }
    std::memset(retinaData_.data(), 0, width_);
    std::memset(retinaData_.data() + (height_ - 1) * width_, 0, width_);

    // Near the page edge the border reads as far outside the ink, so that ink touching the edge is not
    // stretched when the map is sampled with edge clamping. This is a 1-pixel black frame stroked on pixel
    // centres from (0.5, 0.5) to (width, height): the left column and bottom row are covered fully, the right
    // column and top row half, and only inside the rectangle.
    const double W = double(width_), H = double(height_);
    if (!(rect.minX() < 1 || rect.maxX() > W - 2 || rect.minY() < 1 || rect.maxY() > H - 2)) {
        return;
    }
    const gfx::Rect clip = rect.integral().intersection(bounds());
    if (clip.isEmpty()) {
        return;
    }
    const auto x0 = std::uint64_t(clip.minX()), x1 = std::uint64_t(clip.maxX());
    const auto y0 = std::uint64_t(clip.minY()), y1 = std::uint64_t(clip.maxY()); // bottom-left rows
    auto pixel = [&](std::uint64_t x, std::uint64_t yFromBottom) -> std::uint8_t& {
        return retinaData_[(height_ - 1 - yFromBottom) * width_ + x];
    };
    auto halve = [](std::uint8_t& value) { value = std::uint8_t(value / 2); };
    for (std::uint64_t y = y0; y < y1; ++y) {
        if (x0 == 0) {
            pixel(0, y) = 0;
        }
        if (x1 == width_ && width_ > 1) {
            halve(pixel(width_ - 1, y));
        }
    }
    for (std::uint64_t x = x0; x < x1; ++x) {
        if (y0 == 0) {
            pixel(x, 0) = 0;
        }
        if (y1 == height_ && height_ > 1) {
            halve(pixel(x, height_ - 1));
        }
    }
}

void VDCanvas::updateForegroundRetinaImageInRect(const gfx::Rect& rect) {
    if (!foregroundRetinaAdapter_) {
        auto bytes = std::make_shared<fnd::Data>(width_ * height_, 0);
        foregroundRetinaAdapter_ = MXImageAdapter::imageAdapterWithData(bytes->data(), bytes, width_, height_, width_,
                                                                        8, 1, kMXImageFormat_8LUM);
    }
    MXImageAdapter source(foregroundBitmapData_.data(), width_, height_, width_, 8, 1, kMXImageFormat_8LUM);
    updateRetinaDmapInRect(rect, source, *foregroundRetinaAdapter_);
}

void VDCanvas::updateMasks() {
    FND_RAISE_IF(retinaAdapter_ == nullptr);
    // 1 on the ink (the map at mid-grey or above), grown by 2 pixels every way. The bits are set straight from the
    // map's bytes, 32 to a word with the leftmost pixel in the high bit as leptonica keeps them: a grey copy of the
    // whole map to threshold cost more than the rest of the mask.
    const auto w = std::size_t(retinaAdapter_->width()), h = std::size_t(retinaAdapter_->height());
    Pix* mask = pixCreate(int(w), int(h), 1);
    FND_RAISE_IF(mask == nullptr);
    pixSetResolution(mask, 150, 150);
    l_uint32* words = pixGetData(mask);
    const int wpl = pixGetWpl(mask);
    const auto* map = static_cast<const std::uint8_t*>(retinaAdapter_->imageData());
    const std::size_t stride = retinaAdapter_->bytesPerRow();
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* row = map + y * stride;
        l_uint32* line = words + y * std::size_t(wpl);
        for (std::size_t x0 = 0; x0 < w; x0 += 32) {
            const std::size_t n = std::min<std::size_t>(32, w - x0);
            l_uint32 word = 0;
            for (std::size_t i = 0; i < n; ++i) {
                word |= l_uint32(row[x0 + i] >= 128) << (31 - i);
            }
            line[x0 / 32] = word;
        }
    }
    pixDilateBrick(mask, mask, 5, 5);
    binaryMaskPix_ = MXPixImage::pixImageWithPIX(mask);
    whitenUnmaskedPixels();
}

void VDCanvas::updateMasksInRect(const gfx::Rect& rect) {
    if (!binaryMaskPix_ || !retinaAdapter_ || bitmapData_.empty()) {
        updateMasks();
        return;
    }
    // The mask can change only where the distance map did, grown by the 2 pixels of the dilation: that ring is
    // recomputed as the whole-page threshold and 5 x 5 dilation would (nothing outside the page counts as ink).
    const gfx::Rect area = rect.integral().insetBy(-2, -2).intersection(bounds());
    if (area.isEmpty()) {
        return;
    }
    if (area.width() * area.height() > 0.25 * double(width_) * double(height_)) {
        // Over a large part of the page the whole-page threshold and brick dilation, on bits, are quicker than the
        // area's own, and give the same mask.
        updateMasks();
        return;
    }
    Pix* mask = binaryMaskPix_->pix();
    l_uint32* data = pixGetData(mask);
    const int wpl = pixGetWpl(mask);
    const auto W = std::int64_t(width_), H = std::int64_t(height_);
    const auto x0 = std::int64_t(area.minX()), x1 = std::int64_t(area.maxX());
    const auto top = H - std::int64_t(area.maxY()), bottom = H - std::int64_t(area.minY()); // memory rows
    // The map's rows and columns of the area and two more on each side (within the page), thresholded at mid-grey
    // and dilated by a 5 x 5 square (in vector instructions, separably): a pixel of the area is then ink exactly when
    // its 5 x 5 neighbourhood on the page holds ink, as in the whole-page form. Nothing outside the page is ink.
    const std::int64_t cx0 = std::max<std::int64_t>(x0 - 2, 0), cx1 = std::min<std::int64_t>(x1 + 2, W);
    const std::int64_t cy0 = std::max<std::int64_t>(top - 2, 0), cy1 = std::min<std::int64_t>(bottom + 2, H);
    const cv::Mat map(int(cy1 - cy0), int(cx1 - cx0), CV_8UC1, retinaData_.data() + cy0 * W + cx0, std::size_t(W));
    cv::Mat ink;
    cv::compare(map, 128, ink, cv::CMP_GE);
    cv::dilate(ink, ink, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)), cv::Point(-1, -1), 1,
               cv::BORDER_CONSTANT, cv::Scalar(0));
    for (std::int64_t y = top; y < bottom; ++y) {
        const std::uint8_t* near = ink.ptr<std::uint8_t>(int(y - cy0));
        l_uint32* line = data + y * wpl;
        std::uint8_t* row = bitmapData_.data() + y * W;
        for (std::int64_t x = x0; x < x1; ++x) {
            if (near[x - cx0]) {
                SET_DATA_BIT(line, x);
            } else {
                CLEAR_DATA_BIT(line, x);
                row[x] = 255;
            }
        }
    }
}

void VDCanvas::whitenUnmaskedPixels() {
    if (!binaryMaskPix_ || bitmapData_.empty()) {
        return;
    }
    Pix* mask = binaryMaskPix_->pix();
    const l_uint32* data = pixGetData(mask);
    const int wpl = pixGetWpl(mask);
    const auto w = std::min<std::uint64_t>(width_, std::uint64_t(pixGetWidth(mask)));
    const auto h = std::min<std::uint64_t>(height_, std::uint64_t(pixGetHeight(mask)));
    for (std::uint64_t y = 0; y < h; ++y) {
        const l_uint32* line = data + y * std::uint64_t(wpl);
        std::uint8_t* row = bitmapData_.data() + y * width_;
        for (std::uint64_t x = 0; x < w; ++x) {
            if (!GET_DATA_BIT(line, x)) {
                row[x] = 255;
            }
        }
    }
}

namespace vd {

Pix* cappedSeedFill(Pix* destination, Pix* seed, Pix* mask, int connectivity, int maxPasses) {
    const auto isBinary = [](Pix* image) { return image != nullptr && pixGetDepth(image) == 1; };
    if (!isBinary(seed) || !isBinary(mask)) {
        EXLogError("Seed fill needs a 1-bit seed and a 1-bit mask; nothing filled");
        return destination;
    }
    if (connectivity != 4 && connectivity != 8) {
        EXLogError("Seed fill connectivity must be 4 or 8, not %d; nothing filled", connectivity);
        return destination;
    }
    Pix* filled = pixCopy(destination, seed);
    if (filled == nullptr) {
        EXLogError("Seed fill could not copy the seed");
        return nullptr;
    }
    Pix* previous = pixCreateTemplate(seed);
    if (previous == nullptr) {
        EXLogError("Seed fill could not make its working image");
        return filled;
    }
    pixSetPadBits(mask, 0);
    const int w = std::min(pixGetWidth(filled), pixGetWidth(mask));
    const int h = std::min(pixGetHeight(filled), pixGetHeight(mask));
    const int filledWpl = pixGetWpl(filled), maskWpl = pixGetWpl(mask);
    l_uint32* filledData = pixGetData(filled);
    const l_uint32* maskData = pixGetData(mask);
    auto isSet = [&](int x, int y) { return GET_DATA_BIT(filledData + y * filledWpl, x) != 0; };
    auto inMask = [&](int x, int y) { return GET_DATA_BIT(maskData + y * maskWpl, x) != 0; };
    // One sweep sets each mask pixel that touches a set pixel it has already passed: the raster sweep goes from the
    // top left to the bottom right, the anti-raster sweep the other way round.
    auto sweep = [&](bool raster) {
        const int yStart = raster ? 0 : h - 1, yEnd = raster ? h : -1, step = raster ? 1 : -1;
        for (int y = yStart; y != yEnd; y += step) {
            const int xStart = raster ? 0 : w - 1, xEnd = raster ? w : -1;
            for (int x = xStart; x != xEnd; x += step) {
                if (isSet(x, y) || !inMask(x, y)) {
                    continue;
                }
                const int py = y - step, px = x - step;
                bool touches = (px >= 0 && px < w && isSet(px, y)) || (py >= 0 && py < h && isSet(x, py));
                if (!touches && connectivity == 8 && py >= 0 && py < h) {
                    const int nx = x + step;
                    touches = (px >= 0 && px < w && isSet(px, py)) || (nx >= 0 && nx < w && isSet(nx, py));
                }
                if (touches) {
                    SET_DATA_BIT(filledData + y * filledWpl, x);
                }
            }
        }
    };
    // A pass is one sweep each way; passes stop early once one changes nothing.
    for (int pass = 0; pass < maxPasses; ++pass) {
        pixCopy(previous, filled);
        sweep(true);
        sweep(false);
        l_int32 unchanged = 0;
        pixEqual(filled, previous, &unchanged);
        if (unchanged) {
            break;
        }
    }
    pixDestroy(&previous);
    return filled;
}

} // namespace vd
