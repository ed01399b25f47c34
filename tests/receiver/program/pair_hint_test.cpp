// The standby's pair-this-Mac hint, told once a second: wanted only while pairing is on with a
// card to answer it, no secure session runs and the card is not on screen.
#include "receiver/program/pair_hint.h"

#include "tests/receiver/session/rig.h"

#include <gtest/gtest.h>

namespace {

// The loop starts from a rig where pairing could start, lets the case's setup change one
// condition, runs a single step and checks which value the display was told. The first two cases
// keep the hint; the others each take away one thing it depends on.
TEST(PairHint, ShownOnlyWhileAPairingCouldStart) {
    struct Case {
        const char *name;
        void (*setup)(coretest::Rig &, mw_windows_ops &);
        bool shown;
    } cases[] = {
        {"no Mac connected", [](coretest::Rig &, mw_windows_ops &) {}, true},
        {"connected, not secure yet", [](coretest::Rig &rig, mw_windows_ops &) { rig.open(false); },
         true},
        {"a secure session",
         [](coretest::Rig &rig, mw_windows_ops &) {
             rig.open(true);
             __atomic_store_n(&rig.r->session.state, MW_SESSION_SECURE, __ATOMIC_RELEASE);
         },
         false},
        {"pairing switched off", [](coretest::Rig &rig, mw_windows_ops &) { rig.r->pairing_ui_on = false; },
         false},
        {"no identity to pair with",
         [](coretest::Rig &rig, mw_windows_ops &) { rig.r->session.has_identity = 0; }, false},
        {"no card to answer", [](coretest::Rig &, mw_windows_ops &w) { w.paircard_show_code = nullptr; },
         false},
        {"the card is on screen",
         [](coretest::Rig &rig, mw_windows_ops &) { rig.fakes.paircard_shown = true; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        coretest::Rig rig;
        rig.r->session.has_identity = 1;
        // The table is copied so that a case can clear paircard_show_code without changing the
        // table other rigs use.
        mw_windows_ops windows = *rig.r->ops.windows;
        rig.r->ops.windows = &windows;
        c.setup(rig, windows);
        mw_pair_hint_step(rig.r.get());
        // The hint is told in both directions: a case that hides it expects one call with 0, not
        // the absence of a call.
        EXPECT_EQ(rig.fakes.count(c.shown ? "display.set_pair_hint(1)" : "display.set_pair_hint(0)"),
                  1);
        // Both fields were set by hand, so they are put back before the rig is destroyed at the
        // end of the iteration.
        __atomic_store_n(&rig.r->session.state, 0, __ATOMIC_RELEASE);
        rig.r->session.has_identity = 0;
    }
    // A display without the member is left alone.
    coretest::Rig rig;
    mw_display_ops display = *rig.r->ops.display;
    // The member is optional, and calling it while null would crash. Neither value may be
    // recorded, so the two counts must add up to zero.
    display.set_pair_hint = nullptr;
    rig.r->ops.display = &display;
    mw_pair_hint_step(rig.r.get());
    EXPECT_EQ(rig.fakes.count("display.set_pair_hint(0)") + rig.fakes.count("display.set_pair_hint(1)"),
              0);
}

} // namespace
