#include "SyncStorm.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "EXDebug.h"
#include "Foundation/Clock.h"
#include "Foundation/HandOffHook.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/Tests/CallOnQueue.h"
#include "LogFramework.h"
#include "NoteStoreConstants.h"
#include "VDNoteStoreTestAccess.h"
#include "VDRetryBackoff.h"
#include "VDSyncTrace.h"

namespace {

namespace fs = std::filesystem;

// A folder for the stores' databases and files. A memory file system, where there is one, spares the storm the
// disk's synchronous writes, which would otherwise take most of its time.
fs::path stormFolder(unsigned seed) {
    std::error_code ec;
    fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    return base / ("syncstorm-" + std::to_string(::getpid()) + "-" + std::to_string(seed));
}

struct Storm {
    fs::path root;
    std::shared_ptr<fnd::ManualClock> clock;
    std::unique_ptr<SyncStormService> service;
    std::vector<std::shared_ptr<VDNoteStore>> stores;
    double idleTimeout = 5.0;
    double clockStepWhileBusy = 0;

    // A store is busy while its queues hold work, while it starts or stops, and while the service says it waits
    // for an answer: a store waits for the service on the shared clock, so a clock that moved on while the answer
    // was on its way would fail the store for a timeout that never happened, or end the settling before it heard.
    bool idle() const {
        if (service && service->busy(stores)) {
            return false;
        }
        for (const auto& store : stores) {
            VDNoteStoreTestAccess access(store);
            const VDSyncStatus status = store->syncStatus().get();
            const auto& transactions = access.transactionQueue();
            if (status == VDSyncStatus::Starting || status == VDSyncStatus::Stopping ||
                (transactions->operationCount() > 0 && !transactions->isSuspended()) ||
                access.refreshQueue()->operationCount() > 0 || aboutToPush(store)) {
                return false;
            }
        }
        return true;
    }
    // A store whose retry has fallen due is about to start or push (one that has just failed, to stop first, which
    // then schedules its restart), and a running store hands its pending changes to its transaction queue from its own
    // queues (right after it started, after a change): until they are there it is about to push, though its queue is
    // still empty. A third client's edit made then could land between the store's check of the note and its write, and
    // be written over, since a service that takes an update whatever it holds cannot refuse the later write.
    static bool aboutToPush(const std::shared_ptr<VDNoteStore>& store) {
        VDNoteStoreTestAccess access(store);
        return access.isSyncRetryUnderWay() ||
               (store->syncStatus().get() == VDSyncStatus::Started && !access.arePushesPaused() &&
                !access.isSyncRetryPending() && access.transactionQueue()->operationCount() == 0 &&
                !store->fetchedTransactions().empty());
    }
    // Moves the clock on and lets the work that falls due run: the clock's scheduler hands due blocks to their
    // queues on its own thread, so the loop gives it a moment before it waits for the stores' queues to empty.
    // Moves the clock on, and tells the service, whose emulator may keep time by it.
    void advance(double seconds) {
        clock->advance(seconds);
        if (service) {
            service->clockMoved(clock->now());
        }
    }
    void tick(double seconds) {
        advance(seconds);
        fnd::MainLoop::runUntil([] { return false; }, 0.0003);
        if (clockStepWhileBusy > 0) {
            // Work that pauses on the clock (a retry after a rate limit) goes on only when the clock moves.
            for (double waited = 0; waited < idleTimeout && !idle(); waited += 0.25) {
                if (!fnd::MainLoop::runUntil([&] { return idle(); }, 0.25)) {
                    advance(clockStepWhileBusy);
                }
            }
        } else {
            fnd::MainLoop::runUntil([&] { return idle(); }, idleTimeout);
        }
        fnd::MainLoop::drain();
    }
    // A start or stop waits for the service calls in flight, which take long on a loaded machine. The flag is
    // shared with the completion so that a completion arriving after a failed wait writes nothing freed.
    static constexpr double kStartStopWait = 60.0;
    // Time goes on while a start or stop is waited for, as it does in use: the clock moves with the real time
    // waited, so that what the start or stop waits for and what waits on the clock (a call tried again after a
    // rate limit, a token refresh after a pause) goes on. At that pace a store's own time limits run out no sooner
    // than they would in use.
    bool waitForTransition(const std::atomic<bool>& done) {
        constexpr double kSlice = 0.25;
        for (double waited = 0; waited < kStartStopWait; waited += kSlice) {
            if (fnd::MainLoop::runUntil([&] { return done.load(); }, kSlice)) {
                return true;
            }
            advance(kSlice);
        }
        return done.load();
    }
    void start(const std::shared_ptr<VDNoteStore>& store) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        store->startSyncingWithCompletionHandler([done](bool, const std::optional<fnd::Error>&) { *done = true; });
        ASSERT_TRUE(waitForTransition(*done));
    }
    // A note's picture or thumbnail as the store gives it (nullopt when it gives none): read at once from its files
    // or caches, else through the service, waited for on the main loop.
    static std::optional<fnd::Data> resourceData(const std::shared_ptr<VDNoteStore>& store, const VDNotePtr& note,
                                                 bool thumbnail) {
        struct Answer {
            std::atomic<bool> done{false};
            std::optional<fnd::Data> data;
        };
        auto answer = std::make_shared<Answer>();
        auto handler = [answer](const std::optional<fnd::Data>& data, const std::optional<fnd::Error>&) {
            answer->data = data;
            answer->done = true;
        };
        if (thumbnail) {
            (void)store->retrieveThumbnailDataForNote(note, handler);
        } else {
            (void)store->retrieveImageDataForNote(note, handler);
        }
        EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return answer->done.load(); }, 30))
            << (thumbnail ? "thumbnail" : "image") << " of " << note->storeId() << " never came";
        return answer->done ? answer->data : std::nullopt;
    }
    // A store that runs with nothing waiting: no retry, no paused pushes, no change left to push.
    // A store that a revocation of the account's access stopped for good: stopped, no retry, the revocation its last
    // error.
    static bool stoppedByRevocation(const std::shared_ptr<VDNoteStore>& store) {
        const auto error = store->lastSyncError().get();
        return store->syncStatus().get() == VDSyncStatus::Stopped &&
               !VDNoteStoreTestAccess(store).isSyncRetryPending() && error && VDRetryBackoff::isRevocation(*error);
    }
    static bool recovered(const std::shared_ptr<VDNoteStore>& store) {
        return store->syncStatus().get() == VDSyncStatus::Started &&
               !VDNoteStoreTestAccess(store).isSyncRetryPending() && !VDNoteStoreTestAccess(store).arePushesPaused() &&
               store->fetchedTransactions().empty();
    }
    bool recovered() const {
        return idle() && std::all_of(stores.begin(), stores.end(), [](const auto& store) { return recovered(store); });
    }
    void stop(const std::shared_ptr<VDNoteStore>& store) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        store->stopSyncingWithCompletionHandler([done] { *done = true; });
        ASSERT_TRUE(waitForTransition(*done));
    }
};

