// The interface layer's hand-offs of a shared file, each with a recording stand-in for the desktop: the mail
// composer (sys::MailClient in test mode), the open-in menu (sys::ApplicationRegistry in test mode), the export
// mode of the document picker and its document menu, and the share sheet's own activities (mail, print, save to
// photos, and the test-only ones).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poppler-document.h>
#include <poppler-page.h>
#include <string>
#include <vector>

#include "Foundation/AtomicFileWriter.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Graphics/Bitmap.h"
#include "Graphics/ColorSpace.h"
#include "Graphics/ImageIO.h"
#include "Photos/PhotoLibrary.h"
#include "System/ApplicationRegistry.h"
#include "System/MailClient.h"
#include "System/TestSupport/PrintServer.h"
#include "UI/ActivityIndicatorView.h"
#include "UI/ActivityViewController.h"
#include "UI/AlertController.h"
#include "UI/BarButtonItem.h"
#include "UI/DocumentInteractionController.h"
#include "UI/DocumentMenuViewController.h"
#include "UI/DocumentPickerViewController.h"
#include "UI/MailComposeViewController.h"
#include "UI/NavigationController.h"
#include "UI/Presentation.h"
#include "UI/PrintPanelController.h"
#include "UI/SystemActivities.h"
#include "UI/TestDriver.h"
#include "UI/ViewController.h"
#include "UI/Window.h"

namespace {

namespace fs = std::filesystem;

std::string readHandOffFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeHandOffFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Files under a folder, at any depth.
std::size_t fileCount(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
}

fnd::Data bytesOf(const std::string& text) {
    return fnd::Data(text.begin(), text.end());
}

// A grey JPEG of the size at the resolution, as the note's export writes it.
void writePicture(const fs::path& path, std::size_t width, std::size_t height, double dpi) {
    auto bitmap = gfx::Bitmap::create(width, height, 8, 0, gfx::ColorSpace::createDeviceGray());
    ASSERT_TRUE(bitmap);
    auto destination = gfx::ImageDestination::createWithPath(path.string(), gfx::kUTTypeJPEG, 1);
    ASSERT_TRUE(destination);
    destination->addImage(bitmap, fnd::Dictionary{{gfx::kImagePropertyDPIWidth, fnd::Value(dpi)},
                                                  {gfx::kImagePropertyDPIHeight, fnd::Value(dpi)}});
    ASSERT_TRUE(destination->finalize());
}

class Sharing : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("vindel-sharing-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        documents_ = root_ / "Documents";
        pictures_ = root_ / "Pictures";
        fs::create_directories(documents_ / "Exports");
        fs::create_directories(pictures_);
        fnd::Sandbox::setRoot(root_ / "sandbox");
        ::setenv("VINDEL_DOCUMENTS", documents_.c_str(), 1);
        ::setenv("VINDEL_PICTURES", pictures_.c_str(), 1);
        sys::MailClient::shared().setTestMode(true);
        sys::ApplicationRegistry::shared().setTestMode(true);
        window_ = ui::View::make<ui::Window>(ui::Rect(0, 0, 375, 667));
        driver_ = std::make_unique<ui::TestDriver>(window_);
        parent_ = std::make_shared<ui::ViewController>();
        window_->setRootViewController(parent_);
        window_->makeKeyAndVisible();
        file_ = root_ / "Note 2017-05-03 003.pdf";
        writeHandOffFile(file_, "%PDF-1.4 note");
    }
    void TearDown() override {
        window_->setRootViewController(nullptr);
        driver_.reset();
        sys::MailClient::shared().setTestMode(false);
        sys::ApplicationRegistry::shared().setTestMode(false);
        fnd::AtomicFileWriter::setFullDiskFolderForTesting(std::nullopt);
        photos::PhotoLibrary::setAuthorizationStatus(photos::AuthorizationStatus::NotDetermined);
        ui::setTestActivitiesShown(false);
        ui::clearRecordedTestActivities();
        ::unsetenv("VINDEL_DOCUMENTS");
        ::unsetenv("VINDEL_PICTURES");
        fnd::Sandbox::setRoot({});
        fs::remove_all(root_);
    }
    // Runs the main queue and the screen's clock until the condition holds (work on global queues included).
    bool waitUntil(const std::function<bool()>& condition) {
        for (int i = 0; i < 200 && !condition(); ++i) {
            driver_->advance(0.05);
            fnd::MainLoop::runUntil(condition, 0.05);
        }
        return condition();
    }
    void present(const ui::ViewControllerRef& controller) {
        parent_->presentViewController(controller, true);
        driver_->advance(1.0);
    }

