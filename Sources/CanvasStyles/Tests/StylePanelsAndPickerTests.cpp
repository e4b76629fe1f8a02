// The style settings panels (what they show and write, the contrast rule, the colour picker for custom colours,
// bad stored values), the style picker (strip, settings container, selection) and the picker screen end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "CanvasStylesTestCase.h"
#include "Foundation/Bundle.h"
#include "Foundation/Error.h"
#include "Foundation/UserDefaults.h"
#include "Graphics/Image.h"
#include "MorvUI/UIViewAdditions.h"
#include "UI/Label.h"
#include "UI/SegmentedControl.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDCanvas.h"
#include "VDCanvasStylePanels.h"
#include "VDCanvasStylePicker.h"
#include "VDCanvasStylePickerScreen.h"
#include "VDCanvasStyles.h"
#include "VDColorPickerController.h"

namespace {

namespace fs = std::filesystem;

// Tap points for the test driver are window coordinates. Converting the bounds to a null view
// gives them whatever the view is nested in, so this has to run after layout has placed the view.
ui::Point centreInWindow(const ui::View& view) {
    const ui::Rect r = view.convertRectToView(view.bounds(), nullptr);
    return {r.midX(), r.midY()};
}

// Puts a style's real panel into a live window, so that the tests can tap its swatches as a user
// would and then read the style's values. The picker tests further down derive from this fixture
// and rely on the window's 700-point width.
class StylePanelsTest : public CanvasStylesTestCase {
protected:
    // The host has to be the window's root before a test adds a panel to it: driver taps go
    // through the window and reach only views in its hierarchy.
    void SetUp() override {
        CanvasStylesTestCase::SetUp();
        window_->setRootViewController(host_);
        window_->makeKeyAndVisible();
    }

    // The style's panel for the size class, installed in the host as the picker installs it.
    template <typename Panel = VDCanvasStyleViewController>
    std::shared_ptr<Panel> install(VDCanvasStyle& style, std::uint64_t sizeClass = 0) {
        // A null panel, or one of another class than Panel, comes back as null and nothing is
        // installed. Callers check for that before they go on.
        auto panel = std::dynamic_pointer_cast<Panel>(style.settingsViewControllerForSizeClass(sizeClass));
        if (!panel) {
            return nullptr;
        }
        // The containment steps keep their usual order: child controller first, then its view, and
        // the parent notice last, because adding a child does not send that notice by itself.
        host_->addChildViewController(panel);
        host_->view()->addSubview(panel->view());
        // The panel keeps the size its layout gave it and only moves to y = 20. The layout pass
        // that follows settles the swatch frames, which tap turns into window points.
        panel->view()->setFrame(ui::Rect(0, 20, panel->view()->bounds().width(), panel->view()->bounds().height()));
        panel->didMoveToParentViewController(host_.get());
        window_->layoutIfNeeded();
        return panel;
    }
    // ASSERT_TRUE leaves only this helper. A missing outlet is recorded as a failure, but the
    // calling test runs on, so the value checks after the tap may fail as well.
    void tap(const VDCanvasStyleViewController& panel, const std::string& outlet) {
        auto view = panel.outlet(outlet);
        ASSERT_TRUE(view) << outlet;
        driver_.tap(centreInWindow(*view));
    }

    // The window must stay declared before the driver, which is built from it. Its size is part of
    // the tests: 700 is the widest width of size class 0, and a tap at (5, 595) has to land in the
    // bottom left corner.
    std::shared_ptr<ui::Window> window_ = std::make_shared<ui::Window>(ui::Rect(0, 0, 700, 600));
    std::shared_ptr<ui::ViewController> host_ = std::make_shared<ui::ViewController>();
    ui::TestDriver driver_{window_};
};

} // namespace

// ---- The default panel ----

