// The iCloud sign-in of the program: asks the service who the caller is with the kept session; when the service
// answers that a sign-in is required, listens on the account's fixed loopback port for the sign-in's redirect
// (failing at once, naming the port and its setting, when another program holds it), hands the sign-in
// address to `open` (the desktop opener, or a print when headless), waits at most `waitSeconds` for the redirect
// with the new session token, names the user with it and keeps the session in the account (which posts the
// identity change when the user is new). A network failure fails the sign-in and keeps the session as it was.
// Any thread but the main queue (it waits).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ServiceStores/CloudKit/CloudKitAccount.h"

namespace vd_cloudkit {

// The signed-in user's record name, or nullopt with the error.
std::optional<std::string> signInToCloudKit(CloudKitAccount& account,
                                            const std::function<void(const std::string& address)>& open,
                                            double waitSeconds, fnd::Error* error);

} // namespace vd_cloudkit