    fs::path root_, documents_, pictures_, file_;
    std::shared_ptr<ui::Window> window_;
    std::unique_ptr<ui::TestDriver> driver_;
    std::shared_ptr<ui::ViewController> parent_;
};

// ---- Mail ---------------------------------------------------------------------------------------------------------

class MailRecorder : public ui::MailComposeViewControllerDelegate {
public:
    void mailComposeControllerDidFinishWithResult(ui::MailComposeViewController& controller,
                                                  ui::MailComposeResult result,
                                                  const std::optional<fnd::Error>& error) override {
        results.push_back(result);
        errors.push_back(error);
        controller.dismissViewControllerAnimated(true);
    }
    std::vector<ui::MailComposeResult> results;
    std::vector<std::optional<fnd::Error>> errors;
};

TEST_F(Sharing, MailHandsTheAttachmentOverFromAPrivateFolderAndReportsTheProgramsAnswer) {
    struct Case {
        bool succeeds;
        ui::MailComposeResult expected;
    };
    for (const auto& c : {Case{true, ui::MailComposeResult::Saved}, Case{false, ui::MailComposeResult::Failed}}) {
        sys::MailClient::shared().setTestMode(true);
        sys::MailClient::shared().setTestSendSucceeds(c.succeeds);
        auto recorder = std::make_shared<MailRecorder>();
        auto composer = std::make_shared<ui::MailComposeViewController>();
        composer->setMailComposeDelegate(recorder);
        composer->setToRecipients({"support@example.org"});
        composer->setSubject("Vindel");
        composer->addAttachmentData(bytesOf("%PDF note"), "application/pdf", "../elsewhere/Note 2017-05-03 003.pdf");
        present(composer);
        ASSERT_TRUE(waitUntil([&] { return !recorder->results.empty(); }));
        driver_->advance(1.0);

        ASSERT_EQ(recorder->results, std::vector<ui::MailComposeResult>{c.expected});
        EXPECT_EQ(recorder->errors.front().has_value(), !c.succeeds);
        const auto sent = sys::MailClient::shared().sentMessages();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].message.toRecipients, std::vector<std::string>{"support@example.org"});
        EXPECT_EQ(sent[0].message.subject, "Vindel");
        ASSERT_EQ(sent[0].message.attachments.size(), 1u);
        const fs::path attachment = sent[0].message.attachments[0];
        EXPECT_EQ(attachment.filename(), "Note 2017-05-03 003.pdf");
        EXPECT_EQ(attachment.parent_path(), composer->attachmentsFolder());
        EXPECT_EQ(attachment.parent_path().parent_path().parent_path(),
                  fnd::Sandbox::path(fnd::Sandbox::Folder::Temporary));
        EXPECT_EQ(sent[0].attachmentContents, std::vector<std::string>{"%PDF note"});
        struct stat info {};
        ASSERT_EQ(::stat(composer->attachmentsFolder().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        // The mail program may read the file after it has answered: it stays until the next launch's clean-up.
        ui::MailComposeViewController::cleanupTemporaryDirectory();
        EXPECT_FALSE(fs::exists(composer->attachmentsFolder()));
    }
}

TEST_F(Sharing, MailCancelledOrUnwritableReportsOnceAndCanSendFollowsTheClient) {
    auto recorder = std::make_shared<MailRecorder>();
    auto composer = std::make_shared<ui::MailComposeViewController>();
    composer->setMailComposeDelegate(recorder);
    composer->cancel();
    composer->send();
    composer->cancel();
    EXPECT_EQ(recorder->results, std::vector<ui::MailComposeResult>{ui::MailComposeResult::Cancelled});
    EXPECT_TRUE(sys::MailClient::shared().sentMessages().empty());

    // A full disk where the attachment goes: failed, with the cause, and nothing handed over.
    fnd::AtomicFileWriter::setFullDiskFolderForTesting(fnd::Sandbox::path(fnd::Sandbox::Folder::Temporary));
    auto full = std::make_shared<ui::MailComposeViewController>();
    full->setMailComposeDelegate(recorder);
    full->addAttachmentData(bytesOf("x"), "application/pdf", "Note.pdf");
    full->send();
    ASSERT_EQ(recorder->results.size(), 2u);
    EXPECT_EQ(recorder->results[1], ui::MailComposeResult::Failed);
    EXPECT_EQ(recorder->errors[1]->code, ENOSPC);
    EXPECT_TRUE(sys::MailClient::shared().sentMessages().empty());

    EXPECT_TRUE(ui::MailComposeViewController::canSendMail());
    sys::MailClient::shared().setTestCanSendMail(false);
    EXPECT_FALSE(ui::MailComposeViewController::canSendMail());
}

