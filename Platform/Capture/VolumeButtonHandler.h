// VolumeButtonHandler: turns presses of the volume keys into calls of two blocks, for a camera screen that shoots
// with them. While started it watches the application's presses ahead of every window: "VolumeUp" and "VolumeDown"
// from the window host (the desktop's media keys), and "PageUp" and "PageDown" as well, since desktops often keep
// the volume keys to themselves. Each press calls its block once, however long the key is held (the host's key
// repeats are ignored), and the key's presses are consumed, so neither a window nor the volume sees them. Without
// the option that turns the system's volume handling off, a volume press also moves the audio session's output
// volume by one step, as the device would. Main queue only.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "Foundation/ObservationToken.h"
#include "UI/Event.h"

namespace capture {

class VolumeButtonHandler : public std::enable_shared_from_this<VolumeButtonHandler> {
public:
    using Block = std::function<void()>;

    // The step of the output volume per press while the system's volume handling is on.
    static constexpr float kVolumeStep = 1.0f / 16;

    static std::shared_ptr<VolumeButtonHandler> make(Block upBlock, Block downBlock);
    VolumeButtonHandler(const VolumeButtonHandler&) = delete;
    VolumeButtonHandler& operator=(const VolumeButtonHandler&) = delete;

    void setUpBlock(Block block) { upBlock_ = std::move(block); }
    void setDownBlock(Block block) { downBlock_ = std::move(block); }

    // Starts watching (nothing when started). `disableSystemVolumeHandling`: the presses leave the output volume
    // alone.
    void startHandler(bool disableSystemVolumeHandling);
    // Stops watching; keys held at that moment are forgotten.
    void stopHandler();
    bool isStarted() const { return token_ != nullptr; }

    // Which direction a key stands for: +1 up, -1 down, 0 neither.
    static int directionOfKey(const std::string& key);

private:
    VolumeButtonHandler() = default;
    bool handle(const ui::Event& event);

    Block upBlock_, downBlock_;
    bool disableSystemVolumeHandling_ = false;
    std::set<std::string> held_;
    std::unique_ptr<fnd::ObservationToken> token_;
};

} // namespace capture
