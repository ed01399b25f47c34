// The display layer on the simulator: vends, the flip rule, handlers, links, timeouts.
#include "platform/display/display_core.h"
#include "platform/display/display_sim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <vector>

namespace {

constexpr int64_t kMs = MW_NS_PER_MS;

// One simulated display with an 8 by 4 pixel layer and a GPU queue on the simulator's device. The
// destructor releases in the reverse order of creation, because the layer and queue were built on
// things the simulator provides. The display is borrowed from the simulator and has no destroy
// call of its own here.
struct Sim {
    explicit Sim(mw_display_sim_options o = {}) {
        sim = mw_display_sim_create(&o);
        display = mw_display_sim_display(sim);
        layer = mw_display_layer_create(display, mw_display_sim_device(sim));
        mw_display_layer_set_drawable_size(layer, 8, 4);
        queue = mw_gpu_queue_new(mw_display_sim_device(sim), "test");
    }
    ~Sim() {
        mw_gpu_queue_release(queue);
        mw_display_layer_destroy(layer);
        mw_display_sim_destroy(sim);
    }
    int64_t now() const { return mw_display_sim_now_ns(sim); }
    double period() const { return 1.0 / 60; }
    mw_display_sim *sim;
    mw_display *display;
    mw_display_layer *layer;
    mw_gpu_queue *queue;
};

// Marks a frame by writing value into its top left pixel, which the flip log later reports as the
// label. The final 4 is the size in bytes of that one-pixel row.
void label(mw_drawable *d, uint32_t value) {
    ASSERT_EQ(mw_gpu_texture_write(mw_drawable_texture(d), 0, 0, 1, 1, &value, 4), 0);
}

// What a presented handler reported. The time starts at -1 because 0 is a real answer: it is what
// a dropped drawable's handler receives.
struct Seen {
    int calls = 0;
    double time = -1;
};

// The handler keeps the bare pointer, so seen must stay alive until the handler has run or can no
// longer run.
void watch(mw_drawable *d, Seen *seen) {
    ASSERT_EQ(mw_drawable_add_presented_handler(d,
                                                [seen](mw_drawable *, double t) {
                                                    ++seen->calls;
                                                    seen->time = t;
                                                }),
              0);
}

TEST(DisplaySim, DrawableIdsAreUniqueOverAThousandVendsAndReleasesRunHandlers) {
    Sim s;
    std::set<uint64_t> ids;
    std::set<uint32_t> surfaces;
    int handled = 0;
    for (int i = 0; i < 1000; ++i) {
        mw_drawable *d = mw_display_next_drawable(s.layer);
        ASSERT_NE(d, nullptr);
        ids.insert(mw_drawable_id(d));
        surfaces.insert(mw_drawable_surface_id(d));
        // These drawables are released without being presented, so the handler is expected to run
        // with time 0.
        mw_drawable_add_presented_handler(d, [&handled](mw_drawable *, double t) {
            EXPECT_EQ(t, 0);
            ++handled;
        });
        // The release puts the surface back before the next vend, which is why a single surface
        // serves 1000 drawables while the ids keep changing.
        mw_drawable_release(d);
    }
    EXPECT_EQ(ids.size(), 1000u);
    EXPECT_EQ(surfaces.size(), 1u); // the same surface came back every time
    EXPECT_EQ(handled, 1000);
}

TEST(DisplaySim, PresentAtFlipsAtTheFirstVblankAfterItsTimeAndTheGpuEnd) {
    mw_display_sim_options o;
    // At 1 ns per pixel, the pixel count passed to the encoder reads directly as GPU nanoseconds:
    // 1,000,000 pixels are 1 ms.
    o.gpu_cost.render_ns_per_pixel = 1.0;
    Sim s(o);
    // The first and last cases are ruled by the requested time, the second by the GPU end, and the
    // third asks for the earliest flip. 0.0334 s is just over two 60 Hz periods.
    struct Case {
        double at_after_start; // seconds after the start
        int64_t gpu_ns;        // modelled GPU work
    } cases[] = {{0.020, 1 * kMs}, {0.001, 40 * kMs}, {0.0, 0}, {0.0334, 2 * kMs}};
    for (const Case &c : cases) {
        const double start = s.now() / 1e9;
        mw_drawable *d = mw_display_next_drawable(s.layer);
        ASSERT_NE(d, nullptr);
        Seen seen;
        watch(d, &seen);
        mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(s.queue);
        mw_gpu_encode_modelled(cb, MW_GPU_ENCODER_RENDER, uint64_t(c.gpu_ns));
        // The present is attached to the command buffer before the commit, so the flip also
        // depends on the end of its GPU work.
        ASSERT_EQ(mw_command_buffer_present_at(cb, d, start + c.at_after_start), 0);
        mw_gpu_commit(cb);
        mw_gpu_command_buffer_release(cb);
        // Ends between vblanks, so the next case starts off the grid.
        ASSERT_EQ(mw_display_sim_run_for(s.sim, 203 * kMs), 0);
        // The later of the two conditions decides: 20 ms for the first case, whose GPU work takes
        // 1 ms, and 40 ms for the second, whose requested time is 1 ms.
        const double want_after = std::max(start + c.at_after_start, start + c.gpu_ns / 1e9);
        const double T = 1.0 / 60;
        int64_t n = 0;
        // Finds the first vblank that is not before want_after. The 1 ns slack keeps rounding in
        // the conversion to seconds from skipping a vblank that falls exactly on it.
        while (mw_display_sim_vblank_ns(s.sim, n) / 1e9 < want_after - 1e-9)
            ++n;
        EXPECT_EQ(seen.calls, 1);
        EXPECT_NEAR(seen.time, mw_display_sim_vblank_ns(s.sim, n) / 1e9, 1e-9)
            << "at +" << c.at_after_start << " gpu " << c.gpu_ns;
        EXPECT_GE(seen.time + 1e-9, want_after);
        // Less than one period late, so no earlier vblank could have taken the frame.
        EXPECT_LT(seen.time, want_after + T);
        mw_drawable_release(d);
    }
}

TEST(DisplaySim, TwoPresentsForOneVblankDropTheOlderWithItsHandlerOnce) {
    Sim s;
    mw_drawable *a = mw_display_next_drawable(s.layer);
    mw_drawable *b = mw_display_next_drawable(s.layer);
    label(a, 0xA);
    label(b, 0xB);
    Seen sa, sb;
    watch(a, &sa);
    watch(b, &sb);
    // Both are presented without moving the clock, so they compete for the same vblank and the
    // later call wins.
    mw_drawable_present(a);
    mw_drawable_present(b);
    ASSERT_EQ(mw_display_sim_run_for(s.sim, 50 * kMs), 0);
    EXPECT_EQ(sa.calls, 1);
    EXPECT_EQ(sa.time, 0);
    EXPECT_EQ(sb.calls, 1);
    EXPECT_GT(sb.time, 0);
    EXPECT_EQ(mw_drawable_presented_time(a), 0);
    // The log has an entry for a dropped drawable too, so two presents give two entries although
    // one frame was shown.
    auto log = mw_display_sim_flip_log(s.sim);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(log[0].flipped);
    EXPECT_EQ(log[0].label, 0xAu);
    EXPECT_TRUE(log[1].flipped);
    EXPECT_EQ(log[1].label, 0xBu);
    EXPECT_EQ(mw_display_layer_drops(s.layer), 1u);
    // The sink holds B's pixels.
    std::vector<uint8_t> px(8 * 4 * 4);
    uint64_t id = 0;
    // The call returns the number of bytes copied, here 8 * 4 pixels of 4 bytes, or 128.
    EXPECT_EQ(
        mw_display_layer_read_last(s.layer, px.data(), px.size(), nullptr, nullptr, nullptr, &id),
        px.size());
    EXPECT_EQ(id, mw_drawable_id(b));
    // The label 0xB is stored as a 32-bit value, so its low byte comes first on a little-endian
    // machine.
    EXPECT_EQ(px[0], 0xB);
    mw_drawable_release(a);
    mw_drawable_release(b);
}

TEST(DisplaySim, NextDrawableTimesOutInVirtualTime) {
    Sim s;
    // The setter returns the count in force: a request for 7 is cut to 3, while 2 is taken as it
    // is.
    EXPECT_EQ(mw_display_layer_set_maximum_drawable_count(s.layer, 7), 3u);
    EXPECT_EQ(mw_display_layer_set_maximum_drawable_count(s.layer, 2), 2u);
    mw_display_layer_set_next_drawable_timeout(s.layer, 0.25);
    mw_drawable *a = mw_display_next_drawable(s.layer);
    mw_drawable *b = mw_display_next_drawable(s.layer);
    ASSERT_NE(b, nullptr);
    const int64_t before = s.now();
    // With both drawables out, the call waits through its full 0.25 s timeout, but on the virtual
    // clock, so the test does not spend that time.
    EXPECT_EQ(mw_display_next_drawable(s.layer), nullptr);
    EXPECT_EQ(s.now() - before, 250 * kMs);
    // A drawable that frees while waiting ends the wait at that time.
    mw_display_sim_at(s.sim, s.now() + 100 * kMs, [&] { mw_drawable_release(a); });
    const int64_t again = s.now();
    // The wait itself moves the clock and runs the scheduled release 100 ms in, well before the
    // 250 ms timeout. That action has already released a, so the end of the test releases just b
    // and c.
    mw_drawable *c = mw_display_next_drawable(s.layer);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(s.now() - again, 100 * kMs);
    mw_drawable_release(b);
    mw_drawable_release(c);
}

// A window still reading a surface keeps it out of the pool: the next frame is never drawn
// into the pixels being shown, and the held surface counts against the maximum.
TEST(DisplaySim, ASurfaceHeldForScanOutIsNotVendedUntilLetGo) {
    Sim s;
    mw_display_layer_set_maximum_drawable_count(s.layer, 2);
    mw_display_layer_set_next_drawable_timeout(s.layer, 0.25);
    mw_drawable *a = mw_display_next_drawable(s.layer);
    ASSERT_NE(a, nullptr);
    const uint32_t held_surface = mw_drawable_surface_id(a);
    // The hold keeps the surface in use after the drawable's own reference is released on the next
    // line.
    mw_drawable *held = mwdisp::scanout_hold(a);
    mw_drawable_release(a);
    mw_drawable *b = mw_display_next_drawable(s.layer);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(mw_drawable_surface_id(b), held_surface);
    // The held surface and b together make up the maximum of 2, so the call runs into its timeout.
    EXPECT_EQ(mw_display_next_drawable(s.layer), nullptr);
    mwdisp::scanout_release(held);
    mw_drawable *c = mw_display_next_drawable(s.layer);
    ASSERT_NE(c, nullptr);
    // The surface just let go is the one free place under the maximum, so the next vend gets it
    // back.
    EXPECT_EQ(mw_drawable_surface_id(c), held_surface);
    mw_drawable_release(b);
    mw_drawable_release(c);
}

// While the layer refuses waits, a call that would wait answers null without waiting, and a
// free drawable is still vended; once it stops refusing, waits wait again.
TEST(DisplaySim, RefusedWaitsAnswerNullAtOnce) {
    Sim s;
    mw_display_layer_set_maximum_drawable_count(s.layer, 2);
    mw_display_layer_set_next_drawable_timeout(s.layer, 0.25);
    mw_drawable *a = mw_display_next_drawable(s.layer);
    mw_display_layer_refuse_waits(s.layer, true);
    // One of the two places is still free, so this vend needs no wait and the refusal does not
    // touch it.
    mw_drawable *b = mw_display_next_drawable(s.layer);
    ASSERT_NE(b, nullptr);
    const int64_t before = s.now();
    EXPECT_EQ(mw_display_next_drawable(s.layer), nullptr);
    EXPECT_EQ(s.now(), before);
    mw_display_layer_refuse_waits(s.layer, false);
    // The same call with the same drawables out now takes the whole timeout. The refused call took
    // no time, so before still marks the start of this wait.
    EXPECT_EQ(mw_display_next_drawable(s.layer), nullptr);
    EXPECT_EQ(s.now() - before, 250 * kMs);
    mw_drawable_release(a);
    mw_drawable_release(b);
}

TEST(DisplaySim, AFailedCommandBufferDropsItsDrawable) {
    Sim s;
    mw_drawable *d = mw_display_next_drawable(s.layer);
    Seen seen;
    watch(d, &seen);
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(s.queue);
    mw_command_buffer_present(cb, d);
    // Armed before the commit, so that this command buffer is the one that fails.
    mw_gpu_queue_fail_next(s.queue, "broken");
    mw_gpu_commit(cb);
    mw_gpu_command_buffer_release(cb);
    ASSERT_EQ(mw_display_sim_run_for(s.sim, 50 * kMs), 0);
    EXPECT_EQ(seen.calls, 1);
    // A failed buffer ends like a drop: the handler runs once with time 0 and the layer counts no
    // flip, so a caller waiting for the handler is not left hanging.
    EXPECT_EQ(seen.time, 0);
    EXPECT_EQ(mw_display_layer_flips(s.layer), 0u);
    mw_drawable_release(d);
}

TEST(DisplaySim, SecondPresentIsIgnoredAndWarned) {
    Sim s;
    // Static because the hook is a plain function pointer and its lambda cannot capture. It keeps
    // its text between runs of the test, hence the clear.
    static std::string logged;
    logged.clear();
    mw_display_set_log_hook([](void *, const char *t, size_t n) { logged.append(t, n); }, nullptr);
    mw_drawable *d = mw_display_next_drawable(s.layer);
    Seen seen;
    watch(d, &seen);
    mw_drawable_present(d);
    mw_drawable_present(d);
    ASSERT_EQ(mw_display_sim_run_for(s.sim, 50 * kMs), 0);
    // Takes the hook off before the checks, so later tests do not write into this string.
    mw_display_set_log_hook(nullptr, nullptr);
    EXPECT_NE(logged.find("presented once"), std::string::npos);
    EXPECT_EQ(seen.calls, 1);
    mw_drawable_release(d);
}

TEST(DisplaySim, LinkTicksCarryTheirVblankAndDroppedTicksAreSkipped) {
    mw_display_sim_options o;
    // Jitter moves the vblanks off an even grid, so the expected times are asked of the simulator
    // rather than computed from the period.
    o.jitter_s = 0.0003;
    o.seed = 7;
    Sim s(o);
    std::vector<int64_t> ticks;
    mw_display_link *link = mw_display_link_create(
        s.display,
        [](void *ctx, const mw_display_link_time *t) {
            EXPECT_EQ(t->time_scale, MW_NS_PER_SEC);
            static_cast<std::vector<int64_t> *>(ctx)->push_back(t->host_time_ns);
        },
        &ticks);
    mw_display_link_start(link);
    // The end time is included: running until vblank 6 delivers the ticks of vblanks 1 to 6, and
    // ticks[0] belongs to vblank 1.
    ASSERT_EQ(mw_display_sim_run_until(s.sim, mw_display_sim_vblank_ns(s.sim, 6)), 0);
    ASSERT_EQ(ticks.size(), 6u);
    for (size_t i = 0; i < ticks.size(); ++i)
        EXPECT_EQ(ticks[i], mw_display_sim_vblank_ns(s.sim, int64_t(i) + 1));
    mw_display_sim_drop_ticks(s.sim, 2);
    ASSERT_EQ(mw_display_sim_run_until(s.sim, mw_display_sim_vblank_ns(s.sim, 12)), 0);
    // Vblanks 7 to 12 would bring the total to 12; two are dropped, which leaves 10. The last tick
    // carries the time of vblank 12, so the dropped ones are not delivered late.
    EXPECT_EQ(ticks.size(), 10u);
    EXPECT_EQ(ticks.back(), mw_display_sim_vblank_ns(s.sim, 12));
    mw_display_link_stop(link);
    // 100 ms spans several vblanks, so a link that was still running would have added ticks.
    ASSERT_EQ(mw_display_sim_run_for(s.sim, 100 * kMs), 0);
    EXPECT_EQ(ticks.size(), 10u);
    mw_display_link_destroy(link);
}

TEST(DisplaySim, MissedFlipsKeepTheFrameAndLostHandlersNeverRun) {
    mw_display_sim_options o;
    o.real_flip_phase = 0.75;
    o.presented_delay_ns = 3 * kMs;
    Sim s(o);
    mw_display_sim_miss_flips(s.sim, 2);
    mw_drawable *d = mw_display_next_drawable(s.layer);
    Seen seen;
    watch(d, &seen);
    mw_drawable_present(d);
    ASSERT_EQ(mw_display_sim_run_for(s.sim, 100 * kMs), 0);
    EXPECT_EQ(seen.calls, 1);
    // Two missed flips move the frame from vblank 1 to vblank 3, and the phase adds 0.75 of a
    // period, 12.5 ms. The 3 ms handler delay is not part of the reported time: it changes when
    // the handler runs, not what it is told.
    EXPECT_NEAR(seen.time, mw_display_sim_vblank_ns(s.sim, 3) / 1e9 + 0.75 / 60, 1e-9);
    mw_drawable_release(d);

    mw_display_sim_suppress_presented_next(s.sim, 1);
    mw_drawable *e = mw_display_next_drawable(s.layer);
    Seen lost;
    watch(e, &lost);
    mw_drawable_present(e);
    ASSERT_EQ(mw_display_sim_run_for(s.sim, 100 * kMs), 0);
    EXPECT_EQ(lost.calls, 0);
    // Just the handler is lost. The flip took place, so the drawable still has its presented time.
    EXPECT_GT(mw_drawable_presented_time(e), 0);
    mw_drawable_release(e);
    // The pool did not starve: vends go on.
    for (int i = 0; i < 5; ++i) {
        // Five vends are more than the three drawables a layer can have, so they succeed only if
        // surfaces keep coming back, among them the one whose handler was lost.
        mw_drawable *f = mw_display_next_drawable(s.layer);
        ASSERT_NE(f, nullptr);
        mw_drawable_present(f);
        mw_drawable_release(f);
        // 20 ms is longer than a 60 Hz period, so a vblank passes between one vend and the next.
        ASSERT_EQ(mw_display_sim_run_for(s.sim, 20 * kMs), 0);
    }
}

TEST(DisplaySim, WithoutDisplaySyncADrawableFlipsWhenEligible) {
    mw_display_sim_options o;
    // A fixed cost for the whole buffer, so the GPU end is known without encoding any work.
    o.gpu_cost.per_command_buffer_ns = 5 * kMs;
    Sim s(o);
    mw_display_layer_set_display_sync(s.layer, false);
    ASSERT_EQ(mw_display_sim_run_for(s.sim, 3 * kMs), 0);
    const double start = s.now() / 1e9;
    mw_drawable *d = mw_display_next_drawable(s.layer);
    Seen seen;
    watch(d, &seen);
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(s.queue);
    mw_command_buffer_present(cb, d);
    mw_gpu_commit(cb);
    mw_gpu_command_buffer_release(cb);
    ASSERT_EQ(mw_display_sim_run_for(s.sim, 50 * kMs), 0);
    EXPECT_EQ(seen.calls, 1);
    // The flip comes at the GPU end, 5 ms after the commit, instead of waiting for a vblank.
    EXPECT_NEAR(seen.time, start + 0.005, 1e-9);
    mw_drawable_release(d);
}

// Plays a fixed run of 30 frames on a fresh simulator and returns its flip log. The inputs are
// constants or follow from the frame number, so two calls differ only if the simulator itself is
// not repeatable.
std::vector<mw_display_sim_flip> scenario() {
    mw_display_sim_options o;
    o.jitter_s = 0.0004;
    o.drift_ppm = 100;
    o.seed = 42;
    o.gpu_cost.compute_ns_per_pixel = 1000;
    Sim s(o);
    for (int i = 0; i < 30; ++i) {
        mw_drawable *d = mw_display_next_drawable(s.layer);
        label(d, uint32_t(i));
        mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(s.queue);
        // At 1000 ns per pixel the cost cycles from 0 to 18 ms (6 * 3000 pixels), so the longest
        // work outlasts a 60 Hz period.
        mw_gpu_encode_modelled(cb, MW_GPU_ENCODER_COMPUTE, uint64_t(i % 7) * 3000);
        mw_command_buffer_present(cb, d);
        mw_gpu_commit(cb);
        mw_gpu_command_buffer_release(cb);
        mw_drawable_release(d);
        // Steps of 7, 14 and 21 ms fall both under and over one period, so frames reach the
        // display at uneven distances.
        mw_display_sim_run_for(s.sim, (i % 3 + 1) * 7 * kMs);
    }
    // Lets frames still in flight land before the log is taken, which must happen while the
    // simulator exists.
    mw_display_sim_run_for(s.sim, 100 * kMs);
    return mw_display_sim_flip_log(s.sim);
}

TEST(DisplaySim, AScenarioRunTwiceGivesTheSameFlipLog) {
    auto a = scenario();
    auto b = scenario();
    ASSERT_EQ(a.size(), b.size());
    // Without a minimum length, two empty logs would count as equal.
    ASSERT_GT(a.size(), 10u);
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].vblank, b[i].vblank);
        EXPECT_EQ(a[i].vblank_ns, b[i].vblank_ns);
        // Exact equality of doubles is meant here: the same seed and steps must give the same
        // bits, not merely close times.
        EXPECT_EQ(a[i].time, b[i].time);
        EXPECT_EQ(a[i].flipped, b[i].flipped);
        EXPECT_EQ(a[i].label, b[i].label);
    }
}

