// What the service store benchmarks share: a folder of the benchmark's own with the sandbox in it, the emulator
// started there, the local store of kNotes notes whose reload the listing is compared with, failures that stop the
// run with the benchmark's name, the timed first listing of a new store and the run with its report.
#pragma once

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "Foundation/MainLoop.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Sandbox.h"
#include "Foundation/Tests/CallOnQueue.h"
#include "LocalStoreReload.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "VDNoteStore.h"

namespace bench_service {

// Notes in the service's folder and in the local store beside it.
constexpr int kNotes = 10000;

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The CPU time the emulator's process has used so far (all its threads, user and system), in seconds; 0 when it
// cannot be read. A difference of two readings is what the emulator spent between them, whatever else the machine
// was doing.
inline double emulatorCPUSeconds(const svc::emu::EmulatorProcess& emulator) {
    clockid_t clock;
    timespec used{};
    if (emulator.pid() <= 0 || clock_getcpuclockid(emulator.pid(), &clock) != 0 || clock_gettime(clock, &used) != 0) {
        return 0;
    }
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

class ServiceStoreBench {
public:
    // `name` heads the failure messages; the folder is vindel-<service>-bench-<process id> in the temporary folder.
    ServiceStoreBench(std::string name, const std::string& service)
        : name_(std::move(name)), folder_(std::filesystem::temp_directory_path() /
                                          ("vindel-" + service + "-bench-" + std::to_string(::getpid()))) {}

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path localStore() const { return folder_ / "local.notestore"; }

    [[noreturn]] void fail(const std::string& why) const {
        std::fprintf(stderr, "%s: %s\n", name_.c_str(), why.c_str());
        std::exit(1);
    }

    // Makes the folder anew with the sandbox in it, starts `emulator` and writes the local store of kNotes notes.
    void start(svc::emu::EmulatorProcess& emulator) const {
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        fnd::Sandbox::setRoot(folder_ / "sandbox");
        fnd::Error error;
        if (!emulator.start(&error)) {
            fail("the emulator did not start: " + error.description());
        }
        bench_local::makeLocalStoreWithNotes(localStore(), kNotes);
    }

    // One iteration per new store that `open` makes (given the iteration's number): from the store's start to the
    // descriptors of all kNotes notes, asked again while the store answers that its first listing is still under way
    // (513). The store's start, asks and stop run off the main queue, as the sync engine makes them; the main loop runs
    // meanwhile and between the asks, since a store may start its listing from the main queue. The last
    // ask, the one that made the descriptors, is told as descriptors_ms; the CPU time `emulator` spent meanwhile as
    // emulator_cpu_ms.
    void timeFirstListing(benchmark::State& state, const svc::emu::EmulatorProcess& emulator,
                          const std::function<VDNoteStorePtr(int round, fnd::Error* error)>& open) const {
        for (auto _ : state) {
            fnd::Error error;
            // Numbered across the repetitions too: a store folder that an earlier repetition filled would list
            // from its cache instead of fetching.
            VDNoteStorePtr store = open(rounds_++, &error);
            if (!store) {
                fail("the store did not open: " + error.description());
            }
            store->setNotificationCenter(std::make_shared<fnd::NotificationCenter>());
            const double emulatorStart = emulatorCPUSeconds(emulator);
            const auto start = std::chrono::steady_clock::now();
            if (!fnd::test::callOffMainQueue([&] { return store->startServiceSyncing(&error); })) {
                fail("the store did not start: " + error.description());
            }
            std::optional<VDNoteDescriptorMap> descriptors;
            auto asked = start;
            while (!(descriptors = fnd::test::callOffMainQueue(
                         [&] { return store->pullNoteDescriptorsWithOptions(std::nullopt, &error); }))) {
                if (error.code != 513 || secondsSince(start) > 600) {
                    fail("no descriptors: " + error.description());
                }
                fnd::MainLoop::runUntil([] { return false; }, 0.002);
                asked = std::chrono::steady_clock::now();
            }
            const double seconds = secondsSince(start);
            const double emulatorCPU = emulatorCPUSeconds(emulator) - emulatorStart;
            state.SetIterationTime(seconds);
            state.counters["descriptors_ms"] = secondsSince(asked) * 1e3;
            state.counters["emulator_cpu_ms"] = emulatorCPU * 1e3;
            bench_local::keepBest(bench_local::bestListing, seconds, bench_local::bestListingEmulatorCPU, emulatorCPU);
            state.counters["notes"] = double(descriptors->size());
            if (descriptors->size() != static_cast<std::size_t>(kNotes)) {
                fail("the listing has " + std::to_string(descriptors->size()) + " notes");
            }
            fnd::test::callOffMainQueue([&] { store->stopServiceSyncing(); });
            store.reset();
            fnd::MainLoop::drain();
        }
    }

    // Adds the local store's reload as the last benchmark (`makeFixture` makes what holds the local store, once),
    // runs them all, prints the ratios of the best times and removes the folder. The value for main to return.
    int run(int argc, char** argv, const char* listing, std::function<void()> makeFixture) const {
        benchmark::RegisterBenchmark("BM_LocalStoreReload",
                                     [this, makeFixture](benchmark::State& state) {
                                         makeFixture();
                                         bench_local::reloadBenchmark(state, localStore(), kNotes);
                                     })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        return bench_local::runAndReport(argc, argv, listing, folder_);
    }

private:
    std::string name_;
    std::filesystem::path folder_;
    mutable int rounds_ = 0;
};

} // namespace bench_service
