// EvernoteNoteStore: the note store of the type "Evernote", whose notes live in the notebook "Vindel" of the linked
// Evernote account, one service note each (EvernoteNoteFormat). Every service call runs through
// performSynchronousEvernoteOperation: one at a time on the store's queue while the caller waits, paused and retried
// on short rate limits (at most three pauses), failed with 551 on long ones (the error carrying the service's pause as
// VDErrorRetryAfterKey), and reported with the revocation notice and VDErrorAccountRevokedKey only when the service
// says the token has ended (AUTH_EXPIRED, INVALID_AUTH). Transport failures and the service's other refusals are
// returned as they are, for the engine to try again. At start the store finds or creates its notebook and polls the
// account's update count every 30 seconds (and when the application becomes active); a count above what the store
// accounted for means outside changes and a refresh of all notes. A poll that fails for a passing reason stops nothing:
// the next one asks again, not before the wait the service named; only a revocation is reported to the engine. Threads:
// the engine calls the overrides from its queues; they block while their calls run, so never on the main queue. An
// operation's closure must not start another synchronous operation of the same store.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "Foundation/OperationQueue.h"
#include "Foundation/Timer.h"
#include "NoteStore/VDNoteStore.h"
#include "Services/Evernote/EvernoteSession.h"

namespace vd_evernote {

// What an operation of the store raises to fail with an error of its own.
inline constexpr const char* kInnerExceptionName = "VDEVInnerExc";
inline constexpr const char* kInnerErrorKey = "vd_innerErrorKey";
// The application's error of a call refused by a rate limit that is not waited out.
inline constexpr std::int64_t kRateLimitedErrorCode = 551;
// The most rate-limit pauses one operation takes before it fails as a long pause does.
inline constexpr int kMaximumRateLimitPauses = 3;

class InnerException : public fnd::Exception {
public:
    explicit InnerException(fnd::Error error) : fnd::Exception(kInnerExceptionName, ""), error_(std::move(error)) {}
    const fnd::Error& error() const { return error_; }

private:
    fnd::Error error_;
};

bool vd_evernote_isQuotaExceededError(const fnd::Error& error);
bool vd_evernote_isNotPermittedError(const fnd::Error& error);
bool vd_evernote_isRateLimitError(const fnd::Error& error);

class EvernoteNoteStore : public VDNoteStore {
public:
    using NoteStoreProvider = std::function<std::shared_ptr<svc::evernote::NoteStoreObject>()>;
    using Operation = std::function<void(edam::NoteStoreIf& client, const std::string& token)>;

    // `noteStores` gives the note store object of the linked account (null when none is linked).
    explicit EvernoteNoteStore(NoteStoreProvider noteStores);
    ~EvernoteNoteStore() override;

    static std::string serviceName() { return "Evernote"; }
    // Registers the class the "Evernote" type is looked up by, over the program's session.
    static void registerClass();

    bool initWithURL(const std::filesystem::path& url, const fnd::Dictionary& configuration,
                     fnd::Error* error = nullptr) override;
    std::string type() const override;
    std::string name() const override;
    std::string localizedNameKey() const override { return "storename_evernote"; }
    bool usesImageCache() const override { return true; }
    fnd::Dictionary serviceStatistics() const override;
    bool startServiceSyncing(fnd::Error* error) override;
    void stopServiceSyncing() override;
    void resetServiceSyncing() override {}
    bool pushNote(const VDNoteEntry& entry, const VDNotePushPlan& plan, VDNoteDescriptor* descriptor,
                  fnd::Error* error) override;
    std::optional<VDNoteEntry> pullNoteForStoreId(const std::string& storeId, const fnd::Dictionary& options,
                                                  fnd::Error* error) override;
    std::optional<VDNoteDescriptorMap> pullNoteDescriptorsWithOptions(const std::optional<fnd::Dictionary>& options,
                                                                      fnd::Error* error) override;

    // Runs `operation` on the store's queue and waits for it; false with its error when it failed.
    [[nodiscard]] bool performSynchronousEvernoteOperation(const Operation& operation, const std::string& description,
                                                           fnd::Error* error);
    [[noreturn]] static void raiseExceptionWithError(const fnd::Error& error);
    // Does the error (converted from a service exception) say that the note does not exist on the service?
    static bool exceptionType(const fnd::Error& error);
    // One poll of the account's update count (also the timer's action).
    void pollServerForChange();
    // Is a poll under way?
    bool isPolling() const { return processingServerChange_.load(); }

    const std::string& notebookName() const { return notebookName_; }
    std::optional<edam::Notebook> notebook() const;
    std::uint32_t lastUpdateCount() const { return lastUpdateCount_.load(); }

private:
    // A push goes in three steps, named alike in every service store. preparePush settles what goes: the included
    // resources read from their transient files and the note's body (title, content, tags, "meta" record).
    // sendPush creates, updates or deletes the note in one service operation; an update reads the note first and
    // is refused when it is not the version of the reference hash. finishPush fills the descriptor or gives the
    // failure as the store's error. sendPush is skipped when preparing failed.
    struct PushWork;
    void preparePush(PushWork& push);
    void sendPush(PushWork& push);
    bool finishPush(PushWork& push, VDNoteDescriptor* descriptor, fnd::Error* error);

    NoteStoreProvider noteStores_;
    std::string notebookName_ = "Vindel";
    fnd::OperationQueuePtr storeQueue_;
    mutable std::mutex mutex_;
    std::shared_ptr<svc::evernote::NoteStoreObject> noteStore_;
    std::optional<edam::Notebook> notebook_;
    std::unique_ptr<fnd::Timer> serverChangeObservationTimer_;
    std::unique_ptr<fnd::ObservationToken> appActiveObserver_;
    std::atomic<std::uint32_t> lastUpdateCount_{0};
    std::atomic<bool> processingServerChange_{false};
    // The clock's time (seconds since the reference date) before which no poll is sent.
    std::atomic<double> pollNotBefore_{0};
    // The statistics follow the store's own pushes: those move the update count on, so that no listing (which
    // counts the notebook again) follows them.
    bool statisticsFollowPushes() const override { return true; }
    // Counts a pushed note in the statistics (or no longer, once removed), until the next listing counts again.
    void countPushInStatistics(const PushWork& push);

    mutable std::mutex statsMutex_;
    // The size counted for each note of the notebook, by guid, as the last listing found it and the pushes since
    // changed it. The statistics are unknown (empty) before the first listing.
    std::map<std::string, std::uint64_t> statsNoteSizes_;
    bool statsCounted_ = false;
};

} // namespace vd_evernote