// The driving thread releases a queue whose thread is parked on a modelled GPU end: nobody
// will drive the clock to that end, so the release must not wait for it.
TEST(DisplaySim, ReleasingAQueueParkedOnAModelledEndDoesNotWaitOutThePark) {
    mw_display_sim_options o;
    o.gpu_cost.render_ns_per_pixel = 1.0;
    mw_display_sim *sim = mw_display_sim_create(&o);
    mw_gpu_queue *queue = mw_gpu_queue_new(mw_display_sim_device(sim), "parked");
    std::atomic<int> completed{0};
    for (int i = 0; i < 2; ++i) { // one parked, one still pending behind it
        mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(queue);
        ASSERT_NE(cb, nullptr);
        mw_gpu_encode_modelled(cb, MW_GPU_ENCODER_RENDER, uint64_t(40 * kMs));
        mw_gpu_add_completed_handler(cb, [&completed](mw_gpu_command_buffer *) { ++completed; });
        mw_gpu_commit(cb);
        mw_gpu_command_buffer_release(cb);
    }
    // 10 ms is short of the 40 ms of modelled work, so the first buffer is still waiting for its
    // end when the queue is released.
    ASSERT_EQ(mw_display_sim_run_for(sim, 10 * kMs), 0);
    EXPECT_EQ(completed.load(), 0);
    const int64_t before = mw_display_sim_now_ns(sim);
    mw_gpu_queue_release(queue);
    EXPECT_EQ(completed.load(), 2) << "committed work still completes";
    // Both handlers ran within the release and the clock did not move, so the remaining 30 ms were
    // cut short rather than played through.
    EXPECT_EQ(mw_display_sim_now_ns(sim), before);
    EXPECT_EQ(mw_display_sim_park_bounds_hit(sim), 0u);
    mw_display_sim_destroy(sim);
}

