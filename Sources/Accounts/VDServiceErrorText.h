// VDServiceErrorText: what the user reads about a failure of a note service or of a store syncing with it, on the
// command line, in an alert and on a store's row. Every text is made of sentences a person can act on, never a bare
// error domain and number:
// - what happened ("Dropbox asked Vindel to wait before sending more."),
// - what Vindel does about it ("3 changes are kept on this computer and sent when Vindel tries again at 14:32."),
// - what the user can do ("Nothing: Vindel tries again by itself.").
// The errors of the stores' and services' domains (the application's store codes, Dropbox's, CloudKit's, EDAM's, the
// HTTP layer's) are told by their kind; an error of another domain by its own description; one without a description
// by a sentence that says so. The services' own reasons ("THROTTLED", "injected") stay in the log.
// Plain functions over values; any thread (the texts come from the "translate" table).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Foundation/Date.h"
#include "Foundation/Error.h"
#include "VDSyncWaiting.h"

// What kind of failure an error is, for the user.
enum class VDServiceErrorKind {
    Wait,       // the service asked to wait, or is busy for a moment
    Connection, // the service could not be reached
    Quota,      // the account is full
    Limit,      // the account reached one of its limits (notes, notebooks, tags)
    Permission, // the service does not let the program write
    SignIn,     // the service no longer accepts the sign-in
    Expired,    // the sign-in reached its expiry
    Conflict,   // a note changed elsewhere meanwhile
    Missing,    // something the store keeps on the service is gone
    Refused,    // the service refused a change as sent
    Service,    // the service failed on its side
    Local,      // a file on this computer could not be read or written
    Account,    // another account signed in
    Unknown,    // nothing known of it
};

// Where the error is told: a sign-in's own errors carry sentences written for it, which are kept; a sync error is told
// by its kind.
enum class VDErrorContext { Sync, SignIn };

struct VDServiceErrorText {
    VDServiceErrorKind kind = VDServiceErrorKind::Unknown;
    std::string happened; // a sentence
    std::string reason;   // a short phrase for a row: "the service asked to wait"
    std::string userCan;  // a sentence
};

// The day of a date as the user reads it ("3 March 2027"), in the local time zone.
std::string vd_dayText(const fnd::Date& date);

// The service name of a store type ("Dropbox"; "local" reads as this computer's store).
std::string vd_serviceNameOfStoreType(const std::string& storeType);

// What `error` means for the user of a store of `storeType`. `signInExpiry` is when the account's sign-in expires,
// when the service told it: a refused sign-in past that date is told as an expiry.
VDServiceErrorText vd_serviceErrorText(const fnd::Error& error, const std::string& storeType,
                                       VDErrorContext context = VDErrorContext::Sync,
                                       const std::optional<fnd::Date>& signInExpiry = std::nullopt);

// What happened and what the user can do, as one text (for a sign-in's failure, a sign-out that did not reach the
// service).
std::string vd_serviceErrorSentence(const fnd::Error& error, const std::string& storeType,
                                    VDErrorContext context = VDErrorContext::Sync);

// Who reads a store's problem: the window, where the program goes on and tries again by itself, or a command, whose
// program ends and leaves the retry to its next run.
enum class VDProblemAudience { Window, Command };

// The whole message about a store's failure `error`: what happened, what Vindel does about it given what the store
// waits for (`waiting`, with `now` a time of the shared clock's now()), and what the user can do.
std::string vd_storeProblemMessage(const fnd::Error& error, const std::string& storeType, const VDSyncWaiting& waiting,
                                   double now, const std::optional<fnd::Date>& signInExpiry = std::nullopt,
                                   VDProblemAudience audience = VDProblemAudience::Window);

// The line a store's row shows while the store waits ("3 changes waiting — retrying in 40 s: the service asked to
// wait"); nullopt when it waits for nothing the user should know of (`syncing`: the store runs and nothing holds its
// changes back, so changes not pushed yet are on their way).
std::optional<std::string> vd_storeWaitingLine(const VDSyncWaiting& waiting, const std::string& storeType, bool syncing,
                                               double now, const std::optional<fnd::Date>& signInExpiry = std::nullopt);

class VDNoteStore;

// The message about a store that does not sync or push as it should: its last error (else the cause of the retry it
// waits for) told with what it waits for and the sign-in's expiry the account manager knows; nullopt when it has no
// error to tell.
std::optional<std::string> vd_problemOfStore(VDNoteStore& store,
                                             VDProblemAudience audience = VDProblemAudience::Window);
// The waiting line of one store (vd_storeWaitingLine over what it holds now).
std::optional<std::string> vd_waitingLineOfStore(VDNoteStore& store);

// What several stores of one type wait for, as one: their changes summed, the earliest retry with its cause, the
// first error and paused pushes.
VDSyncWaiting vd_combinedWaiting(const std::vector<VDSyncWaiting>& stores);
