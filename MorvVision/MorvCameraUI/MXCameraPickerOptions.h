// MXCameraPickerOptions: the camera screen's options as values, apart from its views. The user-default keys and
// their registered values, the options as read at the screen's creation, the capture parameters they give the
// capture controller, the flash control's segments, the take-picture options of one shot, and the items of the
// options sheet. Pure functions of their arguments (only the defaults reader and the shot options' warning touch
// the outside); any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Foundation/UserDefaults.h"
#include "Foundation/Value.h"

// User-default keys of the camera screen.
inline constexpr const char* MXCameraOptionDetectPageKey = "cameraOptionDetectPage";
inline constexpr const char* MXCameraOptionStabilizeKey = "cameraOptionStabilize";
inline constexpr const char* MXCameraOptionSaveTakenPicturesToAlbumKey = "saveTakenPicturesToAlbum";
inline constexpr const char* MXCameraOptionFlashModeKey = "cameraOptionFlashMode";

// Items of the options sheet, in row order.
inline constexpr const char* MXCameraSettingsItemPageDetection = "pageDetection";
inline constexpr const char* MXCameraSettingsItemStabilization = "stabilization";

// Flash modes; the torch takes the same values when it stands in for the flash.
enum MXCameraFlashMode : unsigned long {
    MXCameraFlashModeOff = 0,
    MXCameraFlashModeOn = 1,
    MXCameraFlashModeAuto = 2,
};

// The user's options as the screen holds them.
struct MXCameraOptionValues {
    bool stabilizationEnabled = false;
    bool pageDetectionEnabled = false;
    unsigned long flashMode = MXCameraFlashModeAuto;

    // The three options as the screen reads them once, at its creation.
    static MXCameraOptionValues readFromDefaults(const fnd::UserDefaults& defaults);
    bool operator==(const MXCameraOptionValues&) const = default;
};

// What the screen's class says about how it shoots (its hooks).
struct MXCameraShootingStyle {
    // YES: the photo output (capture mode 0); NO: the still image output (mode 2).
    bool prefersPhotoOutputOverStillImage = false;
    // 0: stabilisation waits for a steady device; 1: it picks the sharpest of a run of live frames.
    unsigned long stabilizationMode = 0;
};

struct MXCameraPickerOptions {
    MXCameraPickerOptions() = delete;

    // The four keys above with NO, NO, NO and flash mode 2 (auto).
    static fnd::Dictionary defaultValues();

    // The capture mode the options ask for: 1 (live frames) while sharpest-frame stabilisation is on, else the
    // output the class prefers.
    static long captureMode(const MXCameraOptionValues& values, const MXCameraShootingStyle& style);
    // The parameters for MXCaptureController::setCaptureParameters. In capture mode 1 the torch takes the flash
    // mode and the flash is off; otherwise the flash takes it and the torch is off.
    static fnd::Dictionary captureParameters(const MXCameraOptionValues& values, const MXCameraShootingStyle& style);

    // The flash control's segments are Auto, On, Off: index i gives mode 2 - i; any other index gives off.
    static unsigned long flashModeForSegmentIndex(long index);
    // The segment of a mode; nullopt for a value that is no mode.
    static std::optional<long> segmentIndexForFlashMode(unsigned long mode);
    // The flash button: on unless the flash is on, then off.
    static unsigned long toggledFlashMode(unsigned long mode);
    // "Off", "On" or "Auto" (texts kept untranslated by the lookup); nullopt for a value that is no mode.
    static std::optional<std::string> labelKeyForFlashMode(unsigned long mode);

    // The take-picture options of one shot: the two thumbnail renderings when the screen shows a thumbnail, and
    // album saving when the user default asks for it. Without an album name saving is left out with a warning,
    // since the capture controller refuses a shot that asks to save without saying where.
    static fnd::Dictionary optionsForTakenPicture(bool hasThumbnailButton, bool saveTakenPicturesToAlbum,
                                                  const std::optional<std::string>& albumName);

    // The options sheet's rows: page detection, then stabilisation.
    static std::vector<std::string> settingsItemIdentifiers();
    // The localisation key of an item's title; nullopt for an item the screen does not offer.
    static std::optional<std::string> titleKeyForSettingsItem(const std::string& identifier);
    // An item's value in the options; NO for an item the screen does not offer.
    static bool valueForSettingsItem(const MXCameraOptionValues& values, const std::string& identifier);
    // The user-default key that an item's change is written to; nullopt for an item the screen does not offer.
    static std::optional<std::string> defaultsKeyForSettingsItem(const std::string& identifier);
};
