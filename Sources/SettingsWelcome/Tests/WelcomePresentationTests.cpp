// The welcome sheet as a card: its frame per size class, its slide in and out, the dimming and the tap on the dimmed
// background; the sheet's pages, Skip and Next, margins and footer, and the rotation it allows a phone while it is up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "Foundation/Device.h"
#include "Foundation/MainLoop.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UUID.h"
#include "Foundation/UserDefaults.h"
#include "UI/Animation.h"
#include "UI/Layer.h"
#include "UI/StatusBar.h"
#include "UI/Tests/WindowFixture.h"
#include "VDWelcomeAnimatedTransitioning.h"
#include "VDWelcomePageVideoViewController.h"
#include "VDWelcomePageViewController.h"
#include "VDWelcomePresentationController.h"
#include "VDWelcomeTransitioningDelegate.h"
#include "VDWelcomeViewController.h"

namespace fs = std::filesystem;
using ui::UserInterfaceSizeClass;

namespace {

// Runs the pure geometry against a table, with no window or sheet. The expected cards are centred
// sideways with halves rounded up: (768 - 427) / 2 = 170.5 gives 171. Where the card is 444 high,
// its top sits 22 points below the centred position: a height of 568 gives (568 - 444) / 2 + 22 =
// 84, and 1024 gives 290 + 22 = 312.
TEST(VDWelcomePresentationControllerTest, CardFramesBySizeClass) {
    const auto C = UserInterfaceSizeClass::Compact, R = UserInterfaceSizeClass::Regular,
               U = UserInterfaceSizeClass::Unspecified;
    struct Case {
        double W, H;
        UserInterfaceSizeClass horizontal, vertical;
        ui::Rect frame;
    };
    // In the 320 x 480 row the formula still gives a top of 18 + 22 = 40, but only 480 - 40 = 440
    // points are left below it. In the 568 x 320 row it would give -40, so the top is held at 40
    // and the height becomes 280.
    for (const Case& c : {
             Case{320, 568, C, R, {20, 84, 280, 444}},
             Case{768, 1024, R, R, {171, 312, 427, 444}},
             Case{1024, 768, R, R, {299, 184, 427, 444}}, // a tablet's card is as wide either way
             Case{568, 320, C, C, {20, 40, 528, 280}},    // never higher than the container below its 40-point top
             Case{320, 480, C, R, {20, 40, 280, 440}},    // 444 cut at the bottom edge
             Case{1000, 800, R, C, {250, 196, 500, 453}}, // regular width, compact height: half the width
             Case{600, 900, U, U, {150, 250, 300, 444}},
         }) {
        ui::TraitCollection traits;
        traits.horizontalSizeClass = c.horizontal;
        traits.verticalSizeClass = c.vertical;
        // The size is added to the message because the rows share this one line, and a failure
        // would otherwise not tell which row it came from.
        EXPECT_EQ(VDWelcomePresentationController::cardFrame({c.W, c.H}, traits), c.frame) << c.W << " x " << c.H;
    }
}

// A window with a plain root controller that presents the welcome sheet, in a fresh sandbox.
class WelcomeSheetTest : public ::testing::Test, protected ui::test::WindowFixture {
protected:
    // The folder carries a fresh UUID, so tests running side by side do not share files or
    // defaults on disk.
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("vindel-welcome-sheet-" + fnd::UUID().string());
        fs::create_directories(root_);
        fnd::Sandbox::setRoot(root_);
        fnd::UserDefaults::resetStandard();
        // The hook and the observer below both capture this fixture, so TearDown has to undo them
        // before the fixture is destroyed.
        VDWelcomeViewController::setShellHooks({[this](bool allows) { allowsRotation_.push_back(allows); }, {}});
        // The returned token has to be kept in a member: it stands for the observation, and
        // TearDown ends the counting by letting it go.
        disappearances_ = fnd::NotificationCenter::defaultCenter().addObserver(
            kVDWelcomeViewWillDisappearNotification, nullptr, nullptr,
            [this](const fnd::Notification&) { ++disappearanceCount_; });
    }
    // The order matters. The window closes first, then the controllers go, and the main loop is
    // drained while the hooks can still write to a live fixture. After that the hooks, the device
    // and the defaults return to their starting state, and the folder is deleted last, once the
    // sandbox no longer points into it.
    void TearDown() override {
        closeWindow(0);
        sheet_.reset();
        presenter_.reset();
        disappearances_.reset();
        fnd::MainLoop::drain();
        VDWelcomeViewController::setShellHooks({});
        fnd::Device::setCurrentForTesting(std::nullopt);
        fnd::UserDefaults::resetStandard();
        fnd::Sandbox::setRoot({});
        fs::remove_all(root_);
    }

