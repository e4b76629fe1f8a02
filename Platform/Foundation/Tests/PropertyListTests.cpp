/*
 * Checks that property lists survive writing and reading in XML and binary form, and that unusable
 * values and damaged data are reported as errors. A nested sample document feeds the round trips,
 * the cut and flipped inputs and the file tests. Binary input that the writer would not produce is
 * assembled by hand from encoded objects, and one test first proves that this builder yields
 * readable data. The file tests work in a temporary directory of their own.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "Foundation/PropertyList.h"

using fnd::Array;
using fnd::Data;
using fnd::Date;
using fnd::Dictionary;
using fnd::PropertyListFormat;
using fnd::Value;

namespace {

// A document with every kind of value, nested. Dates are whole seconds: XML keeps no fractions.
Value everyKind() {
    // Values are picked where a format could lose something: integers at both ends of the 64-bit
    // range, 0.1, which has no exact binary form, 1.0, which must not return as an integer, text
    // with characters that XML has to escape, and bytes that start and end with zero.
    Dictionary inner{
        {"yes", Value(true)},
        {"no", Value(false)},
        {"zero", Value(0)},
        {"negative", Value(-42)},
        {"above32bits", Value(std::int64_t{1} << 40)},
        {"min", Value(std::numeric_limits<std::int64_t>::min())},
        {"max", Value(std::numeric_limits<std::int64_t>::max())},
        {"real", Value(0.1)},
        {"wholeReal", Value(1.0)},
        {"negativeReal", Value(-2.5e-7)},
        {"text", Value("Zoë <&> \"quoted\" ✓")},
        {"empty", Value("")},
        {"bytes", Value(Data{0, 1, 2, 0xFF, 0})},
        {"noBytes", Value(Data{})},
        {"date", Value(Date{536457600})},
        {"beforeReference", Value(Date{-86400})},
        {"emptyArray", Value(Array{})},
        {"emptyDictionary", Value(Dictionary{})},
    };
    Array list{Value(1), Value("two"), Value(3.5), Value(Array{Value(Array{Value(false)})}), Value(inner)};
    return Value(Dictionary{{"inner", Value(inner)}, {"list", Value(list)}, {"ключ", Value("значение")}});
}

// The parameter is the format, so each test of this suite runs once for XML and once for binary.
class PropertyListRoundTrip : public testing::TestWithParam<PropertyListFormat> {};

TEST_P(PropertyListRoundTrip, EveryKindNestedComesBackEqualAndOfTheSameType) {
    const Value original = everyKind();
    fnd::Error error;
    auto data = fnd::dataFromPropertyList(original, GetParam(), &error);
    ASSERT_TRUE(data) << error.description();
    auto back = fnd::propertyListFromData(*data, &error);
    ASSERT_TRUE(back) << error.description();
    // Value equality compares kinds too: an integer 1 never equals a real 1.0 or true.
    EXPECT_EQ(*back, original) << back->description();
    EXPECT_TRUE((*back)["inner"]["wholeReal"].isReal());
    EXPECT_TRUE((*back)["inner"]["yes"].isBool());
}

TEST_P(PropertyListRoundTrip, TopLevelScalarsRoundTrip) {
    // The top of a document need not be an array or dictionary.
    for (const Value& v : {Value("alone"), Value(7), Value(true), Value(Data{9})}) {
        auto data = fnd::dataFromPropertyList(v, GetParam());
        ASSERT_TRUE(data);
        EXPECT_EQ(fnd::propertyListFromData(*data), v);
    }
}

// The last argument names the runs "XML" and "Binary" in the test output in place of an index.
INSTANTIATE_TEST_SUITE_P(Formats, PropertyListRoundTrip,
                         testing::Values(PropertyListFormat::XML, PropertyListFormat::Binary),
                         [](const auto& info) { return info.param == PropertyListFormat::XML ? "XML" : "Binary"; });

TEST(PropertyList, BinaryKeepsFractionsOfSecondsInDates) {
    for (double seconds : {7.5, -12.25, 123456.000001}) {
        auto data = fnd::dataFromPropertyList(Value(Date{seconds}), PropertyListFormat::Binary);
        ASSERT_TRUE(data);
        auto back = fnd::propertyListFromData(*data);
        ASSERT_TRUE(back && back->isDate());
        // A date cut to whole seconds would miss 7.5 by 0.5, far outside this tolerance.
        EXPECT_NEAR(back->getDate()->secondsSinceReferenceDate, seconds, 1e-6);
    }
}

TEST(PropertyList, XMLIsTextWithTheExpectedElements) {
    auto data =
        fnd::dataFromPropertyList(Value(Dictionary{{"n", Value(-5)}, {"b", Value(true)}}), PropertyListFormat::XML);
    ASSERT_TRUE(data);
    // Searching for single elements leaves the layout and the order of keys open.
    const std::string text(data->begin(), data->end());
    EXPECT_NE(text.find("<integer>-5</integer>"), std::string::npos) << text;
    EXPECT_NE(text.find("<true/>"), std::string::npos) << text;
}

TEST(PropertyList, ValuesWithoutPropertyListFormAreRefused) {
    struct Case {
        const char* name;
        Value value;
    };
    // The explicit length 3 keeps the NUL inside the strings; without it "a\0b" would end at "a"
    // and be valid. In the UTF-8 case, C3 announces a second byte between 80 and BF, but 28
    // follows. The dates lie about 95 years either side of the reference date.
    const Case cases[] = {
        {"null", Value()},
        {"null in array", Value(Array{Value(1), Value()})},
        {"null in dictionary", Value(Dictionary{{"k", Value()}})},
        {"NUL in string", Value(std::string("a\0b", 3))},
        {"NUL in key", Value(Dictionary{{std::string("k\0x", 3), Value(1)}})},
        {"invalid UTF-8", Value(std::string("\xC3\x28"))},
        {"date too late", Value(Date{3e9})},
        {"date too early", Value(Date{-3e9})},
    };
    for (const auto& c : cases) {
        for (auto format : {PropertyListFormat::XML, PropertyListFormat::Binary}) {
            // Fresh for each attempt, so an error from an earlier case cannot satisfy the checks.
            fnd::Error error;
            EXPECT_FALSE(fnd::dataFromPropertyList(c.value, format, &error)) << c.name;
            EXPECT_EQ(error.domain, fnd::kCocoaErrorDomain) << c.name;
            EXPECT_EQ(error.code, fnd::kPropertyListWriteInvalidError) << c.name;
        }
    }
}

// --- Damaged and hostile input ---

// A binary property list from encoded objects (4-byte references and offsets); object 0 is the top.
Data binaryPlist(const std::vector<Data>& objects) {
    // Layout: 8-byte header, objects, offset table, 32-byte trailer. For the objects arrayOf({1,
    // 1}) and {0x09}, the array starts at 8 and takes 9 bytes, the second object starts at 17, the
    // table at 18 and the trailer at 26, which makes 58 bytes in all.
    Data out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint32_t> offsets;
    for (const Data& object : objects) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        out.insert(out.end(), object.begin(), object.end());
    }
    const std::uint64_t table = out.size();
    // Writes big-endian, highest byte first: put(18, 4) appends 00 00 00 12 in hex.
    auto put = [&](std::uint64_t v, int bytes) {
        for (int k = bytes - 1; k >= 0; --k) {
            out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
        }
    };
    for (std::uint32_t offset : offsets) {
        put(offset, 4);
    }
    // Six zero bytes, two sizes and three 8-byte numbers make up the 32 bytes of the trailer.
    out.insert(out.end(), 6, 0);
    out.push_back(4); // offset size
    out.push_back(4); // reference size
    // The order is fixed: number of objects, index of the top object, position of the offset
    // table.
    put(objects.size(), 8);
    put(0, 8);
    put(table, 8);
    return out;
}

Data arrayOf(std::initializer_list<std::uint32_t> refs) {
    // The low four bits hold the count, so this works for at most 14 references; 15 there means
    // that a separate length follows. arrayOf({1, 1}) gives A2, then 00 00 00 01 twice. The 4-byte
    // width must match the reference size in the trailer.
    Data object{static_cast<std::uint8_t>(0xA0 | refs.size())};
    for (std::uint32_t ref : refs) {
        for (int k = 3; k >= 0; --k) {
            object.push_back(static_cast<std::uint8_t>(ref >> (8 * k)));
        }
    }
    return object;
}

// The data must be refused with exactly the read-corrupt error; what tells the cases apart in a
// failure message.
void expectCorrupt(const Data& data, const std::string& what) {
    fnd::Error error;
    EXPECT_FALSE(fnd::propertyListFromData(data, &error)) << what;
    EXPECT_EQ(error.domain, fnd::kCocoaErrorDomain) << what;
    EXPECT_EQ(error.code, fnd::kPropertyListReadCorruptError) << what;
}

TEST(PropertyList, HandBuiltBinaryIsReadable) {
    // Guards the builder used by the hostile cases below.
    auto value = fnd::propertyListFromData(binaryPlist({arrayOf({1, 1}), {0x09}}));
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, Value(Array{Value(true), Value(true)}));
}

TEST(PropertyList, DamagedInputIsAnErrorNeverACrash) {
    expectCorrupt({}, "empty");
    const std::string garbage = "this is no property list";
    expectCorrupt(Data(garbage.begin(), garbage.end()), "text");
    expectCorrupt(Data{'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2, 3}, "binary header only");

    for (auto format : {PropertyListFormat::Binary, PropertyListFormat::XML}) {
        auto whole = fnd::dataFromPropertyList(everyKind(), format);
        ASSERT_TRUE(whole);
        // Tries each proper prefix. The binary trailer stands at the end of the data, so any cut
        // damages it.
        for (std::size_t length = 1; length < whole->size(); ++length) {
            Data cut(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(length));
            // A cut XML document may still end in a complete element; it must not crash either way.
            auto value = fnd::propertyListFromData(cut);
            if (format == PropertyListFormat::Binary) {
                EXPECT_FALSE(value) << "binary cut at " << length;
            }
        }
        // Flipped bytes: any outcome but a crash.
        for (std::size_t i = 0; i < whole->size(); ++i) {
            Data flipped = *whole;
            // Inverts all eight bits of one byte per round. The result is ignored because some
            // flips still leave a readable list.
            flipped[i] ^= 0xFF;
            (void)fnd::propertyListFromData(flipped);
        }
    }
}

TEST(PropertyList, HostileStructuresAreRefused) {
    // A chain of arrays nested far deeper than any real document.
    std::vector<Data> chain;
    // Object i refers to object i + 1 and the last is an empty array, so the data is well formed
    // apart from its depth. A reader that recursed without a limit could exhaust the stack.
    const std::uint32_t depth = 100000;
    for (std::uint32_t i = 0; i < depth; ++i) {
        chain.push_back(arrayOf({i + 1}));
    }
    chain.push_back(arrayOf({}));
    expectCorrupt(binaryPlist(chain), "deep binary");

    // Following a reference back to an array still being read would never end, whether the loop
    // has one step or two.
    expectCorrupt(binaryPlist({arrayOf({0})}), "array that contains itself");
    expectCorrupt(binaryPlist({arrayOf({1}), arrayOf({0})}), "two arrays that contain each other");
    // The table has a single object, so index 7 points outside it.
    expectCorrupt(binaryPlist({arrayOf({7})}), "reference past the object table");

    // Each array refers to the next one twice: 2^60 nodes once expanded.
    std::vector<Data> doubling;
    // Just 61 objects and 60 levels, so neither size nor depth gives it away. As sharing is
    // allowed, the reader has to limit the expanded total.
    for (std::uint32_t i = 0; i < 60; ++i) {
        doubling.push_back(arrayOf({i + 1, i + 1}));
    }
    doubling.push_back({0x09});
    expectCorrupt(binaryPlist(doubling), "exponential sharing");

    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    // The tags are never closed: 200000 of them at 7 bytes each come to about 1.4 MB of pure
    // nesting.
    for (int i = 0; i < 200000; ++i) {
        xml += "<array>";
    }
    expectCorrupt(Data(xml.begin(), xml.end()), "deep XML");
}

// --- Files ---

class PropertyListFile : public testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place; dir_ is therefore
        // set after the call.
        char pattern[] = "/tmp/plist-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

TEST_F(PropertyListFile, WritesAtomicallyAndReadsBack) {
    const auto path = dir_ / "settings.plist";
    ASSERT_TRUE(fnd::writePropertyListFile(path, everyKind(), PropertyListFormat::Binary));
    // Replaces the binary file with an XML one. The read below is not told the format and must
    // recognise it from the content.
    ASSERT_TRUE(fnd::writePropertyListFile(path, Value(Dictionary{{"v", Value(2)}}), PropertyListFormat::XML));
    EXPECT_EQ(fnd::readPropertyListFile(path), Value(Dictionary{{"v", Value(2)}}));
    // Only the destination remains: no temporary files left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

TEST_F(PropertyListFile, FailuresKeepTheOldFileAndReportErrors) {
    const auto path = dir_ / "settings.plist";
    ASSERT_TRUE(fnd::writePropertyListFile(path, Value(Dictionary{{"v", Value(1)}}), PropertyListFormat::XML));
    fnd::Error error;
    // The null inside the array cannot be written. The call must fail without touching the file
    // already there, which the read below confirms.
    EXPECT_FALSE(fnd::writePropertyListFile(path, Value(Array{Value()}), PropertyListFormat::XML, &error));
    EXPECT_EQ(error.code, fnd::kPropertyListWriteInvalidError);
    EXPECT_EQ(fnd::readPropertyListFile(path), Value(Dictionary{{"v", Value(1)}}));

    // The parent directory does not exist, so the failure comes from the system and carries its
    // errno value in the POSIX domain.
    EXPECT_FALSE(fnd::writePropertyListFile(dir_ / "missing" / "x.plist", Value(1), PropertyListFormat::XML, &error));
    EXPECT_EQ(error.domain, fnd::kPOSIXErrorDomain);
    EXPECT_EQ(error.code, ENOENT);

    EXPECT_FALSE(fnd::readPropertyListFile(dir_ / "absent.plist", &error));
    EXPECT_EQ(error.domain, fnd::kPOSIXErrorDomain);
    EXPECT_EQ(error.code, ENOENT);

    // The temporary stream is closed at the end of this statement, so the text is on file before
    // it is read. The key has no value and the elements stay open.
    std::ofstream(dir_ / "bad.plist") << "<plist><dict><key>a</key>";
    EXPECT_FALSE(fnd::readPropertyListFile(dir_ / "bad.plist", &error));
    EXPECT_EQ(error.code, fnd::kPropertyListReadCorruptError);
    // A parse error from a file also names the path, which reading from memory could not supply.
    EXPECT_EQ(error.userInfo[fnd::kFilePathErrorKey], Value((dir_ / "bad.plist").string()));
}

} // namespace
