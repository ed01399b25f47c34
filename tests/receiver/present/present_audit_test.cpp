/*
 * Drives a simulated display and checks what the audit of repeated presents counts and writes to
 * stderr. Each display test builds an AuditSim, presents a drawable through the named functions
 * below, and searches the captured log for their mangled names. The audit's counters run on across
 * the tests of one process, so the tests compare differences or read the count first instead of
 * expecting fixed totals.
 */
#include "receiver/present/present_audit.h"

#include "platform/display/display_sim.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <string>

// Named callers the audit must find in its lines (exported, not inlined).
__attribute__((noinline)) void mw_audit_test_first_caller(mw_drawable *d) {
    mw_drawable_present(d);
    // Work after the call keeps it from becoming a tail jump, which would take this function's
    // frame off the stack before the audit records its callers.
    asm volatile("");
}
__attribute__((noinline)) void mw_audit_test_second_caller(mw_drawable *d) {
    mw_drawable_present_at(d, 5.0);
    asm volatile("");
}
__attribute__((noinline)) void mw_audit_test_asker(mw_gpu_command_buffer *cb, mw_drawable *d) {
    mw_command_buffer_present(cb, d);
    asm volatile("");
}

namespace {

// Counts matches, overlapping ones included, because the search resumes one character after the
// last hit: "aa" occurs twice in "aaa".
size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

struct AuditSim {
    AuditSim() {
        sim = mw_display_sim_create(nullptr);
        layer = mw_display_layer_create(mw_display_sim_display(sim), mw_display_sim_device(sim));
        mw_display_layer_set_drawable_size(layer, 64, 32);
        mw_present_audit_install();
        mw_present_audit_install(); // a second install changes nothing
        mw_present_audit_set_presenter(layer, nullptr, nullptr);
        mw_present_audit_set_on(true);
    }
    ~AuditSim() {
        // The audit is switched off and lets go of the layer before the layer is destroyed, and
        // the layer goes before the simulation whose display and device it was made from.
        mw_present_audit_set_on(false);
        mw_present_audit_set_presenter(nullptr, nullptr, nullptr);
        mw_display_layer_destroy(layer);
        mw_display_sim_destroy(sim);
    }
    mw_display_sim *sim;
    mw_display_layer *layer;
};

TEST(PresentAudit, ASecondPresentLogsBothCallersAndTheGuardPath) {
    AuditSim a;
    const uint32_t presents = mw_present_audit_presents();
    mw_drawable *d = mw_display_next_drawable(a.layer);
    mwtest::StderrCapture err;
    mw_audit_test_first_caller(d);
    // Puts simulated time between the two presents, so the second is a repeat at a later moment.
    mw_display_sim_run_for(a.sim, 5 * MW_NS_PER_MS);
    mw_audit_test_second_caller(d);
    const std::string log = err.finish();
    EXPECT_EQ(mw_present_audit_presents() - presents, 2u);
    const size_t at =
        log.find("[tile] present audit: drawable " + std::to_string(mw_drawable_id(d)) +
                 " of the tile layer (64x32) presented again by presentAtTime on thread ");
    ASSERT_NE(at, std::string::npos) << log;
    // Cut down to the one audit line, so that the checks below cannot be met by text from another
    // line of the log.
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find("ms after present on thread"), std::string::npos) << line;
    EXPECT_NE(line.find("(guard path none)"), std::string::npos) << line;
    // In a mangled name the number is the length of the function name (27 here, 26 for the first
    // caller), so renaming a caller means changing it too.
    EXPECT_NE(line.find("now from _Z27mw_audit_test_second_caller"), std::string::npos) << line;
    EXPECT_NE(line.find("first from _Z26mw_audit_test_first_caller"), std::string::npos) << line;
    // Both presents were made directly on the drawable, with no command buffer asking for them.
    EXPECT_NE(line.find("asked by nothing recorded"), std::string::npos) << line;
    // The layer's own warning is traced too.
    EXPECT_NE(log.find("was presented once already"), std::string::npos);
    EXPECT_NE(log.find("[tile] present audit: Metal's \"presented once\" on thread "),
              std::string::npos);
    mw_drawable_release(d);
}

TEST(PresentAudit, TheNinthRepeatIsCountedButNotLogged) {
    AuditSim a;
    const uint32_t repeats = mw_present_audit_repeats();
    mw_drawable *d = mw_display_next_drawable(a.layer);
    mwtest::StderrCapture err;
    mw_audit_test_first_caller(d);
    // The first present is no repeat, so these calls add exactly 12.
    for (int i = 0; i < 12; ++i)
        mw_audit_test_second_caller(d);
    const std::string log = err.finish();
    EXPECT_EQ(mw_present_audit_repeats() - repeats, 12u);
    // Only the process's first eight repeats are logged (other tests of this program may have
    // used some of them).
    EXPECT_LE(count(log, "presented again by"), 8u);
    // If an earlier test used one of the eight, seven lines are expected here; 12 repeats are
    // enough to use up whatever is left.
    EXPECT_EQ(count(log, "presented again by"), repeats >= 8 ? 0u : 8u - repeats);
    mw_drawable_release(d);
}

TEST(PresentAudit, TheCommandBufferThatAskedIsNamedAndSwitchingOffOnlyForwards) {
    AuditSim a;
    mw_gpu_queue *q = mw_gpu_queue_new(mw_display_sim_device(a.sim), "audit");
    mw_drawable *d = mw_display_next_drawable(a.layer);
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(q);
    mw_audit_test_asker(cb, d);
    mw_gpu_commit(cb);
    mw_gpu_command_buffer_release(cb);
    mw_display_sim_run_for(a.sim, 5 * MW_NS_PER_MS);
    // Read before the repeat below raises it. The test above adds 12 on its own, so after it in
    // the same process the log checks are skipped.
    const bool logs_repeat = mw_present_audit_repeats() < 8; // the process's first eight
    mwtest::StderrCapture err;
    mw_audit_test_second_caller(d);
    std::string log = err.finish();
    if (logs_repeat) {
        EXPECT_NE(log.find("asked by presentDrawable on thread "), std::string::npos) << log;
        EXPECT_NE(log.find("_Z19mw_audit_test_askerP21mw_gpu_command_bufferP11mw_drawable"),
                  std::string::npos)
            << log;
    }
    // Off: presents go through and nothing is counted.
    mw_present_audit_set_on(false);
    // Taken after switching off, so an unchanged value shows that the present below was not
    // counted.
    const uint32_t presents = mw_present_audit_presents();
    mw_drawable *e = mw_display_next_drawable(a.layer);
    mw_audit_test_first_caller(e);
    mw_display_sim_run_for(a.sim, 40 * MW_NS_PER_MS);
    EXPECT_GT(mw_drawable_presented_time(e), 0);
    EXPECT_EQ(mw_present_audit_presents(), presents);
    mw_drawable_release(d);
    mw_drawable_release(e);
    mw_gpu_queue_release(q);
}

TEST(PresentAudit, DescribesAddressesItCannotResolve) {
    void *addresses[2] = {reinterpret_cast<void *>(0x10), reinterpret_cast<void *>(0x20)};
    char buf[64];
    mw_present_audit_describe_caller(addresses, 2, buf, sizeof buf);
    EXPECT_STREQ(buf, "0x10 < 0x20");
    mw_present_audit_describe_caller(addresses, 0, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    // Five characters and the terminator would fit, yet only the four of the first address are
    // written: an entry that does not fit is left out whole, with its separator.
    mw_present_audit_describe_caller(addresses, 2, buf, 6);
    EXPECT_STREQ(buf, "0x10");
}

} // namespace
