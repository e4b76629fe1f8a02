// The Dropbox folder chooser: its rules (order, summaries, entries kept, folder names) on their own, then its
// listing and screen against the Dropbox emulator started on loopback with a fixed account: pages and cursor
// resets, bounded waits, failures and what the screen shows after them, Select and Cancel, creating a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "Foundation/Locale.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "Localization.h"
#include "MorvUI/MVActivityHUD.h"
#include "NoteStore/VDNoteStore.h"
#include "ServiceStores/Dropbox/DropboxErrors.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "Services/Http/HttpClient.h"
#include "UI/AlertController.h"
#include "UI/NavigationController.h"
#include "UI/Tests/WindowFixture.h"
#include "VDDropboxChooserController.h"
#include "VDDropboxFolderListing.h"

using svc::dbx::Metadata;
using vd_dropbox::kDropboxErrorDomain;
namespace fs = std::filesystem;

namespace {

// Sets the tag, name and display path and leaves the other fields at their defaults, so a rule
// under test can depend on nothing else. An empty path stands for an entry that came without one.
Metadata entry(Metadata::Tag tag, std::string name, std::string pathDisplay = {}) {
    Metadata m;
    m.tag = tag;
    m.name = std::move(name);
    m.pathDisplay = std::move(pathDisplay);
    return m;
}
Metadata file(std::string name, std::string path = {}) {
    return entry(Metadata::Tag::File, std::move(name), std::move(path));
}
Metadata folder(std::string name, std::string path = {}) {
    return entry(Metadata::Tag::Folder, std::move(name), std::move(path));
}
// Keeps the order of the entries, so comparing the result with a list checks the sorting as well
// as the content.
std::vector<std::string> namesOf(const std::vector<Metadata>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) {
        names.push_back(e.name);
    }
    return names;
}
// Builds the expected text from the string table the app reads, so the tests hold in whatever
// language is loaded. With a count, the number is put into the translated text as a string;
// without one the translation is used as it stands.
std::string summaryText(const char* key, std::optional<int> count = std::nullopt) {
    return count ? ex_substitutingObjects(ex_translate(key), {std::to_string(*count)}) : ex_translate(key);
}

class ChooserRules : public ::testing::Test {
protected:
    // Runs before the test body, so a case table that calls summaryText is built when the
    // translations can already be found.
    void SetUp() override { fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR); }
};

} // namespace

TEST_F(ChooserRules, FoldersAreSortedAsReadWithCaseIgnoredAndNumbersByValue) {
    // Compared character by character, "a10" would come before "A9" because '1' is less than '9'.
    // Read as numbers, 9 is less than 10, so "A9" comes first although its letter differs in case.
    const std::vector<Metadata> listed = {folder("a10"),   file("A1.txt"), folder("Notes"), folder("A9"),
                                          folder("notes"), folder("Apps"), folder("b2")};
    // Files are left out; "Notes" and "notes" are equal to the reader but still get a fixed order.
    EXPECT_EQ(namesOf(vd_sortedFolders(listed)),
              (std::vector<std::string>{"A9", "a10", "Apps", "b2", "Notes", "notes"}));
    // The same pair as above, given the other way round. The result is the same, so the fixed
    // order comes from the comparison and not from a stable sort that keeps equal names as they
    // were listed.
    EXPECT_EQ(namesOf(vd_sortedFolders({folder("notes"), folder("Notes")})),
              (std::vector<std::string>{"Notes", "notes"}));
}

// The cases fix an order of choice. Notes are counted first, even beside a folder: three meta
// files, one image and a folder give "3 notes". Without notes, a folder means no summary at all.
// Otherwise the files are counted, with texts of their own for none and for one.
TEST_F(ChooserRules, TheSummarySaysWhatTheFolderHolds) {
    // The shared beginning of one note's file names. Its meta and image files together count as
    // one note, because it is the meta file that is counted.
    const std::string note = "20170102-AB12";
    struct Case {
        const char* what;
        std::vector<Metadata> entries;
        std::optional<std::string> summary;
    } cases[] = {
        {"nothing", {}, summaryText("dropboxchooser_foldersummary_empty")},
        {"one file", {file("readme.txt")}, summaryText("dropboxchooser_foldersummary_1file")},
        {"two files", {file("a.txt"), file("b.txt")}, summaryText("dropboxchooser_foldersummary_files", 2)},
        {"only folders", {folder("Work"), folder("Archive")}, std::nullopt},
        {"a folder and a file", {folder("Work"), file("a.txt")}, std::nullopt},
        {"one note",
         {file(note + "-meta.json"), file(note + "-image.png")},
         summaryText("dropboxchooser_foldersummary_1note")},
        {"three notes beside a folder",
         {file("20170102-AB12-meta.json"), file("20170103-CD34-meta.json"), file("20170104-EF56-meta.json"),
          file("20170104-EF56-image.png"), folder("Old")},
         summaryText("dropboxchooser_foldersummary_notes", 3)},
        // Only the store's own spelling of the extension makes a note.
        {"upper-case extension", {file("20170104-EF56-META.JSON")}, summaryText("dropboxchooser_foldersummary_1file")},
        // The store's own file names count, whatever the prefix; a folder named like a note does not.
        {"note-like folder", {folder("20170102-AB12-meta.json")}, std::nullopt},
    };
    // The comparison does not stop the loop, so one run shows every failing case, each named by
    // its text.
    for (const auto& c : cases) {
        EXPECT_EQ(vd_folderSummary(c.entries), c.summary) << c.what;
    }
}

