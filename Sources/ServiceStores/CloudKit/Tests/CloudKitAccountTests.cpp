#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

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

// The sign-in callback's port: the documented default, the user's own, and the default again for a value that is no
// port (rather than a listener on a port nobody registered).
TEST(CloudKitAccountSettings, TheRedirectPortComesFromItsSettingWithTheDefaultForNonPorts) {
    auto& defaults = fnd::UserDefaults::standard();
    struct Case {
        const char* name;
        std::optional<fnd::Value> setting;
        int port;
    } cases[] = {
        {"nothing set", std::nullopt, kDefaultCloudKitRedirectPort},
        {"a number", fnd::Value(std::int64_t{52000}), 52000},
        {"the command line's text", fnd::Value(std::string("52001")), 52001},
        {"zero", fnd::Value(std::int64_t{0}), kDefaultCloudKitRedirectPort},
        {"past the last port", fnd::Value(std::int64_t{65536}), kDefaultCloudKitRedirectPort},
        {"no number", fnd::Value(std::string("high")), kDefaultCloudKitRedirectPort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults.removeObject(kCloudKitRedirectPortDefault);
        if (c.setting) {
            defaults.setObject(kCloudKitRedirectPortDefault, *c.setting);
        }
        EXPECT_EQ(CloudKitAccount::redirectPortFromDefaults(), c.port);
    }
    defaults.removeObject(kCloudKitRedirectPortDefault);
}

} // namespace
