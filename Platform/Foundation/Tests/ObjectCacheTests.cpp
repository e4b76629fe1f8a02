#include "Foundation/ObjectCache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "Foundation/Clock.h"

namespace fs = std::filesystem;
using fnd::Data;
using fnd::ObjectCache;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

namespace {

Data filledBytes(std::size_t size, std::uint8_t fill) {
    return Data(size, fill);
}

class ObjectCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/object-cache-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        root_ = pattern;
        dir_ = root_ / "Caches" / "store.imageCache.Local";
    }
    void TearDown() override { fs::remove_all(root_); }

    std::shared_ptr<ObjectCache> open(std::uint64_t limit = 0, std::size_t memoryLimit = 1 << 20) {
        fnd::Error error;
        auto cache = ObjectCache::create(dir_.string(), limit, memoryLimit, &error);
        EXPECT_TRUE(cache) << error.description();
        return cache;
    }

    // Every path below the root, relative to it.
    std::set<std::string> everything() const {
        std::set<std::string> paths;
        for (const auto& item : fs::recursive_directory_iterator(root_)) {
            paths.insert(fs::relative(item.path(), root_).string());
        }
        return paths;
    }

    fs::path root_;
    fs::path dir_;
};

TEST(ObjectCacheKeys, EscapingIsReversibleAndCanonical) {
    struct Case {
        std::string key;
        std::string fileName;
    };
    const Case cases[] = {
        {"N-image.png", "N-image.png"},
        {"", "%"},
        {".", "%2E"},
        {"..", "%2E."},
        {"a/b", "a%2Fb"},
        {"../x", "%2E.%2Fx"},
        {"100%", "100%25"},
        {std::string("a\0b", 3), "a%00b"},
        {"store:id", "store%3Aid"},
        {"ü", "%C3%BC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        EXPECT_EQ(ObjectCache::fileNameForKey(c.key), c.fileName);
        EXPECT_EQ(ObjectCache::keyForFileName(c.fileName), c.key);
    }
    // Names the cache never makes are not taken for keys, so no two names stand for one key.
    for (const char* foreign : {"%41", "%2e.", "a%2", "a%zz", "%H0123", ".hidden", "%2E%2E"}) {
        EXPECT_FALSE(ObjectCache::keyForFileName(foreign)) << foreign;
    }
    EXPECT_FALSE(ObjectCache::fileNameForKey(std::string(ObjectCache::kMaxEscapedNameLength / 3 + 1, '/')));
}

TEST_F(ObjectCacheTest, HostileKeysStayInsideTheFolderAndComeBackExactlyAfterReopening) {
    const std::vector<std::string> keys = {
        "",
        ".",
        "..",
        "/",
        "../../escape",
        "/etc/passwd",
        std::string("nul\0inside", 10),
        "%2F",
        "A",
        "%41",
        std::string(300, '/'),  // escaped too long: hashed
        std::string(5000, 'k'), // longer than any file name
        std::string(5000, 'k') + "x",
        ".keys",
        ".tmp",
    };
    {
        auto cache = open();
        ASSERT_TRUE(cache);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            ASSERT_TRUE(cache->setObject(filledBytes(i + 1, static_cast<std::uint8_t>(i)), keys[i])) << i;
        }
        EXPECT_EQ(cache->allKeys().size(), keys.size());
    }
    for (const auto& path : everything()) {
        EXPECT_EQ(path.rfind("Caches", 0), 0u) << path << " lies outside the cache folder";
    }
    for (const auto& item : fs::directory_iterator(dir_)) {
        EXPECT_LE(item.path().filename().string().size(), 255u);
    }

    auto cache = open();
    ASSERT_TRUE(cache);
    EXPECT_THAT(cache->allKeys(), UnorderedElementsAreArray(keys));
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(cache->objectForKey(keys[i]), filledBytes(i + 1, static_cast<std::uint8_t>(i))) << i;
        total += i + 1;
    }
    EXPECT_EQ(cache->diskByteCount(), total);

    // Removing a hashed key takes its key record along; nothing is left once all are gone.
    cache->removeAllObjects();
    EXPECT_TRUE(cache->allKeys().empty());
    EXPECT_EQ(cache->diskByteCount(), 0u);
    EXPECT_EQ(everything(),
              (std::set<std::string>{"Caches", "Caches/store.imageCache.Local", "Caches/store.imageCache.Local/.keys",
                                     "Caches/store.imageCache.Local/.tmp"}));
}

