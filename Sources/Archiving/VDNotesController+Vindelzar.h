// Note packages ("vindelzar"): a zip file of page pictures with a "metadata.json" that describes each note (its
// picture, tags, annotation, date and target store), translations of those texts into several languages and
// colours for tags. The sample notes of a new installation are one. Each note's picture goes through the same
// page processing as a camera shot unless the note says otherwise.
//
// Untrusted input: the package is checked before any note is made: its central directory (see the archive checks)
// and every picture a note names, read and decoded; a picture that is not a PNG or JPEG image, cannot be decoded or
// is larger than 16,384 pixels a side refuses the package with 520, making no note. Values of the wrong JSON type
// are skipped with a warning.
//
// Threads: returns at once; the work runs on a global queue, notes are created and tag colours set on the main
// queue while the worker waits (every wait bounded by VDServiceWaitTimeout), and the completion runs there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Date.h"
#include "Foundation/Error.h"

class VDNotesController;

struct VDVindelzarImportOptions {
    // The package comes with the program (the sample notes): its notes may name their target store. Notes of any
    // other package go to the local store.
    bool fromBundle = false;
    // The user's languages, first preferred first; the process's preferred languages when absent.
    std::optional<std::vector<std::string>> preferredLanguages;
    // The moment that the notes' "dateOffset" counts back from; the start of the import when absent. An import taken
    // up again after it was cut off passes the moment of its first attempt, so that its notes get the same dates.
    std::optional<fnd::Date> importDate;
    // A note of which a store already holds a note of the same annotation created at the same moment (within a
    // second) is not made again: an import taken up again, or the sample notes restored, make only the notes that
    // are not there. They count neither as made nor as skipped.
    bool skipsNotesAlreadyMade = false;
    // With skipsNotesAlreadyMade: false lets the annotation alone decide (the moment of an earlier import of the
    // package is not known, so neither are its notes' dates).
    bool comparesCreationDates = true;
    // Asked on the main queue before each note is made: true ends the import there, keeping the notes made so far;
    // the tag colours are not set and the completion's error says that the import was stopped.
    std::function<bool()> shouldStop;
};

// Called once on the main queue: the notes made, the notes skipped, and what stopped or refused the import.
using VDVindelzarCompletion =
    std::function<void(std::int64_t created, std::int64_t skipped, const std::optional<fnd::Error>& error)>;

void importVindelzarFromURL(VDNotesController& controller, const std::filesystem::path& url,
                            VDVindelzarCompletion completion, VDVindelzarImportOptions options = {});

// The language identifier of a locale identifier: its language in lower case, with "-" and its script in lower
// case when it has one ("en-US" → "en", "zh-Hans-CN" → "zh-hans", "sr_Latn_RS" → "sr-latn").
std::string vd_languageIdentifier(const std::string& localeIdentifier);

// A creation date written "dd-MM-yy HH:mm", read in the local time zone; nullopt when the text does not match.
std::optional<double> VDVindelzarUnixTimeFromDateText(const std::string& text);
