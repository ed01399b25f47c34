// Tile decoding on the dispatch's global queues: the packet thread decodes a batch on its own
// when every worker of the pool is held by other work, and the decoding tasks that start after
// it has returned leave the freed batch alone.
#include "platform/dispatch/dispatch.h"
#include "receiver/intake/tile_proto.h"
#include "receiver/intake/tile_stage.h"
#include "tests/support/tilestream/packet_builder.h"
#include "tests/support/tilestream/picture.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace tilestream;

namespace {

constexpr int kPoolLimit = 64; // the most threads the global pool ever has
constexpr auto kGenerous = std::chrono::seconds(60);
constexpr int64_t kDrain = 60LL * 1000000000;

// Work that holds a worker of the pool until opened.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    int held = 0;
    bool open = false;

    void hold() {
        std::unique_lock<std::mutex> lock(m);
        ++held;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    bool all_held() {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kGenerous, [&] { return held == kPoolLimit; });
    }
    void let_go() {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
};

TEST(TileDecode, FinishesOnTheCallingThreadWhileEveryWorkerIsHeld) {
    mw_dispatch *dispatch = mw_dispatch_create();
    mw_queue *queue = mw_dispatch_global_queue(dispatch, MW_QUEUE_PRIORITY_HIGH);
    Gate gate;
    for (int i = 0; i < kPoolLimit; ++i)
        mw_queue_async(queue, [&gate] { gate.hold(); });
    ASSERT_TRUE(gate.all_held());

    auto packet = std::make_unique<Packet>(PacketBuilder(256, 128, 64)
                                               .sequence(1)
                                               .all_tiles_from(desktop_picture(256, 128, 3), 1, 1)
                                               .build());
    auto batch = std::make_unique<mw_tile_batch>();
    ASSERT_EQ(mw_tile_parse(packet->bytes.data(), packet->bytes.size(), batch.get()), nullptr);
    std::vector<uint8_t> pixels(batch->decoded_bytes);
    mw_tile_decode_state state;
    std::mutex m;
    std::condition_variable cv;
    bool returned = false;
    int rc = 1;
    std::thread packet_thread([&] {
        const int r =
            mw_tile_decode(batch.get(), pixels.data(), pixels.size(), &state, dispatch, 4);
        std::lock_guard<std::mutex> lock(m);
        rc = r;
        returned = true;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        EXPECT_TRUE(cv.wait_for(lock, kGenerous, [&] { return returned; }))
            << "decoding waited for the held pool";
    }
    if (!returned) gate.let_go(); // lets the old wait end, so the test fails instead of hanging
    packet_thread.join();
    EXPECT_EQ(rc, 0);
    for (uint32_t i = 0; i < batch->count; ++i) {
        const mw_tile_desc &d = batch->descs[i];
        const uint64_t raw = mw_tile_raw_size(d.format, d.w, d.h);
        std::vector<uint8_t> want(raw);
        ASSERT_EQ(LZ4_decompress_safe(reinterpret_cast<const char *>(batch->src[i]),
                                      reinterpret_cast<char *>(want.data()), int(batch->src_len[i]),
                                      int(raw)),
                  int(raw));
        EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + d.offset, pixels.begin() + d.offset + raw),
                  want)
            << "tile " << i;
    }
    // The queued decoding tasks run only now, after their batch is gone.
    mw_tile_batch_free(batch.get());
    batch.reset();
    packet.reset();
    pixels = {};
    gate.let_go();
    EXPECT_EQ(mw_dispatch_drain(dispatch, kDrain), 0);
    mw_dispatch_destroy(dispatch);
}

} // namespace
