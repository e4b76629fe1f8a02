/*
 * Checks how stored camera settings become capture parameters, flash controls, per-shot options
 * and settings rows. Expected results are written out as literals, often as whole dictionaries, so
 * a missing key, an extra key and a wrong value all fail. The tests share no state and can run in
 * any order. The defaults test needs a temporary sandbox on disk and the shot options test listens
 * to the log, while the others compare plain return values.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "EXDebug.h"
#include "EXLogCapture.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UUID.h"
#include "MXCameraPickerOptions.h"
#include "MXCaptureTypes.h"

namespace {

TEST(MXCameraPickerOptions, DefaultValuesAreExactlyTheFourKeys) {
    const fnd::Dictionary expected{
        {"cameraOptionDetectPage", false},
        {"cameraOptionStabilize", false},
        {"saveTakenPicturesToAlbum", false},
        {"cameraOptionFlashMode", std::int64_t(2)},
    };
    // Whole dictionaries are compared, so a default added to the class also has to be added here.
    // Flash mode 2 is the one labelled "Auto" further down.
    EXPECT_EQ(MXCameraPickerOptions::defaultValues(), expected);
}

TEST(MXCameraPickerOptions, OptionsAreReadFromTheRegisteredAndWrittenDefaults) {
    // The UUID gives each run its own folder, so values written by an earlier or parallel run
    // cannot hide the registered ones.
    const auto root = std::filesystem::temp_directory_path() / ("camoptions-" + fnd::UUID().string());
    fnd::Sandbox::setRoot(root);
    {
        // The inner block ends this object's lifetime before the sandbox root is reset and the
        // folder deleted.
        fnd::UserDefaults defaults("com.morvane.vindel.camoptions-test");
        defaults.registerDefaults(MXCameraPickerOptions::defaultValues());
        // Nothing has been written yet, so the registered values answer. The fields are
        // stabilisation, page detection and flash mode, in that order.
        EXPECT_EQ(MXCameraOptionValues::readFromDefaults(defaults), (MXCameraOptionValues{false, false, 2}));

        defaults.setBool(MXCameraOptionStabilizeKey, true);
        defaults.setBool(MXCameraOptionDetectPageKey, true);
        // Writing 0 over a registered 2 proves that an explicit zero counts as a value and does
        // not fall back to the default.
        defaults.setInteger(MXCameraOptionFlashModeKey, 0);
        EXPECT_EQ(MXCameraOptionValues::readFromDefaults(defaults), (MXCameraOptionValues{true, true, 0}));
    }
    fnd::Sandbox::setRoot({});
    std::filesystem::remove_all(root);
}

// Every combination that changes the outcome: which output the class prefers, the stabilisation mode, the switch,
// and a flash mode that must land on the flash or on the torch.
TEST(MXCameraPickerOptions, CaptureParametersFollowTheOptionsAndTheShootingStyle) {
    // The values and the style are the input; the fields from mode onward are the expected output.
    // The style holds the photo output preference, then the stabilisation mode.
    struct Case {
        const char* name;
        MXCameraOptionValues values;
        MXCameraShootingStyle style;
        long mode;
        bool stabilization, sharpness;
        long flash, torch;
    };
    // Sharpness needs both the switch and mode 1. The third row has both, so capture mode is 1 and
    // flash 1 moves to the torch, leaving flash at 0. The last row has mode 1 with the switch off,
    // so it falls back to the photo output, mode 0, and keeps its flash of 2.
    const Case cases[] = {
        {"still image, stabilisation off", {false, false, 2}, {false, 0}, 2, false, false, 2, 0},
        {"photo output, steady wait", {true, true, 1}, {true, 0}, 0, true, false, 1, 0},
        {"sharpest frame: live frames, torch for flash", {true, false, 1}, {false, 1}, 1, false, true, 0, 1},
        {"sharpest frame, auto torch", {true, false, 2}, {true, 1}, 1, false, true, 0, 2},
        {"mode 1 but stabilisation off", {false, true, 2}, {true, 1}, 0, false, false, 2, 0},
    };
    for (const auto& c : cases) {
        // All rows share the same expectations, so the case name is what tells a failing row
        // apart.
        SCOPED_TRACE(c.name);
        const auto parameters = MXCameraPickerOptions::captureParameters(c.values, c.style);
        const fnd::Dictionary expected{
            {MXCaptureParameterCaptureMode, std::int64_t(c.mode)},
            {MXCaptureParameterStabilizationEnabled, c.stabilization},
            {MXCaptureParameterSharpnessSelectionEnabled, c.sharpness},
            {MXCaptureParameterFlashMode, std::int64_t(c.flash)},
            {MXCaptureParameterTorchMode, std::int64_t(c.torch)},
            {MXCaptureParameterPageDetectionEnabled, c.values.pageDetectionEnabled},
        };
        EXPECT_EQ(parameters, expected);
        // The mode can also be asked for on its own and must agree with the one in the dictionary.
        EXPECT_EQ(MXCameraPickerOptions::captureMode(c.values, c.style), c.mode);
    }
}

TEST(MXCameraPickerOptions, FlashSegmentsButtonAndLabels) {
    // Segments Auto, On, Off; anything else is off.
    EXPECT_EQ(MXCameraPickerOptions::flashModeForSegmentIndex(0), 2u);
    EXPECT_EQ(MXCameraPickerOptions::flashModeForSegmentIndex(1), 1u);
    EXPECT_EQ(MXCameraPickerOptions::flashModeForSegmentIndex(2), 0u);
    // Inside the range the mode equals 2 minus the index. Unchecked, that sum would turn -1 into
    // 3, which is no flash mode.
    EXPECT_EQ(MXCameraPickerOptions::flashModeForSegmentIndex(-1), 0u);
    EXPECT_EQ(MXCameraPickerOptions::flashModeForSegmentIndex(3), 0u);
    // The round trip shows that the two mappings are inverses for the three known modes.
    // Dereferencing is allowed because each of them has a segment; mode 3 has none.
    for (unsigned long mode : {0ul, 1ul, 2ul})
        EXPECT_EQ(
            MXCameraPickerOptions::flashModeForSegmentIndex(*MXCameraPickerOptions::segmentIndexForFlashMode(mode)),
            mode);
    EXPECT_FALSE(MXCameraPickerOptions::segmentIndexForFlashMode(3));

    // The button: auto goes to on, on to off, off to on.
    EXPECT_EQ(MXCameraPickerOptions::toggledFlashMode(2), 1u);
    EXPECT_EQ(MXCameraPickerOptions::toggledFlashMode(1), 0u);
    // None of the three modes toggles to auto, so after one press the button only alternates
    // between on and off.
    EXPECT_EQ(MXCameraPickerOptions::toggledFlashMode(0), 1u);

    EXPECT_EQ(MXCameraPickerOptions::labelKeyForFlashMode(0), "Off");
    EXPECT_EQ(MXCameraPickerOptions::labelKeyForFlashMode(1), "On");
    EXPECT_EQ(MXCameraPickerOptions::labelKeyForFlashMode(2), "Auto");
    // An unknown mode has no label at all, unlike an unknown segment, which counts as off.
    EXPECT_FALSE(MXCameraPickerOptions::labelKeyForFlashMode(7));
}

TEST(MXCameraPickerOptions, ShotOptionsLeaveAlbumSavingOutWhenNoAlbumIsNamed) {
    auto log = EXLogCapture::add();
    // Switches that are off leave their keys out instead of storing false, and an album name alone
    // adds nothing.
    EXPECT_EQ(MXCameraPickerOptions::optionsForTakenPicture(false, false, "Vindel"), fnd::Dictionary{});
    EXPECT_EQ(MXCameraPickerOptions::optionsForTakenPicture(true, true, "Vindel"),
              (fnd::Dictionary{{MXTakePictureRenderThumbnailWhenAcquired, true},
                               {MXTakePictureRenderPictureThumbnail, true},
                               {MXTakePictureSaveToAlbum, true},
                               {MXTakePictureSavePictureToAlbumName, "Vindel"}}));
    EXPECT_EQ(log->count("names none"), 0u);

    // Asking to save without an album would make the capture controller refuse the shot: both keys stay out.
    EXPECT_EQ(MXCameraPickerOptions::optionsForTakenPicture(true, true, std::nullopt),
              (fnd::Dictionary{{MXTakePictureRenderThumbnailWhenAcquired, true},
                               {MXTakePictureRenderPictureThumbnail, true}}));
    // The dropped album request is logged once; the two calls that named an album logged nothing.
    EXPECT_EQ(log->count("names none"), 1u);
}

TEST(MXCameraPickerOptions, SettingsItemsAndUnknownIdentifiers) {
    EXPECT_EQ(MXCameraPickerOptions::settingsItemIdentifiers(),
              (std::vector<std::string>{"pageDetection", "stabilization"}));
    // The two switches differ, so a lookup that mixed them up would fail below.
    const MXCameraOptionValues values{false, true, 2};
    EXPECT_EQ(MXCameraPickerOptions::titleKeyForSettingsItem("pageDetection"), "camera_option_detect_label");
    EXPECT_EQ(MXCameraPickerOptions::titleKeyForSettingsItem("stabilization"), "camera_option_stabilizer_label");
    EXPECT_TRUE(MXCameraPickerOptions::valueForSettingsItem(values, "pageDetection"));
    EXPECT_FALSE(MXCameraPickerOptions::valueForSettingsItem(values, "stabilization"));
    EXPECT_EQ(MXCameraPickerOptions::defaultsKeyForSettingsItem("pageDetection"), "cameraOptionDetectPage");
    EXPECT_EQ(MXCameraPickerOptions::defaultsKeyForSettingsItem("stabilization"), "cameraOptionStabilize");

    EXPECT_FALSE(MXCameraPickerOptions::titleKeyForSettingsItem("grid"));
    // Both switches are on here, so an unknown identifier that fell through to either one would
    // return true.
    EXPECT_FALSE(MXCameraPickerOptions::valueForSettingsItem({true, true, 1}, "grid"));
    EXPECT_FALSE(MXCameraPickerOptions::defaultsKeyForSettingsItem("grid"));
}

} // namespace
