// The camera layer: conversions by hand values, the pattern camera through the real stream
// thread (newest frame only, drops, a device that goes away, close while a frame is delivered),
// and V4L2 where this machine has a capture node.
#include "platform/camera/camera.h"
#include "platform/camera/camera_convert.h"
#include "platform/camera/camera_pattern.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Releases the frame at the end of the scope, which also covers an ASSERT that returns early.
// Don't copy one: both copies would release the same pointer.
struct FrameRef {
    mw_camera_frame *f;
    explicit FrameRef(mw_camera_frame *frame) : f(frame) {}
    ~FrameRef() { mw_camera_frame_release(f); }
};

// Reads one sample through the plane's own stride. Plane 0 is luma at full size; planes 1 and 2
// are Cb and Cr, so their x and y count in chroma samples, half the luma coordinates.
uint8_t at(mw_camera_frame *f, int plane, uint32_t x, uint32_t y) {
    size_t stride;
    return mw_camera_frame_plane(f, plane, &stride)[stride * y + x];
}

TEST(CameraConvert, YuyvMatchesHandValues) {
    // Two rows of four pixels: luma copied, each chroma the rounded mean of its two rows.
    const uint8_t yuyv[] = {
        10, 100, 11, 200, 12, 50, 13, 60, // row 0: Y0 Cb Y1 Cr ...
        20, 101, 21, 203, 22, 55, 23, 61, // row 1
    };
    FrameRef f(mw_camera_frame_new(4, 2));
    ASSERT_EQ(mw_camera_yuyv_to_i420(yuyv, sizeof yuyv, 8, f.f), 0);
    const uint8_t luma[2][4] = {{10, 11, 12, 13}, {20, 21, 22, 23}};
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(at(f.f, 0, x, y), luma[y][x]);
    EXPECT_EQ(at(f.f, 1, 0, 0), 101); // (100 + 101 + 1) / 2
    EXPECT_EQ(at(f.f, 2, 0, 0), 202); // (200 + 203 + 1) / 2
    EXPECT_EQ(at(f.f, 1, 1, 0), 53);  // (50 + 55 + 1) / 2
    EXPECT_EQ(at(f.f, 2, 1, 0), 61);  // (60 + 61 + 1) / 2
}

// Three rows give two chroma rows. The second has only picture row 2 to draw on, so it must carry
// 70 and 80 unchanged, with no averaging against bytes past the end.
TEST(CameraConvert, YuyvOddHeightUsesItsLastRowAlone) {
    const uint8_t yuyv[] = {1, 90, 2, 30, 3, 40, 4, 50, 5, 70, 6, 80};
    FrameRef f(mw_camera_frame_new(2, 3));
    ASSERT_EQ(mw_camera_yuyv_to_i420(yuyv, sizeof yuyv, 4, f.f), 0);
    EXPECT_EQ(at(f.f, 0, 1, 2), 6);
    EXPECT_EQ(at(f.f, 1, 0, 1), 70);
    EXPECT_EQ(at(f.f, 2, 0, 1), 80);
}

TEST(CameraConvert, YuyvRefusesBytesThatDoNotCoverThePicture) {
    // Exactly the 512 bytes that 64x4 needs at a stride of 128, so each case below breaks just one
    // condition.
    std::vector<uint8_t> bytes(64 * 4 * 2, 128);
    struct Case {
        uint32_t w, h;
        size_t size, stride;
    } cases[] = {
        {64, 4, 64 * 4 * 2 - 1, 128}, // one byte short
        {64, 4, 64 * 4 * 2, 127},     // stride shorter than a row
        {64, 5, 64 * 4 * 2, 128},     // a row missing
        {63, 4, 64 * 4 * 2, 128},     // odd width
    };
    for (const Case &c : cases) {
        FrameRef f(mw_camera_frame_new(c.w, c.h));
        EXPECT_EQ(mw_camera_yuyv_to_i420(bytes.data(), c.size, c.stride, f.f), -1)
            << c.w << "x" << c.h << " size " << c.size << " stride " << c.stride;
    }
}

