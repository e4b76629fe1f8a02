/*
 * Turns camera frames into filter images, and rotates or shrinks bitmaps with OpenCV. Both bitmap
 * operations copy the pixels into a matrix, transform that, and wrap the result as a new bitmap;
 * when there is nothing to do they return the bitmap they were given.
 */
#include "MXFrameImages.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "Capture/FrameConversion.h"

namespace {

gfx::ImageRef bitmapOfMat(cv::Mat rgba) {
    // The shared matrix goes along as the bitmap's owner, so the pixels are not copied again
    // unless the rows have gaps between them.
    auto owner = std::make_shared<cv::Mat>(rgba.isContinuous() ? rgba : rgba.clone());
    return gfx::Bitmap::wrap(owner, owner->data, std::size_t(owner->cols), std::size_t(owner->rows), 32, owner->step[0],
                             gfx::kAlphaNoneSkipLast, gfx::ColorSpace::createSRGB());
}

cv::Mat matOfBitmap(const gfx::Bitmap& bitmap) {
    auto rgba = bitmap.rgbaPixels();
    // A matrix built on a pointer does not own its pixels, so it is cloned before the local array
    // goes away.
    return cv::Mat(int(bitmap.height()), int(bitmap.width()), CV_8UC4, rgba.data()).clone();
}

} // namespace

cif::Image MXImageOfPixelBuffer(const gfx::PixelBufferRef& buffer) {
    if (!buffer)
        return {};
    auto bitmap = capture::bitmapOfFrame(*buffer);
    return bitmap ? cif::Image::withBitmap(bitmap) : cif::Image();
}

gfx::ImageRef MXRotatedBitmap(const gfx::ImageRef& bitmap, int quarterTurns) {
    if (!bitmap)
        return nullptr;
    // Brings any count into 0 to 3, as % keeps the sign: -1 becomes 3 (one turn clockwise) and 5
    // becomes 1.
    const int turns = ((quarterTurns % 4) + 4) % 4;
    if (turns == 0)
        return bitmap;
    cv::Mat source = matOfBitmap(*bitmap), turned;
    cv::rotate(source, turned,
               turns == 1   ? cv::ROTATE_90_COUNTERCLOCKWISE
               : turns == 2 ? cv::ROTATE_180
                            : cv::ROTATE_90_CLOCKWISE);
    return bitmapOfMat(turned);
}

gfx::ImageRef MXBitmapScaledToMaxPixelSize(const gfx::ImageRef& bitmap, std::size_t maxSide) {
    if (!bitmap || maxSide == 0 || std::max(bitmap->width(), bitmap->height()) <= maxSide)
        return bitmap;
    const double scale = double(maxSide) / double(std::max(bitmap->width(), bitmap->height()));
    // 4000 x 3000 with a maximum of 1000 gives 1000 x 750. A very thin bitmap could round down to
    // 0, a size that resize rejects, hence the minimum of 1.
    const int w = std::max(1, int(std::floor(double(bitmap->width()) * scale)));
    const int h = std::max(1, int(std::floor(double(bitmap->height()) * scale)));
    cv::Mat scaled;
    cv::resize(matOfBitmap(*bitmap), scaled, cv::Size(w, h), 0, 0, cv::INTER_NEAREST);
    return bitmapOfMat(scaled);
}
