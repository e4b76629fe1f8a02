// Tag colours: twelve colours, one per tag, kept in the cloud key-value store so that every device of the user
// shows the same colour for a tag. Live entries are limited to the 100 most recently used tags; older ones move
// into an archive list of at most 500 records.
#include <algorithm>
#include <map>
#include <vector>

#include "EXDebug.h"
#include "Foundation/Error.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/UbiquitousKeyValueStore.h"
#include "VDNotesController.h"

namespace {

// A live entry's key is one of these prefixes followed by the tag itself: "work" has
// "tagColor.index.work" and "tagColor.useDate.work". Entries already stored are found by these
// texts, so changing a prefix would orphan them.
constexpr const char* kColorPrefix = "tagColor.index.";
constexpr const char* kUseDatePrefix = "tagColor.useDate.";
constexpr const char* kArchivedTagInfos = "archivedTagInfos";
constexpr std::size_t kMaxLiveTags = 100;
constexpr std::size_t kMaxArchivedTags = 500;

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Brings a stored index into the colour table's range: with twelve colours 15 becomes 11 and -3
// becomes 0. The table must not be empty, as std::clamp needs its lower bound not to exceed the
// upper.
std::int64_t clampedIndex(const fnd::Value& value) {
    const std::int64_t last = static_cast<std::int64_t>(VDNotesController::tagsIndexedColors().size()) - 1;
    return std::clamp<std::int64_t>(value.integerValue(), 0, last);
}

// One tag's entries: when it was last used (records without a date count as oldest), its colour, and whether the
// store holds entries for it.
struct TagUse {
    // Points at the key inside the map `uses` of tagColorChanges, so that map must outlive the
    // records moved out of it.
    const std::string* tag;
    double date;
    fnd::Value color;
    bool stored;
    bool given;
};

std::string tagList(std::vector<TagUse>::const_iterator begin, std::vector<TagUse>::const_iterator end) {
    std::string text = "(";
    for (auto it = begin; it != end; ++it) {
        text += (text.size() > 1 ? ", " : "") + *it->tag;
    }
    return text + ")";
}

// The changes that record `given` colours, used at `now`, and keep the live entries to the kMaxLiveTags most
// recently used tags: the older ones' entries removed (null values) and their records put at the front of the
// archive list, which keeps kMaxArchivedTags at most. A given tag that is archived at once gets no live entries.
// Entries and records are made only for what stays: an import can bring tens of thousands of tags at once.
fnd::Dictionary tagColorChanges(const fnd::Dictionary& stored, const std::map<std::string, std::int64_t>& given,
                                fnd::Date now) {
    std::map<std::string, TagUse> uses;
    for (const auto& [key, value] : stored) {
        auto tag = VDNotesController::_tagFromKVSColorKey(key);
        if (!tag) {
            tag = VDNotesController::_tagFromKVSUseDateKey(key);
        }
        // Skips keys that are no tag entry, and the second key of a tag already recorded, since
        // the first one met looks up both entries.
        if (!tag || uses.count(*tag)) {
            continue;
        }
        auto color = stored.find(VDNotesController::_KVSColorKeyForTag(tag));
        auto date = stored.find(VDNotesController::_KVSUseDateKeyForTag(tag));
        // The map node is made first because the record needs the address of the key stored in it;
        // std::map does not move its nodes, so the address stays good while others are added.
        auto it = uses.try_emplace(*tag).first;
        it->second = {&it->first,
                      date != stored.end() && date->second.isDate() ? date->second.getDate()->secondsSinceReferenceDate
                                                                    : -63113904000.0,
                      color != stored.end() && !color->second.isNull() ? color->second : fnd::Value(0), true, false};
    }
    for (const auto& [tag, index] : given) {
        auto [it, added] = uses.try_emplace(tag);
        // The old `stored` flag is read while the new record is built, before the assignment
        // replaces it: a tag that already had entries keeps the flag, so they can still be removed
        // if it is archived.
        it->second = {&it->first, now.secondsSinceReferenceDate, fnd::Value(index), !added && it->second.stored, true};
    }
    std::vector<TagUse> sorted;
    sorted.reserve(uses.size());
    for (auto& [tag, use] : uses) {
        sorted.push_back(std::move(use));
    }
    // Oldest first. Equal dates keep the map's order by tag, which decides among tags given
    // together, as they share `now`: with 130 given and nothing stored, the first 30 in that order
    // are archived.
    std::stable_sort(sorted.begin(), sorted.end(), [](const TagUse& a, const TagUse& b) { return a.date < b.date; });
    // With 103 tags the first 3 go and firstStaying is at position 3. The test keeps the unsigned
    // subtraction from wrapping round when there are fewer than 100.
    const std::size_t archivedCount = sorted.size() > kMaxLiveTags ? sorted.size() - kMaxLiveTags : 0;
    const auto firstStaying = sorted.begin() + static_cast<std::ptrdiff_t>(archivedCount);
    EXLogVerbose("removing tags from *STREAM* (max=%d): %s [TAGC]", static_cast<int>(kMaxLiveTags),
                 tagList(sorted.begin(), firstStaying).c_str());
    EXLogVerbose("keeping tags in *STREAM* (max=%d): %s [TAGC]", static_cast<int>(kMaxLiveTags),
                 tagList(firstStaying, sorted.end()).c_str());
    fnd::Dictionary changes;
    for (auto it = firstStaying; it != sorted.end(); ++it) {
        if (it->given) {
            changes[VDNotesController::_KVSColorKeyForTag(*it->tag)] = it->color;
            changes[VDNotesController::_KVSUseDateKeyForTag(*it->tag)] = now;
        }
    }
    // Leaves the archive list alone when nothing moves, so with no given tags the result is empty,
    // which archiveTagsIfNeeded tests for.
    if (archivedCount == 0) {
        return changes;
    }
    fnd::Array archive;
    for (auto it = sorted.begin(); it != firstStaying; ++it) {
        // A given tag that was new has nothing to remove. For the others either entry may be the
        // one that exists, so both keys are cleared.
        if (it->stored) {
            changes[VDNotesController::_KVSColorKeyForTag(*it->tag)] = fnd::Value();
            changes[VDNotesController::_KVSUseDateKeyForTag(*it->tag)] = fnd::Value();
        }
        if (archive.size() < kMaxArchivedTags) {
            archive.push_back(fnd::Dictionary{
                {"tag", *it->tag}, {"date", fnd::Value(fnd::Date{it->date})}, {"color", std::move(it->color)}});
        }
    }
    if (archivedCount > kMaxArchivedTags) {
        EXLogVerbose("removing tags from *ARCHIVE* (max=%d): %s [TAGC]", static_cast<int>(kMaxArchivedTags),
                     tagList(sorted.begin() + static_cast<std::ptrdiff_t>(kMaxArchivedTags), firstStaying).c_str());
    }
    // Earlier records follow the new ones until the list is full: 3 new and 498 old make 500, and
    // the last old one drops out.
    if (auto current = stored.find(kArchivedTagInfos); current != stored.end() && current->second.getArray()) {
        for (const auto& record : *current->second.getArray()) {
            if (archive.size() >= kMaxArchivedTags) {
                EXLogVerbose("removing tag %s from *ARCHIVE* (max=%d) [TAGC]", record["tag"].stringValue().c_str(),
                             static_cast<int>(kMaxArchivedTags));
                continue;
            }
            archive.push_back(record);
        }
    }
    changes[kArchivedTagInfos] = std::move(archive);
    return changes;
}

} // namespace

