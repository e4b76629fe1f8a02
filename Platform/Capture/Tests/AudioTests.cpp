// Sound output: loading and refusing files, the record of what was played, the session and the music player's
// volume, and the samples that reach an output device (SDL's disk driver writes them to a file).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Capture/Audio.h"
#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/UUID.h"

namespace fs = std::filesystem;

namespace {

// A mono 16-bit WAV of a sine tone at `amplitude` (0...1 of full scale).
void writeTone(const fs::path& path, int rate, double seconds, double hz, double amplitude) {
    const auto frames = static_cast<std::uint32_t>(rate * seconds);
    std::vector<std::int16_t> samples(frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        samples[i] = static_cast<std::int16_t>(std::lround(amplitude * 32767 * std::sin(2 * M_PI * hz * i / rate)));
    }
    auto u32 = [](std::ofstream& o, std::uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](std::ofstream& o, std::uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
    std::ofstream o(path, std::ios::binary);
    const std::uint32_t dataBytes = frames * 2;
    o.write("RIFF", 4);
    u32(o, 36 + dataBytes);
    o.write("WAVEfmt ", 8);
    u32(o, 16);
    u16(o, 1); // PCM
    u16(o, 1); // mono
    u32(o, static_cast<std::uint32_t>(rate));
    u32(o, static_cast<std::uint32_t>(rate * 2));
    u16(o, 2);
    u16(o, 16);
    o.write("data", 4);
    u32(o, dataBytes);
    o.write(reinterpret_cast<const char*>(samples.data()), dataBytes);
}

class AudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vindel-audio-" + fnd::UUID().string());
        fs::create_directories(dir);
        previousClock = fnd::Clock::sharedPtr();
        clock = std::make_shared<fnd::ManualClock>();
        fnd::Clock::setShared(clock);
        capture::clearRecordedSounds();
        capture::AudioSession::shared().resetForTesting();
        // No sound card in the tests that do not ask for one.
        setenv("VINDEL_NO_AUDIO", "1", 1);
        capture::closeAudioOutput();
    }
    void TearDown() override {
        capture::closeAudioOutput();
        unsetenv("VINDEL_NO_AUDIO");
        fnd::Clock::setShared(previousClock);
        fs::remove_all(dir);
    }

    fs::path dir;
    std::shared_ptr<fnd::Clock> previousClock;
    std::shared_ptr<fnd::ManualClock> clock;
};

} // namespace

TEST_F(AudioTest, PlayersRecordEachSoundWithItsVolumeAndTime) {
    writeTone(dir / "beep_low.wav", 22050, 0.25, 440, 0.5);
    auto low = capture::AudioPlayer::make(dir / "beep_low.wav");
    ASSERT_TRUE(low);
    EXPECT_NEAR(low->duration(), 0.25, 1e-3) << "resampled to the output rate, same length";
    low->setVolume(0.3f);
    EXPECT_FALSE(low->prepareToPlay()) << "no device in this test";
    EXPECT_TRUE(low->play());
    clock->advance(0.6);
    capture::playSystemSound(capture::kSystemSoundCameraShutter);
    low->setVolume(7);
    low->play();

    const auto sounds = capture::recordedSounds();
    ASSERT_EQ(sounds.size(), 3u);
    EXPECT_EQ(sounds[0].name, "beep_low.wav");
    EXPECT_FLOAT_EQ(sounds[0].volume, 0.3f);
    EXPECT_DOUBLE_EQ(sounds[0].time, 0.0);
    EXPECT_EQ(sounds[1].name, "system-1108");
    EXPECT_DOUBLE_EQ(sounds[1].time, 0.6);
    EXPECT_FLOAT_EQ(sounds[2].volume, 1.0f) << "volume is limited to 1";
    EXPECT_EQ(low->playCount(), 2);
}

