// ScreenDescription: what windows show, described for tests that drive the program from outside its process (they
// read the screen's pixels from the display and cannot see the views): every visible view that draws a text or an
// image or takes taps, with its text, its image's name, its accessibility identifier and label and where it shows in
// the window, and the view controllers whose views show. Main queue only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Value.h"
#include "UI/Geometry.h"

namespace ui {

class Window;

struct ShownItem {
    // The view's class without its namespace ("Label", "Switch", "VDNoteCell").
    std::string kind;
    // A text the view draws (a view that draws several gives an item for each); for a view that takes taps, the texts
    // of the views inside it, joined by " | ".
    std::string text;
    // The name of the image the view shows (an image view's, a button's), when it has one.
    std::string image;
    std::string identifier, label;
    // Where it shows, in points of the screen (the first window's, which fills it): its rectangle (a text's own),
    // cut to what its clipping ancestors and its window let show.
    Rect frame;
    // Part of it is cut off by an ancestor or the window's edge.
    bool clipped = false;
    // A view drawn after it, not inside it, covers part of it with a colour or a picture at least half opaque.
    bool covered = false;
    // The view takes taps itself (an enabled control, a table or collection cell, a view with a tap or long-press
    // recogniser), and, for a text, the class of the view taking taps that it lies in (empty when none does).
    bool tappable = false;
    std::string tappableIn;
    bool enabled = true;
    // A switch's state, a control's selected state.
    std::optional<bool> on;
    // A scroll view whose content is larger than its bounds: the content's size and the offset shown.
    std::optional<Size> contentSize;
    Point contentOffset;
    // The index of the window among those described, back to front.
    std::size_t window = 0;
};

struct ShownController {
    std::string kind;
    Rect frame;
    std::size_t window = 0;
};

struct ScreenDescription {
    // In the order they are drawn, back to front.
    std::vector<ShownItem> items;
    std::vector<ShownController> controllers;
};

// Describes the windows, drawn in the order given (back to front). Hidden views, views under an alpha of 0.02 and
// views out of the windows' bounds are left out.
ScreenDescription describeWindows(const std::vector<const Window*>& backToFront);

// As a property-list value: {"items": [...], "controllers": [...]}, each frame an array [x, y, width, height]; an item
// leaves out its empty texts and its defaults (not clipped, not covered, not tappable, enabled).
fnd::Value screenDescriptionValue(const ScreenDescription& description);

} // namespace ui
