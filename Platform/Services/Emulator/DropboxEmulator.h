// DropboxEmulator: Dropbox API v2 on loopback, for tests and trials. One base address stands for the API, content,
// notify and authorise hosts: "/2/files/..." (get_metadata, create_folder_v2, list_folder, list_folder/continue,
// list_folder/longpoll, delete_v2, restore, upload, download), "/2/users/get_current_account",
// "/2/auth/token/revoke", "/2/auth/token/from_oauth1", "/oauth2/authorize" and "/oauth2/token". One test account owns
// every file. Files and folders are kept by case-insensitive path (path_lower), each write makes a new rev and keeps
// the old ones for restore; uploads add or update(rev) and rename on conflict when asked ("name (1).ext", "name
// (conflicted copy).ext"); an update of a deleted file writes it anew, unless the upload asks for strict conflicts,
// which make it a conflict (as they make an upload of identical contents one); listings come in pages under opaque
// cursors with deleted entries; long polls answer at once
// when the folder changed after their cursor, and otherwise after their timeout (30 to 480 s) plus random jitter of
// up to 90 s, as the service does. OAuth 2 code flow with PKCE (S256): the authorise page knows only the apps
// registered with it (any other app key gets the service's 400 page, "Invalid client_id"), approves the test user at
// once and redirects with the code and the caller's state to a redirect address registered for that app (exactly;
// any other is refused), or shows the code when the request names no redirect; only the app the code was issued to
// can exchange it, naming the same redirect address as the authorisation; access tokens expire and are refreshed;
// tokens can be revoked.
// Held to the service's rules: only its routes (404 otherwise), POST only, the Content-Type of each route's style,
// compared whole (400 otherwise; the routes without parameters, users/get_current_account and auth/token/revoke, are
// also taken with no body and no Content-Type), no token on the long poll, forms on the token route, and errors in the
// documented shapes (error_summary and the error union; RateLimitError with retry_after and the Retry-After header for
// 429). State lives in "dropbox.db" (SQLite; each change writes the rows it touched) and "blobs/" of the data folder;
// blob files are named by the server only. An earlier "dropbox.json" state is taken over once. Control commands
// ("/__control/dropbox/<command>"): "token" (a token pair without the browser), "expireTokens", "revokeTokens",
// "pageSize" {"size"}, "resetCursors", "backoff" {"seconds"} (sent with the next long-poll answer), "readOnly" {"path",
// "readOnly"}, "quota" {"bytes"}, "stats" (files, sequence, tokens revoked through auth/token/revoke),
// "writeBeforeUpload" {"path"} (the next upload to the file finds a new rev written there just before it, as by another
// device), "deleteBeforeUpload" {"path", "delete": [paths]} (the next upload to the file finds those files deleted
// just before it, as by another device's removal), "putFiles" {"files": [{"path", "content"}]} (many files written at
// once), "oauth1Token" {"token", "secret"} (a former token that auth/token/from_oauth1 converts once), "registerApp"
// {"appKey"} and "registerRedirectURI" {"appKey", "uri"} (an app as made in the App Console, and a redirect address
// registered for it; kept across restarts),
// "longPoll"
// {"scale", "jitterSeconds", "fixedJitter"} (a poll without changes lasts (timeout + jitter) × scale; the jitter is
// random up to jitterSeconds, 90 by default, or always that much when fixed), "clock" {"now"} (a test's clock, in
// seconds, told each time it moves: long polls then last their time on it, not in real time; without "now", real time
// again), "longPolls" {"path",
// "count", "timeout"} (how many long polls wait for a change now, of the folder when named, in "waiting"; with a count
// it first waits, at most the timeout, 5 s by default, until that many do; and in "pastAMinute" how many were answered
// without changes after lasting more than a minute since the emulator started). Injected faults with status 409 take
// their "serverErrorCode" as the route error's tag path ("path/not_found"); 429 carries retry_after.
#pragma once

#include "Services/Emulator/EmulatorServer.h"

namespace svc::emu {

std::unique_ptr<EmulatedService> makeDropboxEmulator();

// The test account.
inline constexpr const char* kDropboxTestAccount = "dbid:AAC0ffeeTestAccountOfTheEmulator00000";

} // namespace svc::emu
