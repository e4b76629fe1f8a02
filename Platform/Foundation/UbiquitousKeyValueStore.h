// UbiquitousKeyValueStore: the user's small cloud-shared settings (tag colours, sidebar theme), kept as a second
// defaults domain in a property-list file of the sandbox ("Library/Preferences/<name>.plist"). Until a cloud
// service carries the file between devices, "another device" is any other instance (or process) that writes the
// same file: synchronize() reads the file back and, when keys changed there, updates the store and posts
// kUbiquitousKeyValueStoreDidChangeExternallyNotification on the default centre with the changed keys.
// Changes made through this instance are written at once and are never announced as external.
// Ownership: defaultStore() lives for the process (resetDefaultStore() forgets it, for tests); other instances
// belong to their creator. Any thread: every operation takes the instance's lock; the notification is posted on
// the thread that called synchronize(), after the lock is released.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Value.h"

namespace fnd {

inline constexpr const char* kUbiquitousKeyValueStoreDidChangeExternallyNotification =
    "UbiquitousKeyValueStoreDidChangeExternallyNotification";
// User-info keys of the notification: the reason (an integer, below) and the changed keys (array of strings).
inline constexpr const char* kUbiquitousKeyValueStoreChangeReasonKey = "UbiquitousKeyValueStoreChangeReasonKey";
inline constexpr const char* kUbiquitousKeyValueStoreChangedKeysKey = "UbiquitousKeyValueStoreChangedKeysKey";
inline constexpr std::int64_t kUbiquitousKeyValueStoreServerChange = 0;

class UbiquitousKeyValueStore {
public:
    // The application's store, "com.morvane.vindel.ubiquitous" in the Preferences folder of the sandbox root in
    // force when it is first asked for.
    static UbiquitousKeyValueStore& defaultStore();
    static void resetDefaultStore();

    // A store kept in the given file; the file is read now (a missing or unreadable file reads as empty).
    explicit UbiquitousKeyValueStore(std::filesystem::path path);
    UbiquitousKeyValueStore(const UbiquitousKeyValueStore&) = delete;
    UbiquitousKeyValueStore& operator=(const UbiquitousKeyValueStore&) = delete;

    // A null Value when the key is absent.
    Value objectForKey(const std::string& key) const;
    // Writes one key (a null Value removes it) to memory and to the file, leaving the file's other keys as the
    // file has them. Throws kInvalidArgumentException for a value without a property-list form.
    void setObject(const std::string& key, Value value);
    // Writes several keys as setObject does, with one read and one write of the file for all of them.
    void setObjects(Dictionary changes);
    void removeObject(const std::string& key) { setObject(key, Value()); }
    // A snapshot of all entries.
    Dictionary dictionaryRepresentation() const;

    // Reads the file back; keys whose values differ from memory are taken over and announced (see above).
    // Returns false when the file exists but cannot be read.
    bool synchronize();

    const std::filesystem::path& path() const { return path_; }

private:
    std::optional<Dictionary> readFile(bool* unreadable) const;

    mutable std::mutex mutex_;
    std::filesystem::path path_;
    Dictionary values_;
};

} // namespace fnd
