// The export activities and their settings screens: the settings and their defaults, the pick lists, each
// delivery through a recording stand-in (and the desktop's mail and photo hand-offs in their test modes), the
// failures that end an action with an alert and nothing left behind, and what the share sheet records.
#include <poppler-document.h>
#include <poppler-page.h>

#include "Foundation/AtomicFileWriter.h"
#include "Foundation/MainLoop.h"
#include "MorvUI/MVSelectionTableViewController.h"
#include "NoteSharingTestSupport.h"
#include "Photos/PhotoLibrary.h"
#include "System/MailClient.h"
#include "UI/NavigationController.h"
#include "UI/SystemActivities.h"
#include "VDCanvasStyles.h"
#include "VDNavigationController.h"
#include "VDNoteActivity.h"
#include "VDNoteActivityViewController.h"

using namespace sharingtest;

namespace {

class NoteExportScreen : public SharingTest {
protected:
    std::shared_ptr<VDNoteActivity> activity;
    std::shared_ptr<VDNoteActivityViewController> screen;
    std::vector<bool> finished;
    struct Report {
        bool completed;
        std::string action;
        std::optional<std::string> application;
    };
    std::vector<Report> reports;

    // The activity's screen presented over the root as the share sheet would.
    void open(const char* type, VDTemplateRef renderTemplate = VDCanvas::templateForPaper()) {
        activity = std::make_shared<VDNoteActivity>(type, sharedCanvas(), std::move(renderTemplate));
        activity->setActionCompletionHandler(
            [this](bool completed, const std::string& action, const std::optional<std::string>& application) {
                reports.push_back({completed, action, application});
            });
        activity->setFinishHandler([this](bool completed) { finished.push_back(completed); });
        auto container = std::static_pointer_cast<ui::NavigationController>(activity->activityViewController());
        rootController->presentViewController(container, false);
        settle();
        screen =
            std::static_pointer_cast<VDNoteActivityViewController>(container->topViewController()->sharedController());
    }
    fs::path folder() const { return VDNoteActivityViewController::temporaryDirectoryURLNoCreate(); }
    bool idle() const { return !screen->actionRunning(); }
    std::string value(const std::string& setting) {
        const auto v = screen->valueForSettingWithIdentifier(setting);
        return v.getString() ? *v.getString() : "";
    }
    // A share session's sheet presented over the root with its PDF entry chosen, once its export screen shows over
    // the sheet or a bounded wait for it has ended (callers check which).
    std::shared_ptr<VDNoteShareSession> chooseThePDFEntryOnASheet() {
        auto style = VDCanvasStyle::styleWithClassName(VDPaperCanvasStyle::kClassName);
        auto session = std::make_shared<VDNoteShareSession>(sharedCanvas(), style, style->canvasTemplate());
        session->presentFrom(*rootController, std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Action));
        settle();
        session->shareSheet()->performActivity(session->pdfActivity());
        waitFor([&] { return session->shareSheet()->presentedViewController() != nullptr; }, 10);
        return session;
    }
};

} // namespace

TEST_F(NoteExportScreen, ActivityMakesItsScreenOnce) {
    EXPECT_THROW(VDNoteActivity::init(), fnd::Exception);
    struct Case {
        const char* type;
        const char* title;
        bool pdf;
    };
    for (const Case& c :
         {Case{kVDNotePDFActivityType, "PDF Document", true}, Case{kVDNoteImageActivityType, "Custom Image", false}}) {
        auto a = std::make_shared<VDNoteActivity>(c.type, sharedCanvas(), VDCanvas::templateForPaper());
        EXPECT_EQ(a->activityTitle(), c.title);
        EXPECT_TRUE(a->activityImage());
        EXPECT_TRUE(a->canPerformWithActivityItems({}));
        auto container = a->activityViewController();
        EXPECT_EQ(container, a->activityViewController());
        EXPECT_TRUE(std::dynamic_pointer_cast<VDGenericNavigationController>(container));
        EXPECT_EQ(container->modalPresentationStyle(), ui::ModalPresentationStyle::FormSheet);
        auto top =
            std::static_pointer_cast<ui::NavigationController>(container)->topViewController()->sharedController();
        EXPECT_EQ(bool(std::dynamic_pointer_cast<VDNoteActivityPDFViewController>(top)), c.pdf);
        EXPECT_EQ(top->title(), c.title);
    }
    auto other = std::make_shared<VDNoteActivity>("org.example.other", sharedCanvas(), VDCanvas::templateForPaper());
    EXPECT_FALSE(other->activityTitle());
    EXPECT_FALSE(other->activityImage());
    EXPECT_FALSE(other->activityViewController());
}

