/*
 * Checks how the change watcher turns Dropbox listings into a file index and into reports of
 * changed notes. The first test feeds made-up entries straight to the indexing function; the
 * others run a real watcher against an emulated service. There, device A's access is the watched
 * one, device B writes to the same folder, and a recorder keeps what the watcher tells its store.
 * Reports arrive while the test goes on, so a test waits for them by number, and the numbering
 * runs on over a stop and restart of the same watcher. Each recorder is declared before its
 * watcher, because the delegate's functions point into it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "EXLogCapture.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "NoteStore/NoteStoreConstants.h"
#include "ServiceStores/Dropbox/DropboxChangeWatcher.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "Services/Emulator/Tests/SharedEmulatorTest.h"

using namespace vd_dropbox;
using svc::dbx::Metadata;
using svc::emu::EmulatorProcess;

namespace {

// Builds a listing entry whose name is what follows the last slash. For an empty path rfind gives
// npos, npos + 1 wraps to 0, and the name is empty too. The rev is the same in each entry, so the
// tests cannot lean on it to tell versions apart.
Metadata entry(Metadata::Tag tag, const std::string& pathLower) {
    Metadata m;
    m.tag = tag;
    m.pathLower = pathLower;
    m.name = pathLower.substr(pathLower.rfind('/') + 1);
    m.rev = "0123456789";
    return m;
}

TEST(DropboxChangeWatcherFiles, IndexesFilesOfTheFolderAndSkipsWhatCannotNameANote) {
    using Tag = Metadata::Tag;
    // The folder is given in lower case, like the pathLower of the entries it is matched against.
    const std::string folder = "/apps/vindel";
    DropboxChangeWatcher::Index index;
    std::set<std::string> changed;
    // Ten entries go in and three are indexed. Left out are the subfolder, the file inside it, the
    // file of another folder, the empty path, the prefix made of a dot only, the control character
    // and the name of over 300 characters.
    DropboxChangeWatcher::syncFiles(
        {entry(Tag::File, "/apps/vindel/20240101-abcd-meta.json"),
         entry(Tag::File, "/apps/vindel/20240101-abcd-image.png"), entry(Tag::File, "/apps/vindel/readme.txt"),
         entry(Tag::Folder, "/apps/vindel/sub"), entry(Tag::File, "/apps/vindel/sub/x-meta.json"),
         entry(Tag::File, "/elsewhere/y-meta.json"), entry(Tag::File, ""),
         entry(Tag::File, "/apps/vindel/..-meta.json"), entry(Tag::File, "/apps/vindel/a\x01-meta.json"),
         entry(Tag::File, "/apps/vindel/" + std::string(300, 'p') + "-meta.json")},
        folder, index, changed);
    // The changed set holds paths of note files, images included, while readme.txt is indexed
    // without counting as a change. That an image alone causes no report is therefore decided
    // after this step.
    EXPECT_EQ(changed,
              (std::set<std::string>{"/apps/vindel/20240101-abcd-meta.json", "/apps/vindel/20240101-abcd-image.png"}));
    EXPECT_EQ(index.size(), 3u); // the two note files and readme.txt
    EXPECT_TRUE(index.count("readme.txt"));

    // A deleted entry removes its file; case twins are one file.
    changed.clear();
    // The second path differs from an indexed one only in case, in its folder part as well as its
    // name. It must replace that file and not add another, so the index goes from 3 to 3 - 1 = 2.
    DropboxChangeWatcher::syncFiles({entry(Tag::Deleted, "/apps/vindel/20240101-abcd-image.png"),
                                     entry(Tag::File, "/APPS/Vindel/20240101-ABCD-meta.json")},
                                    folder, index, changed);
    EXPECT_EQ(index.size(), 2u);
    EXPECT_FALSE(index.count("20240101-abcd-image.png"));
    // Both the deletion and the file listed again count as changes, the latter although its rev is
    // the one already indexed.
    EXPECT_EQ(changed.size(), 2u);
}

// Records what the watcher tells its store.
struct Recorder {
    // Guards the two lists below, which the delegate's functions fill while the test reads them.
    std::mutex mutex;
    std::condition_variable condition;
    // In order of arrival. An empty optional stands for every note, a list for just the notes with
    // those prefixes.
    std::vector<std::optional<std::vector<std::string>>> reports;
    std::vector<fnd::Error> failures;
    bool readOnly = false;
    int permissionNotices = 0;
    bool linked = true;

    // The functions capture this recorder, so it must outlive the watcher that holds them. A
    // read-only flag set by one watcher is what the next one reads back, since it is kept here.
    DropboxChangeWatcher::Delegate delegate() {
        DropboxChangeWatcher::Delegate d;
        d.isLinked = [this] { return linked; };
        d.isReadOnly = [this] { return readOnly; };
        d.setIsReadOnly = [this](bool value) { readOnly = value; };
        d.permissionsChanged = [this] { ++permissionNotices; };
        d.didChangeNotes = [this](std::optional<std::vector<std::string>> prefixes) {
            std::lock_guard lock(mutex);
            reports.push_back(std::move(prefixes));
            condition.notify_all();
        };
        d.syncingDidFail = [this](const fnd::Error& error) {
            std::lock_guard lock(mutex);
            failures.push_back(error);
            condition.notify_all();
        };
        return d;
    }
    // Waits for the report number `n` (1-based).
    std::optional<std::vector<std::string>> report(std::size_t n, double seconds = 10) {
        std::unique_lock lock(mutex);
        // The predicate looks at the stored reports, so one that came before the wait began is
        // found at once and no wake-up can be missed.
        if (!condition.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return reports.size() >= n; })) {
            ADD_FAILURE() << "no report " << n;
            // A list and not an empty optional: the caller may dereference it, and a check for the
            // report of every note then fails as well.
            return std::vector<std::string>{"<none>"};
        }
        return reports[n - 1];
    }
    // Does not wait, so it suits a check that nothing was reported once the watcher has stopped.
    std::size_t reportCount() {
        std::lock_guard lock(mutex);
        return reports.size();
    }
};

// The emulator is shared between the tests, so each one starts from a reset and works in a folder
// named after itself.
class DropboxChangeWatcherTest : public svc::emu::SharedEmulatorTest<"dropbox"> {
protected:
    void SetUp() override {
        ASSERT_TRUE(emulator_ && emulator_->running());
        emulator_->control("reset");
        // Set anew for each test because the listing test lowers it to 2.
        emulator_->control("dropbox/pageSize", {{"size", 500}});
        log_ = EXLogCapture::add();
        // Has to be set before the two accesses are made, as makeAccess hands it to them. The
        // test's name keeps the folders of different tests apart.
        folder_ =
            std::string("/Tests/") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/Apps/Vindel";
        deviceA_ = makeAccess();
        deviceB_ = makeAccess();
    }
    // Each call asks the emulator for a token and makes a client of its own, so the two devices
    // share the folder but no client. The provider's copy of the pointer keeps the client alive as
    // long as the access.
    std::unique_ptr<DropboxFileAccess> makeAccess() {
        auto pair = emulator_->control("dropbox/token");
        EXPECT_TRUE(pair);
        svc::dbx::Configuration configuration;
        configuration.useEndpoint(emulator_->baseURL());
        configuration.appKey = "testappkey";
        configuration.timeout = 10;
        auto client = svc::dbx::DropboxClient::make(
            configuration,
            svc::dbx::Credentials{(*pair)["access_token"], (*pair)["refresh_token"], 0, (*pair)["account_id"]});
        return std::make_unique<DropboxFileAccess>(folder_, [client] { return client; });
    }
    // A failed assertion here only leaves this helper; the test is marked as failed but runs on.
    void put(DropboxFileAccess& access, const std::string& name) {
        fnd::Error error;
        ASSERT_TRUE(access.writeFile(access.pathForFilename(name), std::string("x"), std::nullopt,
                                     fnd::QueuePriority::High, nullptr, &error))
            << error.description();
    }

    std::shared_ptr<EXLogCapture> log_;
    std::string folder_;
    std::unique_ptr<DropboxFileAccess> deviceA_;
    std::unique_ptr<DropboxFileAccess> deviceB_;
};

TEST_F(DropboxChangeWatcherTest, ListsCompletelyThenReportsOnlyChangedNotesWokenByTheLongPoll) {
    put(*deviceA_, "20240101-aaaa-meta.json");
    put(*deviceA_, "20240101-aaaa-image.png");
    put(*deviceA_, "20240101-bbbb-meta.json");
    // Three files at two entries a page need more than one page. The listing must still give a
    // single report, or the numbers awaited below would be off by one.
    emulator_->control("dropbox/pageSize", {{"size", 2}});
    Recorder recorder;
    DropboxChangeWatcher watcher(*deviceA_, recorder.delegate());
    fnd::Error error;
    ASSERT_TRUE(watcher.start(&error)) << error.description();
    EXPECT_FALSE(recorder.report(1)); // every note
    EXPECT_EQ(watcher.indexedMetadata().size(), 3u);
    EXPECT_TRUE(watcher.currentLongpollCursor());

    // Device B's new note wakes A's long poll at once; an image alone is not reported.
    auto started = std::chrono::steady_clock::now();
    // The image goes first, so the poll may wake for it alone. That pass must stay silent for
    // report 2 to be the one with the metadata.
    put(*deviceB_, "20240101-cccc-image.png");
    put(*deviceB_, "20240101-cccc-meta.json");
    auto second = recorder.report(2);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // The index holds lower-case file names, but a report gives the note's upper-cased prefix:
    // 20240101-cccc-meta.json becomes 20240101-CCCC.
    EXPECT_EQ(*second, (std::vector<std::string>{"20240101-CCCC"}));
    // The new thumbnail belongs to a note already known. It must neither make a report of its own
    // nor add that note to report 3.
    put(*deviceB_, "20240101-aaaa-thumb.jpg");
    put(*deviceB_, "20240101-dddd-meta.json");
    EXPECT_EQ(*recorder.report(3), (std::vector<std::string>{"20240101-DDDD"}));
    // Files, not notes: 3 from the first listing, 2 of cccc, the thumbnail of aaaa and the
    // metadata of dddd make 7.
    EXPECT_EQ(watcher.indexedMetadata().size(), 7u);

    // A stop during the long poll returns without waiting for it, and quietly.
    auto waiting = emulator_->control("dropbox/longPolls", {{"path", folder_}, {"count", 1}});
    // Without a poll really waiting at the service, a quick stop would prove nothing about
    // cancelling one.
    ASSERT_TRUE(waiting && waiting->value("waiting", 0) == 1) << "the watcher's long poll waits at the service";
    started = std::chrono::steady_clock::now();
    watcher.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(recorder.failures.empty());
    EXPECT_EQ(log_->count("Long Poll Error"), 0u);

    // A restart with the kept cursor reports every note, then what changed while stopped.
    put(*deviceB_, "20240101-eeee-meta.json");
    ASSERT_TRUE(watcher.start(&error));
    EXPECT_FALSE(recorder.report(4));
    EXPECT_EQ(*recorder.report(5), (std::vector<std::string>{"20240101-EEEE"}));

    // A reset from the service leads to a complete listing whose notes are reported.
    emulator_->control("dropbox/resetCursors");
    auto relisted = recorder.report(6);
    ASSERT_TRUE(relisted);
    // Unlike the first listing, this one names its notes: aaaa, bbbb, cccc, dddd and eeee. Each
    // appears once, however many files it has.
    EXPECT_EQ(relisted->size(), 5u);
    watcher.stop();
}

TEST_F(DropboxChangeWatcherTest, FolderSetUpCreatesNoticesReadOnlyAndRefusesAFile) {
    Recorder recorder;
    {
        // Not linked: 514 and no request.
        recorder.linked = false;
        // The link state is asked through the delegate, so clearing the flag in the recorder is
        // enough to make the start fail.
        DropboxChangeWatcher watcher(*deviceA_, recorder.delegate());
        fnd::Error error;
        EXPECT_FALSE(watcher.start(&error));
        EXPECT_EQ(error.code, 514);
        EXPECT_TRUE(log_->contains("Dropbox account not linked, cannot start syncing"));
        recorder.linked = true;
    }
    {
        // A missing folder is created.
        DropboxChangeWatcher watcher(*deviceA_, recorder.delegate());
        fnd::Error error;
        ASSERT_TRUE(watcher.start(&error)) << error.description();
        watcher.stop();
        EXPECT_TRUE(log_->contains("Dropbox folder created"));
        // Asks the service itself, so the test does not rest on the log line alone.
        EXPECT_TRUE(deviceA_->retrieveMeta(folder_, fnd::QueuePriority::Normal, &error));
    }
    // A folder path that names a file: 536.
    put(*deviceA_, "plain");
    // An access whose folder is the file just written. It borrows device A's client, so only the
    // path differs.
    DropboxFileAccess fileAsFolder(folder_ + "/plain", [&] { return deviceA_->client(); });
    {
        DropboxChangeWatcher watcher(fileAsFolder, recorder.delegate());
        fnd::Error error;
        EXPECT_FALSE(watcher.start(&error));
        EXPECT_EQ(error.domain, VDErrorDomain);
        EXPECT_EQ(error.code, 536);
        EXPECT_TRUE(log_->contains("the folder path is not a folder in Dropbox"));
    }
    // A folder turned read-only: the flag changes and one notice is posted; none at the next start.
    ASSERT_TRUE(emulator_->control("dropbox/readOnly", {{"path", folder_}, {"readOnly", true}}));
    // Each turn makes a new watcher. The first finds the flag false and the folder read-only, so
    // it sets the flag and gives notice 1; the second finds them in agreement and the count stays
    // at 1.
    for (int start = 0; start < 2; ++start) {
        DropboxChangeWatcher watcher(*deviceA_, recorder.delegate());
        fnd::Error error;
        ASSERT_TRUE(watcher.start(&error)) << error.description();
        watcher.stop();
        EXPECT_TRUE(recorder.readOnly);
        EXPECT_EQ(recorder.permissionNotices, 1);
    }
}

TEST_F(DropboxChangeWatcherTest, ObeysTheBackoffInWholeSecondsAndAStopEndsIt) {
    Recorder recorder;
    DropboxChangeWatcher watcher(*deviceA_, recorder.delegate());
    fnd::Error error;
    ASSERT_TRUE(watcher.start(&error));
    recorder.report(1);
    emulator_->control("dropbox/backoff", {{"seconds", 1.0}});
    put(*deviceB_, "20240101-ffff-meta.json");
    recorder.report(2);
    // A delay of one second passes without this message; only the longer one below must be logged.
    EXPECT_EQ(log_->count("backoff delay"), 0u);
    emulator_->control("dropbox/backoff", {{"seconds", 5.7}});
    put(*deviceB_, "20240101-gggg-meta.json");
    // The backoff comes with the poll's answer, before the report of the pass after it.
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return log_->count("Sleeping for 5") > 0; }, 5.0));
    // The 5.7 seconds are cut to 5 and not rounded to 6.
    EXPECT_TRUE(log_->contains("Dropbox requires a backoff delay. Sleeping for 5"));
    auto started = std::chrono::steady_clock::now();
    watcher.stop();
    // Two seconds is well below the 5 of the delay, so the stop must have interrupted the wait and
    // not sat it out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(recorder.failures.empty());
}

// Long polls that are reset, rate limited or unavailable do not end the run: the watcher polls again after the
// wait and still reports the next change.
TEST_F(DropboxChangeWatcherTest, RidesOutPassingLongPollFailures) {
    Recorder recorder;
    DropboxChangeWatcher watcher(*deviceA_, recorder.delegate());
    fnd::Error error;
    ASSERT_TRUE(watcher.start(&error)) << error.description();
    recorder.report(1);
    // Three faults are queued for the long poll only, so listings still work and the change can be
    // fetched once a poll gets through.
    ASSERT_TRUE(emulator_->control("faults", {{"path", "longpoll"}, {"action", "reset"}}));
    ASSERT_TRUE(emulator_->control("faults", {{"path", "longpoll"}, {"status", 429}, {"retryAfter", 1}}));
    ASSERT_TRUE(emulator_->control("faults", {{"path", "longpoll"}, {"status", 503}}));
    // The poll under way when the faults came answers the change; the ones after it meet the faults.
    put(*deviceB_, "20240101-aaaa-meta.json");
    EXPECT_EQ(recorder.report(2, 20), std::vector<std::string>{"20240101-AAAA"});
    put(*deviceB_, "20240101-bbbb-meta.json");
    // The limit is longer than the usual 10 seconds because the waits after the failed polls add
    // up. Comparing with a list also rules out a report of every note.
    EXPECT_EQ(recorder.report(3, 30), std::vector<std::string>{"20240101-BBBB"});
    EXPECT_TRUE(recorder.failures.empty());
    // At least one message for each of the three faults: the reset, the 429 and the 503.
    EXPECT_GE(log_->count("Dropbox long poll failed for now"), 3u);
    watcher.stop();
}

TEST_F(DropboxChangeWatcherTest, AListingErrorEndsTheRunThroughTheFailureReport) {
    Recorder recorder;
    DropboxChangeWatcher watcher(*deviceA_, recorder.delegate());
    ASSERT_TRUE(emulator_->control("faults", {{"path", "files/list_folder"}, {"status", 500}}));
    fnd::Error error;
    // The start succeeds although the listing will fail: it only sets up the folder, and an error
    // of the listing reaches the store through the failure report.
    ASSERT_TRUE(watcher.start(&error));
    {
        std::unique_lock lock(recorder.mutex);
        ASSERT_TRUE(
            recorder.condition.wait_for(lock, std::chrono::seconds(10), [&] { return !recorder.failures.empty(); }));
        EXPECT_EQ(recorder.failures[0].code, 1);
    }
    EXPECT_TRUE(log_->contains("Dropbox Delta Error, leaving sync loop"));
    watcher.stop();
}

// A stop cancels the listing the watcher waits for, whether it is unanswered or waiting out a rate limit, instead
// of waiting for its answer or its time limit, and the run ends without a failure report.
TEST_F(DropboxChangeWatcherTest, AStopCancelsTheListingUnderWay) {
    const std::vector<nlohmann::json> faults = {
        {{"path", "files/list_folder"}, {"action", "drop"}},
        {{"path", "files/list_folder"}, {"status", 429}, {"retryAfter", 30}},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.dump());
        // Clears the fault of the turn before, so that each turn meets only its own.
        emulator_->control("reset");
        ASSERT_TRUE(emulator_->control("faults", fault));
        Recorder recorder;
        DropboxChangeWatcher watcher(*deviceA_, recorder.delegate());
        fnd::Error error;
        // The faults name the listing request alone, so the folder check inside the start is
        // answered as usual.
        ASSERT_TRUE(watcher.start(&error)) << error.description();
        const auto started = std::chrono::steady_clock::now();
        watcher.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        EXPECT_TRUE(recorder.failures.empty());
        EXPECT_EQ(recorder.reportCount(), 0u);
    }
}

TEST_F(DropboxChangeWatcherTest, ASilentServiceEndsTheSetUpAndTheListingWith512) {
    // The setting lives in a sandbox of the test's own.
    const auto sandbox = std::filesystem::temp_directory_path() / ("dbx-watcher-" + std::to_string(getpid()));
    // Must come before the setting is written, or the short limit would land in the defaults
    // outside the sandbox.
    fnd::Sandbox::setRoot(sandbox);
    fnd::UserDefaults::standard().setDouble("VDServiceWaitTimeout", 1.0);
    Recorder recorder;
    {
        // The folder check is never answered: the start fails with 512 after the wait limit.
        DropboxChangeWatcher watcher(*deviceA_, recorder.delegate());
        ASSERT_TRUE(emulator_->control("faults", {{"path", "files/get_metadata"}, {"action", "drop"}}));
        auto started = std::chrono::steady_clock::now();
        fnd::Error error;
        EXPECT_FALSE(watcher.start(&error));
        EXPECT_EQ(error.code, 512);
        // The limit is 1 second; the bound of 5 leaves room for a slow machine yet shows that the
        // setting was obeyed.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        // Ends the fault on the folder check, which the next watcher's start has to pass before it
        // can list.
        emulator_->control("reset");
    }
    {
        // The listing is never answered: the run fails with 512 and a stop returns.
        DropboxChangeWatcher watcher(*deviceA_, recorder.delegate());
        ASSERT_TRUE(emulator_->control("faults", {{"path", "files/list_folder"}, {"action", "drop"}}));
        fnd::Error error;
        ASSERT_TRUE(watcher.start(&error)) << error.description();
        std::unique_lock lock(recorder.mutex);
        ASSERT_TRUE(
            recorder.condition.wait_for(lock, std::chrono::seconds(10), [&] { return !recorder.failures.empty(); }));
        EXPECT_EQ(recorder.failures[0].code, 512);
        // Released before the stop because the delegate's functions take the same mutex: a stop
        // that waits for one of them while the test holds it would never return.
        lock.unlock();
        watcher.stop();
    }
    // The setting is removed while the sandbox is still the root, then the root is put back, and
    // only then is the folder deleted.
    fnd::UserDefaults::standard().removeObject("VDServiceWaitTimeout");
    fnd::Sandbox::setRoot({});
    std::filesystem::remove_all(sandbox);
}

} // namespace
