// VDSignInCommand: `vindel --sign-in SERVICE` and `vindel --sign-out SERVICE`. A sign-in links the service's account
// through the account manager and keeps the session for the stores of that service: the service's sign-in page is
// handed to `open` (the desktop's browser, or a printed address when there is no screen), the wait for the sign-in
// is bounded, and the outcome is printed. A sign-out forgets the account's sign-in, ends it at the service where the
// service offers that (waiting a bounded time, and saying whether it got through), and turns the service's stores
// off, so that the next launch leaves them out instead of finding their access gone. Services are looked up by name in
// a table, so that each service adds its own entry. Main thread only: it pumps the main loop while the sign-in runs on
// a thread of its own.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Foundation/Error.h"

// Hands a sign-in address to the user (opens or prints it).
using VDSignInOpener = std::function<void(const std::string& address)>;

struct VDSignInService {
    std::string name;
    // Blocking: signs in, waiting at most `waitSeconds` for the user; the signed-in user's name, or nullopt with
    // the error. Runs off the main thread.
    std::function<std::optional<std::string>(const VDSignInOpener& open, double waitSeconds, fnd::Error* error)> signIn;
};

// The services `--sign-in` knows, in the order the help names them.
const std::vector<VDSignInService>& VDSignInServices();

// Runs the sign-in of the service named `service` (case-insensitive); 0 when signed in, 1 when the sign-in failed,
// 2 for a service the program does not know.
int VDRunSignInCommand(const std::string& service, const VDSignInOpener& open, double waitSeconds, std::ostream& out,
                       std::ostream& err);

// Signs the account of the service named `service` (case-insensitive) out, waiting at most `waitSeconds` for the
// service to end the sign-in, turns its store type off and says what happened there; 0 when nothing of the sign-in is
// left (or the service offers no way to end it), 1 when the service could not be told, 2 for a service the program
// does not know.
int VDRunSignOutCommand(const std::string& service, double waitSeconds, std::ostream& out, std::ostream& err);