TEST_F(ChooserRules, OnlyNamedEntriesDirectlyUnderTheFolderAreKept) {
    // The listed folder is "/Notes". Comparison goes by path, but what comes back is the entry
    // itself, so the file at "/notes/A.TXT" appears under its name "a.txt". An entry is dropped
    // when it lies a level deeper, lies elsewhere, has no name, or is marked deleted even though
    // it sits in the right place.
    std::vector<Metadata> listed = {
        folder("Work", "/Notes/Work"),
        file("a.txt", "/notes/A.TXT"),          // case differs: same place
        folder("Deeper", "/Notes/Work/Deeper"), // not directly under
        file("b.txt", "/Elsewhere/b.txt"),
        file("", "/Notes/"),
        file("c.txt"), // no path given: kept by its name
        entry(Metadata::Tag::Deleted, "gone", "/Notes/gone"),
        file("x/y", "/Notes/x/y"),
    };
    EXPECT_EQ(namesOf(vd_entriesDirectlyUnder("/Notes", listed)), (std::vector<std::string>{"Work", "a.txt", "c.txt"}));
    // The root already ends in a slash, so it must not get a second one before paths are compared.
    // "/Notes" is directly under it and "/Notes/Work" is one level too deep.
    EXPECT_EQ(namesOf(vd_entriesDirectlyUnder("/", {folder("Notes", "/Notes"), folder("Work", "/Notes/Work")})),
              std::vector<std::string>{"Notes"});
}

// The length limit is 255 and counts UTF-8 bytes, not characters. In the last case 127 letters, 64
// spaces, 4 two-byte letters and 60 letters make 255 characters but 127 + 64 + 8 + 60 = 259 bytes,
// so the name is refused. The string with \x01 is written in two pieces because a hex escape would
// otherwise take the following "b" as another digit.
TEST_F(ChooserRules, FolderNamesAreTrimmedAndRefusedWithAReason) {
    struct Case {
        std::string typed;
        std::string name;
        // The key of the reason in the string table, not the translated text; no value means that
        // the name is accepted.
        std::optional<std::string> problem;
    } cases[] = {
        {"  Work \t", "Work", std::nullopt},
        {"\xC2\xA0Ärger 2017\xC2\xA0", "Ärger 2017", std::nullopt},
        {"   ", "", "dropboxchooser_foldername_empty"},
        {" . ", ".", "dropboxchooser_foldername_dots"},
        {"..", "..", "dropboxchooser_foldername_dots"},
        {"...", "...", std::nullopt},
        {"a/b", "a/b", "dropboxchooser_foldername_slash"},
        {"a\\b", "a\\b", "dropboxchooser_foldername_slash"},
        {"a\x01"
         "b",
         "a\x01"
         "b",
         "dropboxchooser_foldername_control"},
        {"a\tb", "a\tb", "dropboxchooser_foldername_control"},
        {"a\x7F", "a\x7F", "dropboxchooser_foldername_control"},
        {"a\xC2\x85", "a\xC2\x85", "dropboxchooser_foldername_control"},
        {std::string(255, 'n'), std::string(255, 'n'), std::nullopt},
        {std::string(256, 'n'), std::string(256, 'n'), "dropboxchooser_foldername_long"},
        {std::string(127, 'n') + "\xC3\xA9", std::string(127, 'n') + "\xC3\xA9", std::nullopt},
        {std::string(127, 'x') + std::string(64, ' ') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" + std::string(60, 'y'),
         std::string(127, 'x') + std::string(64, ' ') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" + std::string(60, 'y'),
         "dropboxchooser_foldername_long"},
    };
    // The check is made on the trimmed name, and the order matters: " . " is refused as dots only
    // once its spaces are gone, and three spaces become the empty name. A tab at the end is
    // trimmed away, while one in the middle stays and is refused as a control character.
    for (const auto& c : cases) {
        const std::string name = vd_trimmedFolderName(c.typed);
        EXPECT_EQ(name, c.name) << c.typed;
        EXPECT_EQ(vd_folderNameProblem(name), c.problem) << c.typed;
    }
}

