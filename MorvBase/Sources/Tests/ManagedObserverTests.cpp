/*
 * Checks the tokens that stand for a key-value or notification observation: adding an observer
 * returns a token, and delivery goes on until that token is removed or released. Most key-value
 * tests pass the fixture's recorder() as the block, change a property of the shared note, then
 * compare what recorded() returns. Each recorded call carries its thread, which is how delivery on
 * the changing thread is told apart from delivery through a queue. The log capture set up before
 * each test shows which removals write a line and which stay silent.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EXDebug.h"
#include "EXDebugInternal.h"
#include "EXLogCapture.h"
#include "Foundation/Error.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Semaphore.h"
#include "ManagedObservers.h"

namespace {

constexpr double kObserverTimeout = 5;

// An observed object with two properties exposed by key path.
class Note : public fnd::KeyValueObservable {
public:
    Note() {
        exposeObservable("title", title);
        exposeObservable("pageCount", pageCount);
    }
    fnd::Observable<std::string> title;
    fnd::Observable<int> pageCount;
};

// One callback as the recorder block received it. The thread id is taken inside the block, so it
// names the thread that delivered the change.
struct Call {
    std::string keyPath;
    fnd::Dictionary change;
    std::thread::id thread;
};

class ManagedObserverTest : public ::testing::Test {
protected:
    void SetUp() override {
        EXDebugResetForTesting();
        capture = EXLogCapture::add();
    }
    // Callbacks still waiting in the main loop run here, while the fixture that recorder()
    // captured by its this pointer still exists.
    void TearDown() override {
        fnd::MainLoop::drain();
        EXDebugResetForTesting();
    }

    // The block keeps a bare pointer to the fixture, so it must not run after the test object is
    // gone. Calls may come from another thread, hence the lock around the vector.
    MVManagedKVOObserver::Block recorder() {
        return [this](const std::shared_ptr<fnd::KeyValueObservable>& object, const std::string& keyPath,
                      const fnd::Dictionary& change) {
            EXPECT_EQ(object, note);
            std::lock_guard lock(mutex);
            calls.push_back({keyPath, change, std::this_thread::get_id()});
            delivered.signal();
        };
    }
    // Returns a copy made under the lock, so a test can index the result while another thread
    // appends.
    std::vector<Call> recorded() {
        std::lock_guard lock(mutex);
        return calls;
    }

    std::shared_ptr<EXLogCapture> capture;
    // The tests rely on this being the reference that keeps the note alive: resetting it has to
    // destroy the object even while a token still observes it.
    std::shared_ptr<Note> note = std::make_shared<Note>();
    std::mutex mutex;
    std::vector<Call> calls;
    fnd::Semaphore delivered;
};

} // namespace

TEST_F(ManagedObserverTest, ChangesArriveUntilTheTokenIsReleased) {
    auto token = ex_addManagedKeyValueObserverForKeyPath(note, "title", {}, nullptr, recorder());
    EXPECT_EQ(token->keyPath(), "title");
    EXPECT_EQ(token->observedObject(), note);
    EXPECT_EQ(ex_managedKeyValueObservers(*note), std::vector<MVManagedKVOObserverPtr>{token});
    note->title.set("Groceries");
    note->pageCount.set(3);
    ASSERT_EQ(recorded().size(), 1u);
    EXPECT_EQ(recorded()[0].keyPath, "title");
    // Old and new value are both present although the options are left at their defaults. The
    // pageCount change above added no call, because the token covers title alone.
    EXPECT_EQ(recorded()[0].change, (fnd::Dictionary{{"kind", 1}, {"new", "Groceries"}, {"old", ""}}));
    // No queue: on the changing thread, before set() returns.
    EXPECT_EQ(recorded()[0].thread, std::this_thread::get_id());

    // The local pointer is the owner that counts. If the object's own list kept the token alive,
    // the next set() would add a second call.
    token.reset();
    note->title.set("Errands");
    EXPECT_EQ(recorded().size(), 1u);
    EXPECT_TRUE(ex_managedKeyValueObservers(*note).empty());
}

TEST_F(ManagedObserverTest, ExplicitRemovalEndsOnceAndRemoveAllEndsEveryToken) {
    auto a = ex_addManagedKeyValueObserverForKeyPath(note, "title", {.initial = true}, nullptr, recorder());
    auto b = ex_addManagedKeyValueObserverForKeyPath(note, "pageCount", {}, nullptr, recorder());
    // The one call comes from a, whose initial option delivers the current title during the add
    // itself; b was added without it and stays silent.
    ASSERT_EQ(recorded().size(), 1u);
    EXPECT_TRUE(recorded()[0].change.at("new") == fnd::Value(""));

    // Removal ends the observation but leaves the token usable: it then reports no key path and no
    // object. Removing it again, or passing null, does nothing and leaves b registered.
    ex_removeManagedKeyValueObserver(*note, a.get());
    EXPECT_EQ(a->keyPath(), std::nullopt);
    EXPECT_EQ(a->observedObject(), nullptr);
    a->removeObserver();
    ex_removeManagedKeyValueObserver(*note, nullptr);
    EXPECT_EQ(ex_managedKeyValueObservers(*note), std::vector<MVManagedKVOObserverPtr>{b});

    // Both properties change after this, yet the count stays at 1, the initial call from a.
    ex_removeAllManagedKeyValueObservers(*note);
    note->title.set("x");
    note->pageCount.set(1);
    EXPECT_EQ(recorded().size(), 1u);
    EXPECT_EQ(b->keyPath(), std::nullopt);
    EXPECT_TRUE(capture->lines().empty());
}

TEST_F(ManagedObserverTest, AnInitialValueBlockMayAddAndRemoveObserversOfTheSameObject) {
    // The initial value is delivered while the adding call holds the lock of the object's class, which the block's
    // own additions and removals take again on the same thread.
    auto earlier = ex_addManagedKeyValueObserverForKeyPath(note, "pageCount", {}, nullptr, recorder());
    // Declared ahead of the block that fills it. That block first runs inside the add below,
    // before outer has been assigned, so it must not use outer.
    MVManagedKVOObserverPtr inner;
    auto outer = ex_addManagedKeyValueObserverForKeyPath(
        note, "title", {.initial = true}, nullptr,
        [&](const std::shared_ptr<fnd::KeyValueObservable>&, const std::string&, const fnd::Dictionary&) {
            ex_removeManagedKeyValueObserver(*note, earlier.get());
            inner = ex_addManagedKeyValueObserverForKeyPath(note, "pageCount", {}, nullptr, recorder());
        });
    ASSERT_TRUE(inner);
    EXPECT_EQ(earlier->keyPath(), std::nullopt);
    // outer comes first although its add returned last: it was already registered when its initial
    // value was delivered, and inner was added from within that delivery.
    EXPECT_EQ(ex_managedKeyValueObservers(*note), (std::vector<MVManagedKVOObserverPtr>{outer, inner}));
    note->pageCount.set(2);
    // A single call shows that the swap worked: with earlier still active there would be two, with
    // inner missing there would be none.
    ASSERT_EQ(recorded().size(), 1u);
    EXPECT_EQ(recorded()[0].keyPath, "pageCount");
}

TEST_F(ManagedObserverTest, KeyPathThatCannotBeObservedIsRefused) {
    struct Case {
        const char* keyPath;
        const char* reason;
    } cases[] = {
        {"", "keyPath == ((void *)0) || keyPath.length == 0"},
        {"author", "no observable property at key path author"},
    };
    // The exception is caught per case, so a failed expectation for one key path does not keep the
    // next from being tried.
    for (const auto& c : cases) {
        try {
            (void)ex_addManagedKeyValueObserverForKeyPath(note, c.keyPath, {}, nullptr, recorder());
            ADD_FAILURE() << "no exception for '" << c.keyPath << "'";
        } catch (const fnd::Exception& e) {
            EXPECT_EQ(e.name(), fnd::kInvalidArgumentException);
            EXPECT_EQ(e.reason(), c.reason);
        }
    }
    // A refused add must leave nothing behind in the object's list.
    EXPECT_TRUE(ex_managedKeyValueObservers(*note).empty());
}

TEST_F(ManagedObserverTest, MainQueueTokenGetsBackgroundChangesOnTheMainThread) {
    fnd::MainLoop::drain();
    auto token =
        ex_addManagedKeyValueObserverForKeyPath(note, "pageCount", {}, fnd::OperationQueue::main(), recorder());
    // Joining first means set() has returned on the other thread. The callback is then waiting for
    // the main loop, which has not run yet, so nothing is recorded until runUntil() below.
    std::thread([&] { note->pageCount.set(7); }).join();
    EXPECT_TRUE(recorded().empty());
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return !recorded().empty(); }, kObserverTimeout));
    EXPECT_EQ(recorded()[0].thread, std::this_thread::get_id());
    EXPECT_EQ(recorded()[0].change.at("new"), fnd::Value(7));
    // On the main thread already: at once.
    note->pageCount.set(8);
    EXPECT_EQ(recorded().size(), 2u);
}

TEST_F(ManagedObserverTest, CallbackQueuedForATokenThatEndsBeforeItRunsIsDropped) {
    auto queue = fnd::OperationQueue::create();
    // The suspended queue holds the callback back, which gives the test time to release the token
    // between queueing and running.
    queue->setSuspended(true);
    auto token = ex_addManagedKeyValueObserverForKeyPath(note, "title", {}, queue, recorder());
    note->title.set("queued");
    EXPECT_EQ(queue->operationCount(), 1u);
    token.reset();
    queue->setSuspended(false);
    // The queued operation still runs to its end, but finds its token gone and does not call the
    // block.
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(kObserverTimeout));
    EXPECT_TRUE(recorded().empty());
}

TEST_F(ManagedObserverTest, TokenOutlivingItsObjectWarnsOnceWhenReleased) {
    auto token = ex_addManagedKeyValueObserverForKeyPath(note, "title", {}, nullptr, recorder());
    EXPECT_EQ(token->description(),
              ex_format("<MVManagedKVOObserver 0x%lx observing: 0x%lx keypath: \"title\">",
                        reinterpret_cast<unsigned long>(token.get()), reinterpret_cast<unsigned long>(note.get())));
    // Destroying the object logs nothing by itself. The warning is written when the token is ended
    // afterwards, and ending it a second time through reset() adds no further line.
    note.reset();
    EXPECT_TRUE(capture->lines().empty());
    token->removeObserver();
    token.reset();
    EXPECT_EQ(capture->lines(),
              std::vector<std::string>{"Observed object has been released before observer (keyPath: title)"});
}

TEST_F(ManagedObserverTest, NotificationTokenDeliversUntilRemovedAndUnregistersOnce) {
    // Raised for this test because the removal lines compared at the end are wanted in the
    // capture.
    EXDebugLogLevel = EXDebugFlagError | EXDebugFlagWarning | EXDebugFlagInfo | EXDebugFlagVerbose;
    fnd::NotificationCenter center;
    std::vector<std::string> received;
    // The block refers to received, and the token to center. Both are declared earlier, so they
    // are destroyed after the token.
    auto token = ex_addManagedObserverForName(center, "itemDidChange", nullptr, nullptr,
                                              [&](const fnd::Notification& n) { received.push_back(n.name); });
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->notificationCenter(), &center);
    center.post("itemDidChange");
    center.post("other");
    EXPECT_EQ(received, std::vector<std::string>{"itemDidChange"});

    ex_removeManagedObserver(center, *token);
    center.post("itemDidChange");
    token->removeObserver();
    EXPECT_EQ(received.size(), 1u);
    EXPECT_EQ(token->notificationCenter(), nullptr);
    // The second line has (null) for the name because the first removal had already cleared it.
    // Removing again is logged, but changes nothing else.
    EXPECT_EQ(capture->lines(), (std::vector<std::string>{"Removing observer (itemDidChange) [DBG]",
                                                          "Removing observer ((null)) [DBG]"}));
}

TEST_F(ManagedObserverTest, NotificationTokenWithAQueueDeliversThroughIt) {
    fnd::NotificationCenter center;
    auto queue = fnd::OperationQueue::create();
    fnd::Semaphore received;
    // Written on the queue's thread and read here. The block stores it before signalling, so after
    // the wait it holds the block's answer.
    std::atomic<bool> onQueue{false};
    auto token = ex_addManagedObserverForName(center, "", nullptr, queue, [&](const fnd::Notification&) {
        onQueue = fnd::OperationQueue::current() == queue;
        received.signal();
    });
    center.post("anything");
    ASSERT_TRUE(received.wait(kObserverTimeout));
    EXPECT_TRUE(onQueue);
}
