// The note screen's chrome as values: which bar items each state of the screen carries (and whether they are
// enabled), when the installed items can be kept and updated in place, and the canvas insets that keep the page
// clear of the top bar and of the bottom panels. The controller turns these values into bar items and insets;
// keeping them pure lets the rules be checked as tables. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "UI/Geometry.h"

// What an item does; installed items carry it as their tag, so that two items "have the same action" exactly
// when their kinds are equal.
enum class VDNoteBarItemKind : long {
    ResignDone = 1,  // ends the annotation's editing (phone)
    EditionDone = 2, // leaves ink editing
    Undo = 3,
    Redo = 4,
    ReplacePicture = 5,
    ErasePage = 6,
    StylingDone = 7, // leaves template editing
    Share = 8,
    Adjust = 9,      // shows or hides the style's settings
    FixedSpace = 10, // 16 points between adjust and reset
    Reset = 11,      // resets the style's settings
    Template = 12,   // enters template editing
    Edit = 13,       // enters ink editing
};

struct VDNoteBarItem {
    VDNoteBarItemKind kind;
    bool enabled = true;
    bool selected = false; // the adjust button's state
    std::string image{};   // asset name, empty for system and title items
    std::string title{};   // title items (the reset item's localisation key)
    std::string accessibilityIdentifier{};
    bool operator==(const VDNoteBarItem&) const = default;
};

struct VDNoteBarState {
    bool annotationEditing = false; // the annotation text view is first responder
    bool tablet = true;
    std::int64_t mode = 0;      // presentation mode 0 view, 1 edit image, 2 edit template
    unsigned selectionMode = 0; // the note view's canvasSelectionMode
    bool indicatorVisible = false;
    bool canUndo = false, canRedo = false;
    bool modifiable = true;
    bool pageUnreadable = false;      // the note's picture cannot be shown: no editing of any kind
    std::int64_t stylePickerMode = 0; // 1 while the style's settings panel shows
};

struct VDNoteBar {
    std::vector<VDNoteBarItem> left;  // from the left edge
    std::vector<VDNoteBarItem> right; // from the right edge
    bool backButtonHidden = false;
    bool operator==(const VDNoteBar&) const = default;
};

VDNoteBar vd_noteBarForState(const VDNoteBarState& state);

// The installed items must be replaced when the counts differ or some position changes its action; otherwise
// they are kept and take the new items' looks in place (so undo and redo do not flicker while drawing).
bool vd_noteBarItemsNeedReload(const std::vector<VDNoteBarItemKind>& installed,
                               const std::vector<VDNoteBarItemKind>& wanted);

// ---- Canvas insets ----

// Where the insets move to: 0 none (measured), 1 the note details (mode 0), 2 the canvas tools (mode 1, which
// add no inset), 3 the style picker (mode 2).
enum VDNoteInsetTransition : int {
    VDNoteInsetTransitionNone = 0,
    VDNoteInsetTransitionNoteDetails = 1,
    VDNoteInsetTransitionCanvasTools = 2,
    VDNoteInsetTransitionStylePicker = 3,
};

// The style picker's height assumed while it slides in.
inline constexpr double kVDNoteEstimatedStylePickerHeight = 100.0;

struct VDNoteInsetsInput {
    bool estimated = false;
    int transition = VDNoteInsetTransitionNone;
    bool fullscreen = false;
    double topLayoutGuide = 0;   // length of the top layout guide
    double viewHeight = 0;       // the screen view's height
    double annotationHeight = 0; // the annotation view's own height (estimates)
    bool noteDetailsVisible = false;
    double noteDetailsTop = 0; // the annotation view's top edge in the screen view (measures)
    bool stylePickerVisible = false;
    double stylePickerTop = 0; // the style picker's top edge in the screen view (measures)
};

// Content and scroll-indicator insets (both the same): top the bar's guide (0 in full screen), bottom the
// panel that covers the page.
ui::EdgeInsets vd_noteCanvasInsets(const VDNoteInsetsInput& input);

// How far a keyboard covers the view: the height of the intersection of the view's and the keyboard's frames
// (both in window coordinates); 0 when they do not meet.
double vd_keyboardOverlap(const ui::Rect& viewInWindow, const ui::Rect& keyboardInWindow);
