#include "UI/StatusBar.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <optional>

#include "Foundation/Clock.h"
#include "UI/Font.h"
#include "UI/Image.h"
#include "UI/ScrollView.h"
#include "UI/TextLayout.h"
#include "UI/ViewController.h"
#include "UI/Window.h"

namespace ui {

namespace {

// The colour `top` laid over `below` (straight alpha).
gfx::Color over(const gfx::Color& top, const gfx::Color& below) {
    double r = 0, g = 0, b = 0, a = 0, r2 = 0, g2 = 0, b2 = 0, a2 = 0;
    top.getRed(&r, &g, &b, &a);
    below.getRed(&r2, &g2, &b2, &a2);
    const double outA = a + a2 * (1 - a);
    if (outA <= 0) {
        return gfx::Color::colorWithWhite(0, 0);
    }
    auto mix = [&](double c, double c2) { return (c * a + c2 * a2 * (1 - a)) / outA; };
    return gfx::Color::colorWithRed(mix(r, r2), mix(g, g2), mix(b, b2), outA);
}

// A stretch of the band: its colour, or, when `clear`, what the window draws there (the colour is then unused).
struct TextSpan {
    double x0, x1;
    gfx::Color color;
    bool clear = false;
};

double alphaOf(const gfx::Color& color) {
    double r = 0, g = 0, b = 0, a = 0;
    color.getRed(&r, &g, &b, &a);
    return a;
}

// Paints `color` over [x0, x1) of the spans that cover the band; no colour makes that stretch clear.
void paint(std::vector<TextSpan>& spans, double x0, double x1, const std::optional<gfx::Color>& color) {
    if (x1 <= x0) {
        return;
    }
    std::vector<TextSpan> out;
    for (const TextSpan& s : spans) {
        if (s.x1 <= x0 || s.x0 >= x1) {
            out.push_back(s);
            continue;
        }
        if (s.x0 < x0) {
            out.push_back({s.x0, x0, s.color, s.clear});
        }
        if (color && s.clear && alphaOf(*color) < 1) {
            // The window draws the translucent view over the picture itself: the band keeps showing it.
            out.push_back({std::max(s.x0, x0), std::min(s.x1, x1), s.color, true});
        } else if (color) {
            out.push_back({std::max(s.x0, x0), std::min(s.x1, x1), over(*color, s.color), false});
        } else {
            out.push_back({std::max(s.x0, x0), std::min(s.x1, x1), gfx::Color::colorWithWhite(0, 0), true});
        }
        if (s.x1 > x1) {
            out.push_back({x1, s.x1, s.color, s.clear});
        }
    }
    spans = std::move(out);
}

// Lays the background colours of the views that the line just under the band crosses over the spans, back to front.
// The content of a scroll view is left out (the band shows the scroll view's own colour), as are hidden views and
// the parts of views outside an ancestor that clips.
void paintViewsAlongLine(View& view, double lineY, double clipX0, double clipX1, double alpha,
                         std::vector<TextSpan>& spans) {
    if (view.isHidden() || view.alpha() <= 0) {
        return;
    }
    alpha *= view.alpha();
    const Rect frame = view.convertRectToView(view.bounds(), nullptr);
    const bool crosses = frame.minY() <= lineY && frame.maxY() > lineY;
    if (crosses) {
        if (const auto& bg = view.backgroundColor()) {
            double r = 0, g = 0, b = 0, a = 0;
            bg->getRed(&r, &g, &b, &a);
            if (a * alpha > 0) {
                paint(spans, std::max(frame.minX(), clipX0), std::min(frame.maxX(), clipX1),
                      gfx::Color::colorWithRed(r, g, b, a * alpha));
            }
        }
    }
    // A picture that fills its view from above the band down past its edge shows through the band, as the
    // device's transparent status bar shows it (the sidebar's background, a full-screen photo).
    if (crosses && frame.minY() <= 0) {
        if (auto* imageView = dynamic_cast<ImageView*>(&view);
            imageView && imageView->shownImage() &&
            (imageView->contentMode() == ContentMode::ScaleToFill ||
             imageView->contentMode() == ContentMode::ScaleAspectFill)) {
            paint(spans, std::max(frame.minX(), clipX0), std::min(frame.maxX(), clipX1), std::nullopt);
        }
    }
    if (dynamic_cast<ScrollView*>(&view)) {
        return;
    }
    if (view.clipsToBounds()) {
        if (!crosses) {
            return;
        }
        clipX0 = std::max(clipX0, frame.minX());
        clipX1 = std::min(clipX1, frame.maxX());
    }
    for (const auto& sub : std::vector<ViewRef>(view.subviews())) {
        paintViewsAlongLine(*sub, lineY, clipX0, clipX1, alpha, spans);
    }
}

// The controller that decides the status bar: the topmost presentation over the root that is full screen or
// captures the status bar's appearance (a sheet between them does not stop the search: a full-screen chooser
// presented from a sheet decides the bar over its own), then the child each container names.
ViewController* statusBarController(Window& window, bool forHidden) {
    ViewController* c = window.rootViewController().get();
    if (!c) {
        return nullptr;
    }
    for (ViewController* presented = c->presentedViewController(); presented;
         presented = presented->presentedViewController()) {
        if (presented->modalPresentationStyle() == ModalPresentationStyle::FullScreen ||
            presented->modalPresentationCapturesStatusBarAppearance()) {
            c = presented;
        }
    }
    for (int depth = 0; depth < 32; ++depth) {
        ViewController* child =
            forHidden ? c->childViewControllerForStatusBarHidden() : c->childViewControllerForStatusBarStyle();
        if (!child || child == c) {
            break;
        }
        c = child;
    }
    return c;
}

} // namespace

StatusBarView::StatusBarView() : View(Rect(0, 0, 0, kHeight)) {
    setUserInteractionEnabled(false);
}

std::string StatusBarView::timeTextForDate(fnd::Date date) {
    const std::time_t t = static_cast<std::time_t>(std::floor(date.unixTime()));
    std::tm local{};
    localtime_r(&t, &local);
    const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d %s", hour, local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
    return text;
}

double StatusBarView::secondsUntilNextMinute(fnd::Date date) {
    const double unix = date.unixTime();
    return 60.0 - std::fmod(unix, 60.0);
}

void StatusBarView::updateFromWindow(Window& window, double pixelScale) {
    const double height = pixelScale > 0 ? std::ceil(kHeight * pixelScale - 1e-6) / pixelScale : kHeight;
    const Rect frame(0, 0, window.bounds().width(), height);
    if (!(this->frame() == frame)) {
        setFrame(frame);
    }
    ViewController* styleController = statusBarController(window, false);
    ViewController* hiddenController = statusBarController(window, true);
    const bool light = styleController && styleController->preferredStatusBarStyle() == StatusBarStyle::LightContent;
    const bool hidden = hiddenController && hiddenController->prefersStatusBarHidden();

    // Where nothing is drawn the band is white (black for light text), as an empty screen would be.
    std::vector<TextSpan> spans{{0, frame.width(), gfx::Color::colorWithWhite(light ? 0 : 1, 1)}};
    paintViewsAlongLine(window, kHeight + 0.5, 0, frame.width(), 1, spans);
    std::vector<Band> bands;
    for (const TextSpan& s : spans) {
        double r = 0, g = 0, b = 0, a = 0;
        s.color.getRed(&r, &g, &b, &a);
        // Opaque, whatever the views' alpha (the band is laid over white first), except where a picture shows.
        const gfx::Color solid =
            a >= 1 || s.clear ? s.color : over(s.color, gfx::Color::colorWithWhite(light ? 0 : 1, 1));
        if (!bands.empty() && bands.back().color == solid && bands.back().clear == s.clear &&
            std::abs(bands.back().x1 - s.x0) < 1e-9) {
            bands.back().x1 = s.x1;
        } else {
            bands.push_back({s.x0, s.x1, solid, s.clear});
        }
    }
    const std::string time = timeTextForDate(fnd::Clock::shared().currentDate());
    if (bands != bands_ || time != time_ || light != lightContent_) {
        bands_ = std::move(bands);
        time_ = time;
        lightContent_ = light;
        setNeedsDisplay();
    }
    hiddenByWindow_ = hidden;
}

bool StatusBarView::showsWindowAt(double x) const {
    for (const Band& b : bands_) {
        if (x >= b.x0 && x < b.x1) {
            return b.clear;
        }
    }
    return false;
}

gfx::Color StatusBarView::bandColorAt(double x) const {
    for (const Band& b : bands_) {
        if (x >= b.x0 && x < b.x1) {
            return b.color;
        }
    }
    return gfx::Color::colorWithWhite(lightContent_ ? 0 : 1, 1);
}

void StatusBarView::drawRect(const Rect&) {
    gfx::Context* context = gfx::currentContext();
    if (!context) {
        return;
    }
    const Rect b = bounds();
    for (const Band& band : bands_) {
        if (band.clear) {
            continue;
        }
        context->setFillColor(band.color);
        context->fillRect(Rect(band.x0, 0, band.x1 - band.x0, b.height()));
    }
    TextAttributes attributes;
    attributes.font = Font::boldSystemFontOfSize(12);
    attributes.foregroundColor = gfx::Color::colorWithWhite(lightContent_ ? 1 : 0, 1);
    ParagraphStyle paragraph;
    paragraph.alignment = TextAlignment::Center;
    attributes.paragraphStyle = paragraph;
    const AttributedString text(time_, attributes);
    const Size size = sizeOfAttributedString(text);
    TextLayout(text, b.width()).drawAtPoint(*context, {0, std::round((b.height() - size.height) / 2)});
}

} // namespace ui