// Peak signal-to-noise ratio of the luma planes in decibels, 10 × log10(255² / mean squared
// error). The 35 dB the tests ask for equals a mean squared error of about 20.6, or 4.5 levels per
// pixel. The size is taken from `a`, so `b` must be at least as large.
double luma_psnr(mw_camera_frame *a, mw_camera_frame *b) {
    size_t sa, sb;
    const uint8_t *pa = mw_camera_frame_plane(a, 0, &sa), *pb = mw_camera_frame_plane(b, 0, &sb);
    double se = 0;
    const uint32_t w = mw_camera_frame_width(a), h = mw_camera_frame_height(a);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double d = double(pa[sa * y + x]) - pb[sb * y + x];
            se += d * d;
        }
    const double mse = se / (double(w) * h);
    // Identical pictures would divide by zero, so they get a fixed high score instead.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(CameraConvert, MjpegDecodesThePictureItCarries) {
    std::vector<uint8_t> yuyv, jpeg;
    // The same size and the same picture number 7 go into both renders, so the YUYV one serves as
    // the reference for the JPEG one.
    ASSERT_TRUE(mw_camera_pattern_render(MW_CAMERA_YUYV, 320, 240, 7, yuyv));
    ASSERT_TRUE(mw_camera_pattern_render(MW_CAMERA_MJPEG, 320, 240, 7, jpeg));
    FrameRef want(mw_camera_frame_new(320, 240)), got(mw_camera_frame_new(320, 240));
    ASSERT_EQ(mw_camera_yuyv_to_i420(yuyv.data(), yuyv.size(), 640, want.f), 0);
    ASSERT_EQ(mw_camera_mjpeg_to_i420(jpeg.data(), jpeg.size(), got.f), 0);
    EXPECT_GT(luma_psnr(want.f, got.f), 35.0);
    // Chroma sample (20, 20) covers luma pixels 40 and 41 in both directions. The margin of 3
    // allows for JPEG loss.
    EXPECT_NEAR(at(got.f, 1, 20, 20), at(want.f, 1, 20, 20), 3);
}

TEST(CameraConvert, MjpegCorruptOrForeignPicturesAreRefused) {
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(mw_camera_pattern_render(MW_CAMERA_MJPEG, 320, 240, 1, jpeg));
    // Half the file still has intact headers, so this fails only if the decoder treats missing
    // picture data as an error. libjpeg by itself merely warns and fills in the rest.
    std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
    std::vector<uint8_t> garbage(4096, 0x5a);
    // Two bytes are just the start-of-image marker.
    std::vector<uint8_t> header_only(jpeg.begin(), jpeg.begin() + 2);
    FrameRef f(mw_camera_frame_new(320, 240)), other(mw_camera_frame_new(640, 480));
    EXPECT_EQ(mw_camera_mjpeg_to_i420(cut.data(), cut.size(), f.f), -1);
    EXPECT_EQ(mw_camera_mjpeg_to_i420(garbage.data(), garbage.size(), f.f), -1);
    EXPECT_EQ(mw_camera_mjpeg_to_i420(header_only.data(), header_only.size(), f.f), -1);
    EXPECT_EQ(mw_camera_mjpeg_to_i420(jpeg.data(), jpeg.size(), other.f), -1); // another size
    // The same frame took three failed decodes before this one, so a refusal must leave it usable
    // for the next picture.
    EXPECT_EQ(mw_camera_mjpeg_to_i420(jpeg.data(), jpeg.size(), f.f), 0);
}

