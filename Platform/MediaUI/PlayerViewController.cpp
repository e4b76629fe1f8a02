/*
 * Shows a player's current frame with a play/pause button and a Done button. setPlayer() observes
 * the player, and each notification leads to showPlayerState(), which brings the button's icon and
 * the picture in line with the player. The buttons act on the player through togglePlayback() and
 * done(), and the icon follows from the player's own state rather than from the tap. The views
 * exist only once viewDidLoad() has run, so updates before that are skipped and made up for at its
 * end.
 */
#include "MediaUI/PlayerViewController.h"

#include "Foundation/Bundle.h"
#include "Graphics/Color.h"
#include "UI/SystemIcons.h"

namespace media {

namespace {
constexpr double kButtonSide = 44, kMargin = 12;
}

PlayerViewController::PlayerViewController() = default;

PlayerViewController::~PlayerViewController() = default;

void PlayerViewController::setPlayer(PlayerRef player) {
    if (player == player_)
        return;
    playerObserver_.reset();
    player_ = std::move(player);
    shownBitmap_.reset();
    if (player_) {
        playerObserver_ = player_->addObserver([this] {
            // showPlayerState() uses views that are null until the view is loaded.
            if (isViewLoaded())
                showPlayerState();
        });
    }
    if (isViewLoaded())
        showPlayerState();
}

const std::shared_ptr<ui::ImageView>& PlayerViewController::frameView() {
    loadViewIfNeeded();
    return frameView_;
}

const std::shared_ptr<ui::Button>& PlayerViewController::playPauseButton() {
    loadViewIfNeeded();
    return playPauseButton_;
}

const std::shared_ptr<ui::Button>& PlayerViewController::doneButton() {
    loadViewIfNeeded();
    return doneButton_;
}

void PlayerViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setBackgroundColor(gfx::Color::colorWithWhite(0, 1));
    frameView_ = ui::View::make<ui::ImageView>();
    frameView_->setContentMode(ui::ContentMode::ScaleAspectFit);
    frameView_->setBackgroundColor(gfx::Color::colorWithWhite(0, 1));
    playPauseButton_ = ui::Button::buttonWithType(ui::ButtonType::Custom);
    playPauseButton_->setTintColor(gfx::Color::colorWithWhite(1, 1));
    playPauseButton_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0.4));
    playPauseButton_->addTarget(
        nullptr, [this](ui::Control&, ui::Event*) { togglePlayback(); }, ui::kControlEventTouchUpInside);
    doneButton_ = ui::Button::buttonWithType(ui::ButtonType::System);
    doneButton_->setTitle(fnd::Bundle::main()->localizedString("player_done", "Done"), ui::kControlStateNormal);
    doneButton_->setTitleColor(gfx::Color::colorWithWhite(1, 1), ui::kControlStateNormal);
    doneButton_->addTarget(
        nullptr, [this](ui::Control&, ui::Event*) { done(); }, ui::kControlEventTouchUpInside);
    // Hidden until viewWillAppear() knows whether the controller was presented.
    doneButton_->setHidden(true);
    // Later subviews lie on top, so the frame view goes in first and the buttons stay visible
    // above it.
    view()->addSubview(frameView_);
    view()->addSubview(playPauseButton_);
    view()->addSubview(doneButton_);
    showPlayerState();
}

void PlayerViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // Done belongs to the full-screen player only: the inline player lives inside another screen.
    doneButton_->setHidden(presentingViewController() == nullptr);
}

// In bounds of 800 x 600 the play button is at (12, 544), and Done at (708, 32), 80 wide, ending
// 12 short of the right edge.
void PlayerViewController::viewDidLayoutSubviews() {
    ui::ViewController::viewDidLayoutSubviews();
    const ui::Rect bounds = view()->bounds();
    frameView_->setFrame(bounds);
    playPauseButton_->setFrame(ui::Rect(kMargin, bounds.height() - kMargin - kButtonSide, kButtonSide, kButtonSide));
    doneButton_->setFrame(ui::Rect(bounds.width() - kMargin - 80, kMargin + 20, 80, kButtonSide));
}

void PlayerViewController::togglePlayback() {
    if (!player_)
        return;
    if (player_->rate() > 0) {
        player_->pause();
        return;
    }
    const auto& item = player_->currentItem();
    const auto& frame = player_->currentFrame();
    // True when the frame on show is the last: at 25 frames per second in a 10 s video, 9.96 +
    // 0.04 reaches 10. An unknown duration of 0 never counts as the end.
    const bool atEnd = item && item->duration() > 0 && frame && frame->time + frame->duration >= item->duration();
    // The clock must have reached the end too. Paused at 9.97 s, the last frame is already on
    // show, yet playback just resumes. The small tolerance absorbs floating-point rounding.
    if (atEnd && player_->currentTime() + 1e-6 >= item->duration()) {
        // The weak reference keeps a pending seek from holding the player alive. Playback starts
        // only if the seek completed.
        std::weak_ptr<Player> weak = player_;
        player_->seekToTime(0, [weak](bool finished) {
            if (auto player = weak.lock(); player && finished)
                player->play();
        });
        return;
    }
    player_->play();
}

void PlayerViewController::done() {
    // Others may hold the same player, so dismissing the screen alone would not stop it.
    if (player_)
        player_->pause();
    dismissViewControllerAnimated(true);
}

void PlayerViewController::showPlayerState() {
    const bool playing = player_ && player_->rate() > 0;
    // Set before the early return below, because pausing changes the icon while the frame stays
    // the same. Without a player the icon is "play".
    playPauseButton_->setImage(ui::systemIconImage(playing ? ui::SystemIcon::Pause : ui::SystemIcon::Play),
                               ui::kControlStateNormal);
    const gfx::ImageRef bitmap = player_ && player_->currentFrame() ? player_->currentFrame()->image : nullptr;
    if (bitmap == shownBitmap_)
        return;
    // A failure leaves the last good frame on show; only a new item clears it.
    shownBitmap_ = bitmap;
    frameView_->setImage(bitmap ? ui::Image::imageWithImage(gfx::Image::withCGImage(bitmap, 1.0)) : nullptr);
}

} // namespace media
