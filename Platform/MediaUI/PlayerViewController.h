// PlayerViewController: shows a Player's frames in an image view that fits them to its bounds keeping their shape
// (black bars around), with a play/pause button over the bottom edge and, when the controller is presented full
// screen, a Done button that dismisses it. The button shows "play" while the player is paused, has ended or has
// failed, and "pause" while it plays. The controller holds its player. Main queue only.
#pragma once

#include <memory>

#include "Foundation/ObservationToken.h"
#include "Media/Player.h"
#include "UI/Button.h"
#include "UI/Image.h"
#include "UI/ViewController.h"

namespace media {

class PlayerViewController : public ui::ViewController {
public:
    PlayerViewController();
    ~PlayerViewController() override;

    const PlayerRef& player() const { return player_; }
    void setPlayer(PlayerRef player);

    // Kept for callers that turn it off; there is no picture-in-picture here.
    bool allowsPictureInPicturePlayback() const { return allowsPictureInPicture_; }
    void setAllowsPictureInPicturePlayback(bool allows) { allowsPictureInPicture_ = allows; }

    // The views (loading the controller's view).
    const std::shared_ptr<ui::ImageView>& frameView();
    const std::shared_ptr<ui::Button>& playPauseButton();
    const std::shared_ptr<ui::Button>& doneButton();

    // The play/pause button's action: pauses a playing player, else plays (from the start once it has ended).
    void togglePlayback();
    // The Done button's action: dismisses the controller, animated.
    void done();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;

private:
    // Shows the player's frame and state.
    void showPlayerState();

    PlayerRef player_;
    std::unique_ptr<fnd::ObservationToken> playerObserver_;
    std::shared_ptr<ui::ImageView> frameView_;
    std::shared_ptr<ui::Button> playPauseButton_, doneButton_;
    // The bitmap on show, so that an unchanged frame is not set again.
    gfx::ImageRef shownBitmap_;
    bool allowsPictureInPicture_ = true;
};

} // namespace media
