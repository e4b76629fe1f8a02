#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "EXLogCapture.h"
#include "FakeServiceNoteStore.h"
#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/Semaphore.h"
#include "Foundation/Tests/PollWait.h"
#include "Foundation/UserDefaults.h"
#include "VDMainThread.h"
#include "VDNoteStoreTestAccess.h"

namespace {

namespace fs = std::filesystem;
using ModelCall = ServiceModel::Call;

// Stores over one shared service model, in a fresh sandbox, under a manual clock.
class SyncEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("syncengine-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fnd::Sandbox::setRoot(root_);
        clock_ = std::make_shared<fnd::ManualClock>(fnd::Date{700000000.0});
        fnd::Clock::setShared(clock_);
        model_ = std::make_shared<ServiceModel>();
    }
    void TearDown() override {
        model_->release(ModelCall::Start);
        model_->release(ModelCall::Push);
        for (auto& store : stores_) {
            if (store->syncStatus().get() == VDSyncStatus::Started) {
                stop(store);
            }
        }
        stores_.clear();
        clock_->advance(10);
        fnd::MainLoop::runUntil([] { return false; }, 0.05);
        fnd::Clock::setShared(nullptr);
        fnd::MainLoop::drain();
        fnd::UserDefaults::standard().removeObject("VDServiceWaitTimeout");
        fnd::Sandbox::setRoot({});
        fs::remove_all(root_);
    }

    // A store of the test's service model, of a kind of FakeServiceNoteStore.
    template <class Store = FakeServiceNoteStore> std::shared_ptr<Store> open(const std::string& name = "A") {
        fnd::Error error;
        auto url = fnd::Sandbox::path(fnd::Sandbox::Folder::Documents) / "Note Stores" / (name + ".notestore");
        auto store = VDNoteStore::open<Store>(url, {}, &error, model_);
        EXPECT_TRUE(store) << error.description();
        if (!store) {
            return nullptr;
        }
        store->setNotificationCenter(std::make_shared<fnd::NotificationCenter>());
        model_->connect(store);
        stores_.push_back(store);
        return store;
    }

    struct StartResult {
        bool done = false;
        bool started = false;
        std::optional<fnd::Error> error;
    };
    std::shared_ptr<StartResult> startAsync(const std::shared_ptr<VDNoteStore>& store) {
        auto result = std::make_shared<StartResult>();
        store->startSyncingWithCompletionHandler([result](bool started, const std::optional<fnd::Error>& error) {
            result->done = true;
            result->started = started;
            result->error = error;
        });
        return result;
    }
    StartResult start(const std::shared_ptr<VDNoteStore>& store) {
        auto result = startAsync(store);
        EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return result->done; }, 5.0));
        return *result;
    }
    void stop(const std::shared_ptr<VDNoteStore>& store) {
        bool done = false;
        store->stopSyncingWithCompletionHandler([&] { done = true; });
        EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return done; }, 5.0));
    }
    bool idle() const {
        for (const auto& store : stores_) {
            if (VDNoteStoreTestAccess(store).transactionQueue()->operationCount() > 0 &&
                !VDNoteStoreTestAccess(store).transactionQueue()->isSuspended()) {
                return false;
            }
            if (VDNoteStoreTestAccess(store).refreshQueue()->operationCount() > 0) {
                return false;
            }
        }
        return true;
    }
    // Moves the clock on a second at a time and lets every queue run, so that feeding and refresh runs happen.
    void settle(int seconds = 12) {
        for (int i = 0; i < seconds; ++i) {
            clock_->advance(1);
            fnd::MainLoop::runUntil([] { return false; }, 0.005);
            fnd::MainLoop::runUntil([&] { return idle(); }, 5.0);
        }
        fnd::MainLoop::drain();
    }
    // Settles a second at a time until `done` holds, for at most `seconds`; returns whether it came to hold. For
    // work that passes through two stores and the service, where a loaded machine may need more rounds than the
    // refresh intervals alone say.
    bool settleUntil(const std::function<bool()>& done, int seconds) {
        for (int i = 0; i < seconds && !done(); ++i) {
            settle(1);
        }
        return done();
    }
    // Moves the clock on by `seconds` at once and lets whatever falls due run.
    void advance(double seconds) {
        clock_->advance(seconds);
        fnd::MainLoop::runUntil([] { return false; }, 0.01);
        fnd::MainLoop::runUntil([&] { return idle(); }, 5.0);
        fnd::MainLoop::drain();
    }
    bool waitForStatus(const std::shared_ptr<VDNoteStore>& store, VDSyncStatus status) {
        return fnd::MainLoop::runUntil([&] { return store->syncStatus().get() == status; }, 5.0);
    }
    VDNotePtr create(const std::shared_ptr<VDNoteStore>& store, std::optional<std::string> annotation = "text") {
        fnd::Error error;
        auto note =
            store->createNoteWithImageData({1, 2, 3}, {4, 5}, VDTagSet{"a"}, annotation, fnd::Date{1000.0}, &error);
        EXPECT_TRUE(note) << error.description();
        return note;
    }
    std::vector<fnd::SQLiteRow> rows(const std::shared_ptr<VDNoteStore>& store, const std::string& sql) {
        return store->databaseQueue()->sync(
            [&](fnd::SQLiteConnection& db) { return db.executeQuery(sql).value_or(std::vector<fnd::SQLiteRow>{}); });
    }
    // Starts a store whose next push the service applies and whose answer it loses (NamingServiceStore), creates a
    // note and waits until the service holds it and the store, its push failed, has stopped. Null when that fails.
    template <class Store> VDNotePtr createWhoseAnswerIsLost(const std::shared_ptr<Store>& store) {
        start(store);
        store->loseNextAnswer = true;
        auto note = create(store, "lost answer");
        const bool landed = note && fnd::MainLoop::runUntil([&] { return model_->notes().size() == 1; }, 5.0) &&
                            waitForStatus(store, VDSyncStatus::Stopped);
        return landed ? note : nullptr;
    }

    fs::path root_;
    std::shared_ptr<fnd::ManualClock> clock_;
    std::shared_ptr<ServiceModel> model_;
    std::vector<std::shared_ptr<FakeServiceNoteStore>> stores_;
};

// ---- Lifecycle -------------------------------------------------------------------------------------------------

TEST_F(SyncEngineTest, StartAndStopPassThroughTheirIntermediateStates) {
    auto store = open();
    std::mutex mutex;
    std::vector<VDSyncStatus> seen;
    auto token = store->syncStatus().observe({}, nullptr, [&](const fnd::Change<VDSyncStatus>& change) {
        std::lock_guard lock(mutex);
        seen.push_back(*change.newValue);
    });
    EXPECT_TRUE(start(store).started);
    EXPECT_FALSE(VDNoteStoreTestAccess(store).transactionQueue()->isSuspended());
    stop(store);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen, (std::vector<VDSyncStatus>{VDSyncStatus::Starting, VDSyncStatus::Started,
                                                   VDSyncStatus::Stopping, VDSyncStatus::Stopped}));
    }
    EXPECT_TRUE(VDNoteStoreTestAccess(store).transactionQueue()->isSuspended());
    EXPECT_FALSE(store->lastSyncError().get());

    // Stopping a stopped store completes at once and keeps the last error.
    VDNoteStoreTestAccess(store).serviceConnectionFailedWithError(fnd::Error(VDErrorDomain, 777));
    fnd::MainLoop::runUntil([] { return false; }, 0.05);
    stop(store);
    EXPECT_EQ(store->syncStatus().get(), VDSyncStatus::Stopped);
    EXPECT_FALSE(store->lastSyncError().get());
}

