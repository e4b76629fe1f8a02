// The archive sheet, driven as a user would on a window of its own: its layout at two widths and its footer, the
// rows that do and do not open the share sheet, a share through the open-in activity over a real local store, the
// archive saved to a folder through the folder chooser the note exports use, and the progress display's cancel and
// failure alerts.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ApplicationTestSupport.h"
#include "Foundation/Bundle.h"
#include "Graphics/Bitmap.h"
#include "Graphics/Codecs.h"
#include "Localization.h"
#include "MorvUI/MVActivityHUD.h"
#include "MorvUI/MVAlertControllerStack.h"
#include "System/ApplicationRegistry.h"
#include "Tests/LocalStoreTestSupport.h"
#include "UI/Application.h"
#include "UI/NavigationController.h"
#include "UI/Tests/WindowFixture.h"
#include "VDArchiveViewController.h"
#include "VDFeatureCell.h"
#include "VDNoteExportDelivery.h"
#include "VDNotesController+Archiving.h"
#include "VDSaveToFolderActivity.h"

namespace {

namespace fs = std::filesystem;

// One call of the sheet's event recorder, kept in the order it came so that tests can check both
// what was recorded and how often.
struct Event {
    std::string name;
    std::optional<std::string> argument;
};

// Stands in for the desktop's folder chooser: records what it is handed and answers when the test says.
struct FolderChooser : VDNoteExportDelivery {
    // One call to save a file. fileExisted is taken at the moment of the call, since it must be
    // true when the chooser gets the file, whatever happens to the file later.
    struct Request {
        ui::ViewController* presenter = nullptr;
        fs::path file;
        bool fileExisted = false;
        std::function<void(const std::optional<fs::path>&, const std::optional<fnd::Error>&)> done;
    };
    std::vector<Request> requests;

    bool canSendMail() override { return false; }
    void sendMail(ui::ViewController&, const fnd::Data&, const std::string&, const std::string&,
                  std::function<void(VDMailComposeResult)>) override {}
    bool presentOpenInMenu(const fs::path&, const std::optional<std::string>&, const ui::Rect&, const ui::ViewRef&,
                           OpenInHandlers) override {
        return false;
    }
    VDExportFileReady exportToDocuments(
        ui::ViewController& presenter, const fs::path& file, bool,
        std::function<void(const std::optional<fs::path>&, const std::optional<fnd::Error>&)> done) override {
        // done is stored and not called, so the test decides when and how the chooser answers.
        // Until then the sheet is in the state a user sees with the chooser open.
        requests.push_back({&presenter, file, fs::exists(file), std::move(done)});
        return nullptr;
    }
    void requestPhotoLibraryAccess(ui::ViewController&, std::function<void(bool)> done) override { done(false); }
    void saveImageToPhotoLibrary(
        const fs::path&,
        std::function<void(const std::optional<fs::path>&, const std::optional<fnd::Error>&)>) override {}
};

// Holds what a test of the sheet needs: a sandbox, a window with a driver that moves the animation
// clock, and a local store with two notes. Tests call present() first, since it makes the window,
// the presenter and the root for alerts that the other helpers use. The alert queue, the
// application and the application registry are shared by the whole process, so they are reset or
// switched back on the way out.
class ArchiveSheetTest : public SandboxedTest, protected ui::test::WindowFixture {
protected:
    void SetUp() override {
        SandboxedTest::SetUp();
        // Both are shared objects that outlive a test, so an alert or a controller from an earlier
        // one must not be found by this one.
        MVAlertControllerStack::sharedStack().resetForTesting();
        ui::Application::sharedApplication().resetForTesting();
        // The desktop's applications for archives (a zip by its bytes, or unknown data) are a recording stand-in.
        sys::ApplicationRegistry::shared().setTestMode(true);
        const std::vector<sys::DesktopApplication> archivers = {{"archiver.desktop", "Archiver"}};
        sys::ApplicationRegistry::shared().setTestApplications(
            {{"application/zip", archivers}, {"application/octet-stream", archivers}});
        store_ = localstoretest::openStore(root_ / "store.notestore");
        ASSERT_TRUE(store_);
        auto image = gfx::makeGrayImage(4, 4, std::vector<std::uint8_t>(16, 100));
        fnd::Data png, jpg;
        std::string error;
        ASSERT_TRUE(gfx::codecs::encodePNG(image, {}, png, error));
        ASSERT_TRUE(gfx::codecs::encodeJPEG(image, {}, jpg, error));
        for (const char* name : {"a", "b"}) {
            notes_.push_back(store_->createNoteWithImageData(png, jpg, VDTagSet{}, name, fnd::Date{6e8}));
        }
    }
    void TearDown() override {
        // The teardown runs from the outside in. The progress display goes first and gets a second
        // of the driver's clock to finish, then the window and the presenter, then the shared
        // objects, and last the notes and the store before their folder is removed. The driver is
        // checked because a setup that failed may not have made one.
        MVActivityHUD::sharedDismiss();
        if (driver) {
            driver->advance(1);
        }
        closeWindow(0);
        presenter_.reset();
        sys::ApplicationRegistry::shared().setTestMode(false);
        MVAlertControllerStack::sharedStack().resetForTesting();
        ui::Application::sharedApplication().resetForTesting();
        notes_.clear();
        store_.reset();
        SandboxedTest::TearDown();
    }

