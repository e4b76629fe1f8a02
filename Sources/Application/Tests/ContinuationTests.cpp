// Shortcuts, continued notes and continued searches through the application's entries, on a launched delegate:
// the progress display, refusals while a restoration runs, cancellation, the alerts, and the list's stand-in roads
// (what would be opened or searched is recorded).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ApplicationTestSupport.h"
#include "Foundation/Bundle.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Semaphore.h"
#include "Foundation/Tests/TestFolders.h"
#include "Foundation/UserDefaults.h"
#include "Graphics/Bitmap.h"
#include "Graphics/Codecs.h"
#include "Localization.h"
#include "MorvUI/MVActivityHUD.h"
#include "NoteStoreConstants.h"
#include "VDDocumentOpening.h"
#include "VDInstanceRequests.h"
#include "VDLocalNoteStore.h"
#include "VDNotesController+Archiving.h"
#include "VDUserActivityRestore.h"

namespace {

namespace fs = std::filesystem;

// The alert on screen, if any, then the waiting ones.
std::vector<ui::AlertController*> alerts() {
    // The pointers are borrowed from the stack, so callers ask again on each poll and do not keep
    // a list across main loop turns. The cast gives null when the top controller is no alert, and
    // then the list holds just the waiting ones.
    auto& stack = MVAlertControllerStack::sharedStack();
    std::vector<ui::AlertController*> found;
    if (auto* shown = dynamic_cast<ui::AlertController*>(ex_topViewController(stack.rootViewController().get()))) {
        found.push_back(shown);
    }
    for (const auto& waiting : stack.stackItems()) {
        found.push_back(waiting.get());
    }
    return found;
}

// Holds the launched delegate and records what the application asks of the list. The recorders and
// the end handler capture the fixture and write its fields, so a test drives the application, runs
// the main loop until a field changes, and then compares.
class ContinuationTest : public ApplicationLaunchTest {
protected:
    // Launches, replaces the list's stand-in roads by recorders and waits for the stores.
    void launchAndLoad() {
        // The recorders go in before the main loop runs, so nothing opened or searched while the
        // stores load is missed. A failed ASSERT here leaves just this helper, not the test that
        // called it.
        delegate_ = launchWithoutSampleNotes();
        auto list = delegate_->notesViewController();
        list->setOpenNoteRoad([this](const VDNotePtr& note) {
            opened_.push_back(note);
            openedAt_ = std::chrono::steady_clock::now();
        });
        list->setSearchRoad([this](const std::string& query) { searched_.push_back(query); });
        list->setShortcutRoad([this](const std::string& type) { shortcuts_.push_back(type); });
        // Called when a restoration ends, with the note or with the error. Each end overwrites the
        // previous result, and the time is kept so that a test can measure how long after it the
        // note is opened.
        delegate_->setRestorationEndHandler([this](const VDNotePtr& note, const std::optional<fnd::Error>& error) {
            ended_ = true;
            restored_ = note;
            error_ = error;
            endedAt_ = std::chrono::steady_clock::now();
        });
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return delegate_->hasFinishLoadingNoteStores(); }, 60));
    }
    // As launch() does, but the first launch's sample notes are left out: the tests make their own notes.
    std::shared_ptr<VDAppDelegate> launchWithoutSampleNotes() {
        // The disk space provider and the deferral of the sample notes are set before launch(),
        // which could otherwise already act on the machine's real free space or make notes. The
        // provider reports 2^40 bytes, so a nearly full disk cannot change a result.
        auto delegate = VDAppDelegate::create();
        delegate->setAvailableDiskSpaceProvider([] { return std::uint64_t(1) << 40; });
        delegate->setDefersSampleNotes(true);
        ui::Application::sharedApplication().setDelegate(delegate);
        ui::Application::sharedApplication().launch();
        return delegate;
    }
    // A note in the local store (untagged, so the tag filter of the tests hides it).
    VDNotePtr makeNote() {
        // The picture is 4 by 4 pixels of one gray, hence 16 bytes, given to the store both as PNG
        // and as JPEG. The note goes to the first local store with an empty tag set, so a filter
        // on any tag, such as "home", leaves it out.
        auto image = gfx::makeGrayImage(4, 4, std::vector<std::uint8_t>(16, 100));
        fnd::Data png, jpg;
        std::string error;
        EXPECT_TRUE(gfx::codecs::encodePNG(image, {}, png, error));
        EXPECT_TRUE(gfx::codecs::encodeJPEG(image, {}, jpg, error));
        auto locals = VDNotesController::sharedController()->noteStoresWithType(VDNoteStoreTypeLocal);
        EXPECT_TRUE(locals && !locals->empty());
        return locals->front()->createNoteWithImageData(png, jpg, VDTagSet{}, "continued", fnd::Date{6e8});
    }
    bool continueNote(const std::string& reference) {
        const auto activity = VDContinuedNoteActivity(reference);
        return activity && ui::Application::sharedApplication().continueUserActivity(*activity);
    }
    // Returns at once when ended_ is already true, so a test that waits for a second restoration
    // has to reset the flag before it starts that one.
    void waitForEnd() {
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return ended_; }, 30));
    }

    std::shared_ptr<VDAppDelegate> delegate_;
    std::vector<VDNotePtr> opened_;
    std::vector<std::string> searched_, shortcuts_;
    // Set by the end handler together with the two results below, which mean nothing until it is
    // true.
    bool ended_ = false;
    VDNotePtr restored_;
    std::optional<fnd::Error> error_;
    std::chrono::steady_clock::time_point openedAt_, endedAt_;
};