// ---- Against the emulator -----------------------------------------------------------------------------------------

namespace {

// The folders the tests see come from these paths, so adding or moving a file changes the lists
// they expect. "/Notes" itself holds folders and no files. "/Notes/Work" has six files but three
// notes. "/Paged" has five files, which at a page size of 2 take three pages: 2, 2 and 1.
const std::vector<std::string> kFixedFiles = {
    "/Apps/Vindel/20161201-0A1B-meta.json",
    "/Notes/Work/20170102-AB12-meta.json",
    "/Notes/Work/20170102-AB12-image.png",
    "/Notes/Work/20170102-AB12-thumb.jpg",
    "/Notes/Work/20170103-CD34-meta.json",
    "/Notes/Work/20170103-CD34-image.png",
    "/Notes/Work/20170104-EF56-meta.json",
    "/Notes/Archive/readme.txt",
    "/Notes/Deep/Inner/x.txt",
    "/a10/f.txt",
    "/A9/f.txt",
    "/Paged/f1.txt",
    "/Paged/f2.txt",
    "/Paged/f3.txt",
    "/Paged/f4.txt",
    "/Paged/f5.txt",
};

// One emulator serves the whole suite and is filled once; SetUp and TearDown bring its faults and
// page size back between tests. Each test has its own client, scratch folder and user defaults.
class DropboxChooserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        emulator_ = new svc::emu::EmulatorProcess("dropbox");
        fnd::Error error;
        ASSERT_TRUE(emulator_->start(&error)) << error.description();
        nlohmann::json files = nlohmann::json::array();
        for (const auto& path : kFixedFiles) {
            files.push_back({{"path", path}, {"content", "x"}});
        }
        ASSERT_TRUE(emulator_->control("dropbox/putFiles", {{"files", files}}));
    }
    static void TearDownTestSuite() {
        // The pointer is cleared after the delete because it is static and outlives the suite:
        // SetUp tests it before use, and a repeated run of the suite sets it anew.
        delete emulator_;
        emulator_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a test does not go on
        // against an emulator that is not there.
        ASSERT_TRUE(emulator_ && emulator_->running());
        emulator_->control("reset");
        // Puts back a page size that holds every fixed folder in one page, since some tests set it
        // to 2 and the emulator is shared.
        emulator_->control("dropbox/pageSize", {{"size", 500}});
        // The name depends on the process alone, so the tests of one run use the same folder in
        // turn. It is therefore emptied before use as well as after.
        root_ = fs::temp_directory_path() / ("dbx-chooser-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        fnd::Sandbox::setRoot(root_ / "sandbox");
        fnd::UserDefaults::resetStandard();
        fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
        client_ = makeClient(emulator_->baseURL());
    }
    void TearDown() override {
        // Held requests are let go before the faults are cleared, so a test that stopped early at
        // a failed assertion leaves none waiting in the shared emulator.
        emulator_->control("release");
        emulator_->control("reset");
        fnd::UserDefaults::resetStandard();
        fs::remove_all(root_);
    }

    // The token comes from the suite's emulator even when `endpoint` is some other address. That
    // way a client for an address where nothing listens still has an account, and what fails is
    // the connection.
    static std::shared_ptr<svc::dbx::DropboxClient> makeClient(const std::string& endpoint) {
        auto pair = emulator_->control("dropbox/token");
        EXPECT_TRUE(pair);
        svc::dbx::Configuration configuration;
        configuration.useEndpoint(endpoint);
        configuration.appKey = "testappkey";
        configuration.timeout = 10;
        // One try per request: the screen's answers to a failure are under test here, not the client's tries again
        // (whose waits run on the screen driver's clock).
        configuration.maxAttempts = 1;
        svc::dbx::Credentials credentials;
        credentials.accessToken = (*pair)["access_token"];
        credentials.refreshToken = (*pair)["refresh_token"];
        credentials.accountId = (*pair)["account_id"];
        return svc::dbx::DropboxClient::make(configuration, credentials);
    }
    // The lambda holds its own shared pointer to the client, so a chooser can ask for it without
    // reaching back into the fixture.
    VDDropboxChooserController::ClientProvider provider() {
        return [client = client_] { return client; };
    }
    // Blocks the calling thread until the listing ends or `wait` seconds have passed. A test that
    // must steer the emulator in the middle of a listing has to call it on another thread.
    std::optional<std::vector<Metadata>> list(const std::string& path, fnd::Error* error, double wait = 10) {
        return vd_listDropboxFolder(client_, path, wait, error);
    }
    // The number of the account's latest change, or 0 when the emulator reports none. It moves
    // with changes and not with requests: a creation that the service refuses leaves it as it was.
    std::int64_t changeSequence() { return emulator_->control("dropbox/stats")->value("seq", 0); }

    static svc::emu::EmulatorProcess* emulator_;
    fs::path root_;
    std::shared_ptr<svc::dbx::DropboxClient> client_;
};
// A static member that is not inline needs this one definition outside the class.
svc::emu::EmulatorProcess* DropboxChooserTest::emulator_ = nullptr;

} // namespace

