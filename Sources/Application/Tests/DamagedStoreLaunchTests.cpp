// A launch whose local store has a damaged configuration: the store's folder is moved aside whole with its notes, a
// fresh local store is added, an alert names where the folder went, and the program run without a picture names
// the store, the file and the cause and ends with an error; the launch after that loads the fresh store and ends well.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ApplicationTestSupport.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Tests/TestFolders.h"
#include "Foundation/UserDefaults.h"
#include "MorvUI/MVAlertControllerStack.h"
#include "ProgramRun.h"
#include "UI/Application.h"
#include "VDAppDelegate.h"
#include "VDLocalNoteStore.h"
#include "VDNotesController.h"

namespace {

using fnd::test::filesUnder;

void truncateToHalf(const std::filesystem::path& file) {
    std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
}

using DamagedStoreLaunchTest = ApplicationLaunchTest;

// Runs the program without a picture in the sandbox `sandbox`; standard output and error together.
VDProgramRun runWithoutPicture(const std::filesystem::path& sandbox) {
    return VDRunProgram(sandbox, {}, VDProgramErrors::InOutput);
}

} // namespace

TEST_F(DamagedStoreLaunchTest, ALocalStoreWithATruncatedConfigurationIsMovedAsideWithItsNotesAndTheAlertNamesIt) {
    if (!freshProcess()) {
        GTEST_SKIP() << "needs a process of its own";
    }
    // A local store with two notes, switched on and recorded, whose configuration was then cut short.
    VDLocalNoteStore::registerClass();
    const auto folder = VDNotesController::noteStoreURLWithName("Local");
    {
        auto store = VDNoteStore::open<VDLocalNoteStore>(folder, {{"storeType", "local"}}, nullptr);
        ASSERT_TRUE(store);
        for (const char* tag : {"one", "two"}) {
            ASSERT_TRUE(store->createNoteWithImageData(fnd::Data{0x89, 'P', 'N', 'G'}, fnd::Data{0xFF, 0xD8},
                                                       VDTagSet{tag}, std::nullopt, fnd::Date::now()));
        }
    }
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setObject("local", fnd::Dictionary{{"storeNames", fnd::Array{"Local"}}});
    defaults.setBool("local-enabled", true);
    defaults.synchronize();
    truncateToHalf(folder / "config.plist");
    auto before = filesUnder(folder);
    before.erase("config.plist");

    auto delegate = launch();
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return delegate->hasFinishLoadingNoteStores(); }, 60));

    // Moved whole, and nothing deleted: the moved folder opens as the store it was, with both notes.
    const auto damaged = VDNotesController::damagedNoteStoresDirectoryURL();
    std::vector<std::filesystem::path> moved;
    for (const auto& entry : std::filesystem::directory_iterator(damaged)) {
        moved.push_back(entry.path());
    }
    ASSERT_EQ(moved.size(), 1u);
    const auto after = filesUnder(moved[0]);
    for (const auto& [file, size] : before) {
        EXPECT_TRUE(after.count(file)) << file;
    }
    {
        auto reopened = VDNoteStore::open<VDLocalNoteStore>(moved[0], {{"storeType", "local"}}, nullptr);
        ASSERT_TRUE(reopened);
        EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return reopened->notes().get().size() == 2; }, 10));
    }
    // The user has a local store to work in again.
    auto locals = VDNotesController::sharedController()->noteStoresWithType("local");
    ASSERT_TRUE(locals);
    EXPECT_TRUE(std::filesystem::exists(folder / "config.plist"));

    // One problem, in an alert that names the store, the file and where the folder went.
    ASSERT_EQ(delegate->noteStoreProblems().size(), 1u);
    const std::string& problem = delegate->noteStoreProblems()[0];
    for (const std::string& part : {std::string("“Local”"), (folder / "config.plist").string(), moved[0].string()}) {
        EXPECT_NE(problem.find(part), std::string::npos) << part << " in " << problem;
    }
    ui::AlertController* shown = nullptr;
    ASSERT_TRUE(fnd::MainLoop::runUntil(
        [&] {
            shown = dynamic_cast<ui::AlertController*>(
                ex_topViewController(MVAlertControllerStack::sharedStack().rootViewController().get()));
            return shown != nullptr;
        },
        10));
    EXPECT_EQ(shown->title().value_or(""), "Note Store Moved Aside");
    EXPECT_EQ(shown->message().value_or(""), problem);
}

TEST(DamagedStoreProgramTest, WithoutAPictureADamagedStoreIsNamedWithItsFileAndCauseAndEndsWithAnError) {
    const auto sandbox = fnd::test::freshTestFolder("vindel-damaged");
    const auto config = sandbox / "Documents/Note Stores/Local.notestore/config.plist";

    auto first = runWithoutPicture(sandbox);
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.output.find("Note stores loaded"), std::string::npos) << first.output;
    ASSERT_TRUE(std::filesystem::exists(config));

    truncateToHalf(config);
    auto damaged = runWithoutPicture(sandbox);
    EXPECT_EQ(damaged.status, 1) << damaged.output;
    EXPECT_EQ(damaged.output.find("Note stores loaded"), std::string::npos) << damaged.output;
    for (const std::string& part : {std::string("“Local”"), config.string(), std::string("cannot be read"),
                                    (sandbox / "Documents/Note Stores/Damaged/Local ").string()}) {
        EXPECT_NE(damaged.output.find(part), std::string::npos) << part << " in " << damaged.output;
    }

    // The next launch finds the fresh store: nothing more is moved, and the run ends well.
    auto next = runWithoutPicture(sandbox);
    EXPECT_EQ(next.status, 0) << next.output;
    std::size_t movedFolders = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(sandbox / "Documents/Note Stores/Damaged")) {
        ++movedFolders;
    }
    EXPECT_EQ(movedFolders, 1u);
    std::filesystem::remove_all(sandbox);
}
