/*
 * Plays a video by decoding on one thread per item and choosing what to show on the main queue.
 * The decode thread opens the item, keeps a short queue of frames filled and posts update() to the
 * main queue, which takes the frames that are due and schedules itself for the next one. The two
 * sides share a DecodePipeline under its mutex; the player's other members have no lock, so they
 * belong to the main queue. Playing time comes from an anchor time plus the clock time since it
 * was set, not from counting frames.
 */
#include "Media/Player.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/NotificationCenter.h"

namespace media {

namespace {
// Lets a frame count as due when rounding puts the clock a hair before its time.
constexpr double kTimeTolerance = 1e-6;
}

namespace detail {

// What the decode thread and the main queue share, under `mutex`.
struct DecodePipeline {
    std::mutex mutex;
    std::condition_variable wake;
    // A decoded frame with the seek generation it was decoded under, which update() compares with
    // the player's own.
    struct Queued {
        std::uint64_t generation;
        VideoFrame frame;
    };
    std::deque<Queued> frames;
    // Raised by the main queue with each seek; frames of an older generation are dropped.
    std::uint64_t generation = 0;
    // Set by a seek and taken by the decode thread; it wakes the thread even when the queue is
    // full or the video has ended.
    std::optional<double> seekTarget;
    bool stop = false;
    // `ended` means that the reader has no more frames, though some may still be queued; a seek
    // clears it so that decoding resumes.
    bool opened = false, ended = false;
    int width = 0, height = 0;
    double duration = 0, frameRate = 0;
    std::optional<fnd::Error> failure;
    // A look by the main queue is already on its way.
    bool updatePosted = false;
    // Atomic, because the reader is given it for calls made while the mutex is not held.
    std::shared_ptr<std::atomic<bool>> interrupted = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
};

} // namespace detail

using detail::DecodePipeline;

namespace {

// Asks the main queue to look at the pipeline, once until it has looked; mutex held.
void postUpdate(DecodePipeline& pipeline, const std::weak_ptr<Player>& player,
                const std::function<void(const std::shared_ptr<Player>&)>& update) {
    // If three frames are decoded before the main queue gets round to it, one update() sees all
    // three.
    if (pipeline.updatePosted)
        return;
    pipeline.updatePosted = true;
    // The weak pointer keeps a waiting post from prolonging the player's life.
    fnd::DispatchQueue::main()->async([player, update] {
        if (auto strong = player.lock())
            update(strong);
    });
}

// The decode thread: opens the item, then keeps the queue filled until told to stop, following seeks.
void decode(std::shared_ptr<DecodePipeline> pipeline, fnd::URL url, SourceRules rules, std::weak_ptr<Player> player,
            std::function<void(const std::shared_ptr<Player>&)> update) {
    DecodePipeline& p = *pipeline;
    fnd::Error error;
    // Opening can take long, so it runs before the mutex is taken and the main queue is not held
    // up.
    auto reader = VideoReader::open(url, rules, p.interrupted, &error);
    std::unique_lock lock(p.mutex);
    if (!reader) {
        // An opening cut short by stopDecoding() is not a failure of the item.
        if (!p.stop)
            p.failure = error;
        postUpdate(p, player, update);
        return;
    }
    p.opened = true;
    p.width = reader->width();
    p.height = reader->height();
    p.duration = reader->duration();
    p.frameRate = reader->frameRate();
    postUpdate(p, player, update);
    for (;;) {
        p.wake.wait(lock,
                    [&] { return p.stop || p.seekTarget || (!p.ended && p.frames.size() < Player::kMaxQueuedFrames); });
        if (p.stop)
            return;
        if (p.seekTarget) {
            const double target = *p.seekTarget;
            // Taken under the mutex before seeking without it: a newer seek can then leave its own
            // target, which the next round follows.
            p.seekTarget.reset();
            p.frames.clear();
            p.ended = false;
            lock.unlock();
            const bool sought = reader->seek(target, &error);
            lock.lock();
            if (!sought) {
                p.failure = error;
                postUpdate(p, player, update);
                return;
            }
            continue;
        }
        // Remembered before the mutex is released, to tell afterwards whether a seek came in
        // during decoding.
        const std::uint64_t generation = p.generation;
        lock.unlock();
        // Cleared because a missing frame has two meanings: with an error it is a failure, without
        // one it is the end of the video.
        error = {};
        auto frame = reader->nextFrame(&error);
        lock.lock();
        if (p.stop)
            return;
        // A seek during nextFrame() makes its outcome stale, be it a frame, the end or an error;
        // the next round starts from the new target.
        if (p.seekTarget || generation != p.generation)
            continue;
        if (frame) {
            p.frames.push_back({generation, std::move(*frame)});
        } else if (!error.domain.empty()) {
            p.failure = error;
            postUpdate(p, player, update);
            return;
        } else {
            p.ended = true;
        }
        postUpdate(p, player, update);
    }
}

} // namespace

struct Player::Private {};

Player::Player(const Private&) {}

std::shared_ptr<Player> Player::playerWithPlayerItem(PlayerItemRef item) {
    auto player = std::make_shared<Player>(Private{});
    // Done after construction, since weak_from_this() is empty until make_shared has returned.
    player->replaceCurrentItemWithPlayerItem(std::move(item));
    return player;
}

std::shared_ptr<Player> Player::playerWithURL(const fnd::URL& url) {
    return playerWithPlayerItem(PlayerItem::playerItemWithURL(url));
}

Player::~Player() {
    stopDecoding();
}

void Player::stopDecoding() {
    if (!pipeline_)
        return;
    {
        // Set under the mutex so that the thread cannot miss it between testing its condition and
        // going to sleep.
        std::lock_guard lock(pipeline_->mutex);
        pipeline_->stop = true;
        pipeline_->interrupted->store(true);
    }
    pipeline_->wake.notify_all();
    // Blocks until the reader call in progress returns. After this no other thread uses the
    // pipeline.
    if (pipeline_->thread.joinable())
        pipeline_->thread.join();
    pipeline_.reset();
}

void Player::replaceCurrentItemWithPlayerItem(PlayerItemRef item) {
    // The old thread has to be gone before the item and the state it reports on are replaced. A
    // seek still waiting is told it did not finish, and raising the token disarms any scheduled
    // update.
    stopDecoding();
    finishSeek(false);
    ++scheduleToken_;
    item_ = std::move(item);
    rate_ = 0;
    anchorTime_ = 0;
    status_ = PlayerStatus::Unknown;
    error_.reset();
    shown_.reset();
    endReached_ = false;
    if (item_)
        startDecoding();
    notifyObservers();
}

void Player::startDecoding() {
    pipeline_ = std::make_shared<DecodePipeline>();
    std::weak_ptr<Player> weak = weak_from_this();
    auto update = [](const std::shared_ptr<Player>& player) { player->update(); };
    // The thread starts only after the player is owned by a shared pointer, so that its posts can reach it.
    pipeline_->thread = std::thread(decode, pipeline_, item_->url(), item_->rules(), weak, update);
}

// With anchor time 2.0 set at clock 100 and rate 1, clock 101.5 gives 3.5. While paused, the
// anchor itself is the time.
double Player::currentTime() const {
    if (rate_ > 0)
        return anchorTime_ + (fnd::Clock::shared().now() - anchorClock_) * rate_;
    return anchorTime_;
}

void Player::play() {
    // A second play() must not reset the anchor clock, or the time would jump back to the anchor.
    if (status_ == PlayerStatus::Failed || rate_ > 0 || !item_)
        return;
    anchorClock_ = fnd::Clock::shared().now();
    rate_ = 1;
    endReached_ = false;
    update();
    notifyObservers();
}

void Player::pause() {
    if (rate_ == 0)
        return;
    // Read while the rate is still set; with rate 0 currentTime() would return the old anchor.
    anchorTime_ = currentTime();
    rate_ = 0;
    ++scheduleToken_;
    notifyObservers();
}

void Player::seekToTime(double seconds, std::function<void(bool)> completion) {
    // Only one seek is pending at a time: the earlier one's completion gets false before the new
    // one is stored.
    finishSeek(false);
    if (!pipeline_ || status_ == PlayerStatus::Failed) {
        if (completion)
            completion(false);
        return;
    }
    double target = std::max(seconds, 0.0);
    // A duration of 0 sets no upper limit. With a duration of 10, a seek to 12 goes to 10 and one
    // to -3 goes to 0.
    if (item_->duration() > 0)
        target = std::min(target, item_->duration());
    seekCompletion_ = std::move(completion);
    seekPending_ = true;
    endReached_ = false;
    anchorTime_ = target;
    anchorClock_ = fnd::Clock::shared().now();
    ++scheduleToken_;
    {
        std::lock_guard lock(pipeline_->mutex);
        // Both copies are raised together under the mutex, so a frame still being decoded carries
        // the older number and is dropped.
        generation_ = ++pipeline_->generation;
        pipeline_->seekTarget = target;
        pipeline_->frames.clear();
        pipeline_->ended = false;
    }
    pipeline_->wake.notify_all();
}

void Player::finishSeek(bool finished) {
    seekPending_ = false;
    // The completion is taken out before it is called, so it can start another seek and is not
    // called twice. Without one, nothing is called.
    if (auto completion = std::exchange(seekCompletion_, nullptr))
        completion(finished);
}

std::size_t Player::queuedFrameCount() const {
    if (!pipeline_)
        return 0;
    std::lock_guard lock(pipeline_->mutex);
    return pipeline_->frames.size();
}

// Brings the player in line with the pipeline and the clock. Shared state is read under the mutex,
// but completions, notifications and observers run after it is released, because they may call
// back into the player and take it again.
void Player::update() {
    if (!pipeline_)
        return;
    bool changed = false, failedNow = false, seekDone = false, ended = false;
    std::optional<double> nextTime;
    {
        std::lock_guard lock(pipeline_->mutex);
        DecodePipeline& p = *pipeline_;
        // Cleared under the mutex before looking, so that whatever the thread adds later brings a
        // new post.
        p.updatePosted = false;
        // Ready once the first frame is there to show (or the video turned out to hold none).
        if (p.opened && (!p.frames.empty() || p.ended) && status_ == PlayerStatus::Unknown) {
            status_ = PlayerStatus::ReadyToPlay;
            item_->status_ = PlayerItemStatus::ReadyToPlay;
            item_->duration_ = p.duration;
            item_->presentationSize_ = gfx::Size{double(p.width), double(p.height)};
            changed = true;
        }
        if (p.failure && status_ != PlayerStatus::Failed) {
            // The time is frozen before the rate is cleared, so the player stays where it failed.
            anchorTime_ = currentTime();
            rate_ = 0;
            status_ = PlayerStatus::Failed;
            error_ = p.failure;
            item_->status_ = PlayerItemStatus::Failed;
            item_->error_ = p.failure;
            failedNow = changed = true;
        }
        while (!p.frames.empty() && p.frames.front().generation != generation_)
            p.frames.pop_front();
        const std::size_t before = p.frames.size();
        if (seekPending_ && !p.frames.empty()) {
            // The frame at a seek's target is shown at once, and the clock starts from there.
            shown_ = std::move(p.frames.front().frame);
            p.frames.pop_front();
            anchorClock_ = fnd::Clock::shared().now();
            seekDone = changed = true;
        } else if (seekPending_ && p.ended) {
            // The seek went past the last frame: it counts as finished and the picture shown
            // before stays.
            seekDone = true;
        }
        if (!seekPending_ || seekDone) {
            // Played before the first frame was decoded (a slow opening): the clock starts with that frame.
            if (!shown_ && rate_ > 0 && !p.frames.empty())
                anchorClock_ = fnd::Clock::shared().now();
            const double now = currentTime();
            // With frames at 0.00, 0.04 and 0.08 and the time at 0.09, all three are taken and
            // only the last is shown, so late playback skips frames instead of falling behind.
            while (!p.frames.empty() && p.frames.front().frame.time <= now + kTimeTolerance) {
                shown_ = std::move(p.frames.front().frame);
                p.frames.pop_front();
                changed = true;
            }
            if (!p.frames.empty())
                nextTime = p.frames.front().frame.time;
            ended = p.ended && p.frames.empty();
        }
        // Taking frames made room, and the decode thread may be asleep on a full queue.
        if (p.frames.size() != before)
            p.wake.notify_all();
    }
    if (seekDone)
        finishSeek(true);
    if (failedNow) {
        ++scheduleToken_;
        // Has no effect when the seek was already completed just above.
        finishSeek(false);
        fnd::NotificationCenter::defaultCenter().post(
            kPlayerItemFailedToPlayToEndTimeNotification, item_,
            fnd::Dictionary{{"error", fnd::Value(error_->localizedDescription())}});
    }
    if (rate_ > 0 && ended) {
        // The last frame gets its full time on screen: one at 9.96 lasting 0.04 ends playback at
        // 10.0. Until then an update is scheduled for that moment.
        const double end = shown_ ? shown_->time + shown_->duration : item_->duration();
        const double now = currentTime();
        if (now + kTimeTolerance >= end) {
            anchorTime_ = end;
            rate_ = 0;
            ++scheduleToken_;
            changed = true;
            // The end is announced once until play() or a seek clears the mark.
            if (!endReached_) {
                endReached_ = true;
                fnd::NotificationCenter::defaultCenter().post(kPlayerItemDidPlayToEndTimeNotification, item_);
            }
        } else {
            nextTime = end;
        }
    }
    // With nothing queued no timer is set; the post for the next decoded frame brings update()
    // back.
    if (rate_ > 0 && nextTime)
        schedule(*nextTime - currentTime());
    if (changed)
        notifyObservers();
}

void Player::schedule(double delay) {
    // A delayed block is not cancelled but outdated: it acts only if its token is still the
    // latest, so a newer schedule, a pause or a seek disarms it.
    const std::uint64_t token = ++scheduleToken_;
    std::weak_ptr<Player> weak = weak_from_this();
    fnd::DispatchQueue::main()->after(std::max(delay, 0.0), [weak, token] {
        if (auto player = weak.lock(); player && player->scheduleToken_ == token)
            player->update();
    });
}

std::unique_ptr<fnd::ObservationToken> Player::addObserver(std::function<void()> block) {
    auto observer = std::make_shared<Observer>(Observer{std::move(block)});
    observers_.push_back(observer);
    std::weak_ptr<Player> weak = weak_from_this();
    // The token may outlive the player, hence the weak pointer.
    return std::make_unique<fnd::ObservationToken>([weak, observer] {
        if (auto player = weak.lock())
            std::erase(player->observers_, observer);
        // Also silences the observer in a list copy that notifyObservers() is walking at the
        // moment.
        observer->block = nullptr;
    });
}

void Player::notifyObservers() {
    // A block may end its own observation or add another: call a copy of the list.
    const auto observers = observers_;
    for (const auto& observer : observers)
        if (observer->block)
            observer->block();
}

} // namespace media
