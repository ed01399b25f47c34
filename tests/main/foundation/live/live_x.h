// One private X server for the whole live test program. SDL's video stays up for the process
// once started and keeps the display it first opened, so every suite here shares that server.
#pragma once

#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

namespace corvex::live {

inline mwtest::XvfbServer &sharedX() {
    static mwtest::XvfbServer x(800, 600);
    return x;
}

class LiveX : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(sharedX().started()) << sharedX().error(); }
};

} // namespace corvex::live
