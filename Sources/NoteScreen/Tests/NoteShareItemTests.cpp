// The note's share item: resolution by activity, file type by the template, names by the day's counter, the
// screen-size image and thumbnail, and the failures that give no item (a full disk) with the cause told.
#include <algorithm>
#include <set>
#include <thread>

#include "Foundation/AtomicFileWriter.h"
#include "Graphics/ImageIO.h"
#include "MorvUI/MVOpenInActivity.h"
#include "NoteSharingTestSupport.h"
#include "UI/SystemActivities.h"
#include "VDNoteActivity.h"
#include "VDNoteActivityViewController.h"
#include "VDNoteTemplateActivityItemProvider.h"

using namespace sharingtest;

namespace {

// The counters are plain ints with no lock, so the tests read them after the item's thread has
// been joined and settle() has run the main queue.
struct DelegateLog : VDNoteTemplateActivityItemProviderDelegate {
    int begun = 0, ended = 0;
    std::vector<std::string> failures;
    void noteTemplateActivityItemProviderDidBegin(VDNoteTemplateActivityItemProvider&) override { ++begun; }
    void noteTemplateActivityItemProviderDidEnd(VDNoteTemplateActivityItemProvider&) override { ++ended; }
    // Keeps the message rather than the error, so a test compares the text that
    // localizedDescription() gives.
    void noteTemplateActivityItemProviderDidFail(VDNoteTemplateActivityItemProvider&, const fnd::Error& e) override {
        failures.push_back(e.localizedDescription());
    }
};

// What the item gives for the activity type, made on a global queue as the sheet does.
std::any itemFor(VDNoteTemplateActivityItemProvider& provider, const std::string& type) {
    // Written on the new thread and read here after join(), which orders the two accesses, so no
    // lock is needed. The calling thread stays blocked meanwhile and doesn't pump the main queue:
    // an item that waited for main-queue work would hang here. An exception leaving the thread's
    // function would end the whole test program.
    std::any item;
    std::thread([&] {
        // An empty sheet, with neither items nor activities, is enough: it serves just as the
        // argument the provider's method asks for.
        auto sheet = ui::ViewController::make<ui::ActivityViewController>(std::vector<std::any>{},
                                                                          std::vector<ui::ActivityRef>{});
        item = provider.activityViewControllerItemForActivityType(*sheet, type);
    }).join();
    return item;
}

// Decodes the bytes and measures the first image, so a test sees the real pixel size of a written
// file. Taking the larger of width and height makes the result independent of orientation. The
// data must hold at least one image that decodes.
std::size_t longerSide(const fnd::Data& data) {
    auto image = gfx::ImageSource::createWithData(data)->createImageAtIndex(0);
    return std::max(image->width(), image->height());
}

class NoteShareItem : public SharingTest {};

} // namespace

TEST_F(NoteShareItem, ResolutionFollowsTheChosenActivity) {
    // Three levels are expected: 600 for print, 300 for the listed system activities, and 150 for
    // opening in another application and for the document picker. The last entry is an identifier
    // from outside the application, which pins 150 as the answer for such a type too.
    const std::vector<std::pair<std::string, double>> cases{
        {ui::kActivityTypePrint, 600},
        {ui::kActivityTypeMail, 300},
        {ui::kActivityTypeMessage, 300},
        {ui::kActivityTypeCopyToPasteboard, 300},
        {ui::kActivityTypeSaveToCameraRoll, 300},
        {ui::kActivityTypeAirDrop, 300},
        {ui::kActivityTypePostToFlickr, 300},
        {kMVOpenInActivityType, 150},
        {"com.morvane.document-picker-activity", 150},
        {"org.example.share-extension", 150},
    };
    for (const auto& [type, dpi] : cases) {
        // Exact comparison of doubles is fine here, because whole numbers of this size have no
        // rounding. The type is printed on failure, since the loop's line number alone wouldn't
        // tell which entry broke.
        EXPECT_EQ(VDNoteTemplateActivityItemProvider::resolutionForActivityType(type), dpi) << type;
    }
}