// The expected state of one note, keyed by the identifier that its info carries under "id".
struct Expected {
    std::string annotation;
    std::string infoText;
    VDTagSet tags;
    fnd::Data image;
    std::int64_t imageTimestamp = 0;
    fnd::Data thumbnail;
    std::vector<double> dates; // every creation date it was given, the last one last
    std::set<int> dateWriters; // the stores that changed it
    bool removed = false;
};

// One note's fields as the comparison shows them.
std::string describe(const std::optional<std::string>& annotation, const std::optional<fnd::Dictionary>& info,
                     const VDTagSet& tags, double date, std::int64_t imageTimestamp) {
    std::ostringstream out;
    std::string infoText;
    if (info) {
        auto v = info->find("v");
        infoText = v == info->end() ? "?" : v->second.stringValue();
    }
    out << "annotation=" << annotation.value_or("") << " info=" << infoText << " tags=";
    for (const auto& tag : tags) {
        out << tag << ",";
    }
    out << " date=" << date << " imageTimestamp=" << imageTimestamp;
    return out.str();
}

int noteIdOfInfo(const std::optional<fnd::Dictionary>& info) {
    if (!info) {
        return -1;
    }
    auto id = info->find("id");
    return id == info->end() ? -1 : static_cast<int>(id->second.integerValue());
}

fnd::Dictionary infoWith(int id, const std::string& text) {
    return {{"id", fnd::Value(static_cast<std::int64_t>(id))}, {"v", fnd::Value(text)}};
}

std::optional<fnd::Dictionary> entryInfo(const VDNoteEntry& entry) {
    auto it = entry.find(VDNoteEntryKeyInfo);
    if (it == entry.end() || !it->second.getDictionary()) {
        return std::nullopt;
    }
    return *it->second.getDictionary();
}

// VINDEL_STORM_LOG prints the stores' log (with its verbose lines) on the console, to follow a failing seed.
void printLogIfAsked() {
    if (std::getenv("VINDEL_STORM_LOG")) {
        logfw::Log::addLogger(logfw::ConsoleLogger::shared());
        EXDebugLogLevel = EXDebugLogLevel.load() | EXDebugFlagVerbose;
    }
}

// The longest pause, in microseconds, that the perturbing scheduler makes at a hand-off.
std::atomic<int> gLongestPerturbingPause{0};

// At a hand-off of a block between threads: nothing half of the time, else a yield of the thread, and now and then a
// pause of up to the longest pause, so that the threads meet in orders that the usual timing hides.
void perturbHandOff() {
    thread_local std::minstd_rand random(static_cast<unsigned>(std::random_device{}()));
    const unsigned roll = random() % 16;
    if (roll < 8) {
        return;
    }
    if (roll < 14) {
        std::this_thread::yield();
        return;
    }
    const int longest = gLongestPerturbingPause.load(std::memory_order_relaxed);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % static_cast<unsigned>(longest + 1)));
}

// VINDEL_STORM_PERTURB stirs the timing of every hand-off between the threads (the queues of the stores, their
// engines and services, the main queue) while storms run: short random pauses and yields, to bring out races between
// them. Its value is the longest pause in microseconds (any value that is not a number greater than 0: 500).
void perturbIfAsked() {
    const char* asked = std::getenv("VINDEL_STORM_PERTURB");
    if (!asked || !*asked) {
        return;
    }
    const int longest = std::atoi(asked);
    gLongestPerturbingPause = longest > 0 ? longest : 500;
    fnd::setDispatchHandOffHook(&perturbHandOff);
}

