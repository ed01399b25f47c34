/*
 * Moves camera frames through an encoder into a small ring of finished packets that the main
 * thread sends. Begin and close packets steer it: begin creates the encoder and then opens the
 * camera, and stop undoes that in reverse. The camera and encoder callbacks never tear anything
 * down. On trouble they set a failed flag under the lock, and the next send or drain on the main
 * thread sees it and stops the relay.
 */
#include "receiver/link/relay_session.h"

#include "receiver/base/stall_write.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr uint8_t kTypeBegin = 0x42;     // 'B'
constexpr uint8_t kTypeClose = 0x43;     // 'C'
constexpr uint8_t kTypeRelayData = 0x44; // 'D'
constexpr size_t kHeaderMax = 14;        // length, type, mode and the mode-2 counter

// One finished packet; its bytes start at `start` inside the allocation.
struct Slot {
    uint8_t *alloc = nullptr;
    size_t start = 0;
    size_t size = 0;
};

// Resets the slot as well, so mw_relay_stop can walk the whole ring without asking which slots are
// filled: an empty one holds null, which free ignores.
void free_slot(Slot &s) {
    free(s.alloc);
    s = Slot{};
}

} // namespace

struct mw_relay {
    mw_camera_source_ops source_ops{};
    mw_camera_encoder_ops sink_ops{};
    std::mutex lock;
    std::condition_variable frames_done;
    // Written only by the main thread while the relay is inactive.
    void *source = nullptr;
    void *encoder = nullptr;
    // Guarded by lock.
    uint8_t mode = 0;
    uint64_t counter = 0;
    bool active = false;
    // Set by the callbacks and cleared by mw_relay_stop. Until then both callbacks drop their
    // input, while active stays true.
    bool failed = false;
    Slot queue[MW_RELAY_QUEUE_SLOTS];
    // Oldest packet. The next free place is (head + count) % 4, so head 3 with count 2 stores into
    // slot 1.
    int head = 0;
    int count = 0;
    int frames_encoding = 0; // frame callbacks inside encode
};

namespace {

void on_frame(void *ctx, const void *frame) {
    auto *relay = static_cast<mw_relay *>(ctx);
    void *encoder;
    {
        std::lock_guard<std::mutex> hold(relay->lock);
        if (!relay->active || relay->failed) return;
        if (!frame) {
            relay->failed = true;
            return;
        }
        // Counted so that a stop waits for this encode before it destroys the encoder.
        ++relay->frames_encoding;
        encoder = relay->encoder;
    }
    // Runs without the lock, because on_chunk takes the same lock to queue the encoder's output.
    int rc = relay->sink_ops.encode(encoder, frame);
    std::lock_guard<std::mutex> hold(relay->lock);
    // An encode error during a stop is ignored, since active is already false, but the count must
    // still drop or the stop would wait forever.
    if (rc != 0 && relay->active) relay->failed = true;
    if (--relay->frames_encoding == 0) relay->frames_done.notify_all();
}

void on_chunk(void *ctx, const uint8_t *bytes, size_t len) {
    auto *relay = static_cast<mw_relay *>(ctx);
    // The chunk is copied once, outside the lock, behind room for the largest header.
    uint8_t *alloc = nullptr;
    // A lost frame (length 0) or an oversized chunk leaves alloc null, which fails a running relay
    // below.
    if (bytes && len >= 1 && len <= MW_RELAY_CHUNK_MAX) {
        alloc = static_cast<uint8_t *>(malloc(kHeaderMax + len));
        if (alloc) memcpy(alloc + kHeaderMax, bytes, len);
    }
    std::lock_guard<std::mutex> hold(relay->lock);
    if (!relay->active || relay->failed) {
        free(alloc);
        return;
    }
    // Nothing waits for the main loop: a full queue, a bad chunk or no memory fail the relay.
    if (!alloc || relay->count >= MW_RELAY_QUEUE_SLOTS) {
        free(alloc);
        relay->failed = true;
        return;
    }
    // Mode 2 fills all 14 reserved bytes; mode 1 needs 6, so its packet starts at offset 8. Either
    // way the header ends where the chunk begins.
    const size_t header = relay->mode == 2 ? 14 : 6;
    Slot slot{alloc, kHeaderMax - header, header + len};
    uint8_t *p = alloc + slot.start;
    // The length leaves out its own four bytes: a 100-byte chunk in mode 1 gives 100 + 6 - 4 =
    // 102.
    mw_put_be32(p, static_cast<uint32_t>(len + header - 4));
    p[4] = kTypeRelayData;
    p[5] = relay->mode;
    if (relay->mode == 2) {
        uint64_t c = relay->counter++;
        for (int i = 0; i < 8; ++i)
            p[6 + i] = static_cast<uint8_t>(c >> (56 - 8 * i));
    }
    relay->queue[(relay->head + relay->count) % MW_RELAY_QUEUE_SLOTS] = slot;
    ++relay->count;
}

int begin(mw_relay *relay, uint8_t mode) {
    {
        std::lock_guard<std::mutex> hold(relay->lock);
        // Repeating the running mode is a success that changes nothing; asking for the other mode
        // is refused until a close. A failed relay falls through and is started afresh.
        if (relay->active && !relay->failed) return mode == relay->mode ? 0 : -1;
    }
    mw_relay_stop(relay);
    void *encoder = relay->sink_ops.create(relay->sink_ops.ctx, on_chunk, relay);
    if (!encoder) return -1;
    // Stored before active is set under the lock, so a frame callback that sees active also sees
    // this encoder.
    relay->encoder = encoder;
    {
        std::lock_guard<std::mutex> hold(relay->lock);
        relay->mode = mode;
        relay->counter = 0;
        relay->active = true;
    }
    // Opened last, because on_frame drops whatever arrives while the relay is inactive.
    relay->source = relay->source_ops.open(relay->source_ops.ctx, on_frame, relay);
    bool ok;
    {
        std::lock_guard<std::mutex> hold(relay->lock);
        // A callback may already have failed the relay while open was running.
        ok = relay->source && !relay->failed;
    }
    if (ok) return 0;
    mw_relay_stop(relay);
    return -1;
}

} // namespace

