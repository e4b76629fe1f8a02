// A text view taller in text than in bounds: a drag scrolls it between its top and the end of its content and
// the lines in view are drawn; a long text is laid out once per key press, and whatever bytes it holds stay as given
// until the user edits them.
#include <gtest/gtest.h>

#include <string>

#include "UI/Renderer.h"
#include "UI/TestDriver.h"
#include "UI/TextView.h"
#include "UI/Window.h"

using namespace ui;

namespace {

struct ScrollingFixture {
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 320, 300));
    std::shared_ptr<TextView> view = View::make<TextView>(Rect(10, 10, 200, 120));
    ScrollingFixture() {
        window->makeKeyAndVisible();
        view->setFont(Font::systemFontOfSize(17));
        window->addSubview(view);
    }
};

std::string numberedLines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += (i > 1 ? "\n" : "") + std::string("line ") + std::to_string(i);
    }
    return text;
}

// Whether the rendered window has dark (text) pixels inside a window rectangle.
bool showsTextIn(TestDriver& driver, const Rect& windowRect) {
    const auto image = driver.render();
    const double scale = double(image->width()) / driver.window()->bounds().width();
    for (auto y = std::size_t(windowRect.minY() * scale); y < std::size_t(windowRect.maxY() * scale); ++y) {
        for (auto x = std::size_t(windowRect.minX() * scale); x < std::size_t(windowRect.maxX() * scale); ++x) {
            const Pixel p = pixelAt(image, x, y);
            if (p.r < 80 && p.g < 80 && p.b < 80) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

TEST(TextView, ADragScrollsATallTextBetweenItsTopAndItsEnd) {
    ScrollingFixture f;
    f.view->setText(numberedLines(40));
    TestDriver driver(f.window);
    driver.advance(0.1);
    const double end = f.view->contentSize().height - f.view->bounds().height();
    ASSERT_GT(end, 0);
    EXPECT_EQ(f.view->maximumContentOffset().y, end);

    // A short drag up moves the content by about the finger's travel; a drag is not a tap, so no editing begins.
    driver.drag({{100, 110}, {100, 90}, {100, 70}}, 0.5);
    driver.advance(2.0);
    const double moved = f.view->contentOffset().y;
    EXPECT_GT(moved, 20);
    EXPECT_LT(moved, end);
    EXPECT_FALSE(f.view->isEditing());

    // Flung far past either end, the content comes to rest on that end.
    for (int i = 0; i < 8; ++i) {
        driver.drag({{100, 125}, {100, 70}, {100, 15}}, 0.1);
        driver.advance(0.2);
    }
    driver.advance(3.0);
    EXPECT_DOUBLE_EQ(f.view->contentOffset().y, end);
    // The last lines are drawn where they now are.
    EXPECT_TRUE(showsTextIn(
        driver, f.view->convertRectToView(Rect(0, end + f.view->bounds().height() - 40, 200, 40), nullptr)));
    for (int i = 0; i < 8; ++i) {
        driver.drag({{100, 15}, {100, 70}, {100, 125}}, 0.1);
        driver.advance(0.2);
    }
    driver.advance(3.0);
    EXPECT_DOUBLE_EQ(f.view->contentOffset().y, 0);
    EXPECT_TRUE(showsTextIn(driver, f.view->convertRectToView(Rect(0, 0, 200, 30), nullptr)));
    EXPECT_EQ(f.view->text(), numberedLines(40));
}

TEST(TextView, ALongTextIsLaidOutOncePerKeyAndKeepsItsBytes) {
    ScrollingFixture f;
    // Bytes that are not UTF-8, a NUL and escape: drawn as replacement and control pictures, kept as given.
    const std::string odd = std::string("caf\xC3\xA9 \xFF\xFE bad ") + std::string(1, '\0') + "\x1B end ";
    std::string text;
    while (text.size() < 100000) {
        text += odd;
    }
    f.view->setText(text);
    EXPECT_EQ(f.view->text(), text);
    TestDriver driver(f.window);
    driver.tap({100, 60});
    ASSERT_TRUE(f.view->isEditing());
    driver.pressKey("End");
    driver.render();
    EXPECT_EQ(f.view->text(), text) << "moving the caret changes nothing";

    const auto before = f.view->textLayoutCount();
    driver.typeText("x");
    driver.render();
    EXPECT_EQ(f.view->textLayoutCount(), before + 1);
    EXPECT_EQ(f.view->text(), text + "x");
    const Rect caret = f.view->caretRectForPosition(f.view->selectedRange().location);
    EXPECT_GE(caret.minY(), f.view->bounds().minY());
    EXPECT_LE(caret.maxY(), f.view->bounds().maxY());
    driver.pressKey("Backspace");
    EXPECT_EQ(f.view->text(), text);
}