// The storm's report of a failed seed: what the engines did (VDSyncTrace) and what the storm did, line by line, in
// order, so that the notes that ended wrong can be followed through every pull, merge and push of either store.
class StormTrace {
public:
    explicit StormTrace(std::shared_ptr<fnd::ManualClock> clock) : state_(std::make_shared<State>()) {
        state_->clock = std::move(clock);
        state_->start = state_->clock->now();
        // The sink holds the lines, not the trace: an engine's step may still be on its way when the trace goes.
        // A step about no one note (a store's start or stop, a refresh run) is shown with every note's.
        vd_syncTrace::setSink([state = state_](const VDSyncTraceEvent& event) {
            state->add(event.store + " " + event.step, event.storeId,
                       event.entry             ? noteIdOfInfo(entryInfo(*event.entry))
                       : event.storeId.empty() ? kEveryNote
                                               : -1,
                       (event.entry ? describeEntry(*event.entry) + " " : std::string()) + event.detail);
        });
    }
    ~StormTrace() { vd_syncTrace::setSink(nullptr); }
    StormTrace(const StormTrace&) = delete;
    StormTrace& operator=(const StormTrace&) = delete;

    // A line about one note (noteId -1 when the line does not tell it: the note's identifiers on the stores and the
    // service then relate it), or about the whole storm (kEveryNote).
    static constexpr int kEveryNote = -2;
    void add(const std::string& who, const std::string& storeId, int noteId, const std::string& text) {
        state_->add(who, storeId, noteId, text);
    }

    // Prints every line about the notes, and the storm's own lines, oldest first.
    void print(const std::set<int>& noteIds) const {
        std::lock_guard lock(state_->mutex);
        const auto& lines = state_->lines;
        // The identifiers a note went by, on either store and on the service.
        std::set<std::string> storeIds;
        for (const auto& line : lines) {
            if (noteIds.count(line.noteId) && !line.storeId.empty()) {
                storeIds.insert(line.storeId);
            }
        }
        for (const auto& line : lines) {
            if (line.noteId == kEveryNote || noteIds.count(line.noteId) || storeIds.count(line.storeId)) {
                std::fprintf(stderr, "trace %7.2f %s %s %s\n", line.time, line.who.c_str(), line.storeId.c_str(),
                             line.text.c_str());
            }
        }
    }

    static std::string describeEntry(const VDNoteEntry& entry) {
        std::ostringstream out;
        const int id = noteIdOfInfo(entryInfo(entry));
        out << "[note " << id;
        auto field = [&](const char* key) -> const fnd::Value* {
            auto it = entry.find(key);
            return it == entry.end() ? nullptr : &it->second;
        };
        if (const auto* hash = field(VDNoteEntryKeyStoreHash)) {
            out << " hash " << hash->integerValue();
        }
        if (const auto* deleted = field(VDNoteEntryKeyDeleted); deleted && deleted->boolValue()) {
            out << " deleted";
        }
        if (const auto* annotation = field(VDNoteEntryKeyAnnotation)) {
            out << " annotation " << annotation->stringValue();
        }
        if (auto info = entryInfo(entry); info && info->count("v")) {
            out << " info " << info->at("v").stringValue();
        }
        if (const auto* tags = field(VDNoteEntryKeyTags)) {
            out << " tags " << VDNote::tagStringFromTags(vd_tagsFromValue(*tags));
        }
        if (const auto* tagsTime = field(VDNoteEntryKeyTagsTimestamp)) {
            out << "@" << tagsTime->integerValue();
        }
        if (const auto* image = field(VDNoteEntryKeyImageTimestamp)) {
            out << " image@" << image->integerValue();
        }
        if (const auto* writers = field(VDNoteEntryKeyWriters)) {
            out << " writers " << writers->description();
        }
        out << "]";
        return out.str();
    }

private:
    struct Line {
        double time;
        std::string who;
        std::string storeId;
        int noteId;
        std::string text;
    };
    struct State {
        std::shared_ptr<fnd::ManualClock> clock;
        double start = 0;
        std::mutex mutex;
        std::vector<Line> lines;

        void add(const std::string& who, const std::string& storeId, int noteId, const std::string& text) {
            const double time = clock->now() - start;
            std::lock_guard lock(mutex);
            lines.push_back({time, who, storeId, noteId, text});
        }
    };
    std::shared_ptr<State> state_;
};

} // namespace

namespace {

// Stops the stores and removes what the storm made.
void endStorm(Storm& storm) {
    for (auto& store : storm.stores) {
        storm.stop(store);
    }
    storm.stores.clear();
    storm.service.reset();
    storm.clock->advance(10);
    fnd::MainLoop::runUntil([] { return false; }, 0.005);
    fnd::Clock::setShared(nullptr);
    fnd::MainLoop::drain();
    fnd::Sandbox::setRoot({});
    removeStormFolder(storm.root);
}

} // namespace

