#include "Services/Keychain/Keychain.h"

#include <cstdlib>

#include "Foundation/Sandbox.h"

namespace svc::keychain {

namespace {
std::mutex sharedMutex;
std::shared_ptr<Keychain> sharedKeychain;
} // namespace

std::shared_ptr<Keychain> Keychain::shared() {
    std::lock_guard lock(sharedMutex);
    if (sharedKeychain) {
        return sharedKeychain;
    }
    const char* choice = std::getenv("VINDEL_KEYCHAIN");
    std::string backend = choice ? choice : "";
    if (backend != "file") {
        sharedKeychain = makeSecretServiceKeychain();
    }
    if (!sharedKeychain) {
        sharedKeychain = std::make_shared<FileKeychain>(fnd::Sandbox::path(fnd::Sandbox::Folder::Library) /
                                                        "Keychains" / "keychain.plist");
    }
    return sharedKeychain;
}

void Keychain::setShared(std::shared_ptr<Keychain> keychain) {
    std::lock_guard lock(sharedMutex);
    sharedKeychain = std::move(keychain);
}

} // namespace svc::keychain
