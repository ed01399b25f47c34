// The sound road with SDL's real audio device: the "disk" driver writes what the callback
// plays into a file; a driver that does not exist makes the open fail.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "receiver/base/audio_state.h"
#include "receiver/intake/sound_device.h"
#include "tests/support/scoped_env.h"

namespace {

std::vector<uint8_t> float_frames(int frames, double amplitude, double hz, int start = 0) {
    std::vector<uint8_t> b(size_t(frames) * 8);
    for (int i = 0; i < frames; ++i) {
        const float v =
            float(amplitude * std::sin(2 * M_PI * hz * double(start + i) / 48000.0 + M_PI / 4));
        std::memcpy(b.data() + size_t(i) * 8, &v, 4);
        std::memcpy(b.data() + size_t(i) * 8 + 4, &v, 4);
    }
    return b;
}

std::vector<uint8_t> pcm_frames(int frames, int16_t value) {
    std::vector<uint8_t> b(size_t(frames) * 4);
    for (int i = 0; i < frames * 2; ++i) {
        b[size_t(i) * 2] = uint8_t(uint16_t(value) & 0xff);
        b[size_t(i) * 2 + 1] = uint8_t(uint16_t(value) >> 8);
    }
    return b;
}

// A sound record with its statistics, built fresh for each test (the ring is large).
struct Sound {
    Sound() {
        mw_audio_stats_init(&stats);
        sound = std::make_unique<mw_sound>();
        mw_sound_init(sound.get(), &stats);
    }
    ~Sound() {
        mw_audio_close_idle(sound.get());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    mw_audio_stats stats{};
    std::unique_ptr<mw_sound> sound;
};

// Plays callbacks by hand (no device): what the priming, the steering and the mute do.
TEST(SoundCallback, PrimesWithSilenceThenPlaysAndMuteStillDrains) {
    Sound s;
    mw_sound &snd = *s.sound;
    const auto pcm = pcm_frames(480, 1000);
    std::vector<uint8_t> out(4096);
    // Ring filled by hand (as the intake does under the lock).
    int silent_frames = 0;
    bool played = false;
    for (int i = 0; i < 20 && !played; ++i) {
        mw_audio_ring_write(&snd.ring, pcm.data(), int(pcm.size()), 28800);
        mw_audio_callback(&snd, out.data(), 4096);
        if (std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }))
            silent_frames += 1024;
        else
            played = true;
    }
    EXPECT_TRUE(played);
    // 480 frames a callback: the seventh finds 3360 >= 1920 + 1024 frames and plays.
    EXPECT_EQ(silent_frames, 6 * 1024);
    EXPECT_EQ(snd.steer.waits * 1024, silent_frames);
    // Muted: the ring drains as fast and the output is silence.
    snd.app_mute = 1;
    mw_audio_ring_write(&snd.ring, pcm.data(), int(pcm.size()), 28800);
    mw_audio_ring_write(&snd.ring, pcm.data(), int(pcm.size()), 28800);
    const int before = snd.ring.fill;
    mw_audio_callback(&snd, out.data(), 4096);
    EXPECT_EQ(before - snd.ring.fill, 4096);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
}

TEST(SoundCallback, LevelsSeeTheSamplesAsSentAndTheDeviceGetsThemSafe) {
    Sound s;
    mw_sound &snd = *s.sound;
    snd.frame_bytes = 8;
    std::vector<float> samples(2 * 3000, 0.25f);
    samples[2 * 2990] = std::nanf("");
    samples[2 * 2990 + 1] = INFINITY;
    samples[2 * 2991] = 4.0f;
    samples[2 * 2991 + 1] = -4.0f;
    mw_audio_ring_write(&snd.ring, reinterpret_cast<uint8_t *>(samples.data()),
                        int(samples.size() * 4), 57600);
    std::vector<float> out(2048);
    for (int i = 0; i < 3; ++i) mw_audio_callback(&snd, reinterpret_cast<uint8_t *>(out.data()), 8192);
    EXPECT_EQ(s.stats.level.invalid, 2u);
    EXPECT_EQ(s.stats.level.peak, 4.0);
    // The last callback held the odd samples: nothing outside [-1, 1], nothing non-finite.
    for (float v : out) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_LE(std::fabs(v), 1.0f);
    }
    EXPECT_NE(std::find(out.begin(), out.end(), 1.0f), out.end());
    EXPECT_NE(std::find(out.begin(), out.end(), -1.0f), out.end());
}

