#include "VDLocalNoteStore.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <string_view>
#include <system_error>
#include <vector>

#include "EXDebug.h"
#include "Foundation/AtomicFileWriter.h"
#include "Foundation/PropertyList.h"
#include "Localization.h"
#include "StringAdditions.h"
#include "VDNoteFiles.h"
#include "VDNoteFormats.h"

namespace fs = std::filesystem;

namespace {

// Seconds from 1970-01-01 to 2001-01-01, both UTC.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

// A store identifier names files in "Notes": it must be one plain file-name component, or it could reach outside.
bool isPlainPrefix(const std::string& prefix) {
    return !prefix.empty() && prefix != "." && prefix != ".." && prefix.find('/') == std::string::npos &&
           prefix.find('\0') == std::string::npos;
}

bool option(const fnd::Dictionary& options, const char* key, bool absent) {
    auto it = options.find(key);
    return it == options.end() ? absent : it->second.boolValue();
}

std::optional<std::string> stringForKey(const fnd::Dictionary& dictionary, const char* key) {
    auto it = dictionary.find(key);
    if (it == dictionary.end() || !it->second.isString()) {
        return std::nullopt;
    }
    return it->second.stringValue();
}

fnd::Value hashValue(std::uint64_t hash) {
    // Values keep 64-bit signed integers; the hash travels as its bit pattern.
    return fnd::Value(static_cast<std::int64_t>(hash));
}

// Whether a file-system call failed for a path: fills the error (the last failure wins) and says so.
[[nodiscard]] bool statPath(const fs::path& path, struct stat* st, fnd::Error* error) {
    if (path.empty()) {
        fnd::setError(error, fnd::Error::posix(EINVAL));
        return false;
    }
    if (::stat(path.c_str(), st) != 0) {
        fnd::setError(error, fnd::Error::posix(errno, path.string()));
        return false;
    }
    return true;
}

std::uint64_t fileSize(const fs::path& path, fnd::Error* error) {
    struct stat st {};
    return statPath(path, &st, error) ? static_cast<std::uint64_t>(static_cast<std::int64_t>(st.st_size)) : 0;
}

// What the database file is before the store opens it.
enum class DatabaseCondition {
    Usable,
    Missing,    // no file: a new store, or one whose database was lost
    Empty,      // a file of no bytes
    Damaged,    // not a database SQLite can read, or one without its notes table
    Unopenable, // locked, unreadable or not a file: left as it is; opening it reports why
};

DatabaseCondition examineDatabase(const fs::path& url, std::string* reason) {
    struct stat st {};
    if (::lstat(url.c_str(), &st) != 0) {
        return errno == ENOENT ? DatabaseCondition::Missing : DatabaseCondition::Unopenable;
    }
    if (!S_ISREG(st.st_mode)) {
        return DatabaseCondition::Unopenable;
    }
    if (st.st_size == 0) {
        return DatabaseCondition::Empty;
    }
    fnd::Error error;
    auto database = fnd::SQLiteDatabase::open(url.string(), &error, "com.morvane.vindel.notestore.db.check");
    if (!database) {
        if (error.domain == fnd::kSQLiteErrorDomain && (error.code == SQLITE_CORRUPT || error.code == SQLITE_NOTADB)) {
            *reason = error.localizedDescription();
            return DatabaseCondition::Damaged;
        }
        return DatabaseCondition::Unopenable;
    }
    std::optional<bool> hasNotesTable = database->sync([](fnd::SQLiteConnection& db) -> std::optional<bool> {
        auto rows = db.executeQuery("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'notes'");
        return rows ? std::optional<bool>(!rows->empty()) : std::nullopt;
    });
    if (hasNotesTable && !*hasNotesTable) {
        *reason = "it has no notes table";
        return DatabaseCondition::Damaged;
    }
    return DatabaseCondition::Usable;
}

// "<path><tag>-<yyyy-MM-dd-HHmmss>" (local time), with "-2", "-3"... when that name is taken.
fs::path datedNameBeside(const fs::path& path, const std::string& tag) {
    std::time_t now = static_cast<std::time_t>(std::floor(fnd::Date::now().unixTime()));
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    const std::string base = path.filename().string() + tag + "-" + stamp;
    fs::path candidate = path.parent_path() / base;
    std::error_code ec;
    for (int counter = 2; fs::exists(fs::symlink_status(candidate, ec)); ++counter) {
        candidate = path.parent_path() / (base + "-" + std::to_string(counter));
    }
    return candidate;
}

// Moves the database file and the journal files that belong to it aside under one new name, so that SQLite can
// still read the pair there and nothing of it is rolled into the new database. The new name, or empty with the
// error when a file could not be moved.
fs::path moveDatabaseAside(const fs::path& database, fnd::Error* error) {
    const fs::path aside = datedNameBeside(database, ".damaged");
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const fs::path from = database.string() + suffix;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(from, ec))) {
            continue;
        }
        fs::rename(from, aside.string() + suffix, ec);
        if (ec) {
            fnd::setError(error, fnd::Error::posix(ec.value(), from.string()));
            return {};
        }
    }
    return aside;
}