TEST_F(SyncEngineTest, SecondStartWaitsForTheFirstAndDependsOnItsOutcome) {
    struct Case {
        bool firstFails;
        bool secondStarts;
        int serviceStarts;
    } cases[] = {{false, false, 1}, {true, true, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstFails);
        auto store = open(c.firstFails ? "F" : "S");
        const int before = model_->callCount(ModelCall::Start);
        if (c.firstFails) {
            model_->failNext(ModelCall::Start, 514);
        }
        model_->hold(ModelCall::Start);
        auto first = startAsync(store);
        std::atomic<bool> secondDone{false};
        std::shared_ptr<StartResult> second;
        std::thread other([&] {
            second = startAsync(store);
            secondDone = true;
        });
        // The second caller waits on the running start.
        fnd::MainLoop::runUntil([] { return false; }, 0.05);
        EXPECT_FALSE(secondDone.load());
        model_->release(ModelCall::Start);
        other.join();
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return first->done && second->done; }, 5.0));
        EXPECT_EQ(first->started, !c.firstFails);
        EXPECT_EQ(second->started, c.secondStarts);
        EXPECT_FALSE(second->error);
        EXPECT_EQ(model_->callCount(ModelCall::Start) - before, c.serviceStarts);
        EXPECT_EQ(store->syncStatus().get(), VDSyncStatus::Started);
        stop(store);
    }
}

TEST_F(SyncEngineTest, FailedOrTimedOutStartLeavesTheStoreStoppedWithTheError) {
    auto store = open();
    model_->failNext(ModelCall::Start, 514);
    auto result = start(store);
    EXPECT_FALSE(result.started);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, 514);
    EXPECT_EQ(store->syncStatus().get(), VDSyncStatus::Stopped);
    ASSERT_TRUE(store->lastSyncError().get());
    EXPECT_EQ(store->lastSyncError().get()->code, 514);
    EXPECT_TRUE(VDNoteStoreTestAccess(store).transactionQueue()->isSuspended());

    // A service that does not answer in time: a failed start with 512.
    fnd::UserDefaults::standard().setDouble("VDServiceWaitTimeout", 0.2);
    model_->hold(ModelCall::Start);
    result = start(store);
    EXPECT_FALSE(result.started);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, VDErrorCodeServiceUnavailable);
    EXPECT_EQ(store->syncStatus().get(), VDSyncStatus::Stopped);
    // When the service finally answers, the store can start again.
    model_->release(ModelCall::Start);
    fnd::UserDefaults::standard().removeObject("VDServiceWaitTimeout");
    result = start(store);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(store->lastSyncError().get());
}

TEST_F(SyncEngineTest, FailureDuringStartStopsWithoutBlockingTheMainQueue) {
    auto store = open();
    model_->hold(ModelCall::Start);
    auto result = startAsync(store);
    VDNoteStoreTestAccess(store).serviceConnectionFailedWithError(fnd::Error(VDErrorDomain, 777));
    bool ran = false;
    fnd::DispatchQueue::main()->async([&] { ran = true; });
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return ran; }, 1.0));
    model_->release(ModelCall::Start);
    ASSERT_TRUE(fnd::MainLoop::runUntil(
        [&] { return result->done && store->syncStatus().get() == VDSyncStatus::Stopped; }, 5.0));
    ASSERT_TRUE(store->lastSyncError().get());
    EXPECT_EQ(store->lastSyncError().get()->code, 777);
    EXPECT_TRUE(VDNoteStoreTestAccess(store).queuedTransactions().empty());
}

// ---- Retry after failures --------------------------------------------------------------------------------------

TEST_F(SyncEngineTest, AStoreStoppedByFailuresStartsAgainByItselfAfterWaitsThatDouble) {
    // Each wait is its base +-20 %: the store is still stopped just before the shortest wait and has started again
    // by the longest. The base doubles with each failure in a row and starts over once a push goes through.
    auto store = open();
    create(store);
    const double bases[] = {2, 4, 8};
    for (std::size_t i = 0; i < std::size(bases); ++i) {
        model_->failNext(ModelCall::Push, VDErrorCodeServiceUnavailable);
    }
    start(store);
    for (double base : bases) {
        SCOPED_TRACE(base);
        ASSERT_TRUE(waitForStatus(store, VDSyncStatus::Stopped));
        EXPECT_TRUE(VDNoteStoreTestAccess(store).isSyncRetryPending());
        const int starts = model_->callCount(ModelCall::Start);
        advance(base * 0.8 - 0.05);
        EXPECT_EQ(model_->callCount(ModelCall::Start), starts);
        advance(base * 0.4 + 0.1);
        EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return model_->callCount(ModelCall::Start) == starts + 1; }, 5.0));
    }
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return model_->notes().size() == 1; }, 5.0));
    EXPECT_EQ(store->syncStatus().get(), VDSyncStatus::Started);
    EXPECT_FALSE(VDNoteStoreTestAccess(store).isSyncRetryPending());

    // After that progress the next failure waits about 2 s again.
    auto note = store->notes().get().at(0);
    model_->failNext(ModelCall::Push, VDErrorCodeServiceUnavailable);
    ASSERT_TRUE(store->setAnnotation(std::string("later"), note));
    ASSERT_TRUE(waitForStatus(store, VDSyncStatus::Stopped));
    advance(2.5);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return store->fetchedTransactions().empty(); }, 5.0));
    EXPECT_EQ(store->syncStatus().get(), VDSyncStatus::Started);
}

TEST_F(SyncEngineTest, ARetryThatFellDueStaysPendingUntilTheStoreIsStarting) {
    // The retried start waits for its turn, which the test holds: until it has it, the stopped store still counts
    // its retry as pending, so that nobody takes it for stopped for good, or idle, in between.
    auto store = open();
    model_->failNext(ModelCall::Start, VDErrorCodeServiceUnavailable);
    EXPECT_FALSE(start(store).started);
    ASSERT_TRUE(VDNoteStoreTestAccess(store).isSyncRetryPending());
    fnd::Semaphore& turn = VDNoteStoreTestAccess(store).syncSemaphore();
    ASSERT_TRUE(turn.wait(1));
    advance(3); // past the first wait, 2 s +-20 %
    EXPECT_EQ(store->syncStatus().get(), VDSyncStatus::Stopped);
    EXPECT_TRUE(VDNoteStoreTestAccess(store).isSyncRetryUnderWay());
    EXPECT_TRUE(VDNoteStoreTestAccess(store).isSyncRetryPending());
    turn.signal();
    EXPECT_TRUE(waitForStatus(store, VDSyncStatus::Started));
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return !VDNoteStoreTestAccess(store).isSyncRetryPending(); }, 5.0));
}

TEST_F(SyncEngineTest, AFailedStoreCountsItsRestartAsPendingBeforeItsStopHasBegun) {
    // The stop that follows a failed listing waits for its turn, which the test holds: until it has it, the store
    // still reads as started, and its restart must already count as pending, so that nobody takes it for a store
    // that runs normally and stops waiting for it before it has stopped and started again.
    auto store = open();
    start(store);
    model_->failNext(ModelCall::Descriptors, VDErrorCodeServiceUnavailable);
    fnd::Semaphore& turn = VDNoteStoreTestAccess(store).syncSemaphore();
    ASSERT_TRUE(turn.wait(1));
    store->didChangeNotesWithStoreIds(std::nullopt);
    clock_->advance(5.5); // the refresh run falls due and its listing fails
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return model_->callCount(ModelCall::Descriptors) == 1 && idle(); }, 5.0));
    EXPECT_EQ(store->syncStatus().get(), VDSyncStatus::Started);
    EXPECT_TRUE(VDNoteStoreTestAccess(store).isSyncRetryPending());
    turn.signal();
    ASSERT_TRUE(waitForStatus(store, VDSyncStatus::Stopped));
    EXPECT_TRUE(VDNoteStoreTestAccess(store).isSyncRetryPending());
    advance(2.5); // past the first wait, 2 s +-20 %
    EXPECT_TRUE(waitForStatus(store, VDSyncStatus::Started));
}