TEST(SoundIntake, RefusesBadLengthsAndHonoursTheHold) {
    Sound s;
    mw_sound &snd = *s.sound;
    const uint8_t six[6] = {}, twelve[12] = {};
    mw_sound_take_packet(&snd, 0x23, six, 6, 1000);
    mw_sound_take_packet(&snd, 0x26, twelve, 12, 1000);
    mw_sound_take_packet(&snd, 0x23, six, 0, 1000);
    EXPECT_EQ(snd.refused, 3u);
    EXPECT_EQ(snd.device, 0u);
    static bool hold = true;
    snd.held = [](void *) { return hold; };
    const auto pcm = pcm_frames(480, 100);
    mw_sound_take_packet(&snd, 0x23, pcm.data(), pcm.size(), 1000);
    EXPECT_EQ(snd.refused, 3u); // held sound is not counted
    EXPECT_EQ(snd.device, 0u);
}

TEST(SoundDevice, OpenFailureIsRetriedAfterFiveSeconds) {
    mwtest::ScopedEnv driver("SDL_AUDIODRIVER", std::string("no-such-driver"));
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    Sound s;
    mw_sound &snd = *s.sound;
    const auto pcm = pcm_frames(480, 100);
    mwtest::StderrCapture err;
    mw_sound_take_packet(&snd, 0x23, pcm.data(), pcm.size(), 10000);
    mw_sound_take_packet(&snd, 0x23, pcm.data(), pcm.size(), 14999);
    mw_sound_take_packet(&snd, 0x23, pcm.data(), pcm.size(), 15000);
    const std::string log = err.finish();
    size_t lines = 0;
    for (size_t at = 0; (at = log.find("[main] warning: SDL_OpenAudioDevice failed: ", at)) !=
                        std::string::npos;
         ++at)
        ++lines;
    // Said once while the device stays missing.
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_NE(log.find("; retrying in 5s\n"), std::string::npos);
    EXPECT_EQ(snd.device, 0u);
    EXPECT_EQ(snd.next_attempt_ms, 20000);
}

TEST(SoundDevice, AlternatingFormatsKeepTheOpenBackOff) {
    mwtest::ScopedEnv driver("SDL_AUDIODRIVER", std::string("no-such-driver"));
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    Sound s;
    mw_sound &snd = *s.sound;
    const auto pcm = pcm_frames(480, 100);
    const auto flt = float_frames(480, 0.5, 440);
    mwtest::StderrCapture err;
    // 400 packets in 4 s, the format changing with each: one open attempt, not 400.
    for (int i = 0; i < 400; ++i) {
        if (i % 2)
            mw_sound_take_packet(&snd, 0x26, flt.data(), flt.size(), 10000 + i * 10);
        else
            mw_sound_take_packet(&snd, 0x23, pcm.data(), pcm.size(), 10000 + i * 10);
    }
    // The failure is said once, so the next attempt's time tells how many were made: a second
    // attempt within the 4 s would have moved it past 15000.
    EXPECT_EQ(snd.next_attempt_ms, 15000);
    // Past the back-off the next packet, whatever its format, tries again once.
    mw_sound_take_packet(&snd, 0x26, flt.data(), flt.size(), 15000);
    mw_sound_take_packet(&snd, 0x23, pcm.data(), pcm.size(), 15001);
    const std::string log = err.finish();
    size_t lines = 0;
    for (size_t at = 0;
         (at = log.find("[main] warning: SDL_OpenAudioDevice failed: ", at)) != std::string::npos;
         ++at)
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_EQ(snd.device, 0u);
    EXPECT_EQ(snd.next_attempt_ms, 20000);
    EXPECT_EQ(snd.frame_bytes, 4);
}

