/*
 * Computes tag values for callers to store; nothing is kept here between calls. A picker session
 * starts with the map from vd_tagPickerInitialTags, changes its entries through taps and
 * vd_tagPickerAddTag, and ends with vd_tagPickerTagsForNote turning the map into a set for each
 * note. A typed name must pass vd_cleanedTagName before it is added, since the adding function
 * checks nothing.
 */
#include "VDTagNames.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "Foundation/Locale.h"
#include "StringAdditions.h"
#include "VDNotesController.h"

namespace {

// The language-neutral lower case of valid UTF-8.
std::string lowercaseString(const std::string& text) {
    icu::UnicodeString string = icu::UnicodeString::fromUTF8(text);
    string.toLower(icu::Locale::getRoot());
    std::string out;
    string.toUTF8String(out);
    return out;
}

} // namespace

VDCleanedTagName vd_cleanedTagName(const std::string& text) {
    VDCleanedTagName result;
    const std::string collapsed = ex_stringByRemovingWhiteSpaceAndNewLines(text);
    // Check the characters before lower-casing: ICU would replace bytes that are not UTF-8.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(collapsed.data());
    const auto length = static_cast<std::int32_t>(collapsed.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT advances i and gives a negative value for malformed bytes; treating that as a
        // control character sends both cases to one refusal.
        const std::int8_t type = c < 0 ? std::int8_t{U_CONTROL_CHAR} : u_charType(c);
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) {
            result.name = collapsed;
            result.problem = VDTagNameProblem::InvalidCharacter;
            return result;
        }
    }
    result.name = lowercaseString(collapsed);
    if (result.name.empty()) {
        result.problem = VDTagNameProblem::Empty;
    } else if (static_cast<std::size_t>(icu::UnicodeString::fromUTF8(result.name).countChar32()) >
               VDTagNameMaximumLength) {
        result.problem = VDTagNameProblem::TooLong;
    }
    return result;
}

std::int64_t vd_tagPickerInitialState(std::size_t notesWithTag, std::size_t noteCount) {
    // Tested first so that 0 of 0 notes gives off rather than on. Of three notes, one carrying the
    // tag gives mixed and three give on.
    if (notesWithTag == 0) {
        return VDTagPickerTagStateOff;
    }
    return notesWithTag == noteCount ? VDTagPickerTagStateOn : VDTagPickerTagStateMixed;
}

std::int64_t vd_tagPickerStateAfterTap(std::int64_t state) {
    return state == VDTagPickerTagStateOn ? VDTagPickerTagStateOff : VDTagPickerTagStateOn;
}

VDTagPickerTags vd_tagPickerInitialTags(const VDTagSet& allTags, const std::vector<VDTagSet>& notesTags,
                                        const std::function<std::int64_t(const std::string&)>& colorIndexForTag) {
    VDTagPickerTags tags;
    for (const auto& tag : allTags) {
        const auto carrying = std::count_if(notesTags.begin(), notesTags.end(),
                                            [&](const VDTagSet& noteTags) { return noteTags.contains(tag); });
        tags[tag] = {vd_tagPickerInitialState(static_cast<std::size_t>(carrying), notesTags.size()),
                     colorIndexForTag(tag), false};
    }
    return tags;
}

VDTagSet vd_tagPickerTagsForNote(const VDTagPickerTags& tags, const VDTagSet& noteTags) {
    VDTagSet result;
    // With a on, b mixed and c off, a note holding b and c gets a and b. Only tags in the map can
    // appear in the result, so the map must hold every tag that is to survive.
    for (const auto& [tag, attributes] : tags) {
        if (attributes.state == VDTagPickerTagStateOn ||
            (attributes.state == VDTagPickerTagStateMixed && noteTags.contains(tag))) {
            result.insert(tag);
        }
    }
    return result;
}

std::vector<std::string> vd_tagPickerListedTags(const VDTagPickerTags& tags,
                                                const std::optional<std::string>& searchString,
                                                const fnd::Locale& locale) {
    std::vector<std::string> listed;
    for (const auto& [tag, attributes] : tags) {
        if (searchString && !searchString->empty() &&
            !fnd::rangeOfString(tag, *searchString, fnd::CaseInsensitiveSearch | fnd::DiacriticInsensitiveSearch)) {
            continue;
        }
        listed.push_back(tag);
    }
    // Names the locale compares as equal keep the map's order, so the list does not vary between
    // calls.
    std::stable_sort(listed.begin(), listed.end(), [&](const std::string& a, const std::string& b) {
        return fnd::localizedCaseInsensitiveCompare(a, b, locale) < 0;
    });
    return listed;
}

VDTagPickerNewTagRow vd_tagPickerNewTagRow(bool searchActive, const std::string& typedText) {
    VDTagPickerNewTagRow row;
    // Only truly empty text gives no row; a few blanks go on to cleaning and come back as refused.
    if (!searchActive || typedText.empty()) {
        return row;
    }
    row.name = vd_cleanedTagName(typedText);
    row.kind = row.name.valid() ? VDTagPickerNewTagRow::Offer : VDTagPickerNewTagRow::Refused;
    return row;
}

void vd_tagPickerAddTag(VDTagPickerTags& tags, const std::string& name, std::int64_t storedColorIndex,
                        const std::function<std::int64_t(const std::vector<std::int64_t>&)>& suggestColorIndex) {
    std::int64_t colorIndex = storedColorIndex;
    if (colorIndex == VDNotesController::NotFound) {
        std::vector<std::int64_t> used;
        for (const auto& [tag, attributes] : tags) {
            // The name itself is left out, so adding it again does not bar its own earlier colour.
            if (attributes.unsavedTag && tag != name) {
                used.push_back(attributes.colorIndex);
            }
        }
        colorIndex = suggestColorIndex(used);
    }
    tags[name] = {VDTagPickerTagStateOn, colorIndex, true};
}

std::optional<VDTagSet> vd_tagsAfterRename(const std::optional<VDTagSet>& noteTags, const std::string& oldName,
                                           const std::string& newName) {
    if (!noteTags || !noteTags->contains(oldName)) {
        return std::nullopt;
    }
    VDTagSet tags = *noteTags;
    // Erasing comes first so that a rename to the same name keeps the tag. If the note already has
    // the new name, the two merge: a and b with a renamed to b leaves just b.
    tags.erase(oldName);
    tags.insert(newName);
    return tags;
}

VDTagSet vd_tagsAfterDeletion(const std::optional<VDTagSet>& noteTags, const std::string& tag) {
    // A note without a tag set yields an empty one, and a tag it does not carry leaves the copy
    // unchanged.
    VDTagSet tags = noteTags.value_or(VDTagSet{});
    tags.erase(tag);
    return tags;
}