    // A window of the width with a plain controller that presents the archive sheet for the notes.
    std::shared_ptr<VDArchiveViewController> present(std::vector<VDNotePtr> notes, double width = 768) {
        makeWindow(ui::Rect(0, 0, width, 1024));
        presenter_ = ui::ViewController::make<ui::ViewController>();
        showRoot(presenter_);
        // Alerts are presented from this root, and shownAlert() starts its search there.
        MVAlertControllerStack::sharedStack().setRootViewController(presenter_);
        vd_presentArchiveSheet(*presenter_, notes);
        // Lets the presentation's animation end, so that layout and taps meet the sheet in its
        // final place.
        driver->advance(1);
        // The sheet is presented inside a navigation controller. A null return means that none was
        // presented, which the tests turn into a failure with ASSERT_TRUE.
        auto* navigation = dynamic_cast<ui::NavigationController*>(presenter_->presentedViewController());
        if (!navigation) {
            return nullptr;
        }
        auto sheet =
            std::static_pointer_cast<VDArchiveViewController>(navigation->topViewController()->sharedController());
        // Set only after the presentation, so events_ holds what the user's actions on the sheet
        // cause.
        sheet->setEventRecorder([this](const std::string& name, const std::optional<std::string>& argument) {
            events_.push_back({name, argument});
        });
        return sheet;
    }
    ui::Point centreOfRow(VDArchiveViewController& sheet, std::size_t section) {
        auto table = sheet.tableView();
        // Each section is addressed by its first row: section 0 holds the explanation and section
        // 1 the button. The centre is converted out of the table's own coordinates for the
        // driver's tap.
        const ui::Rect row = table->rectForRowAtIndexPath(ui::IndexPath::forRow(0, section));
        return table->convertPointToView({row.midX(), row.midY()}, nullptr);
    }
    // The alert on screen, if any.
    ui::AlertController* shownAlert() {
        // Looks at the topmost controller above the alert root. The cast gives null when that is
        // something else, such as the archive sheet itself, so null means "no alert on top".
        return dynamic_cast<ui::AlertController*>(
            ex_topViewController(MVAlertControllerStack::sharedStack().rootViewController().get()));
    }
    // Pumps the main queue in real time (the archive is written on other threads) with the clock moving.
    bool waitFor(const std::function<bool()>& condition) {
        // Two clocks have to move: the driver's for animations and real time for the threads that
        // write the archive. 400 rounds give up to 20 seconds of the first and about 8 of the
        // second, and the condition is tested after each step of the driver.
        for (int i = 0; i < 400; ++i) {
            driver->advance(0.05);
            if (condition()) {
                return true;
            }
            fnd::MainLoop::runUntil([] { return false; }, 0.02);
        }
        return false;
    }