TEST_F(ContinuationTest, AContinuedNoteHiddenByTheTagFilterIsMadeVisibleThenOpened) {
    // The application, the notes controller, the progress display and the alert stack are shared
    // by the whole process. State left by an earlier launch would spoil the checks, so the test is
    // skipped, not failed, when the process is already used.
    if (!freshProcess()) {
        GTEST_SKIP() << "a launch needs a process of its own";
    }
    launchAndLoad();
    auto& application = ui::Application::sharedApplication();
    const VDNotePtr note = makeNote();
    ASSERT_TRUE(note);
    // The reference is made before the push gives the created note its lasting identifier.
    const auto activity = VDContinuedNoteActivity(note->store()->type() + "@" + note->storeId());
    // Waiting for the identifier to change makes sure the activity above carries an outdated one.
    // The restoration then has to find the note by an identifier it no longer bears.
    const std::string firstId = note->storeId();
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return note->storeId() != firstId; }, 30));
    auto list = delegate_->notesViewController();
    list->setFilteredTags(VDTagSet{"home"});
    // Shows that the filter does hide the note. Without this, finding it in the list afterwards
    // would prove nothing.
    ASSERT_FALSE(list->indexPathForNote(note));

    // While a restoration runs, another continuation is refused.
    auto release = std::make_shared<fnd::Semaphore>();
    // The block stands in for a running restoration: it occupies the queue until the semaphore is
    // signalled, or for 30 seconds at most. The shared pointer is captured by value so that the
    // semaphore lives as long as the block.
    delegate_->handoffQueue()->addOperationWithBlock([release] { (void)release->wait(30); });
    EXPECT_FALSE(application.delegate()->willContinueUserActivityWithType(application, VDSelectedNoteActivityType));
    release->signal();
    // The queue has to be empty again before the next announcement, which would otherwise be
    // refused like the one above.
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return delegate_->handoffQueue()->operationCount() == 0; }, 10));

    // The progress display shows while the note is looked for.
    ASSERT_TRUE(application.delegate()->willContinueUserActivityWithType(application, VDSelectedNoteActivityType));
    EXPECT_EQ(MVActivityHUD::sharedView()->status(), ex_translate("notelist_placeholder_loading"));
    EXPECT_EQ(MVActivityHUD::sharedView()->localizedCancelString(), ex_translate("Cancel"));
    // The continuation comes in two steps: the announcement above puts up the progress display,
    // then the activity itself is delivered and starts the search for the note.
    ASSERT_TRUE(application.delegate()->continueUserActivity(application, *activity, nullptr));
    waitForEnd();
    EXPECT_EQ(restored_, note);
    EXPECT_FALSE(error_);
    // Visible at once, the filter that hid it cleared; opened a moment later.
    EXPECT_FALSE(list->filteredTags());
    EXPECT_TRUE(list->indexPathForNote(note));
    // Checked before the main loop is run again: the restoration has ended and the note is listed,
    // but the opening is still to come.
    EXPECT_TRUE(opened_.empty());
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return !opened_.empty(); }, 5));
    EXPECT_EQ(opened_, std::vector<VDNotePtr>{note});
    // Both times come from the steady clock, so a change of the system time cannot disturb the
    // difference. The check sets a lower limit alone; the upper one is the 5 second wait above.
    EXPECT_GE(std::chrono::duration<double>(openedAt_ - endedAt_).count(), 0.15);
    EXPECT_TRUE(alerts().empty());
}

