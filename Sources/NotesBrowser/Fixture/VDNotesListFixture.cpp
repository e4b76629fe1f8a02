#include "VDNotesListFixture.h"

#include <vector>

#include "Foundation/Locale.h"
#include "Graphics/Bitmap.h"
#include "Graphics/Codecs.h"
#include "Graphics/ColorSpace.h"
#include "Graphics/ImageIO.h"
#include "Graphics/Tests/HandwrittenPage.h"
#include "VDLocalNoteStore.h"

namespace {

class CloudTypedNoteStore : public VDLocalNoteStore {
public:
    std::string type() const override { return "iCloud"; }
    std::string name() const override { return "iCloud"; }
};

struct PageData {
    fnd::Data image, thumbnail;
};

const PageData& pageData() {
    static const PageData data = [] {
        PageData out;
        auto page = gfx::Bitmap::create(gfx::test::kPageWidth, gfx::test::kPageHeight, 8, 0,
                                        gfx::ColorSpace::createDeviceGray());
        gfx::test::drawHandwrittenPage(page->mutableBytes());
        std::string error;
        const auto small = gfx::resampleImage(page, 620, 877);
        const auto thumb = gfx::resampleImage(page, 362, 512);
        gfx::codecs::encodePNG(small, {}, out.image, error);
        gfx::codecs::encodeJPEG(thumb, {}, out.thumbnail, error);
        return out;
    }();
    return data;
}

} // namespace

std::unique_ptr<VDNotesListFixture> vd_makeNotesListFixture(const std::filesystem::path& folder,
                                                            const VDNotesListFixtureOptions& options) {
    auto fixture = std::make_unique<VDNotesListFixture>();
    std::filesystem::create_directories(folder);
    fnd::Error error;
    auto local =
        VDNoteStore::open<VDLocalNoteStore>(folder / "Local.notestore", {{"storeType", fnd::Value("local")}}, &error);
    auto cloud = VDNoteStore::open<CloudTypedNoteStore>(folder / "iCloud.notestore",
                                                        {{"storeType", fnd::Value("local")}}, &error);
    if (!local || !cloud) {
        return nullptr;
    }
    fixture->stores = {local, cloud};
    fixture->controller = VDNotesController::create();
    const fnd::Calendar utc(fnd::Locale("en_US"), "UTC");
    const PageData& page = pageData();
    const auto image = std::shared_ptr<const fnd::Data>(&page.image, [](const fnd::Data*) {});
    const auto thumbnail = std::shared_ptr<const fnd::Data>(&page.thumbnail, [](const fnd::Data*) {});
    static const char* const kTags[] = {"work", "ideas", "école", "home"};
    // Each store's notes are made in one batch (thousands for the benchmark); `order` keeps where each note of
    // the fixture comes from: its store and its place in that store's batch.
    std::vector<VDNoteStore::NewNote> batches[2];
    std::vector<std::pair<int, std::size_t>> order;
    for (int m = 0; m < options.months; ++m) {
        int year = options.newestYear, month = options.newestMonth - m;
        while (month < 1) {
            month += 12;
            --year;
        }
        for (int i = 0; i < options.notesPerMonth; ++i) {
            std::optional<VDTagSet> tags;
            if (options.tags && i % 3 == 0) {
                tags = VDTagSet{kTags[(m + i) % 4], kTags[(m + i + 1) % 4]};
            }
            const fnd::Date date = utc.dateFromComponents(year, month, 25 - i % 24, 12);
            order.emplace_back(i % 2, batches[i % 2].size());
            batches[i % 2].push_back({image, thumbnail, tags, std::nullopt, date});
        }
    }
    std::vector<VDNotePtr> made[2];
    for (int s = 0; s < 2; ++s) {
        if (!batches[s].empty()) {
            made[s] = fixture->stores[static_cast<std::size_t>(s)]->createNotesWithImageData(batches[s], &error);
            if (made[s].empty()) {
                return nullptr;
            }
        }
    }
    int cloudIndex = 0;
    for (const auto& [s, index] : order) {
        const auto& note = made[s][index];
        if (s == 1 && options.syncCorners) {
            // 0 local, 1 remote, 2 downloading, 3 uploading: the four corners of the first four.
            note->setStatus(cloudIndex++ % 4);
        }
        fixture->notes.push_back(note);
    }
    fixture->controller->setNoteStores(fixture->stores);
    fixture->controller->updateNotes();
    fixture->controller->setColorIndex(0, "work");
    fixture->controller->setColorIndex(5, "ideas");
    fixture->controller->setColorIndex(8, "école");
    return fixture;
}
