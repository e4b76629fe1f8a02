/*
 * Keeps a dictionary in memory beside a property-list file that other writers may change. Reads
 * are answered from memory; setObjects() applies its changes to memory and to a fresh reading of
 * the file, and synchronize() replaces memory with the file and reports the differences.
 * readFile() takes no lock itself, so outside the constructor it is called with mutex_ held. A
 * separate mutex guards the default instance.
 */
#include "Foundation/UbiquitousKeyValueStore.h"

#include <set>
#include <system_error>

#include "Foundation/Error.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/PropertyList.h"
#include "Foundation/Sandbox.h"

namespace fnd {

namespace {
std::mutex defaultMutex;
std::unique_ptr<UbiquitousKeyValueStore> defaultInstance;
} // namespace

UbiquitousKeyValueStore& UbiquitousKeyValueStore::defaultStore() {
    std::lock_guard lock(defaultMutex);
    if (!defaultInstance) {
        defaultInstance = std::make_unique<UbiquitousKeyValueStore>(Sandbox::path(Sandbox::Folder::Preferences) /
                                                                    "com.morvane.vindel.ubiquitous.plist");
    }
    return *defaultInstance;
}

void UbiquitousKeyValueStore::resetDefaultStore() {
    std::lock_guard lock(defaultMutex);
    // References handed out by defaultStore() dangle after this. The next call builds a new store
    // and works out the path again.
    defaultInstance.reset();
}

UbiquitousKeyValueStore::UbiquitousKeyValueStore(std::filesystem::path path) : path_(std::move(path)) {
    bool unreadable = false;
    if (auto contents = readFile(&unreadable)) {
        values_ = std::move(*contents);
    }
}

std::optional<Dictionary> UbiquitousKeyValueStore::readFile(bool* unreadable) const {
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) {
        // A missing file counts as an empty dictionary, so synchronize() after a deletion empties
        // the store and announces the lost keys.
        return Dictionary{};
    }
    auto plist = readPropertyListFile(path_);
    if (!plist || !plist->isDictionary()) {
        *unreadable = true;
        return std::nullopt;
    }
    return *plist->getDictionary();
}

Value UbiquitousKeyValueStore::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? Value() : it->second;
}

void UbiquitousKeyValueStore::setObject(const std::string& key, Value value) {
    setObjects(Dictionary{{key, std::move(value)}});
}

void UbiquitousKeyValueStore::setObjects(Dictionary changes) {
    // The values are checked before the first change, so a throw here leaves both memory and file
    // as they were.
    for (const auto& [key, value] : changes) {
        if (!value.isNull() && !dataFromPropertyList(value, PropertyListFormat::Binary)) {
            throw Exception(kInvalidArgumentException, "value has no property-list form for key " + key);
        }
    }
    std::lock_guard lock(mutex_);
    bool unreadable = false;
    // Just the keys in changes reach values_. Another key altered by a different writer survives
    // in the file and stays different from memory, which is how synchronize() later notices it.
    Dictionary file = readFile(&unreadable).value_or(Dictionary{});
    for (auto& [key, value] : changes) {
        if (value.isNull()) {
            values_.erase(key);
            file.erase(key);
        } else {
            values_[key] = value;
            file[key] = std::move(value);
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    (void)writePropertyListFile(path_, Value(std::move(file)), PropertyListFormat::Binary);
}

Dictionary UbiquitousKeyValueStore::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    return values_;
}

bool UbiquitousKeyValueStore::synchronize() {
    Array changedKeys;
    {
        std::lock_guard lock(mutex_);
        bool unreadable = false;
        auto file = readFile(&unreadable);
        if (!file) {
            return false;
        }
        // The union of both key sets catches additions and removals: with {a:1, b:2} in memory and
        // {a:1, c:3} in the file, b and c are announced.
        std::set<std::string> keys;
        for (const auto& [key, value] : values_) {
            keys.insert(key);
        }
        for (const auto& [key, value] : *file) {
            keys.insert(key);
        }
        for (const auto& key : keys) {
            auto mine = values_.find(key);
            auto theirs = file->find(key);
            const bool same = (mine == values_.end() && theirs == file->end()) ||
                              (mine != values_.end() && theirs != file->end() && mine->second == theirs->second);
            if (!same) {
                changedKeys.emplace_back(key);
            }
        }
        values_ = std::move(*file);
    }
    if (!changedKeys.empty()) {
        // An observer that reads the store locks mutex_ on this same thread, which would deadlock
        // if the block above still held it.
        NotificationCenter::defaultCenter().post(
            kUbiquitousKeyValueStoreDidChangeExternallyNotification, this,
            Dictionary{{kUbiquitousKeyValueStoreChangeReasonKey, Value(kUbiquitousKeyValueStoreServerChange)},
                       {kUbiquitousKeyValueStoreChangedKeysKey, Value(std::move(changedKeys))}});
    }
    return true;
}

} // namespace fnd
