// What `vindel --sign-in SERVICE` prints when the service refuses what the program signs in with: the app key, the
// consumer key and secret, the developer token or the API token. Each line says what the service refused, that nothing
// was signed in, and the setting that holds the refused value, against the services' emulators.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "ServiceStores/CloudKit/CloudKitAccount.h"
#include "ServiceStores/CloudKit/CloudKitNoteRecord.h"
#include "ServiceStores/Dropbox/DropboxAccount.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "Services/Emulator/EvernoteEmulator.h"
#include "Services/Evernote/EvernoteSession.h"
#include "Services/Http/HttpClient.h"
#include "Services/Keychain/Keychain.h"
#include "VDSignInCommand.h"

namespace fs = std::filesystem;

namespace {

// A browser that shows the page the address names and follows nothing: a refusal stays on its page.
void showPage(const std::string& address) {
    // The client has a serial queue of its own, and the result of the request is dropped: a page
    // that fails to load shows up in a test only through what the command then prints.
    svc::http::HttpClient http(fnd::DispatchQueue::serial("sign-in-command-tests.browser"));
    svc::http::Request page;
    page.url = address;
    page.timeout = 10;
    (void)http.perform(page, nullptr);
}

// Fixture that gives each test an empty directory holding its sandbox and keychain. The accounts,
// session, keychain and defaults it touches are shared by the whole process, so tests in one
// process must not overlap.
class SignInCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel runs of the test program apart. Tests within one process
        // get the same path, so whatever is left there is removed first.
        root_ = fs::temp_directory_path() / ("sign-in-command-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        // The defaults are kept in the sandbox, so the root moves before they are reset.
        fnd::Sandbox::setRoot(root_ / "sandbox");
        fnd::UserDefaults::resetStandard();
        keychain_ = std::make_shared<svc::keychain::FileKeychain>(root_ / "keychain.plist");
        svc::keychain::Keychain::setShared(keychain_);
    }
    void TearDown() override {
        // The shared objects are let go before the directory that holds their keychain file and
        // sandbox is deleted.
        vd_cloudkit::CloudKitAccount::setShared(nullptr);
        vd_dropbox::DropboxAccount::setShared(nullptr);
        svc::evernote::EvernoteSession::setShared(nullptr);
        svc::keychain::Keychain::setShared(nullptr);
        fnd::UserDefaults::resetStandard();
        fnd::Sandbox::setRoot({});
        fs::remove_all(root_);
    }

    fs::path root_;
    std::shared_ptr<svc::keychain::Keychain> keychain_;
};

TEST_F(SignInCommandTest, ARefusedKeyOrTokenIsToldWithTheSettingThatHoldsIt) {
    svc::emu::EmulatorProcess dropbox("dropbox"), evernote("evernote"), cloudKit("cloudkit");
    ASSERT_TRUE(dropbox.start());
    ASSERT_TRUE(evernote.start());
    ASSERT_TRUE(cloudKit.start());
    // The container is registered with one token and the iCloud case presents another, so the
    // token is the only part of that pair that does not match.
    ASSERT_TRUE(cloudKit.registerCloudKitAPIToken("the-container's-token", vd_cloudkit::kContainerIdentifier,
                                                  "development", "http://127.0.0.1:1/redirect"));
    // Each call replaces the shared session. The consumer key is the one the emulator knows, which
    // leaves the secret or the developer token as the refused value; an empty developer token puts
    // the secret to the test.
    const auto evernoteSession = [&](const std::string& secret, const std::string& developerToken) {
        auto session = std::make_shared<svc::evernote::EvernoteSession>(keychain_);
        session->setClientLimits({.timeout = 10});
        session->setup(evernote.baseURL(), svc::emu::kEvernoteTestConsumerKey, secret);
        session->setDeveloperToken(developerToken, "");
        svc::evernote::EvernoteSession::setShared(session);
    };
    // The service is the name given to the command, setUp installs its account, and told lists the
    // fragments its message must contain. It needs at least one, since the first also labels the
    // trace.
    struct Case {
        const char* service;
        std::function<void()> setUp;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"Dropbox",
         [&] {
             svc::dbx::Configuration configuration;
             configuration.useEndpoint(dropbox.baseURL());
             // The message quotes this key back, so the expected text below changes with it.
             configuration.appKey = "unknownappkey";
             configuration.timeout = 10;
             auto account = std::make_shared<vd_dropbox::DropboxAccount>(configuration, keychain_);
             account->setRedirectPort(0);
             vd_dropbox::DropboxAccount::setShared(account);
         },
         {"Dropbox refused the app key \"unknownappkey\"", "user default VDDropboxAppKey",
          "vindel -VDDropboxAppKey KEY --sign-in Dropbox"}},
        {"Evernote", [&] { evernoteSession("not-the-secret", ""); },
         {"Evernote refused Vindel's consumer key or secret (HTTP status 401)", "so the sign-in could not start",
          "VINDEL_EVERNOTE_CONSUMER_KEY and VINDEL_EVERNOTE_CONSUMER_SECRET", "VINDEL_EVERNOTE_DEVELOPER_TOKEN"}},
        {"Evernote", [&] { evernoteSession(svc::emu::kEvernoteTestConsumerSecret, "S=s1:U=999:E=0:H=0"); },
         {"Evernote refused the developer token (INVALID_AUTH)", "mistyped, revoked or past its expiry",
          "nothing was signed in", "VINDEL_EVERNOTE_DEVELOPER_TOKEN"}},
        {"Evernote", [&] { evernoteSession(svc::emu::kEvernoteTestConsumerSecret, "not-a-token"); },
         {"Evernote refused the developer token (BAD_DATA_FORMAT)", "VINDEL_EVERNOTE_DEVELOPER_TOKEN"}},
        {"iCloud",
         [&] {
             svc::ck::Configuration configuration;
             configuration.endpoint = cloudKit.baseURL();
             configuration.containerIdentifier = vd_cloudkit::kContainerIdentifier;
             // The environment is not set here, yet the message must name development, the one the
             // token above was registered for.
             configuration.apiToken = "another-container's-token";
             configuration.timeout = 10;
             auto account = std::make_shared<vd_cloudkit::CloudKitAccount>(configuration, keychain_);
             account->setRedirectPort(0);
             vd_cloudkit::CloudKitAccount::setShared(account);
         },
         {"iCloud refused the API token for the container " + std::string(vd_cloudkit::kContainerIdentifier) +
              " (development environment)",
          "the sign-in cannot start", "user default VDCloudKitAPIToken", "VINDEL_CLOUDKIT_API_TOKEN",
          "CloudKit console"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told.front());
        // This has to run before the command, which finds its account through the shared instance.
        // It also replaces the session left by an earlier Evernote case.
        c.setUp();
        // New streams for each case, so that text from one refusal cannot satisfy the checks of
        // the next.
        std::ostringstream out, err;
        EXPECT_EQ(VDRunSignInCommand(c.service, showPage, 60, out, err), 1);
        const std::string line = err.str();
        // The prefix must open the error output, so nothing may be printed there before it. For
        // Dropbox it is "vindel: the sign-in to Dropbox failed. ".
        EXPECT_TRUE(line.starts_with("vindel: the sign-in to " + std::string(c.service) + " failed. ")) << line;
        // Fragments may come in any order with other words between them, but each must match to
        // the letter.
        for (const auto& part : c.told) {
            EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;
        }
        // A refusal must not be told as a connection problem, so the lower-case word may not occur
        // anywhere in the error output, advice included.
        EXPECT_EQ(line.find("network"), std::string::npos) << line;
    }
}

} // namespace
