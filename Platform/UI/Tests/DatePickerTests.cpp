#include <gtest/gtest.h>

#include <ctime>

#include "UI/DatePicker.h"
#include "UI/Renderer.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;

namespace {

// Noon of a local day.
fnd::Date localNoon(int year, int month, int day) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = 12;
    parts.tm_isdst = -1;
    return fnd::Date::fromUnixTime(double(std::mktime(&parts)));
}

} // namespace

TEST(DatePicker, DraggingAWheelStepsItsPartAndSendsValueChanged) {
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 216));
    window->makeKeyAndVisible();
    auto picker = View::make<DatePicker>(Rect(0, 0, 320, 216));
    picker->setDatePickerMode(DatePickerMode::Date);
    window->addSubview(picker);
    int changes = 0;
    picker->addTarget(
        nullptr, [&](Control&, Event*) { ++changes; }, kControlEventValueChanged);
    picker->setDate(localNoon(2020, 1, 31));
    EXPECT_EQ(changes, 0);

    TestDriver driver(window);
    struct Case {
        const char* name;
        double x, fromY, toY;
        fnd::Date expected;
        int changes;
    };
    const Case cases[] = {
        // The month wheel up one row: February, the 31st cut to the 29th of a leap year.
        {"month", 50, 108, 76, localNoon(2020, 2, 29), 1},
        // The year wheel down one row: 2019, whose February has 28 days.
        {"year", 270, 108, 140, localNoon(2019, 2, 28), 2},
        // The day wheel up three rows wraps within the month.
        {"day", 160, 150, 54, localNoon(2019, 2, 3), 3},
        // Less than half a row moves nothing.
        {"small", 160, 108, 100, localNoon(2019, 2, 3), 3},
    };
    for (const Case& c : cases) {
        driver.drag({{c.x, c.fromY}, {c.x, (c.fromY + c.toY) / 2}, {c.x, c.toY}});
        EXPECT_EQ(picker->date(), c.expected) << c.name;
        EXPECT_EQ(changes, c.changes) << c.name;
    }

    // Bounds limit both code and wheels; a drag that lands on the same date sends nothing.
    picker->setMaximumDate(localNoon(2019, 3, 1));
    driver.drag({{50, 108}, {50, 44}});
    EXPECT_EQ(picker->date(), localNoon(2019, 3, 1));
    EXPECT_EQ(changes, 4);
    driver.drag({{270, 108}, {270, 76}});
    EXPECT_EQ(changes, 4);
    picker->setDate(localNoon(2030, 1, 1));
    EXPECT_EQ(picker->date(), localNoon(2019, 3, 1));

    // The picked row is drawn in black across the middle band.
    auto image = renderView(*picker, 1);
    bool dark = false;
    for (std::size_t x = 0; x < 106 && !dark; ++x) {
        for (std::size_t y = 96; y < 120 && !dark; ++y) {
            dark = pixelAt(image, x, y).a > 200 && pixelAt(image, x, y).r < 60;
        }
    }
    EXPECT_TRUE(dark);
}

TEST(DatePicker, TheMouseWheelStepsTheWheelUnderThePointerARowPerNotch) {
    auto picker = View::make<DatePicker>(Rect(0, 0, 320, 216));
    picker->setDatePickerMode(DatePickerMode::Date);
    picker->setDate(localNoon(2020, 1, 31));
    int changes = 0;
    picker->addTarget(
        nullptr, [&](Control&, Event*) { ++changes; }, kControlEventValueChanged);
    struct Case {
        const char* name;
        double x, notches;
        fnd::Date expected;
        int changes;
    };
    const Case cases[] = {
        // Towards the user steps later, as a drag up does: the 31st cut to February's 29th.
        {"month, one notch", 50, 1, localNoon(2020, 2, 29), 1},
        // Away from the user steps earlier; the day wraps within its month.
        {"day, two notches back", 160, -2, localNoon(2020, 2, 27), 2},
        // A smooth wheel's part notches add up: nothing until a whole row.
        {"year, half a notch", 270, 0.5, localNoon(2020, 2, 27), 2},
        {"year, the other half", 270, 0.5, localNoon(2021, 2, 27), 3},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(picker->turnWheel({c.x, 108}, c.notches)) << c.name;
        EXPECT_EQ(picker->date(), c.expected) << c.name;
        EXPECT_EQ(changes, c.changes) << c.name;
    }
    // What the wheels show picked, as a description of the screen reads it: each in its wheel, across the middle.
    const auto texts = picker->drawnTexts();
    ASSERT_EQ(texts.size(), 3u);
    const char* const picked[] = {"February", "27", "2021"};
    for (int wheel = 0; wheel < 3; ++wheel) {
        EXPECT_EQ(texts[wheel].text, picked[wheel]);
        EXPECT_EQ(picker->componentAtX(texts[wheel].rect.midX()), wheel);
        EXPECT_NEAR(texts[wheel].rect.midY(), 108, 1);
    }
    // Limited like a drag; another mode leaves the wheel to what holds the picker.
    picker->setMaximumDate(localNoon(2021, 3, 1));
    EXPECT_TRUE(picker->turnWheel({50, 108}, 3));
    EXPECT_EQ(picker->date(), localNoon(2021, 3, 1));
    picker->setDatePickerMode(DatePickerMode::DateAndTime);
    EXPECT_FALSE(picker->turnWheel({50, 108}, 1));
}
