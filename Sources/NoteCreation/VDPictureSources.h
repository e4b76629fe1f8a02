// The program's picture sources for the image import helper: the camera screen (source 1) and the photo library
// picker (source 2). The shell installs VDMakePictureSourceScreen as the helper's factory; tests keep stand-ins.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "MorvUI/MVImagePickerController.h"
#include "Photos/Library.h"
#include "UI/NavigationController.h"
#include "VDImageImportHelper.h"

// The photo library as a picture source: the interface kit's photo picker over the library (its albums, each with
// a stack of its newest thumbnails and its count, then an album's grid), for pictures only and in single
// selection, in a navigation container of its own shown over the whole screen. A tap on a picture answers with it,
// decoded as the preparation takes it; Cancel answers with a cancellation. The picker's bars are light, so its
// status bar is drawn dark whatever presented it.
//
// Shared (std::shared_ptr); main queue only.
class VDPhotoLibraryPictureSource : public ui::NavigationController, public VDPictureSource {
public:
    // The picker over `library`, the shared photo library when null.
    static std::shared_ptr<VDPhotoLibraryPictureSource> make(std::shared_ptr<photos::Library> library = nullptr);
    // REQUIRES: made by make(), which ties the picker's answers to the source.
    explicit VDPhotoLibraryPictureSource(std::shared_ptr<MVImagePickerController> picker);

    const std::shared_ptr<MVImagePickerController>& picker() const { return picker_; }
    // What the picker hands back: the picked picture's data, or nothing when the picking was cancelled.
    void pickerDidFinish(bool finished, const std::optional<std::vector<MVPhotoAssetResult>>& results);

    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::Default; }
    void viewDidDisappear(bool animated) override;

private:
    std::shared_ptr<MVImagePickerController> picker_;
};

// A new camera screen for source 1, a new photo library picker for source 2; null for any other source, and for the
// camera when the machine has none (a camera screen would stay black without a word; the helper says why instead).
std::shared_ptr<VDPictureSource> VDMakePictureSourceScreen(VDImageSourceType source);
