/*
 * Translates the user's options between their forms: stored defaults, capture parameters, flash
 * segments, labels, shot options and rows of the options sheet. readFromDefaults fills an
 * MXCameraOptionValues, which captureParameters combines with the screen's shooting style;
 * captureMode makes the central choice there, and the flash and torch settings follow from it. The
 * settings-item functions share one set of identifiers, which links a row to its title, its
 * current value and the key it is saved under. Nothing is kept between calls.
 */
#include "MXCameraPickerOptions.h"

#include "EXDebug.h"
#include "MXCaptureTypes.h"

MXCameraOptionValues MXCameraOptionValues::readFromDefaults(const fnd::UserDefaults& defaults) {
    MXCameraOptionValues values;
    values.stabilizationEnabled = defaults.boolForKey(MXCameraOptionStabilizeKey);
    // The stored number is not range-checked here. A value such as 7 stays in the options, and
    // segmentIndexForFlashMode and labelKeyForFlashMode answer it with nullopt.
    values.flashMode = static_cast<unsigned long>(defaults.integerForKey(MXCameraOptionFlashModeKey));
    values.pageDetectionEnabled = defaults.boolForKey(MXCameraOptionDetectPageKey);
    return values;
}

fnd::Dictionary MXCameraPickerOptions::defaultValues() {
    return {
        {MXCameraOptionDetectPageKey, false},
        {MXCameraOptionStabilizeKey, false},
        {MXCameraOptionSaveTakenPicturesToAlbumKey, false},
        {MXCameraOptionFlashModeKey, static_cast<std::int64_t>(MXCameraFlashModeAuto)},
    };
}

long MXCameraPickerOptions::captureMode(const MXCameraOptionValues& values, const MXCameraShootingStyle& style) {
    // Both conditions are needed: a style of 1 with stabilization switched off still shoots
    // through the preferred output.
    if (values.stabilizationEnabled && style.stabilizationMode == 1)
        return MXCaptureModeBufferBased;
    return style.prefersPhotoOutputOverStillImage ? MXCaptureModePhotoOutput : MXCaptureModeStillImage;
}

fnd::Dictionary MXCameraPickerOptions::captureParameters(const MXCameraOptionValues& values,
                                                         const MXCameraShootingStyle& style) {
    const long mode = captureMode(values, style);
    const bool fromLiveFrames = mode == MXCaptureModeBufferBased;
    const auto flashMode = static_cast<std::int64_t>(values.flashMode);
    // At most one of the stabilization and sharpness flags is true. With stabilization on, style 1
    // and flash mode 2, this gives mode 1, sharpness true, flash 0 and torch 2; with style 0 it
    // gives stabilization true, flash 2 and torch 0.
    return {
        {MXCaptureParameterCaptureMode, static_cast<std::int64_t>(mode)},
        {MXCaptureParameterStabilizationEnabled, values.stabilizationEnabled && style.stabilizationMode != 1},
        {MXCaptureParameterSharpnessSelectionEnabled, values.stabilizationEnabled && style.stabilizationMode == 1},
        {MXCaptureParameterFlashMode, fromLiveFrames ? std::int64_t(0) : flashMode},
        {MXCaptureParameterTorchMode, fromLiveFrames ? flashMode : std::int64_t(0)},
        {MXCaptureParameterPageDetectionEnabled, values.pageDetectionEnabled},
    };
}

unsigned long MXCameraPickerOptions::flashModeForSegmentIndex(long index) {
    // Index 0 gives 2 (auto), 1 gives 1 (on) and 2 gives 0 (off). An index of -1 or 3 falls back
    // to off.
    return index >= 0 && index <= 2 ? static_cast<unsigned long>(2 - index) : MXCameraFlashModeOff;
}

std::optional<long> MXCameraPickerOptions::segmentIndexForFlashMode(unsigned long mode) {
    // Has to come before the subtraction, which would turn a mode of 5 into segment -3.
    if (mode > MXCameraFlashModeAuto)
        return std::nullopt;
    return 2 - static_cast<long>(mode);
}

unsigned long MXCameraPickerOptions::toggledFlashMode(unsigned long mode) {
    // Auto counts as not on, so presses from auto run on, off, on; this function does not lead
    // back to auto.
    return mode == MXCameraFlashModeOn ? MXCameraFlashModeOff : MXCameraFlashModeOn;
}

std::optional<std::string> MXCameraPickerOptions::labelKeyForFlashMode(unsigned long mode) {
    switch (mode) {
    case MXCameraFlashModeOff:
        return "Off";
    case MXCameraFlashModeOn:
        return "On";
    case MXCameraFlashModeAuto:
        return "Auto";
    default:
        return std::nullopt;
    }
}

fnd::Dictionary MXCameraPickerOptions::optionsForTakenPicture(bool hasThumbnailButton, bool saveTakenPicturesToAlbum,
                                                              const std::optional<std::string>& albumName) {
    fnd::Dictionary options;
    if (hasThumbnailButton) {
        options[MXTakePictureRenderThumbnailWhenAcquired] = true;
        options[MXTakePictureRenderPictureThumbnail] = true;
    }
    if (saveTakenPicturesToAlbum) {
        // The flag and the name are set together or not at all, so a missing name costs the album
        // copy but not the shot.
        if (albumName) {
            options[MXTakePictureSaveToAlbum] = true;
            options[MXTakePictureSavePictureToAlbumName] = *albumName;
        } else {
            EXLogWarning("Pictures are to be saved to an album, but the camera screen names none: not saving");
        }
    }
    return options;
}

std::vector<std::string> MXCameraPickerOptions::settingsItemIdentifiers() {
    // An item added here also needs a branch in the three functions below, or its row has no
    // title, reads as off and has no key to be saved under.
    return {MXCameraSettingsItemPageDetection, MXCameraSettingsItemStabilization};
}

std::optional<std::string> MXCameraPickerOptions::titleKeyForSettingsItem(const std::string& identifier) {
    if (identifier == MXCameraSettingsItemPageDetection)
        return "camera_option_detect_label";
    if (identifier == MXCameraSettingsItemStabilization)
        return "camera_option_stabilizer_label";
    return std::nullopt;
}

bool MXCameraPickerOptions::valueForSettingsItem(const MXCameraOptionValues& values, const std::string& identifier) {
    if (identifier == MXCameraSettingsItemPageDetection)
        return values.pageDetectionEnabled;
    if (identifier == MXCameraSettingsItemStabilization)
        return values.stabilizationEnabled;
    // This false looks the same as an option that is off; the title or key lookup, which gives
    // nullopt, tells an unknown item apart.
    return false;
}

std::optional<std::string> MXCameraPickerOptions::defaultsKeyForSettingsItem(const std::string& identifier) {
    // These are the keys readFromDefaults reads, so a change written under them is picked up the
    // next time the options are read.
    if (identifier == MXCameraSettingsItemPageDetection)
        return MXCameraOptionDetectPageKey;
    if (identifier == MXCameraSettingsItemStabilization)
        return MXCameraOptionStabilizeKey;
    return std::nullopt;
}
