#include "MATrackingManager.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "Foundation/Error.h"

MATrackerBackend::MATrackerBackend(const std::optional<std::string>&, const fnd::Dictionary&) {}
void MATrackerBackend::recordEvent(const std::string&, const std::optional<std::string>&,
                                   const std::optional<std::string>&, const std::optional<fnd::Value>&) {}
void MATrackerBackend::recordDuration(const std::string&, const std::optional<std::string>&,
                                      const std::optional<std::string>&, double) {}
void MATrackerBackend::recordView(const std::string&) {}
void MATrackerBackend::recordPurchase(const std::string&) {}

namespace {
const std::optional<std::string>& requireTrackingId(const std::optional<std::string>& trackingId) {
    if (!trackingId) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "tid == nil");
    }
    return trackingId;
}
} // namespace

MATrackerBackendGoogle::MATrackerBackendGoogle(const std::optional<std::string>& trackingId,
                                               const fnd::Dictionary& options)
    : MATrackerBackend(requireTrackingId(trackingId), options) {
    auto& client = sys::AnalyticsRecorder::shared();
    client.setTrackUncaughtExceptions(false);
    client.setDispatchInterval(30.0);
    googleTracker_ = client.trackerWithTrackingId(*trackingId);
    googleTracker_->send({{"t", "event"}, {"ec", "UX"}, {"ea", "appstart"}, {"sc", "start"}});
}

void MATrackerBackendGoogle::recordEvent(const std::string& name, const std::optional<std::string>& category,
                                         const std::optional<std::string>& argument,
                                         const std::optional<fnd::Value>& value) {
    fnd::Dictionary hit = {{"t", "event"}, {"ec", category.value_or("None")}, {"ea", name}};
    if (argument) {
        hit["el"] = *argument;
    }
    if (value) {
        hit["ev"] = *value;
    }
    googleTracker_->send(hit);
}

void MATrackerBackendGoogle::recordDuration(const std::string& name, const std::optional<std::string>& category,
                                            const std::optional<std::string>&, double value) {
    char label[64];
    std::snprintf(label, sizeof label, "%.2f", value);
    googleTracker_->send({{"t", "event"}, {"ec", category.value_or("None")}, {"ea", name}, {"el", label}, {"ev", 1}});
}

void MATrackerBackendGoogle::recordView(const std::string& name) {
    googleTracker_->set("&cd", name);
    googleTracker_->send({{"t", "screenview"}});
    googleTracker_->set("&cd", "");
}

void MATrackerBackendGoogle::recordPurchase(const std::string& purchase) {
    recordEvent("Purchase", std::string("IAP"), purchase, std::nullopt);
}

MATrackingManager& MATrackingManager::sharedTrackingManager() {
    static MATrackingManager* manager = new MATrackingManager();
    return *manager;
}

MATrackingManager::BackendFactory MATrackingManager::classForTrackingService(const std::string& service) {
    if (service == "googleAnalytics") {
        return [](const std::optional<std::string>& trackingId,
                  const fnd::Dictionary& options) -> std::shared_ptr<MATrackerBackend> {
            return std::make_shared<MATrackerBackendGoogle>(trackingId, options);
        };
    }
    return nullptr;
}

void MATrackingManager::prepareTrackingForService(const std::string& service,
                                                  const std::optional<std::string>& trackingId,
                                                  const fnd::Dictionary& options) {
    if (backends_.count(service)) {
        throw fnd::Exception(fnd::kInternalInconsistencyException, "self.backends[service] != nil");
    }
    if (BackendFactory make = classForTrackingService(service)) {
        backends_[service] = make(trackingId, options);
    }
}

void MATrackingManager::recordEvent(const std::string& name) {
    recordEvent(name, std::optional<std::string>(), std::optional<fnd::Value>());
}

void MATrackingManager::recordEvent(const std::string& name, const std::optional<std::string>& argument) {
    recordEvent(name, argument, std::optional<fnd::Value>());
}

void MATrackingManager::recordEvent(const std::string& name, const std::optional<std::string>& argument,
                                    const std::optional<fnd::Value>& value) {
    recordEvent(name, std::string("Default"), argument, value);
}

void MATrackingManager::recordEvent(const std::string& name, const std::optional<std::string>& category,
                                    const std::optional<std::string>& argument,
                                    const std::optional<fnd::Value>& value) {
    if (!enabled_) {
        return;
    }
    for (const auto& [service, backend] : backends_) {
        backend->recordEvent(name, category, argument, value);
    }
}

void MATrackingManager::recordDuration(const std::string& name, const std::optional<std::string>& category,
                                       const std::optional<std::string>& argument, double value) {
    if (!enabled_) {
        return;
    }
    for (const auto& [service, backend] : backends_) {
        backend->recordDuration(name, category, argument, value);
    }
}

void MATrackingManager::recordView(const std::string& name) {
    if (!enabled_) {
        return;
    }
    for (const auto& [service, backend] : backends_) {
        backend->recordView(name);
    }
}

void MATrackingManager::recordPurchase(const std::string& purchase) {
    if (!enabled_) {
        return;
    }
    for (const auto& [service, backend] : backends_) {
        backend->recordPurchase(purchase);
    }
}

std::string MATrackingManager::argumentValueForActivityType(const std::string& activityType) {
    static const std::vector<std::pair<std::string, std::string>> arguments = {
        {"com.apple.UIKit.activity.PostToFacebook", "Facebook"},
        {"com.apple.UIKit.activity.PostToTwitter", "Twitter"},
        {"com.apple.UIKit.activity.PostToWeibo", "Weibo"},
        {"com.apple.UIKit.activity.Message", "Message"},
        {"com.apple.UIKit.activity.Mail", "Mail"},
        {"com.apple.UIKit.activity.Print", "Print"},
        {"com.apple.UIKit.activity.CopyToPasteboard", "Pasteboard"},
        {"com.apple.UIKit.activity.AssignToContact", "Contact"},
        {"com.apple.UIKit.activity.SaveToCameraRoll", "CameraRoll"},
        {"com.apple.UIKit.activity.AddToReadingList", "ReadingList"},
        {"com.apple.UIKit.activity.PostToFlickr", "Flickr"},
        {"com.apple.UIKit.activity.PostToVimeo", "Vimeo"},
        {"com.apple.UIKit.activity.TencentWeibo", "Weibo"},
        {"com.apple.UIKit.activity.AirDrop", "AirDrop"},
        {"com.morvane.note-pdf-activity", "PDF"},
        {"com.morvane.note-image-activity", "Custom Image"},
        {"com.morvane.document-picker-activity", "Documents Provider"},
    };
    for (const auto& [type, argument] : arguments) {
        if (type == activityType) {
            return argument;
        }
    }
    return activityType;
}

void MATrackingManager::resetForTesting() {
    enabled_ = false;
    backends_.clear();
}