TEST_F(NoteExportScreen, PDFScreenSettingsAndPickList) {
    open(kVDNotePDFActivityType);
    auto& pdf = static_cast<VDNoteActivityPDFViewController&>(*screen);
    EXPECT_EQ(pdf.pageFormats(), (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(pdf.resolutions(), (std::vector<std::int64_t>{150, 300, 600, 1200}));
    ASSERT_EQ(screen->sections().size(), 2u);
    EXPECT_EQ(screen->sections()[0].items, (std::vector<std::string>{"pageFormat", "resolution"}));
    EXPECT_EQ(screen->sections()[1].items, (std::vector<std::string>{"mail", "openIn", "documentPicker"}));
    EXPECT_EQ(value("pageFormat"), "A4");
    EXPECT_EQ(value("resolution"), "300 DPI");
    EXPECT_EQ(VDNoteActivityPDFViewController::localizedStringForResolution(1200), "1200 DPI (black and white)");
    EXPECT_EQ(VDNoteActivityPDFViewController::localizedStringForResolution(600), "600 DPI");

    // The list opens on the stored value; leaving it unchanged keeps it, picking 1200 stores it.
    screen->didSelectSettingWithIdentifier("resolution");
    settle();
    auto list = std::dynamic_pointer_cast<MVSelectionTableViewController>(
        screen->navigationController()->topViewController()->sharedController());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->selectedIndexes(), ui::IndexSet{1});
    list->completionHandler()(ui::IndexSet{1}, std::nullopt);
    EXPECT_EQ(fnd::UserDefaults::standard().integerForKey("activityPDFDPI"), 300);
    list->completionHandler()(ui::IndexSet{3}, std::nullopt);
    EXPECT_EQ(fnd::UserDefaults::standard().integerForKey("activityPDFDPI"), 1200);
    screen->navigationController()->popViewControllerAnimated(false);
    settle();
    EXPECT_EQ(value("resolution"), "1200 DPI");
}

TEST_F(NoteExportScreen, ImageScreenSettings) {
    open(kVDNoteImageActivityType);
    auto& image = static_cast<VDNoteActivityImageViewController&>(*screen);
    EXPECT_EQ(image.fileFormats(), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(image.resolutions(), (std::vector<std::int64_t>{150, 300, 600}));
    EXPECT_EQ(screen->sections()[1].items,
              (std::vector<std::string>{"mail", "openIn", "documentPicker", "cameraRoll"}));
    EXPECT_EQ(value("fileType"), "JPEG");
    EXPECT_EQ(value("resolution"), "300 DPI");
}

TEST_F(NoteExportScreen, BlackAndWhitePDFByMail) {
    fnd::UserDefaults::standard().setInteger("activityPDFDPI", 1200);
    fnd::UserDefaults::standard().setInteger("activityPDFPageFormat", 3); // the smallest page renders fastest
    open(kVDNotePDFActivityType);
    screen->performAction("mail");
    ASSERT_TRUE(screen->activityHUD());
    EXPECT_EQ(screen->activityHUD()->maskType(), 3u);
    ASSERT_TRUE(waitFor([&] { return !delivery->mails.empty(); }));
    const auto& mail = delivery->mails[0];
    EXPECT_EQ(mail.filename, "Note 2017-05-03 001.pdf");
    EXPECT_EQ(mail.mimeType, "application/pdf");
    // One 1-bit group 4 page image.
    EXPECT_TRUE(contains(mail.data, "/CCITTFaxDecode"));
    EXPECT_TRUE(contains(mail.data, "/BitsPerComponent 1"));
    mail.done(VDMailComposeResult::Sent);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].completed);
    EXPECT_EQ(reports[0].action, "mail");
    EXPECT_FALSE(reports[0].application);
    EXPECT_EQ(finished, std::vector<bool>{true});
}