// A JPEG of the I420 picture in `from` with luma sampled h x v (chroma 1 x 1), or grey.
std::vector<uint8_t> jpeg_of(mw_camera_frame *from, int h_samp, int v_samp, bool grey,
                             bool progressive = false) {
    const uint32_t w = mw_camera_frame_width(from), ht = mw_camera_frame_height(from);
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    // libjpeg's standard handler exits the process on a fatal error, which is why no call below is
    // checked.
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char *mem = nullptr;
    unsigned long size = 0;
    // libjpeg allocates this buffer and may replace it with a larger one as it grows. `mem` and
    // `size` are final only after jpeg_finish_compress, and the caller has to free the memory.
    jpeg_mem_dest(&info, &mem, &size);
    info.image_width = w;
    info.image_height = ht;
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_YCbCr;
    // Must follow the input colour space, from which it derives the components, and precede the
    // quality, sampling and progression settings, which it would otherwise overwrite.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    if (!grey) {
        // Only luma's factors change; chroma stays at the default 1 x 1. So 2 x 2 yields 4:2:0, 2
        // x 1 yields 4:2:2 and 1 x 1 yields 4:4:4.
        info.comp_info[0].h_samp_factor = h_samp;
        info.comp_info[0].v_samp_factor = v_samp;
    }
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(w) * 3);
    while (info.next_scanline < ht) {
        // jpeg_write_scanlines advances next_scanline, so the library's own counter drives this
        // loop.
        const uint32_t y = info.next_scanline;
        for (uint32_t x = 0; x < w; ++x) {
            row[grey ? x : 3 * x] = at(from, 0, x, y);
            if (grey) continue;
            // Halving the coordinates repeats each chroma sample over a 2x2 block of pixels. When
            // the encoder averages the block down again it gets the original value back, so
            // subsampling adds no error of its own.
            row[3 * x + 1] = at(from, 1, x / 2, y / 2);
            row[3 * x + 2] = at(from, 2, x / 2, y / 2);
        }
        JSAMPROW r[1] = {row.data()};
        jpeg_write_scanlines(&info, r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> out(mem, mem + size);
    free(mem);
    return out;
}

TEST(CameraConvert, MjpegLayoutsDecodeAlike) {
    // 4:2:0 and 4:2:2 are read as coded planes, 4:4:4 and grey through scanlines; an odd
    // height leaves a part band at the bottom.
    std::vector<uint8_t> yuyv;
    // 250 rows are 15 × 16 + 10, so with 4:2:0 the last band of 16 coded rows holds only 10 rows
    // of picture.
    ASSERT_TRUE(mw_camera_pattern_render(MW_CAMERA_YUYV, 320, 250, 3, yuyv));
    FrameRef want(mw_camera_frame_new(320, 250));
    ASSERT_EQ(mw_camera_yuyv_to_i420(yuyv.data(), yuyv.size(), 640, want.f), 0);
    struct Case {
        const char *name;
        int h, v;
        bool grey;
    } cases[] = {{"4:2:0", 2, 2, false},
                 {"4:2:2", 2, 1, false},
                 {"4:4:4", 1, 1, false},
                 {"grey", 1, 1, true}};
    for (const Case &c : cases) {
        const std::vector<uint8_t> jpeg = jpeg_of(want.f, c.h, c.v, c.grey);
        FrameRef got(mw_camera_frame_new(320, 250));
        ASSERT_EQ(mw_camera_mjpeg_to_i420(jpeg.data(), jpeg.size(), got.f), 0) << c.name;
        EXPECT_GT(luma_psnr(want.f, got.f), 35.0) << c.name;
        // The chroma planes are 160 x 125, so 159 and 124 are the last column and the last row,
        // where a wrongly handled part band would show.
        for (uint32_t y : {0u, 60u, 124u})
            for (uint32_t x : {0u, 80u, 159u}) {
                // A grey JPEG carries no chroma, so the decoder has to fill those planes with the
                // neutral 128.
                const int cb = c.grey ? 128 : at(want.f, 1, x, y);
                EXPECT_NEAR(at(got.f, 1, x, y), cb, 4) << c.name << " at " << x << "," << y;
            }
    }
    // No camera sends progressive pictures: refused rather than decoded scan by scan.
    const std::vector<uint8_t> progressive = jpeg_of(want.f, 2, 1, false, true);
    FrameRef got(mw_camera_frame_new(320, 250));
    EXPECT_EQ(mw_camera_mjpeg_to_i420(progressive.data(), progressive.size(), got.f), -1);
}

// What a stream handed over, read after it closed.
struct Sink {
    // Guards `times` and `nulls`, which the stream thread writes and the test reads. `closed` and
    // `after_close` are atomic because deliver uses them outside the lock. `hold` is plain, so set
    // it before opening the camera.
    std::mutex m;
    std::condition_variable cv;
    std::vector<int64_t> times;
    int nulls = 0;
    std::chrono::milliseconds hold{0};
    std::atomic<bool> closed{false};
    std::atomic<int> after_close{0};

    static void deliver(void *ctx, mw_camera_frame *frame) {
        auto *s = static_cast<Sink *>(ctx);
        // Checked on both sides of the sleep: here for a callback that began after close returned,
        // and again below for one that was still running when it did. A late callback can
        // therefore count twice, but the tests only ask for zero.
        if (s->closed.load()) s->after_close.fetch_add(1);
        // Sleeping before the lock is taken keeps a slow callback from blocking wait_for or the
        // test's own reads.
        if (frame && s->hold.count()) std::this_thread::sleep_for(s->hold);
        if (s->closed.load()) s->after_close.fetch_add(1);
        std::lock_guard<std::mutex> lock(s->m);
        if (frame)
            s->times.push_back(mw_camera_frame_time_ns(frame));
        else
            ++s->nulls;
        s->cv.notify_all();
    }
    // Waits for at least this many frames and null reports, and returns false after 20 seconds.
    // More may have arrived by the time it returns, so a test that needs an exact count has to
    // check it separately.
    bool wait_for(size_t frames, int nulls_wanted = 0) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, 20s,
                           [&] { return times.size() >= frames && nulls >= nulls_wanted; });
    }
};

