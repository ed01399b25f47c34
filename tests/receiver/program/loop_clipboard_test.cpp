// This machine's clipboard to the Mac: the payload's escaping and its bounds, the conditions
// that keep the step quiet, and the text going out over a real secure session, sealed into the
// outbox for its worker or sent directly, cut to 4,095 bytes and never sent twice.
#include "receiver/program/loop_clipboard.h"

#include "platform/pasteboard/clipboard_text.h"
#include "platform/pasteboard/pasteboard.h"
#include "receiver/base/input_log.h"
#include "receiver/base/packet_types.h"
#include "receiver/base/text_read.h"
#include "receiver/session/workers.h"
#include "tests/receiver/session/loopback.h"
#include "tests/support/macpeer/mac_connection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

using coretest::eventually;
using coretest::Loopback;
using macpeer::Identity;
using macpeer::MacSession;
using macpeer::Packet;

std::string payload(const std::string &text) {
    // The 12 extra bytes are the nine of {"text":" before the text, the two that close it and one
    // for a terminating NUL. The text goes in as a C string, so one with an embedded NUL would end
    // there.
    std::string out(MW_CLIPBOARD_ESCAPED_MAX + 12, '\0');
    size_t n = mw_clipboard_payload(text.c_str(), out.data(), out.size());
    return out.substr(0, n);
}

TEST(ClipboardPayload, TheTextIsEscapedForItsJsonString) {
    struct Case {
        const char *name;
        std::string text, json;
    } cases[] = {
        {"plain", "hello", R"({"text":"hello"})"},
        {"quotes and backslashes", R"(say "C:\dir")", R"({"text":"say \"C:\\dir\""})"},
        {"named controls", "a\tb\nc\rd", R"({"text":"a\tb\nc\rd"})"},
        {"other controls", std::string("\x01\x1f", 2), R"({"text":"\u0001\u001f"})"},
        {"UTF-8 passes unchanged", "caf\xC3\xA9 \xE2\x9C\x93",
         "{\"text\":\"caf\xC3\xA9 \xE2\x9C\x93\"}"},
        {"empty", "", R"({"text":""})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(payload(c.text), c.json);
    }
    // The worst a 4,095-byte text can be escapes whole: six bytes for each control byte.
    std::string worst(MW_CLIPBOARD_TEXT_MAX, '\x02');
    std::string p = payload(worst);
    // With 4,095 control bytes this is 9 + 24,570 + 2 = 24,581 bytes.
    EXPECT_EQ(p.size(), 9 + 6 * MW_CLIPBOARD_TEXT_MAX + 2);
    // The last eight bytes are one whole six-byte escape and the two closing ones, so the end was
    // not cut.
    EXPECT_EQ(p.substr(p.size() - 8), "\\u0002\"}");
    char small[64];
    // The payload for "x" is 12 bytes and would fit in 64, yet the call returns 0: the buffer is
    // judged against the worst case, not against the text at hand.
    EXPECT_EQ(mw_clipboard_payload("x", small, sizeof small), 0u) << "a buffer below the bound";
}

TEST(ClipboardCut, OnlyAnUnfinishedLastCharacterGoes) {
    struct Case {
        const char *name;
        std::string text;
        size_t whole;
    } cases[] = {
        {"ASCII", "abc", 3},
        {"whole two-byte end", "a\xC3\xA9", 3},
        {"two-byte lead alone", "ab\xC3", 2},
        {"three-byte, one missing", "a\xE2\x9C", 1},
        {"whole four-byte end", "\xF0\x9F\x98\x80", 4},
        {"four-byte, one missing", "x\xF0\x9F\x98", 1},
        {"stray continuation bytes stay", "\x80\x80", 2},
        {"empty", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mw_utf8_whole_length(c.text.data(), c.text.size()), c.whole);
    }
}

// The modelled clipboard for a receiver record without a Mac on the other end.
struct Quiet {
    coretest::Rig rig;
    // Borrowed from rig, which is declared first and so is built before this pointer is read from
    // it.
    mw_receiver *r = rig.r.get();
    Quiet() {
        mw_clipboard_model_use();
        rig.open(true);
        // No handshake takes place; the state is simply set so that the step's check for a secure
        // session passes.
        __atomic_store_n(&r->session.state, MW_SESSION_SECURE, __ATOMIC_RELEASE);
        // The text here is what both sides know already: a read sends nothing.
        mw_clipboard_model_set("known", 5);
        snprintf(r->clipboard_last, sizeof r->clipboard_last, "known");
    }
    ~Quiet() {
        // The destructor body runs before the members are destroyed, so the state is reset and the
        // model withdrawn while the receiver still exists.
        __atomic_store_n(&r->session.state, 0, __ATOMIC_RELEASE);
        mw_clipboard_backend_use(nullptr);
    }
};

