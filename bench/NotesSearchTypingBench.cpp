// The notes list's search as the user feels it: words typed a letter at a time into the list screen's search field
// on a tablet screen (768 x 1024 points at scale 2), each keystroke timed from the key's press to the end of the frame
// that shows its result (the key event through the window to the field, the main queue drained, the frame laid out
// and drawn into the window's render target). The list shows 10,000 and then 50,000 notes of the search benchmarks
// (SearchBenchNotes.h) in memory, whose thumbnails a store hands out on request, decoded off the main queue as the
// program does. Each round makes the list anew, as after loading: its first keystroke is timed apart, then the words
// of the search benchmark, each typed and then deleted a letter at a time; half a second passes between the search
// button and the first key, as it does for a person. Prints, per size, the first keystroke, the
// median and worst of the letters typed and of the deletions, the aims beside them, and the machine's load average.
// Usage: NotesSearchTypingBench [rounds [notes...]]   (default 5 rounds, of 10,000 and then 50,000 notes)
// VINDEL_SCALED_IMAGES=0 in the environment paints the thumbnails without their kept scaled copies.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "BenchArguments.h"
#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "Graphics/Bitmap.h"
#include "Graphics/Codecs.h"
#include "Graphics/ColorSpace.h"
#include "Graphics/Context.h"
#include "SearchBenchNotes.h"
#include "UI/FrameRenderer.h"
#include "UI/NavigationController.h"
#include "UI/Screen.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDNotesController.h"
#include "VDNotesViewController.h"

namespace {

// A store of notes held in memory: each note's thumbnail is the same small JPEG, pulled as from a service.
class ThumbnailNoteStore : public VDNoteStore {
public:
    explicit ThumbnailNoteStore(fnd::Data thumbnail) : thumbnail_(std::move(thumbnail)) {}
    std::string type() const override { return "local"; }
    std::string name() const override { return "Bench"; }
    bool usesImageCache() const override { return false; }
    std::optional<VDNoteEntry> pullNoteForStoreId(const std::string& storeId, const fnd::Dictionary&,
                                                  fnd::Error*) override {
        return VDNoteEntry{{VDNoteEntryKeyStoreId, fnd::Value(storeId)},
                           {VDNoteEntryKeyThumbnailData, fnd::Value(thumbnail_)}};
    }

private:
    fnd::Data thumbnail_;
};

fnd::Data thumbnailJPEG() {
    constexpr std::size_t w = 362, h = 512;
    std::vector<std::uint8_t> grey(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            grey[y * w + x] = (y % 24 < 3 && x > 30 && x < 330) ? 40 : 250;
        }
    }
    fnd::Data out;
    std::string error;
    gfx::codecs::encodeJPEG(gfx::makeGrayImage(w, h, grey), {}, out, error);
    return out;
}