TEST_F(SyncEngineTest, EveryKindOfFailureIsRetriedAndTheServicesWaitIsKept) {
    // A failed start, push, listing or note pull all stop the store and start it again after the back-off; when
    // the error names the service's wait, the store waits that long (+0 to 20 %) instead.
    struct Case {
        ModelCall call;
        std::optional<double> serviceWait;
    } cases[] = {
        {ModelCall::Start, std::nullopt}, {ModelCall::Push, std::nullopt}, {ModelCall::Descriptors, std::nullopt},
        {ModelCall::Pull, std::nullopt},  {ModelCall::Push, 30.0},         {ModelCall::Start, 45.0}};
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index);
        auto store = open("R" + std::to_string(index++));
        fnd::Dictionary info;
        if (c.serviceWait) {
            info[VDErrorRetryAfterKey] = fnd::Value(*c.serviceWait);
        }
        model_->failNext(c.call, fnd::Error(VDErrorDomain, VDErrorCodeServiceUnavailable, info));
        const std::string remoteId = "remote-" + std::to_string(index);
        if (c.call == ModelCall::Push) {
            create(store);
        } else if (c.call != ModelCall::Start) {
            model_->putNote(remoteId, {{VDNoteEntryKeyAnnotation, fnd::Value("from service")},
                                       {VDNoteEntryKeyAnnotationTimestamp, fnd::Value(std::int64_t{5})}});
        }
        start(store);
        if (c.call == ModelCall::Descriptors || c.call == ModelCall::Pull) {
            store->didChangeNotesWithStoreIds(std::nullopt);
            advance(5.5); // the refresh run falls due and fails
        }
        ASSERT_TRUE(waitForStatus(store, VDSyncStatus::Stopped));
        ASSERT_TRUE(store->lastSyncError().get());
        const double shortest = c.serviceWait ? *c.serviceWait : 1.6;
        const double longest = c.serviceWait ? *c.serviceWait * 1.2 : 2.4;
        advance(shortest - 0.05);
        EXPECT_EQ(store->syncStatus().get(), VDSyncStatus::Stopped);
        advance(longest - shortest + 0.1);
        ASSERT_TRUE(waitForStatus(store, VDSyncStatus::Started));
        // What failed goes through without a word from outside.
        if (c.call == ModelCall::Push) {
            EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return store->fetchedTransactions().empty(); }, 5.0));
        } else if (c.call != ModelCall::Start) {
            // The restarted store's refresh run falls due within seconds of its clock; the clock moves a second at
            // a time so that a refresh timer armed late (a slow start) is still reached.
            for (int second = 0; second < 30 && !store->noteWithStoreId(remoteId); ++second) {
                advance(1);
            }
            EXPECT_TRUE(store->noteWithStoreId(remoteId));
        }
        stop(store);
    }
}

TEST_F(SyncEngineTest, ARevocationStopsForGoodAndIsPostedWhileAPassingFailureIsNot) {
    // Only an error that says the account's access is revoked keeps the store stopped and tells the account's owner;
    // every other failure, an authorisation one included, is tried again.
    struct Case {
        ModelCall call;
        bool revoked;
    } cases[] = {
        {ModelCall::Start, true}, {ModelCall::Push, true}, {ModelCall::Start, false}, {ModelCall::Push, false}};
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index);
        auto store = open("V" + std::to_string(index++));
        std::atomic<int> revocations{0};
        auto token = store->notificationCenter()->addObserver(VDNoteStoreRevokeNotification, nullptr, nullptr,
                                                              [&](const fnd::Notification&) { ++revocations; });
        fnd::Dictionary info{{VDErrorAccountRevokedKey, fnd::Value(c.revoked)}};
        model_->failNext(c.call, fnd::Error("auth", 401, info));
        if (c.call == ModelCall::Push) {
            create(store);
        }
        start(store);
        ASSERT_TRUE(waitForStatus(store, VDSyncStatus::Stopped));
        advance(VDRetryBackoff::kMaxDelay * 1.3);
        if (!c.revoked) {
            // The retry's start runs on a global queue: wait for it to end.
            EXPECT_TRUE(waitForStatus(store, VDSyncStatus::Started));
        }
        fnd::MainLoop::drain();
        EXPECT_EQ(revocations.load(), c.revoked ? 1 : 0);
        EXPECT_EQ(store->syncStatus().get(), c.revoked ? VDSyncStatus::Stopped : VDSyncStatus::Started);
        EXPECT_FALSE(VDNoteStoreTestAccess(store).isSyncRetryPending());
        if (c.revoked && c.call == ModelCall::Push) {
            // The revoked store's changes stay for a new link.
            EXPECT_EQ(store->fetchedTransactions().size(), 1u);
        }
        if (store->syncStatus().get() == VDSyncStatus::Started) {
            stop(store);
        }
    }
}

TEST_F(SyncEngineTest, AStopAskedForCancelsTheRetryAndAStartAskedForRunsAtOnce) {
    auto store = open();
    create(store);
    model_->failNext(ModelCall::Push, VDErrorCodeServiceUnavailable);
    model_->failNext(ModelCall::Push, VDErrorCodeServiceUnavailable);
    start(store);
    ASSERT_TRUE(waitForStatus(store, VDSyncStatus::Stopped));
    ASSERT_TRUE(VDNoteStoreTestAccess(store).isSyncRetryPending());
    // The application stops syncing (going to the background, unloading the store): nothing restarts it.
    stop(store);
    EXPECT_FALSE(VDNoteStoreTestAccess(store).isSyncRetryPending());
    const int starts = model_->callCount(ModelCall::Start);
    advance(VDRetryBackoff::kMaxDelay * 1.3);
    EXPECT_EQ(model_->callCount(ModelCall::Start), starts);
    EXPECT_EQ(store->syncStatus().get(), VDSyncStatus::Stopped);

    // A restart from outside (the network came back, the application came to the foreground) does not wait for
    // the back-off, and the retry that waited is dropped.
    start(store);
    ASSERT_TRUE(waitForStatus(store, VDSyncStatus::Stopped));
    ASSERT_TRUE(VDNoteStoreTestAccess(store).isSyncRetryPending());
    EXPECT_TRUE(start(store).started);
    EXPECT_FALSE(VDNoteStoreTestAccess(store).isSyncRetryPending());
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return store->fetchedTransactions().empty(); }, 5.0));
    EXPECT_EQ(model_->callCount(ModelCall::Start), starts + 2);
}

// A change made as the program ends asks for a feed after the exit has stopped the store: expected, so no warning
// (the change waits in the outbox). A feed that finds a store stopped without being asked to still warns.
TEST_F(SyncEngineTest, AFeedAfterAStopAskedForIsNoWarning) {
    auto log = EXLogCapture::add();
    auto never = open("N");
    never->feedQueueIfHungry();
    EXPECT_EQ(log->count("Queue feeding aborted"), 1u);

    auto stopped = open("S");
    start(stopped);
    stop(stopped);
    log->clear();
    create(stopped);
    stopped->feedQueueIfHungry();
    EXPECT_EQ(log->count("Queue feeding aborted"), 0u);
    EXPECT_EQ(VDNoteStoreTestAccess(stopped).queuedTransactions().size(), 0u);
}

// ---- Push ------------------------------------------------------------------------------------------------------

TEST_F(SyncEngineTest, FirstFeedingQueuesTenNotesOldestFirst) {
    auto store = open();
    std::vector<VDNotePtr> notes;
    for (int i = 0; i < 12; ++i) {
        notes.push_back(create(store));
        clock_->advance(0.01);
    }
    model_->hold(ModelCall::Push);
    start(store);
    auto queued = VDNoteStoreTestAccess(store).queuedTransactions();
    ASSERT_EQ(queued.size(), 10u);
    std::set<std::string> queuedNotes;
    for (const auto& [rowId, t] : queued) {
        queuedNotes.insert(*t->noteId());
    }
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(queuedNotes.count(notes[i]->storeId())) << i;
    }
    // Full: feeding again adds nothing.
    store->feedQueueIfHungry();
    EXPECT_EQ(VDNoteStoreTestAccess(store).queuedTransactions().size(), 10u);
    model_->release(ModelCall::Push);
    settle(3);
    EXPECT_TRUE(store->fetchedTransactions().empty());
    EXPECT_EQ(model_->notes().size(), 12u);
}

