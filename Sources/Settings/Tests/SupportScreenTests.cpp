// The help and support screen: its rows with and without a mail program, the introduction that closes the settings
// before the welcome sheet shows, the diagnosis screen it pushes, and feedback through the mail program, whose
// failure (or absence at the tap) gives one alert naming the program, offering to copy the address and the report,
// while the row is deselected.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DGDiagnosisViewController.h"
#include "DGiOSReport.h"
#include "EXDebug.h"
#include "EXLogCapture.h"
#include "Foundation/Bundle.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "Localization.h"
#include "System/DesktopLauncher.h"
#include "System/MailClient.h"
#include "UI/AlertController.h"
#include "UI/NavigationController.h"
#include "UI/Pasteboard.h"
#include "UI/Tests/WindowFixture.h"
#include "VDSettingsSupportViewController.h"
#include "VDSlidingSplitViewController.h"

namespace {

namespace fs = std::filesystem;

// Carries what the tests share: a sandbox directory, a window from the fixture, and the
// controllers that show() builds. The mail client, defaults, bundle and welcome sheet maker are
// process-wide, so SetUp puts them in a known state and TearDown undoes what would reach into the
// next test.
class SupportScreenTest : public ::testing::Test, protected ui::test::WindowFixture {
protected:
    fs::path root;
    std::shared_ptr<VDSlidingSplitViewController> split;
    std::shared_ptr<ui::NavigationController> navigation;
    std::shared_ptr<VDSettingsSupportViewController> screen;
    // Counts the maker's calls, while welcomeSheet keeps the controller it made last, so a test
    // can check both how often a sheet was made and that the very same object is on screen.
    int welcomeSheetsMade = 0;
    std::shared_ptr<ui::ViewController> welcomeSheet;

