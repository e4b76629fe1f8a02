// VDNoteService: what a concrete note store does with its service, the only operations through which the sync
// engine (VDNoteSyncEngine) reaches a service. The local store answers them without a network; the service stores
// talk to iCloud, Dropbox or Evernote. Every concrete store implements them through VDNoteStore, which derives
// from this interface.
//
// Threads: the engine calls them on its own queues (a global queue for start and stop, the refresh queue, the
// transaction queue), never on the main queue; each call may block on the network. The reset is the exception: it
// runs on the caller's thread (the main queue, when the notes controller unloads a store after its stop) and only
// forgets what the store keeps of the service, under the store's own locks and queues, without a request.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "Foundation/Error.h"
#include "Foundation/Value.h"
#include "VDNote.h"

using VDNoteDescriptorMap = std::map<std::string, VDNoteDescriptor>;

// What one push writes of a note to the service, beside the note's entry.
struct VDNotePushPlan {
    // The note is new on the service: the store chooses its identifier (the entry's "storeId" is the temporary one
    // the note had here, or the name kept from an earlier try of the same creation).
    bool create = false;
    // The note is removed from the service (the entry's "storeId" names it); nothing else of the plan applies.
    bool remove = false;
    // Whether the image and the thumbnail go too, read from the transient files the entry names; a resource left
    // out keeps what the service holds of it.
    bool includeImage = false;
    bool includeThumbnail = false;
    // An update's: the hash of the service's version that the update was made over. The store refuses the push as
    // a conflict when the service holds another version. None for a creation or a removal.
    std::optional<std::uint64_t> referenceHash{};

    bool operator==(const VDNotePushPlan&) const = default;

    // One line for logs and traces: "create +image +thumbnail", "update over 42 +image", "remove".
    std::string description() const {
        std::string text = remove ? "remove" : create ? "create" : "update";
        if (referenceHash) {
            text += " over " + std::to_string(static_cast<std::int64_t>(*referenceHash));
        }
        if (includeImage) {
            text += " +image";
        }
        if (includeThumbnail) {
            text += " +thumbnail";
        }
        return text;
    }
};

class VDNoteService {
public:
    virtual ~VDNoteService() = default;

    // "local", "iCloud", "Evernote", "Dropbox", and the store's name in logs.
    virtual std::string type() const = 0;
    virtual std::string name() const = 0;
    // Opens the connection to the service; false with the cause when it cannot.
    [[nodiscard]] virtual bool startServiceSyncing(fnd::Error* error) = 0;
    virtual void stopServiceSyncing() = 0;
    // Forgets the service's state kept on the device (listings, change cursors); any thread, never blocks on the
    // service.
    virtual void resetServiceSyncing() = 0;
    // Whether one push carries all pending changes of a note, and whether the service's resources are cached on
    // the device (such stores count their network activity and show upload states).
    virtual bool usesTransactionCoalescing() const = 0;
    virtual bool usesImageCache() const = 0;
    // Writes a merged entry to the service as the plan says; on success fills the descriptor of the version
    // written (its storeId being the service's identifier of the note).
    [[nodiscard]] virtual bool pushNote(const VDNoteEntry& entry, const VDNotePushPlan& plan,
                                        VDNoteDescriptor* descriptor, fnd::Error* error) = 0;
    // The service's entry of a note ("deleted" true when it is gone there); nullopt with an error when the service
    // cannot be read.
    virtual std::optional<VDNoteEntry> pullNoteForStoreId(const std::string& storeId, const fnd::Dictionary& options,
                                                          fnd::Error* error) = 0;
    // Descriptors of all notes (options absent) or of those named under "storeIds"; nullopt with an error when the
    // service cannot list them.
    virtual std::optional<VDNoteDescriptorMap>
    pullNoteDescriptorsWithOptions(const std::optional<fnd::Dictionary>& options, fnd::Error* error) = 0;
};
