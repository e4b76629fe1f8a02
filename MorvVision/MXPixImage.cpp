/*
 * Ties one Leptonica image to the lifetime of a shared C++ object: null is refused on entry, and
 * destruction calls pixDestroy.
 */
#include "MXPixImage.h"

#include <leptonica/allheaders.h>

#include "MXAdapterSupport.h"

MXPixImage::MXPixImage(Pix* pix) : pix_(pix) {
    MX_RAISE_ARG_IF(pix == nullptr, "pix == NULL");
}

std::shared_ptr<MXPixImage> MXPixImage::pixImageWithPIX(Pix* pix) {
    MX_RAISE_ARG_IF(pix == nullptr, "pix == NULL");
    return std::make_shared<MXPixImage>(pix);
}

MXPixImage::~MXPixImage() {
    pixDestroy(&pix_);
}
