// CloudKitEmulator: CloudKit Web Services on loopback, for tests and trials. It serves
// "/database/1/<container>/<environment>/private/<operation>" for records/modify, records/lookup, changes/zone,
// zones/list, zones/modify, subscriptions/list, subscriptions/modify, assets/upload, users/caller, tokens/create
// and tokens/register, with the service's rules: a private database per signed-in user, zones (creating an existing
// one returns it unchanged), record change tags with "only if unchanged" saves, server times in milliseconds,
// batched sync tokens that a control command can expire, subscriptions, a storage quota, and a push to the user's
// registered tokens on each change of a subscribed zone (long-polled at "/push/<token>"). Sign-in: a request
// without a valid "ckWebAuthToken" answers AUTHENTICATION_REQUIRED with the address of "/signin", which approves the
// test user at once and redirects to the caller's "oauth_callback" on loopback with a new token. State lives in
// "cloudkit.db" (SQLite) and "blobs/" of the data folder; blob files are named by the server only.
// Control commands ("/__control/cloudkit/<command>"): "signIn" (a session token without the browser),
// "revokeSessions", "expireTokens", "quota" {"bytes": N}, "zoneBusy" {"count": N, "retryAfter": s}.
#pragma once

#include "Services/Emulator/EmulatorServer.h"

namespace svc::emu {

std::unique_ptr<EmulatedService> makeCloudKitEmulator();

// The test user's record name.
inline constexpr const char* kCloudKitTestUser = "_e0c1a9d2f4b34e7a8c5d6f7a8b9c0d1e";

} // namespace svc::emu
