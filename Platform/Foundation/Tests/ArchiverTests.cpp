/*
 * Checks the keyed and the sequential archiver by round trips and by input they must refuse. Two
 * coding types write themselves by key, or by position when the coder takes no keys. A third
 * writes arbitrary keys and values under a chosen class name, which puts contents into a
 * well-formed archive that the real encoders would not produce. Decoding is given a list of
 * allowed classes; bad input must yield null and kCoderReadCorruptError, while misuse during
 * encoding throws.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Foundation/Archiver.h"
#include "Foundation/PropertyList.h"

using fnd::Array;
using fnd::Coder;
using fnd::CodingClass;
using fnd::Data;
using fnd::Date;
using fnd::Dictionary;
using fnd::Error;
using fnd::KeyedArchiver;
using fnd::KeyedUnarchiver;
using fnd::SequentialArchiver;
using fnd::SequentialUnarchiver;
using fnd::Value;

namespace {

// A leaf object: one number, written with or without keys.
struct Point : fnd::Coding {
    static constexpr const char* kCodingClassName = "Point";
    std::int64_t x = 0;
    explicit Point(std::int64_t x) : x(x) {}
    std::string classNameForCoder() const override { return kCodingClassName; }
    // The branch taken here must match the one in makeWithCoder(), since a value written without a
    // key can only be found again by its position.
    void encodeWithCoder(Coder& coder) const override {
        if (coder.allowsKeyedCoding()) {
            coder.encodeInt64(x, "x");
        } else {
            coder.encodeValue(Value(x));
        }
    }
    static std::shared_ptr<Point> makeWithCoder(Coder& coder) {
        return std::make_shared<Point>(coder.allowsKeyedCoding() ? coder.decodeInt64ForKey("x")
                                                                 : coder.decodeValue().integerValue());
    }
};

// An object holding every kind the archive stores, a nested object and an array of dictionaries of objects.
struct Shape : fnd::Coding {
    static constexpr const char* kCodingClassName = "Shape";
    bool closed = false;
    std::int32_t sides = 0;
    std::int64_t big = 0;
    double area = 0;
    float weight = 0;
    Data bytes;
    std::string name;
    Date created;
    std::shared_ptr<Point> centre;
    std::vector<std::pair<std::string, std::shared_ptr<Point>>> corners;

    std::string classNameForCoder() const override { return kCodingClassName; }
    // Without keys only the name and then the centre are written, so the other fields come back
    // with their defaults. That branch dereferences `centre`, so a shape encoded sequentially must
    // have one.
    void encodeWithCoder(Coder& coder) const override {
        if (!coder.allowsKeyedCoding()) {
            coder.encodeValue(Value(name));
            coder.encodeObject(*centre);
            return;
        }
        coder.encodeBool(closed, "closed");
        coder.encodeInt32(sides, "sides");
        coder.encodeInt64(big, "big");
        coder.encodeDouble(area, "area");
        coder.encodeFloat(weight, "weight");
        coder.encodeBytes(bytes, "bytes");
        coder.encodeString(name, "name");
        coder.encodeDate(created, "created");
        coder.encodeObject(centre, "centre");
        Array list;
        for (const auto& [label, point] : corners) {
            // valueForObject() turns the point into a value that can sit inside a dictionary,
            // where encodeObject() could not place it. objectOfClassFromValue() in makeWithCoder()
            // is its counterpart.
            list.push_back(Value(Dictionary{{"label", Value(label)}, {"point", coder.valueForObject(*point)}}));
        }
        coder.encodeValue(Value(list), "corners");
    }
    // Without keys the reads must follow the order of the writes, name first and then centre. With
    // keys the order does not matter, but each key and its type must match encodeWithCoder().
    static std::shared_ptr<Shape> makeWithCoder(Coder& coder) {
        auto shape = std::make_shared<Shape>();
        if (!coder.allowsKeyedCoding()) {
            shape->name = coder.decodeValue().stringValue();
            shape->centre = coder.decodeObjectOfClass<Point>();
            return shape;
        }
        shape->closed = coder.decodeBoolForKey("closed");
        shape->sides = coder.decodeInt32ForKey("sides");
        shape->big = coder.decodeInt64ForKey("big");
        shape->area = coder.decodeDoubleForKey("area");
        shape->weight = coder.decodeFloatForKey("weight");
        // These three decoders return an optional, so a key that is absent becomes empty bytes, an
        // empty string or a default date instead of an error.
        shape->bytes = coder.decodeBytesForKey("bytes").value_or(Data{});
        shape->name = coder.decodeStringForKey("name").value_or("");
        shape->created = coder.decodeDateForKey("created").value_or(Date{});
        shape->centre = coder.decodeObjectOfClassForKey<Point>("centre");
        const Value& list = coder.decodeValueForKey("corners");
        for (std::size_t i = 0; i < list.size(); ++i) {
            shape->corners.emplace_back(list.at(i)["label"].stringValue(),
                                        coder.objectOfClassFromValue<Point>(list.at(i)["point"]));
        }
        return shape;
    }
};

// Writes whatever it is given under one key, posing as a Shape: archives no encoder of ours would make.
struct Forged : fnd::Coding {
    // Naming Shape by default sends the decoder to Shape::makeWithCoder(), which then meets
    // whatever `values` holds.
    std::string className = Shape::kCodingClassName;
    Dictionary values;
    std::string classNameForCoder() const override { return className; }
    void encodeWithCoder(Coder& coder) const override {
        // Always uses keys, without asking allowsKeyedCoding(). With no values the loop makes no
        // call at all, so an empty one can be archived by either archiver.
        for (const auto& [key, value] : values) {
            coder.encodeValue(value, key);
        }
    }
};

std::vector<CodingClass> shapeClasses() {
    return {fnd::codingClassOf<Shape>(), fnd::codingClassOf<Point>()};
}

// The values sit at awkward places: the lowest 64-bit integer, a double with no exact binary form,
// a zero byte inside the data, a letter outside ASCII and a date with a fraction of a second.
Shape sampleShape() {
    Shape shape;
    shape.closed = true;
    shape.sides = -7;
    shape.big = std::numeric_limits<std::int64_t>::min();
    shape.area = 0.1;
    shape.weight = 2.5f;
    shape.bytes = Data{0, 0xFF, 1};
    shape.name = "Zoë";
    shape.created = Date{536457600.25};
    shape.centre = std::make_shared<Point>(3);
    shape.corners = {{"a", std::make_shared<Point>(1)}, {"b", std::make_shared<Point>(-2)}};
    return shape;
}

TEST(KeyedArchiver, EveryKindAndNestedObjectsRoundTrip) {
    Error error;
    auto data = KeyedArchiver::archivedDataWithRootObject(sampleShape(), &error);
    ASSERT_TRUE(data) << error.description();
    auto shape = KeyedUnarchiver::unarchivedObjectOfClass<Shape>(shapeClasses(), *data, &error);
    ASSERT_TRUE(shape) << error.description();
    EXPECT_TRUE(shape->closed);
    EXPECT_EQ(shape->sides, -7);
    EXPECT_EQ(shape->big, std::numeric_limits<std::int64_t>::min());
    // Compared exactly, not within a tolerance: the archive has to give back the very same double.
    EXPECT_EQ(shape->area, 0.1);
    EXPECT_EQ(shape->weight, 2.5f);
    EXPECT_EQ(shape->bytes, (Data{0, 0xFF, 1}));
    EXPECT_EQ(shape->name, "Zoë");
    EXPECT_EQ(shape->created, Date{536457600.25});
    // Asserted, not expected, because the next line dereferences the pointer.
    ASSERT_TRUE(shape->centre);
    EXPECT_EQ(shape->centre->x, 3);
    ASSERT_EQ(shape->corners.size(), 2u);
    EXPECT_EQ(shape->corners[1].first, "b");
    EXPECT_EQ(shape->corners[1].second->x, -2);
}

// Reading and writing differ here: an absent key is ordinary and leaves the field at its default,
// whereas writing a key the archive keeps for itself is a programming error and throws instead of
// filling an Error.
TEST(KeyedArchiver, MissingKeysReadAsNothingAndReservedKeysAreRefused) {
    Forged empty;
    auto data = KeyedArchiver::archivedDataWithRootObject(empty);
    ASSERT_TRUE(data);
    auto shape = KeyedUnarchiver::unarchivedObjectOfClass<Shape>(shapeClasses(), *data);
    ASSERT_TRUE(shape);
    EXPECT_FALSE(shape->closed);
    EXPECT_EQ(shape->sides, 0);
    EXPECT_EQ(shape->area, 0.0);
    EXPECT_TRUE(shape->bytes.empty());
    EXPECT_EQ(shape->centre, nullptr);

    Forged reserved;
    // "$class" is the key under which a nested object's dictionary names its class, so an encoder
    // allowed to write it could disguise one object as another.
    reserved.values["$class"] = Value("Point");
    try {
        (void)KeyedArchiver::archivedDataWithRootObject(reserved);
        FAIL() << "a reserved key was written";
    } catch (const fnd::Exception& exception) {
        EXPECT_EQ(exception.name(), fnd::kInvalidArgumentException);
    }
}

TEST(KeyedArchiver, OnlyAllowedClassesAreMade) {
    auto data = KeyedArchiver::archivedDataWithRootObject(sampleShape());
    ASSERT_TRUE(data);
    Error error;
    // The archive's root is a Shape but only Point is allowed, so nothing is made, and the message
    // has to name the class that was refused.
    EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClasses({fnd::codingClassOf<Point>()}, *data, &error), nullptr);
    EXPECT_EQ(error.code, fnd::kCoderReadCorruptError);
    EXPECT_NE(error.localizedDescription().find("Shape is not among the allowed classes"), std::string::npos)
        << error.localizedDescription();

    // The nested points are made because Shape names their class when it reads them.
    EXPECT_TRUE(KeyedUnarchiver::unarchivedObjectOfClasses({fnd::codingClassOf<Shape>()}, *data));

    // A root of another class than the one asked for.
    auto point = KeyedArchiver::archivedDataWithRootObject(Point(4));
    // Cleared so that the code checked next can only come from the following call.
    error = {};
    EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClass<Shape>(shapeClasses(), *point, &error), nullptr);
    EXPECT_EQ(error.code, fnd::kCoderReadCorruptError);

    // A nested object posing as a point.
    Forged forged;
    // Shape is on the allowed list, so the list alone would let this through. It is refused
    // because Shape::makeWithCoder() asks for a Point under "centre".
    forged.values["centre"] = Value(Dictionary{{"$class", Value("Shape")}});
    auto posing = KeyedArchiver::archivedDataWithRootObject(forged);
    error = {};
    EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClasses(shapeClasses(), *posing, &error), nullptr);
    EXPECT_EQ(error.code, fnd::kCoderReadCorruptError);
}

TEST(KeyedArchiver, ValuesOfTheWrongKindFailWithAnError) {
    // One wrong value for each decoder tried. 1 << 40 is an integer but does not fit the 32 bits
    // of "sides", and a bare number is not accepted as a date. The three entries for "centre" are
    // a value that is no dictionary, a dictionary that names no class, and one that names a class
    // not allowed.
    const std::vector<std::pair<std::string, Value>> cases = {
        {"closed", Value("yes")},
        {"sides", Value(std::int64_t{1} << 40)},
        {"big", Value(1.5)},
        {"area", Value(Data{1})},
        {"bytes", Value(3)},
        {"name", Value(Array{})},
        {"created", Value(7.0)},
        {"centre", Value(5)},
        {"centre", Value(Dictionary{{"x", Value(1)}})},
        {"centre", Value(Dictionary{{"$class", Value("Unknown")}})},
    };
    // Each archive holds a single key. The missing ones read as defaults, as the test above shows,
    // so a failure can only come from the value under trial.
    for (const auto& [key, value] : cases) {
        Forged forged;
        forged.values[key] = value;
        auto data = KeyedArchiver::archivedDataWithRootObject(forged);
        ASSERT_TRUE(data) << key;
        Error error;
        EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClasses(shapeClasses(), *data, &error), nullptr)
            << key << " = " << value.description();
        EXPECT_EQ(error.domain, fnd::kCocoaErrorDomain);
        EXPECT_EQ(error.code, fnd::kCoderReadCorruptError) << key;
    }
}

TEST(KeyedArchiver, DamagedOrForeignBytesFailWithAnError) {
    auto good = KeyedArchiver::archivedDataWithRootObject(sampleShape());
    ASSERT_TRUE(good);
    std::vector<Data> bad;
    // Cuts a good archive to nothing, to one byte, to half, and to all but its last byte, so that
    // even the smallest loss has to be noticed.
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, good->size() / 2, good->size() - 1}) {
        bad.emplace_back(good->begin(), good->begin() + static_cast<std::ptrdiff_t>(length));
    }
    bad.push_back(Data{'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'});
    // Property lists that are no keyed archive: a plain dictionary, an array, an archive without a root, and a
    // sequential archive.
    for (const Value& plist : {Value(Dictionary{{"x", Value(1)}}), Value(Array{Value(1)}),
                               Value(Dictionary{{"$archiver", Value("fnd.KeyedArchiver")}, {"$version", Value(1)}})}) {
        bad.push_back(*fnd::dataFromPropertyList(plist, fnd::PropertyListFormat::Binary));
    }
    // Also written by an archiver of this library, but by the other one, so the keyed reader has
    // to tell the two formats apart.
    bad.push_back(*SequentialArchiver::archivedDataWithRootObject(Point(1)));
    // The index printed on a failure tells the input: 0 to 3 are the cut archives, 4 the plain
    // text, 5 to 7 the property lists and 8 the sequential archive.
    for (std::size_t i = 0; i < bad.size(); ++i) {
        Error error;
        EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClasses(shapeClasses(), bad[i], &error), nullptr) << i;
        EXPECT_EQ(error.code, fnd::kCoderReadCorruptError) << i;
    }
}

// Only the name and the centre are compared, those being all that Shape writes when the coder
// takes no keys.
TEST(SequentialArchiver, RoundTripsInOrderAndAnswersNoKeyedOperation) {
    Shape shape = sampleShape();
    auto data = SequentialArchiver::archivedDataWithRootObject(shape);
    ASSERT_TRUE(data);
    auto back = SequentialUnarchiver::unarchivedObjectOfClass<Shape>(shapeClasses(), *data);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "Zoë");
    ASSERT_TRUE(back->centre);
    EXPECT_EQ(back->centre->x, 3);

    // An object that reads more than it wrote.
    auto empty = SequentialArchiver::archivedDataWithRootObject(Forged{});
    Error error;
    // The archive names Shape but holds no values, so the first decodeValue() finds nothing. The
    // same empty object decodes well with keys, where absence is allowed.
    EXPECT_EQ(SequentialUnarchiver::unarchivedObjectOfClasses(shapeClasses(), *empty, &error), nullptr);
    EXPECT_EQ(error.code, fnd::kCoderReadCorruptError);

    // A type that writes with keys into a sequential coder is told so.
    Forged keyed;
    keyed.values["x"] = Value(1);
    // One value is enough to make Forged call the keyed encodeValue(), which a sequential coder
    // answers with an exception and not with a null result.
    EXPECT_THROW((void)SequentialArchiver::archivedDataWithRootObject(keyed), fnd::Exception);
}

} // namespace
