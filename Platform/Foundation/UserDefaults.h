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

    // A defaults store persisted as "<suiteName>.plist" in the sandbox's Preferences folder.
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
    void setObject(const std::string& key, Value value);
    void setBool(const std::string& key, bool value) { setObject(key, Value(value)); }
    void setInteger(const std::string& key, std::int64_t value) { setObject(key, Value(value)); }
    void setDouble(const std::string& key, double value) { setObject(key, Value(value)); }
    void removeObject(const std::string& key) { setObject(key, Value()); }

    // Adds to the registration domain (later registrations win for the same key).
    void registerDefaults(const Dictionary& defaults);

    // Reads "-key value" pairs from launch arguments into the argument domain: a word starting with "-"
    // followed by a word not starting with "-" gives key (without "-") and value. Values are read as
    // property-list text when they parse as such ("YES"/"NO" become booleans, numbers stay strings).
    void setArguments(const std::vector<std::string>& arguments);
    Dictionary argumentDomain() const;
    Dictionary persistentDomain() const;

    // Writes the persistent domain to disk now (it is also written after each change). false on failure.
    bool synchronize();

    std::filesystem::path plistPath() const;

private:
    void load();

    mutable std::mutex mutex_;
    std::string suiteName_;
    Dictionary arguments_;
    Dictionary persistent_;
    Dictionary registration_;
};

} // namespace fnd
