// The preparation view's pure geometry: fitting and turning the picture, the detection size, edge dragging with
// snapping, which handle a touch takes, and where the loupe goes and what it shows.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "Graphics/ColorSpace.h"
#include "VDImagePreparationView+EdgeSnapping.h"
#include "VDImagePreparationView+Handles.h"
#include "VDImagePreparationView.h"

namespace {

VDCropFrame geometryFrame(gfx::Point p0, gfx::Point p1, gfx::Point p2, gfx::Point p3) {
    return VDCropFrame{{p0, p1, p2, p3}};
}

double crossAt(gfx::Point origin, gfx::Point a, gfx::Point b) {
    return (a.x - origin.x) * (b.y - origin.y) - (a.y - origin.y) * (b.x - origin.x);
}

// The frames' corners agree to single precision.
void expectFrameNear(const VDCropFrame& expected, const VDCropFrame& actual) {
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(expected.points[i].x, actual.points[i].x, 1e-3) << "corner " << i;
        EXPECT_NEAR(expected.points[i].y, actual.points[i].y, 1e-3) << "corner " << i;
    }
}

// Borders far from every case, so that only the given segments are candidates.
const gfx::Rect kFarAway(-100000, -100000, 1, 1);
const VDCropFrame kRectangle = geometryFrame({0, 0}, {1000, 0}, {1000, 800}, {0, 800});

} // namespace

TEST(ImagePreparationGeometryTest, PictureIsFittedIntoTheInsetBoxTurnedWithTheRotation) {
    struct Case {
        const char* name;
        gfx::Size bounds, image;
        std::int64_t rotation;
        gfx::Size fitted;
    } cases[] = {
        // 748 x 1004 box: the width limits; 561 points high, from y 231.5, made integral.
        {"landscape in portrait", {768, 1024}, {3264, 2448}, 0, {748, 562}},
        // The box turns to 1004 x 748: the height limits; 997.33 wide from x 13.33.
        {"landscape turned", {768, 1024}, {3264, 2448}, 1, {998, 748}},
        {"turned back", {768, 1024}, {3264, 2448}, 2, {748, 562}},
        {"portrait in portrait", {768, 1024}, {1000, 2000}, 0, {502, 1004}},
        // No height: the picture counts as square.
        {"no height", {768, 1024}, {100, 0}, 0, {748, 748}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.fitted, VDFittedImageSize(c.bounds, c.image, c.rotation));
    }
}

TEST(ImagePreparationGeometryTest, TurnsAndDetectionSizes) {
    struct Turn {
        std::int64_t from, left, right;
    } turns[] = {{0, 1, 3}, {1, 2, 0}, {3, 0, 2}, {-1, 0, 2}};
    for (const Turn& t : turns) {
        EXPECT_EQ(t.left, VDRotationTurnedLeft(t.from)) << t.from;
        EXPECT_EQ(t.right, VDRotationTurnedRight(t.from)) << t.from;
    }
    EXPECT_EQ((gfx::Size{1000, 748}), VDPageDetectionSize({1001, 750}));
    EXPECT_EQ((gfx::Size{4, 4}), VDPageDetectionSize({4, 7.5}));
    EXPECT_FALSE(VDPageDetectionSize({3, 100}));
    EXPECT_FALSE(VDPageDetectionSize({100, 3.9}));
    // A confidence of exactly one half is a page.
    EXPECT_TRUE(VDPageDetectionIsPage(0.5f));
    EXPECT_FALSE(VDPageDetectionIsPage(0.4999f));
}