// ---- Open in ------------------------------------------------------------------------------------------------------

class OpenInRecorder : public ui::DocumentInteractionControllerDelegate {
public:
    void documentInteractionControllerWillBeginSendingToApplication(ui::DocumentInteractionController&,
                                                                    const std::string& application) override {
        log.push_back("will " + application);
    }
    void documentInteractionControllerDidEndSendingToApplication(ui::DocumentInteractionController&,
                                                                 const std::string& application) override {
        log.push_back("end " + application);
    }
    void documentInteractionControllerDidFailSendingToApplication(ui::DocumentInteractionController&,
                                                                  const std::string& application,
                                                                  const fnd::Error&) override {
        log.push_back("fail " + application);
    }
    void documentInteractionControllerDidDismissOpenInMenu(ui::DocumentInteractionController&) override {
        log.push_back("dismiss");
    }
    std::vector<std::string> log;
};

TEST_F(Sharing, OpenInListsTheTypesApplicationsAndLaunchesTheChosenOne) {
    sys::ApplicationRegistry::shared().setTestApplications(
        {{"application/pdf", {{"org.example.Reader.desktop", "Reader"}, {"org.example.Print.desktop", "Print"}}}});
    auto recorder = std::make_shared<OpenInRecorder>();
    auto controller = ui::DocumentInteractionController::interactionControllerWithURL(file_);
    controller->setDelegate(recorder);
    ASSERT_TRUE(controller->presentOpenInMenuFromRect(ui::Rect(10, 10, 40, 40), *parent_->view(), true));
    driver_->advance(1.0);
    auto menu = controller->menu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(parent_->presentedViewController(), menu.get());
    std::vector<std::string> titles;
    for (const auto& action : menu->actions()) {
        titles.push_back(action->title().value_or(""));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Reader", "Print", "Cancel"}));

    menu->performAction(menu->actions()[0]);
    driver_->advance(1.0);
    EXPECT_EQ(recorder->log, (std::vector<std::string>{"will org.example.Reader.desktop", "dismiss",
                                                       "end org.example.Reader.desktop"}));
    EXPECT_EQ(sys::ApplicationRegistry::shared().launches(),
              (std::vector<sys::ApplicationRegistry::Launch>{{"org.example.Reader.desktop", file_}}));
    EXPECT_FALSE(parent_->presentedViewController());

    // Cancel: only the dismissal. A launch that fails: told as such.
    recorder->log.clear();
    ASSERT_TRUE(controller->presentOpenInMenuFromRect(ui::Rect(10, 10, 40, 40), *parent_->view(), true));
    driver_->advance(1.0);
    controller->menu()->performAction(controller->menu()->actions().back());
    driver_->advance(1.0);
    EXPECT_EQ(recorder->log, std::vector<std::string>{"dismiss"});
    recorder->log.clear();
    sys::ApplicationRegistry::shared().setTestLaunchSucceeds(false);
    controller->openInApplication("org.example.Print.desktop");
    EXPECT_EQ(recorder->log, (std::vector<std::string>{"will org.example.Print.desktop", "dismiss",
                                                       "fail org.example.Print.desktop"}));
}

TEST_F(Sharing, OpenInFromABarButtonItemShowsOverWhatTheWindowShows) {
    sys::ApplicationRegistry::shared().setTestApplications({{"application/pdf", {{"reader.desktop", "Reader"}}}});
    // The share button in the bar of a screen presented over the window's root.
    auto screen = std::make_shared<ui::ViewController>();
    auto item = std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Action);
    screen->navigationItem().setRightBarButtonItems({item}, false);
    auto cover = std::make_shared<ui::NavigationController>(screen);
    present(cover);
    auto controller = ui::DocumentInteractionController::interactionControllerWithURL(file_);
    ASSERT_TRUE(controller->presentOpenInMenuFromBarButtonItem(item, true));
    driver_->advance(1.0);
    ASSERT_TRUE(controller->menu());
    EXPECT_EQ(cover->presentedViewController(), controller->menu().get());
    controller->cancelMenu();
    driver_->advance(1.0);
    EXPECT_FALSE(cover->presentedViewController());
}

