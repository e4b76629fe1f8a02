// PlayerItem: one video to be played, by address, with the rules that say what may be opened, and what is known of
// it once a player has opened it: status, error, duration and frame size. A player fills these in on the main queue;
// an item is played by one player at a time. Shared; main queue only.
#pragma once

#include <memory>
#include <optional>

#include "Foundation/Error.h"
#include "Foundation/URL.h"
#include "Graphics/Geometry.h"
#include "Media/VideoReader.h"

namespace media {

// Posted on the default centre with the item as object: the item's last frame has had its time on screen.
inline constexpr const char* kPlayerItemDidPlayToEndTimeNotification = "PlayerItemDidPlayToEndTimeNotification";
// Posted with the item as object when reading or decoding fails; user info "error" holds the description.
inline constexpr const char* kPlayerItemFailedToPlayToEndTimeNotification =
    "PlayerItemFailedToPlayToEndTimeNotification";

enum class PlayerItemStatus { Unknown = 0, ReadyToPlay = 1, Failed = 2 };

class PlayerItem {
public:
    static std::shared_ptr<PlayerItem> playerItemWithURL(fnd::URL url, SourceRules rules = {});

    const fnd::URL& url() const { return url_; }
    const SourceRules& rules() const { return rules_; }
    PlayerItemStatus status() const { return status_; }
    // The reason of a failure, with FFmpeg's text.
    const std::optional<fnd::Error>& error() const { return error_; }
    // Seconds; 0 until known.
    double duration() const { return duration_; }
    // The frame size in pixels; zero until known.
    gfx::Size presentationSize() const { return presentationSize_; }

    PlayerItem(fnd::URL url, SourceRules rules) : url_(std::move(url)), rules_(std::move(rules)) {}

private:
    friend class Player;
    fnd::URL url_;
    SourceRules rules_;
    PlayerItemStatus status_ = PlayerItemStatus::Unknown;
    std::optional<fnd::Error> error_;
    double duration_ = 0;
    gfx::Size presentationSize_;
};

using PlayerItemRef = std::shared_ptr<PlayerItem>;

} // namespace media
