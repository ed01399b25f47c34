// The sender's cursor images, cursor states and sound packets on any bytes. The first input
// byte picks the road (its value modulo 3):
//   0: the rest is one cursor image (read, turned to straight alpha and sized for the hardware
//      cursor at a pixel density and cursor scale taken from the first byte);
//   1: the rest is a list of sound packets (type, 16-bit big-endian length, body) fed to the
//      sound road with the clock moving on between them, the device's callback draining the
//      ring after each;
//   2: the rest is a list of cursor-state packets (16-bit big-endian length, body) through the
//      media roads of a receiver record (started once; no window, video presenter on a layer).
//
// Checked besides memory safety: an accepted image keeps its documented bounds and its hardware
// size is at least a pixel with the hot spot inside.
#include "platform/display/picture_layer.h"
#include "receiver/base/audio_state.h"
#include "receiver/base/audio_stats.h"
#include "receiver/base/packet_types.h"
#include "receiver/intake/sound_device.h"
#include "receiver/present/cursor_image.h"
#include "receiver/program/media_roads.h"
#include "receiver/session/receiver.h"

#include <SDL2/SDL.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

void cursor_image(uint8_t pick, const uint8_t *data, size_t size) {
    // An exact copy, so a read past the payload is caught.
    std::vector<uint8_t> payload(data, data + size);
    mw_cursor_image img;
    if (mw_cursor_image_parse(payload.data(), payload.size(), &img) != 0) return;
    require(img.width >= 1 && img.width <= MW_CURSOR_IMAGE_MAX && img.height >= 1 &&
            img.height <= MW_CURSOR_IMAGE_MAX && img.hot_x >= 0 && img.hot_x <= img.width &&
            img.hot_y >= 0 && img.hot_y <= img.height && img.scale >= 1 && img.scale <= 4);
    std::vector<uint8_t> straight(size_t(img.width) * size_t(img.height) * 4);
    mw_cursor_image_straight(&img, straight.data());
    static const double kDensity[] = {1.0, 2.0, 1.5, 0.25};
    static const double kScale[] = {1.0, 4.0, 1.25, 16.0};
    const mw_cursor_hw_size hw =
        mw_cursor_hw_size_of(&img, kDensity[(pick >> 1) & 3], kScale[(pick >> 3) & 3]);
    require(hw.width >= 1 && hw.height >= 1 && hw.hot_x >= 0 && hw.hot_x <= hw.width &&
            hw.hot_y >= 0 && hw.hot_y <= hw.height);
}

void sound(const uint8_t *data, size_t size) {
    mw_audio_stats stats{};
    mw_audio_stats_init(&stats);
    auto s = std::make_unique<mw_sound>();
    mw_sound_init(s.get(), &stats);
    int64_t now = 1000000;
    std::vector<uint8_t> out(4096);
    size_t at = 0;
    while (size - at >= 3) {
        const uint8_t type = data[at] & 1 ? 0x26 : 0x23;
        const size_t gap = data[at] >> 1;
        size_t len = size_t{data[at + 1]} << 8 | data[at + 2];
        at += 3;
        if (len > size - at) len = size - at;
        std::vector<uint8_t> body(data + at, data + at + len);
        mw_sound_take_packet(s.get(), type, body.data(), body.size(), now);
        at += len;
        now += static_cast<int64_t>(gap * gap);
        if (s->device) SDL_LockAudioDevice(s->device);
        mw_audio_callback(s.get(), out.data(), static_cast<int>(out.size()));
        if (s->device) SDL_UnlockAudioDevice(s->device);
        mw_audio_stats_line(&stats, static_cast<uint64_t>(now));
    }
    mw_sound_take_heard(s.get());
    mw_audio_close_idle(s.get());
}

// One receiver record with its media roads for every run: starting them makes decoder threads.
mw_receiver *roads_receiver() {
    static mw_receiver *r = [] {
        auto *rec = new mw_receiver();
        mw_receiver_init(rec, nullptr, nullptr);
        auto *m = new mw_media_roads();
        mw_media_window w;
        w.layer = mw_picture_layer_create(nullptr, nullptr);
        require(mw_media_roads_start(m, rec, nullptr, &w));
        return rec;
    }();
    return r;
}

void cursor_states(const uint8_t *data, size_t size) {
    mw_receiver *r = roads_receiver();
    size_t at = 0;
    while (size - at >= 2) {
        size_t len = size_t{data[at]} << 8 | data[at + 1];
        at += 2;
        if (len > size - at) len = size - at;
        std::vector<uint8_t> body(data + at, data + at + len);
        body.push_back(0); // as the framer delivers it
        r->hooks.media_packet(r, MW_PKT_CURSOR_STATE, body.data(), len);
        at += len;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    switch (data[0] % 3) {
    case 0:
        cursor_image(data[0], data + 1, size - 1);
        break;
    case 1:
        sound(data + 1, size - 1);
        break;
    default:
        cursor_states(data + 1, size - 1);
        break;
    }
    return 0;
}