TEST_F(NoteExportScreen, PDFPageIsTheFittedPageInPoints) {
    delivery->mailPossible = false; // the mail row is inert, the other actions work
    open(kVDNotePDFActivityType);
    EXPECT_FALSE(
        screen->tableViewShouldHighlightRowAtIndexPath(*screen->tableView(), *screen->indexPathForIdentifier("mail")));
    screen->performAction("openIn");
    ASSERT_TRUE(waitFor([&] { return !delivery->openIns.empty(); }));
    const auto& openIn = delivery->openIns[0];
    EXPECT_TRUE(openIn.fileExisted);
    EXPECT_EQ(openIn.file, folder() / "Note 2017-05-03 001.pdf");
    EXPECT_EQ(openIn.uti, "com.adobe.pdf");
    const fnd::Data pdf = readFile(openIn.file);
    EXPECT_FALSE(contains(pdf, "/CCITTFaxDecode"));
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(reinterpret_cast<const char*>(pdf.data()), int(pdf.size())));
    ASSERT_TRUE(document);
    ASSERT_EQ(document->pages(), 1);
    std::unique_ptr<poppler::page> page(document->create_page(0));
    EXPECT_NEAR(page->page_rect().width(), 595.2, 0.01);
    EXPECT_NEAR(page->page_rect().height(), 793.68, 0.01);

    // The application takes the file: reported once, then the activity ends and the folder goes.
    openIn.handlers.willBeginSending("viewer.desktop");
    openIn.handlers.didDismissMenu(true);
    EXPECT_TRUE(finished.empty());
    openIn.handlers.didEndSending();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].action, "openIn");
    EXPECT_EQ(reports[0].application, "viewer.desktop");
    EXPECT_EQ(finished, std::vector<bool>{true});
    EXPECT_TRUE(waitFor([&] { return !fs::exists(folder()); }));
}

TEST_F(NoteExportScreen, UnfinishedActionsKeepTheScreenAndTheNextOneWorks) {
    open(kVDNoteImageActivityType);
    // Mail cancelled: reported as not completed, no HUD left, the screen stays.
    screen->performAction("mail");
    ASSERT_TRUE(waitFor([&] { return !delivery->mails.empty(); }));
    delivery->mails[0].done(VDMailComposeResult::Cancelled);
    EXPECT_TRUE(idle());
    EXPECT_TRUE(finished.empty());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].completed);

    // The open-in menu closed without a choice: nothing reported, the file goes.
    screen->performAction("openIn");
    ASSERT_TRUE(waitFor([&] { return !delivery->openIns.empty(); }));
    EXPECT_EQ(delivery->openIns[0].file.filename(), "Note 2017-05-03 002.jpeg");
    delivery->openIns[0].handlers.didDismissMenu(false);
    EXPECT_TRUE(idle());
    EXPECT_TRUE(waitFor([&] { return !fs::exists(folder()); }));

    // No application for the type: the alert names the extension, and the computer (no phone words).
    delivery->hasApplication = false;
    screen->performAction("openIn");
    ASSERT_TRUE(waitFor([&] { return frontAlert() != nullptr; }));
    EXPECT_EQ(frontAlert()->title(), "No Application Found");
    EXPECT_EQ(frontAlert()->message(), "No application on this computer can open files of type “jpeg”.");
    EXPECT_TRUE(idle());
    settle(); // the alert's presentation ends before it can be dismissed
    frontAlert()->presentingViewController()->dismissViewControllerAnimated(false);
    settle();

    // The document picker: the chooser shows at once, before the note is rendered (nothing dims the screen), and is
    // told once the file is there; the file goes to a folder, the activity ends, nothing is reported.
    screen->performAction("documentPicker");
    ASSERT_EQ(delivery->exports.size(), 1u) << "the folder chooser waits for the render";
    EXPECT_FALSE(screen->activityHUD()) << "nothing dims the chooser while the note renders";
    EXPECT_EQ(delivery->exports[0].file.filename(), "Note 2017-05-03 004.jpeg");
    ASSERT_TRUE(waitFor([&] { return delivery->exports[0].ready; }));
    EXPECT_FALSE(delivery->exports[0].contents.empty());
    delivery->exports[0].done(fs::path("/chosen/Note 2017-05-03 004.jpeg"), std::nullopt);
    EXPECT_EQ(finished, std::vector<bool>{true});
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_TRUE(waitFor([&] { return !fs::exists(folder()); }));
}

