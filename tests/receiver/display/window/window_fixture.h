// A private Xvfb at 1280x720 for the whole program, a screen model, a temporary home, a
// virtual tick clock and a recording scene table for each test.
#pragma once

#include "platform/clock/clock.h"
#include "platform/screen/screen.h"
#include "receiver/display/picture_window.h"
#include "tests/support/scenes/recording_disp_scenes.h"
#include "tests/support/scoped_env.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace mwtest {

// One server for the whole program.
XvfbServer &window_server();

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!window_server().started()) GTEST_SKIP() << window_server().error();
        model_ = mw_screen_model_install();
        clock_ = mw_vclock_create(10 * MW_NS_PER_SEC);
        ticks_ = mw_vclock_source(clock_);
    }
    void TearDown() override {
        if (d_) mw_disp_destroy(d_);
        d_ = nullptr;
        mw_screen_use(nullptr);
        if (clock_) mw_vclock_destroy(clock_);
    }

    mw_disp *make(int fullscreen) {
        ops_ = scenes_.ops();
        mw_disp_hooks hooks{};
        hooks.scenes = &ops_;
        hooks.locked_reason = [](void *ctx) -> const char * {
            return *static_cast<const char **>(ctx);
        };
        hooks.locked_ctx = &locked_;
        hooks.ticks = &ticks_;
        d_ = mw_disp_create_with(fullscreen, &hooks);
        return d_;
    }

    void advance_ms(int64_t ms) { mw_vclock_advance(clock_, ms * MW_NS_PER_MS); }

    // Pumps SDL and X until the condition holds or a second passed.
    static bool settle(const std::function<bool()> &ok) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < end) {
            SDL_PumpEvents();
            if (ok()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        SDL_PumpEvents();
        return ok();
    }

    ScopedEnv audio_{"SDL_AUDIODRIVER", "dummy"};
    ScopedEnv driver_{"MW_RECEIVER_RENDER_DRIVER", std::nullopt};
    ScopedEnv spaces_{"MW_RECEIVER_FULLSCREEN_SPACES", std::nullopt};
    ScopedEnv watch_{"MW_WATCH_ON_IMAC", std::nullopt};
    TempHome home_;
    mw_screen_model *model_ = nullptr;
    mw_vclock *clock_ = nullptr;
    mw_clock ticks_{};
    RecordingDispScenes scenes_;
    mw_disp_scene_ops ops_{};
    const char *locked_ = nullptr;
    mw_disp *d_ = nullptr;
};

} // namespace mwtest
