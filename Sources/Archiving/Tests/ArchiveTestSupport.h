// ArchiveTestSupport: a fixture with two local stores in a sandbox of the test's own, real small pictures, and
// waits on the main loop for the archive operations. Test code only; main queue.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/Tests/TestFolders.h"
#include "Foundation/Tests/ZipFixtures.h"
#include "Foundation/UbiquitousKeyValueStore.h"
#include "Foundation/UserDefaults.h"
#include "Graphics/Bitmap.h"
#include "Graphics/Codecs.h"
#include "Tests/LocalStoreTestSupport.h"
#include "VDNotesController+Archiving.h"
#include "VDNotesController.h"

namespace archivetest {

namespace fs = std::filesystem;

// A grey picture of the given size encoded as PNG or JPEG.
inline fnd::Data picture(bool png, std::size_t width = 8, std::size_t height = 6, std::uint8_t grey = 200) {
    auto image = gfx::makeGrayImage(width, height, std::vector<std::uint8_t>(width * height, grey));
    fnd::Data data;
    std::string error;
    const bool encoded =
        png ? gfx::codecs::encodePNG(image, {}, data, error) : gfx::codecs::encodeJPEG(image, {}, data, error);
    EXPECT_TRUE(encoded) << error;
    return data;
}

inline std::string text(const fnd::Data& data) {
    return std::string(data.begin(), data.end());
}

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fnd::test::freshTestFolder("vindel-archive");
        fs::create_directories(root_);
        fnd::Sandbox::setRoot(root_ / "sandbox");
        fnd::UserDefaults::resetStandard();
        controller_ = VDNotesController::create();
        source_ = localstoretest::openStore(root_ / "source.notestore");
        target_ = localstoretest::openStore(root_ / "target.notestore");
        ASSERT_TRUE(source_ && target_);
    }
    void TearDown() override {
        source_.reset();
        target_.reset();
        controller_.reset();
        fnd::MainLoop::runUntil([] { return false; }, 0.05);
        fnd::UserDefaults::resetStandard();
        // The key-value store keeps the file of the sandbox it was first asked in; a later test's write would
        // bring this folder back after it is removed.
        fnd::UbiquitousKeyValueStore::resetDefaultStore();
        fnd::Sandbox::setRoot({});
        fs::remove_all(root_);
    }

    VDNotePtr makeNote(const std::shared_ptr<VDNoteStore>& store, const std::string& name, double date = 600000000.0) {
        fnd::Error error;
        auto note = store->createNoteWithImageData(picture(true, 8 + name.size()), picture(false),
                                                   VDTagSet{"tag-" + name}, name, fnd::Date{date}, &error);
        EXPECT_TRUE(note) << error.description();
        return note;
    }

    struct ExportResult {
        bool done = false;
        bool success = false;
        std::optional<fnd::Error> error;
        std::vector<float> progress;
    };
    ExportResult exportNotes(const std::vector<VDNotePtr>& notes, const fs::path& url, bool stopAtFirst = false) {
        auto result = std::make_shared<ExportResult>();
        exportArchiveWithNotes(
            *controller_, notes, url,
            [result, stopAtFirst](float progress, bool* stop) {
                result->progress.push_back(progress);
                *stop = stopAtFirst;
            },
            [result](bool success, const std::optional<fnd::Error>& error) {
                result->done = true;
                result->success = success;
                result->error = error;
            });
        EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return result->done; }, 20));
        return *result;
    }

    struct ImportResult {
        bool done = false;
        bool success = false;
        std::vector<VDNotePtr> notes;
        std::optional<fnd::Error> error;
        std::vector<float> progress;
    };
    // Imports into target_; the progress block asks to stop at its `stopAt`-th value (1 the first, 0 never).
    ImportResult importArchive(const fs::path& url, std::size_t stopAt = 0) {
        auto result = std::make_shared<ImportResult>();
        importNotesFromArchiveAtURL(
            *controller_, url, target_,
            [result, stopAt](float progress, bool* stop) {
                result->progress.push_back(progress);
                *stop = result->progress.size() == stopAt;
            },
            [result](bool success, const std::vector<VDNotePtr>& notes, const std::optional<fnd::Error>& error) {
                result->done = true;
                result->success = success;
                result->notes = notes;
                result->error = error;
            });
        EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return result->done; }, 20));
        return *result;
    }

    // The metadata of an archive entry for a note with these tags and annotation.
    static std::string metadata(const std::string& annotation) { return metadataFor(annotation); }

public:
    static std::string metadataFor(const std::string& annotation) {
        return "{\"annotation\": \"" + annotation +
               "\", \"tags\": [\"t\"], \"creationDate\": 1457188200000, \"seal\": \"seal\"}";
    }

protected:

    fs::path root_;
    std::shared_ptr<VDNotesController> controller_;
    std::shared_ptr<VDLocalNoteStore> source_;
    std::shared_ptr<VDLocalNoteStore> target_;
};

} // namespace archivetest
