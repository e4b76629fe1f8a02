#include "Foundation/UserDefaults.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Foundation/Error.h"
#include "Foundation/PropertyList.h"
#include "Foundation/Sandbox.h"
#include "Foundation/TextEncoding.h"

namespace fnd {

namespace {

constexpr const char* kStandardSuite = "com.morvane.vindel";

// Reader of the old text form of property lists, used for launch-argument values: quoted or bare strings,
// "(a, b)" arrays, "{key = value;}" dictionaries and "<hex>" data. Bare YES and NO read as booleans.
class TextPropertyListReader {
public:
    explicit TextPropertyListReader(std::string_view text) : text_(text) {}

    std::optional<Value> read() {
        auto value = object(0);
        skipSpace();
        if (!value || pos_ != text_.size()) {
            return std::nullopt;
        }
        return value;
    }

private:
    static constexpr int kMaxNesting = 64;

    static bool isBareChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
               c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
    }

    void skipSpace() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++pos_;
            } else if (text_.substr(pos_, 2) == "//") {
                const std::size_t end = text_.find('\n', pos_);
                pos_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else if (text_.substr(pos_, 2) == "/*") {
                const std::size_t end = text_.find("*/", pos_ + 2);
                pos_ = end == std::string_view::npos ? text_.size() : end + 2;
            } else {
                return;
            }
        }
    }

    bool consume(char c) {
        skipSpace();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    std::optional<Value> object(int level) {
        skipSpace();
        if (pos_ >= text_.size() || level > kMaxNesting) {
            return std::nullopt;
        }
        const char c = text_[pos_];
        if (c == '"' || c == '\'') {
            auto s = quoted();
            return s ? std::optional<Value>(Value(std::move(*s))) : std::nullopt;
        }
        if (c == '(') {
            return array(level);
        }
        if (c == '{') {
            return dictionary(level);
        }
        if (c == '<') {
            return data();
        }
        if (isBareChar(c)) {
            const std::size_t start = pos_;
            while (pos_ < text_.size() && isBareChar(text_[pos_])) {
                ++pos_;
            }
            const std::string_view word = text_.substr(start, pos_ - start);
            if (word == "YES") {
                return Value(true);
            }
            if (word == "NO") {
                return Value(false);
            }
            return Value(std::string(word));
        }
        return std::nullopt;
    }

    // REQUIRES: c is a hexadecimal digit.
    static int hexDigit(char c) {
        return std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                           : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    }

    std::optional<std::string> quoted() {
        const char quote = text_[pos_++];
        std::string out;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == quote) {
                return out;
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= text_.size()) {
                return std::nullopt;
            }
            const char e = text_[pos_++];
            switch (e) {
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 'U': {
                std::uint32_t cp = 0;
                for (int k = 0; k < 4; ++k) {
                    if (pos_ >= text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[pos_]))) {
                        return std::nullopt;
                    }
                    cp = cp * 16 + static_cast<std::uint32_t>(hexDigit(text_[pos_++]));
                }
                if (cp >= 0xD800 && cp <= 0xDFFF) {
                    return std::nullopt;
                }
                appendUTF8(out, cp);
                break;
            }
            default:
                out.push_back(e);
                break;
            }
        }
        return std::nullopt;
    }

    std::optional<Value> array(int level) {
        ++pos_;
        Array items;
        if (consume(')')) {
            return Value(std::move(items));
        }
        for (;;) {
            auto item = object(level + 1);
            if (!item) {
                return std::nullopt;
            }
            items.push_back(std::move(*item));
            if (consume(')')) {
                return Value(std::move(items));
            }
            if (!consume(',')) {
                return std::nullopt;
            }
            if (consume(')')) { // trailing comma
                return Value(std::move(items));
            }
        }
    }

    std::optional<Value> dictionary(int level) {
        ++pos_;
        Dictionary items;
        for (;;) {
            if (consume('}')) {
                return Value(std::move(items));
            }
            auto key = object(level + 1);
            if (!key || !key->isString() || !consume('=')) {
                return std::nullopt;
            }
            auto item = object(level + 1);
            if (!item || !consume(';')) {
                return std::nullopt;
            }
            items[key->stringValue()] = std::move(*item);
        }
    }

    std::optional<Value> data() {
        ++pos_;
        Data bytes;
        int high = -1;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '>') {
                return high < 0 ? std::optional<Value>(Value(std::move(bytes))) : std::nullopt;
            }
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                continue;
            }
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                return std::nullopt;
            }
            const int digit = hexDigit(c);
            if (high < 0) {
                high = digit;
            } else {
                bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
                high = -1;
            }
        }
        return std::nullopt;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

Value argumentValue(const std::string& text) {
    if (text.starts_with("<?xml") || text.starts_with("<!DOCTYPE") || text.starts_with("<plist")) {
        if (auto value = propertyListFromData(Data(text.begin(), text.end()))) {
            return std::move(*value);
        }
        return Value(text);
    }
    if (auto value = TextPropertyListReader(text).read()) {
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

std::mutex gStandardMutex;
std::unique_ptr<UserDefaults> gStandard;
// Instances dropped by resetStandard() stay alive: callers may still hold references to them.
std::vector<std::unique_ptr<UserDefaults>> gRetired;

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
    return writeLocked();
}

bool UserDefaults::writeLocked() {
    Error error;
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    if (!writePropertyListFile(path_, Value(persistent_), PropertyListFormat::Binary, &error)) {
        std::fprintf(stderr, "UserDefaults: cannot write %s: %s\n", path_.c_str(), error.description().c_str());
        return false;
    }
    return true;
}

} // namespace fnd