    std::shared_ptr<VDLocalNoteStore> store_;
    std::vector<VDNotePtr> notes_;
    ui::ViewControllerRef presenter_;
    std::vector<Event> events_;
};

TEST_F(ArchiveSheetTest, TheExplanationsMarginsFollowTheWidthAndTheFooterCountsTheNotes) {
    // A sixteenth of the sheet's width, halves away from zero.
    for (const auto& [width, margin] :
         std::vector<std::pair<double, double>>{{320, 20}, {328, 21}, {540, 34}, {768, 48}, {1024, 64}}) {
        // The widths include both kinds of rounding: 328 / 16 = 20.5 becomes 21 and 540 / 16 =
        // 33.75 becomes 34, while 320, 768 and 1024 divide evenly.
        EXPECT_EQ(VDArchiveViewController::featureMarginForWidth(width), margin) << width;
    }
    struct Case {
        double windowWidth;
        std::vector<std::size_t> notes; // indexes into notes_, repeats included
        double sheetWidth;              // the phone's sheet covers the screen; the tablet's is a form sheet
        std::string footer;
    };
    // The second case names note 1 twice: three entries but two different notes, so the footer
    // must say 2. The first case has a single note, which takes a text of its own instead of a
    // number.
    const std::vector<Case> cases = {
        {320, {0}, 320, ex_translate("archive_notes_title_1")},
        {768, {0, 1, 1}, 540, "2 notes will be archived."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("window width " + std::to_string(c.windowWidth));
        std::vector<VDNotePtr> chosen;
        for (auto i : c.notes) {
            chosen.push_back(notes_[i]);
        }
        // Each case gets a window of its own width, since the sheet's width, and so its margins,
        // depend on it.
        auto sheet = present(chosen, c.windowWidth);
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->title(), ex_translate("archive_title"));
        EXPECT_EQ(sheet->footerView()->label()->text(), c.footer);
        // Frames are read below, so a pending layout has to be carried out first.
        window->layoutIfNeeded();
        // The margin is derived from the sheet's width and not the window's: in the 768 window the
        // sheet is 540 wide, so the margin is 34 and not 48.
        ASSERT_EQ(sheet->view()->bounds().width(), c.sheetWidth);
        const double margin = VDArchiveViewController::featureMarginForWidth(c.sheetWidth);
        auto cell = std::dynamic_pointer_cast<VDFeatureCell>(
            sheet->tableView()->cellForRowAtIndexPath(ui::IndexPath::forRow(0, 0)));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->contentView()->layoutMargins().left, margin);
        EXPECT_EQ(cell->contentView()->layoutMargins().right, margin);
        EXPECT_EQ(cell->textInnerInset(), margin);
        ASSERT_TRUE(cell->pictogramView()->image());
        const ui::Rect pictogram = cell->pictogramView()->frame(), label = cell->label()->frame();
        // One margin is used three times across the row: before the pictogram, between pictogram
        // and text, and at the right edge. At a width of 540 the pictogram starts at 34, and the
        // label 34 after the pictogram ends.
        EXPECT_DOUBLE_EQ(pictogram.minX(), margin);
        EXPECT_DOUBLE_EQ(label.minX() - pictogram.maxX(), margin);
        EXPECT_DOUBLE_EQ(pictogram.minY(), label.minY() + 4);
        EXPECT_NE(cell->label()->attributedText().string().find(ex_translate("archive_header_subtext")),
                  std::string::npos);
        // The footer's gap follows both sections; the footer view belongs to the button's section only.
        const auto footerHeight = sheet->tableViewHeightForFooterInSection(*sheet->tableView(), 0);
        EXPECT_GT(footerHeight.value_or(0), 12);
        EXPECT_EQ(footerHeight, sheet->tableViewHeightForFooterInSection(*sheet->tableView(), 1));
        EXPECT_FALSE(sheet->tableViewViewForFooterInSection(*sheet->tableView(), 0));
    }
}

