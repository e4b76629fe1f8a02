/*
 * Turns presses of the volume buttons into block calls by watching the audio session's output
 * volume. Starting puts a volume view in a window, records the launch volume and observes changes.
 * Each change is compared with the launch volume on the main queue; a difference sets the volume
 * back and calls the up or down block. When the application resigns active, stealing stops with
 * suspended_ set, which keeps the two application observers registered so that becoming active can
 * start it again.
 */
#include "MXVolumeShutterManager.h"

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "UI/Application.h"

// The manager has to be owned by a shared pointer: the observers and delayed steps reach it
// through weak_from_this, which would otherwise give an empty pointer and make them do nothing.
std::shared_ptr<MXVolumeShutterManager> MXVolumeShutterManager::make() {
    return std::shared_ptr<MXVolumeShutterManager>(new MXVolumeShutterManager());
}

MXVolumeShutterManager::~MXVolumeShutterManager() {
    // Cleared first, so that a stop with work to do also drops the application observers.
    suspended_ = false;
    stopStealingVolumeButtonEvents();
}

void MXVolumeShutterManager::startStealingVolumeButtonEvents() {
    if (isStealingVolumeButtons_) {
        return;
    }
    isStealingVolumeButtons_ = true;

    // Above the window's top edge, out of sight; it only has to be in a window to keep the system's volume overlay
    // away.
    volumeView_ = ui::View::make<capture::VolumeView>(ui::Rect(0, -20, 1, 1));
    volumeView_->setAlpha(0.01);
    const auto windows = ui::Application::sharedApplication().windows();
    // With no window the view is not inserted anywhere, but the volume is still observed.
    if (!windows.empty()) {
        windows.front()->insertSubviewAtIndex(volumeView_, 0);
    }

    const float launch = capture::AudioSession::shared().outputVolume().get();
    launchVolume_ = launch;
    if (launch >= kHighestLaunchVolume || launch <= kLowestLaunchVolume) {
        // At an end of the range a press towards that end changes nothing and would go unseen: move inward. The
        // launch volume changes in the same step, so the change this makes compares equal and calls no block.
        std::weak_ptr<MXVolumeShutterManager> weak = weak_from_this();
        fnd::DispatchQueue::main()->after(0.1, [weak, launch] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            const float inward = launch >= kHighestLaunchVolume ? kHighestLaunchVolume : kLowestLaunchVolume;
            self->_setVolume(inward);
            self->launchVolume_ = inward;
        });
    }
    hadToLowerVolume_ = launch >= kHighestLaunchVolume;
    hadToRaiseVolume_ = launch <= kLowestLaunchVolume;

    addVolumeObserver();

    if (!suspended_) {
        // A restart after becoming active finds these still registered.
        std::weak_ptr<MXVolumeShutterManager> weak = weak_from_this();
        auto& center = fnd::NotificationCenter::defaultCenter();
        resignActiveObserver_ = ex_addManagedObserverForName(center, ui::kApplicationWillResignActiveNotification,
                                                             nullptr, nullptr, [weak](const fnd::Notification&) {
                                                                 auto self = weak.lock();
                                                                 if (self && self->isStealingVolumeButtons_) {
                                                                     // Must be set before the stop, which would otherwise
                                                                     // drop both application observers, including the one
                                                                     // now running, and nothing would restart stealing.
                                                                     self->suspended_ = true;
                                                                     self->stopStealingVolumeButtonEvents();
                                                                 }
                                                             });
        becomeActiveObserver_ = ex_addManagedObserverForName(center, ui::kApplicationDidBecomeActiveNotification,
                                                             nullptr, nullptr, [weak](const fnd::Notification&) {
                                                                 auto self = weak.lock();
                                                                 // Becoming active without an earlier suspension does
                                                                 // nothing.
                                                                 if (self && self->suspended_) {
                                                                     // Runs while suspended_ is still true, so that the
                                                                     // start does not register the application observers
                                                                     // a second time. Clearing the flag afterwards lets a
                                                                     // later stop remove them.
                                                                     self->startStealingVolumeButtonEvents();
                                                                     self->suspended_ = false;
                                                                 }
                                                             });
    }
}

void MXVolumeShutterManager::stopStealingVolumeButtonEvents() {
    if (!isStealingVolumeButtons_) {
        return;
    }
    if (!suspended_) {
        resignActiveObserver_.reset();
        becomeActiveObserver_.reset();
    }
    removeVolumeObserver();
    if (volumeView_) {
        volumeView_->removeFromSuperview();
        volumeView_.reset();
    }
    isStealingVolumeButtons_ = false;
}

void MXVolumeShutterManager::addVolumeObserver() {
    EXLogVerbose("Adding volume observer [DBG]");
    std::weak_ptr<MXVolumeShutterManager> weak = weak_from_this();
    fnd::ObservationOptions options;
    // The old value is not needed, since volumeDidChange compares the new one with launchVolume_.
    options.oldValue = false;
    // The change is compared on the main queue, after whatever the setter was doing there has finished (the move
    // inward at start sets the launch volume right after the volume).
    volumeObserver_ =
        capture::AudioSession::shared().outputVolume().observe(options, [weak](const fnd::Change<float>& change) {
            const float volume = change.newValue.value_or(0);
            fnd::DispatchQueue::main()->async([weak, volume] {
                // The observer may have been removed after this change was queued. If two quick
                // presses queue two changes, the first removes the observer and the second finds
                // none, so only one block is called.
                if (auto self = weak.lock(); self && self->volumeObserver_) {
                    self->volumeDidChange(volume);
                }
            });
        });
}

void MXVolumeShutterManager::removeVolumeObserver() {
    EXLogVerbose("Removing volume observer [DBG]");
    volumeObserver_.reset();
}

void MXVolumeShutterManager::_setVolume(float volume) {
    capture::MusicPlayerController::applicationMusicPlayer().setVolume(volume);
}

// With a launch volume of 0.5, a change to 0.5625 counts as up and one to 0.4375 as down. A change
// to exactly 0.5 is ignored, which is how the manager's own moves to the launch volume pass
// without a block call.
void MXVolumeShutterManager::volumeDidChange(float volume) {
    EXLogVerbose("Volume Changed: %f [DBG]", double(volume));
    if (volume > launchVolume_) {
        volumeUp();
    } else if (volume < launchVolume_) {
        volumeDown();
    }
}

// The observer is removed before the volume is set back, so that this change is not taken for
// another press. It returns after 0.1 s, and only if stealing is still on; presses in between call
// no block.
void MXVolumeShutterManager::restoreVolumeAfterPress() {
    removeVolumeObserver();
    _setVolume(launchVolume_);
    std::weak_ptr<MXVolumeShutterManager> weak = weak_from_this();
    fnd::DispatchQueue::main()->after(0.1, [weak] {
        if (auto self = weak.lock(); self && self->isStealingVolumeButtons_) {
            self->addVolumeObserver();
        }
    });
}

// The volume is set back before the block runs, here and in volumeDown. A block that stops
// stealing is respected, because the delayed step checks isStealingVolumeButtons_ before observing
// again.
void MXVolumeShutterManager::volumeUp() {
    restoreVolumeAfterPress();
    if (upBlock_) {
        upBlock_();
    }
}

// With no block set the press is still undone: the volume returns to the launch volume and nothing
// is called.
void MXVolumeShutterManager::volumeDown() {
    restoreVolumeAfterPress();
    if (downBlock_) {
        downBlock_();
    }
}
