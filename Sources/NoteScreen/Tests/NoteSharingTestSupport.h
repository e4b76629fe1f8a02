// The sharing tests' fixture: a sandbox with the registered defaults, the bundle's resources, a window on a manual
// clock set to 2017-05-03 noon, one prepared 1536 x 2048 page shared by the suite, and a recording delivery in
// place of the desktop's hand-offs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "Graphics/Image.h"
#include "UI/AlertController.h"
#include "UI/Tests/WindowFixture.h"
#include "VDCanvas.h"
#include "VDDefaults.h"
#include "VDNoteActivityViewController.h"
#include "VDNoteExportDelivery.h"
#include "VDNoteShareSession.h"

namespace sharingtest {

namespace fs = std::filesystem;

// 5966 whole days lie between 2001-01-01 and 2017-05-03, so the value is 5966 * 86400 + 43200 =
// 515505600.
inline constexpr double k20170503Noon = 515505600; // seconds since 2001-01-01 UTC
inline constexpr double kOneDay = 86400;

// A file that can't be opened gives empty data, the same as an empty file, so a test that cares
// about the difference must check existence itself.
inline fnd::Data readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return fnd::Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A plain byte search, so it also works on binary files that have readable text among other bytes.
inline bool contains(const fnd::Data& data, const std::string& text) {
    return std::search(data.begin(), data.end(), text.begin(), text.end()) != data.end();
}

// The suite's page: 1536 x 2048 grey with a few dark strokes, prepared once.
inline const VDCanvasRef& sharedCanvas() {
    // A function-local static is built on the first call and kept until the program ends, so the
    // costly preparation is paid once. The tests share the object and must leave it unchanged. If
    // the preparation throws, the static stays unset and the next call tries again.
    static const VDCanvasRef canvas = [] {
        const std::size_t width = 1536, height = 2048;
        std::vector<std::uint8_t> grey(width * height, 250);
        // Twelve horizontal bars, six pixels thick and 140 rows apart. Each ends 40 pixels earlier
        // than the one above: the first spans x 150 to 1299, the last 150 to 859. The last bar's
        // rows are 1740 to 1745, well inside the 2048 rows, so the index stays in range.
        for (std::size_t line = 0; line < 12; ++line) {
            const std::size_t y = 200 + line * 140;
            for (std::size_t x = 150; x < 1300 - line * 40; ++x) {
                for (std::size_t t = 0; t < 6; ++t) {
                    grey[(y + t) * width + x] = 30;
                }
            }
        }
        auto prepared = VDCanvas::create();
        fnd::Error error;
        if (!prepared->prepareWithInputImage(gfx::makeGrayImage(width, height, grey), {}, &error)) {
            // Throwing rather than returning an unprepared canvas makes the test that asked for it
            // fail with the cause.
            throw std::runtime_error("preparation failed: " + error.description());
        }
        return prepared;
    }();
    return canvas;
}

// Records every hand-off and lets the test answer it.
struct RecordingDelivery : VDNoteExportDelivery {
    // These three switches decide the answers given below; a test changes them before it starts
    // the action.
    bool mailPossible = true;
    bool hasApplication = true;
    bool photoAccess = true;

    struct Mail {
        fnd::Data data;
        std::string mimeType, filename;
        // Stored and not called, so the test chooses when the mail screen finishes and with which
        // result.
        std::function<void(VDMailComposeResult)> done;
    };
    std::vector<Mail> mails;
    struct OpenIn {
        fs::path file;
        // Taken at the moment of the hand-off, because the file may be gone by the time the test
        // looks.
        bool fileExisted = false;
        std::optional<std::string> uti;
        OpenInHandlers handlers;
    };
    std::vector<OpenIn> openIns;
    struct Export {
        fs::path file;
        // Whether the file was there to copy (at once, or once its maker said so), its contents then, and why it
        // could not be made.
        bool ready = false;
        fnd::Data contents;
        std::optional<fnd::Error> failure;
        std::function<void(const std::optional<fs::path>&, const std::optional<fnd::Error>&)> done;
    };
    std::vector<Export> exports;
    std::vector<std::pair<fs::path, fnd::Data>> savedImages;

