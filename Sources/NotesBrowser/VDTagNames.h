// Tag names typed by the user and the tag picker's bookkeeping, decided without views: cleaning and refusing a
// typed name, the picker's per-tag check states and the tag sets it writes, and the tag sets of a rename or a
// deletion in the sidebar.
//
// Plain values and functions; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Locale.h"
#include "VDNote.h"

// ---- Typed names ------------------------------------------------------------------------------------------------

// Why a typed tag name is refused.
enum class VDTagNameProblem {
    None,
    Empty,            // nothing but blanks
    InvalidCharacter, // a control or format character (Unicode Cc, Cf), or text that is not UTF-8
    TooLong,          // more than VDTagNameMaximumLength characters
};

// The longest tag name accepted, in characters (code points) of the cleaned name.
inline constexpr std::size_t VDTagNameMaximumLength = 100;

struct VDCleanedTagName {
    std::string name; // the cleaned text, also when refused (for messages)
    VDTagNameProblem problem = VDTagNameProblem::None;
    bool valid() const { return problem == VDTagNameProblem::None; }
};

// A typed tag name as stored: blanks and line breaks at both ends removed, every run inside made one blank, then
// lower case (language-neutral full mapping). Refused when the result is empty, holds a Cc or Cf character, or
// is longer than VDTagNameMaximumLength characters.
VDCleanedTagName vd_cleanedTagName(const std::string& text);

// ---- Tag picker -------------------------------------------------------------------------------------------------

// A tag's check state in the picker: every picker note has it (on), none (off), some (mixed: each note keeps
// what it has).
enum VDTagPickerTagState : std::int64_t {
    VDTagPickerTagStateMixed = -1,
    VDTagPickerTagStateOff = 0,
    VDTagPickerTagStateOn = 1,
};

struct VDTagPickerTagAttributes {
    std::int64_t state = VDTagPickerTagStateOff;
    std::int64_t colorIndex = 0; // VDNotesController::NotFound when the tag has no colour
    bool unsavedTag = false;     // made in this picker from the search text
    bool operator==(const VDTagPickerTagAttributes&) const = default;
};

// Every tag the picker knows, by name.
using VDTagPickerTags = std::map<std::string, VDTagPickerTagAttributes>;

// The state of a tag that `notesWithTag` of `noteCount` notes carry: off for none, on for all, else mixed.
std::int64_t vd_tagPickerInitialState(std::size_t notesWithTag, std::size_t noteCount);
// A tap: off → on, on → off, mixed → on.
std::int64_t vd_tagPickerStateAfterTap(std::int64_t state);

// The picker's tags on opening: each of `allTags` with its state over the notes' tag sets and its colour.
VDTagPickerTags vd_tagPickerInitialTags(const VDTagSet& allTags, const std::vector<VDTagSet>& notesTags,
                                        const std::function<std::int64_t(const std::string&)>& colorIndexForTag);

// The tag set Done gives a note that has `noteTags`: the tags that are on, plus the mixed ones it already has.
VDTagSet vd_tagPickerTagsForNote(const VDTagPickerTags& tags, const VDTagSet& noteTags);

// The tags listed: all of them, or while a search runs those containing `searchString` ignoring case and
// diacritics (as plain text); sorted by the locale's case-insensitive order.
std::vector<std::string> vd_tagPickerListedTags(const VDTagPickerTags& tags,
                                                const std::optional<std::string>& searchString,
                                                const fnd::Locale& locale = fnd::Locale::current());

// The row above the tags while the search field holds `typedText`: nothing (empty text), the offer to add the
// cleaned name, or the reason the name is refused.
struct VDTagPickerNewTagRow {
    enum Kind { None, Offer, Refused } kind = None;
    VDCleanedTagName name;
};
VDTagPickerNewTagRow vd_tagPickerNewTagRow(bool searchActive, const std::string& typedText);

// Adds the offered tag `name` (already cleaned and valid), on: it keeps the colour the notes controller has for
// it (`storedColorIndex`), else takes `suggestColorIndex` of the colours the other tags made in this picker use,
// so that those get different colours while the palette allows. Replaces what the picker had for that name.
void vd_tagPickerAddTag(VDTagPickerTags& tags, const std::string& name, std::int64_t storedColorIndex,
                        const std::function<std::int64_t(const std::vector<std::int64_t>&)>& suggestColorIndex);

// ---- Sidebar rename and deletion --------------------------------------------------------------------------------

// A note's tags after renaming `oldName` to `newName`; nullopt when the note does not carry `oldName` (it is left
// alone).
std::optional<VDTagSet> vd_tagsAfterRename(const std::optional<VDTagSet>& noteTags, const std::string& oldName,
                                           const std::string& newName);
// A note's tags after deleting `tag`.
VDTagSet vd_tagsAfterDeletion(const std::optional<VDTagSet>& noteTags, const std::string& tag);