TEST_F(ArchiveSheetTest, OnlyTheButtonOpensTheShareSheetAndOpenInRecordsOneEventThenCloses) {
    auto sheet = present(notes_);
    ASSERT_TRUE(sheet);
    // The explanation's row is tapped first, while nothing else is presented, so a share sheet
    // that opened by mistake would be seen here.
    driver->tap(centreOfRow(*sheet, 0));
    driver->advance(1);
    EXPECT_FALSE(sheet->presentedViewController());

    driver->tap(centreOfRow(*sheet, 1));
    driver->advance(1);
    auto share = sheet->presentedActivityViewController();
    ASSERT_TRUE(share);
    // The share sheet stands over the archive sheet and does not replace it, so the archive sheet
    // is still there if the share comes to nothing.
    EXPECT_EQ(sheet->presentedViewController(), share.get());
    EXPECT_EQ(share->modalPresentationStyle(), ui::ModalPresentationStyle::Popover);
    EXPECT_EQ(share->excludedActivityTypes(),
              (std::vector<std::string>{ui::kActivityTypeAssignToContact, ui::kActivityTypeCopyToPasteboard}));
    // The kit's open-in entry beside Save to Folder: the program is a system of version 10 or later, so no
    // document-picker entry.
    std::shared_ptr<MVOpenInActivity> openIn;
    // Goes through the whole list without stopping at the match, so that the check for the
    // document picker covers each activity.
    for (const auto& activity : share->availableActivities()) {
        EXPECT_NE(activity->activityType(), kMVDocumentPickerActivityType);
        if (activity->activityType() == kMVOpenInActivityType) {
            openIn = std::dynamic_pointer_cast<MVOpenInActivity>(activity);
        }
    }
    ASSERT_TRUE(openIn);

    // Open in: the archive is written behind the progress display, and the menu of applications for it points at
    // the button's row; choosing one hands it the file.
    share->performActivity(openIn);
    // The menu can exist only once there is a file to offer, and that file is written on another
    // thread, hence the wait in place of a fixed advance.
    ASSERT_TRUE(waitFor([&] { return openIn->documentController() && openIn->documentController()->menu(); }));
    auto* popover = openIn->documentController()->menu()->popoverPresentationController();
    ASSERT_TRUE(popover);
    EXPECT_EQ(popover->sourceView(), sheet->tableView().get());
    EXPECT_EQ(popover->sourceRect(), sheet->tableView()->rectForRowAtIndexPath(ui::IndexPath::forRow(0, 1)));
    openIn->documentController()->openInApplication("archiver.desktop");
    ASSERT_TRUE(waitFor([&] { return !presenter_->presentedViewController(); })) << "the archive sheet closes";
    // Exactly one event for the whole share, with the identifier of the chosen application, not
    // its display name, as the argument.
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].name, "Export Archive");
    EXPECT_EQ(events_[0].argument, "archiver.desktop");
    // In test mode the registry notes launches, so the test can see which file would have been
    // handed over.
    const auto launches = sys::ApplicationRegistry::shared().launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].identifier, "archiver.desktop");
    EXPECT_EQ(launches[0].file.extension(), ".vindelpack");
    // The file has to outlive the sheet: an application opens it in its own time, after the sheet
    // has closed.
    EXPECT_TRUE(fs::exists(launches[0].file));
    EXPECT_FALSE(MVActivityHUD::isVisible());
    EXPECT_FALSE(shownAlert());
}