void runSyncStorm(const std::function<std::unique_ptr<SyncStormService>()>& makeService, unsigned seed,
                  const SyncStormOptions& options) {
    const int steps = options.steps;
    SCOPED_TRACE("storm seed " + std::to_string(seed) + " (replay with VINDEL_STORM_SEED=" + std::to_string(seed) +
                 ")");
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

    Storm storm;
    storm.root = stormFolder(seed);
    removeStormFolder(storm.root);
    fnd::Sandbox::setRoot(storm.root);
    storm.clock = std::make_shared<fnd::ManualClock>(fnd::Date{700000000.0});
    fnd::Clock::setShared(storm.clock);
    StormTrace trace(storm.clock);
    storm.idleTimeout = options.idleTimeout;
    storm.clockStepWhileBusy = options.clockStepWhileBusy;
    storm.service = makeService();
    ASSERT_TRUE(storm.service);
    for (int device = 0; device < 2; ++device) {
        fnd::Error error;
        auto url = fnd::Sandbox::path(fnd::Sandbox::Folder::Documents) / "Note Stores" /
                   (std::string(1, char('A' + device)) + ".notestore");
        auto store = storm.service->openStore(device, url, &error);
        ASSERT_TRUE(store) << error.description();
        store->setNotificationCenter(std::make_shared<fnd::NotificationCenter>());
        storm.stores.push_back(store);
        storm.start(store);
    }

    // The account's faults, from a random sequence of their own (so that the service's faults of a seed stay what they
    // were): its storage full, its access revoked.
    std::mt19937 accountRandom(seed ^ 0x5bd1e995u);
    bool storageFull = false;
    bool revoked = false;
    // Once the user has signed in again, a store that a revocation stopped (one whose request made with the old
    // credentials failed only after the sign-in) is started, as the sign-in starts it in use.
    auto startStoresStoppedByRevocation = [&] {
        for (const auto& store : storm.stores) {
            if (!revoked && Storm::stoppedByRevocation(store)) {
                trace.add("storm", "", StormTrace::kEveryNote,
                          store->storeURL().filename().string() + " started again");
                storm.start(store);
            }
        }
    };
    // As in use, the account's stores are switched off when its access is revoked, and on again when the user signs
    // in: each starts afresh with the new credentials (a store that had not met the revocation yet would otherwise
    // meet it later, with a request it makes with the old ones).
    auto signInAgain = [&] {
        storm.service->signInAgain(storm.stores);
        revoked = false;
        for (const auto& store : storm.stores) {
            if (store->syncStatus().get() != VDSyncStatus::Stopped) {
                storm.stop(store);
            }
            storm.start(store);
        }
    };
    auto accountFault = [&]() -> std::string {
        auto draw = [&](unsigned n) { return accountRandom() % n == 0; };
        std::string what;
        if (storageFull ? draw(3) : draw(8)) {
            if (storm.service->setStorageFull(!storageFull)) {
                storageFull = !storageFull;
                what += storageFull ? ", the storage full" : ", the storage has room again";
            }
        }
        if (revoked ? draw(3) : draw(10)) {
            if (revoked) {
                signInAgain();
                what += ", the user signed in again";
            } else if (storm.service->revokeAccess()) {
                revoked = true;
                what += ", the access revoked";
            }
        }
        return what;
    };

    std::map<int, Expected> expected;
    int created = 0;
    auto expectedOf = [&](const VDNotePtr& note) -> Expected* {
        auto it = expected.find(noteIdOfInfo(note->info()));
        return it == expected.end() ? nullptr : &it->second;
    };
    // A fault the service could not get over itself (its emulator did not come back) fails the test on the spot: the
    // storm stops there and compares nothing, since what the stores hold then tells nothing of their syncing.
    int step = 0;
    for (; step < steps && !::testing::Test::HasFatalFailure(); ++step) {
        const int which = pick(2);
        auto& store = storm.stores[which];
        auto live = store->notes().get();
        const int action = pick(14);
        const std::string text = std::to_string(step);
        VDNotePtr note = live.empty() ? nullptr : live[pick(static_cast<int>(live.size()))];
        Expected* e = note ? expectedOf(note) : nullptr;
        // What the step did, for the trace: on which note, by which identifier.
        static const char* const kActions[] = {
            "creates",          "creates",       "creates",        "sets the annotation", "sets the info",
            "changes the tags", "sets the date", "sets the image", "removes the note"};
        std::string did = std::string(1, char('A' + which)) + " " +
                          (action < static_cast<int>(std::size(kActions)) ? kActions[action] : "") + " (step " + text +
                          ")";
        int stepNote = note ? noteIdOfInfo(note->info()) : -1;
        std::string stepStoreId = note ? note->storeId() : std::string();
        if (action <= 2 || !note) {
            const int id = created++;
            did = std::string(1, char('A' + which)) + " creates";
            stepNote = id;
            stepStoreId.clear();
            fnd::Data image = {static_cast<std::uint8_t>(id), 1};
            const fnd::Data thumbnail = {2};
            auto made = store->createNoteWithImageData(image, thumbnail, VDTagSet{"c" + text}, "c" + text,
                                                       fnd::Date{1000.0 + id});
            if (made) {
                stepStoreId = made->storeId();
            }
            if (made && store->setInfo(infoWith(id, "c" + text), made)) {
                Expected& e = expected[id];
                e.annotation = e.infoText = "c" + text;
                e.tags = {"c" + text};
                e.image = image;
                e.imageTimestamp = made->imageTimestamp();
                e.thumbnail = thumbnail;
                e.dates = {1000.0 + id};
            }
        } else if (!e) {
            // A note whose info has not arrived yet: nothing to follow it by.
        } else if (action == 3) {
            if (store->setAnnotation("a" + text, note)) {
                e->annotation = "a" + text;
            }
        } else if (action == 4) {
            if (store->setInfo(infoWith(noteIdOfInfo(note->info()), "i" + text), note)) {
                e->infoText = "i" + text;
            }
        } else if (action == 5) {
            // Adds a tag of its own or removes one the note has, so that additions and removals add up.
            VDTagSet tags = note->tags().value_or(VDTagSet{});
            if (!tags.empty() && pick(2) == 0) {
                std::string gone = *std::next(tags.begin(), pick(static_cast<int>(tags.size())));
                tags.erase(gone);
                const bool ok = store->setTags(tags, note);
                if (ok) {
                    e->tags.erase(gone);
                }
            } else {
                tags.insert("t" + text);
                if (store->setTags(tags, note)) {
                    e->tags.insert("t" + text);
                }
            }
        } else if (action == 6) {
            const double date = 5000.0 + step;
            if (store->setCreationDate(fnd::Date{date}, note)) {
                e->dates.push_back(date);
                e->dateWriters.insert(which);
            }
        } else if (action == 7) {
            fnd::Data image = {static_cast<std::uint8_t>(step), 7};
            const fnd::Data thumbnail = {8, static_cast<std::uint8_t>(step)};
            if (store->setImageData(image, thumbnail, note)) {
                e->image = image;
                e->thumbnail = thumbnail;
                e->imageTimestamp = note->imageTimestamp();
            }
        } else if (action == 8) {
            if (store->removeNote(note)) {
                e->removed = true;
            }
        } else if (action == 9) {
            // An edit or a removal made on the service by a third device.
            auto notes = storm.service->notes();
            if (!notes.empty()) {
                auto it = std::next(notes.begin(), pick(static_cast<int>(notes.size())));
                VDNoteEntry entry = it->second.entry;
                const int id = noteIdOfInfo(entryInfo(entry));
                stepNote = id;
                stepStoreId = it->first;
                did = "third client over hash " + std::to_string(static_cast<std::int64_t>(it->second.hash)) + ":";
                auto found = expected.find(id);
                if (found != expected.end()) {
                    Expected& target = found->second;
                    const std::int64_t t = VDNoteStore::timestamp();
                    // The edit is written only over the version it was made from, as the third device's would be
                    // (a push landing in between makes it refused); only a written edit is expected to last.
                    std::function<void()> expect;
                    // Whether the service's version of the note carries the edit.
                    std::function<bool(const VDNoteEntry&)> carries;
                    const std::string mark = "s" + text;
                    switch (pick(4)) {
                    case 0:
                        entry[VDNoteEntryKeyAnnotation] = fnd::Value("s" + text);
                        entry[VDNoteEntryKeyAnnotationTimestamp] = fnd::Value(t);
                        expect = [&target, text] {
                            target.annotation = target.removed ? target.annotation : "s" + text;
                        };
                        carries = [mark](const VDNoteEntry& held) {
                            auto annotation = held.find(VDNoteEntryKeyAnnotation);
                            return annotation != held.end() && annotation->second.stringValue() == mark;
                        };
                        break;
                    case 1:
                        entry[VDNoteEntryKeyInfo] = fnd::Value(infoWith(id, "s" + text));
                        entry[VDNoteEntryKeyInfoTimestamp] = fnd::Value(t);
                        expect = [&target, text] { target.infoText = target.removed ? target.infoText : "s" + text; };
                        carries = [mark](const VDNoteEntry& held) {
                            auto info = entryInfo(held);
                            return info && info->count("v") && info->at("v").stringValue() == mark;
                        };
                        break;
                    case 2: {
                        auto tags = entry.count(VDNoteEntryKeyTags) ? vd_tagsFromValue(entry.at(VDNoteEntryKeyTags))
                                                                    : VDTagSet{};
                        tags.insert("s" + text);
                        entry[VDNoteEntryKeyTags] = vd_valueFromTags(tags);
                        entry[VDNoteEntryKeyTagsTimestamp] = fnd::Value(t);
                        expect = [&target, text] { target.tags.insert("s" + text); };
                        carries = [mark](const VDNoteEntry& held) {
                            return held.count(VDNoteEntryKeyTags) &&
                                   vd_tagsFromValue(held.at(VDNoteEntryKeyTags)).count(mark);
                        };
                        break;
                    }
                    default:
                        storm.service->removeNote(it->first);
                        target.removed = true;
                        did += " removes the note";
                        break;
                    }
                    if (expect) {
                        bool written = storm.service->putNoteIfUnchanged(it->first, entry, it->second.hash);
                        if (!written) {
                            // A write whose answer was lost on the way back (a fault of the service) may have been
                            // applied all the same: what the service holds now tells.
                            auto held = storm.service->notes();
                            auto found = held.find(it->first);
                            written = found != held.end() && carries(found->second.entry);
                        }
                        if (written) {
                            expect();
                        }
                        did += " writes " + StormTrace::describeEntry(entry) + (written ? "" : ": refused");
                    }
                }
            }
        } else if (action <= 11 || options.selfRecovery) {
            storm.service->injectFault(random);
            did = "fault" + accountFault();
            stepNote = StormTrace::kEveryNote;
        } else {
            storm.stop(store);
            storm.start(store);
            did = std::string(1, char('A' + which)) + " restarts";
            stepNote = StormTrace::kEveryNote;
        }
        trace.add("storm step " + std::to_string(step), stepStoreId, stepNote, did);
        startStoresStoppedByRevocation();
        if (std::getenv("VINDEL_STORM_TRACE")) {
            std::fprintf(
                stderr, "step %d t=%lld store %d action %d note %d tags %s\n", step,
                static_cast<long long>(VDNoteStore::timestamp()), which, action, note ? noteIdOfInfo(note->info()) : -1,
                note ? fnd::Value(vd_valueFromTags(note->tags().value_or(VDTagSet{}))).description().c_str() : "");
        }
        // Every step gets a time of its own, so the newest edit of a field is well defined.
        storm.tick(0.5 + pick(3));
    }
    if (::testing::Test::HasFatalFailure()) {
        std::fprintf(stderr,
                     "storm seed %u stopped after step %d: its service could not go on (above); no note was "
                     "compared\n",
                     seed, step - 1);
        endStorm(storm);
        return;
    }

    storm.service->clearFaults();
    if (storageFull) {
        (void)storm.service->setStorageFull(false);
        storageFull = false;
    }
    if (revoked) {
        signInAgain();
    }
    if (options.selfRecovery) {
        // Every store must come back by itself: the clock moves on, a second at a time, through the longest wait a
        // run of failures can reach and the tries after it.
        const double bound = 2 * VDRetryBackoff::kMaxDelay * (1 + VDRetryBackoff::kJitter) + options.settleSeconds;
        for (double waited = 0; waited < bound && !storm.recovered(); waited += 1) {
            storm.tick(1);
            startStoresStoppedByRevocation();
        }
        for (const auto& store : storm.stores) {
            EXPECT_TRUE(storm.recovered(store))
                << store->storeURL() << " did not recover by itself: status "
                << static_cast<int>(store->syncStatus().get()) << ", retry pending "
                << VDNoteStoreTestAccess(store).isSyncRetryPending() << ", pushes paused "
                << VDNoteStoreTestAccess(store).arePushesPaused() << ", " << store->fetchedTransactions().size()
                << " changes unpushed, last error "
                << (store->lastSyncError().get() ? store->lastSyncError().get()->description() : "none");
        }
    }
    // Settle: both stores restart (so their start clean-ups run) and sync until quiet; in the self-recovery mode
    // they are left to sync on their own.
    for (auto& store : storm.stores) {
        if (options.selfRecovery) {
            break;
        }
        storm.stop(store);
        storm.start(store);
        store->didChangeNotesWithStoreIds(std::nullopt);
    }
    // A service whose stores learn of changes by polling lets them catch up, then settles a few seconds more.
    for (int round = 0; round < 2; ++round) {
        const int seconds = options.settleSeconds;
        for (int i = 0; i < seconds; ++i) {
            storm.tick(1);
            startStoresStoppedByRevocation();
            for (auto& store : storm.stores) {
                if (!options.selfRecovery && store->syncStatus().get() == VDSyncStatus::Stopped) {
                    storm.start(store);
                    store->didChangeNotesWithStoreIds(std::nullopt);
                }
            }
        }
        if (round == 0 && !storm.service->catchUp(storm.stores)) {
            break;
        }
    }
    fnd::MainLoop::drain();

    // What the service holds; the creation date of a note that both stores changed is the one pushed last, which
    // must be one the note was given.
    // The notes that ended wrong anywhere, whose trace a failure prints.
    std::set<int> wrong;
    std::map<int, std::string> onService;
    std::map<int, double> serviceDates;
    // The comparisons below are keyed by the note's own identifier, so two records of one note (a creation applied
    // twice) would hide each other there: each note must be held by exactly one record.
    std::map<int, std::vector<std::string>> recordsOfNote;
    for (const auto& [storeId, note] : storm.service->notesWithResources()) {
        const auto& entry = note.entry;
        const int id = noteIdOfInfo(entryInfo(entry));
        recordsOfNote[id].push_back(storeId);
        const double date = entry.at(VDNoteEntryKeyCreationDate).getDate()->secondsSinceReferenceDate;
        serviceDates[id] = date;
        auto annotation = entry.count(VDNoteEntryKeyAnnotation)
                              ? std::optional<std::string>(entry.at(VDNoteEntryKeyAnnotation).stringValue())
                              : std::nullopt;
        auto tags = entry.count(VDNoteEntryKeyTags) ? vd_tagsFromValue(entry.at(VDNoteEntryKeyTags)) : VDTagSet{};
        auto imageTimestamp = entry.count(VDNoteEntryKeyImageTimestamp)
                                  ? entry.at(VDNoteEntryKeyImageTimestamp).integerValue()
                                  : std::int64_t{0};
        onService[id] = describe(annotation, entryInfo(entry), tags, date, imageTimestamp);
        if (auto wanted = expected.find(id);
            wanted != expected.end() &&
            !(note.image == wanted->second.image && note.thumbnail == wanted->second.thumbnail)) {
            wrong.insert(id);
            EXPECT_EQ(note.image, wanted->second.image) << "image of note " << id << " on the service";
            EXPECT_EQ(note.thumbnail, wanted->second.thumbnail) << "thumbnail of note " << id << " on the service";
        }
    }
    for (const auto& [id, storeIds] : recordsOfNote) {
        std::string names;
        for (const auto& storeId : storeIds) {
            names += " " + storeId;
        }
        EXPECT_EQ(storeIds.size(), 1u) << "note " << id << " is held on the service by the records" << names;
    }
    std::map<int, std::string> wanted;
    for (const auto& [id, e] : expected) {
        if (e.removed) {
            continue;
        }
        double date = e.dates.back();
        if (e.dateWriters.size() > 1 && serviceDates.count(id)) {
            date = serviceDates[id];
            EXPECT_NE(std::find(e.dates.begin(), e.dates.end(), date), e.dates.end()) << "date of note " << id;
        }
        wanted[id] = describe(e.annotation, infoWith(id, e.infoText), e.tags, date, e.imageTimestamp);
    }
    EXPECT_EQ(onService, wanted);
    auto addDifferences = [&](const std::map<int, std::string>& held) {
        for (const auto& [id, text] : held) {
            if (!wanted.count(id) || wanted.at(id) != text) {
                wrong.insert(id);
            }
        }
        for (const auto& [id, text] : wanted) {
            if (!held.count(id)) {
                wrong.insert(id);
            }
        }
    };
    addDifferences(onService);
    for (const auto& store : storm.stores) {
        std::map<int, std::string> local;
        std::map<int, int> copies;
        for (const auto& note : store->notes().get()) {
            if (++copies[noteIdOfInfo(note->info())] > 1) {
                wrong.insert(noteIdOfInfo(note->info()));
                ADD_FAILURE() << store->storeURL() << " holds note " << noteIdOfInfo(note->info())
                              << " more than once (also as " << note->storeId() << ")";
            }
            local[noteIdOfInfo(note->info())] =
                describe(note->annotation(), note->info(), note->tags().value_or(VDTagSet{}),
                         note->creationDate()->secondsSinceReferenceDate, note->imageTimestamp());
        }
        EXPECT_EQ(local, wanted) << store->storeURL();
        addDifferences(local);
        // The picture and thumbnail each store gives of its notes: from its files or caches, else from the service.
        for (const auto& note : store->notes().get()) {
            const int id = noteIdOfInfo(note->info());
            auto want = expected.find(id);
            if (want == expected.end()) {
                continue;
            }
            const auto image = Storm::resourceData(store, note, false);
            const auto thumbnail = Storm::resourceData(store, note, true);
            if (image != want->second.image || thumbnail != want->second.thumbnail) {
                wrong.insert(id);
                EXPECT_EQ(image, want->second.image) << "image of note " << id << " on " << store->storeURL();
                EXPECT_EQ(thumbnail, want->second.thumbnail)
                    << "thumbnail of note " << id << " on " << store->storeURL();
            }
        }
        EXPECT_TRUE(store->fetchedTransactions().empty()) << store->storeURL();
        std::string leftovers;
        for (const auto& file : fs::directory_iterator(store->transientResourcesDirectoryURL())) {
            leftovers += " " + file.path().filename().string();
        }
        EXPECT_TRUE(leftovers.empty()) << store->storeURL() << " keeps transient files:" << leftovers;
    }

    if (::testing::Test::HasFailure()) {
        for (const auto& line : storm.service->history()) {
            std::fprintf(stderr, "service: %s\n", line.c_str());
        }
        std::string notes;
        for (int id : wrong) {
            notes += " " + std::to_string(id);
        }
        std::fprintf(stderr, "The steps of the notes that ended wrong (%s ), with the storm's own:\n", notes.c_str());
        trace.print(wrong);
    } else if (std::getenv("VINDEL_STORM_TRACE")) {
        std::set<int> every;
        for (const auto& [id, e] : expected) {
            every.insert(id);
        }
        trace.print(every);
    }
    endStorm(storm);
}

