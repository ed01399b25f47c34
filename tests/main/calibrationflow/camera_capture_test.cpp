/*
 * Tests how CameraCapture chooses one photo from a running camera: the first frame after a second
 * of stillness, no sooner than two seconds after the start, or a failure at thirty. Pictures go
 * from the script through the stream to the main queue, where they are judged, and the end arrives
 * through onImage or onFailure. In the scripted tests the time limits follow the virtual clock,
 * moved by advance, while the real sleeps just let the stream deliver. Further tests cover the
 * choice of mode and, where there is one, a real device.
 */
#include "main/calibrationflow/camera_capture.h"
#include "platform/camera/camera_pattern.h"
#include "platform/camera/camera_script.h"
#include "tests/support/imagefiles/image_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace corvex {
namespace {

constexpr std::int64_t kMs = 1'000'000;

// A uniform YUYV picture.
std::vector<std::uint8_t> yuyv(std::uint32_t w, std::uint32_t h, std::uint8_t y, std::uint8_t u,
                               std::uint8_t v) {
    // Two pixels share four bytes, so the size is two bytes per pixel: 64 by 48 gives 6144. Width
    // times height must be even, or the last group would run past the end. Widening w first keeps
    // the product out of 32-bit arithmetic.
    std::vector<std::uint8_t> out(std::size_t(w) * h * 2);
    for (std::size_t i = 0; i < out.size(); i += 4) {
        out[i] = y;
        out[i + 1] = u;
        out[i + 2] = y;
        out[i + 3] = v;
    }
    return out;
}

// The camera photo road on a virtual clock: a scripted camera whose pictures the test pushes
// one at a time, each judged on the main queue before the next.
class CameraCaptureScript : public ::testing::Test {
  protected:
    void SetUp() override { make(MW_CAMERA_YUYV, 64, 48); }
    // Also called in mid-test to change the format, so it first takes down what SetUp built, in
    // order of dependence: capture, script, queue, clock. TearDown keeps the same order.
    void make(int format, std::uint32_t w, std::uint32_t h) {
        capture_.reset();
        if (script_) mw_camera_script_free(script_);
        if (queue_) mw_main_queue_destroy(queue_);
        if (clock_) mw_vclock_destroy(clock_);
        clock_ = mw_vclock_create(1000 * kMs);
        mw_clock source = mw_vclock_source(clock_);
        queue_ = mw_main_queue_create(&source);
        script_ = mw_camera_script_new(format, w, h, "Phone Camera");
        capture_ = std::make_unique<CameraCapture>(mw_camera_script_backend(script_), queue_);
        capture_->onImage = [this](mw::imageio::Image image) { image_ = std::move(image); };
        capture_->onFailure = [this] { ++failures_; };
    }
    void TearDown() override {
        capture_.reset();
        mw_camera_script_free(script_);
        mw_main_queue_destroy(queue_);
        mw_vclock_destroy(clock_);
    }
    bool finished() const { return image_ || failures_ > 0; }
    // Pushes one picture and runs the main queue until it was judged (or the capture ended).
    void show(std::vector<std::uint8_t> picture) {
        // Read before the push, so a picture judged quickly is not missed. The loop gives up after
        // 10000 tries of about 1 ms, so a picture that is not judged leads to a failed check later
        // instead of a hang.
        std::uint64_t before = capture_->framesJudged();
        mw_camera_script_push(script_, std::move(picture));
        for (int i = 0; i < 10000 && capture_->framesJudged() == before && !finished(); ++i) {
            mw_main_queue_run(queue_);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void advance(std::int64_t ns) {
        mw_vclock_advance(clock_, ns);
        mw_main_queue_run(queue_);
    }
    // Runs the queue until something ends the capture, waiting in real time for the stream.
    void settle() {
        for (int i = 0; i < 5000 && !finished(); ++i) {
            mw_main_queue_run(queue_);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    mw_vclock *clock_ = nullptr;
    mw_main_queue *queue_ = nullptr;
    mw_camera_script *script_ = nullptr;
    std::unique_ptr<CameraCapture> capture_;
    std::optional<mw::imageio::Image> image_;
    int failures_ = 0;
};

TEST_F(CameraCaptureScript, DevicesByName) {
    auto devices = capture_->devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "Phone Camera");
    EXPECT_EQ(devices[0].path, "script");
    mw_camera_pattern_config none;
    none.absent = true;
    mw_camera_pattern *pattern = mw_camera_pattern_new(&none);
    // The temporary capture is gone by the end of this statement, before the pattern it reads from
    // is freed.
    EXPECT_TRUE(CameraCapture(mw_camera_pattern_backend(pattern), queue_).devices().empty());
    mw_camera_pattern_free(pattern);
}

TEST_F(CameraCaptureScript, ThePhotoIsTheFirstFrameAfterASecondOfStillness) {
    capture_->start("script");
    // Moving for the first 1.5 s: the mean steps by more than 2 codes each time.
    for (int i = 0; i < 8; ++i) {
        // Lumas 60, 70 and so on up to 130 are ten codes apart, so stillness cannot build up among
        // them. The eight frames fall at 0 to 1.4 s, and the last advance reaches 1.6 s.
        show(yuyv(64, 48, std::uint8_t(60 + 10 * i), 128, 128));
        advance(200 * kMs);
    }
    EXPECT_FALSE(finished());
    // Still from 1.6 s (within 2 codes): taken at the first frame 1 s into it, here 2.6 s.
    std::int64_t stillFrom = mw_vclock_now_ns(clock_);
    // These stay within 2 codes of one another. The fifth, 201, comes 4 × 250 ms after the first
    // and is the one taken; (201 − 16) × 255 / 219 is about 215.4, within 1 of the 216 checked
    // below. The sixth is a spare that is not shown.
    std::uint8_t lumas[] = {200, 201, 199, 200, 201, 200};
    int shown = 0;
    for (std::uint8_t luma : lumas) {
        if (finished()) break;
        show(yuyv(64, 48, luma, 128, 128));
        ++shown;
        if (!finished()) advance(250 * kMs);
    }
    ASSERT_TRUE(image_);
    EXPECT_EQ(failures_, 0);
    EXPECT_EQ(shown, 5); // frames at +0, +0.25, +0.5, +0.75, +1.0 s
    EXPECT_GE(mw_vclock_now_ns(clock_) - stillFrom, 1000 * kMs);
    EXPECT_EQ(image_->width, 64);
    EXPECT_EQ(image_->height, 48);
    // Y 201 (studio range) is grey 216.
    EXPECT_NEAR(image_->rgba[0], 216, 1);
    EXPECT_EQ(image_->rgba[3], 255);
    EXPECT_FALSE(capture_->running());
}

TEST_F(CameraCaptureScript, NeverEarlierThanTwoSecondsAfterTheStart) {
    capture_->start("script");
    int shown = 0;
    // The picture is still from the first frame, so a second of stillness is reached at the fifth.
    // The two-second floor holds the photo back to the ninth, at 8 × 250 ms.
    while (!finished() && shown < 20) {
        show(yuyv(64, 48, 120, 128, 128));
        ++shown;
        if (!finished()) advance(250 * kMs);
    }
    ASSERT_TRUE(image_);
    EXPECT_EQ(shown, 9); // the frame at 2.0 s
}

TEST_F(CameraCaptureScript, APictureThatNeverHoldsStillFailsAtThirtySeconds) {
    capture_->start("script");
    for (int i = 0; i < 59; ++i) {
        // Swinging between 160 and 80 restarts the stillness with each frame. 59 steps of 500 ms
        // reach 29.5 s without an end, and the 600 ms after them cross the limit, at 30.1 s.
        show(yuyv(64, 48, std::uint8_t(i % 2 ? 80 : 160), 128, 128));
        advance(500 * kMs);
        ASSERT_FALSE(finished()) << i;
    }
    advance(600 * kMs);
    EXPECT_EQ(failures_, 1);
    EXPECT_FALSE(image_);
    // Nothing more after the end.
    advance(60'000 * kMs);
    EXPECT_EQ(failures_, 1);
}

TEST_F(CameraCaptureScript, NoFrameAtAllFailsAtThirtySeconds) {
    capture_->start("script");
    advance(29'000 * kMs);
    EXPECT_FALSE(finished());
    advance(1'000 * kMs);
    EXPECT_EQ(failures_, 1);
}

TEST_F(CameraCaptureScript, ADeviceThatGoesAwayOrWillNotOpenFails) {
    capture_->start("script");
    show(yuyv(64, 48, 100, 128, 128));
    mw_camera_script_vanish(script_);
    settle();
    EXPECT_EQ(failures_, 1);

    failures_ = 0;
    // The same capture can be started again after a failure. The count was cleared first so that
    // it shows this start alone.
    capture_->start("/dev/nothing-here");
    EXPECT_EQ(failures_, 0); // reported on the main queue, not from inside start
    mw_main_queue_run(queue_);
    EXPECT_EQ(failures_, 1);
}

TEST_F(CameraCaptureScript, ADeviceThatGoesAwayRightAfterAFrameFailsAtOnce) {
    capture_->start("script");
    // The frame and the device's end both reach the capture before the main queue judges.
    mw_camera_script_push(script_, yuyv(64, 48, 100, 128, 128));
    mw_camera_script_vanish(script_);
    for (int k = 0; k < 5000 && mw_camera_script_taken(script_) < 1; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Waits in real time without running the main queue, so the device's end can arrive while the
    // frame is still unjudged. That frame must not hold the failure back.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    settle();
    EXPECT_EQ(failures_, 1);
    EXPECT_FALSE(image_);
}

TEST_F(CameraCaptureScript, StoppedCapturesReportNothing) {
    capture_->start("script");
    show(yuyv(64, 48, 100, 128, 128));
    capture_->stop();
    // Well past the 30 s limit, so a timer left over from the stopped capture would show up as a
    // failure.
    advance(40'000 * kMs);
    EXPECT_FALSE(finished());
}

TEST_F(CameraCaptureScript, MjpegCorruptFramesAreSkippedAndLargePicturesScaled) {
    make(MW_CAMERA_MJPEG, 2560, 1440);
    capture_->start("script");
    std::vector<std::uint8_t> good =
        mwtest::encodeJpeg(mwtest::Picture::filled(2560, 1440, 180, 180, 180));
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2));
    for (int i = 0; i < 12 && !finished(); ++i) {
        if (i % 3 == 1) {
            // A broken picture never reaches the judge: wait until the stream took it.
            std::uint64_t taken = mw_camera_script_taken(script_) + 1;
            // show would not do here: a frame that cannot be decoded leaves framesJudged as it
            // was, and show would wait out its full limit.
            mw_camera_script_push(script_, cut);
            for (int k = 0; k < 5000 && mw_camera_script_taken(script_) < taken; ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            show(good);
        }
        if (!finished()) advance(300 * kMs);
    }
    ASSERT_TRUE(image_);
    // The long side is brought down to 2000 and the other follows: 1440 × 2000 / 2560 = 1125.
    EXPECT_EQ(image_->width, 2000);
    EXPECT_EQ(image_->height, 1125);
    // Full-range Y 180 is grey 180.
    EXPECT_NEAR(image_->rgba[(500 * 2000 + 1000) * 4], 180, 2);
}

// A device's modes as a table, recording the one the capture opens.
struct ModeTable {
    std::vector<mw_camera_mode> modes;
    std::optional<mw_camera_mode> opened;

    mw_camera_backend backend() {
        mw_camera_backend b{};
        // The callbacks get the table back through this pointer, so the table must stay put and
        // outlive the capture. The test declares it before the capture.
        b.ctx = this;
        b.modes = [](void *ctx, const char *, mw_camera_mode *out, int max) {
            auto *t = static_cast<ModeTable *>(ctx);
            int n = 0;
            for (const mw_camera_mode &m : t->modes)
                if (n < max) out[n++] = m;
            return n;
        };
        b.open = [](void *ctx, const char *, const mw_camera_mode *mode, mw_camera_deliver_fn,
                    void *) -> mw_camera * {
            // Notes the mode asked for, then refuses to open, which is enough to see the choice
            // without streaming pictures.
            static_cast<ModeTable *>(ctx)->opened = *mode;
            return nullptr;
        };
        return b;
    }
};

TEST(CameraCaptureModes, TheLargestMjpegElseTheLargestYuyv) {
    struct Case {
        std::vector<mw_camera_mode> modes;
        mw_camera_mode want;
    };
    // In the first case MJPEG at 1280 by 720 beats the larger YUYV mode, and of the two equal
    // sizes the one at 30 beats the one at 15. Without MJPEG, size decides, though the larger mode
    // is slower.
    const Case cases[] = {
        {{{MW_CAMERA_YUYV, 1920, 1080, 1, 5},
          {MW_CAMERA_MJPEG, 640, 480, 1, 30},
          {MW_CAMERA_MJPEG, 1280, 720, 1, 15},
          {MW_CAMERA_MJPEG, 1280, 720, 1, 30}},
         {MW_CAMERA_MJPEG, 1280, 720, 1, 30}},
        {{{MW_CAMERA_YUYV, 640, 480, 1, 30}, {MW_CAMERA_YUYV, 1920, 1080, 1, 5}},
         {MW_CAMERA_YUYV, 1920, 1080, 1, 5}},
    };
    mw_main_queue *queue = mw_main_queue_create(nullptr);
    for (const Case &c : cases) {
        ModeTable table{c.modes, {}};
        int failures = 0;
        CameraCapture capture(table.backend(), queue);
        capture.onFailure = [&] { ++failures; };
        capture.start("dev");
        ASSERT_TRUE(table.opened);
        EXPECT_EQ(table.opened->format, c.want.format);
        EXPECT_EQ(table.opened->width, c.want.width);
        EXPECT_EQ(table.opened->interval_den, c.want.interval_den);
        mw_main_queue_run(queue); // the refused open fails
        EXPECT_EQ(failures, 1);
    }
    mw_main_queue_destroy(queue);
}

// A real capture device, where this machine has one.
TEST(CameraCaptureDevice, TakesAPhotoFromARealCamera) {
    mw_camera_backend v4l2 = mw_camera_v4l2(nullptr);
    mw_main_queue *queue = mw_main_queue_create(nullptr);
    {
        CameraCapture capture(v4l2, queue);
        std::vector<CameraCapture::Device> devices = capture.devices();
        if (devices.empty()) {
            mw_main_queue_destroy(queue);
            GTEST_SKIP() << "no V4L2 capture device on this machine";
        }
        bool done = false;
        std::optional<mw::imageio::Image> photo;
        capture.onImage = [&](mw::imageio::Image image) {
            photo = std::move(image);
            done = true;
        };
        capture.onFailure = [&] { done = true; };
        capture.start(devices[0].path);
        // Real time here, and 10 s more than the capture's own limit, so a scene that keeps moving
        // ends in onFailure before this loop gives up.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            mw_main_queue_run(queue);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(done);
        // A camera facing a moving scene may fail honestly; a photo it took must fit.
        if (photo) {
            EXPECT_GT(photo->width, 0);
            EXPECT_LE(std::max(photo->width, photo->height), 2000);
        }
    }
    mw_main_queue_destroy(queue);
}

} // namespace
} // namespace corvex
