// Store activation and loading: the store folders and their configuration files, the activation and
// deactivation of store types, adding, removing, loading, starting, unloading and reloading stores, and the
// per-type records in the user defaults. Work that touches files or waits for stores runs on the default global
// queue; the store list and the user defaults records change on the main queue. Every wait for stores is bounded by
// the service wait timeout; a start that does not answer in time counts as a failed start with error 512.
// Removing a store folder never loses notes: a folder whose configuration cannot be read, or whose database still
// holds changes never sent, is moved whole to "Note Stores/Damaged" instead, and a store name that is not a plain
// folder name never reaches a path.
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <utility>

#include "DataAdditions.h"
#include "EXDebug.h"
#include "Foundation/AsciiCase.h"
#include "Foundation/Date.h"
#include "Foundation/DispatchGroup.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/PropertyList.h"
#include "Foundation/QueueCheck.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UUID.h"
#include "Foundation/UserDefaults.h"
#include "Localization.h"
#include "NoteStoreConstants.h"
#include "StringAdditions.h"
#include "VDAccountManager.h"
#include "VDNoteResourceCaches.h"
#include "VDNoteStoreSyncing.h"
#include "VDNotesController.h"
#include "VDNotesControllerSpotlightIndexing.h"

namespace {

// The folder names a kind's record lists. A damaged record (no dictionary, "storeNames" no array, names that are not
// strings) gives what can be read, with a warning naming the record's key; names are checked where they become paths.
std::vector<std::string> storeNamesOf(const fnd::Value& record, const std::string& key = {}) {
    // An absent record is the ordinary state of a type with no stores, so it gives an empty list
    // without a warning. A list with mixed entries keeps its strings in order: ["a", 7, "b"] gives
    // a and b, and one warning.
    std::vector<std::string> names;
    if (record.isNull()) {
        return names;
    }
    if (!record.isDictionary()) {
        EXLogWarning("The store record \"%s\" is not a dictionary: no store read from it", key.c_str());
        return names;
    }
    const auto& list = record["storeNames"];
    const auto* array = list.getArray();
    if (!array) {
        // A dictionary without "storeNames" is legitimate: activation may write a record that
        // holds just "userId". Hence a null list is passed over quietly, and a warning is kept for
        // a value of the wrong kind.
        if (!list.isNull()) {
            EXLogWarning("\"storeNames\" of the store record \"%s\" is not an array: no store read from it",
                         key.c_str());
        }
        return names;
    }
    for (const auto& name : *array) {
        if (name.isString()) {
            names.push_back(name.stringValue());
        } else {
            EXLogWarning("A store name in the store record \"%s\" is not a string: skipped", key.c_str());
        }
    }
    return names;
}

// The caller stands still until the block has run, which is why the blocks passed in may capture
// its locals by reference. The calls come from work on the global queue that needs the user
// defaults records or the store list changed before it goes on.
void syncOnMain(const std::function<void()>& block) {
    fnd::DispatchQueue::main()->sync(block);
}

// Validation and opening failures share this one domain and code, so callers can tell them apart
// by the description alone. That is why each description starts with the path or name concerned.
fnd::Error storeError(const std::string& description) {
    return fnd::Error::withDescription(VDErrorDomain, VDErrorCodeStoreLoadingFailed, description);
}

// The local date and time as "yyyy-MM-dd HH-mm-ss", for the names of moved-aside folders.
std::string folderDateStamp() {
    const auto seconds = static_cast<time_t>(fnd::Date::now().unixTime());
    struct tm fields {};
    // localtime_r fills the caller's own struct, whereas localtime would hand back a buffer shared
    // by all threads. The stamp is made during work on a global queue, where another thread may be
    // converting a time too.
    localtime_r(&seconds, &fields);
    char text[32];
    // The text takes 19 characters and the terminating zero for a four-digit year, well within the
    // 32 bytes. It is exact to the second, so two moves of one store name within a second get the
    // same stamp; setNoteStoreAside resolves that by numbering.
    std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &fields);
    return text;
}

// Renames a folder unless something exists at the destination (checked by the rename itself, so that nothing
// that appeared meanwhile is replaced). Returns 0 or the errno value.
int renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // With RENAME_NOREPLACE the kernel checks and renames in one step and answers EEXIST when the
    // destination is taken. A separate exists() before a plain rename would leave a gap, in which
    // an empty folder created there would be replaced.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    return errno;
}

void removeDiskCaches(const std::string& name) {
    // The error_code overloads keep a failed removal from throwing, and the result is ignored on
    // purpose of the flow: the caller goes on whether or not the caches could be removed. A cache
    // folder that does not exist is no error for remove_all.
    std::error_code ec;
    std::filesystem::remove_all(
        VDNoteResourceCaches::cacheDirectoryURLForStoreWithFilename(name, VDNoteStoreImageCachePrefix), ec);
    std::filesystem::remove_all(
        VDNoteResourceCaches::cacheDirectoryURLForStoreWithFilename(name, VDNoteStoreThumbnailCachePrefix), ec);
}

} // namespace

// ---- Store folders
// ---------------------------------------------------------------------------------------------------

std::filesystem::path VDNotesController::noteStoreRootDirectoryURL() {
    return fnd::Sandbox::path(fnd::Sandbox::Folder::Documents) / "Note Stores";
}

std::filesystem::path VDNotesController::damagedNoteStoresDirectoryURL() {
    // This folder lies inside the root, next to the stores. It cannot clash with a store called
    // "Damaged", since noteStoreURLWithName would put that one in "Damaged.notestore".
    return noteStoreRootDirectoryURL() / "Damaged";
}

// Names come from the user defaults and end up in paths that are moved or deleted, so every
// function that does so tests the name here first. "work-a2" passes; "", "..", "a/b" and a name
// with a line feed do not.
bool VDNotesController::isValidNoteStoreName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    // The parameter is an unsigned char so that bytes from 0x80 up, as in UTF-8 letters, compare
    // as large values. As a signed char they would be negative, count as below 0x20, and make
    // every accented name invalid.
    return std::none_of(name.begin(), name.end(), [](unsigned char c) { return c == '/' || c < 0x20 || c == 0x7f; });
}

std::filesystem::path VDNotesController::noteStoreURLWithName(const std::string& name) {
    // The suffix is added here and nowhere else; the rest of the code passes the bare name around.
    // The name is not checked, so callers handling a recorded name call isValidNoteStoreName
    // before they use the path.
    return noteStoreRootDirectoryURL() / (name + ".notestore");
}

