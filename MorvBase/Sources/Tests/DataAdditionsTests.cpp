/*
 * Pins down conversions on raw bytes: text encodings, MD5 digests, gzip, character set marks in
 * vCards, scrambling, and writing to a file that is then mapped. Reversible operations are run
 * both ways, and the others are compared with fixed expected output. Failure is reported as an
 * empty optional, which the tests keep apart from a valid but empty result; decompression also
 * fills in an fnd::Error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "DataAdditions.h"

namespace {

// Copies byte by byte, so a UTF-8 letter such as the u umlaut becomes two elements.
fnd::Data bytes(const std::string& text) {
    return fnd::Data(text.begin(), text.end());
}
std::string text(const fnd::Data& data) {
    return std::string(data.begin(), data.end());
}

} // namespace

TEST(DataAdditions, TextEncodingsOfBytes) {
    struct Case {
        fnd::Data data;
        std::string hex, base32, base64;
    };
    // Base32 is written without padding, base64 with it. For "f", 0x66 is 01100110: the five-bit
    // groups 01100 and 11000 (filled up with zeros) are 12 and 24, which gives "MY".
    const Case cases[] = {
        {bytes("abc"), "616263", "MFRGG", "YWJj"},       {bytes("f"), "66", "MY", "Zg=="},
        {bytes("fo"), "666f", "MZXQ", "Zm8="},           {bytes("fooba"), "666f6f6261", "MZXW6YTB", "Zm9vYmE="},
        {{0x00, 0xff, 0x10}, "00ff10", "AD7RA", "AP8Q"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ex_hexString(c.data), c.hex);
        EXPECT_EQ(ex_base32String(c.data), c.base32);
        EXPECT_EQ(ex_base64String(c.data), c.base64);
        EXPECT_EQ(ex_dataWithBase32String(c.base32), c.data) << c.base32;
    }
    EXPECT_EQ(ex_hexString({}), "");
    EXPECT_EQ(ex_base64String({}), "");
    // Empty input has an empty hex and base64 form but no base32 form, which matches the decoder
    // refusing empty text.
    EXPECT_FALSE(ex_base32String({}).has_value());
}

TEST(DataAdditions, Base32DecodingIsForgivingButRejectsForeignCharacters) {
    // Lower case is accepted and dashes are skipped, as is the white space in the next case.
    EXPECT_EQ(ex_dataWithBase32String("mfr-gg"), bytes("abc"));
    EXPECT_EQ(ex_dataWithBase32String(" MF\tR\r\nGG "), bytes("abc"));
    // Look-alike digits read as the letters they resemble.
    EXPECT_EQ(ex_dataWithBase32String("0"), ex_dataWithBase32String("O"));
    EXPECT_EQ(ex_dataWithBase32String("1I8A"), ex_dataWithBase32String("LIBA"));
    EXPECT_EQ(ex_dataWithBase32String("M"), fnd::Data{}); // five bits make no byte
    // Empty text is refused like a foreign character, and so is a padding sign in the middle.
    for (const char* invalid : {"", "9", "MFRGG9", "MF=RGG", "MFR\xc3\xa9GG"}) {
        EXPECT_FALSE(ex_dataWithBase32String(invalid).has_value()) << invalid;
    }
}

TEST(DataAdditions, DigestsOfKnownTexts) {
    EXPECT_EQ(ex_hexMD5(fnd::Data{}), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(ex_hexMD5(bytes("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(ex_MD5(bytes("abc")).size(), 16u);
    const std::string base32 = ex_base32MD5(bytes("abc"));
    // 16 bytes are 128 bits, and 128 / 5 rounds up to 26 characters. Decoding drops the 2 filler
    // bits again.
    EXPECT_EQ(base32.size(), 26u);
    EXPECT_EQ(ex_dataWithBase32String(base32), ex_MD5(bytes("abc")));
}

TEST(DataAdditions, GzipRoundTripAndFailures) {
    std::string original;
    for (int i = 0; i < 5000; ++i) {
        original += "line " + std::to_string(i) + "\n";
    }
    const auto compressed = ex_compressedData(bytes(original));
    ASSERT_TRUE(compressed.has_value());
    ASSERT_GE(compressed->size(), 2u);
    // 0x1f 0x8b is the signature at the start of a gzip stream.
    EXPECT_EQ((*compressed)[0], 0x1f);
    EXPECT_EQ((*compressed)[1], 0x8b);
    // Highly repetitive text inflates far past twice its compressed size: the output buffer must grow.
    fnd::Error error;
    EXPECT_EQ(ex_dataByUncompressingData(*compressed, &error), bytes(original));

    // Empty input gives no value, not a gzip stream of nothing.
    EXPECT_FALSE(ex_compressedData({}).has_value());

    struct Case {
        const char* name;
        fnd::Data data;
        std::int64_t code;
    };
    fnd::Data corrupt = *compressed;
    corrupt[3] = 0xff; // reserved header flags
    // The header is intact here, so the failure can only come from the missing end.
    const fnd::Data truncated(compressed->begin(), compressed->begin() + static_cast<long>(compressed->size() / 2));
    // Code -3 goes with bytes that are not a valid stream, -5 with input that ends too early.
    // Empty input counts as ending too early.
    const Case failures[] = {
        {"corrupt", corrupt, -3},
        {"not compressed", bytes("plain text, not compressed"), -3},
        {"truncated", truncated, -5},
        {"empty", {}, -5},
    };
    for (const Case& c : failures) {
        // A fresh error for each case, so that a code left by the one before cannot satisfy the
        // checks.
        fnd::Error failure;
        EXPECT_FALSE(ex_dataByUncompressingData(c.data, &failure).has_value()) << c.name;
        EXPECT_EQ(failure.domain, "GZip") << c.name;
        EXPECT_EQ(failure.code, c.code) << c.name;
    }
}

TEST(DataAdditions, UncompressingAcceptsTheZlibWrapperToo) {
    // "hello" deflated with the zlib wrapper.
    const fnd::Data zlibData = {0x78, 0x9c, 0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00, 0x06, 0x2c, 0x02, 0x15};
    // The data starts with 0x78 and not the gzip signature, so the wrapper has to be recognised
    // from the header. The error argument may be left out.
    EXPECT_EQ(ex_dataByUncompressingData(zlibData), bytes("hello"));
}

TEST(DataAdditions, VCardNamePropertiesAreMarkedUTF8) {
    // The NOTE line contains "TITLE:" inside its value. It must stay as it is, because only a
    // property name at the start of a line gets the mark.
    const std::string card = "BEGIN:VCARD\r\nN:M\xc3\xbcller;Anna\r\nFN:Anna M\xc3\xbcller\r\nORG:Acme\r\n"
                             "TITLE:Director\r\nNOTE:TITLE:kept\r\nEND:VCARD\r\n";
    const std::string fixed =
        "BEGIN:VCARD\r\nN;CHARSET=utf-8:M\xc3\xbcller;Anna\r\nFN;CHARSET=utf-8:Anna M\xc3\xbcller\r\n"
        "ORG;CHARSET=utf-8:Acme\r\nTITLE;CHARSET=utf-8:Director\r\nNOTE:TITLE:kept\r\nEND:VCARD\r\n";
    EXPECT_EQ(text(ex_vCardDataWithFullySpecifiedUTF8Encoding(bytes(card))), fixed);
    // Bare line feeds and a last line without an ending are handled as well.
    EXPECT_EQ(text(ex_vCardDataWithFullySpecifiedUTF8Encoding(bytes("N:a\nTITLE:b"))),
              "N;CHARSET=utf-8:a\nTITLE;CHARSET=utf-8:b");
    // 0xfc followed by a plain letter is not valid UTF-8, so the card comes back unchanged
    // although it starts with "N:".
    const fnd::Data latin1 = {'N', ':', 'M', 0xfc, 'l', 'l', 'e', 'r'};
    EXPECT_EQ(ex_vCardDataWithFullySpecifiedUTF8Encoding(latin1), latin1);
}

TEST(DataAdditions, ScrambleIsReversibleAndHidesTheBytes) {
    const fnd::Data original = bytes("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-secret");
    const fnd::Data scrambled = ex_scrambledData(original);
    EXPECT_NE(scrambled, original);
    // Inequality alone would also hold if only the run of a's had changed, so the readable tail is
    // looked for separately.
    EXPECT_EQ(text(scrambled).find("secret"), std::string::npos);
    EXPECT_EQ(ex_unscrambledData(scrambled), original);
    EXPECT_EQ(ex_scrambledData(fnd::Data{}), fnd::Data{});
}

TEST(DataAdditions, MappedDataIsWrittenToANewFileAndReadBack) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("mapped-data-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // Clears what an interrupted run with the same seed may have left, since the files are counted
    // below.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);

    const fnd::Data payload = bytes(std::string(10000, 'x') + "end");
    const auto first = ex_mappedDataByWritingToDirectoryAtPath(payload, folder.string());
    const auto second = ex_mappedDataByWritingToDirectoryAtPath(payload, folder.string());
    EXPECT_EQ(first, payload);
    EXPECT_EQ(second, payload);
    // Each call leaves its own file, named by a UUID.
    std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(folder), {});
    ASSERT_EQ(files.size(), 2u);
    // A UUID in text form has 32 hex digits and 4 dashes, so the name has no extension.
    EXPECT_EQ(files[0].filename().string().size(), 36u);

    // A missing directory is not created; the call gives no value.
    EXPECT_FALSE(ex_mappedDataByWritingToDirectoryAtPath(payload, (folder / "missing").string()).has_value());
    std::filesystem::remove_all(folder);
}