TEST_F(ObjectCacheTest, TrimmingDropsTheLeastRecentlyUsedFirst) {
    auto cache = open(100);
    ASSERT_TRUE(cache);
    std::vector<std::string> removed;
    cache->setDidRemoveObjectHandler([&](const std::string& key) { removed.push_back(key); });

    ASSERT_TRUE(cache->setObject(filledBytes(30, 1), "a"));
    ASSERT_TRUE(cache->setObject(filledBytes(30, 2), "b"));
    ASSERT_TRUE(cache->setObject(filledBytes(30, 3), "c"));
    ASSERT_TRUE(cache->objectForKey("a")); // a is now used more recently than b and c
    ASSERT_TRUE(cache->setObject(filledBytes(30, 4), "d"));
    EXPECT_THAT(removed, ElementsAre("b"));
    ASSERT_TRUE(cache->setObject(filledBytes(35, 5), "c")); // replacing counts as use: 30+35+30 fits
    EXPECT_THAT(removed, ElementsAre("b"));
    ASSERT_TRUE(cache->setObject(filledBytes(50, 6), "e"));
    EXPECT_THAT(removed, ElementsAre("b", "a", "d"));
    EXPECT_THAT(cache->allKeys(), UnorderedElementsAreArray({"c", "e"}));
    EXPECT_EQ(cache->diskByteCount(), 85u);

    // Data larger than the whole limit is refused; it replaces (drops) the old entry and evicts nothing else.
    EXPECT_FALSE(cache->setObject(filledBytes(101, 7), "c"));
    EXPECT_FALSE(cache->containsObjectForKey("c"));
    EXPECT_TRUE(cache->containsObjectForKey("e"));
    EXPECT_EQ(cache->diskByteCount(), 50u);
}

TEST_F(ObjectCacheTest, TheOrderOfUseOutlivesTheProcess) {
    // Uses are dated by the shared clock, a second apart.
    const auto clock = std::make_shared<fnd::ManualClock>(fnd::Date{600000000});
    fnd::Clock::setShared(clock);
    struct RestoreClock {
        ~RestoreClock() { fnd::Clock::setShared(nullptr); }
    } restoreClock;
    {
        auto cache = open();
        ASSERT_TRUE(cache);
        for (const char* key : {"old", "middle", "new"}) {
            ASSERT_TRUE(cache->setObject(filledBytes(10, 0), key));
            clock->advance(1);
        }
        ASSERT_TRUE(cache->objectForKey("old"));
    }
    auto cache = open(20);
    ASSERT_TRUE(cache);
    EXPECT_THAT(cache->allKeys(), UnorderedElementsAreArray({"new", "old"}));
}

TEST_F(ObjectCacheTest, HandlersSeeAddsRemovesAndTrimsAndMayCallBack) {
    auto cache = open(25);
    ASSERT_TRUE(cache);
    std::vector<std::string> log;
    cache->setDidAddObjectHandler(
        [&](const std::string& key) { log.push_back("+" + key + (cache->containsObjectForKey(key) ? "" : "?")); });
    cache->setDidRemoveObjectHandler(
        [&](const std::string& key) { log.push_back("-" + key + (cache->containsObjectForKey(key) ? "?" : "")); });
    ASSERT_TRUE(cache->setObject(filledBytes(10, 0), "a"));
    ASSERT_TRUE(cache->setObject(filledBytes(10, 0), "a"));
    ASSERT_TRUE(cache->setObject(filledBytes(10, 0), "b"));
    ASSERT_TRUE(cache->setObject(filledBytes(10, 0), "c"));
    cache->removeObjectForKey("b");
    cache->removeObjectForKey("missing");
    cache->removeAllObjects();
    EXPECT_THAT(log, ElementsAre("+a", "+a", "+b", "+c", "-a", "-b", "-c"));
}

TEST_F(ObjectCacheTest, TheMemoryPartPurgesAndFollowsTheDisk) {
    auto cache = open(0, 100);
    ASSERT_TRUE(cache);
    ASSERT_TRUE(cache->setObject(filledBytes(60, 1), "a"));
    ASSERT_TRUE(cache->setObject(filledBytes(60, 2), "b"));
    EXPECT_LE(cache->memoryTotalCost(), 100u);
    cache->removeAllMemoryObjects();
    EXPECT_EQ(cache->memoryTotalCost(), 0u);
    EXPECT_EQ(cache->objectForKey("a"), filledBytes(60, 1)) << "read back from disk";
    EXPECT_EQ(cache->memoryTotalCost(), 60u);

    // A file removed behind the cache's back: a memory copy is not served for it once purged, and the entry goes.
    std::vector<std::string> removed;
    cache->setDidRemoveObjectHandler([&](const std::string& key) { removed.push_back(key); });
    fs::remove(dir_ / "b");
    EXPECT_FALSE(cache->objectForKey("b"));
    EXPECT_FALSE(cache->containsObjectForKey("b"));
    EXPECT_THAT(removed, ElementsAre("b"));
    EXPECT_EQ(cache->diskByteCount(), 60u);
}

