// The camera screen's sounds and volume keys: the four steady-shot sounds, the shutter click, and the volume keys
// that take pictures while the screen is shown.
#include "BundleAdditions.h"
#include "Capture/Audio.h"
#include "Capture/VolumeButtonHandler.h"
#include "EXDebug.h"
#include "MXCameraPickerViewController.h"
#include "MorvUI/UIViewAdditions.h"

namespace {

// The camera shutter's click among the system sounds.
constexpr capture::SystemSoundID kCameraShutterSound = 1108;

// Returns null for a missing bundle, a missing file or unreadable audio, after logging the sound's
// name. The null goes into the player list as it is, so code that uses a player has to test it
// first.
std::shared_ptr<capture::AudioPlayer> makePlayer(const std::shared_ptr<fnd::Bundle>& bundle, const std::string& name,
                                                 std::optional<float> volume) {
    auto path = bundle ? bundle->pathForResource(name, "wav") : std::nullopt;
    if (!path) {
        EXLogWarning("The camera sound %s is missing", name.c_str());
        return nullptr;
    }
    fnd::Error error;
    auto player = capture::AudioPlayer::make(*path, &error);
    if (!player) {
        EXLogWarning("The camera sound %s cannot be read: %s", name.c_str(), error.description().c_str());
        return nullptr;
    }
    // Without a volume the player keeps its own default level. The three beeps pass 0.3 and
    // steadyAction passes nothing.
    if (volume)
        player->setVolume(*volume);
    return player;
}

} // namespace

void MXCameraPickerViewController::makeSteadySoundPlayers() {
    const auto bundle = ex_bundleNamed(MXCameraResourcesBundleName);
    // The order is the index playSteadySound() takes: 0 is beep_low, 3 is steadyAction. A sound
    // that fails to load leaves a null in its slot, so the others keep their numbers.
    steadySoundPlayers_ = {makePlayer(bundle, "beep_low", 0.3f), makePlayer(bundle, "beep_middle", 0.3f),
                           makePlayer(bundle, "beep_high", 0.3f), makePlayer(bundle, "steadyAction", std::nullopt)};
}

void MXCameraPickerViewController::makeVolumeButtonHandler() {
    // Both blocks hold the controller weakly, because the controller owns the handler and a strong
    // capture could keep the two alive together.
    auto weak = weakSelf();
    volumeButtonHandler_ = capture::VolumeButtonHandler::make(
        [weak] {
            // A key press counts only while this screen is front most, not while something else
            // covers it.
            if (auto self = weak.lock(); self && ex_isFrontMost(*self))
                self->takePictureAction();
        },
        [weak] {
            // Volume down is offered to performCustomVolumeDownAction() first, and a picture is
            // taken only if that returns false.
            if (auto self = weak.lock(); self && ex_isFrontMost(*self) && !self->performCustomVolumeDownAction())
                self->takePictureAction();
        });
}

void MXCameraPickerViewController::prepareAudio() {
    fnd::Error error;
    // A failure here is logged and the players are still prepared.
    if (!capture::AudioSession::shared().setCategory(capture::kAudioSessionCategoryAmbient, &error))
        EXLogError("setCategory error %s", error.description().c_str());
    for (const auto& player : steadySoundPlayers_)
        if (player)
            player->prepareToPlay();
}

void MXCameraPickerViewController::playSteadySound(int index) {
    // An index outside the list or a null slot plays nothing. The range tests come first because
    // the last test reads the element.
    if (index >= 0 && std::size_t(index) < steadySoundPlayers_.size() && steadySoundPlayers_[std::size_t(index)])
        steadySoundPlayers_[std::size_t(index)]->play();
}

void MXCameraPickerViewController::playShutterSound() {
    capture::playSystemSound(kCameraShutterSound);
}

void MXCameraPickerViewController::beginStealingVolumeButtonEvents() {
    if (!volumeButtonHandler_)
        return;
    // Calls nest and only the first starts the handler: begin, begin, end, end counts 1, 2, 1, 0,
    // starting at the first call and stopping at the last.
    if (++stealingVolumeButtonEventsCounter_ == 1)
        volumeButtonHandler_->startHandler(true);
}

void MXCameraPickerViewController::endStealingVolumeButtonEvents() {
    if (!volumeButtonHandler_)
        return;
    // Tested before the decrement, so a count of 1 means this call is the last one out.
    if (stealingVolumeButtonEventsCounter_ == 1)
        volumeButtonHandler_->stopHandler();
    --stealingVolumeButtonEventsCounter_;
}
