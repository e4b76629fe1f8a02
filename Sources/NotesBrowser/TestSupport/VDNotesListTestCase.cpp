#include "VDNotesListTestCase.h"

#include <unistd.h>

#include "Foundation/Bundle.h"
#include "Foundation/Locale.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "UI/ApplicationTermination.h"

VDNotesListTestCase::VDNotesListTestCase(const std::string& folderPrefix)
    : root(std::filesystem::temp_directory_path() /
           (folderPrefix + "-" + std::to_string(::getpid()) + "-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))) {}

void VDNotesListTestCase::makeStores(const VDNotesListFixtureOptions& options, bool announceChanges) {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    fnd::Sandbox::setRoot(root / "sandbox");
    fnd::UserDefaults::resetStandard();
    prepareSandbox();
    fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
    fixture = vd_makeNotesListFixture(root / "stores", options);
    ASSERT_TRUE(fixture) << "the stores could not be made in " << root;
    controller = fixture->controller;
    if (announceChanges) {
        for (const auto& store : fixture->stores) {
            store->setNotificationCenter(controller->notificationCenter());
        }
    }
}

std::shared_ptr<VDNotesViewController> VDNotesListTestCase::makeList(std::function<bool()> storesLoaded) {
    auto list = ui::ViewController::make<VDNotesViewController>(controller);
    list->setSectionsBuilder(std::make_unique<VDNotesSectionsBuilder>(fnd::Locale("en_US"), "UTC"));
    list->setStoresLoadedProvider(std::move(storesLoaded));
    return list;
}

bool VDNotesListTestCase::waitFor(const std::function<bool()>& done, double seconds) {
    for (int i = 0; i < int(seconds * 20) && !done(); ++i) {
        fnd::MainLoop::runUntil(done, 0.05);
        if (driver) {
            driver->advance(0.05);
        }
    }
    return done();
}

std::optional<fnd::Data> VDNotesListTestCase::imageDataOf(const VDNotePtr& note) {
    std::optional<fnd::Data> result;
    bool answered = false;
    note->store()->retrieveImageDataForNote(note, [&](const auto& data, const auto&) {
        result = data;
        answered = true;
    });
    waitFor([&] { return answered; }, 5);
    return result;
}

void VDNotesListTestCase::TearDown() {
    ui::resetApplicationTerminationForTesting();
    closeWindow();
    if (controller) {
        controller->setNoteStores({});
    }
    fixture.reset();
    std::filesystem::remove_all(root);
}
