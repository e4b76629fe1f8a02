#include "Services/Keychain/Keychain.h"

#include <cstdlib>

#include "Foundation/Sandbox.h"

namespace svc::keychain {

namespace {
// Never destroyed: work still running on another thread while the process exits may ask for them after the
// static destructors have run.
std::mutex& sharedMutex = *new std::mutex;
std::shared_ptr<Keychain>& sharedKeychain = *new std::shared_ptr<Keychain>;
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