bool hasJournalFiles(const fs::path& database) {
    std::error_code ec;
    return fs::exists(database.string() + "-journal", ec) || fs::exists(database.string() + "-wal", ec);
}

// Staging files that an earlier version of this store left in "Notes" when it was killed mid-push:
// ".<note file name>.<8 hexadecimal digits>.tmp".
// The note file name is at least one character, none of them a line break, and ends in one of the three kinds.
bool isOldStagingFileName(std::string_view filename) {
    constexpr std::size_t kindLength = 10;        // "-image.png", "-thumb.jpg", "-meta.json"
    constexpr std::size_t tailLength = 1 + 8 + 4; // ".<8 hexadecimal digits>.tmp"
    if (filename.size() < 1 + 1 + kindLength + tailLength || filename.front() != '.' || !filename.ends_with(".tmp")) {
        return false;
    }
    const std::string_view tail = filename.substr(filename.size() - tailLength);
    if (tail[0] != '.') {
        return false;
    }
    for (char c : tail.substr(1, 8)) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) {
            return false;
        }
    }
    const std::string_view kind = filename.substr(filename.size() - tailLength - kindLength, kindLength);
    if (kind != "-image.png" && kind != "-thumb.jpg" && kind != "-meta.json") {
        return false;
    }
    const std::string_view note = filename.substr(1, filename.size() - 1 - kindLength - tailLength);
    return note.find_first_of("\r\n") == std::string_view::npos;
}

} // namespace

// ---- Class ---------------------------------------------------------------------------------------------------------

VDLocalNoteStore::VDLocalNoteStore() = default;

VDLocalNoteStore::~VDLocalNoteStore() = default;

void VDLocalNoteStore::registerClass() {
    VDNoteStore::registerStoreClass(StoreClass{
        "VDLocalNoteStore",
        [] { return serviceName(); },
        false,
        [](const fs::path& url, const fnd::Dictionary& configuration, fnd::Error* error) -> VDNoteStorePtr {
            return VDNoteStore::open<VDLocalNoteStore>(url, configuration, error);
        },
    });
}

bool VDLocalNoteStore::initWithURL(const fs::path& url, const fnd::Dictionary& configuration, fnd::Error* error) {
    notesContainerDirectoryURL_ = url / "Notes";

    // The note files are the truth of this store and its database only an index of them: a database that is lost
    // or damaged is made again from the files. A damaged file is kept beside the new one, never removed.
    const fs::path databaseFile = url / "notes.db";
    std::string damage;
    const DatabaseCondition condition = examineDatabase(databaseFile, &damage);
    if (condition == DatabaseCondition::Damaged ||
        (condition != DatabaseCondition::Usable && condition != DatabaseCondition::Unopenable &&
         hasJournalFiles(databaseFile))) {
        fnd::Error moveError;
        const fs::path aside = moveDatabaseAside(databaseFile, &moveError);
        if (aside.empty()) {
            EXLogError("The notes database %s is damaged (%s) and could not be moved aside: %s", databaseFile.c_str(),
                       damage.c_str(), moveError.description().c_str());
            fnd::setError(error, moveError);
            return false;
        }
        EXLogError("The notes database %s is damaged (%s); it is kept as %s and made again from the note files in %s",
                   databaseFile.c_str(),
                   !damage.empty()                           ? damage.c_str()
                   : condition == DatabaseCondition::Missing ? "a journal without its database"
                                                             : "an empty file with a journal",
                   aside.c_str(), notesContainerDirectoryURL_.c_str());
    }

    if (!VDNoteStore::initWithURL(url, configuration, error)) {
        return false;
    }
    for (const auto& folder : {url, notesContainerDirectoryURL_}) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec) && !fs::create_directories(folder, ec)) {
            EXLogError("Could not create store directory (%s: %s)", folder.c_str(), ec.message().c_str());
        }
    }
    rewriteConfiguration(configuration);
    removeStaleStagingFiles();

    if (condition == DatabaseCondition::Usable) {
        settleUnfinishedCreations();
    } else if (condition != DatabaseCondition::Unopenable) {
        rebuildDatabaseFromNotesFolder(condition == DatabaseCondition::Missing ? "was missing"
                                       : condition == DatabaseCondition::Empty ? "was empty"
                                                                               : "was damaged");
    }
    return true;
}

