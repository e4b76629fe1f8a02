#include "VDSyncTrace.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>

namespace {

std::mutex& syncTraceMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

// The sink, shared so that a call in progress keeps it while another thread replaces it.
std::shared_ptr<const vd_syncTrace::Sink>& syncTraceSink() {
    static auto* sink = new std::shared_ptr<const vd_syncTrace::Sink>;
    return *sink;
}

std::atomic<bool> gSyncTraceOn{false};

} // namespace

namespace vd_syncTrace {

void setSink(Sink sink) {
    std::lock_guard lock(syncTraceMutex());
    gSyncTraceOn = static_cast<bool>(sink);
    syncTraceSink() = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
}

bool enabled() {
    return gSyncTraceOn.load(std::memory_order_relaxed);
}

void record(VDSyncTraceEvent event) {
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(syncTraceMutex());
        sink = syncTraceSink();
    }
    if (sink) {
        (*sink)(event);
    }
}

std::string describeChanges(const std::vector<VDStoreTransactionPtr>& changes) {
    std::ostringstream out;
    for (const auto& change : changes) {
        if (out.tellp() > 0) {
            out << " ";
        }
        out << change->typeDescription() << "(";
        if (auto tags = change->tags()) {
            out << VDNote::tagStringFromTags(*tags);
        } else if (auto annotation = change->annotation()) {
            out << *annotation;
        } else if (auto info = change->info()) {
            out << fnd::Value(*info).description();
        } else if (auto date = change->creationDate()) {
            out << date->secondsSinceReferenceDate;
        }
        out << ")@" << change->timestamp();
    }
    return out.str();
}

} // namespace vd_syncTrace
