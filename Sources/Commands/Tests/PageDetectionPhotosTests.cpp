// Page detection on real photographs, as the note road does it (testdata/pages, labelled in corners.json): every
// labelled page is found within 1 % of the picture's diagonal, confidently enough to be cropped to, and the desk
// without paper gets no page. `vindel --detect-page` prints the same detection as JSON.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Foundation/JSON.h"
#include "Graphics/Tests/TestPictures.h"
#include "VDDetectPageCommand.h"
#include "VDImageImport.h"

namespace {

struct LabelledPage {
    std::string part; // "file#part" or the file's name
    std::array<gfx::Point, 4> quad;
};

// The largest distance between corresponding corners, over the four rotations of the order.
double largestCornerError(const std::array<gfx::Point, 4>& found, const std::array<gfx::Point, 4>& label) {
    double best = INFINITY;
    for (std::size_t r = 0; r < 4; ++r) {
        double worst = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const gfx::Point& p = found[(i + r) % 4];
            worst = std::max(worst, std::hypot(p.x - label[i].x, p.y - label[i].y));
        }
        best = std::min(best, worst);
    }
    return best;
}

} // namespace

TEST(PageDetectionPhotos, EveryLabelledPageIsFoundWithinOnePercentAndTheDeskWithoutPaperHasNone) {
    const std::string labelsPath = gfx::test::testDataFile("pages/corners.json");
    ASSERT_FALSE(labelsPath.empty());
    std::ifstream in(labelsPath, std::ios::binary);
    const auto labels = fnd::jsonFromData(fnd::Data(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(labels && labels->isDictionary()) << labelsPath;

    std::map<std::string, std::vector<LabelledPage>> pages; // by file: a picture may hold several labelled pages
    for (const auto& [key, value] : *labels->getDictionary()) {
        LabelledPage page{key, {}};
        for (std::size_t i = 0; i < 4; ++i) {
            page.quad[i] = {value["quad"].at(i).at(0).doubleValue(), value["quad"].at(i).at(1).doubleValue()};
        }
        pages[key.substr(0, key.find('#'))].push_back(page);
    }
    ASSERT_GE(pages.size(), 7u);
    pages["opencv-stuff.jpg"]; // no paper on the desk: no label

    for (const auto& [file, labelled] : pages) {
        SCOPED_TRACE(file);
        const std::string path = gfx::test::testDataFile("pages/" + file);
        ASSERT_FALSE(path.empty());
        VDDetectedPage page;
        fnd::Error error;
        ASSERT_TRUE(VDDetectPageInPictureFile(path, 60, &page, &error)) << error.localizedDescription();
        if (labelled.empty()) {
            EXPECT_FALSE(page.page) << "confidence " << page.confidence;
            EXPECT_LT(page.confidence, kVDPageDetectionConfidenceThreshold);
            // The whole picture is the page, cut to a multiple of 4 columns: its corner pixels' centres.
            const double right = std::floor(page.size.width / 4) * 4 - 1, bottom = page.size.height - 1;
            EXPECT_NEAR(page.quad[0].x, 0, 1e-9);
            EXPECT_NEAR(page.quad[0].y, 0, 1e-9);
            EXPECT_NEAR(page.quad[2].x, right, 1e-9);
            EXPECT_NEAR(page.quad[2].y, bottom, 1e-9);
            continue;
        }
        EXPECT_TRUE(page.page);
        EXPECT_GT(page.confidence, 0.7f) << "as surely as the camera counts a page";
        const double diagonal = std::hypot(page.size.width, page.size.height);
        double nearest = INFINITY;
        std::string part;
        for (const LabelledPage& label : labelled) {
            const double error = largestCornerError(page.quad, label.quad);
            if (error < nearest) {
                nearest = error, part = label.part;
            }
        }
        EXPECT_LT(nearest / diagonal, 0.01) << part << ": a corner is " << nearest << " pixels off";
    }
}

TEST(PageDetectionPhotos, TheStillDetectorTakesTheRoadsInputAndAnswersInTheCropOrder) {
    // jscanify-test.png's label, top-left, top-right, bottom-right, bottom-left (corners.json).
    const std::array<gfx::Point, 4> label = {gfx::Point{314, 82}, {646, 99}, {648, 592}, {155, 528}};
    VDDetectedPage page;
    fnd::Error error;
    ASSERT_TRUE(VDDetectPageInPictureFile(gfx::test::testDataFile("pages/jscanify-test.png"), 60, &page, &error))
        << error.localizedDescription();
    const double diagonal = std::hypot(page.size.width, page.size.height);
    for (const auto& [method, quad] :
         {std::pair{"hough", page.stillHough}, std::pair{"rectangle", page.stillRectangle}}) {
        ASSERT_TRUE(quad) << method;
        for (std::size_t i = 0; i < 4; ++i) {
            // Each corner in its place: the order is the crop's, not the detector's own.
            EXPECT_LT(std::hypot((*quad)[i].x - label[i].x, (*quad)[i].y - label[i].y), 0.01 * diagonal)
                << method << " corner " << i << " at " << (*quad)[i].x << ", " << (*quad)[i].y;
        }
    }
    ASSERT_TRUE(VDDetectPageInPictureFile(gfx::test::testDataFile("pages/opencv-stuff.jpg"), 60, &page, &error));
    EXPECT_FALSE(page.stillHough);
    EXPECT_FALSE(page.stillRectangle);
}

TEST(PageDetectionPhotos, TheCommandPrintsTheCropAsJSONKeyedByTheFileName) {
    VDDetectedPage page;
    page.size = {640, 480};
    page.quad = {gfx::Point{10, 20}, gfx::Point{600.25, 20}, gfx::Point{600, 460}, gfx::Point{10, 460}};
    page.candidate = page.quad;
    page.stillHough = page.quad;
    page.confidence = 0.87654f;
    page.hint = 5;
    page.page = true;
    const std::string text = VDDetectedPageJSON("a \"page\".jpg", page);
    const auto json = fnd::jsonFromData(fnd::Data(text.begin(), text.end()));
    ASSERT_TRUE(json) << text;
    const fnd::Value& entry = (*json)["a \"page\".jpg"];
    EXPECT_NEAR(entry["confidence"].doubleValue(), 0.8765, 1e-9);
    EXPECT_TRUE(entry["page"].boolValue());
    EXPECT_EQ(entry["quad"].size(), 4u);
    EXPECT_NEAR(entry["quad"].at(1).at(0).doubleValue(), 600.2, 0.051);
    EXPECT_EQ(entry["size"].at(1).doubleValue(), 480);
    EXPECT_EQ(entry["hint"].integerValue(), 5);
    EXPECT_EQ(entry["still"]["hough"].at(2).at(1).doubleValue(), 460);
    EXPECT_TRUE(entry["still"]["rectangle"].isNull());

    page.candidate.reset();
    page.page = false;
    const std::string none = VDDetectedPageJSON("desk.jpg", page);
    const auto noPage = fnd::jsonFromData(fnd::Data(none.begin(), none.end()));
    ASSERT_TRUE(noPage) << none;
    EXPECT_TRUE((*noPage)["desk.jpg"]["candidate"].isNull());
}
