// The media packets' roads from the dispatcher into the receiver's decoders, presenters and
// sound: video parameters and frames into the video decoder and its zero-copy presenter on the
// picture window, tile packets into the tile presenter (when one exists), the motion road,
// sound into the SDL sound device, and the Mac's cursor state into the window and the video
// presenter. It also keeps the bookkeeping every media packet does, the first picture of a
// session, the cursor ages and the latency samples of decoded video.
//
// One record for the life of the program, reached from the receiver state (mw_receiver.media).
// Main thread, except the decoder callbacks and the latency worker (atomics and the locks
// named below).
#pragma once

#include "receiver/intake/motion_road.h"
#include "receiver/intake/sound_device.h"
#include "receiver/program/picture_arrival.h"
#include "receiver/session/receiver.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

struct SDL_Window;
struct mw_dec;
struct mw_vtd;
struct mw_vtp;
struct mw_vframe;
struct mw_picture_layer;

// What the roads need of the picture window at start-up.
struct mw_media_window {
    SDL_Window *window = nullptr; // null: no video presenter (video then cannot show)
    // Gives the window the video presenter's layer and the event that wakes it.
    void (*attach_layer)(void *display, mw_picture_layer *layer, uint32_t wake_event) = nullptr;
    // A layer to present on without any window (tests); not owned.
    mw_picture_layer *layer = nullptr;
};

inline constexpr int MW_LATENCY_QUEUE_MAX = 4; // frames waiting for their stamp to be read
inline constexpr int64_t MW_CURSOR_AGE_MAX_US = 60 * 1000 * 1000;

struct mw_media_roads {
    mw_receiver *r = nullptr;

    // Video: the decoder (null when it could not be made: the stub answers), the presenter.
    mw_vtd *vtd = nullptr;
    mw_dec *dec = nullptr;
    mw_vtp *vtp = nullptr;
    void *display = nullptr; // the window the presenter's layer is attached to
    void (*attach_layer)(void *display, mw_picture_layer *layer, uint32_t wake_event) = nullptr;
    std::atomic<uint64_t> decoded{0}; // pictures the decoder delivered
    std::atomic<uint64_t> shown{0};   // pictures handed to the presenter
    // The frame-identity hand-over: while an identity is awaited (not 0), pictures decoded after
    // the count noted when the wait began show only as that identity's.
    std::atomic<uint64_t> awaited_identity{0};
    std::atomic<uint64_t> decoded_at_await{0};
    uint64_t counted = 0;             // decoded pictures the loop has seen (main thread)

    // Sound, on the heap (its ring is large).
    std::unique_ptr<mw_sound> sound;
    std::unique_ptr<struct mw_audio_stats> audio_stats;

    // Motion video (tile sessions with a presenter).
    mw_motion_road motion{};
    bool motion_ready = false;
    int64_t motion_handover_us[2] = {0, 0}; // the last picture's hand-over to the frame store

    // Bookkeeping of the session.
    uint64_t media_packets = 0;
    std::atomic<uint64_t> last_media_ms{0};
    bool video_seen = false;
    uint64_t first_tile_ms = 0;
    uint64_t tile_packets = 0;
    uint64_t held_packets = 0, last_held_ms = 0;
    bool cursor_large = false;
    int presenter_visible = -1; // the cursor visibility last given to the presenter, -1 none
    bool cursor_with_video = false; // video shows in a tile session: the window draws the cursor
    // The Mac's last cursor state (x, y, width, height), shown again when tiles take it back.
    int cursor_last[4] = {0, 0, 1, 1};
    int cursor_last_visible = -1; // -1 none yet

    // Latency probe: every fourth decoded picture is read for its stamp off the decoder thread.
    bool latency_probe = false;
    std::atomic<uint64_t> latency_counter{0};
    std::mutex latency_lock; // the queue, the worker's state and the counts below
    std::condition_variable latency_cv;
    mw_vframe *latency_queue[MW_LATENCY_QUEUE_MAX] = {};
    int64_t latency_decode_ms[MW_LATENCY_QUEUE_MAX] = {};
    int latency_count = 0;
    bool latency_stop = false;
    std::thread latency_worker;
    uint64_t latency_missed = 0;    // frames the full queue could not take
    uint64_t latency_no_stamp = 0;  // frames read without a stamp
    mw_latency_acc latency_read{};  // time each read took (us)
    // Wall-clock source for the latency samples (tests); null: the real one.
    int64_t (*wall_ms)(void) = nullptr;

