/*
 * Tests of importing a .vindelzar package, a zip of pictures described by a metadata.json, into a
 * note store. Each import test writes such a package under root_, runs the import through the
 * fixture, which turns the main loop until the completion handler has answered, and then compares
 * the reported counts and error with what target_ really holds. Between them they cover
 * translation and dates, refusal of damaged packages, resuming an interrupted import, and the
 * choice of store. Later checks in a test rely on the import having finished, so nothing may look
 * at the store before the fixture's import returns.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "ArchiveTestSupport.h"
#include "Foundation/DispatchQueue.h"
#include "NoteStoreConstants.h"
#include "VDNotesController+Vindelzar.h"

namespace {

using namespace archivetest;
using fnd::test::ZipFixtureEntry;

TEST(VindelzarNamesTest, LanguageIdentifiersAndDates) {
    // The region and the encoding are dropped but a script is kept, all in lower case:
    // "zh-Hans-CN" gives "zh-hans", while "fr_FR.UTF-8" gives just "fr". Both "-" and "_" separate
    // the parts.
    const std::pair<const char*, const char*> cases[] = {
        {"en-US", "en"}, {"fr_FR.UTF-8", "fr"}, {"zh-Hans-CN", "zh-hans"}, {"sr_Latn_RS", "sr-latn"}, {"DE", "de"}};
    for (const auto& [locale, identifier] : cases) {
        EXPECT_EQ(vd_languageIdentifier(locale), identifier) << locale;
    }
    // The order is day, month, two-digit year: "05-03-16" is 5 March 2016, hence tm_mday 5 and the
    // zero-based tm_mon 2.
    const auto time = VDVindelzarUnixTimeFromDateText("05-03-16 14:30");
    ASSERT_TRUE(time);
    const std::time_t seconds = static_cast<std::time_t>(*time);
    std::tm local{};
    // The text is taken as local time, so converting back with the local zone gives 14:30 on a
    // machine in any zone.
    localtime_r(&seconds, &local);
    EXPECT_EQ(local.tm_year + 1900, 2016);
    EXPECT_EQ(local.tm_mon, 2);
    EXPECT_EQ(local.tm_mday, 5);
    EXPECT_EQ(local.tm_hour, 14);
    EXPECT_EQ(local.tm_min, 30);
    // In turn: year first and no time, a month 13, text left over after a valid date, and nothing
    // at all. The parser must match the whole text, not just its start.
    for (const char* bad : {"2016-03-05", "05-13-16 14:30", "05-03-16 14:30 extra", ""}) {
        EXPECT_FALSE(VDVindelzarUnixTimeFromDateText(bad)) << bad;
    }
}

class VindelzarTest : public ArchiveTest {
protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        // With target_ as the sole store, a note lands there whatever store its package names.
        controller_->setNoteStores({target_});
    }
    struct Result {
        bool done = false;
        std::int64_t created = 0, skipped = 0;
        std::optional<fnd::Error> error;
    };
    // Runs one import to its end and returns what the completion handler reported. The result is
    // shared with the handler, so an answer that comes after the 60 seconds still writes to live
    // memory. On such a timeout the expectation fails and the caller gets zero counts and no
    // error.
    Result import(const fs::path& url, VDVindelzarImportOptions options = {}) {
        auto result = std::make_shared<Result>();
        importVindelzarFromURL(
            *controller_, url,
            [result](std::int64_t created, std::int64_t skipped, const std::optional<fnd::Error>& error) {
                *result = {true, created, skipped, error};
            },
            std::move(options));
        EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return result->done; }, 60));
        return *result;
    }
    static VDVindelzarImportOptions withLanguages(bool fromBundle, std::vector<std::string> languages) {
        VDVindelzarImportOptions options;
        options.fromBundle = fromBundle;
        options.preferredLanguages = std::move(languages);
        return options;
    }
    // Sorted by the bytes of the annotation, a missing one counting as empty, so that tests can
    // index notes without depending on the store's order.
    std::vector<VDNotePtr> notesByAnnotation() {
        auto notes = target_->notes().get();
        std::sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) {
            return a->annotation().value_or("") < b->annotation().value_or("");
        });
        return notes;
    }
};

TEST_F(VindelzarTest, NotesTakeTranslatedTagsDatesAndTheLocalStore) {
    const std::string png = text(picture(true)), jpg = text(picture(false));
    // Each note tries a different path: the first names its picture in another case than the zip
    // entry and its thumbnail without the folder; the second has no picture; the last three must
    // be skipped without ending the import.
    const std::string metadata = R"({
        "localization": {"fr": {"A": "Une"}, "de": {"Kitchen": "Küche", "A": "Eine"}, "en": {"Kitchen": "kitchen-en"}},
        "notes": [
            {"imageName": "Pages/ONE.png", "thumbnail": "one.jpg", "processImage": false, "annotation": "A",
             "tags": ["Kitchen", "Other", 5], "date": "05-03-16 14:30", "store": "dropbox"},
            {"thumbnail": "one.jpg", "processImage": "0", "annotation": "B", "dateOffset": 3600, "store": "Dropbox"},
            {"processImage": false, "annotation": "C", "dateOffset": -5},
            {"imageName": "missing.png", "annotation": "D"},
            "not an object"
        ],
        "tagColors": {"kitchen": "lime", "other": "purple", "third": 4}
    })";
    const fs::path url = root_ / "pages.vindelzar";
    // The hidden "Pages/.one.png" holds no picture data, yet the import must neither fail on it
    // nor take it for "one.png".
    ASSERT_TRUE(fnd::test::writeZip(url, {{"metadata.json", metadata, true},
                                          {"Pages/one.png", png},
                                          {"Thumbs/one.jpg", jpg},
                                          {"Pages/.one.png", "hidden"}}));
    const fnd::Date before = fnd::Date::now();
    // "fr-FR" and "fr-CA" both come down to "fr", and French is preferred to German: "A" must
    // become "Une", not "Eine".
    const auto result = import(url, withLanguages(false, {"fr-FR", "fr-CA", "de-DE"}));
    EXPECT_FALSE(result.error) << result.error->description();
    EXPECT_EQ(result.created, 2);
    EXPECT_EQ(result.skipped, 3); // C has no thumbnail, D no picture, and the non-object
    const auto notes = notesByAnnotation();
    ASSERT_EQ(notes.size(), 2u);
    // "A" is in the French table; "Kitchen" only in the German one, lower-cased; "Other" in none.
    EXPECT_EQ(notes[1]->annotation(), "Une");
    // The number 5 among the tags is dropped, and a tag without a translation is kept in lower
    // case.
    EXPECT_EQ(notes[1]->tags(), (VDTagSet{"küche", "other"}));
    EXPECT_EQ(notes[1]->creationDate()->unixTime(), *VDVindelzarUnixTimeFromDateText("05-03-16 14:30"));
    EXPECT_EQ(notes[0]->annotation(), "B");
    // A dateOffset counts seconds back from the import, so 3600 means an hour earlier; the 30
    // seconds allow for the time the import itself takes.
    EXPECT_NEAR(notes[0]->creationDate()->timeIntervalSince(before), -3600, 30);
    // No picture: a blank white page of 4000 × 4000.
    fnd::Data image;
    // A failed retrieval leaves the image empty, so it shows up as the wait below running out.
    target_->retrieveImageDataForNote(
        notes[0], [&](const std::optional<fnd::Data>& data, const auto&) { image = data.value_or(fnd::Data{}); });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return !image.empty(); }, 10));
    const VDPictureHeader header = VDReadPictureHeader(image);
    EXPECT_EQ(header.type, "public.png");
    EXPECT_EQ(header.width, 4000u);
    EXPECT_EQ(header.height, 4000u);
    // Colours: "lime" is ours, "purple" and a number are not.
    EXPECT_EQ(controller_->colorIndexForTag(std::string("kitchen")), 10);
    EXPECT_NE(controller_->colorIndexForTag(std::string("other")), 10);
}

// A damaged package is refused before any note is made, even where its fault is in a later note's picture.
TEST_F(VindelzarTest, BadPackagesAreRefusedBeforeAnyNote) {
    const std::string png = text(picture(true)), jpg = text(picture(false));
    struct Case {
        const char* label;
        std::vector<ZipFixtureEntry> entries;
        std::int64_t code;
        std::int64_t created;
    };
    // The first note is sound and the second alone refers to b.png, so a fault there would leave
    // one note behind if notes were made while the package was still being checked.
    const std::string two = R"({"notes": [{"imageName": "a.png", "thumbnail": "a.jpg", "processImage": false},
                                          {"imageName": "b.png", "thumbnail": "a.jpg", "processImage": false}]})";
    // A package whose structure or metadata is unusable gives 801, a picture that is unusable
    // gives 520. The halved PNG still has its signature and size, so reading the header alone
    // would not find it out.
    const std::vector<Case> cases = {
        {"no metadata", {{"a.png", png}}, 801, 0},
        {"metadata not json", {{"metadata.json", "{notes"}}, 801, 0},
        {"escaping name", {{"metadata.json", two}, {"a.png", png}, {"a.jpg", jpg}, {"../b.png", png}}, 801, 0},
        {"picture not an image", {{"metadata.json", two}, {"a.png", png}, {"a.jpg", jpg}, {"b.png", "<html>"}}, 520, 0},
        {"picture cut in half",
         {{"metadata.json", two}, {"a.png", png}, {"a.jpg", jpg}, {"b.png", png.substr(0, png.size() / 2)}},
         520,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path url = root_ / (std::string(c.label) + ".vindelzar");
        ASSERT_TRUE(fnd::test::writeZip(url, c.entries));
        const std::size_t before = target_->notes().get().size();
        const auto result = import(url);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->code, c.code) << result.error->description();
        EXPECT_EQ(result.created, c.created);
        // Counts the store itself, since a note made but left out of the reported count would
        // otherwise pass unnoticed.
        EXPECT_EQ(target_->notes().get().size(), before + c.created);
    }
}

// An import cut off after some of its notes (a run that ended) and taken up again with the moment of its first
// attempt makes each note once: the notes already made are recognised by their annotation and date, and a note of
// the user's with the same annotation but another date does not count as one of them.
TEST_F(VindelzarTest, AnImportCutOffAndTakenUpAgainMakesEachNoteOnce) {
    const std::string png = text(picture(true)), jpg = text(picture(false));
    // Ten minutes in the past, so that offsets counted from the clock instead of importDate would
    // give other dates and the second run would not recognise its notes.
    const fnd::Date firstAttempt = fnd::Date::now().addingTimeInterval(-600);
    // From a stop before the first note (0) to one that comes only when all three are made (3).
    // The store is kept between rounds, so each round's prefix keeps its annotations apart.
    for (std::size_t cutAfter = 0; cutAfter <= 3; ++cutAfter) {
        SCOPED_TRACE("cut off after " + std::to_string(cutAfter) + " notes");
        const std::string prefix = "cut" + std::to_string(cutAfter) + "-";
        const std::string metadata = R"({"notes": [
            {"imageName": "a.png", "thumbnail": "a.jpg", "processImage": false, "annotation": ")" +
                                     prefix + R"(A", "dateOffset": 7200},
            {"imageName": "a.png", "thumbnail": "a.jpg", "processImage": false, "annotation": ")" +
                                     prefix + R"(B", "dateOffset": 3600},
            {"imageName": "a.png", "thumbnail": "a.jpg", "processImage": false, "annotation": ")" +
                                     prefix + R"(C", "date": "05-03-16 14:30"}]})";
        const fs::path url = root_ / (prefix + "package.vindelzar");
        ASSERT_TRUE(fnd::test::writeZip(url, {{"metadata.json", metadata}, {"a.png", png}, {"a.jpg", jpg}}));
        // The user's own note "B", dated an hour after the package's "B".
        ASSERT_TRUE(
            target_->createNoteWithImageData(picture(true), picture(false), std::nullopt, prefix + "B", firstAttempt));
        auto count = [&](const std::string& annotation) {
            const auto notes = target_->notes().get();
            return std::count_if(notes.begin(), notes.end(),
                                 [&](const VDNotePtr& note) { return note->annotation() == prefix + annotation; });
        };
        // Taken after the user's note is made, so that the stop below counts just the notes of the
        // import.
        const std::size_t before = target_->notes().get().size();

        VDVindelzarImportOptions cut;
        cut.importDate = firstAttempt;
        cut.shouldStop = [&] { return target_->notes().get().size() >= before + cutAfter; };
        const auto first = import(url, cut);
        EXPECT_EQ(first.created, static_cast<std::int64_t>(cutAfter));
        // A stop that leaves notes unmade is reported as an error; with cutAfter 3 nothing is left
        // to make, and the import counts as complete.
        EXPECT_EQ(first.error.has_value(), cutAfter < 3);

        VDVindelzarImportOptions again;
        // Must be the first run's date: the package's "B" is dated 3600 seconds before it, and
        // only the same base gives that date again.
        again.importDate = firstAttempt;
        again.skipsNotesAlreadyMade = true;
        const auto second = import(url, again);
        EXPECT_FALSE(second.error);
        EXPECT_EQ(second.created, static_cast<std::int64_t>(3 - cutAfter));
        // Notes recognised from the first run count neither as created nor as skipped: with
        // cutAfter 2 the second run reports 1 and 0.
        EXPECT_EQ(second.skipped, 0);
        EXPECT_EQ(count("A"), 1);
        // Matching by annotation alone would take the user's "B" for the package's whenever the
        // cut came before it, and leave one here.
        EXPECT_EQ(count("B"), 2); // the package's and the user's
        EXPECT_EQ(count("C"), 1);
    }
}

TEST_F(VindelzarTest, FakeNoteFormatAndForeignPackagesUseTheLocalStore) {
    // With only the local store loaded every choice ends there; the format's case does not matter.
    const std::string png = text(picture(true)), jpg = text(picture(false));
    const std::string metadata = R"({"format": "FakeNote", "notes": [
        {"imageName": "a.png", "thumbnail": "a.jpg", "processImage": false, "store": "icloud"}]})";
    const fs::path url = root_ / "fake.vindelzar";
    ASSERT_TRUE(fnd::test::writeZip(url, {{"metadata.json", metadata}, {"a.png", png}, {"a.jpg", jpg}}));
    const auto result = import(url, withLanguages(true, {"en"}));
    EXPECT_EQ(result.created, 1);
    // Stops the test here if the store is empty, since the next line indexes its first note.
    ASSERT_EQ(target_->notes().get().size(), 1u);
    EXPECT_EQ(target_->notes().get()[0]->store()->type(), VDNoteStoreTypeLocal);
}

} // namespace
