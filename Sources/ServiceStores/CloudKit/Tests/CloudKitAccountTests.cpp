#include <gtest/gtest.h>

#include <cstdlib>

#include "Foundation/UserDefaults.h"
#include "ServiceStores/CloudKit/CloudKitAccount.h"
#include "ServiceStores/CloudKit/CloudKitNoteRecord.h"

using namespace vd_cloudkit;

namespace {

// The user's own container, environment and API token come from the settings, with the documented defaults.
TEST(CloudKitAccountSettings, NameTheUsersContainerEnvironmentAndAPIToken) {
    auto& defaults = fnd::UserDefaults::standard();
    const char* keys[] = {kCloudKitContainerDefault, kCloudKitEnvironmentDefault, kCloudKitAPITokenDefault};
    struct Case {
        const char* name;
        std::map<std::string, std::string> settings;
        const char* variable; // $VINDEL_CLOUDKIT_API_TOKEN, unset when null
        std::string container, environment, apiToken;
    } cases[] = {
        {"nothing set", {}, nullptr, kContainerIdentifier, "development", ""},
        {"the user's own",
         {{kCloudKitContainerDefault, "iCloud.com.example.notes"},
          {kCloudKitEnvironmentDefault, "production"},
          {kCloudKitAPITokenDefault, "0123abcd"}},
         nullptr,
         "iCloud.com.example.notes",
         "production",
         "0123abcd"},
        {"the variable wins over the setting",
         {{kCloudKitAPITokenDefault, "setting"}},
         "variable",
         kContainerIdentifier,
         "development",
         "variable"},
        {"an empty variable is no token",
         {{kCloudKitAPITokenDefault, "setting"}},
         "",
         kContainerIdentifier,
         "development",
         "setting"},
        {"an unknown environment",
         {{kCloudKitEnvironmentDefault, "staging"}},
         nullptr,
         kContainerIdentifier,
         "development",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* key : keys) {
            defaults.removeObject(key);
        }
        for (const auto& [key, value] : c.settings) {
            defaults.setObject(key, fnd::Value(value));
        }
        if (c.variable) {
            setenv(kCloudKitAPITokenVariable, c.variable, 1);
        } else {
            unsetenv(kCloudKitAPITokenVariable);
        }
        auto configuration = CloudKitAccount::configurationFromDefaults();
        EXPECT_EQ(configuration.containerIdentifier, c.container);
        EXPECT_EQ(configuration.environment, c.environment);
        EXPECT_EQ(configuration.apiToken, c.apiToken);
    }
    for (const char* key : keys) {
        defaults.removeObject(key);
    }
    unsetenv(kCloudKitAPITokenVariable);
}

} // namespace
