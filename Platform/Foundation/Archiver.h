// Archivers: keyed and sequential coders (Coder.h) that turn an object graph into bytes and back.
//
// An archive is a binary property list: a dictionary naming the archiver kind and version, with the root object
// under "$root". An object is a dictionary holding its class name under "$class" and its state: in a keyed archive
// under the keys it wrote, in a sequential archive as the array "$items" in the order written. Byte blocks,
// numbers, strings, dates, arrays and dictionaries are stored as the property list's own kinds. The format is
// this program's own; nothing it keeps on disk depends on it staying the same.
//
// Archiving and unarchiving are single calls; the coder objects exist only during them and are handed to the
// objects' encodeWithCoder() and makers. Any thread (each call uses its own coder).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Coder.h"

namespace fnd {

class KeyedArchiver final : public Coder {
public:
    // The archive of `root`. nullopt and kPropertyListWriteInvalidError when a stored value has no
    // property-list form (a null, a date out of range). Exceptions thrown by encodeWithCoder() propagate.
    [[nodiscard]] static std::optional<Data> archivedDataWithRootObject(const Coding& root, Error* error = nullptr);

    bool allowsKeyedCoding() const override { return true; }
    using Coder::encodeObject;
    using Coder::encodeValue;
    // REQUIRES: the key does not start with "$".
    void encodeValue(const Value& value, const std::string& key) override;
    void encodeObject(const Coding* object, const std::string& key) override;
    Value valueForObject(const Coding& object) override;

private:
    KeyedArchiver() = default;
    // The state of each object being written, innermost last.
    std::vector<Dictionary> objects_;
};

class KeyedUnarchiver final : public Coder {
public:
    // The root object of a keyed archive, made only from the allowed classes. nullptr and kCoderReadCorruptError
    // when the bytes are no keyed archive (truncated, another format), name a class that is not allowed, or hold
    // state that the classes reject through failDecoding(). Exceptions thrown by the makers propagate.
    [[nodiscard]] static CodingPtr unarchivedObjectOfClasses(const std::vector<CodingClass>& classes, const Data& data,
                                                             Error* error = nullptr);
    // The same, when the root object must also be a T.
    template <typename T>
    [[nodiscard]] static std::shared_ptr<T> unarchivedObjectOfClass(const std::vector<CodingClass>& classes,
                                                                    const Data& data, Error* error = nullptr) {
        return rootOfClass<T>(unarchivedObjectOfClasses(classes, data, error), error);
    }

    bool allowsKeyedCoding() const override { return true; }
    bool containsValueForKey(const std::string& key) const override;
    const Value& decodeValueForKey(const std::string& key) override;
    CodingPtr objectFromValue(const Value& value, const CodingClass* alsoAllowed = nullptr) override;

    // The root of an archive must be a T: an error otherwise. Shared with the sequential unarchiver.
    template <typename T> static std::shared_ptr<T> rootOfClass(CodingPtr root, Error* error) {
        if (!root) {
            return nullptr;
        }
        auto typed = std::dynamic_pointer_cast<T>(root);
        if (!typed) {
            setError(error, Error::withDescription(kCocoaErrorDomain, kCoderReadCorruptError,
                                                   "The archive's root object of class " + root->classNameForCoder() +
                                                       " is not a " + T::kCodingClassName + "."));
        }
        return typed;
    }

private:
    explicit KeyedUnarchiver(const std::vector<CodingClass>& classes);
    std::map<std::string, CodingClass> classes_;
    // The state of each object being read, innermost last.
    std::vector<const Dictionary*> objects_;
};

// A coder without keys: values are read back in the order they were written. Types that need keys refuse it.
class SequentialArchiver final : public Coder {
public:
    [[nodiscard]] static std::optional<Data> archivedDataWithRootObject(const Coding& root, Error* error = nullptr);

    bool allowsKeyedCoding() const override { return false; }
    using Coder::encodeObject;
    using Coder::encodeValue;
    void encodeValue(const Value& value) override;
    void encodeObject(const Coding& object) override;

private:
    SequentialArchiver() = default;
    Value objectValue(const Coding& object);
    std::vector<Array> objects_;
};

class SequentialUnarchiver final : public Coder {
public:
    // As KeyedUnarchiver's, for sequential archives; reading past an object's last value fails the unarchiving.
    [[nodiscard]] static CodingPtr unarchivedObjectOfClasses(const std::vector<CodingClass>& classes, const Data& data,
                                                             Error* error = nullptr);
    template <typename T>
    [[nodiscard]] static std::shared_ptr<T> unarchivedObjectOfClass(const std::vector<CodingClass>& classes,
                                                                    const Data& data, Error* error = nullptr) {
        return KeyedUnarchiver::rootOfClass<T>(unarchivedObjectOfClasses(classes, data, error), error);
    }

    bool allowsKeyedCoding() const override { return false; }
    Value decodeValue() override;
    CodingPtr objectFromValue(const Value& value, const CodingClass* alsoAllowed = nullptr) override;

private:
    explicit SequentialUnarchiver(const std::vector<CodingClass>& classes);
    struct Cursor {
        const Array* items;
        std::size_t next;
    };
    std::map<std::string, CodingClass> classes_;
    std::vector<Cursor> objects_;
};

} // namespace fnd