TEST_F(ContinuationTest, RestorationErrorsAlertWithTheirDescription) {
    if (!freshProcess()) {
        GTEST_SKIP() << "a launch needs a process of its own";
    }
    launchAndLoad();
    // A note that is nowhere is looked for this long.
    fnd::UserDefaults::standard().setDouble("VDServiceWaitTimeout", 1.5);
    // What the activity carries and the error code the restoration must end with.
    struct Case {
        fnd::Dictionary userInfo;
        std::int64_t code;
    };
    // Each case fails at a different point: the first has every field but version 2, the second
    // has version 1 but no storeId, and the third is complete but names a note that does not
    // exist, so it ends after the 1.5 second search.
    const Case cases[] = {
        {{{"storeType", fnd::Value("local")}, {"storeId", fnd::Value("x")}, {"version", fnd::Value(std::int64_t(2))}},
         VDUserActivityErrorVersion},
        {{{"storeType", fnd::Value("local")}, {"version", fnd::Value(std::int64_t(1))}}, VDUserActivityErrorIncomplete},
        {{{"storeType", fnd::Value("local")},
          {"storeId", fnd::Value("20990101-NONE")},
          {"version", fnd::Value(std::int64_t(1))}},
         VDUserActivityErrorMissing},
    };
    auto& application = ui::Application::sharedApplication();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Still true from the previous case. Without the reset waitForEnd() would return at once
        // and the old error would be compared.
        ended_ = false;
        // Built by hand, since the cases need a wrong version or a missing field.
        sys::UserActivity activity(VDSelectedNoteActivityType);
        activity.setUserInfo(c.userInfo);
        ASSERT_TRUE(application.continueUserActivity(activity));
        waitForEnd();
        ASSERT_TRUE(error_);
        EXPECT_EQ(error_->domain, VDUserActivityErrorDomain);
        EXPECT_EQ(error_->code, c.code);
        // The alert may come after the end handler. Alerts of earlier cases are not dismissed here
        // and pile up in the stack, so the wait looks at the last one and compares its message
        // with the error of this case.
        ASSERT_TRUE(fnd::MainLoop::runUntil(
            [&] { return !alerts().empty() && alerts().back()->message() == error_->localizedDescription(); }, 5));
        const auto* alert = alerts().back();
        EXPECT_EQ(alert->title(), ex_translate("notelist_failedopenalert_title"));
        // There is nothing to choose: the one button has the Cancel style but is titled OK.
        ASSERT_EQ(alert->actions().size(), 1u);
        EXPECT_EQ(alert->actions()[0]->style(), ui::AlertActionStyle::Cancel);
        EXPECT_EQ(alert->actions()[0]->title(), ex_translate("OK"));
    }
    EXPECT_TRUE(opened_.empty());
}

TEST_F(ContinuationTest, CancelledBeforeDeliveryShowsNothingAndAFailedFetchAlertsWithoutMessage) {
    if (!freshProcess()) {
        GTEST_SKIP() << "a launch needs a process of its own";
    }
    launchAndLoad();
    const VDNotePtr note = makeNote();
    auto& application = ui::Application::sharedApplication();
    auto& delegate = *application.delegate();

    ASSERT_TRUE(delegate.willContinueUserActivityWithType(application, VDSelectedNoteActivityType));
    // Calls what the display's cancel button would call, after the announcement and before the
    // activity is delivered. The delegate remembers the cancellation, so the delivery below
    // returns false and starts no restoration.
    MVActivityHUD::sharedView()->cancelBlock()();
    EXPECT_TRUE(delegate_->cancelsHandoffRestoration());
    const auto activity = VDContinuedNoteActivity("local@" + note->storeId());
    EXPECT_FALSE(delegate.continueUserActivity(application, *activity, nullptr));
    // The condition is never true, so the main loop runs for the full half second. That gives a
    // late restoration or alert the time to show up before its absence is checked.
    fnd::MainLoop::runUntil([] { return false; }, 0.5);
    EXPECT_FALSE(ended_);
    EXPECT_TRUE(opened_.empty());
    EXPECT_TRUE(alerts().empty());

    // The platform could not fetch the activity: an alert with a title only. A search continuation fails silently.
    application.failToContinueUserActivity(*sys::queryContinuationActionType(), fnd::Error("test", 1));
    application.failToContinueUserActivity(VDSelectedNoteActivityType, fnd::Error("test", 1));
    ASSERT_TRUE(fnd::MainLoop::runUntil([] { return !alerts().empty(); }, 5));
    // Runs on after the first alert, so that a second one, from the failed search continuation,
    // would be counted by the next check.
    fnd::MainLoop::runUntil([] { return false; }, 0.3);
    ASSERT_EQ(alerts().size(), 1u);
    const auto* alert = alerts().front();
    EXPECT_EQ(alert->title(), ex_translate("notelist_failedopenalert_title"));
    EXPECT_FALSE(alert->message());

    // Handing the activity on adds its version.
    sys::UserActivity published(VDSelectedNoteActivityType);
    published.setUserInfo({{"storeId", fnd::Value("a")}});
    application.updateUserActivity(published);
    // The dictionary set above had no version. The update adds 1 and keeps the storeId that was
    // there.
    EXPECT_EQ(fnd::Value(published.userInfo())["version"].integerValue(), 1);
    EXPECT_EQ(fnd::Value(published.userInfo())["storeId"].stringValue(), "a");
}