TEST_F(ArchiveSheetTest, SaveToFolderHandsTheArchiveToTheFolderChooserOverTheSheet) {
    auto chooser = std::make_shared<FolderChooser>();
    VDNoteExportDelivery::setShared(chooser);
    // Put back by a destructor because a failed ASSERT returns from the middle of the test, and
    // the shared chooser would otherwise stay for later tests.
    struct Restore {
        ~Restore() { VDNoteExportDelivery::setShared(nullptr); }
    } restore;
    const fnd::Error readOnly = fnd::Error::withDescription("NSPOSIXErrorDomain", 30, "The folder is read-only.");
    struct Case {
        const char* what;
        bool placed;
        std::optional<fnd::Error> error;
    } cases[] = {{"the chooser cancelled", false, std::nullopt},
                 {"a folder that refuses the file", false, readOnly},
                 {"a folder that takes it", true, std::nullopt}};
    // One sheet serves all three cases, which shows that it can be used again after a cancel and
    // after an error. The case that succeeds has to be last, since it closes the sheet.
    auto sheet = present(notes_);
    ASSERT_TRUE(sheet);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        driver->tap(centreOfRow(*sheet, 1));
        driver->advance(1);
        auto share = sheet->presentedActivityViewController();
        ASSERT_TRUE(share);
        ui::ActivityRef save;
        for (const auto& activity : share->availableActivities()) {
            if (activity->activityType() == kVDSaveToFolderActivityType) {
                save = activity;
            }
        }
        ASSERT_TRUE(save);
        EXPECT_EQ(save->activityTitle(), ex_translate("export_activity_button_document"));

        // The archive is written, the share sheet goes and the chooser stands over the archive sheet.
        const std::size_t before = chooser->requests.size();
        share->performActivity(save);
        ASSERT_TRUE(waitFor([&] { return chooser->requests.size() == before + 1; }));
        // The reference stays valid for the rest of the round, as requests grows only when the
        // next round performs the activity.
        const auto& request = chooser->requests.back();
        EXPECT_EQ(request.presenter, sheet.get());
        EXPECT_EQ(request.file.extension(), ".vindelpack");
        EXPECT_TRUE(request.fileExisted);
        EXPECT_FALSE(sheet->presentedViewController()) << "the share sheet has gone";

        // Plays the user's answer: a path for a placed file, nothing for a cancel, nothing and an
        // error for a refusal. The path is only reported; no file is put in /chosen.
        request.done(c.placed ? std::optional<fs::path>(fs::path("/chosen") / request.file.filename()) : std::nullopt,
                     c.error);
        driver->advance(1);
        if (c.placed) {
            // The archive sheet closes, and the confirmation that names the archive stands over what stays.
            const auto confirmation = [&] {
                // Asked anew at each call, because the presenter's presented controller changes
                // from the archive sheet to the confirmation. The cast gives null while it is
                // still the sheet, which makes the wait cover the closing too.
                return dynamic_cast<ui::AlertController*>(presenter_->presentedViewController());
            };
            ASSERT_TRUE(waitFor([&] { return confirmation() != nullptr; })) << "the archive sheet closes";
            EXPECT_EQ(confirmation()->title(), ex_translate("savedfile_alert_title"));
            EXPECT_NE(confirmation()->message().value_or("").find(request.file.filename().string()), std::string::npos)
                << confirmation()->message().value_or("");
            // events_ is not cleared between cases, so one event here also shows that the cancel
            // and the refusal recorded none.
            ASSERT_EQ(events_.size(), 1u);
            EXPECT_EQ(events_[0].name, "Export Archive");
            continue;
        }
        EXPECT_TRUE(presenter_->presentedViewController()) << "the archive sheet stays for another try";
        EXPECT_TRUE(events_.empty());
        auto* alert = shownAlert();
        // A cancel is the user's own choice and brings no alert; only an error is told.
        if (!c.error) {
            EXPECT_FALSE(alert);
            continue;
        }
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), ex_translate("notelist_failedarchivealert_title"));
        EXPECT_EQ(alert->message(), c.error->localizedDescription());
        // The alert would cover the sheet and take the next case's tap, so it is dismissed first.
        alert->dismissViewControllerAnimated(false);
        driver->advance(1);
    }
}