TEST_F(ObjectCacheTest, AsynchronousRemovalSparesWhatIsStoredAfterIt) {
    auto cache = open();
    ASSERT_TRUE(cache);
    ASSERT_TRUE(cache->setObject(filledBytes(5, 1), "moved"));
    ASSERT_TRUE(cache->setObject(filledBytes(5, 1), "gone"));

    std::mutex mutex;
    std::condition_variable condition;
    int done = 0;
    auto finished = [&] {
        std::lock_guard lock(mutex);
        ++done;
        condition.notify_one();
    };
    cache->setDidRemoveObjectHandler([](const std::string&) {});
    cache->removeObjectForKeyAsync("moved", finished);
    ASSERT_TRUE(cache->setObject(filledBytes(5, 2), "moved"));
    cache->removeObjectForKeyAsync("gone", finished);
    cache->removeObjectForKeyAsync("never-there", finished);
    ASSERT_TRUE(cache->setObject(filledBytes(5, 3), "never-there"));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(condition.wait_for(lock, std::chrono::seconds(10), [&] { return done == 3; }));
    }
    EXPECT_EQ(cache->objectForKey("moved"), filledBytes(5, 2));
    EXPECT_EQ(cache->objectForKey("never-there"), filledBytes(5, 3));
    EXPECT_FALSE(cache->containsObjectForKey("gone"));
}

TEST_F(ObjectCacheTest, OpeningCleansUnfinishedWritesAndLeavesForeignFilesAlone) {
    {
        auto cache = open();
        ASSERT_TRUE(cache);
        ASSERT_TRUE(cache->setObject(filledBytes(3, 1), std::string(400, 'x')));
        ASSERT_TRUE(cache->setObject(filledBytes(3, 1), "kept"));
    }
    std::ofstream(dir_ / ".tmp" / "123-1") << "half written";
    std::ofstream(dir_ / "%41") << "not ours";
    // A hashed data file whose key record is lost can never be found again.
    fs::remove_all(dir_ / ".keys");
    fs::create_directory(dir_ / ".keys");

    auto cache = open();
    ASSERT_TRUE(cache);
    EXPECT_THAT(cache->allKeys(), ElementsAre("kept"));
    EXPECT_EQ(cache->diskByteCount(), 3u);
    EXPECT_TRUE(fs::is_empty(dir_ / ".tmp"));
    EXPECT_TRUE(fs::exists(dir_ / "%41"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 4) << ".keys .tmp kept %41";
}

TEST_F(ObjectCacheTest, AFileInPlaceOfTheFolderFails) {
    fs::create_directories(dir_.parent_path());
    std::ofstream(dir_) << "x";
    fnd::Error error;
    EXPECT_FALSE(ObjectCache::create(dir_.string(), 0, 0, &error));
    EXPECT_EQ(error.domain, fnd::kPOSIXErrorDomain);
}

TEST_F(ObjectCacheTest, ConcurrentUseKeepsTheByteCountTrue) {
    auto cache = open(4000);
    ASSERT_TRUE(cache);
    std::atomic<int> adds{0}, removes{0};
    cache->setDidAddObjectHandler([&](const std::string&) { ++adds; });
    cache->setDidRemoveObjectHandler([&](const std::string&) { ++removes; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                std::string key = "k" + std::to_string((i * 7 + t) % 40);
                switch ((i + t) % 4) {
                case 0:
                case 1:
                    cache->setObject(filledBytes(static_cast<std::size_t>(50 + i % 100), static_cast<std::uint8_t>(t)),
                                     key);
                    break;
                case 2:
                    (void)cache->objectForKey(key);
                    break;
                default:
                    cache->removeObjectForKey(key);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::uint64_t onDisk = 0;
    std::size_t files = 0;
    for (const auto& item : fs::directory_iterator(dir_)) {
        if (item.is_regular_file()) {
            onDisk += item.file_size();
            ++files;
        }
    }
    EXPECT_EQ(cache->diskByteCount(), onDisk);
    EXPECT_LE(onDisk, 4000u);
    EXPECT_EQ(files, cache->allKeys().size());
    EXPECT_GT(adds, 0);
    EXPECT_GT(removes, 0);
}

TEST(MemoryCache, EvictsTheLeastRecentlyUsedBeyondItsCostLimit) {
    fnd::MemoryCache<std::shared_ptr<int>> cache(3);
    cache.setObject(std::make_shared<int>(1), "a", 1);
    cache.setObject(std::make_shared<int>(2), "b", 1);
    cache.setObject(std::make_shared<int>(3), "c", 1);
    ASSERT_TRUE(cache.objectForKey("a"));
    cache.setObject(std::make_shared<int>(4), "d", 1);
    EXPECT_FALSE(cache.containsObjectForKey("b"));
    EXPECT_EQ(cache.count(), 3u);
    cache.setObject(std::make_shared<int>(5), "huge", 4);
    EXPECT_FALSE(cache.containsObjectForKey("huge"));
    EXPECT_EQ(cache.totalCost(), 3u);
    cache.setTotalCostLimit(1);
    EXPECT_TRUE(cache.containsObjectForKey("d"));
    EXPECT_EQ(cache.count(), 1u);
    cache.removeAllObjects();
    EXPECT_EQ(cache.totalCost(), 0u);
}

} // namespace
