// vindel-service-emulator --service cloudkit|dropbox|evernote --port N --data DIR
// Serves one emulated note service on 127.0.0.1 until SIGINT or SIGTERM. With --port 0 it picks a free port; either
// way it prints "listening on http://127.0.0.1:<port>" once it accepts connections.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "Services/Emulator/CloudKitEmulator.h"
#include "Services/Emulator/DropboxEmulator.h"
#include "Services/Emulator/EmulatorServer.h"
#include "Services/Emulator/EvernoteEmulator.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: vindel-service-emulator --service cloudkit|dropbox|evernote --port N --data DIR\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string service, data;
    int port = -1;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (i + 1 >= argc) {
            return usage();
        }
        if (argument == "--service") {
            service = argv[++i];
        } else if (argument == "--port") {
            port = std::atoi(argv[++i]);
        } else if (argument == "--data") {
            data = argv[++i];
        } else {
            return usage();
        }
    }
    if (service.empty() || data.empty() || port < 0 || port > 65535) {
        return usage();
    }
    std::unique_ptr<svc::emu::EmulatedService> emulated;
    if (service == "cloudkit") {
        emulated = svc::emu::makeCloudKitEmulator();
    } else if (service == "dropbox") {
        emulated = svc::emu::makeDropboxEmulator();
    } else if (service == "evernote") {
        emulated = svc::emu::makeEvernoteEmulator();
    } else {
        std::fprintf(stderr, "vindel-service-emulator: the service \"%s\" is not built in this version\n",
                     service.c_str());
        return 2;
    }

    // Signals are taken by a thread of their own, which stops the server.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    svc::emu::EmulatorServer server(std::move(emulated));
    fnd::Error error;
    if (!server.start(data, port, &error)) {
        std::fprintf(stderr, "vindel-service-emulator: %s\n", error.localizedDescription().c_str());
        return 1;
    }
    std::thread watcher([&] {
        int received = 0;
        sigwait(&signals, &received);
        server.stop();
    });
    std::printf("listening on %s\n", server.baseURL().c_str());
    std::fflush(stdout);
    server.run();
    server.stop();
    // Wake the watcher if the server ended by itself.
    pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
    return 0;
}
