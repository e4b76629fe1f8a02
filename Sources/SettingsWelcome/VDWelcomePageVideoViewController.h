// VDWelcomePageVideoViewController: the welcome sheet's last page. It offers the tutorial video and a get-started
// button that marks the welcome as seen and closes the sheet. A tap on the play button resolves the tutorial's
// address (VDTutorialVideoResolver: one HEAD request, or the bundled file as it is) and plays what it ends at: inline
// in a 16:9 box on a tablet, in a full-screen player on a phone, while the sheet fades out behind it. A failure to
// resolve, or a video that cannot be read or breaks off while playing, shows the alert "welcome_video_load_error"
// with the cause; the last good frame stays and the play button comes back. A resolution still running when the page
// goes off screen is forgotten: it shows nothing. Owned by the sheet. Main queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/ObservationToken.h"
#include "Foundation/URL.h"
#include "MediaUI/PlayerViewController.h"
#include "MorvUI/MVSmallButton.h"
#include "UI/ActivityIndicatorView.h"
#include "VDAspectView.h"
#include "VDTutorialVideoResolver.h"
#include "VDWelcomePageViewController.h"

class VDFullscreenPlayerViewController;

class VDWelcomePageVideoViewController : public VDWelcomePageViewController {
public:
    static constexpr double kVideoRatio = 16.0 / 9.0;

    ui::Label* detailTextLabel() const { return detailTextLabel_.lock().get(); }
    // The spacing above the page's content: 40 points except on a tablet.
    double topSpacing() const { return topSpacing_; }
    const std::shared_ptr<MVFlatButton>& closeButton() const { return closeButton_; }
    const std::shared_ptr<VDAspectView>& videoPlayerContainerView() const { return videoPlayerContainerView_; }
    const std::shared_ptr<ui::Button>& playVideoButton() const { return playVideoButton_; }
    const std::shared_ptr<ui::ActivityIndicatorView>& activityIndicatorView() const { return activityIndicatorView_; }
    // The inline player: none until the first play and after it is stopped.
    const std::shared_ptr<media::PlayerViewController>& playerViewController() const { return playerViewController_; }
    // The full-screen player while it is presented.
    VDFullscreenPlayerViewController* fullscreenPlayerViewController() const;
    bool fetchingVideoURL() const { return fetchingVideoURL_; }
    bool dismissedForUserActionReason() const { return dismissedForUserActionReason_; }
    bool hasPresentedFullScreenPlayer() const { return hasPresentedFullScreenPlayer_; }
    std::vector<std::string> pendingVideoURLResolutionTransactions() const;
    // The resolver of the tutorial's address (made on first use); tests set its bounds.
    const std::shared_ptr<VDTutorialVideoResolver>& resolver();

    // The play button: resolves the tutorial's address and plays it; a second tap while resolving does nothing.
    void playVideoAction();
    void loadAndPlayVideo();
    // Starts a resolution and returns its identifier.
    std::string resolveVideoURLForURL(const fnd::URL& url, VDTutorialVideoResolver::Completion completion);
    void cancelAllVideoURLResolutionTransactions();
    void showMoviePlayerWithVideoURL(const fnd::URL& url);
    void presentNetworkErrorWithError(const fnd::Error& error);
    // True exactly on a tablet.
    static bool usesInlineVideoPlayer();
    // Inline only: pauses, removes and drops the player.
    void stopEmbeddedPlayer();
    // Inline only: rewinds the player to its start and pauses it.
    void pauseEmbeddedPlayer();
    // Fades the sheet back in when the page shows again after the full-screen player.
    void fullscreenPlayerDidDismissedCallblack();

    // Get started: rewinds and pauses the inline player, marks the welcome as seen and closes the sheet.
    void closeAction() override;

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

private:
    // Watches the player for a failure while it plays.
    void observePlayer(const media::PlayerRef& player);
    void playerDidChange();

    std::weak_ptr<ui::Label> detailTextLabel_;
    double topSpacing_ = 24;
    std::shared_ptr<MVFlatButton> closeButton_;
    std::shared_ptr<VDAspectView> videoPlayerContainerView_;
    std::shared_ptr<ui::Button> playVideoButton_;
    std::shared_ptr<ui::ActivityIndicatorView> activityIndicatorView_;
    std::shared_ptr<media::PlayerViewController> playerViewController_;
    std::weak_ptr<VDFullscreenPlayerViewController> fullscreenPlayer_;
    std::shared_ptr<VDTutorialVideoResolver> resolver_;
    std::unique_ptr<fnd::ObservationToken> playerObserver_;
    std::weak_ptr<media::Player> observedPlayer_;
    bool playerFailureShown_ = false;
    bool moviePlayerVisible_ = false;
    std::optional<fnd::URL> videoURL_;
    bool fetchingVideoURL_ = false;
    bool dismissedForUserActionReason_ = false;
    bool hasPresentedFullScreenPlayer_ = false;
};
