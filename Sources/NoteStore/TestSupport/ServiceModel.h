// ServiceModel: an in-memory note service that several store instances can share, for sync tests. It keeps
// notes by service identifier with a store hash that changes with every write, refuses a push whose reference
// hash is not the current one (523), tells every other connected store which notes changed, and can be told to
// fail the next calls of a kind with given errors: a 512 injected this way is a timeout that happens before the
// service applies the request. Calls of a kind can also be held until released, to test waits.
// FakeServiceNoteStore (FakeServiceNoteStore.h) is the store that talks to it.
//
// Ownership: the test owns the model (std::shared_ptr); stores keep it strongly and it knows them weakly.
// Threads: any thread; the model has its own mutex and never calls a store while holding it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "VDNoteStore.h"

class ServiceModel : public std::enable_shared_from_this<ServiceModel> {
public:
    enum class Call { Start, Push, Pull, Descriptors };
    struct Note {
        VDNoteEntry entry;
        std::uint64_t hash = 0;
        // The image and thumbnail bytes of the last push that included them (read from the pushing store's
        // transient files).
        std::optional<fnd::Data> image;
        std::optional<fnd::Data> thumbnail;
    };

    // The next call of that kind (from any store) fails with this error.
    void failNext(Call call, fnd::Error error);
    void failNext(Call call, std::int64_t code) { failNext(call, fnd::Error(VDErrorDomain, code)); }
    void clearFailures();
    // While full, pushes other than removals are refused for quota (522).
    void setStorageFull(bool full);
    // While revoked, every call of the stores fails with an error that says the account's access was revoked (what
    // the test writes directly, as another device, goes on).
    void setRevoked(bool revoked);
    // Calls of that kind wait until released (or until the hold is lifted).
    void hold(Call call);
    void release(Call call);
    int callCount(Call call) const;
    int waitingCount(Call call) const;
    std::vector<VDNotePushPlan> pushPlans() const;

    // Writes a note as another device would: new hash, changed notes reported to every store.
    std::uint64_t putNote(const std::string& storeId, VDNoteEntry entry);
    // The same, but only while the note still has the given hash, as a device that read that version would: a push
    // that landed since the read is not overwritten. Returns whether the note was written.
    bool putNoteIfUnchanged(const std::string& storeId, VDNoteEntry entry, std::uint64_t readHash);
    void removeNote(const std::string& storeId);
    std::map<std::string, Note> notes() const;
    // One line per write that reached the service, oldest first: for diagnosing a failed run.
    std::vector<std::string> history() const;

    // ---- The service side of ModelNoteStore ----
    void connect(const std::shared_ptr<VDNoteStore>& store);
    bool push(const VDNoteStore* from, const VDNoteEntry& entry, const VDNotePushPlan& plan,
              VDNoteDescriptor* descriptor, fnd::Error* error);
    // The note's entry; with the pull options' "includeImage" and "includeThumbnail", also the bytes it holds of them.
    std::optional<VDNoteEntry> pull(const std::string& storeId, const fnd::Dictionary& options, fnd::Error* error);
    std::optional<VDNoteDescriptorMap> descriptors(const std::optional<fnd::Dictionary>& options, fnd::Error* error);
    // Waits while the kind is held, then takes its next scripted failure.
    std::optional<fnd::Error> enter(Call call);

private:
    void report(const VDNoteStore* except, const std::string& storeId);
    bool writeNote(const std::string& storeId, VDNoteEntry entry, std::optional<std::uint64_t> readHash,
                   std::uint64_t* written);

    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::map<Call, std::deque<fnd::Error>> failures_;
    std::map<Call, int> calls_;
    std::map<Call, int> waiting_;
    std::set<Call> held_;
    bool storageFull_ = false;
    bool revoked_ = false;
    std::map<std::string, Note> notes_;
    std::vector<std::weak_ptr<VDNoteStore>> stores_;
    std::vector<VDNotePushPlan> pushPlans_;
    std::vector<std::string> history_;
    std::uint64_t nextHash_ = 1;
    int nextId_ = 1;
};