// No device for a while, then one: one line when it is missing, one when it is back, and the
// "[audio]" line's received count holds every packet that came, played or not.
TEST(SoundDevice, AMissingDeviceIsSaidOnceAndItsReturnOnceAndArrivalsAreCounted) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    auto driver =
        std::make_unique<mwtest::ScopedEnv>("SDL_AUDIODRIVER", std::string("no-such-driver"));
    Sound s;
    s.stats.enabled = 1;
    mw_sound &snd = *s.sound;
    const auto pcm = pcm_frames(480, 100);
    mwtest::StderrCapture err;
    for (int64_t at = 10000; at < 40000; at += 10)
        mw_sound_take_packet(&snd, 0x23, pcm.data(), pcm.size(), at);
    EXPECT_EQ(snd.device, 0u);
    EXPECT_EQ(s.stats.packets_received, 3000u);
    driver.reset(); // before the next takes its place, so it does not undo it
    driver = std::make_unique<mwtest::ScopedEnv>("SDL_AUDIODRIVER", std::string("dummy"));
    for (int64_t at = 40000; at <= 45000; at += 10)
        mw_sound_take_packet(&snd, 0x23, pcm.data(), pcm.size(), at);
    EXPECT_NE(snd.device, 0u);
    EXPECT_EQ(s.stats.packets_received, 3501u);
    mw_audio_close_idle(&snd);
    const std::string log = err.finish();
    auto count = [&](const std::string &what) {
        size_t n = 0;
        for (size_t at = 0; (at = log.find(what, at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    EXPECT_EQ(count("SDL_OpenAudioDevice failed"), 1u) << log;
    EXPECT_EQ(count("[main] SDL audio device available again"), 1u) << log;
    EXPECT_EQ(count("[main] SDL audio device opened"), 1u) << log;
}

// With no sound card, ALSA's own lines stay out of the log: only the receiver's one warning.
TEST(SoundDevice, NoSoundCardGivesNoAlsaLines) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    mwtest::ScopedEnv driver("SDL_AUDIODRIVER", std::string("alsa"));
    Sound s;
    mw_sound &snd = *s.sound;
    const auto pcm = pcm_frames(480, 100);
    mwtest::StderrCapture err;
    mw_sound_take_packet(&snd, 0x23, pcm.data(), pcm.size(), 10000);
    mw_sound_take_packet(&snd, 0x23, pcm.data(), pcm.size(), 15000);
    const bool opened = snd.device != 0;
    mw_audio_close_idle(&snd);
    const std::string log = err.finish();
    if (opened) GTEST_SKIP() << "this machine has a sound device ALSA opens";
    EXPECT_EQ(log.find("ALSA lib"), std::string::npos) << log;
    EXPECT_NE(log.find("SDL_OpenAudioDevice failed"), std::string::npos) << log;
}

struct DiskDevice : ::testing::Test {
    DiskDevice() {
        std::string t = (std::filesystem::temp_directory_path() / "mw-sound-XXXXXX").string();
        if (!mkdtemp(t.data())) abort();
        dir = t;
        file = (dir / "out.raw").string();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        driver = std::make_unique<mwtest::ScopedEnv>("SDL_AUDIODRIVER", std::string("disk"));
        path = std::make_unique<mwtest::ScopedEnv>("SDL_DISKAUDIOFILE", file);
    }
    ~DiskDevice() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::vector<uint8_t> written() {
        std::ifstream f(file, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }
    std::filesystem::path dir;
    std::string file;
    std::unique_ptr<mwtest::ScopedEnv> driver, path;
};

TEST_F(DiskDevice, TypeSwitchReopensInFloatWithAnEmptyRing) {
    Sound s;
    mw_sound &snd = *s.sound;
    const auto pcm = pcm_frames(480, 100);
    mwtest::StderrCapture err;
    mw_sound_take_packet(&snd, 0x23, pcm.data(), pcm.size(), 1000);
    ASSERT_NE(snd.device, 0u);
    EXPECT_EQ(s.stats.sound_device, snd.device);
    mw_sound_take_packet(&snd, 0x23, pcm.data(), pcm.size(), 1010);
    const auto flt = float_frames(480, 0.5, 1000);
    mw_sound_take_packet(&snd, 0x26, flt.data(), flt.size(), 1020);
    ASSERT_NE(snd.device, 0u);
    EXPECT_EQ(snd.frame_bytes, 8);
    SDL_LockAudioDevice(snd.device);
    EXPECT_LE(snd.ring.fill, 480 * 8); // only the float packet (the callback may have read)
    SDL_UnlockAudioDevice(snd.device);
    EXPECT_EQ(snd.packets, 3u);
    EXPECT_EQ(mw_sound_take_heard(&snd), 1);
    EXPECT_EQ(mw_sound_take_heard(&snd), 0);
    mw_audio_close_idle(&snd);
    EXPECT_EQ(s.stats.sound_device, 0u);
    const std::string log = err.finish();
    EXPECT_NE(log.find("[main] SDL audio device opened on first audio frame: 48000Hz stereo 16-bit "
                       "PCM (obtained 1024 samples)\n"),
              std::string::npos)
        << log;
    const size_t closed = log.find("[main] SDL audio device closed for idle Receiver\n");
    ASSERT_NE(closed, std::string::npos) << log;
    EXPECT_NE(log.find("[main] SDL audio device opened on first audio frame: 48000Hz stereo 32-bit "
                       "float PCM (obtained 1024 samples)\n",
                       closed),
              std::string::npos)
        << log;
}

// One second of a 1 kHz sine, fed as 10 ms packets at the pace the device plays: the file
// holds the sine at the level it was sent.
TEST_F(DiskDevice, ASineComesOutAtItsLevel) {
    Sound s;
    mw_sound &snd = *s.sound;
    mwtest::StderrCapture err;
    const double amplitude = 0.5;
    const int packets = 100;
    for (int i = 0; i < packets; ++i) {
        for (int spins = 0; spins < 400; ++spins) {
            int fill = 0;
            if (snd.device) SDL_LockAudioDevice(snd.device);
            fill = snd.ring.fill / 8;
            if (snd.device) SDL_UnlockAudioDevice(snd.device);
            if (fill < 1920 + 2048) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const auto p = float_frames(480, amplitude, 1000, i * 480);
        mw_sound_take_packet(&snd, 0x26, p.data(), p.size(), 1000 + i * 10);
    }
    // Let the ring run out, then close (which waits for the callback).
    for (int spins = 0; spins < 500; ++spins) {
        SDL_LockAudioDevice(snd.device);
        const int fill = snd.ring.fill;
        SDL_UnlockAudioDevice(snd.device);
        if (fill == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    mw_audio_close_idle(&snd);
    err.finish();
    const auto bytes = written();
    const size_t frames = bytes.size() / 8;
    ASSERT_GT(frames, 48000u);
    std::vector<float> left(frames);
    for (size_t i = 0; i < frames; ++i) std::memcpy(&left[i], bytes.data() + i * 8, 4);
    size_t first = 0;
    while (first < frames && left[first] == 0.0f) ++first;
    // Priming plays whole callbacks of silence (none when the ring filled before the first).
    EXPECT_EQ(first % 1024, 0u);
    // Levels of 1024-frame windows of the played part: the median is the sent level.
    std::vector<double> levels;
    for (size_t at = first; at + 1024 <= frames; at += 1024) {
        double sum = 0;
        for (size_t i = at; i < at + 1024; ++i) sum += double(left[i]) * left[i];
        if (sum > 0) levels.push_back(10 * std::log10(sum / 1024));
    }
    ASSERT_GT(levels.size(), 30u);
    std::nth_element(levels.begin(), levels.begin() + long(levels.size() / 2), levels.end());
    const double sent = 20 * std::log10(amplitude / std::sqrt(2.0));
    EXPECT_NEAR(levels[levels.size() / 2], sent, 0.1);
}

} // namespace