void VDLocalNoteStore::rewriteConfiguration(const fnd::Dictionary& configuration) {
    // The configuration holds nothing that the store cannot tell again (its type; its name is its folder's), and a
    // store whose configuration cannot be read is not recognised at the next launch: it is written anew each time
    // the store opens, unless it reads back as what it should be. Keys of the file that the caller did not pass
    // are kept.
    const fs::path url = storeURL() / VDNoteStoreConfigurationFilename;
    fnd::Error readError;
    auto current = fnd::readPropertyListFile(url, &readError);
    fnd::Dictionary wanted;
    if (current && current->getDictionary()) {
        wanted = *current->getDictionary();
    }
    for (const auto& [key, value] : configuration) {
        wanted[key] = value;
    }
    wanted[VDNoteStoreConfigurationStoreType] = fnd::Value(type());
    if (current && *current == fnd::Value(wanted)) {
        return;
    }
    fnd::Error writeError;
    if (!fnd::writePropertyListFile(url, fnd::Value(wanted), fnd::PropertyListFormat::XML, &writeError)) {
        EXLogError("Could not write the configuration %s: %s", url.c_str(), writeError.description().c_str());
    } else if (!current) {
        EXLogWarning("The configuration %s could not be read (%s); it is written anew", url.c_str(),
                     readError.description().c_str());
    }
}

void VDLocalNoteStore::removeStaleStagingFiles() {
    // The store's own folder too: its property lists (statistics, caches, configuration) are written through the
    // same writer, and a run killed mid-write leaves ".stats.plist.tmp-XXXXXX" there. Only the writer's names, and
    // only directly in these three folders.
    std::size_t removed = fnd::AtomicFileWriter::removeStaleTemporaryFiles(storeURL()) +
                          fnd::AtomicFileWriter::removeStaleTemporaryFiles(notesContainerDirectoryURL_) +
                          fnd::AtomicFileWriter::removeStaleTemporaryFiles(transientResourcesDirectoryURL());
    std::error_code ec;
    for (fs::directory_iterator it(notesContainerDirectoryURL_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (isOldStagingFileName(it->path().filename().string()) && it->is_regular_file(typeError)) {
            std::error_code removeError;
            removed += fs::remove(it->path(), removeError) ? 1 : 0;
        }
    }
    if (removed > 0) {
        EXLogWarning("Removed %zu staging files left by an interrupted write in %s", removed, storeURL().c_str());
    }
}

bool VDLocalNoteStore::insertReferenceRowsForPrefixes(const std::vector<std::string>& prefixes,
                                                      fnd::SQLiteConnection& db, std::size_t* inserted,
                                                      fnd::Error* error) {
    for (const auto& prefix : prefixes) {
        auto entry = pullNoteForStoreId(prefix, {}, nullptr);
        if (!entry || (entry->count(VDNoteEntryKeyDeleted) && (*entry)[VDNoteEntryKeyDeleted].boolValue())) {
            continue;
        }
        if (!entry->count(VDNoteEntryKeyCreationDate)) {
            // A record that cannot be read gives no note to show or to change; its files stay where they are.
            EXLogError("Note %s is left out: its metadata %s cannot be read", prefix.c_str(),
                       metadataURLForPrefix(prefix).c_str());
            continue;
        }
        // As a note the service added: its reference row, with the hash of its files.
        (*entry)[VDNoteEntryKeyModified] = fnd::Value(false);
        entry->erase(VDNoteEntryKeyDeleted);
        if (insertNoteEntry(*entry, db, error) == 0) {
            return false;
        }
        ++*inserted;
    }
    return true;
}

void VDLocalNoteStore::rebuildDatabaseFromNotesFolder(const std::string& why) {
    // The transient files of changes not yet written to "Notes" lost the rows and transactions that named them,
    // and the transient clean-up would remove them: they are the only copies of those pictures, so they move out
    // of its way.
    const fs::path transient = transientResourcesDirectoryURL();
    std::error_code ec;
    if (fs::is_directory(transient, ec) && !fs::is_empty(transient, ec) && !ec) {
        const fs::path kept = datedNameBeside(transient, ".kept");
        fs::rename(transient, kept, ec);
        if (ec) {
            EXLogError("Could not move the transient files of %s aside: %s", storeURL().c_str(), ec.message().c_str());
        } else {
            EXLogError("The pictures of changes that were not written to %s yet are kept in %s",
                       notesContainerDirectoryURL_.c_str(), kept.c_str());
            fs::create_directories(transient, ec);
        }
    }

    VDNoteDescriptorMap descriptors = scanNotesDirectory();
    std::vector<std::string> prefixes;
    for (const auto& [prefix, descriptor] : descriptors) {
        prefixes.push_back(prefix);
    }
    std::size_t inserted = 0;
    fnd::Error failure;
    fnd::Error transactionError;
    bool ok = databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        return db.inTransaction(
            [&](fnd::SQLiteConnection& conn) {
                return insertReferenceRowsForPrefixes(prefixes, conn, &inserted, &failure);
            },
            &transactionError);
    });
    if (!ok) {
        failure = failure.domain.empty() ? transactionError : failure;
        EXLogError("The notes database %s %s and could not be made again from %s: %s", databaseURL().c_str(),
                   why.c_str(), notesContainerDirectoryURL_.c_str(), failure.description().c_str());
        return;
    }
    if (inserted > 0) {
        EXLogError("The notes database %s %s: made again from the %zu notes in %s", databaseURL().c_str(), why.c_str(),
                   inserted, notesContainerDirectoryURL_.c_str());
        (void)reloadNotes();
    } else {
        EXLogVerbose("The notes database %s %s; %s holds no notes", databaseURL().c_str(), why.c_str(),
                     notesContainerDirectoryURL_.c_str());
    }
}

