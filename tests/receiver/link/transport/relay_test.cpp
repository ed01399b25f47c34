/*
 * Drives the relay through its C interface with a fake camera and a fake encoder, and checks the
 * packets it hands to a send callback. A frame goes from FakeCamera into the relay, which passes
 * it to FakeEncoder::encode_cb; the chunk returns through on_chunk, waits in the relay's queue and
 * leaves on a drain or a send_one. Both fakes write into one shared Log, so a test can compare the
 * order of starts and stops across them. The relay holds raw pointers to the fakes, so they must
 * outlive it. Two tests near the end bring in threads to check stopping against running encodes.
 */
#include "receiver/link/relay_session.h"

#include "tests/receiver/link/transport/transport_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace transport;

namespace {

// A frame of the fake camera: the encoder turns it into a chunk of `size` bytes of `fill`.
struct Frame {
    // A frame crosses the relay as an untyped pointer and is cast back to Frame in encode_cb, so
    // frames sent to the relay must be of this type or null.
    size_t size;
    uint8_t fill;
};

// The camera and the encoder record what they are asked into one log, in order.
struct Log {
    // Guards lines, because the relay can be stopped, and so log, on a thread other than the
    // test's own.
    std::mutex lock;
    std::vector<std::string> lines;
    void add(const std::string &s) {
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back(s);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> hold(lock);
        // The exchange leaves the log empty, so each take returns just the lines since the one
        // before. Tests also call it and drop the result, to clear the start lines before the step
        // they check.
        return std::exchange(lines, {});
    }
};

// The callbacks are stored by a successful open, so frame() must not be called before the relay
// has begun. open_cb returns the camera itself as the source, which is how close_cb finds it
// again.
struct FakeCamera {
    explicit FakeCamera(Log *l) : log(l) {}
    Log *log;
    bool fail_open = false;
    std::atomic<bool> open{false};
    mw_camera_frame_fn on_frame = nullptr;
    void *cb_ctx = nullptr;
    // Optional producer thread that sends frames until closed.
    bool produce = false;
    std::thread producer;
    std::atomic<bool> stop{false};

    static void *open_cb(void *ctx, mw_camera_frame_fn fn, void *cb_ctx) {
        auto *c = static_cast<FakeCamera *>(ctx);
        c->log->add("camera open");
        // The attempt is logged before this, so a failed open still shows in the log, while no
        // callback is stored and no thread is started.
        if (c->fail_open) return nullptr;
        // Both fields must be set before the producer starts, since that thread reads them without
        // a lock.
        c->on_frame = fn;
        c->cb_ctx = cb_ctx;
        c->open = true;
        if (c->produce) {
            // A previous close left stop true; without this reset the producer of a reopened
            // camera would end at once.
            c->stop = false;
            c->producer = std::thread([c] {
                Frame f{100, 1};
                while (!c->stop) {
                    // The frame is a local that changes right after this call, so it must be
                    // encoded before on_frame returns.
                    c->on_frame(c->cb_ctx, &f);
                    f.fill++;
                    std::this_thread::yield();
                }
            });
        }
        return c;
    }
    static void close_cb(void *source) {
        auto *c = static_cast<FakeCamera *>(source);
        c->log->add("camera close");
        c->stop = true;
        // After the join no further frame can arrive, so the relay may destroy the encoder once
        // close_cb returns. It also leaves producer free for the next open: assigning to a
        // std::thread that is still joinable ends the program.
        if (c->producer.joinable()) c->producer.join();
        c->open = false;
    }
    // Runs the relay's frame callback on the calling thread. A null frame is passed on as it is,
    // which the tests use for a camera that stopped.
    void frame(const Frame *f) { on_frame(cb_ctx, f); }
    mw_camera_source_ops ops() { return {this, &open_cb, &close_cb}; }
};

// live counts encoders created and not yet destroyed, and encoding counts calls now inside
// encode_cb. Each side checks the other's counter, so an overlap of encode and destroy is caught
// from either one and kept in destroyed_while_encoding.
struct FakeEncoder {
    explicit FakeEncoder(Log *l) : log(l) {}
    Log *log;
    bool fail_create = false;
    int encode_rc = 0;
    mw_camera_chunk_fn on_chunk = nullptr;
    void *cb_ctx = nullptr;
    std::atomic<int> live{0};
    std::atomic<int> encoding{0};
    std::atomic<bool> destroyed_while_encoding{false};
    // When set, encode waits for release() before it returns.
    bool hold_encode = false;
    std::mutex gate_lock;
    std::condition_variable gate;
    bool released = false;
    // Tells the test that an encode has been entered and is held, so that it can start a stop at
    // that very moment.
    std::atomic<bool> inside{false};