TEST_F(StylePanelsTest, DefaultPanelKeepsInkAndBackgroundApart) {
    auto style = make<VDDefaultCanvasStyle>();
    auto panel = install(*style);
    ASSERT_TRUE(panel);
    struct Case {
        const char* what;
        // For both groups 0 is black and 1 is white. A background of 2 is transparent, and an ink
        // of 100 means the custom colour.
        std::uint64_t background, stroke; // before
        const char* tapped;
        std::uint64_t backgroundAfter, strokeAfter;
    };
    // The rule changes the value that was not tapped. In the first row the background is 0 and the
    // ink 1; tapping black ink writes ink 0, which equals the background, so the background
    // becomes 1. In the third row the tap writes background 0 over ink 0, and here the ink gives
    // way and becomes 1.
    const Case cases[] = {
        {"black ink on black turns the background white", 0, 1, "blackStrokeSwatch", 1, 0},
        {"white ink on white turns the background black", 1, 0, "whiteStrokeSwatch", 0, 1},
        {"a black background under black ink turns the ink white", 1, 0, "blackBackgroundSwatch", 0, 1},
        {"transparent never triggers the rule", 1, 0, "transparentBackgroundSwatch", 2, 0},
        {"custom never triggers the rule", 0, 1, "customStrokeSwatch", 0, 100},
    };
    for (const Case& c : cases) {
        // Each row starts from its own pair, written straight to the style. The panel is then
        // brought up to date, so that the tapped swatch is not judged against the selection the
        // row before left behind.
        style->setValue(vd_style::backgroundColorType, c.background);
        style->setValue(vd_style::strokeColorType, c.stroke);
        panel->updateUIForModelChange();
        tap(*panel, c.tapped);
        EXPECT_EQ(style->value(vd_style::backgroundColorType), c.backgroundAfter) << c.what;
        EXPECT_EQ(style->value(vd_style::strokeColorType), c.strokeAfter) << c.what;
        // Swatch keys are the stored numbers as decimal text, so background 1 is the swatch with
        // key "1". In the first two rows the ink is tapped and the background corrected, which
        // shows that a corrected value also reaches the matrix nobody touched.
        EXPECT_EQ(panel->matrix("backgroundMatrix")->keyForSelectedSwatch(), std::to_string(c.backgroundAfter))
            << c.what << ": the other group's ring moved";
    }
}

TEST_F(StylePanelsTest, CustomSwatchWritesOneHundredThenOpensThePickerWhosePickChangesOnlyTheIndex) {
    auto style = make<VDDefaultCanvasStyle>();
    // A known start index gives the picker something to preselect and makes the later change from
    // 5 to 9 visible.
    style->setValue(vd_style::strokeColorIndex, 5);
    auto panel = install(*style);
    ASSERT_TRUE(panel);
    // The custom swatch has two meanings for a tap. While another swatch is selected, the tap
    // selects it and writes type 100; once it is selected, a further tap opens the picker. That is
    // why the same outlet is tapped twice.
    tap(*panel, "customStrokeSwatch");
    EXPECT_EQ(style->value(vd_style::strokeColorType), 100u);
    EXPECT_EQ(host_->presentedViewController(), nullptr) << "the first tap only selects";

    tap(*panel, "customStrokeSwatch");
    driver_.advance(0.5);
    auto picker = panel->displayedColorPicker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(host_->presentedViewController(), picker.get());
    // The picker must get the very list the style indexes into. An index picked in any other list
    // would stand for a different colour once it is stored.
    EXPECT_EQ(picker->colors(), style->indexedColorsForStyleAccessorWithName("strokeColorIndex"));
    EXPECT_EQ(picker->selectedColorIndex(), 5);
    EXPECT_EQ(picker->popupLayoutMargins(), (ui::EdgeInsets{10, 10, 10, 10}));

    // The path is section 0, item 9. Item 9 differs from the preselected 5, so the stored index
    // has to change while the type stays at 100.
    auto cell = picker->collectionView()->cellForItemAtIndexPath({0, 9});
    ASSERT_TRUE(cell);
    driver_.tap(centreInWindow(*cell));
    // A pick stays on screen for a tenth of a second before the fade starts, so the wait has to
    // cover that pause and the fade before the picker counts as gone.
    driver_.advance(0.6);
    EXPECT_EQ(style->value(vd_style::strokeColorIndex), 9);
    EXPECT_EQ(style->value(vd_style::strokeColorType), 100u);
    EXPECT_EQ(panel->outlet<VDSwatchControl>("customStrokeSwatch")->swatchColor(),
              style->indexedColorsForStyleAccessorWithName("strokeColorIndex")[9]);
    EXPECT_EQ(host_->presentedViewController(), nullptr);

    // A size change closes a shown picker at once.
    tap(*panel, "customStrokeSwatch");
    // The swatch is still selected after the pick, so one tap was enough to open the picker again.
    driver_.advance(0.5);
    ASSERT_TRUE(panel->displayedColorPicker());
    // The transition coordinator is null here, so the panel has to close its picker without one to
    // animate along with. Only 0.05 seconds pass before the check, a tenth of the time allowed for
    // opening.
    panel->viewWillTransitionToSize({400, 300}, nullptr);
    driver_.advance(0.05);
    EXPECT_EQ(host_->presentedViewController(), nullptr);
}

