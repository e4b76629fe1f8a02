#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "FileWriterTestSupport.h"
#include "Foundation/AtomicFileWriter.h"
#include "Foundation/UnnamedFileWriter.h"
#include "TestFolders.h"

namespace {

namespace fs = std::filesystem;
using fnd::AtomicFileWriter;
using fnd::UnnamedFileWriter;
using Step = AtomicFileWriter::Step;

using filewritertest::bytes;
using filewritertest::contents;
using filewritertest::readText;

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// The roads a file can take to its name: unnamed and linked; named temporaries where the file system has no
// unnamed files; unnamed, then copied to a named temporary where linking is refused.
struct Road {
    const char* label;
    UnnamedFileWriter::Refusal refusal;
};
const Road kRoads[] = {
    {"unnamed", {}},
    {"no unnamed files", {EOPNOTSUPP, 0}},
    {"old kernel", {EISDIR, 0}},
    {"linking refused", {0, EPERM}},
};

class UnnamedFileWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fnd::test::freshTestFolder("unnamed-writer");
        fs::create_directories(dir_);
    }
    void TearDown() override {
        UnnamedFileWriter::setRefusalForTesting({});
        AtomicFileWriter::setFaultHook(nullptr);
        fs::remove_all(dir_);
    }
    void freshFolder() {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    fs::path dir_;
};

// Files get their names group by group, each whole, holding a group's descriptors at most; until then the folder
// shows no final name (hidden temporaries only where unnamed files are refused). A writer dropped before its commit
// takes back the names its full groups got.
TEST_F(UnnamedFileWriterTest, NamesAppearWholeGroupByGroupAndOnlyCommittedOnesStay) {
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.label);
        freshFolder();
        UnnamedFileWriter::setRefusalForTesting(road.refusal);
        const std::size_t before = openDescriptors();
        const auto finalNames = [&] {
            std::set<std::string> names;
            for (const auto& name : contents(dir_)) {
                if (AtomicFileWriter::isTemporaryFileName(name)) {
                    EXPECT_NE(road.refusal.open, 0) << name;
                } else {
                    names.insert(name);
                }
            }
            return names;
        };
        {
            UnnamedFileWriter writer(4);
            for (int i = 0; i < 6; ++i) {
                ASSERT_TRUE(writer.stage(dir_ / ("f" + std::to_string(i)), bytes(std::string(5000, char('a' + i)))));
                EXPECT_LE(openDescriptors(), before + 4);
            }
            EXPECT_EQ(finalNames(), (std::set<std::string>{"f0", "f1", "f2", "f3"}));
            EXPECT_EQ(readText(dir_ / "f3"), std::string(5000, 'd'));
            std::vector<fs::path> placed;
            ASSERT_TRUE(writer.commit(&placed));
            EXPECT_EQ(placed.size(), 6u);
            EXPECT_EQ(placed.back(), dir_ / "f5");
        }
        EXPECT_EQ(contents(dir_).size(), 6u);
        EXPECT_EQ(readText(dir_ / "f5"), std::string(5000, 'f'));
        EXPECT_EQ(openDescriptors(), before);
        {
            UnnamedFileWriter dropped(2);
            for (const char* name : {"g0", "g1", "g2"}) {
                ASSERT_TRUE(dropped.stage(dir_ / name, bytes(name)));
            }
            EXPECT_TRUE(fs::exists(dir_ / "g1"));
        }
        EXPECT_EQ(contents(dir_).size(), 6u);
        EXPECT_EQ(openDescriptors(), before);
    }
}

// A taken name is a failure on every road: the file there keeps its bytes, and nothing else of the writer stays.
// So does a folder that is missing.
TEST_F(UnnamedFileWriterTest, ATakenNameFailsAndIsLeftAsItWas) {
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.label);
        freshFolder();
        UnnamedFileWriter::setRefusalForTesting(road.refusal);
        std::ofstream(dir_ / "b") << "old b";
        UnnamedFileWriter writer;
        fnd::Error error;
        ASSERT_TRUE(writer.stage(dir_ / "a", bytes("new a"), &error));
        ASSERT_TRUE(writer.stage(dir_ / "b", bytes("new b"), &error));
        ASSERT_TRUE(writer.stage(dir_ / "c", bytes("new c"), &error));
        std::vector<fs::path> placed;
        EXPECT_FALSE(writer.commit(&placed, &error));
        EXPECT_EQ(error.code, EEXIST);
        EXPECT_EQ(error.userInfo[fnd::kFilePathErrorKey], fnd::Value((dir_ / "b").string()));
        EXPECT_TRUE(placed.empty());
        EXPECT_EQ(contents(dir_), std::set<std::string>{"b"});
        EXPECT_EQ(readText(dir_ / "b"), "old b");

        EXPECT_FALSE(writer.stage(dir_ / "missing" / "d", bytes("d"), &error));
        EXPECT_EQ(error.code, ENOENT);
    }
}

// Each step of two files' writing fails in turn, as a full or failing disk would make it: the commit fails with
// that error and leaves nothing. The steps come in the order the guarantee needs: every write, then every flush,
// then the names.
TEST_F(UnnamedFileWriterTest, EveryFailingStepLeavesNothing) {
    for (const Road& road : {kRoads[0], kRoads[1]}) {
        UnnamedFileWriter::setRefusalForTesting(road.refusal);
        for (int failAt = 0; failAt <= 6; ++failAt) {
            SCOPED_TRACE(std::string(road.label) + ", failing step " + std::to_string(failAt));
            freshFolder();
            std::vector<Step> steps;
            AtomicFileWriter::setFaultHook([&](Step step, const fs::path&) {
                steps.push_back(step);
                return int(steps.size()) == failAt ? ENOSPC : 0;
            });
            UnnamedFileWriter writer;
            fnd::Error error;
            const bool ok = writer.stage(dir_ / "a", bytes(std::string(1000, 'A')), &error) &&
                            writer.stage(dir_ / "b", bytes(std::string(1000, 'B')), &error) &&
                            writer.commit(nullptr, &error);
            AtomicFileWriter::setFaultHook(nullptr);
            EXPECT_EQ(ok, failAt == 0);
            if (failAt == 0) {
                EXPECT_EQ(steps, (std::vector<Step>{Step::Write, Step::Write, Step::Sync, Step::Sync, Step::Rename,
                                                    Step::Rename}));
                EXPECT_EQ(readText(dir_ / "b"), std::string(1000, 'B'));
            } else {
                EXPECT_EQ(error.code, ENOSPC);
                EXPECT_TRUE(contents(dir_).empty());
            }
        }
    }
}

} // namespace
