// An Evernote sign-in as the session keeps it in the keychain, with the expiry the service gave, for tests of what the
// program does with that expiry. Nothing is asked of a service: the host answers nowhere.
#pragma once

#include <string>

#include "Foundation/Date.h"
#include "Services/Evernote/EvernoteSession.h"
#include "Services/Keychain/Keychain.h"

namespace accounts_test {

inline constexpr const char* kNowhereHost = "http://127.0.0.1:9";

// Keeps the credentials of a sign-in to kNowhereHost that expires at `expiry`; a session set up on that host loads
// them.
[[nodiscard]] inline bool keepEvernoteSignIn(svc::keychain::Keychain& keychain, const fnd::Date& expiry) {
    const std::string kept =
        std::string("{\"host\":\"") + kNowhereHost +
        "\",\"token\":\"S=s1:U=1:E=0:H=0\",\"userId\":1,\"noteStoreUrl\":\"" + kNowhereHost +
        "/shard/s1/notestore\",\"expiration\":" + std::to_string(static_cast<long long>(expiry.unixTime() * 1000)) +
        "}";
    return keychain.setItem(svc::evernote::kEvernoteKeychainService, kNowhereHost, fnd::Data(kept.begin(), kept.end()),
                            nullptr);
}

} // namespace accounts_test
