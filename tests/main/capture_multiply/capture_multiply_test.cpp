// Capture multiply on the model compositor: bands, streams and frames through the engine's
// hooks, and the multiplied frames its renderer draws.
#include "main/correction/capture_multiply.h"

#include "main/correction/capture_gain.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/main_queue.h"
#include "platform/gpu/gpu.h"
#include "tests/support/modelcapture/model_capture_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using corvex::Band;
using corvex::CaptureFrame;
using corvex::CaptureMultiply;
using corvex::CorrectionField;
using Edge = Band::Edge;

// On the 80 × 40 screen of the fixture each cell covers 10 × 10 points.
constexpr int kCols = 8, kRows = 4;

// Reductions in the cells that `mark` picks, 0 elsewhere.
template <class F> CorrectionField field(double red, double blue, F mark) {
    CorrectionField f{kCols, kRows, std::vector<double>(kCols * kRows),
                      std::vector<double>(kCols * kRows)};
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kCols; ++x)
            if (mark(x, y)) {
                // Cells are stored row by row, so cell (x, y) sits at y × kCols + x in both
                // colours.
                f.red[size_t(y * kCols + x)] = red;
                f.blue[size_t(y * kCols + x)] = blue;
            }
    return f;
}
// Marks columns 0 and 1 in every row, which lays out one left band 2 × 10 = 20 points wide.
CorrectionField leftField(double red = 0.5, double blue = 0.25) {
    return field(red, blue, [](int x, int) { return x < 2; });
}
// Marks the outermost ring of cells, which lays out a band on each of the four edges.
CorrectionField frameField(double red = 0.5) {
    return field(red, 0,
                 [](int x, int y) { return x == 0 || x == kCols - 1 || y == 0 || y == kRows - 1; });
}

