/*
 * Reads and writes typed dictionary entries, and turns sizes, points and rectangles into small
 * dictionaries, text or boxed values and back. Readers that take a key look the entry up first and
 * give false, zero or zero geometry when it is absent, whereas ex_CGSize, ex_CGPoint and
 * ex_CGRect, which read a whole dictionary, throw. A geometry read by key goes through both: no
 * nested dictionary gives zeros, but a nested one that lacks a coordinate throws. Nothing is kept
 * between calls, and the setters replace whatever the key held.
 */
#include "DictionaryAdditions.h"

#include <charconv>
#include <cstdlib>
#include <vector>

#include "Foundation/Error.h"
#include "ValueAdditions.h"

namespace {

// A key that holds a null value counts as missing, so the geometry readers throw for it instead of
// reading a number out of null.
bool hasKey(const fnd::Dictionary& dictionary, const char* key) {
    auto it = dictionary.find(key);
    return it != dictionary.end() && !it->second.isNull();
}

// The caller must have tested the key with hasKey first; the kind of the value is not checked, so
// the result is whatever doubleValue makes of it.
double number(const fnd::Dictionary& dictionary, const char* key) {
    return dictionary.at(key).doubleValue();
}

// The geometry dictionary under the key, or nullptr when there is none.
const fnd::Dictionary* nested(const fnd::Dictionary& dictionary, const std::string& key) {
    auto it = dictionary.find(key);
    return it == dictionary.end() ? nullptr : it->second.getDictionary();
}

// The pointer leads into the dictionary itself and must not outlive the entry. Unlike hasKey, this
// reports a null value as present.
const fnd::Value* find(const fnd::Dictionary& dictionary, const std::string& key) {
    auto it = dictionary.find(key);
    return it == dictionary.end() ? nullptr : &it->second;
}

std::string shortest(double value) {
    // Fixed notation spells out every zero: the largest double has 309 digits before the point,
    // and the tiniest ones need over 320 places after it, so 400 characters hold any finite value
    // with its sign.
    char buffer[400];
    // Giving a format but no precision is what selects the shortest digits that read back exactly,
    // and to_chars ignores the locale, so the decimal mark is a point everywhere.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

} // namespace

fnd::Dictionary ex_dictionaryWithCGSize(const gfx::Size& size) {
    return {{"w", size.width}, {"h", size.height}};
}

fnd::Dictionary ex_dictionaryWithCGPoint(const gfx::Point& point) {
    return {{"x", point.x}, {"y", point.y}};
}

fnd::Dictionary ex_dictionaryWithCGRect(const gfx::Rect& rect) {
    return {{"x", rect.origin.x}, {"y", rect.origin.y}, {"w", rect.size.width}, {"h", rect.size.height}};
}

gfx::Size ex_CGSize(const fnd::Dictionary& dictionary) {
    if (!hasKey(dictionary, "w") || !hasKey(dictionary, "h")) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "self[@\"w\"] == nil || self[@\"h\"] == nil");
    }
    return {number(dictionary, "w"), number(dictionary, "h")};
}

gfx::Point ex_CGPoint(const fnd::Dictionary& dictionary) {
    if (!hasKey(dictionary, "x") || !hasKey(dictionary, "y")) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "self[@\"x\"] == nil || self[@\"y\"] == nil");
    }
    return {number(dictionary, "x"), number(dictionary, "y")};
}

gfx::Rect ex_CGRect(const fnd::Dictionary& dictionary) {
    if (!hasKey(dictionary, "x") || !hasKey(dictionary, "y") || !hasKey(dictionary, "w") || !hasKey(dictionary, "h")) {
        throw fnd::Exception(
            fnd::kInvalidArgumentException,
            "self[@\"x\"] == nil || self[@\"y\"] == nil || self[@\"w\"] == nil || self[@\"h\"] == nil");
    }
    return {number(dictionary, "x"), number(dictionary, "y"), number(dictionary, "w"), number(dictionary, "h")};
}

bool ex_boolForKey(const fnd::Dictionary& dictionary, const std::string& key) {
    const auto* value = find(dictionary, key);
    // The conversion is left to the value, so kinds other than numbers can read as true here;
    // ex_numberBoolForKey shuts those out with isNumber.
    return value && value->boolValue();
}

bool ex_numberBoolForKey(const fnd::Dictionary& dictionary, const std::string& key) {
    const auto* value = find(dictionary, key);
    return value && value->isNumber() && value->boolValue();
}

std::int64_t ex_integerForKey(const fnd::Dictionary& dictionary, const std::string& key) {
    const auto* value = find(dictionary, key);
    return value ? value->integerValue() : 0;
}

double ex_doubleForKey(const fnd::Dictionary& dictionary, const std::string& key) {
    const auto* value = find(dictionary, key);
    return value ? value->doubleValue() : 0.0;
}