// Work on the simulator's own queues that sleeps in virtual time (a present block waiting
// for a drawable) is parked, not busy: the driver moves the clock to it, and a test's action
// that waits on the driving thread does not run the next action inside it.
TEST(DisplaySim, QueueWorkParkedInVirtualTimeLetsTheDriverMoveTheClock) {
    mw_display_sim *sim = mw_display_sim_create(nullptr);
    const mw_sleeper *sleeper = mw_display_sleeper(mw_display_sim_display(sim));
    mw_queue *queue = mw_queue_create(mw_display_sim_dispatch(sim), "parked");
    const int64_t t0 = mw_display_sim_now_ns(sim);
    std::atomic<int64_t> woke_at{0};
    std::atomic<bool> behind_ran{false};
    mw_queue_async(queue, [&] {
        // Sleeps on the queue's thread until 10 ms of virtual time, which comes only if the driver
        // does not wait for this block to finish first.
        mw_sleeper_wait(sleeper, t0 + 10 * kMs, nullptr, nullptr, 0);
        woke_at = mw_display_sim_now_ns(sim);
    });
    mw_queue_async(queue, [&] { behind_ran = true; });
    std::vector<int> order;
    mw_display_sim_at(sim, t0 + 1 * kMs, [&] {
        order.push_back(1);
        // This sleep is on the driving thread and moves time past 2 ms, where the next action
        // falls due while this one is still open.
        mw_sleeper_wait(sleeper, t0 + 5 * kMs, nullptr, nullptr, 0); // steps the world
        order.push_back(2);
    });
    mw_display_sim_at(sim, t0 + 2 * kMs, [&] { order.push_back(3); });
    ASSERT_EQ(mw_display_sim_run_for(sim, 20 * kMs), 0);
    EXPECT_EQ(woke_at.load(), t0 + 10 * kMs);
    EXPECT_TRUE(behind_ran.load());
    // The action due at 2 ms has to wait until the first returns at 5 ms. Running it inside the
    // sleep would give 1, 3, 2.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    mw_queue_destroy(queue);
    EXPECT_EQ(mw_display_sim_park_bounds_hit(sim), 0u);
    mw_display_sim_destroy(sim);
}

