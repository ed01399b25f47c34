// Capture multiply on a private X server, from the correction field to the pixels on screen:
// the engine's bands through X's streams, multiplied by Render or, on the CPU path, by the
// capture multiply renderer over the frame's shared memory.
#include "main/correction/capture_multiply.h"
#include "main/correction/capture_streams_x.h"

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/main_queue.h"
#include "tests/platform/screencapture/painted_window.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace {

using corvex::Band;
using corvex::CaptureMultiply;
using corvex::CaptureStreamsX;
using corvex::CorrectionField;

constexpr int kW = 200, kH = 100, kCols = 20, kRows = 10;

class CaptureMultiplyOnX : public ::testing::TestWithParam<mw_xcm_path> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(x_.start(kW, kH)) << x_.error();
        reader_ = std::make_unique<mwtest::PixelReader>(x_.display());
        ASSERT_TRUE(reader_->open());
        source_ = CaptureStreamsX::create(nullptr, dispatch_, GetParam());
        ASSERT_NE(source_, nullptr);
        ASSERT_EQ(mw_xcm_path_of(source_->backend()), GetParam());
        mw::ui::Screen screen;
        screen.frame = mw::ui::Rect::make(0, 0, kW, kH);
        screen.visibleFrame = screen.frame;
        cm_ = CaptureMultiply::create(screen, source_, dispatch_, main_, nullptr);
        ASSERT_NE(cm_, nullptr);
    }
    void TearDown() override {
        cm_.reset();
        source_.reset();
        mw_main_queue_destroy(main_);
        mw_dispatch_destroy(dispatch_);
        reader_.reset();
        x_.stop();
    }
    uint32_t pixel(int x, int y) const { return reader_->at(x, y); }
    static bool near(uint32_t got, int r, int g, int b) {
        return std::abs(int((got >> 16) & 0xff) - r) <= 2 &&
               std::abs(int((got >> 8) & 0xff) - g) <= 2 && std::abs(int(got & 0xff) - b) <= 2;
    }
    // The pixel once it shows (r, g, b), else as it is after 5 s.
    uint32_t settled(int x, int y, int r, int g, int b) {
        uint32_t got = pixel(x, y);
        for (int i = 0; i < 500 && !near(got, r, g, b); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            got = pixel(x, y);
        }
        return got;
    }

    mwtest::XvfbServer x_;
    mw_dispatch *dispatch_ = mw_dispatch_create();
    mw_main_queue *main_ = mw_main_queue_create(nullptr);
    std::shared_ptr<CaptureStreamsX> source_;
    std::shared_ptr<CaptureMultiply> cm_;
    std::unique_ptr<mwtest::PixelReader> reader_;
};

// The four left columns lose a fifth of their red and half their blue: a 40-pixel band whose
// inside has the gains (0.8, 1, 0.5).
TEST_P(CaptureMultiplyOnX, WindowsUnderABandReadBackWithinTwoCodesOfTheGains) {
    CorrectionField field{kCols, kRows, std::vector<double>(kCols * kRows),
                          std::vector<double>(kCols * kRows)};
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < 4; ++x) {
            field.red[size_t(y * kCols + x)] = 0.2;
            field.blue[size_t(y * kCols + x)] = 0.5;
        }
    const uint32_t colours[] = {0xffffff, 0x808080, 0x3366cc};
    for (uint32_t colour : colours) {
        mwtest::PaintedWindow w(x_.display(), 0, 0, kW, kH, colour);
        ASSERT_TRUE(w.open());
        cm_->apply(field, std::nullopt, std::set<uint32_t>{});
        ASSERT_EQ(cm_->bands(),
                  (std::vector<Band>{{Band::Edge::left, mw::ui::Rect::make(0, 0, 40, kH)}}));
        const int r = (colour >> 16) & 0xff, g = (colour >> 8) & 0xff, b = colour & 0xff;
        const int wr = int(std::lround(r * 0.8)), wb = int(std::lround(b * 0.5));
        const uint32_t got = settled(15, 50, wr, g, wb);
        EXPECT_TRUE(near(got, wr, g, wb)) << std::hex << colour << " shows " << got;
        EXPECT_TRUE(near(pixel(100, 50), r, g, b)) << "outside the band: as it is";
    }
    EXPECT_TRUE(cm_->failedEdges().empty());
    // A stop stops the band's stream, and X takes its window away.
    cm_->stop();
    bool gone = false;
    for (int i = 0; i < 500 && !(gone = mw_xcm_band_windows(source_->backend()).empty()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gone);
}

INSTANTIATE_TEST_SUITE_P(Paths, CaptureMultiplyOnX, ::testing::Values(MW_XCM_RENDER, MW_XCM_CPU),
                         [](const auto &info) {
                             return std::string(info.param == MW_XCM_RENDER ? "Render" : "Cpu");
                         });

} // namespace
