#include "VDImagePreparationScreenRules.h"

#include <algorithm>
#include <cmath>
#include <vector>

std::vector<VDPreparationToolbarEntry> VDPreparationToolbarLayout(double viewWidth, bool contextPrepared) {
    std::vector<VDPreparationToolbarEntry> items;
    if (viewWidth >= kVDPreparationRotateLeftMinimumWidth) {
        items.push_back({VDPreparationToolbarItem::RotateLeft, contextPrepared});
        items.push_back({VDPreparationToolbarItem::FixedSpace, true});
    }
    items.push_back({VDPreparationToolbarItem::RotateRight, contextPrepared});
    items.push_back({VDPreparationToolbarItem::FlexibleSpace, true});
    items.push_back({VDPreparationToolbarItem::Slider, contextPrepared});
    items.push_back({VDPreparationToolbarItem::FlexibleSpace, true});
    items.push_back({VDPreparationToolbarItem::Crop, true});
    return items;
}

double VDPreparationSliderWidth(double viewWidth) {
    return std::round(std::max(viewWidth / 3, kVDPreparationMinimumSliderWidth));
}

float VDPreparationSliderValueForBrightness(double brightness) {
    return static_cast<float>(-brightness);
}

float VDPreparationBrightnessForSliderValue(float value, float minimum, float maximum) {
    if (!(maximum > minimum)) {
        return value;
    }
    return maximum + (value - minimum) * (minimum - maximum) / (maximum - minimum);
}

namespace {

// Whether the segment from a to b meets the closed rectangle (0, 0, w, h): the segment clipped to each side's half
// plane in turn (Liang-Barsky) keeps some part.
bool segmentMeetsRect(gfx::Point a, gfx::Point b, double w, double h) {
    double t0 = 0, t1 = 1;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x, w - a.x, a.y, h - a.y};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) {
                return false;
            }
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0) {
            t0 = std::max(t0, t);
        } else {
            t1 = std::min(t1, t);
        }
        if (t0 > t1) {
            return false;
        }
    }
    return true;
}

// Even-odd rule: whether the point lies inside the quadrilateral's outline.
bool insideQuadrilateral(const VDCropFrame& frame, gfx::Point point) {
    bool inside = false;
    for (std::size_t i = 0; i < 4; ++i) {
        const gfx::Point& a = frame.points[i];
        const gfx::Point& b = frame.points[(i + 1) % 4];
        if ((a.y > point.y) != (b.y > point.y) && point.x < a.x + (point.y - a.y) * (b.x - a.x) / (b.y - a.y)) {
            inside = !inside;
        }
    }
    return inside;
}

} // namespace

bool VDCropFrameLiesOutsidePicture(const VDCropFrame& frame, gfx::Size pictureSize) {
    for (const auto& p : frame.points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            return true;
        }
    }
    const double w = pictureSize.width, h = pictureSize.height;
    // An outline that reaches the picture (a corner in it, or an edge across it) is not outside; without one, the
    // picture is either wholly inside the quadrilateral or wholly apart from it, which its centre tells.
    for (std::size_t i = 0; i < 4; ++i) {
        if (segmentMeetsRect(frame.points[i], frame.points[(i + 1) % 4], w, h)) {
            return false;
        }
    }
    return !insideQuadrilateral(frame, {w / 2, h / 2});
}