namespace {

// The seeds from `first` to `last`, stopping at the first failing one.
void runSyncStormSeedRange(const std::function<std::unique_ptr<SyncStormService>()>& makeService, int first, int last,
                           const SyncStormOptions& options) {
    for (int seed = first; seed <= last && !::testing::Test::HasFailure(); ++seed) {
        runSyncStorm(makeService, static_cast<unsigned>(seed), options);
    }
}

// VINDEL_STORM_FIRST_SEED (else 1) starts a run of seeds later, so a failure that needs its predecessors replays in
// less time, or so that a long run can be split into several.
int firstSeedAsked() {
    const char* first = std::getenv("VINDEL_STORM_FIRST_SEED");
    return first ? std::atoi(first) : 1;
}

} // namespace

void runSyncStormSeeds(const std::function<std::unique_ptr<SyncStormService>()>& makeService,
                       const SyncStormOptions& options) {
    printLogIfAsked();
    perturbIfAsked();
    if (const char* seed = std::getenv("VINDEL_STORM_SEED")) {
        runSyncStorm(makeService, static_cast<unsigned>(std::strtoul(seed, nullptr, 10)), options);
        return;
    }
    const char* count = std::getenv("VINDEL_STORM_SEEDS");
    runSyncStormSeedRange(makeService, firstSeedAsked(), count ? std::atoi(count) : options.defaultSeeds, options);
}

