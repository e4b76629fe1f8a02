#include "Foundation/UserDefaults.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Foundation/Error.h"
#include "Foundation/PropertyList.h"
#include "Foundation/PropertyListText.h"
#include "Foundation/Sandbox.h"

namespace fnd {

namespace {

constexpr const char* kStandardSuite = "com.morvane.vindel";

Value argumentValue(const std::string& text) {
    if (text.starts_with("<?xml") || text.starts_with("<!DOCTYPE") || text.starts_with("<plist")) {
        if (auto value = propertyListFromData(Data(text.begin(), text.end()))) {
            return std::move(*value);
        }
        return Value(text);
    }
    if (auto value = propertyListFromText(text)) {
        return std::move(*value);
    }
    return Value(text);
}

// The process's own arguments (after the program name), from /proc.
std::vector<std::string> processArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) {
            end = all.size();
        }
        words.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    if (!words.empty()) {
        words.erase(words.begin());
    }
    return words;
}

// A free name beside the damaged file for its copy: "<file>.corrupt", else "<file>.corrupt.1", ...
std::filesystem::path corruptCopyPath(const std::filesystem::path& file) {
    std::filesystem::path candidate = file.string() + ".corrupt";
    std::error_code ec;
    for (int n = 1; std::filesystem::exists(candidate, ec); ++n) {
        candidate = file.string() + ".corrupt." + std::to_string(n);
    }
    return candidate;
}

// Never destroyed: work still running on another thread while the process exits may read the defaults after the
// static destructors have run.
std::mutex& gStandardMutex = *new std::mutex;
std::unique_ptr<UserDefaults>& gStandard = *new std::unique_ptr<UserDefaults>;
// Instances dropped by resetStandard() stay alive: callers may still hold references to them.
std::vector<std::unique_ptr<UserDefaults>>& gRetired = *new std::vector<std::unique_ptr<UserDefaults>>;

} // namespace

UserDefaults& UserDefaults::standard() {
    std::lock_guard lock(gStandardMutex);
    if (!gStandard) {
        gStandard = std::make_unique<UserDefaults>(kStandardSuite);
        gStandard->setArguments(processArguments());
    }
    return *gStandard;
}

void UserDefaults::resetStandard() {
    std::lock_guard lock(gStandardMutex);
    if (gStandard) {
        gRetired.push_back(std::move(gStandard));
    }
}

UserDefaults::UserDefaults(std::string suiteName)
    : suiteName_(std::move(suiteName)), path_(Sandbox::path(Sandbox::Folder::Preferences) / (suiteName_ + ".plist")) {
    load();
}

std::filesystem::path UserDefaults::plistPath() const {
    return path_;
}

void UserDefaults::load() {
    Error error;
    auto data = readFileData(path_, &error);
    if (!data) {
        if (error.code != ENOENT) {
            std::fprintf(stderr, "UserDefaults: cannot read %s: %s\n", path_.c_str(), error.description().c_str());
        }
        return;
    }
    auto value = propertyListFromData(*data, &error);
    if (value && value->isDictionary()) {
        persistent_ = std::move(*value->getDictionary());
        saved_ = true;
        return;
    }
    // Keep the damaged bytes aside so that nothing is lost, and start from an empty domain.
    const std::filesystem::path copy = corruptCopyPath(path_);
    Error copyError;
    const bool copied = writeFileDataAtomically(copy, *data, &copyError);
    std::fprintf(
        stderr, "UserDefaults: %s is not a property-list dictionary (%s); starting empty, %s %s\n", path_.c_str(),
        value ? "not a dictionary" : error.localizedDescription().c_str(),
        copied ? "copy kept at" : "could not keep a copy:", copied ? copy.c_str() : copyError.description().c_str());
}

Value UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    for (const Dictionary* domain : {&arguments_, &persistent_, &registration_}) {
        if (auto it = domain->find(key); it != domain->end()) {
            return it->second;
        }
    }
    return Value();
}

bool UserDefaults::boolForKey(const std::string& key) const {
    return objectForKey(key).boolValue();
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
    return objectForKey(key).integerValue();
}

double UserDefaults::doubleForKey(const std::string& key) const {
    return objectForKey(key).doubleValue();
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    const Value value = objectForKey(key);
    if (value.isString()) {
        return value.stringValue();
    }
    if (value.isInteger() || value.isReal()) {
        return value.description();
    }
    return std::nullopt;
}

std::optional<Date> UserDefaults::dateForKey(const std::string& key) const {
    const Value value = objectForKey(key);
    if (const Date* date = value.getDate()) {
        return *date;
    }
    return std::nullopt;
}

void UserDefaults::setObject(const std::string& key, Value value) {
    if (!value.isNull()) {
        Error error;
        if (!dataFromPropertyList(value, PropertyListFormat::Binary, &error)) {
            throw Exception(kInvalidArgumentException, "Attempt to set a non-property-list object for key " + key +
                                                           ": " + error.localizedDescription());
        }
    }
    std::lock_guard lock(mutex_);
    // A value the domain already holds leaves the file as it is: the program sets several settings to what they
    // are at every launch, and each write is two flushes to the disk on the caller's thread.
    const auto it = persistent_.find(key);
    const bool unchanged = value.isNull() ? it == persistent_.end() : it != persistent_.end() && it->second == value;
    if (unchanged && saved_) {
        return;
    }
    if (value.isNull()) {
        persistent_.erase(key);
    } else {
        persistent_[key] = std::move(value);
    }
    writeLocked();
}

void UserDefaults::registerDefaults(const Dictionary& defaults) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : defaults) {
        registration_[key] = value;
    }
}

void UserDefaults::setArguments(const std::vector<std::string>& arguments) {
    Dictionary domain;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word.size() > 1 && word[0] == '-' && i + 1 < arguments.size() && !arguments[i + 1].starts_with('-')) {
            domain[word.substr(1)] = argumentValue(arguments[i + 1]);
            ++i;
        }
    }
    std::lock_guard lock(mutex_);
    arguments_ = std::move(domain);
}

Dictionary UserDefaults::argumentDomain() const {
    std::lock_guard lock(mutex_);
    return arguments_;
}

Dictionary UserDefaults::persistentDomain() const {
    std::lock_guard lock(mutex_);
    return persistent_;
}

bool UserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    // Every change is written as it is made: callers that synchronise after setting a value would otherwise
    // rewrite and flush the same file a second time.
    return saved_ || writeLocked();
}

bool UserDefaults::writeLocked() {
    Error error;
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    saved_ = writePropertyListFile(path_, Value(persistent_), PropertyListFormat::Binary, &error);
    if (!saved_) {
        std::fprintf(stderr, "UserDefaults: cannot write %s: %s\n", path_.c_str(), error.description().c_str());
    }
    return saved_;
}

} // namespace fnd