// Builds the service name, a hyphen and a short lowercase code, and tries again until no such
// folder exists. Nothing is created or reserved here: the name is free at the time of the check,
// and the folder comes into being when the store is created.
std::filesystem::path VDNotesController::makeUniqueStoreURLForStoreType(const std::string& storeType) {
    auto storeClass = VDNoteStore::classForStoreType(storeType);
    FND_RAISE_IF(!storeClass);
    const std::string serviceName = storeClass->serviceName();
    while (true) {
        const auto uuid = fnd::UUID().bytes();
        // Two bytes of a fresh UUID allow at most 65,536 different codes, too few to rely on
        // chance, which is why the loop tests each result against the disk. "aaaa" stands in if
        // the encoding gives nothing.
        const auto code = ex_base32String(fnd::Data(uuid.begin(), uuid.begin() + 2)).value_or("aaaa");
        const auto url = noteStoreURLWithName(serviceName + "-" + fnd::asciiLowercased(code));
        std::error_code ec;
        if (!std::filesystem::exists(url, ec)) {
            return url;
        }
    }
}

fnd::Value VDNotesController::typeRecord(const std::string& storeType) const {
    // The key is the lowercased type, so "Dropbox" is kept under "dropbox". Every read, write and
    // removal of a record has to apply the same lowercasing, or it would work on a different
    // entry.
    return fnd::UserDefaults::standard().objectForKey(fnd::asciiLowercased(storeType));
}

std::optional<std::vector<std::filesystem::path>>
VDNotesController::noteStoreURLsForStoreType(const std::string& storeType) const {
    const auto names = storeNamesOf(typeRecord(storeType), fnd::asciiLowercased(storeType));
    // No readable names at all gives nullopt, while names that are all invalid give an empty
    // vector. Callers that test just for nullopt must therefore still expect a list without
    // entries.
    if (names.empty()) {
        return std::nullopt;
    }
    std::vector<std::filesystem::path> urls;
    for (const auto& name : names) {
        if (!isValidNoteStoreName(name)) {
            EXLogError("Store name \"%s\" recorded for type %s is not a folder name: left out", name.c_str(),
                       storeType.c_str());
            continue;
        }
        urls.push_back(noteStoreURLWithName(name));
    }
    return urls;
}

std::filesystem::path VDNotesController::configurationFileURLForNoteStoreWithName(const std::string& name) {
    return noteStoreURLWithName(name) / "config.plist";
}

// The checks go from the outside in: name, folder, file, readability, dictionary, store type. The
// first that fails sets the error and ends the call. The two output values are written at the very
// end, so on failure they keep what they held before.
bool VDNotesController::validateConfigurationFileForNoteStoreWithName(const std::string& name,
                                                                      std::filesystem::path* configurationFileURL,
                                                                      fnd::Dictionary* configuration,
                                                                      fnd::Error* error) {
    if (!isValidNoteStoreName(name)) {
        fnd::setError(error,
                      storeError("The store name \"" + name +
                                 "\" is not a folder name (empty, \".\", \"..\", a path or control characters)"));
        return false;
    }
    const auto folder = noteStoreURLWithName(name);
    const auto url = configurationFileURLForNoteStoreWithName(name);
    std::error_code ec;
    // With an error_code, is_directory and exists give false when the status cannot be read, for
    // instance for lack of permission. Such a folder or file is therefore reported as missing as
    // well.
    if (!std::filesystem::is_directory(folder, ec)) {
        fnd::setError(error, storeError(folder.string() + ": the store folder is missing"));
        return false;
    }
    if (!std::filesystem::exists(url, ec)) {
        fnd::setError(error, storeError(url.string() + ": the file is missing"));
        return false;
    }
    fnd::Error readError;
    auto plist = fnd::readPropertyListFile(url, &readError);
    if (!plist) {
        fnd::setError(
            error, storeError(url.string() + ": the file cannot be read (" + readError.localizedDescription() + ")"));
        return false;
    }
    if (!plist->isDictionary()) {
        fnd::setError(error, storeError(url.string() + ": the file holds no configuration dictionary"));
        return false;
    }
    const auto& type = (*plist)["storeType"];
    // The type must be a string naming a registered store class, because prepareNoteStoreWithName
    // looks the class up again from this configuration and uses the result without a further test.
    if (!type.isString() || !VDNoteStore::classForStoreType(type.stringValue())) {
        fnd::setError(error, storeError(url.string() + ": the store type \"" +
                                        (type.isString() ? type.stringValue() : std::string()) + "\" is not known"));
        return false;
    }
    if (configuration) {
        *configuration = *plist->getDictionary();
    }
    if (configurationFileURL) {
        *configurationFileURL = url;
    }
    return true;
}

VDNoteStorePtr VDNotesController::openNoteStoreWithName(const std::string& name) const {
    // Takes the registry lock itself, so it must not be called by code already holding it; that
    // code uses openStoreLocked. The answer covers stores that are open but not yet, or no longer,
    // in the controller's list.
    VDMutexLock lock(openStoresMutex_);
    return openStoreLocked(name);
}

// The caller holds openStoresMutex_. Entries are weak pointers, so the registry does not keep a
// store alive: once the last owner lets go, lock() yields null and the name counts as not open,
// even while its entry remains.
VDNoteStorePtr VDNotesController::openStoreLocked(const std::string& name) const {
    auto it = openStores_.find(name);
    return it == openStores_.end() ? nullptr : it->second.lock();
}

// The caller holds openStoresMutex_ from its check for an open store until here. If a live store
// is already registered under the file name, that one is returned and the given store is not
// registered; an expired entry is simply overwritten.
VDNoteStorePtr VDNotesController::registerOpenStore(const VDNoteStorePtr& store) {
    auto& slot = openStores_[store->filename()];
    if (auto open = slot.lock()) {
        return open;
    }
    slot = store;
    return store;
}

void VDNotesController::forgetOpenStore(const VDNoteStore* store) {
    VDMutexLock lock(openStoresMutex_);
    auto it = openStores_.find(store->filename());
    if (it != openStores_.end()) {
        auto open = it->second.lock();
        // The entry goes if its store is dead or is the one being unloaded. If another live store
        // has since been opened under the same name, its entry must stay, or a later load would
        // open that folder a second time.
        if (!open || open.get() == store) {
            openStores_.erase(it);
        }
    }
}