TEST(ImagePreparationGeometryTest, DraggedEdgeSlidesAlongItsNeighbours) {
    // A rectangle: the right edge moves parallel to itself, the sideways part of the movement is dropped.
    VDEdgeDragResult moved = VDDragCropFrameEdge(kRectangle, 1, {100, 30}, 1, false, 1, {}, kFarAway);
    EXPECT_TRUE(moved.finite);
    EXPECT_FALSE(moved.snapped);
    expectFrameNear(geometryFrame({0, 0}, {1100, 0}, {1100, 800}, {0, 800}), moved.frame);

    // Towards the opposite edge it stops 10 / zoom beyond that edge's midpoint.
    moved = VDDragCropFrameEdge(kRectangle, 1, {-5000, 70}, 2, false, 1, {}, kFarAway);
    expectFrameNear(geometryFrame({0, 0}, {5, 0}, {5, 800}, {0, 800}), moved.frame);
    // In the working space: with a detection scale of 2 the 10 / zoom are 2.5 image points.
    moved = VDDragCropFrameEdge(kRectangle, 1, {-5000, 70}, 2, false, 2, {}, kFarAway);
    EXPECT_NEAR(2.5, moved.frame.points[1].x, 1e-4);

    // A trapezoid: the moved right edge still passes through the vanishing point (500, 800) of the side edges.
    const VDCropFrame trapezoid = geometryFrame({0, 0}, {1000, 0}, {750, 400}, {250, 400});
    moved = VDDragCropFrameEdge(trapezoid, 1, {-100, 0}, 1, false, 1, {}, kFarAway);
    const gfx::Point b = moved.frame.points[1], c = moved.frame.points[2];
    EXPECT_NEAR(0, b.y, 1e-3);
    EXPECT_NEAR(400, c.y, 1e-3);
    EXPECT_LT(b.x, 1000);
    EXPECT_NEAR(0, crossAt({500, 800}, b, c), 1);
    EXPECT_EQ(trapezoid.points[0], moved.frame.points[0]);
    EXPECT_EQ(trapezoid.points[3], moved.frame.points[3]);
}

