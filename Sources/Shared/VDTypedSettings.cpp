#include "VDTypedSettings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <mutex>
#include <set>

#include "EXDebug.h"
#include "Foundation/AsciiCase.h"
#include "Foundation/UbiquitousKeyValueStore.h"
#include "Foundation/UserDefaults.h"

namespace {

std::mutex gWarnedMutex;
std::set<std::string> gWarnedKeys;

// A whole real inside the 64-bit range: -2^63 <= real < 2^63 (both bounds are exact doubles).
std::optional<std::int64_t> wholeReal(double real) {
    if (!std::isfinite(real) || std::trunc(real) != real || real < -9223372036854775808.0 ||
        real >= 9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(real);
}

void warnOnce(const std::string& key, const fnd::Value& value, const std::string& fallback) {
    {
        std::lock_guard lock(gWarnedMutex);
        if (!gWarnedKeys.insert(key).second) {
            return;
        }
    }
    EXLogWarning("The setting \"%s\" holds %s, which is not of its type: %s is used until a new value is chosen",
                 key.c_str(), value.description().c_str(), fallback.c_str());
}

std::int64_t integerSetting(const std::string& key, const fnd::Value& value, std::int64_t fallback,
                            std::int64_t minimum) {
    if (value.isNull()) {
        return fallback;
    }
    const auto integer = vd_settingIntegerValue(value);
    if (integer && *integer >= minimum) {
        return *integer;
    }
    warnOnce(key, value, std::to_string(fallback));
    return fallback;
}

} // namespace

std::optional<bool> vd_settingBoolValue(const fnd::Value& value) {
    switch (value.type()) {
    case fnd::Value::Type::Bool:
        return *value.getBool();
    case fnd::Value::Type::Integer:
        return *value.getInteger() != 0;
    case fnd::Value::Type::Real:
        if (const auto whole = wholeReal(*value.getReal())) {
            return *whole != 0;
        }
        return std::nullopt;
    case fnd::Value::Type::String: {
        const std::string text = fnd::asciiLowercased(*value.getString());
        if (text == "yes" || text == "true" || text == "1") {
            return true;
        }
        if (text == "no" || text == "false" || text == "0") {
            return false;
        }
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<std::int64_t> vd_settingIntegerValue(const fnd::Value& value) {
    switch (value.type()) {
    case fnd::Value::Type::Bool:
        return *value.getBool() ? 1 : 0;
    case fnd::Value::Type::Integer:
        return *value.getInteger();
    case fnd::Value::Type::Real:
        return wholeReal(*value.getReal());
    case fnd::Value::Type::String: {
        const std::string& text = *value.getString();
        std::int64_t integer = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), integer);
        if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
            return std::nullopt;
        }
        return integer;
    }
    default:
        return std::nullopt;
    }
}

bool vd_boolSetting(const std::string& key, bool fallback) {
    const fnd::Value value = fnd::UserDefaults::standard().objectForKey(key);
    if (value.isNull()) {
        return fallback;
    }
    if (const auto flag = vd_settingBoolValue(value)) {
        return *flag;
    }
    warnOnce(key, value, fallback ? "YES" : "NO");
    return fallback;
}

std::int64_t vd_integerSetting(const std::string& key, std::int64_t fallback, std::int64_t minimum) {
    return integerSetting(key, fnd::UserDefaults::standard().objectForKey(key), fallback, minimum);
}

std::int64_t vd_cloudIntegerSetting(const std::string& key, std::int64_t fallback, std::int64_t minimum) {
    return integerSetting(key, fnd::UbiquitousKeyValueStore::defaultStore().objectForKey(key), fallback, minimum);
}

void vd_resetSettingWarnings() {
    std::lock_guard lock(gWarnedMutex);
    gWarnedKeys.clear();
}