TEST_F(SyncEngineTest, CreationAndChangesArePushedOnceThenTheServiceIdentifierIsUsed) {
    auto store = open();
    start(store);
    // Three changes waiting in the outbox together go in one push.
    store->setFeedingHeld(true);
    auto note = create(store);
    const std::string temporary = note->storeId();
    ASSERT_TRUE(store->setTags(VDTagSet{"a", "b"}, note));
    ASSERT_TRUE(store->setImageData(fnd::Data{9, 9}, std::nullopt, note));
    ASSERT_EQ(store->fetchedTransactions().size(), 3u);
    store->setFeedingHeld(false);
    store->feedQueueIfHungry();
    settle(3);

    auto pushes = model_->pushPlans();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].description(), "create +image +thumbnail");

    EXPECT_EQ(note->storeId(), "svc-1");
    EXPECT_EQ(store->noteWithStoreId("svc-1"), note);
    EXPECT_FALSE(store->noteWithStoreId(temporary));
    EXPECT_TRUE(note->created());
    auto all = rows(store, "SELECT storeId, modified FROM notes");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].stringForColumn("storeId"), "svc-1");
    EXPECT_EQ(all[0].integerForColumn("modified"), 0);
    EXPECT_TRUE(rows(store, "SELECT rowId FROM transactions").empty());
    EXPECT_TRUE(store->fetchedTransactions().empty());
    EXPECT_TRUE(fs::is_empty(store->transientResourcesDirectoryURL()));

    // A later change goes against the version the service holds.
    ASSERT_TRUE(store->setAnnotation(std::string("later"), note));
    settle(3);
    pushes = model_->pushPlans();
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_FALSE(pushes[1].create);
    EXPECT_TRUE(pushes[1].referenceHash);
    EXPECT_EQ(model_->notes().at("svc-1").entry.at(VDNoteEntryKeyAnnotation).stringValue(), "later");
}

TEST_F(SyncEngineTest, NoteCreatedAndRemovedBeforeItsPushIsNeverSent) {
    auto store = open();
    auto note = create(store);
    ASSERT_TRUE(store->removeNote(note));
    start(store);
    settle(3);
    EXPECT_TRUE(model_->pushPlans().empty());
    EXPECT_TRUE(rows(store, "SELECT rowId FROM notes").empty());
    EXPECT_TRUE(store->fetchedTransactions().empty());
}

TEST_F(SyncEngineTest, RemovingANoteNeverPushedDeletesItsTransientFiles) {
    // The removal drops the note's create transaction, so the commit that deletes the note's rows is the last
    // moment its image and thumbnail are known; the start clean-up has run before they were written.
    auto store = open();
    start(store);
    settle(1);
    store->setFeedingHeld(true);
    auto note = create(store);
    ASSERT_TRUE(store->removeNote(note));
    store->setFeedingHeld(false);
    store->feedQueueIfHungry();
    settle(3);
    EXPECT_TRUE(model_->pushPlans().empty());
    EXPECT_TRUE(store->fetchedTransactions().empty());
    EXPECT_TRUE(fs::is_empty(store->transientResourcesDirectoryURL()));
}

TEST_F(SyncEngineTest, ChangeMadeWhileTheFirstCommitRunsIsKeptInMemoryAndPushed) {
    // A change of a note made while the commit of its first push is under way (the change's database work waits
    // for that commit) ends on the service, in the store's row and in memory.
    auto store = open();
    start(store);
    model_->hold(ModelCall::Push);
    auto note = create(store);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return model_->waitingCount(ModelCall::Push) == 1; }, 5.0));
    // The change is made as the commit goes to the database queue: its database work (where the change is also
    // applied in memory) queues behind the commit, and the commit's update of the note reaches the main thread
    // only after it.
    fnd::Semaphore committing;
    store->setWillCommitPush([&] { committing.signal(); });
    model_->release(ModelCall::Push);
    ASSERT_TRUE(committing.wait(5.0));
    store->setWillCommitPush(nullptr);
    ASSERT_TRUE(store->setTags(VDTagSet{"a", "b"}, note));
    settle(3);
    const auto notes = model_->notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(vd_tagsFromValue(notes.begin()->second.entry.at(VDNoteEntryKeyTags)), (VDTagSet{"a", "b"}));
    EXPECT_EQ(note->storeId(), notes.begin()->first);
    EXPECT_EQ(note->tags(), (VDTagSet{"a", "b"}));
    EXPECT_TRUE(store->fetchedTransactions().empty());
}

TEST_F(SyncEngineTest, ChangeOnEitherSideOfTheFirstCommitIsKeptAndPushed) {
    // A tag change made while the first push is at the service (so it is not part of that push and the commit
    // must merge it onto the new reference row), and one made after the commit but before the commit's update of
    // the note reached the main thread (which must not undo the change in memory).
    enum class When { DuringPush, BeforeMainThreadUpdate };
    for (When when : {When::DuringPush, When::BeforeMainThreadUpdate}) {
        SCOPED_TRACE(static_cast<int>(when));
        model_ = std::make_shared<ServiceModel>();
        auto store = open(when == When::DuringPush ? "During" : "After");
        start(store);
        model_->hold(ModelCall::Push);
        auto note = create(store);
        const std::string temporaryId = note->storeId();
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return model_->waitingCount(ModelCall::Push) == 1; }, 5.0));
        if (when == When::DuringPush) {
            ASSERT_TRUE(store->setTags(VDTagSet{"a", "b"}, note));
            model_->release(ModelCall::Push);
        } else {
            model_->release(ModelCall::Push);
            // The main queue is not run here: the commit's update of the note waits on it. Nothing reports the
            // commit's renaming of the note off the main thread, so the shared wait polls for it.
            ASSERT_TRUE(fnd::test::pollUntil([&] { return note->storeId() != temporaryId; }, 5.0));
            ASSERT_TRUE(store->setTags(VDTagSet{"a", "b"}, note));
        }
        fnd::MainLoop::drain();
        EXPECT_EQ(note->tags(), (VDTagSet{"a", "b"}));
        settle(3);
        const auto notes = model_->notes();
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(note->storeId(), notes.begin()->first);
        EXPECT_EQ(vd_tagsFromValue(notes.begin()->second.entry.at(VDNoteEntryKeyTags)), (VDTagSet{"a", "b"}));
        EXPECT_EQ(note->tags(), (VDTagSet{"a", "b"}));
        EXPECT_TRUE(store->fetchedTransactions().empty());
        // One row, the reference, carrying both tags.
        const auto noteRows = rows(store, "SELECT rowId, modified FROM notes");
        ASSERT_EQ(noteRows.size(), 1u);
        EXPECT_EQ(noteRows[0].integerForColumn("modified"), 0);
        EXPECT_EQ(rows(store, "SELECT label FROM tags").size(), 2u);
        stop(store);
    }
}

