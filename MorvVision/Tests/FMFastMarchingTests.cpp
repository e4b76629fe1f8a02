/*
 * Checks fast marching from the bottom up: the heap that holds the marching band, the solver step
 * that computes one cell, and the distance map that turns a grey picture into signed distances.
 * The heap and the cell map depend on each other, because an entry names its cell and the cell
 * records the entry's position, so the heap tests compare the two after pushes and updates. The
 * solver tests set accepted neighbours by hand on a 3 x 3 grid and solve the centre. The distance
 * map tests run the whole march on pictures with a straight edge or none, where the values can be
 * worked out by hand.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "FMBandHeap.h"
#include "FMFastMarching.h"
#include "MXDistanceMapFastMarching.h"

namespace {

// Every entry's cell records the entry's position.
void expectPositionsMirrored(const FMBandHeap* heap, const FMCellMap& map) {
    // Updates take a heap position that callers look up through the cell, so a stale position
    // after a swap would change some other cell's entry.
    for (std::uint32_t i = 0; i < heap->count; ++i) {
        EXPECT_EQ(FMCellGetPosition(map.cells[heap->entries[i].cell]), i);
    }
}

// Reads the root before each pop and leaves the heap empty, so the result shows the order in which
// the heap gives up its values.
std::vector<float> popAll(FMBandHeap* heap) {
    std::vector<float> values;
    while (heap->count > 0) {
        values.push_back(heap->entries[0].value);
        FMBandHeapPop(heap);
    }
    return values;
}

// Every row the same: [0, edge) = bright, the rest = dark.
std::vector<std::uint8_t> edgeImage(std::uint32_t w, std::uint32_t h, std::uint32_t edge, std::uint8_t bright,
                                    std::uint8_t dark) {
    // The row starts out dark and its first `edge` pixels are overwritten, so `edge` must not
    // exceed `w`.
    std::vector<std::uint8_t> g(w * h, dark);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::fill(g.begin() + y * w, g.begin() + y * w + edge, bright);
    }
    return g;
}

} // namespace

TEST(FMBandHeap, OrdersEitherWayAndMirrorsPositionsInTheCellMap) {
    // The label 7 is there to show that pushing and popping rewrite a cell's state and position
    // but keep its label.
    std::vector<FMCell> cells(40, FMCell{0, 7});
    FMCellMap map{cells.data(), cells.size()};
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-10, 10);
    // Order 0 pops the largest value first and order 1 the smallest. The second pass reuses the
    // cells as the first one left them, popped and without a position.
    for (std::int32_t order : {0, 1}) {
        SCOPED_TRACE(order);
        FMBandHeap* heap = FMBandHeapCreate(2, order, &map); // grows several times
        // A cell receives inTag when it is pushed and outTag when it is popped.
        heap->inTag = kFMCellTrial;
        heap->outTag = kFMCellAcceptedPositive;
        std::vector<float> pushed;
        for (std::int32_t cell = 0; cell < 40; ++cell) {
            pushed.push_back(value(random));
            ASSERT_TRUE(FMBandHeapPush(heap, cell, pushed.back()));
            EXPECT_EQ(FMCellGetState(cells[cell]), kFMCellTrial);
        }
        EXPECT_GE(heap->capacity, 40u);
        expectPositionsMirrored(heap, map);
        // Move one entry past every other, each way.
        const std::int32_t moved = heap->entries[5].cell;
        // The random values stay within -10 to 10, so 100 and then -100 carry the entry past all
        // others, once towards the root and once towards the leaves in either order. The position
        // is looked up again for the second update because the first one moved the entry.
        ASSERT_TRUE(FMBandHeapUpdate(heap, FMCellGetPosition(cells[moved]), 100.0f));
        expectPositionsMirrored(heap, map);
        ASSERT_TRUE(FMBandHeapUpdate(heap, FMCellGetPosition(cells[moved]), -100.0f));
        expectPositionsMirrored(heap, map);
        // Cells were pushed in the order 0 to 39, so the cell number is also the index of its
        // value.
        pushed[std::size_t(moved)] = -100.0f;

        // The root's cell is noted before the heap is emptied, so its state and position can be
        // checked after it has been popped.
        const std::int32_t root = heap->entries[0].cell;
        std::vector<float> popped = popAll(heap);
        EXPECT_EQ(FMCellGetState(cells[root]), kFMCellAcceptedPositive);
        EXPECT_EQ(FMCellGetPosition(cells[root]), kFMNoPosition);
        EXPECT_EQ(cells[root].label, 7u);
        // Sorting through reverse iterators gives descending order. The values are stored and
        // never recomputed, so they can be compared exactly.
        order == 0 ? std::sort(pushed.rbegin(), pushed.rend()) : std::sort(pushed.begin(), pushed.end());
        EXPECT_EQ(popped, pushed);
        FMBandHeapDestroy(heap);
    }
}

TEST(FMBandHeap, UpdateBeyondTheLastEntryFailsWithoutTouchingTheHeap) {
    std::vector<FMCell> cells(4, FMCell{0, 0});
    FMCellMap map{cells.data(), cells.size()};
    FMBandHeap* heap = FMBandHeapCreate(0, 1, &map);
    // An initial capacity of 0 stands for 256 entries.
    EXPECT_EQ(heap->capacity, 256u);
    ASSERT_TRUE(FMBandHeapPush(heap, 2, 1.0f));
    FMFailure failure;
    // Position 1 equals the count and is the first one out of range. The single entry must keep
    // its value.
    EXPECT_FALSE(FMBandHeapUpdate(heap, 1, 0.0f, &failure));
    EXPECT_STREQ(failure.message, "Index out of bound");
    EXPECT_EQ(heap->count, 1u);
    EXPECT_EQ(heap->entries[0].value, 1.0f);
    FMBandHeapDestroy(heap);
}

// One cell between accepted neighbours on two axes of a 3 x 3 grid.
TEST(FMFastMarching, UpwindValueOfACellFromItsAcceptedNeighbours) {
    struct Case {
        bool negative;
        float left, above; // NaN: not accepted
        float speed;
        float expected;
    };
    const float none = std::numeric_limits<float>::quiet_NaN();
    // With both neighbours at 0 the centre solves 2u² = 1. With 0.1 and 2.0 the gap of 1.9 is
    // above 1.414, so the smaller value alone counts and gives 0.1 + 1 = 1.1. Negative cases
    // mirror this with the signs turned.
    const Case cases[] = {
        {false, 0.0f, 0.0f, 1.0f, std::sqrt(0.5f)},
        {false, 0.1f, 2.0f, 1.0f, 1.1f}, // the values differ by more than sqrt 2: the smaller plus 1
        {true, -0.1f, -2.0f, 1.0f, -1.1f},
        {false, 0.5f, none, 1.0f, 1.5f},
        {false, 0.5f, none, 0.5f, 2.5f}, // speed 0.5: two units per pixel
        {true, none, -0.5f, 1.0f, -1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << " " << c.above << " " << c.speed);
        FMFastMarching* solver = FMFastMarchingCreate(2, 3, 3, 1, 1, 3, 9, false, nullptr, false, nullptr, 1, 1, 1);
        ASSERT_NE(solver, nullptr);
        solver->speedMode = kFMSpeedConstant;
        solver->constantSpeed = c.speed;
        const std::uint32_t accepted = c.negative ? kFMCellAcceptedNegative : kFMCellAcceptedPositive;
        if (!std::isnan(c.left)) {
            // On this grid index 4 is the centre, 3 its left neighbour and 1 the one above. A
            // value takes part once its cell is marked accepted on the side being solved.
            solver->distances->values[3] = c.left;
            FMCellSet(solver->cellMap->cells[3], kFMNoPosition, accepted);
        }
        if (!std::isnan(c.above)) {
            solver->distances->values[1] = c.above;
            FMCellSet(solver->cellMap->cells[1], kFMNoPosition, accepted);
        }
        float value = 0;
        // 99 cannot come from the grid, whose labels are 0, so reading 0 afterwards proves that
        // the solver wrote the label.
        std::uint32_t label = 99;
        EXPECT_TRUE(FMFastMarchingSolve(solver, 4, c.negative, &value, &label));
        EXPECT_NEAR(value, c.expected, 1e-6);
        EXPECT_EQ(label, 0u);
        FMFastMarchingDestroy(solver);
    }
    // A first argument of 4 is refused with a null solver.
    EXPECT_EQ(FMFastMarchingCreate(4, 3, 3, 1, 1, 3, 9, false, nullptr, false, nullptr, 1, 1, 1), nullptr);
}

TEST(FMFastMarching, UnequalSpacingsSolveTheFullQuadratic) {
    FMFastMarching* solver = FMFastMarchingCreate(2, 3, 3, 1, 1, 3, 9, false, nullptr, false, nullptr, 1, 2, 1);
    ASSERT_NE(solver, nullptr);
    EXPECT_EQ(solver->metric.anisotropic, 1);
    // The neighbours' distances are not set, and the expected value counts on their starting at 0.
    for (int n : {1, 3}) {
        FMCellSet(solver->cellMap->cells[n], kFMNoPosition, kFMCellAcceptedPositive);
    }
    float value = 0;
    ASSERT_TRUE(FMFastMarchingSolve(solver, 4, false, &value, nullptr));
    // u^2 + u^2 / 4 = 1.
    EXPECT_NEAR(value, std::sqrt(0.8f), 1e-6);
    FMFastMarchingDestroy(solver);
}

TEST(MXDistanceMapFastMarching, EdgeValuesScaleWithThePixelLength) {
    struct Case {
        float pixelLength;
        std::vector<float> row; // stop 5 (not divided by the pixel length)
    };
    // At pixel length 0.5 the row runs 1, 3, 5, 7 away from the edge: 7 is the first value past
    // the stop and keeps it, and the two cells beyond were never reached and hold 5.
    const Case cases[] = {
        // The first value past the stop stays in the heap with its value.
        {1.0f, {5.5f, 4.5f, 3.5f, 2.5f, 1.5f, 0.5f, -0.5f, -1.5f, -2.5f, -3.5f, -4.5f, -5.5f}},
        // Speed 0.5: the band holds +-1 and every step adds 2; cells never reached hold the stop.
        {0.5f, {5.0f, 5.0f, 7.0f, 5.0f, 3.0f, 1.0f, -1.0f, -3.0f, -5.0f, -7.0f, -5.0f, -5.0f}},
    };
    for (const Case& c : cases) {
        // A single row has no neighbours above or below, and must give the same values as four
        // equal rows.
        for (std::uint32_t h : {1u, 4u}) {
            SCOPED_TRACE(testing::Message() << c.pixelLength << " " << h);
            std::vector<std::uint8_t> g = edgeImage(12, h, 6, 255, 0);
            std::vector<float> d(g.size());
            ASSERT_TRUE(MXDistanceMapFastMarching(g.data(), 12, h, d.data(), c.pixelLength, 5.0f));
            for (std::uint32_t y = 0; y < h; ++y) {
                EXPECT_EQ(std::vector<float>(d.begin() + y * 12, d.begin() + y * 12 + 12), c.row);
            }
        }
    }
}

TEST(MXDistanceMapFastMarching, NoContourGivesTheStopOnItsSide) {
    // 128 is the lowest level counted as bright and 127 the highest counted as dark. The stop of 3
    // is returned undivided despite the pixel length of 0.25.
    for (std::uint8_t level : {128, 127}) {
        std::vector<std::uint8_t> g(20, level);
        std::vector<float> d(20);
        ASSERT_TRUE(MXDistanceMapFastMarching(g.data(), 5, 4, d.data(), 0.25f, 3.0f));
        EXPECT_EQ(d, std::vector<float>(20, level >= 128 ? 3.0f : -3.0f));
    }
}

// An infinite pixel length puts every marched value at zero, on the wrong side for the dark march.
TEST(MXDistanceMapFastMarching, FailedAssertionLeavesTheDestinationUnchanged) {
    std::vector<std::uint8_t> g = edgeImage(8, 3, 4, 255, 0);
    // 42 marks the destination, so any partial write before the failure would show.
    std::vector<float> d(g.size(), 42.0f);
    std::string failure;
    EXPECT_FALSE(
        MXDistanceMapFastMarching(g.data(), 8, 3, d.data(), std::numeric_limits<float>::infinity(), 5.0f, &failure));
    EXPECT_EQ(d, std::vector<float>(g.size(), 42.0f));
    EXPECT_NE(failure.find("Computed distance i snot signed correctly"), std::string::npos) << failure;
}
