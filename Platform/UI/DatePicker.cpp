/*
 * Keeps one date and derives what the three wheels show from it by stepping a single component. A
 * drag only counts rows in trackedSteps_, which rowText adds as a preview; date_ changes when the
 * touch ends. Drags and mouse-wheel turns both finish in pick, which steps, limits, compares and
 * sends value-changed, while setDate limits and stores without sending. Calendar work goes through
 * local time, with months counted from 0.
 */
#include "UI/DatePicker.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>

#include "Foundation/Clock.h"
#include "Graphics/Context.h"
#include "UI/ControlDrawing.h"

namespace ui {

namespace {

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

std::tm localParts(fnd::Date d) {
    // Rounding down matters before 1970: -0.5 becomes -1, the second that holds it, where a plain
    // cast would give 0.
    const std::time_t t = static_cast<std::time_t>(std::floor(d.unixTime()));
    std::tm parts{};
    localtime_r(&t, &parts);
    return parts;
}

int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Centuries are leap years only when divisible by 400: 2000 has a 29 February, 1900 has not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 1 && leap ? 29 : days[month];
}

// The date of a year, month (0-11, may run over) and day at a given local time of day.
fnd::Date makeDate(int year, int month, int day, const std::tm& timeOfDay, double fraction) {
    // The year must be carried before the month is reduced. Month 12 gives the next year's
    // January; month -1 gives (-1 - 11) / 12 = -1 year and month 11.
    year += month >= 0 ? month / 12 : (month - 11) / 12;
    month = ((month % 12) + 12) % 12;
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month;
    // Cut to the month's length because mktime would roll an excess day over: 31 January moved by
    // one month stays in February instead of landing in March.
    parts.tm_mday = std::clamp(day, 1, daysInMonth(year, month));
    parts.tm_hour = timeOfDay.tm_hour;
    parts.tm_min = timeOfDay.tm_min;
    parts.tm_sec = timeOfDay.tm_sec;
    // A negative value makes mktime work out whether daylight saving applies on the new date,
    // which may differ from the old one.
    parts.tm_isdst = -1;
    return fnd::Date::fromUnixTime(double(std::mktime(&parts)) + fraction);
}

} // namespace

DatePicker::DatePicker(const Rect& frame) : Control(frame), date_(fnd::Clock::shared().currentDate()) {}

void DatePicker::setDatePickerMode(DatePickerMode m) {
    mode_ = m;
    setNeedsDisplay();
}

fnd::Date DatePicker::clamped(fnd::Date d) const {
    // Both limits are inclusive. The maximum is applied last, so it wins if the minimum lies after
    // it.
    if (minimumDate_ && d.secondsSinceReferenceDate < minimumDate_->secondsSinceReferenceDate) {
        d = *minimumDate_;
    }
    if (maximumDate_ && d.secondsSinceReferenceDate > maximumDate_->secondsSinceReferenceDate) {
        d = *maximumDate_;
    }
    return d;
}

void DatePicker::setDate(fnd::Date date, bool) {
    date_ = clamped(date);
    setNeedsDisplay();
}

void DatePicker::setMinimumDate(std::optional<fnd::Date> d) {
    minimumDate_ = d;
    // Passing the current date through setDate applies the new limit at once. Loosening a limit
    // later does not bring back a date it had cut.
    setDate(date_);
}

void DatePicker::setMaximumDate(std::optional<fnd::Date> d) {
    maximumDate_ = d;
    setDate(date_);
}

int DatePicker::componentAtX(double x) const {
    const Rect b = bounds();
    // With a width of 320 each column is about 106.7 wide, so x = 200 gives 1.875 and wheel 1.
    // Positions beyond the sides count as the outer wheels.
    return std::clamp(int((x - b.minX()) / (b.width() / 3)), 0, 2);
}

fnd::Date DatePicker::stepped(fnd::Date d, int component, int steps) const {
    const std::tm p = localParts(d);
    const double fraction = d.unixTime() - std::floor(d.unixTime());
    int year = p.tm_year + 1900, month = p.tm_mon, day = p.tm_mday;
    switch (component) {
    case 0:
        month += steps;
        break;
    case 1: {
        // The day wheel wraps within its month.
        const int n = daysInMonth(year, month);
        // The second modulo handles negative steps. In a 31-day month, day 30 plus 3 gives 2, and
        // day 1 minus 1 gives 31.
        day = ((day - 1 + steps) % n + n) % n + 1;
        break;
    }
    default:
        year += steps;
        break;
    }
    // Month and year overflow is left to makeDate, which also cuts the day: 29 February 2024 plus
    // one year becomes 28 February 2025.
    return makeDate(year, month, day, p, fraction);
}