    bool canSendMail() override { return mailPossible; }
    void sendMail(ui::ViewController&, const fnd::Data& data, const std::string& mimeType, const std::string& filename,
                  std::function<void(VDMailComposeResult)> done) override {
        mails.push_back({data, mimeType, filename, std::move(done)});
    }
    bool presentOpenInMenu(const fs::path& file, const std::optional<std::string>& uti, const ui::Rect&,
                           const ui::ViewRef&, OpenInHandlers handlers) override {
        // With no application to open the file, nothing is recorded, so an empty openIns together
        // with a false return stands for a menu that never appeared.
        if (!hasApplication) {
            return false;
        }
        openIns.push_back({file, fs::exists(file), uti, std::move(handlers)});
        return true;
    }
    VDExportFileReady exportToDocuments(
        ui::ViewController&, const fs::path& file, bool filePending,
        std::function<void(const std::optional<fs::path>&, const std::optional<fnd::Error>&)> done) override {
        // A pending file isn't read yet: ready stays false and contents empty until the returned
        // function is called. A finished file is read at once.
        exports.push_back(
            {file, !filePending, filePending ? fnd::Data{} : readFile(file), std::nullopt, std::move(done)});
        // The returned function keeps the position and not a reference, since a later export may
        // make the vector move its elements. It also holds this, so the delivery must outlive it.
        const std::size_t index = exports.size() - 1;
        return [this, index](const std::optional<fnd::Error>& failure) {
            auto& request = exports[index];
            request.ready = !failure;
            request.failure = failure;
            // The file is read just on success; after a failure there is nothing to copy, and
            // failure holds the reason.
            if (!failure) {
                request.contents = readFile(request.file);
            }
        };
    }
    void requestPhotoLibraryAccess(ui::ViewController&, std::function<void(bool)> done) override { done(photoAccess); }
    void saveImageToPhotoLibrary(
        const fs::path& file,
        std::function<void(const std::optional<fs::path>&, const std::optional<fnd::Error>&)> done) override {
        // The contents are recorded before done runs, as the caller may remove its file once told
        // of success. The path passed on under /pictures is made up; nothing is written there.
        savedImages.emplace_back(file, readFile(file));
        done(fs::path("/pictures") / file.filename(), std::nullopt);
    }
};

class SharingTest : public ::testing::Test, protected ui::test::WindowFixture {
protected:
    // The process id keeps test programs running side by side apart, and the test's name does the
    // same for tests within one program.
    fs::path root =
        fs::temp_directory_path() / ("note-sharing-" + std::to_string(::getpid()) + "-" +
                                     std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::shared_ptr<ui::ViewController> rootController;
    std::shared_ptr<RecordingDelivery> delivery = std::make_shared<RecordingDelivery>();
    std::vector<std::pair<std::string, std::optional<std::string>>> events;

    void SetUp() override {
        // Clears what an aborted earlier run with the same process id and test name may have left
        // behind.
        fs::remove_all(root);
        fs::create_directories(root);
        fnd::Sandbox::setRoot(root / "sandbox");
        // Defaults are process-wide, so they are reset before the registered values go in; a
        // filename counter left by the previous test would otherwise shift the expected numbers.
        fnd::UserDefaults::resetStandard();
        fnd::UserDefaults::standard().registerDefaults(VDDefaults::defaultValues());
        fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
        makeWindow();
        driver->clock().setDate(fnd::Date{k20170503Noon});
        rootController = ui::ViewController::make<ui::ViewController>();
        showRoot(rootController);
        VDNoteExportDelivery::setShared(delivery);
        // The recorder captures this fixture, so TearDown has to take it out before the fixture is
        // destroyed.
        VDNoteShareSession::setEventRecorder(
            [this](const std::string& event, const std::optional<std::string>& argument) {
                events.emplace_back(event, argument);
            });
    }
    void TearDown() override {
        VDNoteShareSession::setEventRecorder(nullptr);
        VDNoteExportDelivery::setShared(nullptr);
        closeWindow();
        // A finished action empties its temporary folder on the export queue: let that end before the tree goes,
        // or a file could vanish under the walk.
        VDNoteActivityViewController::waitForExportWork();
        std::error_code failure;
        // The overload with an error code reports a failed removal as a test failure instead of
        // throwing out of TearDown.
        fs::remove_all(root, failure);
        EXPECT_FALSE(failure) << failure.message();
    }

    // Pumps the main queue (renders and writes run on global queues) while the clock moves on.
    bool waitFor(const std::function<bool()>& done, double seconds = 60) {
        // Twenty rounds per second, each moving the manual clock by 0.05: the default 60 gives
        // 1200 rounds and at most 60 seconds of test time. The condition is evaluated many times,
        // so it must have no side effects.
        for (int i = 0; i < int(seconds * 20) && !done(); ++i) {
            fnd::MainLoop::runUntil(done, 0.05);
            driver->advance(0.05);
        }
        // Asked once more, because the last advance of the clock may have made the condition true.
        return done();
    }
    void settle() {
        // The first drain runs what is already queued, the second what the one-second step has
        // queued. Work still running on other threads isn't waited for; waitFor() serves that.
        fnd::MainLoop::drain();
        driver->advance(1.0);
        fnd::MainLoop::drain();
    }
    // The alert in front of everything, if any.
    std::shared_ptr<ui::AlertController> frontAlert() const {
        // Follows the chain of presented controllers to its end. An alert covered by another
        // controller isn't found, and a front controller of another kind gives null.
        ui::ViewController* front = rootController.get();
        while (front->presentedViewController()) {
            front = front->presentedViewController();
        }
        auto* alert = dynamic_cast<ui::AlertController*>(front);
        return alert ? std::static_pointer_cast<ui::AlertController>(alert->sharedController()) : nullptr;
    }
};

} // namespace sharingtest