// Owns a pattern camera and the backend made from it. `p` is declared before `b` because the
// backend is built from it. A camera opened here must be closed before this object goes away, and
// before the Sink it delivers to.
struct Pattern {
    mw_camera_pattern *p;
    mw_camera_backend b;
    explicit Pattern(const mw_camera_pattern_config &c)
        : p(mw_camera_pattern_new(&c)), b(mw_camera_pattern_backend(p)) {}
    ~Pattern() { mw_camera_pattern_free(p); }
    // Opens the first mode on offer, or returns null if there is none. A nonzero `w` replaces both
    // width and height without checking them here, which lets a test hand the backend a size it
    // should refuse.
    mw_camera *open(Sink &sink, uint32_t w = 0, uint32_t h = 0) {
        mw_camera_mode modes[4];
        const int n = b.modes(b.ctx, "pattern", modes, 4);
        if (n < 1) return nullptr;
        mw_camera_mode m = modes[0];
        if (w) m.width = w, m.height = h;
        return b.open(b.ctx, "pattern", &m, Sink::deliver, &sink);
    }
};

class PatternStream : public ::testing::TestWithParam<int> {};

TEST_P(PatternStream, DeliversFramesInCaptureOrder) {
    mw_camera_pattern_config c;
    c.format = GetParam();
    c.width = 320;
    c.height = 240;
    Pattern pattern(c);
    Sink sink;
    mw_camera *cam = pattern.open(sink);
    ASSERT_NE(cam, nullptr);
    EXPECT_TRUE(sink.wait_for(5));
    mw_camera_close(cam);
    // The stream has been closed by now, so the list no longer grows while it is compared.
    std::lock_guard<std::mutex> lock(sink.m);
    // Strictly greater, so a frame delivered twice fails as well as one out of order.
    for (size_t i = 1; i < sink.times.size(); ++i)
        EXPECT_GT(sink.times[i], sink.times[i - 1]);
    EXPECT_EQ(sink.nulls, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, PatternStream,
                         ::testing::Values(int(MW_CAMERA_YUYV), int(MW_CAMERA_MJPEG)));

TEST(CameraStream, ASlowTakerGetsOnlyTheNewestFrame) {
    mw_camera_pattern_config c;
    c.width = 320;
    c.height = 240;
    Pattern pattern(c);
    Sink sink;
    sink.hold = 100ms; // three periods and more go by inside each callback
    mw_camera *cam = pattern.open(sink);
    ASSERT_NE(cam, nullptr);
    EXPECT_TRUE(sink.wait_for(3));
    mw_camera_close(cam);
    std::lock_guard<std::mutex> lock(sink.m);
    // One frame at 30 per second, 33,333,333 ns. A hold of 100 ms spans three periods, and asking
    // for a gap of two leaves one period of slack for scheduling. Had frames been queued up for
    // the slow taker, neighbours would be one period apart.
    const int64_t period = 1000000000 / 30;
    for (size_t i = 1; i < sink.times.size(); ++i)
        EXPECT_GE(sink.times[i] - sink.times[i - 1], 2 * period) << "frame " << i;
}

TEST(CameraStream, CorruptMjpegFramesAreDroppedNotDelivered) {
    // Without pacing the frames need not wait for a 30 Hz beat, and every second one is corrupt.
    Pattern pattern({.format = MW_CAMERA_MJPEG,
                     .width = 320,
                     .height = 240,
                     .paced = false,
                     .corrupt_every = 2});
    Sink sink;
    mw_camera *cam = pattern.open(sink);
    ASSERT_NE(cam, nullptr);
    EXPECT_TRUE(sink.wait_for(4));
    // The counters are read through the camera handle, so this has to come before the close.
    const uint64_t dropped = mw_camera_dropped(cam), delivered = mw_camera_delivered(cam);
    mw_camera_close(cam);
    // With good and corrupt frames alternating, four delivered ones have at least three dropped
    // ones between them. For the same reason the delivered count can lead the dropped count by one
    // at most.
    EXPECT_GE(dropped, 3u);
    EXPECT_LE(delivered, dropped + 1);
}

TEST(CameraStream, AVanishedDeviceCallsBackOnceWithNoFrame) {
    Pattern pattern({.width = 320, .height = 240, .paced = false, .vanish_after = 3});
    Sink sink;
    mw_camera *cam = pattern.open(sink);
    ASSERT_NE(cam, nullptr);
    // Waits for the null report as well as the three frames, since the report comes on its own
    // callback.
    EXPECT_TRUE(sink.wait_for(3, 1));
    std::this_thread::sleep_for(200ms); // time for a second report, which must not come
    mw_camera_close(cam);
    std::lock_guard<std::mutex> lock(sink.m);
    EXPECT_EQ(sink.times.size(), 3u);
    EXPECT_EQ(sink.nulls, 1);
}

TEST(CameraStream, NoCallbackRunsAfterCloseReturns) {
    // Close lands while a frame is inside the callback, again and again.
    for (int round = 0; round < 20; ++round) {
        mw_camera_pattern_config c;
        c.width = 64;
        c.height = 48;
        c.paced = false;
        Pattern pattern(c);
        Sink sink;
        // Cycles through 0, 1 and 2 ms so that close meets the callback at different points from
        // round to round.
        sink.hold = std::chrono::milliseconds(round % 3);
        mw_camera *cam = pattern.open(sink);
        ASSERT_NE(cam, nullptr);
        ASSERT_TRUE(sink.wait_for(1));
        mw_camera_close(cam);
        // Set only once close has returned, so whatever deliver counts from here on is a late
        // callback.
        sink.closed.store(true);
        // Longer than the longest hold of 2 ms, so a callback still asleep would wake and reach
        // its second check before the count is read.
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(sink.after_close.load(), 0) << "round " << round;
    }
}

TEST(CameraPattern, FailsOnDemand) {
    mw_camera_pattern_config absent;
    absent.absent = true;
    mw_camera_pattern_config refused;
    refused.refused = true;
    Pattern a(absent), r(refused), ok(mw_camera_pattern_config{});
    mw_camera_device d[2];
    // An absent camera shows up as an empty list and as access "none", while a refused one has its
    // own access state and fails when opened.
    EXPECT_EQ(a.b.list(a.b.ctx, d, 2), 0);
    EXPECT_EQ(a.b.access(a.b.ctx), MW_CAMERA_ACCESS_NONE);
    EXPECT_EQ(r.b.access(r.b.ctx), MW_CAMERA_ACCESS_REFUSED);
    EXPECT_EQ(ok.b.access(ok.b.ctx), MW_CAMERA_ACCESS_ALLOWED);
    Sink sink;
    EXPECT_EQ(r.open(sink), nullptr);
    EXPECT_EQ(ok.open(sink, 641, 480), nullptr); // YUYV needs an even width
}

TEST(CameraV4l2, AnEmptyRootHasNoCamera) {
    // A writable array, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/mw-camera-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The name fits a capture node, so the listing has to look at the file itself to leave it out.
    const std::string plain = std::string(dir) + "/video0"; // a file, not a device
    int fd = open(plain.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    mw_camera_backend b = mw_camera_v4l2(dir);
    mw_camera_device d[4];
    EXPECT_EQ(b.list(b.ctx, d, 4), 0);
    EXPECT_EQ(b.access(b.ctx), MW_CAMERA_ACCESS_NONE);
    // rmdir removes only an empty directory, so the file goes first.
    unlink(plain.c_str());
    rmdir(dir);
}

TEST(CameraV4l2, StreamsFromARealCaptureNode) {
    mw_camera_backend b = mw_camera_v4l2(nullptr);
    mw_camera_device devices[8];
    const int n = b.list(b.ctx, devices, 8);
    // Most of this test depends on the machine, so having no usable node is a skip. Once a node is
    // listed, failing to offer modes, to open or to stream is a real failure.
    if (n <= 0) GTEST_SKIP() << "no V4L2 capture node that opens for this user under /dev";
    mw_camera_mode modes[128];
    const int m = b.modes(b.ctx, devices[0].path, modes, 128);
    ASSERT_GT(m, 0) << devices[0].path << " offers no YUYV or MJPEG mode";
    Sink sink;
    mw_camera *cam = b.open(b.ctx, devices[0].path, &modes[0], Sink::deliver, &sink);
    ASSERT_NE(cam, nullptr) << devices[0].path;
    EXPECT_TRUE(sink.wait_for(2));
    mw_camera_close(cam);
}

} // namespace
