// The note's share item at 300 dpi (mail) for a 1536 x 2048 page in the paper style: the render, the screen-size
// image and the file, beside the render alone (`imageDataUsingTemplate` with the same file format and options) in
// the same run. The item runs on a thread of its own, as the share sheet's global queue does; the page and the GL
// driver are prepared before timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "Foundation/AtomicFileWriter.h"
#include "Foundation/Sandbox.h"
#include "Graphics/Image.h"
#include "ImageIO.h"
#include "UI/ActivityViewController.h"
#include "UI/SystemActivities.h"
#include "VDCanvas.h"
#include "VDCanvasExportPreview.h"
#include "VDNoteTemplateActivityItemProvider.h"

namespace {

constexpr std::size_t kWidth = 1536, kHeight = 2048;

const VDCanvasRef& canvas() {
    static const VDCanvasRef prepared = [] {
        std::vector<std::uint8_t> grey(kWidth * kHeight, 245);
        for (std::size_t line = 0; line < 20; ++line) {
            const std::size_t y = 120 + line * 90;
            for (std::size_t x = 100 + (line % 4) * 30; x < kWidth - 120; ++x) {
                for (std::size_t t = 0; t < 5; ++t) {
                    grey[(y + t + (x / 37) % 7) * kWidth + x] = 25;
                }
            }
        }
        auto c = VDCanvas::create();
        if (!c->prepareWithInputImage(gfx::makeGrayImage(kWidth, kHeight, grey), {})) {
            std::fprintf(stderr, "preparation failed\n");
            std::exit(1);
        }
        return c;
    }();
    return prepared;
}

const VDTemplateRef& paper() {
    static const VDTemplateRef t = VDCanvas::templateForPaper();
    return t;
}

void BM_RenderAlone(benchmark::State& state) {
    canvas();
    const fnd::Dictionary options{{VDExportOptionDPI, 300.0}, {VDExportOptionPageFormat, std::int64_t(0)}};
    for (auto _ : state) {
        auto data = canvas()->imageDataUsingTemplate(*paper(), VDImageFileFormatJPEG, options);
        if (!data) {
            state.SkipWithError("export failed");
            return;
        }
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_RenderAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// The item's steps beside and after the render, on the render's output.
const fnd::Data& renderedData() {
    static const fnd::Data data = *canvas()->imageDataUsingTemplate(
        *paper(), VDImageFileFormatJPEG, {{VDExportOptionDPI, 300.0}, {VDExportOptionPageFormat, std::int64_t(0)}});
    return data;
}

// The rendered page's bitmap, as the export encodes it.
const gfx::ImageRef& renderedBitmap() {
    static const gfx::ImageRef bitmap = canvas()->createImageUsingTemplate(
        *paper(), {{VDImageOptionRenderingScale, double(float(canvas()->renderingScaleForContainerSize(
                                                     VDCanvas::containerSizeForPageFormat(0, false, 300))))}});
    return bitmap;
}

// The screen-size image, reduced from the rendered bitmap (in the item, beside the encoding).
void BM_ScreenSizeImage(benchmark::State& state) {
    if (!renderedBitmap()) {
        state.SkipWithError("decode failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(VDReducedImage(renderedBitmap(), 2048));
    }
}
BENCHMARK(BM_ScreenSizeImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteFile(benchmark::State& state) {
    renderedData();
    const auto path = VDNoteTemplateActivityItemProvider::temporaryDirectoryURL() / "bench.jpeg";
    for (auto _ : state) {
        if (!fnd::writeFileDataAtomically(path, renderedData())) {
            state.SkipWithError("write failed");
            return;
        }
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_WriteFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShareItem(benchmark::State& state) {
    canvas();
    auto provider = std::make_shared<VDNoteTemplateActivityItemProvider>(canvas(), paper());
    auto sheet = std::make_shared<ui::ActivityViewController>(std::vector<std::any>{}, std::vector<ui::ActivityRef>{});
    for (auto _ : state) {
        std::any item;
        std::thread([&] {
            item = provider->activityViewControllerItemForActivityType(*sheet, ui::kActivityTypeMail);
        }).join();
        if (!item.has_value()) {
            state.SkipWithError("no item");
            return;
        }
        state.PauseTiming();
        std::filesystem::remove(std::any_cast<std::filesystem::path>(item));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShareItem)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    const auto sandbox = std::filesystem::temp_directory_path() / "vindel-share-item-bench";
    std::filesystem::remove_all(sandbox);
    fnd::Sandbox::setRoot(sandbox);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    VDNoteTemplateActivityItemProvider::cleanupTemporaryDirectory();
    std::filesystem::remove_all(sandbox);
    return 0;
}
