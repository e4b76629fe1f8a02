#include "VDSignInCommand.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <thread>

#include "Foundation/MainLoop.h"
#include "ServiceStores/CloudKit/CloudKitSignIn.h"
#include "ServiceStores/Dropbox/DropboxAccount.h"
#include "ServiceStores/Dropbox/DropboxErrors.h"
#include "Services/Evernote/EvernoteSession.h"

namespace {

bool sameName(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

} // namespace

const std::vector<VDSignInService>& VDSignInServices() {
    static const std::vector<VDSignInService> services = {
        {"iCloud",
         [](const VDSignInOpener& open, double waitSeconds, fnd::Error* error) {
             return vd_cloudkit::signInToCloudKit(*vd_cloudkit::CloudKitAccount::shared(), open, waitSeconds, error);
         }},
        {"Dropbox",
         [](const VDSignInOpener& open, double waitSeconds, fnd::Error* error) -> std::optional<std::string> {
             auto account = vd_dropbox::DropboxAccount::shared();
             switch (vd_dropbox::signInToDropbox(*account, open, waitSeconds, error)) {
             case vd_dropbox::SignInOutcome::Success:
                 break;
             case vd_dropbox::SignInOutcome::Cancel:
                 setError(error,
                          fnd::Error::withDescription(vd_dropbox::kDropboxErrorDomain, vd_dropbox::kDropboxErrorOther,
                                                      "The sign-in was declined"));
                 return std::nullopt;
             case vd_dropbox::SignInOutcome::Error:
                 return std::nullopt;
             }
             return account->userName();
         }},
        {"Evernote",
         [](const VDSignInOpener& open, double waitSeconds, fnd::Error* error) -> std::optional<std::string> {
             auto session = svc::evernote::EvernoteSession::shared();
             if (!session->authenticate(open, waitSeconds, false, error)) {
                 return std::nullopt;
             }
             // The user's name when the service tells it; the user id otherwise.
             auto credentials = session->credentials();
             try {
                 edam::User user;
                 session->userStore()->getUser(user, credentials->authenticationToken);
                 if (!user.username.empty()) {
                     return user.username;
                 }
             } catch (const std::exception&) {
             }
             return "user " + std::to_string(credentials->userId);
         }},
    };
    return services;
}

int VDRunSignInCommand(const std::string& service, const VDSignInOpener& open, double waitSeconds, std::ostream& out,
                       std::ostream& err) {
    const auto& services = VDSignInServices();
    const auto found =
        std::find_if(services.begin(), services.end(), [&](const auto& s) { return sameName(s.name, service); });
    if (found == services.end()) {
        std::string known;
        for (const auto& s : services) {
            known += (known.empty() ? "" : ", ") + s.name;
        }
        err << "vindel: no sign-in for \"" << service << "\" (known: " << known << ")" << std::endl;
        return 2;
    }
    // The sign-in waits for the service and the user, so it runs on a thread of its own while the main loop keeps
    // serving what it posts there (the identity change of a new user).
    struct Outcome {
        std::optional<std::string> user;
        fnd::Error error;
        std::atomic<bool> done{false};
    };
    auto outcome = std::make_shared<Outcome>();
    std::thread worker([outcome, signIn = found->signIn, open, waitSeconds] {
        outcome->user = signIn(open, waitSeconds, &outcome->error);
        outcome->done = true;
    });
    // The sign-in bounds its own waits (the user's, and each request's).
    while (!outcome->done) {
        fnd::MainLoop::runUntil([&] { return outcome->done.load(); }, 1.0);
    }
    worker.join();
    if (!outcome->user) {
        err << "vindel: the sign-in to " << found->name << " failed: " << outcome->error.localizedDescription()
            << std::endl;
        return 1;
    }
    out << "Signed in to " << found->name << " as " << *outcome->user << "." << std::endl;
    return 0;
}