TEST_F(Sharing, OpenInWithNoApplicationIsNotPresented) {
    auto recorder = std::make_shared<OpenInRecorder>();
    auto controller = ui::DocumentInteractionController::interactionControllerWithURL(file_);
    controller->setDelegate(recorder);
    EXPECT_FALSE(controller->presentOpenInMenuFromRect(ui::Rect(10, 10, 40, 40), *parent_->view(), true));
    driver_->advance(1.0);
    EXPECT_FALSE(controller->menu());
    EXPECT_FALSE(parent_->presentedViewController());
    EXPECT_TRUE(recorder->log.empty());
}

// ---- Document picker (export) and document menu ------------------------------------------------------------------

class PickerRecorder : public ui::DocumentPickerDelegate, public ui::DocumentMenuDelegate {
public:
    void documentPickerDidPickDocumentAtURL(ui::DocumentPickerViewController&, const fs::path& url) override {
        picked.push_back(url);
    }
    void documentPickerWasCancelled(ui::DocumentPickerViewController&) override { ++cancelled; }
    void documentPickerDidFailWithError(ui::DocumentPickerViewController&, const fnd::Error& error) override {
        errors.push_back(error);
    }
    void documentMenuDidPickDocumentPicker(ui::DocumentMenuViewController&,
                                           const std::shared_ptr<ui::DocumentPickerViewController>& picker) override {
        pickers.push_back(picker);
    }
    void documentMenuWasCancelled(ui::DocumentMenuViewController&) override { ++menuCancelled; }
    std::vector<fs::path> picked;
    std::vector<fnd::Error> errors;
    std::vector<std::shared_ptr<ui::DocumentPickerViewController>> pickers;
    int cancelled = 0, menuCancelled = 0;
};

TEST_F(Sharing, ExportHereCopiesIntoTheChosenFolderWithoutReplacingAFile) {
    writeHandOffFile(documents_ / "Exports" / "Note 2017-05-03 003.pdf", "older export");
    writeHandOffFile(documents_ / "loose.pdf", "a file");
    auto recorder = std::make_shared<PickerRecorder>();
    auto picker = std::make_shared<ui::DocumentPickerViewController>(file_, ui::DocumentPickerMode::ExportToService);
    picker->setDelegate(recorder);
    present(picker);
    EXPECT_EQ(picker->folder(), documents_);
    // A folder chooser: folders only.
    EXPECT_EQ(picker->listedEntries(), (std::vector<ui::DocumentPickerViewController::Entry>{{"Exports", true}}));
    picker->openFolder("Exports");
    driver_->advance(1.0);
    picker->exportHere();
    driver_->advance(1.0);
    const fs::path expected = documents_ / "Exports" / "Note 2017-05-03 003 2.pdf";
    EXPECT_EQ(recorder->picked, std::vector<fs::path>{expected});
    EXPECT_EQ(readHandOffFile(expected), "%PDF-1.4 note");
    EXPECT_EQ(readHandOffFile(documents_ / "Exports" / "Note 2017-05-03 003.pdf"), "older export");
    EXPECT_EQ(readHandOffFile(file_), "%PDF-1.4 note");
    EXPECT_FALSE(parent_->presentedViewController());
}

TEST_F(Sharing, ExportIntoAFullFolderReportsTheErrorAndLeavesNothing) {
    fnd::AtomicFileWriter::setFullDiskFolderForTesting(documents_);
    auto recorder = std::make_shared<PickerRecorder>();
    auto picker = std::make_shared<ui::DocumentPickerViewController>(file_, ui::DocumentPickerMode::ExportToService);
    picker->setDelegate(recorder);
    present(picker);
    picker->exportHere();
    driver_->advance(1.0);
    ASSERT_EQ(recorder->errors.size(), 1u);
    EXPECT_EQ(recorder->errors[0].code, ENOSPC);
    EXPECT_TRUE(recorder->picked.empty());
    EXPECT_EQ(fileCount(documents_), 0u);
    EXPECT_FALSE(parent_->presentedViewController());
}

