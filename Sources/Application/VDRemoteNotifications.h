// CKNotification: a CloudKit notification made from a push's user info, only when the push carries CloudKit's
// payload (the dictionary under "ck" with a notification identifier "nid").
// VDRemoteNotifications: registers for pushes at launch, tells the note stores whether pushes are available (a
// report re-armed 2.0 s after each registration callback, so a burst ends in one report), and reposts each
// CloudKit push as "VDApplicationDidReceiveCloudKitNotification" (object: the CloudKit notification).
// Owned by the application delegate (std::shared_ptr); main queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Foundation/Error.h"
#include "Foundation/Timer.h"
#include "Foundation/Value.h"
#include "ServiceStores/CloudKit/CloudKitNoteStore.h"

inline constexpr const char* kVDApplicationDidReceiveCloudKitNotification = vd_cloudkit::kCloudKitPushNotificationName;

class CKNotification {
public:
    enum class Type { Query = 1, RecordZone = 2, ReadNotification = 3, Database = 4 };

    // Null when the user info carries no CloudKit payload.
    static std::shared_ptr<CKNotification> notificationFromRemoteNotificationDictionary(const fnd::Dictionary& info);

    Type notificationType() const { return type_; }
    const std::string& notificationID() const { return notificationID_; }
    // The container ("cid") and the subscription ("sid"), when the payload names them.
    const std::optional<std::string>& containerIdentifier() const { return containerIdentifier_; }
    const std::optional<std::string>& subscriptionID() const { return subscriptionID_; }
    const fnd::Dictionary& payload() const { return payload_; }
    std::string description() const;

private:
    Type type_ = Type::Query;
    std::string notificationID_;
    std::optional<std::string> containerIdentifier_;
    std::optional<std::string> subscriptionID_;
    fnd::Dictionary payload_;
};

class VDRemoteNotifications : public std::enable_shared_from_this<VDRemoteNotifications> {
public:
    static std::shared_ptr<VDRemoteNotifications> create();

    // Takes the platform's push callbacks and asks for a device token.
    void registerCloudKitPushNotifications();
    bool cloudKitPushNotificationsAvailable() const;
    void notifyRemoteNotificationsAvailability();
    void notifyRemoteNotificationsAvailabilityAfterDelay(double seconds);
    // Reports made to the note stores so far.
    int availabilityReports() const { return reports_; }

    // The platform's callbacks.
    void didRegisterForRemoteNotifications(const fnd::Data& deviceToken);
    void didFailToRegisterForRemoteNotifications(const fnd::Error& error);
    // `types`: the user notification types granted; bit 4 is alerts.
    void didRegisterUserNotificationSettings(unsigned types);
    void didReceiveRemoteNotification(const fnd::Dictionary& userInfo);

private:
    VDRemoteNotifications() = default;
    std::unique_ptr<fnd::Timer> pendingReport_;
    int reports_ = 0;
};