TEST_F(StylePanelsTest, AStoredIndexOutsideTheListShowsNoColourAndOpensThePickerWithoutARing) {
    auto style = make<VDDefaultCanvasStyle>();
    // With type 100 stored beforehand the custom swatch starts out selected, so the single tap
    // below opens the picker instead of only selecting.
    style->setValue(vd_style::strokeColorType, 100);
    style->setValue(vd_style::strokeColorIndex, 99);
    auto panel = install(*style);
    auto custom = panel->outlet<VDSwatchControl>("customStrokeSwatch");
    // An index past the end has to give no colour at all, neither the nearest entry nor a read
    // outside the list.
    EXPECT_EQ(custom->swatchColor(), std::nullopt);
    tap(*panel, "customStrokeSwatch");
    driver_.advance(0.5);
    auto picker = panel->displayedColorPicker();
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->collectionView()->indexPathsForSelectedItems().empty());
    // This point is in the window's bottom left corner, away from the popup, so the picker closes
    // without a pick. The stored 99 must survive that: neither showing the picker nor closing it
    // may clamp or replace the index.
    driver_.tap({5, 595});
    driver_.advance(0.5);
    EXPECT_EQ(style->value(vd_style::strokeColorIndex), 99) << "nothing written";
}

TEST_F(StylePanelsTest, PanelsAreNamedTintedLabelledAndShowTheDefaultsAfterAReset) {
    auto style = make<VDDefaultCanvasStyle>();
    // Both panels belong to one style and sit at the same origin in the host, the wide one on top.
    // The test therefore only reads from them and sends no taps.
    auto compact = install(*style, 0);
    auto wide = install(*style, 1);
    EXPECT_EQ(compact->nibName(), "VDDefaultCanvasStyleViewController");
    EXPECT_EQ(wide->nibName(), "VDDefaultCanvasStyleViewController_iPad");
    EXPECT_GT(wide->view()->bounds().width(), compact->view()->bounds().width());
    EXPECT_EQ(compact->view()->tintColor(), gfx::Color::colorWithRed(0.098, 0.494, 0.984, 1));
    auto* label = dynamic_cast<ui::Label*>(ex_viewWithXibId(*compact->view(), std::string("strokecolor")));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "INK");
    EXPECT_TRUE(compact->outlet<VDSlider>("strokeWidthSlider")) << "every panel slider is a VDSlider";

    // These values differ from the defaults and are shown first, so the reset has something to
    // undo. After resetDefaults nobody calls updateUIForModelChange: both open panels have to
    // follow the reset by themselves and return to ink "0" and background "1".
    style->setValue(vd_style::strokeColorType, 1);
    style->setValue(vd_style::backgroundColorType, 0);
    style->setValue(vd_style::strokeWidth, 0.6);
    compact->updateUIForModelChange();
    wide->updateUIForModelChange();
    style->resetDefaults();
    for (const auto& panel : {compact, wide}) {
        EXPECT_EQ(panel->matrix("strokeColorMatrix")->keyForSelectedSwatch(), "0");
        EXPECT_EQ(panel->matrix("backgroundMatrix")->keyForSelectedSwatch(), "1");
        // The slider holds a float and the style a wider number, so the expected value is narrowed
        // first; otherwise a default that a float cannot hold exactly would not compare equal.
        EXPECT_EQ(panel->outlet<ui::Slider>("strokeWidthSlider")->value(), float(style->value(vd_style::strokeWidth)));
    }

    // A panel cannot exist without a style and a size class, so default construction must throw.
    // If it does not, FAIL ends the test here.
    try {
        VDCanvasStyleViewController bad;
        FAIL();
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.reason(), "Invalid initializer");
    }
    // A layout name nothing is registered under gives an empty panel.
    auto unnamed = std::make_shared<VDCanvasStyleViewController>(*style, 2);
    // Size class 2 has no layout for this style. The controller still hands out a view, 0 points
    // high, so code that takes a height from the panel needs no special case.
    EXPECT_EQ(unnamed->nibName(), std::nullopt);
    EXPECT_EQ(unnamed->view()->bounds().height(), 0);
}