VDNoteStorePtr VDNotesController::prepareNoteStoreWithName(const std::string& name, bool* alreadyOpen,
                                                           fnd::Error* error) {
    // Set before any return, so a caller reads a defined value on failure too. It becomes true
    // just when the returned store was opened by someone else, in which case the caller must not
    // start it.
    if (alreadyOpen) {
        *alreadyOpen = false;
    }
    // The validation is called here merely to fill in the error; its result is already known to be
    // false. Returning at this point keeps the bad name away from the registry and from the path
    // given to create().
    if (!isValidNoteStoreName(name)) {
        (void)validateConfigurationFileForNoteStoreWithName(name, nullptr, nullptr, error);
        EXLogError("Store name \"%s\" is not a folder name: not opened", name.c_str());
        return nullptr;
    }
    // The check and the opening happen under one hold of the registry, so two loads of one folder never both open
    // it.
    VDMutexLock lock(openStoresMutex_);
    if (auto open = openStoreLocked(name)) {
        if (alreadyOpen) {
            *alreadyOpen = true;
        }
        return open;
    }
    fnd::Dictionary configuration;
    fnd::Error invalid;
    if (!validateConfigurationFileForNoteStoreWithName(name, nullptr, &configuration, &invalid)) {
        EXLogError("Store %s could not be opened: %s", name.c_str(), invalid.localizedDescription().c_str());
        fnd::setError(error, invalid);
        return nullptr;
    }
    auto storeClass = VDNoteStore::classForStoreType(configuration["storeType"].stringValue());
    fnd::Error openError;
    // Creation runs while the registry lock is held, so other lookups and openings wait until it
    // is over. On failure nothing is registered, and a later call tries the folder afresh.
    auto store = storeClass->create(noteStoreURLWithName(name), configuration, &openError);
    if (!store) {
        EXLogError("Store %s could not be opened: %s", name.c_str(), openError.description().c_str());
        fnd::setError(error, storeError(noteStoreURLWithName(name).string() + ": the store could not be opened (" +
                                        openError.localizedDescription() + ")"));
        return nullptr;
    }
    return registerOpenStore(store);
}

// Three answers must be kept apart: a number is what the table holds, 0 means that there is
// nothing unsent, and nullopt means that it could not be found out. Callers treat nullopt like
// unsent changes and do not delete the folder.
std::optional<std::int64_t> VDNotesController::queuedTransactionCountForNoteStoreWithName(const std::string& name) {
    if (!isValidNoteStoreName(name)) {
        return std::nullopt;
    }
    const auto url = noteStoreURLWithName(name) / "notes.db";
    std::error_code ec;
    if (!std::filesystem::exists(url, ec)) {
        // For a file that is merely absent, exists() returns false and clears ec, and no database
        // means no queued changes. If ec is set, the folder could not be examined, which must not
        // be mistaken for zero.
        return ec ? std::nullopt : std::optional<std::int64_t>(0);
    }
    // Read-only and without the store's layer, which would create or change the file: the folder may be on its
    // way out, and a database that cannot be read must stay as it is.
    sqlite3* db = nullptr;
    std::optional<std::int64_t> count;
    if (sqlite3_open_v2(url.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
        // Another connection may hold a lock on the file for a moment. SQLite retries for up to
        // one second before the query fails, which would otherwise turn a brief write into "cannot
        // be read".
        sqlite3_busy_timeout(db, 1000);
        // Runs a query and returns the first column of its first row, or nullopt if preparing or
        // stepping fails. The statement is finalized on every path; SQLite accepts a null
        // statement there, so a failed prepare needs no case of its own.
        auto scalar = [db](const char* sql) -> std::optional<std::int64_t> {
            sqlite3_stmt* statement = nullptr;
            std::optional<std::int64_t> value;
            if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
                sqlite3_step(statement) == SQLITE_ROW) {
                value = sqlite3_column_int64(statement, 0);
            }
            sqlite3_finalize(statement);
            return value;
        };
        // Counting rows in a table that does not exist fails just like reading a damaged file, so
        // the table is looked for first. No table gives 0, a table with three rows gives 3, and a
        // file that is not a database fails here and leaves the count at nullopt.
        const auto tables = scalar("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'transactions'");
        if (tables) {
            count = *tables == 0 ? std::optional<std::int64_t>(0) : scalar("SELECT count(*) FROM transactions");
        }
    }
    // SQLite usually hands out a connection even when opening fails, and it must be closed as
    // well, hence the call outside the condition. Closing a null handle does nothing.
    sqlite3_close_v2(db);
    return count;
}

// Returns a record of the move when the folder was moved. Nullopt means it was not: the name is
// invalid, there is no folder, or the rename failed. The error is set in the last case alone, so a
// caller cannot rely on it to explain every nullopt.
std::optional<VDSetAsideNoteStore> VDNotesController::setNoteStoreAside(const std::string& name,
                                                                        const std::string& storeType,
                                                                        const std::string& reason, fnd::Error* error) {
    if (!isValidNoteStoreName(name)) {
        EXLogError("Store name \"%s\" (%s) is not a folder name: nothing is moved", name.c_str(), storeType.c_str());
        return std::nullopt;
    }
    const auto folder = noteStoreURLWithName(name);
    std::error_code ec;
    // symlink_status looks at the entry itself and does not follow it. A link whose target is gone
    // therefore still counts as present and is moved, where status() would report nothing there.
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) {
        EXLogError("Store %s (%s): %s; it has no folder to move aside", name.c_str(), storeType.c_str(),
                   reason.c_str());
        return std::nullopt;
    }
    const auto damaged = damagedNoteStoresDirectoryURL();
    // A failure to create the folder is not tested here. The rename below then fails for want of
    // its parent folder, and that errno value is what gets logged and returned.
    std::filesystem::create_directories(damaged, ec);
    const std::string base = name + " " + folderDateStamp();
    int failure = 0;
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        // The first attempt uses the plain name and stamp, later ones append a number from 2 on:
        // "base", "base 2", "base 3". Only a taken destination leads to another attempt; any other
        // errno would recur under every name, so the loop ends.
        const auto destination = damaged / (attempt == 1 ? base : base + " " + std::to_string(attempt));
        failure = renameNoReplace(folder, destination);
        if (failure == EEXIST || failure == ENOTEMPTY) {
            continue;
        }
        if (failure != 0) {
            break;
        }
        EXLogError("Store %s (%s): %s. Its folder was moved whole to %s; nothing was deleted", name.c_str(),
                   storeType.c_str(), reason.c_str(), destination.c_str());
        return VDSetAsideNoteStore{name, storeType, destination, reason};
    }
    const auto cause = fnd::Error::posix(failure ? failure : EEXIST, folder.string());
    EXLogError("Store %s (%s): %s. Its folder could not be moved aside (%s) and stays where it is", name.c_str(),
               storeType.c_str(), reason.c_str(), cause.localizedDescription().c_str());
    fnd::setError(error, cause);
    return std::nullopt;
}