    // Hides the fixture's method of the same name, hence the qualified call inside. It has to run
    // before present(), which uses presenter_.
    void makeWindow(ui::Size size) {
        WindowFixture::makeWindow(ui::Rect(0, 0, size.width, size.height));
        presenter_ = ui::ViewController::make();
        showRoot(presenter_, 0);
    }
    // Presents the sheet as the sliding split container does.
    void present(bool animated = true) {
        // The style and the delegate are set before the presentation starts, as they decide which
        // presentation controller and animations it uses.
        sheet_ = ui::ViewController::make<VDWelcomeViewController>();
        delegate_ = std::make_shared<VDWelcomeTransitioningDelegate>();
        sheet_->setModalPresentationStyle(ui::ModalPresentationStyle::Custom);
        sheet_->setTransitioningDelegate(delegate_);
        presenter_->presentViewController(sheet_, animated);
    }
    // Gives null when the sheet has no presentation controller or one of another class, which the
    // caller asserts on. sheet_ must exist, so call it after present().
    VDWelcomePresentationController* presentation() const {
        return dynamic_cast<VDWelcomePresentationController*>(sheet_->presentationController());
    }
    // The animation running on a layer (the frame's position and bounds move together).
    static ui::AnimationRef runningAnimation(ui::Layer& layer) {
        for (const auto& key : layer.animationKeys()) {
            if (auto animation = layer.animationForKey(key)) {
                return animation;
            }
        }
        return nullptr;
    }
    void tapOn(const ui::View& view) {
        // Converting to a null view gives window coordinates, the space in which the driver's taps
        // are placed.
        const ui::Rect r = view.convertRectToView(view.bounds(), nullptr);
        driver->tap({r.midX(), r.midY()});
    }

    fs::path root_;
    ui::ViewControllerRef presenter_;
    std::shared_ptr<VDWelcomeViewController> sheet_;
    std::shared_ptr<VDWelcomeTransitioningDelegate> delegate_;
    // Holds each value the shell hook received, in order, so a test can check the whole sequence
    // and notice a repeated or missing call.
    std::vector<bool> allowsRotation_;
    std::unique_ptr<fnd::ObservationToken> disappearances_;
    int disappearanceCount_ = 0;
};