// ---- The other panels ----

TEST_F(StylePanelsTest, PaperBlackboardAndPixelsPanelsWriteTheirOwnValues) {
    auto paper = make<VDPaperCanvasStyle>();
    auto paperPanel = install(*paper);
    // The swatch numbers and the texture names run crosswise: paper1Swatch stands for "paper2" and
    // paper2Swatch for "paper1". Since paper1Swatch is selected at the start, paper2Swatch is
    // tapped first, and both taps then change the selection.
    EXPECT_TRUE(paperPanel->outlet<VDSwatchControl>("paper1Swatch")->isSelected()) << "the default texture";
    tap(*paperPanel, "paper2Swatch");
    EXPECT_EQ(paper->value(vd_style::paperTextureName), "paper1");
    tap(*paperPanel, "paper1Swatch");
    EXPECT_EQ(paper->value(vd_style::paperTextureName), "paper2");
    tap(*paperPanel, "paperDecoration4Swatch");
    EXPECT_EQ(paper->value(vd_style::paperDecorationName), "ruledPaper");

    // Each further panel is added over the one before at the same origin. All taps on a panel
    // therefore have to come before the next install call.
    auto board = make<VDBlackboardCanvasStyle>();
    auto boardPanel = install(*board);
    // The two board swatches show their colour at 70 percent opacity, so their alpha is checked as
    // well as their presence.
    for (const char* outlet : {"backgroundBlackSwatch", "backgroundGreenSwatch"}) {
        const auto color = boardPanel->outlet<VDSwatchControl>(outlet)->swatchColor();
        ASSERT_TRUE(color) << outlet;
        EXPECT_DOUBLE_EQ(color->alpha(), 0.7) << outlet;
    }
    tap(*boardPanel, "backgroundGreenSwatch");
    EXPECT_EQ(board->value(vd_style::backgroundColorType), 1u);
    tap(*boardPanel, "backgroundBlackSwatch");
    EXPECT_EQ(board->value(vd_style::backgroundColorType), 0u);
    for (const char* outlet : {"boardTexture1Swatch", "boardTexture2Swatch"}) {
        const auto image = boardPanel->outlet<VDSwatchControl>(outlet)->imageView()->image();
        ASSERT_TRUE(image) << outlet;
        // The remainder is 0 only for whole even sizes: 14 passes, 13 and 14.5 do not. These are
        // the sizes evenTextImageSize rounds up to.
        EXPECT_EQ(std::fmod(image->size().width, 2), 0) << outlet;
        EXPECT_EQ(std::fmod(image->size().height, 2), 0) << outlet;
    }

    auto pixels = make<VDPixelsCanvasStyle>();
    auto pixelsPanel = install(*pixels);
    // The matrix is wired by key and the outlets by name, and both routes must lead to the same
    // control. The number in a name is not the key in general: strokeColor2Swatch, tapped below,
    // writes 0.
    EXPECT_EQ(pixelsPanel->matrix("strokeColorMatrix")->swatchForKey("1"),
              pixelsPanel->outlet<VDSwatchControl>("strokeColor1Swatch"));
    EXPECT_EQ(pixelsPanel->matrix("backgroundColorMatrix")->swatchForKey("1"),
              pixelsPanel->outlet<VDSwatchControl>("backgroundColor1Swatch"));
    auto segment = pixelsPanel->outlet<ui::SegmentedControl>("pixellateScaleSegment");
    EXPECT_EQ(segment->numberOfSegments(), 5u);
    EXPECT_EQ(segment->selectedSegmentIndex(), 3) << "the default factor";
    const ui::Point middle = centreInWindow(*segment);
    // With five equal segments each takes a fifth of the width. The middle plus 0.4 of the width
    // lies at 0.9, the centre of the last segment, index 4, which writes the factor 4.
    driver_.tap({middle.x + segment->bounds().width() * 0.4, middle.y});
    EXPECT_EQ(pixels->value(vd_style::pixellateScaleFactor), 4u);
    // A stored factor no segment stands for selects none and is kept.
    pixels->setValue(vd_style::pixellateScaleFactor, 9);
    pixelsPanel->updateUIForModelChange();
    // An index of -1 means that no segment is selected. Clearing the selection must not count as a
    // choice by the user, or merely opening the panel would overwrite the stored 9.
    EXPECT_EQ(segment->selectedSegmentIndex(), -1);
    EXPECT_EQ(pixels->value(vd_style::pixellateScaleFactor), 9u);
    // The contrast rule holds here too.
    pixels->setValue(vd_style::backgroundColorType, 0);
    pixels->setValue(vd_style::strokeColorType, 1);
    pixelsPanel->updateUIForModelChange();
    // The tap writes ink 0 while the background is 0, so the rule moves the background to 1.
    tap(*pixelsPanel, "strokeColor2Swatch");
    EXPECT_EQ(pixels->value(vd_style::strokeColorType), 0u);
    EXPECT_EQ(pixels->value(vd_style::backgroundColorType), 1u);
}

