/*
 * Checks when taking a local clipboard change costs a read and what text comes back. The tests put
 * text into a model clipboard, take it through one watch that carries its state from poll to poll,
 * and compare the watch's counters with the model's. The model is installed before any ops are
 * fetched.
 */
#include "receiver/input/clipboard_watch.h"

#include "platform/pasteboard/clipboard_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class ClipboardWatch : public ::testing::Test {
  protected:
    void SetUp() override { mw_clipboard_model_use(); }
    // The failure switch belongs to the model, not the fixture, so it is cleared before the next
    // test.
    void TearDown() override {
        mw_clipboard_model_fail_reads(false);
        mw_clipboard_backend_use(nullptr);
    }
    int take(char *buf, size_t size) {
        return mw_clipboard_take_local_change(&w, mw_pasteboard_ops_get(), buf, size);
    }
    mw_clipboard_watch w;
};

TEST_F(ClipboardWatch, TwoPollsWithoutACopyReadOnce) {
    mw_clipboard_model_set("hello", 5);
    char buf[64];
    EXPECT_EQ(take(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "hello");
    // An unchanged count returns 0 and also empties the buffer, so "hello" does not linger.
    EXPECT_EQ(take(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(mw_clipboard_model_reads(), 1);
    EXPECT_EQ(w.polls, 2u);
    EXPECT_EQ(w.reads, 1u);

    mw_clipboard_model_set("again", 5);
    EXPECT_EQ(take(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "again");
}

TEST_F(ClipboardWatch, TheMacsTextMarkedSeenIsNotTakenBack) {
    char buf[64];
    EXPECT_EQ(take(buf, sizeof buf), 1) << "the first poll reads what is there";
    // The Mac's text lands on the clipboard; the writer marks it seen.
    mw_clipboard_model_set("from the Mac", 12);
    // Marking notes the present change without reading it, so the next take finds nothing new and
    // both read counters stay at 1.
    mw_clipboard_mark_seen(&w, mw_pasteboard_ops_get());
    EXPECT_EQ(take(buf, sizeof buf), 0);
    EXPECT_EQ(mw_clipboard_model_reads(), 1);
    EXPECT_EQ(w.reads, 1u);
}

TEST_F(ClipboardWatch, EmptyAndLongTextsReadWhole) {
    struct Case {
        const char *text;
        size_t room;
        const char *want;
    } cases[] = {
        {"", 16, ""},
        {"abcdef", 4, "abc"},
        // "é" is two bytes: a room of 3 holds "a" and half of it, so the half goes.
        {"a\xC3\xA9z", 3, "a"},
        {"a\xC3\xA9z", 4, "a\xC3\xA9"},
        // A four-byte character cut anywhere inside.
        {"\xF0\x9F\x98\x80!", 4, ""},
    };
    for (const Case &c : cases) {
        // The room includes the terminator: "abcdef" in 4 bytes keeps three letters.
        mw_clipboard_model_set(c.text, strlen(c.text));
        char buf[16];
        memset(buf, 'x', sizeof buf);
        // 1 means a change was taken, even when the text is empty or its first character did not
        // fit.
        EXPECT_EQ(take(buf, c.room), 1) << c.text;
        EXPECT_STREQ(buf, c.want) << c.text;
    }
}

// An owner that does not answer costs one read per change, not one per poll.
TEST_F(ClipboardWatch, AFailedReadStillTakesTheCount) {
    mw_clipboard_model_set("stuck", 5);
    mw_clipboard_model_fail_reads(true);
    char buf[16];
    EXPECT_EQ(take(buf, sizeof buf), 0);
    EXPECT_EQ(take(buf, sizeof buf), 0);
    EXPECT_EQ(mw_clipboard_model_reads(), 1);
    // The model counts attempts and the watch only successful reads, hence 1 against 0.
    EXPECT_EQ(w.reads, 0u);
    mw_clipboard_model_fail_reads(false);
    mw_clipboard_model_set("free", 4);
    EXPECT_EQ(take(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "free");
}

TEST_F(ClipboardWatch, MissingArgumentsAndHalfProvidersTakeNothing) {
    char buf[8];
    // Only the change count is provided, so the take has to give up before calling a null member.
    const mw_pasteboard_ops half = {mw_pasteboard_ops_get()->change_count, nullptr, nullptr};
    EXPECT_EQ(mw_clipboard_take_local_change(&w, &half, buf, sizeof buf), 0);
    EXPECT_EQ(mw_clipboard_take_local_change(&w, nullptr, buf, sizeof buf), 0);
    EXPECT_EQ(mw_clipboard_take_local_change(nullptr, mw_pasteboard_ops_get(), buf, sizeof buf), 0);
    EXPECT_EQ(take(nullptr, 8), 0);
    EXPECT_EQ(mw_clipboard_model_reads(), 0);
}

} // namespace
