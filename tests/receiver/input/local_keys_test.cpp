/*
 * Checks the queue of local key events and the table of input kinds that its filtering relies on.
 * Events come out in the order they went in, and pop passes over kinds that are not for this
 * queue. A push into a full queue replaces everything waiting with a single deactivate event. The
 * kind tests pin names, classes and steps to their numbers.
 */
#include "receiver/input/input_kinds.h"
#include "receiver/input/local_keys.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Puts the code in v[4], which is where the order test reads it back.
mw_local_key_event key(uint32_t kind, int code) {
    return mw_local_key_event{kind, {0, 0, 0, 0, code, 0}};
}

TEST(LocalKeys, PopsInPushOrderAcrossTheWrap) {
    mw_local_key_queue q{};
    // An empty queue may start anywhere. From 126 the five events take slots 126, 127, 0, 1 and 2
    // of the 128.
    q.head = 126;
    for (int i = 0; i < 5; ++i) {
        auto e = key(MW_INPUT_KEY_DOWN, i);
        ASSERT_EQ(mw_local_key_queue_push(&q, &e), 1);
    }
    mw_local_key_event out{};
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(mw_local_key_queue_pop(&q, &out), 1);
        EXPECT_EQ(out.v[4], i);
    }
    EXPECT_EQ(mw_local_key_queue_pop(&q, &out), 0);
}

TEST(LocalKeys, The129thPushCollapsesToOneGiveBack) {
    mw_local_key_queue q{};
    for (int i = 0; i < 128; ++i) {
        auto e = key(MW_INPUT_KEY_DOWN, i);
        ASSERT_EQ(mw_local_key_queue_push(&q, &e), 1);
    }
    auto last = key(MW_INPUT_KEY_UP, 7);
    // -1 tells this apart from the 0 for null arguments. The 128 waiting events and the new one
    // are all gone, and one deactivate event stands in their place.
    EXPECT_EQ(mw_local_key_queue_push(&q, &last), -1);
    EXPECT_EQ(q.count, 1u);
    mw_local_key_event out{};
    ASSERT_EQ(mw_local_key_queue_pop(&q, &out), 1);
    EXPECT_EQ(out.kind, MW_INPUT_DEACTIVATE);
    EXPECT_EQ(mw_local_key_queue_pop(&q, &out), 0);
}

TEST(LocalKeys, PopSkipsKindsBelowTheKeys) {
    mw_local_key_queue q{};
    auto move = key(MW_INPUT_MOVE, 0), scroll = key(MW_INPUT_SCROLL, 0);
    // Kind 40 has no name in the table, and it is passed over like the move and the scroll.
    auto next = key(MW_INPUT_SWITCH_NEXT_TARGET, 0), bad = key(40, 0);
    mw_local_key_queue_push(&q, &move);
    mw_local_key_queue_push(&q, &scroll);
    mw_local_key_queue_push(&q, &next);
    mw_local_key_queue_push(&q, &bad);
    mw_local_key_event out{};
    ASSERT_EQ(mw_local_key_queue_pop(&q, &out), 1);
    EXPECT_EQ(out.kind, MW_INPUT_SWITCH_NEXT_TARGET);
    EXPECT_EQ(mw_local_key_queue_pop(&q, &out), 0);
    // Events that are passed over leave the queue too; they do not stay behind to be met again.
    EXPECT_EQ(q.count, 0u);
}

TEST(LocalKeys, NullArguments) {
    mw_local_key_queue q{};
    auto e = key(MW_INPUT_KEY_DOWN, 1);
    EXPECT_EQ(mw_local_key_queue_push(nullptr, &e), 0);
    EXPECT_EQ(mw_local_key_queue_push(&q, nullptr), 0);
    EXPECT_EQ(mw_local_key_queue_pop(nullptr, nullptr), 0);
}

TEST(InputKinds, NamesClassesAndSteps) {
    EXPECT_EQ(mw_input_kind_name(0), nullptr);
    EXPECT_STREQ(mw_input_kind_name(1), "move");
    EXPECT_STREQ(mw_input_kind_name(12), "keyDown");
    EXPECT_STREQ(mw_input_kind_name(18), "deactivateInputControl");
    // Names run from 1 to 18; the numbers on either side give null.
    EXPECT_EQ(mw_input_kind_name(19), nullptr);
    EXPECT_EQ(mw_input_kind_class(16), MW_INPUT_CLASS_SPACE_SWITCH);
    EXPECT_EQ(mw_input_kind_class(99), MW_INPUT_CLASS_NONE);
    // The step is a direction: -1 back, 1 forward, and 0 for kinds that switch nothing, such as
    // keyDown.
    EXPECT_EQ(mw_input_kind_step(14), -1);
    EXPECT_EQ(mw_input_kind_step(17), 1);
    EXPECT_EQ(mw_input_kind_step(12), 0);
}

} // namespace