TEST_F(StylePanelsTest, ZindraSwatchesArePiesOfTheLayerSetsColours) {
    const VDTemplateRef t = VDCanvas::templateForZindra();
    t->setActiveLayerSetName("zindraB");
    // The layer set has to be active before the layers are read, since the colours are taken from
    // the template's current layers. Layers 4 to 7 become found[0] to found[3]; std::get throws if
    // one of them holds something other than a colour.
    std::vector<gfx::Color> found;
    for (std::size_t i = 4; i < 8; ++i) {
        found.push_back(std::get<gfx::Color>(*(*t->layers())[i]->valueForParameterKey("backgroundColor")));
    }
    const auto colors = vd_zindraStrokeColorsForLayerSet("zindraB");
    // The stroke colours come back swapped in pairs: layer 5 before layer 4, then layer 7 before
    // layer 6. The pie below is drawn in this order, so a change here moves colours between the
    // wedges.
    EXPECT_EQ(colors, (std::vector<gfx::Color>{found[1], found[0], found[3], found[2]}));

    auto image = vd_swatchImageForQuadraticColors(colors, {40, 40});
    ASSERT_TRUE(image);
    const gfx::ImageRef pixels = image->image()->CGImage();
    ASSERT_TRUE(pixels);
    // One side length serves as width, height and row length, so the swatch has to be square and
    // its rows tightly packed. Sampling at fractions of it makes the checks independent of how
    // many pixels stand for a point.
    const std::size_t s = pixels->width();
    const std::vector<std::uint8_t> rgba = pixels->rgbaPixels();
    auto pixelNear = [&](double fx, double fy, const gfx::Color& c) {
        // Four bytes make a pixel. With a side of 80, the sample at (0.75, 0.25) is column 60 of
        // row 20 and starts at byte 4 * (20 * 80 + 60) = 6640.
        const std::uint8_t* p = rgba.data() + 4 * (std::size_t(fy * s) * s + std::size_t(fx * s));
        double r = 0, g = 0, b = 0, a = 0;
        c.getRed(&r, &g, &b, &a);
        EXPECT_NEAR(p[0], r * 255, 3) << fx << "," << fy;
        EXPECT_NEAR(p[1], g * 255, 3) << fx << "," << fy;
    };
    // Each sample lies in the middle of a quadrant, far from the edges where two wedges blend. The
    // wedges run clockwise: lower right, lower left, upper left, upper right.
    pixelNear(0.75, 0.75, colors[0]); // wedge 0 is the lower right
    pixelNear(0.25, 0.75, colors[1]);
    pixelNear(0.25, 0.25, colors[2]);
    pixelNear(0.75, 0.25, colors[3]);

    auto style = make<VDZindraCanvasStyle>();
    auto panel = install(*style);
    tap(*panel, "style2Swatch");
    EXPECT_EQ(style->value(vd_style::styleName), "zindraB");
}

TEST_F(StylePanelsTest, ANonFiniteSliderValueShowsTheDefaultAndWritesNothing) {
    // The bad value goes into the defaults before the style is made, as if an earlier run had left
    // it there.
    defaults_->setObject("canvasStyle-blackboard-dustIntensity", fnd::Value(std::numeric_limits<double>::quiet_NaN()));
    auto board = make<VDBlackboardCanvasStyle>();
    auto panel = install(*board);
    auto slider = panel->outlet<VDSlider>("dustSlider");
    EXPECT_EQ(slider->value(), 0.5f);
    // Showing the default must not repair the stored value. The check needs isnan because NaN
    // compares unequal to everything, itself included.
    EXPECT_TRUE(std::isnan(defaults_->objectForKey("canvasStyle-blackboard-dustIntensity").doubleValue()));
    slider->setValue(std::numeric_limits<float>::quiet_NaN());
    // A drag cannot produce NaN, so the value is set in code and the slider's action is called by
    // its name.
    panel->performAction("dustSliderAction:", *slider);
    EXPECT_TRUE(std::isnan(defaults_->objectForKey("canvasStyle-blackboard-dustIntensity").doubleValue()))
        << "a slider never writes a value that is not a number";
}

