// DropboxNoteStore: the note store of the type "Dropbox", whose notes are three files each ("<prefix>-image.png",
// "<prefix>-thumb.jpg", "<prefix>-meta.json") directly in one folder of the linked Dropbox account (the
// configuration's "remotePath"). The file operations go through DropboxFileAccess, the folder set-up and the change
// watching through DropboxChangeWatcher; the push writes image, thumbnail and then metadata (with the seal) and a
// removal deletes them in the other order, the pull reads them, and the descriptors and statistics come from the
// watcher's file index without a request. A metadata file found without its image or thumbnail can only be what a
// removal left (a change written over it meanwhile makes the metadata anew): the push or pull that meets it
// completes the removal.
// Threads: the engine calls the overrides from its queues; they block while their requests run, so never on the
// main queue. The reset only clears the watcher's index under its lock: any thread.
#pragma once

#include <memory>
#include <mutex>

#include "NoteStore/VDNoteStore.h"
#include "ServiceStores/Dropbox/DropboxChangeWatcher.h"
#include "ServiceStores/Dropbox/DropboxFileAccess.h"

namespace vd_dropbox {

class DropboxNoteStore : public VDNoteStore {
public:
    // `clients` gives the authorised client of the linked account (null when none is linked).
    explicit DropboxNoteStore(DropboxFileAccess::ClientProvider clients);
    ~DropboxNoteStore() override;

    static std::string serviceName() { return "Dropbox"; }
    // Registers the class the "Dropbox" type is looked up by; its stores take the client of the program's account
    // (DropboxAccount::shared()) at each access.
    static void registerClass();
    // The base's prefix of a file name, upper-cased: the note's store identifier.
    static std::string storeIdFromFilename(const std::string& filename);

    bool initWithURL(const std::filesystem::path& url, const fnd::Dictionary& configuration,
                     fnd::Error* error = nullptr) override;
    std::string type() const override;
    std::string name() const override;
    std::string localizedNameKey() const override { return {}; }
    bool usesImageCache() const override { return true; }
    void loadFromCachePlistRepresentation(const fnd::Value& representation) override;
    std::optional<fnd::Dictionary> cachePlistRepresentation() const override;
    void setIsReadOnly(bool readOnly) override;
    fnd::Dictionary serviceStatistics() const override;
    bool startServiceSyncing(fnd::Error* error) override;
    void stopServiceSyncing() override;
    void resetServiceSyncing() override;
    bool pushNote(const VDNoteEntry& entry, const VDNotePushPlan& plan, VDNoteDescriptor* descriptor,
                  fnd::Error* error) override;
    std::optional<VDNoteEntry> pullNoteForStoreId(const std::string& storeId, const fnd::Dictionary& options,
                                                  fnd::Error* error) override;
    std::optional<VDNoteDescriptorMap> pullNoteDescriptorsWithOptions(const std::optional<fnd::Dictionary>& options,
                                                                      fnd::Error* error) override;

    const std::string& dropboxPath() const { return dropboxPath_; }
    DropboxFileAccess& fileAccess() { return *access_; }
    DropboxChangeWatcher& watcher() { return *watcher_; }

private:
    // Called once the note's metadata file was seen without its image or thumbnail: when the service answers that
    // one of them is not there, deletes what is left of the note (metadata first, ignoring each outcome) and
    // returns true; false when both are there or a look-up failed.
    bool removeIfRemnant(const std::string& storeId);
    // A push goes in three steps, named alike in every service store. preparePush settles what goes: the file
    // prefix and paths, the files the update goes over (their store hash must be the reference hash) and the
    // transient files of the resources. sendPush writes or deletes the files, each over the revision it replaces.
    // finishPush fills the descriptor, or puts back the resources a stale push wrote and gives the store's error.
    // sendPush is skipped when preparing failed.
    struct PushWork;
    void preparePush(PushWork& push);
    void sendPush(PushWork& push);
    bool finishPush(PushWork& push, VDNoteDescriptor* descriptor, fnd::Error* error);

    DropboxFileAccess::ClientProvider clients_;
    std::string dropboxPath_;
    std::unique_ptr<DropboxFileAccess> access_;
    std::unique_ptr<DropboxChangeWatcher> watcher_;
    mutable std::mutex statsMutex_;
    std::uint64_t statsTotalSize_ = 0;
    std::uint64_t statsNoteCount_ = 0;
};

} // namespace vd_dropbox
