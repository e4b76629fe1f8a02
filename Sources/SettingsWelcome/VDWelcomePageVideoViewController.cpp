/*
 * Lays out a page with a title, a video box and a closing button, and takes a tap on play through
 * resolving an address to a running player. The resolver's completion leads either to an alert or
 * to showMoviePlayerWithVideoURL, which embeds the player in the box on a tablet and presents it
 * full screen elsewhere. Both ways share one failure observer, which is attached before playback
 * starts. The appearance callbacks do the cleaning up: leaving cancels pending resolutions and
 * drops the embedded player, and coming back restores a sheet that was made transparent for the
 * full-screen player.
 */
#include "VDWelcomePageVideoViewController.h"

#include <algorithm>

#include "Localization.h"
#include "Media/PlayerItem.h"
#include "UI/AlertController.h"
#include "UI/Device.h"
#include "UI/Font.h"
#include "UI/SystemIcons.h"
#include "VDFullscreenPlayerViewController.h"
#include "VDWelcomeViewController.h"

namespace {

// The spacing is used under the title and again as the least gap between the video box and the
// get-started button.
constexpr double kVideoPageSpacing = 12, kPlayButtonSide = 64;

} // namespace

VDFullscreenPlayerViewController* VDWelcomePageVideoViewController::fullscreenPlayerViewController() const {
    // The member is weak, so the raw pointer returned here stays valid only while something else,
    // such as the presentation, owns the player controller. Use it at once and do not store it.
    return fullscreenPlayer_.lock().get();
}

// Creates the resolver on first use and keeps it, so later resolutions share one pending list.
// Code that only inspects or cancels tests resolver_ directly and does not create one for nothing.
const std::shared_ptr<VDTutorialVideoResolver>& VDWelcomePageVideoViewController::resolver() {
    if (!resolver_) {
        resolver_ = VDTutorialVideoResolver::create();
    }
    return resolver_;
}

std::vector<std::string> VDWelcomePageVideoViewController::pendingVideoURLResolutionTransactions() const {
    return resolver_ ? resolver_->pendingVideoURLResolutionTransactions() : std::vector<std::string>{};
}

bool VDWelcomePageVideoViewController::usesInlineVideoPlayer() {
    return ui::Device::currentDevice()->userInterfaceIdiom() == fnd::UserInterfaceIdiom::Pad;
}

void VDWelcomePageVideoViewController::viewDidLoad() {
    VDWelcomePageViewController::viewDidLoad();
    // Without the inline player the title starts at 40 points instead of the member's default of
    // 24. viewDidLayoutSubviews takes the larger of this value and the top margin.
    if (!usesInlineVideoPlayer()) {
        topSpacing_ = 40;
    }
    // This page has its own way out; its Next button is not shown.
    if (auto* next = nextButton()) {
        // The base class still gives this button the same rectangle as the get-started button, so
        // the two would overlap if it were visible.
        next->setHidden(true);
    }
    auto detail = makeTitleLabel("welcome_video_title");
    contentView()->addSubview(detail);
    detailTextLabel_ = detail;

    videoPlayerContainerView_ = ui::View::make<VDAspectView>();
    videoPlayerContainerView_->setRatio(kVideoRatio);
    videoPlayerContainerView_->setBackgroundColor(gfx::Color::colorWithWhite(0.15, 1));
    videoPlayerContainerView_->setClipsToBounds(true);
    videoPlayerContainerView_->setAccessibilityIdentifier("welcome.video");
    contentView()->addSubview(videoPlayerContainerView_);

    // The button blocks capture a weak reference because this controller owns the buttons; a
    // strong one would make a cycle and keep the page alive.
    std::weak_ptr<VDWelcomePageVideoViewController> weak =
        std::static_pointer_cast<VDWelcomePageVideoViewController>(sharedController());
    playVideoButton_ = ui::Button::buttonWithType(ui::ButtonType::Custom);
    playVideoButton_->setImage(ui::systemIconImage(ui::SystemIcon::Play), ui::kControlStateNormal);
    playVideoButton_->setTintColor(gfx::Color::colorWithWhite(1, 1));
    playVideoButton_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0.45));
    playVideoButton_->layer()->setCornerRadius(kPlayButtonSide / 2);
    playVideoButton_->setAccessibilityIdentifier("welcome.play");
    playVideoButton_->addTarget(
        nullptr,
        [weak](ui::Control&, ui::Event*) {
            if (auto self = weak.lock()) {
                self->playVideoAction();
            }
        },
        ui::kControlEventTouchUpInside);
    // The play button and the spinner are siblings added after the video box, not children of it,
    // so they are drawn over an inline player placed inside the box.
    contentView()->addSubview(playVideoButton_);

    activityIndicatorView_ = ui::View::make<ui::ActivityIndicatorView>();
    activityIndicatorView_->setActivityIndicatorViewStyle(ui::ActivityIndicatorViewStyle::WhiteLarge);
    activityIndicatorView_->setHidesWhenStopped(true);
    contentView()->addSubview(activityIndicatorView_);

    closeButton_ = ui::View::make<MVFlatButton>();
    closeButton_->setTitle(ex_translate("welcome_get_started"), ui::kControlStateNormal);
    closeButton_->layer()->setBorderWidth(1);
    closeButton_->setCornerRadius(3);
    closeButton_->setHighlightedStyle(MVFlatButtonStateStyleInvert);
    closeButton_->setInvertedTintColor(gfx::Color::colorWithWhite(1, 1));
    closeButton_->setAccessibilityIdentifier("welcome.getStarted");
    closeButton_->addTarget(
        nullptr,
        [weak](ui::Control&, ui::Event*) {
            if (auto self = weak.lock()) {
                self->closeAction();
            }
        },
        ui::kControlEventTouchUpInside);
    contentView()->addSubview(closeButton_);
}

