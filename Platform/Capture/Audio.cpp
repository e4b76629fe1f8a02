#include "Capture/Audio.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "Capture/CaptureLog.h"
#include "Capture/SDLAudioFunctions.h"
#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"

namespace capture {

namespace {

// Every sound is converted to this one format when it is loaded, and the device is opened in it (SDL converts to
// the hardware's own format behind the device), so a sound never waits for a conversion when it is played.
constexpr int kOutputRate = 48000;
constexpr SDL_AudioFormat kOutputFormat = AUDIO_S16SYS;
constexpr int kOutputChannels = 2;
constexpr int kOutputFrameBytes = 2 * kOutputChannels;

struct SoundRecord {
    std::mutex mutex;
    std::vector<SoundEvent> events;
};

SoundRecord& soundRecord() {
    static SoundRecord record;
    return record;
}

void recordSound(std::string name, float volume) {
    // Only the latest sounds are of use to a reader; a long session must not grow the record without end.
    constexpr std::size_t kKept = 1024;
    auto& record = soundRecord();
    std::lock_guard lock(record.mutex);
    if (record.events.size() >= kKept) {
        record.events.erase(record.events.begin());
    }
    record.events.push_back({std::move(name), volume, fnd::Clock::shared().now()});
}

// The process's output device, opened on the first sound. A failure to open is remembered until the device is
// closed on purpose, so a machine without sound tries once, not once per beep.
struct Output {
    std::mutex mutex;
    SDL_AudioDeviceID device = 0;
    bool tried = false;
};

Output& output() {
    static Output o;
    return o;
}

void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// ALSA prints each failed look-up of a sound card to standard error: on a machine without one (a build server) every
// program or test that plays a sound would print a dozen lines. SDL loads the library itself and uses this same copy;
// its printer is replaced by one that says nothing, and the failure still reaches SDL, which is logged once below.
void quietAlsa() {
    using Printer = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetPrinter = int (*)(Printer);
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY);
    if (!alsa) {
        return;
    }
    if (auto set = reinterpret_cast<SetPrinter>(dlsym(alsa, "snd_lib_error_set_handler"))) {
        set(&ignoreAlsaError);
    }
    // Not closed: the printer must stay in place for as long as SDL may call the library.
}

SDL_AudioDeviceID openOutputLocked(Output& o) {
    if (o.device != 0 || o.tried) {
        return o.device;
    }
    o.tried = true;
    if (std::getenv("VINDEL_NO_AUDIO")) {
        return 0;
    }
    if (std::string failure; !loadSDLAudio(&failure)) {
        warn("no audio: " + failure);
        return 0;
    }
    quietAlsa();
    if (sdlAudio().SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        warn(std::string("no audio: ") + sdlAudio().SDL_GetError());
        return 0;
    }
    SDL_AudioSpec desired{};
    desired.freq = kOutputRate;
    desired.format = kOutputFormat;
    desired.channels = kOutputChannels;
    desired.samples = 1024;
    desired.callback = nullptr; // sounds are queued
    SDL_AudioSpec obtained{};
    o.device = sdlAudio().SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, 0);
    if (o.device == 0) {
        warn(std::string("no audio device: ") + sdlAudio().SDL_GetError());
        sdlAudio().SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return 0;
    }
    sdlAudio().SDL_PauseAudioDevice(o.device, 0);
    return o.device;
}

void queueSamples(const std::vector<Uint8>& bytes, float volume) {
    auto& o = output();
    std::lock_guard lock(o.mutex);
    const SDL_AudioDeviceID device = openOutputLocked(o);
    if (device == 0 || bytes.empty()) {
        return;
    }
    std::vector<Uint8> mixed(bytes.size(), 0);
    const int level = std::clamp(static_cast<int>(volume * SDL_MIX_MAXVOLUME + 0.5f), 0, SDL_MIX_MAXVOLUME);
    sdlAudio().SDL_MixAudioFormat(mixed.data(), bytes.data(), kOutputFormat, static_cast<Uint32>(bytes.size()), level);
    if (sdlAudio().SDL_QueueAudio(device, mixed.data(), static_cast<Uint32>(mixed.size())) != 0) {
        warn(std::string("audio not queued: ") + sdlAudio().SDL_GetError());
    }
}

} // namespace

std::vector<SoundEvent> recordedSounds() {
    auto& record = soundRecord();
    std::lock_guard lock(record.mutex);
    return record.events;
}

void clearRecordedSounds() {
    auto& record = soundRecord();
    std::lock_guard lock(record.mutex);
    record.events.clear();
}

bool isAudioOutputAvailable() {
    auto& o = output();
    std::lock_guard lock(o.mutex);
    return o.device != 0;
}

void closeAudioOutput() {
    auto& o = output();
    std::lock_guard lock(o.mutex);
    if (o.device != 0) {
        // Let the device take what is queued (a beep lasts a fraction of a second; never wait long), then one
        // more buffer's time so that the last block pulled is written out before the device goes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (sdlAudio().SDL_GetQueuedAudioSize(o.device) > 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sdlAudio().SDL_CloseAudioDevice(o.device);
        sdlAudio().SDL_QuitSubSystem(SDL_INIT_AUDIO);
        o.device = 0;
    }
    o.tried = false;
}

