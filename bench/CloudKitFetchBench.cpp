// iCloud store first fetch benchmark, in one run: a new iCloud store starts on a zone of 10,000 note records in the
// CloudKit emulator, fetches the zone's changes completely into its empty metadata cache and answers the
// descriptors of every note, beside a local store's reload of 10,000 notes from its database (the aim is fetch and
// listing ≤ 3 × reload). The emulator runs as its own process on loopback, so the figure includes the HTTP round
// trips of the change batches and the JSON of every record.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Sandbox.h"
#include "LocalStoreReload.h"
#include "PlainHttpConnection.h"
#include "ServiceStores/CloudKit/CloudKitNoteRecord.h"
#include "ServiceStores/CloudKit/CloudKitNoteStore.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "Services/Http/HttpClient.h"
#include "Services/Keychain/Keychain.h"

namespace {

namespace fs = std::filesystem;
namespace ck = svc::ck;
using namespace vd_cloudkit;
constexpr int kNotes = 10000;

fs::path benchFolder() {
    return fs::temp_directory_path() / ("vindel-cloudkit-bench-" + std::to_string(getpid()));
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "CloudKitFetchBench: %s\n", why.c_str());
    std::exit(1);
}

// The emulator with the zone of 10,000 note records, and a local store folder holding 10,000 notes, made once.
struct Fixture {
    svc::emu::EmulatorProcess emulator{"cloudkit"};
    fs::path localStore;
    int accounts = 0;

    std::shared_ptr<CloudKitAccount> account() {
        ck::Configuration c;
        c.endpoint = emulator.baseURL();
        c.containerIdentifier = kContainerIdentifier;
        c.apiToken = "bench-api-token";
        c.timeout = 60;
        const fs::path device = benchFolder() / ("device-" + std::to_string(accounts++));
        c.downloadFolder = device / "downloads";
        auto made = std::make_shared<CloudKitAccount>(
            c, std::make_shared<svc::keychain::FileKeychain>(device / "keychain.plist"));
        auto session = emulator.control("cloudkit/signIn");
        if (!session || !made->setSession((*session)["ckWebAuthToken"].get<std::string>(),
                                          (*session)["userRecordName"].get<std::string>())) {
            fail("no session");
        }
        return made;
    }