// Places the views from top to bottom, with the button position fixed first from the bottom edge.
// It can run many times, so it computes each frame afresh from the current bounds and margins.
void VDWelcomePageVideoViewController::viewDidLayoutSubviews() {
    VDWelcomePageViewController::viewDidLayoutSubviews();
    const ui::Rect area = contentArea();
    const ui::Rect b = contentView()->bounds();
    const ui::EdgeInsets m = contentView()->layoutMargins();
    double y = std::max(area.y(), topSpacing_);
    if (auto* detail = detailTextLabel()) {
        const double h = std::ceil(detail->sizeThatFits({area.width(), 200}).height);
        detail->setFrame(ui::Rect(area.x(), y, area.width(), h));
        y += h + kVideoPageSpacing;
    }
    // The box is as wide as the page allows, unless its 16:9 height would reach the get-started button.
    const double buttonTop = b.height() - kPageDotsHeight - kButtonHeight;
    double width = area.width();
    // With a 400-point area, y at 100 and buttonTop at 300, full width would need 225 points and
    // end at 325, past the limit of 288. The width becomes floor(188 * 16 / 9) = 334 and the box
    // is about 188 high. When no height is left, the width is held at 0 instead of going negative.
    if (y + width / kVideoRatio > buttonTop - kVideoPageSpacing) {
        width = std::max(0.0, std::floor((buttonTop - kVideoPageSpacing - y) * kVideoRatio));
    }
    // The narrowed box is centred in the area: 334 points within 400 leave an offset of 33 on the
    // left.
    videoPlayerContainerView_->setFrame(
        ui::Rect(area.x() + std::round((area.width() - width) / 2), y, width, std::round(width) / kVideoRatio));
    const ui::Rect box = videoPlayerContainerView_->frame();
    playVideoButton_->setFrame(
        ui::Rect(box.midX() - kPlayButtonSide / 2, box.midY() - kPlayButtonSide / 2, kPlayButtonSide, kPlayButtonSide));
    activityIndicatorView_->setFrame(ui::Rect(box.midX() - 20, box.midY() - 20, 40, 40));
    closeButton_->setFrame(ui::Rect(m.left, buttonTop, std::max(0.0, b.width() - m.left - m.right), kButtonHeight));
    // Asking isViewLoaded first avoids loading the player's view merely to lay it out.
    if (playerViewController_ && playerViewController_->isViewLoaded()) {
        playerViewController_->view()->setFrame(videoPlayerContainerView_->bounds());
    }
}

// ---- Resolving and playing ----------------------------------------------------------------------------------------

void VDWelcomePageVideoViewController::playVideoAction() {
    loadAndPlayVideo();
}

void VDWelcomePageVideoViewController::loadAndPlayVideo() {
    // One resolution at a time: the flag is set before the request starts and cleared in its
    // completion, so taps in between are ignored.
    if (fetchingVideoURL_) {
        return;
    }
    fetchingVideoURL_ = true;
    playVideoButton_->setHidden(true);
    activityIndicatorView_->startAnimating();
    std::weak_ptr<VDWelcomePageVideoViewController> weak =
        std::static_pointer_cast<VDWelcomePageVideoViewController>(sharedController());
    // The completion may come after the page is gone, hence the weak reference and the early
    // return.
    resolveVideoURLForURL(VDTutorialVideoResolver::tutorialVideoURL(),
                          [weak](std::optional<fnd::URL> url, std::optional<fnd::Error> error, bool cancelled) {
                              auto self = weak.lock();
                              if (!self) {
                                  return;
                              }
                              // The controls are restored before the outcome is looked at, so
                              // success, failure and cancellation all end with the spinner stopped
                              // and a new tap possible. Cancellation then returns without an
                              // alert, since the user has left the page.
                              self->fetchingVideoURL_ = false;
                              self->playVideoButton_->setHidden(false);
                              self->activityIndicatorView_->stopAnimating();
                              if (cancelled) {
                                  return;
                              }
                              if (error) {
                                  self->presentNetworkErrorWithError(*error);
                              } else if (url) {
                                  self->showMoviePlayerWithVideoURL(*url);
                              }
                          });
}

