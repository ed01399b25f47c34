// The relay session: lends the iMac's camera to the Mac. A begin packet ('B', one mode byte,
// 1 or 2) starts the encoder and then the camera; each camera frame goes to the encoder; each
// encoded chunk becomes one finished packet of type 'D' waiting in a queue of four, which the
// main loop sends. The camera and the encoder are reached only through the two tables below.
//
// Three threads meet here: the main thread (packets, stop, drain), the camera's frame thread
// and the encoder's output thread. The camera and encoder operations are never called with the
// relay's lock held.
#pragma once

#include <cstddef>
#include <cstdint>

#define MW_RELAY_CHUNK_MAX 1048576u
#define MW_RELAY_QUEUE_SLOTS 4

// Called on the camera's thread with each frame (null: the camera stopped).
using mw_camera_frame_fn = void (*)(void *cb_ctx, const void *frame);
// Called on the encoder's output thread with one encoded frame (length 0: it was lost).
using mw_camera_chunk_fn = void (*)(void *cb_ctx, const uint8_t *bytes, size_t len);

struct mw_camera_source_ops {
    void *ctx;
    void *(*open)(void *ctx, mw_camera_frame_fn on_frame, void *cb_ctx);
    // After close returns no frame callback of that source runs any more.
    void (*close)(void *source);
};

struct mw_camera_encoder_ops {
    void *ctx;
    void *(*create)(void *ctx, mw_camera_chunk_fn on_chunk, void *cb_ctx);
    int (*encode)(void *encoder, const void *frame); // 0 on success
    // After destroy returns no chunk callback of that encoder runs any more.
    void (*destroy)(void *encoder);
};

// Sends one finished packet on the session; 0 on success.
using mw_relay_send_fn = int (*)(void *send_ctx, const uint8_t *bytes, size_t len);

struct mw_relay;

// Null when an operation is missing or memory cannot be had.
mw_relay *mw_relay_new(const mw_camera_source_ops *source, const mw_camera_encoder_ops *sink);
// 'B' (0x42) begins, 'C' (0x43) closes; the payload is one mode byte, 1 or 2. 0 or -1.
int mw_relay_on_packet(mw_relay *relay, uint8_t type, const uint8_t *payload, size_t len);
// Stops the camera and the encoder (after any frame being encoded has finished) and frees the
// queue unsent.
void mw_relay_stop(mw_relay *relay);
// 1 sent one packet, 0 nothing to send, -1 the relay failed or the send failed and it stopped.
int mw_relay_send_one(mw_relay *relay, mw_relay_send_fn send, void *send_ctx);
// Sends what was queued when called; the number sent. *stopped (may be null) is 1 when it
// ended because the relay stopped, 0 when nothing was left.
int mw_relay_drain(mw_relay *relay, mw_relay_send_fn send, void *send_ctx, int *stopped);
void mw_relay_free(mw_relay *relay);

// Whether the relay is between a successful begin and a stop (for the core's reports and tests).
bool mw_relay_active(mw_relay *relay);
