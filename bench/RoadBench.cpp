// The picture-to-page road beside the pipeline a user would otherwise write with OpenCV, in one run, on one core
// (OpenCV's worker threads off).
//
// Photos: two composed photos of testdata/compose scaled up to 3000 x 4000 (12 megapixels) and kept as JPEG
// data: a page nearly filling the frame (jscanify-test8) and one turned about 30 degrees on a desk
// (jscanify-test6). The road is what the program does with an opened picture: decode it upright and reduced to
// 3264 pixels (a JPEG is averaged down while it is decoded), make the preparation context from it, prepare it
// (display images, paper background), detect the page on the still, then compute the page (cleaning,
// perspective, the render into the 8-bit ink bitmap, PNG and 512-pixel JPEG). The detection is timed, but the crop is
// the photo's labelled quadrilateral, so that every build warps the same page.
//
// The OpenCV pipeline is the usual scanner script (OpenCVPageRoad.h). Both are run once untimed before they are
// timed, so that the process's one-time set-up is not counted against the first photo.
//
// Stages: each step of the road on the upright photo timed alone on the results of the steps before it
// (BM_Stage_*), beside the OpenCV pipeline's counterparts on the same photo and page (BM_OpenCVStage_*: decode,
// detection, warp and threshold, encoding); the page renders and encodings count their page's pixels, since the
// road's page is made from the picture reduced to 3264 pixels and the pipeline's from the whole photo.
//
// Crops: the cost of a page whose quadrilateral has a corner 40 pixels outside a 3000 x 4000 picture beside the
// same quadrilateral moved inside, on one prepared context.
//
// After the benchmarks a table gives the ratios (ours / reference) and the targets.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchData.h"
#include "Foundation/MainLoop.h"
#include "Graphics/ImageIO.h"
#include "ImageFilters/Context.h"
#include "ImageIO.h"
#include "OpenCVPageRoad.h"
#include "VDCanvas.h"
#include "VDImageImport.h"
#include "VDImagePreparationContext.h"

