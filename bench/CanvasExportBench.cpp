// Exporting the bench's A4 page (2480 x 3508, 300 dpi) through a one-layer "Colored Image" template in page format
// 1 at 300 dpi, in each file format, beside the baseline of the same run: the same rendered pixels encoded
// directly with the graphics layer's encoder (for the PDFs, the intermediate picture plus the PDF page). The
// rendering alone (tiles through the GPU into the bitmap) is timed too, so that the export's time splits into
// rendering, encoding and its own file handling. The process's peak resident memory is printed at the end.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "Graphics/ImageIO.h"
#include "Graphics/PDFContext.h"
#include "Graphics/Tests/HandwrittenPage.h"
#include "ImageIO.h"
#include "URLAdditions.h"
#include "VDCanvas.h"

namespace {

constexpr int kWidth = gfx::test::kPageWidth, kHeight = gfx::test::kPageHeight;

VDCanvas& canvas() {
    static const VDCanvasRef prepared = [] {
        std::vector<std::uint8_t> grey(std::size_t(kWidth) * kHeight);
        gfx::test::drawHandwrittenPage(grey.data());
        auto c = VDCanvas::create();
        if (!c->prepareWithInputImage(gfx::makeGrayImage(kWidth, kHeight, grey), {})) {
            std::fprintf(stderr, "preparation failed\n");
            std::exit(1);
        }
        return c;
    }();
    return *prepared;
}

const VDTemplate& coloredImage() {
    static const VDTemplateRef t = VDTemplate::templateWithLayers(
        {VDTemplateLayer::templateLayerWithComponentName("Colored Image", VDTemplateParameters{}, 1)});
    return *t;
}

const fnd::Dictionary kOptions{{"pageFormat", 1.0}, {"dpi", 300.0}};

// The image the export renders for the format (grey for the black-and-white PDF).
gfx::ImageRef renderedPage(std::int64_t format) {
    const double scale = canvas().renderingScaleForContainerSize(VDCanvas::containerSizeForPageFormat(1, false, 300));
    return canvas().createImageUsingTemplate(coloredImage(),
                                             {{"renderingScale", scale}, {"forceGrayLevels", format == 4}});
}

void BM_RenderPage(benchmark::State& state) {
    // The page's preparation (and the GL driver's loading) is the fixture, made before timing.
    canvas();
    for (auto _ : state) {
        benchmark::DoNotOptimize(renderedPage(state.range(0)));
    }
}
BENCHMARK(BM_RenderPage)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Export(benchmark::State& state) {
    canvas();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto data = canvas().imageDataUsingTemplate(coloredImage(), state.range(0), kOptions);
        if (!data) {
            state.SkipWithError("export failed");
            return;
        }
        bytes = data->size();
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_Export)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: the rendered pixels (made before timing) encoded straight into a file and read back.
void BM_EncodeBaseline(benchmark::State& state) {
    const std::int64_t format = state.range(0);
    const gfx::ImageRef image = renderedPage(format);
    const auto dir = ex_temporaryDirectoryURL();
    const fnd::Dictionary properties{{gfx::kImagePropertyDPIWidth, 300.0}, {gfx::kImagePropertyDPIHeight, 300.0}};
    const char* types[] = {gfx::kUTTypeJPEG, gfx::kUTTypePNG, gfx::kUTTypeTIFF, gfx::kUTTypeJPEG, gfx::kUTTypeTIFF};
    const std::string intermediate = (dir / "baseline-intermediate").string();
    const std::string pdf = (dir / "baseline.pdf").string();
    for (auto _ : state) {
        if (format == 4) {
            (void)CGImageWriteGroup4TIFFToURL_MorvBase(image, intermediate, properties);
        } else {
            (void)CGImageWriteToURL_MorvBase(image, intermediate, types[format], properties, 0.9);
        }
        if (format >= 3) {
            std::ifstream in(intermediate, std::ios::binary);
            fnd::Data data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            auto context = gfx::PDFContext::create(pdf, {595.2, 841.92});
            if (!context || !context->drawImageDataFillingPage(data, types[format]) || !context->close()) {
                state.SkipWithError("PDF failed");
                return;
            }
        }
    }
    std::filesystem::remove(intermediate);
    std::filesystem::remove(pdf);
}
BENCHMARK(BM_EncodeBaseline)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// How far one export raises the process's peak, beside the budget of the destination bitmap plus one 1 MiB tile
// buffer. The page and the GL driver are warmed up first (one tile), so that only the export's own memory shows;
// the black-and-white PDF goes first, being the smallest, since the peak only grows.
void reportExportPeaks() {
    canvas().createTileImageUsingTemplate(coloredImage(), 1.0, {0, 0});
    const double scale = canvas().renderingScaleForContainerSize(VDCanvas::containerSizeForPageFormat(1, false, 300));
    const double pixels = std::trunc(float(scale) * kWidth) * std::trunc(float(scale) * kHeight);
    struct Step {
        std::int64_t format;
        const char* name;
        double bytesPerPixel;
    };
    for (const Step& step : {Step{0, "JPEG", 4}, Step{4, "PDF group 4", 1}, Step{1, "PNG", 4}, Step{3, "PDF", 4}}) {
        const double before = peakResidentMiB();
        (void)canvas().imageDataUsingTemplate(coloredImage(), step.format, kOptions);
        std::printf("Peak raised by the %s export: %.1f MiB (budget: %.1f MiB bitmap + 1 MiB tile)\n", step.name,
                    peakResidentMiB() - before, pixels * step.bytesPerPixel / 1048576.0);
    }
}

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--export") {
        // One export alone, for memory profilers.
        canvas();
        (void)canvas().imageDataUsingTemplate(coloredImage(), std::stoll(argv[2]), kOptions);
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "--peaks") {
        reportExportPeaks();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("Peak resident memory: %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
