// ObjectCache: a memory-and-disk cache of byte data under string keys. Each cache owns one folder; every entry is
// one file in it holding the data unchanged, named by a reversible escaping of its key into one safe file name
// component, so any key (with "/", "..", NUL, any length) is stored and enumerated back exactly. Writes are atomic
// (temporary file, then rename). The disk part has a byte limit: when a write takes it over the limit, entries are
// removed least recently used first (by last read or write) until it fits. A memory part in front keeps recently
// used data up to a cost limit (the byte size of the data) and can be purged on its own. Handlers are told of every
// entry added and removed (also by trimming). One ObjectCache per folder per process.
// MemoryCache<T>: the memory part on its own, for any copyable object (e.g. decoded images), with a total cost
// limit and least-recently-used eviction.
// Both are usable from any thread. Handlers run on the thread that made the change (for asynchronous removals on
// the cache's own queue), after the cache's lock is released, so they may call the cache again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Foundation/DispatchQueue.h"
#include "Foundation/Error.h"
#include "Foundation/Value.h"

namespace fnd {

template <typename T> class MemoryCache {
public:
    // A total cost limit of 0 means no limit.
    explicit MemoryCache(std::size_t totalCostLimit = 0) : totalCostLimit_(totalCostLimit) {}

    std::optional<T> objectForKey(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it == entries_.end()) {
            return std::nullopt;
        }
        order_.splice(order_.end(), order_, it->second.position);
        return it->second.object;
    }
    bool containsObjectForKey(const std::string& key) const {
        std::lock_guard lock(mutex_);
        return entries_.count(key) != 0;
    }
    // Stores object under key, replacing what was there, then evicts least recently used entries while the total
    // cost is over the limit. An object costlier than the whole limit is not kept.
    void setObject(T object, const std::string& key, std::size_t cost = 0) {
        std::lock_guard lock(mutex_);
        eraseLocked(key);
        if (totalCostLimit_ != 0 && cost > totalCostLimit_) {
            return;
        }
        order_.push_back(key);
        entries_.emplace(key, Entry{std::move(object), cost, std::prev(order_.end())});
        totalCost_ += cost;
        trimLocked();
    }
    void removeObjectForKey(const std::string& key) {
        std::lock_guard lock(mutex_);
        eraseLocked(key);
    }
    void removeAllObjects() {
        std::lock_guard lock(mutex_);
        entries_.clear();
        order_.clear();
        totalCost_ = 0;
    }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }
    std::size_t totalCost() const {
        std::lock_guard lock(mutex_);
        return totalCost_;
    }
    std::size_t totalCostLimit() const {
        std::lock_guard lock(mutex_);
        return totalCostLimit_;
    }
    void setTotalCostLimit(std::size_t limit) {
        std::lock_guard lock(mutex_);
        totalCostLimit_ = limit;
        trimLocked();
    }

private:
    struct Entry {
        T object;
        std::size_t cost;
        std::list<std::string>::iterator position;
    };
    void eraseLocked(const std::string& key) {
        auto it = entries_.find(key);
        if (it != entries_.end()) {
            totalCost_ -= it->second.cost;
            order_.erase(it->second.position);
            entries_.erase(it);
        }
    }
    void trimLocked() {
        while (totalCostLimit_ != 0 && totalCost_ > totalCostLimit_ && !order_.empty()) {
            std::string oldest = order_.front();
            eraseLocked(oldest);
        }
    }

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::list<std::string> order_; // least recently used first
    std::size_t totalCost_ = 0;
    std::size_t totalCostLimit_;
};

class ObjectCache : public std::enable_shared_from_this<ObjectCache> {
public:
    // Memory part limit when none is given: 10 MiB of data.
    static constexpr std::size_t kDefaultMemoryCostLimit = 10 * 1024 * 1024;
    using KeyHandler = std::function<void(const std::string& key)>;

    // Opens the cache kept in directory (created with its parents when missing) and takes stock of the entries
    // already there. diskByteLimit and memoryCostLimit of 0 mean no limit. Returns nullptr with the error when the
    // folder cannot be created or read.
    [[nodiscard]] static std::shared_ptr<ObjectCache> create(const std::string& directory, std::uint64_t diskByteLimit,
                                                             std::size_t memoryCostLimit = kDefaultMemoryCostLimit,
                                                             Error* error = nullptr);
    ~ObjectCache();
    ObjectCache(const ObjectCache&) = delete;
    ObjectCache& operator=(const ObjectCache&) = delete;

