// The windows table with step aside filled in: the base table's own members stay, the flows'
// members are there, and before the start they leave everything alone.
#include "receiver/program/wire_step_aside.h"

#include <gtest/gtest.h>

namespace {

// Checks the table that mw_windows_with_step_aside builds, first by looking at its members and
// then by calling them. One test hands over a base with a single member set, the other hands over
// null and passes null as the first argument wherever a call takes one.
bool g_shown = false;

TEST(WireStepAside, KeepsTheBaseTableAndAddsTheFlows) {
    mw_windows_ops base{};
    // A lambda without captures converts to the plain function pointer the table holds, so the
    // flag it reads has to live outside the test.
    base.pairing_card_shown = [] { return g_shown; };
    const mw_windows_ops *ops = mw_windows_with_step_aside(&base);
    EXPECT_EQ(ops->pairing_card_shown, base.pairing_card_shown);
    for (const void *member :
         {(const void *)ops->step_aside_on_packet, (const void *)ops->step_aside_take_device_move,
          (const void *)ops->step_aside_clear_device_move,
          (const void *)ops->show_on_imac_on_packet, (const void *)ops->step_aside_end,
          (const void *)ops->show_on_imac_reset, (const void *)ops->step_aside_for_bluetooth,
          (const void *)ops->prompt_tick, (const void *)ops->step_aside_tick,
          (const void *)ops->show_on_imac_tick, (const void *)ops->ribbon_update,
          (const void *)ops->windows_attach})
        EXPECT_NE(member, nullptr);
}

TEST(WireStepAside, BeforeTheStartNothingIsHeldOrAnswered) {
    const mw_windows_ops *ops = mw_windows_with_step_aside(nullptr);
    const uint8_t relay[] = {1, 2, 3};
    EXPECT_EQ(ops->step_aside_take_device_move(nullptr, relay, sizeof relay), 0);
    const uint8_t ask[] = {1, 1, 2};
    // From here on the calls give no result to compare; the test holds if each returns despite the
    // null.
    ops->step_aside_on_packet(nullptr, ask, sizeof ask);
    ops->step_aside_tick(nullptr);
    ops->show_on_imac_tick(nullptr);
    ops->ribbon_update(nullptr, true);
    ops->step_aside_end(nullptr);
    ops->show_on_imac_reset();
}

} // namespace
