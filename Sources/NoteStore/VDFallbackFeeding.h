// VDFallbackFeeding: the outbox's fallback feeding, a second after new transactions, scheduled once for all the
// transactions of one change. A change that adds many transactions in one SQL transaction (a batch of created
// notes, a note change with several parts) opens a scope around them; addTransaction() then leaves the feeding to
// the scope, which schedules one when it closes, whatever the change's outcome. Without a scope, each transaction
// schedules its own.
//
// Threads: a scope belongs to the thread that opened it (the database queue's block of the change); scopes nest.
#pragma once

#include <memory>

class VDNoteStore;

class VDFallbackFeedingScope {
public:
    explicit VDFallbackFeedingScope(std::shared_ptr<VDNoteStore> store);
    ~VDFallbackFeedingScope();
    VDFallbackFeedingScope(const VDFallbackFeedingScope&) = delete;
    VDFallbackFeedingScope& operator=(const VDFallbackFeedingScope&) = delete;

    // Schedules the feeding that a second after now looks for work in the store's outbox: at once without an open
    // scope of that store on this thread, else when the innermost such scope closes.
    static void scheduleFeeding(const std::shared_ptr<VDNoteStore>& store);

private:
    std::shared_ptr<VDNoteStore> store_;
    VDFallbackFeedingScope* outer_ = nullptr;
    bool wanted_ = false;
};
