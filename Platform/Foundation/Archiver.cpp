#include "Foundation/Archiver.h"

#include "Foundation/PropertyList.h"

namespace fnd {

namespace {

constexpr const char* kArchiverKey = "$archiver";
constexpr const char* kVersionKey = "$version";
constexpr const char* kRootKey = "$root";
constexpr const char* kClassKey = "$class";
constexpr const char* kItemsKey = "$items";
constexpr const char* kKeyedKind = "fnd.KeyedArchiver";
constexpr const char* kSequentialKind = "fnd.SequentialArchiver";
constexpr std::int64_t kVersion = 1;

Error readError(const std::string& reason) {
    return Error::withDescription(kCocoaErrorDomain, kCoderReadCorruptError,
                                  "The archive could not be read: " + reason + ".");
}

std::optional<Data> writeArchive(const char* kind, Value root, Error* error) {
    Dictionary archive{{kArchiverKey, Value(kind)}, {kVersionKey, Value(kVersion)}, {kRootKey, std::move(root)}};
    return dataFromPropertyList(Value(std::move(archive)), PropertyListFormat::Binary, error);
}

std::map<std::string, CodingClass> classesByName(const std::vector<CodingClass>& classes) {
    std::map<std::string, CodingClass> byName;
    for (const CodingClass& codingClass : classes) {
        byName[codingClass.name] = codingClass;
    }
    return byName;
}

// The allowed class of an archived object; anything that is not an object of an allowed class fails the reading.
const CodingClass& allowedClassOf(const std::map<std::string, CodingClass>& classes, const CodingClass* alsoAllowed,
                                  const Value& value, Coder& coder) {
    const std::string* name = value[kClassKey].getString();
    if (!value.isDictionary() || !name) {
        coder.failDecoding("an object is expected where the archive holds another value");
    }
    if (alsoAllowed && alsoAllowed->name == *name && alsoAllowed->make) {
        return *alsoAllowed;
    }
    auto found = classes.find(*name);
    if (found == classes.end() || !found->second.make) {
        coder.failDecoding("class " + *name + " is not among the allowed classes");
    }
    return found->second;
}

// Takes the innermost object off a coder's stack when the object's coding ends, also by an exception.
template <typename Entry> struct PopOnExit {
    std::vector<Entry>& stack;
    ~PopOnExit() { stack.pop_back(); }
};

// Makes an object of `codingClass` while `state` is the innermost entry of `stack`.
template <typename Entry>
CodingPtr makeObject(const CodingClass& codingClass, std::vector<Entry>& stack, Entry state, Coder& coder) {
    stack.push_back(state);
    PopOnExit<Entry> pop{stack};
    CodingPtr object = codingClass.make(coder);
    if (!object) {
        coder.failDecoding("an object of class " + codingClass.name + " could not be made from its state");
    }
    return object;
}

// Reads the archive's root object with `reader`, turning a reading failure into the error value.
template <typename Reader> CodingPtr readArchive(const char* kind, Reader& reader, const Data& data, Error* error) {
    Error underlying;
    std::optional<Value> plist = propertyListFromData(data, &underlying);
    if (!plist) {
        setError(error, readError(underlying.localizedDescription()));
        return nullptr;
    }
    const Value& archive = *plist;
    const std::string* archiveKind = archive[kArchiverKey].getString();
    if (!archiveKind || *archiveKind != kind || archive[kVersionKey] != Value(kVersion)) {
        setError(error, readError(std::string("it is no archive of ") + kind));
        return nullptr;
    }
    try {
        const Value& root = archive[kRootKey];
        if (root.isNull()) {
            reader.failDecoding("it has no root object");
        }
        return reader.objectFromValue(root);
    } catch (const CoderReadFailure& failure) {
        setError(error, readError(failure.what()));
        return nullptr;
    }
}

} // namespace

// ---- KeyedArchiver

std::optional<Data> KeyedArchiver::archivedDataWithRootObject(const Coding& root, Error* error) {
    KeyedArchiver archiver;
    return writeArchive(kKeyedKind, archiver.valueForObject(root), error);
}

void KeyedArchiver::encodeValue(const Value& value, const std::string& key) {
    FND_RAISE_IF(objects_.empty());
    if (key.starts_with("$")) {
        throw Exception(kInvalidArgumentException, "key \"" + key + "\" is reserved");
    }
    objects_.back()[key] = value;
}

void KeyedArchiver::encodeObject(const Coding* object, const std::string& key) {
    if (object) {
        encodeValue(valueForObject(*object), key);
    }
}

Value KeyedArchiver::valueForObject(const Coding& object) {
    objects_.push_back(Dictionary{{kClassKey, Value(object.classNameForCoder())}});
    PopOnExit<Dictionary> pop{objects_};
    object.encodeWithCoder(*this);
    return Value(std::move(objects_.back()));
}

// ---- KeyedUnarchiver

KeyedUnarchiver::KeyedUnarchiver(const std::vector<CodingClass>& classes) : classes_(classesByName(classes)) {}

CodingPtr KeyedUnarchiver::unarchivedObjectOfClasses(const std::vector<CodingClass>& classes, const Data& data,
                                                     Error* error) {
    KeyedUnarchiver reader(classes);
    return readArchive(kKeyedKind, reader, data, error);
}

bool KeyedUnarchiver::containsValueForKey(const std::string& key) const {
    FND_RAISE_IF(objects_.empty());
    return !key.starts_with("$") && objects_.back()->contains(key);
}

const Value& KeyedUnarchiver::decodeValueForKey(const std::string& key) {
    FND_RAISE_IF(objects_.empty());
    if (key.starts_with("$")) {
        return nullValue();
    }
    auto found = objects_.back()->find(key);
    return found == objects_.back()->end() ? nullValue() : found->second;
}

CodingPtr KeyedUnarchiver::objectFromValue(const Value& value, const CodingClass* alsoAllowed) {
    if (value.isNull()) {
        return nullptr;
    }
    const CodingClass& codingClass = allowedClassOf(classes_, alsoAllowed, value, *this);
    return makeObject(codingClass, objects_, value.getDictionary(), *this);
}

// ---- SequentialArchiver

std::optional<Data> SequentialArchiver::archivedDataWithRootObject(const Coding& root, Error* error) {
    SequentialArchiver archiver;
    return writeArchive(kSequentialKind, archiver.objectValue(root), error);
}

void SequentialArchiver::encodeValue(const Value& value) {
    FND_RAISE_IF(objects_.empty());
    objects_.back().push_back(value);
}

void SequentialArchiver::encodeObject(const Coding& object) {
    encodeValue(objectValue(object));
}

Value SequentialArchiver::objectValue(const Coding& object) {
    objects_.emplace_back();
    PopOnExit<Array> pop{objects_};
    object.encodeWithCoder(*this);
    return Value(Dictionary{{kClassKey, Value(object.classNameForCoder())}, {kItemsKey, Value(objects_.back())}});
}

// ---- SequentialUnarchiver

SequentialUnarchiver::SequentialUnarchiver(const std::vector<CodingClass>& classes)
    : classes_(classesByName(classes)) {}

CodingPtr SequentialUnarchiver::unarchivedObjectOfClasses(const std::vector<CodingClass>& classes, const Data& data,
                                                          Error* error) {
    SequentialUnarchiver reader(classes);
    return readArchive(kSequentialKind, reader, data, error);
}

Value SequentialUnarchiver::decodeValue() {
    FND_RAISE_IF(objects_.empty());
    Cursor& cursor = objects_.back();
    if (cursor.next >= cursor.items->size()) {
        failDecoding("an object's state ends before all its values were read");
    }
    return (*cursor.items)[cursor.next++];
}

CodingPtr SequentialUnarchiver::objectFromValue(const Value& value, const CodingClass* alsoAllowed) {
    if (value.isNull()) {
        return nullptr;
    }
    const CodingClass& codingClass = allowedClassOf(classes_, alsoAllowed, value, *this);
    const Array* items = value[kItemsKey].getArray();
    if (!items) {
        failDecoding("an object of class " + codingClass.name + " has no state");
    }
    return makeObject(codingClass, objects_, Cursor{items, 0}, *this);
}

} // namespace fnd
