#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "EXLogCapture.h"
#include "Foundation/AtomicFileWriter.h"
#include "Foundation/MainLoop.h"
#include "Foundation/PropertyList.h"
#include "Foundation/QueueCheck.h"
#include "Foundation/RunLoopTimer.h"
#include "Foundation/Sandbox.h"
#include "Foundation/Tests/TestFolders.h"
#include "Foundation/UbiquitousKeyValueStore.h"
#include "Foundation/UserDefaults.h"
#include "LogFramework.h"
#include "System/SearchableIndex.h"
#include "VDLocalNoteStore.h"
#include "VDNotesController.h"
#include "VDNotesControllerSpotlightIndexing.h"
#include "VDUserActivityRestore.h"

namespace {

class NotesControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ =
            std::filesystem::temp_directory_path() / ("notes-controller-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        fnd::Sandbox::setRoot(folder_);
        fnd::UserDefaults::resetStandard();
        fnd::UbiquitousKeyValueStore::resetDefaultStore();
        fnd::UserDefaults::standard().setDouble("VDServiceWaitTimeout", 10.0);
        sys::SearchableIndex::setSimulatedFailure(std::nullopt);
        VDLocalNoteStore::registerClass();
        controller_ = VDNotesController::create();
    }
    void TearDown() override {
        controller_->invalidateSpotlightScheduler();
        if (!controller_->noteStores().empty()) {
            bool done = false;
            controller_->unloadNoteStores(controller_->noteStores(), [&] { done = true; });
            fnd::MainLoop::runUntil([&] { return done; }, 20);
        }
        controller_.reset();
        sys::SearchableIndex::setSimulatedFailure(std::nullopt);
        fnd::UserDefaults::resetStandard();
        fnd::UbiquitousKeyValueStore::resetDefaultStore();
        fnd::Sandbox::setRoot({});
        std::filesystem::remove_all(folder_);
    }

    struct Activation {
        std::int64_t result = -1;
        std::optional<VDNoteStoreLoadRecords> records;
        std::optional<fnd::Error> error;
    };
    Activation activate(const std::string& type) {
        Activation a;
        bool done = false;
        controller_->activateStoreType(type, [&](std::int64_t r, const auto& records, const auto& error) {
            a = {r, records, error};
            done = true;
        });
        EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return done; }, 20));
        return a;
    }
    VDNoteStoreLoadRecords load(const std::vector<std::string>& names) {
        VDNoteStoreLoadRecords records;
        bool done = false;
        controller_->loadNoteStoresWithNames(names, {}, [&](const auto& r) {
            records = r;
            done = true;
        });
        EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return done; }, 20));
        return records;
    }
    VDNotePtr addNote(const VDNoteStorePtr& store, VDTagSet tags, std::optional<std::string> annotation = {}) {
        return store->createNoteWithImageData(fnd::Data{0x89, 'P', 'N', 'G'}, fnd::Data{0xFF, 0xD8}, tags, annotation,
                                              fnd::Date::now());
    }

    std::filesystem::path folder_;
    std::shared_ptr<VDNotesController> controller_;
};

TEST_F(NotesControllerTest, ActivatingLocalCreatesTheStoreAndItsRecords) {
    auto first = activate("local");
    EXPECT_EQ(first.result, VDStoreActivationResultDone);
    EXPECT_FALSE(first.error);
    ASSERT_TRUE(first.records);
    ASSERT_EQ(first.records->size(), 1u);
    EXPECT_EQ((*first.records)[0].result, VDNoteStoreLoadResultAdded);
    EXPECT_EQ((*first.records)[0].syncState, VDSyncStatus::Started);
    EXPECT_TRUE(std::filesystem::is_directory(VDNotesController::noteStoreURLWithName("Local")));
    EXPECT_TRUE(controller_->isStoreTypeActivated("local"));
    EXPECT_FALSE(controller_->isStoreTypeDeactivated("local"));
    EXPECT_EQ(fnd::UserDefaults::standard().objectForKey("local"),
              fnd::Value(fnd::Dictionary{{"storeNames", fnd::Array{"Local"}}}));
    ASSERT_TRUE(controller_->noteStoresWithType("local"));
    EXPECT_FALSE(controller_->noteStoresWithType("iCloud"));

    auto again = activate("local");
    EXPECT_EQ(again.result, VDStoreActivationResultDone);
    EXPECT_FALSE(again.records);

    // A service type without a linked account changes nothing.
    EXPECT_EQ(activate("Dropbox").result, VDStoreActivationResultNotLinked);
    EXPECT_FALSE(controller_->isStoreTypeActivated("Dropbox"));
    EXPECT_FALSE(controller_->isStoreTypeDeactivated("Dropbox"));
}