// The first page brings two names and the second two more; then the request for the third finds
// the cursor reset and the listing starts over. The four names gathered so far must be dropped:
// kept, they would make 4 + 5 = 9 entries instead of 5.
TEST_F(DropboxChooserTest, PagesAndACursorResetAfterTheSecondPageListEachEntryOnce) {
    emulator_->control("dropbox/pageSize", {{"size", 2}});
    // The second page's request is held; meanwhile the next one is made to find its cursor reset.
    ASSERT_TRUE(emulator_->control("faults", {{"path", "files/list_folder/continue"}, {"action", "hold"}}));
    // The listing blocks, so it runs on its own thread while this one works the emulator. The
    // error lives inside the lambda and is returned with the entries, so the two threads share no
    // variable for the result. The future of std::async waits in its destructor, so a failed
    // assertion below does not leave the thread running past the test.
    auto listing = std::async(std::launch::async, [&] {
        fnd::Error error;
        auto entries = list("/Paged", &error);
        return std::make_pair(entries, error);
    });
    // The second fault may be set only once the first has caught its request. Otherwise the order
    // in which the two faults meet the requests would depend on timing.
    ASSERT_EQ(emulator_->waitForHeldRequests(1, "files/list_folder/continue"), 1);
    ASSERT_TRUE(emulator_->control(
        "faults", {{"path", "files/list_folder/continue"}, {"status", 409}, {"serverErrorCode", "reset"}}));
    emulator_->control("release");
    // Twice the listing's own wait of 10 seconds, so a listing that runs out of time still returns
    // and its error is shown below.
    ASSERT_EQ(listing.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto [entries, error] = listing.get();
    ASSERT_TRUE(entries) << error.description();
    auto names = namesOf(*entries);
    // Sorted here because this test is about completeness and duplicates, not about the order in
    // which entries arrive.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt"}));
}

TEST_F(DropboxChooserTest, ResetsRestartTheListingFiveTimesAndTheSixthFailsWithRetryLater) {
    // With two entries to a page, the five files of "/Paged" need the continue request, which is
    // where the faults strike.
    emulator_->control("dropbox/pageSize", {{"size", 2}});
    // With 5 resets, five listings break off at their second page and the sixth runs through with
    // all five files. With 6, the sixth listing is reset too and the caller gets the error instead
    // of a seventh start.
    for (int resets : {5, 6}) {
        SCOPED_TRACE(resets);
        ASSERT_TRUE(emulator_->control("faults", {{"path", "files/list_folder/continue"},
                                                  {"count", resets},
                                                  {"status", 409},
                                                  {"serverErrorCode", "reset"}}));
        fnd::Error error;
        auto entries = list("/Paged", &error);
        if (resets == 5) {
            ASSERT_TRUE(entries) << error.description();
            EXPECT_EQ(entries->size(), 5u);
        } else {
            EXPECT_FALSE(entries);
            EXPECT_EQ(error.domain, kDropboxErrorDomain);
            EXPECT_EQ(error.code, vd_dropbox::kDropboxErrorRetryLater);
            EXPECT_EQ(error.localizedDescription(), ex_translate("dropboxchooser_error_retrylater"));
        }
        emulator_->control("reset");
    }
}

TEST_F(DropboxChooserTest, AnUnansweredRequestEndsAfterTheWaitAndNoAccountFailsAtOnce) {
    // One second, read back below through serviceWaitTimeout(). TearDown resets the defaults, so
    // the short wait does not reach other tests.
    fnd::UserDefaults::standard().setDouble("VDServiceWaitTimeout", 1);
    // The wait has to end the listing both when the first answer is missing and when a later page
    // is. In the second case the entries of the first page are not returned as a partial result.
    for (const char* route : {"files/list_folder", "files/list_folder/continue"}) {
        SCOPED_TRACE(route);
        emulator_->control("dropbox/pageSize", {{"size", 2}});
        ASSERT_TRUE(emulator_->control("faults", {{"path", route}, {"action", "hold"}}));
        // The steady clock is not moved by changes to the system time, so the measured span can be
        // trusted to be time that passed.
        const auto started = std::chrono::steady_clock::now();
        fnd::Error error;
        EXPECT_FALSE(list("/Paged", &error, VDNoteStore::serviceWaitTimeout()));
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(error.domain, kDropboxErrorDomain);
        EXPECT_EQ(error.code, vd_dropbox::kDropboxErrorRetryLater);
        // The wait is 1 second: the lower limit leaves 100 ms for inexact timers and proves that
        // the call did wait, and the upper one lies well under the 10 seconds that list() uses by
        // default.
        EXPECT_GE(waited, std::chrono::milliseconds(900));
        EXPECT_LT(waited, std::chrono::seconds(5));
        // The listing has given up, but its request is still held in the emulator; it is let go
        // before the next route is tried.
        emulator_->control("release");
        emulator_->control("reset");
    }

    fnd::Error error;
    const auto started = std::chrono::steady_clock::now();
    // Without a client there is nothing to wait for, so the call returns within 100 ms although it
    // was allowed 60 seconds. The code is the general one; it is the message that tells the user
    // that no account is linked.
    EXPECT_FALSE(vd_listDropboxFolder(nullptr, "/", 60, &error));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    EXPECT_EQ(error.domain, kDropboxErrorDomain);
    EXPECT_EQ(error.code, vd_dropbox::kDropboxErrorOther);
    EXPECT_EQ(error.localizedDescription(), ex_translate("dropboxchooser_notlinked_msg"));
}

// ---- The screen ---------------------------------------------------------------------------------------------------

namespace {

// The chooser as the root of a navigation controller in a window, listed once.
struct ChooserScreen : ui::test::WindowFixture {
    std::shared_ptr<VDDropboxChooserController> root;
    std::shared_ptr<ui::NavigationController> navigation;
    // What the completion block was called with, in order: no path and false for Cancel, the
    // folder's path and true for Select. Comparing the whole list also shows a call too many.
    std::vector<std::pair<std::optional<std::string>, bool>> completions;

    // The provider, the disabled folders and the completion block are set before the chooser is
    // shown, because showing it starts the first listing. The block keeps a pointer to this
    // object, so a ChooserScreen must stay where it was made.
    ChooserScreen(VDDropboxChooserController::ClientProvider provider, std::vector<std::string> disabled = {}) {
        makeWindow(ui::Rect(0, 0, 320, 568));
        root = ui::ViewController::make<VDDropboxChooserController>();
        root->setClientProvider(std::move(provider));
        root->setDisabledDirectoryURLs(std::move(disabled));
        root->setCompletionBlock(
            [this](std::optional<std::string> path, bool success) { completions.emplace_back(path, success); });
        navigation = std::make_shared<ui::NavigationController>(root);
        showRoot(navigation);
        EXPECT_TRUE(listed(*root));
    }
    ~ChooserScreen() { closeWindow(0); }
    // The order counts: moving the driver's clock on lets animations finish, draining runs what
    // they and the answers left on the main queue, and the layout then sees the final state.
    void settle() {
        driver->advance(0.6);
        fnd::MainLoop::drain();
        window->layoutIfNeeded();
    }
    bool listed(VDDropboxChooserController& c) {
        // Visibility is asked for as well because a chooser not yet on screen shows no indicator
        // either and would pass for finished. A listing that failed also counts as done; false
        // means that 20 seconds went by.
        const bool done = fnd::MainLoop::runUntil([&] { return c.isViewVisible() && !c.showsActivityIndicator(); }, 20);
        settle();
        return done;
    }
    // Lists the chooser's folder again and waits for the screen to take the result.
    void reload(VDDropboxChooserController& c) {
        bool done = false;
        // Waits for the handler and not for the indicator, and the handler is called after a
        // failed listing too, which the failure cases rely on.
        c.updateContentsOfDirectoryWithCompletionHandler([&] { done = true; });
        EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return done; }, 20));
        settle();
    }
    // The number of rows is the table's and the names are the chooser's, so a table that was not
    // reloaded after its data changed shows up as a list of the wrong length.
    std::vector<std::string> rows(VDDropboxChooserController& c) {
        std::vector<std::string> names;
        auto table = c.tableView();
        for (std::size_t i = 0; i < table->numberOfRowsInSection(0); ++i) {
            names.push_back(c.displayedMetadatas()->at(i).name);
        }
        return names;
    }
    // Taps the row of the folder and waits for the pushed chooser's listing.
    std::shared_ptr<VDDropboxChooserController> open(VDDropboxChooserController& c, const std::string& name) {
        const auto names = rows(c);
        const auto it = std::find(names.begin(), names.end(), name);
        EXPECT_NE(it, names.end()) << name;
        auto table = c.tableView();
        // The row's place is known in the table's coordinates, while the driver taps in those of
        // the window, so the rectangle is converted first.
        const ui::Rect r = table->convertRectToView(
            table->rectForRowAtIndexPath(ui::IndexPath::forRow(static_cast<std::size_t>(it - names.begin()), 0)),
            nullptr);
        driver->tap({r.midX(), r.midY()});
        settle();
        // If the tap did nothing, the last controller is still `c` and the check below fails. The
        // result is null when the last controller is not a chooser, so callers test it before use.
        auto top = std::dynamic_pointer_cast<VDDropboxChooserController>(navigation->viewControllers().back());
        EXPECT_TRUE(top && top.get() != &c);
        if (top) {
            EXPECT_TRUE(listed(*top));
        }
        return top;
    }
    static ui::AlertController* alertOf(VDDropboxChooserController& c) {
        // Null when nothing is presented or when it is something other than an alert, so the same
        // call also serves to check that no alert is up. The pointer is not owned; callers are
        // done with it before they dismiss the alert.
        return dynamic_cast<ui::AlertController*>(c.presentedViewController());
    }
};

} // namespace

