#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Foundation/Clock.h"
#include "Foundation/Error.h"
#include "UI/ActivityIndicatorView.h"
#include "UI/PageControl.h"
#include "UI/ProgressView.h"
#include "UI/Renderer.h"
#include "UI/SegmentedControl.h"
#include "UI/Slider.h"
#include "UI/Switch.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;

namespace {

const gfx::Color kStandardRed = gfx::Color::colorWithRed(1, 0, 0, 1);

// A window with one control and a count of its value-changed actions.
template <typename C> struct Harness {
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 320, 200));
    std::shared_ptr<C> control;
    int changes = 0;
    explicit Harness(std::shared_ptr<C> c) : control(std::move(c)) {
        window->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
        window->makeKeyAndVisible();
        window->addSubview(control);
        control->addTarget(
            nullptr, [this](Control&, Event*) { ++changes; }, kControlEventValueChanged);
    }
};

} // namespace

TEST(Switch, TapsAndDragsSendValueChangedButCodeDoesNot) {
    Harness h(View::make<Switch>(Rect(10, 10, 200, 200)));
    EXPECT_EQ(h.control->frame(), Rect(10, 10, 51, 31)); // the size is fixed
    TestDriver driver(h.window);
    std::vector<bool> seen;
    auto token =
        h.control->onProperty().observe({}, nullptr, [&](const fnd::Change<bool>& c) { seen.push_back(*c.newValue); });

    driver.tap({30, 25});
    EXPECT_TRUE(h.control->isOn());
    EXPECT_EQ(h.changes, 1);
    // A drag that ends on the side the switch is already on changes nothing and sends nothing.
    driver.drag({{20, 25}, {40, 25}, {55, 25}});
    EXPECT_TRUE(h.control->isOn());
    EXPECT_EQ(h.changes, 1);
    driver.drag({{55, 25}, {30, 25}, {15, 25}});
    EXPECT_FALSE(h.control->isOn());
    EXPECT_EQ(h.changes, 2);

    h.control->setOn(true, true);
    EXPECT_EQ(h.changes, 2);
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));

    // On, the track shows the on tint; the thumb sits at the right end.
    h.control->setOnTintColor(kStandardRed);
    auto image = renderView(*h.control, 1);
    EXPECT_EQ(pixelAt(image, 8, 15), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(image, 36, 15), (Pixel{255, 255, 255, 255}));
}

TEST(Slider, ClampsAndFollowsTheThumbDrag) {
    Harness h(View::make<Slider>(Rect(10, 10, 228, 31)));
    Slider& s = *h.control;
    s.setMinimumValue(-1);
    s.setMaximumValue(1);
    s.setValue(5);
    EXPECT_EQ(s.value(), 1.0f);
    s.setValue(0);
    EXPECT_EQ(h.changes, 0);

    // The usable track is 228 - 28 = 200 points for a range of 2: 50 points make 0.5.
    TestDriver driver(h.window);
    const Rect thumb = s.thumbRectForBounds(s.bounds(), s.trackRectForBounds(s.bounds()), 0);
    EXPECT_EQ(thumb, Rect(100, 2, 28, 28));
    const double y = 25, x = 10 + thumb.midX();
    driver.drag({{x, y}, {x + 25, y}, {x + 50, y}});
    EXPECT_FLOAT_EQ(s.value(), 0.5f);
    EXPECT_EQ(h.changes, 2);

    // Not continuous: one action at the end. A drag that misses the thumb moves nothing.
    s.setContinuous(false);
    h.changes = 0;
    driver.drag({{x + 50, y}, {x + 100, y}, {x + 400, y}});
    EXPECT_EQ(s.value(), 1.0f);
    EXPECT_EQ(h.changes, 1);
    driver.drag({{15, y}, {60, y}});
    EXPECT_EQ(s.value(), 1.0f);
    EXPECT_EQ(h.changes, 1);

    // Narrowing the range pulls the value in.
    s.setMaximumValue(0.25f);
    EXPECT_EQ(s.value(), 0.25f);
    s.setMinimumValue(2);
    EXPECT_EQ(s.maximumValue(), 2.0f);
    EXPECT_EQ(s.value(), 2.0f);
}

TEST(Slider, ValueImagesStandAtTheEndsAndShortenTheTrack) {
    Harness h(View::make<Slider>(Rect(10, 10, 228, 31)));
    Slider& s = *h.control;
    auto square = [](double side, const gfx::Color& colour) {
        return Image::imageWithSize({side, side}, false, 1, [side, colour](gfx::Context& context) {
            context.setFillColor(colour);
            context.fillRect({0, 0, side, side});
        });
    };
    s.setMinimumValueImage(square(20, kStandardRed));
    s.setMaximumValueImage(square(12, gfx::Color::colorWithRed(0, 0, 1, 1)));
    const Rect b = s.bounds();
    EXPECT_EQ(s.minimumValueImageRectForBounds(b), Rect(0, 6, 20, 20)); // centred on the track's line
    EXPECT_EQ(s.maximumValueImageRectForBounds(b), Rect(216, 10, 12, 12));
    const Rect track = s.trackRectForBounds(b);
    EXPECT_EQ(track.minX(), 20 + Slider::kValueImageSpacing);
    EXPECT_EQ(track.maxX(), 216 - Slider::kValueImageSpacing);
    // The thumb runs along the shortened track only: at the minimum it no longer covers the left picture.
    s.setMinimumValue(0);
    s.setMaximumValue(1);
    s.setValue(0);
    EXPECT_EQ(s.thumbRectForBounds(b, track, 0).minX(), track.minX());
    EXPECT_EQ(s.thumbRectForBounds(b, track, 1).maxX(), track.maxX());

    auto image = renderView(s, 1);
    EXPECT_EQ(pixelAt(image, 5, 15), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(image, 222, 15), (Pixel{0, 0, 255, 255}));
    // Without pictures the track spans the whole width again.
    s.setMinimumValueImage(nullptr);
    s.setMaximumValueImage(nullptr);
    EXPECT_EQ(s.trackRectForBounds(b).width(), 228);
}