TEST_F(NoteExportScreen, FailuresEndWithAnAlertAndLeaveNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange, restore;
        const char* message;
    };
    const Case cases[] = {
        {"full disk", [this] { fnd::AtomicFileWriter::setFullDiskFolderForTesting(folder()); },
         [] { fnd::AtomicFileWriter::setFullDiskFolderForTesting(std::nullopt); }, "No space left on device"},
        {"nothing rendered", [] { fnd::UserDefaults::standard().setInteger("activityImageDPI", 0); },
         [] { fnd::UserDefaults::standard().setInteger("activityImageDPI", 300); },
         "The note could not be rendered with these settings."},
    };
    open(kVDNoteImageActivityType);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        screen->performAction("openIn");
        ASSERT_TRUE(waitFor([&] { return frontAlert() != nullptr; }));
        c.restore();
        EXPECT_EQ(frontAlert()->title(), "The Note Could Not Be Exported");
        EXPECT_EQ(frontAlert()->message().value_or(""), c.message);
        EXPECT_TRUE(delivery->openIns.empty());
        EXPECT_TRUE(reports.empty());
        EXPECT_TRUE(finished.empty());
        EXPECT_TRUE(waitFor([&] { return !fs::exists(folder()); }));
        settle(); // the alert's presentation ends before it can be dismissed
        frontAlert()->presentingViewController()->dismissViewControllerAnimated(false);
        settle();
    }
    // With space again the next action works.
    screen->performAction("openIn");
    ASSERT_TRUE(waitFor([&] { return !delivery->openIns.empty(); }));
    EXPECT_TRUE(delivery->openIns[0].fileExisted);
}

TEST_F(NoteExportScreen, DesktopMailAndPicturesFolder) {
    VDNoteExportDelivery::setShared(nullptr); // the desktop's hand-offs, in their test modes
    auto& mail = sys::MailClient::shared();
    mail.setTestMode(true);
    mail.setTestCanSendMail(true);
    mail.clearSentMessages();
    const fs::path pictures = root / "Pictures";
    fs::create_directories(pictures);
    setenv("VINDEL_PICTURES", pictures.c_str(), 1);
    photos::PhotoLibrary::setAuthorizationStatus(photos::AuthorizationStatus::Authorized);

    open(kVDNotePDFActivityType);
    screen->performAction("mail");
    ASSERT_TRUE(waitFor([&] { return !mail.sentMessages().empty() && !finished.empty(); }));
    const auto sent = mail.sentMessages();
    ASSERT_EQ(sent[0].message.attachments.size(), 1u);
    EXPECT_EQ(sent[0].message.attachments[0].filename(), "Note 2017-05-03 001.pdf");
    EXPECT_EQ(finished, std::vector<bool>{true});
    rootController->dismissViewControllerAnimated(false);
    settle();

    finished.clear();
    open(kVDNoteImageActivityType);
    screen->performAction("cameraRoll");
    ASSERT_TRUE(waitFor([&] { return !finished.empty(); }));
    EXPECT_EQ(finished, std::vector<bool>{true});
    EXPECT_TRUE(fs::exists(photos::PhotoLibrary::libraryFolder() / "Note 2017-05-03 002.jpeg"))
        << photos::PhotoLibrary::libraryFolder();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().action, "cameraRoll");
    EXPECT_TRUE(reports.back().completed);

    unsetenv("VINDEL_PICTURES");
    mail.setTestMode(false);
}

