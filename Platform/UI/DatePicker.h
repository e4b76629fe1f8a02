// DatePicker: picks a day in three wheels (month, day, year) in the local time zone. Dragging a wheel up by a
// row (32 points) steps it one later, down one earlier; when the finger lifts, the picked day (its day of month
// cut to the month's length, the time of day kept) is limited to the minimum and maximum dates and, when it
// differs, becomes the date and value-changed is sent. The mouse wheel over a wheel steps it a row per notch (towards
// the user later, as a drag up), each step picked at once as a lifted finger's. Setting the date from code sends
// nothing. Only the date
// mode is drawn and edited; the other modes keep their date. Shared like every view; main queue only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Foundation/Date.h"
#include "UI/Control.h"
#include "UI/WheelTarget.h"

namespace ui {

enum class DatePickerMode { Time = 0, Date = 1, DateAndTime = 2, CountDownTimer = 3 };

class DatePicker : public Control, public WheelTarget {
public:
    static constexpr double kRowHeight = 32, kWidth = 320, kHeight = 216;

    explicit DatePicker(const Rect& frame = Rect());

    DatePickerMode datePickerMode() const { return mode_; }
    void setDatePickerMode(DatePickerMode m);
    fnd::Date date() const { return date_; }
    void setDate(fnd::Date date) { setDate(date, false); }
    // Limited to the minimum and maximum dates; animation is not drawn.
    void setDate(fnd::Date date, bool animated);
    const std::optional<fnd::Date>& minimumDate() const { return minimumDate_; }
    void setMinimumDate(std::optional<fnd::Date> d);
    const std::optional<fnd::Date>& maximumDate() const { return maximumDate_; }
    void setMaximumDate(std::optional<fnd::Date> d);

    // The wheel (0 month, 1 day, 2 year) under an x in the bounds.
    int componentAtX(double x) const;

    Size sizeThatFits(Size) const override { return {kWidth, kHeight}; }
    Size intrinsicContentSize() const override { return {kWidth, kHeight}; }
    bool beginTrackingWithTouch(Touch& touch, Event* event) override;
    bool continueTrackingWithTouch(Touch& touch, Event* event) override;
    void endTrackingWithTouch(Touch* touch, Event* event) override;
    void drawRect(const Rect& rect) override;
    // The picked row of each wheel (the month's name, the day, the year), in the band across the middle.
    std::vector<DrawnText> drawnTexts() const override;
    bool turnWheel(Point location, double notches) override;

private:
    // Picks the date with one wheel moved by `steps`: limited, and value-changed sent when it changed.
    void pick(int component, int steps);
    fnd::Date clamped(fnd::Date d) const;
    // The date with one wheel moved by `steps`.
    fnd::Date stepped(fnd::Date d, int component, int steps) const;
    // What a wheel shows `row` rows below its picked row, and where.
    std::string rowText(int component, int row) const;
    Rect rowRect(int component, int row) const;

    DatePickerMode mode_ = DatePickerMode::DateAndTime;
    fnd::Date date_;
    std::optional<fnd::Date> minimumDate_, maximumDate_;
    int trackedComponent_ = -1, trackedSteps_ = 0;
    double trackStartY_ = 0;
    // Notches of a smooth wheel not yet a whole row.
    double wheelRemainder_ = 0;
};

} // namespace ui
