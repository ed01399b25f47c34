/*
 * Checks the input log, which keeps recent lines in a ring of fixed size and can mirror them to
 * standard error and a debug file. Normally a line goes straight into the ring. Between tap enter
 * and tap leave it waits in a queue of the calling thread, until that thread flushes from outside
 * the callback. Mirroring depends on marker files below the home folder, so a temporary home
 * decides whether a test sees it. The ring is not reset between tests.
 */
#include "receiver/base/input_log.h"

#include <cstring>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/receiver/base/logs/log_test_support.h"

namespace {

using namespace logtest;

// The ring lives for the process, so each test first fills it with lines of its own.
std::string ring_text() {
    // The extra byte is for the terminator, so even a completely full ring is copied out whole.
    std::vector<char> buf(MW_INPUT_RING_SIZE + 1);
    size_t n = mw_input_log_copy(buf.data(), buf.size());
    return std::string(buf.data(), n);
}

// Splits the ring at line feeds. It relies on each stored line ending with one, since the search
// moves on from the line feed it finds.
std::vector<std::string> ring_lines() {
    std::vector<std::string> lines;
    std::string text = ring_text();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        lines.push_back(text.substr(pos, lf - pos));
        pos = lf + 1;
    }
    return lines;
}

class InputLog : public ::testing::Test {
  protected:
    // No mirroring while a test fills the ring.
    TempHome home;
};

TEST_F(InputLog, FullRingDropsWholeOldestLines) {
    // Lines of 9 characters and a line feed: 6,553 of them fill the ring to 65,530 bytes.
    for (int i = 0; i < 7000; ++i)
        mw_input_log("f%08d", i);
    std::string text = ring_text();
    ASSERT_EQ(text.size(), 65530u);
    std::vector<std::string> lines = ring_lines();
    ASSERT_EQ(lines.size(), 6553u);
    // Of the numbers 0 to 6999 the last 6,553 remain, so the oldest is 7000 - 6553 = 447.
    EXPECT_EQ(lines.front(), "f00000447");
    EXPECT_EQ(lines.back(), "f00006999");

    // A line of 20 bytes needs 21: the two oldest lines go.
    mw_input_log("%s", "twenty-byte-line-xyz");
    lines = ring_lines();
    // Dropping one line would leave 65,541 bytes with the new one, still more than the ring holds;
    // dropping two gives 65,531.
    EXPECT_EQ(ring_text().size(), 65530u - 20 + 21);
    EXPECT_EQ(lines.front(), "f00000449");
    EXPECT_EQ(lines[lines.size() - 2], "f00006999");
    EXPECT_EQ(lines.back(), "twenty-byte-line-xyz");
}

TEST_F(InputLog, LongLinesAreCutAndOlderLinesMakeRoom) {
    for (int i = 0; i < 7000; ++i)
        mw_input_log("g%08d", i);
    std::string huge(5000, 'h');
    mw_input_log("%s", huge.c_str());
    std::vector<std::string> lines = ring_lines();
    // An overlong line is shortened, not refused, and what is kept is its beginning.
    EXPECT_EQ(lines.back(), std::string(MW_INPUT_LINE_MAX - 1, 'h'));
    EXPECT_LE(ring_text().size(), MW_INPUT_RING_SIZE);
    // Room is made only at the old end, so the newest short line is still right before the long
    // one.
    EXPECT_EQ(lines[lines.size() - 2], "g00006999");
}

TEST_F(InputLog, CopyOutTakesWholeLinesThatFit) {
    for (int i = 0; i < 7000; ++i)
        mw_input_log("c%08d", i);
    char buf[26];
    // 25 bytes of room: two lines of 10, never a part of the third.
    EXPECT_EQ(mw_input_log_copy(buf, sizeof buf), 20u);
    // Copying starts at the oldest line, so a small buffer gets the oldest lines and not the
    // latest.
    EXPECT_STREQ(buf, "c00000447\nc00000448\n");

    // The first line takes 10 bytes with its line feed and the terminator needs one more. The fill
    // with z shows that an empty string is really written.
    char small[10]; // smaller than the first line with its line feed
    std::memset(small, 'z', sizeof small);
    EXPECT_EQ(mw_input_log_copy(small, sizeof small), 0u);
    EXPECT_STREQ(small, "");

    EXPECT_EQ(mw_input_log_copy(nullptr, 100), 0u);
    EXPECT_EQ(mw_input_log_copy(small, 0), 0u);
}