double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The CPU time of the calling thread, in milliseconds.
double threadCpuMilliseconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double worst(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// The list screen in a window over the notes, with a renderer of the window's frames.
struct ListScreen {
    std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>(ui::Rect(0, 0, 768, 1024));
    ui::TestDriver driver{window};
    std::shared_ptr<VDNotesViewController> list;
    std::unique_ptr<ui::FrameRenderer> renderer;
    // The main thread's CPU time of the last keystroke, in milliseconds (the wall time less what the machine's load
    // took away, and less the thumbnail decodes on worker threads).
    double lastCpu = 0;
    // The part of it before the frame.
    double lastHandlingCpu = 0;
    // What the last keystroke's frame drew.
    ui::FrameStats lastFrame;

    explicit ListScreen(const std::shared_ptr<VDNotesController>& controller) {
        list = ui::ViewController::make<VDNotesViewController>(controller);
        list->setSectionsBuilder(std::make_unique<VDNotesSectionsBuilder>(fnd::Locale("en_US"), "Europe/Paris"));
        list->setStoresLoadedProvider([] { return true; });
        window->setRootViewController(std::make_shared<ui::NavigationController>(list));
        window->makeKeyAndVisible();
        renderer = std::make_unique<ui::FrameRenderer>(window);
        settle();
    }
    ~ListScreen() { window->setRootViewController(nullptr); }

    // Lets the animations end and the thumbnails that were asked for arrive, drawing the frames on the way.
    void settle() {
        for (int i = 0; i < 30; ++i) {
            fnd::MainLoop::runUntil([] { return false; }, 0.002);
            driver.advance(1.0 / 60);
            renderer->renderFrame();
        }
    }

    // One key pressed in the focused search field, to the end of the frame that shows its result, in milliseconds;
    // the part before the frame (the key's handling: the list brought up to date) in `handling`.
    double keystroke(const std::string& key, const std::string& characters, double* handling = nullptr) {
        const double cpuStart = threadCpuMilliseconds();
        const auto start = std::chrono::steady_clock::now();
        driver.pressKey(key, characters);
        fnd::MainLoop::drain();
        const auto handled = std::chrono::steady_clock::now();
        lastHandlingCpu = threadCpuMilliseconds() - cpuStart;
        lastFrame = renderer->renderFrame();
        const auto end = std::chrono::steady_clock::now();
        lastCpu = threadCpuMilliseconds() - cpuStart;
        if (handling) {
            *handling = std::chrono::duration<double, std::milli>(handled - start).count();
        }
        return std::chrono::duration<double, std::milli>(end - start).count();
    }
};

void run(const std::filesystem::path& folder, int count, int rounds) {
    // The store's folder holds its (empty) database and queues; its notes are the benchmark's, in memory.
    fnd::Error error;
    auto store = VDNoteStore::open<ThumbnailNoteStore>(folder / ("Bench-" + std::to_string(count) + ".notestore"),
                                                       {{"storeType", fnd::Value("local")}}, &error, thumbnailJPEG());
    if (!store) {
        std::fprintf(stderr, "the store could not be opened: %s\n", error.description().c_str());
        std::exit(1);
    }
    const std::vector<VDNotePtr> notes = bench::makeSearchNotes(store, count);
    auto controller = VDNotesController::create();
    controller->setNoteStores({store});
    controller->notes().set(notes);

    gfx::removeAllScaledImages();
    std::vector<double> first, typed, deleted, handling, cpu, firstCpu, drawnShare, layersDrawn;
    std::vector<double> handlingCpu, firstHandlingCpu;
    const double loadBefore = loadAverage();
    for (int round = 0; round < rounds; ++round) {
        // The list made anew: its first search reads and folds every note.
        ListScreen screen(controller);
        screen.list->setSearchActive(true, false);
        screen.settle();
        // A person's half second between the search button and the first key: the main queue idles meanwhile.
        fnd::MainLoop::runUntil([] { return false; }, 0.5);
        bool firstKey = true;
        for (const char* word : bench::kTypedWords) {
            const std::string text(word);
            for (const char c : text) {
                const std::string letter(1, c);
                double handled = 0;
                const double ms = screen.keystroke(letter, letter, &handled);
                handling.push_back(handled);
                (firstKey ? first : typed).push_back(ms);
                (firstKey ? firstCpu : cpu).push_back(screen.lastCpu);
                (firstKey ? firstHandlingCpu : handlingCpu).push_back(screen.lastHandlingCpu);
                drawnShare.push_back(screen.lastFrame.fractionDrawn());
                layersDrawn.push_back(static_cast<double>(screen.lastFrame.layersDrawn));
                firstKey = false;
                screen.settle();
            }
            for (std::size_t i = 0; i < text.size(); ++i) {
                double handled = 0;
                deleted.push_back(screen.keystroke("Backspace", "", &handled));
                handling.push_back(handled);
                cpu.push_back(screen.lastCpu);
                handlingCpu.push_back(screen.lastHandlingCpu);
                drawnShare.push_back(screen.lastFrame.fractionDrawn());
                layersDrawn.push_back(static_cast<double>(screen.lastFrame.layersDrawn));
                screen.settle();
            }
        }
        if (screen.list->searchBar()->textField()->text() != "") {
            std::fprintf(stderr, "the search field was not emptied: \"%s\"\n",
                         screen.list->searchBar()->textField()->text().c_str());
        }
    }
    std::printf("%d notes, %d rounds, load average %.1f before and %.1f after\n", count, rounds, loadBefore,
                loadAverage());
    std::printf("  first keystroke after loading: median %.2f ms, worst %.2f ms\n", median(first), worst(first));
    std::printf("  letters typed: median %.2f ms, worst %.2f ms (%zu keystrokes)\n", median(typed), worst(typed),
                typed.size());
    std::printf("  letters deleted: median %.2f ms, worst %.2f ms (%zu keystrokes)\n", median(deleted), worst(deleted),
                deleted.size());
    std::printf("  of which the key's handling, before the frame: median %.2f ms, worst %.2f ms\n", median(handling),
                worst(handling));
    std::printf("  the main thread's CPU per keystroke: first median %.2f ms, others median %.2f ms, worst %.2f ms\n",
                median(firstCpu), median(cpu), worst(cpu));
    std::printf("    of which before the frame: first median %.2f ms, others median %.2f ms\n",
                median(firstHandlingCpu), median(handlingCpu));
    std::printf("  a keystroke's frame drew a median %.2f of the window (worst %.2f), %.0f layers' own drawings\n",
                median(drawnShare), worst(drawnShare), median(layersDrawn));
    const gfx::ScaledImageCacheStats scaled = gfx::scaledImageCacheStats();
    std::printf("  pictures painted from scaled copies: %llu, scaled anew: %llu, %zu copies kept (%.1f MB)\n",
                static_cast<unsigned long long>(scaled.hits), static_cast<unsigned long long>(scaled.misses),
                scaled.count, static_cast<double>(scaled.bytes) / (1 << 20));
    std::printf("  aim: every keystroke, the first included, at most %d ms\n", count <= 10000 ? 8 : 16);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const auto folder = std::filesystem::temp_directory_path() / ("vindel-typing-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    fnd::Sandbox::setRoot(folder);
    fnd::UserDefaults::resetStandard();
    ui::Screen::setMainScreenForTesting(ui::Rect(0, 0, 768, 1024), 2);
    // VINDEL_SCALED_IMAGES=0 paints every picture from its pattern, as without the kept scaled copies (to compare).
    if (const char* scaled = std::getenv("VINDEL_SCALED_IMAGES"); scaled && std::string(scaled) == "0") {
        gfx::setScaledImageCacheLimit(0);
    }
    for (const int count : bench::noteCounts(argc, argv, 2)) {
        run(folder, count, rounds);
    }
    ui::Screen::setMainScreenForTesting(std::nullopt);
    std::filesystem::remove_all(folder);
    return 0;
}
