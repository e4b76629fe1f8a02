/*
 * Turns bursts of connection changes into one delayed announcement and, when the network can be
 * reached, works out how far the device clock is off. Control runs from the monitor's notification
 * through the low-pass timer to lowpassReachabilityUpdate, then to updateNetworkTime, which swaps
 * the client on the time thread and comes back to the main queue for readNetworkTime. Both queues
 * use the client, guarded by lock_, and the pending flag spans the whole round trip. The queued
 * callbacks hold the object weakly, so waiting work does not prolong its life.
 */
#include "VDNetworkServices.h"

#include "DateAdditions.h"
#include "EXDebug.h"
#include "Foundation/Clock.h"
#include "Foundation/NotificationCenter.h"
#include "VDNoteStore.h"
#include "VDNotesController.h"

std::shared_ptr<VDNetworkServices> VDNetworkServices::create(std::shared_ptr<svc::NetworkStatusMonitor> monitor,
                                                             ClientFactory clientFactory) {
    if (!monitor) {
        monitor = svc::NetworkStatusMonitor::forInternetConnection();
    }
    if (!clientFactory) {
        clientFactory = [] { return std::make_unique<svc::NetworkTimeClient>(); };
    }
    return std::shared_ptr<VDNetworkServices>(new VDNetworkServices(std::move(monitor), std::move(clientFactory)));
}

VDNetworkServices::VDNetworkServices(std::shared_ptr<svc::NetworkStatusMonitor> monitor, ClientFactory factory)
    : reachability_(std::move(monitor)), clientFactory_(std::move(factory)) {}

VDNetworkServices::~VDNetworkServices() {
    // The observer goes first, so nothing the notifier still posts while stopping reaches the
    // handler.
    reachabilityObserver_.reset();
    reachability_->stopNotifier();
    networkTimeTick_.reset();
    std::lock_guard<std::mutex> lock(lock_);
    if (client_) {
        client_->finishAssociations();
    }
}

// The object must already be owned by a shared_ptr: otherwise weak_from_this() is empty and the
// handler does nothing. With the 5 s delay, changes at 0, 2 and 4 s lead to one update at about 9
// s.
void VDNetworkServices::startReachability() {
    EXLogVerbose("[REACH] installing...");
    std::weak_ptr<VDNetworkServices> weak = weak_from_this();
    reachabilityObserver_ = fnd::NotificationCenter::defaultCenter().addObserver(
        svc::kNetworkStatusDidChangeNotification, reachability_.get(), fnd::DispatchQueue::main(),
        [weak](const fnd::Notification&) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            EXLogVerbose("[REACH] update");
            // Replacing the timer cancels the pending update: only the last change of a burst is published.
            self->lowpassTimer_ = fnd::Timer::scheduled(kReachabilityDelay, false, fnd::DispatchQueue::main(), [weak] {
                if (auto self = weak.lock()) {
                    self->lowpassReachabilityUpdate();
                }
            });
        });
    reachability_->startNotifier();
}

void VDNetworkServices::startNetworkTimeThread() {
    if (networkTimeThread_) {
        return;
    }
    networkTimeThread_ = fnd::DispatchQueue::serial("Vindel Network Time Thread");
    networkTimeThread_->async([] { EXLogVerbose("Network Time thread running"); });
    networkTimeTick_ =
        fnd::Timer::scheduled(600.0, true, networkTimeThread_, [] { EXLogVerbose("Network Time tick"); });
}

void VDNetworkServices::lowpassReachabilityUpdate() {
    // The flag is read when the delay ends, not taken from the notification, so a connection that
    // drops and returns within the delay is published as reachable.
    const bool reachable = reachability_->isReachable();
    EXLogVerbose("[REACH] Reachability status changed: %d", int(reachable));
    fnd::NotificationCenter::defaultCenter().post(VDNetworkReachabilityDidChangeNotification, nullptr,
                                                  {{"networkReachable", reachable}});
    if (reachable) {
        updateNetworkTime();
    }
}

void VDNetworkServices::updateNetworkTime() {
    // exchange() sets the flag and returns its old value in one step, so of two callers only the
    // one that saw false goes on.
    if (updateNetworkTimePending_.exchange(true)) {
        return;
    }
    startNetworkTimeThread();
    std::weak_ptr<VDNetworkServices> weak = weak_from_this();
    networkTimeThread_->async([weak] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        {
            // The lock covers the whole swap, so a reader on another thread sees either the old
            // client or the new one. The old client is ended and destroyed before the factory
            // runs, which keeps two from existing side by side.
            std::lock_guard<std::mutex> lock(self->lock_);
            if (self->client_) {
                self->client_->finishAssociations();
            }
            self->client_.reset();
            self->client_ = self->clientFactory_();
        }
        fnd::DispatchQueue::main()->after(kNetworkTimeReadingDelay, [weak] {
            if (auto self = weak.lock()) {
                self->readNetworkTime();
                // Cleared after the reading, even when that returned early; clearing it sooner
                // would let another refresh replace the client before its offset was read.
                self->updateNetworkTimePending_ = false;
            }
        });
    });
}

int VDNetworkServices::networkTimeAnswers() const {
    std::lock_guard<std::mutex> lock(lock_);
    return client_ ? client_->answers() : 0;
}

void VDNetworkServices::readNetworkTime() {
    std::optional<double> clientOffset;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!client_ || !reachability_->isReachable()) {
            return;
        }
        // Only the offset is copied under the lock; logging and the call into the note store run
        // after it is released.
        clientOffset = client_->offset();
    }
    // A client that has not heard from any server yet knows nothing: keep the offset in force.
    if (!clientOffset) {
        return;
    }
    // A positive offset means the device clock is behind: with 2.5, a device time of 100.0 gives a
    // network time of 102.5 and an offset of 2.5.
    const fnd::Date device = fnd::Clock::shared().currentDate();
    const fnd::Date network = device.addingTimeInterval(*clientOffset);
    const double offset = network.timeIntervalSince(device);
    EXLogVerbose("Device date: %s", ex_accurateLoggingRepresentationNoDay(device).c_str());
    EXLogVerbose("Network date: %s", ex_accurateLoggingRepresentationNoDay(network).c_str());
    EXLogVerbose("Corrected date: %s",
                 ex_accurateLoggingRepresentationNoDay(device.addingTimeInterval(offset)).c_str());
    if (EXDebugLogLevel.load() & EXDebugFlagVerbose) {
        EXDebugLogMessage(!EXDebugIsExtendedLoggingEnabled(), EXDebugLogLevel.load(), EXDebugFlagVerbose,
                          EXDebugLogContext, __FILE__, __PRETTY_FUNCTION__, __LINE__, std::string("CYAN"),
                          ex_format("Device Time Offset: %f", offset));
    }
    VDNoteStore::setDeviceTimestampOffset(offset);
}
