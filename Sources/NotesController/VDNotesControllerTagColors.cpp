// Tag colours: twelve colours, one per tag, kept in the cloud key-value store so that every device of the user
// shows the same colour for a tag. Live entries are limited to the 100 most recently used tags; older ones move
// into an archive list of at most 500 records.
#include <algorithm>

#include "EXDebug.h"
#include "Foundation/Error.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/UbiquitousKeyValueStore.h"
#include "VDNotesController.h"

namespace {

constexpr const char* kColorPrefix = "tagColor.index.";
constexpr const char* kUseDatePrefix = "tagColor.useDate.";
constexpr const char* kArchivedTagInfos = "archivedTagInfos";
constexpr std::size_t kMaxLiveTags = 100;
constexpr std::size_t kMaxArchivedTags = 500;

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::int64_t clampedIndex(const fnd::Value& value) {
    const std::int64_t last = static_cast<std::int64_t>(VDNotesController::tagsIndexedColors().size()) - 1;
    return std::clamp<std::int64_t>(value.integerValue(), 0, last);
}

std::string tagList(const fnd::Array& records) {
    std::string text = "(";
    for (const auto& record : records) {
        text += (text.size() > 1 ? ", " : "") + record["tag"].stringValue();
    }
    return text + ")";
}

} // namespace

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

const std::vector<std::string>& VDNotesController::identifiersForTagsIndexedColors() {
    static const std::vector<std::string> identifiers = {"red",    "green",   "blue",   "yellow", "cyan", "bubblegum",
                                                         "orange", "lavanda", "salmon", "kaki",   "lime", "melon"};
    return identifiers;
}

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

std::map<std::string, std::int64_t> VDNotesController::tagColorLookup() const {
    std::lock_guard lock(mutex_);
    return tagColorLookup_;
}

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
    for (const auto& [key, value] : *snapshot.getDictionary()) {
        if (auto tag = _tagFromKVSColorKey(key)) {
            lookup[*tag] = clampedIndex(value);
        }
    }
    std::lock_guard lock(mutex_);
    tagColorLookup_ = std::move(lookup);
}

void VDNotesController::setColorIndex(std::int64_t index, const std::optional<std::string>& tag) {
    EXLogVerbose("set color index %lld for tag %s [TAGC]", static_cast<long long>(index),
                 tag ? tag->c_str() : "(null)");
    if (!tag) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "tag == nil");
    }
    auto& store = fnd::UbiquitousKeyValueStore::defaultStore();
    store.setObject(_KVSColorKeyForTag(tag), index);
    store.setObject(_KVSUseDateKeyForTag(tag), fnd::Date::now());
    archiveTagsIfNeeded();
    updateTagColorLookup();
}

void VDNotesController::refreshTagColorUsage(const std::string& tag) {
    fnd::UbiquitousKeyValueStore::defaultStore().setObject(_KVSUseDateKeyForTag(tag), fnd::Date::now());
}

void VDNotesController::archiveTagsIfNeeded() {
    auto& store = fnd::UbiquitousKeyValueStore::defaultStore();
    const fnd::Value snapshot(store.dictionaryRepresentation());
    std::map<std::string, fnd::Value> records;
    for (const auto& [key, value] : *snapshot.getDictionary()) {
        auto tag = _tagFromKVSColorKey(key);
        if (!tag) {
            tag = _tagFromKVSUseDateKey(key);
        }
        if (!tag || records.count(*tag)) {
            continue;
        }
        const fnd::Value& color = snapshot[_KVSColorKeyForTag(tag)];
        const fnd::Value& date = snapshot[_KVSUseDateKeyForTag(tag)];
        records[*tag] = fnd::Dictionary{{"tag", *tag},
                                        {"date", date.isDate() ? date : fnd::Value(fnd::Date{-63113904000.0})},
                                        {"color", color.isNull() ? fnd::Value(0) : color}};
    }
    fnd::Array sorted;
    for (auto& [tag, record] : records) {
        sorted.push_back(std::move(record));
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const fnd::Value& a, const fnd::Value& b) {
        return *a["date"].getDate() < *b["date"].getDate();
    });
    const std::size_t archivedCount = sorted.size() > kMaxLiveTags ? sorted.size() - kMaxLiveTags : 0;
    const fnd::Array archived(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(archivedCount));
    const fnd::Array staying(sorted.begin() + static_cast<std::ptrdiff_t>(archivedCount), sorted.end());
    EXLogVerbose("removing tags from *STREAM* (max=%d): %s [TAGC]", static_cast<int>(kMaxLiveTags),
                 tagList(archived).c_str());
    EXLogVerbose("keeping tags in *STREAM* (max=%d): %s [TAGC]", static_cast<int>(kMaxLiveTags),
                 tagList(staying).c_str());
    for (const auto& record : archived) {
        store.removeObject(_KVSColorKeyForTag(record["tag"].stringValue()));
        store.removeObject(_KVSUseDateKeyForTag(record["tag"].stringValue()));
    }
    if (archived.empty()) {
        return;
    }
    fnd::Array archive = archived;
    if (const auto* current = snapshot[kArchivedTagInfos].getArray()) {
        archive.insert(archive.end(), current->begin(), current->end());
    }
    if (archive.size() > kMaxArchivedTags) {
        const fnd::Array dropped(archive.begin() + kMaxArchivedTags, archive.end());
        archive.resize(kMaxArchivedTags);
        EXLogVerbose("removing tags from *ARCHIVE* (max=%d): %s [TAGC]", static_cast<int>(kMaxArchivedTags),
                     tagList(dropped).c_str());
        EXLogVerbose("keeping tags in *ARCHIVE* (max=%d): %s [TAGC]", static_cast<int>(kMaxArchivedTags),
                     tagList(archive).c_str());
    }
    store.setObject(kArchivedTagInfos, std::move(archive));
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
    if (index < 0 || index >= static_cast<std::int64_t>(tagsIndexedColors().size())) {
        return gfx::Color::colorWithWhite(2.0 / 3.0, 1.0); // light grey: no colour
    }
    return tagsIndexedColors()[static_cast<std::size_t>(index)];
}

gfx::Color VDNotesController::colorForTag(const std::optional<std::string>& tag) const {
    return colorForColorIndex(colorIndexForTag(tag));
}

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
    updateTagColorLookup();
    fnd::NotificationCenter::defaultCenter().post(VDNotesControllerTagColorDidChangeExternallyNotification,
                                                  shared_from_this());
}
