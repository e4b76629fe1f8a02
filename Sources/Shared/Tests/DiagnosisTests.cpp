// The diagnosis report and its mail (the report's lines, the body, "Report.zip" only while extended logging is on,
// its private folder and its removal at launch) and the diagnosis screen (its sections for the two flags, the grey
// "Send" row without a mail program, the composer it presents, the analytics switch's stored state and
// notification).
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DGDiagnosisViewController.h"
#include "DGiOSReport.h"
#include "EXDebug.h"
#include "Foundation/Bundle.h"
#include "Foundation/Device.h"
#include "Foundation/MainLoop.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "Foundation/ZipArchive.h"
#include "System/MailClient.h"
#include "UI/Label.h"
#include "UI/TableViewCell.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

namespace {

namespace fs = std::filesystem;

class DiagnosisTest : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override {
        root = fs::temp_directory_path() / ("diagnosis-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fnd::Sandbox::setRoot(root);
        fnd::UserDefaults::resetStandard();
        fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
        auto& mail = sys::MailClient::shared();
        mail.setTestMode(true);
        mail.setTestCanSendMail(true);
        mail.clearSentMessages();
        EXDebugDisableExtendedLogging();
    }
    void TearDown() override {
        EXDebugDisableExtendedLogging();
        sys::MailClient::shared().setTestMode(false);
        fnd::Device::setCurrentForTesting(std::nullopt);
        fnd::UserDefaults::resetStandard();
        fnd::Sandbox::setRoot({});
        fs::remove_all(root);
    }

    static void poseAs(const std::string& machine) {
        fnd::Device device;
        device.machine = machine;
        device.systemVersion = "10.3";
        fnd::Device::setCurrentForTesting(device);
    }

    // Three log files and a hidden one, which the report leaves out.
    static void writeLogs() {
        const fs::path logs = EXDebugLogsDirectory();
        for (const char* name : {"vindel 2026-12-13.log", "vindel 2026-12-14.log", "vindel 2026-12-15.log", ".lock"}) {
            std::ofstream(logs / name) << "log line of " << name << "\n";
        }
    }

    static std::vector<std::string> entryNames(const fnd::Data& zip, const fs::path& scratch) {
        std::ofstream(scratch, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), zip.size());
        std::vector<std::string> names;
        if (auto reader = fnd::ZipReader::open(scratch)) {
            for (const auto& entry : reader->entries()) {
                names.push_back(entry.name);
            }
        }
        return names;
    }
};

TEST_F(DiagnosisTest, ReportNamesTheHardwareFromTheTableAndEndsWithTheAdditionalLines) {
    struct Case {
        const char* machine;
        const char* line;
    } cases[] = {
        {"iPhone10,1", "Hardware model: iPhone10,1"},
        {"iPad5,1", "Hardware model: iPad Mini 4 WIFI \n"},
        {"iPad2,4", "Hardware model: iPad 2 (Wifi) \n"},
        {"iPhone9,3", "Hardware model: iPhone 7 \n"},
        // A computer is named by its architecture, not as a phone's simulator.
        {"x86_64", "Hardware model: x86_64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine);
        poseAs(c.machine);
        const std::string report = DGiOSReport::fullReport();
        EXPECT_NE(report.find(c.line), std::string::npos) << report;
        EXPECT_TRUE(report.starts_with("Name: ")) << report;
        // The system the program runs on, in the distribution's words.
        EXPECT_NE(report.find("System: " + DGiOSReport::operatingSystemString() + " \n"), std::string::npos);
        EXPECT_EQ(report.find("iOS"), std::string::npos) << report;
    }
    poseAs("iPad6,7");
    const std::string report =
        DGiOSReport::fullReportWithAdditionalInformation(DGReportInformation{{"Store", "Dropbox"}});
    EXPECT_TRUE(report.ends_with("Hardware model: iPad Pro Wifi \nStore: Dropbox \n")) << report;
}

TEST_F(DiagnosisTest, TheSystemIsTheDistributionsNameWithTheKernel) {
    utsname system{};
    ASSERT_EQ(::uname(&system), 0);
    const std::string kernel = std::string(system.sysname) + " " + system.release;
    struct Case {
        const char* osRelease;
        std::string expected;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm) (" + kernel + ")"},
        {"PRETTY_NAME=Arch\n", "Arch (" + kernel + ")"},
        {"ID=unknown\n", kernel},
    };
    const fs::path file = fs::temp_directory_path() / ("os-release-" + std::to_string(::getpid()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.osRelease);
        std::ofstream(file) << c.osRelease;
        EXPECT_EQ(DGiOSReport::operatingSystemString(file), c.expected);
    }
    fs::remove(file);
}

