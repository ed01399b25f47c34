// Camera frames as RGBA by hand values (studio-range YUYV and full-range MJPEG), and the
// scripted camera through the real stream thread.
#include "platform/camera/camera.h"
#include "platform/camera/camera_convert.h"
#include "platform/camera/camera_script.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Flattens the pairs into packed YUYV bytes. One entry is four bytes and holds two pixels, so a
// single entry is a whole row of a 2-pixel-wide picture and two entries make a 2x2 one.
std::vector<uint8_t> yuyvPairs(const std::vector<std::array<uint8_t, 4>> &pairs) {
    std::vector<uint8_t> out;
    for (const auto &p : pairs)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(CameraRgba, StudioRangeYuyvMatchesHandValues) {
    // One row of four pixel pairs (Y0 Cb Y1 Cr), two rows alike so chroma averages to itself.
    struct Case {
        std::array<uint8_t, 4> pair;
        std::array<int, 3> left, right;
    };
    // Luma 16 to 235 stretches to 0 to 255 and chroma is centred on 128. For red, 1.164 × (81 −
    // 16) + 1.596 × (240 − 128) is about 254, while green and blue fall below zero and clamp to 0.
    const Case cases[] = {
        {{235, 128, 16, 128}, {255, 255, 255}, {0, 0, 0}}, // white, black
        {{81, 90, 81, 240}, {254, 0, 0}, {254, 0, 0}},     // red
        {{145, 54, 145, 34}, {0, 255, 1}, {0, 255, 1}},    // green
        {{126, 128, 126, 128}, {128, 128, 128}, {128, 128, 128}},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> row = yuyvPairs({c.pair});
        std::vector<uint8_t> bytes = row;
        bytes.insert(bytes.end(), row.begin(), row.end());
        mw_camera_frame *frame = mw_camera_frame_new(2, 2);
        // The stride of 4 is two pixels at two bytes each.
        ASSERT_EQ(mw_camera_yuyv_to_i420(bytes.data(), bytes.size(), 4, frame), 0);
        uint8_t rgba[16];
        ASSERT_EQ(mw_camera_i420_to_rgba(frame, false, rgba, sizeof rgba), 0);
        for (int k = 0; k < 3; ++k) {
            // The second pixel starts at byte 4. The tolerance of 1 leaves room for rounding in
            // the fixed or floating point conversion.
            EXPECT_NEAR(rgba[k], c.left[k], 1) << int(c.pair[0]);
            EXPECT_NEAR(rgba[4 + k], c.right[k], 1) << int(c.pair[2]);
        }
        EXPECT_EQ(rgba[3], 255);
        // A 2x2 picture needs 2 × 2 × 4 = 16 bytes, so a buffer one byte short has to be refused.
        EXPECT_EQ(mw_camera_i420_to_rgba(frame, false, rgba, 15), -1);
        mw_camera_frame_release(frame);
    }
}

TEST(CameraRgba, FullRangeMatchesHandValues) {
    mw_camera_frame *frame = mw_camera_frame_new(2, 2);
    size_t ys, cbs, crs;
    uint8_t *y = mw_camera_frame_plane(frame, 0, &ys);
    uint8_t *cb = mw_camera_frame_plane(frame, 1, &cbs);
    uint8_t *cr = mw_camera_frame_plane(frame, 2, &crs);
    y[0] = 76;
    y[1] = 255;
    // The second row is reached through the stride, because a plane's rows may be padded beyond
    // the picture width.
    y[ys] = 0;
    y[ys + 1] = 128;
    // A 2x2 picture has a single sample in each chroma plane, so these two values colour all four
    // pixels.
    cb[0] = 85;
    cr[0] = 255;
    uint8_t rgba[16];
    ASSERT_EQ(mw_camera_i420_to_rgba(frame, true, rgba, sizeof rgba), 0);
    // Y 76 with that chroma is the JPEG red: 76 + 1.402 × 127, 76 + 0.344 × 43 − 0.714 × 127,
    // 76 − 1.772 × 43.
    EXPECT_NEAR(rgba[0], 254, 1);
    EXPECT_NEAR(rgba[1], 0, 1);
    EXPECT_NEAR(rgba[2], 0, 1);
    mw_camera_frame_release(frame);
}

TEST(CameraScript, PicturesArriveInOrderAndTheDeviceCanGoAway) {
    mw_camera_script *script = mw_camera_script_new(MW_CAMERA_YUYV, 2, 2, "Phone");
    mw_camera_backend backend = mw_camera_script_backend(script);
    mw_camera_device devices[4];
    ASSERT_EQ(backend.list(backend.ctx, devices, 4), 1);
    EXPECT_STREQ(devices[0].name, "Phone");
    mw_camera_mode mode;
    ASSERT_EQ(backend.modes(backend.ctx, "script", &mode, 1), 1);
    // Written by the stream thread while the test thread polls it, hence the atomics.
    struct Seen {
        std::atomic<int> lumas[3] = {0, 0, 0};
        std::atomic<int> count{0};
        std::atomic<bool> gone{false};
    } seen;
    auto deliver = [](void *ctx, mw_camera_frame *f) {
        auto *s = static_cast<Seen *>(ctx);
        if (!f) {
            s->gone = true;
            return;
        }
        size_t stride;
        int i = s->count.load();
        // Only three slots exist. A surplus frame is still counted below, so it would fail the
        // check on the count without writing past the array.
        if (i < 3) s->lumas[i] = mw_camera_frame_plane(f, 0, &stride)[0];
        s->count = i + 1;
    };
    mw_camera *camera = backend.open(backend.ctx, "script", &mode, deliver, &seen);
    ASSERT_TRUE(camera);
    for (uint8_t luma : {50, 100, 150})
        mw_camera_script_push(script, yuyvPairs({{luma, 128, luma, 128}, {luma, 128, luma, 128}}));
    // The device goes away after three pictures were queued, and the test requires all three to be
    // delivered before the null frame that reports the loss.
    mw_camera_script_vanish(script);
    for (int i = 0; i < 1000 && !seen.gone; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(seen.gone);
    EXPECT_EQ(seen.count, 3);
    EXPECT_EQ(seen.lumas[0], 50);
    EXPECT_EQ(seen.lumas[2], 150);
    EXPECT_EQ(mw_camera_script_taken(script), 3u);
    // The camera is closed before the script behind its backend is freed, and before `seen`, which
    // the callback writes to, leaves scope.
    mw_camera_close(camera);
    mw_camera_script_free(script);
}

} // namespace
