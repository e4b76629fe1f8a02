// Value: the mixed value of the foundation layer (null, boolean, integer, real, string, bytes, date,
// array, dictionary), the currency of property lists, JSON documents, user defaults, notification user
// info and note entries. A Value is a plain value type: copies are deep and independent.
// Thread safety: like any standard container; a Value shared between threads must not be mutated.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "Foundation/Date.h"

namespace fnd {

using Data = std::vector<std::uint8_t>;

class Value;
using Array = std::vector<Value>;
// Dictionaries keep their keys sorted, so serialised forms are deterministic.
using Dictionary = std::map<std::string, Value>;

class Value {
public:
    enum class Type { Null, Bool, Integer, Real, String, Data, Date, Array, Dictionary };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : storage_(b) {}
    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    Value(T i) : storage_(static_cast<std::int64_t>(i)) {}
    Value(double d) : storage_(d) {}
    Value(float f) : storage_(static_cast<double>(f)) {}
    Value(const char* s) : storage_(std::string(s)) {}
    Value(std::string s) : storage_(std::move(s)) {}
    Value(std::string_view s) : storage_(std::string(s)) {}
    Value(fnd::Data d) : storage_(std::move(d)) {}
    Value(fnd::Date d) : storage_(d) {}
    Value(fnd::Array a) : storage_(std::move(a)) {}
    Value(fnd::Dictionary d) : storage_(std::move(d)) {}

    Type type() const { return static_cast<Type>(storage_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isNumber() const { return isBool() || isInteger() || isReal(); }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }

    // Typed access: a pointer to the held value, or nullptr when the Value holds another type.
    const bool* getBool() const { return std::get_if<bool>(&storage_); }
    const std::int64_t* getInteger() const { return std::get_if<std::int64_t>(&storage_); }
    const double* getReal() const { return std::get_if<double>(&storage_); }
    const std::string* getString() const { return std::get_if<std::string>(&storage_); }
    const fnd::Data* getData() const { return std::get_if<fnd::Data>(&storage_); }
    const fnd::Date* getDate() const { return std::get_if<fnd::Date>(&storage_); }
    const fnd::Array* getArray() const { return std::get_if<fnd::Array>(&storage_); }
    const fnd::Dictionary* getDictionary() const { return std::get_if<fnd::Dictionary>(&storage_); }
    std::string* getString() { return std::get_if<std::string>(&storage_); }
    fnd::Data* getData() { return std::get_if<fnd::Data>(&storage_); }
    fnd::Array* getArray() { return std::get_if<fnd::Array>(&storage_); }
    fnd::Dictionary* getDictionary() { return std::get_if<fnd::Dictionary>(&storage_); }

    // Loose conversions in the manner of number and string objects: a number converts to the other number
    // kinds; a string is read as a number ("YES"/"true" count as true for boolValue); anything else gives 0.
    bool boolValue() const;
    std::int64_t integerValue() const;
    double doubleValue() const;
    // The string, or "" when the Value holds no string.
    const std::string& stringValue() const;

    // Dictionary lookup: the value under key, or a null Value when absent or when this is no dictionary.
    const Value& operator[](const std::string& key) const;
    // Mutable dictionary access; turns a null Value into an empty dictionary first.
    // REQUIRES: the Value is null or a dictionary.
    Value& operator[](const std::string& key);
    // Array element, or a null Value when out of range or when this is no array.
    const Value& at(std::size_t index) const;
    // Number of elements of an array or dictionary, bytes of data, characters of a string; 0 otherwise.
    std::size_t size() const;

    bool operator==(const Value& other) const = default;

    // A compact, human-readable description for logs and test failures (JSON-like).
    std::string description() const;

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, fnd::Data, fnd::Date, fnd::Array,
                 fnd::Dictionary>
        storage_;
};

// The shared null Value, for functions that return a reference to a missing element.
const Value& nullValue();

} // namespace fnd