TEST_F(Sharing, TheDocumentMenuListsItsEntriesAroundThePickerAndHandsOverAnExportPicker) {
    auto recorder = std::make_shared<PickerRecorder>();
    std::vector<std::string> ran;
    auto menu = std::make_shared<ui::DocumentMenuViewController>(file_, ui::DocumentPickerMode::ExportToService);
    menu->setDelegate(recorder);
    menu->addOptionWithTitle("Last one", nullptr, ui::DocumentMenuOrder::Last, [&] { ran.push_back("last"); });
    menu->addOptionWithTitle("First one", nullptr, ui::DocumentMenuOrder::First, [&] { ran.push_back("first"); });
    EXPECT_EQ(menu->entryTitles(),
              (std::vector<std::string>{"First one", ui::DocumentMenuViewController::kPickerEntryTitle, "Last one"}));
    present(menu);
    menu->chooseEntry(ui::DocumentMenuViewController::kPickerEntryTitle);
    driver_->advance(1.0);
    ASSERT_EQ(recorder->pickers.size(), 1u);
    EXPECT_EQ(recorder->pickers[0]->URL(), file_);
    EXPECT_EQ(recorder->pickers[0]->documentPickerMode(), ui::DocumentPickerMode::ExportToService);
    EXPECT_FALSE(parent_->presentedViewController());

    auto again = std::make_shared<ui::DocumentMenuViewController>(file_, ui::DocumentPickerMode::ExportToService);
    again->setDelegate(recorder);
    again->addOptionWithTitle("First one", nullptr, ui::DocumentMenuOrder::First, [&] { ran.push_back("first"); });
    present(again);
    again->chooseEntry("First one");
    driver_->advance(1.0);
    EXPECT_EQ(ran, std::vector<std::string>{"first"});
    auto cancelled = std::make_shared<ui::DocumentMenuViewController>(file_, ui::DocumentPickerMode::ExportToService);
    cancelled->setDelegate(recorder);
    present(cancelled);
    cancelled->cancelMenu();
    driver_->advance(1.0);
    EXPECT_EQ(recorder->menuCancelled, 1);
}

// ---- The share sheet's own activities -----------------------------------------------------------------------------

std::vector<std::string> typesOf(const std::vector<ui::ActivityRef>& activities) {
    std::vector<std::string> types;
    for (const auto& activity : activities) {
        types.push_back(activity->activityType());
    }
    return types;
}

TEST_F(Sharing, TheSheetOffersTheDesktopsActivitiesThatTakeTheItemsMinusTheExcluded) {
    const fs::path picture = root_ / "Note 2017-05-03 003.jpeg";
    writePicture(picture, 60, 80, 300);
    struct Case {
        std::vector<std::any> items;
        bool canMail;
        bool testActivities;
        std::vector<std::string> excluded;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{picture},
         true,
         false,
         {},
         {ui::kActivityTypeMail, ui::kActivityTypePrint, ui::kActivityTypeSaveToCameraRoll}},
        // No mail program: no mail entry. A PDF is neither printed again nor saved as a picture.
        {{picture}, false, false, {}, {ui::kActivityTypePrint, ui::kActivityTypeSaveToCameraRoll}},
        {{file_}, true, false, {}, {ui::kActivityTypeMail}},
        {{picture},
         true,
         true,
         {ui::kActivityTypeAssignToContact, ui::kActivityTypeCopyToPasteboard, ui::kActivityTypePrint},
         {ui::kActivityTypeMail, ui::kActivityTypeSaveToCameraRoll, ui::kActivityTypeMessage, ui::kActivityTypeAirDrop,
          ui::kActivityTypePostToFlickr}},
    };
    for (const auto& c : cases) {
        sys::MailClient::shared().setTestCanSendMail(c.canMail);
        ui::setTestActivitiesShown(c.testActivities);
        auto sheet = std::make_shared<ui::ActivityViewController>(c.items, std::vector<ui::ActivityRef>{});
        sheet->setExcludedActivityTypes(c.excluded);
        EXPECT_EQ(typesOf(sheet->availableActivities()), c.expected);
    }
}

