// opencv-page-road: the yardstick of a whole `vindel` run, as a program of its own (OpenCVPageRoad.h), and the
// maker of the test photos the comparison runs on. OpenCV's worker threads are off: one core, as the comparison is
// made.
//
//   opencv-page-road road PHOTO OUTDIR     reads PHOTO, writes OUTDIR/page.png and OUTDIR/thumbnail.jpg
//   opencv-page-road photo NAME WIDTH HEIGHT OUT.jpg
//                                          writes the comparison photo NAME ("upright" or "turned30") of
//                                          testdata/compose at WIDTH x HEIGHT
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "BenchData.h"
#include "OpenCVPageRoad.h"

namespace {

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

int usage() {
    std::fprintf(stderr, "usage: opencv-page-road road PHOTO OUTDIR\n"
                         "       opencv-page-road photo NAME WIDTH HEIGHT OUT.jpg\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(0);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "road") {
        std::ifstream in(args[1], std::ios::binary);
        const std::vector<std::uint8_t> photo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bench::OpenCVPage page;
        if (photo.empty() || !bench::runOpenCVPageRoad(photo, page)) {
            std::fprintf(stderr, "no page could be made of %s\n", args[1].c_str());
            return 1;
        }
        if (!writeFile(args[2] + "/page.png", page.png) || !writeFile(args[2] + "/thumbnail.jpg", page.jpeg)) {
            std::fprintf(stderr, "cannot write into %s\n", args[2].c_str());
            return 1;
        }
        return 0;
    }
    if (args.size() == 5 && args[0] == "photo") {
        const bench::PhotoRecipe* recipe = bench::photoRecipe(args[1]);
        const int width = std::atoi(args[2].c_str()), height = std::atoi(args[3].c_str());
        if (!recipe || width < 16 || height < 16) {
            return usage();
        }
        const std::string path = bench::dataFile(std::string("compose/") + recipe->file);
        auto quad = recipe->quad;
        const std::vector<std::uint8_t> bytes =
            bench::composedPhoto(path, quad, recipe->degrees, recipe->scale, width, height);
        if (bytes.empty()) {
            bench::unreadable(path);
        }
        if (!writeFile(args[4], bytes)) {
            std::fprintf(stderr, "cannot write %s\n", args[4].c_str());
            return 1;
        }
        return 0;
    }
    return usage();
}