// ---- The picker ----

namespace {

// Keeps one entry per delegate call, so a test sees which style was reported and also that it was
// reported exactly once, or not at all.
struct Counting : VDCanvasStylePickerDelegate {
    std::vector<std::string> picked;
    void canvasStylePickerDidSelectCanvasStyle(VDCanvasStylePicker&, const VDCanvasStyleRef& s) override {
        picked.push_back(s->className());
    }
};

} // namespace

// Adds a complete picker with the offered styles to the panel fixture. The picker sits in the
// host's view, which is how its settings panel ends up as a child of the host controller.
class StylePickerTest : public StylePanelsTest {
protected:
    void SetUp() override {
        StylePanelsTest::SetUp();
        // The styles keep the order in which they are offered, and the tests address them by
        // index: 1 is the blackboard, and index 6 is used too. Reordering or shortening the
        // offered list breaks them.
        for (const std::string& name : VDCanvasStyle::offeredStyleClassNames()) {
            styles_.push_back(VDCanvasStyle::styleWithClassName(name, *defaults_));
        }
        // A width of exactly 700 still belongs to size class 0; one point more switches to the
        // wide panels.
        picker_ = VDCanvasStylePicker::picker(ui::Rect(0, 300, 700, 101));
        host_->view()->addSubview(picker_);
        picker_->setCanvasStyles(styles_);
        picker_->setDelegate(&counting_);
        window_->layoutIfNeeded();
    }
    std::vector<VDCanvasStyleRef> styles_;
    std::shared_ptr<VDCanvasStylePicker> picker_;
    Counting counting_;
};

TEST_F(StylePickerTest, ATapSelectsTheStyleOnceAndTheStripShrinksWhenSettingsOpen) {
    auto cell = driver_.findViewByAccessibilityIdentifier("blackboard");
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->frame().size, (ui::Size{94, 100}));
    driver_.tap(centreInWindow(*cell));
    EXPECT_EQ(counting_.picked, (std::vector<std::string>{"VDBlackboardCanvasStyle"}));
    EXPECT_EQ(picker_->selectedCanvasStyle(), styles_[1]);
    EXPECT_EQ(picker_->collectionView()->indexPathsForSelectedItems(), (std::vector<ui::IndexPath>{{0, 1}}));
    EXPECT_EQ(picker_->settingsContentViewControllerInViewHierarchy(), nullptr) << "closed: nothing installed";

    EXPECT_EQ(picker_->stripHeight(), 100);
    picker_->setSettingsVisible(true);
    EXPECT_EQ(picker_->stripHeight(), 37);
    auto panel = picker_->settingsContentViewControllerInViewHierarchy();
    ASSERT_TRUE(panel);
    // Comparing the pointers shows that a style hands out the same controller each time it is
    // asked for a size class, so the installed panel and the one fetched here are one object.
    EXPECT_EQ(panel.get(), styles_[1]->settingsViewControllerForSizeClass(0).get()) << "700 points: size class 0";
    EXPECT_EQ(panel->parentViewController(), host_.get());
    EXPECT_EQ(picker_->containerHeight(), panel->view()->bounds().height());
    EXPECT_EQ(picker_->settingsSeparatorView()->alpha(), 1);

    // The settings are open already, so this request changes nothing. The completion still has to
    // run, once, with true and before the call returns, while the block meant to run along with an
    // animation must stay unused.
    bool ranWith = false;
    int runs = 0;
    picker_->setSettingsVisible(
        true, true, [&] { ADD_FAILURE() << "no animation"; },
        [&](bool f) {
            ranWith = f;
            ++runs;
        });
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(ranWith);

    // Wider than 700 points: the panel of size class 1 replaces it at the next layout.
    picker_->setFrame(ui::Rect(0, 300, 701, picker_->preferredHeight()));
    // The new width alone does not swap the panel; the swap happens in this layout pass. At 701
    // points the size class is 1.
    picker_->layoutIfNeeded();
    EXPECT_EQ(picker_->settingsContentViewControllerInViewHierarchy()->sizeClass(), 1u);
}