TEST_F(WelcomeSheetTest, SlidesUpWithASpringOverTheDimmingAndATapOutsideDismissesWithoutSkipping) {
    makeWindow({768, 1024});
    present();
    // A plain pointer, used only while the sheet is up.
    auto* pc = presentation();
    ASSERT_NE(pc, nullptr);
    ui::View& card = *sheet_->view();
    // The card starts below the bottom edge and springs up; the dimming fades in alongside.
    auto in = runningAnimation(*card.layer());
    // The clock has not moved since present(), so the slide is still attached to the layer and can
    // be examined.
    ASSERT_TRUE(in);
    EXPECT_DOUBLE_EQ(in->duration(), VDWelcomeAnimatedTransitioning::kPresentingDuration);
    ASSERT_TRUE(in->timingFunction());
    EXPECT_TRUE(in->timingFunction()->isSpring());
    EXPECT_DOUBLE_EQ(in->timingFunction()->dampingRatio(), 0.7);
    EXPECT_EQ(pc->dimmingView()->backgroundColor(), gfx::Color::colorWithWhite(0, 0.6));
    EXPECT_EQ(presenter_->view()->tintAdjustmentMode(), ui::TintAdjustmentMode::Dimmed);
    // One second of test time is enough for the spring to settle, so the frame can be compared
    // exactly.
    driver->advance(1);
    EXPECT_EQ(card.frame(), ui::Rect(171, 312, 427, 444));
    EXPECT_EQ(pc->dimmingView()->alpha(), 1);
    EXPECT_EQ(pc->dimmingView()->frame(), window->bounds());
    // The time over the dimming is light, as the sheet asks, although the card is not full screen.
    ui::StatusBarView statusBar;
    statusBar.updateFromWindow(*window, 1);
    EXPECT_TRUE(statusBar.isLightContent());

    // A tap on the card itself does not begin the background's recogniser.
    tapOn(*sheet_->contentViewControllers().front()->contentView());
    // The clock is moved on before the check, so that a dismissal begun by mistake would have had
    // time to finish and show up.
    driver->advance(1);
    EXPECT_EQ(presenter_->presentedViewController(), sheet_.get());

    // Fetched before the tap, because the presentation controller may be gone after the dismissal
    // while the alpha is still checked.
    auto dimming = pc->dimmingView();
    // The card begins at (171, 312), so this point lies on the dimmed background.
    driver->tap({20, 20});
    auto out = runningAnimation(*card.layer());
    ASSERT_TRUE(out);
    EXPECT_DOUBLE_EQ(out->duration(), VDWelcomeAnimatedTransitioning::kDismissingDuration);
    EXPECT_EQ(out->timingFunction(), ui::TimingFunction::easeIn());
    driver->advance(1);
    EXPECT_EQ(presenter_->presentedViewController(), nullptr);
    EXPECT_EQ(dimming->alpha(), 0);
    EXPECT_EQ(presenter_->view()->tintAdjustmentMode(), ui::TintAdjustmentMode::Normal);
    // Only Skip and the pages' own close action may set this default. A tap outside leaves it
    // unset.
    EXPECT_FALSE(fnd::UserDefaults::standard().boolForKey(kVDSkipWelcomeSheetDefault)) << "the background is no Skip";
    statusBar.updateFromWindow(*window, 1);
    EXPECT_FALSE(statusBar.isLightContent());
    EXPECT_EQ(disappearanceCount_, 1);
}

// Presents at the upright size and then turns the window. The expected frame is the 1024 x 768 row
// of the table above, so a card that merely kept its old frame would fail.
TEST_F(WelcomeSheetTest, RotatingATabletRecomputesTheCard) {
    makeWindow({768, 1024});
    present(false);
    driver->advance(0.1);
    ui::ViewController::transitionWindowToSize(*window, {1024, 768}, 0.3);
    driver->advance(1);
    EXPECT_EQ(sheet_->view()->frame(), ui::Rect(299, 184, 427, 444));
}

