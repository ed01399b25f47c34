// A dispatch on a virtual clock for the tests, torn down even when an assertion fails.
#pragma once

#include "platform/dispatch/dispatch.h"

#include <gtest/gtest.h>

// Generous bound for waits that should end promptly; it only keeps a broken test from hanging.
constexpr int64_t k_bound_ns = 20 * MW_NS_PER_SEC;

class VirtualDispatch : public ::testing::Test {
  protected:
    void SetUp() override {
        vc = mw_vclock_create(1000 * MW_NS_PER_SEC);
        d = mw_dispatch_create_virtual(vc);
        ASSERT_NE(d, nullptr);
    }
    void TearDown() override {
        EXPECT_EQ(mw_dispatch_destroy(d), 0);
        mw_vclock_destroy(vc);
    }
    int64_t now() const { return mw_dispatch_now_ns(d); }
    int drain() { return mw_dispatch_drain(d, k_bound_ns); }
    int advance(int64_t ns) { return mw_dispatch_advance(d, ns, k_bound_ns); }

    mw_vclock *vc = nullptr;
    mw_dispatch *d = nullptr;
};