TEST_F(SyncEngineTest, PushErrorsAreRetriedDiscardedOrStopSyncing) {
    // Five conflicts end with 550; any other error stops syncing with that error. Transactions stay either way.
    struct Case {
        std::int64_t code;
        int times;
        std::int64_t lastError;
    } cases[] = {{VDErrorCodeConflict, 5, VDErrorCodeTooManyTries}, {VDErrorCodeServiceUnavailable, 1, 512}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto store = open("E" + std::to_string(c.code));
        create(store);
        for (int i = 0; i < c.times; ++i) {
            model_->failNext(ModelCall::Push, c.code);
        }
        start(store);
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return store->syncStatus().get() == VDSyncStatus::Stopped; }, 5.0));
        ASSERT_TRUE(store->lastSyncError().get());
        EXPECT_EQ(store->lastSyncError().get()->code, c.lastError);
        EXPECT_EQ(store->fetchedTransactions().size(), 1u);
        EXPECT_TRUE(VDNoteStoreTestAccess(store).queuedTransactions().empty());
        // After a restart the note goes through, once.
        const auto before = model_->notes().size();
        start(store);
        settle(3);
        EXPECT_TRUE(store->fetchedTransactions().empty());
        EXPECT_EQ(model_->notes().size(), before + 1);
        stop(store);
    }
}

TEST_F(SyncEngineTest, QuotaOrPermissionRefusalKeepsEveryChangeAndPushesItOnceTheServiceAccepts) {
    // The service refuses every push of the store until the user frees space (or is given the permission back).
    // Nothing is discarded or reverted: the edit of a note already on the service and a note never pushed both stay
    // as they are, pending. The user is told once, pushes stop while the store keeps pulling, and the changes go
    // through by the store's own retry once the service accepts them again.
    struct Case {
        std::int64_t code;
        const char* notification;
    } cases[] = {{VDErrorCodeOverQuota, VDNoteStoreQuotaExceededNotification},
                 {VDErrorCodeNotPermitted, VDNoteStoreNotPermittedNotification}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        model_ = std::make_shared<ServiceModel>();
        auto store = open("Q" + std::to_string(c.code));
        std::atomic<int> posts{0};
        auto token = store->notificationCenter()->addObserver(c.notification, nullptr, nullptr,
                                                              [&](const fnd::Notification&) { ++posts; });
        start(store);
        auto known = create(store, "original");
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return store->fetchedTransactions().empty(); }, 5.0));
        ASSERT_EQ(known->storeId(), "svc-1");

        // Held feeding lets both changes wait before the first push meets the refusal.
        store->setFeedingHeld(true);
        model_->failNext(ModelCall::Push, c.code);
        model_->failNext(ModelCall::Push, c.code);
        ASSERT_TRUE(store->setAnnotation(std::string("local edit"), known));
        auto fresh = create(store, "fresh");
        const int pushes = model_->callCount(ModelCall::Push);
        store->setFeedingHeld(false);
        store->feedQueueIfHungry();
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return VDNoteStoreTestAccess(store).arePushesPaused(); }, 5.0));
        fnd::MainLoop::runUntil([&] { return idle(); }, 5.0);
        fnd::MainLoop::drain();
        EXPECT_EQ(posts.load(), 1);
        EXPECT_EQ(model_->callCount(ModelCall::Push), pushes + 1) << "the queued push after the refusal was not sent";
        EXPECT_EQ(known->annotation(), "local edit");
        EXPECT_EQ(store->noteWithStoreId(fresh->storeId()), fresh);
        EXPECT_EQ(store->fetchedTransactions().size(), 2u);
        EXPECT_TRUE(fs::exists(store->imageURLForTransientName(*fresh->transientImageName())));
        EXPECT_EQ(store->syncStatus().get(), VDSyncStatus::Started);
        // What the store waits for, as the user is told it: both changes, pushes paused, the retry and its cause.
        const VDSyncWaiting waiting = store->syncWaiting();
        EXPECT_EQ(waiting.pendingChanges, 2u);
        EXPECT_TRUE(waiting.pushesPaused);
        ASSERT_TRUE(waiting.retryTime);
        EXPECT_GT(*waiting.retryTime, fnd::Clock::shared().now());
        ASSERT_TRUE(waiting.retryCause);
        EXPECT_EQ(waiting.retryCause->code, c.code);

        // No push until the back-off's wait; pulls go on meanwhile.
        store->feedQueueIfHungry();
        model_->putNote("remote", {{VDNoteEntryKeyAnnotation, fnd::Value("from service")},
                                   {VDNoteEntryKeyAnnotationTimestamp, fnd::Value(std::int64_t{5})}});
        advance(1.5);
        EXPECT_EQ(model_->callCount(ModelCall::Push), pushes + 1);
        advance(4.0);
        EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return store->noteWithStoreId("remote") != nullptr; }, 5.0));
        // The retry met the second refusal: still nothing lost, and the user is not told again.
        EXPECT_TRUE(fnd::MainLoop::runUntil(
            [&] {
                return model_->callCount(ModelCall::Push) == pushes + 2 &&
                       VDNoteStoreTestAccess(store).arePushesPaused();
            },
            5.0));
        fnd::MainLoop::drain();
        EXPECT_EQ(posts.load(), 1);
        EXPECT_EQ(store->fetchedTransactions().size(), 2u);

        // Space freed: the next retry pushes both changes.
        advance(5.0);
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return store->fetchedTransactions().empty(); }, 5.0));
        EXPECT_FALSE(VDNoteStoreTestAccess(store).arePushesPaused());
        EXPECT_EQ(store->syncWaiting().pendingChanges, 0u);
        EXPECT_FALSE(store->syncWaiting().retryTime);
        const auto onService = model_->notes();
        EXPECT_EQ(onService.size(), 3u);
        EXPECT_EQ(onService.at("svc-1").entry.at(VDNoteEntryKeyAnnotation).stringValue(), "local edit");
        stop(store);
    }
}

// A service store that names a created note itself before pushing it, and records the name until the push commits;
// its next push can be applied by the service and have its answer lost. It creates a note over whatever the service
// holds under the name, and updates one only over the version the push was made from.
class NamingServiceStore : public FakeServiceNoteStore {
public:
    using FakeServiceNoteStore::FakeServiceNoteStore;
    std::atomic<bool> loseNextAnswer{false};
    // While set, every push is refused for the storage full.
    std::atomic<bool> full{false};

    bool pushNote(const VDNoteEntry& entry, const VDNotePushPlan& plan, VDNoteDescriptor* descriptor,
                  fnd::Error* error) override {
        if (full) {
            fnd::setError(error, fnd::Error(VDErrorDomain, VDErrorCodeOverQuota));
            return false;
        }
        std::string id = fnd::Value(entry)[VDNoteEntryKeyStoreId].stringValue();
        if (plan.create) {
            auto target = pushTargetForCreatedNote(
                id, [&](fnd::SQLiteConnection&) { return std::optional<std::string>("named-" + id); }, error);
            if (!target) {
                return false;
            }
            id = *target;
        }
        std::uint64_t hash = 0;
        if (plan.remove) {
            model()->removeNote(id);
        } else if (!plan.referenceHash) {
            hash = model()->putNote(id, entry);
        } else if (model()->putNoteIfUnchanged(id, entry, *plan.referenceHash)) {
            hash = model()->notes().at(id).hash;
        } else {
            fnd::setError(error, fnd::Error(VDErrorDomain, VDErrorCodeConflict));
            return false;
        }
        if (loseNextAnswer.exchange(false)) {
            fnd::setError(error, fnd::Error(VDErrorDomain, VDErrorCodeServiceUnavailable));
            return false;
        }
        *descriptor = VDNoteDescriptor::descriptorWithStoreId(id, hash);
        return true;
    }
};

// A creation reaches the service but its answer is lost, and the note is removed before the creation is tried
// again: the removal must reach the note on the service, which would otherwise come back on every device.
TEST_F(SyncEngineTest, RemovalOfANoteWhoseCreationAnswerWasLostRemovesItFromTheService) {
    auto store = open<NamingServiceStore>("N");
    ASSERT_TRUE(store);
    auto note = createWhoseAnswerIsLost(store);
    ASSERT_TRUE(note);
    EXPECT_NE(note->storeId().rfind("named-", 0), 0u); // the push did not commit: the identifier is temporary

    ASSERT_TRUE(store->removeNote(note));
    settle(12); // the store starts again by itself and pushes the removal
    EXPECT_EQ(store->syncStatus().get(), VDSyncStatus::Started);
    EXPECT_TRUE(model_->notes().empty());
    EXPECT_TRUE(store->notes().get().empty());
    EXPECT_TRUE(store->fetchedTransactions().empty());
}