// ---- AudioPlayer -------------------------------------------------------------------------------------------------

struct AudioPlayer::Samples {
    std::vector<Uint8> bytes; // in the output format
};

std::shared_ptr<AudioPlayer> AudioPlayer::make(const std::filesystem::path& file, fnd::Error* error) {
    auto fail = [&](const std::string& why) -> std::shared_ptr<AudioPlayer> {
        if (error) {
            *error = fnd::Error("AudioPlayer", 1, {{fnd::kLocalizedDescriptionKey, file.string() + ": " + why}});
        }
        return nullptr;
    };
    if (std::string failure; !loadSDLAudio(&failure)) {
        return fail(failure);
    }
    SDL_AudioSpec spec{};
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    if (!sdlAudio().SDL_LoadWAV_RW(sdlAudio().SDL_RWFromFile(file.c_str(), "rb"), 1, &spec, &buffer, &length)) {
        return fail(sdlAudio().SDL_GetError());
    }
    SDL_AudioCVT cvt;
    if (sdlAudio().SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, kOutputFormat, kOutputChannels,
                                     kOutputRate) < 0) {
        sdlAudio().SDL_FreeWAV(buffer);
        return fail(sdlAudio().SDL_GetError());
    }
    auto samples = std::make_unique<Samples>();
    samples->bytes.assign(static_cast<std::size_t>(length) * static_cast<std::size_t>(std::max(cvt.len_mult, 1)), 0);
    std::copy(buffer, buffer + length, samples->bytes.begin());
    sdlAudio().SDL_FreeWAV(buffer);
    if (cvt.needed) {
        cvt.buf = samples->bytes.data();
        cvt.len = static_cast<int>(length);
        if (sdlAudio().SDL_ConvertAudio(&cvt) != 0) {
            return fail(sdlAudio().SDL_GetError());
        }
        samples->bytes.resize(static_cast<std::size_t>(cvt.len_cvt));
    } else {
        samples->bytes.resize(length);
    }
    // Whole frames only: a torn last frame would swap the channels of everything queued after it.
    samples->bytes.resize(samples->bytes.size() / kOutputFrameBytes * kOutputFrameBytes);

    std::shared_ptr<AudioPlayer> player(new AudioPlayer());
    player->url_ = file;
    player->duration_ = static_cast<double>(samples->bytes.size()) / (kOutputFrameBytes * kOutputRate);
    player->samples_ = std::move(samples);
    return player;
}

AudioPlayer::~AudioPlayer() = default;

void AudioPlayer::setVolume(float volume) {
    volume_ = std::clamp(volume, 0.0f, 1.0f);
}

bool AudioPlayer::prepareToPlay() {
    auto& o = output();
    std::lock_guard lock(o.mutex);
    return openOutputLocked(o) != 0;
}

bool AudioPlayer::play() {
    ++playCount_;
    recordSound(url_.filename().string(), volume_);
    queueSamples(samples_->bytes, volume_);
    return true;
}

// ---- AudioSession ------------------------------------------------------------------------------------------------

AudioSession& AudioSession::shared() {
    static AudioSession session;
    return session;
}

bool AudioSession::setCategory(const std::string& category, fnd::Error* error) {
    for (const char* known :
         {kAudioSessionCategoryAmbient, kAudioSessionCategorySoloAmbient, kAudioSessionCategoryPlayback}) {
        if (category == known) {
            category_ = category;
            return true;
        }
    }
    if (error) {
        *error = fnd::Error("AudioSession", 1, {{fnd::kLocalizedDescriptionKey, "unknown category " + category}});
    }
    return false;
}

void AudioSession::resetForTesting() {
    category_ = kAudioSessionCategorySoloAmbient;
    outputVolume_.set(0.5f);
}

// ---- System sounds -----------------------------------------------------------------------------------------------

void playSystemSound(SystemSoundID sound) {
    static std::mutex mutex;
    static std::map<SystemSoundID, std::shared_ptr<AudioPlayer>> players;
    std::shared_ptr<AudioPlayer> player;
    {
        std::lock_guard lock(mutex);
        auto it = players.find(sound);
        if (it == players.end()) {
            // A missing sound file is remembered as such: the sound is still recorded, only not heard.
            if (auto bundle = fnd::Bundle::named("SystemSounds")) {
                player = AudioPlayer::make(bundle->path() / (std::to_string(sound) + ".wav"));
            }
            it = players.emplace(sound, player).first;
        }
        player = it->second;
    }
    recordSound("system-" + std::to_string(sound), 1);
    if (player) {
        queueSamples(player->samples_->bytes, 1);
    }
}

// ---- MusicPlayerController ---------------------------------------------------------------------------------------

MusicPlayerController& MusicPlayerController::applicationMusicPlayer() {
    static MusicPlayerController player;
    return player;
}

float MusicPlayerController::volume() const {
    return AudioSession::shared().outputVolume().get();
}

void MusicPlayerController::setVolume(float volume) {
    AudioSession::shared().outputVolume().set(std::clamp(volume, 0.0f, 1.0f));
}

} // namespace capture
