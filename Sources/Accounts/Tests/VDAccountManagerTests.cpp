#include <gtest/gtest.h>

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
