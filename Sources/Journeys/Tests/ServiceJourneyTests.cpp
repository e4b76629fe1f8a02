// Journeys through Settings → Note Stores against the service emulators: a person switches Evernote, Dropbox and iCloud
// on, signs in on each service's page (the journey's browser follows the page on loopback, where the emulator approves
// its test user at once), and switches them off again; the emulators' counters show whether the sign-out ended the
// sign-in at the service. Places tapped are measured on the window at --scale 0.5, as in JourneyTests.cpp.
#include <gtest/gtest.h>

#include <array>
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

// The sidebar's filter button, its settings button, the settings' Note Stores row, and the switches of the kinds on
// the Note Stores screen (a form sheet in the middle of the window).
namespace spot {
constexpr Spot sidebar{"the list's sidebar (filter) button", 19, 42};
constexpr Spot settings{"the sidebar's settings button", 26, 41};
constexpr Spot noteStores{"the settings' Note Stores row", 223, 286};
constexpr Spot iCloudSwitch{"iCloud's switch", 608, 386};
constexpr Spot evernoteSwitch{"Evernote's switch", 608, 486};
constexpr Spot dropboxSwitch{"Dropbox's switch", 608, 586};
// The iCloud alert's third field (the API token) and its Connect button.
constexpr Spot tokenField{"the iCloud alert's API token field", 384, 589};
constexpr Spot connect{"the iCloud alert's Connect", 451, 640};
} // namespace spot

// The mean colour of a few pixels around a place.
std::array<double, 3> colourAround(uitest::XDriver& driver, int x, int y) {
    const gfx::ImageRef image = driver.capture({x - 3, y - 3, 6, 6});
    std::array<double, 3> sum{};
    if (!image) {
        return sum;
    }
    const std::vector<std::uint8_t> p = image->rgbaPixels();
    for (std::size_t i = 0; i < p.size(); i += 4) {
        for (int c = 0; c < 3; ++c) {
            sum[c] += p[i + c];
        }
    }
    for (auto& value : sum) {
        value /= double(p.size() / 4);
    }
    return sum;
}

// A switch is on when its track, left of its knob, is green.
bool switchIsOn(uitest::XDriver& driver, const Spot& toggle) {
    const auto [r, g, b] = colourAround(driver, toggle.x - 16, toggle.y);
    return g > 170 && r < 140 && b < 150;
}

// A sheet is up: the list at the window's right edge is dimmed around it.
bool sheetIsUp(uitest::XDriver& driver) {
    return uitest::meanBrightness(driver.capture({680, 860, 80, 140})) < 190;
}

// No HUD over the Note Stores screen: its middle shows the light rows and gaps of the table, not the HUD's dark square.
// Until the HUD has gone the screen takes no touches, and its table is loaded again when it goes.
bool noHUD(uitest::XDriver& driver) {
    return uitest::meanBrightness(driver.capture({344, 496, 80, 32})) > 200;
}

// Taps a place until what it should bring shows, as a person taps again a button that did not take a tap made while
// the screen still moved; at most three taps, then the failure says what should have shown.
::testing::AssertionResult tapUntil(Journey& journey, const Spot& place, const std::string& expectation,
                                    const std::function<bool()>& shown) {
    for (int tap = 0; tap < 3; ++tap) {
        journey.stillScreen();
        journey.tap(place);
        if (journey.driver().waitUntil(shown, 5)) {
            journey.stillScreen();
            return ::testing::AssertionSuccess();
        }
    }
    return journey.waitUntil(expectation + " after tapping " + place.what, shown, 1);
}

