// CloudKitMetadataCache: the iCloud store's picture of what the service holds. One metadata entry per note record
// of the zone ({"storeId", "hash", "creationDate", "imageSize", "thumbnailSize"}) and the server change token of
// the last change fetch live in memory, touched only on the metadata queue, and are mirrored in "metadata.db" of
// the store folder: table cache(storeId, storeHash, imageSize, thumbnailSize, creationDate) and table
// serverToken(rowId, tokenData), the token archived with the keyed archiver. A batch of changes is applied to the
// live entries and saved in one transaction with its token: a failed statement rolls the whole save back, token
// included, so the next fetch brings the changes again. All SQL runs on the database's queue; a block there may
// wait for the metadata queue, never the reverse. Owned by the store; any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/DispatchQueue.h"
#include "Foundation/SQLiteDatabase.h"
#include "Foundation/Value.h"

namespace vd_cloudkit {

using MetadataEntry = fnd::Dictionary;

class CloudKitMetadataCache {
public:
    // Opens (creating when missing) "metadata.db" in the store folder and makes its two tables; nullptr with the
    // error when the file cannot be opened.
    static std::unique_ptr<CloudKitMetadataCache> open(const std::filesystem::path& storeFolder, fnd::Error* error);

    // Fills the live entries and the token from the file, then the totals.
    void readMetadataFromCache();
    // Forgets everything: initialFetchComplete NO, no entry, no token, both tables emptied (the file stays).
    void resetMetadataCache();
    // Recomputes the two totals from the live entries.
    void updateTotalSizes();
    // Applies one fetch batch to the live entries: changed entries in order, then deletions.
    void applyChanges(const std::vector<MetadataEntry>& changed, const std::vector<std::string>& deleted);
    // Saves one fetch batch and its token in one transaction; false (nothing saved) when any statement failed.
    [[nodiscard]] bool saveChanges(const std::vector<MetadataEntry>& changed, const std::vector<std::string>& deleted,
                                   const fnd::Data& token, fnd::Error* error = nullptr);

    // The live state (each read is one operation on the metadata queue).
    std::map<std::string, MetadataEntry> entries() const;
    std::size_t entryCount() const;
    std::optional<fnd::Data> currentToken() const;
    void setCurrentToken(std::optional<fnd::Data> token);
    std::int64_t totalImageSize() const { return totalImageSize_; }
    std::int64_t totalThumnailSize() const { return totalThumnailSize_; }
    bool initialFetchComplete() const { return initialFetchComplete_; }
    void setInitialFetchComplete(bool complete) { initialFetchComplete_ = complete; }

    const fnd::DispatchQueuePtr& metadataQueue() const { return metadataQueue_; }
    const std::shared_ptr<fnd::SQLiteDatabase>& database() const { return database_; }
    const std::filesystem::path& url() const { return url_; }

    // The archived form of a server change token, and back (nullopt for an archive of anything else).
    static std::optional<fnd::Data> archiveToken(const fnd::Data& token);
    static std::optional<fnd::Data> unarchiveToken(const fnd::Data& archive);

private:
    CloudKitMetadataCache() = default;
    std::filesystem::path url_;
    std::shared_ptr<fnd::SQLiteDatabase> database_;
    fnd::DispatchQueuePtr metadataQueue_;
    // Metadata queue only.
    std::map<std::string, MetadataEntry> entries_;
    std::optional<fnd::Data> currentToken_;
    std::atomic<std::int64_t> totalImageSize_{0};
    std::atomic<std::int64_t> totalThumnailSize_{0};
    std::atomic<bool> initialFetchComplete_{false};
};

} // namespace vd_cloudkit
