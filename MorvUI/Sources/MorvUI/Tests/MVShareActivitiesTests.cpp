// The kit's share-sheet activities, run as the share sheet runs them, with the desktop's applications and the
// document picker's folders replaced by recording stand-ins: which items they take, the file each one hands on
// (data under the last component of its name, a path in place, a picture as "image.jpeg"), the open-in menu's
// outcomes and alerts, the document menu and picker's outcomes, and the shared folder's clean-up.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BundleAdditions.h"
#include "Foundation/Bundle.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Graphics/Bitmap.h"
#include "Graphics/ImageIO.h"
#include "ImageIO.h"
#include "Localization.h"
#include "MorvUI/MVActivityHUD.h"
#include "MorvUI/MVDocumentPickerActivity.h"
#include "MorvUI/MVOpenInActivity.h"
#include "MorvUI/UIAlertViewAdditions.h"
#include "System/ApplicationRegistry.h"
#include "UI/AlertView.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

namespace {

namespace fs = std::filesystem;

std::string kit(const std::string& key) {
    return ex_localizedStringFrom(key, ex_bundleNamed("MorvUIResources.ios"), std::string("translate"),
                                  std::string("en"))
        .value_or(key);
}

class NamedSource : public MVFileRepresentationProvider {
public:
    explicit NamedSource(std::string name) : name(std::move(name)) {}
    std::string preferredFilename() override { return name; }
    std::string name;
};

// Records the file the base hands to its subclass.
class RecordingActivity : public MVFileRepresentationActivity {
public:
    using MVFileRepresentationActivity::MVFileRepresentationActivity;
    std::string activityType() const override { return "test.recording"; }
    void performActivityWithActivityItem(const std::any&, const std::optional<fs::path>& url) override {
        std::lock_guard lock(mutex);
        handed = url;
        called = true;
    }
    std::mutex mutex;
    bool called = false;
    std::optional<fs::path> handed;
};

class RecordingOpenInDelegate : public MVOpenInActivityDelegate {
public:
    explicit RecordingOpenInDelegate(ui::ViewRef view) : view(std::move(view)) {}
    void openInActivityWillPresentFromRect(MVOpenInActivity&, ui::Rect* rect, ui::ViewRef* v) override {
        calls.push_back("present");
        *rect = ui::Rect(10, 10, 40, 40);
        *v = view;
    }
    void openInActivityWillBeginSendingToApplication(MVOpenInActivity&, const std::string& application) override {
        calls.push_back("send " + application);
    }
    void openInActivityDidDismiss(MVOpenInActivity&) override { calls.push_back("dismiss"); }
    ui::ViewRef view;
    std::vector<std::string> calls;
};

class RecordingPickerDelegate : public MVDocumentPickerActivityDelegate {
public:
    explicit RecordingPickerDelegate(ui::ViewRef view) : view(std::move(view)) {}
    void documentPickerActivityWillPresentFromRect(MVDocumentPickerActivity&, ui::Rect* rect, ui::ViewRef* v) override {
        *rect = ui::Rect(5, 6, 7, 8);
        *v = view;
    }
    void documentPickerActivityDidPickDocumentAtURL(MVDocumentPickerActivity&, const fs::path& url) override {
        picked.push_back(url);
    }
    ui::ViewRef view;
    std::vector<fs::path> picked;
};

class ShareActivitiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("vindel-shareacts-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "documents");
        fnd::Sandbox::setRoot(root_ / "sandbox");
        fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
        sys::ApplicationRegistry::shared().setTestMode(true);
        sys::ApplicationRegistry::shared().setTestApplications(
            {{"image/jpeg", {{"viewer.desktop", "Viewer"}, {"editor.desktop", "Editor"}}},
             {"application/pdf", {{"reader.desktop", "Reader"}}}});
        window_ = ui::View::make<ui::Window>(ui::Rect(0, 0, 768, 1024));
        presenter_ = std::make_shared<ui::ViewController>();
        window_->setRootViewController(presenter_);
        window_->makeKeyAndVisible();
        driver_ = std::make_unique<ui::TestDriver>(window_);
    }
    void TearDown() override {
        MVActivityHUD::sharedDismiss();
        ex_dismissAllAlertViews(ui::visibleButtonListViews(), false);
        driver_->advance(1);
        window_->setRootViewController(nullptr);
        driver_.reset();
        sys::ApplicationRegistry::shared().setTestMode(false);
        fnd::Bundle::setResourcesDirectory({});
        fnd::Sandbox::setRoot({});
        fs::remove_all(root_);
    }

