/*
 * Tests a settings sheet that shows a switch for each item its delegate lists, from the delegate's
 * answers through the table cells to the animated presentation over a dimmed screen. The fixture
 * poses as a phone, installs a root controller and moves time by hand, so that animations can be
 * checked midway. Taps and switch changes travel back through the sheet to the delegate, whose
 * record the tests read. The posed device and the accessibility posts are shared by the whole
 * process, so teardown resets them for the next test.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "DeviceAdditions.h"
#include "Foundation/Device.h"
#include "MXCameraSettingsTransitioning.h"
#include "MXCameraSettingsViewController.h"
#include "UI/Accessibility.h"
#include "UI/TableView.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;

namespace {

// A delegate with two known items and a record of the changes it heard; "ghost" is listed but not known.
class ItemsDelegate : public MXCameraSettingsDelegate {
public:
    std::vector<std::string> items{"pageDetection", "stabilization"};
    // An identifier counts as known when it is a key here, whatever its value, so items and values
    // can disagree on purpose.
    std::map<std::string, bool> values{{"pageDetection", false}, {"stabilization", true}};
    std::vector<std::pair<std::string, bool>> changes;
    int configured = 0;

    std::vector<std::string> itemIdentifiersForCameraSettings(MXCameraSettingsViewController&) override {
        return items;
    }
    std::optional<std::string> cameraSettingsTitleForItemWithIdentifier(MXCameraSettingsViewController&,
                                                                        const std::string& identifier) override {
        if (!values.count(identifier))
            return std::nullopt;
        return "Title " + identifier;
    }
    bool cameraSettingsValueForItemWithIdentifier(MXCameraSettingsViewController&,
                                                  const std::string& identifier) override {
        // A lookup with find adds nothing to the map. Indexing would insert the identifier and so
        // turn an unknown item into a known one.
        auto it = values.find(identifier);
        return it != values.end() && it->second;
    }
    void cameraSettingsDidChangeValue(MXCameraSettingsViewController&, bool value,
                                      const std::string& identifier) override {
        // Changes to unknown items are dropped before they are recorded, so the record holds known
        // identifiers only.
        if (!values.count(identifier))
            return;
        // The new value is stored as well as recorded, so a later reload reads back what the user
        // chose.
        values[identifier] = value;
        changes.emplace_back(identifier, value);
    }
    void cameraSettingsDidConfigureCell(MXCameraSettingsViewController&, MXCameraSettingsCell&,
                                        const std::string&) override {
        // Rows may be configured more than once, so the tests check a lower bound and not an exact
        // count.
        ++configured;
    }
};

// Replaces the process-wide device. The reset comes last, so that what the device additions work
// out next is based on the new device.
void poseAs(fnd::UserInterfaceIdiom idiom) {
    fnd::Device device;
    device.userInterfaceIdiom = idiom;
    device.model = idiom == fnd::UserInterfaceIdiom::Pad ? "iPad" : "iPhone";
    fnd::Device::setCurrentForTesting(device);
    ex_resetDeviceAdditionsForTesting();
}

class SettingsSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pose has to be in place before a sheet is made, because the preferred height depends
        // on the device.
        poseAs(fnd::UserInterfaceIdiom::Phone);
        window = View::make<Window>(Rect(0, 0, 375, 667));
        driver = std::make_unique<TestDriver>(window);
        screen = std::make_shared<ViewController>();
        window->setRootViewController(screen);
        window->makeKeyAndVisible();
        delegate = std::make_shared<ItemsDelegate>();
        // The fixture holds this for the whole test, so it is still there when the sheet is
        // dismissed.
        transitioning = std::make_shared<MXCameraSettingsTransitioningDelegate>();
    }
    void TearDown() override {
        window->setRootViewController(nullptr);
        driver.reset();
        fnd::Device::setCurrentForTesting(std::nullopt);
        ex_resetDeviceAdditionsForTesting();
        resetAccessibilityForTesting();
    }
    // Makes a sheet ready to present but does not present it. The custom style and the
    // transitioning delegate belong together: they bring in the sheet's own presentation
    // controller.
    std::shared_ptr<MXCameraSettingsViewController> makeSheet() {
        auto sheet = std::make_shared<MXCameraSettingsViewController>(delegate);
        sheet->setModalPresentationStyle(ModalPresentationStyle::Custom);
        sheet->setTransitioningDelegate(transitioning);
        return sheet;
    }
    std::shared_ptr<MXCameraSettingsViewController> present() {
        auto sheet = makeSheet();
        screen->presentViewController(sheet, true);
        // The entrance has settled after 0.35 s at the latest, so 0.4 s leaves the sheet at rest.
        driver->advance(0.4);
        return sheet;
    }
    // The reference does not own the cell, so fetch it again after a reload instead of keeping it.
    MXCameraSettingsCell& cell(MXCameraSettingsViewController& sheet, std::size_t row) {
        auto* found = dynamic_cast<MXCameraSettingsCell*>(sheet.tableView()->cellForRowAtIndexPath({0, row}).get());
        EXPECT_NE(found, nullptr);
        return *found;
    }

    std::shared_ptr<Window> window;
    std::unique_ptr<TestDriver> driver;
    ViewControllerRef screen;
    std::shared_ptr<ItemsDelegate> delegate;
    std::shared_ptr<MXCameraSettingsTransitioningDelegate> transitioning;
};

// In the popover two items take 88 points, 44 each; the phone's sheet is one point lower. The
// width stays 0 because the presentation controller works it out from the container.
TEST_F(SettingsSheetTest, TwoItemsAre87PointsHighOnAPhoneAnd88InAPopover) {
    EXPECT_EQ(makeSheet()->preferredContentSize(), Size(0, 87));
    EXPECT_EQ(makeSheet()->itemIdentifiers(), delegate->items);
    poseAs(fnd::UserInterfaceIdiom::Pad);
    EXPECT_EQ(makeSheet()->preferredContentSize(), Size(0, 88));
}

TEST_F(SettingsSheetTest, DropsInOverTheDimmedScreenAndSpringsToItsPlace) {
    auto sheet = makeSheet();
    screen->presentViewController(sheet, true);
    // No time has passed yet, so the dimming belongs to the start of the presentation and not to
    // its end.
    EXPECT_EQ(screen->view()->tintAdjustmentMode(), TintAdjustmentMode::Dimmed);
    auto* presentation = dynamic_cast<MXCameraSettingsPresentationController*>(sheet->presentationController());
    ASSERT_NE(presentation, nullptr);
    // In 375 x 667: 0.8 x 375 = 300 wide, (375 - 300) / 2 = 37.5 rounds to 38.
    EXPECT_EQ(presentation->frameOfPresentedViewInContainerView(), Rect(38, 40, 300, 87));
    // The close button lies under the sheet and covers the container.
    ASSERT_TRUE(presentation->dismissButton());
    EXPECT_EQ(presentation->containerView()->subviews().front(), presentation->dismissButton());
    EXPECT_EQ(presentation->dismissButton()->frame(), Rect(0, 0, 375, 667));

    // The three steps add up to 0.35 s: at 0.03 the sheet is still above y = 40, at 0.1 it has
    // gone past, and at the end it rests there. The moving position is read from the presentation
    // layer.
    driver->advance(0.03);
    EXPECT_LT(sheet->view()->layer()->presentationLayer()->frame().y(), 40) << "still dropping";
    driver->advance(0.07);
    EXPECT_GT(sheet->view()->layer()->presentationLayer()->frame().y(), 40) << "the spring overshoots";
    driver->advance(0.25);
    EXPECT_EQ(sheet->view()->frame(), Rect(38, 40, 300, 87));
    EXPECT_EQ(screen->presentedViewController(), sheet.get());
    // Both rows are there, the second switch on; the delegate restyled each row.
    EXPECT_EQ(sheet->tableView()->numberOfRowsInSection(0), 2u);
    EXPECT_EQ(cell(*sheet, 0).textLabel()->text(), "Title pageDetection");
    EXPECT_FALSE(cell(*sheet, 0).switcher()->isOn());
    EXPECT_TRUE(cell(*sheet, 1).switcher()->isOn());
    EXPECT_GE(delegate->configured, 2);
    // Appearing tells the screen reader that the screen changed.
    ASSERT_FALSE(accessibilityRecordedPosts().empty());
    EXPECT_EQ(accessibilityRecordedPosts().back().notification, AccessibilityNotification::ScreenChanged);
}

TEST_F(SettingsSheetTest, ATapOutsideClosesItInAnEaseInOf028Seconds) {
    auto sheet = present();
    auto* presentation = dynamic_cast<MXCameraSettingsPresentationController*>(sheet->presentationController());
    ASSERT_NE(presentation, nullptr);
    EXPECT_EQ(presentation->dismissButton()->accessibilityLabel(), "Close");
    // The sheet ends at y = 40 + 87 = 127, so a tap at 500 lands on the close button around it.
    driver->tap(Point(187, 500));
    // The tint returns as soon as the dismissal begins.
    EXPECT_EQ(screen->view()->tintAdjustmentMode(), TintAdjustmentMode::Normal);
    // The checks at 0.2 s and 0.3 s lie on either side of the 0.28 s that the dismissal takes.
    driver->advance(0.2);
    EXPECT_EQ(screen->presentedViewController(), sheet.get()) << "still leaving";
    driver->advance(0.1);
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    EXPECT_EQ(sheet->view()->superview(), nullptr);
    // The sheet leaves upward by its full height, so its lower edge ends at y = 0.
    EXPECT_EQ(sheet->view()->frame().y(), -87);
}

TEST_F(SettingsSheetTest, ASwitchChangesItsItemAtOnceAndTheSheetStaysOpen) {
    auto sheet = present();
    auto& first = cell(*sheet, 0);
    // The driver taps in window coordinates, hence the conversion to a null view, which stands for
    // the window.
    const Point centre = first.switcher()->convertPointToView(
        Point(first.switcher()->bounds().midX(), first.switcher()->bounds().midY()), nullptr);
    driver->tap(centre);
    ASSERT_EQ(delegate->changes.size(), 1u);
    EXPECT_EQ(delegate->changes[0], std::make_pair(std::string("pageDetection"), true));
    // Half a second is longer than a dismissal takes, so a sheet that had begun to close would be
    // gone by now.
    driver->advance(0.5);
    EXPECT_EQ(screen->presentedViewController(), sheet.get());

    // A reused cell carries its new row's item: the change goes to that item.
    sheet->reloadData();
    // Layout runs before the cells are fetched again, so that the rows exist after the reload.
    sheet->tableView()->layoutIfNeeded();
    cell(*sheet, 1).switcher()->setOn(false);
    // The handler is called directly and gets only the switch, from which the sheet has to find
    // the row's item.
    sheet->switchValueChanged(*cell(*sheet, 1).switcher());
    EXPECT_EQ(delegate->changes.back(), std::make_pair(std::string("stabilization"), false));
}

TEST_F(SettingsSheetTest, AnUnknownItemShowsAnEmptyTitleAndAnOffSwitchThatDoesNothing) {
    delegate->items = {"ghost"};
    auto sheet = present();
    auto& ghost = cell(*sheet, 0);
    // Accepts both a missing and an empty title, since the delegate answers nullopt for this item.
    EXPECT_EQ(ghost.textLabel()->text().value_or(""), "");
    EXPECT_FALSE(ghost.switcher()->isOn());
    ghost.switcher()->setOn(true);
    sheet->switchValueChanged(*ghost.switcher());
    EXPECT_TRUE(delegate->changes.empty());
}

} // namespace
