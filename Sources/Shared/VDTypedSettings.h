// Settings read by their type. A settings file may hold a value of the wrong type for a key (written by hand, by an
// older version, or given on the command line): "maybe" for a switch, a dictionary or "large" for a choice, a real
// too large for any integer. Such a value is never converted by guesswork: it reads as the key's default, and the
// first such read of each key in a run logs one warning naming the key and the value. The stored value stays as it
// is until the user picks a new one, which is stored with the right type.
//
// Accepted forms: a switch is a boolean, an integer or whole real (non-zero is on), or the text "YES", "NO",
// "true", "false", "1" or "0" (any case; launch arguments give numbers as text); a choice is an integer, a whole
// real inside the 64-bit range, a boolean (0 or 1) or the text of an integer, and at least `minimum`. A missing
// value reads as the default without a warning. Any thread: the warned keys are kept under a lock.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "Foundation/Value.h"

// The value as a switch or a choice, or nothing when it has another type (a null value gives nothing too).
std::optional<bool> vd_settingBoolValue(const fnd::Value& value);
std::optional<std::int64_t> vd_settingIntegerValue(const fnd::Value& value);

// A switch of the standard user defaults; `fallback` is the key's registered default.
bool vd_boolSetting(const std::string& key, bool fallback);
// A choice of the standard user defaults; `fallback` is the key's registered default.
std::int64_t vd_integerSetting(const std::string& key, std::int64_t fallback,
                               std::int64_t minimum = std::numeric_limits<std::int64_t>::min());
// A choice of the cloud key-value store (which registers no defaults).
std::int64_t vd_cloudIntegerSetting(const std::string& key, std::int64_t fallback,
                                    std::int64_t minimum = std::numeric_limits<std::int64_t>::min());

// Forgets which keys were warned about, so that the next wrong read warns again (tests).
void vd_resetSettingWarnings();