    // Prepares and performs the activity as the share sheet does; the finish is recorded.
    void perform(const std::shared_ptr<MVFileRepresentationActivity>& activity, const std::vector<std::any>& items) {
        finished_.reset();
        finishedOnMain_ = false;
        activity->setFinishHandler([this](bool completed) {
            finished_ = completed;
            finishedOnMain_ = fnd::isMainThread();
        });
        activity->prepareWithActivityItems(items);
        activity->performActivity();
    }
    // Pumps the main queue with the clock moving until the condition holds.
    bool waitFor(const std::function<bool()>& condition) {
        for (int i = 0; i < 200; ++i) {
            if (condition()) {
                return true;
            }
            driver_->advance(0.05);
            fnd::MainLoop::runUntil([] { return false; }, 0.01);
        }
        return condition();
    }
    std::shared_ptr<ui::AlertView> shownAlert() {
        auto alerts = ui::ButtonListView::visibleInApplicationWindows<ui::AlertView>();
        return alerts.empty() ? nullptr : alerts.back();
    }
    fs::path writeFile(const std::string& name, const std::string& text) {
        const fs::path path = root_ / name;
        std::ofstream(path) << text;
        return path;
    }

    fs::path root_;
    ui::WindowRef window_;
    ui::ViewControllerRef presenter_;
    std::unique_ptr<ui::TestDriver> driver_;
    std::optional<bool> finished_;
    bool finishedOnMain_ = false;
};

ui::ImagePtr smallPicture() {
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 16 * 8; ++i) {
        rgba.insert(rgba.end(), {std::uint8_t(i * 2), 90, std::uint8_t(255 - i), 255});
    }
    return ui::Image::imageWithImage(gfx::Image::withCGImage(gfx::makeRGBAImage(16, 8, rgba)));
}