TEST_F(DropboxChooserTest, TheRootListsFoldersInOrderWithCancelAndADisabledSelect) {
    ChooserScreen s(provider());
    auto& root = *s.root;
    EXPECT_EQ(root.title(), "/");
    EXPECT_EQ(root.navigationItem().prompt(), ex_translate("dropboxchooser_folder_prompt"));
    ASSERT_TRUE(root.navigationItem().leftBarButtonItem());
    EXPECT_EQ(root.navigationItem().leftBarButtonItem()->systemItem(), ui::BarButtonSystemItem::Cancel);
    // The root can be browsed but not chosen, even though no folder was passed as disabled here.
    EXPECT_FALSE(root.selectButtonItem()->isEnabled());
    EXPECT_FALSE(s.navigation->isToolbarHidden());
    ASSERT_EQ(root.toolbarItems().size(), 3u);
    EXPECT_EQ(root.toolbarItems()[2]->systemItem(), ui::BarButtonSystemItem::Refresh);
    EXPECT_TRUE(root.isContentsOfDirectoryLoaded());
    EXPECT_EQ(s.rows(root), (std::vector<std::string>{"A9", "a10", "Apps", "Notes", "Paged"}));
    // Only folders at the root: no summary and the platform's own header height.
    EXPECT_EQ(root.folderSummary(), std::nullopt);
    EXPECT_EQ(root.tableViewHeightForHeaderInSection(*root.tableView(), 0), std::nullopt);
    EXPECT_EQ(root.tableViewViewForHeaderInSection(*root.tableView(), 0), nullptr);
    auto cell = root.tableView()->cellForRowAtIndexPath(ui::IndexPath::forRow(0, 0));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->accessoryType(), ui::TableViewCellAccessoryType::DisclosureIndicator);

    // Cancelling reports no path and false, exactly once.
    root.cancelAction();
    EXPECT_EQ(s.completions, (std::vector<std::pair<std::optional<std::string>, bool>>{{std::nullopt, false}}));
}

