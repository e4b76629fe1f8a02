// SyncStorm: a seeded random storm over two stores that share one service, for the sync tests of every store type.
// Each step makes a change on one of the stores (creations, edits of every field, removals), an edit or removal by
// a third client on the service, an injected service fault, or a stop/start of a store; the manual clock moves on
// between steps. A reference model of the expected notes is built from the same history with the merge rules of
// the engine: the newest annotation, info and image win; tag additions and removals add up; a creation date set on
// one side only keeps its last value; a removal wins over any edit. Once syncing has settled, both stores and the
// service must hold exactly the expected notes, with their pictures' and thumbnails' bytes, and no transient file may
// be left.
//
// Besides the service's own faults, a fault step may fill the account's storage (until a later step, or the end of the
// faults, gives it room again) or revoke the account's access (until the user signs in again, at a later step or the
// end of the faults; the storm then starts the stores the revocation stopped, as a sign-in does in use). These come
// from a random sequence of their own, so that the service's faults of a seed stay what they were. Every change must
// outlast them.
//
// In the self-recovery mode (SyncStormOptions::selfRecovery) the storm never stops or starts a store after the first
// start, but for the sign-in after a revocation: the steps that would restart one inject a fault instead, and once the
// faults end the clock moves on until every store runs again by its own retries with nothing left to push, within the
// longest back-off wait. A store that stops for good, or keeps changes it never pushes, fails the seed.
//
// The service side is a SyncStormService: the in-memory ServiceModel, or a store type's emulator. A failing seed is
// printed so that it can be replayed with VINDEL_STORM_SEED; VINDEL_STORM_SEEDS sets the last seed that runs and
// VINDEL_STORM_FIRST_SEED the first; VINDEL_STORM_TRACE prints every step and what the sync engines did with each
// note, and VINDEL_STORM_LOG the stores' log. A failing seed prints what the engines did with the notes it got wrong:
// the versions each store pulled and what it merged onto them, what it pushed and what the service answered.
//
// VINDEL_STORM_PERTURB stirs the timing of the threads: at each hand-off of a block between them (the stores' queues,
// the engines' and services' work, the main queue) a random short pause or yield, the value giving the longest pause
// in microseconds (500 for any other value). Run on few cores (`taskset -c 0,1`), it brings out races between the
// stores' threads and the storm that the usual timing hides.
//
// Test code only. Threads: the test's thread, which is the main queue's.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Clock.h"
#include "VDNoteStore.h"

class SyncStormService {
public:
    // A note as the service holds it. `image` and `thumbnail` are the bytes of the note's picture and thumbnail
    // where the reading fetched them (notesWithResources), nullopt otherwise.
    struct Note {
        VDNoteEntry entry;
        std::uint64_t hash = 0;
        std::optional<fnd::Data> image;
        std::optional<fnd::Data> thumbnail;
    };

    virtual ~SyncStormService() = default;
    // Opens the store of a device (0 or 1) in the folder; the storm starts and stops it.
    virtual std::shared_ptr<VDNoteStore> openStore(int device, const std::filesystem::path& url, fnd::Error* error) = 0;
    // What the service holds, by store identifier, as a third client reads it.
    virtual std::map<std::string, Note> notes() = 0;
    // The same with the bytes of each note's picture and thumbnail, for the comparison once the storm has settled.
    virtual std::map<std::string, Note> notesWithResources() { return notes(); }
    // A third client's edit, written only over the version of `readHash` (a push that landed since the read is not
    // overwritten); whether it was written.
    virtual bool putNoteIfUnchanged(const std::string& storeId, const VDNoteEntry& entry, std::uint64_t readHash) = 0;
    // A third client's removal.
    virtual void removeNote(const std::string& storeId) = 0;
    // Makes the next service call of a random kind fail in a random way the store must recover from.
    virtual void injectFault(std::mt19937& random) = 0;
    // The account's storage is full (writes that add to it are refused) or has room again. False when the service
    // has no such fault.
    virtual bool setStorageFull(bool full) {
        (void)full;
        return false;
    }
    // The account's access is revoked: the two stores' credentials stop working (the third client signs in again at
    // once). False when the service has no such fault.
    virtual bool revokeAccess() { return false; }
    // The user signs in again: each store gets working credentials.
    virtual void signInAgain(const std::vector<std::shared_ptr<VDNoteStore>>& stores) { (void)stores; }
    // No fault is left waiting.
    virtual void clearFaults() = 0;
    // Once the storm has settled: brings the stores up to date with what the service holds, where they learn of
    // changes by polling on their own timers (a poll may still be under way when the settling ends). Returns
    // whether it did anything, so that the storm lets the stores' refreshes run before it compares.
    virtual bool catchUp(const std::vector<std::shared_ptr<VDNoteStore>>&) { return false; }
    // Whether the stores still wait for the service in a way their queues do not show (a fetch of changes on its
    // way): the storm then holds the clock, so that it does not move past the waits of an answer still coming.
    virtual bool busy(const std::vector<std::shared_ptr<VDNoteStore>>&) { return false; }
    // The storm moved its clock on (to `now`, seconds of the clock's monotonic time): a service whose emulator keeps
    // time by the storm's clock is told here.
    virtual void clockMoved(double now) { (void)now; }
    // Lines that explain a failed seed (what reached the service), oldest first.
    virtual std::vector<std::string> history() { return {}; }
};