void runSyncStormSeedBlock(const std::function<std::unique_ptr<SyncStormService>()>& makeService, int block,
                           int seedsPerBlock, const SyncStormOptions& options) {
    printLogIfAsked();
    perturbIfAsked();
    if (const char* seed = std::getenv("VINDEL_STORM_SEED")) {
        if (block == 0) {
            runSyncStorm(makeService, static_cast<unsigned>(std::strtoul(seed, nullptr, 10)), options);
        }
        return;
    }
    if (const char* last = std::getenv("VINDEL_STORM_SEEDS")) {
        if (block == 0) {
            runSyncStormSeedRange(makeService, firstSeedAsked(), std::atoi(last), options);
        }
        return;
    }
    const int first = block * seedsPerBlock + 1;
    runSyncStormSeedRange(makeService, first, first + seedsPerBlock - 1, options);
}

void removeStormFolder(const std::filesystem::path& folder) {
    std::error_code error;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::filesystem::remove_all(folder, error);
        if (!error) {
            return;
        }
    }
}

// ---- A third store as the third client -------------------------------------------------------------------------

StormClockMover::StormClockMover() : clock_(std::dynamic_pointer_cast<fnd::ManualClock>(fnd::Clock::sharedPtr())) {
    if (clock_) {
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            while (!stop_.wait_for(lock, std::chrono::milliseconds(20), [this] { return done_; })) {
                clock_->advance(0.25);
            }
        });
    }
}