// Runs the engine against a window server and capture source held in memory. A frame arrives only
// when a test delivers one or calls a stream's handler, so the usual order is apply, deliver,
// settle, then check.
class CaptureMultiplyModel : public ::testing::Test {
  protected:
    void SetUp() override { make(8); }
    // Can be called again within a test to change the screen's depth. The old engine goes first,
    // before the screen and source it was built on are replaced.
    void make(int bits) {
        cm_.reset();
        screen_ = mw::ui::Screen{};
        screen_.frame = mw::ui::Rect::make(0, 0, 80, 40);
        screen_.visibleFrame = screen_.frame;
        screen_.displayID = 1;
        screen_.builtIn = true;
        screen_.bitsPerSample = bits;
        server_.setScreens({screen_});
        // Opaque white, so a drawn channel is simply its gain times the channel's maximum.
        server_.setDesktop({1, 1, 1, 1});
        source_ = std::make_shared<mwtest::ModelCaptureSource>(server_, screen_);
        cm_ = CaptureMultiply::create(screen_, source_, dispatch_, main_, device_);
        ASSERT_NE(cm_, nullptr);
    }
    // The engine and its source go before the queues and the device they were given.
    void TearDown() override {
        cm_.reset();
        source_.reset(); // its streams' handlers hold band layers, whose drawables the device owns
        mw_main_queue_destroy(main_);
        mw_dispatch_destroy(dispatch_);
        mw_gpu_device_destroy(device_);
    }
    // Frames handed to the capture queue have been received.
    void settle() {
        // The empty task is run synchronously behind the frames already queued, so its return
        // means they were taken. It does not wait for drawing to be presented; waitPresented does
        // that.
        ASSERT_EQ(mw_queue_sync(cm_->captureQueue(), [] {}), 0);
    }
    int countFrames() {
        auto n = std::make_shared<std::atomic<int>>(0);
        // Replaces drawing with counting. The counter is atomic and shared because frames are
        // handled on the capture queue as well as during apply, and the callback may outlive the
        // test's own pointer to it.
        cm_->setFrameRenderer([n](const CaptureFrame &, Edge) { ++*n; });
        counted_ = n;
        return 0;
    }
    int frames() const { return counted_ ? counted_->load() : 0; }
    std::shared_ptr<mwtest::ModelCaptureSource::Stream> stream(Edge edge, bool running = true) {
        std::shared_ptr<mwtest::ModelCaptureSource::Stream> last;
        // The source keeps stopped streams in its list, so an edge can have several and the last
        // match is the newest. Passing false for running finds stopped ones too; without a match
        // the result is null.
        for (const auto &s : source_->streams())
            if (s->band.edge == edge && (!running || s->running)) last = s;
        return last;
    }
    int running() const {
        int n = 0;
        for (const auto &s : source_->streams())
            n += s->running;
        return n;
    }
    static bool waitPresented(const corvex::BandLayer &layer, uint64_t count) {
        // Polls 500 times at 10 ms, about five seconds at most, since presenting finishes later on
        // another thread.
        for (int i = 0; i < 500 && layer.presented() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return layer.presented() >= count;
    }

    mw::ui::OffscreenWindowServer server_;
    mw::ui::Screen screen_;
    mw_dispatch *dispatch_ = mw_dispatch_create();
    mw_main_queue *main_ = mw_main_queue_create(nullptr);
    mw_gpu_device *device_ = mw_gpu_device_create(nullptr);
    std::shared_ptr<mwtest::ModelCaptureSource> source_;
    std::shared_ptr<CaptureMultiply> cm_;
    std::shared_ptr<std::atomic<int>> counted_;
};

TEST_F(CaptureMultiplyModel, ARepeatedApplyChangesNothingButMarksTheGainDirty) {
    countFrames();
    cm_->apply(leftField(), std::nullopt, std::set<uint32_t>{7});
    // Two marked columns of 10 points over the full height of 40.
    ASSERT_EQ(cm_->bands(), (std::vector<Band>{{Edge::left, mw::ui::Rect::make(0, 0, 20, 40)}}));
    ASSERT_EQ(running(), 1);
    EXPECT_EQ(stream(Edge::left)->excluded, (std::set<uint32_t>{7}));
    EXPECT_EQ(cm_->lifecycle().generation, 1u);
    auto layer = cm_->layer(Edge::left);
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(layer->shown());
    source_->deliver();
    settle();
    EXPECT_EQ(frames(), 1);

    cm_->apply(leftField(), std::nullopt, std::set<uint32_t>{7});
    EXPECT_EQ(source_->streams().size(), 1u) << "no new stream";
    EXPECT_EQ(cm_->layer(Edge::left), layer) << "the same layer";
    EXPECT_EQ(cm_->lifecycle().generation, 1u);
    EXPECT_EQ(frames(), 1) << "nothing drawn again";
    EXPECT_TRUE(cm_->gainDirty());
    // Two applies with equal fields count as one field at the source.
    EXPECT_EQ(source_->fieldsSeen, 1);
}

TEST_F(CaptureMultiplyModel, AChangedFieldDrawsTheLastFramesAgainAtOnce) {
    countFrames();
    cm_->apply(frameField(0.5), std::nullopt, std::nullopt);
    ASSERT_EQ(cm_->bands().size(), 4u);
    source_->deliver();
    settle();
    ASSERT_EQ(frames(), 4);
    cm_->apply(frameField(0.3), std::nullopt, std::nullopt);
    // There is no settle after the second apply: the four redraws must be finished when it
    // returns, making 4 + 4.
    EXPECT_EQ(frames(), 8) << "each band's last frame, with the new gains";
    EXPECT_EQ(source_->streams().size(), 4u);
    EXPECT_EQ(source_->fieldsSeen, 2);
}

TEST_F(CaptureMultiplyModel, AChangedExclusionRebuildsEveryBand) {
    cm_->apply(frameField(), std::nullopt, std::set<uint32_t>{1});
    ASSERT_EQ(running(), 4);
    // Holding the old layer keeps it alive, so its state can still be checked after the engine has
    // replaced it.
    auto oldTop = cm_->layer(Edge::top);
    cm_->apply(frameField(), std::nullopt, std::set<uint32_t>{2});
    // Four stopped streams and four new ones. The exclusion is not changed on a live stream: the
    // stopped ones still carry window 1, the running ones window 2.
    EXPECT_EQ(source_->streams().size(), 8u);
    EXPECT_EQ(running(), 4);
    for (const auto &s : source_->streams())
        EXPECT_EQ(s->excluded, s->running ? std::set<uint32_t>{2} : std::set<uint32_t>{1});
    EXPECT_NE(cm_->layer(Edge::top), oldTop);
    EXPECT_FALSE(oldTop->shown()) << "its window went";
    // The same band list: no new generation.
    EXPECT_EQ(cm_->lifecycle().generation, 1u);
}

TEST_F(CaptureMultiplyModel, AStoppedStreamLogsOnceAndStaysFailed) {
    cm_->apply(leftField(), std::nullopt, std::set<uint32_t>{1});
    auto s = stream(Edge::left);
    testing::internal::CaptureStderr();
    source_->stopOnItsOwn(*s);
    // The same stream reports its end twice, and the exact comparison below allows a single line.
    source_->stopOnItsOwn(*s);
    // The stop is handled on the main queue, so the message and the failed edge can be checked
    // only after it has run.
    mw_main_queue_run(main_);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[corvex] capture: the left band's stream stopped; the tint shows there\n");
    EXPECT_EQ(cm_->failedEdges(), (std::set<Edge>{Edge::left}));
    EXPECT_FALSE(cm_->hasStream(Edge::left));
    ASSERT_NE(cm_->layer(Edge::left), nullptr) << "the layer stays; the tint shows through";
    EXPECT_FALSE(cm_->layer(Edge::left)->shown());

    // New gains with the same bands and exclusion do not restart a failed band, so the stream
    // count stays at 1.
    cm_->apply(leftField(0.4), std::nullopt, std::set<uint32_t>{1});
    EXPECT_EQ(cm_->failedEdges(), (std::set<Edge>{Edge::left})) << "the same layout";
    EXPECT_EQ(source_->streams().size(), 1u);

    // A changed exclusion rebuilds the bands, which clears the failure and starts a new stream.
    cm_->apply(leftField(0.4), std::nullopt, std::set<uint32_t>{2});
    EXPECT_TRUE(cm_->failedEdges().empty()) << "raised again";
    EXPECT_TRUE(cm_->hasStream(Edge::left));
    EXPECT_TRUE(cm_->layer(Edge::left)->shown());
}

TEST_F(CaptureMultiplyModel, LateFramesAreIgnored) {
    countFrames();
    cm_->apply(frameField(), std::nullopt, std::nullopt);
    // Taken while it still runs, so the test can send through it after the engine has stopped.
    auto top = stream(Edge::top);
    // A band torn down (the layout lost its left and right) drops its stream's frames.
    cm_->apply(field(0.5, 0, [](int, int y) { return y == 0 || y == kRows - 1; }), std::nullopt,
               std::nullopt);
    ASSERT_EQ(cm_->bands().size(), 2u);
    // Passing false is needed here, because the left band's stream has already stopped.
    auto left = stream(Edge::left, false);
    ASSERT_FALSE(left->running);
    source_->deliver(*left);
    settle();
    EXPECT_EQ(frames(), 0);
    // After a stop nothing is taken, even from a stream still sending.
    cm_->stop();
    EXPECT_FALSE(cm_->isActive());
    EXPECT_EQ(running(), 0);
    source_->deliver(*top);
    settle();
    EXPECT_EQ(frames(), 0);
    // The four bands were generation 1 and the two bands generation 2. Stopping empties the list
    // without counting up.
    EXPECT_EQ(cm_->lifecycle().generation, 2u);
    EXPECT_TRUE(cm_->lifecycle().bands.empty());
}

TEST_F(CaptureMultiplyModel, AnEmptyLayoutOrAShortFieldStops) {
    cm_->apply(leftField(), std::nullopt, std::nullopt);
    // Every cell is marked, but a reduction of 0.002 is too small to lay out a band for, so the
    // running engine stops.
    cm_->apply(field(0.002, 0.002, [](int, int) { return true; }), std::nullopt, std::nullopt);
    EXPECT_FALSE(cm_->isActive());
    EXPECT_TRUE(cm_->bands().empty());

    cm_->apply(leftField(), std::nullopt, std::nullopt);
    ASSERT_TRUE(cm_->isActive());
    CorrectionField shortField = leftField();
    // Leaves 31 blue values for 32 cells. The engine is active at this point, so the refusal has
    // to stop it and not merely skip the update.
    shortField.blue.pop_back();
    testing::internal::CaptureStderr();
    cm_->apply(shortField, std::nullopt, std::nullopt);
    std::string said = testing::internal::GetCapturedStderr();
    // One line is logged, and it names the grid the field should have filled.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("8 × 4"), std::string::npos) << said;
    EXPECT_FALSE(cm_->isActive());
    EXPECT_EQ(running(), 0);
    // A short coverage field is refused the same way.
    cm_->apply(leftField(), std::nullopt, std::nullopt);
    // Claims an 8 × 4 grid but holds one value per colour.
    CorrectionField shortCoverage{kCols, kRows, {0.5}, {0.5}};
    testing::internal::CaptureStderr();
    cm_->apply(leftField(), shortCoverage, std::nullopt);
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    EXPECT_FALSE(cm_->isActive());
}

// The band is laid out from the coverage field; the gains come from the correction field.
TEST_F(CaptureMultiplyModel, CoverageDecidesTheBands) {
    // The correction alone would give only the left band; the coverage ring asks for all four.
    cm_->apply(leftField(), frameField(), std::nullopt);
    EXPECT_EQ(cm_->bands().size(), 4u);
}

// What the band shows: the capture under it (without the excluded window) times the gains, in
// the stream's and the layer's format for the screen's depth.
TEST_F(CaptureMultiplyModel, DeepAndNormalScreensDrawTheCaptureTimesTheGain) {
    struct Case {
        int bits;
        uint32_t streamFormat;
        mw_gpu_format layerFormat;
        int max;
        int shift[3];
    };
    const Case cases[] = {
        {8, corvex::CaptureGain::normalPixelFormat, MW_GPU_BGRA8_UNORM, 255, {16, 8, 0}},
        {10, corvex::CaptureGain::deepPixelFormat, MW_GPU_BGR10A2_UNORM, 1023, {20, 10, 0}}};
    for (const Case &c : cases) {
        make(c.bits);
        // A black window over the whole screen, excluded by its number. If it were captured, the
        // product would be black instead of the tinted desktop.
        mw::ui::Window cover(mw::ui::Rect::make(0, 0, 80, 40), mw::ui::StyleMask::borderless,
                             &server_);
        cover.setBackgroundColour({0, 0, 0, 1});
        cover.orderFront();
        cm_->apply(leftField(0.5, 0.25), std::nullopt,
                   std::set<uint32_t>{uint32_t(cover.windowNumber())});
        auto s = stream(Edge::left);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->settings.pixelFormat, c.streamFormat);
        // The band is 20 points wide and the stream 20 pixels, one pixel to a point.
        EXPECT_EQ(s->settings.width, 20);
        auto layer = cm_->layer(Edge::left);
        EXPECT_EQ(layer->format(), c.layerFormat);
        source_->deliver();
        ASSERT_TRUE(waitPresented(*layer, 1)) << c.bits;
        std::vector<uint32_t> px = layer->pixels();
        ASSERT_EQ(px.size(), 20u * 40u);
        // Inside the band's cells the gain is flat: white desktop × (0.5, 1, 0.75).
        const uint32_t p = px[20 * 20 + 5];
        auto ch = [&](int i) { return int((p >> c.shift[i]) & uint32_t(c.max)); };
        // Half of 255 is 127.5 and half of 1023 is 511.5, so either neighbouring value is
        // accepted.
        EXPECT_NEAR(ch(0), c.max * 0.5, 1) << c.bits;
        EXPECT_EQ(ch(1), c.max) << c.bits;
        EXPECT_NEAR(ch(2), c.max * 0.75, 1) << c.bits;
        cm_->stop();
    }
}

