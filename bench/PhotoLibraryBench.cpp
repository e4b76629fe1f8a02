// Photo library opening benchmark, in one run: a pictures folder of 10,000 small JPEG pictures in ten albums is
// opened by the photo library (every file listed with lstat, each picture's header read, the index written), then
// opened again by a new library over the index it left (only the listing and the index are read), beside a plain
// recursive_directory_iterator walk that stats every entry. The aim is second opening ≤ 2 × walk.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Graphics/ImageIO.h"
#include "Photos/FolderLibrary.h"

namespace {

namespace fs = std::filesystem;
constexpr int kPictures = 10000;
constexpr int kAlbums = 10;

fs::path benchFolder() {
    return fs::temp_directory_path() / ("vindel-photo-library-bench-" + std::to_string(getpid()));
}

// The folder, made once: ten albums of 1,000 pictures, each the same 64 x 48 JPEG.
struct Fixture {
    fs::path pictures = benchFolder() / "Pictures";
    Fixture() {
        fs::remove_all(benchFolder());
        fnd::Data jpeg;
        auto destination = gfx::ImageDestination::createWithData(&jpeg, gfx::kUTTypeJPEG, 1);
        destination->addImage(gfx::makeRGBAImage(64, 48, std::vector<std::uint8_t>(64 * 48 * 4, 180)), {});
        if (!destination->finalize()) {
            std::fprintf(stderr, "PhotoLibraryBench: the picture cannot be encoded\n");
            std::exit(1);
        }
        for (int i = 0; i < kPictures; ++i) {
            const fs::path album = pictures / ("Album " + std::to_string(i % kAlbums));
            fs::create_directories(album);
            std::ofstream(album / ("IMG_" + std::to_string(i) + ".jpg"), std::ios::binary)
                .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
        }
    }
    ~Fixture() { fs::remove_all(benchFolder()); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_DirectoryWalk(benchmark::State& state) {
    const auto& folder = fixture().pictures;
    for (auto _ : state) {
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            struct stat info {};
            if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                ++files;
            }
        }
        benchmark::DoNotOptimize(files);
    }
}

std::size_t openAndList(const fs::path& index) {
    auto library = photos::FolderLibrary::create(fixture().pictures, index);
    return library->fetchAssets()->count() +
           library->fetchAssetCollections(photos::AssetCollectionType::Album, photos::kAssetCollectionSubtypeAny)
               ->count();
}

void BM_FirstOpening(benchmark::State& state) {
    const fs::path index = benchFolder() / "first.sqlite";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(index);
        state.ResumeTiming();
        benchmark::DoNotOptimize(openAndList(index));
    }
}

void BM_SecondOpening(benchmark::State& state) {
    const fs::path index = benchFolder() / "second.sqlite";
    fs::remove(index);
    openAndList(index);
    for (auto _ : state) {
        benchmark::DoNotOptimize(openAndList(index));
    }
}

} // namespace

BENCHMARK(BM_DirectoryWalk)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_FirstOpening)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SecondOpening)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK_MAIN();
