#include <gtest/gtest.h>

#include <future>

#include "../../Foundation/Tests/TestFolders.h"
#include "Foundation/Sandbox.h"
#include "System/SearchableIndex.h"
#include "System/UserActivity.h"

namespace {

sys::SearchableItem item(const std::string& id, const std::string& domain, const std::string& title,
                         const std::string& description, std::vector<std::string> keywords = {}) {
    sys::SearchableItem it;
    it.uniqueIdentifier = id;
    it.domainIdentifier = domain;
    it.attributeSet.contentType = "public.data";
    it.attributeSet.title = title;
    it.attributeSet.contentDescription = description;
    it.attributeSet.keywords = std::move(keywords);
    return it;
}

// Runs one asynchronous index call and returns what its completion got.
template <typename Call> std::optional<fnd::Error> await(Call call) {
    std::promise<std::optional<fnd::Error>> done;
    call([&](const std::optional<fnd::Error>& error) { done.set_value(error); });
    return done.get_future().get();
}

class SearchableIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fnd::test::freshTestFolder("searchable-index");
        fnd::Sandbox::setRoot(folder_);
        sys::SearchableIndex::setSimulatedFailure(std::nullopt);
    }
    void TearDown() override {
        sys::SearchableIndex::setSimulatedFailure(std::nullopt);
        fnd::Sandbox::setRoot({});
        std::filesystem::remove_all(folder_);
    }
    std::filesystem::path folder_;
};

TEST_F(SearchableIndexTest, IndexesQueriesAndReplacesItems) {
    sys::SearchableIndex index;
    auto a = item("local@1", "notestore_local", "Note (Local)", "groceries, work — call Anna", {"groceries", "work"});
    a.attributeSet.thumbnailData = fnd::Data{1, 2, 3};
    a.attributeSet.customAttributes["appname"] = "Vindel";
    auto b = item("local@2", "notestore_local", "Note (Local)", "home", {"home"});
    EXPECT_FALSE(await([&](auto done) { index.indexSearchableItems({a, b}, done); }));

    ASSERT_EQ(index.query("anna").size(), 1u);
    EXPECT_EQ(index.query("anna")[0], a);      // attributes come back whole
    EXPECT_EQ(index.query("groc").size(), 1u); // prefix
    EXPECT_EQ(index.query("note").size(), 2u);
    EXPECT_EQ(index.query("vindel").size(), 1u);   // textual custom attribute
    EXPECT_TRUE(index.query("work home").empty()); // every word must match
    EXPECT_TRUE(index.query("\"").empty());        // quotes are text, not syntax
    EXPECT_TRUE(index.query("").empty());

    // Same identifier again: replaced, not added, and the old text no longer matches.
    auto a2 = item("local@1", "notestore_local", "Note (Local)", "archive");
    EXPECT_FALSE(await([&](auto done) { index.indexSearchableItems({a2}, done); }));
    EXPECT_EQ(index.itemCount(), 2u);
    EXPECT_TRUE(index.query("anna").empty());
    EXPECT_EQ(index.itemWithIdentifier("local@1")->attributeSet.contentDescription, "archive");

    // A second index object sees the same items.
    EXPECT_EQ(sys::SearchableIndex().itemCount(), 2u);
}

TEST_F(SearchableIndexTest, DeletesByIdentifierDomainAndAll) {
    sys::SearchableIndex index;
    EXPECT_FALSE(await([&](auto done) {
        index.indexSearchableItems({item("local@1", "notestore_local", "t", "one"),
                                    item("local@2", "notestore_local", "t", "two"),
                                    item("iCloud@3", "notestore_icloud", "t", "three")},
                                   done);
    }));
    EXPECT_FALSE(await([&](auto done) { index.deleteSearchableItemsWithIdentifiers({"local@1", "missing"}, done); }));
    EXPECT_EQ(index.itemCount(), 2u);
    EXPECT_TRUE(index.query("one").empty());
    EXPECT_FALSE(
        await([&](auto done) { index.deleteSearchableItemsWithDomainIdentifiers({"notestore_local"}, done); }));
    ASSERT_EQ(index.itemCount(), 1u);
    EXPECT_EQ(index.itemsInDomain("notestore_icloud").size(), 1u);
    EXPECT_FALSE(await([&](auto done) { index.deleteAllSearchableItems(done); }));
    EXPECT_EQ(index.itemCount(), 0u);
    EXPECT_TRUE(index.query("three").empty());
}

TEST_F(SearchableIndexTest, SimulatedFailureFailsEveryCallAndChangesNothing) {
    sys::SearchableIndex index;
    sys::SearchableIndex::setSimulatedFailure(fnd::Error(sys::kSearchableIndexErrorDomain, 1));
    auto error = await([&](auto done) { index.indexSearchableItems({item("a@1", "d", "t", "x")}, done); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 1);
    EXPECT_TRUE(await([&](auto done) { index.deleteSearchableItemsWithDomainIdentifiers({"d"}, done); }));
    EXPECT_EQ(index.itemCount(), 0u);
}

TEST(UserActivityTest, RecordsTheCurrentActivityAndHandsItBack) {
    sys::UserActivity::clearRecordedActivities();
    sys::UserActivity activity("com.morvane.vindel.selected-note");
    activity.setUserInfo({{"storeId", "1"}, {"storeType", "local"}});
    activity.addUserInfoEntries({{"version", 1}});
    activity.becomeCurrent();
    ASSERT_TRUE(sys::UserActivity::currentActivity());
    EXPECT_EQ(sys::UserActivity::currentActivity()->userInfo().at("version"), fnd::Value(1));
    EXPECT_EQ(sys::UserActivity::recordedActivities().size(), 1u);
    sys::UserActivity("other").invalidate(); // not the current one: no effect
    EXPECT_TRUE(sys::UserActivity::currentActivity());
    activity.invalidate();
    EXPECT_FALSE(sys::UserActivity::currentActivity());
    EXPECT_EQ(sys::UserActivity::recordedActivities().size(), 1u);
}

TEST(UserActivityTest, QueryContinuationTypeExistsFromVersionTen) {
    const auto saved = sys::operatingSystemVersion();
    sys::setOperatingSystemVersion({9, 3, 5});
    EXPECT_FALSE(sys::queryContinuationActionType());
    sys::setOperatingSystemVersion({10, 0, 0});
    EXPECT_TRUE(sys::queryContinuationActionType());
    EXPECT_TRUE(sys::isOperatingSystemAtLeastVersion({9, 9, 9}));
    EXPECT_FALSE(sys::isOperatingSystemAtLeastVersion({10, 0, 1}));
    sys::setOperatingSystemVersion(saved);
}

} // namespace
