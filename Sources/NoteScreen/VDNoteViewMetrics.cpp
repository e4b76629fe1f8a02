/*
 * Turns the device family into one set of sizes, from which the selection tool's width and the
 * option buttons' offsets are worked out; the canvas settings are chosen apart from these, by tool
 * mode and stored size. No state is kept between calls, so a result depends only on the arguments
 * and the metrics passed in.
 */
#include "VDNoteViewMetrics.h"

VDNoteViewMetrics VDNoteViewMetrics::forDevice(bool tablet) {
    if (tablet) {
        // Filled by position: the values follow the declaration order of the fields, so moving a
        // field in the struct means moving its number here.
        return {64, 24, 14, 204, 340};
    }
    return {44, 18, 10, 144, 240};
}

std::map<std::string, double> VDNoteViewMetrics::named() const {
    return {{"BUTTON_SIZE", buttonSize},
            {"BUTTON_INTRA_INSET", buttonIntraInset},
            {"BOTTOM_OFFSET", bottomOffset},
            {"SELECTION_EXPANDED_WIDTH", selectionExpandedWidth},
            {"STROKE_EXPANDED_WIDTH", strokeExpandedWidth}};
}

double VDNoteViewMetrics::selectionToolWidthForMode(unsigned mode) const {
    switch (mode) {
    case 1:
        return selectionExpandedWidth;
    case 2:
        return strokeExpandedWidth;
    default:
        return buttonSize;
    }
}

double VDOptionPanelGap(const VDNoteViewMetrics& metrics, bool unfolded) {
    return unfolded ? kVDOptionPanelSpacing : -metrics.buttonSize;
}

std::vector<double> VDOptionPanelCentreOffsets(const VDNoteViewMetrics& metrics, std::size_t count, bool unfolded) {
    std::vector<double> offsets;
    // Folded, the gap is minus one button side and the step is 0, which stacks the options on the
    // tool. Off tablet the step is 44 + 10 = 54 unfolded and 44 - 44 = 0 folded.
    const double step = metrics.buttonSize + VDOptionPanelGap(metrics, unfolded);
    // Starts at 1 because offset 0 is the tool's own centre: three unfolded options off tablet get
    // 54, 108 and 162.
    for (std::size_t i = 1; i <= count; ++i) {
        offsets.push_back(step * static_cast<double>(i));
    }
    return offsets;
}

VDCanvasToolSettings VDCanvasToolSettingsFor(std::int64_t toolMode, std::int64_t storedSize) {
    VDCanvasToolSettings settings;
    switch (toolMode) {
    case 1: // lasso: a fixed catch width that follows the zoom
        settings.relativeToZoom = true;
        settings.editingToolSize = 32.0;
        break;
    case 3: // eraser: follows the zoom; an unknown size keeps the current one
        settings.relativeToZoom = true;
        if (storedSize == 0) {
            settings.editingToolSize = 22.0;
        } else if (storedSize == 1) {
            settings.editingToolSize = 38.0;
        }
        break;
    case 2: // pen: a width on the page; variable stroke draws with the pressure style
        // A pen size outside 0 to 2 leaves all the fields empty.
        if (storedSize == 0 || storedSize == 1) {
            settings.relativeToZoom = false;
            settings.editingToolSize = storedSize == 0 ? 8.0 : 18.0;
            // Set explicitly, since an empty field would leave the variable stroke's style 1 in
            // force.
            settings.drawingStyle = 0;
        } else if (storedSize == 2) {
            settings.relativeToZoom = false;
            settings.editingToolSize = 16.0;
            settings.drawingStyle = 1;
        }
        break;
    default: // pan changes nothing
        break;
    }
    return settings;
}
