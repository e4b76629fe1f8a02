#include <gtest/gtest.h>

#include <filesystem>

#include "Foundation/NotificationCenter.h"
#include "ServiceStores/CloudKit/CloudKitNoteRecord.h"
#include "ServiceStores/CloudKit/CloudKitSignIn.h"
#include "Services/Emulator/CloudKitEmulator.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "Services/Http/RedirectListener.h"

namespace fs = std::filesystem;
using namespace vd_cloudkit;

namespace {

// A loopback port nobody listens on at the moment, so that the tests do not depend on the fixed default being free.
int freeLoopbackPort() {
    svc::http::RedirectListener probe;
    fnd::Error error;
    EXPECT_TRUE(probe.start(&error)) << error.description();
    const int port = probe.port();
    probe.close();
    return port;
}

// The client configuration of the tests' container and API token on `emulator`.
svc::ck::Configuration configurationFor(const svc::emu::EmulatorProcess& emulator) {
    svc::ck::Configuration configuration;
    configuration.endpoint = emulator.baseURL();
    configuration.containerIdentifier = kContainerIdentifier;
    configuration.apiToken = "test-api-token";
    configuration.timeout = 5;
    return configuration;
}

TEST(CloudKitSignIn, TheRedirectBringsASessionKeptInTheKeychain) {
    svc::emu::EmulatorProcess emulator("cloudkit");
    ASSERT_TRUE(emulator.start());
    fs::path folder = fs::temp_directory_path() / ("ck-sign-in-" + std::to_string(getpid()));
    svc::ck::Configuration configuration = configurationFor(emulator);
    auto keychain = std::make_shared<svc::keychain::FileKeychain>(folder / "keychain.plist");
    CloudKitAccount account(configuration, keychain);
    const int port = freeLoopbackPort();
    account.setRedirectPort(port);
    ASSERT_TRUE(emulator.registerCloudKitAPIToken("test-api-token", kContainerIdentifier, "development",
                                                  account.redirectURL()));
    int identityChanges = 0;
    auto observer = fnd::NotificationCenter::defaultCenter().addObserver(
        kUbiquityIdentityDidChangeNotification, nullptr, nullptr, [&](const fnd::Notification&) { ++identityChanges; });

    // The "browser": follows the sign-in page's redirect to the listener.
    std::string opened;
    auto browser = [&](const std::string& address) {
        opened = address;
        svc::http::HttpClient http(fnd::DispatchQueue::serial("browser"));
        svc::http::Request page;
        page.url = address;
        auto answer = http.perform(page, nullptr);
        ASSERT_TRUE(answer && answer->header("Location"));
        page.url = *answer->header("Location");
        EXPECT_TRUE(http.perform(page, nullptr));
    };
    fnd::Error error;
    auto user = signInToCloudKit(account, browser, 10, &error);
    ASSERT_TRUE(user) << error.description();
    EXPECT_EQ(*user, svc::emu::kCloudKitTestUser);
    EXPECT_EQ(opened.rfind(emulator.baseURL() + "/signin?", 0), 0u) << opened;
    // The callback is the configured one, the address the user registered for the API token.
    EXPECT_EQ(svc::http::parseQuery(opened)["oauth_callback"],
              "http://127.0.0.1:" + std::to_string(port) + "/redirect");
    EXPECT_EQ(account.redirectURL(), "http://127.0.0.1:" + std::to_string(port) + "/redirect");
    EXPECT_TRUE(account.isAvailable());
    EXPECT_EQ(identityChanges, 1);

    // Signed in already: no browser, no identity change.
    opened.clear();
    ASSERT_TRUE(signInToCloudKit(account, browser, 10, &error));
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(identityChanges, 1);

    // Offline: the sign-in fails with the network's error and keeps the session.
    emulator.stop();
    EXPECT_FALSE(signInToCloudKit(account, browser, 1, &error));
    EXPECT_EQ(error.code, svc::ck::kCKErrorNetworkFailure);
    EXPECT_TRUE(account.isAvailable());

    // A session the service no longer takes asks for a new sign-in; without one in time, a bounded failure.
    ASSERT_TRUE(emulator.start());
    emulator.control("cloudkit/revokeSessions");
    EXPECT_FALSE(signInToCloudKit(
        account, [](const std::string&) {}, 0.3, &error));
    EXPECT_EQ(error.code, svc::http::kURLErrorTimedOut);
    fs::remove_all(folder);
}

// Another program holds the callback's port: no other port would match the registered callback, so the sign-in
// fails before opening the browser and tells the user which port and which setting to change.
TEST(CloudKitSignIn, ATakenCallbackPortFailsAtOnceNamingThePortAndTheSetting) {
    svc::emu::EmulatorProcess emulator("cloudkit");
    ASSERT_TRUE(emulator.start());
    fs::path folder = fs::temp_directory_path() / ("ck-sign-in-taken-" + std::to_string(getpid()));
    svc::ck::Configuration configuration = configurationFor(emulator);
    CloudKitAccount account(configuration, std::make_shared<svc::keychain::FileKeychain>(folder / "keychain.plist"));
    svc::http::RedirectListener other;
    fnd::Error error;
    ASSERT_TRUE(other.start(&error)) << error.description();
    account.setRedirectPort(other.port());
    ASSERT_TRUE(emulator.registerCloudKitAPIToken("test-api-token", kContainerIdentifier, "development",
                                                  account.redirectURL()));

    bool opened = false;
    EXPECT_FALSE(signInToCloudKit(
        account, [&](const std::string&) { opened = true; }, 600, &error));
    EXPECT_FALSE(opened);
    EXPECT_EQ(error.code, svc::http::kURLErrorCannotConnectToHost);
    const std::string message = error.localizedDescription();
    EXPECT_NE(message.find("port " + std::to_string(other.port())), std::string::npos) << message;
    EXPECT_NE(message.find(kCloudKitRedirectPortDefault), std::string::npos) << message;
    EXPECT_FALSE(account.isAvailable());
    fs::remove_all(folder);
}

// The service sends the browser to the API token's registered callback only: when the console names another port
// than the program's, the approval lands where the program does not listen and the sign-in ends at its bound; an API
// token the container does not have gets no sign-in address at all.
TEST(CloudKitSignIn, ACallbackOrTokenTheConsoleDoesNotHaveFailsTheSignIn) {
    svc::emu::EmulatorProcess emulator("cloudkit");
    ASSERT_TRUE(emulator.start());
    fs::path folder = fs::temp_directory_path() / ("ck-sign-in-mismatch-" + std::to_string(getpid()));
    svc::ck::Configuration configuration = configurationFor(emulator);
    CloudKitAccount account(configuration, std::make_shared<svc::keychain::FileKeychain>(folder / "keychain.plist"));
    account.setRedirectPort(freeLoopbackPort());
    const std::string registered = "http://127.0.0.1:1/redirect"; // where nothing listens
    ASSERT_TRUE(emulator.registerCloudKitAPIToken("test-api-token", kContainerIdentifier, "development", registered));

    std::string location;
    auto browser = [&](const std::string& address) {
        svc::http::HttpClient http(fnd::DispatchQueue::serial("browser"));
        svc::http::Request page;
        page.url = address;
        auto answer = http.perform(page, nullptr);
        ASSERT_TRUE(answer && answer->header("Location"));
        location = *answer->header("Location");
    };
    fnd::Error error;
    EXPECT_FALSE(signInToCloudKit(account, browser, 0.5, &error));
    EXPECT_EQ(error.code, svc::http::kURLErrorTimedOut);
    EXPECT_EQ(location.rfind(registered + "?ckWebAuthToken=", 0), 0u) << location;
    EXPECT_FALSE(account.isAvailable());

    bool opened = false;
    configuration.apiToken = "another-token";
    CloudKitAccount unregistered(configuration,
                                 std::make_shared<svc::keychain::FileKeychain>(folder / "other-keychain.plist"));
    unregistered.setRedirectPort(freeLoopbackPort());
    EXPECT_FALSE(signInToCloudKit(
        unregistered, [&](const std::string&) { opened = true; }, 0.5, &error));
    EXPECT_FALSE(opened);
    EXPECT_EQ(error.code, svc::ck::kCKErrorNotAuthenticated);
    fs::remove_all(folder);
}

} // namespace
