#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <vector>

#include "ServiceStores/Dropbox/DropboxAccount.h"
#include "Services/Emulator/DropboxEmulator.h"
#include "Services/Emulator/EmulatorProcess.h"

namespace fs = std::filesystem;
using namespace vd_dropbox;

namespace {

// The app's registration of its key and of the redirect address the authorise address names (as its developer does
// once in the App Console).
void registerRedirectOf(svc::emu::EmulatorProcess& emulator, const std::string& address) {
    const auto query = svc::http::parseQuery(address.substr(address.find('?') + 1));
    ASSERT_TRUE(emulator.control("dropbox/registerApp", {{"appKey", query.at("client_id")}}));
    if (query.count("redirect_uri")) {
        ASSERT_TRUE(emulator.control("dropbox/registerRedirectURI",
                                     {{"appKey", query.at("client_id")}, {"uri", query.at("redirect_uri")}}));
    }
}

// A "browser" that follows the authorise page to the loopback redirect, optionally changing its state.
std::function<void(const std::string&)> browser(svc::emu::EmulatorProcess& emulator, std::thread& thread,
                                                bool tamperState = false) {
    return [&emulator, &thread, tamperState](const std::string& address) {
        registerRedirectOf(emulator, address);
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
    account.setRedirectPort(0);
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
        registerRedirectOf(emulator, address);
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

// The redirect's fixed port held by another program: the sign-in asks for the code the service's page shows (and
// fails, naming the port, when nothing can ask). Without an app key it fails at once.
TEST(DropboxAccount, FallsBackToThePastedCodeWhenTheRedirectPortIsTaken) {
    svc::emu::EmulatorProcess emulator("dropbox");
    fnd::Error error;
    ASSERT_TRUE(emulator.start(&error)) << error.description();
    const fs::path folder = fs::temp_directory_path() / ("dbx-pasted-" + std::to_string(getpid()));
    fs::remove_all(folder);
    svc::dbx::Configuration configuration;
    configuration.useEndpoint(emulator.baseURL());
    configuration.appKey = "testappkey";
    configuration.timeout = 10;
    ASSERT_TRUE(emulator.control("dropbox/registerApp", {{"appKey", "testappkey"}}));
    DropboxAccount account(configuration, std::make_shared<svc::keychain::FileKeychain>(folder / "keychain.plist"));
    svc::http::RedirectListener other;
    ASSERT_TRUE(other.start(&error));
    account.setRedirectPort(other.port());
    EXPECT_EQ(account.loopbackRedirectURL(), "http://127.0.0.1:" + std::to_string(other.port()) + "/redirect");

    std::string opened;
    const auto open = [&](const std::string& address) { opened = address; };
    EXPECT_EQ(signInToDropbox(account, open, 10, &error), SignInOutcome::Error);
    EXPECT_NE(error.localizedDescription().find(std::to_string(other.port())), std::string::npos)
        << error.localizedDescription();
    EXPECT_TRUE(opened.empty());

    // The user reads the code off the page the address shows and pastes it (with the line end of the paste).
    std::string prompted;
    account.setCodePrompt([&](const std::string& address) -> std::optional<std::string> {
        prompted = address;
        httplib::Client web("127.0.0.1", emulator.port());
        auto page = web.Get(address.substr(emulator.baseURL().size()));
        const std::string marker = "code into the app: ";
        const auto at = page ? page->body.find(marker) : std::string::npos;
        if (at == std::string::npos) {
            return std::nullopt;
        }
        return " " + page->body.substr(at + marker.size(), page->body.find('<', at) - at - marker.size()) + "\n";
    });
    ASSERT_EQ(signInToDropbox(account, open, 10, &error), SignInOutcome::Success) << error.description();
    EXPECT_EQ(prompted, opened);
    EXPECT_EQ(prompted.find("redirect_uri"), std::string::npos);
    EXPECT_TRUE(account.isLinked());

    // A prompt left empty is a cancel; no app key fails before any page opens.
    account.setCodePrompt([](const std::string&) { return std::optional<std::string>(""); });
    EXPECT_EQ(signInToDropbox(account, open, 10, &error), SignInOutcome::Cancel);
    configuration.appKey.clear();
    DropboxAccount keyless(configuration, std::make_shared<svc::keychain::FileKeychain>(folder / "other.plist"));
    opened.clear();
    EXPECT_EQ(signInToDropbox(keyless, open, 120, &error), SignInOutcome::Error);
    EXPECT_NE(error.localizedDescription().find(kDropboxAppKeyDefault), std::string::npos);
    EXPECT_TRUE(opened.empty());
    fs::remove_all(folder);
}

// A sign-in the service's authorise page refuses (an app key it does not know, a redirect address not registered for
// the app) ends as soon as the page is seen, with what was refused and the setting that holds it, instead of waiting
// out the sign-in's time for a redirect that never comes. The user's browser only shows the page.
TEST(DropboxAccount, TellsAtOnceWhatTheAuthorisePageRefuses) {
    svc::emu::EmulatorProcess emulator("dropbox");
    fnd::Error error;
    ASSERT_TRUE(emulator.start(&error)) << error.description();
    ASSERT_TRUE(emulator.control("dropbox/registerApp", {{"appKey", "knownappkey"}}));
    const fs::path folder = fs::temp_directory_path() / ("dbx-refused-" + std::to_string(getpid()));
    fs::remove_all(folder);
    struct Case {
        const char* what;
        const char* appKey;
        SignInRedirect redirect;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"an unknown app key, loopback redirect", "unknownappkey", SignInRedirect::Loopback,
         {"Dropbox refused the app key \"unknownappkey\"", "user default VDDropboxAppKey",
          "vindel -VDDropboxAppKey KEY --sign-in Dropbox"}},
        {"an unknown app key, pasted code", "unknownappkey", SignInRedirect::PastedCode,
         {"Dropbox refused the app key \"unknownappkey\"", "user default VDDropboxAppKey"}},
        {"a redirect address not registered", "knownappkey", SignInRedirect::Loopback,
         {"Dropbox refused the sign-in's redirect address http://127.0.0.1:", "not registered for the app",
          "user default VDDropboxRedirectPort"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        svc::dbx::Configuration configuration;
        configuration.useEndpoint(emulator.baseURL());
        configuration.appKey = c.appKey;
        configuration.timeout = 10;
        DropboxAccount account(configuration, std::make_shared<svc::keychain::FileKeychain>(folder / "keychain.plist"));
        account.setRedirectPort(0);
        bool prompted = false;
        account.setCodePrompt([&](const std::string&) -> std::optional<std::string> {
            prompted = true;
            return std::nullopt;
        });
        // The browser shows the service's error page to the user; nothing comes back.
        int pageStatus = 0;
        const auto browserShowingThePage = [&](const std::string& address) {
            httplib::Client web("127.0.0.1", emulator.port());
            auto page = web.Get(address.substr(emulator.baseURL().size()));
            pageStatus = page ? page->status : -1;
        };
        error = fnd::Error();
        EXPECT_EQ(signInToDropbox(account, browserShowingThePage, 60, &error, c.redirect), SignInOutcome::Error);
        EXPECT_EQ(pageStatus, 400);
        EXPECT_FALSE(prompted);
        for (const auto& part : c.told) {
            EXPECT_NE(error.localizedDescription().find(part), std::string::npos)
                << part << "\n" << error.localizedDescription();
        }
        EXPECT_FALSE(account.isLinked());
    }
    fs::remove_all(folder);
}

} // namespace