TEST_F(DiagnosisTest, MailCarriesTheReportAndZipsTheLogsOnlyWhileExtendedLoggingIsOn) {
    poseAs("iPhone10,1");
    writeLogs();

    auto plain = DGiOSReport::mailComposeViewController(std::string("support@example.org"), std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->toRecipients(), std::vector<std::string>{"support@example.org"});
    EXPECT_EQ(plain->messageBody(), "\n\n\n-----------\n" + DGiOSReport::fullReport());
    EXPECT_NE(plain->subject().find("Diagnosis"), std::string::npos) << plain->subject();
    EXPECT_TRUE(plain->attachments().empty()) << "no logs without extended logging";
    EXPECT_FALSE(fs::exists(DGiOSReport::temporaryDirectory()));

    EXDebugEnableExtendedLogging();
    auto withLogs = DGiOSReport::mailComposeViewController(std::nullopt, DGReportInformation{{"Store", "Dropbox"}});
    ASSERT_TRUE(withLogs);
    EXPECT_TRUE(withLogs->toRecipients().empty());
    ASSERT_EQ(withLogs->attachments().size(), 1u);
    const auto& attachment = withLogs->attachments()[0];
    EXPECT_EQ(attachment.fileName, "Report.zip");
    EXPECT_EQ(attachment.mimeType, "application/zip");
    EXPECT_EQ(entryNames(attachment.data, root / "check.zip"),
              (std::vector<std::string>{"Report.txt", "vindel 2026-12-13.log", "vindel 2026-12-14.log",
                                        "vindel 2026-12-15.log"}));

    // The copies sit in a folder only this user reads, and stay until the next launch's clean-up.
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(DGiOSReport::temporaryDirectory())) {
        folders.push_back(entry.path());
    }
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(fs::status(folders[0]).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(folders[0] / "Report.zip"));
    DGiOSReport::cleanupTemporaryDirectory();
    EXPECT_FALSE(fs::exists(DGiOSReport::temporaryDirectory()));
}

TEST_F(DiagnosisTest, MailIsRefusedWithoutAMailProgramAndAFailedArchiveOnlyDropsTheAttachment) {
    sys::MailClient::shared().setTestCanSendMail(false);
    EXPECT_FALSE(DGiOSReport::mailComposeViewController(std::string("support@example.org"), std::nullopt));

    // The diagnosis folder's place taken by a file: no folder, no archive, the mail still goes.
    sys::MailClient::shared().setTestCanSendMail(true);
    EXDebugEnableExtendedLogging();
    fs::create_directories(DGiOSReport::temporaryDirectory().parent_path());
    std::ofstream(DGiOSReport::temporaryDirectory()) << "in the way";
    auto composer = DGiOSReport::mailComposeViewController(std::nullopt, std::nullopt);
    ASSERT_TRUE(composer);
    EXPECT_TRUE(composer->attachments().empty());
    EXPECT_TRUE(composer->messageBody().starts_with("\n\n\n-----------\nName: "));
}

class DiagnosisScreenTest : public DiagnosisTest {
protected:
    std::shared_ptr<ui::Window> window;
    std::unique_ptr<ui::TestDriver> driver;
    std::shared_ptr<DGDiagnosisViewController> screen;

    void show(bool allowMail, bool analytics) {
        window = std::make_shared<ui::Window>(ui::Rect(0, 0, 768, 1024));
        driver = std::make_unique<ui::TestDriver>(window);
        screen = std::make_shared<DGDiagnosisViewController>();
        screen->setAllowSendingEmail(allowMail);
        screen->setShowAnalyticsOptions(analytics);
        screen->setEmailDestinationAddress(std::string("support@example.org"));
        window->setRootViewController(screen);
        window->makeKeyAndVisible();
        driver->advance(0.5);
    }
    std::string rowText(std::size_t section) {
        auto cell = screen->tableView()->cellForRowAtIndexPath(ui::IndexPath::forRow(0, section));
        return cell ? cell->textLabel()->text().value_or("") : std::string();
    }
    void select(std::size_t section) {
        screen->tableViewDidSelectRowAtIndexPath(*screen->tableView(), ui::IndexPath::forRow(0, section));
        driver->advance(1.0);
    }
    void TearDown() override {
        screen.reset();
        driver.reset();
        window.reset();
        DiagnosisTest::TearDown();
    }
};