TEST(SegmentedControl, SelectsTheTappedSegmentOnceAndKeepsSelectionAcrossEdits) {
    auto control = std::make_shared<SegmentedControl>(std::vector<std::string>{"Auto", "On", "Off"});
    EXPECT_EQ(control->numberOfSegments(), 3u);
    EXPECT_EQ(control->selectedSegmentIndex(), SegmentedControl::kNoSegment);
    control->setFrame(Rect(0, 0, 150, 28));
    Harness h(control);
    TestDriver driver(h.window);

    driver.tap({75, 14});
    EXPECT_EQ(control->selectedSegmentIndex(), 1);
    driver.tap({80, 14});
    EXPECT_EQ(h.changes, 1); // the same segment again changes nothing
    control->setEnabled(false, 2);
    driver.tap({140, 14});
    EXPECT_EQ(control->selectedSegmentIndex(), 1);
    control->setSelectedSegmentIndex(0);
    EXPECT_EQ(h.changes, 1);

    control->insertSegmentWithTitle("First", 0, false);
    EXPECT_EQ(control->selectedSegmentIndex(), 1);
    control->removeSegmentAtIndex(1, false);
    EXPECT_EQ(control->selectedSegmentIndex(), SegmentedControl::kNoSegment);
    EXPECT_EQ(control->titleForSegmentAtIndex(0), "First");
    EXPECT_THROW(control->titleForSegmentAtIndex(3), fnd::Exception);
    EXPECT_THROW(control->setSelectedSegmentIndex(3), fnd::Exception);

    // Momentary: every tap sends, nothing stays selected.
    control->setMomentary(true);
    h.changes = 0;
    driver.tap({20, 14});
    driver.tap({20, 14});
    EXPECT_EQ(h.changes, 2);
    EXPECT_EQ(control->selectedSegmentIndex(), SegmentedControl::kNoSegment);
}

TEST(PageControl, TapsStepOnePageTowardsTheTappedSide) {
    Harness h(View::make<PageControl>(Rect(0, 0, 320, 37)));
    PageControl& p = *h.control;
    p.setNumberOfPages(3);
    EXPECT_EQ(p.sizeForNumberOfPages(3), (Size{39, 37})); // 3 dots of 7 with 2 gaps of 9
    TestDriver driver(h.window);
    driver.tap({300, 18});
    driver.tap({300, 18});
    driver.tap({300, 18}); // past the last page: nothing
    EXPECT_EQ(p.currentPage(), 2);
    EXPECT_EQ(h.changes, 2);
    driver.tap({10, 18});
    EXPECT_EQ(p.currentPage(), 1);
    p.setCurrentPage(9);
    EXPECT_EQ(p.currentPage(), 2);
    p.setNumberOfPages(1);
    EXPECT_EQ(p.currentPage(), 0);
    EXPECT_EQ(h.changes, 3);
}

TEST(ProgressView, ClampsAndFillsItsShareInTheTint) {
    auto view = View::make<ProgressView>(Rect(0, 0, 100, 2));
    view->setTintColor(kStandardRed);
    view->setProgress(1.5f);
    EXPECT_EQ(view->progress(), 1.0f);
    view->setProgress(0.25f, true);
    // The class-wide track colour applies to views without their own.
    ProgressView::appearance().setTrackTintColor(gfx::Color::colorWithRed(0, 0, 1, 1));
    auto image = renderView(*view, 1);
    ProgressView::appearance().setTrackTintColor(std::nullopt);
    EXPECT_EQ(pixelAt(image, 10, 1), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(image, 60, 1), (Pixel{0, 0, 255, 255}));
}

TEST(ActivityIndicatorView, ShowsOnlyWhileAnimatingAndTurnsWithTheClock) {
    auto clock = std::make_shared<fnd::ManualClock>();
    fnd::Clock::setShared(clock);
    ActivityIndicatorView spinner(ActivityIndicatorViewStyle::Gray);
    EXPECT_EQ(spinner.frame().size, (Size{20, 20}));
    EXPECT_EQ(ActivityIndicatorView(ActivityIndicatorViewStyle::WhiteLarge).frame().size, (Size{37, 37}));
    EXPECT_TRUE(spinner.isHidden());
    spinner.startAnimating();
    EXPECT_FALSE(spinner.isHidden());
    auto first = renderView(spinner, 1);
    clock->advance(1.0 / 12);
    auto next = renderView(spinner, 1);
    // The brightest spoke moved: the top spoke is fainter a step later.
    EXPECT_GT(pixelAt(first, 10, 3).a, pixelAt(next, 10, 3).a);
    spinner.stopAnimating();
    EXPECT_TRUE(spinner.isHidden());
    spinner.setHidesWhenStopped(false);
    EXPECT_FALSE(spinner.isHidden());
    fnd::Clock::setShared(nullptr);
}