// The right edge of the rectangle dragged 200 points left: its midpoint is at (800, 400), the zoom 2.
TEST(ImagePreparationGeometryTest, EdgeSnapsOntoNearbySegmentsOfNearlyItsDirection) {
    const gfx::Point target{800, 400};
    const double zoom = 2;
    struct Case {
        const char* name;
        double degrees, distance, along; // angle to the edge; distance from the target; shift along the segment
        bool snaps;
    } cases[] = {
        {"4 / zoom at 20 degrees", 20, 4 / zoom, 0, true},
        {"4 / zoom at 35 degrees", 35, 4 / zoom, 0, false},
        {"6 / zoom at 20 degrees", 20, 6 / zoom, 0, false},
        {"its end 30 / zoom short of the target", 0, 1 / zoom, 30 / zoom + 50, true},
        {"its end 45 / zoom short of the target", 0, 1 / zoom, 45 / zoom + 50, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double angle = c.degrees * std::numbers::pi / 180;
        const gfx::Point u{std::sin(angle), std::cos(angle)}, normal{std::cos(angle), -std::sin(angle)};
        const gfx::Point centre{target.x + c.distance * normal.x + c.along * u.x,
                                target.y + c.distance * normal.y + c.along * u.y};
        const VDEdgeSnapSegment segment{{centre.x - 50 * u.x, centre.y - 50 * u.y},
                                        {centre.x + 50 * u.x, centre.y + 50 * u.y}};
        const VDEdgeDragResult result =
            VDDragCropFrameEdge(kRectangle, 1, {-200, 0}, zoom, true, 1, {segment}, kFarAway);
        EXPECT_EQ(c.snaps, result.snapped);
        ASSERT_TRUE(result.finite);
        const gfx::Point b = result.frame.points[1], cc = result.frame.points[2];
        EXPECT_NEAR(0, b.y, 1e-3);
        EXPECT_NEAR(800, cc.y, 1e-3);
        if (c.snaps) {
            // Both corners lie on the segment's line.
            EXPECT_NEAR(0, crossAt(segment.start, segment.end, b) / 100, 1e-2);
            EXPECT_NEAR(0, crossAt(segment.start, segment.end, cc) / 100, 1e-2);
        } else {
            EXPECT_NEAR(800, b.x, 1e-3);
            EXPECT_NEAR(800, cc.x, 1e-3);
        }
        // Without snapping nothing is taken.
        EXPECT_FALSE(VDDragCropFrameEdge(kRectangle, 1, {-200, 0}, zoom, false, 1, {segment}, kFarAway).snapped);
    }
}

TEST(ImagePreparationGeometryTest, PictureBordersAreCandidatesAfterTheSegments) {
    const VDCropFrame inside = geometryFrame({100, 100}, {900, 100}, {900, 700}, {100, 700});
    const gfx::Rect picture(0, 0, 1000, 800);
    // The right edge dragged to 2 points short of the border snaps onto it.
    VDEdgeDragResult result = VDDragCropFrameEdge(inside, 1, {98, 0}, 1, true, 1, {}, picture);
    EXPECT_TRUE(result.snapped);
    expectFrameNear(geometryFrame({100, 100}, {1000, 100}, {1000, 700}, {100, 700}), result.frame);
    // A segment as near as the border, on the other side, wins the tie.
    const VDEdgeSnapSegment segment{{996, 300}, {996, 500}};
    result = VDDragCropFrameEdge(inside, 1, {98, 0}, 1, true, 1, {segment}, picture);
    EXPECT_TRUE(result.snapped);
    EXPECT_NEAR(996, result.frame.points[1].x, 1e-3);
    // A segment whose ends coincide has no direction and is never taken.
    result = VDDragCropFrameEdge(inside, 1, {98, 0}, 1, true, 1, {{{998, 400}, {998, 400}}}, kFarAway);
    EXPECT_FALSE(result.snapped);
}

TEST(ImagePreparationGeometryTest, CornersThatWouldNotBeFiniteLeaveTheFrame) {
    // The top neighbour runs along the right edge's line: a new edge of that direction meets it nowhere.
    const VDCropFrame folded = geometryFrame({0, 0}, {1000, 0}, {1000, 800}, {1000, 1600});
    EXPECT_FALSE(VDDragCropFrameEdge(folded, 1, {0, 0}, 1, false, 1, {}, kFarAway).finite);
    // The same from a segment the edge snaps to.
    VDEdgeDragResult result = VDDragCropFrameEdge(folded, 1, {-50, 0}, 1, false, 1, {}, kFarAway);
    EXPECT_TRUE(result.finite);
    result = VDDragCropFrameEdge(folded, 1, {-50, 0}, 1, true, 1, {{{951, 300}, {951, 500}}}, kFarAway);
    EXPECT_FALSE(result.finite);
    EXPECT_FALSE(result.snapped);
    // A movement that is not a number moves nothing either.
    result = VDDragCropFrameEdge(kRectangle, 1, {std::nan(""), 0}, 1, true, 1, {}, kFarAway);
    EXPECT_FALSE(result.finite);
}

// Handle reference points are the top-left corners of their bounds: a corner handle at (100, 100) has its
// reference at (93, 93), 7√2 from a touch on the handle itself.
TEST(ImagePreparationGeometryTest, TouchTakesTheNearestHandleCornersFirst) {
    const std::array<gfx::Point, 4> corners{{{93, 93}, {493, 93}, {493, 393}, {93, 393}}};
    const double onCorner = 7 * std::sqrt(2.0);
    const auto middlesWithFirstAt = [](gfx::Point p) {
        return std::array<gfx::Point, 4>{{p, {495, 245}, {295, 395}, {95, 245}}};
    };
    const gfx::Point centre{300, 250};
    struct Case {
        const char* name;
        gfx::Point touch;
        std::array<gfx::Point, 4> middles;
        VDFrameHandleSelection expected;
    } cases[] = {
        {"on a corner", {100, 100}, middlesWithFirstAt({295, 95}), {0, -1, false}},
        // A middle handle 9.8 from the touch is nearer than the corner at 9.9; at 9.95 it is not.
        {"middle nearer", {100, 100}, middlesWithFirstAt({100, 100 - 9.8}), {-1, 0, false}},
        {"middle farther", {100, 100}, middlesWithFirstAt({100, 100 - 9.95}), {0, -1, false}},
        {"tie goes to the corner", {100, 100}, middlesWithFirstAt({100 - 7, 100 + 7}), {0, -1, false}},
        {"frame centre", {300, 251}, middlesWithFirstAt({295, 95}), {-1, -1, true}},
        {"128 from everything", {93 - 128, 93}, middlesWithFirstAt({295, 95}), {-1, -1, false}},
        {"just within reach", {93 - 127.9, 93}, middlesWithFirstAt({295, 95}), {0, -1, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, VDHitTestFrameHandles(c.touch, corners, c.middles, centre));
    }
    EXPECT_NEAR(9.8995, onCorner, 1e-4);
}

TEST(ImagePreparationGeometryTest, LoupeGoesAboveElseLeftElseRightTurnedWithTheSource) {
    const gfx::Rect overlay(0, 0, 400, 300);
    struct Case {
        gfx::Point corner, expected;
        gfx::Rect bounds;
    } cases[] = {
        {{200, 150}, {200, 150 - 62.7}, overlay},
        {{200, 50}, {200 - 62.7, 50}, overlay},
        {{30, 50}, {30 + 62.7, 50}, overlay},
        // No candidate inside: the right one.
        {{30, 50}, {30 + 62.7, 50}, gfx::Rect(0, 0, 80, 60)},
    };
    for (const Case& c : cases) {
        const gfx::Point p = VDLoupePosition(c.corner, c.bounds);
        EXPECT_NEAR(c.expected.x, p.x, 1e-9);
        EXPECT_NEAR(c.expected.y, p.y, 1e-9);
    }
    const double quarter = std::numbers::pi / 2;
    EXPECT_DOUBLE_EQ(quarter, VDLoupeContentAngle(gfx::ImageOrientation::Right, 0));
    EXPECT_DOUBLE_EQ(0, VDLoupeContentAngle(gfx::ImageOrientation::Right, 1));
    EXPECT_DOUBLE_EQ(-quarter, VDLoupeContentAngle(gfx::ImageOrientation::Left, 0));
    EXPECT_DOUBLE_EQ(2 * quarter, VDLoupeContentAngle(gfx::ImageOrientation::Down, 0));
    EXPECT_DOUBLE_EQ(-quarter, VDLoupeContentAngle(gfx::ImageOrientation::UpMirrored, 1));
}

// The loupe shows 228 x 228 source pixels around the point, black past the border.
TEST(ImagePreparationGeometryTest, LoupeShowsTheSourceAroundThePointBlackBeyondIt) {
    const std::size_t w = 300, h = 200;
    std::vector<std::uint8_t> rgba(w * h * 4);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            std::uint8_t* p = &rgba[(y * w + x) * 4];
            p[0] = std::uint8_t(x % 256), p[1] = std::uint8_t(y), p[2] = 7, p[3] = 255;
        }
    }
    const gfx::ImageRef source = gfx::makeRGBAImage(w, h, rgba);
    std::vector<std::uint8_t> loupe(228 * 228 * 4, 1);
    // The point (10, 20) with y up is stored row 179.
    VDDrawLoupePixels(*source, {10, 20}, loupe.data());
    const auto pixel = [&](int column, int row) { return &loupe[(std::size_t(row) * 228 + column) * 4]; };
    // Loupe column 114 is source x 10; loupe row 113 (from the top) is y 20 with y up, stored row 179.
    const std::uint8_t* centre = pixel(114, 113);
    EXPECT_EQ(7, centre[0]);   // blue
    EXPECT_EQ(179, centre[1]); // green: the stored row
    EXPECT_EQ(10, centre[2]);  // red: the column
    EXPECT_EQ(255, centre[3]);
    // Left of x = 0 and below y = 0: opaque black.
    for (const auto& [column, row] : {std::pair{103, 113}, std::pair{114, 134}, std::pair{0, 227}}) {
        const std::uint8_t* p = pixel(column, row);
        EXPECT_EQ(0, p[0] | p[1] | p[2]) << column << "," << row;
        EXPECT_EQ(255, p[3]);
    }
    EXPECT_EQ(1, pixel(105, 113)[2]);   // source column 1
    EXPECT_EQ(199, pixel(114, 133)[1]); // y up 0 is stored row 199
}
