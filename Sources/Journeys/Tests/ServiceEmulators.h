// ServiceEmulators: the loopback stand-ins for Evernote, Dropbox and iCloud that a journey's program signs in to, each
// started on demand with what the service's console would hold for the program (a consumer key, a redirect address,
// an API token), and the program's arguments that point it at them. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "Journey.h"
#include "Services/Emulator/EmulatorProcess.h"

namespace journeys {

class ServiceEmulators {
public:
    explicit ServiceEmulators(Journey& journey) : journey_(journey) {}

    // Each starts its emulator (a failure fails the test) and gives the program's arguments for it.
    std::vector<std::string> evernote();
    std::vector<std::string> dropbox();
    // iCloud with the container and environment given; the API token only when `withToken` (else the window asks).
    std::vector<std::string> iCloud(bool withToken);

    svc::emu::EmulatorProcess evernoteService{"evernote"};
    svc::emu::EmulatorProcess dropboxService{"dropbox"};
    svc::emu::EmulatorProcess cloudKitService{"cloudkit"};

private:
    Journey& journey_;
};

// Whether the journey's sandbox holds a note store of the type ("iCloud", "Evernote", "Dropbox") in its folders.
bool hasStoreOfType(const Journey& journey, const std::string& storeType);

// A loopback port nothing listens on now, for a sign-in's callback.
int freePort();

} // namespace journeys
