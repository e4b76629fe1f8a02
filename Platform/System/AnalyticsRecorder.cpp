/*
 * Merges the standing fields of a tracker with those of a single hit and appends the result as one
 * JSON line to the file of its tracking identifier. send() copies the fields under the tracker's
 * lock and releases it before record() takes the recorder's lock, so neither lock is held while
 * waiting for the other. recordedHits() reads the same files back, line by line.
 */
#include "System/AnalyticsRecorder.h"

#include <fstream>

#include "Foundation/JSON.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"

namespace sys {

AnalyticsTracker::AnalyticsTracker(AnalyticsRecorder& recorder, std::string trackingId)
    : recorder_(recorder), trackingId_(std::move(trackingId)) {}

void AnalyticsTracker::set(const std::string& field, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (value.empty()) {
        fields_.erase(field);
    } else {
        fields_[field] = value;
    }
}

std::string AnalyticsTracker::get(const std::string& field) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = fields_.find(field);
    return it == fields_.end() ? std::string() : it->second;
}

void AnalyticsTracker::send(const fnd::Dictionary& hit) {
    fnd::Dictionary merged;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [k, v] : fields_) {
            merged[k] = v;
        }
    }
    // The hit's fields go in last and win: with "&cd" set to "Home", a hit carrying "&cd" =
    // "Detail" is sent as "Detail", and the tracker still holds "Home".
    for (const auto& [k, v] : hit) {
        merged[k] = v;
    }
    recorder_.record(trackingId_, merged);
}

AnalyticsRecorder& AnalyticsRecorder::shared() {
    // Never deleted, so the reference each tracker keeps stays valid even during static
    // destruction.
    static AnalyticsRecorder* recorder = new AnalyticsRecorder();
    return *recorder;
}

std::shared_ptr<AnalyticsTracker> AnalyticsRecorder::trackerWithTrackingId(const std::string& trackingId) {
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] inserts a null pointer for a new identifier; filling it under the same lock gives
    // concurrent callers one tracker.
    auto& tracker = trackers_[trackingId];
    if (!tracker) {
        tracker = std::make_shared<AnalyticsTracker>(*this, trackingId);
    }
    return tracker;
}

std::filesystem::path AnalyticsRecorder::eventsFile(const std::string& trackingId) {
    return fnd::Sandbox::path(fnd::Sandbox::Folder::ApplicationSupport) / "Analytics" / (trackingId + ".jsonl");
}

bool AnalyticsRecorder::record(const std::string& trackingId, const fnd::Dictionary& hit) {
    if (!fnd::UserDefaults::standard().boolForKey(kAnalyticsEnabledDefaultsKey)) {
        return false;
    }
    const auto json = fnd::dataFromJSON(fnd::Value(hit), false);
    if (!json) {
        return false;
    }
    // Keeps a line and its newline together when several threads record.
    std::lock_guard<std::mutex> lock(mutex_);
    const std::filesystem::path file = eventsFile(trackingId);
    std::error_code ec;
    // An error here is not checked; it shows as a stream that fails to open, hence a false result.
    std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out.write(reinterpret_cast<const char*>(json->data()), std::streamsize(json->size()));
    out.put('\n');
    return bool(out);
}

std::vector<fnd::Dictionary> AnalyticsRecorder::recordedHits(const std::string& trackingId) {
    std::vector<fnd::Dictionary> hits;
    std::ifstream in(eventsFile(trackingId), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Lines that don't parse to a dictionary are skipped; a missing file yields no lines and
        // an empty result.
        const auto value = fnd::jsonFromData(fnd::Data(line.begin(), line.end()));
        if (value && value->getDictionary()) {
            hits.push_back(*value->getDictionary());
        }
    }
    return hits;
}

} // namespace sys
