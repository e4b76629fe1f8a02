// VDNoteService: what a concrete note store does with its service, the only operations through which the sync
// engine (VDNoteSyncEngine) reaches a service. The local store answers them without a network; the service stores
// talk to iCloud, Dropbox or Evernote. Every concrete store implements them through VDNoteStore, which derives
// from this interface.
//
// Threads: the engine calls them on its own queues (a global queue for start and stop, the refresh queue, the
// transaction queue), never on the main queue; each call may block on the network.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "Foundation/Error.h"
#include "Foundation/Value.h"
#include "VDNote.h"

using VDNoteDescriptorMap = std::map<std::string, VDNoteDescriptor>;

class VDNoteService {
public:
    virtual ~VDNoteService() = default;

    // "local", "iCloud", "Evernote", "Dropbox", and the store's name in logs.
    virtual std::string type() const = 0;
    virtual std::string name() const = 0;
    // Opens the connection to the service; false with the cause when it cannot.
    [[nodiscard]] virtual bool startServiceSyncing(fnd::Error* error) = 0;
    virtual void stopServiceSyncing() = 0;
    virtual void resetServiceSyncing() = 0;
    // Whether one push carries all pending changes of a note, and whether the service's resources are cached on
    // the device (such stores count their network activity and show upload states).
    virtual bool usesTransactionCoalescing() const = 0;
    virtual bool usesImageCache() const = 0;
    // Writes a merged entry to the service as the options say; on success fills the descriptor of the version
    // written (its storeId being the service's identifier of the note).
    [[nodiscard]] virtual bool pushNote(const VDNoteEntry& entry, const fnd::Dictionary& options,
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