// The store keeps a position in this list as a tag's colour, so reordering it would recolour
// existing tags. The list is built once, on first use, and the reference stays valid.
const std::vector<gfx::Color>& VDNotesController::tagsIndexedColors() {
    static const std::vector<gfx::Color> colors = [] {
        const double rgb[12][3] = {{1.0, 0.0, 0.2},    {0.13, 0.88, 0.15}, {0.06, 0.36, 1.0}, {1.0, 0.93, 0.0},
                                   {0.24, 0.92, 0.73}, {1.0, 0.29, 0.62},  {0.99, 0.5, 0.03}, {0.8, 0.4, 1.0},
                                   {1.0, 0.4, 0.4},    {0.49, 0.6, 0.32},  {0.8, 1.0, 0.4},   {1.0, 0.71, 0.4}};
        std::vector<gfx::Color> list;
        for (const auto& c : rgb) {
            list.push_back(gfx::Color::colorWithRed(c[0], c[1], c[2], 1.0));
        }
        return list;
    }();
    return colors;
}

// Runs parallel to tagsIndexedColors: index 2 is blue in both, so a change to one list needs the
// same change in the other.
const std::vector<std::string>& VDNotesController::identifiersForTagsIndexedColors() {
    static const std::vector<std::string> identifiers = {"red",    "green",   "blue",   "yellow", "cyan", "bubblegum",
                                                         "orange", "lavanda", "salmon", "kaki",   "lime", "melon"};
    return identifiers;
}

