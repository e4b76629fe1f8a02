#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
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

// Files f0, f1, … of a folder, each with bytes of its own, to stage together.
struct ManyFiles {
    std::vector<fnd::Data> data;
    std::vector<UnnamedFileWriter::File> files;
    ManyFiles(const fs::path& folder, int count) {
        data.reserve(count);
        for (int i = 0; i < count; ++i) {
            data.push_back(bytes(std::string(1200, char('!' + i % 90)) + std::to_string(i)));
            files.push_back({folder / ("f" + std::to_string(i)), &data.back()});
        }
    }
    ManyFiles(const ManyFiles&) = delete;
    ManyFiles& operator=(const ManyFiles&) = delete;
};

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

// Many files staged in one call, written and named on several threads: each group of them is whole and named
// before the next file opens, every file holds its own bytes, the descriptors stay within a group, and the commit
// lists them in the order given.
TEST_F(UnnamedFileWriterTest, FilesStagedTogetherKeepTheGroupsAndTheirOrder) {
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.label);
        freshFolder();
        UnnamedFileWriter::setRefusalForTesting(road.refusal);
        const std::size_t before = openDescriptors();
        const ManyFiles many(dir_, 100);
        const auto& files = many.files;
        UnnamedFileWriter writer(40);
        ASSERT_TRUE(writer.stage(std::vector<UnnamedFileWriter::File>(files.begin(), files.begin() + 30)));
        ASSERT_TRUE(writer.stage(std::vector<UnnamedFileWriter::File>(files.begin() + 30, files.end())));
        EXPECT_LE(openDescriptors(), before + 40);
        std::set<std::string> named;
        for (const auto& name : contents(dir_)) {
            if (!AtomicFileWriter::isTemporaryFileName(name)) {
                named.insert(name);
            }
        }
        std::set<std::string> firstTwoGroups;
        for (int i = 0; i < 80; ++i) {
            firstTwoGroups.insert("f" + std::to_string(i));
        }
        EXPECT_EQ(named, firstTwoGroups);
        std::vector<fs::path> placed;
        ASSERT_TRUE(writer.commit(&placed));
        ASSERT_EQ(placed.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(placed[i], files[i].destination);
            EXPECT_EQ(bytes(readText(files[i].destination)), *files[i].data) << files[i].destination;
        }
        EXPECT_EQ(contents(dir_).size(), files.size());
        EXPECT_EQ(openDescriptors(), before);
    }
}

// A failure of one file among many written or named on several threads (a taken name, or a step failing as a
// full or failing disk would) fails the stage or the commit with that file's error, whatever the other threads
// did meanwhile: the files already named are taken back, the others closed, and a taken name keeps its bytes. The
// fault hook is asked on the writer's thread, in the order of the files, and no file has its name at its flush.
TEST_F(UnnamedFileWriterTest, OneFailingFileAmongManyLeavesNothing) {
    struct Case {
        const char* label;
        const char* taken; // a name that exists before the writer runs
        Step step;         // with `at`: the step that fails with EIO
        const char* at;
        const char* failing; // the file the error names
        int code;
    };
    const Case cases[] = {
        {"a taken name in the second group", "f57", Step::Write, nullptr, "f57", EEXIST},
        {"a write in the third group", nullptr, Step::Write, "f85", "f85", EIO},
        {"a flush of the second group", nullptr, Step::Sync, "f41", "f41", EIO},
        {"a name in the second group", nullptr, Step::Rename, "f63", "f63", EIO},
    };
    for (const Road& road : {kRoads[0], kRoads[1], kRoads[3]}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(road.label) + ": " + c.label);
            freshFolder();
            UnnamedFileWriter::setRefusalForTesting(road.refusal);
            const std::size_t before = openDescriptors();
            if (c.taken) {
                std::ofstream(dir_ / c.taken) << "old";
            }
            const auto caller = std::this_thread::get_id();
            std::vector<fs::path> written;
            AtomicFileWriter::setFaultHook([&](Step step, const fs::path& destination) {
                EXPECT_EQ(std::this_thread::get_id(), caller);
                if (step == Step::Sync && !(c.taken && destination == dir_ / c.taken)) {
                    EXPECT_FALSE(fs::exists(destination)) << destination;
                }
                if (step == Step::Write) {
                    written.push_back(destination);
                }
                return c.at && step == c.step && destination == dir_ / c.at ? EIO : 0;
            });
            const ManyFiles many(dir_, 100);
            const auto& files = many.files;
            UnnamedFileWriter writer(40);
            fnd::Error error;
            EXPECT_FALSE(writer.stage(files, &error) && writer.commit(nullptr, &error));
            AtomicFileWriter::setFaultHook(nullptr);
            EXPECT_EQ(error.code, c.code);
            EXPECT_EQ(error.userInfo[fnd::kFilePathErrorKey], fnd::Value((dir_ / c.failing).string()));
            ASSERT_FALSE(written.empty());
            for (std::size_t i = 0; i < written.size(); ++i) {
                EXPECT_EQ(written[i], files[i].destination);
            }
            EXPECT_EQ(contents(dir_), c.taken ? std::set<std::string>{c.taken} : std::set<std::string>{});
            if (c.taken) {
                EXPECT_EQ(readText(dir_ / c.taken), "old");
            }
            EXPECT_EQ(openDescriptors(), before);
        }
    }
}

// Refuses the system calls to this process from now on (EPERM), as a kernel filter would for a program it confines;
// true when the filter is in place.
bool refuseSystemCalls(const std::vector<std::uint32_t>& calls) {
#if defined(__x86_64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (const std::uint32_t call : calls) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

// Many files are made durable by flushing each of them, never their whole file system (which waits for whatever
// every other program left unwritten there): both writers commit large groups in a process that may not flush a
// whole file system, and their files are all there; so they are where the kernel gives no asynchronous I/O either
// (the files are then flushed on threads).
TEST_F(UnnamedFileWriterTest, ManyFilesAreFlushedThemselvesNeverTheirWholeFileSystem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<std::uint32_t> refusals[] = {{__NR_syncfs}, {__NR_syncfs, __NR_io_setup, __NR_io_submit}};
    for (const auto& refused : refusals) {
        SCOPED_TRACE(refused.size());
        EXPECT_EXIT(
            {
                if (!refuseSystemCalls(refused)) {
                    std::fprintf(stderr, "no filter\n");
                    std::_Exit(2);
                }
                const ManyFiles many(dir_, 100);
                UnnamedFileWriter unnamed(64);
                fnd::Error error;
                const bool unnamedDone = unnamed.stage(many.files, &error) && unnamed.commit(nullptr, &error);
                AtomicFileWriter together(AtomicFileWriter::Flush::Together);
                bool togetherDone = unnamedDone;
                for (int i = 0; i < 40 && togetherDone; ++i) {
                    togetherDone = together.stage(dir_ / ("t" + std::to_string(i)), bytes("together"), &error);
                }
                togetherDone = togetherDone && together.commit(nullptr, &error);
                if (!togetherDone) {
                    std::fprintf(stderr, "%s\n", error.description().c_str());
                }
                const bool allThere = togetherDone && contents(dir_).size() == 140;
                fs::remove_all(dir_);
                std::_Exit(allThere ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

} // namespace
