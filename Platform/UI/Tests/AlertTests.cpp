/*
 * Checks alerts, action sheets, popovers, keyboard notifications, size transitions and toolbar
 * layout by building real controllers and views and reading back frames, logs and visibility. Most
 * tests share a fixture with a tablet-sized window, a root controller that presents, and a driver
 * that taps and moves a manual clock. Animated work finishes only as that clock advances, so a
 * check made before an advance sees the state in mid-transition. Tests that need phone behaviour
 * replace the current device, which is process-wide, and the fixture clears the replacement
 * afterwards. The toolbar test needs neither window nor clock and stands outside the fixture.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Foundation/Device.h"
#include "Foundation/Error.h"
#include "Foundation/NotificationCenter.h"
#include "UI/AlertController.h"
#include "UI/AlertView.h"
#include "UI/Keyboard.h"
#include "UI/NavigationBar.h"
#include "UI/PopoverController.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

namespace {

// With no device set, the tests get tablet behaviour: the action sheet test relies on this before
// it installs its phone.
class AlertTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = ui::View::make<ui::Window>(ui::Rect(0, 0, 768, 1024));
        driver_ = std::make_unique<ui::TestDriver>(window_);
        root_ = std::make_shared<ui::ViewController>();
        window_->setRootViewController(root_);
    }
    void TearDown() override {
        // The root controller is detached while the driver and its clock are still there; the
        // device override goes last, so that a phone set by one test does not leak into the next.
        window_->setRootViewController(nullptr);
        driver_.reset();
        fnd::Device::setCurrentForTesting(std::nullopt);
    }
    std::shared_ptr<ui::Window> window_;
    std::unique_ptr<ui::TestDriver> driver_;
    std::shared_ptr<ui::ViewController> root_;
};

TEST_F(AlertTest, TappedActionDismissesTheAlertAndThenRunsItsHandler) {
    auto alert = ui::AlertController::alertControllerWithTitle("Title", "Message", ui::AlertControllerStyle::Alert);
    std::vector<std::string> ran;
    bool presentedWhenRun = true;
    // The handler captures the alert by reference. A shared pointer copied into it would be held
    // by the alert's own action, a cycle that could keep the alert alive.
    alert->addAction(ui::AlertAction::actionWithTitle("OK", ui::AlertActionStyle::Default, [&](ui::AlertAction& a) {
        ran.push_back(*a.title());
        presentedWhenRun = alert->presentingViewController() != nullptr;
    }));
    alert->addAction(ui::AlertAction::actionWithTitle("Cancel", ui::AlertActionStyle::Cancel, nullptr));
    // An alert takes one cancel action at most, and the second one throws.
    EXPECT_THROW(alert->addAction(ui::AlertAction::actionWithTitle("No", ui::AlertActionStyle::Cancel, nullptr)),
                 fnd::Exception);
    alert->addTextFieldWithConfigurationHandler([](ui::TextField& f) { f.setPlaceholder("Name"); });
    ASSERT_EQ(alert->textFields().size(), 1u);

    root_->presentViewController(alert, true);
    // One second is enough for the presentation animation to end, so the frame read below is the
    // resting one.
    driver_->advance(1);
    EXPECT_EQ(root_->presentedViewController(), alert.get());
    EXPECT_EQ(alert->presentationController()->presentationStyle(), ui::ModalPresentationStyle::Custom);
    ui::Rect frame = alert->view()->frame();
    EXPECT_EQ(frame.width(), ui::AlertController::kAlertWidth);
    // The alert is centred in the 768 by 1024 window: 768 / 2 = 384 and 1024 / 2 = 512.
    EXPECT_DOUBLE_EQ(frame.x() + frame.width() / 2, 384);
    EXPECT_DOUBLE_EQ(frame.y() + frame.height() / 2, 512);
    EXPECT_EQ(root_->view()->window(), window_.get()) << "an alert leaves the screen behind it in place";

    auto ok = alert->buttonForAction(alert->actions()[0].get());
    ASSERT_TRUE(ok);
    // The button's bounds are converted to window coordinates, since the driver's tap takes a
    // window point. The tap then aims at the centre of the button.
    ui::Rect okRect = ok->convertRectToView(ok->bounds(), nullptr);
    driver_->tap(ui::Point{okRect.x() + okRect.width() / 2, okRect.y() + okRect.height() / 2});
    // The clock has not moved since the tap, so the dismissal is still under way. After the next
    // advance the handler has run and found no presenting controller, which proves the order.
    EXPECT_TRUE(ran.empty()) << "the handler waits for the dismissal";
    driver_->advance(1);
    EXPECT_EQ(ran, (std::vector<std::string>{"OK"}));
    EXPECT_FALSE(presentedWhenRun);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
}

TEST_F(AlertTest, ActionSheetsArePopoversOnATabletAndRefuseTextFields) {
    auto sheet = ui::AlertController::alertControllerWithTitle(std::nullopt, std::nullopt,
                                                               ui::AlertControllerStyle::ActionSheet);
    EXPECT_EQ(sheet->modalPresentationStyle(), ui::ModalPresentationStyle::Popover);
    EXPECT_THROW(sheet->addTextFieldWithConfigurationHandler(nullptr), fnd::Exception);

    // The phone is installed before the second sheet is made, and that sheet reports Custom where
    // the first reported Popover. Only the idiom changes; the window keeps its tablet size.
    fnd::Device phone;
    phone.userInterfaceIdiom = fnd::UserInterfaceIdiom::Phone;
    fnd::Device::setCurrentForTesting(phone);
    auto phoneSheet =
        ui::AlertController::alertControllerWithTitle("T", std::nullopt, ui::AlertControllerStyle::ActionSheet);
    EXPECT_EQ(phoneSheet->modalPresentationStyle(), ui::ModalPresentationStyle::Custom);
    // Cancel is added first on purpose, so that its place below Delete must come from the layout
    // and not from the order of adding.
    phoneSheet->addAction(ui::AlertAction::actionWithTitle("Cancel", ui::AlertActionStyle::Cancel, nullptr));
    phoneSheet->addAction(ui::AlertAction::actionWithTitle("Delete", ui::AlertActionStyle::Destructive, nullptr));
    // Presented without animation, so the frame can be read at once, with no advance of the clock.
    // Its bottom edge lies at 1024 - 8 = 1016.
    root_->presentViewController(phoneSheet, false);
    ui::Rect frame = phoneSheet->view()->frame();
    EXPECT_DOUBLE_EQ(frame.y() + frame.height(), 1024 - 8) << "a phone's sheet stands on the bottom edge";
    auto cancel = phoneSheet->buttonForAction(phoneSheet->actions()[0].get());
    auto destroy = phoneSheet->buttonForAction(phoneSheet->actions()[1].get());
    EXPECT_GT(cancel->frame().y(), destroy->frame().y()) << "cancel comes last";
}

TEST_F(AlertTest, OlderAlertsAndSheetsAreFoundInTheApplicationsWindowsUntilDismissed) {
    // One delegate serves both the alert and the sheet. For the sheet it logs clicks alone, so the
    // sheet's other callbacks leave no trace in the log.
    struct Delegate : ui::AlertViewDelegate, ui::ActionSheetDelegate {
        std::vector<std::string> log;
        void clickedButtonAtIndex(ui::AlertView&, long i) override { log.push_back("click " + std::to_string(i)); }
        void willDismissWithButtonIndex(ui::AlertView&, long i) override { log.push_back("will " + std::to_string(i)); }
        void didDismissWithButtonIndex(ui::AlertView&, long i) override { log.push_back("did " + std::to_string(i)); }
        void clickedButtonAtIndex(ui::ActionSheet&, long i) override { log.push_back("sheet " + std::to_string(i)); }
    };
    auto delegate = std::make_shared<Delegate>();
    {
        // The inner scope drops the test's own reference to the alert, so finding it afterwards
        // proves that showing it keeps it alive. Cancel has index 0, A and B have 1 and 2, and the
        // added C gets 3.
        auto alert =
            std::make_shared<ui::AlertView>("Title", "Message", delegate, "Cancel", std::vector<std::string>{"A", "B"});
        EXPECT_EQ(alert->cancelButtonIndex(), 0);
        EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
        EXPECT_EQ(alert->addButtonWithTitle("C"), 3);
        alert->show();
    }
    auto alerts = ui::ButtonListView::visibleInApplicationWindows<ui::AlertView>();
    ASSERT_EQ(alerts.size(), 1u) << "a shown alert keeps itself alive";
    EXPECT_TRUE(ui::ButtonListView::visibleInApplicationWindows<ui::ActionSheet>().empty());
    // Index 2 is button B. The control event is sent directly and the clock is not advanced, so
    // click, will and did must all arrive within this call, in that order.
    alerts[0]->buttons()[2]->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"click 2", "will 2", "did 2"}));
    EXPECT_TRUE(ui::ButtonListView::visibleInApplicationWindows<ui::AlertView>().empty());

    auto sheet =
        std::make_shared<ui::ActionSheet>("Sheet", delegate, "Cancel", "Delete", std::vector<std::string>{"Copy"});
    // A sheet numbers its buttons differently from an alert: the destructive button is 0, Copy is
    // 1 and cancel comes last with 2.
    EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
    EXPECT_EQ(sheet->cancelButtonIndex(), 2);
    EXPECT_EQ(sheet->buttonTitleAtIndex(1), "Copy");
    sheet->showInView(root_->view().get());
    EXPECT_EQ(ui::ButtonListView::visibleInApplicationWindows<ui::ActionSheet>().size(), 1u);
    // The log still holds the three entries from the alert, so a count of 3 shows that no click
    // was reported for the sheet.
    sheet->dismissWithClickedButtonIndex(2, false);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(delegate->log.size(), 3u) << "dismissal by code clicks nothing";
}

TEST_F(AlertTest, OlderPopoverControllerPresentsThroughTheTopController) {
    struct Delegate : ui::PopoverControllerDelegate {
        // The delegate's answer decides whether a tap outside closes the popover. It starts out
        // refusing.
        bool allow = false;
        int dismissed = 0;
        bool popoverControllerShouldDismissPopover(ui::PopoverController&) override { return allow; }
        void popoverControllerDidDismissPopover(ui::PopoverController&) override { ++dismissed; }
    };
    auto delegate = std::make_shared<Delegate>();
    auto content = std::make_shared<ui::ViewController>();
    auto popover = std::make_shared<ui::PopoverController>(content);
    popover->setDelegate(delegate);
    popover->setPopoverContentSize(ui::Size{200, 100});
    popover->presentPopoverFromRect(ui::Rect(300, 300, 20, 20), root_->view().get(), ui::kPopoverArrowDirectionDown,
                                    false);
    EXPECT_TRUE(popover->isPopoverVisible());
    EXPECT_EQ(popover->popoverArrowDirection(), ui::kPopoverArrowDirectionDown);
    // The popover is centred over the anchor: the anchor's middle is 300 + 20 / 2 = 310, and 310 -
    // 200 / 2 = 210. With the arrow pointing down it sits above, ending at 187 + 100 = 287, which
    // is 13 points short of the anchor's top at 300.
    EXPECT_EQ(content->view()->frame(), ui::Rect(210, 187, 200, 100));
    // The point lies well outside the popover. The second of clock time would let a dismissal
    // finish if one had begun, so still being visible means the delegate's refusal held.
    driver_->tap(ui::Point{700, 900});
    driver_->advance(1);
    EXPECT_TRUE(popover->isPopoverVisible());
    delegate->allow = true;
    driver_->tap(ui::Point{700, 900});
    driver_->advance(1);
    EXPECT_FALSE(popover->isPopoverVisible());
    // The count covers both taps, so it also shows that the refused one reported no dismissal.
    EXPECT_EQ(delegate->dismissed, 1);
}

TEST_F(AlertTest, KeyboardNotificationsCarryTheFrames) {
    std::vector<std::string> names;
    ui::Rect end;
    auto token =
        fnd::NotificationCenter::defaultCenter().addObserver("", nullptr, nullptr, [&](const fnd::Notification& n) {
            names.push_back(n.name);
            // The end frame is taken from the will-show notification, so a listener can know the
            // final frame before the keyboard is up.
            if (n.name == ui::kKeyboardWillShowNotification) {
                end = ui::KeyboardSimulator::rectFromValue(n.userInfo.at(ui::kKeyboardFrameEndUserInfoKey));
            }
        });
    // The frame ends at 760 + 264 = 1024, the window's bottom edge. All four notifications are
    // posted before the call returns, with the frame-change pair enclosing the show pair.
    ui::KeyboardSimulator::show(ui::Rect(0, 760, 768, 264));
    EXPECT_EQ(end, ui::Rect(0, 760, 768, 264));
    EXPECT_EQ(names,
              (std::vector<std::string>{ui::kKeyboardWillChangeFrameNotification, ui::kKeyboardWillShowNotification,
                                        ui::kKeyboardDidShowNotification, ui::kKeyboardDidChangeFrameNotification}));
}

TEST_F(AlertTest, RotatingAPhoneChangesSizeClassesAlongsideTheResize) {
    fnd::Device phone;
    phone.userInterfaceIdiom = fnd::UserInterfaceIdiom::Phone;
    fnd::Device::setCurrentForTesting(phone);
    // Records the order of the transition callbacks. The blocks handed to the coordinator capture
    // this, so the controller must live until the transition completes; the test's own reference
    // sees to that.
    struct Watcher : ui::ViewController {
        std::vector<std::string> log;
        void viewWillTransitionToSize(ui::Size s, ui::TransitionCoordinator* c) override {
            log.push_back("size " + std::to_string(int(s.width)));
            c->animateAlongsideTransition([this](ui::TransitionContext&) { log.push_back("alongside"); },
                                          [this](ui::TransitionContext&) { log.push_back("done"); });
        }
        void willTransitionToTraitCollection(const ui::TraitCollection& t, ui::TransitionCoordinator*) override {
            log.push_back("traits " + std::to_string(int(t.verticalSizeClass)));
        }
        void traitCollectionDidChange(const std::optional<ui::TraitCollection>&) override { log.push_back("changed"); }
    };
    auto watcher = std::make_shared<Watcher>();
    window_->setFrame(ui::Rect(0, 0, 375, 667));
    window_->setRootViewController(watcher);
    EXPECT_EQ(watcher->traitCollection().verticalSizeClass, ui::UserInterfaceSizeClass::Regular);
    ui::ViewController::transitionWindowToSize(*window_, ui::Size{667, 375}, 0.3);
    // The trait change is announced before the size, and the alongside block runs within the call.
    // The completion has to wait for the clock. The 1 is the compact vertical size class as an
    // integer.
    EXPECT_EQ(watcher->log, (std::vector<std::string>{"traits 1", "size 667", "alongside"}));
    // 0.4 s outlasts the 0.3 s transition. The trait change is reported last, when the new traits
    // are in effect.
    driver_->advance(0.4);
    EXPECT_EQ(watcher->log.back(), "changed");
    EXPECT_EQ(watcher->view()->frame(), ui::Rect(0, 0, 667, 375));
    EXPECT_EQ(watcher->traitCollection().verticalSizeClass, ui::UserInterfaceSizeClass::Compact);
    watcher->log.clear();
    // With a duration of 0 the completion runs before the call returns. The size is the same as
    // before, yet the size callback still comes, while the trait callbacks do not.
    ui::ViewController::transitionWindowToSize(*window_, ui::Size{667, 375}, 0);
    EXPECT_EQ(watcher->log, (std::vector<std::string>{"size 667", "alongside", "done"})) << "same traits";
}

} // namespace

namespace {

TEST(BarTest, ToolbarSharesRoomAmongFlexibleSpacesAndItemsKnowTheirViews) {
    int taps = 0;
    auto fixed = std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::FixedSpace);
    fixed->setWidth(20);
    auto custom = std::make_shared<ui::BarButtonItem>(ui::View::make(ui::Rect(0, 0, 30, 22)));
    auto done = std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Done, [&](ui::BarButtonItem&) { ++taps; });
    auto flexible = std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::FlexibleSpace);
    EXPECT_EQ(done->view(), nullptr) << "no view before a bar shows the item";
    auto toolbar = std::make_shared<ui::Toolbar>(ui::Rect(0, 0, 320, 44));
    // Setting the items also lays them out, since the views and frames are read straight
    // afterwards. The fixed space takes up room but gets no view, and the custom item's view is
    // the one it was given.
    toolbar->setItems({fixed, custom, flexible, done});
    ASSERT_NE(done->view(), nullptr);
    EXPECT_EQ(custom->view(), custom->customView());
    EXPECT_EQ(fixed->view(), nullptr);
    // The left edge is the 16 point margin, the 20 point fixed space and a gap of 8, which makes
    // 44. Vertically the view is centred: (44 - 22) / 2 = 11.
    EXPECT_EQ(custom->view()->frame(), ui::Rect(16 + 20 + 8, 11, 30, 22));
    ui::Rect doneFrame = done->view()->frame();
    EXPECT_DOUBLE_EQ(doneFrame.x() + doneFrame.width(), 320 - 16) << "the flexible space pushes the last item right";
    // The cast is not checked at run time and relies on the bar giving a Done item a view that is
    // a Control.
    static_cast<ui::Control&>(*done->view()).sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    done->setEnabled(false);
    // A disabled item ignores sendAction, so the count stays at the 1 from the touch above.
    done->sendAction();
    EXPECT_EQ(taps, 1);
}

} // namespace