TEST(ClipboardStep, ReadsOnlyWhenEveryConditionHolds) {
    struct Case {
        const char *name;
        void (*setup)(Quiet &);
        int reads;
    } cases[] = {
        {"all hold", [](Quiet &) {}, 1},
        {"no live session", [](Quiet &q) { q.r->session_live = false; }, 0},
        {"the Mac drives the input",
         [](Quiet &q) { snprintf(q.r->control_mode, sizeof q.r->control_mode, "senderMaster"); },
         0},
        {"a permission ask is open (the picture aside)", [](Quiet &q) { q.r->permission_bits = 1; },
         0},
        {"not secure yet",
         [](Quiet &q) {
             __atomic_store_n(&q.r->session.state, MW_SESSION_PAIRING, __ATOMIC_RELEASE);
         },
         0},
        {"a packet still waits for the worker",
         [](Quiet &q) {
             // The flag is on but no worker thread runs, so nothing drains the outbox and the
             // posted packet is still waiting when the step looks.
             q.r->clipboard_worker_on = true;
             mw_outbox_post(&q.r->outbox, "x", 1);
         },
         0},
        {"polled 99 ms ago", [](Quiet &q) { q.r->clipboard_poll_ms = 10001; }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each row also starts the model's read count afresh; otherwise the rows
        // that expect 0 would see the read of the first one.
        Quiet q;
        c.setup(q);
        mw_clipboard_loop_step(q.r, 10100);
        EXPECT_EQ(mw_clipboard_model_reads(), c.reads);
        EXPECT_FALSE(q.r->broken.load());
        q.r->clipboard_worker_on = false;
    }
    // A poll whose conditions failed keeps its mark: the first pass they hold again reads.
    Quiet q;
    q.r->session_live = false;
    mw_clipboard_loop_step(q.r, 10100);
    q.r->session_live = true;
    // One millisecond after the failed pass is enough, because that pass did not move the mark.
    // The read made here does move it, so 10150 is 49 ms later and stays quiet even though the
    // clipboard changed.
    mw_clipboard_loop_step(q.r, 10101);
    EXPECT_EQ(mw_clipboard_model_reads(), 1);
    mw_clipboard_model_set("again", 5);
    mw_clipboard_loop_step(q.r, 10150);
    EXPECT_EQ(mw_clipboard_model_reads(), 1) << "every 100 ms, not every pass";
}

TEST(ClipboardStep, TheMacsTextIsWrittenHereAndTheSessionEndForgetsTheWatch) {
    Quiet q;
    mw_loop_clipboard_install(q.r);
    char dir[] = "/tmp/mw-clip-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string store = std::string(dir) + "/clipboard";
    // With sh -c, the argument after the script becomes $0, so the path reaches cat without being
    // quoted into the script. The array holds a pointer into store, which has to outlive the
    // tool's run.
    const char *copy_argv[] = {"/bin/sh", "-c", "cat > \"$0\"", store.c_str(), nullptr};
    mw_pasteboard_commands cmds;
    cmds.copy_path = "/bin/sh";
    cmds.copy_argv = copy_argv;
    mw_pasteboard_use_commands(&cmds);

    // The tool runs on the inbox's worker; once it has, the loop's next step counts the change
    // as seen.
    q.r->hooks.clipboard_write(q.r, "the Mac's \"text\"");
    // The write runs on another thread. The commands may be withdrawn and the file read only after
    // the inbox is no longer busy.
    ASSERT_TRUE(eventually([&] { return !mw_clipboard_inbox_busy(&q.r->clipboard_inbox); }));
    mw_pasteboard_use_commands(nullptr);
    EXPECT_EQ(q.r->clipboard_watch.seen, -1) << "not before the loop takes the finished run";
    mw_clipboard_loop_step(q.r, 20000);
    FILE *f = fopen(store.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char got[64] = {};
    EXPECT_GT(fread(got, 1, sizeof got - 1, f), 0u);
    fclose(f);
    EXPECT_STREQ(got, "the Mac's \"text\"");
    // The modelled clipboard was set once, in Quiet, so its change count is 1. The shell command
    // writes to a file and leaves that count alone.
    EXPECT_EQ(q.r->clipboard_watch.seen, 1);

    // A non-zero mark, so that the reset to 0 below can be seen.
    q.r->clipboard_poll_ms = 500;
    q.r->hooks.clipboard_session_end(q.r);
    EXPECT_EQ(q.r->clipboard_watch.seen, -1);
    EXPECT_EQ(q.r->clipboard_poll_ms, 0u);
    EXPECT_STREQ(q.r->clipboard_last, "") << "the next Mac hears this machine's text again";
    std::filesystem::remove_all(dir);
}

// Global because the lambda put into the hook captures nothing.
std::string g_written;

TEST(ClipboardStep, TheMacsTextKeepsItsEscapedCharactersOnTheWayHere) {
    Quiet q;
    q.r->hooks.clipboard_write = [](mw_receiver *, const char *text) { g_written = text; };
    const std::string texts[] = {"line1\nline2", "tab\there \"quoted\" C:\\dir",
                                 "bell\x07 caf\xC3\xA9"};
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        // The Mac escapes as this machine does: the text must come back as it went.
        std::string json = payload(text);
        // Cleared on each round, so a hook that was not called cannot pass on the previous text.
        g_written.clear();
        mw_clipboard_take_text(q.r, reinterpret_cast<const uint8_t *>(json.c_str()), json.size());
        EXPECT_EQ(g_written, text);
        // The received text is also remembered as the last one known to both sides, which is what
        // keeps it from being sent back.
        EXPECT_EQ(std::string(q.r->clipboard_last), text);
    }
    std::string pair = R"({"text":"smile \ud83d\ude00"})";
    mw_clipboard_take_text(q.r, reinterpret_cast<const uint8_t *>(pair.c_str()), pair.size());
    EXPECT_EQ(g_written, "smile \xF0\x9F\x98\x80");
}

// A paired Mac over loopback with a secure session, this machine's clipboard modelled.
struct Live {
    Loopback rcv;
    MacSession mac{Identity::random("Studio")};
    mw_receiver *r = rcv.rig.r.get();
    // A clock the test drives; poll() moves it on.
    uint64_t now = 10000;

    // The Mac's key is registered before it connects, and the session counts as started once the
    // receiver's own thread reports it live. An ASSERT in here leaves just this function, so a
    // caller has to check HasFatalFailure() before going on.
    void start(bool worker) {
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
        if (worker) {
            worker_ = std::thread([this] { mw_clipboard_worker(r); });
            // From here on the step posts to the outbox instead of sending directly. The thread is
            // started first, so there is somebody to drain it.
            rcv.run([&] { r->clipboard_worker_on = true; });
        }
    }
    ~Live() {
        mw_clipboard_backend_use(nullptr);
        // Closing the outbox lets the worker return, so it comes before the join. A thread still
        // joinable when worker_ is destroyed would end the program.
        if (worker_.joinable()) {
            mw_outbox_close(&r->outbox);
            worker_.join();
            rcv.run([&] { r->clipboard_worker_on = false; });
        }
    }
    // The clipboard changes here; the next poll runs on the receiver's thread.
    void copy_here(const std::string &text) {
        mw_clipboard_model_set(text.data(), text.size());
        poll();
    }
    void poll() {
        // Exactly one poll interval, so each call is due: the first runs at 10100, the next at
        // 10200.
        now += 100;
        rcv.run([&] { mw_clipboard_loop_step(r, now); });
    }
    // The next clipboard packet the Mac opens (other packets are passed over).
    bool next_clipboard(std::string &json) {
        Packet p;
        // Returns the oldest clipboard packet not yet read, so a text that should not have been
        // sent turns up in the next call instead of being missed.
        while (mac.read_inner(p, 5000))
            if (p.type == MW_PKT_CLIPBOARD) {
                json = p.text();
                return true;
            }
        return false;
    }

  private:
    std::thread worker_;
};

TEST(ClipboardStep, TheChangedTextReachesTheMacOnceThroughEitherRoad) {
    for (bool worker : {true, false}) {
        SCOPED_TRACE(worker ? "sealed into the outbox" : "sent directly");
        Live t;
        t.start(worker);
        if (HasFatalFailure()) return;
        testing::internal::CaptureStderr();
        t.copy_here("from \"here\"\n");
        std::string json;
        ASSERT_TRUE(t.next_clipboard(json));
        EXPECT_EQ(json, R"({"text":"from \"here\"\n"})");
        char log[MW_INPUT_RING_SIZE];
        mw_input_log_copy(log, sizeof log);
        // The 12 bytes are those of the raw text, with two quotes and a newline at one byte each;
        // the escapes in the JSON are not counted.
        EXPECT_NE(std::string(log).find("[input] clipboard: this iMac's text changed (12 bytes, "
                                        "change count 1): sending it to the Mac"),
                  std::string::npos);

        // The same text under a new owner, then the text the Mac wrote here: neither goes back.
        t.copy_here("from \"here\"\n");
        // Taken on the receiver's thread, as an arriving packet would be. It makes "the Mac's" the
        // last known text, so the copy that follows is read but not sent.
        t.rcv.run([&] {
            std::string mac_text = R"({"text":"the Mac's"})";
            mw_clipboard_take_text(t.r, reinterpret_cast<const uint8_t *>(mac_text.data()),
                                   mac_text.size());
        });
        t.copy_here("the Mac's");
        // A long text goes out cut to its first 4,095 bytes.
        std::string long_text(5000, 'x');
        // Marks the last byte that should survive, index 4,094, so a cut one byte too early or too
        // late shows in the comparison.
        long_text[MW_CLIPBOARD_TEXT_MAX - 1] = 'y';
        t.copy_here(long_text);
        // This also proves the silence before it: had the repeated text or the Mac's own been
        // sent, it would be the packet read here.
        ASSERT_TRUE(t.next_clipboard(json));
        EXPECT_EQ(json, "{\"text\":\"" + long_text.substr(0, MW_CLIPBOARD_TEXT_MAX) + "\"}");
        // A character across the cut goes whole: half of it would make the Mac refuse the text.
        std::string accented(MW_CLIPBOARD_TEXT_MAX - 1, 'z');
        // After 4,094 z's, \xC3 is byte 4,095 and \xA9 byte 4,096. A plain cut would keep the lead
        // byte alone, so the text ends one byte earlier, at 4,094.
        accented += "\xC3\xA9 and more";
        t.copy_here(accented);
        ASSERT_TRUE(t.next_clipboard(json));
        EXPECT_EQ(json, "{\"text\":\"" + std::string(MW_CLIPBOARD_TEXT_MAX - 1, 'z') + "\"}");
        std::string err = testing::internal::GetCapturedStderr();
        bool broken = true;
        t.rcv.run([&] { broken = t.r->broken.load(); });
        EXPECT_FALSE(broken);
        // Five calls of copy_here, five reads: the two texts that were not sent had to be read
        // before they could be recognised.
        EXPECT_EQ(mw_clipboard_model_reads(), 5) << "each change read once";
    }
}