TEST_F(ContinuationTest, ASearchDuringLaunchWaitsForTheStoresAndShortcutsReachTheList) {
    if (!freshProcess()) {
        GTEST_SKIP() << "a launch needs a process of its own";
    }
    // launchAndLoad() would not do here, because it returns once the stores are loaded and this
    // test needs the time before that.
    delegate_ = launchWithoutSampleNotes();
    auto list = delegate_->notesViewController();
    list->setSearchRoad([this](const std::string& query) { searched_.push_back(query); });
    list->setShortcutRoad([this](const std::string& type) { shortcuts_.push_back(type); });
    list->setFilteredTags(VDTagSet{"home"});
    // The condition the test rests on: with the stores already loaded, the searches below would
    // not have to wait.
    ASSERT_FALSE(delegate_->hasFinishLoadingNoteStores());
    auto& application = ui::Application::sharedApplication();
    // Both searches are accepted at once although neither can run yet. The delegate keeps one
    // pending activity, so "groceries" replaces "first".
    ASSERT_TRUE(application.continueUserActivity(*VDContinuedSearchActivity("first")));
    ASSERT_TRUE(application.continueUserActivity(*VDContinuedSearchActivity("groceries")));
    EXPECT_TRUE(searched_.empty());
    EXPECT_FALSE(MVActivityHUD::isVisible());
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return !searched_.empty(); }, 60));
    EXPECT_EQ(searched_, std::vector<std::string>{"groceries"}); // the latest wins
    EXPECT_FALSE(list->filteredTags());
    // The pending activity is cleared once it is performed, so the search is not repeated later.
    EXPECT_FALSE(delegate_->spotlightSearchContinuationActivityToLoadWhenStoresAreLoaded());

    // A launch URL, whether the delegate takes it, and the shortcut type the list then receives;
    // null stands for none.
    struct Case {
        const char* url;
        bool taken;
        const char* type;
    };
    // The first URL shows that upper and lower case do not matter. The last two fail for different
    // reasons: "other" is no known action, while "https" is the wrong scheme for a known one.
    const Case cases[] = {
        {"VINDEL://Create", true, VDAppDelegate::kAddNoteShortcutType},
        {"vindel://search", true, VDAppDelegate::kSearchShortcutType},
        {"vindel://other", false, nullptr},
        {"https://create", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        shortcuts_.clear();
        EXPECT_EQ(delegate_->debug_testActionWithLaunchURL(c.url), c.taken);
        // The main loop is not run in between, so the shortcut has to reach the list during the
        // call itself. A refused URL must leave the record empty.
        EXPECT_EQ(shortcuts_, c.type ? std::vector<std::string>{c.type} : std::vector<std::string>{});
    }
}

