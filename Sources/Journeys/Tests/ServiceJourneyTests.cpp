// Journeys through Settings → Note Stores against the service emulators: a person switches Evernote, Dropbox and iCloud
// on, signs in on each service's page (the journey's browser follows the page on loopback, where the emulator approves
// its test user at once), and switches them off again; the emulators' counters show whether the sign-out ended the
// sign-in at the service. The switches are found by their rows' names in the program's description of its screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Journey.h"
#include "ServiceEmulators.h"

using namespace journeys;
namespace fs = std::filesystem;

namespace {

// From the list to Settings → Note Stores: the sidebar, its settings button, the Note Stores row.
::testing::AssertionResult openNoteStores(Journey& journey) {
    if (auto sidebar =
            journey.click(byImage("barItemFilter"), "the sidebar", showing(byIdentifier("axSidebarSettings")));
        !sidebar) {
        return sidebar;
    }
    if (auto settings =
            journey.click(byIdentifier("axSidebarSettings"), "the settings",
                          both(controllerShown("VDSettingsViewController"), showing(byText("Note Stores"))));
        !settings) {
        return settings;
    }
    return journey.click(byText("Note Stores"), "the Note Stores screen with the services' switches",
                         both(controllerShown("VDSettingsStoresViewController"), switchTurned("iCloud", false)));
}

// Taps the switch in the Note Stores row of a kind.
::testing::AssertionResult tapSwitch(Journey& journey, const std::string& kind) {
    ScreenContents screen;
    if (auto shown = journey.waitForScreen(
            kind + "'s switch", [&](const ScreenContents& s) { return switchInRow(s, kind) != nullptr; }, kStepSeconds,
            &screen);
        !shown) {
        return shown;
    }
    const uitest::PixelRect row = screen.find(byText(kind))->frame;
    return journey.tap({kind + "'s switch", [row](const ShownItem& i) {
                            const int middle = i.frame.y + i.frame.height / 2;
                            return i.kind == "Switch" && i.tappable && middle > row.y && middle < row.y + row.height;
                        }});
}

// The iCloud alert's third field, the API token's: the alert's text fields in reading order.
const ShownItem* tokenField(const ScreenContents& screen) {
    const auto fields =
        screen.all({"a text field", [](const ShownItem& i) { return i.kind == "TextField" && i.tappable; }});
    return fields.size() == 3 ? fields[2] : nullptr;
}

// The number a service's emulator gives for `key` in its stats.
int statOf(svc::emu::EmulatorProcess& emulator, const std::string& service, const char* key) {
    const auto stats = emulator.control(service + "/stats");
    return stats && stats->contains(key) ? (*stats)[key].get<int>() : -1;
}

class ServiceJourneys : public ::testing::Test {
protected:
    void SetUp() override {
        JOURNEY_NEEDS_DISPLAY(journey);
        journey.useBrowserStandIn();
    }

    std::vector<std::string> evernote() { return services.evernote(); }
    std::vector<std::string> dropbox() { return services.dropbox(); }
    std::vector<std::string> iCloud(bool withToken) { return services.iCloud(withToken); }

    // The sandbox's keychain file (the journeys' programs keep their secrets there).
    std::string keychain() const { return fileText(journey.sandbox() / "Library" / "Keychains" / "keychain.plist"); }

    // Switches a kind on and waits until its switch is on, with nothing over the screen, and its store was made in
    // the sandbox.
    ::testing::AssertionResult switchOn(const std::string& kind) {
        if (auto tapped = tapSwitch(journey, kind); !tapped) {
            return tapped;
        }
        if (auto made = journey.waitUntil(kind + "'s store folder in the sandbox after the sign-in in the browser",
                                          [&] { return hasStoreOfType(journey, kind); });
            !made) {
            return made;
        }
        return journey.waitForScreen(kind + "'s switch on, with nothing over the screen", switchTurned(kind, true));
    }

    Journey journey;
    ServiceEmulators services{journey};
    svc::emu::EmulatorProcess& evernoteService = services.evernoteService;
    svc::emu::EmulatorProcess& dropboxService = services.dropboxService;
};

} // namespace

TEST_F(ServiceJourneys, EvernoteAndDropboxAreSignedInFromNoteStoresInTheBrowser) {
    std::vector<std::string> arguments = evernote();
    for (const auto& argument : dropbox()) {
        arguments.push_back(argument);
    }
    ASSERT_TRUE(launchToTheList(journey, arguments));
    ASSERT_TRUE(openNoteStores(journey));
    // The sign-in completes on a worker of the program; the screen turns the kind on from the main queue.
    ASSERT_TRUE(switchOn("Evernote"));
    ASSERT_TRUE(switchOn("Dropbox"));
    EXPECT_TRUE(journey.running()) << journey.outputTail();
    EXPECT_NE(keychain().find("com.morvane.vindel.evernote"), std::string::npos);
    EXPECT_NE(keychain().find("com.morvane.vindel.dropbox"), std::string::npos);
    journey.finalShot("note-stores-signed-in");
    EXPECT_TRUE(journey.closeWindow());
}

