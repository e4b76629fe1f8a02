/*
 * Exercises touch handling, button content and image drawing. The touch test sends synthetic taps
 * and drags through a window to a button and compares the names its handlers logged. The drawing
 * tests render a view to an image at scale 1 and probe single pixels. Those probes rely on one
 * small image, red in one corner and clear elsewhere, so a wrongly placed, scaled or tinted result
 * shows as a wrong colour or alpha at a known point.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/Button.h"
#include "UI/Control.h"
#include "UI/Image.h"
#include "UI/Renderer.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;

namespace {

const gfx::Color kRed = gfx::Color::colorWithRed(1, 0, 0, 1);

// The handlers capture this to reach the log, so a Fixture must stay where it was built; a copy's
// button would still log into the first one.
struct Fixture {
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 200, 200));
    std::shared_ptr<Button> button = View::make<Button>(Rect(50, 50, 60, 30));
    std::vector<std::string> log;
    Fixture() {
        window->makeKeyAndVisible();
        window->addSubview(button);
        struct Name {
            std::uint32_t event;
            const char* name;
        };
        for (auto [event, name] :
             {Name{kControlEventTouchDown, "down"}, Name{kControlEventTouchUpInside, "up-in"},
              Name{kControlEventTouchUpOutside, "up-out"}, Name{kControlEventTouchDragExit, "exit"}}) {
            button->addTarget(
                nullptr, [this, name = std::string(name)](Control&, Event*) { log.push_back(name); }, event);
        }
    }
};

// A 4 x 4 image, opaque red in its top left 2 x 2 and transparent elsewhere.
ImagePtr cornerImage() {
    return Image::imageWithSize({4, 4}, false, 1, [](gfx::Context& c) {
        c.setFillColor(kRed);
        c.fillRect(Rect(0, 0, 2, 2));
    });
}

} // namespace

TEST(Control, TouchesBecomeEventsAndObservableHighlight) {
    Fixture f;
    TestDriver driver(f.window);
    std::vector<bool> highlights;
    // The empty options ask for no initial value; otherwise the list below would start with an
    // extra entry before true and false.
    auto token = f.button->highlightedProperty().observe(
        {}, nullptr, [&](const fnd::Change<bool>& c) { highlights.push_back(*c.newValue); });
    driver.tap({60, 60});
    EXPECT_EQ(f.log, (std::vector<std::string>{"down", "up-in"}));
    EXPECT_EQ(highlights, (std::vector<bool>{true, false}));

    // Leaving the control far enough ends outside.
    f.log.clear();
    // The button spans 50 to 110 across and 50 to 80 down, so (195, 195) is 85 to the right and
    // 115 below it, yet still inside the 200 x 200 window.
    driver.drag({{60, 60}, {195, 195}});
    EXPECT_EQ(f.log, (std::vector<std::string>{"down", "exit", "up-out"}));

    // A disabled control sends nothing; a target that has gone is skipped.
    f.log.clear();
    f.button->setEnabled(false);
    driver.tap({60, 60});
    EXPECT_TRUE(f.log.empty());
    f.button->setEnabled(true);
    int calls = 0;
    // The button must not keep its target alive. After the reset the second send finds the target
    // gone, so calls stays at 1.
    auto target = std::make_shared<int>(0);
    f.button->addTarget(
        target, [&](Control&, Event*) { ++calls; }, kControlEventValueChanged);
    f.button->sendActionsForControlEvents(kControlEventValueChanged);
    target.reset();
    f.button->sendActionsForControlEvents(kControlEventValueChanged);
    EXPECT_EQ(calls, 1);
}

TEST(Button, StateContentFallsBackToNormalAndPlacesImageLeftOfTitle) {
    auto button = View::make<Button>(Rect(0, 0, 200, 40), ButtonType::System);
    button->setTitle("Go", kControlStateNormal);
    button->setTitle("Going", kControlStateHighlighted);
    button->setTitleColor(kRed, kControlStateSelected);
    button->setImage(cornerImage(), kControlStateNormal);
    struct Case {
        bool highlighted, selected;
        const char* title;
        bool red;
    };
    // No content is set for highlighted and selected together. The title then falls back to "Go",
    // not to the highlighted "Going", while the colour still comes from the selected state.
    for (auto c : {Case{false, false, "Go", false}, Case{true, false, "Going", false}, Case{false, true, "Go", true},
                   Case{true, true, "Go", true}}) {
        button->setHighlighted(c.highlighted);
        button->setSelected(c.selected);
        EXPECT_EQ(button->currentTitle(), c.title);
        EXPECT_EQ(button->currentTitleColor() == kRed, c.red);
    }
    button->setHighlighted(false);
    button->setSelected(false);
    // No title colour was set for the normal state, so the tint colour stands in.
    EXPECT_EQ(button->currentTitleColor(), button->tintColor());

    const Rect content = button->contentRectForBounds(button->bounds());
    Rect image = button->imageRectForContentRect(content), title = button->titleRectForContentRect(content);
    EXPECT_DOUBLE_EQ(image.maxX(), title.minX());
    // Image and title are centred as one group: the middle of a 200 wide button is 100, and of its
    // 40 height 20.
    EXPECT_NEAR((image.minX() + title.maxX()) / 2, 100, 1e-9);
    EXPECT_NEAR(image.minY() + image.height() / 2, 20, 1e-9);
    // The insets run top, left, bottom, right, adding 3 + 5 = 8 to the width and 2 + 4 = 6 to the
    // height. The image and title rects were taken before this call.
    button->setContentEdgeInsets({2, 3, 4, 5});
    Size size = button->intrinsicContentSize();
    EXPECT_DOUBLE_EQ(size.width, image.width() + title.width() + 8);
    EXPECT_DOUBLE_EQ(size.height, std::max(image.height(), title.height()) + 6);
}

TEST(Image, TemplateImagesTakeTheTintAndCapInsetsKeepCorners) {
    auto view = View::make<ImageView>(Rect(0, 0, 8, 8));
    view->setImage(cornerImage()->imageWithRenderingMode(ImageRenderingMode::AlwaysTemplate));
    view->setTintColor(gfx::Color::colorWithRed(0, 0, 1, 1));
    auto image = renderView(*view, 1);
    EXPECT_EQ(pixelAt(image, 1, 1), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(pixelAt(image, 6, 6), (Pixel{0, 0, 0, 0}));

    // With caps of 2 on every side, the red corner stays 2 x 2 when the image is drawn at 8 x 8.
    view->setTintColor(std::nullopt);
    view->setImage(cornerImage()->resizableImageWithCapInsets({2, 2, 2, 2}));
    image = renderView(*view, 1);
    EXPECT_EQ(pixelAt(image, 1, 1), (Pixel{255, 0, 0, 255}));
    // Plain scaling would double the red corner to 4 x 4 and cover (3, 3); with the caps that
    // pixel lies beyond it.
    EXPECT_EQ(pixelAt(image, 3, 3).a, 0);
}

// The unscaled modes put a 4 x 4 image at its own size against the named edges of a 10 x 8 view (centred on an
// axis the mode leaves free), and the drawn pixels follow.
TEST(Image, EdgeAndCornerContentModesKeepTheImageSizeAgainstTheirEdges) {
    struct Case {
        ContentMode mode;
        double x, y;
    };
    // The view leaves 10 - 4 = 6 spare across and 8 - 4 = 4 down, so a free axis is centred at 3
    // or 2 and a far edge starts at 6 or 4.
    const Case cases[] = {
        {ContentMode::Center, 3, 2},   {ContentMode::Top, 3, 0},        {ContentMode::Bottom, 3, 4},
        {ContentMode::Left, 0, 2},     {ContentMode::Right, 6, 2},      {ContentMode::TopLeft, 0, 0},
        {ContentMode::TopRight, 6, 0}, {ContentMode::BottomLeft, 0, 4}, {ContentMode::BottomRight, 6, 4},
    };
    auto view = View::make<ImageView>(Rect(0, 0, 10, 8));
    view->setImage(cornerImage());
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        view->setContentMode(c.mode);
        EXPECT_EQ(view->imageRectForBounds(view->bounds()), Rect(c.x, c.y, 4, 4));
        view->setNeedsDisplay();
        const auto image = renderView(*view, 1);
        EXPECT_EQ(pixelAt(image, int(c.x), int(c.y)), (Pixel{255, 0, 0, 255}));
        // Two pixels in on both axes is just past the red corner but still inside the image, where
        // it is transparent.
        EXPECT_EQ(pixelAt(image, int(c.x) + 2, int(c.y) + 2).a, 0);
    }
    // Pins the numeric values, so reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(ContentMode::Top), 5);
    EXPECT_EQ(static_cast<int>(ContentMode::BottomRight), 12);
}