TEST_F(NotesControllerTest, LoadingReportsLoadedAlreadyLoadedAndFailedStores) {
    ASSERT_EQ(activate("local").result, VDStoreActivationResultDone);
    // An unknown type in a configuration: result 3, no store.
    std::filesystem::create_directories(VDNotesController::noteStoreURLWithName("Broken"));
    ASSERT_TRUE(fnd::writePropertyListFile(VDNotesController::configurationFileURLForNoteStoreWithName("Broken"),
                                           fnd::Value(fnd::Dictionary{{"storeType", "Unknown"}}),
                                           fnd::PropertyListFormat::XML));
    auto records = load({"Local", "Broken", "Missing"});
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].result, VDNoteStoreLoadResultAlreadyLoaded);
    EXPECT_EQ(records[0].syncState, VDSyncStatus::Started);
    EXPECT_EQ(records[1].result, VDNoteStoreLoadResultFailed);
    EXPECT_EQ(records[2].result, VDNoteStoreLoadResultFailed);
    EXPECT_EQ(controller_->noteStores().size(), 1u);

    // Unloading takes the store out, without its notification centre; reloading opens it afresh.
    auto store = controller_->noteStores()[0];
    bool unloaded = false;
    controller_->unloadNoteStores({store}, [&] { unloaded = true; });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return unloaded; }, 20));
    EXPECT_TRUE(controller_->noteStores().empty());
    EXPECT_FALSE(store->notificationCenter());
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return store->syncStatus().get() == VDSyncStatus::Stopped; }, 10));
    store.reset();
    records = load({"Local"});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].result, VDNoteStoreLoadResultLoaded);
    EXPECT_EQ(records[0].syncState, VDSyncStatus::Started);
}

TEST_F(NotesControllerTest, AnOpenFolderIsNeverOpenedTwice) {
    ASSERT_EQ(activate("local").result, VDStoreActivationResultDone);
    auto loaded = controller_->noteStores()[0];
    bool alreadyOpen = false;
    EXPECT_EQ(controller_->prepareNoteStoreWithName("Local", &alreadyOpen), loaded);
    EXPECT_TRUE(alreadyOpen);

    // Adding the local type's folder again gives the loaded store, result 2, and lists it once.
    std::optional<VDNoteStoreLoadRecord> added;
    controller_->addNoteStoreWithConfiguration({{"storeType", "local"}}, [&](const auto& r) { added = r; });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return added.has_value(); }, 20));
    EXPECT_EQ(added->result, VDNoteStoreLoadResultAlreadyLoaded);
    EXPECT_EQ(added->representedObject, loaded);
    EXPECT_EQ(controller_->noteStores().size(), 1u);
}

TEST_F(NotesControllerTest, AnUnknownUserIsNoChangeOfUser) {
    ASSERT_EQ(activate("local").result, VDStoreActivationResultDone);
    auto store = controller_->noteStores()[0];
    addNote(store, {"kept"});
    bool done = false;
    controller_->deactivateStoreType("local", [&] { done = true; });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return done; }, 20));
    EXPECT_TRUE(controller_->isStoreTypeDeactivated("local"));
    store.reset();
    // A user recorded earlier, while the account manager knows none now: the folder stays and is loaded again.
    fnd::UserDefaults::standard().setObject(
        "local", fnd::Dictionary{{"storeNames", fnd::Array{"Local"}}, {"userId", "someone"}});
    auto result = activate("local");
    EXPECT_EQ(result.result, VDStoreActivationResultDone);
    ASSERT_TRUE(result.records);
    EXPECT_EQ((*result.records)[0].result, VDNoteStoreLoadResultLoaded);
    EXPECT_EQ(controller_->notes().get().size(), 1u);
}

