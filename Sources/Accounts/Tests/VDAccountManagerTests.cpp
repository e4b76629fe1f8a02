#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VDAccountManager.h"

TEST(VDAccountManagerTest, OnlyNonServiceTypesAreLinkedAndNoUserIsKnown) {
    auto& manager = VDAccountManager::sharedManager();
    EXPECT_EQ(&manager, &VDAccountManager::sharedManager());
    struct Case {
        const char* type;
        bool linked;
    };
    for (const Case& c : {Case{"local", true}, Case{"other", true}, Case{"Dropbox", false}, Case{"Evernote", false},
                          Case{"iCloud", false}}) {
        EXPECT_EQ(manager.isAccountLinkedForStoreType(c.type), c.linked) << c.type;
        EXPECT_FALSE(manager.userIdForStoreType(c.type)) << c.type;
    }
    EXPECT_FALSE(manager.handleOpenURL("db-abc://1/connect"));
    EXPECT_FALSE(manager.isNetworkActive());
}

TEST(VDAccountManagerTest, ServiceTypesFollowTheirInstalledQueryAndURLHandler) {
    auto& manager = VDAccountManager::sharedManager();
    bool linked = false;
    std::vector<std::string> taken;
    manager.setLinkedQueryForStoreType("Dropbox", [&] { return linked; });
    manager.setOpenURLHandlerForStoreType("Dropbox", [&](const std::string& url) {
        if (!url.starts_with("db-abc:")) {
            return false;
        }
        taken.push_back(url);
        return true;
    });
    EXPECT_FALSE(manager.isLinkedWithDropbox());
    linked = true;
    EXPECT_TRUE(manager.isLinkedWithDropbox());
    EXPECT_TRUE(manager.isAccountLinkedForStoreType("Dropbox"));
    EXPECT_FALSE(manager.isAccountLinkedForStoreType("Evernote"));

    EXPECT_TRUE(manager.handleOpenURL("db-abc://2/token?code=c&state=s"));
    EXPECT_FALSE(manager.handleOpenURL("vindel://open"));
    EXPECT_EQ(taken, std::vector<std::string>{"db-abc://2/token?code=c&state=s"});

    // Removed, the type is unlinked again and its URLs go unhandled.
    manager.setLinkedQueryForStoreType("Dropbox", nullptr);
    manager.setOpenURLHandlerForStoreType("Dropbox", nullptr);
    EXPECT_FALSE(manager.isLinkedWithDropbox());
    EXPECT_FALSE(manager.handleOpenURL("db-abc://2/token?code=c&state=s"));
}