// What a store of a storm service signs in with (a client, a session object), which the user's sign-in after a
// revocation replaces: the store asks for it at each use. Any thread.
template <class Credentials> class StormSignIn {
public:
    explicit StormSignIn(std::shared_ptr<Credentials> current) : current_(std::move(current)) {}
    std::shared_ptr<Credentials> current() const {
        std::lock_guard lock(mutex_);
        return current_;
    }
    void replace(std::shared_ptr<Credentials> next) {
        std::lock_guard lock(mutex_);
        current_ = std::move(next);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Credentials> current_;
};

// Removes a storm's folder without throwing, though a store's last write may still come and go in it meanwhile (a
// file gone between the listing and its removal): a few tries, and what is still there after them stays.
void removeStormFolder(const std::filesystem::path& folder);

// Moves the storm's manual clock on from a thread of its own while it lives, a quarter second every 20 ms of real
// time. The third client works on the main thread, whose ticks otherwise move the clock: a rate limit or a broken
// connection it meets is waited out on that clock, so without this its request would wait for a time that never
// comes, until the wait's own bound of real time.
class StormClockMover {
public:
    StormClockMover();
    ~StormClockMover();
    StormClockMover(const StormClockMover&) = delete;
    StormClockMover& operator=(const StormClockMover&) = delete;

private:
    std::shared_ptr<fnd::ManualClock> clock_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool done_ = false;
    std::thread thread_;
};

// A service whose third client is a third store of the same account: the storm's reads, edits and removals go
// through that store. Its reads and removals meet the faults injected for the two stores, so each is tried again a
// few times, as a client of the service would, before the storm is failed; time goes on while it works
// (StormClockMover).
class ThirdStoreStormService : public SyncStormService {
public:
    std::map<std::string, Note> notes() override;
    std::map<std::string, Note> notesWithResources() override;
    bool putNoteIfUnchanged(const std::string& storeId, const VDNoteEntry& entry, std::uint64_t readHash) override;
    void removeNote(const std::string& storeId) override;

protected:
    static constexpr int kAttempts = 8;

    // The third store, ready to read and write; null when it cannot be had now (the service failed it).
    virtual std::shared_ptr<VDNoteStore> thirdStore() = 0;
    // Before each reading: what makes the third store's listing complete and current (a fresh store, a fetch of
    // the changes). False with the cause when the service failed it.
    virtual bool prepareReading(std::string& failure) {
        (void)failure;
        return true;
    }
    // Seconds pumped on the main loop between two attempts.
    double retryPause_ = 0;

private:
    // Reads every note that is not deleted (with its picture's and thumbnail's bytes when asked), trying again a few
    // times.
    std::map<std::string, Note> readNotesTryingAgain(bool withResources);
    // One reading; false with the cause when a request failed.
    bool readNotes(std::map<std::string, Note>& out, bool withResources, std::string& failure);
};

// A storm service that also crashes its emulator on one fault in five. `Service` has a crash() that kills the
// emulator in the middle of whatever it answers and starts it again on its data.
template <class Service> class CrashingStormService : public Service {
public:
    void injectFault(std::mt19937& random) override {
        if (random() % 5 == 0) {
            this->crash();
        } else {
            Service::injectFault(random);
        }
    }
};

struct SyncStormOptions {
    int steps = 40;
    // Seeds run when VINDEL_STORM_SEEDS is not set.
    int defaultSeeds = 300;
    // Seconds of the manual clock given to the stores to settle after the storm (polls must fall within it).
    int settleSeconds = 16;
    // How long the storm waits for the stores' queues to empty after each move of the clock.
    double idleTimeout = 5.0;
    // Seconds the clock moves on each quarter second that the stores stay busy after a step (0: it stays put), for
    // stores that pause on the clock before they try a request again.
    double clockStepWhileBusy = 0;
    // No store is restarted by the storm: each must recover from the faults by itself.
    bool selfRecovery = false;
};

// One storm of `options.steps` steps from `seed`, over a fresh service from `makeService`.
void runSyncStorm(const std::function<std::unique_ptr<SyncStormService>()>& makeService, unsigned seed,
                  const SyncStormOptions& options = {});
// The seeds the environment asks for (one with VINDEL_STORM_SEED, else VINDEL_STORM_FIRST_SEED or 1 up to
// VINDEL_STORM_SEEDS or the default), stopping at the first failing one.
void runSyncStormSeeds(const std::function<std::unique_ptr<SyncStormService>()>& makeService,
                       const SyncStormOptions& options = {});
// Seeds `block * seedsPerBlock + 1` to `(block + 1) * seedsPerBlock`, so that a long run of seeds spreads over several
// test entries, which run side by side. VINDEL_STORM_SEED replays one seed in block 0, and VINDEL_STORM_SEEDS runs
// the seeds from VINDEL_STORM_FIRST_SEED (or 1) up to it there (the other blocks then run none).
void runSyncStormSeedBlock(const std::function<std::unique_ptr<SyncStormService>()>& makeService, int block,
                           int seedsPerBlock, const SyncStormOptions& options = {});