TEST_F(ShareActivitiesTest, EachActivityTakesFilesNamedDataAndPicturesButNeverTextAlone) {
    const auto source = std::make_shared<NamedSource>("a.pdf");
    auto base = std::make_shared<RecordingActivity>(nullptr);
    auto named = std::make_shared<RecordingActivity>(source);
    auto openIn = std::make_shared<MVOpenInActivity>();
    auto picker = std::make_shared<MVDocumentPickerActivity>(ui::DocumentPickerMode::ExportToService, source);
    struct Case {
        const char* what;
        std::any item;
        bool base, named, openIn, picker;
    };
    const std::vector<Case> cases = {
        {"text", std::string("words"), false, false, false, false},
        {"file", fs::path("/tmp/x.pdf"), true, true, true, true},
        {"data", fnd::Data{1, 2, 3}, false, true, false, true},
        {"picture", smallPicture(), false, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(base->canPerformWithActivityItems({c.item}), c.base);
        EXPECT_EQ(named->canPerformWithActivityItems({c.item}), c.named);
        EXPECT_EQ(openIn->canPerformWithActivityItems({c.item}), c.openIn);
        EXPECT_EQ(picker->canPerformWithActivityItems({c.item}), c.picker);
    }
    // The first item it can take is kept.
    named->prepareWithActivityItems({std::string("t"), fnd::Data{7}, fs::path("/tmp/y.pdf")});
    ASSERT_TRUE(std::any_cast<fnd::Data>(&named->activityItem()));
    named->prepareWithActivityItems({std::string("t")});
    EXPECT_FALSE(named->activityItem().has_value());

    EXPECT_EQ(openIn->activityType(), "com.morvane.open-in-activity");
    EXPECT_EQ(picker->activityType(), "com.morvane.document-picker-activity");
    EXPECT_EQ(openIn->activityTitle(), kit("openinact_title"));
    EXPECT_EQ(picker->activityTitle(), kit("docpickeract_title"));
    EXPECT_NE(*openIn->activityTitle(), "openinact_title");
    EXPECT_TRUE(openIn->activityImage());
    EXPECT_TRUE(picker->activityImage());
    EXPECT_TRUE(picker->showsMenu());
    EXPECT_EQ(picker->permittedArrowDirections(), 15u);
}

TEST_F(ShareActivitiesTest, DataIsWrittenUnderTheLastComponentOfItsNameAndAPathIsUsedInPlace) {
    const fs::path folder = MVFileRepresentationActivity::temporaryDirectoryURLNoCreate();
    EXPECT_EQ(folder.filename(), "com.morvane.uiactivity");
    struct Case {
        std::string name;
        std::optional<std::string> written; // the file's name in the folder, none for a refused name
    };
    const std::vector<Case> cases = {
        {"Note 001.pdf", "Note 001.pdf"},
        {"../../outside.pdf", "outside.pdf"},
        {"/etc/notes/abs.pdf", "abs.pdf"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"folder/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("name \"" + c.name + "\"");
        auto activity = std::make_shared<RecordingActivity>(std::make_shared<NamedSource>(c.name));
        perform(activity, {fnd::Data{'n', 'e', 'w'}});
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard lock(activity->mutex);
            return activity->called;
        }));
        std::lock_guard lock(activity->mutex);
        if (!c.written) {
            EXPECT_FALSE(activity->handed);
            continue;
        }
        ASSERT_TRUE(activity->handed);
        EXPECT_EQ(*activity->handed, folder / *c.written);
        std::ifstream in(*activity->handed);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
    }
    EXPECT_FALSE(fs::exists(root_ / "sandbox" / "outside.pdf"));

    // An older file of the name is replaced.
    std::ofstream(folder / "Note 001.pdf") << "old old old";
    auto again = std::make_shared<RecordingActivity>(std::make_shared<NamedSource>("Note 001.pdf"));
    perform(again, {fnd::Data{'n', 'e', 'w'}});
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(again->mutex);
        return again->called;
    }));
    EXPECT_EQ(fs::file_size(folder / "Note 001.pdf"), 3u);

    // A path is handed on as it is, without a copy.
    const fs::path original = writeFile("kept.pdf", "pdf");
    auto withPath = std::make_shared<RecordingActivity>(nullptr);
    perform(withPath, {std::string("t"), original});
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(withPath->mutex);
        return withPath->called;
    }));
    EXPECT_EQ(withPath->handed, original);
    EXPECT_FALSE(fs::exists(folder / "kept.pdf"));
}

TEST_F(ShareActivitiesTest, WithoutAnItemTheActivityFinishesNotCompletedOnTheMainQueue) {
    auto activity = std::make_shared<MVOpenInActivity>();
    std::optional<bool> finished;
    bool onMain = false;
    activity->setFinishHandler([&](bool completed) {
        finished = completed;
        onMain = fnd::isMainThread();
    });
    activity->prepareWithActivityItems({std::string("only text")});
    fnd::DispatchQueue::global()->async([activity] { activity->performActivity(); });
    ASSERT_TRUE(waitFor([&] { return finished.has_value(); }));
    EXPECT_EQ(finished, false);
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(shownAlert());
}

