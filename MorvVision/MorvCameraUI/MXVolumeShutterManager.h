// MXVolumeShutterManager: turns the volume keys into two actions (up and down) for a camera screen without changing
// the playback volume for good. While it watches, a nearly invisible volume view sits at the back of the
// application's first window; the manager observes the audio session's output volume, calls the matching block on
// each change and puts the volume straight back to the level it had when watching began. Watching pauses while the
// application is not active and resumes when it is again. The camera screen shoots with the platform layer's
// volume-button handler instead; this class is complete for a screen that wants the volume itself. Main queue only.
#pragma once

#include <functional>
#include <memory>

#include "Capture/Audio.h"
#include "Foundation/ObservationToken.h"
#include "ManagedObservers.h"

class MXVolumeShutterManager : public std::enable_shared_from_this<MXVolumeShutterManager> {
public:
    using Block = std::function<void()>;

    // Volumes at or beyond these ends are moved inward when watching begins, so that a press can still move the
    // volume both ways and be seen.
    static constexpr float kHighestLaunchVolume = 0.95f;
    static constexpr float kLowestLaunchVolume = 0.05f;

    static std::shared_ptr<MXVolumeShutterManager> make();
    ~MXVolumeShutterManager();
    MXVolumeShutterManager(const MXVolumeShutterManager&) = delete;
    MXVolumeShutterManager& operator=(const MXVolumeShutterManager&) = delete;

    const Block& upBlock() const { return upBlock_; }
    void setUpBlock(Block block) { upBlock_ = std::move(block); }
    const Block& downBlock() const { return downBlock_; }
    void setDownBlock(Block block) { downBlock_ = std::move(block); }

    // The volume restored after each press.
    float launchVolume() const { return launchVolume_; }
    bool isStealingVolumeButtons() const { return isStealingVolumeButtons_; }
    // Watching was stopped because the application resigned active, and resumes when it becomes active.
    bool suspended() const { return suspended_; }
    const std::shared_ptr<capture::VolumeView>& volumeView() const { return volumeView_; }
    bool hadToLowerVolume() const { return hadToLowerVolume_; }
    bool hadToRaiseVolume() const { return hadToRaiseVolume_; }

    // Starts watching; nothing when already watching.
    void startStealingVolumeButtonEvents();
    // Stops watching; nothing when not watching.
    void stopStealingVolumeButtonEvents();

    // One press each: the volume goes back to the launch volume (unseen: the observer is away for 0.1 s) and the
    // block is called when set.
    void volumeUp();
    void volumeDown();

    void addVolumeObserver();
    void removeVolumeObserver();
    // Sets the playback volume through the application music player.
    void _setVolume(float volume);

private:
    MXVolumeShutterManager() = default;
    void volumeDidChange(float volume);
    void restoreVolumeAfterPress();

    Block upBlock_, downBlock_;
    float launchVolume_ = 0;
    bool isStealingVolumeButtons_ = false;
    bool suspended_ = false;
    bool hadToLowerVolume_ = false, hadToRaiseVolume_ = false;
    std::shared_ptr<capture::VolumeView> volumeView_;
    std::unique_ptr<fnd::ObservationToken> volumeObserver_;
    MVManagedNotificationObserverPtr resignActiveObserver_, becomeActiveObserver_;
};
