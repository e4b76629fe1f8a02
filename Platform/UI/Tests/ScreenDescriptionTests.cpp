// The description of what windows show, as tests that drive the program from outside read it: texts with the
// rectangles they show in, cut by clipping ancestors, left out when hidden, marked when a later opaque view covers
// them, and grouped under the control that takes taps for them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "UI/Button.h"
#include "UI/Label.h"
#include "UI/ScreenDescription.h"
#include "UI/Switch.h"
#include "UI/Window.h"

using namespace ui;

namespace {

const ShownItem* textItem(const ScreenDescription& d, const std::string& text) {
    for (const auto& item : d.items) {
        if (item.text == text && !item.tappable) {
            return &item;
        }
    }
    return nullptr;
}

std::shared_ptr<Label> label(const std::string& text, const Rect& frame) {
    auto l = std::make_shared<Label>(frame);
    l->setText(text);
    return l;
}

} // namespace

TEST(ScreenDescription, TextsShowWhereTheirViewsLetThemAndCoversAndTapsAreTold) {
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    // A clipping box half over a label, a hidden label, a label an opaque panel is drawn over, a button, a switch.
    auto box = std::make_shared<View>(Rect(0, 100, 320, 100));
    box->setClipsToBounds(true);
    box->addSubview(label("Half", Rect(10, 80, 200, 40)));
    window->addSubview(box);
    auto hidden = label("Hidden", Rect(10, 300, 200, 20));
    hidden->setHidden(true);
    window->addSubview(hidden);
    window->addSubview(label("Under", Rect(10, 330, 200, 20)));
    auto panel = std::make_shared<View>(Rect(0, 320, 320, 40));
    panel->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    window->addSubview(panel);
    auto button = std::make_shared<Button>(Rect(10, 400, 100, 44));
    button->setTitle("Press", kControlStateNormal);
    window->addSubview(button);
    auto toggle = std::make_shared<Switch>(Rect(200, 400, 51, 31));
    toggle->setOn(true);
    window->addSubview(toggle);
    window->layoutIfNeeded();
    button->layoutIfNeeded();

    const ScreenDescription d = describeWindows({window.get()});

    const ShownItem* half = textItem(d, "Half");
    ASSERT_NE(half, nullptr);
    EXPECT_TRUE(half->clipped);
    EXPECT_LE(half->frame.maxY(), 200.5);
    EXPECT_GE(half->frame.y(), 180 - 0.5);
    EXPECT_FALSE(half->covered);

    EXPECT_EQ(textItem(d, "Hidden"), nullptr);
    const ShownItem* under = textItem(d, "Under");
    ASSERT_NE(under, nullptr);
    EXPECT_TRUE(under->covered);

    const ShownItem* title = textItem(d, "Press");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->tappableIn, "Button");
    bool buttonTold = false, switchTold = false;
    for (const auto& item : d.items) {
        buttonTold = buttonTold || (item.kind == "Button" && item.tappable && item.text == "Press");
        switchTold = switchTold || (item.kind == "Switch" && item.tappable && item.on == true);
    }
    EXPECT_TRUE(buttonTold);
    EXPECT_TRUE(switchTold);

    // The value form leaves an item's defaults out and keeps what is told.
    const fnd::Value value = screenDescriptionValue(d);
    bool sawCovered = false;
    for (const auto& item : *value["items"].getArray()) {
        if (item["text"].stringValue() == "Under") {
            sawCovered = item["covered"].boolValue();
            EXPECT_TRUE(item["tappable"].isNull());
            EXPECT_EQ(item["frame"].size(), 4u);
        }
    }
    EXPECT_TRUE(sawCovered);
}