class SheetRun {
public:
    explicit SheetRun(std::vector<std::any> items)
        : sheet(std::make_shared<ui::ActivityViewController>(std::move(items), std::vector<ui::ActivityRef>{})) {
        sheet->setCompletionWithItemsHandler(
            [this](const std::optional<std::string>& type, bool completed, const std::vector<std::any>&,
                   const std::optional<fnd::Error>&) { results.emplace_back(type.value_or(""), completed); });
    }
    ui::ActivityRef activity(const std::string& type) {
        for (const auto& activity : sheet->availableActivities()) {
            if (activity->activityType() == type) {
                return activity;
            }
        }
        return nullptr;
    }
    std::shared_ptr<ui::ActivityViewController> sheet;
    std::vector<std::pair<std::string, bool>> results;
};

// The printer chooser that Print shows over the sheet, once it has listed the printers (null until then).
ui::PrintPanelController* printPanel(ui::ActivityViewController& sheet) {
    auto* navigation = dynamic_cast<ui::NavigationController*>(sheet.presentedViewController());
    auto* panel = navigation ? dynamic_cast<ui::PrintPanelController*>(navigation->topViewController()) : nullptr;
    return panel && panel->state() != ui::PrintPanelController::State::Looking ? panel : nullptr;
}

TEST_F(Sharing, PrintListsTheDesktopsPrintersAndSendsTheChosenOneAPagePDFSizedByThePicture) {
    systest::PrintServer server(root_ / "cups");
    ASSERT_TRUE(server.ready()) << server.failure();
    std::string why;
    ASSERT_TRUE(server.addPrinter("Office", "Office Laser", root_ / "office.out", false, &why)) << why;
    ASSERT_TRUE(server.addPrinter("Hall", "Hall Inkjet", root_ / "hall.out", true, &why)) << why;
    ::setenv("CUPS_SERVER", server.address().c_str(), 1);
    const fs::path picture = root_ / "Note 2017-05-03 003.jpeg";
    writePicture(picture, 1536, 2048, 300);

    SheetRun run({picture});
    present(run.sheet);
    run.sheet->performActivity(run.activity(ui::kActivityTypePrint));
    ASSERT_TRUE(waitUntil([&] { return printPanel(*run.sheet) != nullptr; }));
    auto* panel = printPanel(*run.sheet);
    ASSERT_EQ(panel->state(), ui::PrintPanelController::State::Printers) << panel->message();
    ASSERT_EQ(panel->printers().size(), 2u);
    EXPECT_EQ(panel->printers()[0].displayName, "Hall Inkjet") << "the default comes first";
    EXPECT_EQ(panel->chosenPrinter(), 0u) << "and is ticked";
    panel->choosePrinter(1);
    panel->print();
    // While the page goes, the chooser says so; then where it went, before it ends.
    EXPECT_EQ(panel->tableViewTitleForFooterInSection(*panel->tableView(), 0),
              std::optional<std::string>("Sending the page to Office Laser…"));
    ASSERT_TRUE(waitUntil([&] { return panel->state() == ui::PrintPanelController::State::Sent; }));
    EXPECT_EQ(panel->tableViewTitleForFooterInSection(*panel->tableView(), 0),
              std::optional<std::string>("Sent to Office Laser."));
    EXPECT_TRUE(run.results.empty()) << "the chooser stays while it says where the page went";
    ASSERT_TRUE(waitUntil([&] { return !run.results.empty(); }));
    EXPECT_EQ(run.results, (std::vector<std::pair<std::string, bool>>{{ui::kActivityTypePrint, true}}));
    driver_->advance(1.0);
    EXPECT_FALSE(run.sheet->presentedViewController()) << "the chooser goes once the job is sent";

    // The job reaches the printer chosen: one page, the picture's size at its resolution.
    const fs::path printed = root_ / "office.out";
    for (int i = 0; i < 1500 && !fs::exists(printed); ++i) {
        ::usleep(20000);
    }
    ASSERT_TRUE(fs::exists(printed)) << server.log();
    EXPECT_FALSE(fs::exists(root_ / "hall.out"));
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(printed.string()));
    ASSERT_TRUE(document);
    ASSERT_EQ(document->pages(), 1);
    std::unique_ptr<poppler::page> page(document->create_page(0));
    EXPECT_NEAR(page->page_rect().width(), 368.64, 0.01);
    EXPECT_NEAR(page->page_rect().height(), 491.52, 0.01);
    EXPECT_EQ(fileCount(documents_), 0u) << "nothing is written among the user's documents";
    ::unsetenv("CUPS_SERVER");
}