    static void *create_cb(void *ctx, mw_camera_chunk_fn fn, void *cb_ctx) {
        auto *e = static_cast<FakeEncoder *>(ctx);
        e->log->add("encoder new");
        if (e->fail_create) return nullptr;
        e->on_chunk = fn;
        e->cb_ctx = cb_ctx;
        e->live++;
        return e;
    }
    static int encode_cb(void *encoder, const void *frame) {
        auto *e = static_cast<FakeEncoder *>(encoder);
        e->encoding++;
        // Exactly one encoder must be live: 0 means it was destroyed under this call, 2 that
        // another was made before the old one went.
        if (e->live.load() != 1) e->destroyed_while_encoding = true;
        if (e->hold_encode) {
            e->inside = true;
            std::unique_lock<std::mutex> hold(e->gate_lock);
            // The predicate covers a release() that came before the wait as well as spurious
            // wakeups.
            e->gate.wait(hold, [e] { return e->released; });
        }
        // Checked again because a destroy could have run while the call was held at the gate.
        if (e->live.load() != 1) e->destroyed_while_encoding = true;
        int rc = e->encode_rc;
        // On an error no chunk is made, so the return code is the relay's one sign of the failure.
        if (rc == 0) {
            auto *f = static_cast<const Frame *>(frame);
            Bytes chunk(f->size, f->fill);
            // The chunk is freed at the end of this block, so the bytes a later drain sends cannot
            // come from this buffer.
            e->on_chunk(e->cb_ctx, chunk.data(), chunk.size());
        }
        e->encoding--;
        return rc;
    }
    static void destroy_cb(void *encoder) {
        auto *e = static_cast<FakeEncoder *>(encoder);
        e->log->add("encoder destroy");
        if (e->encoding.load() != 0) e->destroyed_while_encoding = true;
        e->live--;
    }
    // released stays true, so later encodes pass the gate without waiting.
    void release() {
        std::lock_guard<std::mutex> hold(gate_lock);
        released = true;
        gate.notify_all();
    }
    // Hands the relay a chunk with no frame and no encode call, so a test can choose its exact
    // size.
    void chunk(const Bytes &b) { on_chunk(cb_ctx, b.data(), b.size()); }
    mw_camera_encoder_ops ops() { return {this, &create_cb, &encode_cb, &destroy_cb}; }
};

struct Sent {
    std::vector<Bytes> packets;
    int fail_after = -1; // fail the send once this many were sent
    static int send(void *ctx, const uint8_t *p, size_t n) {
        auto *s = static_cast<Sent *>(ctx);
        // With fail_after = 1 the first packet is stored and the second refused; the default of -1
        // never fails.
        if (s->fail_after >= 0 && static_cast<int>(s->packets.size()) >= s->fail_after) return -1;
        s->packets.emplace_back(p, p + n);
        return 0;
    }
};

// The log is declared before the fakes that point to it. The destructor body frees the relay
// before the members are destroyed, so the relay can still call the fakes while it shuts down.
struct Rig {
    Log log;
    FakeCamera camera{&log};
    FakeEncoder encoder{&log};
    mw_relay *relay = nullptr;
    Rig() {
        mw_camera_source_ops s = camera.ops();
        mw_camera_encoder_ops e = encoder.ops();
        relay = mw_relay_new(&s, &e);
        // The fatal gtest assertions cannot be used in a constructor, so an exception ends the
        // test instead.
        if (!relay) throw std::runtime_error("no relay");
    }
    ~Rig() { mw_relay_free(relay); }
    // Passes the type and the payload separately, without the length field that packets carry on
    // the wire.
    int packet(uint8_t type, Bytes payload) {
        return mw_relay_on_packet(relay, type, payload.data(), payload.size());
    }
    int begin(uint8_t mode) { return packet('B', {mode}); }
    // Returns how many packets were sent; stopped is set to 1 when this drain stopped the relay,
    // and to 0 otherwise.
    int drain(Sent &sent, int *stopped = nullptr) {
        return mw_relay_drain(relay, &Sent::send, &sent, stopped);
    }
};

// Shifts the bytes in with the highest first, so 0, 0, 0, 0, 0, 0, 1, 2 gives 258.
uint64_t be64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

uint32_t be32(const uint8_t *p) {
    // Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more would be
    // shifted into the sign bit.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

} // namespace

TEST(Relay, RefusesToExistWithoutEveryOperation) {
    Log log;
    FakeCamera camera{&log};
    FakeEncoder encoder{&log};
    mw_camera_source_ops s = camera.ops();
    mw_camera_encoder_ops e = encoder.ops();
    EXPECT_EQ(mw_relay_new(nullptr, &e), nullptr);
    EXPECT_EQ(mw_relay_new(&s, nullptr), nullptr);
    for (int missing = 0; missing < 5; ++missing) {
        mw_camera_source_ops s2 = s;
        mw_camera_encoder_ops e2 = e;
        // The tables are copied afresh in each pass, so exactly one operation is missing at a
        // time.
        if (missing == 0) s2.open = nullptr;
        if (missing == 1) s2.close = nullptr;
        if (missing == 2) e2.create = nullptr;
        if (missing == 3) e2.encode = nullptr;
        if (missing == 4) e2.destroy = nullptr;
        EXPECT_EQ(mw_relay_new(&s2, &e2), nullptr) << missing;
    }
    // An empty log shows that a refused relay called neither fake.
    EXPECT_TRUE(log.take().empty());
}

TEST(Relay, ModeTwoStreamsNumberedChunks) {
    Rig rig;
    ASSERT_EQ(rig.begin(2), 0);
    // The encoder comes first because a camera may deliver frames as soon as it is open, as the
    // producer thread does.
    EXPECT_EQ(rig.log.take(), (std::vector<std::string>{"encoder new", "camera open"}));
    EXPECT_TRUE(mw_relay_active(rig.relay));
    Frame frames[] = {{10, 0xa1}, {1, 0xa2}, {3000, 0xa3}};
    for (const Frame &f : frames)
        rig.camera.frame(&f);
    Sent sent;
    // Starts at a value the drain does not report, so the check for 0 proves that it was written.
    int stopped = -1;
    EXPECT_EQ(rig.drain(sent, &stopped), 3);
    EXPECT_EQ(stopped, 0);
    ASSERT_EQ(sent.packets.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const Bytes &p = sent.packets[i];
        ASSERT_EQ(p.size(), 14 + frames[i].size);
        // The length counts what follows it: type, mode, 8 counter bytes and the chunk. A chunk of
        // 10 bytes gives a length of 20 in a packet of 24.
        EXPECT_EQ(be32(p.data()), frames[i].size + 10);
        EXPECT_EQ(p[4], 0x44);
        EXPECT_EQ(p[5], 2);
        EXPECT_EQ(be64(p.data() + 6), i);
        EXPECT_EQ(Bytes(p.begin() + 14, p.end()), Bytes(frames[i].size, frames[i].fill));
    }
    EXPECT_EQ(rig.drain(sent, &stopped), 0);
    EXPECT_EQ(stopped, 0);
}

TEST(Relay, ModeOnePacketsCarryNoCounter) {
    Rig rig;
    ASSERT_EQ(rig.begin(1), 0);
    Frame f{5, 0x77};
    rig.camera.frame(&f);
    Sent sent;
    EXPECT_EQ(mw_relay_send_one(rig.relay, &Sent::send, &sent), 1);
    ASSERT_EQ(sent.packets.size(), 1u);
    // Length 7 is the type, the mode and 5 chunk bytes; without the counter the chunk starts at
    // offset 6.
    EXPECT_EQ(sent.packets[0], (Bytes{0, 0, 0, 7, 0x44, 1, 0x77, 0x77, 0x77, 0x77, 0x77}));
    EXPECT_EQ(mw_relay_send_one(rig.relay, &Sent::send, &sent), 0);
}

TEST(Relay, BeginWhileRunning) {
    Rig rig;
    ASSERT_EQ(rig.begin(2), 0);
    rig.log.take();
    EXPECT_EQ(rig.begin(2), 0);  // same mode: nothing restarts
    EXPECT_EQ(rig.begin(1), -1); // another mode is refused
    EXPECT_TRUE(rig.log.take().empty());
    EXPECT_TRUE(mw_relay_active(rig.relay));
    // The counter keeps running across the accepted repeat.
    Frame f{2, 1};
    rig.camera.frame(&f);
    rig.camera.frame(&f);
    Sent sent;
    rig.drain(sent);
    ASSERT_EQ(sent.packets.size(), 2u);
    EXPECT_EQ(be64(sent.packets[1].data() + 6), 1u);
}

// The cases cover payloads that are not one byte long, modes outside 1 and 2, and unknown types.
// They run against an idle relay and then a running one, where a refused packet must not stop it
// either. 'D' is 0x44, the type the relay sends itself, and is refused when it comes in.
TEST(Relay, MalformedPacketsChangeNothing) {
    Rig rig;
    struct Case {
        uint8_t type;
        Bytes payload;
    } cases[] = {{'B', {2, 2}}, {'B', {0}}, {'B', {3}}, {'C', {1, 1}},
                 {'C', {0}},    {'B', {}},  {'D', {1}}, {0x41, {2}}};
    for (const Case &c : cases)
        EXPECT_EQ(rig.packet(c.type, c.payload), -1);
    EXPECT_EQ(mw_relay_on_packet(rig.relay, 'B', nullptr, 1), -1);
    uint8_t mode = 1;
    EXPECT_EQ(mw_relay_on_packet(nullptr, 'B', &mode, 1), -1);
    EXPECT_TRUE(rig.log.take().empty());
    ASSERT_EQ(rig.begin(1), 0);
    rig.log.take();
    for (const Case &c : cases)
        EXPECT_EQ(rig.packet(c.type, c.payload), -1);
    EXPECT_TRUE(rig.log.take().empty());
    EXPECT_TRUE(mw_relay_active(rig.relay));
}

TEST(Relay, CloseStopsCameraThenEncoderAndDropsTheQueue) {
    Rig rig;
    ASSERT_EQ(rig.begin(2), 0);
    Frame f{64, 9};
    rig.camera.frame(&f);
    rig.camera.frame(&f);
    rig.log.take();
    EXPECT_EQ(rig.packet('C', {1}), 0); // the mode byte of a close is not compared
    // The camera has to go first: while it is open a frame could still reach an encoder that is
    // already destroyed.
    EXPECT_EQ(rig.log.take(), (std::vector<std::string>{"camera close", "encoder destroy"}));
    EXPECT_FALSE(mw_relay_active(rig.relay));
    Sent sent;
    EXPECT_EQ(rig.drain(sent), 0); // freed unsent
    EXPECT_TRUE(sent.packets.empty());
    EXPECT_EQ(rig.packet('C', {2}), 0); // closing a stopped relay is fine
    EXPECT_TRUE(rig.log.take().empty());
}

// Four chunks fit in the queue. The failure is only noted in the frame callback and the stop is
// left to the drain; close_cb joins the producer, so closing from the producer's own callback
// would make that thread join itself.
TEST(Relay, FifthChunkFailsTheRelayAndTheNextDrainStopsIt) {
    Rig rig;
    ASSERT_EQ(rig.begin(2), 0);
    Frame f{8, 3};
    for (int i = 0; i < 5; ++i)
        rig.camera.frame(&f);
    rig.log.take();
    Sent sent;
    int stopped = 0;
    // The four chunks that did fit are dropped too, so nothing is sent.
    EXPECT_EQ(rig.drain(sent, &stopped), 0);
    EXPECT_EQ(stopped, 1);
    EXPECT_TRUE(sent.packets.empty());
    EXPECT_EQ(rig.log.take(), (std::vector<std::string>{"camera close", "encoder destroy"}));
    EXPECT_FALSE(mw_relay_active(rig.relay));
    // The sender may begin again.
    EXPECT_EQ(rig.begin(2), 0);
    rig.camera.frame(&f);
    EXPECT_EQ(rig.drain(sent, &stopped), 1);
    // A new begin starts the counter at 0 again.
    EXPECT_EQ(be64(sent.packets[0].data() + 6), 0u);
}

TEST(Relay, ChunkSizeLimits) {
    struct Case {
        size_t size;
        // 1048576 bytes, 1024 x 1024, is the largest chunk taken. One byte more, or an empty
        // chunk, fails the relay instead of being skipped.
        bool queued;
    } cases[] = {{1, true}, {1048576, true}, {1048577, false}, {0, false}};
    for (const Case &c : cases) {
        Rig rig;
        ASSERT_EQ(rig.begin(1), 0);
        rig.encoder.chunk(Bytes(c.size, 5));
        Sent sent;
        int stopped = 0;
        EXPECT_EQ(rig.drain(sent, &stopped), c.queued ? 1 : 0) << c.size;
        EXPECT_EQ(stopped, c.queued ? 0 : 1) << c.size;
        if (c.queued) {
            // The mode 1 header is 6 bytes: 4 of length, the type and the mode.
            EXPECT_EQ(sent.packets[0].size(), c.size + 6);
        }
    }
}

// Neither failure puts a chunk in the queue, so a drain that looked only for chunks would leave
// the camera and the encoder running.
TEST(Relay, FailuresAreNoticedByTheNextDrainEvenWithNothingQueued) {
    struct Case {
        const char *what;
        bool null_frame;
        int encode_rc;
    } cases[] = {{"missing frame", true, 0}, {"encoder error", false, -1}};
    for (const Case &c : cases) {
        Rig rig;
        rig.encoder.encode_rc = c.encode_rc;
        ASSERT_EQ(rig.begin(2), 0);
        Frame f{4, 4};
        rig.camera.frame(c.null_frame ? nullptr : &f);
        rig.log.take();
        Sent sent;
        int stopped = 0;
        EXPECT_EQ(rig.drain(sent, &stopped), 0) << c.what;
        EXPECT_EQ(stopped, 1) << c.what;
        EXPECT_EQ(rig.log.take(), (std::vector<std::string>{"camera close", "encoder destroy"}))
            << c.what;
    }
}

TEST(Relay, SendFailureStopsTheRelay) {
    Rig rig;
    ASSERT_EQ(rig.begin(2), 0);
    Frame f{4, 4};
    for (int i = 0; i < 3; ++i)
        rig.camera.frame(&f);
    Sent sent;
    sent.fail_after = 1;
    int stopped = 0;
    // Of three queued packets the first is sent and the second fails. The drain returns just the 1
    // that went out, and the third is dropped with the stop.
    EXPECT_EQ(rig.drain(sent, &stopped), 1);
    EXPECT_EQ(stopped, 1);
    EXPECT_FALSE(mw_relay_active(rig.relay));
    EXPECT_EQ(mw_relay_send_one(rig.relay, &Sent::send, &sent), 0);
}

TEST(Relay, StartFailures) {
    {
        Rig rig;
        rig.encoder.fail_create = true;
        EXPECT_EQ(rig.begin(1), -1);
        // No encoder was made, so there is nothing to destroy, and the camera is never asked.
        EXPECT_EQ(rig.log.take(), (std::vector<std::string>{"encoder new"}));
        EXPECT_FALSE(mw_relay_active(rig.relay));
    }
    {
        Rig rig;
        rig.camera.fail_open = true;
        EXPECT_EQ(rig.begin(1), -1);
        // The encoder already made is destroyed again, while a camera that did not open gets no
        // close.
        EXPECT_EQ(rig.log.take(),
                  (std::vector<std::string>{"encoder new", "camera open", "encoder destroy"}));
        EXPECT_FALSE(mw_relay_active(rig.relay));
        EXPECT_EQ(rig.encoder.live.load(), 0);
    }
}

TEST(Relay, BeginAfterAFailureRestartsCleanly) {
    Rig rig;
    ASSERT_EQ(rig.begin(2), 0);
    rig.camera.frame(nullptr); // the camera stopped
    rig.log.take();
    EXPECT_EQ(rig.begin(1), 0); // a failed relay is stopped first, then begun in the new mode
    EXPECT_EQ(rig.log.take(), (std::vector<std::string>{"camera close", "encoder destroy",
                                                        "encoder new", "camera open"}));
    Frame f{1, 1};
    rig.camera.frame(&f);
    Sent sent;
    EXPECT_EQ(rig.drain(sent), 1);
    EXPECT_EQ(sent.packets[0][5], 1);
}

// A frame already inside encode keeps the encoder alive until it returns, whoever stops.
TEST(Relay, StopWaitsForAFrameBeingEncoded) {
    Rig rig;
    rig.encoder.hold_encode = true;
    ASSERT_EQ(rig.begin(2), 0);
    Frame f{16, 2};
    std::thread camera([&] { rig.camera.frame(&f); });
    // The stop may start only once the frame is inside encode; earlier, it could finish with
    // nothing to wait for and the test would prove nothing.
    ASSERT_TRUE(eventually([&] { return rig.encoder.inside.load(); }));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        mw_relay_stop(rig.relay);
        stopped = true;
    });
    // Give a wrong stop every chance to run ahead before the encode is let go.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(stopped.load());
    rig.encoder.release();
    camera.join();
    stopper.join();
    EXPECT_FALSE(rig.encoder.destroyed_while_encoding.load());
    EXPECT_EQ(rig.encoder.live.load(), 0);
    Sent sent;
    EXPECT_EQ(rig.drain(sent), 0); // the chunk of the stopped relay is not kept
}