namespace {

constexpr int kWidth = 3000, kHeight = 4000;

struct Photo {
    fnd::Data jpeg;
    // Labelled page corners, top-left origin: top-left, top-right, bottom-right, bottom-left.
    std::array<cv::Point2f, 4> quad;
};

// A photo of the comparisons (see bench::photoRecipe) at 3000 x 4000.
Photo composedPhoto(const char* name) {
    const bench::PhotoRecipe* recipe = bench::photoRecipe(name);
    const std::string path = bench::dataFile(std::string("compose/") + recipe->file);
    Photo photo;
    photo.quad = recipe->quad;
    const std::vector<std::uint8_t> bytes =
        bench::composedPhoto(path, photo.quad, recipe->degrees, recipe->scale, kWidth, kHeight);
    if (bytes.empty()) {
        bench::unreadable(path);
    }
    photo.jpeg = fnd::Data(bytes.begin(), bytes.end());
    return photo;
}

const Photo& uprightPhoto() {
    static const Photo photo = composedPhoto("upright");
    return photo;
}

const Photo& turnedPhoto() {
    static const Photo photo = composedPhoto("turned30");
    return photo;
}

// CPU time of the whole process (every thread) in milliseconds: on a machine shared with other work it varies
// far less than wall time, and it counts the preparation's worker thread that the benchmark thread waits for.
double processCPUMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Reports the process CPU time per iteration of the loop it is made before, as the counter "process_cpu_ms".
class ProcessCPU {
public:
    explicit ProcessCPU(benchmark::State& state) : state_(state), start_(processCPUMilliseconds()) {}
    ~ProcessCPU() {
        if (state_.iterations() > 0) {
            state_.counters["process_cpu_ms"] =
                (processCPUMilliseconds() - start_) / static_cast<double>(state_.iterations());
        }
    }

private:
    benchmark::State& state_;
    double start_;
};

VDCropFrame cropFrameOf(const std::array<cv::Point2f, 4>& quad, double height) {
    // Bottom-left origin: bottom-left, bottom-right, top-right, top-left.
    VDCropFrame frame;
    const int order[4] = {3, 2, 1, 0};
    for (int i = 0; i < 4; ++i) {
        const cv::Point2f p = quad[static_cast<std::size_t>(order[i])];
        frame.points[static_cast<std::size_t>(i)] = {p.x, height - p.y};
    }
    return frame;
}

bool prepare(const std::shared_ptr<VDImagePreparationContext>& context) {
    bool done = false;
    context->prepareContextWithCompletion([&] { done = true; });
    return fnd::MainLoop::runUntil([&] { return done; }, 600) && context->prepared();
}

// The page the context computes (its PNG and thumbnail made and dropped); null when there is none.
gfx::ImageHandle computedPage(VDImagePreparationContext& context) {
    gfx::ImageHandle page;
    std::optional<fnd::Data> png, thumbnail;
    std::optional<fnd::Error> error;
    context.computeImage(page, png, thumbnail, error);
    return page;
}

// The road of one photo; false when some step failed.
bool runRoad(const Photo& photo) {
    std::optional<fnd::Error> decodeError;
    const gfx::ImageRef bitmap = VDDecodePictureDataForPreparation(photo.jpeg, &decodeError);
    if (!bitmap) {
        return false;
    }
    auto context = VDImagePreparationContext::contextWithSourceImage(gfx::Image::withCGImage(bitmap));
    if (!context || !prepare(context)) {
        return false;
    }
    MXPageDetectionResult detection;
    (void)VDDetectPageFrame(*context, &detection);
    benchmark::DoNotOptimize(detection);
    // The labelled quadrilateral is in the photo's pixels; the context works at its reduced size.
    const double scale = context->sourcePixelSize().height / kHeight;
    std::array<cv::Point2f, 4> scaled = photo.quad;
    for (auto& p : scaled) {
        p *= static_cast<float>(scale);
    }
    context->setCropFrame(cropFrameOf(scaled, context->sourcePixelSize().height));
    gfx::ImageHandle page;
    std::optional<fnd::Data> png, thumbnail;
    std::optional<fnd::Error> error;
    context->computeImage(page, png, thumbnail, error);
    return page && png && thumbnail;
}

// The OpenCV pipeline of one photo; false when some step failed.
bool runOpenCV(const Photo& photo) {
    bench::OpenCVPage page;
    return bench::runOpenCVPageRoad(photo.jpeg, page);
}

// Times whole runs of `run` on the photo. One untimed run comes first: the process's one-time set-up (thread pools,
// tables, the allocator's first blocks) is part of a whole run of the program (bench/road-vs-opencv), not of each
// picture.
void timeWholeRuns(benchmark::State& state, bool (*run)(const Photo&), const Photo& photo, const char* failure) {
    if (!run(photo)) {
        state.SkipWithError(failure);
        return;
    }
    const ProcessCPU cpu(state);
    for (auto _ : state) {
        if (!run(photo)) {
            state.SkipWithError(failure);
            break;
        }
    }
}
void BM_Road(benchmark::State& state, const Photo& (*photo)()) {
    timeWholeRuns(state, runRoad, photo(), "the road failed");
}
void BM_OpenCV(benchmark::State& state, const Photo& (*photo)()) {
    timeWholeRuns(state, runOpenCV, photo(), "the OpenCV pipeline failed");
}
BENCHMARK_CAPTURE(BM_Road, upright, uprightPhoto)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_OpenCV, upright, uprightPhoto)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Road, turned30, turnedPhoto)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_OpenCV, turned30, turnedPhoto)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The road's stages on the upright photo, each timed alone on the result of the stages before it.
constexpr int kStageIterations = 3;

gfx::ImageRef decodedUpright() {
    std::optional<fnd::Error> error;
    return VDDecodePictureDataForPreparation(uprightPhoto().jpeg, &error);
}
// A context of the decoded upright photo, prepared, and (with `cropped`) cropped to the page marked on the photo;
// null, with the run skipped, when it cannot be prepared.
std::shared_ptr<VDImagePreparationContext> preparedUprightContext(benchmark::State& state, bool cropped) {
    auto context = VDImagePreparationContext::contextWithSourceImage(gfx::Image::withCGImage(decodedUpright()));
    if (!prepare(context)) {
        state.SkipWithError("no preparation");
        return nullptr;
    }
    if (cropped) {
        const double scale = context->sourcePixelSize().height / kHeight;
        std::array<cv::Point2f, 4> quad = uprightPhoto().quad;
        for (auto& p : quad) {
            p *= static_cast<float>(scale);
        }
        context->setCropFrame(cropFrameOf(quad, context->sourcePixelSize().height));
    }
    return context;
}

