// The document chooser in import mode over a temporary folder: what it lists, where it opens, and what a tapped
// file, a tapped folder and Cancel tell the delegate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "Foundation/Sandbox.h"
#include "UI/DocumentPickerViewController.h"
#include "UI/TableView.h"
#include "UI/TableViewCell.h"
#include "UI/TestDriver.h"
#include "UI/ViewController.h"
#include "UI/Window.h"

namespace {

namespace fs = std::filesystem;
using Entry = ui::DocumentPickerViewController::Entry;

// The stream is a temporary, so the file is flushed and closed before the function returns and can
// be read or listed at once.
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps every report instead of just the last, so tests can show that a picker reported once, or
// not at all.
class DocumentRecorder : public ui::DocumentPickerDelegate {
public:
    void documentPickerDidPickDocumentAtURL(ui::DocumentPickerViewController&, const fs::path& url) override {
        picked.push_back(url);
    }
    void documentPickerWasCancelled(ui::DocumentPickerViewController&) override { ++cancelled; }
    std::vector<fs::path> picked;
    int cancelled = 0;
};

class DocumentPicker : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's folder.
        // Anything left there under the same id is removed first.
        root_ = fs::temp_directory_path() / ("vindel-document-picker-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        documents_ = root_ / "Documents";
        fs::create_directories(documents_ / "Scans");
        fs::create_directories(documents_ / "archive");
        // The names cover the listing rules: numbers that sort differently as text, mixed case in
        // name and extension, a type that doesn't conform, a hidden file, and a picture inside a
        // subfolder.
        writeFile(documents_ / "page 10.jpg", "jpeg ten");
        writeFile(documents_ / "page 2.png", "png two");
        writeFile(documents_ / "Page 3.JPG", "jpeg three");
        writeFile(documents_ / "notes.txt", "not a picture");
        writeFile(documents_ / ".hidden.jpg", "hidden");
        writeFile(documents_ / "week.vindelpack", "archive");
        writeFile(documents_ / "Scans" / "inside.jpg", "inside");
        // Points at a file that is listed itself, yet the expected lists leave the link out.
        fs::create_symlink(documents_ / "page 2.png", documents_ / "link.png");
        // The sandbox sits under root_ too, so the removal in TearDown takes it away with the
        // documents.
        fnd::Sandbox::setRoot(root_ / "sandbox");
        ::setenv("VINDEL_DOCUMENTS", documents_.c_str(), 1);
        window_ = ui::View::make<ui::Window>(ui::Rect(0, 0, 375, 667));
        driver_ = std::make_unique<ui::TestDriver>(window_);
        parent_ = std::make_shared<ui::ViewController>();
        window_->setRootViewController(parent_);
        window_->makeKeyAndVisible();
    }
    // The interface is taken down first, then the environment variable and sandbox root are reset,
    // and the folder they pointed to is deleted last.
    void TearDown() override {
        window_->setRootViewController(nullptr);
        driver_.reset();
        ::unsetenv("VINDEL_DOCUMENTS");
        fnd::Sandbox::setRoot({});
        fs::remove_all(root_);
    }
    // Sets the delegate before presenting, then advances the driver's clock by a second so the
    // animated presentation has finished when the picker is returned.
    std::shared_ptr<ui::DocumentPickerViewController> present(std::vector<std::string> types) {
        auto picker =
            std::make_shared<ui::DocumentPickerViewController>(std::move(types), ui::DocumentPickerMode::Import);
        picker->setDelegate(recorder_);
        parent_->presentViewController(picker, true);
        driver_->advance(1.0);
        return picker;
    }
    // Taps the row of a name on screen (through the table's handling of a tap on a cell); false when the row is
    // not on screen.
    bool tapRow(const std::string& name) {
        // Rows are looked up as views, so the table has to be laid out first, above all after its
        // list has changed.
        window_->layoutIfNeeded();
        auto row = std::dynamic_pointer_cast<ui::TableViewCell>(
            driver_->findViewByAccessibilityIdentifier("axDocumentPickerRow-" + name));
        if (!row || !row->tableView()) {
            return false;
        }
        row->tableView()->cellWasTapped(*row);
        driver_->advance(1.0);
        return true;
    }

    fs::path root_, documents_;
    std::shared_ptr<ui::Window> window_;
    std::unique_ptr<ui::TestDriver> driver_;
    std::shared_ptr<ui::ViewController> parent_;
    // One recorder serves every picker a test presents, so its counts carry on: a second pick
    // makes two entries.
    std::shared_ptr<DocumentRecorder> recorder_ = std::make_shared<DocumentRecorder>();
};

