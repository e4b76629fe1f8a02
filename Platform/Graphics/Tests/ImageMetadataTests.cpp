/*
 * Checks how image properties are turned into metadata text and written into an existing JPEG
 * file. The coordinate formatter is tested alone with a table of values; the writer is tested on a
 * real file in a temporary folder. The result is read back with Exiv2 directly, so the check
 * doesn't depend on the project's own reader.
 */
#include <filesystem>
#include <fstream>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include "Foundation/UUID.h"
#include "Graphics/ImageIO.h"
#include "Graphics/ImageMetadata.h"

namespace fs = std::filesystem;

namespace {

// A small JPEG written by the platform's own destination.
fs::path writeJPEG(const fs::path& folder) {
    auto bitmap = gfx::Bitmap::create(8, 8, 32, gfx::kAlphaNoneSkipLast, gfx::ColorSpace::createDeviceRGB());
    fs::path path = folder / "picture.jpg";
    auto destination = gfx::ImageDestination::createWithPath(path.string(), gfx::kUTTypeJPEG, 1);
    destination->addImage(bitmap, {});
    // EXPECT is needed here because gtest's ASSERT macros return without a value and don't compile
    // in a function that returns a path.
    EXPECT_TRUE(destination->finalize());
    return path;
}

TEST(ImageMetadataTests, GPSCoordinatesInDegreesMinutesAndHundredths) {
    struct Case {
        double degrees;
        const char* reference;
        const char* text;
    } cases[] = {
        {10.5, "N", "10,30.00N"},
        {48.8584, "E", "48,51.50E"},
        {10.9999999, "N", "11,0.00N"}, // 59.999994 minutes: hundredths reach 100 and carry up to the degree
        {-33.25, "S", "33,15.00S"},    // the sign is dropped; the reference says south
    };
    // Minutes come from the fraction of the degree: 48.8584 leaves 0.8584 * 60 = 51.504, written
    // as 51.50.
    for (const Case& c : cases) {
        EXPECT_EQ(gfx::gpsCoordinateText(c.degrees, c.reference), c.text) << c.degrees;
    }
}

TEST(ImageMetadataTests, PropertiesItCannotWriteAreListedAndTheRestIsWritten) {
    // The random part of the name keeps runs at the same time out of each other's files.
    fs::path folder = fs::temp_directory_path() / ("image-metadata-" + fnd::UUID().string());
    fs::create_directories(folder);
    fs::path path = writeJPEG(folder);
    fnd::Dictionary properties{
        {"{IPTC}", fnd::Dictionary{{"Keywords", "page"}}},
        {gfx::kImagePropertyExifDictionary, fnd::Dictionary{{"UserComment", fnd::Data{1, 2}}, {"FNumber", 2.2}}},
        {gfx::kImagePropertyGPSDictionary, fnd::Dictionary{{"Latitude", -12.75}, {"Longitude", 1.0}}},
    };
    std::vector<gfx::ImageMetadataIssue> issues;
    std::string error;
    // The call succeeds although some properties can't be written; those come back as issues,
    // while false is for a file it can't process.
    ASSERT_TRUE(gfx::writeImagePropertiesToJPEGFile(path.string(), properties, &issues, &error)) << error;
    std::vector<std::string> messages;
    for (const auto& issue : issues) {
        messages.push_back(issue.message);
    }
    // The order matters in this comparison: {Exif} comes before {IPTC}, although the dictionary
    // above names {IPTC} first.
    EXPECT_EQ(messages, (std::vector<std::string>{"Could not set property: {Exif} - UserComment",
                                                  "Could not set property: {IPTC} - Keywords", "negative degrees"}));

    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    EXPECT_EQ(image->xmpData()["Xmp.exif.FNumber"].toString(), "2.2");
    // The negative latitude is reported as an issue and still written, without its sign: 0.75 * 60
    // = 45 minutes. No reference is passed in, and the expected letters are N and E.
    EXPECT_EQ(image->xmpData()["Xmp.exif.GPSLatitude"].toString(), "12,45.00N");
    EXPECT_EQ(image->xmpData()["Xmp.exif.GPSLongitude"].toString(), "1,0.00E");

    std::ofstream(folder / "not-a-picture.jpg") << "text";
    EXPECT_FALSE(
        gfx::writeImagePropertiesToJPEGFile((folder / "not-a-picture.jpg").string(), properties, nullptr, &error));
    EXPECT_FALSE(error.empty());
    fs::remove_all(folder);
}

} // namespace