// Goes through the pages by three routes in turn: a swipe from the first to the second, a tap on
// Next to the third, and the action itself back to the first. Skip is pressed last, as it closes
// the sheet.
TEST_F(WelcomeSheetTest, SkipFadesOnTheLastPageNextStartsOverAndSkipMarksTheWelcomeSeen) {
    makeWindow({768, 1024});
    present();
    driver->advance(1);
    ASSERT_EQ(sheet_->contentViewControllers().size(), 3u);
    EXPECT_NE(dynamic_cast<VDWelcomePageIntroViewController*>(sheet_->contentViewControllers()[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<VDWelcomePageNotebooksViewController*>(sheet_->contentViewControllers()[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<VDWelcomePageVideoViewController*>(sheet_->contentViewControllers()[2].get()), nullptr);
    EXPECT_EQ(sheet_->pageViewController()->interPageSpacing(), 12);
    EXPECT_EQ(sheet_->pageViewController()->viewControllers().front(), sheet_->contentViewControllers()[0]);
    EXPECT_EQ(sheet_->closeButton()->alpha(), 1);
    // The Skip button fills a 44-point footer under the card.
    const ui::Rect card = sheet_->view()->bounds();
    // With the 427 x 444 card of this window the footer is (0, 400, 427, 44), and the pages get
    // the 400 points above it.
    EXPECT_EQ(sheet_->closeButton()->frame(), ui::Rect(0, card.height() - 44, card.width(), 44));
    EXPECT_EQ(sheet_->sheetView()->frame(), ui::Rect(0, 0, card.width(), card.height() - 44));
    // Regular width: 32-point sides.
    EXPECT_EQ(sheet_->contentViewControllers()[0]->contentView()->layoutMargins(), (ui::EdgeInsets{12, 32, 12, 32}));

    // A swipe to the left shows the second page.
    const ui::Rect sheetRect = sheet_->sheetView()->convertRectToView(sheet_->sheetView()->bounds(), nullptr);
    std::vector<ui::Point> path;
    // Eleven points from 20 inside the right edge to 20 inside the left one. For a width of 427
    // that is 387 points in steps of 38.7, far enough to turn the page.
    for (int i = 0; i <= 10; ++i)
        path.push_back({sheetRect.maxX() - 20 - (sheetRect.width() - 40) * i / 10, sheetRect.midY()});
    driver->drag(path, 0.2);
    driver->advance(1);
    EXPECT_EQ(sheet_->currentPageIndex(), 1u);
    EXPECT_EQ(sheet_->pageControl()->currentPage(), 1);

    tapOn(*sheet_->contentViewControllers()[1]->nextButton());
    // The index changes at once, before the clock moves, and the Skip button's fade has to be
    // running by then too.
    EXPECT_EQ(sheet_->currentPageIndex(), 2u);
    auto fade = sheet_->closeButton()->layer()->animationForKey("opacity");
    ASSERT_TRUE(fade);
    EXPECT_DOUBLE_EQ(fade->duration(), 0.2);
    // Slightly longer than the 0.2 second fade, so the alpha has reached its end.
    driver->advance(0.25);
    EXPECT_EQ(sheet_->closeButton()->alpha(), 0);

    // On the last page the next page is the first one again, and Skip has to come back with it.
    sheet_->nextPageAction();
    driver->advance(1);
    EXPECT_EQ(sheet_->currentPageIndex(), 0u);
    EXPECT_EQ(sheet_->pageViewController()->viewControllers().front(), sheet_->contentViewControllers()[0]);
    EXPECT_EQ(sheet_->closeButton()->alpha(), 1);

    tapOn(*sheet_->closeButton());
    driver->advance(1);
    EXPECT_TRUE(fnd::UserDefaults::standard().boolForKey(kVDSkipWelcomeSheetDefault));
    EXPECT_EQ(presenter_->presentedViewController(), nullptr);
    EXPECT_EQ(disappearanceCount_, 1);
}

TEST_F(WelcomeSheetTest, AsAPhoneTheWindowMayRotateOnlyWhileTheSheetIsUp) {
    fnd::Device phone = fnd::Device::current();
    phone.userInterfaceIdiom = fnd::UserInterfaceIdiom::Phone;
    // A copy of the current device with just the idiom changed. It is installed before the window
    // and the sheet are made, so that both are built as on a phone.
    fnd::Device::setCurrentForTesting(phone);
    makeWindow({320, 568});
    present();
    driver->advance(1);
    EXPECT_EQ(sheet_->view()->frame(), ui::Rect(20, 84, 280, 444));
    EXPECT_EQ(allowsRotation_, std::vector<bool>{true});
    EXPECT_EQ(sheet_->supportedInterfaceOrientations(), ui::kInterfaceOrientationMaskPortrait);
    EXPECT_FALSE(sheet_->shouldAutorotate());
    // Compact width: 12 points on every side.
    EXPECT_EQ(sheet_->contentViewControllers()[0]->contentView()->layoutMargins(), (ui::EdgeInsets{12, 12, 12, 12}));
    auto* video = dynamic_cast<VDWelcomePageVideoViewController*>(sheet_->contentViewControllers()[2].get());
    // The third page has not been shown yet, so its view is loaded by hand before the spacing is
    // read.
    video->loadViewIfNeeded();
    EXPECT_EQ(video->topSpacing(), 40);
    EXPECT_FALSE(VDWelcomePageVideoViewController::usesInlineVideoPlayer());

    // Called on a page that is not the visible one: the pages' close action ends the whole sheet
    // and, like Skip, marks the welcome as seen.
    sheet_->contentViewControllers()[1]->closeAction();
    driver->advance(1);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(allowsRotation_, (std::vector<bool>{true, false}));
    EXPECT_TRUE(fnd::UserDefaults::standard().boolForKey(kVDSkipWelcomeSheetDefault));
    EXPECT_EQ(disappearanceCount_, 1);
}

} // namespace