StormClockMover::~StormClockMover() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    stop_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::map<std::string, SyncStormService::Note> ThirdStoreStormService::notes() {
    return readNotesTryingAgain(false);
}

std::map<std::string, SyncStormService::Note> ThirdStoreStormService::notesWithResources() {
    return readNotesTryingAgain(true);
}

std::map<std::string, SyncStormService::Note> ThirdStoreStormService::readNotesTryingAgain(bool withResources) {
    StormClockMover moving;
    std::map<std::string, Note> out;
    std::string failure;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (readNotes(out, withResources, failure)) {
            return out;
        }
        if (retryPause_ > 0) {
            fnd::MainLoop::runUntil([] { return false; }, retryPause_);
        }
    }
    ADD_FAILURE() << "the third client could not read the service: " << failure;
    return out;
}

bool ThirdStoreStormService::putNoteIfUnchanged(const std::string&, const VDNoteEntry& entry, std::uint64_t readHash) {
    StormClockMover moving;
    auto store = thirdStore();
    VDNoteDescriptor written;
    fnd::Error error;
    return store && fnd::test::callOffMainQueue(
                        [&] { return store->pushNote(entry, {.referenceHash = readHash}, &written, &error); });
}

void ThirdStoreStormService::removeNote(const std::string& storeId) {
    StormClockMover moving;
    fnd::Error error;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        auto store = thirdStore();
        VDNoteDescriptor written;
        if (store && fnd::test::callOffMainQueue([&] {
                return store->pushNote({{VDNoteEntryKeyStoreId, fnd::Value(storeId)}}, {.remove = true}, &written,
                                       &error);
            })) {
            return;
        }
        if (retryPause_ > 0) {
            fnd::MainLoop::runUntil([] { return false; }, retryPause_);
        }
    }
    ADD_FAILURE() << "the third client could not remove " << storeId << ": " << error.description();
}

