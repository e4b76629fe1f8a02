#include "VDPictureSources.h"

#include "Capture/CaptureDevice.h"
#include "EXDebug.h"
#include "Foundation/URL.h"
#include "VDCameraPickerViewController.h"
#include "VDImageImport.h"

std::shared_ptr<VDPhotoLibraryPictureSource> VDPhotoLibraryPictureSource::make() {
    auto picker = std::make_shared<VDPhotoLibraryPictureSource>();
    picker->setDelegate(picker);
    return picker;
}

void VDPhotoLibraryPictureSource::imagePickerControllerDidFinishPickingMediaWithInfo(
    ui::ImagePickerController&, const ui::ImagePickerMediaInfo& info) {
    VDPictureSourceAnswer pick;
    pick.kind = VDPictureSourceAnswer::Kind::Picture;
    const auto url = fnd::URL::parse(info.imageURL);
    const std::filesystem::path file =
        url && url->isFileURL() ? std::filesystem::path(url->path()) : std::filesystem::path(info.imageURL);
    std::optional<fnd::Error> error;
    if (auto bitmap = VDDecodePictureForPreparation(file, &error))
        pick.picture = gfx::Image::withCGImage(bitmap, 1.0, gfx::ImageOrientation::Up);
    else
        EXLogError("The picked picture %s cannot be read: %s", file.c_str(),
                   error ? error->localizedDescription().c_str() : "it does not decode");
    answer(pick);
}

void VDPhotoLibraryPictureSource::imagePickerControllerDidCancel(ui::ImagePickerController&) {
    answer({});
}

void VDPhotoLibraryPictureSource::viewDidDisappear(bool animated) {
    VDImagePickerController::viewDidDisappear(animated);
    pictureSourceDidDisappear(*this);
}

std::shared_ptr<VDPictureSource> VDMakePictureSourceScreen(VDImageSourceType source) {
    switch (source) {
    case VDImageSourceTypeCamera: {
        if (capture::CaptureDevice::videoDevices().empty()) {
            EXLogWarning("No camera was found: the camera screen is not shown");
            return nullptr;
        }
        auto camera = VDCameraPickerViewController::make<VDCameraPickerViewController>();
        camera->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
        return camera;
    }
    case VDImageSourceTypePhotoLibrary:
        return VDPhotoLibraryPictureSource::make();
    default:
        return nullptr;
    }
}
