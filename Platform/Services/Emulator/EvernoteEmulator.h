// EvernoteEmulator: the Evernote service (EDAM over Thrift's binary protocol on HTTP) on loopback, for tests and
// trials. "/edam/user" serves the UserStore (getUser) and "/shard/s1/notestore" the NoteStore calls the stores make
// (getSyncState, listNotebooks, createNotebook, findNotesMetadata, getNote, getNoteApplicationData,
// getNoteTagNames, createNote, updateNote, deleteNote, getResourceData), through the processors compiled from the
// same EDAM.thrift as the client. One test account: notebooks; notes with update sequence numbers and the
// account's update count (+1 per note change, +1 per created resource); the trash (`deleted`, `active`) and
// expunge; resources with their MD5 `bodyHash`; application data; tag names; listings paged by offset; content
// checked to be well-formed XML with the root "en-note" and at most 5 MB. OAuth 1.0a (HMAC-SHA1, the consumer
// "emula001" with the secret "0123456789abcdef", or the pair in $VINDEL_EVERNOTE_CONSUMER_KEY and
// $VINDEL_EVERNOTE_CONSUMER_SECRET): "/oauth" gives temporary and access tokens, "/OAuth.action" approves the test
// user at once and redirects to the callback. State lives in "evernote.db" (SQLite; each change writes the rows it
// touched) and "blobs/" of the data folder. Control commands ("/__control/evernote/<command>"): "token" (a token and
// the note store URL without the browser), "revokeTokens", "fail" {"method", "count", "kind":
// "user"|"system"|"notFound", "code", "parameter", "message", "rateLimitDuration", "identifier"} (the next calls of
// that method, or of any when empty, throw), "clearFailures" (drops the failures still waiting), "pageLimit" {"notes"}
// (at most that many notes per listing page; 0: the caller's count), "emptyPages" {"on"} (listing pages hold no notes,
// whatever the total), "quota" {"bytes"}, "expungeNote" {"guid"}, "seedNotes" {"notebook", "count"} (small notes in one
// write, for benchmarks), "stats" (calls per method, the update count, notes).
#pragma once

#include "Services/Emulator/EmulatorServer.h"

namespace svc::emu {

std::unique_ptr<EmulatedService> makeEvernoteEmulator();

inline constexpr const char* kEvernoteTestConsumerKey = "emula001";
inline constexpr const char* kEvernoteTestConsumerSecret = "0123456789abcdef";
inline constexpr const char* kEvernoteNoteStorePath = "/shard/s1/notestore";
inline constexpr std::int32_t kEvernoteTestUserId = 4242;

} // namespace svc::emu
