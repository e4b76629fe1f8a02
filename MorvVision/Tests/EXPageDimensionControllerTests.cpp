// The paper-size catalogue: its order and sizes, the default for English-first and other users, the descriptive
// names in centimetres and inches, and unknown identifiers.
#include <gtest/gtest.h>

#include "EXPageDimensionController.h"
#include "Foundation/Bundle.h"
#include "MXImageAdapterTestSupport.h"

namespace {

class EXPageDimensionControllerTest : public ::testing::Test {
protected:
    // The resources directory has to be set before a test first asks for the catalogue or a
    // localised name.
    void SetUp() override { fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR); }
    // Languages and catalogue are static state that outlives the fixture, so both are put back;
    // otherwise a later test would run with this one's languages.
    void TearDown() override {
        fnd::setPreferredLanguages({});
        EXPageDimensionController::resetCatalogueForTesting();
    }
    // Poses as a user with these languages, from a fresh catalogue.
    static void languages(std::vector<std::string> preferred) {
        // The languages come first, so that a catalogue built after the reset already sees them.
        fnd::setPreferredLanguages(std::move(preferred));
        EXPageDimensionController::resetCatalogueForTesting();
    }
};

} // namespace

TEST_F(EXPageDimensionControllerTest, CatalogueOrderAndSizes) {
    languages({"fr"});
    // The order is part of the contract: the default indices 4 and 1 checked in the next test
    // point to USLetter and A4 in this list.
    EXPECT_EQ(EXPageDimensionController::pageDefinitionIdentifiers(),
              (std::vector<std::string>{"A3", "A4", "A5", "JB5", "USLetter", "USLegal", "Photo4x6", "BCard"}));
    // Sizes are in millimetres and compared exactly. The photo's sides, 4 and 6 inches at 25.4 mm,
    // are expected as floats widened to double, since 101.6f and 101.6 are different numbers.
    struct Case {
        const char* identifier;
        double width, height;
    } cases[] = {{"A5", 148, 210}, {"BCard", 85, 55}, {"Photo4x6", double(101.6f), double(152.4f)}};
    for (const Case& c : cases) {
        const gfx::Size size = EXPageDimensionController::pageSizeForIdentifier(c.identifier);
        EXPECT_EQ(size.width, c.width) << c.identifier;
        EXPECT_EQ(size.height, c.height) << c.identifier;
    }
    // An unknown identifier raises when its size is asked for, whereas the definition and the
    // descriptive name come back empty.
    EXPECT_EQ(mxtest::raised([] { EXPageDimensionController::pageSizeForIdentifier("A9"); }),
              std::make_pair(std::string(fnd::kInvalidArgumentException), std::string("1")));
    EXPECT_FALSE(EXPageDimensionController::pageDefinitionForIdentifier("A9"));
    EXPECT_FALSE(EXPageDimensionController::localizedDescriptiveNameForIdentifier("A9"));
    const auto a4 = EXPageDimensionController::pageDefinitionForIdentifier("A4");
    ASSERT_TRUE(a4);
    EXPECT_EQ(a4->at("localizedShortName").stringValue(), "A4");
    EXPECT_EQ(a4->at("width").doubleValue(), 210);
}

TEST_F(EXPageDimensionControllerTest, DefaultSizeAndUnitsFollowTheFirstLanguage) {
    // The first language alone decides: French before English gives A4 and centimetres. JB5 shows
    // both units, as 18.2 cm / 2.54 is 7.17, printed as 7.2, and 25.7 cm / 2.54 is 10.12, printed
    // as 10.1.
    struct Case {
        std::vector<std::string> languages;
        std::size_t index;
        const char* identifier;
        const char* jb5;
    } cases[] = {
        {{"en", "fr"}, 4, "USLetter", "Japanese B5 (7.2 by 10.1 in)"},
        {{"fr", "en"}, 1, "A4", "Japanese B5 (18.2 by 25.7 cm)"},
        {{"de"}, 1, "A4", "Japanese B5 (18.2 by 25.7 cm)"},
    };
    for (const Case& c : cases) {
        languages(c.languages);
        EXPECT_EQ(EXPageDimensionController::defaultPageIndexForCurrentLocale(), c.index) << c.identifier;
        EXPECT_EQ(EXPageDimensionController::defaultPageIdentifierForCurrentLocale(), c.identifier);
        EXPECT_EQ(EXPageDimensionController::localizedDescriptiveNameForIdentifier("JB5"), c.jb5);
    }
    languages({"en"});
    EXPECT_EQ(EXPageDimensionController::localizedDescriptiveNameForIdentifier("Photo4x6"),
              "Photo 4 × 6 (4.0 by 6.0 in)");
    EXPECT_EQ(EXPageDimensionController::localizedDescriptiveNameForIdentifier("USLetter"),
              "US Letter (8.5 by 11.0 in)");
    // The last argument picks the unit, not the language: English is still set here, yet false
    // gives centimetres, 210 mm becoming 21.0.
    EXPECT_EQ(EXPageDimensionController::localizedDescriptiveNameFromLocalizedName("A4", 210, 297, false),
              "A4 (21.0 by 29.7 cm)");
}