TEST_F(CaptureMultiplyModel, AFrameOfAnotherPixelFormatIsNotDrawn) {
    cm_->apply(leftField(), std::nullopt, std::nullopt);
    auto s = stream(Edge::left);
    // A frame that fits the stream in all but its pixel format, so the format is the only ground
    // for dropping it.
    CaptureFrame f = source_->frameOf(*s);
    f.pixelFormat = 0x32766F79; // '2vuy'
    s->handlers.onFrame(f);
    settle();
    EXPECT_TRUE(cm_->layer(Edge::left)->pixels().empty());
    EXPECT_EQ(cm_->layer(Edge::left)->presented(), 0u);
}

// Frames from several threads while the main thread applies, stops and finally lets the engine
// go: nothing races, and frames for a gone engine are dropped (run under TSan).
TEST_F(CaptureMultiplyModel, FramesFromOtherThreadsMeetAppliesAndStops) {
    cm_->apply(frameField(), std::nullopt, std::nullopt);
    // Handlers and frames are copied before the threads start, so the threads never read the
    // source's stream list while the main thread changes it. After the first stop these handlers
    // belong to ended streams, so both current and late frames are covered.
    std::vector<std::pair<corvex::CaptureStreamHandlers, CaptureFrame>> senders;
    for (const auto &s : source_->streams())
        senders.emplace_back(s->handlers, source_->frameOf(*s));
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            while (!done)
                for (auto &[h, f] : senders)
                    h.onFrame(f);
        });
    for (int i = 0; i < 30; ++i) {
        // The reduction differs in each round, from 0.10 to 0.39, so each apply brings a changed
        // field and not a repeat.
        cm_->apply(frameField(0.1 + 0.01 * i), std::nullopt, std::nullopt);
        // Stops after rounds 4, 9 and so on up to 29, six times, and the next apply starts the
        // streams anew.
        if (i % 5 == 4) cm_->stop();
        mw_main_queue_run(main_);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The engine is let go while both threads are still sending, and the pause that follows lets
    // frames reach handlers whose engine is gone.
    cm_.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The threads use done and senders by reference, so they must be joined before either leaves
    // scope.
    done = true;
    for (auto &t : threads)
        t.join();
    // Lets work still queued by the late frames finish before TearDown destroys the dispatch and
    // the device.
    ASSERT_EQ(mw_dispatch_drain(dispatch_, 5 * MW_NS_PER_SEC), 0);
}

} // namespace
