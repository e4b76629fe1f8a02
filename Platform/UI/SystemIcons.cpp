#include "UI/SystemIcons.h"

#include <cmath>
#include <iterator>
#include <map>
#include <string>
#include <utility>

#include "Graphics/Context.h"
#include "Graphics/Image.h"

namespace ui {

namespace {

constexpr double kLine = 1.5;

double radians(double degrees) {
    return degrees * M_PI / 180;
}

void line(cairo_t* cr, double x0, double y0, double x1, double y1) {
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
}

void triangle(cairo_t* cr, double x0, double y0, double x1, double y1, double x2, double y2) {
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// A page of an open book, from the spine at x = 14 to the outer edge `edge`.
void bookPage(cairo_t* cr, double edge) {
    const double d = edge - 14;
    cairo_move_to(cr, 14, 5);
    cairo_curve_to(cr, 14 + d * 0.3, 2.5, 14 + d * 0.7, 2, edge, 3);
    cairo_line_to(cr, edge, 19);
    cairo_curve_to(cr, 14 + d * 0.7, 18, 14 + d * 0.3, 18.5, 14, 21);
    cairo_close_path(cr);
    cairo_stroke(cr);
}

// Each icon in its natural box, origin at the top left.
void drawInNaturalBox(cairo_t* cr, SystemIcon icon) {
    cairo_set_line_width(cr, kLine);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    switch (icon) {
    case SystemIcon::Action:
        // A tray open at the top with an arrow rising out of it.
        cairo_move_to(cr, 7.5, 10.5);
        cairo_line_to(cr, 2.75, 10.5);
        cairo_line_to(cr, 2.75, 26.25);
        cairo_line_to(cr, 19.25, 26.25);
        cairo_line_to(cr, 19.25, 10.5);
        cairo_line_to(cr, 14.5, 10.5);
        cairo_stroke(cr);
        line(cr, 11, 2, 11, 17.5);
        cairo_move_to(cr, 6.5, 6.5);
        cairo_line_to(cr, 11, 2);
        cairo_line_to(cr, 15.5, 6.5);
        cairo_stroke(cr);
        break;
    case SystemIcon::Add:
        line(cr, 11, 1.5, 11, 20.5);
        line(cr, 1.5, 11, 20.5, 11);
        break;
    case SystemIcon::Bookmarks:
        bookPage(cr, 1.5);
        bookPage(cr, 26.5);
        break;
    case SystemIcon::Camera:
        // A body with the viewfinder's hump on top, and the lens.
        cairo_move_to(cr, 1.5, 7);
        cairo_arc(cr, 3.5, 7, 2, M_PI, 3 * M_PI / 2);
        cairo_line_to(cr, 9, 5);
        cairo_line_to(cr, 10.75, 2);
        cairo_line_to(cr, 17.25, 2);
        cairo_line_to(cr, 19, 5);
        cairo_arc(cr, 24.5, 7, 2, 3 * M_PI / 2, 2 * M_PI);
        cairo_arc(cr, 24.5, 19, 2, 0, M_PI / 2);
        cairo_arc(cr, 3.5, 19, 2, M_PI / 2, M_PI);
        cairo_close_path(cr);
        cairo_stroke(cr);
        cairo_new_sub_path(cr);
        cairo_arc(cr, 14, 12.5, 5, 0, 2 * M_PI);
        cairo_stroke(cr);
        break;
    case SystemIcon::Compose:
        // A sheet open at its top right corner with a pencil writing across it.
        cairo_move_to(cr, 13, 3.5);
        cairo_line_to(cr, 2, 3.5);
        cairo_line_to(cr, 2, 24);
        cairo_line_to(cr, 22.5, 24);
        cairo_line_to(cr, 22.5, 13);
        cairo_stroke(cr);
        cairo_save(cr);
        cairo_translate(cr, 10, 16);
        cairo_rotate(cr, radians(-45));
        cairo_rectangle(cr, 3.5, -1.75, 16.5, 3.5);
        cairo_stroke(cr);
        triangle(cr, 0, 0, 3, -1.75, 3, 1.75);
        cairo_restore(cr);
        break;
    case SystemIcon::FastForward:
        triangle(cr, 1, 1, 13, 9, 1, 17);
        triangle(cr, 15, 1, 27, 9, 15, 17);
        break;
    case SystemIcon::Organize:
        // A folder with its tab.
        cairo_move_to(cr, 1.5, 3);
        cairo_line_to(cr, 10, 3);
        cairo_line_to(cr, 12, 5.5);
        cairo_line_to(cr, 26.5, 5.5);
        cairo_line_to(cr, 26.5, 20.5);
        cairo_line_to(cr, 1.5, 20.5);
        cairo_close_path(cr);
        cairo_stroke(cr);
        line(cr, 1.5, 8.5, 26.5, 8.5);
        break;
    case SystemIcon::Pause:
        cairo_rectangle(cr, 3, 2, 4, 18);
        cairo_rectangle(cr, 11, 2, 4, 18);
        cairo_fill(cr);
        break;
    case SystemIcon::Play:
        triangle(cr, 3, 2, 17, 11, 3, 20);
        break;
    case SystemIcon::Refresh: {
        // A circle nearly closed, its arrow at the top pointing on clockwise.
        cairo_new_sub_path(cr);
        cairo_arc(cr, 12, 15, 9, radians(-60), radians(262));
        cairo_stroke(cr);
        triangle(cr, 16.5, 6, 10.5, 2, 10.5, 10);
        break;
    }
    case SystemIcon::Reply:
        // An arrow pointing left whose tail bends down to the right.
        cairo_move_to(cr, 10, 2);
        cairo_line_to(cr, 2, 9);
        cairo_line_to(cr, 10, 16);
        cairo_stroke(cr);
        cairo_move_to(cr, 2.5, 9);
        cairo_curve_to(cr, 15, 9, 23, 11, 24, 18);
        cairo_stroke(cr);
        break;
    case SystemIcon::Rewind:
        triangle(cr, 13, 1, 1, 9, 13, 17);
        triangle(cr, 27, 1, 15, 9, 27, 17);
        break;
    case SystemIcon::Search:
        cairo_new_sub_path(cr);
        cairo_arc(cr, 9, 9, 7, 0, 2 * M_PI);
        cairo_stroke(cr);
        cairo_set_line_width(cr, 2);
        line(cr, 14.25, 14.25, 20.5, 20.5);
        break;
    case SystemIcon::Stop:
        line(cr, 2, 2, 18, 18);
        line(cr, 18, 2, 2, 18);
        break;
    case SystemIcon::Trash:
        // A can with its lid and handle, the body ribbed.
        line(cr, 1, 5, 21, 5);
        cairo_move_to(cr, 7.5, 5);
        cairo_line_to(cr, 7.5, 1.75);
        cairo_line_to(cr, 14.5, 1.75);
        cairo_line_to(cr, 14.5, 5);
        cairo_stroke(cr);
        cairo_move_to(cr, 3.5, 5);
        cairo_line_to(cr, 4.5, 24.5);
        cairo_line_to(cr, 17.5, 24.5);
        cairo_line_to(cr, 18.5, 5);
        cairo_stroke(cr);
        for (double x : {7.75, 11.0, 14.25}) {
            line(cr, x, 9, x, 21);
        }
        break;
    case SystemIcon::BackChevron:
        cairo_set_line_width(cr, 3);
        cairo_move_to(cr, 11, 1.5);
        cairo_line_to(cr, 2, 10.5);
        cairo_line_to(cr, 11, 19.5);
        cairo_stroke(cr);
        break;
    }
}

} // namespace

Size systemIconSize(SystemIcon icon) {
    switch (icon) {
    case SystemIcon::Action:
        return {22, 28};
    case SystemIcon::Add:
    case SystemIcon::Search:
        return {22, 22};
    case SystemIcon::Bookmarks:
    case SystemIcon::Camera:
        return {28, 22};
    case SystemIcon::Compose:
        return {26, 26};
    case SystemIcon::FastForward:
    case SystemIcon::Rewind:
        return {28, 18};
    case SystemIcon::Organize:
        return {28, 22};
    case SystemIcon::Pause:
    case SystemIcon::Play:
        return {18, 22};
    case SystemIcon::Refresh:
        return {24, 26};
    case SystemIcon::Reply:
        return {26, 20};
    case SystemIcon::Stop:
        return {20, 20};
    case SystemIcon::Trash:
        return {22, 26};
    case SystemIcon::BackChevron:
        return {13, 21};
    }
    return {22, 22};
}

void drawSystemIcon(cairo_t* cr, SystemIcon icon, const Rect& rect) {
    const Size natural = systemIconSize(icon);
    const double s = std::min(rect.width() / natural.width, rect.height() / natural.height);
    if (!(s > 0)) {
        return;
    }
    cairo_save(cr);
    cairo_translate(cr, rect.x() + (rect.width() - natural.width * s) / 2,
                    rect.y() + (rect.height() - natural.height * s) / 2);
    cairo_scale(cr, s, s);
    cairo_new_path(cr);
    drawInNaturalBox(cr, icon);
    cairo_restore(cr);
}

ImagePtr systemIconImage(SystemIcon icon, double scale) {
    const double s = scale > 0 ? scale : gfx::mainScreenScale();
    static std::map<std::pair<int, double>, ImagePtr> cache;
    ImagePtr& image = cache[{static_cast<int>(icon), s}];
    if (!image) {
        const Size size = systemIconSize(icon);
        image = Image::imageWithSize(size, false, s, [&](gfx::Context& context) {
            cairo_t* cr = context.cairo();
            cairo_set_source_rgba(cr, 0, 0, 0, 1);
            drawSystemIcon(cr, icon, Rect(0, 0, size.width, size.height));
        });
        if (image) {
            static constexpr const char* kNames[] = {"Action",      "Add",   "Bookmarks", "Camera", "Compose",
                                                     "FastForward", "Organize", "Pause",  "Play",   "Refresh",
                                                     "Reply",       "Rewind",  "Search",  "Stop",   "Trash",
                                                     "BackChevron"};
            static_assert(std::size(kNames) == static_cast<std::size_t>(SystemIcon::BackChevron) + 1);
            image = image->imageWithRenderingMode(ImageRenderingMode::AlwaysTemplate)
                        ->imageWithName(std::string("system") + kNames[static_cast<int>(icon)]);
        }
    }
    return image;
}

std::optional<SystemIcon> systemIconForBarButtonSystemItem(BarButtonSystemItem item) {
    switch (item) {
    case BarButtonSystemItem::Action:
        return SystemIcon::Action;
    case BarButtonSystemItem::Add:
        return SystemIcon::Add;
    case BarButtonSystemItem::Bookmarks:
        return SystemIcon::Bookmarks;
    case BarButtonSystemItem::Camera:
        return SystemIcon::Camera;
    case BarButtonSystemItem::Compose:
        return SystemIcon::Compose;
    case BarButtonSystemItem::FastForward:
        return SystemIcon::FastForward;
    case BarButtonSystemItem::Organize:
        return SystemIcon::Organize;
    case BarButtonSystemItem::Pause:
        return SystemIcon::Pause;
    case BarButtonSystemItem::Play:
        return SystemIcon::Play;
    case BarButtonSystemItem::Refresh:
        return SystemIcon::Refresh;
    case BarButtonSystemItem::Reply:
        return SystemIcon::Reply;
    case BarButtonSystemItem::Rewind:
        return SystemIcon::Rewind;
    case BarButtonSystemItem::Search:
        return SystemIcon::Search;
    case BarButtonSystemItem::Stop:
        return SystemIcon::Stop;
    case BarButtonSystemItem::Trash:
        return SystemIcon::Trash;
    case BarButtonSystemItem::Done:
    case BarButtonSystemItem::Cancel:
    case BarButtonSystemItem::Edit:
    case BarButtonSystemItem::Save:
    case BarButtonSystemItem::FlexibleSpace:
    case BarButtonSystemItem::FixedSpace:
    case BarButtonSystemItem::Undo:
    case BarButtonSystemItem::Redo:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace ui