// Nullopt has two meanings: the contents were deleted, or the folder could neither be deleted nor
// moved and remains. A value means that the folder now lies under "Damaged". The folder must not
// be in use: callers unload the store or look it up in the registry first.
std::optional<VDSetAsideNoteStore>
VDNotesController::deleteContentsForNoteStoreWithName(const std::optional<std::string>& name,
                                                      const std::string& storeType) {
    if (!name) {
        return std::nullopt;
    }
    if (!isValidNoteStoreName(*name)) {
        EXLogError("Store name \"%s\" is not a folder name: nothing is removed", name->c_str());
        return std::nullopt;
    }
    const auto pending = queuedTransactionCountForNoteStoreWithName(*name);
    // Deleting requires a count that was read and is exactly 0. A count of 2 and an unreadable
    // database both lead to the move. A folder without a database counts as 0 and is deleted.
    if (!pending || *pending > 0) {
        const std::string reason = pending
                                       ? std::to_string(*pending) + " change(s) in its notes database were never sent"
                                       : "its notes database cannot be read to tell whether changes were never sent";
        if (auto setAside = setNoteStoreAside(*name, storeType, reason)) {
            return setAside;
        }
        // Neither deleted nor moved: a folder that may hold the only copy of changes stays where it is.
        return std::nullopt;
    }
    std::error_code ec;
    std::filesystem::remove_all(noteStoreURLWithName(*name), ec);
    // The caches lie outside the store folder, so remove_all above does not reach them. They are
    // cleared only along with a deletion; a folder that was moved aside leaves them in place.
    removeDiskCaches(*name);
    return std::nullopt;
}

void VDNotesController::rememberSetAside(const std::optional<VDSetAsideNoteStore>& setAside) {
    if (!setAside) {
        return;
    }
    // Records are added from work on a global queue, while whoever collects them may run
    // elsewhere, so both sides take mutex_. This is not the registry's lock, which guards the open
    // stores.
    std::lock_guard lock(mutex_);
    setAsideNoteStores_.push_back(*setAside);
}

std::vector<VDSetAsideNoteStore> VDNotesController::takeSetAsideNoteStores() {
    std::lock_guard lock(mutex_);
    // The list is swapped for an empty one under the lock, so each record is handed out once and
    // one added meanwhile is either in this batch or in the next.
    return std::exchange(setAsideNoteStores_, {});
}

void VDNotesController::removeUserDefaultsForStoreWithStoreType(const std::string& storeType, const std::string& name) {
    fnd::checkMainQueue("the notes controller");
    auto record = typeRecord(storeType);
    if (!record.isDictionary() || !record["storeNames"].isArray()) {
        return;
    }
    fnd::Array names = *record["storeNames"].getArray();
    // Removes every entry equal to the name, including duplicates. The record itself stays even
    // when its list becomes empty, and so does "userId"; dropping the whole record is left to
    // removeTypeRecords.
    names.erase(std::remove(names.begin(), names.end(), fnd::Value(name)), names.end());
    record["storeNames"] = std::move(names);
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setObject(fnd::asciiLowercased(storeType), record);
    defaults.synchronize();
}

void VDNotesController::addStoreNameToRecord(const std::string& storeType, const std::string& name) {
    auto record = typeRecord(storeType);
    // A damaged record is replaced by a fresh dictionary, and a "storeNames" of the wrong kind by
    // a new array. An intact record keeps its other keys. A name already listed is not added
    // again, so adding the same store repeatedly leaves one entry.
    if (!record.isDictionary()) {
        record = fnd::Dictionary{};
    }
    fnd::Array names = record["storeNames"].isArray() ? *record["storeNames"].getArray() : fnd::Array{};
    if (std::find(names.begin(), names.end(), fnd::Value(name)) == names.end()) {
        names.emplace_back(name);
    }
    record["storeNames"] = std::move(names);
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setObject(fnd::asciiLowercased(storeType), record);
    defaults.synchronize();
}

// Removes the record and the on/off flag together. Without the flag the type is neither on nor
// off, which differs from deactivating it: that stores false and keeps the record, so that the
// stores can be found again.
void VDNotesController::removeTypeRecords(const std::string& storeType) {
    auto& defaults = fnd::UserDefaults::standard();
    defaults.removeObject(fnd::asciiLowercased(storeType));
    defaults.removeObject(storeTypeEnabledKey(storeType));
    defaults.synchronize();
}

// ---- Activation
// ------------------------------------------------------------------------------------------------------

std::optional<fnd::Error> VDNotesController::activationError(const VDNoteStoreLoadRecords& records) {
    // The first record with a problem decides and later ones are not reported. For a started
    // store, then a failed one, then one that did not start, the result is the loading error of
    // the second. A record without a sync state is not an error.
    for (const auto& record : records) {
        std::string description;
        if (record.result == VDNoteStoreLoadResultFailed) {
            description = ex_translate("notestore_error_loading");
        } else if (record.syncState && *record.syncState != VDSyncStatus::Started) {
            description = ex_translate("notestore_error_startsync");
            // The detail is added only if the error carries its own localized description. Without
            // one the user sees the general sentence and no filler text after it.
            if (record.syncError && record.syncError->userInfo.count(fnd::kLocalizedDescriptionKey)) {
                description += "\n" + ex_substitutingObjects(ex_translate("notestore_error_startsync_detail"),
                                                             {record.syncError->localizedDescription()});
            }
        } else {
            continue;
        }
        return fnd::Error::withDescription(VDErrorDomain, VDErrorCodeStoreLoadingFailed, description);
    }
    return std::nullopt;
}