TEST_F(StylePickerTest, ASelectionWhileClosedWaitsForTheSettingsAndTheSameListKeepsIt) {
    // Two selections in a row while the settings are closed: only the panel of the last one may be
    // left waiting, and neither is installed yet.
    picker_->selectCanvasStyle(styles_[0], false, ui::kCollectionViewScrollPositionNone);
    picker_->selectCanvasStyle(styles_[4], false, ui::kCollectionViewScrollPositionNone);
    EXPECT_EQ(picker_->settingsContentViewController(), styles_[4]->settingsViewControllerForSizeClass(0));
    EXPECT_EQ(picker_->settingsContentViewControllerInViewHierarchy(), nullptr);
    EXPECT_TRUE(counting_.picked.empty()) << "selecting from code tells no one";

    picker_->setCanvasStyles(styles_);
    EXPECT_EQ(picker_->selectedCanvasStyle(), styles_[4]);
    // The new list lacks the selected style, so the selection is dropped instead of moving to a
    // neighbour.
    picker_->setCanvasStyles({styles_[0], styles_[1]});
    EXPECT_EQ(picker_->selectedCanvasStyle(), nullptr);
    window_->layoutIfNeeded();
    const auto inset = picker_->collectionViewLayoutInsetForSectionAtIndex(
        *picker_->collectionView(), *picker_->collectionView()->collectionViewLayout(), 0);
    // Two cells of 94 points and 1 point more leave 511 of the 700 points. Half of that is 255.5,
    // floored to 255, which centres the short strip on a whole point.
    EXPECT_EQ(inset->left, std::floor((700 - 2 * 94 - 1) / 2.0));

    // A style without a picture: its name on grey; its panel is empty and 0 points high.
    auto debug = make<VDDebugCanvasStyle>();
    picker_->setCanvasStyles({styles_[0], debug});
    window_->layoutIfNeeded();
    auto cell = std::dynamic_pointer_cast<VDCanvasStyleCell>(driver_.findViewByAccessibilityIdentifier("debug"));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->imageView()->image(), nullptr);
    EXPECT_EQ(cell->imageView()->backgroundColor(), gfx::Color::colorWithWhite(0.5, 1));
    EXPECT_EQ(cell->titleLabel()->text(), "Debug");
    EXPECT_EQ(debug->settingsViewControllerForSizeClass(0)->view()->bounds().height(), 0);

    // A style the strip does not hold: selected with its panel, but no cell.
    picker_->selectCanvasStyle(styles_[6], false, ui::kCollectionViewScrollPositionNone);
    EXPECT_EQ(picker_->selectedCanvasStyle(), styles_[6]);
    EXPECT_EQ(picker_->settingsContentViewController(), styles_[6]->settingsViewControllerForSizeClass(0));
    // The selected style and the strip's selected cell are separate states. A style outside the
    // list sets the first and must leave the second empty, since there is no index path to select.
    EXPECT_TRUE(picker_->collectionView()->indexPathsForSelectedItems().empty());
}

TEST_F(StylePickerTest, OpeningAnimatesWithASpringOfFortyFiveHundredths) {
    // A style is selected first so that there is a panel to open.
    picker_->selectCanvasStyle(styles_[0], false, ui::kCollectionViewScrollPositionNone);
    std::vector<bool> finished;
    int alongside = 0;
    picker_->setSettingsVisible(
        true, true, [&] { ++alongside; }, [&](bool f) { finished.push_back(f); });
    EXPECT_TRUE(picker_->settingsVisible()) << "the state changes at once";
    // At 0.3 seconds the spring of 0.45 seconds is still running, and the block alongside has
    // already run. The next step reaches 0.6 seconds, past the end, and the completion must have
    // come exactly once with true.
    driver_.advance(0.3);
    EXPECT_TRUE(finished.empty());
    EXPECT_EQ(alongside, 1);
    driver_.advance(0.3);
    EXPECT_EQ(finished, (std::vector<bool>{true}));
    EXPECT_EQ(picker_->stripHeight(), 37);
    EXPECT_FALSE(picker_->settingsContainerView()->isHidden());
}

// ---- End to end ----

