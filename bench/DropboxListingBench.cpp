// Dropbox store listing benchmark, in one run: a Dropbox store starts on a folder of 10,000 notes (30,000 files) in
// the emulator, lists the folder completely into its file index and answers the descriptors of every note, beside
// a local store's reload of 10,000 notes from its database (the aim is listing ≤ 3 × reload). The emulator runs as
// its own process on loopback, so the listing's figure includes the HTTP round trips of its pages (500 entries a
// page, the emulator's default) and the JSON of every entry.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "Foundation/MainLoop.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Sandbox.h"
#include "PlainHttpConnection.h"
#include "ServiceStoreBench.h"
#include "ServiceStores/Dropbox/DropboxNoteStore.h"
#include "Services/Emulator/EmulatorProcess.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kFolder = "/Apps/Vindel";

using bench_service::kNotes;
using bench_service::secondsSince;
const bench_service::ServiceStoreBench kBench("DropboxListingBench", "dropbox");

// The emulator with the 10,000 notes' files, and a local store folder holding 10,000 notes, made once.
struct Fixture {
    svc::emu::EmulatorProcess emulator{"dropbox"};
    svc::dbx::Configuration configuration;
    svc::dbx::Credentials credentials;

    Fixture() {
        kBench.start(emulator);
        configuration.useEndpoint(emulator.baseURL());
        configuration.appKey = "benchappkey";
        auto pair = emulator.control("dropbox/token");
        if (!pair) {
            kBench.fail("no token");
        }
        credentials = {(*pair)["access_token"], (*pair)["refresh_token"], 0, (*pair)["account_id"]};
        if (const char* size = std::getenv("DROPBOX_BENCH_PAGE_SIZE")) {
            emulator.control("dropbox/pageSize", {{"size", std::atoi(size)}});
        }
        // The three files of each note, written in batches (one control request, one save, each).
        constexpr int kBatch = 1000;
        for (int first = 0; first < kNotes; first += kBatch) {
            nlohmann::json files = nlohmann::json::array();
            for (int i = first; i < first + kBatch; ++i) {
                char prefix[32];
                std::snprintf(prefix, sizeof prefix, "20240101-%04X", i);
                const std::string base = std::string(kFolder) + "/" + prefix;
                files.push_back({{"path", base + "-image.png"}, {"content", "png"}});
                files.push_back({{"path", base + "-thumb.jpg"}, {"content", "jpg"}});
                files.push_back({{"path", base + "-meta.json"}, {"content", "{}"}});
            }
            if (!emulator.control("dropbox/putFiles", {{"files", files}})) {
                kBench.fail("the files were not written");
            }
        }
    }
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

// From a new store's start to the descriptors of every note: the folder check, the complete listing into the file
// index, and the descriptors made from that index.
void BM_DropboxFullListing(benchmark::State& state) {
    auto& f = fixture();
    auto client = svc::dbx::DropboxClient::make(f.configuration, f.credentials);
    kBench.timeFirstListing(state, f.emulator, [client](int round, fnd::Error* error) -> VDNoteStorePtr {
        return VDNoteStore::open<vd_dropbox::DropboxNoteStore>(
            kBench.folder() / ("dropbox-" + std::to_string(round) + ".vdstore"),
            fnd::Dictionary{{"remotePath", kFolder}}, error,
            vd_dropbox::DropboxFileAccess::ClientProvider([client] { return client; }));
    });
}
BENCHMARK(BM_DropboxFullListing)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The client's part alone: the same pages asked one after the other and parsed, without the store.
void BM_ClientPagesOnly(benchmark::State& state) {
    auto& f = fixture();
    auto client = svc::dbx::DropboxClient::make(f.configuration, f.credentials);
    auto queue = fnd::DispatchQueue::serial("bench.dropbox.pages");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::size_t entries = 0;
        std::optional<std::string> cursor;
        for (bool more = true; more;) {
            std::promise<std::optional<svc::dbx::ListResult>> answer;
            auto handler = [&](std::optional<svc::dbx::ListResult> page, const svc::dbx::DropboxError*) {
                answer.set_value(std::move(page));
            };
            if (cursor) {
                client->listFolderContinue(*cursor, queue, handler);
            } else {
                client->listFolder(kFolder, false, false, queue, handler);
            }
            auto page = answer.get_future().get();
            if (!page) {
                kBench.fail("a page failed");
            }
            entries += page->entries.size();
            cursor = page->cursor;
            more = page->hasMore;
        }
        state.SetIterationTime(secondsSince(start));
        state.counters["files"] = double(entries);
    }
}
BENCHMARK(BM_ClientPagesOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: the same pages asked one after the other over one kept-alive connection by a bare HTTP client, and
// parsed into JSON documents whose entries are read for their tag and path, as the store's listing needs.
void BM_PlainPagesLimit(benchmark::State& state) {
    auto& f = fixture();
    bench_http::PlainConnection connection(f.emulator.port());
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Authorization", "Bearer " + f.credentials.accessToken}, {"Content-Type", "application/json"}};
    for (auto _ : state) {
        const double emulatorStart = bench_service::emulatorCPUSeconds(f.emulator);
        const auto start = std::chrono::steady_clock::now();
        std::size_t entries = 0;
        std::optional<std::string> cursor;
        for (bool more = true; more;) {
            auto reply =
                cursor
                    ? connection.request("POST", "/2/files/list_folder/continue", headers,
                                         nlohmann::json{{"cursor", *cursor}}.dump())
                    : connection.request(
                          "POST", "/2/files/list_folder", headers,
                          nlohmann::json{{"path", kFolder}, {"recursive", false}, {"include_deleted", false}}.dump());
            if (!reply || reply->status != 200) {
                kBench.fail("a plain page failed");
            }
            const auto page = nlohmann::json::parse(reply->body, nullptr, false);
            if (!page.is_object() || !page["entries"].is_array()) {
                kBench.fail("a plain page is not a listing");
            }
            for (const auto& entry : page["entries"]) {
                if (entry.contains(".tag") && entry.contains("path_lower")) {
                    ++entries;
                }
            }
            cursor = page["cursor"].get<std::string>();
            more = page["has_more"].get<bool>();
        }
        const double seconds = secondsSince(start);
        const double emulatorCPU = bench_service::emulatorCPUSeconds(f.emulator) - emulatorStart;
        state.SetIterationTime(seconds);
        bench_local::keepBest(bench_local::bestLimit, seconds, bench_local::bestLimitEmulatorCPU, emulatorCPU);
        state.counters["emulator_cpu_ms"] = emulatorCPU * 1e3;
        state.counters["files"] = double(entries);
        state.counters["connections"] = connection.connectionsOpened();
    }
}
BENCHMARK(BM_PlainPagesLimit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    return kBench.run(argc, argv, "Dropbox listing", [] { fixture(); });
}
