// Joining outline pieces: appending open paths, reversing, merging bases and caps into one closed outline, and
// the delta value that carries the pieces to a following view.
#include <gtest/gtest.h>

#include "Foundation/Archiver.h"
#include "Foundation/Error.h"
#include "VDPathDelta.h"
#include "VDPathGenerator.h"

namespace {

using gfx::Path;
using gfx::Point;
using Type = gfx::Path::ElementType;

Path line(Point a, Point b) {
    Path p;
    p.moveTo(a);
    p.lineTo(b);
    return p;
}

std::vector<Type> typesOf(const Path& p) {
    std::vector<Type> types;
    for (const auto& e : p.elements()) {
        types.push_back(e.type);
    }
    return types;
}

TEST(PathDeltaTests, AppendingOpenPathContinuesTheLastSubpath) {
    // Its elements end with a Close. If that were carried over, it would end the subpath that
    // later pieces are meant to extend, so the third case expects it to vanish.
    Path closed = line({5, 5}, {6, 6});
    closed.close();
    struct Case {
        const char* name;
        Path receiver;
        Path other;
        std::vector<Type> expected;
    } cases[] = {
        {"empty keeps the move", Path{}, line({1, 1}, {2, 2}), {Type::MoveTo, Type::LineTo}},
        {"non-empty drops the move",
         line({0, 0}, {1, 0}),
         line({1, 1}, {2, 2}),
         {Type::MoveTo, Type::LineTo, Type::LineTo}},
        {"close is dropped", line({0, 0}, {1, 0}), closed, {Type::MoveTo, Type::LineTo, Type::LineTo}},
    };
    for (const auto& c : cases) {
        // The cases are const and appendOpenPath changes its receiver, so each case works on a
        // copy.
        Path result = c.receiver;
        result.appendOpenPath(c.other);
        EXPECT_EQ(typesOf(result), c.expected) << c.name;
        // The types say nothing about where the joined path ends, so its current point is compared
        // as well.
        EXPECT_EQ(result.currentPoint(), c.other.currentPoint()) << c.name;
    }
}

TEST(PathDeltaTests, ReversedPathRunsBackwardsWithSwappedControls) {
    Path p;
    p.moveTo({0, 0});
    p.lineTo({10, 0});
    p.curveTo({11, 1}, {12, 2}, {13, 3});
    // The curve ran from (10, 0) to (13, 3). Reversed, it starts at (13, 3), meets control (12, 2)
    // before (11, 1) and ends at (10, 0); the point of the old move becomes the end of the last
    // line.
    Path r = p.reversed();
    Path expected;
    expected.moveTo({13, 3});
    expected.curveTo({12, 2}, {11, 1}, {10, 0});
    expected.lineTo({0, 0});
    EXPECT_EQ(r, expected);
    EXPECT_EQ(r.reversed(), p);
}

TEST(PathDeltaTests, MergedOutlineRunsNorthThenSouthBackwardsAndCloses) {
    Path north = line({0, 0}, {10, -1});
    north.lineTo({20, 0});
    Path south = line({0, 0}, {10, 1});
    south.lineTo({20, 0});

    // Without bases the caps make up the whole sides. South reversed starts at (20, 0), where
    // north ends, so its move is dropped and that point appears once.
    auto outline = VDPathGenerator::mergedPathWithBases(std::nullopt, std::nullopt, north, south);
    ASSERT_TRUE(outline);
    Path expected;
    expected.moveTo({0, 0});
    expected.lineTo({10, -1});
    expected.lineTo({20, 0});
    expected.lineTo({10, 1});
    expected.lineTo({0, 0});
    expected.close();
    EXPECT_EQ(*outline, expected);

    // Split into bases and caps, the same outline comes out.
    Path northBase = line({0, 0}, {10, -1}), southBase = line({0, 0}, {10, 1});
    // Each cap starts where its base ends, so appending it drops the repeated point: (0, 0), (10,
    // -1) joined with (10, -1), (20, 0) gives the three points of the undivided north side.
    auto split =
        VDPathGenerator::mergedPathWithBases(northBase, southBase, line({10, -1}, {20, 0}), line({10, 1}, {20, 0}));
    EXPECT_EQ(split, outline);

    EXPECT_FALSE(VDPathGenerator::mergedPathWithBases(std::nullopt, std::nullopt, std::nullopt, std::nullopt));
}

TEST(PathDeltaTests, DeltaFactoriesCopyingAndTransform) {
    auto caps = VDPathDelta::pathDeltaWithCaps(line({0, 0}, {1, 0}), line({0, 0}, {0, 1}));
    EXPECT_FALSE(caps.isComplete());
    EXPECT_EQ(caps.drawingMode, 1);
    EXPECT_FALSE(caps.northBase);
    EXPECT_FALSE(caps.southBase);

    auto full = VDPathDelta::pathDeltaWithBases(line({0, 0}, {1, 0}), line({0, 0}, {0, 1}), line({1, 0}, {2, 0}),
                                                line({0, 1}, {0, 2}));
    EXPECT_TRUE(full.isComplete());

    // The copy must not share its pieces with the source: moved by (5, 7), its north cap ends at
    // (6, 7) while the one in caps still ends at (1, 0).
    VDPathDelta copy = caps;
    copy.applyTransform(gfx::AffineTransform::translation(5, 7));
    EXPECT_EQ(caps.northCap->currentPoint(), (Point{1, 0}));
    EXPECT_EQ(copy.northCap->currentPoint(), (Point{6, 7}));
    EXPECT_EQ(copy.southCap->elements()[0].points[0], (Point{5, 7}));
    EXPECT_FALSE(copy.northBase); // absent pieces stay absent
}

TEST(PathDeltaTests, ArchiveRoundTripKeepsEveryPiece) {
    Path curved = line({0, 0}, {1, 2});
    curved.curveTo({3, 4}, {5, 6.25}, {-7, 8});
    curved.close();
    curved.setLineWidth(2.5);
    // One delta holds an empty path as its south cap and the other has no south cap at all, so
    // both forms pass through the archive.
    auto full = VDPathDelta::pathDeltaWithBases(curved, line({0, 0}, {0, 1}), line({1, 0}, {2, 0}), Path{});
    auto caps = VDPathDelta::pathDeltaWithCaps(curved, std::nullopt);
    for (const auto& delta : {full, caps}) {
        EXPECT_EQ(VDPathDelta::fromDataRepresentation(delta.dataRepresentation()), delta);
    }
}

// An archive under the delta's class name whose state is whatever the test writes.
struct ForgedDelta final : fnd::Coding {
    // Set this before archiving: calling an empty std::function throws std::bad_function_call.
    std::function<void(fnd::Coder&)> write;
    std::string classNameForCoder() const override { return "VDPathDelta"; }
    void encodeWithCoder(fnd::Coder& coder) const override { write(coder); }
};

TEST(PathDeltaTests, MalformedArchivesAreRefused) {
    auto good = VDPathDelta::pathDeltaWithCaps(line({0, 0}, {1, 0}), line({0, 0}, {0, 1})).dataRepresentation();
    // Wraps one element, given as its type followed by its coordinates, in an otherwise complete
    // path value, so that the element is the only thing wrong with it.
    auto element = [](fnd::Array fields) {
        fnd::Dictionary path;
        path["elements"] = fnd::Array{fnd::Value(std::move(fields))};
        path["lineWidth"] = 1.0;
        return fnd::Value(path);
    };
    struct Case {
        const char* name;
        std::function<void(fnd::Coder&)> write;
    } cases[] = {
        {"path is a string", [](fnd::Coder& c) { c.encodeString("M 0 0", "northCap"); }},
        {"unknown element type",
         [&](fnd::Coder& c) {
             c.encodeValue(element({9, 0.0, 0.0}), "northCap");
         }},
        {"curve short of points",
         [&](fnd::Coder& c) {
             // A curve needs three points, six coordinates in all, and gets a single pair.
             c.encodeValue(element({2, 0.0, 0.0}), "northCap");
         }},
        {"coordinate is a string",
         [&](fnd::Coder& c) {
             c.encodeValue(element({1, "x", 0.0}), "southCap");
         }},
        {"drawing mode is a string", [](fnd::Coder& c) { c.encodeString("1", "drawingMode"); }},
    };
    std::vector<std::pair<std::string, fnd::Data>> archives;
    for (const auto& c : cases) {
        ForgedDelta forged;
        forged.write = c.write;
        // The forged state goes through the real archiver, so the reader gets past the container
        // and has to refuse the contents.
        auto data = fnd::KeyedArchiver::archivedDataWithRootObject(forged);
        ASSERT_TRUE(data) << c.name;
        archives.emplace_back(c.name, *data);
    }
    archives.emplace_back("truncated", fnd::Data(good.begin(), good.begin() + good.size() / 2));
    archives.emplace_back("empty", fnd::Data{});
    for (const auto& [name, data] : archives) {
        // Returning normally is a failure too, hence the ADD_FAILURE after the call. An exception
        // of another type is not caught here and fails the test through the framework.
        try {
            VDPathDelta::fromDataRepresentation(data);
            ADD_FAILURE() << name << ": accepted";
        } catch (const fnd::Exception& e) {
            EXPECT_EQ(e.name(), fnd::kInvalidArgumentException) << name;
        }
    }
}

} // namespace
