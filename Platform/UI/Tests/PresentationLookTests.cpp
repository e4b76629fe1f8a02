/*
 * Checks the look of alerts, popovers, form sheets, action sheets and segmented controls by
 * combining frames and state with single pixels of a rendered window. Most tests present something
 * over a shared fixture, a 768 by 1024 window with a mid-grey root view, and convert view frames
 * to window coordinates to find the points to sample. The fixture keeps its first render, so a
 * test must bring the screen into its final state before it reads the first pixel. The last test
 * also replaces the current device for a while and has to put it back.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Foundation/Device.h"
#include "UI/AlertController.h"
#include "UI/AlertView.h"
#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"
#include "UI/Renderer.h"
#include "UI/SegmentedControl.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;

namespace {

// A tablet window over a light grey screen, with its driver.
struct TabletScreen {
    std::shared_ptr<Window> window = View::make<Window>(Rect(0, 0, 768, 1024));
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
    std::unique_ptr<TestDriver> driver;
    TabletScreen() {
        driver = std::make_unique<TestDriver>(window);
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        root->view()->setBackgroundColor(gfx::Color::colorWithWhite(0.5, 1));
    }
    // The driver was built from the window, so it is released before the window's content is taken
    // away.
    ~TabletScreen() {
        driver.reset();
        window->setRootViewController(nullptr);
    }
    // The pixel at a window point of the last render (rendering first when there is none).
    Pixel at(Point p) {
        // The image is kept between calls, so later changes on screen do not show here until
        // render() is called again.
        if (!image) {
            render();
        }
        // Turns points into pixels. With an image 1536 pixels wide over 768 points the scale is 2,
        // and the point (100.25, 50) reads pixel (200, 100), as fractions are cut off. The point
        // must lie inside the window, since the indexes are unsigned.
        const double scale = double(image->width()) / window->bounds().width();
        return pixelAt(image, std::size_t(p.x * scale), std::size_t(p.y * scale));
    }
    // Replaces the kept image; needed when the screen has changed after an earlier read.
    void render() { image = driver->render(); }
    gfx::ImageRef image;
};

// A null target view stands for the window's coordinates, which is what the pixel reads expect.
Rect inWindow(const View& v) {
    return v.convertRectToView(v.bounds(), nullptr);
}

} // namespace

TEST(AlertLook, FieldsSitInABorderedBoxAndHairlinesSeparateTheMessageAndTheButtons) {
    TabletScreen s;
    auto alert =
        AlertController::alertControllerWithTitle("Sign In", "Your name and password", AlertControllerStyle::Alert);
    alert->addTextFieldWithConfigurationHandler([](TextField& f) { f.setPlaceholder("Name"); });
    alert->addTextFieldWithConfigurationHandler([](TextField& f) { f.setPlaceholder("Password"); });
    alert->addAction(AlertAction::actionWithTitle("Sign In", AlertActionStyle::Default, nullptr));
    alert->addAction(AlertAction::actionWithTitle("Cancel", AlertActionStyle::Cancel, nullptr));
    s.root->presentViewController(alert, true);
    // Gives the animated presentation time to end, so that frames and pixels are those of the
    // resting alert.
    s.driver->advance(1);
    EXPECT_TRUE(alert->textFields()[0]->isFirstResponder()) << "ready for typing into the first field";

    // Two actions stand side by side, cancel on the left; what the fields are asked for (the default) is bold.
    auto signIn = alert->buttonForAction(alert->actions()[0].get());
    auto cancel = alert->buttonForAction(alert->actions()[1].get());
    // actions() keeps the order of adding, so index 0 is Sign In and index 1 is Cancel, although
    // Cancel is laid out on the left.
    const Rect signInRect = inWindow(*signIn), cancelRect = inWindow(*cancel);
    EXPECT_LT(cancelRect.maxX(), signInRect.midX());
    EXPECT_EQ(cancelRect.minY(), signInRect.minY());
    EXPECT_FALSE(cancel->titleLabel()->font()->isBold());
    EXPECT_TRUE(signIn->titleLabel()->font()->isBold());

    const Rect name = inWindow(*alert->textFields()[0]), password = inWindow(*alert->textFields()[1]);
    const Rect plate = inWindow(*alert->view());
    // The box: white inside the fields, a grey border left of them and a hairline between them.
    const Pixel inside = s.at({name.midX(), name.minY() + 3});
    EXPECT_EQ(inside, (Pixel{255, 255, 255, 255}));
    Pixel border{};
    // The border's exact place is left open: the scan goes in half-point steps from 14 points
    // inside the plate up to the fields and keeps a dark pixel if it meets one. The pixel starts
    // out as all zeros, so an alpha of 0 afterwards means that none was found.
    for (double x = plate.minX() + 14; x < name.minX(); x += 0.5) {
        const Pixel p = s.at({x, name.midY()});
        if (p.r < 200) {
            border = p;
        }
    }
    EXPECT_GT(border.a, 0) << "a border left of the fields";
    // A quarter of a point above the second field falls into the last pixel row before it. At
    // scale 2, with the field at y 100, 99.75 becomes row 199.
    EXPECT_LT(s.at({name.midX(), password.minY() - 0.25}).r, 200) << "a hairline between the fields";
    // Between the fields and the buttons: a hairline across the plate, a light plate just above and below it.
    const double line = cancelRect.minY();
    // Sampled 60 points left of the centre to stay clear of the vertical hairline between the two
    // buttons. The limits leave a gap, below 220 for the line and above 240 for the plate, so a
    // faint difference in shade does not pass as a hairline.
    EXPECT_LT(s.at({plate.midX() - 60, line + 0.25}).r, 220);
    EXPECT_GT(s.at({plate.midX() - 60, line - 3}).r, 240);
    EXPECT_GT(s.at({plate.midX() - 60, line + 3}).r, 240);
    // Twenty points down is well past the horizontal hairline, so a dark pixel here has to belong
    // to the vertical one.
    EXPECT_LT(s.at({plate.minX() + plate.width() / 2 + 0.25, line + 20}).r, 220) << "a hairline between the buttons";
    alert->dismissViewControllerAnimated(false);

    // Three actions make rows with cancel last.
    auto rows = AlertController::alertControllerWithTitle("T", std::nullopt, AlertControllerStyle::Alert);
    // Cancel is added first on purpose: its place at the bottom then has to come from its style
    // and not from the order of adding.
    rows->addAction(AlertAction::actionWithTitle("Cancel", AlertActionStyle::Cancel, nullptr));
    rows->addAction(AlertAction::actionWithTitle("One", AlertActionStyle::Default, nullptr));
    rows->addAction(AlertAction::actionWithTitle("Two", AlertActionStyle::Default, nullptr));
    // This alert is never presented, so its view is loaded and laid out by hand before the frames
    // are read.
    rows->loadViewIfNeeded();
    rows->view()->layoutIfNeeded();
    const Rect c = rows->buttonForAction(rows->actions()[0].get())->frame();
    EXPECT_GT(c.minY(), rows->buttonForAction(rows->actions()[2].get())->frame().minY());
    // The full alert width shows that the button has a row to itself instead of half of one.
    EXPECT_EQ(c.width(), AlertController::kAlertWidth);
}

TEST(AlertLook, ATabletSheetIsAPopoverWithAnArrowNoEmptyBandAndNoCancelRow) {
    TabletScreen s;
    auto anchor = View::make(Rect(600, 100, 80, 30));
    s.root->view()->addSubview(anchor);
    auto sheet =
        AlertController::alertControllerWithTitle(std::nullopt, std::nullopt, AlertControllerStyle::ActionSheet);
    std::vector<std::string> ran;
    for (auto [title, style] : {std::pair{"Copy", AlertActionStyle::Default},
                                {"Cancel", AlertActionStyle::Cancel},
                                {"Delete", AlertActionStyle::Destructive}}) {
        // Each handler notes its title, so the list shows which actions ran and how many times.
        sheet->addAction(
            AlertAction::actionWithTitle(title, style, [&](AlertAction& a) { ran.push_back(*a.title()); }));
    }
    // Held here: the sheet lets go of its presentation controller once dismissed, and the last check reads it.
    auto popover = std::static_pointer_cast<PopoverPresentationController>(
        sheet->popoverPresentationController()->shared_from_this());
    popover->setSourceView(anchor);
    // The rectangle is in the source view's own coordinates, hence its bounds and not its frame.
    popover->setSourceRect(anchor->bounds());
    s.root->presentViewController(sheet, true);
    s.driver->advance(1);

    // The first button starts at the top; cancel has no row; the two others fill the popover.
    auto copy = sheet->buttonForAction(sheet->actions()[0].get());
    EXPECT_EQ(copy->frame().minY(), 0);
    EXPECT_TRUE(sheet->buttonForAction(sheet->actions()[1].get())->isHidden());
    // Three actions less the cancel one leave two rows, and with neither title nor message nothing
    // is added above them.
    EXPECT_EQ(sheet->preferredContentSize().height, 2 * AlertController::kButtonHeight);
    EXPECT_EQ(popover->arrowDirection(), kPopoverArrowDirectionUp);
    // The arrow reaches from the popover up to the anchor's bottom edge, drawn in the popover's white.
    const Point tip = popover->arrowTipInContainer();
    // The anchor covers x 600 to 680 and y 100 to 130, so the tip is expected at (640, 130).
    EXPECT_DOUBLE_EQ(tip.y, inWindow(*anchor).maxY());
    EXPECT_DOUBLE_EQ(tip.x, inWindow(*anchor).midX());
    // Three points before the arrow's base, where it is wide enough for the sample to hit it
    // surely.
    EXPECT_EQ(s.at({tip.x, tip.y + PopoverPresentationController::kArrowHeight - 3}), (Pixel{255, 255, 255, 255}));
    // At this height, 3 points below the tip, the arrow is still narrow and the popover's body has
    // not begun, so a point 30 to the side misses both.
    EXPECT_NE(s.at({tip.x - 30, tip.y + 3}), (Pixel{255, 255, 255, 255})) << "beside the arrow the screen shows";

    // A tap outside dismisses the popover and stands for cancel.
    s.driver->tap({100, 900});
    s.driver->advance(1);
    EXPECT_EQ(s.root->presentedViewController(), nullptr);
    // Exactly one entry: the cancel handler ran once although its button is hidden, and no other
    // action ran.
    EXPECT_EQ(ran, std::vector<std::string>{"Cancel"});
    EXPECT_EQ(popover->popoverBackgroundView(), nullptr) << "the background view leaves with the popover";
}

TEST(PopoverLook, TheArrowPointsAtTheAnchorFromEachSide) {
    struct Case {
        std::uint32_t permitted;
        Rect anchor;
    };
    // Each anchor lies near the screen edge its arrow points towards, which leaves room for the
    // 200 by 150 content on the other side. For example, the anchor for the down arrow covers y
    // 900 to 940 and the popover stands above it.
    for (const auto& c : {Case{kPopoverArrowDirectionUp, Rect(300, 100, 60, 40)},
                          Case{kPopoverArrowDirectionDown, Rect(300, 900, 60, 40)},
                          Case{kPopoverArrowDirectionLeft, Rect(40, 500, 40, 60)},
                          Case{kPopoverArrowDirectionRight, Rect(690, 500, 40, 60)}}) {
        SCOPED_TRACE(testing::Message() << "direction " << c.permitted);
        // A new screen for each case, as the fixture would otherwise go on serving the previous
        // case's image.
        TabletScreen s;
        auto content = std::make_shared<ViewController>();
        // Red occurs nowhere else on the grey screen, so a red pixel must come from the content or
        // from an arrow coloured after it.
        content->view()->setBackgroundColor(gfx::Color::colorWithRed(1, 0, 0, 1));
        content->setPreferredContentSize({200, 150});
        content->setModalPresentationStyle(ModalPresentationStyle::Popover);
        auto* popover = content->popoverPresentationController();
        popover->setSourceView(s.root->view());
        popover->setSourceRect(c.anchor);
        popover->setPermittedArrowDirections(c.permitted);
        s.root->presentViewController(content, false);
        ASSERT_EQ(popover->arrowDirection(), c.permitted);
        const Point tip = popover->arrowTipInContainer();
        const bool vertical = c.permitted == kPopoverArrowDirectionUp || c.permitted == kPopoverArrowDirectionDown;
        // The tip is centred on the anchor along the side it touches: for the up arrow x is 330
        // (300 + 60 / 2), for the left arrow y is 530 (500 + 60 / 2).
        EXPECT_DOUBLE_EQ(vertical ? tip.x : tip.y, vertical ? c.anchor.midX() : c.anchor.midY());
        // Halfway along the arrow, on its axis, the popover's colour (taken from its content) shows.
        const Rect body = inWindow(*content->view());
        // Clamping the tip to the body gives the body's nearest point, and the average of the two
        // lies halfway along the arrow. For an up arrow x stays the same and y ends up midway
        // between the tip and the body's top edge, so one formula serves all four directions.
        const Point mid{(tip.x + std::clamp(tip.x, body.minX(), body.maxX())) / 2,
                        (tip.y + std::clamp(tip.y, body.minY(), body.maxY())) / 2};
        EXPECT_EQ(s.at(mid), (Pixel{255, 0, 0, 255}));
        // The content's corners are rounded off.
        EXPECT_NE(s.at({body.minX() + 1, body.minY() + 1}), (Pixel{255, 0, 0, 255}));
    }
}

TEST(PopoverLook, ANavigationContainerWithoutASizeTakesItsTopControllersPlusTheBar) {
    struct Case {
        bool barHidden;
        Size expected;
    };
    // Only the inner controller states a size, 320 by 108. The container must pass it on and add
    // the bar's height when the bar shows, but nothing when it is hidden.
    for (const auto& c : {Case{false, {320, 108 + NavigationBar::kHeight}}, Case{true, {320, 108}}}) {
        SCOPED_TRACE(testing::Message() << "bar hidden " << c.barHidden);
        TabletScreen s;
        auto content = std::make_shared<ViewController>();
        content->setPreferredContentSize({320, 108});
        auto container = std::make_shared<NavigationController>(content);
        container->setNavigationBarHidden(c.barHidden);
        container->setModalPresentationStyle(ModalPresentationStyle::Popover);
        auto* popover = container->popoverPresentationController();
        popover->setSourceView(s.root->view());
        popover->setSourceRect(Rect(300, 100, 60, 40));
        popover->setPermittedArrowDirections(kPopoverArrowDirectionUp);
        s.root->presentViewController(container, false);
        EXPECT_EQ(container->view()->bounds().size, c.expected);
    }
}

TEST(FormSheetLook, TheSheetHasRoundedCornersAndAShadowWhileShown) {
    TabletScreen s;
    auto sheet = std::make_shared<ViewController>();
    sheet->view()->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    sheet->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
    s.root->presentViewController(sheet, true);
    s.driver->advance(1);
    const Rect r = inWindow(*sheet->view());
    EXPECT_EQ(sheet->view()->layer()->cornerRadius(), FormSheetPresentationController::kCornerRadius);
    // Without clipping, the view's content could draw over the rounded corners.
    EXPECT_TRUE(sheet->view()->clipsToBounds());
    // The corner shows what is behind; the edge's middle is the sheet's white.
    EXPECT_LT(s.at({r.minX() + 1, r.minY() + 1}).r, 200);
    EXPECT_EQ(s.at({r.midX(), r.minY() + 1}), (Pixel{255, 255, 255, 255}));
    // Just below the sheet the dimmed screen is darker than far from it.
    const Pixel near = s.at({r.midX(), r.maxY() + 2}), far = s.at({r.midX(), r.maxY() + 60});
    // The margin of 8 levels keeps a mere rounding difference from counting as a shadow.
    EXPECT_LT(near.r + 8, far.r);

    sheet->dismissViewControllerAnimated(true);
    s.driver->advance(1);
    // Corners, clipping and shadow belong to the presentation, so the controller's view has to be
    // without them once it is dismissed.
    EXPECT_EQ(sheet->view()->layer()->cornerRadius(), 0);
    EXPECT_FALSE(sheet->view()->clipsToBounds());
    EXPECT_EQ(sheet->view()->layer()->shadowOpacity(), 0);
}

TEST(SegmentedControlLook, TheSelectedTitleContrastsWithTheTint) {
    struct Case {
        gfx::Color tint;
        bool lightTitle;
        bool normalColourSet;
    };
    // A blue and a dark grey tint call for a light title, a yellow and a white one for a dark
    // title. The last two cases also give the unselected titles a colour of their own.
    for (const auto& c : {Case{gfx::Color::colorWithRed(0, 122 / 255.0, 1, 1), true, false},
                          Case{gfx::Color::colorWithRed(1, 0.8, 0, 1), false, false},
                          Case{gfx::Color::colorWithWhite(1, 1), false, true},
                          Case{gfx::Color::colorWithRed(0.2, 0.2, 0.2, 1), true, true}}) {
        auto window = std::make_shared<Window>(Rect(0, 0, 240, 60));
        window->setBackgroundColor(gfx::Color::colorWithWhite(0.5, 1));
        // Wide capitals cover many pixels, which gives the count below something solid to find.
        auto control = std::make_shared<SegmentedControl>(std::vector<std::string>{"MMMM", "WWWW"});
        control->setFrame(Rect(10, 10, 220, 40));
        control->setTintColor(c.tint);
        control->setSelectedSegmentIndex(0);
        if (c.normalColourSet) {
            // A colour meant for the unselected titles: the selected one must still stand out.
            TextAttributes attributes;
            // The same colour as the tint: a selected title that took it over would vanish into
            // its fill.
            attributes.foregroundColor = c.tint;
            control->setTitleTextAttributes(attributes, kControlStateNormal);
        }
        window->addSubview(control);
        const auto image = renderView(*window, 2);
        // Count title pixels in the selected segment: the light (or dark) ones against the fill.
        const Rect seg = control->rectForSegmentAtIndex(0).offsetBy(10, 10).insetBy(6, 8);
        // The segment's rectangle is moved by the control's origin (10, 10) into window
        // coordinates and then shrunk to leave out the border. A segment of 110 by 40 at the
        // control's origin becomes (16, 18) with a size of 98 by 24, which is rows 36 to 83 at
        // scale 2.
        int light = 0, dark = 0;
        for (auto y = std::size_t(seg.minY() * 2); y < std::size_t(seg.maxY() * 2); ++y) {
            for (auto x = std::size_t(seg.minX() * 2); x < std::size_t(seg.maxX() * 2); ++x) {
                const Pixel p = pixelAt(image, x, y);
                const int sum = p.r + p.g + p.b;
                // The three channels add up to at most 765, so above 700 is nearly white and below
                // 100 nearly black; blended edge pixels mostly count as neither. The dark grey
                // fill sums to 153 and is not taken for dark text. The white fill does count as
                // light, but that case looks at the dark count only.
                light += sum > 700;
                dark += sum < 100;
            }
        }
        EXPECT_GT(c.lightTitle ? light : dark, 40) << "tint case light=" << c.lightTitle;
    }
}

TEST(AlertLook, TheOlderSheetIsAPopoverOnATabletTooAndATapOutsideCancelsIt) {
    struct Recorder : ActionSheetDelegate {
        std::vector<long> clicked;
        void clickedButtonAtIndex(ActionSheet&, long index) override { clicked.push_back(index); }
    };
    TabletScreen s;
    auto delegate = std::make_shared<Recorder>();
    auto sheet = View::make<ActionSheet>("Follow", delegate, "Cancel", std::nullopt,
                                         std::vector<std::string>{"first", "second"});
    sheet->showFromRect(Rect(300, 200, 100, 40), s.root->view().get(), true);
    EXPECT_EQ(sheet->arrowDirection(), kPopoverArrowDirectionUp);
    // The cancel button still exists and keeps its index, which the tap outside reports further
    // down; only its row is gone.
    EXPECT_TRUE(sheet->buttons()[std::size_t(sheet->cancelButtonIndex())]->isHidden());
    EXPECT_EQ(sheet->frame().height(), 44 + 2 * 44) << "the title and two rows, no cancel row";
    // The source rectangle ends at y 240 (200 + 40), and the arrow fills the space between it and
    // the sheet.
    EXPECT_DOUBLE_EQ(sheet->frame().minY(), 240 + PopoverPresentationController::kArrowHeight);
    s.driver->tap({100, 900});
    // The tap at (100, 900) is far from the sheet, and the delegate must hear of it once, with the
    // cancel button's index.
    EXPECT_EQ(delegate->clicked, std::vector<long>{sheet->cancelButtonIndex()});
    EXPECT_FALSE(sheet->isVisible());

    // A phone keeps the cancel row at the bottom of the screen.
    fnd::Device phone;
    phone.userInterfaceIdiom = fnd::UserInterfaceIdiom::Phone;
    // The override holds for the whole process, so it is set just before the phone's sheet is made
    // and shown.
    fnd::Device::setCurrentForTesting(phone);
    auto phoneSheet =
        View::make<ActionSheet>("Follow", delegate, "Cancel", std::nullopt, std::vector<std::string>{"first"});
    phoneSheet->showInView(s.root->view().get());
    EXPECT_FALSE(phoneSheet->buttons()[std::size_t(phoneSheet->cancelButtonIndex())]->isHidden());
    // The same 132 points as on the tablet, made up differently: the title, one action and the
    // cancel row.
    EXPECT_EQ(phoneSheet->frame().height(), 44 + 2 * 44);
    phoneSheet->dismissWithClickedButtonIndex(0, false);
    // Takes the override back so that later tests do not run as on a phone. The checks since it
    // was set are all EXPECTs, which do not leave the test on failure and so cannot skip this
    // line.
    fnd::Device::setCurrentForTesting(std::nullopt);
}
