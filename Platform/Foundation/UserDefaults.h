// UserDefaults: the program's settings, looked up through three domains in order: the argument domain
// (launch arguments "-key value"), the application's persistent domain (a property list in the
// sandbox's Preferences folder), and the registration domain (defaults registered at launch).
// A second instance with another suite name serves as a separate store (the cloud key-value store).
// Any thread: every operation is serialised by the instance's own lock.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Value.h"

namespace fnd {

class UserDefaults {
public:
    // The standard defaults of the application (suite "com.morvane.vindel").
    static UserDefaults& standard();
    // Forgets the standard instance so that the next standard() reads the sandbox anew (tests).
    static void resetStandard();

    // A defaults store persisted as "<suiteName>.plist" in the sandbox's Preferences folder (the folder
    // of the sandbox root in force now; the store keeps that path). The file is read here: a file that
    // is not a property-list dictionary is reported on stderr, copied aside to "<suiteName>.plist.corrupt"
    // and treated as empty.
    explicit UserDefaults(std::string suiteName);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The value of a key through the domains; a null Value when no domain has it.
    Value objectForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    std::int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<Date> dateForKey(const std::string& key) const;

    // Writes into the persistent domain; a null Value removes the key.
    // Throws kInvalidArgumentException for a value with no property-list form (a null inside a container,
    // text that is not UTF-8), which could never be saved.
    void setObject(const std::string& key, Value value);
    void setBool(const std::string& key, bool value) { setObject(key, Value(value)); }
    void setInteger(const std::string& key, std::int64_t value) { setObject(key, Value(value)); }
    void setDouble(const std::string& key, double value) { setObject(key, Value(value)); }
    void removeObject(const std::string& key) { setObject(key, Value()); }

    // Adds to the registration domain (later registrations win for the same key).
    void registerDefaults(const Dictionary& defaults);

    // Reads "-key value" pairs from launch arguments into the argument domain, replacing it: a word
    // starting with "-" followed by a word not starting with "-" gives key (without "-") and value. Values
    // are read as property-list text when they parse as such (quoted strings, "(a, b)" arrays,
    // "{k = v;}" dictionaries, "<0a1b>" data, XML; bare "YES"/"NO" become booleans, numbers stay strings),
    // else taken as the string they are. The standard instance reads the process's own arguments.
    void setArguments(const std::vector<std::string>& arguments);
    Dictionary argumentDomain() const;
    Dictionary persistentDomain() const;

    // Writes the persistent domain to disk now, unless the file already holds it: every change is written as it is
    // made, and setting a value the domain already holds writes nothing once the file holds the domain. false on
    // failure.
    bool synchronize();

    std::filesystem::path plistPath() const;

private:
    void load();
    bool writeLocked();

    mutable std::mutex mutex_;
    std::string suiteName_;
    std::filesystem::path path_;
    Dictionary arguments_;
    Dictionary persistent_;
    Dictionary registration_;
    // Whether the file holds the persistent domain as it is: false until the first write and after a failed one.
    bool saved_ = false;
};

} // namespace fnd
