#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "ServiceStores/Dropbox/DropboxAccount.h"
#include "Services/Emulator/DropboxEmulator.h"
#include "Services/Emulator/EmulatorProcess.h"

namespace fs = std::filesystem;
using namespace vd_dropbox;

namespace {

// A "browser" that follows the authorise page to the loopback redirect, optionally changing its state.
std::function<void(const std::string&)> browser(const svc::emu::EmulatorProcess& emulator, std::thread& thread,
                                                bool tamperState = false) {
    return [&emulator, &thread, tamperState](const std::string& address) {
        thread = std::thread([&emulator, address, tamperState] {
            httplib::Client web("127.0.0.1", emulator.port());
            auto page = web.Get(address.substr(emulator.baseURL().size()));
            ASSERT_TRUE(page);
            std::string location = page->get_header_value("Location");
            if (tamperState) {
                location = location.substr(0, location.find("&state=")) + "&state=forged";
            }
            auto port = std::stoi(location.substr(std::string("http://127.0.0.1:").size()));
            httplib::Client back("127.0.0.1", port);
            back.Get(location.substr(location.find('/', std::string("http://").size())));
        });
    };
}

TEST(DropboxAccount, SignsInKeepsTheTokensAndUnlinkRevokesThem) {
    svc::emu::EmulatorProcess emulator("dropbox");
    fnd::Error error;
    ASSERT_TRUE(emulator.start(&error)) << error.description();
    const fs::path folder = fs::temp_directory_path() / ("dbx-account-" + std::to_string(getpid()));
    fs::remove_all(folder);
    auto keychain = std::make_shared<svc::keychain::FileKeychain>(folder / "keychain.plist");
    svc::dbx::Configuration configuration;
    configuration.useEndpoint(emulator.baseURL());
    configuration.appKey = "testappkey";
    configuration.timeout = 10;

    DropboxAccount account(configuration, keychain);
    EXPECT_FALSE(account.isLinked());

    // A redirect with another state is refused and links nothing.
    std::thread forged;
    EXPECT_EQ(signInToDropbox(account, browser(emulator, forged, true), 10, &error), SignInOutcome::Error);
    forged.join();
    EXPECT_FALSE(account.isLinked());

    std::thread approved;
    ASSERT_EQ(signInToDropbox(account, browser(emulator, approved), 10, &error), SignInOutcome::Success)
        << error.description();
    approved.join();
    ASSERT_TRUE(account.isLinked());
    EXPECT_EQ(account.client()->credentials().accountId, svc::emu::kDropboxTestAccount);

    // Another launch finds the account in the keychain.
    DropboxAccount relaunched(configuration, keychain);
    ASSERT_TRUE(relaunched.isLinked());
    auto client = relaunched.client();
    auto queue = fnd::DispatchQueue::serial("dropbox.tests.account");
    auto ask = [&] {
        std::promise<bool> answered;
        client->currentAccount(queue, [&](std::optional<svc::dbx::Account> result, const svc::dbx::DropboxError*) {
            answered.set_value(result.has_value());
        });
        return answered.get_future().get();
    };
    EXPECT_TRUE(ask());

    // Unlinking revokes the token on the service and forgets it here.
    relaunched.unlink();
    EXPECT_FALSE(relaunched.isLinked());
    EXPECT_FALSE(DropboxAccount(configuration, keychain).isLinked());
    EXPECT_FALSE(ask());
    fs::remove_all(folder);
}

// The desktop's part of a sign-in whose redirect is the app's scheme: the authorise page's redirect is opened with
// the program, which hands it to the account (as `vindel db-…://…` does through the account manager).
TEST(DropboxAccount, SignsInThroughTheAppSchemeRedirect) {
    svc::emu::EmulatorProcess emulator("dropbox");
    fnd::Error error;
    ASSERT_TRUE(emulator.start(&error)) << error.description();
    const fs::path folder = fs::temp_directory_path() / ("dbx-scheme-" + std::to_string(getpid()));
    fs::remove_all(folder);
    svc::dbx::Configuration configuration;
    configuration.useEndpoint(emulator.baseURL());
    configuration.appKey = "testappkey";
    configuration.timeout = 10;
    DropboxAccount account(configuration, std::make_shared<svc::keychain::FileKeychain>(folder / "keychain.plist"));

    // Other addresses are not the account's; one of its scheme with no sign-in waiting is taken and dropped.
    EXPECT_FALSE(account.handleRedirectURL("vindel://open"));
    EXPECT_FALSE(account.handleRedirectURL("db-otherkey://2/token?code=x&state=y"));
    EXPECT_TRUE(account.handleRedirectURL("db-testappkey://2/token?code=x&state=y"));
    EXPECT_FALSE(account.isLinked());

    std::string redirect;
    auto desktop = [&](const std::string& address) {
        httplib::Client web("127.0.0.1", emulator.port());
        auto page = web.Get(address.substr(emulator.baseURL().size()));
        ASSERT_TRUE(page);
        redirect = page->get_header_value("Location");
        // The desktop may hand the scheme over in another case.
        EXPECT_TRUE(account.handleRedirectURL("DB-TESTAPPKEY" + redirect.substr(std::string("db-testappkey").size())));
    };
    ASSERT_EQ(signInToDropbox(account, desktop, 10, &error, SignInRedirect::AppScheme), SignInOutcome::Success)
        << error.description();
    EXPECT_TRUE(redirect.starts_with("db-testappkey://2/token?")) << redirect;
    EXPECT_TRUE(account.isLinked());
    EXPECT_EQ(account.userName().value_or(""), "Test User");

    // No redirect: the wait ends in a time-out.
    auto nothing = [](const std::string&) {};
    EXPECT_EQ(signInToDropbox(account, nothing, 0.3, &error, SignInRedirect::AppScheme), SignInOutcome::Error);
    EXPECT_EQ(error.code, svc::http::kURLErrorTimedOut);
    fs::remove_all(folder);
}

} // namespace
