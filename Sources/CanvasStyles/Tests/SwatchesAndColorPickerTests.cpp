// The style picker's pure geometry and rules, the swatch controls and their matrix, the slider's double tap and the
// colour picker popup.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Colors.h"
#include "Foundation/Bundle.h"
#include "Foundation/Error.h"
#include "UI/Screen.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDColorPickerController.h"
#include "VDSlider.h"
#include "VDStylePickerMetrics.h"
#include "VDSwatchMatrix.h"

using namespace vd_stylepicker;

namespace {

// An opaque grey whose white value is also its lightness, which makes the expected numbers in the
// colour checks easy to read.
gfx::Color grey(double white) {
    return gfx::Color::colorWithWhite(white, 1);
}

// Asks only for the lightness; the null arguments leave out the parts not wanted.
double lightnessOf(const gfx::Color& c) {
    double l = 0;
    ex_getHue(c, nullptr, nullptr, &l, nullptr);
    return l;
}

// The null view asks for window coordinates, which is what the test driver's taps use.
ui::Point swatchCentreInWindow(const ui::View& view) {
    const ui::Rect r = view.convertRectToView(view.bounds(), nullptr);
    return {r.midX(), r.midY()};
}

} // namespace

// ---- Pure rules ----

TEST(StylePickerMetrics, ColourGridsHaveAtMostSixColumnsOf44PointsInsideA4PointMargin) {
    struct Case {
        std::size_t colors;
        ui::Size grid;
    };
    // Three colours need 3 * 44 + 2 * 4 = 140 points across and 44 + 8 = 52 down. Seven fill six
    // columns, 6 * 44 + 8 = 272, and start a second row, 2 * 44 + 8 = 96. Thirteen need a third
    // row, hence 140.
    for (const Case& c : {Case{3, {140, 52}}, Case{6, {272, 52}}, Case{7, {272, 96}}, Case{13, {272, 140}}}) {
        EXPECT_EQ(colorGridSize(c.colors), c.grid) << c.colors;
    }
    const ui::Rect item(0, 0, 44, 44);
    EXPECT_EQ(colorCellSwatchFrame(item).size, (ui::Size{28, 28}));
    // At scale 2 the ring reaches 2.5 points past the 28-point swatch on each side, which is 5
    // whole pixels. At scale 1 half a point cannot be drawn sharply, so it reaches 3 points and
    // the size is 34.
    EXPECT_EQ(colorCellRingFrame(item, 2).size, (ui::Size{33, 33}));
    EXPECT_EQ(colorCellRingFrame(item, 1).size, (ui::Size{34, 34})) << "a 2-point ring on a 1x screen";
}

