#include <gtest/gtest.h>
#include <httplib.h>

#include <future>

#include "Services/Emulator/EmulatorProcess.h"

using svc::emu::EmulatorProcess;

namespace {

httplib::Result ask(const EmulatorProcess& emulator, const std::string& path, int timeoutSeconds = 10) {
    httplib::Client client("127.0.0.1", emulator.port());
    client.set_read_timeout(timeoutSeconds);
    return client.Post(path.c_str(), "{}", "application/json");
}

TEST(ServiceEmulator, FaultsFailHoldAndCountDown) {
    EmulatorProcess emulator("cloudkit");
    fnd::Error error;
    ASSERT_TRUE(emulator.start(&error)) << error.description();
    ASSERT_TRUE(emulator.registerCloudKitAPIToken("k", "iCloud.tests"));
    const std::string caller = "/database/1/iCloud.tests/development/private/users/caller?ckAPIToken=k";

    // Two failures of one path, then the service answers again (here: sign-in required).
    ASSERT_TRUE(emulator.control("faults", {{"path", "users/caller"},
                                            {"count", 2},
                                            {"status", 429},
                                            {"serverErrorCode", "THROTTLED"},
                                            {"retryAfter", 1.5}}));
    for (int i = 0; i < 2; ++i) {
        auto answer = ask(emulator, caller);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 429);
        EXPECT_EQ(answer->get_header_value("Retry-After"), "2");
        auto body = nlohmann::json::parse(answer->body);
        EXPECT_EQ(body["serverErrorCode"], "THROTTLED");
        EXPECT_EQ(body["retryAfter"], 1.5);
    }
    EXPECT_EQ(ask(emulator, caller)->status, 421);

    // A held request is answered once released. The emulator tells how many requests it holds, of a path too.
    ASSERT_TRUE(emulator.control("faults", {{"path", "users/caller"}, {"action", "hold"}}));
    auto held = std::async(std::launch::async, [&] { return ask(emulator, caller)->status; });
    EXPECT_EQ(emulator.waitForHeldRequests(1, "users/caller"), 1);
    EXPECT_EQ(emulator.waitForHeldRequests(0, "zones/list"), 0);
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    ASSERT_TRUE(emulator.control("release"));
    EXPECT_EQ(held.get(), 421);
    EXPECT_EQ(emulator.waitForHeldRequests(0), 0);

    // A dropped request is never answered while the emulator runs; stopping it ends the wait.
    ASSERT_TRUE(emulator.control("faults", {{"path", "users/caller"}, {"action", "drop"}}));
    auto dropped = ask(emulator, caller, 1);
    EXPECT_FALSE(dropped);

    EXPECT_FALSE(emulator.control("unknown"));
    EXPECT_FALSE(emulator.control("cloudkit/unknown"));
}

TEST(ServiceEmulator, RefusesAServiceItDoesNotServe) {
    EmulatorProcess unknown("gopher");
    fnd::Error error;
    EXPECT_FALSE(unknown.start(&error));
    EXPECT_FALSE(unknown.running());
}

} // namespace
