/*
 * Turns a source type into a full-screen picker and the photo picker's result into a
 * VDPictureSourceAnswer. The factory builds a camera screen or calls make(), which sets up the
 * picker, wraps it in the navigation container and routes its completion to pickerDidFinish().
 * There the first result is decoded and passed to answer(); the later disappearance is reported
 * separately through pictureSourceDidDisappear().
 */
#include "VDPictureSources.h"

#include "Capture/CaptureDevice.h"
#include "EXDebug.h"
#include "VDCameraPickerViewController.h"
#include "VDImageImport.h"

// The base class is initialised before picker_, so it receives a copy of the pointer before the
// member takes the original by move.
VDPhotoLibraryPictureSource::VDPhotoLibraryPictureSource(std::shared_ptr<MVImagePickerController> picker)
    : ui::NavigationController(picker), picker_(std::move(picker)) {}

std::shared_ptr<VDPhotoLibraryPictureSource>
VDPhotoLibraryPictureSource::make(std::shared_ptr<photos::Library> library) {
    auto picker = std::make_shared<MVImagePickerController>();
    picker->setLibrary(library ? std::move(library) : photos::Library::shared());
    // A note is made of one picture: a tap picks it, and videos are not offered.
    picker->setMediaTypes(kMVImagePickerMediaTypeImage);
    picker->allowsMultipleSelection = false;
    auto source = std::make_shared<VDPhotoLibraryPictureSource>(picker);
    source->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
    // The source owns the picker and the picker owns this handler: a strong capture would close a
    // cycle and keep both alive. Once the source is gone, a late result is dropped.
    std::weak_ptr<VDPhotoLibraryPictureSource> weak = source;
    picker->completionHandler = [weak](bool finished, const std::optional<std::vector<MVPhotoAssetResult>>& results) {
        if (auto self = weak.lock()) {
            self->pickerDidFinish(finished, results);
        }
    };
    return source;
}

void VDPhotoLibraryPictureSource::pickerDidFinish(bool finished,
                                                  const std::optional<std::vector<MVPhotoAssetResult>>& results) {
    if (!finished) {
        answer({});
        return;
    }
    VDPictureSourceAnswer pick;
    pick.kind = VDPictureSourceAnswer::Kind::Picture;
    // Missing and empty results both give null here, and are then logged under the name "picture"
    // with "no data" as the reason.
    const MVPhotoAssetResult* picked = results && !results->empty() ? &results->front() : nullptr;
    const std::string name = picked && picked->phasset ? picked->phasset->localIdentifier : std::string("picture");
    if (!picked || !picked->imageData) {
        EXLogError("The picked picture %s did not arrive: %s", name.c_str(),
                   picked && picked->error ? picked->error->localizedDescription().c_str() : "no data");
    } else {
        // Filled by the decoder for the log line; when it stays empty, the log says "it does not
        // decode".
        std::optional<fnd::Error> error;
        if (auto bitmap = VDDecodePictureDataForPreparation(*picked->imageData, &error)) {
            pick.picture = gfx::Image::withCGImage(bitmap, 1.0, gfx::ImageOrientation::Up);
        } else {
            EXLogError("The picked picture %s cannot be read: %s", name.c_str(),
                       error ? error->localizedDescription().c_str() : "it does not decode");
        }
    }
    // A picture that could not be had still answers: the road then ends without one.
    answer(pick);
}

void VDPhotoLibraryPictureSource::viewDidDisappear(bool animated) {
    ui::NavigationController::viewDidDisappear(animated);
    pictureSourceDidDisappear(*this);
}

std::shared_ptr<VDPictureSource> VDMakePictureSourceScreen(VDImageSourceType source) {
    switch (source) {
    case VDImageSourceTypeCamera: {
        // Devices are looked up at each call, so the outcome can differ from one request to the
        // next.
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
