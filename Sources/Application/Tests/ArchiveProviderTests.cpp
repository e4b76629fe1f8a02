/*
 * Checks the dated, numbered names given to exported files, and the provider that writes a set of
 * notes as one archive for sharing. The name tests lean on a counter kept in the standard user
 * defaults, which the sandbox fixture resets around each test. The provider tests open a local
 * store with two notes and ask for the item away from the main thread while the main queue is
 * pumped. They then check both the returned path, or its absence, and the begin, progress and end
 * calls a recording delegate received.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <thread>

#include "ApplicationTestSupport.h"
#include "Graphics/Bitmap.h"
#include "Graphics/Codecs.h"
#include "Tests/LocalStoreTestSupport.h"
#include "UI/ActivityViewController.h"
#include "VDApplicationCategories.h"
#include "VDArchiveNoteActivityItemProvider.h"

namespace {

namespace fs = std::filesystem;

// Noon leaves twelve hours on either side before the local date changes. tm counts years from 1900
// and months from 0, so 2017, 5, 3 becomes 117, 4, 3; the -1 makes mktime work out daylight saving
// itself.
fnd::Date localNoon(int year, int month, int day) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    return fnd::Date::fromUnixTime(static_cast<double>(std::mktime(&local)));
}

class ExportNameTest : public SandboxedTest {};

TEST_F(ExportNameTest, TheDaysCounterNamesEachExport) {
    manualClock(localNoon(2017, 5, 3));
    EXPECT_EQ(vd_filenameForExportedResourceWithPrefix("Note", "png"), "Note 2017-05-03 001.png");
    EXPECT_EQ(vd_filenameForExportedResourceWithPrefix("Note", "png"), "Note 2017-05-03 002.png");
    EXPECT_EQ(vd_filenameForExportedResourceWithPrefix("Note", "png"), "Note 2017-05-03 003.png");
    // The counter belongs to the day, not to the prefix, so this fourth name gets 004. An empty
    // prefix leaves no leading space and a missing extension no trailing dot.
    EXPECT_EQ(vd_filenameForExportedResourceWithPrefix("", std::nullopt), "2017-05-03 004");
    // The stored value is the last number used: 999 leads to 1000, which shows that three digits
    // are a minimum width and that the number does not wrap.
    fnd::UserDefaults::standard().setInteger("exportFilenameCounter", 999);
    EXPECT_EQ(vd_filenameForExportedResourceWithPrefix(std::nullopt, "pdf"), "2017-05-03 1000.pdf");
    // A day after noon on 3 May is 4 May, and the count starts again at 001 although 1000 was the
    // last number used.
    advance(24 * 3600);
    EXPECT_EQ(vd_filenameForExportedResourceWithPrefix("Note", "png"), "Note 2017-05-04 001.png");
}

TEST_F(ExportNameTest, NamesMadeOnSeveralThreadsNeverRepeat) {
    std::mutex mutex;
    std::set<std::string> names;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                // The name is made before the lock is taken, so that the calls really overlap; the
                // mutex guards only the set.
                auto name = vd_filenameForExportedResourceWithPrefix("Note Archive", "vindelpack");
                std::lock_guard lock(mutex);
                names.insert(name);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Six threads make 40 names each, 240 in all. A set keeps equal names once, so a single repeat
    // would leave fewer.
    EXPECT_EQ(names.size(), 240u);
}

class RecordingDelegate : public VDArchiveNoteActivityItemProviderDelegate {
public:
    void archiveNoteActivityItemProviderDidBegin(VDArchiveNoteActivityItemProvider&) override { ++begins; }
    void archiveNoteActivityItemProviderDidProgress(VDArchiveNoteActivityItemProvider&, float progress,
                                                    const std::function<void(int)>& handler) override {
        progresses.push_back(progress);
        // Answers within the call, before the provider's progress call returns: 1 lets the
        // archiving go on, 0 stops it.
        handler(proceed);
    }
    void archiveNoteActivityItemProviderDidEnd(VDArchiveNoteActivityItemProvider&, bool completed,
                                               const std::optional<fnd::Error>& error) override {
        ends.emplace_back(completed, error);
    }
    int proceed = 1;
    int begins = 0;
    std::vector<float> progresses;
    std::vector<std::pair<bool, std::optional<fnd::Error>>> ends;
};

class ArchiveProviderTest : public SandboxedTest {
protected:
    void SetUp() override {
        // The base comes first: it makes root_, in which the store is opened.
        SandboxedTest::SetUp();
        store_ = localstoretest::openStore(root_ / "store.notestore");
        ASSERT_TRUE(store_);
        auto image = gfx::makeGrayImage(4, 4, std::vector<std::uint8_t>(16, 100));
        fnd::Data png, jpg;
        std::string error;
        ASSERT_TRUE(gfx::codecs::encodePNG(image, {}, png, error));
        ASSERT_TRUE(gfx::codecs::encodeJPEG(image, {}, jpg, error));
        for (const char* name : {"a", "b"}) {
            notes_.push_back(store_->createNoteWithImageData(png, jpg, VDTagSet{}, name, fnd::Date{6e8}));
        }
    }
    void TearDown() override {
        // Notes and store are let go before the base removes the folder they live in.
        notes_.clear();
        store_.reset();
        SandboxedTest::TearDown();
    }
    // Runs item() on a global queue, as the share sheet does, pumping the main queue meanwhile.
    std::any itemOf(const std::shared_ptr<VDArchiveNoteActivityItemProvider>& provider) {
        // The outer optional tells "not finished" from "finished with nothing": an empty item
        // still fills it, so a provider that returns no archive ends the wait too.
        std::optional<std::any> result;
        std::mutex mutex;
        fnd::DispatchQueue::global()->async([&] {
            std::any item = provider->item();
            std::lock_guard lock(mutex);
            result = item;
        });
        EXPECT_TRUE(fnd::MainLoop::runUntil(
            [&] {
                std::lock_guard lock(mutex);
                return result.has_value();
            },
            20));
        // The condition is never true, so this pumps the main queue for the full 0.05 seconds and
        // runs delegate calls still waiting there after the item came back.
        fnd::MainLoop::runUntil([] { return false; }, 0.05);
        return result.value_or(std::any());
    }
    std::shared_ptr<VDLocalNoteStore> store_;
    std::vector<VDNotePtr> notes_;
};

TEST_F(ArchiveProviderTest, EachItemIsANewArchiveInItsOwnFolder) {
    auto provider = std::make_shared<VDArchiveNoteActivityItemProvider>(notes_);
    auto delegate = std::make_shared<RecordingDelegate>();
    provider->setDelegate(delegate);
    const auto first = itemOf(provider), second = itemOf(provider);
    ASSERT_TRUE(std::any_cast<fs::path>(&first) && std::any_cast<fs::path>(&second));
    const fs::path a = std::any_cast<fs::path>(first), b = std::any_cast<fs::path>(second);
    EXPECT_TRUE(fs::exists(a));
    EXPECT_NE(a.parent_path(), b.parent_path());
    EXPECT_EQ(a.parent_path().parent_path(), VDArchiveNoteActivityItemProvider::temporaryDirectoryURLNoCreate());
    EXPECT_EQ(a.extension(), ".vindelpack");
    EXPECT_EQ(a.filename().string().rfind("Note Archive ", 0), 0u);
    EXPECT_EQ(delegate->begins, 2);
    // Progress is told after each note as a share of the whole: two notes give 0.5 and 1.0, and
    // the second archive starts over.
    EXPECT_EQ(delegate->progresses, (std::vector<float>{0.5f, 1.0f, 0.5f, 1.0f}));
    ASSERT_EQ(delegate->ends.size(), 2u);
    EXPECT_TRUE(delegate->ends[0].first);

    VDArchiveNoteActivityItemProvider::cleanupTemporaryDirectory();
    // The order matters: the NoCreate form only names the folder, while the call on the next line
    // makes it again.
    EXPECT_FALSE(fs::exists(VDArchiveNoteActivityItemProvider::temporaryDirectoryURLNoCreate()));
    EXPECT_TRUE(fs::is_directory(VDArchiveNoteActivityItemProvider::temporaryDirectoryURL()));
}

TEST_F(ArchiveProviderTest, StopEmptySetAndMainThread) {
    auto delegate = std::make_shared<RecordingDelegate>();
    // A refusal at the first progress call ends the archiving with no item. The end is told as not
    // completed and without an error, which is how a cancel differs from a failure.
    delegate->proceed = 0;
    auto provider = std::make_shared<VDArchiveNoteActivityItemProvider>(notes_);
    provider->setDelegate(delegate);
    EXPECT_FALSE(itemOf(provider).has_value());
    ASSERT_EQ(delegate->ends.size(), 1u);
    EXPECT_FALSE(delegate->ends[0].first);
    EXPECT_FALSE(delegate->ends[0].second);

    auto empty = std::make_shared<VDArchiveNoteActivityItemProvider>(std::vector<VDNotePtr>{});
    auto quiet = std::make_shared<RecordingDelegate>();
    empty->setDelegate(quiet);
    EXPECT_FALSE(itemOf(empty).has_value());
    // With no notes the delegate hears neither a beginning nor an end, so no progress display
    // would be opened for it.
    EXPECT_EQ(quiet->begins, 0);
    EXPECT_TRUE(quiet->ends.empty());

    // Asked on the main thread through the sheet: nothing, and no deadlock.
    ui::ActivityViewController sheet({}, {});
    EXPECT_FALSE(provider->activityViewControllerItemForActivityType(sheet, "x").has_value());
    EXPECT_THROW(VDArchiveNoteActivityItemProvider::initWithPlaceholderItem({}), fnd::Exception);
}

} // namespace
