// Helpers of the local store's recovery and crash tests: a store opened on a folder, notes made and pushed the way
// the engine does it, and what the store and its folders hold afterwards. Test code only; main queue.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../TestSupport/VDNoteStoreTestAccess.h"
#include "Foundation/AtomicFileWriter.h"
#include "Foundation/MainLoop.h"
#include "VDLocalNoteStore.h"
#include "VDNoteFormats.h"

namespace localstoretest {

namespace fs = std::filesystem;

inline fnd::Data bytes(const std::string& text) {
    return fnd::Data(text.begin(), text.end());
}

inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A memory file system where there is one: these tests write and flush many files.
inline fs::path scratchFolder(const std::string& prefix) {
    std::error_code ec;
    fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    return base / (prefix + "-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

inline std::shared_ptr<VDLocalNoteStore> openStore(const fs::path& url, fnd::Error* error = nullptr) {
    auto store = VDNoteStore::open<VDLocalNoteStore>(url, {{"storeType", fnd::Value("local")}}, error);
    if (store) {
        store->setNotificationCenter(std::make_shared<fnd::NotificationCenter>());
        fnd::MainLoop::drain();
    }
    return store;
}

// A note whose annotation names it; its image and thumbnail are "image of <name>" and "thumbnail of <name>".
inline VDNotePtr makeNote(const std::shared_ptr<VDNoteStore>& store, const std::string& name,
                          fnd::Error* error = nullptr) {
    return store->createNoteWithImageData(bytes("image of " + name), bytes("thumbnail of " + name),
                                          VDTagSet{"tag-" + name}, name, fnd::Date{600000000.0}, error);
}

// The entry that the engine pushes for a note that has only its pending changes (no reference yet).
inline VDNoteEntry pushedEntry(const std::shared_ptr<VDNoteStore>& store, const VDNotePtr& note) {
    std::vector<VDStoreTransactionPtr> pending;
    for (const auto& [rowId, transaction] : store->fetchedTransactions()) {
        if (transaction->noteId() == note->storeId()) {
            pending.push_back(transaction);
        }
    }
    std::stable_sort(pending.begin(), pending.end(),
                     [](const auto& a, const auto& b) { return a->timestamp() < b->timestamp(); });
    return vd_noteEntryByModifying(VDNoteEntry{}, pending);
}

// Pushes every pending transaction, one at a time on the store's transaction queue, until none is left or a push
// fails.
inline void pushAll(const std::shared_ptr<VDNoteStore>& store) {
    for (int round = 0; round < 10 && !store->fetchedTransactions().empty(); ++round) {
        for (const auto& [rowId, transaction] : store->fetchedTransactions()) {
            bool again = false;
            (void)VDNoteStoreTestAccess(store).executeTransaction(transaction, &again);
        }
        fnd::MainLoop::drain();
    }
}

// The published notes by annotation; a second note of the same annotation fails the test.
inline std::map<std::string, VDNotePtr> notesByName(const std::shared_ptr<VDNoteStore>& store) {
    fnd::MainLoop::drain();
    std::map<std::string, VDNotePtr> notes;
    for (const auto& note : store->notes().get()) {
        const std::string name = note->annotation().value_or("");
        EXPECT_TRUE(notes.emplace(name, note).second) << "two notes named " << name;
    }
    return notes;
}

// The image of a note as the store hands it out (its transient file, or its file in "Notes").
inline std::optional<std::string> imageOf(const std::shared_ptr<VDNoteStore>& store, const VDNotePtr& note) {
    bool answered = false;
    std::optional<std::string> image;
    (void)store->retrieveImageDataForNote(note,
                                          [&](const std::optional<fnd::Data>& data, const std::optional<fnd::Error>&) {
                                              answered = true;
                                              if (data) {
                                                  image = std::string(data->begin(), data->end());
                                              }
                                          });
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return answered; }, 5.0));
    return image;
}

inline std::set<std::string> folderContents(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.insert(it->path().filename().string());
    }
    return names;
}

// Every file of "Notes" belongs to one whole note, named once: image, thumbnail and metadata of each prefix, with
// the image and thumbnail of the note that the metadata names; nothing hidden. Returns the note names found.
inline std::set<std::string> checkNotesFolder(const std::shared_ptr<VDLocalNoteStore>& store) {
    std::set<std::string> names;
    std::map<std::string, int> files;
    for (const auto& file : folderContents(store->notesContainerDirectoryURL())) {
        EXPECT_NE(file.front(), '.') << "hidden file left in Notes: " << file;
        files[vd_formats::prefixFromFilename(file)]++;
    }
    for (const auto& [prefix, count] : files) {
        SCOPED_TRACE(prefix);
        EXPECT_EQ(count, 3) << "a note without all three files";
        auto entry = store->pullNoteForStoreId(prefix, {}, nullptr);
        EXPECT_TRUE(entry);
        if (!entry) {
            continue;
        }
        const std::string name = (*entry)[VDNoteEntryKeyAnnotation].stringValue();
        EXPECT_TRUE(names.insert(name).second) << "note " << name << " is in Notes twice";
        EXPECT_EQ(readText(store->imageURLForPrefix(prefix)), "image of " + name);
        EXPECT_EQ(readText(store->thumbnailURLForPrefix(prefix)), "thumbnail of " + name);
    }
    return names;
}

// Makes the n-th step of the atomic writer (counted from 1, across the process) fail with `errnum`; 0 fails
// nothing and only counts. Removes the hook when it goes.
class WriteFault {
public:
    explicit WriteFault(int failAt, int errnum = EIO) {
        fnd::AtomicFileWriter::setFaultHook([this, failAt, errnum](fnd::AtomicFileWriter::Step, const fs::path&) {
            return ++steps_ == failAt ? errnum : 0;
        });
    }
    ~WriteFault() { fnd::AtomicFileWriter::setFaultHook(nullptr); }
    WriteFault(const WriteFault&) = delete;
    WriteFault& operator=(const WriteFault&) = delete;
    int steps() const { return steps_.load(); }

private:
    std::atomic<int> steps_{0};
};

} // namespace localstoretest