TEST_F(NotesControllerTest, MergesNotesAndTagsAndAnswersPermissions) {
    ASSERT_EQ(activate("local").result, VDStoreActivationResultDone);
    auto local = controller_->noteStores()[0];
    auto a = addNote(local, {"work"});
    auto b = addNote(local, {"work", "home"});
    EXPECT_EQ(controller_->notes().get(), (std::vector<VDNotePtr>{a, b}));
    EXPECT_EQ(controller_->tags().get(), (VDTagSet{"home", "work"}));
    // Each new tag got the least-used colour when it entered the merged tags: "work" first, then "home".
    EXPECT_EQ(controller_->colorIndexForTag("work"), 0);
    EXPECT_EQ(controller_->colorIndexForTag("home"), 1);

    EXPECT_FALSE(controller_->canModifyNotes({}));
    EXPECT_FALSE(controller_->canMoveOrCopyNotes({}));
    EXPECT_TRUE(controller_->canModifyNotes({a, b}));
    EXPECT_TRUE(controller_->canAddNote());
    // The only writable store is the note's own: nowhere to move it.
    EXPECT_FALSE(controller_->canMoveOrCopyNote(a));
    EXPECT_FALSE(controller_->canModifyNote(nullptr));

    // The store list is observable; its observers find the notes of the new list merged. Setting the same list
    // again changes nothing.
    std::vector<std::size_t> notesSeen;
    auto token = controller_->observableNoteStores().observe({}, nullptr, [&](const auto& change) {
        notesSeen.push_back(controller_->notes().get().size());
        EXPECT_EQ(change.newValue, controller_->noteStores());
    });
    controller_->setNoteStores(controller_->noteStores());
    EXPECT_EQ(controller_->notes().get().size(), 2u);
    controller_->setNoteStores({});
    controller_->setNoteStores({local});
    EXPECT_EQ(notesSeen, (std::vector<std::size_t>{0, 2}));
}

TEST_F(NotesControllerTest, TagColoursClampSuggestAndArchive) {
    auto& kvs = fnd::UbiquitousKeyValueStore::defaultStore();
    EXPECT_EQ(controller_->colorIndexForTag("x"), VDNotesController::NotFound);
    EXPECT_EQ(controller_->suggestedTagColorIndexWithReferencedColorIndexes(), 0);
    EXPECT_THROW(controller_->colorIndexForTag(std::nullopt), fnd::Exception);
    EXPECT_EQ(VDNotesController::_tagFromKVSColorKey("tagColor.index."), "");
    EXPECT_FALSE(VDNotesController::_tagFromKVSColorKey("archivedTagInfos"));
    EXPECT_EQ(VDNotesController::identifiersForTagsIndexedColors()[11], "melon");
    EXPECT_EQ(VDNotesController::tagsIndexedColors()[0], gfx::Color::colorWithRed(1.0, 0.0, 0.2, 1.0));

    struct Case {
        std::int64_t stored;
        std::int64_t read;
    };
    for (const Case c : {Case{15, 11}, Case{-3, 0}, Case{7, 7}}) {
        kvs.setObject("tagColor.index.t", c.stored);
        controller_->updateTagColorLookup();
        EXPECT_EQ(controller_->colorIndexForTag("t"), c.read) << c.stored;
    }

    // 101 tags with increasing use dates: the oldest moves to the front of the archive and keeps its colour.
    for (int i = 0; i < 101; ++i) {
        const std::string tag = "tag" + std::to_string(i);
        kvs.setObject("tagColor.index." + tag, i % 12);
        kvs.setObject("tagColor.useDate." + tag, fnd::Date{1000.0 + i});
    }
    kvs.removeObject("tagColor.index.t");
    controller_->archiveTagsIfNeeded();
    controller_->updateTagColorLookup();
    EXPECT_TRUE(kvs.objectForKey("tagColor.index.tag0").isNull());
    const auto archive = kvs.objectForKey("archivedTagInfos");
    ASSERT_EQ(archive.size(), 1u);
    EXPECT_EQ(archive.at(0)["tag"], fnd::Value("tag0"));
    EXPECT_EQ(controller_->colorIndexForTag("tag0"), 0);
}

// A note (an imported one, say) can bring hundreds of new tags at once: each gets the least-used colour as if they
// were given one after the other, the live entries keep the 100 most recently used tags and the others go to the
// archive, all with one write of the key-value store.
TEST_F(NotesControllerTest, ManyNewTagsGetTheirColoursInOneWrite) {
    ASSERT_EQ(activate("local").result, VDStoreActivationResultDone);
    auto local = controller_->noteStores()[0];
    addNote(local, {"first"});
    ASSERT_EQ(controller_->colorIndexForTag("first"), 0);

    const auto kvsPath = fnd::UbiquitousKeyValueStore::defaultStore().path();
    std::atomic<int> writes{0};
    fnd::AtomicFileWriter::setFaultHook([&](fnd::AtomicFileWriter::Step step, const std::filesystem::path& to) {
        if (step == fnd::AtomicFileWriter::Step::Rename && to == kvsPath) {
            ++writes;
        }
        return 0;
    });
    VDTagSet many;
    for (int i = 0; i < 250; ++i) {
        many.insert("tag" + std::to_string(1000 + i));
    }
    addNote(local, many);
    fnd::AtomicFileWriter::setFaultHook(nullptr);
    EXPECT_EQ(writes.load(), 1);

    // 251 tags over 12 colours, each colour given to the least used: 20 or 21 tags a colour.
    std::vector<int> uses(VDNotesController::tagsIndexedColors().size(), 0);
    for (const auto& tag : controller_->tags().get()) {
        const std::int64_t index = controller_->colorIndexForTag(tag);
        ASSERT_NE(index, VDNotesController::NotFound) << tag;
        ++uses[static_cast<std::size_t>(index)];
    }
    for (int count : uses) {
        EXPECT_GE(count, 20);
        EXPECT_LE(count, 21);
    }
    // The oldest tag and 150 of the new ones left the live entries for the archive.
    auto& kvs = fnd::UbiquitousKeyValueStore::defaultStore();
    EXPECT_EQ(kvs.objectForKey("archivedTagInfos").size(), 151u);
    EXPECT_TRUE(kvs.objectForKey("tagColor.index.first").isNull());
    EXPECT_EQ(controller_->colorIndexForTag("first"), 0);
}