// A creation reaches the service but its answer is lost, and another client adds a tag to the note there before the
// store tries the creation again: the next try goes onto the version the service holds, with the change made here
// since, instead of writing the creation over the other client's tag.
TEST_F(SyncEngineTest, ACreationTriedAgainAfterItsAnswerWasLostKeepsWhatAnotherClientChangedMeanwhile) {
    auto store = open<NamingServiceStore>("N");
    ASSERT_TRUE(store);
    auto note = createWhoseAnswerIsLost(store);
    ASSERT_TRUE(note);
    ASSERT_TRUE(store->setAnnotation(std::string("changed here"), note));

    const auto [id, held] = *model_->notes().begin();
    VDNoteEntry edited = held.entry;
    edited[VDNoteEntryKeyTags] = vd_valueFromTags(VDTagSet{"a", "theirs"});
    edited[VDNoteEntryKeyTagsTimestamp] = fnd::Value(VDNoteStore::timestamp());
    ASSERT_TRUE(model_->putNoteIfUnchanged(id, edited, held.hash));

    ASSERT_TRUE(settleUntil([&] { return store->fetchedTransactions().empty(); }, 40));
    ASSERT_EQ(model_->notes().size(), 1u);
    const VDNoteEntry onService = model_->notes().at(id).entry;
    EXPECT_EQ(vd_tagsFromValue(onService.at(VDNoteEntryKeyTags)), (VDTagSet{"a", "theirs"}));
    EXPECT_EQ(onService.at(VDNoteEntryKeyAnnotation).stringValue(), "changed here");
    EXPECT_TRUE(settleUntil([&] { return note->tags() == VDTagSet{"a", "theirs"}; }, 20));
    EXPECT_EQ(note->storeId(), id);
    EXPECT_EQ(note->annotation(), "changed here");
    EXPECT_EQ(store->notes().get().size(), 1u);
}

// A creation reaches the service but its answer is lost, and while the service refuses the store's next tries (the
// storage full) a refresh lists the note the first try left there: that note is the one being created, not a second
// one, and stays one note once the try commits.
TEST_F(SyncEngineTest, ARefreshBeforeACreationTriedAgainCommitsDoesNotPullItsLandedCopyAsASecondNote) {
    auto store = open<NamingServiceStore>("N");
    ASSERT_TRUE(store);
    auto note = createWhoseAnswerIsLost(store);
    ASSERT_TRUE(note);
    const std::string landed = model_->notes().begin()->first;

    store->full = true;
    ASSERT_TRUE(settleUntil([&] { return VDNoteStoreTestAccess(store).arePushesPaused(); }, 20));
    store->didChangeNotesWithStoreIds(std::nullopt);
    const int pulls = model_->callCount(ModelCall::Pull);
    ASSERT_TRUE(settleUntil([&] { return model_->callCount(ModelCall::Pull) > pulls; }, 10));
    settle(1);
    EXPECT_EQ(store->notes().get().size(), 1u);
    EXPECT_FALSE(store->noteWithStoreId(landed));

    store->full = false;
    ASSERT_TRUE(settleUntil([&] { return store->fetchedTransactions().empty(); }, 40));
    EXPECT_EQ(note->storeId(), landed);
    EXPECT_EQ(store->notes().get().size(), 1u);
    EXPECT_EQ(rows(store, "SELECT rowId FROM notes").size(), 1u);
}

// A service store that names a created note itself, whose store refreshes that note between the service's answer
// to the creation and its commit, as a refresh run that lists the service meanwhile does: the refresh records the
// note as one new to the store and shows it before the creation's commit gives the created note the same name.
class RefreshingBeforeCreationCommitsStore : public FakeServiceNoteStore {
public:
    using FakeServiceNoteStore::FakeServiceNoteStore;

    bool pushNote(const VDNoteEntry& entry, const VDNotePushPlan& plan, VDNoteDescriptor* descriptor,
                  fnd::Error* error) override {
        if (!FakeServiceNoteStore::pushNote(entry, plan, descriptor, error)) {
            return false;
        }
        if (plan.create && !refreshedCreation) {
            refreshedCreation = descriptor->storeId;
            fnd::Error refreshError;
            EXPECT_TRUE(VDNoteStoreTestAccess(this).refreshNoteWithStoreId(descriptor->storeId, nullptr, nullptr,
                                                                           &refreshError))
                << refreshError.description();
            // The refreshed note reaches memory in a block on the main queue, which the test runs meanwhile: a
            // block queued after it runs once the note is shown.
            auto shown = std::make_shared<fnd::Semaphore>();
            vd_onMainThread([shown] { shown->signal(); });
            EXPECT_TRUE(shown->wait(10));
            EXPECT_TRUE(noteWithStoreId(descriptor->storeId));
        }
        return true;
    }
    std::optional<std::string> refreshedCreation;
};

// The service's answer to a creation arrives, and before the store commits it a refresh pulls the note the creation
// made there as a new one: once committed, the store holds one note under the service's name, not two.
TEST_F(SyncEngineTest, ARefreshBeforeACreationCommitsDoesNotLeaveTheNoteTwice) {
    auto store = open<RefreshingBeforeCreationCommitsStore>("R");
    ASSERT_TRUE(store);
    start(store);
    auto note = create(store, "created here");
    ASSERT_TRUE(note);
    ASSERT_TRUE(settleUntil([&] { return store->fetchedTransactions().empty(); }, 20));
    ASSERT_TRUE(store->refreshedCreation);
    settle(2);

    ASSERT_EQ(model_->notes().size(), 1u);
    EXPECT_EQ(note->storeId(), *store->refreshedCreation);
    const auto shown = store->notes().get();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front()->storeId(), *store->refreshedCreation);
    EXPECT_EQ(shown.front()->annotation(), "created here");
    EXPECT_EQ(rows(store, "SELECT rowId FROM notes").size(), 1u);
}

// ---- Refresh ---------------------------------------------------------------------------------------------------

TEST_F(SyncEngineTest, ReportsWithinABurstMakeOneRefreshRunFiveSecondsAfterTheLast) {
    auto store = open();
    start(store);
    model_->putNote("remote-1", {{VDNoteEntryKeyAnnotation, fnd::Value("from service")},
                                 {VDNoteEntryKeyAnnotationTimestamp, fnd::Value(std::int64_t{5})}});
    const int descriptorCalls = model_->callCount(ModelCall::Descriptors);
    for (int i = 0; i < 10; ++i) {
        store->didChangeNotesWithStoreIds(std::vector<std::string>{"remote-1"});
        clock_->advance(0.4);
        fnd::MainLoop::runUntil([] { return false; }, 0.002);
    }
    clock_->advance(4.5);
    fnd::MainLoop::runUntil([] { return false; }, 0.02);
    EXPECT_EQ(model_->callCount(ModelCall::Descriptors), descriptorCalls);
    clock_->advance(0.2);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return store->noteWithStoreId("remote-1") != nullptr; }, 5.0));
    EXPECT_EQ(model_->callCount(ModelCall::Descriptors), descriptorCalls + 1);
    EXPECT_EQ(store->noteWithStoreId("remote-1")->annotation(), "from service");

    // The same hash again: listed, but not pulled.
    const int pulls = model_->callCount(ModelCall::Pull);
    store->didChangeNotesWithStoreIds(std::nullopt);
    settle(7);
    EXPECT_EQ(model_->callCount(ModelCall::Descriptors), descriptorCalls + 2);
    EXPECT_EQ(model_->callCount(ModelCall::Pull), pulls);
}

