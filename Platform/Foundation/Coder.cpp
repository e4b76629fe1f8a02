/*
 * Holds the default behaviour that concrete coders build on. Operations a coder does not override
 * throw an invalid-argument exception, while the typed keyed readers all go through the virtual
 * decodeValueForKey and then check what they got. A value of the wrong kind ends in failDecoding,
 * which throws CoderReadFailure, so wrong use of a coder and a bad archive stay distinguishable.
 */
#include "Foundation/Coder.h"

#include <cmath>
#include <limits>

namespace fnd {

namespace {

// Being noreturn, this lets the bodies below that promise a value or a reference end without a
// return statement.
[[noreturn]] void unsupported(const char* operation) {
    throw Exception(kInvalidArgumentException, std::string(operation) + " is not supported by this coder");
}

// The number under a key, or nullopt when the key is missing; any other kind fails the unarchiving.
std::optional<Value> numberForKey(Coder& coder, const std::string& key) {
    const Value& value = coder.decodeValueForKey(key);
    // A stored null and a missing key look the same from here on; only containsValueForKey could
    // tell them apart.
    if (value.isNull()) {
        return std::nullopt;
    }
    if (!value.isNumber()) {
        coder.failDecoding("value for key \"" + key + "\" is not a number");
    }
    return value;
}

// The value of one kind under a key, or nullopt when the key is missing; any other kind fails the unarchiving.
template <typename T>
std::optional<T> valueOfKind(Coder& coder, const std::string& key, const T* (Value::*get)() const, const char* kind) {
    // The getter is passed as a member pointer and yields a null pointer when the value is of
    // another kind, so one body serves bytes, strings and dates.
    const Value& value = coder.decodeValueForKey(key);
    if (value.isNull()) {
        return std::nullopt;
    }
    const T* held = (value.*get)();
    if (!held) {
        coder.failDecoding("value for key \"" + key + "\" is not " + kind);
    }
    // Returns a copy, so the result does not depend on how long the coder keeps its value.
    return *held;
}

} // namespace

void Coder::encodeValue(const Value&, const std::string&) {
    unsupported("keyed encodeValue");
}
void Coder::encodeObject(const Coding*, const std::string&) {
    unsupported("keyed encodeObject");
}
Value Coder::valueForObject(const Coding&) {
    unsupported("valueForObject");
}
bool Coder::containsValueForKey(const std::string&) const {
    unsupported("containsValueForKey");
}
const Value& Coder::decodeValueForKey(const std::string&) {
    unsupported("decodeValueForKey");
}
void Coder::encodeValue(const Value&) {
    unsupported("sequential encodeValue");
}
void Coder::encodeObject(const Coding&) {
    unsupported("sequential encodeObject");
}
Value Coder::decodeValue() {
    unsupported("decodeValue");
}
CodingPtr Coder::objectFromValue(const Value&, const CodingClass*) {
    unsupported("objectFromValue");
}

void Coder::failDecoding(const std::string& reason) {
    throw CoderReadFailure(reason);
}

bool Coder::decodeBoolForKey(const std::string& key) {
    auto number = numberForKey(*this, key);
    return number && number->boolValue();
}

std::int32_t Coder::decodeInt32ForKey(const std::string& key) {
    // Reading through the 64-bit version applies its checks for kind and whole numbers first.
    std::int64_t wide = decodeInt64ForKey(key);
    // Without this test the cast would wrap silently: 2147483648 would come back as -2147483648.
    if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max()) {
        failDecoding("value for key \"" + key + "\" does not fit in 32 bits");
    }
    return static_cast<std::int32_t>(wide);
}

std::int64_t Coder::decodeInt64ForKey(const std::string& key) {
    auto number = numberForKey(*this, key);
    if (!number) {
        return 0;
    }
    // The condition is negated as a whole so that NaN, which fails every comparison, is rejected
    // too. Infinity passes the trunc test but fails the range test. 3.0 is accepted and 3.5 is
    // not. The upper bound is exclusive because 2^63 is one more than the largest 64-bit integer.
    if (const double* real = number->getReal()) {
        // A real must be a whole number within range; anything else is not what an integer was written as.
        if (!(std::trunc(*real) == *real && *real >= -0x1p63 && *real < 0x1p63)) {
            failDecoding("value for key \"" + key + "\" is not a 64-bit integer");
        }
    }
    return number->integerValue();
}

float Coder::decodeFloatForKey(const std::string& key) {
    return static_cast<float>(decodeDoubleForKey(key));
}

double Coder::decodeDoubleForKey(const std::string& key) {
    auto number = numberForKey(*this, key);
    return number ? number->doubleValue() : 0.0;
}

std::optional<Data> Coder::decodeBytesForKey(const std::string& key) {
    return valueOfKind<Data>(*this, key, &Value::getData, "a byte block");
}

std::optional<std::string> Coder::decodeStringForKey(const std::string& key) {
    return valueOfKind<std::string>(*this, key, &Value::getString, "a string");
}

std::optional<Date> Coder::decodeDateForKey(const std::string& key) {
    return valueOfKind<Date>(*this, key, &Value::getDate, "a date");
}

} // namespace fnd