TEST_F(NotesControllerTest, ExternalTagColourChangesRebuildTheLookupAndPostOnce) {
    int posted = 0;
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(
        VDNotesControllerTagColorDidChangeExternallyNotification, controller_.get(), nullptr,
        [&](const fnd::Notification&) { ++posted; });
    fnd::UbiquitousKeyValueStore otherDevice(fnd::UbiquitousKeyValueStore::defaultStore().path());
    otherDevice.setObject("sidebarTheme", 2);
    fnd::UbiquitousKeyValueStore::defaultStore().synchronize();
    EXPECT_EQ(posted, 0);
    otherDevice.setObject("tagColor.index.remote", 4);
    fnd::UbiquitousKeyValueStore::defaultStore().synchronize();
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(controller_->colorIndexForTag("remote"), 4);
}

TEST_F(NotesControllerTest, SearchIndexingWorksOffRequestsInBatchesOfTen) {
    ASSERT_EQ(activate("local").result, VDStoreActivationResultDone);
    auto store = controller_->noteStores()[0];
    // Notes made here have no reference row until pushed; wait until the outbox has pushed them all.
    std::vector<VDNotePtr> notes;
    for (int i = 0; i < 25; ++i) {
        notes.push_back(addNote(store, {"b", "A"}, i == 0 ? std::optional<std::string>("x") : std::nullopt));
    }
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return store->fetchedTransactions().empty(); }, 30));

    std::vector<std::pair<bool, std::optional<fnd::Error>>> answers;
    for (int i = 0; i < 4; ++i) {
        bool done = false;
        vd_performSpotlightIndexingInBatch(*store, [&](bool complete, const std::optional<fnd::Error>& error) {
            answers.emplace_back(complete, error);
            done = true;
        });
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return done; }, 20));
    }
    EXPECT_EQ(answers[0].first, false);
    EXPECT_EQ(answers[2].first, false);
    EXPECT_EQ(answers[3].first, true);
    sys::SearchableIndex index;
    const auto items = index.itemsInDomain(vd_spotlightIndexingDomain(*store));
    EXPECT_EQ(items.size(), 25u);
    const auto first = index.itemWithIdentifier("local@" + notes[0]->storeId());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->attributeSet.contentDescription, "A, b \u2014 x");
    EXPECT_EQ(vd_spotlightContentDescription({}, std::string("x")), "x");

    // Unloading withdraws the store's domain.
    bool unloaded = false;
    controller_->unloadNoteStores({store}, [&] { unloaded = true; });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return unloaded; }, 20));
    EXPECT_TRUE(index.itemsInDomain(vd_spotlightIndexingDomain(*store)).empty());
}

TEST_F(NotesControllerTest, AnIndexThatAlwaysFailsEndsTheBatchWithItsError) {
    ASSERT_EQ(activate("local").result, VDStoreActivationResultDone);
    auto store = controller_->noteStores()[0];
    addNote(store, {"t"});
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return store->fetchedTransactions().empty(); }, 30));
    sys::SearchableIndex::setSimulatedFailure(fnd::Error(sys::kSearchableIndexErrorDomain, 1));
    std::optional<fnd::Error> error;
    bool done = false;
    vd_performSpotlightIndexingInBatch(*store, [&](bool complete, const std::optional<fnd::Error>& e) {
        EXPECT_FALSE(complete);
        error = e;
        done = true;
    });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return done; }, 20));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, sys::kSearchableIndexErrorDomain);

    // The scheduler's pass therefore ends instead of asking again for ever.
    controller_->spotlightSchedulerFired();
    EXPECT_TRUE(controller_->spotlightIndexingInProgress());
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return !controller_->spotlightIndexingInProgress(); }, 20));
}