TEST_F(SyncEngineTest, FailedNoteRefreshStopsSyncingAndComesFirstLater) {
    auto store = open();
    start(store);
    model_->putNote("r1", {{VDNoteEntryKeyCreationDate, fnd::Value(fnd::Date{1})}});
    model_->putNote("r2", {{VDNoteEntryKeyCreationDate, fnd::Value(fnd::Date{2})}});
    model_->failNext(ModelCall::Pull, VDErrorCodeServiceUnavailable);
    // The refresh run falls due at 5 s; the store's own retry would come about 2 s after its failure.
    settle(5);
    EXPECT_TRUE(waitForStatus(store, VDSyncStatus::Stopped));
    auto pending = store->pendingStoreIds();
    ASSERT_FALSE(pending.empty());
    EXPECT_EQ(pending.front(), "r2"); // newest first
    start(store);
    store->didChangeNotesWithStoreIds(std::nullopt);
    settle(7);
    EXPECT_TRUE(store->noteWithStoreId("r1"));
    EXPECT_TRUE(store->noteWithStoreId("r2"));
}

// A refresh run still waiting in the queue when the store stops is cancelled without running; the changes it was to
// list must still be refreshed after the next start. Likewise for a run whose listing a stop interrupts.
TEST_F(SyncEngineTest, ChangesReportedToARunThatAStopCutsShortAreRefreshedAfterTheNextStart) {
    for (const bool duringListing : {false, true}) {
        SCOPED_TRACE(duringListing ? "stop during the listing" : "stop while the run waits in the queue");
        auto store = open(duringListing ? "B" : "A");
        start(store);
        const std::string first = duringListing ? "b1" : "a1";
        const std::string second = duringListing ? "b2" : "a2";
        // The first note's pull, or the second run's listing, is held, so that a stop finds the second run queued
        // behind it, or running.
        model_->hold(duringListing ? ModelCall::Descriptors : ModelCall::Pull);
        if (duringListing) {
            model_->putNote(second, {{VDNoteEntryKeyAnnotation, fnd::Value("second")}});
            clock_->advance(5.5);
            ASSERT_TRUE(
                fnd::MainLoop::runUntil([&] { return model_->waitingCount(ModelCall::Descriptors) == 1; }, 5.0));
        } else {
            model_->putNote(first, {{VDNoteEntryKeyAnnotation, fnd::Value("first")}});
            clock_->advance(5.5);
            ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return model_->waitingCount(ModelCall::Pull) == 1; }, 5.0));
            model_->putNote(second, {{VDNoteEntryKeyAnnotation, fnd::Value("second")}});
            clock_->advance(5.5);
            fnd::MainLoop::runUntil([] { return false; }, 0.02);
            ASSERT_GE(VDNoteStoreTestAccess(store).refreshQueue()->operationCount(),
                      2u); // the held pull and the second run
        }
        bool stopped = false;
        store->stopSyncingWithCompletionHandler([&] { stopped = true; });
        // The stop cancels every refresh operation, then waits for the one held on the service.
        ASSERT_TRUE(fnd::MainLoop::runUntil(
            [&] {
                auto operations = VDNoteStoreTestAccess(store).refreshQueue()->operations();
                return store->syncStatus().get() == VDSyncStatus::Stopping &&
                       std::all_of(operations.begin(), operations.end(),
                                   [](const auto& operation) { return operation->isCancelled(); });
            },
            5.0));
        model_->release(ModelCall::Pull);
        model_->release(ModelCall::Descriptors);
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return stopped; }, 5.0));
        EXPECT_FALSE(store->noteWithStoreId(second));

        start(store);
        settle(7);
        ASSERT_TRUE(store->noteWithStoreId(second));
        EXPECT_EQ(store->noteWithStoreId(second)->annotation(), "second");
        if (!duringListing) {
            EXPECT_TRUE(store->noteWithStoreId(first));
        }
        stop(store);
    }
}

TEST_F(SyncEngineTest, TwoStoresConvergeThroughTheService) {
    auto a = open("A");
    auto b = open("B");
    start(a);
    start(b);
    auto note = create(a, "shared");
    // The note has its service identifier once it is pushed, so it is read afresh each round.
    ASSERT_TRUE(settleUntil([&] { return !note->storeId().empty() && b->noteWithStoreId(note->storeId()); }, 40));
    auto onB = b->noteWithStoreId(note->storeId());
    EXPECT_EQ(onB->annotation(), "shared");

    // Edits of different fields on both sides merge; the removal on B reaches A.
    clock_->advance(1);
    ASSERT_TRUE(b->setAnnotation(std::string("from B"), onB));
    ASSERT_TRUE(a->setTags(VDTagSet{"x"}, note));
    EXPECT_TRUE(settleUntil(
        [&] { return note->annotation() == "from B" && onB->tags() == VDTagSet{"x"} && note->tags() == VDTagSet{"x"}; },
        40));
    EXPECT_EQ(note->annotation(), "from B");
    EXPECT_EQ(onB->tags(), (VDTagSet{"x"}));
    ASSERT_TRUE(b->removeNote(onB));
    EXPECT_TRUE(settleUntil([&] { return model_->notes().empty() && a->notes().get().empty(); }, 40));
    EXPECT_TRUE(model_->notes().empty());
    EXPECT_TRUE(a->notes().get().empty());
    EXPECT_TRUE(rows(a, "SELECT rowId FROM notes").empty());
}

// Two devices that update one note at the same moment on a service without a precondition both write over the
// version they read: the second write carries that version's values in what it did not change itself. The store
// whose update was written over finds out by the note's writers and pushes its changes again onto what the service
// holds.
TEST_F(SyncEngineTest, AnUpdateMadeOverAnOlderVersionDoesNotTakeBackWhatAStorePushed) {
    struct Case {
        const char* name;
        std::function<void(const std::shared_ptr<FakeServiceNoteStore>&, const VDNotePtr&)> change;
        // The other device's update, made `delta` ms after `change`, over the version from before it.
        std::function<void(VDNoteEntry&, std::int64_t at)> stale;
        std::int64_t delta;
        VDTagSet tags;
        std::string annotation;
        double date;
    };
    auto addY = [](VDNoteEntry& e, std::int64_t at) {
        e[VDNoteEntryKeyTags] = vd_valueFromTags(VDTagSet{"a", "y"});
        e[VDNoteEntryKeyTagsTimestamp] = fnd::Value(at);
    };
    const std::vector<Case> cases = {
        {"other fields",
         [](auto& store, auto& note) {
             ASSERT_TRUE(store->setTags(VDTagSet{"a", "x"}, note));
             ASSERT_TRUE(store->setAnnotation(std::string("mine"), note));
         },
         [](VDNoteEntry& e, std::int64_t at) {
             e[VDNoteEntryKeyCreationDate] = fnd::Value(fnd::Date{2000.0});
             e[VDNoteEntryKeyCreationDateTimestamp] = fnd::Value(at);
         },
         1000, VDTagSet{"a", "x"}, "mine", 2000.0},
        {"the same tags, changed there earlier",
         [](auto& store, auto& note) { ASSERT_TRUE(store->setTags(VDTagSet{}, note)); }, addY, -1, VDTagSet{"y"},
         "text", 1000.0},
        {"the same tags, changed there earlier, on a service that keeps no writers",
         [](auto& store, auto& note) { ASSERT_TRUE(store->setTags(VDTagSet{}, note)); },
         [&](VDNoteEntry& e, std::int64_t at) {
             addY(e, at);
             e.erase(VDNoteEntryKeyWriters);
         },
         -1, VDTagSet{"y"}, "text", 1000.0},
        {"the same tags, changed there later",
         [](auto& store, auto& note) {
             ASSERT_TRUE(store->setTags(VDTagSet{"a", "x"}, note));
         },
         addY, 1000, VDTagSet{"a", "x", "y"}, "text", 1000.0},
    };
    auto a = open("A");
    start(a);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto note = create(a);
        settle(8);
        const std::string id = note->storeId();
        const VDNoteEntry older = *a->serviceNote(id);
        clock_->advance(1);
        const std::int64_t changedAt = VDNoteStore::timestamp();
        c.change(a, note);
        settle(8);

        VDNoteEntry stale = older;
        c.stale(stale, changedAt + c.delta);
        a->putServiceNote(id, stale);
        settle(8);

        const VDNoteEntry held = *a->serviceNote(id);
        EXPECT_EQ(vd_tagsFromValue(held.at(VDNoteEntryKeyTags)), c.tags);
        EXPECT_EQ(held.at(VDNoteEntryKeyAnnotation).stringValue(), c.annotation);
        EXPECT_EQ(held.at(VDNoteEntryKeyCreationDate).getDate()->secondsSinceReferenceDate, c.date);
        EXPECT_EQ(note->tags(), c.tags);
        EXPECT_EQ(note->annotation(), c.annotation);
        EXPECT_EQ(note->creationDate()->secondsSinceReferenceDate, c.date);
        EXPECT_TRUE(a->fetchedTransactions().empty());
    }
}

