// CloudKitEmulator: CloudKit Web Services on loopback, for tests and trials. It serves each operation at the path and
// with the method the service documents: "/database/1/<container>/<environment>/private/<operation>" for
// records/modify, records/lookup, changes/zone, zones/modify, subscriptions/modify, assets/upload (POST), zones/list
// and subscriptions/list (GET); ".../public/users/caller" (GET); ".../<environment>/tokens/create" and
// "tokens/register" (POST, the container's own). Another method is refused (405), another path is NOT_FOUND.
// The service's rules: a private database per signed-in user, zones (creating an existing one returns it
// unchanged), record change tags with "only if unchanged" saves (CONFLICT for a stale tag, EXISTS for a creation
// over a record), atomic batches in custom zones unless the request says "atomic": false (every operation fails,
// ATOMIC_ERROR for those that did not fail themselves), server times in milliseconds, batched sync tokens that a
// control command can expire, subscriptions, a storage quota, and a push to the user's registered tokens on each
// change of a subscribed zone (long-polled at "/push/<token>").
// API tokens: a request must name, in "ckAPIToken", an API token registered for its container and environment, as
// tokens are made in the CloudKit console (control command "registerAPIToken"); any other answers
// AUTHENTICATION_FAILED (401), as does a request without one.
// Sign-in: a request without a valid "ckWebAuthToken" answers AUTHENTICATION_REQUIRED (421) with the address of
// "/signin" for its API token, which approves the test user at once and redirects to the token's registered Sign In
// Callback with a new token (whatever callback the address names); a token registered without one gets a page that
// shows the new token. Web auth tokens are single-use: each answer names the next one in kCloudKitWebAuthTokenHeader,
// and a spent token is refused with AUTHENTICATION_REQUIRED; only a token whose successor was never presented (its
// answer was lost) is taken again, naming the same successor.
// State lives in "cloudkit.db" (SQLite) and "blobs/" of the data folder; blob files are named by the server only.
// Control commands ("/__control/cloudkit/<command>"): "registerAPIToken" {"apiToken", "container", "environment"
// ("development" unless named), "signInCallback" (optional)} (kept across restarts, as the console keeps them),
// "signIn" (a session token without the browser),
// "revokeSessions", "expireTokens", "quota" {"bytes": N}, "zoneBusy" {"count": N, "retryAfter": s}, "throttle" and
// "unavailable" {"path", "count", "retryAfter"} (429 THROTTLED / 503 TRY_AGAIN_LATER with the wait in the body's
// "retryAfter" and in Retry-After), "resetConnections" {"path", "count"} (the connection breaks before any answer,
// nothing applied; a count of 0 drops those still pending).
#pragma once

#include "Services/Emulator/EmulatorServer.h"

namespace svc::emu {

std::unique_ptr<EmulatedService> makeCloudKitEmulator();

// The response header that names the next web auth token.
inline constexpr const char* kCloudKitWebAuthTokenHeader = "X-Apple-CloudKit-Web-Auth-Token";

// The test user's record name.
inline constexpr const char* kCloudKitTestUser = "_e0c1a9d2f4b34e7a8c5d6f7a8b9c0d1e";

} // namespace svc::emu