// The registry's list and its flows belong to the main queue: a call from a worker stops the process at once, naming
// the controller, instead of racing the interface's readers now and then.
TEST_F(NotesControllerTest, StoreFlowsOffTheMainQueueStopAtOnce) {
    if (!fnd::queueChecksEnabled()) {
        GTEST_SKIP() << "built without VINDEL_QUEUE_CHECKS";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto controller = controller_;
    const std::vector<std::function<void()>> calls = {
        [controller] { controller->setNoteStores({}); },
        [controller] { controller->unloadNoteStores({}); },
        [controller] { controller->activateStoreType("local", [](auto...) {}); },
    };
    for (const auto& call : calls) {
        EXPECT_DEATH(std::thread(call).join(), "the notes controller is used on a thread outside");
    }
}

TEST_F(NotesControllerTest, DiagnosticsOnAnEmptyListDoNothing) {
    EXPECT_EQ(controller_->testRandomNote(), nullptr);
    controller_->testSomething();
    controller_->testSetPropsOnRandomNote();
    controller_->testAccessImageData();
}

TEST(UserActivityRestoreTest, IncompleteOrWrongVersionReferencesFailAtOnce) {
    struct Case {
        const char* type;
        fnd::Dictionary info;
        std::int64_t code;
    };
    const Case cases[] = {
        {VDSelectedNoteActivityType, {{"storeId", "1"}, {"storeType", "local"}, {"version", 2}}, 1},
        {VDSelectedNoteActivityType, {{"storeType", "local"}, {"version", 2}}, 2},
        {sys::kSearchableItemActionType, {{sys::kSearchableItemActivityIdentifier, "local1"}}, 2},
        {sys::kSearchableItemActionType, {{sys::kSearchableItemActivityIdentifier, "local@"}}, 2},
        {"other", {}, 2},
    };
    for (const auto& c : cases) {
        sys::UserActivity activity(c.type);
        activity.setUserInfo(c.info);
        std::optional<fnd::Error> error;
        bool done = false;
        auto operation = vd_restoreNoteOperationWithCompletion(activity, [&](VDNotePtr note, const auto& e) {
            EXPECT_FALSE(note);
            error = e;
            done = true;
        });
        operation->start();
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return done; }, 5));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, VDUserActivityErrorDomain);
        EXPECT_EQ(error->code, c.code) << c.type;
    }
    const auto saved = sys::operatingSystemVersion();
    sys::setOperatingSystemVersion({9, 0, 0});
    EXPECT_FALSE(vd_isSearchContinuationActivityType(std::nullopt));
    EXPECT_FALSE(vd_isSearchContinuationActivityType(std::string("system.searchable-query.action")));
    sys::setOperatingSystemVersion(saved);
    EXPECT_TRUE(vd_isSearchContinuationActivityType(sys::queryContinuationActionType()));
}

// Once the stores have loaded, a note that none of them holds is told missing at once, as a reference that cannot
// be read is (the test above): the search does not go on for its 20 seconds waiting for a store to bring the note.
TEST(UserActivityRestoreTest, ANoteTheLoadedStoresDoNotHoldIsMissingAtOnce) {
    sys::UserActivity activity(VDSelectedNoteActivityType);
    activity.setUserInfo({{"storeType", "local"}, {"storeId", "20990101-NONE"}, {"version", 1}});
    std::optional<fnd::Error> error;
    bool done = false;
    auto operation = vd_restoreNoteOperationWithCompletion(
        activity,
        [&](VDNotePtr note, const auto& e) {
            EXPECT_FALSE(note);
            error = e;
            done = true;
        },
        [] { return true; });
    std::thread running([operation] { operation->start(); });
    const bool ended = fnd::MainLoop::runUntil([&] { return done; }, 5);
    operation->cancel();
    running.join();
    fnd::MainLoop::drain();
    ASSERT_TRUE(ended) << "the note was looked for as if a store might still bring it";
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, VDUserActivityErrorMissing);
}

// ---- Store folders that cannot be used as they are ------------------------------------------------------------

using fnd::test::filesUnder;

