#include "ServiceStores/CloudKit/CloudKitMetadataCache.h"

#include "Foundation/Archiver.h"
#include "Foundation/Coder.h"
#include "MorvCore/Logging.h"
#include "ServiceStores/CloudKit/CloudKitNoteRecord.h"

namespace vd_cloudkit {

using MorvCore::logVerbose;

namespace {

// The server change token as the keyed archiver keeps it.
class ServerChangeToken final : public fnd::Coding {
public:
    static constexpr const char* kCodingClassName = "CKServerChangeToken";
    explicit ServerChangeToken(fnd::Data data) : data(std::move(data)) {}
    static std::shared_ptr<ServerChangeToken> makeWithCoder(fnd::Coder& coder) {
        return std::make_shared<ServerChangeToken>(coder.decodeBytesForKey("data").value_or(fnd::Data{}));
    }
    std::string classNameForCoder() const override { return kCodingClassName; }
    void encodeWithCoder(fnd::Coder& coder) const override { coder.encodeBytes(data, "data"); }
    fnd::Data data;
};

std::string tokenDescription(const std::optional<fnd::Data>& token) {
    return token ? "<token " + std::to_string(token->size()) + " bytes>" : "(null)";
}

} // namespace

std::optional<fnd::Data> CloudKitMetadataCache::archiveToken(const fnd::Data& token) {
    return fnd::KeyedArchiver::archivedDataWithRootObject(ServerChangeToken(token));
}

std::optional<fnd::Data> CloudKitMetadataCache::unarchiveToken(const fnd::Data& archive) {
    auto token = fnd::KeyedUnarchiver::unarchivedObjectOfClass<ServerChangeToken>(
        {fnd::codingClassOf<ServerChangeToken>()}, archive);
    if (!token) {
        return std::nullopt;
    }
    return token->data;
}

std::unique_ptr<CloudKitMetadataCache> CloudKitMetadataCache::open(const std::filesystem::path& storeFolder,
                                                                   fnd::Error* error) {
    std::unique_ptr<CloudKitMetadataCache> cache(new CloudKitMetadataCache());
    cache->url_ = storeFolder / "metadata.db";
    cache->metadataQueue_ = fnd::DispatchQueue::serial("com.morvane.vindel.cloudkit.metadata");
    cache->database_ = fnd::SQLiteDatabase::open(cache->url_.string(), error, "com.morvane.vindel.cloudkit.cache");
    if (!cache->database_) {
        return nullptr;
    }
    cache->database_->sync([](fnd::SQLiteConnection& db) {
        // The cache can always be fetched again, and a batch's entries and token commit together, so a crash may
        // lose the last batches but never splits one: a write-ahead log without a flush per commit keeps the first
        // fetch of a large zone from waiting on the disk once per batch.
        (void)db.executeQuery("PRAGMA journal_mode=WAL");
        (void)db.executeUpdate("PRAGMA synchronous=NORMAL");
        (void)db.executeUpdate(std::string("CREATE TABLE IF NOT EXISTS cache(storeId TEXT PRIMARY KEY, storeHash "
                                           "INTEGER, ") +
                               kImageSizeKey + " INTEGER, " + kThumbnailSizeKey + " INTEGER, creationDate REAL);");
        (void)db.executeUpdate("CREATE TABLE IF NOT EXISTS serverToken(rowId INTEGER PRIMARY KEY, tokenData BLOB);");
    });
    return cache;
}

void CloudKitMetadataCache::readMetadataFromCache() {
    logVerbose("reading metadata from cache");
    database_->sync([this](fnd::SQLiteConnection& db) {
        auto rows = db.executeQuery("SELECT * FROM cache");
        metadataQueue_->sync([&] {
            int count = 0;
            for (const auto& row : rows.value_or(std::vector<fnd::SQLiteRow>{})) {
                std::string storeId = row.stringForColumn("storeId").value_or("");
                auto hash = static_cast<std::uint64_t>(row.integerForColumn("storeHash"));
                MetadataEntry entry{
                    {"storeId", storeId},
                    {"hash", static_cast<std::int64_t>(hash)},
                    {kImageSizeKey, static_cast<std::int32_t>(row.integerForColumn(kImageSizeKey))},
                    {kThumbnailSizeKey, static_cast<std::int32_t>(row.integerForColumn(kThumbnailSizeKey))}};
                std::string date = "(null)";
                if (!row.isNull("creationDate")) {
                    fnd::Date creation = fnd::Date::fromUnixTime(row.doubleForColumn("creationDate"));
                    entry["creationDate"] = creation;
                    date = fnd::Value(creation).description();
                }
                logVerbose("reading (" + storeId + " - " + std::to_string(hash) + " - " + date + ")");
                entries_[storeId] = std::move(entry);
                ++count;
            }
            logVerbose("read " + std::to_string(count) + " entries from cache");
        });
        auto tokens = db.executeQuery("SELECT * FROM serverToken WHERE rowId = 1");
        for (const auto& row : tokens.value_or(std::vector<fnd::SQLiteRow>{})) {
            auto archive = row.dataForColumn("tokenData");
            if (!archive) {
                continue;
            }
            auto token = unarchiveToken(*archive);
            metadataQueue_->sync([&] {
                currentToken_ = token;
                logVerbose("read token from cache: " + tokenDescription(token));
            });
            break;
        }
    });
    updateTotalSizes();
}

void CloudKitMetadataCache::resetMetadataCache() {
    initialFetchComplete_ = false;
    metadataQueue_->sync([this] {
        entries_.clear();
        currentToken_.reset();
    });
    (void)database_->inTransaction([this](fnd::SQLiteConnection& db) {
        (void)db.executeUpdate("DELETE FROM cache;");
        (void)db.executeUpdate("DELETE FROM serverToken;");
        metadataQueue_->sync([this] { currentToken_.reset(); });
        return true;
    });
    updateTotalSizes();
}

void CloudKitMetadataCache::updateTotalSizes() {
    metadataQueue_->sync([this] {
        std::int64_t images = 0, thumbnails = 0;
        for (const auto& [storeId, entry] : entries_) {
            (void)storeId;
            if (auto it = entry.find(kImageSizeKey); it != entry.end() && it->second.isInteger()) {
                images += *it->second.getInteger();
            }
            if (auto it = entry.find(kThumbnailSizeKey); it != entry.end() && it->second.isInteger()) {
                thumbnails += *it->second.getInteger();
            }
        }
        totalImageSize_ = images;
        totalThumnailSize_ = thumbnails;
    });
}

void CloudKitMetadataCache::applyChanges(const std::vector<MetadataEntry>& changed,
                                         const std::vector<std::string>& deleted) {
    metadataQueue_->sync([&] {
        for (const auto& entry : changed) {
            auto it = entry.find("storeId");
            if (it != entry.end() && it->second.isString()) {
                entries_[it->second.stringValue()] = entry;
            }
        }
        for (const auto& storeId : deleted) {
            entries_.erase(storeId);
        }
    });
}

bool CloudKitMetadataCache::saveChanges(const std::vector<MetadataEntry>& changed,
                                        const std::vector<std::string>& deleted, const fnd::Data& token,
                                        fnd::Error* error) {
    auto archive = archiveToken(token);
    if (!archive) {
        setError(error, fnd::Error::withDescription(fnd::kCocoaErrorDomain, fnd::kPropertyListWriteInvalidError,
                                                    "The change token cannot be archived"));
        return false;
    }
    // Every statement must succeed: a row missing under a stored token would keep its note out of the
    // descriptors until the cache is reset.
    return database_->inTransaction(
        [&](fnd::SQLiteConnection& db) {
            // One statement a record, the previous row of its store id replaced whole (a record without a
            // creation date leaves none behind).
            static const std::string replace = std::string("INSERT OR REPLACE INTO cache (storeId, storeHash, ") +
                                               kImageSizeKey + ", " + kThumbnailSizeKey +
                                               ", creationDate) VALUES (?,?,?,?,?)";
            static const fnd::Value none;
            auto member = [](const MetadataEntry& entry, const char* key) -> const fnd::Value& {
                auto it = entry.find(key);
                return it == entry.end() ? none : it->second;
            };
            fnd::SQLiteArguments arguments(5);
            for (const auto& entry : changed) {
                const fnd::Value& imageSize = member(entry, kImageSizeKey);
                const fnd::Value& thumbnailSize = member(entry, kThumbnailSizeKey);
                const fnd::Date* date = member(entry, "creationDate").getDate();
                arguments[0] = member(entry, "storeId").stringValue();
                arguments[1] = member(entry, "hash").integerValue();
                arguments[2] = imageSize.isInteger() ? imageSize.integerValue() : 0;
                arguments[3] = thumbnailSize.isInteger() ? thumbnailSize.integerValue() : 0;
                arguments[4] = date ? fnd::Value(date->unixTime()) : fnd::Value();
                if (!db.executeUpdate(replace, arguments)) {
                    return false;
                }
            }
            for (const auto& storeId : deleted) {
                if (!db.executeUpdate("DELETE FROM cache WHERE storeId = ?", {storeId})) {
                    return false;
                }
            }
            return db.executeUpdate("DELETE FROM serverToken WHERE rowId = ?", {1}) &&
                   db.executeUpdate("INSERT INTO serverToken (rowId, tokenData) VALUES (?,?)", {1, *archive});
        },
        error);
}

std::map<std::string, MetadataEntry> CloudKitMetadataCache::entries() const {
    return metadataQueue_->sync([this] { return entries_; });
}

std::size_t CloudKitMetadataCache::entryCount() const {
    return metadataQueue_->sync([this] { return entries_.size(); });
}

std::optional<fnd::Data> CloudKitMetadataCache::currentToken() const {
    return metadataQueue_->sync([this] { return currentToken_; });
}

void CloudKitMetadataCache::setCurrentToken(std::optional<fnd::Data> token) {
    metadataQueue_->sync([&] { currentToken_ = std::move(token); });
}

} // namespace vd_cloudkit