TEST_F(DiagnosisScreenTest, AsTheSettingsPushItLoggingThenAnalyticsAndTheirRowsDoNothing) {
    show(false, true);
    auto& table = *screen->tableView();
    ASSERT_EQ(screen->numberOfSectionsInTableView(table), 2u);
    EXPECT_EQ(screen->mailSectionIndex(), -1);
    EXPECT_EQ(screen->loggingSectionIndex(), 0);
    EXPECT_EQ(screen->analyticsSectionIndex(), 1);
    EXPECT_EQ(rowText(0), "Detailed Logging");
    EXPECT_EQ(rowText(1), "Share Usage Statistics");
    EXPECT_FALSE(screen->tableViewShouldHighlightRowAtIndexPath(table, ui::IndexPath::forRow(0, 0)));
    select(0);
    select(1);
    EXPECT_FALSE(screen->presentedViewController());

    // Without the analytics options, logging alone.
    show(false, false);
    EXPECT_EQ(screen->numberOfSectionsInTableView(*screen->tableView()), 1u);
    EXPECT_EQ(screen->analyticsSectionIndex(), -1);
}

TEST_F(DiagnosisScreenTest, SendRowIsGreyAndInertWithoutAMailProgram) {
    sys::MailClient::shared().setTestCanSendMail(false);
    show(true, true);
    auto& table = *screen->tableView();
    EXPECT_EQ(screen->numberOfSectionsInTableView(table), 3u);
    EXPECT_EQ(screen->loggingSectionIndex(), 1);
    EXPECT_EQ(screen->analyticsSectionIndex(), 2);
    auto cell = table.cellForRowAtIndexPath(ui::IndexPath::forRow(0, 0));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->textColor(), gfx::Color::colorWithWhite(0.5, 1));
    EXPECT_FALSE(screen->tableViewShouldHighlightRowAtIndexPath(table, ui::IndexPath::forRow(0, 0)));
    EXPECT_NE(screen->tableViewTitleForFooterInSection(table, 0).value_or("").find("No mail program"),
              std::string::npos);
    select(0);
    EXPECT_FALSE(screen->presentedViewController());
    EXPECT_TRUE(sys::MailClient::shared().sentMessages().empty());
}

TEST_F(DiagnosisScreenTest, SendPresentsTheReportMailAndItsEndDismissesAndDeselects) {
    show(true, false);
    auto& table = *screen->tableView();
    EXPECT_FALSE(screen->tableViewTitleForFooterInSection(table, 0));
    table.selectRowAtIndexPath(ui::IndexPath::forRow(0, 0), false, ui::TableViewScrollPosition::None);
    screen->tableViewDidSelectRowAtIndexPath(table, ui::IndexPath::forRow(0, 0));
    ASSERT_TRUE(screen->mailComposer());
    EXPECT_EQ(screen->presentedViewController(), screen->mailComposer().get());
    // The mail program is asked on a global queue; its answer, on the main queue, dismisses the composer.
    const auto dismissed = [&] { return !screen->presentedViewController(); };
    for (int step = 0; step < 100 && !dismissed(); ++step) {
        driver->advance(0.05);
        fnd::MainLoop::runUntil(dismissed, 0.05);
    }
    driver->advance(1.0);
    const auto sent = sys::MailClient::shared().sentMessages();
    ASSERT_EQ(sent.size(), 1u) << "appearing hands the message to the mail program";
    EXPECT_EQ(sent[0].message.toRecipients, std::vector<std::string>{"support@example.org"});
    EXPECT_FALSE(screen->presentedViewController());
    EXPECT_FALSE(table.indexPathForSelectedRow());
}

TEST_F(DiagnosisScreenTest, SwitchesShowTheStoredStatesAndStoreTheirChanges) {
    fnd::UserDefaults::standard().setBool(kDGAnalyticsEnabledDefaultsKey, true);
    show(false, true);
    EXPECT_FALSE(screen->diagnosticEnableSwitch()->isOn());
    EXPECT_TRUE(screen->analyticsSwitch()->isOn());

    int posted = 0;
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(kDGAnalyticsEnabledChangedNotification, nullptr,
                                                                      nullptr, [&](const auto&) { ++posted; });
    screen->analyticsSwitch()->setOn(false);
    screen->analyticsSwitch()->sendActionsForControlEvents(ui::kControlEventValueChanged);
    EXPECT_FALSE(fnd::UserDefaults::standard().boolForKey(kDGAnalyticsEnabledDefaultsKey));
    EXPECT_EQ(posted, 1);

    screen->diagnosticEnableSwitch()->setOn(true);
    screen->diagnosticEnableSwitch()->sendActionsForControlEvents(ui::kControlEventValueChanged);
    EXPECT_TRUE(EXDebugIsExtendedLoggingEnabled());
    screen->diagnosticEnableSwitch()->setOn(false);
    screen->diagnosticEnableSwitch()->sendActionsForControlEvents(ui::kControlEventValueChanged);
    EXPECT_FALSE(EXDebugIsExtendedLoggingEnabled());
    EXPECT_EQ(posted, 1);
}

} // namespace