// A hold that a stop must be able to end: the stop flag and a notify end it in virtual time
// at once, not at its deadline.
TEST(DisplaySim, ASleepWithAStopEndsWhenTheStopIsNotified) {
    mw_display_sim *sim = mw_display_sim_create(nullptr);
    mw_display *display = mw_display_sim_display(sim);
    mw_queue *queue = mw_queue_create(mw_display_sim_dispatch(sim), "hold");
    const double t0 = mw_display_now(display);
    std::atomic<bool> stop{false};
    // -1 means the sleep has not returned. Afterwards 1 stands for the deadline reached and 0 for
    // ended by the stop.
    std::atomic<int> result{-1};
    std::atomic<double> ended{0};
    mw_queue_async(queue, [&] {
        auto stopped = [](void *arg) { return static_cast<std::atomic<bool> *>(arg)->load(); };
        result = mw_display_sleep_until_or(display, t0 + 1.0, stopped, &stop, 0) ? 1 : 0;
        ended = mw_display_now(display);
    });
    ASSERT_EQ(mw_display_sim_run_for(sim, 5 * kMs), 0);
    EXPECT_EQ(result.load(), -1);
    // The flag is set before the notify, because the woken sleep looks at it again; a notify that
    // came first could find it false and let the sleep go on.
    stop = true;
    mw_sleeper_notify(mw_display_sleeper(display));
    ASSERT_EQ(mw_display_sim_run_for(sim, 1 * kMs), 0);
    EXPECT_EQ(result.load(), 0);
    // The clock has run 5 + 1 = 6 ms in all, so an end below 10 ms shows that the sleep did not
    // last to its 1 s deadline.
    EXPECT_LT(ended.load(), t0 + 0.010);
    mw_queue_destroy(queue);
    EXPECT_EQ(mw_display_sim_park_bounds_hit(sim), 0u);
    mw_display_sim_destroy(sim);
}