void VDLocalNoteStore::settleUnfinishedCreations() {
    // Records whose note no longer carries its temporary identifier: the push was committed (the note now has the
    // recorded identifier) or the note went before its push was tried again. In that last case the files already
    // placed are a whole note (taken into the store rather than lost) or parts of one (removed).
    static constexpr const char* kStaleRecords =
        "SELECT noteId, storeId FROM pushTargets WHERE noteId NOT IN (SELECT storeId FROM notes)";
    auto anyStale = databaseQueue()->sync([](fnd::SQLiteConnection& db) { return db.executeQuery(kStaleRecords); });
    if (!anyStale || anyStale->empty()) {
        return;
    }
    std::size_t adopted = 0;
    std::vector<fs::path> leftovers;
    fnd::Error failure;
    fnd::Error transactionError;
    bool ok = databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        return db.inTransaction(
            [&](fnd::SQLiteConnection& conn) {
                auto stale = conn.executeQuery(kStaleRecords);
                if (!stale) {
                    failure = conn.lastError();
                    return false;
                }
                std::vector<std::string> adopt;
                for (const auto& row : *stale) {
                    const std::string prefix = row["storeId"].stringValue();
                    auto known =
                        conn.executeQuery("SELECT rowId FROM notes WHERE storeId = ? LIMIT 1", {fnd::Value(prefix)});
                    if (!known) {
                        failure = conn.lastError();
                        return false;
                    }
                    std::error_code ec;
                    if (known->empty() && isPlainPrefix(prefix)) {
                        if (fs::exists(metadataURLForPrefix(prefix), ec)) {
                            adopt.push_back(prefix);
                        } else {
                            leftovers.push_back(imageURLForPrefix(prefix));
                            leftovers.push_back(thumbnailURLForPrefix(prefix));
                        }
                    }
                    if (!conn.executeUpdate("DELETE FROM pushTargets WHERE noteId = ?", {row["noteId"]})) {
                        failure = conn.lastError();
                        return false;
                    }
                }
                return insertReferenceRowsForPrefixes(adopt, conn, &adopted, &failure);
            },
            &transactionError);
    });
    if (!ok) {
        failure = failure.domain.empty() ? transactionError : failure;
        EXLogError("Could not settle the pushes left unfinished in %s: %s", storeURL().c_str(),
                   failure.description().c_str());
        return;
    }
    for (const auto& file : leftovers) {
        std::error_code ec;
        if (fs::remove(file, ec)) {
            EXLogWarning("Removed %s, written by a push that did not finish for a note that is gone", file.c_str());
        }
    }
    if (adopted > 0) {
        EXLogWarning("%zu notes written by pushes that did not finish are taken into the store %s", adopted,
                     storeURL().c_str());
        (void)reloadNotes();
    }
}

