// The part of the Evernote service's API (EDAM) that the note stores use: the records, exceptions and calls, with
// the service's own field ids, so that the compiled code speaks the service's wire format. Fields the stores do not
// read are still declared where a record travels back to the service (a note's attributes), so that an update
// keeps what other clients put there.

namespace cpp edam

typedef i32 UserID
typedef string Guid
typedef i64 Timestamp

enum EDAMErrorCode {
    UNKNOWN = 1,
    BAD_DATA_FORMAT = 2,
    PERMISSION_DENIED = 3,
    INTERNAL_ERROR = 4,
    DATA_REQUIRED = 5,
    LIMIT_REACHED = 6,
    QUOTA_REACHED = 7,
    INVALID_AUTH = 8,
    AUTH_EXPIRED = 9,
    DATA_CONFLICT = 10,
    ENML_VALIDATION = 11,
    SHARD_UNAVAILABLE = 12,
    LEN_TOO_SHORT = 13,
    LEN_TOO_LONG = 14,
    TOO_FEW = 15,
    TOO_MANY = 16,
    UNSUPPORTED_OPERATION = 17,
    TAKEN_DOWN = 18,
    RATE_LIMIT_REACHED = 19
}

exception EDAMUserException {
    1: required EDAMErrorCode errorCode,
    2: optional string parameter
}

exception EDAMSystemException {
    1: required EDAMErrorCode errorCode,
    2: optional string message,
    3: optional i32 rateLimitDuration
}

exception EDAMNotFoundException {
    1: optional string identifier,
    2: optional string key
}

struct Data {
    1: optional binary bodyHash,
    2: optional i32 size,
    3: optional binary body
}

struct User {
    1: optional UserID id,
    2: optional string username,
    3: optional string email,
    4: optional string name,
    6: optional string timezone,
    9: optional Timestamp created,
    10: optional Timestamp updated,
    11: optional Timestamp deleted,
    13: optional bool active,
    14: optional string shardId
}

struct UserUrls {
    1: optional string noteStoreUrl,
    2: optional string webApiUrlPrefix,
    3: optional string userStoreUrl,
    4: optional string utilityUrl,
    5: optional string messageStoreUrl,
    6: optional string userWebSocketUrl
}

struct LazyMap {
    1: optional set<string> keysOnly,
    2: optional map<string, string> fullMap
}

struct ResourceAttributes {
    1: optional string sourceURL,
    2: optional Timestamp timestamp,
    3: optional double latitude,
    4: optional double longitude,
    5: optional double altitude,
    6: optional string cameraMake,
    7: optional string cameraModel,
    8: optional bool clientWillIndex,
    9: optional string recoType,
    10: optional string fileName,
    11: optional bool attachment,
    12: optional LazyMap applicationData
}

struct Resource {
    1: optional Guid guid,
    2: optional Guid noteGuid,
    3: optional Data data,
    4: optional string mime,
    5: optional i16 width,
    6: optional i16 height,
    7: optional i16 duration,
    8: optional bool active,
    9: optional Data recognition,
    11: optional ResourceAttributes attributes,
    12: optional i32 updateSequenceNum,
    13: optional Data alternateData
}

struct NoteAttributes {
    1: optional Timestamp subjectDate,
    10: optional double latitude,
    11: optional double longitude,
    12: optional double altitude,
    13: optional string author,
    14: optional string source,
    15: optional string sourceURL,
    16: optional string sourceApplication,
    17: optional Timestamp shareDate,
    18: optional i64 reminderOrder,
    19: optional Timestamp reminderDoneTime,
    20: optional Timestamp reminderTime,
    21: optional string placeName,
    22: optional string contentClass,
    23: optional LazyMap applicationData,
    24: optional string lastEditedBy,
    26: optional map<string, string> classifications,
    27: optional UserID creatorId,
    28: optional UserID lastEditorId,
    29: optional bool sharedWithBusiness,
    30: optional Guid conflictSourceNoteGuid,
    31: optional i32 noteTitleQuality
}

struct Note {
    1: optional Guid guid,
    2: optional string title,
    3: optional string content,
    4: optional binary contentHash,
    5: optional i32 contentLength,
    6: optional Timestamp created,
    7: optional Timestamp updated,
    8: optional Timestamp deleted,
    9: optional bool active,
    10: optional i32 updateSequenceNum,
    11: optional string notebookGuid,
    12: optional list<Guid> tagGuids,
    13: optional list<Resource> resources,
    14: optional NoteAttributes attributes,
    15: optional list<string> tagNames
}

struct Notebook {
    1: optional Guid guid,
    2: optional string name,
    5: optional i32 updateSequenceNum,
    6: optional bool defaultNotebook,
    7: optional Timestamp serviceCreated,
    8: optional Timestamp serviceUpdated,
    12: optional string stack
}