TEST_F(ShareActivitiesTest, OpenInOffersTheFileInPlaceAndFinishesCompletedWhenTheMenuCloses) {
    const fs::path file = writeFile("page.jpeg", "not really a jpeg");
    auto delegate = std::make_shared<RecordingOpenInDelegate>(presenter_->view());
    struct Case {
        const char* what;
        std::optional<std::string> chosen; // none: the menu is closed without a choice
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"an application chosen", "editor.desktop", {"present", "send editor.desktop", "dismiss"}},
        {"closed without a choice", std::nullopt, {"present", "dismiss"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sys::ApplicationRegistry::shared().clearLaunches();
        delegate->calls.clear();
        auto activity = std::make_shared<MVOpenInActivity>();
        activity->setDelegate(delegate);
        perform(activity, {file});
        ASSERT_TRUE(waitFor([&] { return activity->documentController() && activity->documentController()->menu(); }));
        auto controller = activity->documentController();
        EXPECT_EQ(controller->URL(), file);
        EXPECT_FALSE(finished_);
        if (c.chosen) {
            controller->openInApplication(*c.chosen);
        } else {
            controller->cancelMenu();
        }
        ASSERT_TRUE(waitFor([&] { return finished_.has_value(); }));
        EXPECT_EQ(finished_, true);
        EXPECT_TRUE(finishedOnMain_);
        EXPECT_EQ(delegate->calls, c.calls);
        EXPECT_FALSE(controller->delegate());
        const auto launches = sys::ApplicationRegistry::shared().launches();
        if (c.chosen) {
            ASSERT_TRUE(waitFor([&] { return !sys::ApplicationRegistry::shared().launches().empty(); }));
            EXPECT_EQ(sys::ApplicationRegistry::shared().launches(),
                      (std::vector<sys::ApplicationRegistry::Launch>{{*c.chosen, file}}));
        } else {
            EXPECT_TRUE(launches.empty());
        }
        EXPECT_FALSE(shownAlert());
        waitFor([&] { return !presenter_->presentedViewController(); });
    }
}

TEST_F(ShareActivitiesTest, OpenInAlertsWhenNoApplicationTakesTheTypeOrTheFileIsMissing) {
    auto delegate = std::make_shared<RecordingOpenInDelegate>(presenter_->view());
    struct Case {
        const char* what;
        std::any item;
        std::shared_ptr<MVFileRepresentationProvider> source;
        std::string title, message;
    };
    const fs::path odd = writeFile("notes.xyz", "?");
    const std::vector<Case> cases = {
        {"no application", odd, nullptr, kit("openinact_noapperror_title"),
         // The computer, not the phone or tablet the interface was first written for.
         "No application on this computer can open files of type “xyz”."},
        {"missing file", root_ / "gone.pdf", nullptr, kit("openinact_filerror_title"),
         ex_substitutingObjects(kit("openinact_filerror_msg"), {"gone.pdf"})},
        {"refused name", fnd::Data{1}, std::make_shared<NamedSource>(".."), kit("openinact_filerror_title"),
         ex_substitutingObjects(kit("openinact_filerror_msg"), {".."})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto activity = std::make_shared<MVOpenInActivity>(c.source);
        activity->setDelegate(delegate);
        perform(activity, {c.item});
        ASSERT_TRUE(waitFor([&] { return finished_.has_value(); }));
        EXPECT_EQ(finished_, false);
        auto alert = shownAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), c.title);
        EXPECT_EQ(alert->message(), c.message);
        ASSERT_EQ(alert->numberOfButtons(), 1);
        EXPECT_EQ(alert->buttonTitleAtIndex(0), kit("OK"));
        EXPECT_FALSE(presenter_->presentedViewController());
        alert->dismissWithClickedButtonIndex(0, false);
    }
    EXPECT_NE(kit("openinact_noapperror_msg").find("%@"), std::string::npos);
}