TEST_F(NotesControllerTest, ALocalStoreWithADamagedConfigurationIsMovedAsideWholeAndAFreshOneIsAdded) {
    auto capture = EXLogCapture::add();
    struct Case {
        const char* damage;
        std::function<void(const std::filesystem::path& config)> apply;
        const char* cause;
    };
    const Case cases[] = {
        {"truncated",
         [](const auto& config) { std::filesystem::resize_file(config, std::filesystem::file_size(config) / 2); },
         "cannot be read"},
        {"missing", [](const auto& config) { std::filesystem::remove(config); }, "the file is missing"},
        {"a folder",
         [](const auto& config) {
             std::filesystem::remove(config);
             std::filesystem::create_directory(config);
         },
         "cannot be read"},
        {"an unknown type",
         [](const auto& config) {
             ASSERT_TRUE(fnd::writePropertyListFile(config, fnd::Value(fnd::Dictionary{{"storeType", "Unknown"}}),
                                                    fnd::PropertyListFormat::XML));
         },
         "is not known"},
    };
    for (const Case& c : cases) {
        // With the type switched on, the launch's reload meets the folder; with its switch absent, as on trial,
        // the activation of "local" that the shell asks for when nothing loaded does.
        for (const bool enabled : {true, false}) {
            SCOPED_TRACE(std::string(c.damage) + (enabled ? ", local-enabled" : ", no local-enabled"));
            std::filesystem::remove_all(VDNotesController::noteStoreRootDirectoryURL());
            fnd::UserDefaults::standard().removeObject("local");
            fnd::UserDefaults::standard().removeObject("local-enabled");
            ASSERT_EQ(activate("local").result, VDStoreActivationResultDone);
            auto store = controller_->noteStores()[0];
            addNote(store, {"one"});
            addNote(store, {"two"});
            bool unloaded = false;
            controller_->unloadNoteStores({store}, [&] { unloaded = true; });
            ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return unloaded; }, 20));
            store.reset();
            const auto folder = VDNotesController::noteStoreURLWithName("Local");
            auto before = filesUnder(folder);
            before.erase("config.plist");
            ASSERT_TRUE(before.count("notes.db"));
            c.apply(folder / "config.plist");
            if (!enabled) {
                fnd::UserDefaults::standard().removeObject("local-enabled");
            } else {
                bool loaded = false;
                controller_->reloadNoteStoresWithLoadCompletedHandler([&](const auto&) { loaded = true; });
                ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return loaded; }, 20));
                EXPECT_TRUE(controller_->noteStores().empty());
                EXPECT_FALSE(controller_->isStoreTypeActivated("local")) << "a type left without stores is reset";
            }
            const auto activation = activate("local");
            EXPECT_EQ(activation.result, VDStoreActivationResultDone);
            ASSERT_TRUE(activation.records);
            EXPECT_EQ((*activation.records)[0].result, VDNoteStoreLoadResultAdded);
            EXPECT_TRUE(controller_->notes().get().empty());
            EXPECT_EQ(fnd::UserDefaults::standard().objectForKey("local"),
                      fnd::Value(fnd::Dictionary{{"storeNames", fnd::Array{"Local"}}}));

            // The damaged folder went whole to "Damaged", and the shell is told where and why.
            const auto setAside = controller_->takeSetAsideNoteStores();
            ASSERT_EQ(setAside.size(), 1u);
            EXPECT_EQ(setAside[0].storeName, "Local");
            EXPECT_EQ(setAside[0].storeType, "local");
            EXPECT_EQ(setAside[0].folder.parent_path(), VDNotesController::damagedNoteStoresDirectoryURL());
            EXPECT_TRUE(setAside[0].folder.filename().string().starts_with("Local 20")) << setAside[0].folder;
            EXPECT_NE(setAside[0].reason.find("config.plist"), std::string::npos) << setAside[0].reason;
            EXPECT_NE(setAside[0].reason.find(c.cause), std::string::npos) << setAside[0].reason;
            EXPECT_TRUE(capture->contains("Local", setAside[0].folder.string(), "nothing was deleted"));
            auto after = filesUnder(setAside[0].folder);
            for (const auto& [file, size] : before) {
                EXPECT_TRUE(after.count(file)) << file;
            }
            // The moved folder still opens as the store it was, with both notes.
            auto moved = VDNoteStore::open<VDLocalNoteStore>(setAside[0].folder, {{"storeType", "local"}}, nullptr);
            ASSERT_TRUE(moved);
            EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return moved->notes().get().size() == 2; }, 10));
            moved.reset();

            bool done = false;
            controller_->unloadNoteStores(controller_->noteStores(), [&] { done = true; });
            ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return done; }, 20));
        }
    }
    logfw::Log::removeAllLoggers();
}

