// VDNotesListTestCase: the test fixture of the screens over the notes list fixture. Each test gets a folder of its
// own under the temporary directory (named after the suite's prefix, the process and the test), the sandbox and the
// user defaults in it, the program's resources, and the two stores filled as the test asks; a window and its test
// driver on request (WindowFixture). TearDown closes the window, letting the driver run on for a second (animations
// end, deferred writes happen), drops the stores and removes the folder. Main queue only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "UI/Tests/WindowFixture.h"
#include "VDNotesListFixture.h"
#include "VDNotesViewController.h"

class VDNotesListTestCase : public ::testing::Test, protected ui::test::WindowFixture {
protected:
    explicit VDNotesListTestCase(const std::string& folderPrefix);

    // Resets the sandbox, the user defaults and the resources, and makes the stores. With `announceChanges` the
    // stores post their notes' changes where the notes controller's observers listen. It fails the test when the
    // stores cannot be made: call it as ASSERT_NO_FATAL_FAILURE(makeStores(...)).
    void makeStores(const VDNotesListFixtureOptions& options, bool announceChanges = false);
    // A notes list over the controller, its sections in English and UTC; the stores count as loaded while
    // `storesLoaded` answers true.
    std::shared_ptr<VDNotesViewController> makeList(std::function<bool()> storesLoaded);
    void TearDown() override;
    // Runs the main loop and moves the driver's clock on (when there is a driver) in steps of 50 ms until `done`
    // answers true, for at most `seconds`; what `done` answers last.
    bool waitFor(const std::function<bool()>& done, double seconds = 30);
    // The note's page image as its store keeps it; none when the store has none or does not answer in 5 s.
    std::optional<fnd::Data> imageDataOf(const VDNotePtr& note);
    // What a suite sets in the fresh sandbox and user defaults before the stores are made; nothing unless told.
    virtual void prepareSandbox() {}

    std::filesystem::path root;
    std::unique_ptr<VDNotesListFixture> fixture;
    std::shared_ptr<VDNotesController> controller;
};