struct SyncState {
    1: required Timestamp currentTime,
    2: required Timestamp fullSyncBefore,
    3: required i32 updateCount,
    4: optional i64 uploaded,
    5: optional Timestamp userLastUpdated,
    6: optional i64 userMaxMessageEventId
}

struct NoteFilter {
    1: optional i32 order,
    2: optional bool ascending,
    3: optional string words,
    4: optional Guid notebookGuid,
    5: optional list<Guid> tagGuids,
    6: optional string timeZone,
    7: optional bool inactive,
    8: optional string emphasized,
    9: optional bool includeAllReadableNotebooks
}

struct NotesMetadataResultSpec {
    2: optional bool includeTitle,
    5: optional bool includeContentLength,
    6: optional bool includeCreated,
    7: optional bool includeUpdated,
    8: optional bool includeDeleted,
    10: optional bool includeUpdateSequenceNum,
    11: optional bool includeNotebookGuid,
    12: optional bool includeTagGuids,
    14: optional bool includeAttributes,
    20: optional bool includeLargestResourceMime,
    21: optional bool includeLargestResourceSize
}

struct NoteMetadata {
    1: required Guid guid,
    2: optional string title,
    5: optional i32 contentLength,
    6: optional Timestamp created,
    7: optional Timestamp updated,
    8: optional Timestamp deleted,
    10: optional i32 updateSequenceNum,
    11: optional string notebookGuid,
    12: optional list<Guid> tagGuids,
    14: optional NoteAttributes attributes,
    20: optional string largestResourceMime,
    21: optional i32 largestResourceSize
}

struct NotesMetadataList {
    1: required i32 startIndex,
    2: required i32 totalNotes,
    3: required list<NoteMetadata> notes,
    4: optional list<string> stoppedWords,
    5: optional list<string> searchedWords,
    6: optional i32 updateCount
}

service UserStore {
    User getUser(1: string authenticationToken)
        throws (1: EDAMUserException userException, 2: EDAMSystemException systemException)

    // Ends a long-lived token (an OAuth token or a developer token) at once: a sign-out on the service's side.
    void revokeLongSession(1: string authenticationToken)
        throws (1: EDAMUserException userException, 2: EDAMSystemException systemException)

    // The note store address of the token's account, for a token that came without one.
    string getNoteStoreUrl(1: string authenticationToken)
        throws (1: EDAMUserException userException, 2: EDAMSystemException systemException)

    // The account's addresses (note store, web API prefix, …): the newer call for the same question.
    UserUrls getUserUrls(1: string authenticationToken)
        throws (1: EDAMUserException userException, 2: EDAMSystemException systemException)
}

service NoteStore {
    SyncState getSyncState(1: string authenticationToken)
        throws (1: EDAMUserException userException, 2: EDAMSystemException systemException)

    list<Notebook> listNotebooks(1: string authenticationToken)
        throws (1: EDAMUserException userException, 2: EDAMSystemException systemException)

    Notebook createNotebook(1: string authenticationToken, 2: Notebook notebook)
        throws (1: EDAMUserException userException, 2: EDAMSystemException systemException)

    NotesMetadataList findNotesMetadata(1: string authenticationToken, 2: NoteFilter filter, 3: i32 offset,
                                        4: i32 maxNotes, 5: NotesMetadataResultSpec resultSpec)
        throws (1: EDAMUserException userException, 2: EDAMSystemException systemException,
                3: EDAMNotFoundException notFoundException)

    Note getNote(1: string authenticationToken, 2: Guid guid, 3: bool withContent, 4: bool withResourcesData,
                 5: bool withResourcesRecognition, 6: bool withResourcesAlternateData)
        throws (1: EDAMUserException userException, 2: EDAMSystemException systemException,
                3: EDAMNotFoundException notFoundException)

    LazyMap getNoteApplicationData(1: string authenticationToken, 2: Guid guid)
        throws (1: EDAMUserException userException, 2: EDAMSystemException systemException,
                3: EDAMNotFoundException notFoundException)

    list<string> getNoteTagNames(1: string authenticationToken, 2: Guid guid)
        throws (1: EDAMUserException userException, 2: EDAMSystemException systemException,
                3: EDAMNotFoundException notFoundException)

    Note createNote(1: string authenticationToken, 2: Note note)
        throws (1: EDAMUserException userException, 2: EDAMSystemException systemException,
                3: EDAMNotFoundException notFoundException)

    Note updateNote(1: string authenticationToken, 2: Note note)
        throws (1: EDAMUserException userException, 2: EDAMSystemException systemException,
                3: EDAMNotFoundException notFoundException)

    i32 deleteNote(1: string authenticationToken, 2: Guid guid)
        throws (1: EDAMUserException userException, 2: EDAMSystemException systemException,
                3: EDAMNotFoundException notFoundException)

    binary getResourceData(1: string authenticationToken, 2: Guid guid)
        throws (1: EDAMUserException userException, 2: EDAMSystemException systemException,
                3: EDAMNotFoundException notFoundException)
}
