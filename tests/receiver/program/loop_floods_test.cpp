// A paired Mac floods the receiver over a real secure session on loopback: 300 clipboard texts
// for a slow clipboard tool, and 2,000 scroll messages of 400 wheel events each. A round trip
// sent behind the flood (the diagnostic-logs request, answered at once by the dispatcher) must
// come back before the flood's work is done: the tool runs on the clipboard inbox's worker and
// posting is bounded per loop pass, so the loop is never the one that waits.
#include "platform/input/poster.h"
#include "platform/pasteboard/clipboard_text.h"
#include "platform/pasteboard/pasteboard.h"
#include "receiver/base/packet_types.h"
#include "receiver/input/input_ops.h"
#include "receiver/input/posting.h"
#include "receiver/program/loop_clipboard.h"
#include "tests/receiver/session/loopback.h"
#include "tests/support/macpeer/mac_connection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

using coretest::eventually;
using coretest::Loopback;
using macpeer::Identity;
using macpeer::MacSession;
using macpeer::Packet;

struct Flooded {
    Loopback rcv;
    MacSession mac{Identity::random("Studio")};
    mw_receiver *r = rcv.rig.r.get();

    void start() {
        mw_clipboard_model_use();
        rcv.add_paired_mac(mac.identity().public_key(), "Studio");
        ASSERT_TRUE(mac.connect("127.0.0.1", rcv.port()));
        ASSERT_TRUE(mac.read_profile());
        ASSERT_TRUE(mac.send_hello(",\"senderName\":\"Studio\""));
        ASSERT_EQ(mac.pair_kk(rcv.public_key()), MW_PAIR_STEP_SECURE);
        ASSERT_TRUE(eventually([&] {
            bool live = false;
            rcv.run([&] { live = r->session_live; });
            return live;
        }));
    }
    ~Flooded() { mw_clipboard_backend_use(nullptr); }

    // The round trip: the request goes behind everything sent so far.
    bool round_trip() {
        if (!mac.send_inner(MW_PKT_DIAG_LOGS, std::string())) return false;
        Packet p;
        while (mac.read_inner(p, 30000))
            if (p.type == MW_PKT_DIAG_LOGS) return true;
        return false;
    }
};

int lines_in(const std::string &path) {
    std::ifstream in(path);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        n++;
    return n;
}

TEST(LoopFloods, ClipboardTextsNeverHoldTheLoopForTheTool) {
    Flooded t;
    t.start();
    if (testing::Test::HasFatalFailure()) return;
    char dir[] = "/tmp/mw-flood-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string runs = std::string(dir) + "/runs", last = std::string(dir) + "/clipboard";
    // A tool as slow as the real one: each run is counted, the text kept.
    const char *copy_argv[] = {
        "/bin/sh",    "-c",         "sleep 0.07; cat > \"$1\"; echo run >> \"$0\"",
        runs.c_str(), last.c_str(), nullptr};
    mw_pasteboard_commands cmds;
    cmds.copy_path = "/bin/sh";
    cmds.copy_argv = copy_argv;
    mw_pasteboard_use_commands(&cmds);
    t.rcv.run([&] { mw_loop_clipboard_install(t.r); });

    for (int i = 0; i < 300; i++)
        ASSERT_TRUE(t.mac.send_inner(MW_PKT_CLIPBOARD,
                                     "{\"text\":\"text " + std::to_string(i) + "\\nend\"}"));
    ASSERT_TRUE(t.round_trip());
    // Run in the loop, the tool would have run 300 times before the answer.
    EXPECT_LT(lines_in(runs), 300) << "the answer waited for the tool";

    // The newest text reaches the clipboard, with its line feed, and far fewer runs than texts.
    ASSERT_TRUE(eventually(
        [&] {
            std::ifstream in(last);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            bool idle = false;
            t.rcv.run([&] { idle = !mw_clipboard_inbox_busy(&t.r->clipboard_inbox); });
            return idle && text == "text 299\nend";
        },
        60000));
    EXPECT_LT(lines_in(runs), 150) << "texts waiting were replaced by newer ones";
    // The loop notes the change as its own: nothing goes back to the Mac.
    t.rcv.run([&] {
        mw_clipboard_loop_step(t.r, 100000);
        EXPECT_STREQ(t.r->clipboard_last, "text 299\nend");
        EXPECT_EQ(mw_clipboard_inbox_take_written(&t.r->clipboard_inbox, nullptr), 0u);
    });
    mw_pasteboard_use_commands(nullptr);
    std::filesystem::remove_all(dir);
}

TEST(LoopFloods, ScrollMessagesPostNoMoreThanAPassesBudget) {
    mw_recording_poster rec;
    mw_input_post post;
    Flooded t;
    post.poster = mw_recording_poster_as_poster(&rec);
    t.rcv.run([&] {
        t.r->ops.input = &mw_input_service_ops;
        t.r->input = &post;
    });
    t.start();
    if (testing::Test::HasFatalFailure()) return;

    for (int i = 0; i < 2000; i++)
        ASSERT_TRUE(t.mac.send_inner(
            MW_PKT_INPUT, std::string(R"({"kind":"scroll","scrollX":100,"scrollY":-100})")));
    ASSERT_TRUE(t.round_trip());
    size_t posted = 0;
    t.rcv.run([&] { posted = rec.posts.size(); });
    // No loop pass ran in between (this pump has none): one budget, whatever came.
    EXPECT_LE(posted, size_t(MW_POST_PASS_BUDGET));
    EXPECT_GT(posted, 0u);

    // The passes after post what was carried and no more; it never piles up.
    size_t after = 0;
    t.rcv.run([&] {
        EXPECT_LE(std::abs(post.owed_lines_x), MW_SCROLL_CARRY_MAX);
        EXPECT_LE(std::abs(post.owed_lines_y), MW_SCROLL_CARRY_MAX);
        for (int pass = 0; pass < 10; pass++) {
            size_t before = rec.posts.size();
            mw_input_post_pass(&post);
            EXPECT_LE(rec.posts.size() - before, size_t(MW_POST_PASS_BUDGET));
        }
        after = rec.posts.size();
        EXPECT_EQ(post.owed_lines_x, 0);
        EXPECT_EQ(post.owed_lines_y, 0);
    });
    EXPECT_LE(after, size_t(MW_POST_PASS_BUDGET) + 4 * MW_SCROLL_CARRY_MAX);
}

} // namespace