mw_relay *mw_relay_new(const mw_camera_source_ops *source, const mw_camera_encoder_ops *sink) {
    if (!source || !sink || !source->open || !source->close || !sink->create || !sink->encode ||
        !sink->destroy)
        return nullptr;
    auto relay = std::make_unique<mw_relay>();
    // The tables are copied, so the caller's structs may go away, but their ctx pointers must stay
    // valid.
    relay->source_ops = *source;
    relay->sink_ops = *sink;
    return relay.release();
}

int mw_relay_on_packet(mw_relay *relay, uint8_t type, const uint8_t *payload, size_t len) {
    if (!relay || !payload || len != 1 || (payload[0] != 1 && payload[0] != 2)) return -1;
    if (type == kTypeBegin) return begin(relay, payload[0]);
    if (type == kTypeClose) {
        mw_relay_stop(relay);
        return 0;
    }
    return -1;
}

void mw_relay_stop(mw_relay *relay) {
    if (!relay) return;
    {
        std::unique_lock<std::mutex> hold(relay->lock);
        // Cleared before the wait, so no further frame can raise the count being waited for.
        relay->active = false;
        // A frame already inside encode still uses the encoder: let it finish first.
        relay->frames_done.wait(hold, [relay] { return relay->frames_encoding == 0; });
    }
    if (relay->source) {
        // The source closes first so that no frame reaches a destroyed encoder. Once the encoder
        // is gone too, no chunk can be queued behind the cleanup below.
        relay->source_ops.close(relay->source);
        relay->source = nullptr;
    }
    if (relay->encoder) {
        relay->sink_ops.destroy(relay->encoder);
        relay->encoder = nullptr;
    }
    std::lock_guard<std::mutex> hold(relay->lock);
    for (Slot &s : relay->queue)
        free_slot(s);
    relay->count = 0;
    relay->head = 0;
    relay->failed = false;
}

int mw_relay_send_one(mw_relay *relay, mw_relay_send_fn send, void *send_ctx) {
    if (!relay) return 0;
    Slot slot;
    bool failed;
    {
        std::lock_guard<std::mutex> hold(relay->lock);
        failed = relay->failed;
        if (!failed) {
            if (relay->count == 0) return 0;
            slot = relay->queue[relay->head];
            // The slot now belongs to this call alone, so a stop cannot free it a second time, and
            // the send can run without the lock.
            relay->queue[relay->head] = Slot{};
            relay->head = (relay->head + 1) % MW_RELAY_QUEUE_SLOTS;
            --relay->count;
        }
    }
    if (failed) {
        mw_relay_stop(relay);
        return -1;
    }
    int rc = send ? send(send_ctx, slot.alloc + slot.start, slot.size) : -1;
    free_slot(slot);
    if (rc == 0) return 1;
    mw_relay_stop(relay);
    return -1;
}

int mw_relay_drain(mw_relay *relay, mw_relay_send_fn send, void *send_ctx, int *stopped) {
    if (stopped) *stopped = 0;
    if (!relay) return 0;
    int queued;
    {
        std::lock_guard<std::mutex> hold(relay->lock);
        // Taking the count once keeps a fast encoder from holding the main loop here.
        queued = relay->count;
        if (relay->failed) queued = queued > 0 ? queued : 1; // the failure is noticed here
    }
    int sent = 0;
    for (int i = 0; i < queued; ++i) {
        int rc = mw_relay_send_one(relay, send, send_ctx);
        if (rc == 1) {
            ++sent;
            continue;
        }
        if (rc < 0 && stopped) *stopped = 1;
        break;
    }
    return sent;
}

void mw_relay_free(mw_relay *relay) {
    if (!relay) return;
    mw_relay_stop(relay);
    std::unique_ptr<mw_relay> owned(relay);
}

bool mw_relay_active(mw_relay *relay) {
    if (!relay) return false;
    std::lock_guard<std::mutex> hold(relay->lock);
    // Stays true after a callback failure until the main thread stops the relay.
    return relay->active;
}