    // Raw pictures shown by the window, their jitter ring and hitches.
    mw_picture_arrival arrival{};
};

// Step 43 of start-up: the video decoder with its frame callback, the video presenter attached
// to the window, the latency worker when the probe is on ("MW_RECEIVER_LATENCY_PROBE" is "1"),
// the sound record and the motion road. Installs the roads' hooks and media members into r.
// Logs what runs. Answers false only when nothing at all could be made (out of memory).
bool mw_media_roads_start(mw_media_roads *m, mw_receiver *r, void *display,
                          const mw_media_window *window);
// The media members of the core's neighbour table that act on the roads: the video decoder's
// reset, the presenter's visibility, the motion reset, the sound's idle close, the video
// statistics.
void mw_media_roads_fill_ops(mw_media_ops *ops);
// Stops and frees everything start made: the latency worker is joined, the decoders drained and
// freed, the sound device closed. The record may be started again.
void mw_media_roads_stop(mw_media_roads *m);

// Start-up step 44's motion video, once the tile presenter exists: the motion decoder (its
// planes lent to the presenter's GPU device) when the hardware decodes HEVC, or the software
// decoder when "MW_MOTION_VIDEO" is "1"; never when it is "0". Logs "[main] motion video ...".
bool mw_media_roads_motion_start(mw_media_roads *m, mw_receiver *r);
// The motion decoder goes before the presenter whose frame store it feeds; the road stays,
// without a decoder (motion frames then ask for a whole picture).
void mw_media_roads_motion_stop(mw_media_roads *m);

// The video presenter's picture layer (the window draws it), null without a presenter.
mw_picture_layer *mw_media_roads_layer(mw_media_roads *m);

// The dispatcher's media hook (installed by start).
void mw_media_packet(mw_receiver *r, uint8_t type, const uint8_t *payload, size_t len);
// At a session's first picture (and the hand-over's release): the presenter re-reads its window,
// an arrival a settings teardown switched off is applied again, the way in hands over, and the
// display hears that the presenter's hardware cursor took over.
void mw_first_picture_steps(mw_receiver *r);
// Motion sync: on when "MW_MOTION_SYNC" begins with "1", else while the support folder holds
// the "motion-sync" marker. Read at start and again once a second.
bool mw_motion_sync_wanted();
// The roads' motion sync now (-1 without roads), and a new one: the next motion frame follows it
// (a decode already in flight is still collected by the loop).
int mw_media_roads_motion_sync(const mw_receiver *r);
void mw_media_roads_set_motion_sync(mw_receiver *r, bool on);
// A motion frame is being decoded and will be collected on a later pass (never with motion
// sync, which collects at once): the loop's wait stays short so its picture is not held up.
bool mw_media_roads_motion_in_flight(const mw_receiver *r);
// Main loop: the video stream becomes active once the decoder delivered; true when it acted.
bool mw_media_video_step(mw_receiver *r);
// The per-connection reset of the roads' members.
void mw_media_session_reset(mw_receiver *r);

// Video's frame-identity hand-over (the picture's return without a tile session; main thread).
// Await: the pictures in flight are waited for, and only pictures decoded after them reach the
// video presenter, as the identity's. Clear: nothing is awaited, the presenter forgets it (and
// hides its view until the stream shows it again). On first: the callback runs from the main
// loop once the first such picture was shown; -1 when that identity is not awaited.
void mw_media_video_await(mw_receiver *r, uint64_t identity);
void mw_media_video_await_clear(mw_receiver *r);
// The awaited picture came: later pictures show as before (the view stays).
void mw_media_video_await_done(mw_receiver *r);
int mw_media_video_on_first(mw_receiver *r, uint64_t identity, void (*callback)(void *, uint64_t),
                            void *user);
// Whether the roads have a video presenter to do such a hand-over.
bool mw_media_video_can_await(mw_receiver *r);

// The decoders' frame callback (decoder thread): counts, shows, keeps a latency sample.
void mw_media_video_frame_decoded(mw_vframe *picture, int64_t latency_us, void *user);
// Reads one kept picture's stamp into the capture-to-display window (the latency worker runs
// it; tests call it directly). Releases the picture.
void mw_media_latency_sample(mw_media_roads *m, mw_vframe *picture, int64_t decode_wall_ms);
// Offers a picture to the latency queue: false (and counted missed) when it is full.
bool mw_media_latency_offer(mw_media_roads *m, mw_vframe *picture, int64_t decode_wall_ms);
