// SystemIcons: the pictures of the system bar button items (action, add, camera, compose, organize, reply,
// search, trash, refresh, bookmarks, play, pause, stop, rewind, fast forward) and of the back button's chevron.
// Each is a handful of cairo paths in a box of its own natural size in points, drawn in the current colour, so it
// is sharp at any scale. Bars show them as template images in their tint colour. Main queue only.
#pragma once

#include <cairo.h>

#include <optional>

#include "UI/BarButtonItem.h"
#include "UI/Geometry.h"
#include "UI/Image.h"

namespace ui {

enum class SystemIcon {
    Action,
    Add,
    Bookmarks,
    Camera,
    Compose,
    FastForward,
    Organize,
    Pause,
    Play,
    Refresh,
    Reply,
    Rewind,
    Search,
    Stop,
    Trash,
    BackChevron,
};

// The icon's natural size in points.
Size systemIconSize(SystemIcon icon);
// Draws the icon with the source of `cr`, its natural box scaled to fit `rect` and centred in it.
void drawSystemIcon(cairo_t* cr, SystemIcon icon, const Rect& rect);
// The icon at its natural size as a template image at the scale (0: the main screen's); the same image is
// handed out again for the same icon and scale.
ImagePtr systemIconImage(SystemIcon icon, double scale = 0);
// The icon a system item shows, none for the items shown by their title (done, cancel, edit, save, undo, redo) and
// the spaces.
std::optional<SystemIcon> systemIconForBarButtonSystemItem(BarButtonSystemItem item);

} // namespace ui
