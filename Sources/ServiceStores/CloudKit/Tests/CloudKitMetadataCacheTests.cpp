#include <gtest/gtest.h>

#include <filesystem>

#include "ServiceStores/CloudKit/CloudKitMetadataCache.h"

namespace fs = std::filesystem;
using namespace vd_cloudkit;

namespace {

class CloudKitMetadataCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("ck-metadata-" + std::to_string(getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::unique_ptr<CloudKitMetadataCache> open() {
        fnd::Error error;
        auto cache = CloudKitMetadataCache::open(folder_, &error);
        EXPECT_TRUE(cache) << error.description();
        if (cache) {
            cache->readMetadataFromCache();
        }
        return cache;
    }
    std::int64_t rowCount(CloudKitMetadataCache& cache) {
        return cache.database()->sync([](fnd::SQLiteConnection& db) {
            auto rows = db.executeQuery("SELECT COUNT(*) AS n FROM cache");
            return (*rows)[0].integerForColumn("n");
        });
    }
    fs::path folder_;
};

const std::uint64_t kTopBitHash = 0x8000000000000123ull;

std::vector<MetadataEntry> twoEntries() {
    return {
        MetadataEntry{{"storeId", "A"},
                      {"hash", static_cast<std::int64_t>(kTopBitHash)},
                      {"creationDate", fnd::Date{1000.0}},
                      {"imageSize", 6000},
                      {"thumbnailSize", 300}},
        MetadataEntry{{"storeId", "B"}, {"hash", 42}, {"creationDate", fnd::Date{2000.5}}},
        MetadataEntry{{"storeId", "C"}, {"hash", 43}},
    };
}

TEST_F(CloudKitMetadataCacheTest, ANewFolderHoldsEmptyTables) {
    auto cache = open();
    EXPECT_TRUE(fs::exists(folder_ / "metadata.db"));
    EXPECT_EQ(cache->entryCount(), 0u);
    EXPECT_FALSE(cache->currentToken());
    EXPECT_EQ(cache->totalImageSize(), 0);
    auto tables = cache->database()->sync([](fnd::SQLiteConnection& db) {
        return *db.executeQuery("SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY name");
    });
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(*tables[0].stringForColumn("sql"), "CREATE TABLE cache(storeId TEXT PRIMARY KEY, storeHash INTEGER, "
                                                 "imageSize INTEGER, thumbnailSize INTEGER, creationDate REAL)");
    EXPECT_EQ(*tables[1].stringForColumn("sql"), "CREATE TABLE serverToken(rowId INTEGER PRIMARY KEY, tokenData BLOB)");
}

TEST_F(CloudKitMetadataCacheTest, ReopeningRestoresTheEntriesAndTokenOfTheLastSave) {
    fnd::Data token{'S', '1', '.', '9', 0, 0xff};
    {
        auto cache = open();
        cache->applyChanges(twoEntries(), {});
        ASSERT_TRUE(cache->saveChanges(twoEntries(), {}, token));
        cache->updateTotalSizes();
        EXPECT_EQ(cache->totalImageSize(), 6000);
        EXPECT_EQ(cache->totalThumnailSize(), 300);
    }
    auto cache = open();
    auto entries = cache->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(static_cast<std::uint64_t>(entries["A"]["hash"].integerValue()), kTopBitHash);
    EXPECT_EQ(entries["A"]["creationDate"], fnd::Value(fnd::Date{1000.0}));
    EXPECT_EQ(entries["B"]["creationDate"], fnd::Value(fnd::Date{2000.5})) << "each row keeps its own date";
    EXPECT_EQ(entries["B"]["imageSize"], fnd::Value(0)) << "no size reads back as 0";
    EXPECT_FALSE(entries["C"].count("creationDate"));
    EXPECT_EQ(cache->currentToken(), token);
    EXPECT_EQ(cache->totalImageSize() + cache->totalThumnailSize(), 6300);
}

TEST_F(CloudKitMetadataCacheTest, ALaterBatchReplacesANotesRowWhole) {
    {
        auto cache = open();
        ASSERT_TRUE(cache->saveChanges(twoEntries(), {}, {'t', '1'}));
        // "A" comes back without a date or sizes: nothing of its earlier row may stay behind.
        ASSERT_TRUE(cache->saveChanges({MetadataEntry{{"storeId", "A"}, {"hash", 7}}}, {}, {'t', '2'}));
    }
    auto entries = open()->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries["A"]["hash"], fnd::Value(7));
    EXPECT_FALSE(entries["A"].count("creationDate"));
    EXPECT_EQ(entries["A"]["imageSize"], fnd::Value(0));
    EXPECT_EQ(entries["B"]["creationDate"], fnd::Value(fnd::Date{2000.5}));
}

TEST_F(CloudKitMetadataCacheTest, ABatchThatChangesThenDeletesANoteLeavesNothing) {
    auto cache = open();
    std::vector<MetadataEntry> changed = {MetadataEntry{{"storeId", "X"}, {"hash", 1}}};
    cache->applyChanges(changed, {"X"});
    ASSERT_TRUE(cache->saveChanges(changed, {"X"}, {'t'}));
    EXPECT_EQ(cache->entryCount(), 0u);
    EXPECT_EQ(rowCount(*cache), 0);
}

TEST_F(CloudKitMetadataCacheTest, AFailedStatementRollsTheWholeSaveBackTokenIncluded) {
    auto cache = open();
    ASSERT_TRUE(cache->saveChanges({MetadataEntry{{"storeId", "old"}, {"hash", 5}}}, {}, {'t', '1'}));
    cache->database()->sync([](fnd::SQLiteConnection& db) {
        EXPECT_TRUE(db.executeUpdate("CREATE TRIGGER refuse BEFORE INSERT ON cache WHEN NEW.storeId = 'bad' "
                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    });
    std::vector<MetadataEntry> batch = {MetadataEntry{{"storeId", "good"}, {"hash", 6}},
                                        MetadataEntry{{"storeId", "bad"}, {"hash", 7}}};
    fnd::Error error;
    EXPECT_FALSE(cache->saveChanges(batch, {"old"}, {'t', '2'}, &error));
    EXPECT_EQ(error.domain, fnd::kSQLiteErrorDomain);

    cache.reset();
    cache = open();
    auto entries = cache->entries();
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries.count("old"));
    EXPECT_EQ(cache->currentToken(), (fnd::Data{'t', '1'})) << "the old token stays with the old rows";
}

TEST_F(CloudKitMetadataCacheTest, ResetForgetsEverythingButKeepsTheFile) {
    auto cache = open();
    cache->applyChanges(twoEntries(), {});
    ASSERT_TRUE(cache->saveChanges(twoEntries(), {}, {'t'}));
    cache->setCurrentToken(fnd::Data{'t'});
    cache->setInitialFetchComplete(true);
    cache->resetMetadataCache();
    EXPECT_FALSE(cache->initialFetchComplete());
    EXPECT_EQ(cache->entryCount(), 0u);
    EXPECT_FALSE(cache->currentToken());
    EXPECT_EQ(cache->totalImageSize(), 0);
    EXPECT_EQ(rowCount(*cache), 0);
    EXPECT_TRUE(fs::exists(folder_ / "metadata.db"));
    cache.reset();
    EXPECT_FALSE(open()->currentToken());
}

TEST(CloudKitServerChangeToken, ArchivesRoundTripAndRejectOtherArchives) {
    fnd::Data token{1, 2, 3};
    auto archive = CloudKitMetadataCache::archiveToken(token);
    ASSERT_TRUE(archive);
    EXPECT_EQ(CloudKitMetadataCache::unarchiveToken(*archive), token);
    EXPECT_FALSE(CloudKitMetadataCache::unarchiveToken(fnd::Data{'n', 'o'}));
}

} // namespace
