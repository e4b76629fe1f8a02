// PropertyListText: reader of the old text form of property lists — quoted and bare strings, "(a, b)" arrays,
// "{key = value;}" dictionaries and "<hex>" data — and of strings tables, which are that form's dictionary
// entries without the enclosing braces. Launch-argument values (UserDefaults) and .strings files (Bundle) are
// read through it. Free functions over text; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Foundation/Value.h"

namespace fnd {

// Reads one value that fills the whole text (white space and comments around it aside). Strings are quoted
// with " or ', or bare words; bare YES and NO read as booleans, other bare words (numbers too) as strings.
// Escapes \n \t \r and \UXXXX (not a surrogate) are decoded; any other escaped character stands for itself.
// An unclosed block comment runs to the end of the text. nullopt when the text is not exactly one value or is
// nested more than 64 deep.
std::optional<Value> propertyListFromText(std::string_view text);

// Reads the entries of a strings table: `key = value;` pairs of quoted (") or bare strings, and `key;` for a
// key that stands for itself; the last of a repeated key wins. Besides \n \t \r, strings decode \a \b \f \v,
// \U or \u with four hex digits (a surrogate pair as two such escapes) and up to three octal digits; form
// feeds and vertical tabs count as white space. nullopt on a syntax error, an unclosed string or block
// comment, or a bad escape.
std::optional<std::map<std::string, std::string>> stringsTableFromText(std::string_view text);

} // namespace fnd