TEST_F(InputLog, TapQueueWaitsForTheFlushAndCountsDrops) {
    for (int i = 0; i < 7000; ++i)
        mw_input_log("t%08d", i);
    // From here on this thread's lines go to its queue. It holds 64, so the 65th line below is
    // only counted as dropped.
    mw_input_tap_enter();
    for (int i = 0; i < 65; ++i)
        mw_input_log("tap line %d", i);
    std::string text = ring_text();
    EXPECT_EQ(text.find("tap line"), std::string::npos);
    mw_input_log_flush_tap(); // still inside the callback: nothing moves
    EXPECT_EQ(ring_text().find("tap line"), std::string::npos);
    mw_input_tap_leave();

    mw_input_log_flush_tap();
    std::vector<std::string> lines = ring_lines();
    ASSERT_GE(lines.size(), 65u);
    // The flush adds 64 queued lines and one line about the drop, so the queued ones start 65 from
    // the end.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(lines[lines.size() - 65 + i], "tap line " + std::to_string(i));
    EXPECT_EQ(
        lines.back(),
        "[input] 1 log lines from the tap callback dropped (more than 64 between two passes)");

    // An emptied queue flushes nothing more.
    size_t before = ring_lines().size();
    // The drop count must have been cleared as well, or this second flush would report the same
    // loss again.
    mw_input_log_flush_tap();
    EXPECT_EQ(ring_lines().size(), before);
}

TEST_F(InputLog, TapDepthNestsAndNeverGoesBelowZero) {
    // If this call took the depth to -1, two enters and one leave would end at 0, and the flush at
    // depth 1 below would wrongly move the line.
    mw_input_tap_leave(); // below zero is ignored
    mw_input_tap_enter();
    mw_input_tap_enter();
    mw_input_log("nested %s", "tap");
    mw_input_tap_leave();
    mw_input_log_flush_tap(); // depth 1: still inside
    EXPECT_EQ(ring_text().find("nested tap"), std::string::npos);
    mw_input_tap_leave();
    // At depth 0 a line skips the queue. It therefore lands in the ring before "nested tap", which
    // was logged earlier but is flushed later: ring order is the order of arrival.
    mw_input_log("outside");
    EXPECT_EQ(ring_lines().back(), "outside");
    mw_input_log_flush_tap();
    EXPECT_EQ(ring_lines().back(), "nested tap");
}

TEST_F(InputLog, TapQueuesBelongToTheirThreads) {
    // This thread ends without flushing, so its line stays in its own queue, out of reach of the
    // flush made here.
    std::thread tap([] {
        mw_input_tap_enter();
        mw_input_log("from the tap thread");
        mw_input_tap_leave();
    });
    tap.join();
    mw_input_log_flush_tap(); // this thread's queue is empty
    EXPECT_EQ(ring_text().find("from the tap thread"), std::string::npos);

    std::thread tap2([] {
        mw_input_tap_enter();
        mw_input_log("tap thread flushes itself");
        mw_input_tap_leave();
        // Flushing after the leave and on the same thread is what brings the line into the ring.
        mw_input_log_flush_tap();
    });
    tap2.join();
    EXPECT_NE(ring_text().find("tap thread flushes itself\n"), std::string::npos);
}

TEST_F(InputLog, ConcurrentWritersKeepLinesWhole) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 3000; ++i)
                mw_input_log("w%d-%05d-end", t, i);
        });
    for (auto &th : threads)
        th.join();
    // The writers produce 12,000 lines of 13 bytes, 156,000 in all, more than twice the ring.
    // Lines of earlier tests are thus pushed out, and each remaining one must match.
    std::regex whole(R"(w\d-\d{5}-end)");
    for (const std::string &l : ring_lines())
        ASSERT_TRUE(std::regex_match(l, whole)) << l;
}

// ---- mirroring ----

std::string debug_log(const TempHome &home) {
    return support_dir(home) + "/Logs/input-debug.log";
}

TEST(InputLogMirror, OffWithoutMarkers) {
    TempHome home;
    StderrCapture err;
    mw_input_log("not mirrored");
    EXPECT_EQ(err.finish(), "");
    EXPECT_FALSE(file_exists(debug_log(home)));
}