    const std::string& directory() const { return directory_; }

    // The data under key, from memory or else from disk (then kept in memory); nullopt when absent or unreadable.
    std::optional<Data> objectForKey(const std::string& key);
    bool containsObjectForKey(const std::string& key) const;
    // Stores data under key, replacing any entry, and trims the disk part to its limit. Returns false (and keeps
    // no entry for key) when the file cannot be written or the data alone is larger than the byte limit.
    bool setObject(const Data& data, const std::string& key);
    // Removes the entry of key from memory and disk; nothing when there is none.
    void removeObjectForKey(const std::string& key);
    // The same on the cache's queue, returning at once; completion (optional) runs there afterwards. An entry
    // stored under key after this call is not touched by it.
    void removeObjectForKeyAsync(const std::string& key, std::function<void()> completion = {});
    // Removes every entry, from memory and disk (the remove handler is called for each).
    void removeAllObjects();
    // Empties the memory part only (memory pressure, background); the disk entries stay.
    void removeAllMemoryObjects();

    // Every key with a disk entry, in no particular order.
    std::vector<std::string> allKeys() const;
    // Total bytes of the disk entries' data.
    std::uint64_t diskByteCount() const;
    std::uint64_t diskByteLimit() const;
    // Changes the byte limit and trims to it.
    void setDiskByteLimit(std::uint64_t limit);
    std::size_t memoryTotalCost() const { return memory_.totalCost(); }
    std::size_t memoryCostLimit() const { return memory_.totalCostLimit(); }
    void setMemoryCostLimit(std::size_t limit) { memory_.setTotalCostLimit(limit); }

    // Called after an entry was added (or replaced) and after one was removed, with its key.
    void setDidAddObjectHandler(KeyHandler handler);
    void setDidRemoveObjectHandler(KeyHandler handler);

    // The file name of key in the cache folder: the key with every byte outside [A-Za-z0-9_.-] (and a leading
    // ".") written as "%XX", "%" alone for the empty key; keys whose escaped form would be too long for one file
    // name are named "%H" and a hash, with the key kept in a side record. fileNameForKey gives the escaped form
    // when it fits and nullopt otherwise; keyForFileName reverses it (nullopt for names it did not make).
    static std::optional<std::string> fileNameForKey(const std::string& key);
    static std::optional<std::string> keyForFileName(const std::string& fileName);
    // Longest escaped name used as is.
    static constexpr std::size_t kMaxEscapedNameLength = 200;

    // Use create().
    struct Private;
    ObjectCache(const Private&, std::string directory, std::uint64_t diskByteLimit, std::size_t memoryCostLimit);

private:
    struct DiskEntry {
        std::string fileName;
        std::uint64_t size = 0;
        std::uint64_t accessStamp = 0; // higher = used more recently
        std::uint64_t generation = 0;  // changes on every store, so late asynchronous removals can tell
    };
    using Events = std::vector<std::pair<bool, std::string>>; // (added?, key), delivered after unlocking

    bool load(Error* error);
    std::string pathFor(const std::string& fileName) const;
    std::string fileNameForNewKeyLocked(const std::string& key);
    bool removeLocked(const std::string& key, Events& events);
    void trimLocked(Events& events);
    void deliver(const Events& events);

    const std::string directory_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, DiskEntry> entries_;
    std::unordered_map<std::string, std::string> hashedNames_; // file name -> key, for keys named by their hash
    std::uint64_t nextGeneration_ = 1;
    std::uint64_t nextTemporary_ = 1;
    std::uint64_t byteCount_ = 0;
    std::uint64_t byteLimit_;
    std::uint64_t nextStamp_ = 1;
    MemoryCache<Data> memory_;
    KeyHandler didAdd_;
    KeyHandler didRemove_;
    DispatchQueuePtr queue_;
};

using ObjectCachePtr = std::shared_ptr<ObjectCache>;

} // namespace fnd