// Checks the recorded stores, then loads the usable ones or adds a new one, waits for the outcome
// and reports it on the main queue. The handler is called without a null test, so it must be
// callable. An already active type answers at once, without load records.
void VDNotesController::activateStoreType(const std::string& storeType, ActivationHandler handler) {
    fnd::checkMainQueue("the notes controller");
    if (isStoreTypeActivated(storeType)) {
        handler(VDStoreActivationResultDone, std::nullopt, std::nullopt);
        return;
    }
    if (!VDAccountManager::sharedManager().isAccountLinkedForStoreType(storeType)) {
        handler(VDStoreActivationResultNotLinked, std::nullopt, std::nullopt);
        return;
    }
    auto self = shared_from_this();
    fnd::DispatchQueue::global()->async([self, storeType, handler] {
        const auto currentUser = VDAccountManager::sharedManager().userIdForStoreType(storeType);
        const auto record = self->typeRecord(storeType);
        const auto names = storeNamesOf(record);
        std::vector<std::string> kept;
        if (!names.empty()) {
            // A user that the account manager does not know (none linked yet, or not told) is not another user:
            // only two known, different users mean that the stores belong to someone else.
            const auto& recordedUser = record["userId"];
            const bool userChanged =
                recordedUser.isString() && currentUser && recordedUser.stringValue() != *currentUser;
            if (userChanged) {
                EXLogError("All stores of type %s will be destroyed because the user id changed", storeType.c_str());
            }
            for (const auto& name : names) {
                fnd::Error invalid;
                // With a changed user the validation is skipped and no store is kept on the
                // strength of its configuration. With an unchanged user a valid configuration
                // suffices. "invalid" is therefore filled in whenever the last branch below reads
                // it.
                if (!userChanged && validateConfigurationFileForNoteStoreWithName(name, nullptr, nullptr, &invalid)) {
                    kept.push_back(name);
                    continue;
                }
                if (self->openNoteStoreWithName(name)) {
                    // An open store keeps its folder; it is the registry's, not this activation's, to clear.
                    kept.push_back(name);
                    continue;
                }
                if (userChanged) {
                    // The folder is the previous user's copy of what the service keeps; only changes never sent
                    // are worth keeping, and a folder holding some is moved aside rather than deleted.
                    self->rememberSetAside(deleteContentsForNoteStoreWithName(name, storeType));
                } else {
                    // A configuration that cannot be read says nothing about the notes beside it: the folder is
                    // moved aside whole, never deleted. A folder that cannot be moved stays where it is.
                    self->rememberSetAside(setNoteStoreAside(
                        name, storeType, "its configuration is not valid: " + invalid.localizedDescription()));
                }
                // Waiting for the main queue makes the record current before the loop and the
                // loading go on. Were this put off, a later step could read a list that still
                // names the store just cleared.
                syncOnMain([&] { self->removeUserDefaultsForStoreWithStoreType(storeType, name); });
            }
            // None of the recorded stores survived, so the whole record goes, the old "userId"
            // included. The current user is written after loading, and the empty list makes the
            // code below add a new store.
            if (kept.empty()) {
                syncOnMain([&] { self->removeTypeRecords(storeType); });
            }
        }

        // Results and group are shared because the wait below may give up first. A late answer
        // then still appends its record and leaves the group, on objects that its callback keeps
        // alive.
        auto results = std::make_shared<VDNoteStoreLoadRecords>();
        auto group = std::make_shared<fnd::DispatchGroup>();
        group->enter();
        if (kept.empty()) {
            fnd::Dictionary configuration{{"storeType", storeType}};
            if (storeType == "Dropbox") {
                configuration["remotePath"] = "/Apps/Vindel";
            }
            fnd::DispatchQueue::main()->async([self, configuration, results, group] {
                self->addNoteStoreWithConfiguration(configuration, [results, group](const VDNoteStoreLoadRecord& r) {
                    results->push_back(r);
                    group->leave();
                });
            });
        } else {
            fnd::DispatchQueue::main()->async([self, kept, results, group] {
                self->loadNoteStoresWithNames(kept, {}, [results, group](const VDNoteStoreLoadRecords& records) {
                    results->insert(results->end(), records.begin(), records.end());
                    group->leave();
                });
            });
        }
        const bool answered = group->wait(vd_sync::waitTimeout());

        fnd::DispatchQueue::main()->async([self, storeType, handler, results, answered, currentUser] {
            auto error = answered ? activationError(*results)
                                  : std::optional<fnd::Error>(
                                        fnd::Error::withDescription(VDErrorDomain, VDErrorCodeStoreLoadingFailed,
                                                                    ex_translate("notestore_error_startsync")));
            auto& defaults = fnd::UserDefaults::standard();
            // The flag is set even when loading failed, before the error is looked at:
            // deactivateStoreType returns at once for a type that is not activated, so without
            // this the stores just loaded would not be unloaded on the failure path.
            defaults.setBool(storeTypeEnabledKey(storeType), true);
            if (currentUser) {
                // The record is read again because adding or loading the stores may have changed
                // it since the start. Writing back the earlier copy would lose the name of a store
                // added in between.
                auto record = self->typeRecord(storeType);
                if (!record.isDictionary()) {
                    record = fnd::Dictionary{};
                }
                record["userId"] = *currentUser;
                defaults.setObject(fnd::asciiLowercased(storeType), record);
            }
            defaults.synchronize();
            // A snapshot taken on the main queue. After a timeout a late answer may still alter
            // the shared list, and on failure the handler runs only after the unloading; it still
            // gets the records the error was judged by.
            const VDNoteStoreLoadRecords copy = *results;
            if (!error) {
                handler(VDStoreActivationResultDone, copy, std::nullopt);
                return;
            }
            self->deactivateStoreType(storeType,
                                      [handler, copy, error] { handler(VDStoreActivationResultFailed, copy, error); });
        });
    });
}

void VDNotesController::deactivateStoreType(const std::string& storeType, Handler handler) {
    fnd::checkMainQueue("the notes controller");
    if (!isStoreTypeActivated(storeType)) {
        if (handler) {
            handler();
        }
        return;
    }
    auto& defaults = fnd::UserDefaults::standard();
    // The flag goes off before the unloading, which takes time, so the type already counts as
    // switched off meanwhile. Folders and recorded names are left alone, and a later activation
    // picks them up again.
    defaults.setBool(storeTypeEnabledKey(storeType), false);
    defaults.synchronize();
    if (auto stores = noteStoresWithType(storeType)) {
        unloadNoteStores(*stores, handler);
    } else if (handler) {
        handler();
    }
}

// ---- Adding and removing
// ---------------------------------------------------------------------------------------------

