/*
 * Keeps secrets in one property-list file, as a dictionary of services that hold dictionaries of
 * accounts. Nothing is cached: a call takes the mutex, has load() read the whole file, then looks
 * up or changes the dictionary, and after a change has save() write the whole file again. load()
 * and save() do not lock, so their callers must already hold the mutex.
 */
#include <sys/stat.h>

#include <system_error>

#include "Foundation/AtomicFileWriter.h"
#include "Foundation/PropertyList.h"
#include "Services/Keychain/Keychain.h"

namespace svc::keychain {

namespace fs = std::filesystem;

namespace {
fnd::Error keychainError(std::int64_t code, const std::string& description) {
    return fnd::Error::withDescription(kKeychainErrorDomain, code, description);
}
} // namespace

FileKeychain::FileKeychain(fs::path file) : file_(std::move(file)) {}

// A missing file counts as an empty keychain, which lets the first setItem() create it. A file
// that is there but is not a readable dictionary gives nullopt, and setItem() and removeItem()
// then return before save().
std::optional<fnd::Dictionary> FileKeychain::load(fnd::Error* error) {
    std::error_code ec;
    if (!fs::exists(file_, ec)) {
        return fnd::Dictionary{};
    }
    fnd::Error readError;
    auto value = fnd::readPropertyListFile(file_, &readError);
    if (!value || !value->isDictionary()) {
        setError(error,
                 keychainError(kErrSecIO, "The keychain file cannot be read: " + readError.localizedDescription()));
        return std::nullopt;
    }
    return *value->getDictionary();
}

bool FileKeychain::save(const fnd::Dictionary& items, fnd::Error* error) {
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    // The folder and the file are the user's alone.
    ::chmod(file_.parent_path().c_str(), 0700);
    // Serialising comes before the umask change, so this early return has no mask to restore.
    auto data = fnd::dataFromPropertyList(fnd::Value(items), fnd::PropertyListFormat::Binary, error);
    if (!data) {
        return false;
    }
    // Under this mask a file created with mode 0666 gets 0600 from its first moment, before the
    // chmod below. The mask belongs to the whole process, so it is put back whether or not the
    // write succeeded.
    mode_t previous = ::umask(0077);
    fnd::AtomicFileWriter writer;
    bool written = writer.stage(file_, *data, error) && writer.commit(nullptr, error);
    ::umask(previous);
    if (!written) {
        return false;
    }
    ::chmod(file_.c_str(), 0600);
    return true;
}

bool FileKeychain::setItem(const std::string& service, const std::string& account, const fnd::Data& secret,
                           fnd::Error* error) {
    std::lock_guard lock(mutex_);
    auto items = load(error);
    if (!items) {
        return false;
    }
    (*items)[service][account] = secret;
    return save(*items, error);
}

std::optional<fnd::Data> FileKeychain::item(const std::string& service, const std::string& account, fnd::Error* error) {
    std::lock_guard lock(mutex_);
    auto items = load(error);
    if (!items) {
        return std::nullopt;
    }
    const fnd::Value all(std::move(*items));
    // A reference into `all`, which must therefore live until the data has been returned. A
    // missing service or account ends in the same not-found error.
    const fnd::Value& secret = all[service][account];
    if (!secret.isData()) {
        setError(error, keychainError(kErrSecItemNotFound, "The item could not be found in the keychain"));
        return std::nullopt;
    }
    return *secret.getData();
}

bool FileKeychain::removeItem(const std::string& service, const std::string& account, fnd::Error* error) {
    std::lock_guard lock(mutex_);
    auto items = load(error);
    if (!items) {
        return false;
    }
    auto it = items->find(service);
    // With nothing to remove, the call succeeds without rewriting the file.
    if (it == items->end() || !it->second.isDictionary() || !it->second.getDictionary()->count(account)) {
        return true;
    }
    it->second.getDictionary()->erase(account);
    // The last account takes its service with it: {svc: {bob}} becomes {}, not {svc: {}}.
    if (it->second.getDictionary()->empty()) {
        items->erase(it);
    }
    return save(*items, error);
}

std::optional<std::vector<std::string>> FileKeychain::accounts(const std::string& service, fnd::Error* error) {
    std::lock_guard lock(mutex_);
    auto items = load(error);
    if (!items) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    const fnd::Value all(std::move(*items));
    // An unknown service gives an empty list, not an error. Nothing sorts the names here, so their
    // order is that of the dictionary.
    if (auto entries = all[service].getDictionary()) {
        for (const auto& [account, secret] : *entries) {
            (void)secret;
            names.push_back(account);
        }
    }
    return names;
}

} // namespace svc::keychain