TEST_F(DropboxChooserTest, AFolderShowsItsSummaryAndIsSelectedUnlessAStoreUsesIt) {
    // "/notes/work" is used by a store: Dropbox ignores case, so "/Notes/Work" may be browsed but not chosen.
    ChooserScreen s(provider(), {"/notes/work"});
    auto notes = s.open(*s.root, "Notes");
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->title(), "Notes");
    // Cancel belongs to the root chooser; one that was pushed leaves the place on the left free.
    EXPECT_FALSE(notes->navigationItem().leftBarButtonItem());
    EXPECT_TRUE(notes->selectButtonItem()->isEnabled());
    EXPECT_EQ(s.rows(*notes), (std::vector<std::string>{"Archive", "Deep", "Work"}));

    auto work = s.open(*notes, "Work");
    ASSERT_TRUE(work);
    EXPECT_FALSE(work->selectButtonItem()->isEnabled());
    // "Work" holds six files, but the images and the thumbnail belong to the notes of the three
    // meta files and add nothing.
    EXPECT_EQ(work->numberOfNotesInDirectory(), 3u);
    EXPECT_EQ(work->folderSummary(), summaryText("dropboxchooser_foldersummary_notes", 3));
    EXPECT_EQ(work->tableViewHeightForHeaderInSection(*work->tableView(), 0), 24);
    auto header = work->tableViewViewForHeaderInSection(*work->tableView(), 0);
    ASSERT_TRUE(header);
    ASSERT_EQ(header->subviews().size(), 1u);
    auto label = std::dynamic_pointer_cast<ui::Label>(header->subviews()[0]);
    ASSERT_TRUE(label);
    // The capitals are made for the header only, by the rules of the current locale;
    // folderSummary() keeps the text as translated.
    EXPECT_EQ(label->text(), fnd::uppercaseString(*work->folderSummary(), fnd::Locale::current()));

    s.navigation->popViewControllerAnimated(false);
    s.settle();
    auto archive = s.open(*notes, "Archive");
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->folderSummary(), summaryText("dropboxchooser_foldersummary_1file"));
    // The file counts in the summary but gets no row, since the table lists folders alone.
    EXPECT_TRUE(s.rows(*archive).empty());
    // Select reports the path and leaves the screen where it is, so the test goes back by itself
    // below.
    archive->doneAction();
    // Going back does not list the parent again; Select reported the folder's path.
    s.navigation->popViewControllerAnimated(false);
    s.settle();
    EXPECT_FALSE(notes->showsActivityIndicator());
    EXPECT_EQ(s.completions,
              (std::vector<std::pair<std::optional<std::string>, bool>>{{std::string("/Notes/Archive"), true}}));
}

