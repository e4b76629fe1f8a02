// VDServiceStoreCommands: the program's commands for the note stores of services. "--store TYPE" makes sure the
// stores of a type are on (activating the type as the settings screen does, which needs its account linked) before
// the picture's note is made there; "--list-notes" waits until every started store has caught up with its service
// and prints the notes, one a line, and on the error stream what a store still waits for (changes not pushed, a retry
// and its cause). Every wait is bounded; a failure is told in sentences (what happened, what the program does about
// it, what the user can do).
// Main thread only; they pump the main loop.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "VDAppDelegate.h"

// Waits for the stores to load, then activates `storeType` unless it is on, and waits for one of its stores to have
// started syncing. Nullopt on success, else why not.
std::optional<std::string> VDActivateStoreTypeForRun(VDAppDelegate& delegate, const std::string& storeType,
                                                     double timeout);

// Waits until every store that started has a complete listing from its service and holds each listed note, then
// prints a line per note: store type, identifier, creation date (UTC), annotation and tags (joined by ","),
// separated by tabs, then on `err` the line of each store that still waits for something. 0 on success; 1 (with the
// reasons on `err`) when a store is not syncing or did not catch up in time.
int VDRunListNotes(VDAppDelegate& delegate, double timeout, std::ostream& out, std::ostream& err);