void VDNotesController::addNoteStoreWithConfiguration(const fnd::Dictionary& configuration, RecordHandler handler) {
    fnd::checkMainQueue("the notes controller");
    auto self = shared_from_this();
    fnd::DispatchQueue::global()->async([self, configuration, handler] {
        const std::string storeType = fnd::Value(configuration)["storeType"].stringValue();
        auto storeClass = VDNoteStore::classForStoreType(storeType);
        FND_RAISE_IF(!storeClass);
        // Each Dropbox store gets a folder of its own, so several can exist side by side. Other
        // types have one fixed folder named after the service, and adding such a type again while
        // its store is open ends in the "already open" branch below.
        const auto url = storeType == "Dropbox" ? makeUniqueStoreURLForStoreType(storeType)
                                                : noteStoreURLWithName(storeClass->serviceName());
        // stem() takes off the last extension only: "x-ab2c.notestore" gives "x-ab2c". The result
        // has to equal the store's file name, since the registry is searched by the one and filled
        // by the other.
        const std::string name = url.stem().string();
        VDNoteStorePtr store;
        bool alreadyOpen = false;
        {
            // One hold covers the lookup, the creation and the registration, as in
            // prepareNoteStoreWithName. Two additions of the same fixed folder at once thus end
            // with one store, which the second addition finds open.
            VDMutexLock lock(self->openStoresMutex_);
            store = self->openStoreLocked(name);
            alreadyOpen = store != nullptr;
            if (!store) {
                fnd::Error error;
                store = storeClass->create(url, configuration, &error);
                if (store) {
                    self->registerOpenStore(store);
                } else {
                    EXLogError("Store %s could not be created: %s", name.c_str(), error.description().c_str());
                }
            }
        }
        fnd::DispatchQueue::main()->async([self, store, storeType, name, alreadyOpen, handler] {
            if (!store) {
                if (handler) {
                    handler(
                        VDNoteStoreLoadRecord{name, VDNoteStoreLoadResultFailed, nullptr, std::nullopt, std::nullopt});
                }
                return;
            }
            // The name is recorded as soon as the store exists, before it is started. A store
            // whose start fails or times out therefore stays recorded and is tried again by the
            // next load.
            self->addStoreNameToRecord(storeType, store->filename());
            if (alreadyOpen) {
                // The folder's store is open already: it is the one to use, and it is not started twice.
                auto stores = self->noteStores();
                if (std::find(stores.begin(), stores.end(), store) == stores.end()) {
                    stores.push_back(store);
                    self->setNoteStores(stores);
                    store->setNotificationCenter(self->notificationCenter_);
                }
                if (handler) {
                    handler(VDNoteStoreLoadRecord{store->filename(), VDNoteStoreLoadResultAlreadyLoaded, store,
                                                  vd_sync::syncStatus(*store), vd_sync::lastSyncError(*store)});
                }
                return;
            }
            auto stores = self->noteStores();
            stores.push_back(store);
            self->setNoteStores(stores);
            store->setNotificationCenter(self->notificationCenter_);
            std::weak_ptr<VDNoteStore> weakStore = store;
            auto answered = std::make_shared<std::atomic<bool>>(false);
            auto finish = [weakStore, handler, answered](const std::optional<fnd::Error>& error) {
                // Two parties call this: the start's answer and the timer set below. exchange()
                // gives false to the first and true to the other, so the handler gets one record.
                // Its result is "added" even for a failed start; the failure shows in the record's
                // error.
                if (answered->exchange(true)) {
                    return;
                }
                auto store = weakStore.lock();
                if (handler && store) {
                    handler(VDNoteStoreLoadRecord{store->filename(), VDNoteStoreLoadResultAdded, store,
                                                  vd_sync::syncStatus(*store), error});
                }
            };
            // Started from a global queue: the start waits on the store, which the main queue must never do.
            fnd::DispatchQueue::global()->async([store, finish] {
                vd_sync::startSyncing(*store,
                                      [finish](bool, const std::optional<fnd::Error>& error) { finish(error); });
            });
            fnd::DispatchQueue::main()->after(vd_sync::waitTimeout(), [finish] { finish(vd_sync::timeoutError()); });
        });
    });
}

void VDNotesController::removeNoteStore(const VDNoteStorePtr& store, Handler handler) {
    fnd::checkMainQueue("the notes controller");
    auto self = shared_from_this();
    // The order matters: the store is stopped and taken off the registry, then its folder is
    // cleared, and last its name leaves the record. If the app ends in between, the name is still
    // recorded and the folder can be found again.
    unloadNoteStores({store}, [self, store, handler] {
        fnd::DispatchQueue::global()->async([self, store, handler] {
            self->rememberSetAside(deleteContentsForNoteStoreWithName(store->filename(), store->type()));
            fnd::DispatchQueue::main()->async([self, store, handler] {
                self->removeUserDefaultsForStoreWithStoreType(store->type(), store->filename());
                if (handler) {
                    handler();
                }
            });
        });
    });
}

// ---- Loading, starting and unloading
// -----------------------------------------------------------------------------------

void VDNotesController::loadNoteStoresWithNames(const std::vector<std::string>& names, RecordsHandler loadCompleted,
                                                RecordsHandler syncCompleted) {
    fnd::checkMainQueue("the notes controller");
    auto self = shared_from_this();
    fnd::DispatchQueue::global()->async([self, names, loadCompleted, syncCompleted] {
        auto results = std::make_shared<VDNoteStoreLoadRecords>();
        std::vector<VDNoteStorePtr> newStores;
        // The list is read once, so every name is judged against the same state. A store that
        // another flow opens after this point is caught by the registry check in
        // prepareNoteStoreWithName and reported as already loaded.
        const auto loaded = self->noteStores();
        for (const auto& name : names) {
            auto it = std::find_if(loaded.begin(), loaded.end(), [&](const auto& s) { return s->filename() == name; });
            if (it != loaded.end()) {
                results->push_back(VDNoteStoreLoadRecord{name, VDNoteStoreLoadResultAlreadyLoaded, *it,
                                                         vd_sync::syncStatus(**it), vd_sync::lastSyncError(**it)});
                continue;
            }
            bool alreadyOpen = false;
            fnd::Error error;
            auto store = self->prepareNoteStoreWithName(name, &alreadyOpen, &error);
            if (!store) {
                results->push_back(VDNoteStoreLoadRecord{name, VDNoteStoreLoadResultFailed, nullptr, std::nullopt,
                                                         std::nullopt, error});
            } else if (alreadyOpen) {
                // Opened by another flow that has not listed it yet: that flow loads and starts it.
                results->push_back(VDNoteStoreLoadRecord{name, VDNoteStoreLoadResultAlreadyLoaded, store,
                                                         vd_sync::syncStatus(*store), vd_sync::lastSyncError(*store)});
            } else {
                newStores.push_back(store);
                // The sync state stays empty at this stage, since the start has not been asked
                // for. The merge step below fills it in. Records of stores that were already
                // loaded carry their state from the start and are not touched again.
                results->push_back(
                    VDNoteStoreLoadRecord{name, VDNoteStoreLoadResultLoaded, store, std::nullopt, std::nullopt});
            }
        }
        // The stores are listed and have their notification centre before any of them starts, so
        // no notification from a start is lost. Because this call waits, loadCompleted is also
        // done before the first start is asked for.
        syncOnMain([&] {
            auto stores = self->noteStores();
            stores.insert(stores.end(), newStores.begin(), newStores.end());
            self->setNoteStores(stores);
            for (const auto& store : newStores) {
                store->setNotificationCenter(self->notificationCenter_);
            }
            if (loadCompleted) {
                loadCompleted(*results);
            }
        });

        auto group = std::make_shared<fnd::DispatchGroup>();
        auto answeredStores = std::make_shared<std::set<const VDNoteStore*>>();
        // Merges a start's answer into the store's record; main queue only.
        auto merge = [results, answeredStores](const VDNoteStorePtr& store, const std::optional<fnd::Error>& error) {
            // insert() reports whether the store is new to the set, so the first answer counts and
            // later ones return false. The callers leave the group only on true, which keeps one
            // leave for each enter when a late start answers after the timeout.
            if (!answeredStores->insert(store.get()).second) {
                return false;
            }
            for (auto& record : *results) {
                // The search stops at the first record with the name. If a name was asked for
                // twice, the first record is the one marked as loaded and gets the start's answer;
                // the second was marked as already loaded when it was made.
                if (record.storeName == store->filename()) {
                    record.syncState = vd_sync::syncStatus(*store);
                    record.syncError = error;
                    break;
                }
            }
            return true;
        };
        // Each start is asked for on a queue of its own: a start waits on its store until no other start or stop
        // of it runs, which must hold up neither the main queue nor the starts of the other stores.
        for (const auto& store : newStores) {
            group->enter();
            fnd::DispatchQueue::global()->async([store, group, merge] {
                vd_sync::startSyncing(*store, [store, group, merge](bool, const std::optional<fnd::Error>& error) {
                    if (merge(store, error)) {
                        group->leave();
                    }
                });
            });
        }
        if (!group->wait(vd_sync::waitTimeout())) {
            syncOnMain([&] {
                for (const auto& store : newStores) {
                    // Stores that have not answered get the timeout error here, and those that
                    // have are skipped by the merge. With three stores and one silent, one record
                    // gets the error and the other two keep their real result.
                    if (merge(store, vd_sync::timeoutError())) {
                        EXLogError("Store %s did not start in time", store->filename().c_str());
                        group->leave();
                    }
                }
            });
        }
        fnd::DispatchQueue::main()->async([results, syncCompleted] {
            if (syncCompleted) {
                syncCompleted(*results);
            }
        });
    });
}