TEST(InputLogMirror, EitherMarkerMirrorsToStandardErrorAndTheDebugLog) {
    for (const char *marker : {"MarlowaveDisplay.inputlog.on", "MarlowaveDisplay.stats.on"}) {
        SCOPED_TRACE(marker);
        TempHome home;
        // Only the folder for the marker is made here; the debug log's own folder has to be
        // created by the logging call, with the modes checked below.
        make_dirs(logs_dir(home));
        write_file(logs_dir(home) + "/" + marker, "");
        StderrCapture err;
        mw_input_log("[input] mirrored %d", 7);
        // Standard error gets the bare line, while the file puts a local time with its zone offset
        // in front.
        EXPECT_EQ(err.finish(), "[input] mirrored 7\n");
        std::string text = read_file(debug_log(home));
        EXPECT_TRUE(std::regex_match(
            text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4} \[input\] mirrored 7\n)")))
            << text;
        struct stat st {};
        ASSERT_EQ(stat((support_dir(home) + "/Logs").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(stat(debug_log(home).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST(InputLogMirror, TheDebugLogNeverFollowsALinkNorUsesAFolderOthersCanWrite) {
    TempHome home;
    make_dirs(logs_dir(home));
    write_file(logs_dir(home) + "/MarlowaveDisplay.inputlog.on", "");
    make_dirs(support_dir(home) + "/Logs");
    // A link planted where the log goes: the file it names stays as it was.
    std::string victim = home.path().string() + "/victim";
    write_file(victim, "precious\n");
    ASSERT_EQ(symlink(victim.c_str(), debug_log(home).c_str()), 0);
    {
        StderrCapture err;
        mw_input_log("[input] through a link");
        err.finish();
    }
    EXPECT_EQ(read_file(victim), "precious\n");

    // An older log open to others is narrowed to the user alone.
    unlink(debug_log(home).c_str());
    // The link is gone by now; otherwise this write would go through it and change the victim.
    write_file(debug_log(home), "old\n");
    chmod(debug_log(home).c_str(), 0644);
    {
        StderrCapture err;
        mw_input_log("[input] narrowed");
        err.finish();
    }
    struct stat st {};
    ASSERT_EQ(stat(debug_log(home).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(read_file(debug_log(home)).find("[input] narrowed"), std::string::npos);

    // A logs folder that others can write to takes nothing.
    chmod((support_dir(home) + "/Logs").c_str(), 0777);
    {
        StderrCapture err;
        mw_input_log("[input] not in a shared folder");
        err.finish();
    }
    // The log file itself already has mode 0600, so the folder's mode is the only reason left for
    // not writing.
    EXPECT_EQ(read_file(debug_log(home)).find("not in a shared folder"), std::string::npos);
}

TEST(InputLogMirror, DebugLogRotatesAtFiveMiB) {
    TempHome home;
    make_dirs(logs_dir(home));
    make_dirs(support_dir(home) + "/Logs");
    write_file(logs_dir(home) + "/MarlowaveDisplay.inputlog.on", "");
    // A file exactly at the limit is already due for rotation.
    ASSERT_TRUE(make_sized_file(debug_log(home), MW_INPUT_DEBUG_LOG_LIMIT));
    std::string older = support_dir(home) + "/Logs/input-debug.1.log";
    write_file(older, "an older generation\n");
    {
        StderrCapture err;
        mw_input_log("after the rotation");
    }
    // The full size here shows that the rotated log replaced the older generation, and the short
    // new file holds just the one line.
    EXPECT_EQ(file_size(older), MW_INPUT_DEBUG_LOG_LIMIT);
    std::string text = read_file(debug_log(home));
    EXPECT_NE(text.find(" after the rotation\n"), std::string::npos);
    EXPECT_LT(text.size(), 100u);
}

TEST(InputLogMirror, DebugLogJustBelowTheLimitStillGrows) {
    TempHome home;
    make_dirs(logs_dir(home));
    make_dirs(support_dir(home) + "/Logs");
    write_file(logs_dir(home) + "/MarlowaveDisplay.inputlog.on", "");
    ASSERT_TRUE(make_sized_file(debug_log(home), MW_INPUT_DEBUG_LOG_LIMIT - 1));
    {
        StderrCapture err;
        mw_input_log("one more");
    }
    // The size is checked before the write and without counting the new line, so the file may end
    // a little above the limit.
    EXPECT_GT(file_size(debug_log(home)), MW_INPUT_DEBUG_LOG_LIMIT);
    EXPECT_FALSE(file_exists(support_dir(home) + "/Logs/input-debug.1.log"));
}

TEST(InputLogMirror, NoHomeStillRecordsInTheRing) {
    // Without HOME there is no place to look for a marker, so mirroring stays off and only the
    // ring takes the line.
    ScopedEnv no_home("HOME", std::nullopt);
    StderrCapture err;
    mw_input_log("ring only, no home");
    EXPECT_EQ(err.finish(), "");
    EXPECT_EQ(ring_lines().back(), "ring only, no home");
}

} // namespace
