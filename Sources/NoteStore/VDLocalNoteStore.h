// VDLocalNoteStore: the note store of type "local", whose service is the folder "Notes" inside its own store folder.
// Every note there is three files named from its store identifier: "<id>-image.png" (the ink bitmap),
// "<id>-thumb.jpg" (the thumbnail) and "<id>-meta.json" (the metadata record, without seal); a note exists exactly
// while its metadata file does. A push writes or removes those files, a pull reads them, a descriptor listing
// enumerates the folder, and a note's store hash comes from its metadata file's modification time and size. The
// store keeps the note count and total size of the last full scan as its service statistics. Its folder monitor
// reports changes made to "Notes" from outside as changes of all notes; nothing starts it on its own.
//
// The note files are the truth of this store; its database is an index of them and of the changes not yet
// written. A database that is missing, empty, damaged or without its notes table is made again from the files when
// the store opens (a damaged file is kept beside it as "notes.db.damaged-<date>", and the transient files of changes
// it no longer knows as "Transient.kept-<date>"), and so is the configuration file. Every file goes through
// fnd::AtomicFileWriter, and a push cut short by a crash leaves no second copy of a note when it is tried again (see
// pushNote).
//
// Ownership: like every store (std::shared_ptr, made with VDNoteStore::open<VDLocalNoteStore> or through the
// store-class registry once registerClass() has run). A running folder monitor keeps its store alive until stopped.
// Threads: any thread. The engine pushes from its transaction queue and pulls from its refresh and retrieval
// queues at the same time; the file operations share no state but the statistics, which the store's lock guards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/DispatchQueue.h"
#include "Foundation/FolderMonitor.h"
#include "VDNoteStore.h"

class VDLocalNoteStore : public VDNoteStore {
public:
    VDLocalNoteStore();
    ~VDLocalNoteStore() override;

    static std::string serviceName() { return "Local"; }
    // Makes the class known to the store-class registry under "VDLocalNoteStore", so that
    // classForStoreType("local") finds it. Repeating it is harmless.
    static void registerClass();

    // The base initializer, then the store folder and "Notes" are made when missing. A folder that cannot be
    // made is logged and the store is still returned: its file operations then fail one by one. Before the base
    // opens the database, a damaged one is moved aside (and its journal with it); after, a database that was not
    // usable is filled again from the note files, "config.plist" is written anew unless it reads back right, the
    // staging files of interrupted writes are removed, and the creations that a crash cut short are settled.
    // Fails (false) only when the base does, or when a damaged database cannot be moved aside.
    [[nodiscard]] bool initWithURL(const std::filesystem::path& url, const fnd::Dictionary& configuration,
                                   fnd::Error* error = nullptr) override;

    std::string type() const override;
    // The localised text of "storename_local".
    std::string name() const override;
    std::string localizedNameKey() const override;
    bool usesImageCache() const override { return false; }

    // Recounts the statistics; never fails.
    [[nodiscard]] bool startServiceSyncing(fnd::Error* error) override;
    void stopServiceSyncing() override {}
    void resetServiceSyncing() override {}

    // Creates, rewrites or removes the note's files. A created note takes the free prefix of its creation date as
    // its identifier; that choice is recorded in the database under the entry's temporary "storeId" before any
    // file is placed, and a create pushed again while the note still carries that temporary identifier (the first
    // try was cut short before its commit) writes the same files again. Every file is staged and flushed first and
    // then renamed into place, the metadata last, so a reader never sees a half-written file; a push whose files
    // cannot be staged leaves the folder as it found it. A removal fails only when the metadata file stays behind.
    // On success the descriptor holds the identifier and the new hash (0 after a removal). A failed write names
    // the folder to mend in its description.
    [[nodiscard]] bool pushNote(const VDNoteEntry& entry, const VDNotePushPlan& plan, VDNoteDescriptor* descriptor,
                                fnd::Error* error) override;
    // The note's entry: "storeId", "storeHash", and with "includeMetadata" (default on) the metadata record's
    // fields, or "deleted" YES when the metadata file cannot be read; with "includeImage" / "includeThumbnail"
    // (default off) the file contents, both left out when the image cannot be read. Never fails.
    std::optional<VDNoteEntry> pullNoteForStoreId(const std::string& storeId, const fnd::Dictionary& options,
                                                  fnd::Error* error) override;
    // Every note of "Notes" (options absent or without "storeIds"), which also recounts the statistics; or the
    // named notes that exist. Never fails.
    std::optional<VDNoteDescriptorMap> pullNoteDescriptorsWithOptions(const std::optional<fnd::Dictionary>& options,
                                                                      fnd::Error* error) override;
    // {"totalSize", "noteCount"} of the last full scan; empty while the total size is 0.
    fnd::Dictionary serviceStatistics() const override;