TEST_F(ShareActivitiesTest, APictureBecomesImageJpegAtQuality95) {
    const auto picture = smallPicture();
    auto activity = std::make_shared<MVOpenInActivity>();
    perform(activity, {std::string("caption"), picture});
    // Without a delegate or a sender bar item the menu stands in the middle of the window.
    ASSERT_TRUE(waitFor([&] { return activity->documentController() && activity->documentController()->menu(); }));
    EXPECT_EQ(activity->documentController()->menu()->popoverPresentationController()->sourceView(),
              presenter_->view().get());
    const fs::path written = MVFileRepresentationActivity::temporaryDirectoryURLNoCreate() / "image.jpeg";
    EXPECT_EQ(activity->documentController()->URL(), written);
    const auto expected =
        CGImageDataWithType_MorvBase(picture->image()->uprightBitmap(), gfx::kUTTypeJPEG, std::nullopt, 0.95);
    ASSERT_TRUE(expected);
    std::ifstream in(written, std::ios::binary);
    const fnd::Data data{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(data, *expected);
    activity->documentController()->cancelMenu();
    ASSERT_TRUE(waitFor([&] { return finished_.has_value(); }));
    EXPECT_EQ(finished_, true);
}

TEST_F(ShareActivitiesTest, TheDocumentMenuListsTheExtraEntriesAndAnEntryFinishesBehindTheHUD) {
    const fs::path file = writeFile("page.pdf", "pdf");
    auto delegate = std::make_shared<RecordingPickerDelegate>(presenter_->view());
    auto activity = std::make_shared<MVDocumentPickerActivity>(ui::DocumentPickerMode::ExportToService);
    activity->setDelegate(delegate);
    activity->setPresentingViewController(presenter_);
    activity->setPermittedArrowDirections(ui::kPopoverArrowDirectionUp);
    std::function<void(bool)> pending;
    activity->addOptionWithTitle("Last", nullptr, ui::DocumentMenuOrder::Last, nullptr);
    activity->addOptionWithTitle("Print", nullptr, ui::DocumentMenuOrder::First,
                                 [&](std::function<void(bool)> completion) { pending = std::move(completion); });
    ASSERT_EQ(activity->menuActions().size(), 2u);
    EXPECT_EQ(activity->menuActions()[1]->title(), "Print");
    perform(activity, {file});
    ASSERT_TRUE(waitFor([&] { return presenter_->presentedViewController(); }));
    driver_->advance(1);
    auto* menu = dynamic_cast<ui::DocumentMenuViewController*>(presenter_->presentedViewController());
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->URL(), file);
    EXPECT_EQ(menu->documentPickerMode(), ui::DocumentPickerMode::ExportToService);
    EXPECT_EQ(menu->entryTitles(),
              (std::vector<std::string>{"Print", ui::DocumentMenuViewController::kPickerEntryTitle, "Last"}));
    ASSERT_TRUE(menu->popoverPresentationController());
    EXPECT_EQ(menu->popoverPresentationController()->sourceView(), presenter_->view().get());
    EXPECT_EQ(menu->popoverPresentationController()->sourceRect(), ui::Rect(5, 6, 7, 8));
    EXPECT_EQ(menu->popoverPresentationController()->permittedArrowDirections(), ui::kPopoverArrowDirectionUp);

    menu->chooseEntry("Print");
    ASSERT_TRUE(waitFor([&] { return bool(pending) && MVActivityHUD::isVisible(); }));
    EXPECT_EQ(MVActivityHUD::sharedView()->maskType(), MVActivityHUDMaskTypeDimmed);
    EXPECT_TRUE(MVActivityHUD::sharedView()->indeterminateProgress());
    EXPECT_FALSE(finished_);
    pending(true);
    ASSERT_TRUE(waitFor([&] { return finished_.has_value(); }));
    EXPECT_EQ(finished_, true);
    EXPECT_FALSE(MVActivityHUD::isVisible());

    // A cancelled menu finishes not completed.
    waitFor([&] { return !presenter_->presentedViewController(); });
    perform(activity, {file});
    ASSERT_TRUE(waitFor([&] { return presenter_->presentedViewController(); }));
    driver_->advance(1);
    dynamic_cast<ui::DocumentMenuViewController*>(presenter_->presentedViewController())->cancelMenu();
    ASSERT_TRUE(waitFor([&] { return finished_.has_value(); }));
    EXPECT_EQ(finished_, false);
    EXPECT_TRUE(delegate->picked.empty());
}