// Throws when there is no tag. An empty tag is accepted and gives the bare prefix, which
// _tagFromKVSColorKey turns back into an empty tag.
std::string VDNotesController::_KVSColorKeyForTag(const std::optional<std::string>& tag) {
    if (!tag) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "tag == ((void *)0)");
    }
    return kColorPrefix + *tag;
}

std::string VDNotesController::_KVSUseDateKeyForTag(const std::optional<std::string>& tag) {
    if (!tag) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "tag == ((void *)0)");
    }
    return kUseDatePrefix + *tag;
}

std::optional<std::string> VDNotesController::_tagFromKVSColorKey(const std::string& key) {
    if (!startsWith(key, kColorPrefix)) {
        return std::nullopt;
    }
    return key.substr(std::string(kColorPrefix).size());
}

std::optional<std::string> VDNotesController::_tagFromKVSUseDateKey(const std::string& key) {
    if (!startsWith(key, kUseDatePrefix)) {
        return std::nullopt;
    }
    return key.substr(std::string(kUseDatePrefix).size());
}

// Returns a copy made under the lock, so callers can search it without holding mutex_. Take it
// once before a loop rather than for each tag.
std::map<std::string, std::int64_t> VDNotesController::tagColorLookup() const {
    std::lock_guard lock(mutex_);
    return tagColorLookup_;
}

// Rebuilds the whole lookup, so a tag gone from both the live entries and the archive disappears
// from it. The new map is filled without the lock and put in place under it, so readers do not see
// it half filled.
void VDNotesController::updateTagColorLookup() {
    EXLogVerbose("updating tag color lookup [TAGC]");
    const fnd::Value snapshot(fnd::UbiquitousKeyValueStore::defaultStore().dictionaryRepresentation());
    std::map<std::string, std::int64_t> lookup;
    if (const auto* archive = snapshot[kArchivedTagInfos].getArray()) {
        for (const auto& record : *archive) {
            if (record["tag"].isString() && !record["color"].isNull()) {
                lookup[record["tag"].stringValue()] = clampedIndex(record["color"]);
            }
        }
    }
    // Runs after the archive so that a live colour replaces an archived one: a tag coloured again
    // after archiving can be in both places.
    for (const auto& [key, value] : *snapshot.getDictionary()) {
        if (auto tag = _tagFromKVSColorKey(key)) {
            lookup[*tag] = clampedIndex(value);
        }
    }
    std::lock_guard lock(mutex_);
    tagColorLookup_ = std::move(lookup);
}

// The index is handed on as given and clamped only when the lookup is rebuilt, so 15 reads back as
// 11. A missing tag throws before anything is written.
void VDNotesController::setColorIndex(std::int64_t index, const std::optional<std::string>& tag) {
    EXLogVerbose("set color index %lld for tag %s [TAGC]", static_cast<long long>(index),
                 tag ? tag->c_str() : "(null)");
    if (!tag) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "tag == nil");
    }
    writeTagColors({{*tag, index}});
}

void VDNotesController::assignColorsToTags(const VDTagSet& tags) {
    const std::int64_t count = static_cast<std::int64_t>(tagsIndexedColors().size());
    const auto lookup = tagColorLookup();
    // The uses of each colour among the merged tags, kept up to date as colours are handed out, so that each new
    // tag gets the colour that is least used once the tags before it have theirs.
    std::vector<std::int64_t> uses(static_cast<std::size_t>(count), 0);
    for (const auto& tag : tags_.get()) {
        auto it = lookup.find(tag);
        if (it != lookup.end() && it->second >= 0 && it->second < count) {
            ++uses[static_cast<std::size_t>(it->second)];
        }
    }
    std::map<std::string, std::int64_t> colors;
    for (const auto& tag : tags) {
        // The lookup holds archived tags too, so a tag whose live entries were removed keeps its
        // old colour and is not given a new one.
        if (lookup.count(tag)) {
            continue;
        }
        // min_element takes the first of equals: with uses of 1, 0, 0 and the rest 1, two new tags
        // get colours 1 and 2.
        const auto least = std::min_element(uses.begin(), uses.end());
        colors[tag] = least - uses.begin();
        ++*least;
    }
    if (colors.empty()) {
        return;
    }
    EXLogVerbose("assigning colours to %zu new tags [TAGC]", colors.size());
    writeTagColors(colors);
}