bool ThirdStoreStormService::readNotes(std::map<std::string, Note>& out, bool withResources, std::string& failure) {
    out.clear();
    if (!prepareReading(failure)) {
        return false;
    }
    auto store = thirdStore();
    if (!store) {
        failure = "no third client";
        return false;
    }
    // A store still gathering its listing answers 513 until it has it.
    fnd::Error error;
    std::optional<VDNoteDescriptorMap> descriptors;
    fnd::MainLoop::runUntil(
        [&] {
            descriptors = fnd::test::callOffMainQueue(
                [&] { return store->pullNoteDescriptorsWithOptions(std::nullopt, &error); });
            return descriptors || error.code != 513;
        },
        10);
    if (!descriptors) {
        failure = "the descriptors: " + error.description();
        return false;
    }
    fnd::Dictionary options;
    if (withResources) {
        options = {{VDNoteStorePullOptionIncludeImage, fnd::Value(true)},
                   {VDNoteStorePullOptionIncludeThumbnail, fnd::Value(true)}};
    }
    for (const auto& [storeId, descriptor] : *descriptors) {
        auto entry = fnd::test::callOffMainQueue([&] { return store->pullNoteForStoreId(storeId, options, &error); });
        if (!entry) {
            failure = storeId + ": " + error.description();
            return false;
        }
        if (fnd::Value(*entry)[VDNoteEntryKeyDeleted].boolValue()) {
            continue;
        }
        // The bytes leave the entry, which stays what a reading of the metadata gives.
        auto take = [&](const char* key) -> std::optional<fnd::Data> {
            auto it = entry->find(key);
            if (it == entry->end()) {
                return std::nullopt;
            }
            std::optional<fnd::Data> data;
            if (const fnd::Data* bytes = it->second.getData()) {
                data = *bytes;
            }
            entry->erase(it);
            return data;
        };
        std::optional<fnd::Data> image = take(VDNoteEntryKeyImageData);
        std::optional<fnd::Data> thumbnail = take(VDNoteEntryKeyThumbnailData);
        out[storeId] = {*entry, descriptor.noteHash, image, thumbnail};
    }
    return true;
}
