// Coder: the interface through which objects write themselves into an archive and are made again from one.
// An object that can be archived implements Coding: it names its class and writes its state into a coder. A
// coder is either keyed (each value under a name, in any order: KeyedArchiver.h) or sequential (values in the
// order written: SequentialArchiver.h); allowsKeyedCoding() tells which, and types that need names check it
// first. The base class gives every operation a body that throws an invalid-argument exception, so a coder
// answers only the operations of its kind and direction.
//
// Unarchiving makes only the classes its caller allows (CodingClass): an archive naming any other class, or
// holding a value of the wrong kind, fails with an error value (kCoderReadCorruptError), never with a made-up
// object. Objects are stored by value: an object referenced twice is written twice and read back as two objects,
// and cycles are not supported. A coder belongs to the one thread that archives or unarchives with it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "Foundation/Date.h"
#include "Foundation/Error.h"
#include "Foundation/Value.h"

namespace fnd {

class Coder;

// Codes of the Cocoa domain for archives that cannot be read.
inline constexpr std::int64_t kCoderReadCorruptError = 4864;
inline constexpr std::int64_t kCoderValueNotFoundError = 4865;

// An object that can be archived.
class Coding {
public:
    virtual ~Coding() = default;
    // The name stored with the object and looked up among the allowed classes when it is read back.
    virtual std::string classNameForCoder() const = 0;
    // Writes the object's state into the coder.
    virtual void encodeWithCoder(Coder& coder) const = 0;
};
using CodingPtr = std::shared_ptr<Coding>;

// A class that an unarchiver may make: its archived name and the function that makes an instance from a coder
// positioned on the object's state.
struct CodingClass {
    std::string name;
    std::function<CodingPtr(Coder&)> make;
};

// The CodingClass of T, which provides `static constexpr const char* kCodingClassName` and
// `static std::shared_ptr<T> makeWithCoder(Coder&)`.
template <typename T> CodingClass codingClassOf() {
    return CodingClass{T::kCodingClassName, [](Coder& coder) -> CodingPtr { return T::makeWithCoder(coder); }};
}

class Coder {
public:
    virtual ~Coder() = default;
    virtual bool allowsKeyedCoding() const = 0;

    // ---- Keyed writing (keyed archivers). Keys starting with "$" are reserved for the archive's own use.
    // Stores a plain value; it may hold values made by valueForObject(), so that arrays and dictionaries can
    // carry objects. A null Value cannot be archived (archiving then fails).
    virtual void encodeValue(const Value& value, const std::string& key);
    // Stores an object as a dictionary of its state with its class name; a null object stores nothing.
    virtual void encodeObject(const Coding* object, const std::string& key);
    void encodeObject(const CodingPtr& object, const std::string& key) { encodeObject(object.get(), key); }
    void encodeBool(bool value, const std::string& key) { encodeValue(Value(value), key); }
    void encodeInt32(std::int32_t value, const std::string& key) { encodeValue(Value(value), key); }
    void encodeInt64(std::int64_t value, const std::string& key) { encodeValue(Value(value), key); }
    void encodeFloat(float value, const std::string& key) { encodeValue(Value(value), key); }
    void encodeDouble(double value, const std::string& key) { encodeValue(Value(value), key); }
    void encodeBytes(const Data& bytes, const std::string& key) { encodeValue(Value(bytes), key); }
    void encodeString(const std::string& string, const std::string& key) { encodeValue(Value(string), key); }
    void encodeDate(Date date, const std::string& key) { encodeValue(Value(date), key); }
    // The archived form of an object, to be placed inside a value given to encodeValue().
    virtual Value valueForObject(const Coding& object);

    // ---- Keyed reading (keyed unarchivers). A missing key reads as 0, NO, nullopt or a null pointer; a key
    // holding a value of another kind fails the unarchiving (failDecoding).
    virtual bool containsValueForKey(const std::string& key) const;
    // The stored value as it is (null when missing); objects inside it are read with objectFromValue().
    virtual const Value& decodeValueForKey(const std::string& key);
    CodingPtr decodeObjectForKey(const std::string& key) { return objectFromValue(decodeValueForKey(key)); }
    bool decodeBoolForKey(const std::string& key);
    std::int32_t decodeInt32ForKey(const std::string& key);
    std::int64_t decodeInt64ForKey(const std::string& key);
    float decodeFloatForKey(const std::string& key);
    double decodeDoubleForKey(const std::string& key);
    std::optional<Data> decodeBytesForKey(const std::string& key);
    std::optional<std::string> decodeStringForKey(const std::string& key);
    std::optional<Date> decodeDateForKey(const std::string& key);
    // An object of class T (or of an allowed subclass) under the key; nullptr when missing, failDecoding when of
    // another class. Naming T allows it, in addition to the classes the caller of the unarchiver allowed.
    template <typename T> std::shared_ptr<T> decodeObjectOfClassForKey(const std::string& key) {
        return objectOfClassFromValue<T>(decodeValueForKey(key));
    }

    // ---- Sequential writing and reading (sequential coders).
    virtual void encodeValue(const Value& value);
    virtual void encodeObject(const Coding& object);
    // The next value; failDecoding when there is none.
    virtual Value decodeValue();
    CodingPtr decodeObject() { return objectFromValue(decodeValue()); }
    template <typename T> std::shared_ptr<T> decodeObjectOfClass() { return objectOfClassFromValue<T>(decodeValue()); }

    // ---- Both kinds, reading.
    // Makes an object from its archived form (valueForObject()) when its class is allowed, or is `alsoAllowed`;
    // a null value gives nullptr, anything else that is no object of such a class fails the unarchiving.
    virtual CodingPtr objectFromValue(const Value& value, const CodingClass* alsoAllowed = nullptr);
    template <typename T> std::shared_ptr<T> objectOfClassFromValue(const Value& value) {
        const CodingClass codingClass = codingClassOf<T>();
        return requireClass<T>(objectFromValue(value, &codingClass));
    }
    // Gives up reading: the unarchiving call returns no object and a kCoderReadCorruptError with this reason.
    // Types call it for state that is present but malformed.
    [[noreturn]] void failDecoding(const std::string& reason);

private:
    template <typename T> std::shared_ptr<T> requireClass(CodingPtr object) {
        if (!object) {
            return nullptr;
        }
        auto typed = std::dynamic_pointer_cast<T>(object);
        if (!typed) {
            failDecoding("an object of class " + object->classNameForCoder() + " is no " + T::kCodingClassName);
        }
        return typed;
    }
};

// What failDecoding() throws; unarchivers catch it and turn it into their error value. Types never catch it.
class CoderReadFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace fnd