TEST_F(DropboxChooserTest, AFailedListingLeavesTheScreenEmptyWithItsAlertAndReloadRetries) {
    ChooserScreen s(provider());
    auto notes = s.open(*s.root, "Notes");
    ASSERT_TRUE(notes);
    ASSERT_TRUE(notes->selectButtonItem()->isEnabled());
    struct Case {
        const char* what;
        // Passed to the emulator as it stands. Each fault strikes the listing request of the next
        // reload.
        nlohmann::json fault;
        std::string title;
        // Part of the message is enough, since the alert may say more than this around it.
        std::string messageContains;
    } cases[] = {
        {"malformed JSON",
         {{"path", "files/list_folder"}, {"status", 200}, {"serverErrorCode", "{\"entries\": [oops"}},
         ex_translate("dropboxchooser_genericerror_title"),
         "Dropbox answered with an error Vindel does not know."},
        {"server failure",
         {{"path", "files/list_folder"}, {"status", 500}},
         ex_translate("dropboxchooser_genericerror_title"),
         "Dropbox ran into a problem of its own."},
        {"rate limited",
         {{"path", "files/list_folder"}, {"status", 429}},
         ex_translate("dropboxchooser_genericerror_title"),
         ex_translate("dropboxchooser_error_retrylater")},
        {"unavailable",
         {{"path", "files/list_folder"}, {"status", 503}},
         ex_translate("dropboxchooser_genericerror_title"),
         ex_translate("dropboxchooser_error_retrylater")},
    };
    // Each round starts from a folder that is listed and ends with it listed again, so the empty
    // screen in the middle is the work of that round's failure. The rows shown before must go,
    // while Select stays enabled because the folder itself can still be chosen.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(emulator_->control("faults", c.fault));
        s.reload(*notes);
        EXPECT_FALSE(notes->isContentsOfDirectoryLoaded());
        EXPECT_TRUE(s.rows(*notes).empty());
        EXPECT_EQ(notes->folderSummary(), std::nullopt);
        EXPECT_TRUE(notes->selectButtonItem()->isEnabled());
        auto* alert = ChooserScreen::alertOf(*notes);
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), c.title);
        EXPECT_NE(alert->message().value_or("").find(c.messageContains), std::string::npos) << *alert->message();
        // The alert has to be gone before the next reload, or the check that a good listing shows
        // none would find this one.
        notes->dismissViewControllerAnimated(false);
        s.settle();
        // The next reload, with the service well again, lists the folder.
        emulator_->control("reset");
        s.reload(*notes);
        EXPECT_EQ(s.rows(*notes), (std::vector<std::string>{"Archive", "Deep", "Work"}));
        EXPECT_FALSE(ChooserScreen::alertOf(*notes));
    }

    // The reload button does the same behind the HUD.
    ASSERT_TRUE(emulator_->control("faults", {{"path", "files/list_folder"}, {"status", 500}}));
    notes->reloadContentsOfFolderAction();
    // Checked before the main loop runs again, so the HUD must come up within the action itself
    // and not with the answer. It is gone once the alert is there.
    EXPECT_TRUE(MVActivityHUD::isVisible());
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return ChooserScreen::alertOf(*notes) != nullptr; }, 20));
    s.settle();
    EXPECT_FALSE(MVActivityHUD::isVisible());
    notes->dismissViewControllerAnimated(false);
    s.settle();

    // A folder that is gone returns to the root chooser without an alert.
    ASSERT_TRUE(emulator_->control(
        "faults", {{"path", "files/list_folder"}, {"status", 409}, {"serverErrorCode", "path/not_found"}}));
    // The stack shrinks from two choosers to one. `notes` still holds the popped chooser, so it
    // can be asked afterwards whether it presented an alert.
    s.reload(*notes);
    EXPECT_EQ(s.navigation->viewControllers().size(), 1u);
    EXPECT_FALSE(ChooserScreen::alertOf(*notes));
    EXPECT_FALSE(ChooserScreen::alertOf(*s.root));
}