    Fixture() {
        fs::remove_all(benchFolder());
        fs::create_directories(benchFolder());
        fnd::Sandbox::setRoot(benchFolder() / "sandbox");
        fnd::Error error;
        if (!emulator.start(&error)) {
            fail("the emulator did not start: " + error.description());
        }
        // The records as a store writes them (metadata fields, no assets), saved 200 to a request.
        auto client = account()->makeClient(fnd::DispatchQueue::global());
        if (!client->saveRecordZone(zoneID(), &error)) {
            fail("the zone was not made: " + error.description());
        }
        constexpr int kBatch = 200;
        for (int first = 0; first < kNotes; first += kBatch) {
            std::vector<ck::Record> records;
            for (int i = first; i < first + kBatch; ++i) {
                const std::string storeId = "note-" + std::to_string(i);
                ck::Record record(kRecordType, recordIDWithStoreId(storeId));
                VDNoteEntry entry{{VDNoteEntryKeyStoreId, fnd::Value(storeId)},
                                  {VDNoteEntryKeyAnnotation, fnd::Value("annotation " + std::to_string(i))},
                                  {VDNoteEntryKeyAnnotationTimestamp, fnd::Value(1000 + i)},
                                  {VDNoteEntryKeyCreationDate, fnd::Value(fnd::Date{500000000.0 + i})},
                                  {VDNoteEntryKeyCreationDateTimestamp, fnd::Value(1000 + i)},
                                  {VDNoteEntryKeyTags, fnd::Value(fnd::Array{fnd::Value("work")})},
                                  {VDNoteEntryKeyTagsTimestamp, fnd::Value(1000 + i)},
                                  {VDNoteEntryKeyInfoTimestamp, fnd::Value(1000 + i)},
                                  {VDNoteEntryKeyImageTimestamp, fnd::Value(1000 + i)},
                                  {VDNoteEntryKeyThumbnailTimestamp, fnd::Value(1000 + i)}};
                vd_setFromEntry(record, entry, std::nullopt, std::nullopt);
                records.push_back(std::move(record));
            }
            ck::ModifyResult result;
            if (!client->modifyRecords(records, {}, ck::SavePolicy::AllKeys, result, &error)) {
                fail("the records were not saved: " + error.description());
            }
        }
        localStore = benchFolder() / "local.notestore";
        bench_local::makeLocalStoreWithNotes(localStore, kNotes);
    }
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

// From a new store's start to the descriptors of every note: storage checks, the complete change fetch into the
// empty metadata cache, and the descriptors made from that cache.
void BM_CloudKitFirstFetch(benchmark::State& state) {
    auto& f = fixture();
    int round = 0;
    for (auto _ : state) {
        fnd::Error error;
        auto store = VDNoteStore::open<CloudKitNoteStore>(benchFolder() / ("icloud-" + std::to_string(round++)), {},
                                                          &error, f.account());
        if (!store) {
            fail("the iCloud store did not open: " + error.description());
        }
        store->setNotificationCenter(std::make_shared<fnd::NotificationCenter>());
        const auto start = std::chrono::steady_clock::now();
        if (!store->startServiceSyncing(&error)) {
            fail("the iCloud store did not start: " + error.description());
        }
        std::optional<VDNoteDescriptorMap> descriptors;
        auto asked = start;
        while (!(descriptors = store->pullNoteDescriptorsWithOptions(std::nullopt, &error))) {
            if (error.code != 513 || secondsSince(start) > 600) {
                fail("no descriptors: " + error.description());
            }
            // The first fetch is started from the main queue.
            fnd::MainLoop::runUntil([] { return false; }, 0.002);
            asked = std::chrono::steady_clock::now();
        }
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        // The last ask, the one that made the descriptors from the complete cache.
        state.counters["descriptors_ms"] = secondsSince(asked) * 1e3;
        bench_local::keepBest(bench_local::bestListing, seconds);
        state.counters["notes"] = double(descriptors->size());
        if (descriptors->size() != static_cast<std::size_t>(kNotes)) {
            fail("the listing has " + std::to_string(descriptors->size()) + " notes");
        }
        store->stopServiceSyncing();
        store.reset();
        fnd::MainLoop::drain();
    }
}
BENCHMARK(BM_CloudKitFirstFetch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: the same change batches asked one after the other over one kept-alive connection by a bare HTTP client
// (each answer names the session token of the next request), parsed into JSON documents whose records are read for
// their name and the three fields the store keeps.
void BM_PlainBatchesLimit(benchmark::State& state) {
    auto& f = fixture();
    auto session = f.emulator.control("cloudkit/signIn");
    if (!session) {
        fail("no session");
    }
    std::string token = (*session)["ckWebAuthToken"].get<std::string>();
    const ck::Configuration defaults;
    const std::string target = "/database/1/" + svc::http::percentEncode(kContainerIdentifier) + "/" +
                               svc::http::percentEncode(defaults.environment) +
                               "/private/changes/zone?ckAPIToken=bench-api-token&ckWebAuthToken=";
    const std::vector<std::string> desiredKeys = {vd_pfk(VDNoteEntryKeyCreationDate), vd_pfk(kImageSizeKey),
                                                  vd_pfk(kThumbnailSizeKey)};
    bench_http::PlainConnection connection(f.emulator.port());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::size_t records = 0;
        std::optional<std::string> syncToken;
        for (bool more = true; more;) {
            nlohmann::json zone = {{"zoneID", {{"zoneName", zoneID().zoneName}}}, {"desiredKeys", desiredKeys}};
            if (syncToken) {
                zone["syncToken"] = *syncToken;
            }
            auto reply = connection.request("POST", target + svc::http::percentEncode(token),
                                            {{"Content-Type", "application/json"}},
                                            nlohmann::json{{"zones", nlohmann::json::array({zone})}}.dump());
            if (!reply || reply->status != 200) {
                fail("a plain batch failed");
            }
            if (auto next = reply->header("x-apple-cloudkit-web-auth-token")) {
                token = *next;
            }
            const auto answer = nlohmann::json::parse(reply->body, nullptr, false);
            if (!answer.is_object() || !answer["zones"].is_array() || answer["zones"].empty()) {
                fail("a plain batch is not a change list");
            }
            const auto& changes = answer["zones"][0];
            for (const auto& record : changes["records"]) {
                const auto& fields = record["fields"];
                if (record.contains("recordName") && fields.is_object() &&
                    fields.contains(vd_pfk(VDNoteEntryKeyCreationDate))) {
                    ++records;
                }
            }
            syncToken = changes["syncToken"].get<std::string>();
            more = changes.value("moreComing", false);
        }
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        bench_local::keepBest(bench_local::bestLimit, seconds);
        state.counters["records"] = double(records);
        state.counters["connections"] = connection.connectionsOpened();
    }
}
BENCHMARK(BM_PlainBatchesLimit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Opening a local store that holds 10,000 notes: the reload of every note from its database.
void BM_LocalStoreReload(benchmark::State& state) {
    bench_local::reloadBenchmark(state, fixture().localStore, kNotes);
}
BENCHMARK(BM_LocalStoreReload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    return bench_local::runAndReport(argc, argv, "iCloud first fetch", benchFolder());
}