TEST_F(ContinuationTest, RequestsHandedOverAreAnsweredOnceTheyEndAsTheyWouldInARunOfTheirOwn) {
    if (!freshProcess()) {
        GTEST_SKIP() << "a launch needs a process of its own";
    }
    // A note that cannot be found is given up on soon.
    fnd::UserDefaults::standard().setDouble("VDServiceWaitTimeout", 2);
    launchAndLoad();
    const fs::path folder = fnd::test::freshTestFolder("handed-over");
    fs::create_directories(folder);
    { std::ofstream(folder / "list.txt") << "milk, tea"; }
    { std::ofstream(folder / "damaged.vindelpack") << "PK\x03\x04 cut off"; }
    // The words of a request, with its name first and its arguments after it, then the expected
    // exit status and a part of the expected message.
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string says;
    };
    // Status 0 means the request was carried out, 1 that it failed or was malformed, and 2 that no
    // handler takes the URL. The lone "shortcut" lacks its argument, and "dance" is an unknown
    // request inside an "activate".
    const Case cases[] = {
        {{"shortcut", VDAppDelegate::kSearchShortcutType}, 0, "shortcut com.morvane.vindel.shortcut.search"},
        {{"shortcut", "xxxxxxxx"}, 1, "the shortcut xxxxxxxx is not one vindel has"},
        {{"continue-search", "milk"}, 0, "searching the notes for \"milk\""},
        {{"open", "/nowhere/notes.txt"}, 1, "No such file: /nowhere/notes.txt"},
        {{"open", (folder / "list.txt").string()}, 1, "Not a picture, nor a note archive or a note package"},
        {{"open", (folder / "damaged.vindelpack").string()}, 1, "damaged.vindelpack"},
        {{"open", "vindel://create_sample_notes?filename=../../x"}, 1, "is not one plain file name"},
        {{"open", "vindel://nothing"}, 2, "no handler takes vindel://nothing"},
        {{"continue-note", "local"}, 1, "is not TYPE@ID"},
        {{"continue-note", "local@../../x"}, 1, "the note local@../../x could not be opened"},
        {{"activate", "", "dance", ""}, 1, "unknown request dance"},
        {{"shortcut"}, 1, "malformed request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.front() + " " + (c.words.size() > 1 ? c.words[1] : ""));
        // The answer may come during the call or later from the main loop, so it is held as an
        // optional and waited for. One request is answered before the next is made.
        std::optional<sys::InstanceReply> reply;
        VDPerformInstanceRequests(delegate_, c.words, [&reply](sys::InstanceReply answer) { reply = answer; });
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return reply.has_value(); }, 60)) << "no answer";
        EXPECT_EQ(reply->status, c.status) << reply->message;
        EXPECT_NE(reply->message.find(c.says), std::string::npos) << reply->message;
    }
    // Checked after all the cases: the unknown shortcut was turned down before it reached the
    // list, and no refused request caused a search.
    EXPECT_EQ(shortcuts_, std::vector<std::string>{VDAppDelegate::kSearchShortcutType});
    EXPECT_EQ(searched_, std::vector<std::string>{"milk"});

    // A second note continuation while one is being looked for is refused and said so; the first is answered once
    // it has ended.
    std::optional<sys::InstanceReply> first, second;
    VDPerformInstanceRequests(delegate_, {"continue-note", "local@20990101-NONE"},
                              [&first](sys::InstanceReply answer) { first = answer; });
    VDPerformInstanceRequests(delegate_, {"continue-note", "local@20990101-NONE"},
                              [&second](sys::InstanceReply answer) { second = answer; });
    // No main loop turn lies between the two calls, so the refusal has to be given within the
    // second call, while the first request stays unanswered.
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 1);
    EXPECT_NE(second->message.find("a note is being restored"), std::string::npos) << second->message;
    EXPECT_FALSE(first) << "answered before the note was looked for";
    // The first request is not harmed by the refusal of the second. It ends with status 1 when the
    // 2 second search for the missing note gives up.
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return first.has_value(); }, 60));
    EXPECT_EQ(first->status, 1) << first->message;
    fs::remove_all(folder);
}

// The alert on screen (not one waiting in the stack) when it has `title`.
ui::AlertController* shownAlertTitled(const std::string& title) {
    // Gives null for an alert that is still being presented, so that a caller polling this presses
    // a button once the presentation is over.
    auto* shown = dynamic_cast<ui::AlertController*>(
        ex_topViewController(MVAlertControllerStack::sharedStack().rootViewController().get()));
    return shown && shown->title() == title && !shown->isBeingPresented() ? shown : nullptr;
}