    void SetUp() override {
        // Process id and test name together keep test processes running side by side out of one
        // another's directory. Whatever an earlier run left under the same name is removed before
        // the sandbox points there.
        root = fs::temp_directory_path() / ("support-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fnd::Sandbox::setRoot(root);
        fnd::UserDefaults::resetStandard();
        fnd::UserDefaults::standard().setBool("skipWelcomeSheet", true);
        fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
        auto& mail = sys::MailClient::shared();
        // The answers set here are the good case: mail can be sent and sending succeeds. The
        // client is shared, so its sent messages are cleared too; the feedback test expects
        // exactly one.
        mail.setTestMode(true);
        mail.setTestCanSendMail(true);
        mail.setTestSendSucceeds(true);
        mail.clearSentMessages();
        // The maker captures the fixture, so it must be taken out again in TearDown before the
        // fixture is destroyed.
        VDSlidingSplitViewController::setWelcomeSheetMaker([this] {
            ++welcomeSheetsMade;
            welcomeSheet = std::make_shared<ui::ViewController>();
            return VDWelcomeSheet{welcomeSheet, nullptr};
        });
    }
    void TearDown() override {
        // Controllers are released from the inside out before the window closes. The hooks and
        // settings follow, and the directory is deleted last, once the sandbox no longer points at
        // it.
        screen.reset();
        navigation.reset();
        split.reset();
        closeWindow(0);
        VDSlidingSplitViewController::setWelcomeSheetMaker(nullptr);
        // One test turns extended logging on. Switching it off here also covers that test ending
        // early.
        EXDebugDisableExtendedLogging();
        sys::MailClient::shared().setTestMode(false);
        fnd::UserDefaults::resetStandard();
        fnd::Sandbox::setRoot({});
        fs::remove_all(root);
    }

    // The settings as the sidebar shows them: a navigation container presented by the split container, with the
    // support screen on top.
    void show() {
        // May be called several times in a test. Each call replaces the window content and the
        // three controllers, which is how a test gets a screen that asks for the mail program
        // afresh.
        makeWindow();
        split = std::make_shared<VDSlidingSplitViewController>();
        split->setContentViewController(std::make_shared<ui::ViewController>());
        split->setSidebarViewController(std::make_shared<ui::ViewController>());
        showRoot(split, 0.5);
        // The mail answer is read when the view loads, so whatever a test sets before show()
        // decides whether the feedback row exists; what it sets afterwards affects only the tap.
        screen = std::make_shared<VDSettingsSupportViewController>();
        navigation = std::make_shared<ui::NavigationController>(screen);
        split->presentViewController(navigation, false);
        driver->advance(0.5);
    }
    // Flattens the sections into one list of ids in display order. With the single section that
    // tapRow addresses, the position in this list is the row number: introduction 0, diagnosis 1,
    // feedback 2.
    std::vector<std::string> rows() const {
        std::vector<std::string> ids;
        for (const auto& section : screen->sections()) {
            ids.insert(ids.end(), section.items.begin(), section.items.end());
        }
        return ids;
    }
    // Selects the row first and then calls the delegate method directly, as a tap would. Without
    // the selection, the later checks that no row is selected would hold even if the screen forgot
    // to deselect.
    void tapRow(std::size_t row) {
        const auto path = ui::IndexPath::forRow(row, 0);
        screen->tableView()->selectRowAtIndexPath(path, false, ui::TableViewScrollPosition::None);
        screen->tableViewDidSelectRowAtIndexPath(*screen->tableView(), path);
    }
    // The mail program is asked on a global queue, which answers on the main queue: the clock moves and the main
    // queue runs until `done` holds.
    void advanceUntil(const std::function<bool()>& done) {
        // Gives up after 200 steps of 0.05 s, which is 10 s on the driver's clock, and reports
        // nothing itself: the caller's next expectation fails instead. If the condition holds at
        // the start, the loop is skipped.
        for (int step = 0; step < 200 && !done(); ++step) {
            driver->advance(0.05);
            fnd::MainLoop::runUntil(done, 0.05);
        }
        // One more second lets a transition that was still running when the condition came true
        // finish.
        driver->advance(1.0);
    }
    // Walks up the chain of presented controllers, so an alert lying on top of another controller
    // is found too. The returned pointer does not own the alert.
    ui::AlertController* alert() const {
        for (ui::ViewController* c = screen->presentedViewController(); c; c = c->presentedViewController()) {
            if (auto* a = dynamic_cast<ui::AlertController*>(c)) {
                return a;
            }
        }
        return nullptr;
    }
};

TEST_F(SupportScreenTest, RowsFollowWhetherAMailProgramCanBeAskedWhenTheViewLoads) {
    // Logging and the capture start before the screen is made, because the cansendmail line is
    // written while it loads.
    EXDebugEnableExtendedLogging();
    auto capture = EXLogCapture::add();
    sys::MailClient::shared().setTestCanSendMail(false);
    show();
    EXPECT_EQ(rows(), (std::vector<std::string>{"introduction", "diagnosis"}));
    EXPECT_TRUE(capture->contains("cansendmail 0"));
    EXPECT_EQ(screen->tableView()->cellForRowAtIndexPath(ui::IndexPath::forRow(0, 0))->textLabel()->text(),
              std::optional<std::string>("Show Introduction"));

    // A mail program set up later shows only in a new screen.
    sys::MailClient::shared().setTestCanSendMail(true);
    screen->updateSectionsDataSource();
    EXPECT_EQ(rows().size(), 2u);
    show();
    EXPECT_EQ(rows(), (std::vector<std::string>{"introduction", "diagnosis", "feedback"}));
    EXPECT_TRUE(capture->contains("cansendmail 1"));
}

TEST_F(SupportScreenTest, IntroductionClosesTheSettingsThenShowsTheWelcomeSheet) {
    show();
    tapRow(0);
    // The row is deselected and touches are blocked within the tap itself, before the clock has
    // moved.
    EXPECT_FALSE(screen->tableView()->indexPathForSelectedRow());
    EXPECT_TRUE(ui::Application::sharedApplication().isIgnoringInteractionEvents());
    driver->advance(0.1);
    EXPECT_TRUE(ui::Application::sharedApplication().isIgnoringInteractionEvents()) << "touches wait 0.12 s";
    EXPECT_EQ(split->presentedViewController(), navigation.get()) << "the settings stay for 0.12 s";
    EXPECT_EQ(welcomeSheetsMade, 0);
    // Brings the total to 1.6 s, well past the 0.12 s delay and both transitions.
    driver->advance(1.5);
    EXPECT_FALSE(ui::Application::sharedApplication().isIgnoringInteractionEvents());
    EXPECT_EQ(welcomeSheetsMade, 1);
    EXPECT_EQ(split->presentedViewController(), welcomeSheet.get());
}

TEST_F(SupportScreenTest, DiagnosisPushesTheScreenWithAnalyticsAndWithoutMail) {
    show();
    tapRow(1);
    driver->advance(1.0);
    auto* diagnosis = dynamic_cast<DGDiagnosisViewController*>(navigation->topViewController());
    ASSERT_TRUE(diagnosis);
    EXPECT_EQ(diagnosis->title(), std::optional<std::string>("Diagnosis"));
    EXPECT_FALSE(diagnosis->allowSendingEmail());
    EXPECT_TRUE(diagnosis->showAnalyticsOptions());
    EXPECT_EQ(diagnosis->numberOfSectionsInTableView(*diagnosis->tableView()), 2u);
}

TEST_F(SupportScreenTest, FeedbackMailsTheSupportAddressAndFailuresGiveOneAlert) {
    show();
    tapRow(2);
    // The composer closes by itself once the message is handed over, so its absence marks the end.
    advanceUntil([&] { return !screen->presentedViewController(); });
    auto sent = sys::MailClient::shared().sentMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message.toRecipients, std::vector<std::string>{kVDSupportMailAddress});
    EXPECT_TRUE(sent[0].message.body.starts_with("\n\n\n-----------\nName: "));
    EXPECT_FALSE(screen->presentedViewController()) << "the composer goes once the program took the mail";
    EXPECT_FALSE(screen->tableView()->indexPathForSelectedRow());

