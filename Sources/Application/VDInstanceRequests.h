// The requests a program hands to the running program of its sandbox, and that a program performs for itself: a
// document or URL to open, a shortcut, a note or a search to continue. They travel as pairs of words (kind, value):
// "open" PATH-OR-URL (paths made absolute by the sender), "shortcut" TYPE, "continue-note" TYPE@ID,
// "continue-search" TEXT; "activate" with an empty value when the sender had nothing else to hand over.
// Main queue (performing); building the words is pure.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "System/SingleInstance.h"
#include "System/UserActivity.h"
#include "UI/Application.h"
#include "VDLaunchArguments.h"

// The words of the requests in `arguments` (the document, --shortcut, --continue-note, --continue-search, in that
// order); "activate" when there are none. A relative document path is made absolute against the current folder.
std::vector<std::string> VDInstanceRequestWords(const VDLaunchArguments& arguments);

class VDAppDelegate;

// Performs the requests through the application's entries, one after another, and answers once each has ended as
// it ends in a run of its own: a document once it is open, or its import has ended (VDOpenDocument), a note to
// continue once it is shown or could not be found, a shortcut or a search once taken. Status: the worst of the
// requests' (0 taken, VDCancelledInWindowStatus when the user cancelled the window's question, 1 refused, failed or
// malformed, 2 a link no handler takes); the message has one line per request. `done` runs once, on the main queue;
// `asking` each time a request waits for the user's answer to a question the window puts (its text, one line).
void VDPerformInstanceRequests(const std::shared_ptr<VDAppDelegate>& delegate, const std::vector<std::string>& words,
                               std::function<void(sys::InstanceReply)> done,
                               std::function<void(const std::string& question)> asking = nullptr);
// What a later vindel prints on hearing a notice while its request waits in the window.
std::string VDHandOffNoticeSentence(const sys::InstanceNotice& notice);
// How long the running program may take to answer a request: as long as a run of its own waits for a document.
double VDInstanceReplyTimeout(double timeout);
// What a refused shortcut says: its type, and the types there are.
std::string VDRefusedShortcutMessage(const std::string& type);

// The activity a note continued from another device carries ("com.morvane.vindel.selected-note", its store type
// and identifier, version 1); none when `reference` is not TYPE@ID.
std::optional<sys::UserActivity> VDContinuedNoteActivity(const std::string& reference);
// A continued search for `text`; none on a system without search continuation.
std::optional<sys::UserActivity> VDContinuedSearchActivity(const std::string& text);

// Makes this program the one of its sandbox (the lock in "<sandbox>/run"), or hands its requests over. Returns -1
// when `instance` now holds the sandbox; otherwise the exit status, having printed the outcome: the running
// program's answer (its status; a question the window asks meanwhile is printed at once, and the wait for its
// answer has no bound), 1 when the sandbox is held by a program with a window and the run needs the stores
// to itself (`forwardable` false), or when the lock could not be had within a bounded wait.
int VDClaimSandbox(const VDLaunchArguments& arguments, bool forwardable, double timeout,
                   std::unique_ptr<sys::SingleInstance>* instance);

// Delivers --continue-note and --continue-search through the application's entries. With `waits`, waits (bounded)
// for the note to be found and shown, or for the search to reach the list, and prints it. Exit status: 0, or 1
// when refused or failed (said on `err`).
int VDRunContinuation(VDAppDelegate& delegate, const VDLaunchArguments& arguments, bool waits, double timeout,
                      std::ostream& out, std::ostream& err);