TEST_F(NoteShareItem, FileTypeFollowsTheTemplatesTransparency) {
    struct Case {
        VDTemplateRef renderTemplate;
        const char* uti;
        const char* extension;
    };
    // One template per outcome: the transparent one must lead to PNG, which can keep transparency,
    // and the paper one to JPEG, which cannot.
    const Case cases[] = {{VDCanvas::templateForTransparentDefault(), "public.png", ".png"},
                          {VDCanvas::templateForPaper(), "public.jpeg", ".jpeg"}};
    for (const auto& c : cases) {
        auto provider = std::make_shared<VDNoteTemplateActivityItemProvider>(sharedCanvas(), c.renderTemplate);
        auto sheet = ui::ViewController::make<ui::ActivityViewController>(std::vector<std::any>{},
                                                                          std::vector<ui::ActivityRef>{});
        // The type identifier, the placeholder's extension and the final name's extension are
        // asked for separately but must agree, or a receiving activity would be told one format
        // and handed another.
        EXPECT_EQ(provider->activityViewControllerDataTypeIdentifierForActivityType(*sheet, ui::kActivityTypeMail),
                  c.uti);
        const auto placeholder = std::any_cast<fs::path>(provider->placeholderItem());
        EXPECT_EQ(placeholder.filename().string(), std::string("placeholder") + c.extension);
        // The placeholder must be a real file on disk, not merely a path with the right name.
        EXPECT_TRUE(fs::exists(placeholder)) << placeholder;
        EXPECT_EQ(fs::path(provider->preferredFilename()).extension().string(), c.extension);
    }
    EXPECT_THROW(VDNoteTemplateActivityItemProvider::initWithPlaceholderItem({}), fnd::Exception);
}

TEST_F(NoteShareItem, ExportActivitiesGetNoItemAndNoCalls) {
    auto provider = std::make_shared<VDNoteTemplateActivityItemProvider>(sharedCanvas(), VDCanvas::templateForPaper());
    auto log = std::make_shared<DelegateLog>();
    provider->setDelegate(log);
    for (const char* type : {kVDNotePDFActivityType, kVDNoteImageActivityType}) {
        // An empty std::any is how the provider says that it has nothing for these two activities.
        EXPECT_FALSE(itemFor(*provider, type).has_value()) << type;
    }
    settle();
    // Neither counter goes below zero, so a sum of zero proves that both are zero.
    EXPECT_EQ(log->begun + log->ended, 0);
    // The fixture starts from an emptied sandbox, so a folder found here would have been made by
    // the calls above. The path is asked for through the variant that doesn't create it, which
    // keeps the check from disturbing its own result.
    EXPECT_FALSE(fs::exists(VDNoteTemplateActivityItemProvider::temporaryDirectoryURLNoCreate()));
}

TEST_F(NoteShareItem, ItemIsTheRenderedFileWithAScreenSizeImage) {
    auto provider = std::make_shared<VDNoteTemplateActivityItemProvider>(sharedCanvas(), VDCanvas::templateForPaper());
    auto log = std::make_shared<DelegateLog>();
    provider->setDelegate(log);
    // No item has been made yet, so there is no kept image to draw a thumbnail from. The same
    // request succeeds further down, after the item exists.
    EXPECT_EQ(provider->thumbnailImageForActivityType(ui::kActivityTypeMail, {100, 100}), nullptr);

    // Mail: 300 dpi on the narrow letter page (279 mm tall).
    const std::any item = itemFor(*provider, ui::kActivityTypeMail);
    // Stops the test here on an empty item, because the any_cast below would throw on it.
    ASSERT_TRUE(item.has_value());
    const fs::path file = std::any_cast<fs::path>(item);
    EXPECT_EQ(file, VDNoteTemplateActivityItemProvider::temporaryDirectoryURLNoCreate() / "Note 2017-05-03 001.jpeg");
    // The cast cuts off any fraction of the page height, hence the tolerance of one pixel in the
    // comparison that follows.
    const std::size_t tall300 = std::size_t(VDCanvas::containerSizeForPageFormat(0, false, 300).height);
    EXPECT_NEAR(double(longerSide(readFile(file))), double(tall300), 1.0);
    settle();
    EXPECT_EQ(log->begun, 1);
    EXPECT_EQ(log->ended, 1);
    EXPECT_TRUE(log->failures.empty());

    // The tablet's screen is 1024 points at scale 2: the kept image's longer side is 2048 pixels.
    ASSERT_TRUE(provider->screenSizeImage());
    const auto& bitmap = provider->screenSizeImage()->image()->CGImage();
    EXPECT_EQ(std::max(bitmap->width(), bitmap->height()), 2048u);
    // The longer side of the asked size sets the result: 60 points at scale 2 give 120 pixels.
    // Fitting the upright page inside the 60 x 40 box would give a height of 80 instead.
    auto thumbnail = provider->thumbnailImageForActivityType(ui::kActivityTypeMail, {60, 40});
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(std::max(thumbnail->image()->CGImage()->width(), thumbnail->image()->CGImage()->height()), 120u);

    // Open in another application: 150 dpi, the next number.
    const std::any second = itemFor(*provider, kMVOpenInActivityType);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(std::any_cast<fs::path>(second).filename(), "Note 2017-05-03 002.jpeg");
    const std::size_t tall150 = std::size_t(VDCanvas::containerSizeForPageFormat(0, false, 150).height);
    EXPECT_NEAR(double(longerSide(readFile(std::any_cast<fs::path>(second)))), double(tall150), 1.0);
}