TEST_F(ContinuationTest, ARequestTheWindowAsksAboutIsToldAtOnceAndEndsWithTheUsersAnswer) {
    if (!freshProcess()) {
        GTEST_SKIP() << "a launch needs a process of its own";
    }
    launchAndLoad();
    const fs::path folder = fnd::test::freshTestFolder("handed-over-asking");
    fs::create_directories(folder);
    // Archives of one note and of three, from the local store.
    std::vector<VDNotePtr> notes = {makeNote(), makeNote(), makeNote()};
    // The count is also the end of the range: begin() + 1 puts one note in the first archive,
    // begin() + 3 all three in the second.
    for (const auto& [name, count] : {std::pair{"one.vindelpack", 1}, std::pair{"three.vindelpack", 3}}) {
        bool exported = false;
        exportArchiveWithNotes(
            *VDNotesController::sharedController(), {notes.begin(), notes.begin() + count}, folder / name,
            [](float, bool*) {}, [&exported](bool success, const auto&) { exported = success; });
        // The flag takes the success value, so a failed export shows as this wait running out.
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return exported; }, 60)) << name;
    }
    // A second store is on: an archive asks which store it goes to.
    fnd::Error error;
    auto second = VDNoteStore::open<VDLocalNoteStore>(VDNotesController::noteStoreURLWithName("Second"),
                                                      {{"storeType", fnd::Value("local")}}, &error);
    ASSERT_TRUE(second) << error.description();
    auto stores = VDNotesController::sharedController()->noteStores();
    // Kept for its name, which is the button pressed in the first case, and to put the list of
    // stores back at the end.
    const auto local = stores.front();
    stores.push_back(second);
    VDNotesController::sharedController()->setNoteStores(stores);

    struct Case {
        std::string document;
        std::string title;    // the alert's
        std::string question; // its message
        std::string choice;   // the button the user presses
        int status;
        std::string says;
    };
    // The first case answers by choosing a store: three notes go to the local one and the request
    // ends with status 0. The other two are cancelled and end with a status of their own. The
    // one-note archive also checks the singular wording.
    const Case cases[] = {
        {(folder / "three.vindelpack").string(), "Choose a Store", "Which note store should the 3 notes go to?",
         local->name(), 0, "3 notes imported from the archive into " + local->name()},
        {(folder / "one.vindelpack").string(), "Choose a Store", "Which note store should the new note go to?",
         "Cancel", VDCancelledInWindowStatus, "Cancelled in the window."},
        {"vindel://create_sample_notes?filename=notes.vindelzar", "Download Sample Notes?", "/notes.vindelzar",
         "Cancel", VDCancelledInWindowStatus, "Cancelled in the window."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        std::optional<sys::InstanceReply> reply;
        std::vector<std::string> asked;
        // The request takes two callbacks here: one for the final answer, and one told each
        // question the window puts to the user in the meantime.
        VDPerformInstanceRequests(
            delegate_, {"open", c.document}, [&reply](sys::InstanceReply answer) { reply = answer; },
            [&asked](const std::string& question) { asked.push_back(question); });
        // The question is told as it is put, before anyone answers it.
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return !asked.empty() || reply; }, 60));
        // The wait above also stops on an answer, so a request that ends without asking fails here
        // at once and shows its message, not after the full 60 seconds.
        ASSERT_FALSE(reply) << reply->message;
        ASSERT_EQ(asked.size(), 1u);
        // The question as told holds the alert's title in quotes, its message, and the choices in
        // parentheses starting with Cancel.
        EXPECT_NE(asked[0].find("\"" + c.title + "\""), std::string::npos) << asked[0];
        EXPECT_NE(asked[0].find(c.question), std::string::npos) << asked[0];
        EXPECT_NE(asked[0].find("(Cancel"), std::string::npos) << asked[0];
        ui::AlertController* alert = nullptr;
        // The question can be told before the alert has finished appearing, so the alert is waited
        // for separately and kept by the condition itself.
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return (alert = shownAlertTitled(c.title)) != nullptr; }, 30));
        EXPECT_NE(alert->message().value_or("").find(c.question), std::string::npos) << alert->message().value_or("");
        for (const auto& action : alert->actions()) {
            if (action->title() == c.choice) {
                // Performs the action as a press of the button would. The loop is left right after
                // it, since the answer may dismiss the alert whose actions are being walked.
                alert->performAction(action);
                break;
            }
        }
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return reply.has_value(); }, 60)) << "no answer";
        EXPECT_EQ(reply->status, c.status) << reply->message;
        EXPECT_NE(reply->message.find(c.says), std::string::npos) << reply->message;
        // Still one after the answer: the user's choice must not lead to a further question.
        EXPECT_EQ(asked.size(), 1u);
    }
    EXPECT_TRUE(fnd::MainLoop::runUntil([] { return alerts().empty(); }, 10)) << "an alert stayed";
    // Takes the second store out of the shared controller again, leaving the local one.
    VDNotesController::sharedController()->setNoteStores({local});
    fs::remove_all(folder);
}

} // namespace
