// Player: plays one PlayerItem's video frames on the shared clock. A decode thread opens the item (bounded and
// interruptible, see VideoReader) and decodes ahead into a queue of at most kMaxQueuedFrames BGRA frames; the main
// queue takes each frame off the queue when the shared clock reaches its time and makes it the frame on show, so a
// test that advances a manual clock steps through the video frame by frame. The player is ready to play once the
// first frame is decoded, and that frame is then on show; played earlier, the clock starts with that frame. At the end
// the rate falls to 0 and kPlayerItemDidPlayToEndTimeNotification is posted once; a failure (unreadable item, damage
// halfway) sets status and error, posts kPlayerItemFailedToPlayToEndTimeNotification and leaves the last good frame on
// show. Audio is ignored. Shared; main queue only (its own thread talks to it only through the main queue).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Foundation/ObservationToken.h"
#include "Media/PlayerItem.h"
#include "Media/VideoReader.h"

namespace media {

enum class PlayerStatus { Unknown = 0, ReadyToPlay = 1, Failed = 2 };

namespace detail {
struct DecodePipeline;
}

class Player : public std::enable_shared_from_this<Player> {
public:
    static constexpr std::size_t kMaxQueuedFrames = 8;

    static std::shared_ptr<Player> playerWithPlayerItem(PlayerItemRef item);
    static std::shared_ptr<Player> playerWithURL(const fnd::URL& url);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    const PlayerItemRef& currentItem() const { return item_; }
    // Stops the current item's decoding and starts the new one's (null: nothing to play), paused at its start.
    void replaceCurrentItemWithPlayerItem(PlayerItemRef item);

    void play();
    void pause();
    // 1 while playing, 0 while paused, after the end and after a failure.
    double rate() const { return rate_; }
    // The position in seconds: it moves with the shared clock while playing.
    double currentTime() const;
    // Moves to `seconds` (clamped to the video); the frame on show there appears as soon as it is decoded, and then
    // `completion` gets true. A later seek, a new item or a failure first calls it with false.
    void seekToTime(double seconds, std::function<void(bool finished)> completion = nullptr);

    PlayerStatus status() const { return status_; }
    const std::optional<fnd::Error>& error() const { return error_; }
    // The frame on show; nothing before the first is decoded.
    const std::optional<VideoFrame>& currentFrame() const { return shown_; }
    // Frames decoded and waiting for their time (at most kMaxQueuedFrames).
    std::size_t queuedFrameCount() const;

    // Calls `block` on the main queue after the frame on show, the status or the rate changed.
    [[nodiscard]] std::unique_ptr<fnd::ObservationToken> addObserver(std::function<void()> block);

    struct Private;
    explicit Player(const Private&);

private:
    // Takes what the decode thread has produced and shows the frames whose time has come; schedules the next look.
    void update();
    void startDecoding();
    void stopDecoding();
    void schedule(double delay);
    void notifyObservers();
    void finishSeek(bool finished);

    PlayerItemRef item_;
    std::shared_ptr<detail::DecodePipeline> pipeline_;
    double rate_ = 0;
    // The position is anchorTime_ plus, while playing, the shared clock's time since anchorClock_.
    double anchorTime_ = 0, anchorClock_ = 0;
    PlayerStatus status_ = PlayerStatus::Unknown;
    std::optional<fnd::Error> error_;
    std::optional<VideoFrame> shown_;
    std::uint64_t generation_ = 0, scheduleToken_ = 0;
    bool seekPending_ = false, endReached_ = false;
    std::function<void(bool)> seekCompletion_;
    struct Observer {
        std::function<void()> block;
    };
    std::vector<std::shared_ptr<Observer>> observers_;
};

using PlayerRef = std::shared_ptr<Player>;

} // namespace media