TEST_F(NoteShareItem, FullDiskGivesNoItemNoFileAndTheCause) {
    auto provider = std::make_shared<VDNoteTemplateActivityItemProvider>(sharedCanvas(), VDCanvas::templateForPaper());
    auto log = std::make_shared<DelegateLog>();
    provider->setDelegate(log);
    // This variant makes the folder, which has to exist for the emptiness check below:
    // fs::is_empty throws on a missing path.
    const fs::path folder = VDNoteTemplateActivityItemProvider::temporaryDirectoryURL();
    fnd::AtomicFileWriter::setFullDiskFolderForTesting(folder);
    const std::any item = itemFor(*provider, kMVOpenInActivityType);
    // The simulated full disk is a static setting that outlives the provider, so it is lifted
    // before the first check; an assertion that ends the test early then can't leave it on for
    // later tests.
    fnd::AtomicFileWriter::setFullDiskFolderForTesting(std::nullopt);
    EXPECT_FALSE(item.has_value());
    EXPECT_TRUE(fs::is_empty(folder));
    settle();
    // The end is reported after a failure as well, so a delegate that shows progress at the start
    // can rely on it to stop.
    EXPECT_EQ(log->ended, 1);
    ASSERT_EQ(log->failures.size(), 1u);
    EXPECT_EQ(log->failures[0], "No space left on device");

    // With space again the next share works.
    EXPECT_TRUE(itemFor(*provider, kMVOpenInActivityType).has_value());
}

TEST_F(NoteShareItem, NamesCountPerDayAndNeverRepeatAcrossThreads) {
    auto provider =
        std::make_shared<VDNoteTemplateActivityItemProvider>(sharedCanvas(), VDCanvas::templateForTransparentDefault());
    auto& defaults = fnd::UserDefaults::standard();
    // The stored counter is the last number used, and its date is 11:00 on the clock's day, so
    // counting goes on: 2 becomes 003.
    defaults.setInteger("exportFilenameCounter", 2);
    defaults.setObject("exportFilenameLastDate", fnd::Value(fnd::Date{k20170503Noon - 3600}));
    EXPECT_EQ(provider->preferredFilename(), "Note 2017-05-03 003.png");
    // Three digits are a minimum width, not a limit: 999 is followed by 1000, without wrapping or
    // cutting.
    defaults.setInteger("exportFilenameCounter", 999);
    EXPECT_EQ(provider->preferredFilename(), "Note 2017-05-03 1000.png");
    // A day later the count restarts at 001, although the stored counter had reached 1000.
    driver->clock().setDate(fnd::Date{k20170503Noon + kOneDay});
    EXPECT_EQ(provider->preferredFilename(), "Note 2017-05-04 001.png");

    // The share item and an export screen naming files at the same time.
    auto activity =
        std::make_shared<VDNoteActivity>(kVDNotePDFActivityType, sharedCanvas(), VDCanvas::templateForPaper());
    auto screen = ui::ViewController::make<VDNoteActivityPDFViewController>(activity);
    // Each thread fills its own vector, so what the two compete for is the naming, not the test's
    // containers.
    std::vector<std::string> a, b;
    std::thread first([&] {
        for (int i = 0; i < 200; ++i) {
            // The extension is dropped before comparing; otherwise two names with the same number
            // but different extensions would pass as distinct.
            a.push_back(fs::path(provider->preferredFilename()).stem().string());
        }
    });
    std::thread second([&] {
        for (int i = 0; i < 200; ++i) {
            b.push_back(fs::path(screen->preferredFilenameForAction("mail")).stem().string());
        }
    });
    first.join();
    second.join();
    std::set<std::string> names(a.begin(), a.end());
    names.insert(b.begin(), b.end());
    // Two threads with 200 names each give 400 distinct names when no number is handed out twice.
    // The set checks uniqueness, not that the numbers are without gaps.
    EXPECT_EQ(names.size(), 400u);
}