bool DatePicker::beginTrackingWithTouch(Touch& touch, Event*) {
    if (mode_ != DatePickerMode::Date) {
        return false;
    }
    const Point p = touch.locationInView(this);
    trackedComponent_ = componentAtX(p.x);
    trackStartY_ = p.y;
    trackedSteps_ = 0;
    return true;
}

bool DatePicker::continueTrackingWithTouch(Touch& touch, Event*) {
    // Counted from the start of the drag, not added up, so moving back undoes steps. From y = 100
    // to 50 is 50 / 32 = 1.56, rounded to 2 rows later.
    trackedSteps_ = int(std::lround((trackStartY_ - touch.locationInView(this).y) / kRowHeight));
    setNeedsDisplay();
    return true;
}

void DatePicker::endTrackingWithTouch(Touch* touch, Event* event) {
    if (touch) {
        continueTrackingWithTouch(*touch, event);
    }
    // The drag is reset before pick sends its event; otherwise an action reading the wheels would
    // see the steps added a second time to the new date.
    const int component = trackedComponent_, steps = trackedSteps_;
    trackedComponent_ = -1;
    trackedSteps_ = 0;
    if (component < 0 || steps == 0) {
        return;
    }
    pick(component, steps);
}

void DatePicker::pick(int component, int steps) {
    const fnd::Date picked = clamped(stepped(date_, component, steps));
    // Compared after limiting, so a step against a limit already reached sends nothing. The date
    // is stored before the send so that actions read the new one.
    if (picked.secondsSinceReferenceDate != date_.secondsSinceReferenceDate) {
        date_ = picked;
        setNeedsDisplay();
        sendActionsForControlEvents(kControlEventValueChanged);
    }
}

bool DatePicker::turnWheel(Point location, double notches) {
    // A wheel being dragged is left to the finger.
    if (mode_ != DatePickerMode::Date || !isEnabled() || trackedComponent_ >= 0 || !std::isfinite(notches)) {
        return false;
    }
    wheelRemainder_ += notches;
    // Truncation keeps the sign, so both directions behave alike: two turns of 0.75 make 1.5,
    // which steps one row and leaves 0.5.
    const int steps = int(std::trunc(wheelRemainder_));
    wheelRemainder_ -= steps;
    if (steps != 0) {
        pick(componentAtX(location.x), steps);
    }
    return true;
}

void DatePicker::drawRect(const Rect&) {
    gfx::Context* context = gfx::currentContext();
    if (!context || mode_ != DatePickerMode::Date) {
        return;
    }
    cairo_t* cr = context->cairo();
    const Rect b = bounds();
    // The band of the picked row.
    const double bandY = rowRect(0, 0).minY();
    detail::setSource(cr, gfx::Color::colorWithWhite(0.8, 1));
    cairo_set_line_width(cr, 1);
    // The half-unit offsets centre each one-unit line within a unit row, since rowRect rounds the
    // band's top.
    for (double y : {bandY + 0.5, bandY + kRowHeight - 0.5}) {
        cairo_new_path(cr);
        cairo_move_to(cr, b.minX(), y);
        cairo_line_to(cr, b.maxX(), y);
        cairo_stroke(cr);
    }
    for (int component = 0; component < 3; ++component) {
        // Seven rows fill the standard height of 216: the band starts at 92, so they reach from -4
        // to 220.
        for (int row = -3; row <= 3; ++row) {
            TextAttributes attributes;
            attributes.font = Font::systemFontOfSize(18);
            attributes.foregroundColor = gfx::Color::colorWithWhite(row == 0 ? 0 : 0.6, 1);
            detail::drawCentredText(*context, AttributedString(rowText(component, row), attributes),
                                    rowRect(component, row));
        }
    }
}

std::string DatePicker::rowText(int component, int row) const {
    const int moved = component == trackedComponent_ ? trackedSteps_ : 0;
    // Only the dragged wheel moves and no limit is applied, so a preview may show a date that pick
    // will cut back.
    const std::tm p = localParts(stepped(date_, component, moved + row));
    return component == 0   ? kMonths[p.tm_mon]
           : component == 1 ? std::to_string(p.tm_mday)
                            : std::to_string(p.tm_year + 1900);
}

Rect DatePicker::rowRect(int component, int row) const {
    const Rect b = bounds();
    const double bandY = std::round(b.midY() - kRowHeight / 2), columnWidth = b.width() / 3;
    return Rect(b.minX() + columnWidth * component, bandY + row * kRowHeight, columnWidth, kRowHeight);
}

std::vector<View::DrawnText> DatePicker::drawnTexts() const {
    std::vector<DrawnText> texts;
    if (mode_ == DatePickerMode::Date) {
        for (int component = 0; component < 3; ++component) {
            texts.push_back({rowText(component, 0), rowRect(component, 0)});
        }
    }
    return texts;
}

} // namespace ui