// Camera and encoder threads against the main thread's begins, drains and closes.
TEST(Relay, ThreadsMeetWithoutLosingOrder) {
    Log log;
    FakeCamera camera{&log};
    // Built without Rig, so that the relay can be freed before the last checks on the encoder.
    camera.produce = true;
    FakeEncoder encoder{&log};
    mw_camera_source_ops s = camera.ops();
    mw_camera_encoder_ops e = encoder.ops();
    mw_relay *relay = mw_relay_new(&s, &e);
    ASSERT_NE(relay, nullptr);
    for (int round = 0; round < 50; ++round) {
        uint8_t mode = static_cast<uint8_t>(1 + round % 2);
        if (mw_relay_on_packet(relay, 'B', &mode, 1) != 0) continue;
        Sent sent;
        // Starts over each round because each begin restarts the relay's counter.
        uint64_t next = 0;
        for (int pass = 0; pass < 20; ++pass) {
            int stopped = 0;
            mw_relay_drain(relay, &Sent::send, &sent, &stopped);
            if (stopped) break; // the queue overflowed: the sender would begin again
        }
        for (const Bytes &p : sent.packets) {
            ASSERT_EQ(p[4], 0x44);
            ASSERT_EQ(p[5], mode);
            ASSERT_EQ(be32(p.data()), p.size() - 4);
            if (mode == 2) {
                // Sent counters must run 0, 1, 2 without a gap, so a lost, repeated or swapped
                // chunk shows here.
                ASSERT_EQ(be64(p.data() + 6), next++);
            }
        }
        // Every third round ends with a close packet, the others with a direct stop. Round 3 runs
        // in mode 2 and closes with mode byte 1, which is accepted.
        if (round % 3 == 0) {
            uint8_t close_mode = 1;
            EXPECT_EQ(mw_relay_on_packet(relay, 'C', &close_mode, 1), 0);
        } else {
            mw_relay_stop(relay);
        }
        // Holds at once because both ways of stopping return only after close_cb has joined the
        // producer.
        EXPECT_FALSE(camera.open.load());
    }
    mw_relay_free(relay);
    EXPECT_FALSE(encoder.destroyed_while_encoding.load());
    EXPECT_EQ(encoder.live.load(), 0);
}