    // One thing goes wrong per case. In the second, sending would succeed, so the alert can come
    // only from the program being gone.
    struct Case {
        const char* what;
        bool canSend;
        bool sendSucceeds;
    } cases[] = {{"the program fails", true, false}, {"the program is gone at the tap", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        show();
        // Set after show(), since the feedback row must already be there to be tapped.
        sys::MailClient::shared().setTestCanSendMail(c.canSend);
        sys::MailClient::shared().setTestSendSucceeds(c.sendSucceeds);
        tapRow(2);
        advanceUntil([&] { return alert() != nullptr; });
        auto* shown = alert();
        ASSERT_TRUE(shown);
        EXPECT_NE(shown->message().value_or("").find("xdg-email"), std::string::npos) << shown->message().value_or("");
        // alert() would also find an alert above some other controller; comparing with the
        // screen's direct child rules that out.
        EXPECT_EQ(screen->presentedViewController(), shown) << "one alert, nothing else";
        EXPECT_FALSE(screen->tableView()->indexPathForSelectedRow());
        // The next round's show() needs a working mail program again, or row 2 would not exist.
        sys::MailClient::shared().setTestCanSendMail(true);
        sys::MailClient::shared().setTestSendSucceeds(true);
    }
}

TEST_F(SupportScreenTest, AMissingMailProgramIsSaidInPlainWordsWithTheSupportAddress) {
    // Builds a launcher error whose status entry is left out altogether when none is given, which
    // differs from a status of 0.
    auto launcherError = [](std::int64_t code, std::optional<std::int64_t> status) {
        auto error = fnd::Error::withDescription(sys::kDesktopLauncherErrorDomain, code, "failed");
        if (status) {
            error.userInfo["status"] = fnd::Value(*status);
        }
        return error;
    };
    // Code and status both count: code 3 with status 3 means a missing program, while code 3 with
    // status 1 or 4 does not. The last case reuses code 1, which counts as missing in the
    // launcher's domain, to show that the domain is checked too.
    struct Case {
        const char* what;
        fnd::Error error;
        bool missing;
    } cases[] = {
        {"xdg-email found no mail program", launcherError(3, 3), true},
        {"the hand-off program is not installed", launcherError(1, std::nullopt), true},
        {"the mail program failed", launcherError(3, 1), false},
        {"the action failed", launcherError(3, 4), false},
        {"it did not finish in time", launcherError(2, std::nullopt), false},
        {"another domain", fnd::Error::withDescription("NSPOSIXErrorDomain", 1, "x"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VDSettingsSupportViewController::isMissingMailProgram(c.error), c.missing) << c.what;
    }

    // The mail program gone at the tap: the alert says so, names the program and where to write instead.
    show();
    sys::MailClient::shared().setTestCanSendMail(false);
    tapRow(2);
    advanceUntil([&] { return alert() != nullptr; });
    auto* shown = alert();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title(), ex_translate("settings_feedback_nomail_title"));
    const std::string message = shown->message().value_or("");
    EXPECT_NE(message.find(kVDSupportMailAddress), std::string::npos) << message;
    EXPECT_NE(message.find(sys::MailClient::shared().program()), std::string::npos) << message;
    EXPECT_FALSE(screen->tableView()->indexPathForSelectedRow());

    // It offers the address and the report on the clipboard, to send from any mail account.
    ui::Pasteboard::generalPasteboard().setString("before");
    // Found by its translated title, so the order of the alert's buttons does not matter.
    ui::AlertActionRef copy;
    for (const auto& action : shown->actions()) {
        if (action->title() == ex_translate("settings_feedback_nomail_copy")) {
            copy = action;
        }
    }
    ASSERT_TRUE(copy) << "no offer to copy the address and the report";
    shown->performAction(copy);
    // Waits for both effects, because the alert's closing and the copy need not happen in the same
    // step.
    advanceUntil([&] { return alert() == nullptr && ui::Pasteboard::generalPasteboard().string() != "before"; });
    // The report is generated a second time for the comparison, so the test relies on two calls
    // giving the same text.
    EXPECT_EQ(ui::Pasteboard::generalPasteboard().string(),
              std::string(kVDSupportMailAddress) + "\n\n" + DGiOSReport::fullReport());
}

} // namespace
