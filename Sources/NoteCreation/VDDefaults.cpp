/*
 * Builds the registration dictionary by laying three sets of defaults over one another: the
 * application's own table, the camera screen's and the canvas styles'. Nothing is kept between
 * calls, so each call builds a new dictionary.
 */
#include "VDDefaults.h"

#include "Foundation/Date.h"
#include "VDCameraPickerViewController.h"
#include "VDCanvasStyle.h"

fnd::Dictionary VDDefaults::defaultValues() {
    const fnd::Dictionary application = {
        {"canvasEraserSize", 1},
        {"canvasPenSize", 1},
        {"activityImageFileFormat", 0}, // JPEG
        {"activityImageDPI", 300},
        {"activityPDFPageFormat", 1},
        {"activityPDFDPI", 300},
        {"storeRibbonStyle", 0},
        {"canvasEditingToolOffsetType", 0},
        {"reduceMotionEnabled", false},
        {"skipWelcomeSheet", false},
        {"com.morvane.diagnosis.analyticsEnabled", true},
        {"debugModeEnabled", false},
        {"sampleNotesImported", false},
        {"selectedCanvasStyle", kDefaultCanvasStyleClassName},
        {"exportFilenameCounter", 0},
        {"exportFilenameLastDate", fnd::Date::now()},
    };
    fnd::Dictionary merged;
    for (const fnd::Dictionary& layer :
         {application, VDCameraPickerViewController::defaultValues(), VDCanvasStyle::defaultValuesOfOfferedStyles()}) {
        for (const auto& [key, value] : layer) {
            // Assignment replaces where insert would keep: with "canvasPenSize" 1 in the table, a
            // later layer giving 2 leaves 2.
            merged[key] = value;
        }
    }
    return merged;
}
