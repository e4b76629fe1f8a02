#include "Foundation/ObjectCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Foundation/Clock.h"

namespace fs = std::filesystem;

namespace fnd {

namespace {

// Subfolders of the cache folder; their names start with "." which no escaped key does.
constexpr const char* kTemporaryFolder = ".tmp";
constexpr const char* kKeyRecordFolder = ".keys";
constexpr const char* kHashedPrefix = "%H";

bool isSafe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

std::string escape(const std::string& key) {
    if (key.empty()) {
        return "%";
    }
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(key.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
        auto c = static_cast<unsigned char>(key[i]);
        // A leading "." would make hidden names, "." and "..".
        if (isSafe(c) && !(i == 0 && c == '.')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Two FNV-1a hashes with different seeds, as 32 hex digits. Collisions are resolved by probing against the key
// records, so the hash need only spread keys well.
std::string hashName(const std::string& key) {
    std::uint64_t a = 14695981039346656037ull, b = 0x84222325cbf29ce4ull;
    for (unsigned char c : key) {
        a = (a ^ c) * 1099511628211ull;
        b = (b ^ static_cast<unsigned char>(c + 0x5b)) * 0x100000001b3ull;
    }
    char buffer[33];
    std::snprintf(buffer, sizeof buffer, "%016llx%016llx", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    return std::string(kHashedPrefix) + buffer;
}

std::optional<Data> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

bool writeWholeFile(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    std::size_t written = 0;
    while (written < size) {
        ssize_t n = ::write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ::close(fd);
            ::unlink(path.c_str());
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

// Marks a file as used now, by the shared clock's date, so that the order of use survives the process (and follows
// a test's manual clock rather than the file system's timestamp granularity).
void touch(const std::string& path) {
    const double now = fnd::Clock::shared().currentDate().unixTime();
    const double whole = std::floor(now);
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(whole);
    times[0].tv_nsec = static_cast<long>((now - whole) * 1e9);
    times[1] = times[0];
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

} // namespace

struct ObjectCache::Private {};

std::optional<std::string> ObjectCache::fileNameForKey(const std::string& key) {
    std::string name = escape(key);
    if (name.size() > kMaxEscapedNameLength) {
        return std::nullopt;
    }
    return name;
}

std::optional<std::string> ObjectCache::keyForFileName(const std::string& fileName) {
    if (fileName == "%") {
        return std::string();
    }
    if (fileName.empty() || fileName.size() > kMaxEscapedNameLength) {
        return std::nullopt;
    }
    std::string key;
    for (std::size_t i = 0; i < fileName.size(); ++i) {
        char c = fileName[i];
        if (c != '%') {
            key.push_back(c);
            continue;
        }
        if (i + 2 >= fileName.size()) {
            return std::nullopt;
        }
        int high = hexDigit(fileName[i + 1]), low = hexDigit(fileName[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        key.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Only the one spelling escape() makes counts, so each key has exactly one file name.
    if (escape(key) != fileName) {
        return std::nullopt;
    }
    return key;
}

std::shared_ptr<ObjectCache> ObjectCache::create(const std::string& directory, std::uint64_t diskByteLimit,
                                                 std::size_t memoryCostLimit, Error* error) {
    FND_RAISE_IF(directory.empty());
    auto cache = std::make_shared<ObjectCache>(Private{}, directory, diskByteLimit, memoryCostLimit);
    if (!cache->load(error)) {
        return nullptr;
    }
    return cache;
}

ObjectCache::ObjectCache(const Private&, std::string directory, std::uint64_t diskByteLimit,
                         std::size_t memoryCostLimit)
    : directory_(std::move(directory)), byteLimit_(diskByteLimit), memory_(memoryCostLimit),
      queue_(DispatchQueue::serial("ObjectCache " + directory_, DispatchQueue::Priority::Low)) {}

ObjectCache::~ObjectCache() = default;

std::string ObjectCache::pathFor(const std::string& fileName) const {
    return directory_ + "/" + fileName;
}

bool ObjectCache::load(Error* error) {
    std::error_code ec;
    for (const char* sub : {"", kTemporaryFolder, kKeyRecordFolder}) {
        fs::path path = sub[0] ? fs::path(directory_) / sub : fs::path(directory_);
        fs::create_directories(path, ec);
        if (ec || !fs::is_directory(path)) {
            setError(error, Error::posix(ec ? ec.value() : ENOTDIR, path.string()));
            return false;
        }
    }
    // Writes that never reached their rename.
    for (const auto& item : fs::directory_iterator(fs::path(directory_) / kTemporaryFolder, ec)) {
        fs::remove(item.path(), ec);
    }

    struct Found {
        std::string key;
        DiskEntry entry;
        fs::file_time_type time;
    };
    std::vector<Found> found;
    fs::directory_iterator it(directory_, ec);
    if (ec) {
        setError(error, Error::posix(ec.value(), directory_));
        return false;
    }
    for (const auto& item : it) {
        std::string name = item.path().filename().string();
        std::error_code itemError;
        if (name.empty() || name[0] == '.' || !item.is_regular_file(itemError)) {
            continue;
        }
        std::optional<std::string> key;
        if (name.rfind(kHashedPrefix, 0) == 0) {
            if (auto record = readWholeFile(pathFor(std::string(kKeyRecordFolder) + "/" + name))) {
                key = std::string(record->begin(), record->end());
                hashedNames_[name] = *key;
            } else {
                // Data whose key is lost cannot be found again.
                fs::remove(item.path(), itemError);
                continue;
            }
        } else {
            key = keyForFileName(name);
        }
        if (!key) {
            continue; // not ours; leave it alone
        }
        Found f{*key, DiskEntry{name, item.file_size(itemError), 0, nextGeneration_++},
                item.last_write_time(itemError)};
        found.push_back(std::move(f));
    }
    // Key records whose data is gone.
    for (const auto& item : fs::directory_iterator(fs::path(directory_) / kKeyRecordFolder, ec)) {
        if (!hashedNames_.count(item.path().filename().string())) {
            std::error_code ignored;
            fs::remove(item.path(), ignored);
        }
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.time < b.time; });
    std::lock_guard lock(mutex_);
    for (auto& f : found) {
        f.entry.accessStamp = nextStamp_++;
        byteCount_ += f.entry.size;
        entries_[f.key] = std::move(f.entry);
    }
    Events ignored;
    trimLocked(ignored);
    return true;
}

std::string ObjectCache::fileNameForNewKeyLocked(const std::string& key) {
    if (auto name = fileNameForKey(key)) {
        return *name;
    }
    std::string base = hashName(key);
    for (int probe = 0;; ++probe) {
        std::string name = probe == 0 ? base : base + "-" + std::to_string(probe);
        auto it = hashedNames_.find(name);
        if (it == hashedNames_.end() || it->second == key) {
            return name;
        }
    }
}

bool ObjectCache::setObject(const Data& data, const std::string& key) {
    Events events;
    bool stored = false;
    {
        std::lock_guard lock(mutex_);
        if (byteLimit_ != 0 && data.size() > byteLimit_) {
            removeLocked(key, events);
        } else {
            auto existing = entries_.find(key);
            std::string fileName =
                existing != entries_.end() ? existing->second.fileName : fileNameForNewKeyLocked(key);
            bool hashed = fileName.rfind(kHashedPrefix, 0) == 0;
            std::string temporary = pathFor(std::string(kTemporaryFolder) + "/" + std::to_string(::getpid()) + "-" +
                                            std::to_string(nextTemporary_++));
            bool ok = writeWholeFile(temporary, data.data(), data.size());
            if (ok && hashed && !hashedNames_.count(fileName)) {
                // The key record goes first, so no data file is ever without its key.
                std::string recordTemporary = temporary + ".key";
                ok = writeWholeFile(recordTemporary, reinterpret_cast<const std::uint8_t*>(key.data()), key.size()) &&
                     ::rename(recordTemporary.c_str(),
                              pathFor(std::string(kKeyRecordFolder) + "/" + fileName).c_str()) == 0;
                if (ok) {
                    hashedNames_[fileName] = key;
                } else {
                    ::unlink(recordTemporary.c_str());
                }
            }
            ok = ok && ::rename(temporary.c_str(), pathFor(fileName).c_str()) == 0;
            if (ok) {
                touch(pathFor(fileName));
            }
            if (!ok) {
                ::unlink(temporary.c_str());
                removeLocked(key, events);
            } else {
                DiskEntry& entry = entries_[key];
                byteCount_ -= entry.size;
                entry.fileName = fileName;
                entry.size = data.size();
                entry.accessStamp = nextStamp_++;
                entry.generation = nextGeneration_++;
                byteCount_ += entry.size;
                memory_.setObject(data, key, data.size());
                events.emplace_back(true, key);
                trimLocked(events);
                stored = true;
            }
        }
    }
    deliver(events);
    return stored;
}

std::optional<Data> ObjectCache::objectForKey(const std::string& key) {
    Events events;
    std::optional<Data> result;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it == entries_.end()) {
            return std::nullopt;
        }
        std::string path = pathFor(it->second.fileName);
        result = memory_.objectForKey(key);
        if (!result) {
            result = readWholeFile(path);
            if (!result) {
                // The file went away behind the cache's back.
                removeLocked(key, events);
            } else {
                memory_.setObject(*result, key, result->size());
            }
        }
        if (result) {
            it->second.accessStamp = nextStamp_++;
            touch(path);
        }
    }
    deliver(events);
    return result;
}

bool ObjectCache::containsObjectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return entries_.count(key) != 0;
}

bool ObjectCache::removeLocked(const std::string& key, Events& events) {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        return false;
    }
    const std::string& fileName = it->second.fileName;
    ::unlink(pathFor(fileName).c_str());
    if (hashedNames_.erase(fileName)) {
        ::unlink(pathFor(std::string(kKeyRecordFolder) + "/" + fileName).c_str());
    }
    byteCount_ -= it->second.size;
    entries_.erase(it);
    memory_.removeObjectForKey(key);
    events.emplace_back(false, key);
    return true;
}

void ObjectCache::removeObjectForKey(const std::string& key) {
    Events events;
    {
        std::lock_guard lock(mutex_);
        removeLocked(key, events);
    }
    deliver(events);
}

void ObjectCache::removeObjectForKeyAsync(const std::string& key, std::function<void()> completion) {
    std::uint64_t generation = 0; // no entry: nothing stored later may go
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it != entries_.end()) {
            generation = it->second.generation;
        }
    }
    auto self = shared_from_this();
    queue_->async([self, key, generation, completion = std::move(completion)] {
        Events events;
        {
            std::lock_guard lock(self->mutex_);
            auto it = self->entries_.find(key);
            if (generation != 0 && it != self->entries_.end() && it->second.generation == generation) {
                self->removeLocked(key, events);
            }
        }
        self->deliver(events);
        if (completion) {
            completion();
        }
    });
}

void ObjectCache::removeAllObjects() {
    Events events;
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> keys;
        keys.reserve(entries_.size());
        for (const auto& [key, entry] : entries_) {
            keys.push_back(key);
        }
        for (const auto& key : keys) {
            removeLocked(key, events);
        }
        memory_.removeAllObjects();
    }
    deliver(events);
}

void ObjectCache::removeAllMemoryObjects() {
    memory_.removeAllObjects();
}

std::vector<std::string> ObjectCache::allKeys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> keys;
    keys.reserve(entries_.size());
    for (const auto& [key, entry] : entries_) {
        keys.push_back(key);
    }
    return keys;
}

std::uint64_t ObjectCache::diskByteCount() const {
    std::lock_guard lock(mutex_);
    return byteCount_;
}

std::uint64_t ObjectCache::diskByteLimit() const {
    std::lock_guard lock(mutex_);
    return byteLimit_;
}

void ObjectCache::setDiskByteLimit(std::uint64_t limit) {
    Events events;
    {
        std::lock_guard lock(mutex_);
        byteLimit_ = limit;
        trimLocked(events);
    }
    deliver(events);
}

void ObjectCache::trimLocked(Events& events) {
    if (byteLimit_ == 0 || byteCount_ <= byteLimit_) {
        return;
    }
    std::vector<std::pair<std::uint64_t, std::string>> byAge;
    byAge.reserve(entries_.size());
    for (const auto& [key, entry] : entries_) {
        byAge.emplace_back(entry.accessStamp, key);
    }
    std::sort(byAge.begin(), byAge.end());
    for (const auto& [stamp, key] : byAge) {
        if (byteCount_ <= byteLimit_) {
            break;
        }
        removeLocked(key, events);
    }
}

void ObjectCache::setDidAddObjectHandler(KeyHandler handler) {
    std::lock_guard lock(mutex_);
    didAdd_ = std::move(handler);
}

void ObjectCache::setDidRemoveObjectHandler(KeyHandler handler) {
    std::lock_guard lock(mutex_);
    didRemove_ = std::move(handler);
}

void ObjectCache::deliver(const Events& events) {
    if (events.empty()) {
        return;
    }
    KeyHandler didAdd, didRemove;
    {
        std::lock_guard lock(mutex_);
        didAdd = didAdd_;
        didRemove = didRemove_;
    }
    for (const auto& [added, key] : events) {
        const KeyHandler& handler = added ? didAdd : didRemove;
        if (handler) {
            handler(key);
        }
    }
}

} // namespace fnd
