#include <gtest/gtest.h>

#include "Foundation/Error.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/UbiquitousKeyValueStore.h"
#include "TestFolders.h"

namespace {

TEST(UbiquitousKeyValueStoreTest, ChangesFromAnotherWriterAreAnnouncedWithTheirKeys) {
    const auto folder = fnd::test::freshTestFolder("kvs");
    const auto file = folder / "kvs.plist";
    fnd::UbiquitousKeyValueStore here(file);
    fnd::UbiquitousKeyValueStore otherDevice(file);

    std::vector<fnd::Value> changedKeys;
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(
        fnd::kUbiquitousKeyValueStoreDidChangeExternallyNotification, &here, nullptr, [&](const fnd::Notification& n) {
            changedKeys.push_back(n.userInfo.at(fnd::kUbiquitousKeyValueStoreChangedKeysKey));
        });

    here.setObject("tagColor.index.work", 3);
    EXPECT_TRUE(here.synchronize());
    EXPECT_TRUE(changedKeys.empty()); // own changes are not external

    otherDevice.setObject("tagColor.index.home", 5); // keeps "work", written by the first store
    otherDevice.removeObject("tagColor.index.work");
    EXPECT_TRUE(here.synchronize());
    ASSERT_EQ(changedKeys.size(), 1u);
    EXPECT_EQ(changedKeys[0], fnd::Value(fnd::Array{"tagColor.index.home", "tagColor.index.work"}));
    EXPECT_EQ(here.objectForKey("tagColor.index.home"), fnd::Value(5));
    EXPECT_TRUE(here.objectForKey("tagColor.index.work").isNull());

    // A store opened later reads the file.
    EXPECT_EQ(fnd::UbiquitousKeyValueStore(file).dictionaryRepresentation().size(), 1u);
    EXPECT_TRUE(here.synchronize());
    EXPECT_EQ(changedKeys.size(), 1u); // nothing new
    std::filesystem::remove_all(folder);
}

TEST(UbiquitousKeyValueStoreTest, UnreadableFileIsReportedAndValuesWithoutPlistFormRaise) {
    const auto folder = fnd::test::freshTestFolder("kvs");
    std::filesystem::create_directories(folder);
    const auto file = folder / "kvs.plist";
    fnd::UbiquitousKeyValueStore store(file);
    EXPECT_THROW(store.setObject("k", fnd::Value(fnd::Array{fnd::Value()})), fnd::Exception);
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        std::fputs("not a plist", f);
        std::fclose(f);
    }
    EXPECT_FALSE(store.synchronize());
    std::filesystem::remove_all(folder);
}

} // namespace