TEST_F(AudioTest, TheShippedSoundsLoad) {
    auto system = fnd::Bundle::named("SystemSounds");
    auto camera = fnd::Bundle::main()->path() / "MorvCameraResources.ios.bundle";
    ASSERT_TRUE(system);
    for (const fs::path& file : {system->path() / "1108.wav", system->path() / "4095.wav", camera / "beep_low.wav",
                                 camera / "beep_middle.wav", camera / "beep_high.wav", camera / "steadyAction.wav"}) {
        fnd::Error error;
        auto player = capture::AudioPlayer::make(file, &error);
        ASSERT_TRUE(player) << error.localizedDescription();
        EXPECT_GT(player->duration(), 0.05) << file;
        EXPECT_LT(player->duration(), 0.5) << file << ": a short sound";
    }
}

TEST_F(AudioTest, UnreadableFilesMakeNoPlayerAndSayWhy) {
    std::ofstream(dir / "not-a-sound.wav") << "RIFF but not really";
    for (const fs::path& path : {dir / "missing.wav", dir / "not-a-sound.wav"}) {
        fnd::Error error;
        EXPECT_EQ(capture::AudioPlayer::make(path, &error), nullptr) << path;
        EXPECT_EQ(error.domain, "AudioPlayer");
        EXPECT_NE(error.localizedDescription().find(path.filename().string()), std::string::npos);
    }
    EXPECT_TRUE(capture::recordedSounds().empty());
}

TEST_F(AudioTest, SessionCategoryAndMusicPlayerVolume) {
    auto& session = capture::AudioSession::shared();
    EXPECT_TRUE(session.setCategory(capture::kAudioSessionCategoryAmbient));
    fnd::Error error;
    EXPECT_FALSE(session.setCategory("Loud", &error));
    EXPECT_EQ(error.domain, "AudioSession");
    EXPECT_EQ(session.category(), capture::kAudioSessionCategoryAmbient) << "a refused category changes nothing";

    std::vector<float> seen;
    auto token = session.outputVolume().observe({}, [&](const fnd::Change<float>& c) { seen.push_back(*c.newValue); });
    auto& music = capture::MusicPlayerController::applicationMusicPlayer();
    music.setVolume(0.95f);
    music.setVolume(-1);
    EXPECT_EQ(seen, (std::vector<float>{0.95f, 0.0f}));
    EXPECT_FLOAT_EQ(music.volume(), 0.0f);
}

TEST_F(AudioTest, BeepSamplesReachTheOutputDevice) {
    writeTone(dir / "beep.wav", 48000, 0.1, 1000, 0.5);
    auto beep = capture::AudioPlayer::make(dir / "beep.wav");
    ASSERT_TRUE(beep);
    beep->setVolume(0.5f);

    const fs::path raw = dir / "device.raw";
    unsetenv("VINDEL_NO_AUDIO");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    const bool opened = beep->prepareToPlay();
    if (!opened) {
        unsetenv("SDL_AUDIODRIVER");
        GTEST_SKIP() << "SDL has no disk audio driver here";
    }
    EXPECT_TRUE(capture::isAudioOutputAvailable());
    beep->play();
    capture::closeAudioOutput();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");

    // The device is 16-bit stereo at 48 kHz: the tone is 4800 frames whose peaks are a quarter of full scale.
    std::vector<std::int16_t> pcm(fs::file_size(raw) / 2);
    std::ifstream(raw, std::ios::binary).read(reinterpret_cast<char*>(pcm.data()), std::streamsize(pcm.size() * 2));
    std::size_t first = pcm.size(), last = 0;
    int peak = 0;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        if (pcm[i] != 0) {
            first = std::min(first, i);
            last = i;
            peak = std::max(peak, std::abs(int(pcm[i])));
        }
    }
    ASSERT_LT(first, pcm.size()) << "the beep was not written";
    EXPECT_NEAR(peak, 0.25 * 32767, 0.02 * 32767);
    const double frames = double(last - first + 1) / 2;
    EXPECT_NEAR(frames, 4800, 48) << "one beep, not silence or a repeat";
    EXPECT_EQ(pcm[first], pcm[first + 1]) << "mono is heard on both channels";
}