std::optional<std::string> VDLocalNoteStore::identifierForCreatedNote(const std::optional<std::string>& temporaryId,
                                                                      fnd::Date creationDate, fnd::Error* error) {
    const std::string proposed = vd_formats::nameForCreationDate(creationDate);
    if (!temporaryId || temporaryId->empty()) {
        return availablePrefixForProposedPrefix(proposed);
    }
    // A free prefix of the note's date: no files under it and no other note's record.
    return pushTargetForCreatedNote(
        *temporaryId,
        [&](fnd::SQLiteConnection& db) -> std::optional<std::string> {
            bool queryFailed = false;
            auto taken = [&](const std::string& candidate) {
                std::error_code ec;
                if (fs::exists(imageURLForPrefix(candidate), ec) || fs::exists(metadataURLForPrefix(candidate), ec)) {
                    return true;
                }
                auto rows =
                    db.executeQuery("SELECT noteId FROM pushTargets WHERE storeId = ?", {fnd::Value(candidate)});
                queryFailed = queryFailed || !rows;
                return !rows || !rows->empty();
            };
            std::string candidate = proposed;
            for (int counter = 1; taken(candidate) && !queryFailed; ++counter) {
                candidate = proposed + "-" + std::to_string(counter);
            }
            return queryFailed ? std::nullopt : std::optional<std::string>(candidate);
        },
        error);
}

std::string VDLocalNoteStore::type() const {
    return VDNoteStoreTypeLocal;
}

std::string VDLocalNoteStore::name() const {
    return ex_localizedStringFrom(localizedNameKey(), fnd::Bundle::main(), std::string("translate"), std::string("en"))
        .value_or(localizedNameKey());
}

std::string VDLocalNoteStore::localizedNameKey() const {
    return "storename_local";
}

// ---- Files ---------------------------------------------------------------------------------------------------------

fs::path VDLocalNoteStore::imageURLForPrefix(const std::string& prefix) const {
    return isPlainPrefix(prefix) ? notesContainerDirectoryURL_ / vd_formats::imageFilenameForPrefix(prefix)
                                 : fs::path();
}

fs::path VDLocalNoteStore::thumbnailURLForPrefix(const std::string& prefix) const {
    return isPlainPrefix(prefix) ? notesContainerDirectoryURL_ / vd_formats::thumbnailFilenameForPrefix(prefix)
                                 : fs::path();
}

fs::path VDLocalNoteStore::metadataURLForPrefix(const std::string& prefix) const {
    return isPlainPrefix(prefix) ? notesContainerDirectoryURL_ / vd_formats::metadataFilenameForPrefix(prefix)
                                 : fs::path();
}

std::string VDLocalNoteStore::availablePrefixForProposedPrefix(const std::string& prefix) const {
    // A prefix is taken by an image file, and also by a metadata file: a note whose image is missing still
    // exists, and a new note must not write over its record.
    auto taken = [this](const std::string& candidate) {
        std::error_code ec;
        return fs::exists(imageURLForPrefix(candidate), ec) || fs::exists(metadataURLForPrefix(candidate), ec);
    };
    std::string candidate = prefix;
    for (int counter = 1; taken(candidate); ++counter) {
        candidate = prefix + "-" + std::to_string(counter);
    }
    return candidate;
}

