// Adapters over OpenCV image headers and matrices, and headers over adapters. Both directions share memory;
// neither keeps the other alive.
#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include "EXDebug.h"
#include "MXAdapterSupport.h"
#include "MXImageAdapter.h"

// The sign bit is masked off the depth to leave the bits per component, so signed and unsigned
// headers pass alike and a 64-bit depth raises. Integer and float data look the same here; the
// caller's format tells them apart.
MXImageAdapter::Ref MXImageAdapter::imageAdapterWithIplImage(const _IplImage* im, MXImageFormat format) {
    MX_RAISE_ARG_IF(im == nullptr, "im == ((void*)0)");
    MX_RAISE_ARG_IF(im->imageData == nullptr, "im->imageData == ((void*)0)");
    const int bpc = im->depth & ~IPL_DEPTH_SIGN;
    MX_RAISE_ARG_IF(bpc != 8 && bpc != 16 && bpc != 32, "bpc != 8 && bpc != 16 && bpc != 32");
    return imageAdapterWithData(im->imageData, std::size_t(im->width), std::size_t(im->height),
                                std::size_t(im->widthStep), std::size_t(bpc), std::size_t(im->nChannels), format);
}

MXImageAdapter::Ref MXImageAdapter::imageAdapterWithCVMat(const cv::Mat* mat, MXImageFormat format) {
    MX_RAISE_ARG_IF(mat == nullptr, "mat == __null");
    // The header is a local, but only its data pointer and sizes go into the adapter, so the
    // pixels still belong to the matrix, which has to outlive the adapter.
    IplImage header = cvIplImage(*mat);
    return imageAdapterWithIplImage(&header, format);
}

bool MXImageAdapter::getSharedIplImage(_IplImage* res) const {
    MX_RAISE_ARG_IF(res == nullptr, "res == nil");
    int depth = 0, channels = 0;
    if (bitsPerComponent_ == 8 && (componentsPerPixel_ == 1 || componentsPerPixel_ == 2 || componentsPerPixel_ == 4)) {
        depth = IPL_DEPTH_8U;
        channels = int(componentsPerPixel_);
    } else if (bitsPerComponent_ == 32 && componentsPerPixel_ == 1) {
        depth = IPL_DEPTH_32F;
        channels = 1;
    } else {
        EXLogVerbose("nc=%ld bpr=%ld bpc=%ld", long(componentsPerPixel_), long(bytesPerRow_), long(bitsPerComponent_));
        throw fnd::Exception(fnd::kInvalidArgumentException, "1");
    }
    if (!cvInitImageHeader(res, cvSize(int(width_), int(height_)), depth, channels, IPL_ORIGIN_TL, 4)) {
        return false;
    }
    // cvInitImageHeader works out a stride padded to 4 bytes, such as 8 for a 5-pixel grey row.
    // The adapter's rows may be spaced otherwise, so its own stride goes in.
    res->widthStep = int(bytesPerRow_);
    cvSetData(res, imageData_, int(bytesPerRow_));
    return true;
}

bool MXImageAdapter::readFromIplImage(const _IplImage* im) {
    const bool accepted = im && im->imageData && im->nChannels == 1 && (im->depth & ~IPL_DEPTH_SIGN) == 8 &&
                          std::size_t(im->width) == width_ && std::size_t(im->height) == height_ &&
                          componentsPerPixel_ == 1 && bitsPerComponent_ == 8;
    MX_RAISE_ARG_IF(!accepted, "1");
    const cv::Mat src(im->height, im->width, CV_8UC1, im->imageData, std::size_t(im->widthStep));
    // The header already has the source's size and type, so copyTo writes into the adapter's
    // memory instead of allocating a new block.
    cv::Mat dst(int(height_), int(width_), CV_8UC1, imageData_, bytesPerRow_);
    src.copyTo(dst);
    return true;
}
