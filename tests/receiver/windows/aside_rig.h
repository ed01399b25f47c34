// A step aside on a virtual clock with a recording host: the picture window's full-screen
// state, the presenter, the busy flags, the relay, the camera and Bluetooth questions and every
// packet to the Mac, recorded in order. The media clock is the same virtual clock.
#pragma once

#include "platform/clock/clock.h"
#include "platform/ui/animation.h"
#include "platform/ui/offscreen_server.h"
#include "receiver/windows/step_aside.h"
#include "tests/support/ui_fonts.h"

#include <cstdint>
#include <string>
#include <vector>

namespace asidetest {

struct Rig {
    mw_vclock *vc = mw_vclock_create(1000 * MW_NS_PER_SEC);
    mw_clock clock = mw_vclock_source(vc);
    mw::ui::OffscreenWindowServer server;

    // The world as the host reports it.
    int full = 1;               // the picture window: -1 none, 0 windowed, 1 full screen
    bool follow_display = true; // the window leaves and enters full screen as it is told
    bool undetermined = true;   // the camera permission
    uint32_t answers = 0;       // camera questions answered
    int bt_state = 1;           // 1: not asked yet
    int busy = 0;               // the core's busy flags besides 4
    bool send_fails = false;

    std::vector<std::string> calls;
    std::vector<uint8_t> ops; // op of every 0x3E answer sent
    std::vector<std::vector<uint8_t>> delivered;

    mw_step_aside_host host{};
    mw_step_aside s;

    Rig() {
        mwtest::useAppFonts();
        mw::ui::setMediaClock(&clock);
        server.setScreens(
            {{mw::ui::Rect::make(0, 0, 1280, 720), mw::ui::Rect::make(0, 0, 1280, 720), 1, "s"}});
        host.ctx = this;
        host.now_ms = [](void *c) {
            return static_cast<uint64_t>(mw_vclock_now_ns(self(c)->vc) / MW_NS_PER_MS);
        };
        host.send = [](void *c, const uint8_t *p, size_t n) {
            Rig *r = self(c);
            if (n == 8 && p[4] == 0x3E) r->ops.push_back(p[6]);
            r->calls.push_back("send " + std::to_string(n == 8 ? p[6] : 0));
            return r->send_fails ? -1 : 0;
        };
        host.picture_full_screen = [](void *c) { return self(c)->full; };
        host.picture_show = [](void *c, bool on) {
            self(c)->calls.push_back(on ? "picture shown" : "picture hidden");
        };
        host.set_stepped_aside = [](void *c, bool on) {
            Rig *r = self(c);
            r->calls.push_back(on ? "stepped aside on" : "stepped aside off");
            if (r->follow_display) r->full = on ? 0 : 1;
        };
        host.screen = [](void *, mw::ui::Rect *frame, double *scale) {
            *frame = mw::ui::Rect::make(0, 0, 1280, 720);
            *scale = 1;
            return true;
        };
        host.lend_picture = [](void *c) {
            self(c)->calls.push_back("lend");
            return mw::ui::Layer::make("picture");
        };
        host.return_picture = [](void *c) { self(c)->calls.push_back("return"); };
        host.set_busy = [](void *c, bool on) {
            Rig *r = self(c);
            r->calls.push_back(on ? "busy on" : "busy off");
            return r->busy != 0;
        };
        host.set_system_cursor = [](void *c, bool on) {
            self(c)->calls.push_back(on ? "cursor on" : "cursor off");
        };
        host.apply_input_capture = [](void *c) { self(c)->calls.push_back("capture"); };
        host.deliver_relay = [](void *c, const uint8_t *p, size_t n) {
            self(c)->delivered.emplace_back(p, p + n);
            self(c)->calls.push_back("relay");
        };
        host.camera_undetermined = [](void *c) { return self(c)->undetermined; };
        host.camera_answers = [](void *c) { return self(c)->answers; };
        host.bluetooth_state = [](void *c) { return self(c)->bt_state; };
        host.bluetooth_ask = [](void *c) { self(c)->calls.push_back("bluetooth ask"); };
        host.trackpad_resume = [](void *) {};
        mw_aside_setup(&s, &host, &server);
    }
    ~Rig() {
        mw_aside_session_end(&s);
        s.overlay.reset();
        mw::ui::setMediaClock(nullptr);
        mw_vclock_destroy(vc);
    }
    static Rig *self(void *c) { return static_cast<Rig *>(c); }

    uint64_t now() const { return static_cast<uint64_t>(mw_vclock_now_ns(vc) / MW_NS_PER_MS); }
    void packet(uint8_t op, uint8_t reason, uint8_t version = 1) {
        const uint8_t p[3] = {version, op, reason};
        mw_aside_on_packet(&s, p, 3);
    }
    // Ticks every 10 ms for `ms` (a tick first, then the clock moves).
    void run(uint64_t ms, uint64_t step = 10) {
        for (uint64_t t = 0; t < ms; t += step) {
            mw_aside_tick(&s);
            mw_vclock_advance(vc, static_cast<int64_t>(step) * MW_NS_PER_MS);
        }
        mw_aside_tick(&s);
    }
    // Ticks until the phase is reached (at most `limit` ms); the ms it took.
    uint64_t until_phase(uint32_t phase, uint64_t limit = 400000) {
        const uint64_t start = now();
        while (s.rec.phase != phase && now() - start < limit) {
            mw_vclock_advance(vc, MW_NS_PER_MS);
            mw_aside_tick(&s);
        }
        return now() - start;
    }
    bool called(const std::string &what) const {
        for (const std::string &c : calls)
            if (c == what) return true;
        return false;
    }
};

} // namespace asidetest
