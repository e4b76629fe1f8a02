// MXPixImage: the owner of one Leptonica image, for masks and background maps. The image is destroyed exactly
// once, with the object. Objects live in std::shared_ptr; any thread, one at a time.
#pragma once

#include <memory>

struct Pix;

class MXPixImage {
public:
    // Takes ownership. Throws NSInvalidArgumentException "pix == NULL" for a null image.
    explicit MXPixImage(Pix* pix);
    static std::shared_ptr<MXPixImage> pixImageWithPIX(Pix* pix);
    ~MXPixImage();
    MXPixImage(const MXPixImage&) = delete;
    MXPixImage& operator=(const MXPixImage&) = delete;

    // The owned image (ownership stays here).
    Pix* pix() const { return pix_; }

private:
    Pix* pix_ = nullptr;
};