std::string VDWelcomePageVideoViewController::resolveVideoURLForURL(const fnd::URL& url,
                                                                    VDTutorialVideoResolver::Completion completion) {
    return resolver()->resolveVideoURLForURL(url, std::move(completion));
}

void VDWelcomePageVideoViewController::cancelAllVideoURLResolutionTransactions() {
    if (resolver_) {
        resolver_->cancelAllVideoURLResolutionTransactions();
    }
}

// Builds a new player for each call and hands it to the inline or the full-screen controller. The
// observer is attached before play(), so a failure early in loading is not missed.
void VDWelcomePageVideoViewController::showMoviePlayerWithVideoURL(const fnd::URL& url) {
    videoURL_ = url;
    auto player = media::Player::playerWithPlayerItem(media::PlayerItem::playerItemWithURL(url));
    observePlayer(player);
    if (usesInlineVideoPlayer()) {
        // An inline controller whose view is still in a superview is reused and just receives the
        // new player, as happens on a retry after a failure. Otherwise a new controller is made
        // and its view is put in the box.
        if (!playerViewController_ || !playerViewController_->isViewLoaded() ||
            !playerViewController_->view()->superview()) {
            playerViewController_ = ui::ViewController::make<media::PlayerViewController>();
            playerViewController_->setAllowsPictureInPicturePlayback(false);
            playerViewController_->view()->setFrame(videoPlayerContainerView_->bounds());
            playerViewController_->view()->setAutoresizingMask(ui::kAutoresizingFlexibleWidth |
                                                               ui::kAutoresizingFlexibleHeight);
            videoPlayerContainerView_->addSubview(playerViewController_->view());
        }
        playerViewController_->setPlayer(player);
        moviePlayerVisible_ = true;
        // The player has its own play and pause; the page's button returns if the video fails.
        playVideoButton_->setHidden(true);
        player->play();
        return;
    }
    auto fullscreen = ui::ViewController::make<VDFullscreenPlayerViewController>();
    fullscreen->setPlayer(player);
    // Only a weak reference is kept: the presentation owns the controller, and its disappearance
    // needs no clearing here.
    fullscreenPlayer_ = fullscreen;
    std::weak_ptr<VDWelcomePageVideoViewController> weak =
        std::static_pointer_cast<VDWelcomePageVideoViewController>(sharedController());
    std::weak_ptr<media::Player> weakPlayer = player;
    // Playback starts, and the sheet becomes transparent, once the presentation has finished. The
    // two captures are checked separately, so the player still starts if the page has gone. The
    // transparency is undone by fullscreenPlayerDidDismissedCallblack, which depends on the flag
    // set below.
    presentViewController(fullscreen, true, [weak, weakPlayer] {
        auto self = weak.lock();
        if (auto player = weakPlayer.lock()) {
            player->play();
        }
        if (VDWelcomeViewController* sheet = self ? vd_welcomeViewController(*self) : nullptr) {
            sheet->view()->setAlpha(0);
        }
    });
    moviePlayerVisible_ = true;
    hasPresentedFullScreenPlayer_ = true;
}

// Makes `player` the one whose failures are reported. The shown flag is reset so that each new
// player can raise its own alert, and the new token takes the place of the previous one.
void VDWelcomePageVideoViewController::observePlayer(const media::PlayerRef& player) {
    playerFailureShown_ = false;
    observedPlayer_ = player;
    std::weak_ptr<VDWelcomePageVideoViewController> weak =
        std::static_pointer_cast<VDWelcomePageVideoViewController>(sharedController());
    // A strong capture here could form a cycle through the player, its observer, this page and the
    // inline player controller.
    playerObserver_ = player->addObserver([weak] {
        if (auto self = weak.lock()) {
            self->playerDidChange();
        }
    });
}