std::uint64_t VDLocalNoteStore::hashForStoreId(const std::string& storeId, std::uint64_t* size,
                                               fnd::Error* error) const {
    std::uint64_t m = 0;
    std::uint64_t s = 0;
    struct stat st {};
    if (statPath(metadataURLForPrefix(storeId), &st, error)) {
        double tenths = (static_cast<double>(st.st_mtim.tv_sec) - kSecondsFrom1970To2001 +
                         static_cast<double>(st.st_mtim.tv_nsec) / 1e9) *
                        10.0;
        m = tenths > 0 ? static_cast<std::uint64_t>(tenths) : 0;
        s = static_cast<std::uint64_t>(static_cast<std::int64_t>(st.st_size));
    }
    if (size) {
        *size = s + fileSize(imageURLForPrefix(storeId), error) + fileSize(thumbnailURLForPrefix(storeId), error);
    }
    auto atLeastOne = [](std::uint64_t x) { return x == 0 ? std::uint64_t{1} : x; };
    return m / atLeastOne(s) + (s + m) + s / atLeastOne(m) + (s * m) / atLeastOne(s + m);
}

VDNoteDescriptorMap VDLocalNoteStore::scanNotesDirectory() {
    VDNoteDescriptorMap descriptors;
    std::uint64_t count = 0;
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(notesContainerDirectoryURL_, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& url = it->path();
        const std::string filename = url.filename().string();
        std::error_code typeError;
        if (filename.empty() || filename[0] == '.' || !it->is_regular_file(typeError) ||
            url.extension() != "." + metadataExtension()) {
            continue;
        }
        std::string prefix = vd_formats::prefixFromFilename(filename);
        std::uint64_t size = 0;
        std::uint64_t hash = prefix.empty() ? 0 : hashForStoreId(prefix, &size, nullptr);
        if (hash == 0) {
            EXLogError("Could not make descriptor for url: %s", url.c_str());
            continue;
        }
        if (descriptors.emplace(prefix, VDNoteDescriptor::descriptorWithStoreId(prefix, hash)).second) {
            ++count;
            total += size;
        }
    }
    VDRecursiveMutexLock lock(storeLock());
    statsNoteCount_ = count;
    statsTotalSize_ = total;
    return descriptors;
}

// ---- Service -------------------------------------------------------------------------------------------------------

bool VDLocalNoteStore::startServiceSyncing(fnd::Error* error) {
    updateStats();
    fnd::setError(error, fnd::Error());
    return true;
}

fnd::Dictionary VDLocalNoteStore::serviceStatistics() const {
    VDRecursiveMutexLock lock(storeLock());
    if (statsTotalSize_ == 0) {
        return {};
    }
    return {{VDNoteStoreStatisticsTotalSize, fnd::Value(static_cast<std::int64_t>(statsTotalSize_))},
            {VDNoteStoreStatisticsNoteCount, fnd::Value(static_cast<std::int64_t>(statsNoteCount_))}};
}

bool VDLocalNoteStore::pushNote(const VDNoteEntry& entry, const VDNotePushPlan& plan, VDNoteDescriptor* descriptor,
                                fnd::Error* error) {
    const bool includeImage = plan.includeImage;
    const bool includeThumbnail = plan.includeThumbnail;
    const bool createNote = plan.create;
    const bool deleteNote = plan.remove;
    std::optional<std::string> storeId = stringForKey(entry, VDNoteEntryKeyStoreId);

    if (createNote) {
        auto date = entry.find(VDNoteEntryKeyCreationDate);
        if (date == entry.end() || !date->second.getDate()) {
            throw fnd::Exception(fnd::kInvalidArgumentException, "noteEntry[key] == nil");
        }
        fnd::Error failure;
        auto chosen = identifierForCreatedNote(storeId, *date->second.getDate(), &failure);
        if (!chosen) {
            EXLogError("Could not choose the identifier of note %s (%s)", storeId ? storeId->c_str() : "(null)",
                       failure.description().c_str());
            fnd::setError(error, failure);
            return false;
        }
        storeId = std::move(chosen);
        EXLogVerbose("Creating new note, storeId=%s", storeId->c_str());
    } else {
        EXLogVerbose("Updating existing note, storeId=%s", storeId ? storeId->c_str() : "(null)");
    }
    FND_RAISE_IF_MSG(!storeId, "storeId == nil");
    if (!isPlainPrefix(*storeId)) {
        fnd::setError(error, fnd::Error::posix(EINVAL, *storeId));
        return false;
    }
    std::uint64_t hash = 0;
    if (deleteNote) {
        if (!deleteNoteFiles(*storeId, error)) {
            return false;
        }
    } else if (!writeNoteFiles(entry, *storeId, includeImage, includeThumbnail, createNote, &hash, error)) {
        return false;
    }
    if (descriptor) {
        *descriptor = VDNoteDescriptor::descriptorWithStoreId(*storeId, hash);
    }
    fnd::setError(error, fnd::Error());
    return true;
}