gfx::Size ex_sizeForKey(const fnd::Dictionary& dictionary, const std::string& key) {
    const auto* geometry = nested(dictionary, key);
    // With {"a": {"w": 3}} the key "a" throws because "h" is missing, while {"a": 5} or no "a" at
    // all gives the zero size.
    return geometry ? ex_CGSize(*geometry) : gfx::Size{};
}

gfx::Point ex_pointForKey(const fnd::Dictionary& dictionary, const std::string& key) {
    const auto* geometry = nested(dictionary, key);
    return geometry ? ex_CGPoint(*geometry) : gfx::Point{};
}

gfx::Rect ex_rectForKey(const fnd::Dictionary& dictionary, const std::string& key) {
    const auto* geometry = nested(dictionary, key);
    return geometry ? ex_CGRect(*geometry) : gfx::Rect{};
}

gfx::Rect ex_rectFromStringForKey(const fnd::Dictionary& dictionary, const std::string& key) {
    const auto* value = find(dictionary, key);
    return value && value->isString() ? ex_rectFromString(value->stringValue()) : gfx::Rect{};
}

gfx::Rect ex_rectFromValueForKey(const fnd::Dictionary& dictionary, const std::string& key) {
    const auto* value = find(dictionary, key);
    // No kind test here: any value present, null included, is handed to ex_CGRectValue.
    return value ? ex_CGRectValue(*value) : gfx::Rect{};
}

std::set<std::string> ex_allKeysSet(const fnd::Dictionary& dictionary) {
    std::set<std::string> keys;
    for (const auto& [key, value] : dictionary) {
        keys.insert(key);
    }
    return keys;
}

fnd::Dictionary ex_dictionaryBySettingEntriesFromDictionary(const fnd::Dictionary& dictionary,
                                                            const fnd::Dictionary& other) {
    fnd::Dictionary result = dictionary;
    for (const auto& [key, value] : other) {
        // An entry of `other` that holds null is copied too, so it replaces the earlier value and
        // does not remove the key.
        result[key] = value;
    }
    return result;
}

void ex_setBool(fnd::Dictionary& dictionary, bool value, const std::string& key) {
    dictionary[key] = value;
}

void ex_setInteger(fnd::Dictionary& dictionary, std::int64_t value, const std::string& key) {
    dictionary[key] = value;
}

void ex_setDouble(fnd::Dictionary& dictionary, double value, const std::string& key) {
    dictionary[key] = value;
}

void ex_setSize(fnd::Dictionary& dictionary, const gfx::Size& size, const std::string& key) {
    dictionary[key] = ex_dictionaryWithCGSize(size);
}

void ex_setPoint(fnd::Dictionary& dictionary, const gfx::Point& point, const std::string& key) {
    dictionary[key] = ex_dictionaryWithCGPoint(point);
}

void ex_setRect(fnd::Dictionary& dictionary, const gfx::Rect& rect, const std::string& key) {
    dictionary[key] = ex_dictionaryWithCGRect(rect);
}

void ex_setRectAsString(fnd::Dictionary& dictionary, const gfx::Rect& rect, const std::string& key) {
    dictionary[key] = ex_stringFromRect(rect);
}

void ex_setRectAsValue(fnd::Dictionary& dictionary, const gfx::Rect& rect, const std::string& key) {
    dictionary[key] = ex_valueWithCGRect(rect);
}

std::string ex_stringFromRect(const gfx::Rect& rect) {
    return "{{" + shortest(rect.origin.x) + ", " + shortest(rect.origin.y) + "}, {" + shortest(rect.size.width) + ", " +
           shortest(rect.size.height) + "}}";
}

// Only the order of the numbers matters: "{{0, 1.5}, {10, -2}}" collects 0, 1.5, 10 and -2, giving
// origin (0, 1.5) and size (10, -2), and "0 1.5 10 -2" gives the same rectangle.
gfx::Rect ex_rectFromString(const std::string& text) {
    // The numbers in order of appearance; braces, commas and spaces only separate them.
    std::vector<double> numbers;
    const char* p = text.c_str();
    while (*p) {
        // strtod alone would also accept words such as "nan" or "inf"; testing the first character
        // sends those that start with a letter to the failure branch below.
        if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.') {
            char* end = nullptr;
            const double value = std::strtod(p, &end);
            // A lone "-" or "." starts like a number but strtod consumes nothing of it; without
            // this exit the loop would stay on the same character forever.
            if (end == p) {
                return {};
            }
            numbers.push_back(value);
            p = end;
        } else if (*p == '{' || *p == '}' || *p == ',' || *p == ' ' || *p == '\t' || *p == '\n') {
            ++p;
        } else {
            return {};
        }
    }
    // Exactly four numbers are required: "{{1, 2}, {3}}" collects three and gives the zero
    // rectangle, as five would.
    if (numbers.size() != 4) {
        return {};
    }
    return {numbers[0], numbers[1], numbers[2], numbers[3]};
}
