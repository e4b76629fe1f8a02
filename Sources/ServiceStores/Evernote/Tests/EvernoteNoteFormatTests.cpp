/*
 * Checks the functions that turn notes into service content and back, on notes built in memory
 * plus one temporary file. The body tests write an annotation as ENML, parse it again and compare
 * the text, then feed in content that has to be refused. The others cover the two values that tell
 * versions apart, the seal and the store hash, as well as choosing resources and splitting the
 * meta text over application data entries. Expected strings are spelled out in full, so a change
 * of the written format shows up here first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "DataAdditions.h"
#include "Foundation/HTMLEntities.h"
#include "NoteStore/VDNoteStore.h"
#include "ServiceStores/Evernote/EvernoteNoteFormat.h"
#include "StringAdditions.h"
#include "VDNoteFormats.h"

using namespace vd_evernote;

namespace {

// Times are in milliseconds: 1500000000000 is 1500000000 s of Unix time. The two differ so that a
// test can tell which one a field was taken from.
edam::Note noteWithContent(const std::string& content) {
    edam::Note note;
    note.__set_content(content);
    note.__set_updated(1500000000000);
    note.__set_created(1400000000000);
    return note;
}

// What a note written with this annotation reads back as.
std::string roundTrip(const std::optional<std::string>& annotation) {
    // The body writer is given text that is already entity-encoded, so encoding happens here.
    // "&amp;" becomes "&amp;amp;" in the body, and the parser's single decoding restores "&amp;".
    // A missing annotation stays missing.
    std::optional<std::string> encoded =
        annotation ? std::optional(fnd::encodeHTMLEntities(*annotation)) : std::nullopt;
    auto entry = noteEntryFromEDAMNote(noteWithContent(noteENMLForAnnotation(encoded, "aa", "bb")));
    return entry["annotation"].stringValue();
}

TEST(EvernoteNoteBody, WritesOneDivPerLineThenTheTwoMediaAndReadsTheAnnotationBack) {
    // The middle line holds only spaces and is written as an empty line, a div around a break.
    // This text goes in unencoded, as it has no character that encoding would change.
    std::string body = noteENMLForAnnotation(std::string("one\n   \nthree"), "0a1b", "2c3d");
    EXPECT_EQ(body, R"(<?xml version="1.0" encoding="UTF-8"?>)"
                    R"(<!DOCTYPE en-note SYSTEM "http://xml.evernote.com/pub/enml2.dtd">)"
                    "<en-note><div>one</div><div><br/></div><div>three</div><br/>"
                    R"(<en-media type="image/png" hash="0a1b"/><br/>)"
                    R"(<en-media type="application/octet-stream" hash="2c3d"/></en-note>)");
    // No annotation: no div, the first break right after the root's opening tag; an empty one: one empty line.
    EXPECT_NE(noteENMLForAnnotation(std::nullopt, "a", "b").find("<en-note><br/><en-media"), std::string::npos);
    EXPECT_NE(noteENMLForAnnotation(std::string(""), "a", "b").find("<en-note><div><br/></div><br/>"),
              std::string::npos);
    EXPECT_EQ(noteENMLForAnnotation(std::nullopt, std::nullopt, std::nullopt).find("en-media"), std::string::npos);

    // A missing, an empty and a blank annotation all read back as "", so that difference is lost
    // on the service. Spaces around other text, tabs and a final line break survive.
    struct Case {
        std::optional<std::string> annotation;
        std::string readBack;
    } cases[] = {
        {std::nullopt, ""},
        {"", ""},
        {"one\n\nthree", "one\n\nthree"},
        {"   ", ""},
        {"Tom & Jerry", "Tom & Jerry"},
        {"&amp;", "&amp;"}, // typed literally: read back as typed, not decoded again
        {"&lt;b&gt; <b>", "&lt;b&gt; <b>"},
        {"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80 it's \"q\"",
         "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80 it's \"q\""},
        {"  indented\ttab  ", "  indented\ttab  "},
        {"last line\n", "last line\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(roundTrip(c.annotation), c.readBack) << c.annotation.value_or("(nil)");
    }
}

TEST(EvernoteNoteBody, ParserFindsTheMediaHashesAndDecodesHTMLEntitiesOnce) {
    VDENMLParser parser;
    // The tag in capitals must be read like a lower-case one, and text outside the divs (the
    // comment and the CDATA) must add nothing.
    ASSERT_TRUE(parser.parseNote(noteWithContent(
        "<en-note><DIV>a&nbsp;b &amp;nbsp;</DIV><en-media type=\"image/png\" hash=\"11\"/>"
        "<en-media type=\"application/octet-stream\" hash=\"22\"/><en-media type=\"image/png\" hash=\"33\"/>"
        "<en-media type=\"\" hash=\"44\"/><div>after</div><!-- c --><![CDATA[x]]></en-note>")));
    // The literal is split after \xA0 because the following "b" is a hex digit and would be read
    // as part of the escape. "&nbsp;" gives the no-break space, while "&amp;nbsp;" gives the
    // literal text "&nbsp;".
    EXPECT_EQ(parser.parsedText(), "a\xC2\xA0"
                                   "b &nbsp;\nafter");
    // The first image wins: "33" has the same type but comes later, and "44" has an empty type.
    EXPECT_EQ(parser.parsedImageHash(), "11");
    EXPECT_EQ(parser.parsedThumbnailHash(), "22");
    EXPECT_FALSE(parser.parseNote(edam::Note())); // no content
}

TEST(EvernoteNoteBody, ContentThatCannotBeTrustedReadsAsAFormatError) {
    auto secret =
        std::filesystem::temp_directory_path() / ("evernote-format-secret-" + std::to_string(::getpid()) + ".txt");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // any content refers to it. An expanded entity would then yield "SECRET" rather than the error
    // text.
    std::ofstream(secret) << "SECRET";
    std::string deep;
    for (int i = 0; i < 10000; ++i) {
        deep += "<div>";
    }
    for (int i = 0; i < 10000; ++i) {
        deep += "</div>";
    }
    // The nested entities would expand to just 1920 characters (10 × 8 × 8 × 3), so that case does
    // not depend on the size limit. The last case exceeds the limit by the 30 bytes of its tags.
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"external file entity",
         "<!DOCTYPE en-note [<!ENTITY x SYSTEM \"file://" + secret.string() + "\">]><en-note><div>&x;</div></en-note>"},
        {"external http entity",
         R"(<!DOCTYPE en-note [<!ENTITY x SYSTEM "http://127.0.0.1:9/x">]><en-note><div>&x;</div></en-note>)"},
        {"entity bomb", R"(<!DOCTYPE en-note [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;">)"
                        R"(<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;">]><en-note><div>&c;&c;&c;</div></en-note>)"},
        {"unbalanced divs", "<en-note><div><div>a</div></en-note>"},
        {"10,000-deep divs", "<en-note>" + deep + "</en-note>"},
        {"invalid UTF-8", "<en-note><div>\xFF\xFE</div></en-note>"},
        {"over 5 MB", "<en-note><div>" + std::string(kMaxContentBytes, 'x') + "</div></en-note>"},
    };
    for (const auto& c : cases) {
        auto entry = noteEntryFromEDAMNote(noteWithContent(c.content));
        // The whole annotation must equal the error text, so a partly read body fails too.
        EXPECT_EQ(entry["annotation"].stringValue(), kFormatErrorAnnotation) << c.name;
    }
    std::filesystem::remove(secret);
}

TEST(EvernoteNoteBody, NoteEntryTakesItsTimesAndTagsFromTheServiceNote) {
    edam::Note note = noteWithContent(noteENMLForAnnotation(std::string("x"), "a", "b"));
    // Given out of order on purpose: the entry has to list them sorted.
    note.__set_tagNames({"b", "a"});
    auto entry = noteEntryFromEDAMNote(note);
    std::int64_t t = vd_formats::timestampFromDate(fnd::Date::fromUnixTime(1500000000.0));
    // Each timestamp key takes the updated time; the created time goes into creationDate alone.
    for (const auto& key : vd_formats::timestampKeys()) {
        EXPECT_EQ(entry[key].integerValue(), t) << key;
    }
    EXPECT_EQ(entry["tags"], fnd::Value(fnd::Array{"a", "b"}));
    EXPECT_DOUBLE_EQ(entry["creationDate"].getDate()->unixTime(), 1400000000.0);
    EXPECT_EQ(timestampFromEDAMTimestamp(1500000000000), t);
}

TEST(EvernoteSeal, DependsOnPicturesCollapsedAnnotationAndSortedTagsOnly) {
    std::string imageHash, thumbHash;
    // The hash comes back through the last argument, which may be null when the caller doesn't
    // need it.
    auto image = resourceFromData(fnd::Data{'p', 'n', 'g'}, kImageMime, &imageHash);
    auto thumb = resourceFromData(fnd::Data{'j', 'p', 'g'}, kThumbnailMime, &thumbHash);
    EXPECT_EQ(imageHash, ex_hexMD5(fnd::Data{'p', 'n', 'g'}));
    EXPECT_EQ(image.data.size, 3);
    EXPECT_FALSE(image.__isset.attributes);
    EXPECT_EQ(thumb.attributes.fileName, kThumbnailFileName);
    EXPECT_EQ(hexHashOfResource(&thumb), thumbHash);

    std::vector<std::string> tags{"a", "b"};
    // The seal is the MD5 of image hash, thumbnail hash, annotation and tags joined by spaces,
    // with the tags themselves joined by "-".
    std::string seal = makeSeal(&image, &thumb, std::string("hello world"), tags);
    EXPECT_EQ(seal, ex_hexMD5(imageHash + " " + thumbHash + " hello world a-b"));
    // Runs of white space shrink to one space and the ends are trimmed, so this is "hello world"
    // again and a reflowed body keeps its seal.
    EXPECT_EQ(makeSeal(&image, &thumb, std::string("  hello \n\t world\n"), tags), seal);
    EXPECT_NE(makeSeal(&image, &thumb, std::string("hello world!"), tags), seal);
    EXPECT_NE(makeSeal(&thumb, &image, std::string("hello world"), tags), seal);
    EXPECT_EQ(makeSeal(&image, &thumb, std::nullopt, std::nullopt),
              makeSeal(&image, &thumb, std::string(""), std::vector<std::string>{}));
    // A missing picture counts as "(null)". The two trailing spaces are the separators before the
    // empty annotation and the empty tags.
    EXPECT_EQ(makeSeal(nullptr, nullptr, std::nullopt, std::nullopt), ex_hexMD5(std::string("(null) (null)  ")));
}

TEST(EvernoteStoreHash, IsUpdatedPlusUpdateSequenceNumber) {
    edam::Note note;
    note.__set_updated(1500000000000);
    note.__set_updateSequenceNum(42);
    // 1500000000000 + 42 = 1500000000042. A full note and its listing metadata must give the same
    // number, or a listed note would look different from the one read.
    EXPECT_EQ(hashForEDAMNote(note), 1500000000042u);
    edam::NoteMetadata metadata;
    metadata.__set_updated(1500000000000);
    metadata.__set_updateSequenceNum(42);
    EXPECT_EQ(hashForEDAMNoteMetadata(metadata), 1500000000042u);
    EXPECT_EQ(hashForEDAMNote(edam::Note()), 0u);
}

TEST(EvernoteResources, ArePickedByTypeAndFoundByHash) {
    // The thumbnail comes first and two images follow, so picking by position would fail. Of the
    // two images the earlier is expected. The results point into this vector and hold only while
    // it is unchanged.
    std::string imageHash, thumbHash;
    edam::Note note;
    note.__set_resources({resourceFromData(fnd::Data{'j'}, kThumbnailMime, &thumbHash),
                          resourceFromData(fnd::Data{'p'}, kImageMime, &imageHash),
                          resourceFromData(fnd::Data{'q'}, kImageMime, nullptr)});
    EXPECT_EQ(imageResourceForEDAMNote(note), &note.resources[1]);
    EXPECT_EQ(thumbnailResourceForEDAMNote(note), &note.resources[0]);
    EXPECT_EQ(existingResourceForHash(imageHash, note), &note.resources[1]);
    EXPECT_EQ(existingResourceForHash("00", note), nullptr);
    EXPECT_EQ(imageResourceForEDAMNote(edam::Note()), nullptr);
}

// The meta text is cut into values the service takes (at most 4092 characters, 4095 with the name) and read back
// whole; continuations of a longer text written before go, other clients' entries stay.
TEST(EvernoteMeta, IsCutIntoValuesTheServiceTakesAndReadBackWhole) {
    // "metadata" begins like our own entry name "meta", so matching by a loose prefix would remove
    // another client's entry.
    const std::map<std::string, std::string> others = {{"other.app", "theirs"}, {"metadata", "not ours"}};
    struct Case {
        std::size_t length;
        std::size_t entries; // ours
    } cases[] = {{0, 1}, {kMetaChunkLength, 1}, {kMetaChunkLength + 1, 2}, {3 * kMetaChunkLength + 7, 4}};
    // An empty text still takes one entry. Three full pieces and 7 characters more take four.
    for (const auto& c : cases) {
        std::string text;
        for (std::size_t i = 0; i < c.length; ++i) {
            text += static_cast<char>('A' + i % 26);
        }
        // Written over the entries of a longer text (five continuations).
        auto before = applicationDataWithMeta(others, std::string(6 * kMetaChunkLength, 'Z'));
        // Starting from six entries of ours, a leftover continuation would raise the count below
        // and append "Z" characters to the text read back.
        auto map = applicationDataWithMeta(before, text);
        EXPECT_EQ(map.size(), others.size() + c.entries) << c.length;
        for (const auto& [name, value] : others) {
            EXPECT_EQ(map.at(name), value) << c.length;
        }
        for (const auto& [name, value] : map) {
            EXPECT_LE(value.size(), 4092u) << name;
            EXPECT_LE(name.size() + value.size(), 4095u) << name;
            EXPECT_GE(name.size(), 3u) << name;
        }
        EXPECT_EQ(metaFromApplicationData(map), text) << c.length;
    }
    // Without an entry of ours the result is empty, which differs from the empty text stored in
    // the zero-length case.
    EXPECT_FALSE(metaFromApplicationData(others));
}

} // namespace
