// vindel: the program. It configures logging from the launch arguments, registers the defaults and runs the launch
// of the application delegate on the main loop. Given the path of a picture it opens it as a document: the page is
// found, cleaned and made into a note in the local store; once the store has pushed the note the program prints
// where its files went and exits.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "EXDebug.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "UI/Application.h"
#include "VDAppDelegate.h"
#include "VDHeadlessRoad.h"
#include "VDNoteStore.h"
#include "VDNotesController.h"

namespace {

void printUsage(const char* program) {
    std::cout
        << "Usage: " << program << " [launch arguments] [picture]\n"
        << "\n"
        << "Turns the handwritten page in a picture into a note of the local note store and prints the note's\n"
        << "files. Without a picture the program launches, loads its note stores and exits.\n"
        << "\n"
        << "Documents accepted:\n"
        << "  picture            a PNG, JPEG or TIFF file; the page found in it (or the whole picture when none is\n"
        << "                     found) becomes the note's 8-bit grey ink bitmap, thumbnail and metadata\n"
        << "\n"
        << "Launch arguments:\n"
        << "  -h, --help         this text\n"
        << "  -Log TEXT[=TAGS]   also write log lines that contain TEXT (colour them with TAGS in the console);\n"
        << "                     may be repeated\n"
        << "  -KEY VALUE         sets the user default KEY for this run, for example\n"
        << "                     -VDServiceWaitTimeout 60 (seconds any wait for a store lasts at most)\n"
        << "                     -com.morvane.diagnosis.analyticsEnabled NO\n"
        << "\n"
        << "Environment:\n"
        << "  VINDEL_SANDBOX     the folder the program keeps its data in (default $XDG_DATA_HOME/vindel, else\n"
        << "                     ~/.local/share/vindel); notes go to \"Documents/Note Stores/Local.notestore/Notes\"\n"
        << "  VINDEL_NTP_SERVERS time servers for the network-time offset (host[:port],...; empty for none)\n";
}

} // namespace

int main(int argc, char** argv) {
    std::optional<std::filesystem::path> picture;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0 ||
            std::strcmp(argument, "-help") == 0) {
            printUsage(argv[0]);
            return 0;
        }
        if (argument[0] == '-' && argument[1] != '\0') {
            ++i; // a launch argument and its value
            continue;
        }
        if (picture) {
            std::cerr << "vindel: one picture at a time (also got " << argument << ")\n";
            return 2;
        }
        picture = argument;
    }

    EXDebugConfigure(0, argc, argv);
    VDAppDelegate::initialize();
    std::cout << "Sandbox: " << fnd::Sandbox::root().string() << std::endl;

    auto delegate = VDAppDelegate::create();
    auto& application = ui::Application::sharedApplication();
    application.setDelegate(delegate);
    application.launch();

    const double timeout = VDNoteStore::serviceWaitTimeout();
    int status = 0;
    if (!picture) {
        if (fnd::MainLoop::runUntil([&] { return delegate->hasFinishLoadingNoteStores(); }, timeout)) {
            std::cout << "Note stores loaded. Give the path of a picture to make a note of it (--help).\n";
        } else {
            std::cerr << "vindel: the note stores did not load in time\n";
            status = 1;
        }
    } else {
        const auto result = VDRunHeadlessRoad(*delegate, *picture, timeout,
                                              [](const std::string& line) { std::cout << line << std::endl; });
        if (result.failure) {
            std::cerr << "vindel: " << *result.failure << std::endl;
            status = 1;
        } else {
            std::cout << "Note " << result.note->storeId() << " in the local store:\n"
                      << "  " << result.imageURL.string() << "\n"
                      << "  " << result.thumbnailURL.string() << "\n"
                      << "  " << result.metadataURL.string() << std::endl;
        }
    }

    // Entering the background stops the started stores: the program's only shutdown work.
    application.enterBackground();
    fnd::MainLoop::runUntil(
        [] {
            for (const auto& store : VDNotesController::sharedController()->noteStores()) {
                if (store->syncStatus().get() != 0) {
                    return false;
                }
            }
            return true;
        },
        timeout);
    std::fflush(nullptr);
    // Threads of the stores and services live for the process; leave without tearing them down.
    std::_Exit(status);
}
