// A test whose media clock is virtual: it starts at 100 s and moves only when the test moves it.
#pragma once

#include "platform/clock/clock.h"
#include "platform/ui/animation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace mw::ui {

class VirtualMediaClockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        vc_ = mw_vclock_create(100 * MW_NS_PER_SEC);
        source_ = mw_vclock_source(vc_);
        setMediaClock(&source_);
    }
    void TearDown() override {
        setMediaClock(nullptr);
        mw_vclock_destroy(vc_);
    }
    void advance(double seconds) {
        mw_vclock_advance(vc_, static_cast<int64_t>(std::llround(seconds * 1e9)));
    }

    mw_vclock *vc_ = nullptr;
    mw_clock source_{};
};

} // namespace mw::ui
