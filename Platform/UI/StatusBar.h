// StatusBarView: the 20-point band a window host draws over the top of its window, as the device's status bar
// stands over every screen: the time of day in the middle (no battery, no carrier), dark or light as the
// window's controllers ask (their preferred status-bar style), hidden when they prefer it hidden. The band is
// opaque: where a bar sits right under it the band takes that bar's colour, elsewhere the colour of the view
// behind it (for scrolling content: the scroll view's own colour), so content scrolling up never shows through.
// Only a picture that fills an image view reaching from above the band to below it shows through (with the
// translucent views the window draws over it; an opaque one covers it again), as a background picture does under
// the device's status bar.
// Not part of the window's tree; the frame renderer draws it. Main queue only.
#pragma once

#include <string>
#include <vector>

#include "Foundation/Date.h"
#include "UI/View.h"

namespace ui {

class StatusBarView : public View {
public:
    static constexpr double kHeight = 20;
    StatusBarView();

    // Reads what the band shows from the window, at the shared clock's date; asks for display when that changed.
    // The band is drawn at `pixelScale` pixels a point and ends on a whole pixel, so that no row of the window
    // shows through its edge.
    void updateFromWindow(Window& window, double pixelScale);

    // Whether the window's controllers prefer the status bar hidden.
    bool prefersHidden() const { return hiddenByWindow_; }
    // The time as shown ("9:41 AM"), in local time.
    const std::string& timeText() const { return time_; }
    static std::string timeTextForDate(fnd::Date date);
    // Seconds from `date` until the minute shown next changes.
    static double secondsUntilNextMinute(fnd::Date date);
    // True for light text on a dark band.
    bool isLightContent() const { return lightContent_; }
    // The colour of the band at a point along it (unused where the window shows through).
    gfx::Color bandColorAt(double x) const;
    // Whether the window's pixels show through the band there.
    bool showsWindowAt(double x) const;

    void drawRect(const Rect& rect) override;

private:
    struct Band {
        double x0 = 0, x1 = 0;
        gfx::Color color;
        bool clear = false;
        bool operator==(const Band&) const = default;
    };
    std::vector<Band> bands_;
    std::string time_;
    bool lightContent_ = false, hiddenByWindow_ = false;
};

} // namespace ui
