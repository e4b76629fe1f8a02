// VDDeploymentConfiguration: the identifiers that tie this build to outside services (crash reporting, analytics,
// the Dropbox application, the review page). They are configuration, not code: each is
// read from the main bundle's Info.plist under its key, and a user default of the same key (set, for instance, as a
// launch argument "-VDAnalyticsTrackingIdentifier …") wins over it. A key found in neither reads as empty (0 for the
// store identifier). Class operations; any thread.
#pragma once

#include <cstdint>
#include <string>

class VDDeploymentConfiguration {
public:
    static constexpr const char* kCrashReportingIdentifierKey = "VDCrashReportingIdentifier";
    static constexpr const char* kAnalyticsTrackingIdentifierKey = "VDAnalyticsTrackingIdentifier";
    static constexpr const char* kDropboxAppKeyKey = "VDDropboxAppKey";
    static constexpr const char* kDropboxAppSecretKey = "VDDropboxAppSecret";
    static constexpr const char* kApplicationStoreIdentifierKey = "VDApplicationStoreIdentifier";
    static constexpr const char* kReviewPageURLKey = "VDReviewPageURL";

    static std::string crashReportingIdentifier();
    static std::string analyticsTrackingIdentifier();
    static std::string dropboxAppKey();
    // Not shipped in the bundle (the sign-in needs none); only a deployment that still converts former Dropbox
    // tokens sets it as a user default.
    static std::string dropboxAppSecret();
    // The application's numeric identifier in the store, for the review prompt.
    static std::int64_t applicationStoreIdentifier();
    // The web page where users review the program ("VDReviewPageURL"); empty when none is set, or when the setting
    // is not an http or https address (nothing else is handed to the browser).
    static std::string reviewPageURL();
};
