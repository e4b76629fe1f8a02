// Sound output for the camera: short sound files played by players, the shared audio session with its category and
// output volume, the device's system sounds, and the application music player's volume. Sounds are heard through
// SDL2 audio when an output device opens (one device for the process, opened on the first sound); whether or not
// one does, every sound played is recorded with its name, volume and the shared clock's time, so tests and the
// program's log know what was played. The record and the device are any thread; players and the session are used
// from the main queue.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/Observable.h"
#include "UI/View.h"

namespace capture {

using SystemSoundID = std::uint32_t;

// One sound played.
struct SoundEvent {
    std::string name; // a player's file name without its folder ("beep_low.wav"), or "system-<id>"
    float volume = 1;
    double time = 0; // fnd::Clock::shared().now() when it started
};

// The sounds played since the last clear (the latest 1024), oldest first.
std::vector<SoundEvent> recordedSounds();
void clearRecordedSounds();

// Whether the output device is open (after the first sound; false when none could be opened).
bool isAudioOutputAvailable();
// Closes the output device after what is queued has been handed to it (the program at exit; a test reading what
// SDL's disk driver wrote); the next sound opens it again.
void closeAudioOutput();

// AudioPlayer: one sound file (WAV) loaded into memory, played at its own volume. Playing again restarts nothing:
// each play is heard in full, after what the device still has queued.
class AudioPlayer {
public:
    // Loads the file; nullptr and an error (domain "AudioPlayer", code 1) when it cannot be read as WAV.
    static std::shared_ptr<AudioPlayer> make(const std::filesystem::path& file, fnd::Error* error = nullptr);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    const std::filesystem::path& url() const { return url_; }
    // Seconds of sound in the file.
    double duration() const { return duration_; }
    // 0 to 1 (values outside are limited to it); 1 at first.
    float volume() const { return volume_; }
    void setVolume(float volume);
    // Opens the output device and converts the samples to its format, so that play() starts at once; true when a
    // device is open.
    bool prepareToPlay();
    // Records the sound and queues it on the device when one is open; true (a player that loaded always plays).
    bool play();
    int playCount() const { return playCount_; }

private:
    friend void playSystemSound(SystemSoundID sound);
    AudioPlayer() = default;
    struct Samples;
    std::filesystem::path url_;
    double duration_ = 0;
    float volume_ = 1;
    int playCount_ = 0;
    std::unique_ptr<Samples> samples_;
};

inline constexpr const char* kAudioSessionCategoryAmbient = "AVAudioSessionCategoryAmbient";
inline constexpr const char* kAudioSessionCategorySoloAmbient = "AVAudioSessionCategorySoloAmbient";
inline constexpr const char* kAudioSessionCategoryPlayback = "AVAudioSessionCategoryPlayback";

// AudioSession: the process's audio session. The category says how the program's sounds mix with others (kept, as
// there is nothing else to mix with here); the output volume stands for the device's volume, 0 to 1, observable;
// the volume keys and the music player change it.
class AudioSession {
public:
    static AudioSession& shared();

    const std::string& category() const { return category_; }
    // False and an error (domain "AudioSession", code 1) for a name that is not one of the categories above.
    [[nodiscard]] bool setCategory(const std::string& category, fnd::Error* error = nullptr);

    // 0.5 at start. Setting it (limited to 0...1) tells its observers.
    fnd::Observable<float>& outputVolume() { return outputVolume_; }

    // Puts the category and the volume back as at start (tests); observers stay.
    void resetForTesting();

private:
    AudioSession() : outputVolume_(0.5f) {}
    std::string category_ = kAudioSessionCategorySoloAmbient;
    fnd::Observable<float> outputVolume_;
};

// System sounds: a sound of the device named by number. Those the camera uses:
inline constexpr SystemSoundID kSystemSoundCameraShutter = 1108;
inline constexpr SystemSoundID kSystemSoundVibrate = 4095;
// Plays a system sound ("<id>.wav" of the resource bundle "SystemSounds", when present) and records it as
// "system-<id>". Any thread.
void playSystemSound(SystemSoundID sound);

// The application's music player, as far as its volume goes: the device's output volume.
class MusicPlayerController {
public:
    static MusicPlayerController& applicationMusicPlayer();
    float volume() const;
    // Sets the audio session's output volume (limited to 0...1).
    void setVolume(float volume);

private:
    MusicPlayerController() = default;
};

// The system's volume slider. Placing one in a window keeps the device from showing its own volume overlay while
// the volume keys are taken over; here it is a plain view that draws nothing.
// Made with ui::View::make<VolumeView>(frame).
class VolumeView : public ui::View {
public:
    using View::View;
    bool showsRouteButton() const { return showsRouteButton_; }
    void setShowsRouteButton(bool shows) { showsRouteButton_ = shows; }

private:
    bool showsRouteButton_ = true;
};

} // namespace capture