// ---- The share sheet of the note screen ----

TEST_F(NoteExportScreen, ShareSheetCountsEachExportOnce) {
    auto style = VDCanvasStyle::styleWithClassName(VDPaperCanvasStyle::kClassName);
    ASSERT_TRUE(style);
    auto session = std::make_shared<VDNoteShareSession>(sharedCanvas(), style, style->canvasTemplate());
    auto item = std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Action);
    session->presentFrom(*rootController, item);
    settle();
    auto sheet = session->shareSheet();
    ASSERT_TRUE(sheet);
    std::vector<std::string> types;
    for (const auto& activity : sheet->availableActivities()) {
        types.push_back(activity->activityType());
    }
    for (const char* expected : {kMVOpenInActivityType, kVDNoteImageActivityType, kVDNotePDFActivityType}) {
        EXPECT_NE(std::find(types.begin(), types.end(), expected), types.end()) << expected;
    }
    for (const char* absent : {ui::kActivityTypeAssignToContact, ui::kActivityTypeCopyToPasteboard,
                               "com.morvane.document-picker-activity"}) {
        EXPECT_EQ(std::find(types.begin(), types.end(), absent), types.end()) << absent;
    }

    const auto name = style->name();
    using Events = std::vector<std::pair<std::string, std::optional<std::string>>>;
    // Export screens: mail and open in are counted, a failed one is not.
    session->pdfActivity()->actionCompletionHandler()(true, "mail", std::nullopt);
    session->imageActivity()->actionCompletionHandler()(false, "openIn", std::string("viewer.desktop"));
    session->imageActivity()->actionCompletionHandler()(true, "openIn", std::string("viewer.desktop"));
    EXPECT_EQ(events, (Events{{"Exported Note Template", name},
                              {"Export Note", "Mail"},
                              {"Exported Note Template", name},
                              {"Export Note", "viewer.desktop"}}));
    events.clear();
    // The sheet's open-in hands the file over: counted by the activity, not again by the sheet.
    session->openInActivityWillBeginSendingToApplication(*session->openInActivity(), "viewer.desktop");
    auto completion = sheet->completionWithItemsHandler();
    ASSERT_TRUE(completion);
    completion(std::string(kMVOpenInActivityType), true, {}, std::nullopt);
    EXPECT_EQ(events, (Events{{"Exported Note Template", name}, {"Export Note", "viewer.desktop"}}));
    EXPECT_FALSE(sheet->completionWithItemsHandler()); // released after its first call

    // A system activity through a new sheet: both events once; cancelling records nothing.
    for (bool completed : {false, true}) {
        events.clear();
        auto again = std::make_shared<VDNoteShareSession>(sharedCanvas(), style, style->canvasTemplate());
        again->presentFrom(*rootController, item);
        again->shareSheet()->completionWithItemsHandler()(std::string(ui::kActivityTypeMail), completed, {},
                                                          std::nullopt);
        EXPECT_EQ(events.size(), completed ? 2u : 0u);
        rootController->dismissViewControllerAnimated(false);
        settle();
    }
    EXPECT_EQ(events, (Events{{"Exported Note Template", name}, {"Export Note", "Mail"}}));
}

