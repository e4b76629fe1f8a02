// AnalyticsRecorder: the stand-in for the usage-analytics client. Trackers, one per tracking identifier, send
// hits (event and screen-view field dictionaries); the recorder appends each hit as one JSON line to
// "Analytics/<tracking id>.jsonl" in the sandbox's application-support folder, and only while the analytics
// switch (the user default "com.morvane.diagnosis.analyticsEnabled") is on: with the switch off nothing is
// written. The shared recorder and its trackers live for the process. Any thread (one lock per recorder).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Foundation/Value.h"

namespace sys {

inline constexpr const char* kAnalyticsEnabledDefaultsKey = "com.morvane.diagnosis.analyticsEnabled";

class AnalyticsRecorder;

class AnalyticsTracker {
public:
    const std::string& trackingId() const { return trackingId_; }
    // Fields sent with every later hit ("&cd", the screen name, say); an empty value removes the field.
    void set(const std::string& field, const std::string& value);
    std::string get(const std::string& field) const;
    // Sends one hit: the tracker's fields overlaid with the hit's own.
    void send(const fnd::Dictionary& hit);

    AnalyticsTracker(AnalyticsRecorder& recorder, std::string trackingId);

private:
    AnalyticsRecorder& recorder_;
    std::string trackingId_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> fields_;
};

class AnalyticsRecorder {
public:
    static AnalyticsRecorder& shared();

    // Settings of the client, kept for whoever asks (the stand-in sends at once and never reports exceptions).
    void setTrackUncaughtExceptions(bool on) { trackUncaughtExceptions_ = on; }
    bool trackUncaughtExceptions() const { return trackUncaughtExceptions_; }
    void setDispatchInterval(double seconds) { dispatchInterval_ = seconds; }
    double dispatchInterval() const { return dispatchInterval_; }

    // The tracker of an identifier, made on first request.
    std::shared_ptr<AnalyticsTracker> trackerWithTrackingId(const std::string& trackingId);

    // The file a tracking identifier's hits go to, and the hits written there so far (for tests and diagnosis).
    static std::filesystem::path eventsFile(const std::string& trackingId);
    static std::vector<fnd::Dictionary> recordedHits(const std::string& trackingId);

    // Writes one hit when the switch is on; false when it was not written.
    bool record(const std::string& trackingId, const fnd::Dictionary& hit);

private:
    AnalyticsRecorder() = default;
    std::mutex mutex_;
    bool trackUncaughtExceptions_ = true;
    double dispatchInterval_ = 120.0;
    std::map<std::string, std::shared_ptr<AnalyticsTracker>> trackers_;
};

} // namespace sys