    // ---- Files -----------------------------------------------------------------------------------------------------

    const std::filesystem::path& notesContainerDirectoryURL() const { return notesContainerDirectoryURL_; }
    std::filesystem::path imageURLForPrefix(const std::string& prefix) const;
    std::filesystem::path thumbnailURLForPrefix(const std::string& prefix) const;
    std::filesystem::path metadataURLForPrefix(const std::string& prefix) const;
    // The proposed prefix, or the first of "<prefix>-1", "<prefix>-2", ... whose image file does not exist.
    std::string availablePrefixForProposedPrefix(const std::string& prefix) const;

    // The store hash of a note, from the modification time of its metadata file in tenths of a second since 2001
    // (m) and the file's size (s): m / max(s, 1) + (s + m) + s / max(m, 1) + (s * m) / max(s + m, 1), in wrapping
    // unsigned 64-bit arithmetic. 0 when the metadata file is missing. `size` receives s plus the sizes of the
    // image and thumbnail files (0 for a missing one). A failed lookup of an attribute fills the error (the last
    // one wins); the hash is returned all the same.
    std::uint64_t hashForStoreId(const std::string& storeId, std::uint64_t* size, fnd::Error* error = nullptr) const;
    std::uint64_t hashForStoreId(const std::string& storeId, fnd::Error* error = nullptr) const {
        return hashForStoreId(storeId, nullptr, error);
    }

    // ---- Folder monitor ------------------------------------------------------------------------------------------

    // Starts watching "Notes" (once); each batch of entries added, removed or renamed there reports a change of
    // all notes from the queue "Local Store Monitor Queue". Syncing does not start or stop it.
    void startTrackingNotesDirectory();
    void stopTrackingNotesDirectory();
    bool isTrackingNotesDirectory() const;

private:
    // What the sync engine asks of this store, answered for a service that lives on the device. No creation here
    // waits for the engine to find it on the service: nothing else writes "Notes", and the start settles the files
    // of a creation cut short. The statistics count the note files, so a start and each push change them.
    std::optional<std::string> unconfirmedCreationTarget(const std::string&, fnd::Error*) override {
        return std::nullopt;
    }
    bool statisticsFollowPushes() const override { return true; }

    // Start-up repairs (see initWithURL).
    void rewriteConfiguration(const fnd::Dictionary& configuration);
    void removeStaleStagingFiles();
    void rebuildDatabaseFromNotesFolder(const std::string& why);
    void settleUnfinishedCreations();
    // Inserts the reference row of each note of "Notes" named, as its files tell it; counts them in `inserted`.
    [[nodiscard]] bool insertReferenceRowsForPrefixes(const std::vector<std::string>& prefixes,
                                                      fnd::SQLiteConnection& db, std::size_t* inserted,
                                                      fnd::Error* error);
    // The identifier of a note being created: the one recorded for its temporary identifier while that is still
    // the note's, else a free prefix of its date (no files, no record), recorded before it is returned.
    std::optional<std::string> identifierForCreatedNote(const std::optional<std::string>& temporaryId,
                                                        fnd::Date creationDate, fnd::Error* error);

    // The two halves of a push: removing a note's files (metadata first), and writing them from the entry and its
    // transient files, all staged before any is renamed into place; `hash` gets the new files' hash.
    [[nodiscard]] bool deleteNoteFiles(const std::string& storeId, fnd::Error* error);
    [[nodiscard]] bool writeNoteFiles(const VDNoteEntry& entry, const std::string& storeId, bool includeImage,
                                      bool includeThumbnail, bool createNote, std::uint64_t* hash, fnd::Error* error);

    // Lists "Notes" (direct contents, hidden files left out) into descriptors by prefix and sets the statistics.
    VDNoteDescriptorMap scanNotesDirectory();
    void updateStats() { (void)scanNotesDirectory(); }

    std::filesystem::path notesContainerDirectoryURL_;
    std::uint64_t statsNoteCount_ VD_GUARDED_BY(storeLock()) = 0;
    std::uint64_t statsTotalSize_ VD_GUARDED_BY(storeLock()) = 0;
    mutable std::mutex monitorMutex_;
    std::shared_ptr<fnd::FolderMonitor> fsSource_;
    std::shared_ptr<fnd::DispatchQueue> fsQueue_;
};