void VDWelcomePageVideoViewController::playerDidChange() {
    auto player = observedPlayer_.lock();
    // Changes other than a failure are ignored. Further notifications from a player that has
    // already failed are dropped too, so one failure gives one alert. The status is read from
    // observedPlayer_, the latest player.
    if (!player || player->status() != media::PlayerStatus::Failed || playerFailureShown_) {
        return;
    }
    playerFailureShown_ = true;
    // The last good frame stays in the player; the page's play button comes back over it to try again.
    playVideoButton_->setHidden(false);
    contentView()->bringSubviewToFront(playVideoButton_.get());
    // A failed player without an error of its own is reported with a generic one, code 0 in the
    // tutorial's domain.
    presentNetworkErrorWithError(player->error().value_or(fnd::Error(kVDTutorialVideoErrorDomain, 0)));
}

// Chooses the presenter by what is on screen. A full-screen controller may still be alive after
// its dismissal, so it must also have a presenting controller before the alert is put on it.
void VDWelcomePageVideoViewController::presentNetworkErrorWithError(const fnd::Error& error) {
    auto alert = ui::AlertController::alertControllerWithTitle(
        ex_translate("welcome_video_load_error"), error.localizedDescription(), ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::actionWithTitle(ex_translate("OK"), ui::AlertActionStyle::Default, nullptr));
    // Over the full-screen player when it is up, else over the sheet.
    if (auto fullscreen = fullscreenPlayer_.lock(); fullscreen && fullscreen->presentingViewController()) {
        fullscreen->presentViewController(alert, true);
        return;
    }
    presentViewController(alert, true);
}

// Tears down what the inline branch of showMoviePlayerWithVideoURL set up, and may be called when
// nothing is playing. The player is paused first, so sound does not go on if another owner still
// holds it. Without the controller, the next play builds a new one.
void VDWelcomePageVideoViewController::stopEmbeddedPlayer() {
    if (!usesInlineVideoPlayer() || !playerViewController_) {
        return;
    }
    if (const auto& player = playerViewController_->player()) {
        player->pause();
    }
    if (playerViewController_->isViewLoaded()) {
        playerViewController_->view()->removeFromSuperview();
    }
    playerViewController_.reset();
    playerObserver_.reset();
    moviePlayerVisible_ = false;
    // The inline branch hid this button when playback began, so it must return with the player
    // gone.
    playVideoButton_->setHidden(false);
}

// Keeps the controller and its view in place, unlike stopEmbeddedPlayer, so the box does not go
// empty while the sheet is closing.
void VDWelcomePageVideoViewController::pauseEmbeddedPlayer() {
    if (!usesInlineVideoPlayer() || !playerViewController_ || !playerViewController_->player()) {
        return;
    }
    const auto& player = playerViewController_->player();
    player->seekToTime(0);
    player->pause();
}

// Called on each appearance of the page; the flag limits its work to the first one after a
// full-screen presentation. It is cleared before the sheet is looked up, so it does not stay set
// when there is no sheet.
void VDWelcomePageVideoViewController::fullscreenPlayerDidDismissedCallblack() {
    if (!hasPresentedFullScreenPlayer_) {
        return;
    }
    hasPresentedFullScreenPlayer_ = false;
    moviePlayerVisible_ = false;
    VDWelcomeViewController* sheet = vd_welcomeViewController(*this);
    if (!sheet) {
        return;
    }
    // The animation block holds the view itself, not the sheet pointer, which might not outlive
    // the call.
    ui::ViewRef sheetView = sheet->view();
    ui::View::animateWithDuration(
        0.2, 0, 0, [sheetView] { sheetView->setAlpha(1); }, nullptr);
}

// ---- Appearance -----------------------------------------------------------------------------------------------

void VDWelcomePageVideoViewController::viewDidAppear(bool animated) {
    VDWelcomePageViewController::viewDidAppear(animated);
    fullscreenPlayerDidDismissedCallblack();
}

void VDWelcomePageVideoViewController::viewWillDisappear(bool animated) {
    VDWelcomePageViewController::viewWillDisappear(animated);
    // Cancelled resolutions come back to the completion in loadAndPlayVideo as cancelled, so no
    // player or alert appears over another page.
    cancelAllVideoURLResolutionTransactions();
}

void VDWelcomePageVideoViewController::viewDidDisappear(bool animated) {
    VDWelcomePageViewController::viewDidDisappear(animated);
    // A mere page change drops the inline player. After closeAction the flag is set and the paused
    // player is left alone, to go away together with the page.
    if (!dismissedForUserActionReason_) {
        stopEmbeddedPlayer();
    }
}

void VDWelcomePageVideoViewController::closeAction() {
    // Must be set before the base class dismisses the sheet, because viewDidDisappear reads it.
    dismissedForUserActionReason_ = true;
    pauseEmbeddedPlayer();
    VDWelcomePageViewController::closeAction();
}