// A thread that holds the sleeper while it works and sleeps inside that hold (a present
// thread's no-straddle sleep): passing MW_SLEEP_HOLDING counts its hold as idle, so the
// simulation moves time on to its deadline instead of waiting for the hold to end.
TEST(DisplaySim, ASleepInsideAHoldLetsTimeRunOn) {
    mw_display_sim *sim = mw_display_sim_create(nullptr);
    mw_display *display = mw_display_sim_display(sim);
    const mw_sleeper *sleeper = mw_display_sleeper(display);
    mw_queue *queue = mw_queue_create(mw_display_sim_dispatch(sim), "holder");
    const double t0 = mw_display_now(display);
    std::atomic<int> result{-1};
    std::atomic<double> ended{0};
    // Taken before the block is queued, so the hold is in place when the run starts; the block
    // gives it back once its sleep is over.
    mw_sleeper_hold(sleeper);
    mw_queue_async(queue, [&] {
        result = mw_display_sleep_until_or(display, t0 + 0.010, nullptr, nullptr, MW_SLEEP_HOLDING)
                     ? 1
                     : 0;
        ended = mw_display_now(display);
        mw_sleeper_release(sleeper);
    });
    ASSERT_EQ(mw_display_sim_run_for(sim, 20 * kMs), 0);
    EXPECT_EQ(result.load(), 1);
    // The sleep ends at its own deadline, 10 ms in, not at the 20 ms where the run stops.
    EXPECT_DOUBLE_EQ(ended.load(), t0 + 0.010);
    mw_queue_destroy(queue);
    EXPECT_EQ(mw_display_sim_park_bounds_hit(sim), 0u);
    mw_display_sim_destroy(sim);
}