bool VDLocalNoteStore::deleteNoteFiles(const std::string& storeId, fnd::Error* error) {
    // The metadata file goes first: once it is gone the note is gone, and while it stays the note is still there,
    // whole, so the removal reports failure and is tried again later.
    const fs::path metadataURL = metadataURLForPrefix(storeId);
    std::error_code ec;
    fs::remove(metadataURL, ec);
    std::error_code existsError;
    if (fs::exists(metadataURL, existsError)) {
        fnd::Error failure = fnd::Error::posix(ec ? ec.value() : EIO, metadataURL.string());
        EXLogError("Could not delete note %s (%s)", storeId.c_str(), failure.description().c_str());
        fnd::setError(error, failure);
        return false;
    }
    fs::remove(imageURLForPrefix(storeId), ec);
    fs::remove(thumbnailURLForPrefix(storeId), ec);
    EXLogVerbose("Note deleted - %s", storeId.c_str());
    updateStats();
    return true;
}

bool VDLocalNoteStore::writeNoteFiles(const VDNoteEntry& entry, const std::string& storeId, bool includeImage,
                                      bool includeThumbnail, bool createNote, std::uint64_t* hash, fnd::Error* error) {
    std::optional<std::string> transientImageName;
    std::optional<std::string> transientThumbnailName;
    if (includeImage) {
        transientImageName = stringForKey(entry, VDNoteEntryKeyTransientImageName);
        if (!transientImageName) {
            throw fnd::Exception(fnd::kInvalidArgumentException, "transientName == nil");
        }
    }
    if (includeThumbnail) {
        transientThumbnailName = stringForKey(entry, VDNoteEntryKeyTransientThumbnailName);
        if (!transientThumbnailName) {
            throw fnd::Exception(fnd::kInvalidArgumentException, "transientName == nil");
        }
    }
    const fs::path metadataURL = metadataURLForPrefix(storeId);
    EXLogVerbose("Writing note at: %s", metadataURL.c_str());
    fnd::Error failure;
    auto metadata = vd_formats::metadataRepresentationForNoteEntry(entry, std::nullopt, &failure);
    if (!metadata) {
        fnd::setError(error, failure);
        return false;
    }
    // Every file is staged (written and flushed under a hidden name) before any is renamed into place, image and
    // thumbnail before the metadata, which makes the note exist.
    fnd::AtomicFileWriter writer;
    std::vector<fs::path> placed;
    bool ok = (!includeImage ||
               writer.stageCopy(imageURLForTransientName(*transientImageName), imageURLForPrefix(storeId), &failure)) &&
              (!includeThumbnail || writer.stageCopy(thumbnailURLForTransientName(*transientThumbnailName),
                                                     thumbnailURLForPrefix(storeId), &failure)) &&
              writer.stage(metadataURL, *metadata, &failure) && writer.commit(&placed, &failure);
    if (ok) {
        *hash = hashForStoreId(storeId, &failure);
        ok = *hash != 0;
    }
    if (!ok) {
        writer.discard();
        if (createNote) {
            // A new note's files belong to nobody else: the try again writes them all anew under the same prefix.
            for (const auto& url : placed) {
                std::error_code ignored;
                fs::remove(url, ignored);
            }
        }
        if (failure.domain == fnd::kPOSIXErrorDomain && failure.userInfo.count(fnd::kFilePathErrorKey) &&
            fs::path(failure.userInfo[fnd::kFilePathErrorKey].stringValue()).parent_path() ==
                notesContainerDirectoryURL_) {
            failure = vd_errorNamingFolderToFix(failure, notesContainerDirectoryURL_);
        }
        EXLogError("Could not write note %s (%s)", storeId.c_str(), failure.description().c_str());
        fnd::setError(error, failure);
        return false;
    }
    EXLogVerbose("Note written - %s", storeId.c_str());
    if (includeImage) {
        updateStats();
    }
    return true;
}

