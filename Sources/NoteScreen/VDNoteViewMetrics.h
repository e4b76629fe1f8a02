// The note view's layout metrics and the pure rules of its tool row: the five metrics by device family, where the
// option panels put their buttons, and which size, scaling and drawing style each tool gets from its stored
// option. Values only; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct VDNoteViewMetrics {
    double buttonSize = 0;             // "BUTTON_SIZE": side of a tool button and of an option button
    double buttonIntraInset = 0;       // "BUTTON_INTRA_INSET": gap between neighbouring tools
    double bottomOffset = 0;           // "BOTTOM_OFFSET": gap under the row; inset of the exit-full-screen button
    double selectionExpandedWidth = 0; // "SELECTION_EXPANDED_WIDTH": selection tool showing its actions
    double strokeExpandedWidth = 0;    // "STROKE_EXPANDED_WIDTH": selection tool showing the stroke-width slider

    static VDNoteViewMetrics forDevice(bool tablet);
    // The metrics under the names the layout rules use.
    std::map<std::string, double> named() const;
    // Width of the selection tool in a selection mode (0, 1, 2).
    double selectionToolWidthForMode(unsigned mode) const;
};

// Gap between neighbouring buttons of an unfolded option panel.
inline constexpr double kVDOptionPanelSpacing = 10.0;
// Start delay of each tool of the row when it rises or sinks, one step per element in row order.
inline constexpr double kVDCanvasToolStaggerDelay = 0.07;
// The row rises with a spring and sinks with a plain animation.
inline constexpr double kVDCanvasToolShowDuration = 0.4, kVDCanvasToolShowDamping = 0.5,
                        kVDCanvasToolHideDuration = 0.16;
// Option panels unfold with a spring and fold with a plain animation; the selection tool changes mode in one.
inline constexpr double kVDOptionUnfoldDuration = 0.4, kVDOptionUnfoldDamping = 0.5, kVDOptionFoldDuration = 0.28,
                        kVDSelectionModeDuration = 0.28;

// The vertical gap between an option and the element below it (the tool for the first option): the options stand
// in a column above the tool when unfolded and hide exactly behind it when folded.
double VDOptionPanelGap(const VDNoteViewMetrics& metrics, bool unfolded);
// The centre offsets above the tool's centre of each of `count` options, nearest first.
std::vector<double> VDOptionPanelCentreOffsets(const VDNoteViewMetrics& metrics, std::size_t count, bool unfolded);

// What a tool's size option does to the canvas view. Fields left empty are not changed.
struct VDCanvasToolSettings {
    std::optional<double> editingToolSize;
    std::optional<bool> relativeToZoom;
    std::optional<std::uint64_t> drawingStyle;
    bool operator==(const VDCanvasToolSettings&) const = default;
};
// For a canvas tool mode (0 pan, 1 lasso, 2 pen, 3 eraser) and the stored size of that tool ("canvasPenSize":
// 0 thin, 1 thick, 2 variable stroke; "canvasEraserSize": 0 thin, 1 thick).
VDCanvasToolSettings VDCanvasToolSettingsFor(std::int64_t toolMode, std::int64_t storedSize);

// User-default keys of the stored tool sizes.
inline constexpr const char* kVDCanvasPenSizeKey = "canvasPenSize";
inline constexpr const char* kVDCanvasEraserSizeKey = "canvasEraserSize";
