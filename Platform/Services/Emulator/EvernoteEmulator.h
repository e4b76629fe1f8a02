// EvernoteEmulator: the Evernote service (EDAM over Thrift's binary protocol on HTTP) on loopback, for tests and
// trials. "/edam/user" serves the UserStore (getUser, getNoteStoreUrl, getUserUrls, revokeLongSession) and
// "/shard/s1/notestore" the NoteStore calls the stores make (getSyncState, listNotebooks, createNotebook,
// findNotesMetadata, getNote, getNoteApplicationData, getNoteTagNames, createNote, updateNote, deleteNote,
// getResourceData), through the processors compiled from the same EDAM.thrift as the client. One test account:
// notebooks; notes with update sequence numbers and the account's update count (+1 per note change, +1 per created
// resource); the trash (`deleted`, `active`) and expunge; resources with their MD5 `bodyHash`; application data; tag
// names; listings paged by offset; a new account's default notebook, which takes the notes that name none; content
// held to the ENML DTD as the service holds it (the ENML document type declared, "en-note" as the root, only the
// elements the DTD declares, none of the attributes ENML prohibits, type and hash on en-media, HTML's entities
// only, at most 5 MB), else ENML_VALIDATION; applicationData held to the service's limits (names of 3-32 characters of
// [A-Za-z0-9_.-], values of at most 4092, 4095 for both, 100 entries). Tokens are answered as the service does: none is
// DATA_REQUIRED, a malformed one BAD_DATA_FORMAT, an unknown one INVALID_AUTH, a revoked one AUTH_EXPIRED, all on
// "authenticationToken". OAuth 1.0a (HMAC-SHA1 or PLAINTEXT, the consumer "emula001" with the secret
// "0123456789abcdef", or the pair in $VINDEL_EVERNOTE_CONSUMER_KEY and $VINDEL_EVERNOTE_CONSUMER_SECRET, and any
// registered with the control command "consumer" {"key", "secret"}):
// "/oauth" gives temporary and access tokens, "/OAuth.action" approves the test
// user at once and redirects to the callback. State lives in "evernote.db" (SQLite; each change writes the rows it
// touched) and "blobs/" of the data folder. Control commands ("/__control/evernote/<command>"): "token" (a token and
// the note store URL without the browser), "revokeTokens", "fail" {"method", "count", "kind":
// "user"|"system"|"notFound", "code", "parameter", "message", "rateLimitDuration", "identifier"} (the next calls of
// that method, or of any when empty, throw; a rate limit is {"kind": "system", "code": 19, "rateLimitDuration": s}),
// "resetConnections" {"method", "count"} (the next requests of that method, or of any, have their connection cut
// before the service sees them), "retireMethod" {"method"} (answered as a method the service does not have),
// "clearFailures" (drops the failures and resets still waiting, and brings retired methods back), "pageLimit" {"notes"}
// (at most that many notes per listing page; 0: the caller's count), "emptyPages" {"on"} (listing pages hold no notes,
// whatever the total), "quota" {"bytes"}, "expungeNote" {"guid"}, "seedNotes" {"notebook", "count"} (small notes in one
// write, for benchmarks), "stats" (calls per method, the update count, notes, revocations).
#pragma once

#include "Services/Emulator/EmulatorServer.h"

namespace svc::emu {

std::unique_ptr<EmulatedService> makeEvernoteEmulator();

inline constexpr const char* kEvernoteTestConsumerKey = "emula001";
inline constexpr const char* kEvernoteTestConsumerSecret = "0123456789abcdef";
inline constexpr const char* kEvernoteNoteStorePath = "/shard/s1/notestore";
inline constexpr std::int32_t kEvernoteTestUserId = 4242;

} // namespace svc::emu
