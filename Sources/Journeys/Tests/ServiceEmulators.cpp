/*
 * Prepares a journey's program to sign in to emulated services on loopback. Each method starts its
 * emulator, registers there what the sign-in needs, and returns the launch arguments that carry
 * the same values, so it has to run before the program is launched. The store check is the other
 * end: tests poll it until the sign-in has left a store in the sandbox.
 */
#include "ServiceEmulators.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace journeys {

bool hasStoreOfType(const Journey& journey, const std::string& storeType) {
    std::error_code error;
    // With the error code passed, a folder that does not exist yet gives an empty range, so
    // polling early yields false instead of an exception.
    for (const auto& entry :
         std::filesystem::directory_iterator(journey.sandbox() / "Documents" / "Note Stores", error)) {
        if (fileText(entry.path() / "config.plist").find(storeType) != std::string::npos) {
            return true;
        }
    }
    return false;
}

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port asked for is 0: bind then picks a free one, and getsockname reads it
    // back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

std::vector<std::string> ServiceEmulators::evernote() {
    // EXPECT rather than ASSERT, which cannot be used in a function returning a value: a failed
    // start is recorded and the arguments are still returned.
    EXPECT_TRUE(evernoteService.start());
    journey_.setEnvironment("VINDEL_EVERNOTE_CONSUMER_KEY", "emula001");
    journey_.setEnvironment("VINDEL_EVERNOTE_CONSUMER_SECRET", "0123456789abcdef");
    return {"-VDEvernoteHost", evernoteService.baseURL()};
}

std::vector<std::string> ServiceEmulators::dropbox() {
    EXPECT_TRUE(dropboxService.start());
    // An app made for the journey, with its redirect address on a port of this journey's own.
    const std::string port = std::to_string(freePort());
    EXPECT_TRUE(dropboxService.control("dropbox/registerRedirectURI",
                                       {{"appKey", "emulatorappkey"}, {"uri", "http://127.0.0.1:" + port + "/redirect"}}));
    return {"-VDDropboxEndpoint", dropboxService.baseURL(), "-VDDropboxRedirectPort", port, "-VDDropboxAppKey",
            "emulatorappkey"};
}

std::vector<std::string> ServiceEmulators::iCloud(bool withToken) {
    EXPECT_TRUE(cloudKitService.start());
    // The API token of the program's default container, as made in the CloudKit console, with this journey's own
    // port as its sign-in callback.
    const std::string port = std::to_string(freePort());
    EXPECT_TRUE(cloudKitService.registerCloudKitAPIToken("emulator-api-token", "iCloud.com.morvane.vindel",
                                                         "development", "http://127.0.0.1:" + port + "/redirect"));
    // Without the variable the program asks in an alert, where the test types this same registered
    // token.
    if (withToken) {
        journey_.setEnvironment("VINDEL_CLOUDKIT_API_TOKEN", "emulator-api-token");
    }
    return {"-VDCloudKitEndpoint", cloudKitService.baseURL(), "-VDCloudKitEnvironment",
            "development",         "-VDCloudKitRedirectPort", port};
}

} // namespace journeys
