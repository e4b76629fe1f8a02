/*
 * Checks block-based alerts and action sheets, the edge sheet presentation, and helpers for bar
 * items, popovers, text, fonts and photo assets. The alert and edge sheet tests share a fixture
 * with a window, a root controller and a driver that sends touches and moves time. An edge sheet
 * is presented from the root and then tapped or dragged, with time advanced so that the transition
 * can end before its result is read. The helpers are tested without that window; those that need
 * an item's view get one by laying out a toolbar.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "MorvUI/UIAlertViewAdditions.h"
#include "MorvUI/UIBarButtonItemAdditions.h"
#include "MorvUI/UITextAdditions.h"
#include "MorvUI/VDEdgeSheetPresentation.h"
#include "ObjectAdditions.h"
#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;

namespace {

// Gives every test its own 320 x 568 window; the edge sheet sums rest on that size.
class KitWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = View::make<Window>(Rect(0, 0, 320, 568));
        driver = std::make_unique<TestDriver>(window);
        root = std::make_shared<ViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // Takes the root controller off while the driver still exists, so nothing is left in the
        // window when the driver goes.
        window->setRootViewController(nullptr);
        driver.reset();
    }

    std::shared_ptr<Window> window;
    std::unique_ptr<TestDriver> driver;
    ViewControllerRef root;
};

// ---- Block-based alerts and action sheets --------------------------------------------------------------------------

using BlockAlertTest = KitWindowTest;

TEST_F(BlockAlertTest, SheetReportsOneTapThenLetsItsDelegateGo) {
    auto sheet = View::make<ActionSheet>(std::string("Sheet"), nullptr, std::string("Cancel"), std::nullopt,
                                         std::vector<std::string>{"One", "Two"});
    std::vector<long> taps;
    EXPECT_EQ(ex_numberOfDisplayedActionSheets(), 0);
    EXPECT_EQ(ex_displayedActionSheet(), nullptr);
    // The block is wrapped in a delegate object that is attached to the sheet under "ex_delegate",
    // where the checks below look for it.
    ex_showInView(*sheet, root->view().get(), [&](long index) { taps.push_back(index); });
    EXPECT_EQ(ex_numberOfDisplayedActionSheets(), 1);
    EXPECT_EQ(ex_displayedActionSheet(), sheet.get());
    EXPECT_TRUE(ex_associatedObjectForKey(*sheet, "ex_delegate"));

    sheet->clickButtonAtIndex(1);
    EXPECT_EQ(taps, std::vector<long>{1});
    // One tap uses the wrapper up: the delegate and the attached object both go, so the block
    // cannot be called again through them.
    EXPECT_EQ(sheet->delegate(), nullptr);
    EXPECT_FALSE(ex_associatedObjectForKey(*sheet, "ex_delegate"));
    EXPECT_EQ(ex_numberOfDisplayedActionSheets(), 0);
}

TEST_F(BlockAlertTest, SheetSetUpRefusesADelegateOrAMissingHandler) {
    struct Recorder : ActionSheetDelegate {};
    auto own = std::make_shared<Recorder>();
    auto sheet = View::make<ActionSheet>(std::nullopt, own, std::string("Cancel"), std::nullopt);
    // All three ways of setting up a sheet have to refuse, because installing a handler would push
    // out the delegate the sheet already has.
    const std::vector<std::function<void()>> calls = {
        [&] { ex_setCompletionHandler(*sheet, [](long) {}); },
        [&] { ex_showInView(*sheet, root->view().get(), [](long) {}); },
        [&] { ex_showFromRect(*sheet, Rect(0, 0, 10, 10), root->view().get(), false, [](long) {}); },
    };
    for (const auto& call : calls) {
        try {
            call();
            // Records the failure without leaving the test, so the remaining calls are still
            // tried.
            ADD_FAILURE() << "a sheet with a delegate was accepted";
        } catch (const fnd::Exception& e) {
            // The reason states the condition that was found, not the one required: this sheet
            // does have a delegate.
            EXPECT_STREQ(e.what(), "self.delegate != nil");
            EXPECT_EQ(e.name(), fnd::kInternalInconsistencyException);
        }
    }
    // The refusal comes before anything is shown, so a caught exception leaves no sheet on screen.
    EXPECT_FALSE(sheet->isVisible());

    // Has no delegate, so the delegate check passes and the missing handler is what gets reported,
    // as an invalid argument and not as an inconsistency.
    auto bare = View::make<ActionSheet>(std::nullopt, nullptr, std::string("Cancel"), std::nullopt);
    try {
        ex_setCompletionHandler(*bare, nullptr);
        ADD_FAILURE() << "a missing handler was accepted";
    } catch (const fnd::Exception& e) {
        EXPECT_STREQ(e.what(), "handler == nil");
        EXPECT_EQ(e.name(), fnd::kInvalidArgumentException);
    }
}

TEST_F(BlockAlertTest, DismissAllUsesEachCancelIndexAndSearchesStopAtAMatch) {
    // One object records for both kinds; the overloads differ only in their first parameter, so
    // each kind fills its own list.
    struct DismissRecorder : ActionSheetDelegate, AlertViewDelegate {
        std::vector<long> sheetIndexes, alertIndexes;
        void didDismissWithButtonIndex(ActionSheet&, long index) override { sheetIndexes.push_back(index); }
        void didDismissWithButtonIndex(AlertView&, long index) override { alertIndexes.push_back(index); }
    };
    auto recorder = std::make_shared<DismissRecorder>();
    // A destructive button takes index 0 and moves Cancel to 1; the second sheet has none, so its
    // Cancel is 0. That is why dismissing all reports 1 and then 0.
    auto first = View::make<ActionSheet>(std::nullopt, recorder, std::string("Cancel"), std::string("Delete"));
    auto second = View::make<ActionSheet>(std::nullopt, recorder, std::string("Cancel"), std::nullopt);
    first->showInView(root->view().get());
    second->showInView(root->view().get());
    EXPECT_EQ(ex_numberOfDisplayedActionSheets(), 2);
    // A sheet nested in another is not counted: the search does not look inside a match.
    auto nested = View::make<ActionSheet>(std::nullopt, nullptr, std::nullopt, std::nullopt);
    first->addSubview(nested);
    EXPECT_EQ(ex_numberOfDisplayedActionSheets(), 2);
    // Given starting views, the search stays below them. The sheets are not placed under the
    // root's view, so it finds none there.
    EXPECT_EQ(ex_numberOfDisplayedActionSheets({root->view().get()}), 0);

    ex_dismissAllDisplayedActionSheets();
    EXPECT_EQ(recorder->sheetIndexes, (std::vector<long>{1, 0}));
    EXPECT_EQ(ex_numberOfDisplayedActionSheets(), 0);

    // Alerts: a nil block leaves the delegate in place; dismissal goes through the cancel button.
    auto alert = View::make<AlertView>(std::string("Alert"), std::nullopt, recorder, std::string("Cancel"),
                                       std::vector<std::string>{"OK"});
    ex_showWithCompletionHandler(*alert, nullptr);
    EXPECT_EQ(alert->delegate(), recorder);
    EXPECT_EQ(ex_numberOfDisplayedAlertViews(), 1);
    // Alerts and sheets are counted apart: the alert on screen does not add to the sheets.
    EXPECT_EQ(ex_numberOfDisplayedActionSheets(), 0);
    ex_dismissAllDisplayedAlertViews();
    EXPECT_EQ(recorder->alertIndexes, std::vector<long>{0});

    // With a block, the delegate is replaced and the tap reaches the block once.
    std::vector<long> taps;
    // An alert that already has a delegate is accepted here, where a sheet would throw; the
    // block's wrapper takes the delegate's place.
    ex_showWithCompletionHandler(*alert, [&](long index) { taps.push_back(index); });
    alert->clickButtonAtIndex(1);
    EXPECT_EQ(taps, std::vector<long>{1});
    // The earlier delegate is not put back after the tap.
    EXPECT_EQ(alert->delegate(), nullptr);
}

// ---- Edge sheets ---------------------------------------------------------------------------------------------------

class EdgeSheetTest : public KitWindowTest {
protected:
    void SetUp() override {
        KitWindowTest::SetUp();
        sheet = std::make_shared<ViewController>();
        // The width of 0 has no effect: the sheet spans the container's 320 points, and only the
        // height counts.
        sheet->setPreferredContentSize(Size(0, 200));
        // The transitioning delegate is consulted for the presentation controller only with the
        // custom style.
        sheet->setModalPresentationStyle(ModalPresentationStyle::Custom);
        delegate = std::make_shared<VDEdgeSheetTransitioningDelegate>();
        sheet->setTransitioningDelegate(delegate);
    }
    // Null unless the sheet is presented by the edge sheet controller. Several tests use the
    // result without a check, so they call this only while the sheet is up.
    VDEdgeSheetPresentationController* presentation() const {
        return dynamic_cast<VDEdgeSheetPresentationController*>(sheet->presentationController());
    }
    void present() {
        // The slide-in is over by 0.25 seconds, so 0.3 is enough for frames to be final.
        root->presentViewController(sheet, true);
        driver->advance(0.3);
    }
    // A drag on the sheet from its top by `distance` points over `duration` seconds, then a pause before release.
    void dragSheet(double distance, double duration, double restBeforeRelease) {
        // The sheet's top edge is at 568 - 200 = 368; 20 more puts the finger safely on the sheet.
        const double top = 568 - 200 + 20;
        std::vector<Point> path;
        // Eleven points in ten equal steps, with the first at the start and the last at the full
        // distance.
        for (int i = 0; i <= 10; ++i) {
            path.push_back(Point{160, top + distance * i / 10});
        }
        if (restBeforeRelease > 0) {
            // Still at the end point for a while: the release comes with no movement.
            for (int i = 0; i < 6; ++i) {
                path.push_back(path.back());
            }
        }
        driver->drag(path, duration + restBeforeRelease);
        // Long enough for either outcome to finish, dismissal or springing back.
        driver->advance(0.5);
    }

    ViewControllerRef sheet;
    std::shared_ptr<VDEdgeSheetTransitioningDelegate> delegate;
};

TEST_F(EdgeSheetTest, SlidesUpToTheBottomBandOverADimmedScreen) {
    // No time passes before the next two checks: the controller and the dimmed tint must be there
    // as soon as the presentation starts.
    root->presentViewController(sheet, true);
    ASSERT_NE(presentation(), nullptr);
    EXPECT_EQ(root->view()->tintAdjustmentMode(), TintAdjustmentMode::Dimmed);
    driver->advance(0.1);
    // The presentation layer gives the position while moving; the view's own frame may already
    // hold the end value.
    EXPECT_GT(sheet->view()->layer()->presentationLayer()->frame().y(), 368) << "still sliding";
    driver->advance(0.15);
    EXPECT_EQ(sheet->view()->frame(), Rect(0, 568 - 200, 320, 200));
    EXPECT_EQ(presentation()->dimmingView()->alpha(), 1.0);
    EXPECT_EQ(presentation()->dimmingView()->frame(), Rect(0, 0, 320, 568));
    ASSERT_TRUE(presentation()->tapRecognizer());
    ASSERT_TRUE(presentation()->panRecognizer());
    // Dragging is off until interactive dismissal is enabled, so by default only the tap
    // dismisses.
    EXPECT_FALSE(presentation()->panRecognizer()->isEnabled());

    // A taller sheet is not clamped: it starts above the container's top.
    sheet->setPreferredContentSize(Size(0, 600));
    // The bottom edge stays fixed, so the top is 568 - 600 = -32.
    EXPECT_EQ(presentation()->frameOfPresentedViewInContainerView(), Rect(0, -32, 320, 600));
}

TEST_F(EdgeSheetTest, TapInsideIsIgnoredAndTapAboveDismisses) {
    present();
    // Lands in the sheet's band from 368 to 568, whereas the tap at y 100 further down hits the
    // dimmed area.
    driver->tap(Point{160, 500});
    driver->advance(0.5);
    EXPECT_EQ(root->presentedViewController(), sheet.get());

    // The recognizers are fetched while the sheet is still up, because presentation() can no
    // longer be relied on after dismissal. Holding them shows that both were taken off their
    // views.
    auto* pc = presentation();
    auto tap = pc->tapRecognizer();
    auto pan = pc->panRecognizer();
    driver->tap(Point{160, 100});
    driver->advance(0.5);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(root->view()->tintAdjustmentMode(), TintAdjustmentMode::Normal) << "automatic again";
    EXPECT_EQ(tap->view(), nullptr);
    EXPECT_EQ(pan->view(), nullptr);
}

TEST_F(EdgeSheetTest, DragReleasedAtRestDismissesOnlyPastThirtyFourPoints) {
    struct Case {
        double distance, rest;
        bool dismissed;
    };
    // At rest, distance decides, with 34 as the limit between 30 and 60. The last row is short at
    // 20 points but is released while moving down, 20 points in 0.2 seconds, and the movement
    // alone dismisses.
    const Case cases[] = {
        {30, 0.3, false}, // at rest, short of the distance
        {60, 0.3, true},  // at rest, past it
        {20, 0, true},    // still moving down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        // The first row leaves the sheet up, so the second drags the same one; the second
        // dismisses it, and the third has to present again.
        if (!root->presentedViewController()) {
            present();
        }
        // Set in every round, since a fresh presentation starts with its pan recognizer disabled.
        presentation()->setInteractiveDismissalEnabled(true);
        EXPECT_TRUE(presentation()->panRecognizer()->isEnabled());
        dragSheet(c.distance, 0.2, c.rest);
        EXPECT_EQ(root->presentedViewController() == nullptr, c.dismissed);
        // The interactive transition must be dropped after a cancelled drag as well as a finished
        // one, or the next dismissal would find the old one.
        EXPECT_FALSE(delegate->interactiveTransition);
        if (!c.dismissed) {
            EXPECT_EQ(sheet->view()->frame(), Rect(0, 368, 320, 200)) << "a cancelled drag springs back";
            EXPECT_EQ(root->view()->tintAdjustmentMode(), TintAdjustmentMode::Dimmed);
            EXPECT_TRUE(presentation()->tapRecognizer()->view());
        }
    }
}

TEST_F(EdgeSheetTest, WithoutAnimationDimmingAppliesAtOnce) {
    // The clock is not advanced in this test, so dimming, tint and frame must all be final when
    // the call returns.
    root->presentViewController(sheet, false);
    ASSERT_NE(presentation(), nullptr);
    EXPECT_EQ(presentation()->dimmingView()->alpha(), 1.0);
    EXPECT_EQ(root->view()->tintAdjustmentMode(), TintAdjustmentMode::Dimmed);
    EXPECT_EQ(sheet->view()->frame(), Rect(0, 368, 320, 200));
}

TEST(EdgeSheetBarTest, SheetBarIsFlat) {
    auto content = std::make_shared<ViewController>();
    auto navigation = std::make_shared<NavigationController>(content);
    navigation->loadViewIfNeeded();
    // Takes the content controller and finds the bar through the navigation controller around it.
    vd_setEdgeSheetNavigationBarStyle(*content);
    NavigationBar& bar = navigation->navigationBar();
    const ImagePtr background = bar.backgroundImageForBarPosition(BarPosition::Any, BarMetrics::Default);
    ASSERT_TRUE(background);
    EXPECT_EQ(background->size(), Size(1, 1));
    // The same object, not just an equal image: repeated calls share one background.
    EXPECT_EQ(background, vd_edgeSheetNavigationBarBackgroundImage()) << "made once";
    EXPECT_EQ(bar.shadowImage(), vd_edgeSheetNavigationBarShadowImage());
    ASSERT_TRUE(bar.titleTextAttributes());
    EXPECT_EQ(bar.titleTextAttributes()->foregroundColor, gfx::Color::colorWithWhite(0, 1));
}

// ---- Bar items and popovers ----------------------------------------------------------------------------------------

ImagePtr squareImage(double side) {
    // The draw block is empty because only the image's size matters to the item test.
    return Image::imageWithSize(Size(side, side), false, 1, [](gfx::Context&) {});
}

TEST(BarItemAdditionsTest, PlainImageItemIsAButtonEightPointsWider) {
    int taps = 0;
    auto item = ex_plainBarButtonItemWithImage(squareImage(22), nullptr, [&](Control&, Event*) { ++taps; });
    auto button = std::dynamic_pointer_cast<Button>(item->customView());
    ASSERT_TRUE(button);
    // Only the width gets the extra 8 points, 22 + 8 = 30; the height stays that of the image.
    EXPECT_EQ(button->frame(), Rect(0, 0, 30, 22));
    EXPECT_EQ(button->autoresizingMask(), 45u);
    button->sendActionsForControlEvents(kControlEventTouchUpInside);
    EXPECT_EQ(taps, 1);

    auto space = ex_barButtonWithFixedWidth(12);
    EXPECT_EQ(space->systemItem(), BarButtonSystemItem::FixedSpace);
    EXPECT_EQ(space->width(), 12);
}

TEST(BarItemAdditionsTest, RecognizersByIdentifierNeedTheItemsView) {
    auto item = BarButtonItem::make(std::optional<std::string>("Undo"), BarButtonItemStyle::Plain);
    auto first = std::make_shared<TapGestureRecognizer>();
    ex_addGestureRecognizer(*item, first, "undoAll");
    // An item gets its view only once a bar lays it out. A recognizer added before that is not
    // remembered, so it has to be added again below.
    EXPECT_EQ(ex_gestureRecognizerForIdentifier(*item, std::string("undoAll")), nullptr) << "no view yet";

    auto toolbar = View::make<Toolbar>(Rect(0, 0, 320, 44));
    toolbar->setItems({item});
    // This pass creates the item's view.
    toolbar->layoutIfNeeded();
    ASSERT_TRUE(ex_contentView(*item));
    ex_addGestureRecognizer(*item, first, "undoAll");
    auto other = std::make_shared<TapGestureRecognizer>();
    ex_addGestureRecognizer(*item, other, "redoAll");
    auto second = std::make_shared<TapGestureRecognizer>();
    // Reusing an identifier replaces: the older recognizer leaves the view, while one under
    // another identifier stays.
    ex_addGestureRecognizer(*item, second, "undoAll");
    EXPECT_EQ(ex_gestureRecognizerForIdentifier(*item, std::string("undoAll")), second);
    EXPECT_EQ(ex_gestureRecognizerForIdentifier(*item, std::string("redoAll")), other);
    // Asking without an identifier finds nothing, even with recognizers attached.
    EXPECT_EQ(ex_gestureRecognizerForIdentifier(*item, std::nullopt), nullptr);
    EXPECT_EQ(first->view(), nullptr) << "the replaced recognizer left the view";
    ex_removeGestureRecognizerForIdentifier(*item, "redoAll");
    EXPECT_EQ(ex_gestureRecognizerForIdentifier(*item, std::string("redoAll")), nullptr);
}

TEST(BarItemAdditionsTest, PopoverAnchorsOnTheItemsViewInsetOrOnTheItem) {
    auto item = BarButtonItem::make(std::optional<std::string>("Share"), BarButtonItemStyle::Plain);
    auto content = std::make_shared<ViewController>();
    PopoverPresentationController popover(content, nullptr);

    ex_setBarButtonItem(popover, item);
    EXPECT_EQ(popover.barButtonItem(), item) << "without a view the item itself is the anchor";
    EXPECT_EQ(popover.sourceView(), nullptr);

    auto toolbar = View::make<Toolbar>(Rect(0, 0, 320, 44));
    toolbar->setItems({item});
    toolbar->layoutIfNeeded();
    ViewRef view = ex_contentView(*item);
    ASSERT_TRUE(view);
    // A new popover, so that the item anchor set on the first one cannot affect these checks.
    PopoverPresentationController anchored(content, nullptr);
    ex_setBarButtonItem(anchored, item);
    EXPECT_EQ(anchored.sourceView(), view.get());
    EXPECT_EQ(anchored.sourceRect(), view->bounds());

    ex_setBarButtonItem(anchored, item, EdgeInsets{4, 4, 4, 4});
    const Rect b = view->bounds();
    // Each inset of 4 moves its own edge inwards: the origin by 4, the width and height by 8.
    EXPECT_EQ(anchored.sourceRect(), Rect(b.x() + 4, b.y() + 4, b.width() - 8, b.height() - 8));
}

// ---- Text, fonts and assets ----------------------------------------------------------------------------------------

TEST(TextAdditionsTest, TextViewRangesRoundTripWithinTheText) {
    auto textView = View::make<TextView>(Rect(0, 0, 200, 100));
    // Five characters but six bytes in UTF-8, so offsets counted in bytes would wrongly accept the
    // range at 6 below.
    textView->setText("héllo");
    const auto range = ex_textRangeFromRange(*textView, Range{1, 3});
    ASSERT_TRUE(range);
    // A range holds start and length, a text range start and end: 1 and 3 become 1 and 4.
    EXPECT_EQ(*range, (MVTextRange{1, 4}));
    EXPECT_EQ(ex_rangeFromTextRange(*range), (Range{1, 3}));
    // An empty range right at the end is valid, as for a caret; 4 with length 2 ends at 6 and is
    // refused whole, not shortened.
    EXPECT_TRUE(ex_textRangeFromRange(*textView, Range{5, 0}));
    EXPECT_FALSE(ex_textRangeFromRange(*textView, Range{4, 2}));
    EXPECT_FALSE(ex_textRangeFromRange(*textView, Range{6, 0}));
}

TEST(TextAdditionsTest, FontsAndMeasurements) {
    FontRef bold = ex_fontWithName("DejaVu Sans", 15, MVFontTraitBold);
    // The assert stops the test if the font is not installed, before it is dereferenced.
    ASSERT_TRUE(bold);
    EXPECT_TRUE(bold->isBold());
    EXPECT_EQ(bold->pointSize(), 15);
    // An unknown name gives null and no substitute font, so callers have to check.
    EXPECT_EQ(ex_fontWithName("No Such Font", 15, 0), nullptr);

    const FontRef attenuated = ex_attenuatedBodyTextStyleFont();
    // The size comes from the headline style and the family from the body style.
    EXPECT_EQ(attenuated->pointSize(), Font::preferredFontForTextStyle(FontTextStyle::Headline)->pointSize());
    EXPECT_EQ(attenuated->familyName(), Font::preferredFontForTextStyle(FontTextStyle::Body)->familyName());

    TextAttributes small, large;
    small.font = Font::systemFontOfSize(12);
    large.font = Font::systemFontOfSize(24);
    EXPECT_GT(ex_lineHeightForTextWithAttributes(large), ex_lineHeightForTextWithAttributes(small));
    EXPECT_GT(ex_baselineForTextWithAttributes(large), ex_baselineForTextWithAttributes(small));
    // The baseline is an offset inside the line, so it has to stay below the full line height.
    EXPECT_LT(ex_baselineForTextWithAttributes(small), ex_lineHeightForTextWithAttributes(small));
    const AttributedString text("one two three four five six seven", small);
    // A size of 0, 0 sets no limit, so the text stays on fewer lines than in 60 points.
    EXPECT_GT(ex_usedRectForAttributedString(text, Size(60, 1000)).height(),
              ex_usedRectForAttributedString(text, Size(0, 0)).height())
        << "a narrow container wraps";
}

TEST(TextAdditionsTest, AssetsSortByDateEitherWay) {
    auto asset = [](std::string id, std::optional<double> seconds) {
        return std::make_shared<PhotoAsset>(std::move(id),
                                            seconds ? std::optional<fnd::Date>(fnd::Date(*seconds)) : std::nullopt);
    };
    // "b" and "b2" share the date 20, to show what happens with a tie.
    const std::vector<PhotoAssetRef> assets = {asset("b", 20), asset("a", 10), asset("c", 30), asset("b2", 20)};
    auto ids = [](const std::vector<PhotoAssetRef>& sorted) {
        std::vector<std::string> out;
        for (const auto& a : sorted) {
            out.push_back(a->identifier());
        }
        return out;
    };
    EXPECT_EQ(ids(ex_sortedAssetsByDateFromAssets(assets, true)), (std::vector<std::string>{"a", "b", "b2", "c"}));
    // Ties keep their input order in both directions, so descending is not the ascending list
    // reversed, which would put "b2" before "b".
    EXPECT_EQ(ids(ex_sortedAssetsByDateFromAssets(assets, false)), (std::vector<std::string>{"c", "b", "b2", "a"}));
}

} // namespace
