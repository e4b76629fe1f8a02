#include "VDCameraPickerViewController.h"

fnd::Dictionary VDCameraPickerViewController::cameraLibraryDefaultValues() {
    return {{"cameraOptionDetectPage", false},
            {"cameraOptionStabilize", false},
            {"saveTakenPicturesToAlbum", false},
            {"cameraOptionFlashMode", 2}};
}

fnd::Dictionary VDCameraPickerViewController::defaultValues() {
    fnd::Dictionary values = cameraLibraryDefaultValues();
    values["cameraOptionDetectPage"] = false;
    values["cameraOptionStabilize"] = true;
    values["saveTakenPicturesToAlbum"] = false;
    values["cameraOptionFlashMode"] = 2;
    return values;
}