TEST_F(DocumentPicker, ListsFoldersThenConformingFilesInNaturalOrder) {
    struct Case {
        std::vector<std::string> types;
        std::vector<Entry> expected;
    };
    // Folders come first, whatever the types. Names compare without regard to case and with digits
    // as numbers, so "page 2", "Page 3", "page 10", where plain text order would put 10 before 2.
    // The extension's case doesn't matter either, as "Page 3.JPG" shows.
    const Case cases[] = {
        {{"public.image"},
         {{"archive", true}, {"Scans", true}, {"page 2.png", false}, {"Page 3.JPG", false}, {"page 10.jpg", false}}},
        {{"public.image", "com.morvane.vindel.notearchive"},
         {{"archive", true},
          {"Scans", true},
          {"page 2.png", false},
          {"Page 3.JPG", false},
          {"page 10.jpg", false},
          {"week.vindelpack", false}}},
        {{"com.morvane.vindel.notearchive"}, {{"archive", true}, {"Scans", true}, {"week.vindelpack", false}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui::DocumentPickerViewController::entriesOfFolder(documents_, c.types), c.expected);
    }
}

TEST_F(DocumentPicker, OpensInTheDocumentsFolderTheEnvironmentNames) {
    EXPECT_EQ(ui::DocumentPickerViewController::defaultStartFolder(), documents_);
    ::unsetenv("VINDEL_DOCUMENTS");
    const char* savedHome = std::getenv("HOME");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // changed HOME.
    const std::string home = savedHome ? savedHome : "";
    // Without a documents folder of its own (xdg-user-dir answers the home folder or is missing), the home folder.
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "no-config").c_str(), 1);
    // XDG_CONFIG_HOME names a folder that doesn't exist, so the user's own directory settings
    // can't supply a documents folder and the answer comes from HOME, here root_.
    EXPECT_EQ(ui::DocumentPickerViewController::defaultStartFolder(), root_);
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", home.c_str(), 1);
}

TEST_F(DocumentPicker, TappedFileIsCopiedIntoTheInboxAndReportedOnceThePickerIsGone) {
    auto picker = present({"public.image"});
    EXPECT_EQ(parent_->presentedViewController(), picker.get());
    // Conforms to no requested type, so it has no row at all, not even a disabled one.
    EXPECT_FALSE(driver_->findViewByAccessibilityIdentifier("axDocumentPickerRow-notes.txt"));
    ASSERT_TRUE(tapRow("page 2.png"));
    ASSERT_EQ(recorder_->picked.size(), 1u);
    EXPECT_EQ(recorder_->picked[0], ui::DocumentPickerViewController::inboxFolder() / "page 2.png");
    EXPECT_EQ(readFile(recorder_->picked[0]), "png two");
    EXPECT_EQ(readFile(documents_ / "page 2.png"), "png two"); // the original stays
    EXPECT_EQ(parent_->presentedViewController(), nullptr);
    EXPECT_EQ(recorder_->cancelled, 0);

    // A second pick of the same name gets a name of its own; the first copy is left alone.
    auto second = present({"public.image"});
    // Picks by name directly instead of through a row; the copying and reporting are the same.
    second->pickFile("page 2.png");
    driver_->advance(1.0);
    ASSERT_EQ(recorder_->picked.size(), 2u);
    // The number goes between stem and extension: "page 2" is taken, so the copy becomes "page 2
    // 2" and keeps ".png".
    EXPECT_EQ(recorder_->picked[1], ui::DocumentPickerViewController::inboxFolder() / "page 2 2.png");
    // Only one report per picker: a late cancel says nothing.
    second->cancel();
    driver_->advance(1.0);
    EXPECT_EQ(recorder_->cancelled, 0);
}

// Opening a folder replaces the list within the same picker and reports nothing. Cancelling from
// inside the subfolder closes the whole picker; it doesn't step back to the parent folder.
TEST_F(DocumentPicker, FolderRowOpensItsListAndCancelIsReported) {
    auto picker = present({"public.image"});
    ASSERT_TRUE(tapRow("Scans"));
    EXPECT_EQ(picker->folder(), documents_ / "Scans");
    EXPECT_EQ(picker->listedEntries(), (std::vector<Entry>{{"inside.jpg", false}}));
    window_->layoutIfNeeded();
    ASSERT_TRUE(driver_->findViewByAccessibilityIdentifier("axDocumentPickerRow-inside.jpg"));
    picker->cancel();
    driver_->advance(1.0);
    EXPECT_EQ(recorder_->cancelled, 1);
    EXPECT_TRUE(recorder_->picked.empty());
    EXPECT_EQ(parent_->presentedViewController(), nullptr);
}

TEST_F(DocumentPicker, UnreadablePickShowsAnAlertAndKeepsTheList) {
    auto picker = present({"public.image"});
    fs::remove(documents_ / "page 10.jpg"); // gone between listing and tapping
    // The list still holds the name, but the file is gone, so the copy into the inbox fails. That
    // counts neither as a pick nor as a cancel, and the user can choose again.
    picker->pickFile("page 10.jpg");
    driver_->advance(1.0);
    EXPECT_TRUE(recorder_->picked.empty());
    EXPECT_EQ(recorder_->cancelled, 0);
    // The alert is presented by the picker, not by its parent, so the parent still shows the
    // picker beneath it.
    EXPECT_EQ(parent_->presentedViewController(), picker.get());
    EXPECT_NE(picker->presentedViewController(), nullptr); // the alert
}

} // namespace
