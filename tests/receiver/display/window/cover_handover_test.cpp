// The picture window's frames handed to the cover: while the cover is up and partly clear it
// composes over the picture window's newest frame rather than the root's image read when it was
// mapped; while it is opaque or away no frame is read at all.
#include "window_fixture.h"

#include "platform/dispatch/main_queue.h"
#include "receiver/display/light/light_backdrop.h"
#include "receiver/display/light/light_cover_x11.h"
#include "tests/support/xcapture/x_capture.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace mwtest {
namespace {

constexpr int kPw = 640, kPh = 240; // the picture, and so the window, centred on the screen
constexpr int kX = (1280 - kPw) / 2, kY = (720 - kPh) / 2;

// The cover wired to the window as the program wires it, counting the frames it reads.
struct Wiring {
    mw_light_cover_x11 *cover = nullptr;
    const mw_light_backdrop *b = nullptr;
    int reads = 0;
    mw_light_frame_read_fn read = nullptr;
    void *read_ctx = nullptr;
};

int counted_read(void *ctx, int x, int y, int w, int h, uint32_t *dst, int pitch) {
    auto *wiring = static_cast<Wiring *>(ctx);
    ++wiring->reads;
    return wiring->read(wiring->read_ctx, x, y, w, h, dst, pitch);
}

void offered(void *ctx, int sx, int sy, int w, int h, mw_disp_frame_read_fn read, void *read_ctx) {
    auto *wiring = static_cast<Wiring *>(ctx);
    wiring->read = read;
    wiring->read_ctx = read_ctx;
    mw_light_cover_x11_frame_offered(wiring->cover, wiring->b, mw_light_now(wiring->b), sx, sy, w,
                                     h, counted_read, wiring);
}

std::vector<uint8_t> solid(uint8_t red, uint8_t green, uint8_t blue) {
    std::vector<uint8_t> px(size_t(kPw) * kPh * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = blue;
        px[i + 1] = green;
        px[i + 2] = red;
        px[i + 3] = 255;
    }
    return px;
}

uint32_t screen_at(int x, int y) {
    auto shot = x_capture("", x, y, 1, 1);
    return shot ? shot->at(0, 0) & 0xFFFFFFu : 0xDEADBEEFu;
}

bool near(uint32_t px, uint32_t want) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((px >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 2) return false;
    return true;
}

class LightCoverHandover : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped()) return;
        media_ = mw_vclock_create(5 * MW_NS_PER_SEC);
        media_clock_ = mw_vclock_source(media_);
        queue_ = mw_main_queue_create(&media_clock_);
        mw::ui::setMediaClock(&media_clock_);
    }
    void TearDown() override {
        if (queue_) mw_main_queue_destroy(queue_);
        mw::ui::setMediaClock(nullptr);
        if (media_) mw_vclock_destroy(media_);
        WindowTest::TearDown();
    }

    mw_vclock *media_ = nullptr;
    mw_clock media_clock_{};
    mw_main_queue *queue_ = nullptr;
};

TEST_F(LightCoverHandover, APartlyClearCoverShowsThePicturesNewestFrame) {
    for (const char *driver : {"opengl", "software"}) {
        SCOPED_TRACE(driver);
        ScopedEnv env("MW_RECEIVER_RENDER_DRIVER", driver);
        mw_screen_use(nullptr);
        ASSERT_NE(make(0), nullptr);
        mw_disp_show(d_, 1);
        const std::vector<uint8_t> green = solid(0, 0xC0, 0), blue = solid(0, 0, 0xFF),
                                   white = solid(0xFF, 0xFF, 0xFF);
        mw_disp_upload_bgra(d_, green.data(), kPw * 4, kPw, kPh);
        ASSERT_TRUE(settle([&] {
            int x = 0, y = 0;
            SDL_GetWindowPosition(d_->window, &x, &y);
            return x == kX && y == kY && screen_at(kX + kPw / 2, kY + kPh / 2) == 0x00C000u;
        }));

        mw_light_cover_x11 *cover = mw_light_cover_x11_create();
        ASSERT_NE(cover, nullptr);
        mw_light_backdrop b;
        const mw_light_window_ops ops = mw_light_cover_x11_ops(cover);
        mw_light_backdrop_init(&b, &ops, queue_);
        Wiring wiring{cover, &b};
        mw_disp_set_frame_hook(d_, offered, &wiring);
        mw::ui::Layer *root = mw_light_backdrop_up(&b, d_->window);
        ASSERT_NE(root, nullptr);

        // Away: the window's frames are not read.
        mw_disp_upload_bgra(d_, green.data(), kPw * 4, kPw, kPh);
        EXPECT_EQ(wiring.reads, 0);

        // Up and clear, a half-clear red veil over everything: composed over the green that lay
        // under the cover when it was mapped, until the window presents its next frame.
        mw::ui::LayerRef veil = mw::ui::Layer::make("veil");
        veil->setFrame(root->bounds());
        veil->setBackgroundColor(mw::ui::Colour::hex(0xFF0000, 0.5));
        root->addSublayer(veil);
        mw_light_up(&b, 0, 0, 0);
        ASSERT_EQ(mw_light_cover_x11_draw(cover, &b, mw_light_now(&b)), 0);
        EXPECT_TRUE(near(screen_at(kX + kPw / 2, kY + kPh / 2), 0x806000u))
            << std::hex << screen_at(kX + kPw / 2, kY + kPh / 2);

        mw_disp_upload_bgra(d_, blue.data(), kPw * 4, kPw, kPh);
        EXPECT_EQ(wiring.reads, 1);
        ASSERT_EQ(mw_light_cover_x11_draw(cover, &b, mw_light_now(&b)), 0);
        for (auto [x, y] : {std::pair{kX + kPw / 2, kY + kPh / 2}, {kX, kY}, {kX + kPw - 1, kY}})
            EXPECT_TRUE(near(screen_at(x, y), 0x800080u))
                << x << "," << y << ": " << std::hex << screen_at(x, y);
        // Beside the window, the root's image is kept.
        const uint32_t beside = screen_at(kX - 1, kY + kPh / 2);
        EXPECT_FALSE(near(beside, 0x800080u)) << std::hex << beside;

        // Opaque on its backdrop: nothing read; fading out, the newest frame again.
        mw_light_backdrop_reset(&b, MW_LIGHT_PLAIN_COVER_DAY, 0);
        mw_disp_upload_bgra(d_, white.data(), kPw * 4, kPw, kPh);
        EXPECT_EQ(wiring.reads, 1);
        mw_light_fade_out(&b, 1.0);
        mw_vclock_advance(media_, 500 * MW_NS_PER_MS);
        mw_disp_upload_bgra(d_, white.data(), kPw * 4, kPw, kPh);
        EXPECT_EQ(wiring.reads, 2);
        ASSERT_EQ(mw_light_cover_x11_draw(cover, &b, mw_light_now(&b)), 0);
        const uint32_t fading = screen_at(kX + kPw / 2, kY + kPh / 2);
        EXPECT_GT(int((fading >> 16) & 0xFF), 0x40) << std::hex << fading << ": white beneath";

        mw_light_away(&b);
        mw_disp_upload_bgra(d_, blue.data(), kPw * 4, kPw, kPh);
        EXPECT_EQ(wiring.reads, 2);
        mw_disp_set_frame_hook(d_, nullptr, nullptr);
        mw_main_queue_destroy(queue_); // its steps point at the cover
        queue_ = mw_main_queue_create(&media_clock_);
        mw_light_cover_x11_destroy(cover);
        mw_disp_destroy(d_);
        d_ = nullptr;
    }
}

} // namespace
} // namespace mwtest
