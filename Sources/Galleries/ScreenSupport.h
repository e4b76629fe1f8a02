// What the screen gallery's files share: letting a window come to rest on the manual clock, a phone's or a tablet's
// screen, waiting for the notes list's thumbnails, a screen-sized window kept for as long as its picture is wanted,
// and a store that is only a type and a name.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Foundation/Clock.h"
#include "Foundation/Device.h"
#include "Foundation/MainLoop.h"
#include "UI/Screen.h"
#include "UI/ViewController.h"
#include "UI/Window.h"
#include "VDNoteStore.h"
#include "VDNotesCollectionCell.h"
#include "VDNotesViewController.h"

namespace screensupport {

// The folders made for the screens' sandboxes in this run.
inline std::vector<std::filesystem::path>& scratchFolders() {
    static std::vector<std::filesystem::path> folders;
    return folders;
}

// A fresh, empty folder "<temporary folder>/vindel-screens-<kind>-<process id>-<n>" for one screen's files; the
// folder itself is not created.
inline std::filesystem::path scratchFolder(const std::string& kind) {
    static int counter = 0;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("vindel-screens-" + kind + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    scratchFolders().push_back(folder);
    return folder;
}

// Removes the screens' folders, as the program ends.
inline void removeScratchFolders() {
    for (const auto& folder : scratchFolders()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    scratchFolders().clear();
}

// Lets animations, presentations and pushes come to rest: `seconds` of the manual clock in steps of a thirtieth,
// the main queue drained after each, then the window (if any) laid out.
inline void settle(const ui::WindowRef& window, double seconds) {
    auto clock = std::dynamic_pointer_cast<fnd::ManualClock>(fnd::Clock::sharedPtr());
    for (int i = 0; i < seconds * 30; ++i) {
        if (clock) {
            clock->advance(1.0 / 30);
        }
        fnd::MainLoop::drain();
    }
    if (window) {
        window->layoutIfNeeded();
    }
}

inline void settle() {
    settle(nullptr, 1.0);
}

// The device the screens see: a phone, or the tablet a device is by default.
inline void useDevice(bool phone) {
    fnd::Device device;
    if (phone) {
        device.userInterfaceIdiom = fnd::UserInterfaceIdiom::Phone;
        device.model = "iPhone";
    }
    fnd::Device::setCurrentForTesting(device);
}

// The main screen and the device of a phone (375 x 667 points) or of a tablet (768 x 1024), both at scale 2.
inline void useScreen(bool phone) {
    ui::Screen::setMainScreenBounds(phone ? ui::Rect(0, 0, 375, 667) : ui::Rect(0, 0, 768, 1024), 2);
    useDevice(phone);
}

// Thumbnails are decoded off the main queue: waits (in real time, three seconds at most) until every visible card
// of the notes list has its picture.
inline void waitForThumbnails(const ui::WindowRef& window, VDNotesViewController& list) {
    for (int i = 0; i < 300; ++i) {
        fnd::MainLoop::drain();
        window->layoutIfNeeded();
        bool all = true;
        for (const auto& cell : list.collectionView()->visibleCells()) {
            auto noteCell = std::dynamic_pointer_cast<VDNotesCollectionCell>(cell);
            all = all && noteCell && noteCell->imageView()->image();
        }
        if (all) {
            return;
        }
        ::usleep(10000);
    }
}

// A shown window of the main screen's size with a plain controller at its root, over which a screen is presented;
// the window goes first, then the root, then `cleanUp` undoes what the screen's set-up changed.
struct KeptWindow {
    ui::WindowRef window;
    std::shared_ptr<ui::ViewController> root;
    std::function<void()> cleanUp;

    KeptWindow() {
        window = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
        root = std::make_shared<ui::ViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    KeptWindow(const KeptWindow&) = delete;
    KeptWindow& operator=(const KeptWindow&) = delete;
    ~KeptWindow() {
        window.reset();
        root.reset();
        if (cleanUp) {
            cleanUp();
        }
    }
};

// Presents `navigation` as a form sheet over the kept window's root, lets it come to rest and hands the window out;
// the returned holder keeps everything alive.
inline std::shared_ptr<void> presentFormSheet(const std::shared_ptr<KeptWindow>& kept,
                                              const std::shared_ptr<ui::ViewController>& navigation,
                                              ui::WindowRef* window) {
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    kept->root->presentViewController(navigation, false);
    settle();
    kept->window->layoutIfNeeded();
    *window = kept->window;
    return kept;
}

// A store of which only the type and the name show: a service's store as a sheet or the sidebar lists it.
class NamedStore : public VDNoteStore {
public:
    NamedStore(std::string type, std::string name) : type_(std::move(type)), name_(std::move(name)) {}
    std::string type() const override { return type_; }
    std::string name() const override { return name_; }

private:
    std::string type_, name_;
};

} // namespace screensupport