TEST_F(Sharing, PrintSaysSoWhenThereIsNoPrinterOrNoPrintingSystem) {
    systest::PrintServer server(root_ / "cups");
    ASSERT_TRUE(server.ready()) << server.failure();
    const fs::path picture = root_ / "Note 2017-05-03 003.jpeg";
    writePicture(picture, 60, 80, 300);
    struct Case {
        std::string server;
        const char* says;
    };
    const Case cases[] = {{server.address(), "No printer is set up on this computer"},
                          {(root_ / "nobody.sock").string(), "There is no printing system"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        ::setenv("CUPS_SERVER", c.server.c_str(), 1);
        SheetRun run({picture});
        present(run.sheet);
        run.sheet->performActivity(run.activity(ui::kActivityTypePrint));
        ASSERT_TRUE(waitUntil([&] { return printPanel(*run.sheet) != nullptr; }));
        auto* panel = printPanel(*run.sheet);
        EXPECT_EQ(panel->state(), ui::PrintPanelController::State::NoPrinter);
        EXPECT_NE(panel->message().find(c.says), std::string::npos) << panel->message();
        EXPECT_TRUE(panel->navigationItem().rightBarButtonItems().empty()) << "nothing to print with: only Cancel";
        panel->cancel();
        ASSERT_TRUE(waitUntil([&] { return !run.results.empty(); }));
        EXPECT_EQ(run.results, (std::vector<std::pair<std::string, bool>>{{ui::kActivityTypePrint, false}}));
        run.sheet->dismissViewControllerAnimated(false);
        driver_->advance(1.0);
    }
    ::unsetenv("CUPS_SERVER");
}

TEST_F(Sharing, SaveToPhotosCopiesThePictureUnlessTheLibraryIsRefused) {
    const fs::path picture = root_ / "Note 2017-05-03 003.jpeg";
    writePicture(picture, 30, 40, 150);
    struct Case {
        photos::AuthorizationStatus status;
        bool completed;
        std::size_t pictures;
    };
    for (const auto& c :
         {Case{photos::AuthorizationStatus::Denied, false, 0}, Case{photos::AuthorizationStatus::Authorized, true, 1},
          Case{photos::AuthorizationStatus::Authorized, true, 2}}) {
        photos::PhotoLibrary::setAuthorizationStatus(c.status);
        SheetRun run({picture});
        run.sheet->performActivity(run.activity(ui::kActivityTypeSaveToCameraRoll));
        ASSERT_TRUE(waitUntil([&] { return !run.results.empty(); }));
        EXPECT_EQ(run.results,
                  (std::vector<std::pair<std::string, bool>>{{ui::kActivityTypeSaveToCameraRoll, c.completed}}));
        EXPECT_EQ(fileCount(pictures_), c.pictures);
    }
    EXPECT_EQ(readHandOffFile(pictures_ / "Note 2017-05-03 003 2.jpeg"), readHandOffFile(picture));
}

TEST_F(Sharing, MailFromTheSheetAttachesTheFileAndTestOnlyActivitiesRecordTheirItems) {
    SheetRun run({file_});
    present(run.sheet);
    run.sheet->performActivity(run.activity(ui::kActivityTypeMail));
    ASSERT_TRUE(waitUntil([&] { return !run.results.empty(); }));
    driver_->advance(1.0);
    EXPECT_EQ(run.results, (std::vector<std::pair<std::string, bool>>{{ui::kActivityTypeMail, true}}));
    const auto sent = sys::MailClient::shared().sentMessages();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].message.attachments.size(), 1u);
    EXPECT_EQ(sent[0].message.attachments[0].filename(), "Note 2017-05-03 003.pdf");
    EXPECT_EQ(sent[0].attachmentContents[0], "%PDF-1.4 note");
    EXPECT_FALSE(run.sheet->presentedViewController());

    ui::setTestActivitiesShown(true);
    SheetRun airDrop({file_});
    airDrop.sheet->performActivity(airDrop.activity(ui::kActivityTypeAirDrop));
    ASSERT_TRUE(waitUntil([&] { return !airDrop.results.empty(); }));
    EXPECT_EQ(airDrop.results, (std::vector<std::pair<std::string, bool>>{{ui::kActivityTypeAirDrop, true}}));
    const auto recorded = ui::recordedTestActivities();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].type, ui::kActivityTypeAirDrop);
    EXPECT_EQ(std::any_cast<fs::path>(recorded[0].items.at(0)), file_);
}

} // namespace

