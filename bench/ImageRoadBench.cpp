// The picture road for one 3264 x 2448 photograph of a page on a table: preparation (display images and paper
// background), then the page computation (cleaning, perspective, rotation, rendering into the one-channel GL
// drawable and read-back, PNG and thumbnail encoding), each stage timed on its own and the whole road end to
// end. Run with OpenCV's worker threads switched off (the default here, one core) or on ("--threads").
// Prints a Markdown table. "--out FILE" also writes the page PNG, to compare the pixels of two builds.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "Foundation/MainLoop.h"
#include "ImageFilters/Context.h"
#include "ImageIO.h"
#include "ImageOperations.h"
#include "ImageRendering.h"
#include "VDCanvas.h"
#include "VDImagePreparationContext.h"

namespace {

constexpr int kWidth = 3264, kHeight = 2448;
const cv::Point2f kQuad[] = {{560, 260}, {2760, 330}, {2660, 2250}, {480, 2160}}; // top-left origin

// A page of handwriting-like strokes warped onto a brown table, lit unevenly.
gfx::ImageHandle photo() {
    const int pw = 1700, ph = 2200;
    cv::Mat page(ph, pw, CV_8UC3, cv::Scalar(235, 230, 220));
    cv::RNG rng(7);
    for (int line = 0; line < 40; ++line) {
        const int y = 150 + line * 48;
        for (int x = 120; x < pw - 160;) {
            const int len = 30 + rng.uniform(0, 120);
            cv::line(page, {x, y + rng.uniform(-6, 6)}, {x + len, y + rng.uniform(-6, 6)}, cv::Scalar(40, 35, 35), 4,
                     cv::LINE_AA);
            x += len + 20 + rng.uniform(0, 30);
        }
    }
    cv::Mat out(kHeight, kWidth, CV_8UC3, cv::Scalar(95, 75, 55));
    const cv::Point2f corners[] = {{0, 0}, {float(pw), 0}, {float(pw), float(ph)}, {0, float(ph)}};
    cv::warpPerspective(page, out, cv::getPerspectiveTransform(corners, kQuad), out.size(), cv::INTER_LINEAR,
                        cv::BORDER_TRANSPARENT);
    auto bitmap = gfx::Bitmap::create(kWidth, kHeight, 24, gfx::kAlphaNone, gfx::ColorSpace::createSRGB());
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = bitmap->mutableBytes() + static_cast<std::size_t>(y) * bitmap->bytesPerRow();
        for (int x = 0; x < kWidth; ++x) {
            const double light = 0.6 + 0.3 * x / kWidth + 0.1 * y / kHeight;
            const cv::Vec3b p = out.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c) {
                row[x * 3 + c] = static_cast<std::uint8_t>(p[c] * light);
            }
        }
    }
    return gfx::Image::withCGImage(bitmap);
}

double millis(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    bool threads = false;
    const char* outPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0) {
            threads = true;
        } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            outPath = argv[++i];
        }
    }
    if (!threads) {
        cv::setNumThreads(0);
    }
    const gfx::ImageHandle picture = photo();
    VDCropFrame crop;
    // Bottom-left origin: bottom-left, bottom-right, top-right, top-left.
    const int order[4] = {3, 2, 1, 0};
    for (int i = 0; i < 4; ++i) {
        crop.points[static_cast<std::size_t>(i)] = {kQuad[order[i]].x, kHeight - kQuad[order[i]].y};
    }

    std::shared_ptr<VDImagePreparationContext> context;
    const double create = millis([&] { context = VDImagePreparationContext::contextWithSourceImage(picture); });
    context->setCropFrame(crop);
    const double prepare = millis([&] {
        bool done = false;
        context->prepareContextWithCompletion([&] { done = true; });
        fnd::MainLoop::runUntil([&] { return done; }, 600);
    });

    // The stages of the computation, each rendered on its own with the CPU renderer.
    const cif::Image upright = ex_imageByApplyingImageOrientation(
        cif::Image::withBitmap(context->sourceImage()->CGImage()), context->sourceImage()->imageOrientation());
    const cif::Image background = *context->backgroundImage();
    const cif::Image cleaned = context->processedImageFromImage(upright, background, 1);
    const cif::Image page = *context->croppedImageFromImage(cleaned);
    const cif::Context cpu(cif::Context::Options{true, false});
    auto renderGrey = [&](const cif::Image& image) {
        const cv::Rect r = cif::pixelRegion(image.extent());
        std::vector<std::uint8_t> out(static_cast<std::size_t>(r.width) * r.height);
        cpu.render(image, out.data(), static_cast<std::size_t>(r.width), image.extent(), cif::kFormatL8,
                   CGColorSpaceGetDeviceGray_MorvBase());
    };
    const double cleanMs = millis([&] { renderGrey(cleaned); });
    const double pageMs = millis([&] { renderGrey(page); });

    gfx::ImageHandle result;
    std::optional<fnd::Data> png, jpeg;
    std::optional<fnd::Error> error;
    const double compute = millis([&] { context->computeImage(result, png, jpeg, error); });
    double encode = 0;
    if (result) {
        encode = millis([&] { (void)VDCanvas::saveCanvasImage(result->CGImage(), fnd::Dictionary()); });
    }

    // The whole road once more on a fresh context, as a caller sees it.
    const double road = millis([&] {
        auto fresh = VDImagePreparationContext::contextWithSourceImage(picture);
        fresh->setCropFrame(crop);
        bool done = false;
        fresh->prepareContextWithCompletion([&] { done = true; });
        fnd::MainLoop::runUntil([&] { return done; }, 600);
        gfx::ImageHandle p;
        std::optional<fnd::Data> a, b;
        std::optional<fnd::Error> e;
        fresh->computeImage(p, a, b, e);
    });

    std::printf("OpenCV threads: %s\n\n", threads ? "on" : "off (one core)");
    std::printf("| stage | ms |\n|---|---|\n");
    std::printf("| creation (reduction to 3264 px: none needed here) | %.0f |\n", create);
    std::printf("| preparation: display images (2048 px) and paper background | %.0f |\n", prepare);
    std::printf("| cleaning of the full picture, rendered to L8 alone | %.0f |\n", cleanMs);
    std::printf("| cleaned, rectified page (%zu x %zu), rendered to L8 alone | %.0f |\n",
                result ? result->CGImage()->width() : 0, result ? result->CGImage()->height() : 0, pageMs);
    std::printf("| page computation: cleaning, perspective, GL draw and read-back, PNG + JPEG | %.0f |\n", compute);
    std::printf("| of which PNG + 512 px JPEG thumbnail (encoded again alone) | %.0f |\n", encode);
    std::printf("| whole road on a fresh context (create, prepare, compute) | %.0f |\n", road);
    if (outPath && png) {
        std::ofstream(outPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    }
    if (error) {
        std::printf("\nerror: %s\n", error->description().c_str());
    }
    return result ? 0 : 1;
}