TEST_F(NotesControllerTest, StoreNamesThatAreNotFolderNamesRemoveNothing) {
    const std::vector<std::string> unsafe = {"../../x", "..", ".", "", "a/b", "/tmp", "tab\tname", "bell\x7f"};
    for (const auto& name : unsafe) {
        EXPECT_FALSE(VDNotesController::isValidNoteStoreName(name)) << name;
    }
    for (const char* name : {"Local", "Dropbox-k3xq", "a name with spaces", "..x", "x.."}) {
        EXPECT_TRUE(VDNotesController::isValidNoteStoreName(name)) << name;
    }
    // What "../../x" and ".." would reach from "Note Stores" and from the caches.
    for (const auto& sentinel : {folder_ / "x.notestore/keep", folder_ / "Documents/keep", folder_ / "keep",
                                 fnd::Sandbox::path(fnd::Sandbox::Folder::Caches) / "x/keep"}) {
        std::filesystem::create_directories(sentinel.parent_path());
        std::ofstream(sentinel) << "keep";
    }
    const auto before = filesUnder(folder_);

    for (const auto& name : unsafe) {
        EXPECT_FALSE(VDNotesController::deleteContentsForNoteStoreWithName(name, "Dropbox"));
        EXPECT_FALSE(VDNotesController::setNoteStoreAside(name, "Dropbox", "test"));
    }
    fnd::Array names(unsafe.begin(), unsafe.end());
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setObject("dropbox", fnd::Dictionary{{"storeNames", names}});
    defaults.setBool("dropbox-enabled", false);
    bool deleted = false;
    controller_->deleteDeactivatedNoteStoresContentsWithCompletionHandler([&] { deleted = true; });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return deleted; }, 20));
    EXPECT_FALSE(controller_->noteStoreURLsForStoreType("Dropbox"));

    // Recorded for the local type, the name is forgotten and a fresh store added; loading it fails with the cause.
    defaults.setObject("local", fnd::Dictionary{{"storeNames", fnd::Array{"../../x"}}});
    ASSERT_EQ(activate("local").result, VDStoreActivationResultDone);
    EXPECT_EQ(defaults.objectForKey("local"), fnd::Value(fnd::Dictionary{{"storeNames", fnd::Array{"Local"}}}));
    const auto records = load({"../../x"});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].result, VDNoteStoreLoadResultFailed);
    ASSERT_TRUE(records[0].loadError);
    EXPECT_NE(records[0].loadError->localizedDescription().find("not a folder name"), std::string::npos);

    const auto after = filesUnder(folder_);
    for (const auto& [file, size] : before) {
        EXPECT_TRUE(after.count(file)) << file;
    }
    EXPECT_TRUE(controller_->takeSetAsideNoteStores().empty());
}

TEST_F(NotesControllerTest, AStoreFolderWhoseDatabaseHoldsUnsentChangesIsMovedAsideRatherThanDeleted) {
    auto makeStore = [&](const std::string& name, bool withNote) {
        auto store = VDNoteStore::open<VDLocalNoteStore>(VDNotesController::noteStoreURLWithName(name),
                                                         {{"storeType", "local"}}, nullptr);
        ASSERT_TRUE(store);
        if (withNote) {
            addNote(store, {"unsent"}); // never started: its transaction stays queued
        }
    };
    makeStore("Dropbox-pend", true);
    makeStore("Dropbox-none", false);
    const auto junk = VDNotesController::noteStoreURLWithName("Dropbox-junk");
    std::filesystem::create_directories(junk);
    std::ofstream(junk / "notes.db") << "not a database, long enough to be taken for one's header";

    EXPECT_GT(VDNotesController::queuedTransactionCountForNoteStoreWithName("Dropbox-pend").value_or(0), 0);
    EXPECT_EQ(VDNotesController::queuedTransactionCountForNoteStoreWithName("Dropbox-none"), 0);
    EXPECT_EQ(VDNotesController::queuedTransactionCountForNoteStoreWithName("Dropbox-gone"), 0);
    EXPECT_FALSE(VDNotesController::queuedTransactionCountForNoteStoreWithName("Dropbox-junk"));

    // Unsent changes, or a database that cannot tell: moved aside whole.
    for (const char* name : {"Dropbox-pend", "Dropbox-junk"}) {
        const auto before = filesUnder(VDNotesController::noteStoreURLWithName(name));
        const auto setAside = VDNotesController::deleteContentsForNoteStoreWithName(std::string(name), "Dropbox");
        ASSERT_TRUE(setAside) << name;
        EXPECT_FALSE(std::filesystem::exists(VDNotesController::noteStoreURLWithName(name)));
        EXPECT_EQ(filesUnder(setAside->folder), before) << name;
    }
    // Nothing unsent: deleted.
    EXPECT_FALSE(VDNotesController::deleteContentsForNoteStoreWithName(std::string("Dropbox-none"), "Dropbox"));
    EXPECT_FALSE(std::filesystem::exists(VDNotesController::noteStoreURLWithName("Dropbox-none")));
}