TEST_F(ServiceJourneys, SwitchingServicesOffEndsTheirSignInsAtTheServices) {
    std::vector<std::string> arguments = evernote();
    for (const auto& more : {dropbox(), iCloud(true)}) {
        arguments.insert(arguments.end(), more.begin(), more.end());
    }
    ASSERT_TRUE(launchToTheList(journey, arguments));
    ASSERT_TRUE(openNoteStores(journey));
    ASSERT_TRUE(switchOn("iCloud"));
    ASSERT_TRUE(switchOn("Evernote"));
    ASSERT_TRUE(switchOn("Dropbox"));
    const int evernoteRevocations = statOf(evernoteService, "evernote", "revocations");
    const int dropboxRevocations = statOf(dropboxService, "dropbox", "revocations");

    // Each switch off waits (behind its HUD) until the service has ended the sign-in, which its counter shows.
    struct Off {
        std::string kind;
        const char* keychainService;
        std::function<bool()> endedAtTheService;
    } offs[] = {
        {"Evernote", "com.morvane.vindel.evernote",
         [&] { return statOf(evernoteService, "evernote", "revocations") == evernoteRevocations + 1; }},
        {"Dropbox", "com.morvane.vindel.dropbox",
         [&] { return statOf(dropboxService, "dropbox", "revocations") == dropboxRevocations + 1; }},
        // iCloud offers programs no way to end a web sign-in: the session kept here goes.
        {"iCloud", "com.morvane.vindel.cloudkit", [] { return true; }},
    };
    for (const auto& off : offs) {
        ASSERT_TRUE(tapSwitch(journey, off.kind));
        EXPECT_TRUE(journey.waitUntil(off.kind + "'s sign-in ended at the service and gone from the keychain", [&] {
            return off.endedAtTheService() && keychain().find(off.keychainService) == std::string::npos;
        }));
        // The program says what becomes of the store's notes and that the sign-in ended; OK leaves the switch off.
        const std::string told = off.kind + " Turned Off";
        ASSERT_TRUE(journey.waitForScreen("the alert titled " + told, alertShown(told, {"OK"})));
        EXPECT_TRUE(journey.click(byText("OK"), off.kind + "'s switch off, with nothing over the screen",
                                  switchTurned(off.kind, false)));
    }
    journey.finalShot("note-stores-signed-out");
    EXPECT_TRUE(journey.closeWindow());
}

TEST_F(ServiceJourneys, ICloudIsConnectedFromNoteStoresWithTheTokenAskedFor) {
    ASSERT_TRUE(launchToTheList(journey, iCloud(false)));
    ASSERT_TRUE(openNoteStores(journey));
    ASSERT_TRUE(tapSwitch(journey, "iCloud"));
    // No API token is configured: an alert asks for the container, the environment (both filled in from the
    // settings) and the token.
    ScreenContents alert;
    ASSERT_TRUE(journey.waitForScreen(
        "the alert asking for the iCloud container, environment and API token, with Connect",
        [](const ScreenContents& screen) { return screen.find(byText("Connect")) && tokenField(screen) != nullptr; },
        kStepSeconds, &alert));
    journey.saveShot("icloud-asks");
    const uitest::PixelRect token = tokenField(alert)->frame;
    ASSERT_TRUE(journey.tap({"the alert's API token field", [token](const ShownItem& i) {
                                 return i.kind == "TextField" && i.frame.x == token.x && i.frame.y == token.y;
                             }}));
    journey.stillScreen();
    journey.driver().typeText("emulator-api-token");
    ASSERT_TRUE(journey.tap(byText("Connect")));
    EXPECT_TRUE(journey.waitUntil("iCloud's store folder in the sandbox after the sign-in in the browser",
                                  [&] { return hasStoreOfType(journey, "iCloud"); }));
    EXPECT_TRUE(
        journey.waitForScreen("iCloud's switch on, with nothing over the screen", switchTurned("iCloud", true)));
    EXPECT_NE(keychain().find("com.morvane.vindel.cloudkit"), std::string::npos);
    journey.finalShot("note-stores-icloud-connected");
    EXPECT_TRUE(journey.closeWindow());
}
