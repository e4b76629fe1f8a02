#include "VDSignInCommand.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <iostream>
#include <memory>
#include <thread>

#include "Foundation/MainLoop.h"
#include "Foundation/UserDefaults.h"
#include "ServiceStores/Dropbox/DropboxAccount.h"
#include "ServiceStores/Dropbox/DropboxErrors.h"
#include "Services/Evernote/EvernoteSession.h"
#include "VDAccountManager.h"
#include "VDErrorWriter.h"
#include "VDNotesController.h"
#include "VDServiceErrorText.h"

namespace {

bool sameName(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

} // namespace

const std::vector<VDSignInService>& VDSignInServices() {
    static const std::vector<VDSignInService> services = {
        {"iCloud",
         [](const VDSignInOpener& open, double waitSeconds, fnd::Error* error) -> std::optional<std::string> {
             return VDAccountManager::sharedManager().signInToICloud(open, waitSeconds, error);
         }},
        {"Dropbox",
         [](const VDSignInOpener& open, double waitSeconds, fnd::Error* error) -> std::optional<std::string> {
             // When the redirect's port is taken, the code the Dropbox page shows is read from the input.
             vd_dropbox::DropboxAccount::shared()->setCodePrompt([](const std::string&) -> std::optional<std::string> {
                 std::cout << "The redirect port is taken: paste the code the Dropbox page shows after you allow "
                              "access, then press Return: "
                           << std::flush;
                 std::string line;
                 if (!std::getline(std::cin, line)) {
                     return std::nullopt;
                 }
                 return line;
             });
             if (!VDAccountManager::sharedManager().linkDropbox(open, waitSeconds, false, error)) {
                 return std::nullopt;
             }
             return vd_dropbox::DropboxAccount::shared()->userName();
         }},
        {"Evernote",
         [](const VDSignInOpener& open, double waitSeconds, fnd::Error* error) -> std::optional<std::string> {
             if (!VDAccountManager::sharedManager().linkEvernote(open, waitSeconds, false, error)) {
                 return std::nullopt;
             }
             // The user's name when the service tells it; the user id otherwise.
             auto session = svc::evernote::EvernoteSession::shared();
             auto credentials = session->credentials();
             if (!credentials) {
                 return std::nullopt;
             }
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

namespace {

const VDSignInService* serviceNamed(const std::string& service, std::ostream& err, const char* command) {
    const auto& services = VDSignInServices();
    const auto found =
        std::find_if(services.begin(), services.end(), [&](const auto& s) { return sameName(s.name, service); });
    if (found != services.end()) {
        return &*found;
    }
    std::string known;
    for (const auto& s : services) {
        known += (known.empty() ? "" : ", ") + s.name;
    }
    VDWriteError(err, "no " + std::string(command) + " for \"" + service + "\" (known: " + known + ")");
    return nullptr;
}

} // namespace

int VDRunSignInCommand(const std::string& service, const VDSignInOpener& open, double waitSeconds, std::ostream& out,
                       std::ostream& err) {
    const VDSignInService* found = serviceNamed(service, err, "sign-in");
    if (!found) {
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
        VDWriteError(err, "the sign-in to " + found->name + " failed. " +
                              vd_serviceErrorSentence(outcome->error, found->name, VDErrorContext::SignIn));
        return 1;
    }
    out << "Signed in to " << found->name << " as " << *outcome->user << "." << std::endl;
    return 0;
}

int VDRunSignOutCommand(const std::string& service, double waitSeconds, std::ostream& out, std::ostream& err) {
    const VDSignInService* found = serviceNamed(service, err, "sign-out");
    if (!found) {
        return 2;
    }
    // Ending the sign-in at the service waits for it, so it runs off the main thread; the wait is bounded by the
    // service's request timeout, and this loop by that and a margin.
    std::optional<VDSignOutResult> result;
    VDAccountManager::sharedManager().signOutInBackground(found->name, waitSeconds,
                                                          [&](const VDSignOutResult& done) { result = done; });
    fnd::MainLoop::runUntil([&] { return result.has_value(); }, waitSeconds + 30);
    // The stores of the type stay recorded, with their notes, for the next link; only their switch goes off.
    auto& defaults = fnd::UserDefaults::standard();
    const std::string switchKey = VDNotesController::storeTypeEnabledKey(found->name);
    if (defaults.boolForKey(switchKey)) {
        defaults.setBool(switchKey, false);
        defaults.synchronize();
    }
    if (!result) {
        VDWriteError(err, "the sign-out of " + found->name + " did not end in time");
        return 1;
    }
    const std::string told = vd_signOutText(*result, found->name);
    // A sign-in that may still work at the service is what the user asked to be rid of: that is a failure.
    if (result->atService == VDSignOutResult::AtService::NotReached) {
        VDWriteError(err, told);
        return 1;
    }
    out << told << std::endl;
    return 0;
}