void VDNotesController::startSyncingNoteStoresWithCompletionHandler(Handler handler) {
    fnd::checkMainQueue("the notes controller");
    auto self = shared_from_this();
    fnd::DispatchQueue::global()->async([self, handler] {
        auto group = std::make_shared<fnd::DispatchGroup>();
        for (const auto& store : self->noteStores()) {
            // Stores that are starting or started are passed over, so the call can be repeated
            // without starting a store twice. A start's error is not passed on: the handler tells
            // that the waiting is over, not that each store runs.
            if (vd_sync::syncStatus(*store) != VDSyncStatus::Stopped) {
                continue;
            }
            group->enter();
            fnd::DispatchQueue::global()->async([store, group] {
                vd_sync::startSyncing(*store, [group](bool, const std::optional<fnd::Error>&) { group->leave(); });
            });
        }
        if (!group->wait(vd_sync::waitTimeout())) {
            EXLogError("Note stores did not all start in time");
        }
        fnd::DispatchQueue::main()->async([handler] {
            if (handler) {
                handler();
            }
        });
    });
}

// For each store the Spotlight indexing is ended first, then syncing is stopped and reset. The
// handler runs on the main queue after the stores have left the list, also when the wait ran out
// and some stop is still under way.
void VDNotesController::unloadNoteStores(const std::vector<VDNoteStorePtr>& stores, Handler handler) {
    fnd::checkMainQueue("the notes controller");
    auto self = shared_from_this();
    fnd::DispatchQueue::global()->async([self, stores, handler] {
        auto group = std::make_shared<fnd::DispatchGroup>();
        for (const auto& store : stores) {
            group->enter();
            vd_invalidateSpotlightIndexing(*store, [store, group](const std::optional<fnd::Error>&) {
                // The indexing answers on the main queue; the stop, which waits for a start of the store still
                // running, is asked for on a global queue.
                fnd::DispatchQueue::global()->async([store, group] {
                    vd_sync::stopSyncing(*store, [store, group] {
                        vd_sync::resetSyncing(*store);
                        group->leave();
                    });
                });
            });
        }
        if (!group->wait(vd_sync::waitTimeout())) {
            EXLogError("Note stores did not all stop in time");
        }
        fnd::DispatchQueue::main()->async([self, stores, handler] {
            // The list is read now and not before the wait, as stores may have been added or
            // removed meanwhile. Only the given stores are taken out; assigning an older copy
            // would undo the other changes.
            auto remaining = self->noteStores();
            for (const auto& store : stores) {
                store->setNotificationCenter(nullptr);
                remaining.erase(std::remove(remaining.begin(), remaining.end(), store), remaining.end());
                // From here on a load of the same name opens the folder anew. Until this point the
                // registry hands out the old store, so nobody opens its folder a second time while
                // it is being stopped.
                self->forgetOpenStore(store.get());
            }
            self->setNoteStores(remaining);
            if (handler) {
                handler();
            }
        });
    });
}

// Returns the names worth loading and clears away the others. It waits on the main queue for each
// change of the records, so it belongs on a global queue, as in the reload below.
std::vector<std::string> VDNotesController::setAsideInvalidRecordedStores(const std::vector<std::string>& types) {
    std::vector<std::string> names;
    for (const auto& type : types) {
        bool keptSome = false;
        bool forgotSome = false;
        for (const auto& name : storeNamesOf(typeRecord(type))) {
            fnd::Error invalid;
            // An open store is accepted before its configuration is looked at, because a folder in
            // use must not be moved. For a store that is not open the validation decides.
            if (openNoteStoreWithName(name) ||
                validateConfigurationFileForNoteStoreWithName(name, nullptr, nullptr, &invalid)) {
                names.push_back(name);
                keptSome = true;
                continue;
            }
            // Loading it would fail at every launch and leave the type on without a store; its folder is moved
            // aside whole and the name forgotten, as activation does.
            rememberSetAside(
                setNoteStoreAside(name, type, "its configuration is not valid: " + invalid.localizedDescription()));
            syncOnMain([&] { removeUserDefaultsForStoreWithStoreType(type, name); });
            forgotSome = true;
        }
        // Both flags are needed. A type with stores a and b, both invalid, loses its records; if b
        // is valid it keeps them. A type with an empty list sets neither flag and stays as it is.
        if (forgotSome && !keptSome) {
            // The type goes back to never switched on, so that activating it (the shell does for "local" when no
            // store loaded) adds a fresh store.
            syncOnMain([&] { removeTypeRecords(type); });
        }
    }
    return names;
}