// A refresh reads the note's reference, pulls its version, then records it; a removal of the note pushed in between
// takes the reference away. The version pulled before the removal must not bring the note back on this store while
// the service and the other stores have let it go.
TEST_F(SyncEngineTest, AVersionPulledBeforeTheNotesRemovalDoesNotBringItBack) {
    auto a = open("A");
    start(a);
    auto note = create(a);
    ASSERT_TRUE(settleUntil([&] { return !note->storeId().empty() && a->serviceNote(note->storeId()); }, 40));
    const std::string id = note->storeId();
    VDNoteStoreTestAccess access(a);
    const std::optional<VDNoteEntry> existing = a->databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        return access.noteEntryForRowId(access.referenceRowIdForNoteWithStoreId(id, db, nullptr), db);
    });
    ASSERT_TRUE(existing);
    VDNoteEntry pulled = *a->serviceNote(id);
    pulled[VDNoteEntryKeyAnnotation] = fnd::Value(std::string("edited elsewhere"));
    pulled[VDNoteEntryKeyAnnotationTimestamp] = fnd::Value(VDNoteStore::timestamp() + 1000);

    ASSERT_TRUE(a->removeNote(note));
    // The removal is pushed and recorded: the service and this store hold nothing of the note any more.
    ASSERT_TRUE(settleUntil(
        [&] { return !a->serviceNote(id) && !a->noteWithStoreId(id) && rows(a, "SELECT rowId FROM notes").empty(); },
        40));
    std::optional<VDNoteEntry> modified;
    fnd::Error error;
    ASSERT_TRUE(access.recordServiceVersionOfNote(id, existing, pulled, false, true, &modified, &error))
        << error.description();
    EXPECT_FALSE(modified);
    EXPECT_FALSE(a->noteWithStoreId(id));
    EXPECT_TRUE(a->notes().get().empty());
    EXPECT_TRUE(rows(a, "SELECT rowId FROM notes").empty());
}

// A refresh pulls a note's version, and before it records it a change made here is pushed and committed. The version
// pulled is older than the one the push committed: recorded over it, it would take the change back on this store,
// while the service keeps it. It is not recorded; the refresh pulls again and finds the pushed version.
TEST_F(SyncEngineTest, AVersionPulledBeforeAPushCommittedDoesNotTakeThePushBack) {
    auto a = open();
    start(a);
    auto note = create(a);
    ASSERT_TRUE(settleUntil([&] { return !note->storeId().empty() && a->fetchedTransactions().empty(); }, 40));
    const std::string id = note->storeId();
    // Another device adds a tag, so that the refresh has a newer version to record.
    VDNoteEntry theirs = *a->serviceNote(id);
    theirs[VDNoteEntryKeyTags] = vd_valueFromTags(VDTagSet{"a", "theirs"});
    theirs[VDNoteEntryKeyTagsTimestamp] = fnd::Value(VDNoteStore::timestamp());
    a->putServiceNote(id, theirs);

    // The refresh waits with the version it pulled until the change below has been pushed and committed.
    fnd::Semaphore pulled;
    fnd::Semaphore pushed;
    std::atomic<bool> first{true};
    std::atomic<bool> refreshed{false};
    fnd::Error error;
    // The refresh runs as an operation of the refresh queue, as the engine runs it; only its own record pauses.
    std::atomic<std::thread::id> refreshing{};
    a->setWillRecordPulledVersion([&] {
        if (std::this_thread::get_id() == refreshing.load() && first.exchange(false)) {
            pulled.signal();
            (void)pushed.wait(20.0);
        }
    });
    std::thread refresh([&] {
        VDNoteStoreTestAccess access(a);
        refreshed = fnd::test::callAsOperation(access.refreshQueue(), [&] {
            refreshing = std::this_thread::get_id();
            return access.refreshNoteWithStoreId(id, nullptr, nullptr, &error);
        });
    });
    const bool paused = pulled.wait(5.0);
    const bool changed = paused && a->setCreationDate(fnd::Date{5036.0}, note);
    const bool pushedAndCommitted = changed && settleUntil([&] { return a->fetchedTransactions().empty(); }, 40);
    pushed.signal();
    refresh.join();
    a->setWillRecordPulledVersion(nullptr);
    ASSERT_TRUE(paused);
    ASSERT_TRUE(changed);
    ASSERT_TRUE(pushedAndCommitted);
    EXPECT_TRUE(refreshed.load()) << error.description();
    settle(1);

    const VDNoteEntry onService = *a->serviceNote(id);
    EXPECT_EQ(onService.at(VDNoteEntryKeyCreationDate).getDate()->secondsSinceReferenceDate, 5036.0);
    EXPECT_EQ(note->creationDate()->secondsSinceReferenceDate, 5036.0);
    EXPECT_EQ(note->tags(), (VDTagSet{"a", "theirs"}));
    const auto reference = rows(a, "SELECT storeHash FROM notes WHERE modified = 0");
    ASSERT_EQ(reference.size(), 1u);
    EXPECT_EQ(static_cast<std::uint64_t>(reference.front().integerForColumn("storeHash")), vd_storeHash(onService));
}

// A change made earlier but pushed later merges onto the newer version without moving the field's time back, so
// the other store does not take it for an overwrite from an older version.
TEST_F(SyncEngineTest, AnOlderChangePushedLaterAddsUpWithTheNewerOne) {
    auto a = open("A");
    auto b = open("B");
    start(a);
    start(b);
    auto note = create(a);
    ASSERT_TRUE(settleUntil([&] { return !note->storeId().empty() && b->noteWithStoreId(note->storeId()); }, 40));
    const std::string id = note->storeId();
    auto onB = b->noteWithStoreId(id);

    stop(b);
    clock_->advance(1);
    ASSERT_TRUE(b->setTags(VDTagSet{"a", "b"}, onB)); // made first, pushed last
    clock_->advance(1);
    ASSERT_TRUE(a->setTags(VDTagSet{"a", "x"}, note));
    ASSERT_TRUE(settleUntil(
        [&] {
            auto held = a->serviceNote(id);
            return held && vd_tagsFromValue(held->at(VDNoteEntryKeyTags)) == VDTagSet{"a", "x"};
        },
        40));
    start(b);
    const VDTagSet all{"a", "b", "x"};
    EXPECT_TRUE(settleUntil([&] { return note->tags() == all && onB->tags() == all; }, 40));

    EXPECT_EQ(vd_tagsFromValue(a->serviceNote(id)->at(VDNoteEntryKeyTags)), all);
    EXPECT_EQ(note->tags(), all);
    EXPECT_EQ(onB->tags(), all);
}

} // namespace