namespace {

// A white page of 160 by 128 pixels with a black block 80 wide and 48 high, from (24, 24) up to
// but not including (104, 72). It gives the renderer both ink and background to work on.
VDCanvasRef smallPage() {
    std::vector<std::uint8_t> pixels(160 * 128, 255);
    for (std::size_t y = 24; y < 72; ++y) {
        for (std::size_t x = 24; x < 104; ++x) {
            pixels[y * 160 + x] = 0;
        }
    }
    auto canvas = VDCanvas::create();
    fnd::Error error;
    if (!canvas->prepareWithInputImage(gfx::makeGrayImage(160, 128, pixels), {}, &error)) {
        // The function returns a value, so a fatal gtest assertion cannot be used in it. The
        // exception ends the calling test and carries the reason into its report.
        throw std::runtime_error("preparation failed: " + error.description());
    }
    return canvas;
}

// A missing image or another size counts as a difference. Otherwise rows are compared one at a
// time over width * 4 bytes, so whatever padding follows the pixels of a row has no say.
bool imagesDiffer(const gfx::ImageRef& a, const gfx::ImageRef& b) {
    if (!a || !b || a->width() != b->width() || a->height() != b->height()) {
        return true;
    }
    for (std::size_t y = 0; y < a->height(); ++y) {
        if (std::memcmp(a->row(y), b->row(y), a->width() * 4) != 0) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST_F(StylePanelsTest, DraggingTheDustSliderStoresTheValueAndRedrawsThePage) {
    std::vector<VDCanvasStyleRef> styles;
    for (const std::string& name : VDCanvasStyle::offeredStyleClassNames()) {
        styles.push_back(VDCanvasStyle::styleWithClassName(name, *defaults_));
    }
    auto screen = std::make_shared<VDCanvasStylePickerScreen>(smallPage(), styles, styles[0], 1.0, *defaults_);
    window_->setRootViewController(screen);
    // Key presses go to the first responder, so the screen must be one before Tab is sent below.
    window_->setFirstResponder(screen.get());
    driver_.advance(0.1);
    auto cell = driver_.findViewByAccessibilityIdentifier("blackboard");
    ASSERT_TRUE(cell);
    driver_.tap(centreInWindow(*cell));
    EXPECT_EQ(screen->selectedStyle(), styles[1]);
    // Choosing a style also stores its class name.
    EXPECT_EQ(defaults_->objectForKey("selectedCanvasStyle"), fnd::Value("VDBlackboardCanvasStyle"));

    // Tab opens the settings. The wait is longer than the opening spring, so the slider stands
    // still when its position is measured.
    driver_.pressKey("Tab");
    driver_.advance(0.6);
    ASSERT_TRUE(screen->picker()->settingsVisible());
    auto slider = std::dynamic_pointer_cast<VDSlider>(driver_.findViewByAccessibilityIdentifier("dustSlider"));
    ASSERT_TRUE(slider);
    // The image and the render count are taken after the style change and the opening, so a higher
    // count can only come from what follows.
    const gfx::ImageRef before = screen->pageView()->image()->image()->CGImage();
    const std::size_t renders = screen->renderCount();
    const ui::Rect track = slider->convertRectToView(slider->bounds(), nullptr);
    // A drag moves the value only if it starts on the thumb, so the thumb's rectangle is worked
    // out from the current value and converted to window coordinates.
    const ui::Rect thumb = slider->convertRectToView(
        slider->thumbRectForBounds(slider->bounds(), slider->trackRectForBounds(slider->bounds()), slider->value()),
        nullptr);
    // The path starts at the thumb's centre, takes a short step to get the drag going, and ends at
    // the right end of the slider. The value should then be close to its maximum; the check asks
    // for 0.9 because the thumb's centre may stop short of the end.
    driver_.drag({{thumb.midX(), thumb.midY()}, {thumb.midX() + 20, thumb.midY()}, {track.maxX(), thumb.midY()}});
    driver_.advance(0.1);
    EXPECT_GT(slider->value(), 0.9f);
    EXPECT_GT(screen->renderCount(), renders);
    const fnd::Value stored = defaults_->objectForKey("canvasStyle-blackboard-dustIntensity");
    ASSERT_FALSE(stored.isNull());
    EXPECT_NEAR(stored.doubleValue(), slider->value(), 1e-6);
    EXPECT_TRUE(imagesDiffer(before, screen->pageView()->image()->image()->CGImage())) << "the page changed";
    // A newly made style reports the dragged value, so it was really stored and does not live only
    // in the style on screen.
    EXPECT_NEAR(make<VDBlackboardCanvasStyle>()->value(vd_style::dustIntensity), slider->value(), 1e-6) << "read back";
}