TEST_F(ArchiveSheetTest, CancelInTheProgressDisplayStopsSilentlyAndFailuresAlert) {
    auto sheet = present(notes_);
    ASSERT_TRUE(sheet);
    auto provider = std::make_shared<VDArchiveNoteActivityItemProvider>(notes_);
    // The sheet's delegate methods are called directly, and the provider serves only as their
    // argument. No archive is written, so the test sets the exact order of begin, progress, cancel
    // and end.
    sheet->archiveNoteActivityItemProviderDidBegin(*provider);
    driver->advance(0.5);
    ASSERT_TRUE(MVActivityHUD::isVisible());
    auto hud = MVActivityHUD::sharedView();
    EXPECT_EQ(hud->status(), ex_translate("notelist_archivehud_title"));
    EXPECT_EQ(hud->maskType(), MVActivityHUDMaskTypeDimmed);
    EXPECT_FALSE(hud->indeterminateProgress());
    // A value the sheet never answers with, so a handler that was not called at all shows up in
    // the check for 1.
    int answer = -1;
    sheet->archiveNoteActivityItemProviderDidProgress(*provider, 0.5f, [&](int proceed) { answer = proceed; });
    EXPECT_EQ(answer, 1);
    EXPECT_DOUBLE_EQ(hud->progressBar()->progress(), 0.5);
    // The button only sets a flag on the sheet. Archiving hears of it at the next progress call,
    // which is answered with 0 where the one before was answered with 1.
    hud->cancelButton()->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    EXPECT_TRUE(sheet->cancelArchivingActivity());
    sheet->archiveNoteActivityItemProviderDidProgress(*provider, 1.0f, [&](int proceed) { answer = proceed; });
    EXPECT_EQ(answer, 0);
    // This is the end a stopped provider reports: not completed and no error. The sheet takes the
    // missing error as a cancel, so it takes the display down and shows no alert.
    sheet->archiveNoteActivityItemProviderDidEnd(*provider, false, std::nullopt);
    driver->advance(1);
    EXPECT_FALSE(MVActivityHUD::isVisible());
    EXPECT_FALSE(shownAlert());
    EXPECT_TRUE(presenter_->presentedViewController()) << "the sheet stays open";

    // A picture not on this computer (800) has a message of its own; other errors show their description.
    const fnd::Error missing = fnd::Error::withDescription(VDErrorDomain, VDErrorCodeArchiveNoteDataMissing, "x");
    const fnd::Error full = fnd::Error::withDescription("NSPOSIXErrorDomain", 28, "The disk is full.");
    const std::vector<std::pair<fnd::Error, std::string>> failures = {
        {missing, ex_translate("notelist_failedarchivealert_download_msg")},
        {full, "The archive could not be created: The disk is full."},
    };
    for (const auto& [error, message] : failures) {
        // Each failure starts with a new beginning on the same sheet, after the cancel above, so
        // the sheet must be able to archive again after either outcome.
        sheet->archiveNoteActivityItemProviderDidBegin(*provider);
        driver->advance(0.5);
        sheet->archiveNoteActivityItemProviderDidEnd(*provider, false, error);
        driver->advance(1);
        auto* alert = shownAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), ex_translate("notelist_failedarchivealert_title"));
        EXPECT_EQ(alert->message(), message);
        ASSERT_EQ(alert->actions().size(), 1u);
        EXPECT_EQ(alert->actions()[0]->title(), ex_translate("OK"));
        EXPECT_EQ(alert->actions()[0]->style(), ui::AlertActionStyle::Cancel);
        alert->dismissViewControllerAnimated(false);
        // The alert queue starts afresh for the next failure and gets the presenter as its root
        // again, since shownAlert() looks from that root.
        MVAlertControllerStack::sharedStack().resetForTesting();
        MVAlertControllerStack::sharedStack().setRootViewController(presenter_);
        driver->advance(1);
    }
}

} // namespace