TEST_F(NoteExportScreen, ChoosingAnExportEntryOnTheSheetPresentsItsScreen) {
    auto session = chooseThePDFEntryOnASheet();
    ASSERT_TRUE(session->shareSheet()->presentedViewController());
    EXPECT_EQ(session->shareSheet()->presentedViewController(),
              session->pdfActivity()->memActivityViewController().get());
    // The share item renders nothing for it.
    EXPECT_FALSE(fs::exists(VDNoteTemplateActivityItemProvider::temporaryDirectoryURLNoCreate()));
}

TEST_F(NoteExportScreen, TheSheetAndTheExportScreenItShowsAreFreedOnceTheyGoUnfinished) {
    // The export screen is up and never finished (no Cancel, no delivery) when the screen under the sheet closes
    // it, or when the window goes: nothing may keep the sheet, the session or the export screen alive after that.
    for (const bool windowGoes : {false, true}) {
        SCOPED_TRACE(windowGoes ? "the window goes" : "dismissed under it");
        auto session = chooseThePDFEntryOnASheet();
        ASSERT_TRUE(session->shareSheet()->presentedViewController());
        settle();
        std::weak_ptr<VDNoteShareSession> weakSession = session;
        std::weak_ptr<ui::ViewController> weakSheet = session->shareSheet();
        std::weak_ptr<ui::Activity> weakActivity = session->pdfActivity();
        std::weak_ptr<ui::ViewController> weakScreen = session->pdfActivity()->memActivityViewController();
        session.reset();
        if (windowGoes) {
            window->setRootViewController(nullptr);
            rootController = ui::ViewController::make<ui::ViewController>();
        } else {
            rootController->dismissViewControllerAnimated(true);
        }
        settle();
        // A worker block of the sheet may still be letting go of its hold; what something keeps never goes.
        fnd::MainLoop::runUntil([&] { return weakSheet.expired() && weakActivity.expired() && weakScreen.expired(); },
                                5);
        EXPECT_TRUE(weakSession.expired());
        EXPECT_TRUE(weakSheet.expired());
        EXPECT_TRUE(weakActivity.expired());
        EXPECT_TRUE(weakScreen.expired());
        if (windowGoes) {
            window->setRootViewController(rootController);
        }
    }
}

TEST_F(NoteExportScreen, CancelOrAClickBesideTheExportSheetClosesItWithTheShareSheet) {
    auto centreOf = [](const ui::View& view) {
        return view.convertPointToView({view.bounds().midX(), view.bounds().midY()}, nullptr);
    };
    struct Case {
        const char* how;
        bool beside; // a click on the dimmed surroundings, else the Cancel item of the sheet's bar
    } cases[] = {{"Cancel", false}, {"a click beside the sheet", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        auto session = chooseThePDFEntryOnASheet();
        ASSERT_TRUE(session->shareSheet()->presentedViewController());
        settle();
        auto container = session->pdfActivity()->memActivityViewController();
        auto* screen = dynamic_cast<VDNoteActivityViewController*>(container->topViewController());
        ASSERT_TRUE(screen);
        const ui::Point beside{30, 990}; // below and left of the centred 540 x 620 sheet
        if (c.beside) {
            // While an action runs the sheet stays: the click could not be meant to throw the export away.
            screen->performAction("mail");
            ASSERT_TRUE(waitFor([&] { return delivery->mails.size() == 1; }));
            driver->tap(beside);
            settle();
            EXPECT_TRUE(container->presentingViewController());
            delivery->mails[0].done(VDMailComposeResult::Cancelled);
            delivery->mails.clear();
            settle();
            driver->tap(beside);
        } else {
            auto cancel = screen->navigationItem().leftBarButtonItem();
            ASSERT_TRUE(cancel && cancel->view());
            driver->tap(centreOf(*cancel->view()));
        }
        settle();
        EXPECT_FALSE(rootController->presentedViewController()) << "the export sheet and the share sheet are gone";
        EXPECT_FALSE(container->presentingViewController());
    }
}
