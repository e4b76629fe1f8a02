// The requests a program hands to the running program of its sandbox, and that a program performs for itself: a
// document or URL to open, a shortcut, a note or a search to continue. They travel as pairs of words (kind, value):
// "open" PATH-OR-URL (paths made absolute by the sender), "shortcut" TYPE, "continue-note" TYPE@ID,
// "continue-search" TEXT; "activate" with an empty value when the sender had nothing else to hand over.
// Main queue (performing); building the words is pure.
#pragma once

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

// Performs the requests through the application's entries. Status 0 when each was taken, 2 when no handler takes a
// link, 1 when no handler takes a file or a request was refused or malformed (the statuses a run of its own would
// end with); the message has one line per request.
sys::InstanceReply VDPerformInstanceRequests(ui::Application& application, const std::vector<std::string>& words);

// The activity a note continued from another device carries ("com.morvane.vindel.selected-note", its store type
// and identifier, version 1); none when `reference` is not TYPE@ID.
std::optional<sys::UserActivity> VDContinuedNoteActivity(const std::string& reference);
// A continued search for `text`; none on a system without search continuation.
std::optional<sys::UserActivity> VDContinuedSearchActivity(const std::string& text);

class VDAppDelegate;

// Makes this program the one of its sandbox (the lock in "<sandbox>/run"), or hands its requests over. Returns -1
// when `instance` now holds the sandbox; otherwise the exit status, having printed the outcome: the running
// program's answer (its status), 1 when the sandbox is held by a program with a window and the run needs the stores
// to itself (`forwardable` false), or when the lock could not be had within a bounded wait.
int VDClaimSandbox(const VDLaunchArguments& arguments, bool forwardable, double timeout,
                   std::unique_ptr<sys::SingleInstance>* instance);

// Delivers --continue-note and --continue-search through the application's entries. With `waits`, waits (bounded)
// for the note to be found and shown, or for the search to reach the list, and prints it. Exit status: 0, or 1
// when refused or failed (said on `err`).
int VDRunContinuation(VDAppDelegate& delegate, const VDLaunchArguments& arguments, bool waits, double timeout,
                      std::ostream& out, std::ostream& err);