namespace {

// A provider that has nothing to give, as the note's export entries get from the note's item.
class EmptyProvider : public ui::ActivityItemProvider {
public:
    EmptyProvider() : ActivityItemProvider(fs::path("placeholder.jpeg")) {}
    std::any item() override { return {}; }
};

// An entry that makes its own content and so takes any items, none included.
class OwnContentActivity : public ui::Activity {
public:
    std::string activityType() const override { return "test.own-content"; }
    bool canPerformWithActivityItems(const std::vector<std::any>&) const override { return true; }
    void performActivity() override {
        ++performed;
        activityDidFinish(true);
    }
    int performed = 0;
};

// A provider whose item takes until the test lets it go, as a note's picture takes while it is drawn.
class HeldProvider : public ui::ActivityItemProvider {
public:
    HeldProvider() : ActivityItemProvider(fs::path("placeholder.jpeg")) {}
    std::any item() override {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return free_; });
        return placeholderItem();
    }
    void release() {
        std::lock_guard lock(mutex_);
        free_ = true;
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool free_ = false;
};

// While the chosen entry's items are made, the sheet shows that it works on them and takes no other choice.
TEST_F(Sharing, TheChosenEntryShowsThatItsItemsAreBeingMade) {
    auto provider = std::make_shared<HeldProvider>();
    auto own = std::make_shared<OwnContentActivity>();
    auto sheet = std::make_shared<ui::ActivityViewController>(
        std::vector<std::any>{std::shared_ptr<ui::ActivityItemSource>(provider)}, std::vector<ui::ActivityRef>{own});
    present(sheet);
    sheet->performActivity(own);
    driver_->advance(0.5);
    EXPECT_TRUE(sheet->isPreparingItems());
    EXPECT_EQ(own->performed, 0);
    std::vector<ui::ActivityIndicatorView*> spinning;
    std::vector<ui::View*> pending{sheet->view().get()};
    bool anyEnabled = false;
    while (!pending.empty()) {
        ui::View* view = pending.back();
        pending.pop_back();
        if (auto* indicator = dynamic_cast<ui::ActivityIndicatorView*>(view); indicator && indicator->isAnimating()) {
            spinning.push_back(indicator);
        }
        if (auto* button = dynamic_cast<ui::Button*>(view); button && button->isEnabled()) {
            anyEnabled = true;
        }
        for (const auto& subview : view->subviews()) {
            pending.push_back(subview.get());
        }
    }
    EXPECT_EQ(spinning.size(), 1u) << "one indicator, on the chosen entry";
    EXPECT_FALSE(anyEnabled) << "no other entry is taken meanwhile";
    provider->release();
    ASSERT_TRUE(waitUntil([&] { return own->performed == 1; }));
    EXPECT_FALSE(sheet->isPreparingItems());
}

TEST_F(Sharing, AnActivityThatTakesNoItemsRunsWhenTheProviderGivesNothingAndOthersDoNot) {
    auto own = std::make_shared<OwnContentActivity>();
    auto sheet = std::make_shared<ui::ActivityViewController>(
        std::vector<std::any>{std::shared_ptr<ui::ActivityItemSource>(std::make_shared<EmptyProvider>())},
        std::vector<ui::ActivityRef>{own});
    std::vector<std::pair<std::string, bool>> results;
    sheet->setCompletionWithItemsHandler(
        [&](const std::optional<std::string>& type, bool completed, const std::vector<std::any>&,
            const std::optional<fnd::Error>&) { results.emplace_back(type.value_or(""), completed); });
    sheet->performActivity(own);
    ASSERT_TRUE(waitUntil([&] { return !results.empty(); }));
    EXPECT_EQ(own->performed, 1);
    EXPECT_EQ(results, (std::vector<std::pair<std::string, bool>>{{"test.own-content", true}}));

    SheetRun print({std::shared_ptr<ui::ActivityItemSource>(std::make_shared<EmptyProvider>())});
    ui::ActivityRef printActivity;
    for (const auto& activity : ui::makeSystemActivities()) {
        if (activity->activityType() == ui::kActivityTypePrint) {
            printActivity = activity;
        }
    }
    print.sheet->performActivity(printActivity);
    ASSERT_TRUE(waitUntil([&] { return !print.results.empty(); }));
    EXPECT_EQ(print.results, (std::vector<std::pair<std::string, bool>>{{ui::kActivityTypePrint, false}}));
    EXPECT_EQ(fileCount(documents_), 0u);
}

} // namespace