TEST(ClipboardStep, ThePasteToolIsReadAtEveryPoll) {
    Live t;
    t.start(false);
    if (HasFatalFailure()) return;
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/mw-clip-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string tool = std::string(dir) + "/paste";
    {
        FILE *f = fopen(tool.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("#!/bin/sh\nprintf 'tool text'\n", f);
        // Closed before the poll runs it, so that the buffered script is on disk; the mode below
        // makes it executable.
        fclose(f);
        chmod(tool.c_str(), 0755);
    }
    mw_pasteboard_commands cmds;
    cmds.copy_path = "/bin/true";
    cmds.paste_path = tool.c_str();
    mw_pasteboard_use_commands(&cmds);
    t.rcv.run([&] { t.r->clipboard_popen = true; });
    // poll() and not copy_here(): the modelled clipboard never changes, so the text can come from
    // the tool alone.
    t.poll();
    std::string json;
    ASSERT_TRUE(t.next_clipboard(json));
    EXPECT_EQ(json, R"({"text":"tool text"})");
    EXPECT_EQ(mw_clipboard_model_reads(), 0) << "the in-process reader stays out of it";
    // cmds and the path inside it are locals of this test, so they are withdrawn before they go
    // out of scope.
    mw_pasteboard_use_commands(nullptr);
    std::filesystem::remove_all(dir);
}

} // namespace