void VDNotesController::writeTagColors(const std::map<std::string, std::int64_t>& colors) {
    auto& store = fnd::UbiquitousKeyValueStore::defaultStore();
    store.setObjects(tagColorChanges(store.dictionaryRepresentation(), colors, fnd::Date::now()));
    // The lookup does not follow the store by itself; without this call colorIndexForTag would go
    // on answering from the old colours.
    updateTagColorLookup();
}

void VDNotesController::refreshTagColorUsage(const std::string& tag) {
    fnd::UbiquitousKeyValueStore::defaultStore().setObject(_KVSUseDateKeyForTag(tag), fnd::Date::now());
}

void VDNotesController::archiveTagsIfNeeded() {
    auto& store = fnd::UbiquitousKeyValueStore::defaultStore();
    // With no given tags, changes appear only when there are more than 100 live tags. The lookup
    // is left as it is, since moving a tag to the archive does not change its colour.
    auto changes = tagColorChanges(store.dictionaryRepresentation(), {}, fnd::Date::now());
    if (!changes.empty()) {
        store.setObjects(std::move(changes));
    }
}

std::int64_t VDNotesController::colorIndexForTag(const std::optional<std::string>& tag) const {
    if (!tag) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "tag == nil");
    }
    const auto lookup = tagColorLookup();
    auto it = lookup.find(*tag);
    if (it == lookup.end()) {
        return NotFound;
    }
    return std::clamp<std::int64_t>(it->second, 0, static_cast<std::int64_t>(tagsIndexedColors().size()) - 1);
}

gfx::Color VDNotesController::colorForColorIndex(std::int64_t index) {
    // Unlike clampedIndex, this does not move an outside index to the nearest colour: -1 and 12
    // both give grey.
    if (index < 0 || index >= static_cast<std::int64_t>(tagsIndexedColors().size())) {
        return gfx::Color::colorWithWhite(2.0 / 3.0, 1.0); // light grey: no colour
    }
    return tagsIndexedColors()[static_cast<std::size_t>(index)];
}

gfx::Color VDNotesController::colorForTag(const std::optional<std::string>& tag) const {
    return colorForColorIndex(colorIndexForTag(tag));
}

// Counts the merged tags as assignColorsToTags does and adds `referenced`, where an index listed
// twice counts twice. With no coloured tags and {0, 0, 1} the answer is 2, the lowest of the
// unused ones. Nothing is stored.
std::int64_t VDNotesController::suggestedTagColorIndexWithReferencedColorIndexes(
    const std::optional<std::multiset<std::int64_t>>& referenced) const {
    const std::int64_t count = static_cast<std::int64_t>(tagsIndexedColors().size());
    std::vector<std::int64_t> uses(static_cast<std::size_t>(count), 0);
    const auto lookup = tagColorLookup();
    for (const auto& tag : tags_.get()) {
        auto it = lookup.find(tag);
        if (it != lookup.end() && it->second >= 0 && it->second < count) {
            ++uses[static_cast<std::size_t>(it->second)];
        }
    }
    if (referenced) {
        for (auto index : *referenced) {
            if (index >= 0 && index < count) {
                ++uses[static_cast<std::size_t>(index)];
            }
        }
    }
    std::int64_t best = NotFound;
    std::int64_t bestUses = std::numeric_limits<std::int64_t>::max();
    for (std::int64_t i = 0; i < count; ++i) {
        if (uses[static_cast<std::size_t>(i)] < bestUses) {
            best = i;
            bestUses = uses[static_cast<std::size_t>(i)];
        }
    }
    return best;
}

void VDNotesController::handleExternalKeyValueChange(const fnd::Notification& notification) {
    if (notification.object != &fnd::UbiquitousKeyValueStore::defaultStore()) {
        return;
    }
    auto it = notification.userInfo.find(fnd::kUbiquitousKeyValueStoreChangedKeysKey);
    if (it == notification.userInfo.end() || !it->second.isArray()) {
        return;
    }
    const auto& keys = *it->second.getArray();
    const bool tagKeys = std::any_of(keys.begin(), keys.end(), [](const fnd::Value& key) {
        const auto& k = key.stringValue();
        return k == kArchivedTagInfos || startsWith(k, kColorPrefix) || startsWith(k, kUseDatePrefix);
    });
    if (!tagKeys) {
        return;
    }
    EXLogVerbose("tag color changed externally [TAGC][KVS]");
    // Must come before the post, so that observers asking for a colour when notified get the new
    // one.
    updateTagColorLookup();
    fnd::NotificationCenter::defaultCenter().post(VDNotesControllerTagColorDidChangeExternallyNotification,
                                                  shared_from_this());
}
