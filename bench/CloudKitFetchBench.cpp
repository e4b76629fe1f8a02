// iCloud store first fetch benchmark, in one run: a new iCloud store starts on a zone of 10,000 note records in the
// CloudKit emulator, fetches the zone's changes completely into its empty metadata cache and answers the
// descriptors of every note, beside a local store's reload of 10,000 notes from its database (the aim is fetch and
// listing ≤ 3 × reload). The emulator runs as its own process on loopback, so the figure includes the HTTP round
// trips of the change batches and the JSON of every record.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Sandbox.h"
#include "PlainHttpConnection.h"
#include "ServiceStoreBench.h"
#include "ServiceStores/CloudKit/CloudKitNoteRecord.h"
#include "ServiceStores/CloudKit/CloudKitNoteStore.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "Services/Http/HttpClient.h"
#include "Services/Keychain/Keychain.h"

namespace {

namespace fs = std::filesystem;
namespace ck = svc::ck;
using namespace vd_cloudkit;

using bench_service::kNotes;
using bench_service::secondsSince;
const bench_service::ServiceStoreBench kBench("CloudKitFetchBench", "cloudkit");

// The emulator with the zone of 10,000 note records, and a local store folder holding 10,000 notes, made once.
struct Fixture {
    svc::emu::EmulatorProcess emulator{"cloudkit"};
    int accounts = 0;

    std::shared_ptr<CloudKitAccount> account() {
        ck::Configuration c;
        c.endpoint = emulator.baseURL();
        c.containerIdentifier = kContainerIdentifier;
        c.apiToken = "bench-api-token";
        c.timeout = 60;
        const fs::path device = kBench.folder() / ("device-" + std::to_string(accounts++));
        c.downloadFolder = device / "downloads";
        auto made = std::make_shared<CloudKitAccount>(
            c, std::make_shared<svc::keychain::FileKeychain>(device / "keychain.plist"));
        auto session = emulator.control("cloudkit/signIn");
        if (!session || !made->setSession((*session)["ckWebAuthToken"].get<std::string>(),
                                          (*session)["userRecordName"].get<std::string>())) {
            kBench.fail("no session");
        }
        return made;
    }

    Fixture() {
        kBench.start(emulator);
        if (!emulator.registerCloudKitAPIToken("bench-api-token", kContainerIdentifier)) {
            kBench.fail("the API token was not registered");
        }
        fnd::Error error;
        // The records as a store writes them (metadata fields, no assets), saved 200 to a request.
        auto client = account()->makeClient(fnd::DispatchQueue::global());
        if (!client->saveRecordZone(zoneID(), &error)) {
            kBench.fail("the zone was not made: " + error.description());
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
                kBench.fail("the records were not saved: " + error.description());
            }
        }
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
    kBench.timeFirstListing(state, f.emulator, [&f](int round, fnd::Error* error) -> VDNoteStorePtr {
        return VDNoteStore::open<CloudKitNoteStore>(kBench.folder() / ("icloud-" + std::to_string(round)), {}, error,
                                                    f.account());
    });
}
BENCHMARK(BM_CloudKitFirstFetch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: the same change batches asked one after the other over one kept-alive connection by a bare HTTP client
// (each answer names the session token of the next request), parsed into JSON documents whose records are read for
// their name and the three fields the store keeps.
void BM_PlainBatchesLimit(benchmark::State& state) {
    auto& f = fixture();
    auto session = f.emulator.control("cloudkit/signIn");
    if (!session) {
        kBench.fail("no session");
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
        const double emulatorStart = bench_service::emulatorCPUSeconds(f.emulator);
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
                kBench.fail("a plain batch failed");
            }
            if (auto next = reply->header("x-apple-cloudkit-web-auth-token")) {
                token = *next;
            }
            const auto answer = nlohmann::json::parse(reply->body, nullptr, false);
            if (!answer.is_object() || !answer["zones"].is_array() || answer["zones"].empty()) {
                kBench.fail("a plain batch is not a change list");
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
        const double emulatorCPU = bench_service::emulatorCPUSeconds(f.emulator) - emulatorStart;
        state.SetIterationTime(seconds);
        bench_local::keepBest(bench_local::bestLimit, seconds, bench_local::bestLimitEmulatorCPU, emulatorCPU);
        state.counters["emulator_cpu_ms"] = emulatorCPU * 1e3;
        state.counters["records"] = double(records);
        state.counters["connections"] = connection.connectionsOpened();
    }
}
BENCHMARK(BM_PlainBatchesLimit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    return kBench.run(argc, argv, "iCloud first fetch", [] { fixture(); });
}