void BM_Stage_Decode(benchmark::State& state) {
    uprightPhoto();
    const ProcessCPU cpu(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(decodedUpright());
    }
}
void BM_Stage_MakeContext(benchmark::State& state) {
    const gfx::ImageHandle decoded = gfx::Image::withCGImage(decodedUpright());
    const ProcessCPU cpu(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(VDImagePreparationContext::contextWithSourceImage(decoded));
    }
}
void BM_Stage_Prepare(benchmark::State& state) {
    const gfx::ImageHandle decoded = gfx::Image::withCGImage(decodedUpright());
    // Contexts for every iteration are made first, so that only the preparation is timed.
    std::vector<std::shared_ptr<VDImagePreparationContext>> contexts;
    for (int i = 0; i < kStageIterations; ++i) {
        contexts.push_back(VDImagePreparationContext::contextWithSourceImage(decoded));
    }
    const ProcessCPU cpu(state);
    std::size_t next = 0;
    for (auto _ : state) {
        if (next >= contexts.size() || !prepare(contexts[next++])) {
            state.SkipWithError("no preparation");
            break;
        }
    }
}
void BM_Stage_Detect(benchmark::State& state) {
    auto context = preparedUprightContext(state, false);
    if (!context) {
        return;
    }
    const ProcessCPU cpu(state);
    for (auto _ : state) {
        MXPageDetectionResult detection;
        benchmark::DoNotOptimize(VDDetectPageFrame(*context, &detection));
    }
}
void BM_Stage_Compute(benchmark::State& state) {
    auto context = preparedUprightContext(state, true);
    if (!context) {
        return;
    }
    const ProcessCPU cpu(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(computedPage(*context));
    }
}
// The page alone, rendered into 8-bit grey: the cleaning and the warp without the border clearing and the encoding
// that the computation adds.
void BM_Stage_PageRender(benchmark::State& state) {
    auto context = preparedUprightContext(state, true);
    if (!context) {
        return;
    }
    const cif::Image upright = cif::Image::withBitmap(context->sourceImage()->CGImage());
    const cif::Image cleaned =
        context->processedImageFromImage(upright, *context->backgroundImage(), VDImagePreparationRenderingIntentFinal);
    const cif::Image page = *context->croppedImageFromImage(cleaned);
    const cv::Rect r = cif::pixelRegion(page.extent());
    std::vector<std::uint8_t> out(static_cast<std::size_t>(r.area()));
    const ProcessCPU cpu(state);
    for (auto _ : state) {
        // As the computation renders it: linear grey levels, no encoding.
        cif::Context().render(page, out.data(), static_cast<std::size_t>(r.width), page.extent(), cif::kFormatL8,
                              CGColorSpaceGetLinearRGB_MorvBase());
    }
    state.counters["page_pixels"] = static_cast<double>(r.area());
}
// The finished page's PNG and 512-pixel JPEG thumbnail, as the computation encodes them.
void BM_Stage_Encode(benchmark::State& state) {
    auto context = preparedUprightContext(state, true);
    if (!context) {
        return;
    }
    const gfx::ImageHandle page = computedPage(*context);
    if (!page) {
        state.SkipWithError("no page");
        return;
    }
    const ProcessCPU cpu(state);
    for (auto _ : state) {
        fnd::Error saveError;
        benchmark::DoNotOptimize(VDCanvas::saveCanvasImage(page->CGImage(), fnd::Dictionary(), &saveError));
    }
    state.counters["page_pixels"] = static_cast<double>(page->CGImage()->width() * page->CGImage()->height());
}
BENCHMARK(BM_Stage_PageRender)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Stage_Decode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Stage_MakeContext)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Stage_Prepare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kStageIterations);
BENCHMARK(BM_Stage_Detect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Stage_Compute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Stage_Encode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The OpenCV pipeline's counterparts of the stages, on the same photo and its labelled page (the yardstick's own
// functions, so each stage is the call the whole pipeline makes).
const cv::Mat& openCVUprightImage() {
    static const cv::Mat image = bench::decodeOpenCVPhoto(uprightPhoto().jpeg);
    return image;
}
void BM_OpenCVStage_Decode(benchmark::State& state) {
    uprightPhoto();
    const ProcessCPU cpu(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench::decodeOpenCVPhoto(uprightPhoto().jpeg));
    }
}
void BM_OpenCVStage_Detect(benchmark::State& state) {
    const cv::Mat& image = openCVUprightImage();
    const ProcessCPU cpu(state);
    for (auto _ : state) {
        std::array<cv::Point2f, 4> corners;
        benchmark::DoNotOptimize(bench::findPageCorners(image, corners));
    }
}
void BM_OpenCVStage_PageRender(benchmark::State& state) {
    const cv::Mat& image = openCVUprightImage();
    std::size_t pixels = 0;
    const ProcessCPU cpu(state);
    for (auto _ : state) {
        const cv::Mat ink = bench::renderOpenCVPage(image, uprightPhoto().quad);
        pixels = ink.total();
    }
    state.counters["page_pixels"] = static_cast<double>(pixels);
}
void BM_OpenCVStage_Encode(benchmark::State& state) {
    const cv::Mat ink = bench::renderOpenCVPage(openCVUprightImage(), uprightPhoto().quad);
    const ProcessCPU cpu(state);
    for (auto _ : state) {
        bench::OpenCVPage page;
        benchmark::DoNotOptimize(bench::encodeOpenCVPage(ink, page));
    }
    state.counters["page_pixels"] = static_cast<double>(ink.total());
}
BENCHMARK(BM_OpenCVStage_Decode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenCVStage_Detect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenCVStage_PageRender)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenCVStage_Encode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A prepared context of a 3000 x 4000 photograph (the upright photo's picture), reduced to 3264 pixels.
std::shared_ptr<VDImagePreparationContext> cropContext() {
    static const std::shared_ptr<VDImagePreparationContext> context = [] {
        const auto source = gfx::ImageSource::createWithData(uprightPhoto().jpeg);
        auto made = VDImagePreparationContext::contextWithSourceImage(
            gfx::Image::withCGImage(source->createThumbnailAtIndex(0, {0, true, kVDImagePreparationMaxInputSide})));
        if (!made || !prepare(made)) {
            std::fprintf(stderr, "the crop context could not be prepared\n");
            std::exit(1);
        }
        return made;
    }();
    return context;
}

// A page turned a little, its top-left corner 40 photo pixels left of and above the picture (`outside`), or the
// same quadrilateral moved 80 pixels right and down so that every corner lies inside.
void BM_Crop(benchmark::State& state, bool outside) {
    auto context = cropContext();
    const double scale = context->sourcePixelSize().height / kHeight;
    const float shift = outside ? 0.0f : 80.0f;
    std::array<cv::Point2f, 4> quad = {cv::Point2f(-40, -40), cv::Point2f(2700, 120), cv::Point2f(2620, 3800),
                                       cv::Point2f(90, 3700)};
    for (auto& p : quad) {
        p = (p + cv::Point2f(shift, shift)) * static_cast<float>(scale);
    }
    context->setCropFrame(cropFrameOf(quad, context->sourcePixelSize().height));
    const ProcessCPU cpu(state);
    for (auto _ : state) {
        if (!computedPage(*context)) {
            state.SkipWithError("no page");
            break;
        }
    }
}
BENCHMARK_CAPTURE(BM_Crop, cornerOutside, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Crop, inside, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Keeps the real time per iteration of every run, to print the ratios once all have run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const std::string name = run.benchmark_name();
                const std::string key = name.substr(0, name.find("/iterations"));
                times_[key] = run.GetAdjustedRealTime();
                auto counter = run.counters.find("process_cpu_ms");
                if (counter != run.counters.end()) {
                    cpu_[key] = counter->second.value;
                }
            }
        }
    }
    void printRatios() const {
        std::printf("\n| comparison | ours: wall, process CPU (ms) | reference: wall, process CPU (ms) | ratio of "
                    "wall times | ratio of CPU times | target |\n|---|---|---|---|---|---|\n");
        row("road, 12 MP page nearly filling the frame", "BM_Road/upright", "BM_OpenCV/upright", "<= 1");
        row("road, 12 MP page turned 30 degrees", "BM_Road/turned30", "BM_OpenCV/turned30", "<= 1");
        row("page with a corner 40 px outside / moved inside", "BM_Crop/cornerOutside", "BM_Crop/inside", "<= 1.5");
    }

private:
    void row(const char* what, const char* ours, const char* reference, const char* target) const {
        auto a = times_.find(ours), b = times_.find(reference);
        if (a == times_.end() || b == times_.end()) {
            std::printf("| %s | – | – | – | – | %s |\n", what, target);
            return;
        }
        const double ca = cpu_.count(ours) ? cpu_.at(ours) : 0, cb = cpu_.count(reference) ? cpu_.at(reference) : 0;
        std::printf("| %s | %.0f, %.0f | %.0f, %.0f | %.2f | %.2f | %s |\n", what, a->second, ca, b->second, cb,
                    a->second / b->second, cb > 0 ? ca / cb : 0.0, target);
    }
    std::map<std::string, double> times_, cpu_;
};

} // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(0);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
