// The system-search scheduler: a ten-second timer on the main run loop asks every loaded store, one at a time on
// a background queue, to index one batch, and runs further passes while some store reports unfinished work. At
// most one pass runs at a time. Also developer diagnostics that exercise the stores on random notes.
#include <random>

#include "EXDebug.h"
#include "Foundation/Bundle.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/PropertyList.h"
#include "Foundation/QueueCheck.h"
#include "Foundation/Semaphore.h"
#include "VDNoteStoreSyncing.h"
#include "VDNotesController.h"
#include "VDNotesControllerSpotlightIndexing.h"

namespace {

// Seconds between ticks. A tick that lands during a pass is dropped, not queued: if a pass starts
// at 0 and takes 25 seconds, the ticks at 10 and 20 do nothing and the next pass starts at 30.
constexpr double kSchedulerInterval = 10.0;

// The count must be at least 1, because for 0 the unsigned count - 1 wraps to the largest size_t.
// Both bounds are inclusive, so a count of 5 gives 0 to 4. The generator is seeded once and shared
// by every call without a lock.
std::size_t randomIndexBelow(std::size_t count) {
    static std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(generator);
}

std::optional<fnd::Data> sampleData(const std::string& name) {
    auto path = fnd::Bundle::main()->pathForResource("Sample Notes/" + name, "jpg");
    if (!path) {
        return std::nullopt;
    }
    return fnd::readFileData(*path);
}

} // namespace

void VDNotesController::initializeSpotlightScheduler() {
    fnd::RunLoopTimerPtr timer;
    {
        std::lock_guard lock(mutex_);
        // A stored timer means the scheduler is already running, so a repeated call changes
        // nothing, not even the stop flag.
        if (spotlightScheduler_) {
            return;
        }
        // Lets indexing start again after stopSpotlightIndexing; with the flag still set, every
        // tick would return at once.
        spotlightIndexingStopped_ = false;
        // The controller owns the timer and the timer owns the callback, so a strong pointer here
        // would form a cycle and keep the controller alive.
        std::weak_ptr<VDNotesController> weakSelf = weak_from_this();
        timer = fnd::RunLoopTimer::create(kSchedulerInterval, true, [weakSelf](const fnd::RunLoopTimerPtr&) {
            EXLogVerbose("SPOTLIGHT - scheduler fired");
            if (auto self = weakSelf.lock()) {
                self->spotlightSchedulerFired();
            }
        });
        spotlightScheduler_ = timer;
    }
    // Scheduling and firing wait until mutex_ is released, so a callback run from within fire()
    // can take it. Firing now asks for a first pass without waiting out the first interval.
    timer->schedule(fnd::DispatchQueue::main());
    timer->fire();
}

// Ends the ticks only; a pass already running carries on unless the stop flag is set too.
void VDNotesController::invalidateSpotlightScheduler() {
    fnd::RunLoopTimerPtr timer;
    {
        std::lock_guard lock(mutex_);
        // Emptying the member under the lock lets initializeSpotlightScheduler create a new timer
        // later, and makes a second invalidation a no-op.
        timer = std::move(spotlightScheduler_);
    }
    if (timer) {
        timer->invalidate();
    }
}

void VDNotesController::stopSpotlightIndexing() {
    // Set before the timer goes away, so a tick arriving in between does nothing. A running pass
    // reads the flag before each store, so a batch already requested may still be working when
    // this method returns.
    spotlightIndexingStopped_ = true;
    invalidateSpotlightScheduler();
}

fnd::RunLoopTimerPtr VDNotesController::spotlightScheduler() const {
    std::lock_guard lock(mutex_);
    return spotlightScheduler_;
}

void VDNotesController::spotlightSchedulerFired() {
    fnd::checkMainQueue("the notes controller");
    if (spotlightIndexingStopped_.load()) {
        return;
    }
    // The test here and the set below are separate steps. They cannot interleave with another tick
    // because ticks belong on the main queue; the background block only clears the flag.
    if (spotlightIndexingInProgress_.load()) {
        EXLogVerbose("SPOTLIGHT - scheduler defered (indexing still in progress)");
        return;
    }
    // Set before the block is queued, so a tick that comes before the block starts is also turned
    // away.
    spotlightIndexingInProgress_ = true;
    EXLogVerbose("SPOTLIGHT - indexing task began");
    const auto stores = noteStores();
    // The block holds the controller strongly, keeping it alive until the pass ends.
    auto self = shared_from_this();
    fnd::DispatchQueue::global(fnd::DispatchQueue::Priority::Background)->async([self, stores] {
        bool moreWork = true;
        while (moreWork) {
            // Each round assumes it is the last until a store says otherwise. If A is unfinished,
            // B is complete and C fails, all three are asked again; the loop ends after a round in
            // which no store reports unfinished work.
            moreWork = false;
            for (const auto& store : stores) {
                if (self->spotlightIndexingStopped_.load()) {
                    EXLogVerbose("SPOTLIGHT - indexing stopped");
                    // An earlier store in this round may have set this to true, and the break
                    // leaves only the inner loop.
                    moreWork = false;
                    break;
                }
                struct Answer {
                    fnd::Semaphore done;
                    bool complete = true;
                    std::optional<fnd::Error> error;
                };
                // Shared with the callback because an answer can come after the wait has given up;
                // locals on the stack would be gone by then.
                auto answer = std::make_shared<Answer>();
                vd_performSpotlightIndexingInBatch(*store,
                                                   [answer](bool complete, const std::optional<fnd::Error>& error) {
                                                       answer->complete = complete;
                                                       answer->error = error;
                                                       answer->done.signal();
                                                   });
                // Blocks this background thread, which is what keeps the stores one at a time. The
                // callback signals last, so both result fields are written before they are read
                // here.
                if (!answer->done.wait(vd_sync::waitTimeout())) {
                    // A store that does not answer ends its part of this pass, as an error would.
                    EXLogError("SPOTLIGHT (%s) - batch did not answer in time", store->name().c_str());
                    continue;
                }
                // A failed store does not ask for another round, so a lasting error cannot keep
                // the loop spinning; a later tick tries it again.
                if (!answer->error && !answer->complete) {
                    moreWork = true;
                }
            }
        }
        EXLogVerbose("SPOTLIGHT - indexing task completed");
        // Reached on the stop path as well. If it were skipped, every later tick would be
        // deferred.
        self->spotlightIndexingInProgress_ = false;
    });
}

