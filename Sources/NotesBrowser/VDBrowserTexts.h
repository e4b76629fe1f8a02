// Texts of the notes browser's screens: a key of the table "translate" (English when the language has none) and
// the table's formats, whose "%@" and "%d" take the given words in order.
#pragma once

#include <string>
#include <vector>

#include "VDNoteEdits.h"
#include "VDTagNames.h"

std::string vd_browserText(const std::string& key);
std::string vd_browserFormat(const std::string& key, const std::vector<std::string>& arguments);
// Why a typed tag name was refused, for an alert or the tag picker's line.
std::string vd_tagNameProblemText(VDTagNameProblem problem);
// The message of the alert after an edit that some stores refused: one line per store and error, each once.
std::string vd_editFailuresMessage(const std::vector<VDNoteEditFailure>& failures);