TEST_F(DropboxChooserTest, WithoutTheNetworkOrAnAccountTheAlertSaysSo) {
    // Nothing listens on the closed port: the request fails in the transport.
    auto offline = makeClient("http://127.0.0.1:1");
    ChooserScreen s([offline] { return offline; });
    // The constructor's wait ended although the listing failed; this flag is what tells an empty
    // folder from one that could not be read.
    EXPECT_FALSE(s.root->isContentsOfDirectoryLoaded());
    auto* alert = ChooserScreen::alertOf(*s.root);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), ex_translate("dropboxchooser_networkalert_title"));
    EXPECT_EQ(alert->message(), ex_translate("dropboxchooser_networkalert_msg"));

    // A provider that returns no client stands for an account that is not linked. The alert then
    // has the general title with a message of its own, whereas a missing network has its own title
    // too.
    ChooserScreen unlinked([] { return std::shared_ptr<svc::dbx::DropboxClient>(); });
    alert = ChooserScreen::alertOf(*unlinked.root);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), ex_translate("dropboxchooser_genericerror_title"));
    EXPECT_EQ(alert->message(), ex_translate("dropboxchooser_notlinked_msg"));
}

TEST_F(DropboxChooserTest, ACreatedFolderIsListedNotOpenedAndRefusedNamesSendNothing) {
    ChooserScreen s(provider());
    auto notes = s.open(*s.root, "Notes");
    ASSERT_TRUE(notes);
    notes->addFolderAction();
    s.settle();
    auto* panel = ChooserScreen::alertOf(*notes);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->title(), ex_translate("dropboxchooser_createpanel_title"));
    ASSERT_EQ(panel->textFields().size(), 1u);
    EXPECT_EQ(panel->textFields()[0]->placeholder(), ex_translate("dropboxchooser_createpanel_placeholder"));
    ASSERT_EQ(panel->actions().size(), 2u);
    // The spaces at both ends are trimmed before the folder is created, so the row looked for
    // below is "Projects 2017".
    panel->textFields()[0]->setText("  Projects 2017  ");
    panel->performAction(panel->actions()[1]);
    s.settle();
    // The panel gives the test no handler to wait on, so it watches the rows until the new folder
    // turns up in them.
    EXPECT_TRUE(fnd::MainLoop::runUntil(
        [&] {
            const auto rows = s.rows(*notes);
            return std::find(rows.begin(), rows.end(), "Projects 2017") != rows.end();
        },
        20));
    s.settle();
    EXPECT_EQ(s.rows(*notes), (std::vector<std::string>{"Archive", "Deep", "Projects 2017", "Work"}));
    // Still the root and "Notes": the new folder was not pushed.
    EXPECT_EQ(s.navigation->viewControllers().size(), 2u);

    // Refused names: the reason in the alert, nothing sent to the service.
    const auto before = changeSequence();
    // One name for each reason: empty, dots, slash, control character and too long. The number
    // taken above already includes the folder just created, so any difference at the end would
    // come from these attempts or the refused one after them.
    for (const std::string& typed : std::vector<std::string>{"   ", "..", "a/b", "tab\there", std::string(256, 'n')}) {
        SCOPED_TRACE(typed);
        notes->createFolderWithTypedName(typed);
        s.settle();
        auto* alert = ChooserScreen::alertOf(*notes);
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), ex_translate("dropboxchooser_createalert_title"));
        // The optional can be read without a check because each of these names has a problem.
        EXPECT_EQ(alert->message(), ex_translate(*vd_folderNameProblem(vd_trimmedFolderName(typed))));
        notes->dismissViewControllerAnimated(false);
        s.settle();
    }
    // A name the service refuses (it exists already) shows the service's failure.
    bool answered = false;
    std::optional<fnd::Error> refused;
    // Goes straight to the service, past the panel and the check of the name. The handler gets an
    // error and no entry, and the sequence stays the same because a refused creation changes
    // nothing.
    notes->createFolderWithName("Work", [&](std::optional<Metadata> created, std::optional<fnd::Error> error) {
        answered = true;
        refused = error;
        EXPECT_FALSE(created);
    });
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return answered; }, 20));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->domain, kDropboxErrorDomain);
    EXPECT_EQ(changeSequence(), before);
}
