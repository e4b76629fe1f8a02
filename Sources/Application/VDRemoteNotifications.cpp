#include "VDRemoteNotifications.h"

#include "DataAdditions.h"
#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/NotificationCenter.h"
#include "System/RemoteNotifications.h"
#include "VDNoteStore.h"

std::shared_ptr<CKNotification>
CKNotification::notificationFromRemoteNotificationDictionary(const fnd::Dictionary& info) {
    auto ck = info.find("ck");
    if (ck == info.end() || !ck->second.getDictionary()) {
        return nullptr;
    }
    const fnd::Dictionary& payload = *ck->second.getDictionary();
    auto nid = payload.find("nid");
    if (nid == payload.end() || !nid->second.getString()) {
        return nullptr;
    }
    auto notification = std::shared_ptr<CKNotification>(new CKNotification());
    notification->payload_ = payload;
    notification->notificationID_ = *nid->second.getString();
    if (auto cid = payload.find("cid"); cid != payload.end() && cid->second.getString()) {
        notification->containerIdentifier_ = *cid->second.getString();
    }
    // The kind follows the part of the payload that describes the change.
    if (payload.count("met")) {
        notification->type_ = Type::Database;
        if (const fnd::Value& sid = payload.at("met")["sid"]; sid.getString()) {
            notification->subscriptionID_ = *sid.getString();
        }
    } else if (payload.count("fet")) {
        notification->type_ = Type::RecordZone;
        if (const fnd::Value& sid = payload.at("fet")["sid"]; sid.getString()) {
            notification->subscriptionID_ = *sid.getString();
        }
    } else if (payload.count("qry")) {
        notification->type_ = Type::Query;
        if (const fnd::Value& sid = payload.at("qry")["sid"]; sid.getString()) {
            notification->subscriptionID_ = *sid.getString();
        }
    } else {
        notification->type_ = Type::ReadNotification;
    }
    return notification;
}

std::string CKNotification::description() const {
    return "<CKNotification type=" + std::to_string(int(type_)) + " id=" + notificationID_ +
           " container=" + containerIdentifier_.value_or("(none)") + ">";
}

std::shared_ptr<VDRemoteNotifications> VDRemoteNotifications::create() {
    return std::shared_ptr<VDRemoteNotifications>(new VDRemoteNotifications());
}

void VDRemoteNotifications::registerCloudKitPushNotifications() {
    EXLogVerbose("Registering for remote notifications\u2026 [CKPUSH]");
    std::weak_ptr<VDRemoteNotifications> weak = weak_from_this();
    sys::RemoteNotifications::shared().setHandlers({
        [weak](const fnd::Data& token) {
            if (auto self = weak.lock()) {
                self->didRegisterForRemoteNotifications(token);
            }
        },
        [weak](const fnd::Error& error) {
            if (auto self = weak.lock()) {
                self->didFailToRegisterForRemoteNotifications(error);
            }
        },
        [weak](const fnd::Dictionary& info) {
            if (auto self = weak.lock()) {
                self->didReceiveRemoteNotification(info);
            }
        },
    });
    sys::RemoteNotifications::shared().registerForRemoteNotifications();
}

bool VDRemoteNotifications::cloudKitPushNotificationsAvailable() const {
    const bool available = sys::RemoteNotifications::shared().isRegisteredForRemoteNotifications();
    EXLogVerbose("CloudKit Push available: %d [CKPUSH]", int(available));
    return available;
}

void VDRemoteNotifications::notifyRemoteNotificationsAvailability() {
    ++reports_;
    VDNoteStore::setPushNotificationAvailable(cloudKitPushNotificationsAvailable());
}

void VDRemoteNotifications::notifyRemoteNotificationsAvailabilityAfterDelay(double seconds) {
    std::weak_ptr<VDRemoteNotifications> weak = weak_from_this();
    pendingReport_ = fnd::Timer::scheduled(seconds, false, fnd::DispatchQueue::main(), [weak] {
        if (auto self = weak.lock()) {
            self->notifyRemoteNotificationsAvailability();
        }
    });
}

void VDRemoteNotifications::didRegisterForRemoteNotifications(const fnd::Data& deviceToken) {
    EXLogVerbose("Did register for device notification, device token: %s [CKPUSH]", ex_hexString(deviceToken).c_str());
    pendingReport_.reset();
    notifyRemoteNotificationsAvailabilityAfterDelay(2.0);
}

void VDRemoteNotifications::didFailToRegisterForRemoteNotifications(const fnd::Error& error) {
    EXLogVerbose("Did fail to register for device notifications, error: %s [CKPUSH]", error.description().c_str());
    pendingReport_.reset();
    notifyRemoteNotificationsAvailability();
    notifyRemoteNotificationsAvailabilityAfterDelay(2.0);
}

void VDRemoteNotifications::didRegisterUserNotificationSettings(unsigned types) {
    EXLogVerbose("Did register user notification settings: (alert=%d) [CKPUSH]", (types & 4) ? 1 : 0);
    notifyRemoteNotificationsAvailabilityAfterDelay(2.0);
}

void VDRemoteNotifications::didReceiveRemoteNotification(const fnd::Dictionary& userInfo) {
    auto notification = CKNotification::notificationFromRemoteNotificationDictionary(userInfo);
    EXLogVerbose("CloudKit notification: %s [CKPUSH]", notification ? notification->description().c_str() : "(null)");
    if (notification) {
        fnd::NotificationCenter::defaultCenter().post(kVDApplicationDidReceiveCloudKitNotification, notification);
    } else {
        EXLogWarning("Could not make CloudKit notification [CKPUSH]");
    }
}