TEST(StylePickerMetrics, ThePopupPointsAtItsTargetAndStaysOnScreen) {
    const ui::Rect view(0, 0, 320, 480);
    const ui::EdgeInsets margins{10, 10, 10, 10};
    const ui::Size popup{140, 60};
    struct Case {
        const char* what;
        ui::Rect target;
        // Holds the popup's frame, then the arrow direction (0 up, 1 down), then the arrow's x
        // measured from the popup's left edge.
        PopupPlacement expected;
    };
    // A target at x 100, 38 wide, has its centre at 119, so the popup starts at 119 - 70 = 49 and
    // the arrow sits at 70. At the left edge the centre is 19 and the start would be -51; the
    // margin holds it at 10, so the arrow moves to 19 - 10 = 9. At the right edge the start is
    // limited to 320 - 10 - 140 = 170 and the arrow lands at 310 - 170 = 140.
    const Case cases[] = {
        {"near the top: below, arrow up", ui::Rect(100, 10, 38, 38), {ui::Rect(49, 48, 140, 60), 0, 70}},
        {"room above: above, arrow down", ui::Rect(100, 300, 38, 38), {ui::Rect(49, 240, 140, 60), 1, 70}},
        {"at the left edge", ui::Rect(0, 300, 38, 38), {ui::Rect(10, 240, 140, 60), 1, 9}},
        {"at the right edge", ui::Rect(300, 300, 20, 20), {ui::Rect(170, 240, 140, 60), 1, 140}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(colorPopupPlacement(c.target, popup, view, margins), c.expected) << c.what;
    }
}

TEST(StylePickerMetrics, StripInsetsCellWidthAndSizeClass) {
    EXPECT_EQ(stripSectionInset(320, 2), 65) << "(320 - 2 x 94 - 1) / 2 floored";
    // Eight cells take 752 points, more than the 320 available, so centring would give a negative
    // inset. The strip then keeps 7 points at its start.
    EXPECT_EQ(stripSectionInset(320, 8), 7) << "eight styles scroll";
    EXPECT_EQ(styleCellWidthToFitCellHeight(100), 94);
    // The limit belongs to the small class: 700 is still 0, and 701 is the first width of class 1.
    EXPECT_EQ(canvasSizeClassForSize({700, 400}), 0u);
    EXPECT_EQ(canvasSizeClassForSize({701, 400}), 1u);
}

TEST(StylePickerMetrics, ContrastRuleKeepsInkAndBackgroundApart) {
    struct Case {
        std::uint64_t written, other;
        std::optional<std::uint64_t> correction;
    };
    // A correction comes only when both values are equal and are 0 or 1, and it is the other one
    // of the two. Equal values alone are not enough: 100 against 100 gives none.
    const Case cases[] = {
        {0, 0, 1},           {1, 1, 0}, {0, 1, std::nullopt}, {2, 0, std::nullopt}, {100, 100, std::nullopt},
        {0, 2, std::nullopt}};
    for (const Case& c : cases) {
        EXPECT_EQ(contrastRuleCorrection(c.written, c.other), c.correction) << c.written << "/" << c.other;
    }
}

TEST(StylePickerMetrics, SwatchTouchAreaGlyphSliderMiddleZindraOrderAndTextImageSize) {
    // A swatch below 44 points grows by the same amount on each side: (44 - 30) / 2 = 7. One of 50
    // is large enough and keeps its bounds.
    EXPECT_EQ(swatchTouchArea(ui::Rect(0, 0, 30, 30)), ui::Rect(-7, -7, 44, 44));
    EXPECT_EQ(swatchTouchArea(ui::Rect(0, 0, 50, 50)), ui::Rect(0, 0, 50, 50));
    // The glyph colour moves 0.3 away from the swatch's lightness, up from black and down from
    // white, so it stays visible at both ends.
    EXPECT_NEAR(lightnessOf(swatchGlyphColor(grey(0))), 0.3, 1e-9);
    EXPECT_NEAR(lightnessOf(swatchGlyphColor(grey(1))), 0.7, 1e-9);
    EXPECT_EQ(sliderMidpoint(0, 1), 0.5f);
    EXPECT_EQ(sliderMidpoint(-1, 1), 0.0f);

    const std::vector<gfx::Color> four{grey(0.1), grey(0.2), grey(0.3), grey(0.4)};
    // Four colours are swapped within each pair. A list of any other length tried here, three,
    // comes back as it was, so a short list does not lead to a read past its end.
    EXPECT_EQ(zindraSwatchColorOrder(four), (std::vector<gfx::Color>{grey(0.2), grey(0.1), grey(0.4), grey(0.3)}));
    const std::vector<gfx::Color> three{grey(0.1), grey(0.2), grey(0.3)};
    EXPECT_EQ(zindraSwatchColorOrder(three), three);
    // Each side is rounded up to the next even whole number: 13.2 becomes 14 and 16.7 becomes 18.
    // A side that is even already, such as 12, stays.
    EXPECT_EQ(evenTextImageSize({13.2, 16.7}), (ui::Size{14, 18}));
    EXPECT_EQ(evenTextImageSize({12, 15}), (ui::Size{12, 16}));
}

// ---- Swatches, matrix and slider ----

namespace {

// Writes both kinds of call into one list, so a test can check their order as well as their
// number.
struct MatrixLog : VDSwatchMatrixDelegate {
    std::vector<std::string> calls;
    void swatchMatrixDidSelectSwatchWithKey(VDSwatchMatrix&, const std::string& key) override {
        calls.push_back("select " + key);
    }
    void swatchMatrixDidTapOnSelectedSwatchWithKey(VDSwatchMatrix&, const std::string& key) override {
        calls.push_back("again " + key);
    }
};

// Three swatches of 30 points start at x 20, 70 and 120. Each reaches 7 points further for
// touches, so "a" ends at 57 and "b" begins at 63, and no point belongs to two of them.
struct SwatchRow {
    std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>(ui::Rect(0, 0, 320, 200));
    std::vector<std::shared_ptr<VDSwatchControl>> swatches;
    std::shared_ptr<VDSwatchMatrix> matrix = std::make_shared<VDSwatchMatrix>();
    MatrixLog log;
    SwatchRow() {
        window->makeKeyAndVisible();
        const char* keys[] = {"a", "b", "c"};
        for (int i = 0; i < 3; ++i) {
            auto s = ui::View::make<VDSwatchControl>(ui::Rect(20 + 50 * i, 20, 30, 30));
            window->addSubview(s);
            matrix->setSwatch(s, keys[i]);
            swatches.push_back(s);
        }
        // The matrix is given the address of this object's own log, so a row must stay where it
        // was built and not be copied.
        matrix->setDelegate(&log);
        window->layoutIfNeeded();
    }
};

} // namespace

TEST(SwatchMatrix, TapsSelectTellTheDelegateAndReachSevenPointsPastASmallSwatch) {
    SwatchRow row;
    ui::TestDriver driver(row.window);
    // A selection set from code is silent: the log checked below holds only the two taps.
    row.matrix->setKeyForSelectedSwatch("a");
    EXPECT_TRUE(row.swatches[0]->isSelected());
    EXPECT_FALSE(row.swatches[0]->selectionView()->isHidden());

    // x is 64, inside the touch area of "b", which starts at 63, and past that of "a", which ends
    // at 57.
    driver.tap({70 - 6, 35}); // 6 points left of "b"
    EXPECT_EQ(row.matrix->keyForSelectedSwatch(), "b");
    EXPECT_TRUE(row.swatches[1]->isSelected());
    EXPECT_FALSE(row.swatches[0]->isSelected());
    driver.tap({85, 35}); // the selected one again
    EXPECT_EQ(row.log.calls, (std::vector<std::string>{"select b", "again b"}));

    // The ring: the bounds grown by 2.5 with a 1.5-point border in the tint.
    EXPECT_EQ(row.swatches[1]->selectionView()->frame(), ui::Rect(-2.5, -2.5, 35, 35));
    EXPECT_EQ(row.swatches[1]->selectionView()->layer()->borderWidth(), 1.5);
    EXPECT_EQ(row.swatches[1]->selectionView()->layer()->borderColor(), row.swatches[1]->tintColor());

    auto large = ui::View::make<VDSwatchControl>(ui::Rect(0, 0, 50, 50));
    EXPECT_TRUE(large->pointInside({1, 1}, nullptr));
    EXPECT_FALSE(large->pointInside({-1, 25}, nullptr));
    // The two points lie on either side of the 7-point limit. The 50-point swatch above has no
    // such extra reach, so one point outside it already misses.
    EXPECT_TRUE(row.swatches[0]->pointInside({-6.9, 15}, nullptr));
    EXPECT_FALSE(row.swatches[0]->pointInside({-7.1, 15}, nullptr));
}

TEST(SwatchMatrix, AKeyNoSwatchHasClearsTheSelection) {
    SwatchRow row;
    row.matrix->setKeyForSelectedSwatch("c");
    // An unknown key is not ignored: it takes the ring off "c" and leaves no key selected.
    row.matrix->setKeyForSelectedSwatch("nothing");
    EXPECT_EQ(row.matrix->keyForSelectedSwatch(), std::nullopt);
    for (const auto& s : row.swatches) {
        EXPECT_FALSE(s->isSelected());
    }
    row.matrix->setKeyForSelectedSwatch(std::string("c")); // an equal key in another string
    EXPECT_TRUE(row.swatches[2]->isSelected());
}

TEST(SwatchMatrix, PressingAndDraggingOffMovesTheRingThereAndBackWithoutADelegateCall) {
    SwatchRow row;
    ui::TestDriver driver(row.window);
    row.matrix->setKeyForSelectedSwatch("a");
    std::vector<bool> shownOnB;
    auto token = row.swatches[1]->selectedProperty().observe(
        {}, nullptr, [&](const fnd::Change<bool>& c) { shownOnB.push_back(*c.newValue); });
    // The press lands on "b". The touch then moves to y 120, far below its touch area, which ends
    // at 57, and is released elsewhere. The ring goes to "b" while it is pressed and returns to
    // "a" on leaving; since no tap was completed, the delegate hears nothing.
    driver.drag({{85, 35}, {85, 120}, {300, 190}});
    EXPECT_EQ(shownOnB, (std::vector<bool>{true, false}));
    EXPECT_TRUE(row.swatches[0]->isSelected());
    EXPECT_TRUE(row.log.calls.empty());
}

TEST(SwatchControl, TheGlyphIsLighterOnBlackAndDarkerOnWhite) {
    auto swatch = ui::View::make<VDSwatchControl>(ui::Rect(0, 0, 30, 30));
    // The glyph is drawn in black, yet the colour it is shown in comes from the swatch's colour,
    // as the checks below show for a black and a white swatch.
    auto glyph = ui::Image::imageWithSize({10, 10}, false, 1, [](gfx::Context& c) {
        c.setFillColor(grey(0));
        c.fillRect(ui::Rect(2, 2, 6, 6));
    });
    swatch->setOverlayImage(glyph);
    EXPECT_EQ(swatch->imageView()->contentMode(), ui::ContentMode::Center);
    swatch->setSwatchColor(grey(0));
    ASSERT_TRUE(swatch->overlayColor());
    EXPECT_NEAR(lightnessOf(*swatch->overlayColor()), 0.3, 1e-9);
    swatch->setSwatchColor(grey(1));
    EXPECT_NEAR(lightnessOf(*swatch->overlayColor()), 0.7, 1e-9);
    EXPECT_EQ(swatch->imageView()->backgroundColor(), grey(1));
    // No colour: the glyph over the control's own (clear) background.
    swatch->setSwatchColor(std::nullopt);
    // Without a swatch colour there must still be a colour for the glyph, and the image must still
    // be built.
    EXPECT_TRUE(swatch->overlayColor());
    EXPECT_NE(swatch->imageView()->image(), nullptr);
}

TEST(Slider, ADoubleTapGoesToTheMiddleAndSendsValueChanged) {
    auto slider = ui::View::make<VDSlider>(ui::Rect(0, 0, 200, 31));
    slider->setValue(0.2f);
    int changes = 0;
    slider->addTarget(
        nullptr, [&](ui::Control&, ui::Event*) { ++changes; }, ui::kControlEventValueChanged);
    EXPECT_EQ(slider->doubleTapRecognizer()->numberOfTapsRequired(), 2u);
    // The handler is called directly with the slider's own recognizer, so no tap timing is
    // involved. The slider goes from 0.2 to the middle of 0 to 1, and listeners must hear of it
    // exactly once, as they would after a drag.
    slider->didDoubleTapWithGesture(*slider->doubleTapRecognizer());
    EXPECT_EQ(slider->value(), 0.5f);
    EXPECT_EQ(changes, 1);
}

// ---- Colour picker ----

namespace {

// Thirteen colours that all differ in red and blue, so a reported colour identifies its index.
// They fill two rows of six and start a third. The list is built once and lives until the program
// ends, so returning a reference is fine.
const std::vector<gfx::Color>& thirteen() {
    static const std::vector<gfx::Color> colors = [] {
        std::vector<gfx::Color> c;
        for (int i = 0; i < 13; ++i) {
            c.push_back(gfx::Color::colorWithRed(i / 13.0, 0.5, 1 - i / 13.0, 1));
        }
        return c;
    }();
    return colors;
}

// A phone-sized window with a small target view for the popup to point at. Every completion call
// is kept in results, so a test can check how often the picker reported as well as what.
struct PickerHost {
    std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>(ui::Rect(0, 0, 320, 480));
    std::shared_ptr<ui::ViewController> host = std::make_shared<ui::ViewController>();
    std::shared_ptr<ui::View> target = ui::View::make(ui::Rect(140, 300, 30, 30));
    ui::TestDriver driver{window};
    struct Result {
        std::optional<gfx::Color> color;
        std::int64_t index;
        bool picked;
    };
    std::vector<Result> results;

    PickerHost() {
        window->setRootViewController(host);
        window->makeKeyAndVisible();
        // The target has to be in the window before a picker is presented, because the popup is
        // placed from the target's position there.
        host->view()->addSubview(target);
        driver.advance(0.1);
    }
    // Sets the picker up fully before it is shown and returns once the fade-in is over. The
    // handler keeps a pointer to this host, so the host must outlive the picker.
    std::shared_ptr<VDColorPickerController> present(std::int64_t selected) {
        auto picker = std::make_shared<VDColorPickerController>();
        picker->setColors(thirteen());
        picker->setSelectedColorIndex(selected);
        picker->setPopupLayoutMargins({10, 10, 10, 10});
        picker->setTargetRect(target->bounds(), target);
        picker->setCompletionHandler([this](std::optional<gfx::Color> c, std::int64_t i, bool p) {
            results.push_back({c, i, p});
        });
        host->presentViewController(picker, true);
        driver.advance(VDColorPickerAnimator::kDuration + 0.1);
        return picker;
    }
};

} // namespace

TEST(ColorPicker, TheGridSitsInAnArrowPopupAboveItsTargetWithThePreselectedRing) {
    PickerHost h;
    auto picker = h.present(2);
    // The grid for thirteen colours is 272 by 140, and the arrow adds 8 points to the height. With
    // its lower edge on the target's top at 300, the popup begins at 152, well inside the 10-point
    // margin, so it fits above.
    EXPECT_EQ(picker->popupView()->frame().size, (ui::Size{272, 148}));
    EXPECT_EQ(picker->popupView()->arrowDirection(), 1u) << "room above the target";
    EXPECT_EQ(picker->popupView()->frame().maxY(), 300);
    EXPECT_EQ(picker->collectionView()->indexPathsForSelectedItems(), (std::vector<ui::IndexPath>{{0, 2}}));
    EXPECT_EQ(picker->view()->alpha(), 1) << "faded in";

    // An outside tap gives back the preselected colour and index, not picked.
    h.driver.tap({10, 20});
    h.driver.advance(VDColorPickerAnimator::kDuration + 0.1);
    // The count is a fatal check because the lines after it read the first entry, which an empty
    // list does not have.
    ASSERT_EQ(h.results.size(), 1u);
    EXPECT_EQ(h.results[0].color, thirteen()[2]);
    EXPECT_EQ(h.results[0].index, 2);
    EXPECT_FALSE(h.results[0].picked);
    EXPECT_EQ(h.host->presentedViewController(), nullptr);
}

TEST(ColorPicker, APickIsReportedWhenTheFadeStartsATenthOfASecondLater) {
    PickerHost h;
    auto picker = h.present(VDColorPickerController::kNoSelection);
    EXPECT_TRUE(picker->collectionView()->indexPathsForSelectedItems().empty());
    auto cell = picker->collectionView()->cellForItemAtIndexPath({0, 7});
    ASSERT_TRUE(cell);
    h.driver.tap(swatchCentreInWindow(*cell));
    EXPECT_TRUE(h.results.empty()) << "still shown right after the tap";
    // The step of 0.12 seconds goes just past the pause of a tenth of a second. The result must be
    // there by then, before the fade has run its course; the picker itself is gone only after the
    // longer wait below.
    h.driver.advance(0.12);
    ASSERT_EQ(h.results.size(), 1u);
    EXPECT_EQ(h.results[0].color, thirteen()[7]);
    EXPECT_EQ(h.results[0].index, 7);
    EXPECT_TRUE(h.results[0].picked);
    h.driver.advance(VDColorPickerAnimator::kDuration + 0.1);
    EXPECT_EQ(h.host->presentedViewController(), nullptr);
}

TEST(ColorPicker, AnIndexOutsideTheColoursShowsNoRingAndNoColoursIsAMisuse) {
    PickerHost h;
    auto picker = h.present(-1);
    EXPECT_TRUE(picker->collectionView()->indexPathsForSelectedItems().empty());
    // The colours have indices 0 to 12, so -1 lies before the list and 40 past it. The second is
    // set while the picker is on screen and must be harmless there too.
    picker->setSelectedColorIndex(40);
    EXPECT_TRUE(picker->collectionView()->indexPathsForSelectedItems().empty());

    auto empty = std::make_shared<VDColorPickerController>();
    try {
        // The view is built when it is first asked for, and that is when the colours are checked.
        // The reason is the text of the failed condition, compared character by character, so
        // rewording that condition changes the expected string.
        empty->view();
        FAIL() << "no colours";
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.reason(), "self.colors == ((void *)0)");
    }
}