// A local store whose service start does not answer until the test lets it go.
class HangingLocalNoteStore : public VDLocalNoteStore {
public:
    static inline std::mutex mutex;
    static inline std::condition_variable condition;
    static inline bool letGo = false;
    static inline int entered = 0;

    static void release() {
        std::lock_guard lock(mutex);
        letGo = true;
        condition.notify_all();
    }
    bool startServiceSyncing(fnd::Error* error) override {
        {
            std::unique_lock lock(mutex);
            ++entered;
            condition.wait_for(lock, std::chrono::seconds(30), [] { return letGo; });
        }
        return VDLocalNoteStore::startServiceSyncing(error);
    }
};

TEST_F(NotesControllerTest, WhileAStoreStartHangsTheMainLoopRunsItsTimersOnTime) {
    // What is measured is whether the main thread blocks, so the timer runs on the real clock.
    fnd::UserDefaults::standard().setDouble("VDServiceWaitTimeout", 2.0);
    {
        std::lock_guard lock(HangingLocalNoteStore::mutex);
        HangingLocalNoteStore::letGo = false;
        HangingLocalNoteStore::entered = 0;
    }
    std::filesystem::create_directories(VDNotesController::noteStoreURLWithName("Local"));
    ASSERT_TRUE(fnd::writePropertyListFile(VDNotesController::configurationFileURLForNoteStoreWithName("Local"),
                                           fnd::Value(fnd::Dictionary{{"storeType", "local"}}),
                                           fnd::PropertyListFormat::XML));
    VDNoteStore::registerStoreClass({"VDLocalNoteStore", [] { return std::string("Local"); }, false,
                                     [](const std::filesystem::path& url, const fnd::Dictionary& configuration,
                                        fnd::Error* error) -> VDNoteStorePtr {
                                         return VDNoteStore::open<HangingLocalNoteStore>(url, configuration, error);
                                     }});
    std::vector<std::chrono::steady_clock::time_point> firings;
    auto timer = fnd::RunLoopTimer::scheduled(
        0.05, true, [&](const auto&) { firings.push_back(std::chrono::steady_clock::now()); });
    // Whatever happens below, the hanging start ends, the timer stops and the real local store comes back. The
    // abandoned start goes on on a worker thread once let go (it starts the store, stops it again and frees the
    // store's start-and-stop turn): the test waits for that turn through a stop of its own, so that no thread still
    // works in the store while the fixture removes its sandbox and the process ends. The restart's start and the
    // unload's stop, which wait for the same turn, have given up by then (see below): neither takes the turn after
    // the test's stop.
    auto capture = EXLogCapture::add();
    struct Restore {
        fnd::RunLoopTimerPtr timer;
        VDNoteStorePtr store;
        ~Restore() {
            HangingLocalNoteStore::release();
            timer->invalidate();
            if (store) {
                // The stop waits for the turn on the calling thread, within the wait set here.
                fnd::UserDefaults::standard().setDouble("VDServiceWaitTimeout", 30.0);
                bool settled = false;
                store->stopSyncingWithCompletionHandler([&] { settled = true; });
                EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return settled; }, 40)) << "the abandoned start never ended";
            }
            VDLocalNoteStore::registerClass();
        }
    } restore{timer, nullptr};

    // The start does not answer within the wait: the load reports it, and the store's start goes on hanging.
    const auto records = load({"Local"});
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(records[0].syncError);
    auto store = controller_->noteStores().at(0);
    restore.store = store;
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return store->syncStatus().get() == VDSyncStatus::Stopped; }, 10));
    // A restart and an unload each wait for the hanging start, never on the main queue.
    controller_->restartNoteStoreSyncingIfNeeded();
    bool unloaded = false;
    controller_->unloadNoteStores({store}, [&] { unloaded = true; });
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return unloaded; }, 20));
    // The unload ends after its own bound, which may come before its stop's wait for the turn does.
    EXPECT_TRUE(fnd::MainLoop::runUntil(
        [&] {
            return capture->contains("cannot start syncing: another start or stop did not end in time") &&
                   capture->contains("cannot stop syncing: another start or stop did not end in time");
        },
        20))
        << "the restart's start or the unload's stop still waits for the turn";
    {
        std::lock_guard lock(HangingLocalNoteStore::mutex);
        EXPECT_EQ(HangingLocalNoteStore::entered, 1) << "the service was never started twice";
    }
    timer->invalidate();

    ASSERT_GT(firings.size(), 20u);
    double longestGap = 0;
    for (std::size_t i = 1; i < firings.size(); ++i) {
        longestGap = std::max(longestGap, std::chrono::duration<double>(firings[i] - firings[i - 1]).count());
    }
    EXPECT_LT(longestGap, 1.0) << "the main loop was held up";
}

} // namespace