std::optional<VDNoteEntry> VDLocalNoteStore::pullNoteForStoreId(const std::string& storeId,
                                                                const fnd::Dictionary& options, fnd::Error*) {
    FND_RAISE_IF_MSG(storeId.empty(), "storeId == nil");
    const bool includeMetadata = option(options, VDNoteStorePullOptionIncludeMetadata, true);
    const bool includeImage = option(options, VDNoteStorePullOptionIncludeImage, false);
    const bool includeThumbnail = option(options, VDNoteStorePullOptionIncludeThumbnail, false);

    VDNoteEntry entry{{VDNoteEntryKeyStoreId, fnd::Value(storeId)},
                      {VDNoteEntryKeyStoreHash, hashValue(hashForStoreId(storeId, static_cast<fnd::Error*>(nullptr)))}};
    if (includeMetadata) {
        const fs::path url = metadataURLForPrefix(storeId);
        auto data = url.empty() ? std::nullopt : fnd::readFileData(url);
        if (!data) {
            EXLogVerbose("Could not read representation at %s -> considering it as deleted", url.c_str());
            entry[VDNoteEntryKeyDeleted] = fnd::Value(true);
            return entry;
        }
        auto fields = vd_formats::noteEntryFromMetadataRepresentation(data, nullptr);
        if (!fields) {
            return entry;
        }
        for (auto& [key, value] : *fields) {
            entry.insert_or_assign(key, std::move(value));
        }
    }
    if (includeImage) {
        const fs::path url = imageURLForPrefix(storeId);
        auto data = url.empty() ? std::nullopt : fnd::readFileData(url);
        if (!data) {
            return entry;
        }
        entry[VDNoteEntryKeyImageData] = fnd::Value(std::move(*data));
    }
    if (includeThumbnail) {
        const fs::path url = thumbnailURLForPrefix(storeId);
        if (auto data = url.empty() ? std::nullopt : fnd::readFileData(url)) {
            entry[VDNoteEntryKeyThumbnailData] = fnd::Value(std::move(*data));
        }
    }
    return entry;
}

std::optional<VDNoteDescriptorMap>
VDLocalNoteStore::pullNoteDescriptorsWithOptions(const std::optional<fnd::Dictionary>& options, fnd::Error*) {
    if (options) {
        auto storeIds = options->find(VDNoteStoreDescriptorOptionStoreIds);
        if (storeIds != options->end()) {
            VDNoteDescriptorMap descriptors;
            if (const fnd::Array* ids = storeIds->second.getArray()) {
                for (const auto& id : *ids) {
                    if (!id.isString()) {
                        continue;
                    }
                    std::uint64_t size = 0;
                    if (std::uint64_t hash = hashForStoreId(id.stringValue(), &size, nullptr)) {
                        descriptors[id.stringValue()] = VDNoteDescriptor::descriptorWithStoreId(id.stringValue(), hash);
                    }
                }
            }
            return descriptors;
        }
    }
    return scanNotesDirectory();
}

// ---- Folder monitor ------------------------------------------------------------------------------------------------

void VDLocalNoteStore::startTrackingNotesDirectory() {
    std::lock_guard lock(monitorMutex_);
    if (fsSource_) {
        return;
    }
    fsQueue_ = fnd::DispatchQueue::serial("Local Store Monitor Queue");
    // The handler holds the store: a running monitor keeps reporting until it is stopped.
    auto self = std::static_pointer_cast<VDLocalNoteStore>(shared_from_this());
    fnd::Error error;
    fsSource_ = fnd::FolderMonitor::start(
        notesContainerDirectoryURL_, fsQueue_,
        [self] {
            EXLogVerbose("Local Store : change detected !!!");
            self->didChangeNotesWithStoreIds(std::nullopt);
        },
        &error);
    if (!fsSource_) {
        EXLogError("Could not watch %s (%s)", notesContainerDirectoryURL_.c_str(), error.description().c_str());
    }
}

void VDLocalNoteStore::stopTrackingNotesDirectory() {
    std::shared_ptr<fnd::FolderMonitor> source;
    {
        std::lock_guard lock(monitorMutex_);
        source = std::move(fsSource_);
    }
    if (source) {
        // Cancelling lets go of the handler's hold on this store: keep it alive until the call returns.
        auto keepAlive = shared_from_this();
        source->cancel();
    }
}

bool VDLocalNoteStore::isTrackingNotesDirectory() const {
    std::lock_guard lock(monitorMutex_);
    return fsSource_ != nullptr;
}
