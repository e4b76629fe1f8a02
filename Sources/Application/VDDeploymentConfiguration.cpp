#include "VDDeploymentConfiguration.h"

#include "Foundation/Bundle.h"
#include "Foundation/UserDefaults.h"

namespace {

// The user default of the key when set, else the main bundle's configuration.
fnd::Value configured(const char* key) {
    fnd::Value value = fnd::UserDefaults::standard().objectForKey(key);
    if (!value.isNull()) {
        return value;
    }
    const auto bundle = fnd::Bundle::main();
    return bundle ? bundle->objectForInfoDictionaryKey(key) : fnd::Value();
}

std::string configuredString(const char* key) {
    const fnd::Value value = configured(key);
    return value.isString() ? value.stringValue() : std::string();
}

} // namespace

std::string VDDeploymentConfiguration::crashReportingIdentifier() {
    return configuredString(kCrashReportingIdentifierKey);
}

std::string VDDeploymentConfiguration::analyticsTrackingIdentifier() {
    return configuredString(kAnalyticsTrackingIdentifierKey);
}

std::string VDDeploymentConfiguration::dropboxAppKey() {
    return configuredString(kDropboxAppKeyKey);
}

std::string VDDeploymentConfiguration::dropboxAppSecret() {
    return configuredString(kDropboxAppSecretKey);
}

std::int64_t VDDeploymentConfiguration::applicationStoreIdentifier() {
    // A number from the property list, or text from a launch argument; anything else reads as 0.
    return configured(kApplicationStoreIdentifierKey).integerValue();
}

std::string VDDeploymentConfiguration::reviewPageURL() {
    const std::string url = configuredString(kReviewPageURLKey);
    return url.starts_with("https://") || url.starts_with("http://") ? url : std::string();
}
