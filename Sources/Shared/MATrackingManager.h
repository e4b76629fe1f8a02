// MATrackingManager: the one entry through which the program reports usage to analytics services. It keeps one
// backend per service name, forwards every event, duration, view and purchase to all of them while enabled, and
// does nothing while disabled. MATrackerBackendGoogle turns the calls into hits of the usage-analytics client
// (sys::AnalyticsRecorder). The shared manager lives for the process; main queue only (no lock is taken).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Foundation/Value.h"
#include "System/AnalyticsRecorder.h"

class MATrackerBackend {
public:
    virtual ~MATrackerBackend() = default;
    // The base backend ignores the identifier and options and records nothing.
    MATrackerBackend(const std::optional<std::string>& trackingId, const fnd::Dictionary& options);
    virtual void recordEvent(const std::string& name, const std::optional<std::string>& category,
                             const std::optional<std::string>& argument, const std::optional<fnd::Value>& value);
    virtual void recordDuration(const std::string& name, const std::optional<std::string>& category,
                                const std::optional<std::string>& argument, double value);
    virtual void recordView(const std::string& name);
    virtual void recordPurchase(const std::string& purchase);
};

class MATrackerBackendGoogle : public MATrackerBackend {
public:
    // Throws NSInvalidArgumentException "tid == nil" without a tracking identifier. Sets the client up (no
    // exception reports, hits sent every 30 s), takes its tracker and sends the "appstart" event that starts a
    // visit.
    MATrackerBackendGoogle(const std::optional<std::string>& trackingId, const fnd::Dictionary& options);
    void recordEvent(const std::string& name, const std::optional<std::string>& category,
                     const std::optional<std::string>& argument, const std::optional<fnd::Value>& value) override;
    void recordDuration(const std::string& name, const std::optional<std::string>& category,
                        const std::optional<std::string>& argument, double value) override;
    void recordView(const std::string& name) override;
    void recordPurchase(const std::string& purchase) override;
    const std::shared_ptr<sys::AnalyticsTracker>& googleTracker() const { return googleTracker_; }

private:
    std::shared_ptr<sys::AnalyticsTracker> googleTracker_;
};

class MATrackingManager {
public:
    static MATrackingManager& sharedTrackingManager();

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    const std::map<std::string, std::shared_ptr<MATrackerBackend>>& backends() const { return backends_; }

    // Makes the service's backend. Throws NSInternalInconsistencyException "self.backends[service] != nil" when
    // the service has one already; a service without a backend class is left unprepared silently.
    void prepareTrackingForService(const std::string& service, const std::optional<std::string>& trackingId,
                                   const fnd::Dictionary& options = {});
    bool preparedForService(const std::string& service) const { return backends_.count(service) > 0; }
    // The backend class of a service name, as a factory; empty for "countly" (not part of this program) and any
    // other name but "googleAnalytics".
    using BackendFactory = std::shared_ptr<MATrackerBackend> (*)(const std::optional<std::string>&,
                                                                 const fnd::Dictionary&);
    static BackendFactory classForTrackingService(const std::string& service);

    void recordEvent(const std::string& name);
    void recordEvent(const std::string& name, const std::optional<std::string>& argument);
    void recordEvent(const std::string& name, const std::optional<std::string>& argument,
                     const std::optional<fnd::Value>& value);
    void recordEvent(const std::string& name, const std::optional<std::string>& category,
                     const std::optional<std::string>& argument, const std::optional<fnd::Value>& value);
    void recordDuration(const std::string& name, const std::optional<std::string>& category,
                        const std::optional<std::string>& argument, double value);
    void recordView(const std::string& name);
    void recordPurchase(const std::string& purchase);

    // The analytics argument of a share-sheet activity type; an unknown type is returned unchanged.
    static std::string argumentValueForActivityType(const std::string& activityType);

    // Disabled and without backends, as at launch (tests).
    void resetForTesting();

private:
    bool enabled_ = false;
    std::map<std::string, std::shared_ptr<MATrackerBackend>> backends_;
};
