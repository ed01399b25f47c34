/*
 * Runs the clipboard calls against an in-memory model and against an empty backend table. The
 * fixture installs the model before each test and takes it out afterwards, because the backend in
 * use is global. Tests set text through the model, then look at the change count and at what a
 * read leaves in the caller's buffer.
 */
#include "platform/pasteboard/clipboard_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class ClipboardModel : public ::testing::Test {
  protected:
    void SetUp() override { mw_clipboard_model_use(); }
    void TearDown() override { mw_clipboard_backend_use(nullptr); }
};

TEST_F(ClipboardModel, EverySetMovesTheCountAndReadsKeepWhatFits) {
    EXPECT_EQ(mw_clipboard_change_count(), 0);
    mw_clipboard_model_set("same", 4);
    mw_clipboard_model_set("same", 4); // a new owner with the same text is still a change
    EXPECT_EQ(mw_clipboard_change_count(), 2);

    // Room for two characters and the terminator: "same" is cut to "sa", and len reports the 2
    // kept, not the 4 available.
    char buf[3];
    size_t len = 99;
    ASSERT_EQ(mw_clipboard_read(buf, sizeof buf, &len), 1);
    EXPECT_STREQ(buf, "sa");
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(mw_clipboard_model_reads(), 1);
    EXPECT_EQ(mw_clipboard_read(nullptr, 8, &len), 0);
    EXPECT_EQ(mw_clipboard_read(buf, 0, &len), 0);
}

TEST_F(ClipboardModel, AFailedReadLeavesAnEmptyText) {
    mw_clipboard_model_set("secret", 6);
    mw_clipboard_model_fail_reads(true);
    // Filled beforehand, as is len, so the checks prove that a failed read clears both.
    char buf[16] = "left over";
    size_t len = 99;
    EXPECT_EQ(mw_clipboard_read(buf, sizeof buf, &len), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(len, 0u);
}

TEST(ClipboardBackend, AnEmptyTableHasNoClipboard) {
    mw_clipboard_backend none{};
    mw_clipboard_backend_use(&none);
    char buf[8] = "x";
    EXPECT_EQ(mw_clipboard_change_count(), -1);
    EXPECT_EQ(mw_clipboard_read(buf, sizeof buf, nullptr), 0);
    EXPECT_STREQ(buf, "");
    // The table lives on this test's stack and there is no fixture here, so it must be taken out
    // before returning.
    mw_clipboard_backend_use(nullptr);
}

} // namespace