// From the list to Settings → Note Stores: the sidebar, its settings button, the Note Stores row.
::testing::AssertionResult openNoteStores(Journey& journey) {
    auto& driver = journey.driver();
    if (auto opened = tapUntil(journey, spot::sidebar, "the sidebar open at the left (dark, beside the list)",
                               [&] {
                                   return uitest::meanBrightness(driver.capture({40, 600, 200, 100})) < 110;
                               });
        !opened) {
        return opened;
    }
    if (auto settings = tapUntil(journey, spot::settings, "the settings as a sheet over the dimmed window",
                                 [&] { return sheetIsUp(driver); });
        !settings) {
        return settings;
    }
    // The Note Stores screen: the local store's switch, on.
    return tapUntil(journey, spot::noteStores, "the Note Stores screen, with the local store's switch on", [&] {
        return switchIsOn(driver, {"the local store's switch", 608, 286});
    });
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

    // Switches a kind on and waits until its switch is on and its store was made in the sandbox.
    ::testing::AssertionResult switchOn(const Spot& toggle, const std::string& storeType) {
        // A tap while the HUD of the kind switched before still covers the screen is not taken: tapped again.
        if (auto turned = tapUntil(journey, toggle, std::string(toggle.what) + " on",
                                   [&] { return switchIsOn(journey.driver(), toggle); });
            !turned) {
            return turned;
        }
        return journey.waitUntil(storeType + " switched on after the sign-in in the browser: its switch on, its store "
                                             "folder in the sandbox",
                                 [&] {
                                     return switchIsOn(journey.driver(), toggle) &&
                                            hasStoreOfType(journey, storeType) && noHUD(journey.driver());
                                 });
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
    ASSERT_TRUE(switchOn(spot::evernoteSwitch, "Evernote"));
    ASSERT_TRUE(switchOn(spot::dropboxSwitch, "Dropbox"));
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
    ASSERT_TRUE(switchOn(spot::iCloudSwitch, "iCloud"));
    ASSERT_TRUE(switchOn(spot::evernoteSwitch, "Evernote"));
    ASSERT_TRUE(switchOn(spot::dropboxSwitch, "Dropbox"));
    const int evernoteRevocations = statOf(evernoteService, "evernote", "revocations");
    const int dropboxRevocations = statOf(dropboxService, "dropbox", "revocations");

    // Each switch off waits (behind its HUD) until the service has ended the sign-in, which its counter shows.
    struct Off {
        const Spot& toggle;
        const char* keychainService;
        std::function<bool()> endedAtTheService;
    } offs[] = {
        {spot::evernoteSwitch, "com.morvane.vindel.evernote",
         [&] { return statOf(evernoteService, "evernote", "revocations") == evernoteRevocations + 1; }},
        {spot::dropboxSwitch, "com.morvane.vindel.dropbox",
         [&] { return statOf(dropboxService, "dropbox", "revocations") == dropboxRevocations + 1; }},
        // iCloud offers programs no way to end a web sign-in: the session kept here goes.
        {spot::iCloudSwitch, "com.morvane.vindel.cloudkit", [] { return true; }},
    };
    for (const auto& off : offs) {
        ASSERT_TRUE(tapUntil(journey, off.toggle, std::string(off.toggle.what) + " off",
                             [&] { return !switchIsOn(journey.driver(), off.toggle); }));
        EXPECT_TRUE(journey.waitUntil(std::string(off.toggle.what) + " off, the sign-in ended at the service and "
                                                                     "gone from the keychain, no sheet left over it",
                                      [&] {
                                          return !switchIsOn(journey.driver(), off.toggle) && off.endedAtTheService() &&
                                                 keychain().find(off.keychainService) == std::string::npos &&
                                                 noHUD(journey.driver());
                                      }));
    }
    journey.finalShot("note-stores-signed-out");
    EXPECT_TRUE(journey.closeWindow());
}

TEST_F(ServiceJourneys, ICloudIsConnectedFromNoteStoresWithTheTokenAskedFor) {
    ASSERT_TRUE(launchToTheList(journey, iCloud(false)));
    ASSERT_TRUE(openNoteStores(journey));
    const gfx::ImageRef before = journey.stillScreen();
    journey.tap(spot::iCloudSwitch);
    // No API token is configured: an alert asks for the container, the environment (both filled in from the
    // settings) and the token.
    ASSERT_TRUE(journey.waitForChange("the alert asking for the iCloud container, environment and API token", before));
    journey.stillScreen();
    journey.saveShot("icloud-asks");
    journey.tap(spot::tokenField);
    journey.driver().typeText("emulator-api-token");
    journey.stillScreen();
    journey.tap(spot::connect);
    EXPECT_TRUE(journey.waitUntil(
        "iCloud switched on after the sign-in in the browser: its switch on, its store folder in the sandbox", [&] {
            return switchIsOn(journey.driver(), spot::iCloudSwitch) && hasStoreOfType(journey, "iCloud") &&
                   noHUD(journey.driver());
        }));
    EXPECT_NE(keychain().find("com.morvane.vindel.cloudkit"), std::string::npos);
    journey.finalShot("note-stores-icloud-connected");
    EXPECT_TRUE(journey.closeWindow());
}