// ---- Diagnostics
// -------------------------------------------------------------------------------------------------------

VDNotePtr VDNotesController::testRandomNote() const {
    const auto notes = notes_.get();
    // The empty check also protects randomIndexBelow from a count of 0.
    return notes.empty() ? nullptr : notes[randomIndexBelow(notes.size())];
}

VDNotePtr VDNotesController::testRandomNoteInStore(const VDNoteStorePtr& store) const {
    // A null store is treated like one without notes, so callers get null in both cases.
    const auto notes = store ? store->notes().get() : std::vector<VDNotePtr>{};
    return notes.empty() ? nullptr : notes[randomIndexBelow(notes.size())];
}

void VDNotesController::testSomething() {
    testSetTagsOnRandomNote();
}

void VDNotesController::testAccessImageData() {
    auto note = testRandomNote();
    auto store = note ? note->store() : nullptr;
    if (!store) {
        return;
    }
    EXLogVerbose("Getting note data: %s", note->storeId().c_str());
    store->retrieveImageDataForNote(
        note, [](const std::optional<fnd::Data>& data, const std::optional<fnd::Error>& error) {
            // The presence of data decides success; an error is looked at only when there is none,
            // and may itself be absent.
            if (data) {
                EXLogVerbose("Got my note image data: length=%d", static_cast<int>(data->size()));
            } else {
                EXLogVerbose("Could not get image data, error=%s", error ? error->description().c_str() : "(null)");
            }
        });
}

void VDNotesController::testCreateNoteInLocalStore() {
    if (auto stores = noteStoresWithType("local")) {
        // front() needs at least one element, so this relies on noteStoresWithType never giving an
        // empty list as a match.
        testCreateNoteInStore(stores->front());
    }
}

void VDNotesController::testCreateNoteInStore(const VDNoteStorePtr& store) {
    auto image = sampleData("note5");
    auto thumbnail = sampleData("note5-thumb");
    if (!store || !image || !thumbnail) {
        EXLogVerbose("No sample note to create");
        return;
    }
    auto note = store->createNoteWithImageData(*image, *thumbnail, std::nullopt, std::string("Test annotation"),
                                               fnd::Date::now());
    EXLogVerbose("created note: %s", note ? note->storeId().c_str() : "(null)");
}

// Does nothing when the store has no notes or the sample is missing, and a failed change is not
// reported.
void VDNotesController::testChangeImageForRandomNoteInStore(const VDNoteStorePtr& store) {
    auto note = testRandomNoteInStore(store);
    auto image = sampleData("note4");
    if (note && image) {
        (void)store->setImageData(*image, std::nullopt, note);
    }
}

void VDNotesController::testChangeAnnotationForRandomNoteInStore(const VDNoteStorePtr& store) {
    // The time in the text, to the millisecond, makes successive changes differ.
    if (auto note = testRandomNoteInStore(store)) {
        (void)store->setAnnotation(ex_format("Annotation changed at %.3f", fnd::Date::now().secondsSinceReferenceDate),
                                   note);
    }
}

void VDNotesController::testSetPropsOnRandomNote() {
    auto note = testRandomNote();
    auto store = note ? note->store() : nullptr;
    if (!store) {
        return;
    }
    EXLogVerbose("Setting annotation to note: %s", note->storeId().c_str());
    fnd::Error error;
    // The bound 1ull << 32 gives 0 to 4294967295, exactly the range of a 32-bit unsigned, so the
    // cast loses nothing.
    if (!store->setAnnotation(ex_format("A new annotation %u", static_cast<unsigned>(randomIndexBelow(1ull << 32))),
                              note, &error)) {
        EXLogVerbose("Could not set annotation: error=%s", error.description().c_str());
    }
}

void VDNotesController::testSetTagsOnRandomNote() {
    auto note = testRandomNote();
    auto store = note ? note->store() : nullptr;
    if (!store) {
        return;
    }
    EXLogVerbose("Setting tags to note: %s", note->storeId().c_str());
    fnd::Error error;
    // Three fixed tags plus one from random0 to random4, so repeated runs can change the set while
    // reusing a small number of tags.
    VDTagSet tags{"hello", "work", "home", ex_format("random%d", static_cast<int>(randomIndexBelow(5)))};
    if (store->setTags(tags, note, &error)) {
        EXLogVerbose("All tags");
    } else {
        EXLogVerbose("Could not set tags: error=%s", error.description().c_str());
    }
}