TEST_F(ShareActivitiesTest, ThePickerExportsAFileCancelsOrAlertsWhenTheFolderRefusesIt) {
    const fs::path file = writeFile("page.pdf", "pdf");
    const fs::path documents = root_ / "documents";
    const fs::path readOnly = root_ / "read-only";
    fs::create_directories(readOnly);
    ::chmod(readOnly.c_str(), 0555);
    const bool canRefuse = ::access(readOnly.c_str(), W_OK) != 0; // not when the tests run as root
    enum class Outcome { Export, Cancel, Refused };
    struct Case {
        const char* what;
        Outcome outcome;
    };
    for (const auto& c : std::vector<Case>{
             {"export", Outcome::Export}, {"cancel", Outcome::Cancel}, {"read-only folder", Outcome::Refused}}) {
        SCOPED_TRACE(c.what);
        if (c.outcome == Outcome::Refused && !canRefuse) {
            continue;
        }
        auto delegate = std::make_shared<RecordingPickerDelegate>(presenter_->view());
        auto activity = std::make_shared<MVDocumentPickerActivity>(ui::DocumentPickerMode::ExportToService);
        activity->setShowsMenu(false);
        activity->setDelegate(delegate);
        activity->setPresentingViewController(presenter_);
        perform(activity, {file});
        ASSERT_TRUE(waitFor([&] { return presenter_->presentedViewController(); }));
        driver_->advance(1);
        auto* picker = dynamic_cast<ui::DocumentPickerViewController*>(presenter_->presentedViewController());
        ASSERT_TRUE(picker);
        EXPECT_EQ(picker->documentPickerMode(), ui::DocumentPickerMode::ExportToService);
        if (c.outcome == Outcome::Cancel) {
            picker->cancel();
        } else {
            picker->setFolder(c.outcome == Outcome::Export ? documents : readOnly);
            picker->exportHere();
        }
        ASSERT_TRUE(waitFor([&] { return finished_.has_value(); }));
        EXPECT_EQ(finished_, c.outcome == Outcome::Export);
        if (c.outcome == Outcome::Export) {
            EXPECT_EQ(delegate->picked, std::vector<fs::path>{documents / "page.pdf"});
            EXPECT_TRUE(fs::exists(documents / "page.pdf"));
        } else {
            EXPECT_TRUE(delegate->picked.empty());
        }
        auto alert = shownAlert();
        EXPECT_EQ(bool(alert), c.outcome == Outcome::Refused);
        if (alert) {
            EXPECT_EQ(alert->title(), kit("docpickeract_exporterror_title"));
            EXPECT_TRUE(fs::is_empty(readOnly));
            alert->dismissWithClickedButtonIndex(0, false);
        }
        waitFor([&] { return !presenter_->presentedViewController(); });
    }
    ::chmod(readOnly.c_str(), 0755);
}

TEST_F(ShareActivitiesTest, CleanupRemovesTheSharedFolderAndIgnoresAMissingOne) {
    const fs::path folder = MVFileRepresentationActivity::temporaryDirectoryURLNoCreate();
    MVFileRepresentationActivity::cleanupTemporaryDirectory();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(MVFileRepresentationActivity::temporaryDirectoryURL(), folder);
    std::ofstream(folder / "left.pdf") << "x";
    MVFileRepresentationActivity::cleanupTemporaryDirectory();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(folder.parent_path()));
}

} // namespace
