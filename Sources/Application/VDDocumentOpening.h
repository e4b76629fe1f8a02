// Opening a document or link the way `vindel ARGUMENT` does, and hearing how it ended: the one road of the command
// line's documents, of the requests a later vindel hands to the window and of the files dropped on the window. A
// picture is taken when it opens on the preparation screen, an account's callback when it reaches its sign-in; a
// note archive, a note package and a sample-notes link end once their import (or download) has ended, or was
// refused. Missing or unreadable files, and documents no handler takes, are refused at once with the reason, in the
// same words wherever they come from.
//
// A document whose road asks the user first (the store an archive goes to when several are on, whether sample notes
// are downloaded) tells `asking` the question as it is put, once per question; a question cancelled ends the
// document with VDCancelledInWindowStatus and "Cancelled in the window.".
//
// Main queue only; `done` runs once, on the main queue, possibly before VDOpenDocument returns.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VDNote.h"

class VDAppDelegate;

// The exit status of a document whose question the user cancelled in the window: no failure, and no document taken.
inline constexpr int VDCancelledInWindowStatus = 3;

// How an opened document ended: the exit status a run of its own would end with (0 taken, 1 refused or failed, 2 a
// link that nothing takes, VDCancelledInWindowStatus) and what it says (the outcome, or the refusal's reason).
struct VDDocumentOutcome {
    int status = 0;
    std::string message;
    // Whether the window has said it already: an import's or a download's failure is told there by its own alert.
    bool toldInWindow = false;
    // The refusal in the window's words, for an alert that names the document in its title (empty: the message).
    std::string windowText;
    // The notes an archive's import made: they count as imported once their store has written them.
    std::vector<VDNotePtr> notes;
};

// Why a text that begins as a vindel: link cannot be read as one (a "%" without two hexadecimal digits after it, a
// line break or space that is not escaped): such a text is a link, told as one that cannot be read, never looked
// for as a file. Nullopt for a well-formed link and for any other text.
std::optional<std::string> VDUnreadableLinkReason(const std::string& argument);

// Opens `argument` (a path, absolute or relative to the current folder, or a URL) through the delegate's open-URL
// entry and reports its outcome.
void VDOpenDocument(VDAppDelegate& delegate, const std::string& argument,
                    std::function<void(const VDDocumentOutcome&)> done,
                    std::function<void(const std::string& question)> asking = nullptr);
// The same for a document that reaches the window (dropped on it, handed over by a later vindel, given with
// --window): a refusal the window has not told yet is said there in an alert that gives the reason.
void VDOpenDocumentInWindow(VDAppDelegate& delegate, const std::string& argument,
                            std::function<void(const VDDocumentOutcome&)> done = nullptr,
                            std::function<void(const std::string& question)> asking = nullptr);