void VDNotesController::reloadNoteStoresWithLoadCompletedHandler(RecordsHandler loadCompleted,
                                                                 RecordsHandler syncCompleted) {
    fnd::checkMainQueue("the notes controller");
    const auto types = activatedStoreTypes();
    auto self = shared_from_this();
    fnd::DispatchQueue::global()->async([self, types, loadCompleted, syncCompleted] {
        // The names are settled before the unloading. Stores that are still open are recognised
        // through the registry here and stay in the list to be loaded again.
        const auto names = self->setAsideInvalidRecordedStores(types);
        const auto loaded = self->noteStores();
        if (!loaded.empty()) {
            auto group = std::make_shared<fnd::DispatchGroup>();
            group->enter();
            fnd::DispatchQueue::main()->async(
                [self, loaded, group] { self->unloadNoteStores(loaded, [group] { group->leave(); }); });
            // The load must come after the unload, or the names would still be found as loaded and
            // nothing would be reopened. After a timeout the reload goes on regardless, so that
            // the caller gets an answer.
            if (!group->wait(vd_sync::waitTimeout())) {
                EXLogError("Note stores did not unload in time");
            }
        }
        fnd::DispatchQueue::main()->async([self, names, loadCompleted, syncCompleted] {
            std::weak_ptr<VDNotesController> weakSelf = self;
            self->loadNoteStoresWithNames(names, loadCompleted,
                                          [weakSelf, syncCompleted](const VDNoteStoreLoadRecords& records) {
                                              if (syncCompleted) {
                                                  syncCompleted(records);
                                              }
                                              // The scheduler is set up after the starts have been
                                              // answered or timed out. The weak pointer means that
                                              // this callback does not prolong the controller's
                                              // life; if it is gone, the step is left out.
                                              if (auto self = weakSelf.lock()) {
                                                  self->initializeSpotlightScheduler();
                                              }
                                          });
        });
    });
}

void VDNotesController::deleteDeactivatedNoteStoresContentsWithCompletionHandler(Handler handler) {
    fnd::checkMainQueue("the notes controller");
    const auto types = disabledStoreTypes();
    auto self = shared_from_this();
    fnd::DispatchQueue::global()->async([self, types, handler] {
        for (const auto& type : types) {
            // The local type is passed over even when switched off: its notes have no service that
            // holds another copy, so this cleanup touches neither its folders nor its records.
            if (type == "local") {
                continue;
            }
            for (const auto& name : storeNamesOf(self->typeRecord(type))) {
                if (!self->openNoteStoreWithName(name)) {
                    self->rememberSetAside(deleteContentsForNoteStoreWithName(name, type));
                }
            }
            syncOnMain([&] { self->removeTypeRecords(type); });
        }
        fnd::DispatchQueue::main()->async([handler] {
            if (handler) {
                handler();
            }
        });
    });
}

// Unlike the cleanup above, this one leaves a folder with unsent changes or an unreadable
// configuration in its place, keeps it recorded and reports it to the handler. Folders with
// nothing unsent and a valid configuration are deleted.
void VDNotesController::deleteUnusedNoteStoresContentsWithCompletionHandler(KeptStoresHandler handler) {
    fnd::checkMainQueue("the notes controller");
    const auto types = disabledStoreTypes();
    auto self = shared_from_this();
    fnd::DispatchQueue::global()->async([self, types, handler] {
        auto kept = std::make_shared<std::vector<VDKeptNoteStore>>();
        for (const auto& type : types) {
            if (type == "local") {
                continue;
            }
            std::vector<std::string> keptNames;
            for (const auto& name : storeNamesOf(self->typeRecord(type), fnd::asciiLowercased(type))) {
                if (!isValidNoteStoreName(name)) {
                    EXLogWarning("Store name \"%s\" recorded for type %s is not a folder name: left alone",
                                 name.c_str(), type.c_str());
                    continue;
                }
                if (self->openNoteStoreWithName(name)) {
                    continue;
                }
                std::error_code ec;
                // Without a folder there is nothing to ask about. What may be left are the caches
                // outside it, so these are removed, and the name is not carried over into the
                // rewritten record.
                if (!std::filesystem::exists(noteStoreURLWithName(name), ec)) {
                    removeDiskCaches(name);
                    continue;
                }
                const auto pending = queuedTransactionCountForNoteStoreWithName(name);
                fnd::Error invalid;
                const bool readable = validateConfigurationFileForNoteStoreWithName(name, nullptr, nullptr, &invalid);
                // Deletion needs a readable database, a count of 0 and a valid configuration. A
                // count of 4 keeps the folder, as does an unknown count, and so does a count of 0
                // beside an unreadable configuration.
                if (!pending || *pending > 0 || !readable) {
                    EXLogWarning("Store folder %s of switched-off type %s kept: %s", name.c_str(), type.c_str(),
                                 !pending       ? "its database cannot be read"
                                 : *pending > 0 ? "it holds changes never sent"
                                                : invalid.description().c_str());
                    // The count is passed on only if the configuration is readable. With a broken
                    // one the entry has no count even when the database gave 0, so the receiver
                    // does not take the folder for one without problems.
                    kept->push_back(VDKeptNoteStore{name, type, readable ? pending : std::nullopt});
                    keptNames.push_back(name);
                    continue;
                }
                // The deletion counts the unsent changes once more. Should some have turned up
                // since the check above, the folder is moved aside instead, and the record of that
                // move is remembered.
                self->rememberSetAside(deleteContentsForNoteStoreWithName(name, type));
            }
            syncOnMain([&] {
                if (keptNames.empty()) {
                    self->removeTypeRecords(type);
                    return;
                }
                // The kept folders stay recorded, and the kind stays off, so that a later run finds them again.
                auto record = self->typeRecord(type);
                // Starting from the existing dictionary keeps its other keys, such as "userId",
                // which activation needs later to notice a change of user. Only the list of names
                // is replaced, by those of the kept folders.
                fnd::Dictionary dictionary = record.isDictionary() ? *record.getDictionary() : fnd::Dictionary{};
                dictionary["storeNames"] = fnd::Array(keptNames.begin(), keptNames.end());
                auto& defaults = fnd::UserDefaults::standard();
                defaults.setObject(fnd::asciiLowercased(type), dictionary);
                defaults.setBool(storeTypeEnabledKey(type), false);
                defaults.synchronize();
            });
        }
        fnd::DispatchQueue::main()->async([handler, kept] {
            if (handler) {
                handler(*kept);
            }
        });
    });
}

void VDNotesController::clearDiskCacheWithCompletionHandler(Handler handler) {
    fnd::checkMainQueue("the notes controller");
    auto self = shared_from_this();
    fnd::DispatchQueue::global()->async([self, handler] {
        // Covers the stores in the controller's list; folders of switched-off types are not
        // reached. The files are removed on a global queue so that the main queue stays free, and
        // the handler is called back on the main queue.
        for (const auto& store : self->noteStores()) {
            store->clearDiskCache();
        }
        fnd::DispatchQueue::main()->async([handler] {
            if (handler) {
                handler();
            }
        });
    });
}
