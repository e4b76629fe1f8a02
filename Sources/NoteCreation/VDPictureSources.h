// The program's picture sources for the image import helper: the camera screen (source 1) and the photo library
// picker (source 2). The shell installs VDMakePictureSourceScreen as the helper's factory; tests keep stand-ins.
#pragma once

#include <memory>

#include "VDImageImportHelper.h"
#include "VDImagePickerController.h"

// The photo library picker as a picture source: a pick answers with the picture, Cancel with a cancellation. It is
// its own delegate.
class VDPhotoLibraryPictureSource : public VDImagePickerController,
                                    public VDPictureSource,
                                    public ui::ImagePickerControllerDelegate {
public:
    static std::shared_ptr<VDPhotoLibraryPictureSource> make();

    void imagePickerControllerDidFinishPickingMediaWithInfo(ui::ImagePickerController& picker,
                                                            const ui::ImagePickerMediaInfo& info) override;
    void imagePickerControllerDidCancel(ui::ImagePickerController& picker) override;
    void viewDidDisappear(bool animated) override;
};

// A new camera screen for source 1, a new photo library picker for source 2; null for any other source, and for the
// camera when the machine has none (a camera screen would stay black without a word; the helper says why instead).
std::shared_ptr<VDPictureSource> VDMakePictureSourceScreen(VDImageSourceType source);