TEST(DisplayOffscreen, KeepsTheLastFlippedPixels) {
    mw_display *display = mw_display_create_offscreen(nullptr);
    mw_gpu_device *device = mw_gpu_device_create(nullptr);
    mw_display_layer *layer = mw_display_layer_create(display, device);
    mw_display_layer_set_drawable_size(layer, 4, 2);
    mw_drawable *d = mw_display_next_drawable(layer);
    ASSERT_NE(d, nullptr);
    std::vector<uint32_t> fill(8, 0xff336699u);
    // The last argument is the length of a row in bytes: 4 pixels of 4 bytes.
    mw_gpu_texture_write(mw_drawable_texture(d), 0, 0, 4, 2, fill.data(), 16);
    std::atomic<int> calls{0};
    mw_drawable_add_presented_handler(d, [&](mw_drawable *, double t) {
        EXPECT_GT(t, 0);
        ++calls;
    });
    mw_drawable_present(d);
    // The test gives up its reference right after presenting; the handler must still run and the
    // pixels must stay readable.
    mw_drawable_release(d);
    // No simulator moves time here, so the test polls in steps of 10 ms and gives up after 200 of
    // them, about 2 s.
    for (int i = 0; i < 200 && calls.load() == 0; ++i)
        mw_display_sleep_until(display, mw_display_now(display) + 0.01);
    EXPECT_EQ(calls.load(), 1);
    std::vector<uint32_t> px(8);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(mw_display_layer_read_last(layer, px.data(), 32, &w, &h, nullptr, nullptr), 32u);
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 2u);
    // Index 7 is the last of the 4 * 2 pixels, so a copy that stopped after the first row would
    // show here.
    EXPECT_EQ(px[7], 0xff336699u);
    // The layer was made from the display and the device, so it goes before both.
    mw_display_layer_destroy(layer);
    mw_display_destroy(display);
    mw_gpu_device_destroy(device);
}

} // namespace
