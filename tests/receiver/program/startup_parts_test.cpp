// The small pieces of start-up: the nudge key file, the bounded command runner with the
// duplicate-copy check on fake search tools, and the terminal pairing card.
#include "platform/dnssd/dnssd.h"
#include "receiver/program/bonjour_glue.h"
#include "receiver/program/nudge_key.h"
#include "receiver/program/pair_card_tty.h"
#include "receiver/program/run_capture.h"
#include "receiver/uikit/palette.h"
#include "tests/receiver/session/rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Owns one fresh folder for a test and removes the whole tree when the scope ends. A copy would
// share the path, and the first of the two to go would delete the folder under the other.
struct Temp {
    fs::path dir;
    Temp() {
        // mkdtemp writes the unique name over the X's in place, so the template has to be a
        // writable array.
        char t[] = "/tmp/mw-program-XXXXXX";
        if (!mkdtemp(t)) throw std::runtime_error("mkdtemp");
        dir = t;
    }
    ~Temp() {
        // With an error code to fill, remove_all reports a file system failure there; thrown out
        // of a destructor it would end the whole test program.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string write(const std::string &name, const std::string &text, fs::perms mode = fs::perms(0644)) const {
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the mode is set. A script still open for writing could be refused when it is run. The
        // folder must exist already, since a stream creates only the file.
        std::ofstream(dir / name) << text;
        fs::permissions(dir / name, mode);
        return (dir / name).string();
    }
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::string read(const std::string &name) const {
        std::ifstream in(dir / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// The advertised size is the display's current mode, which a scaled mode makes smaller than the
// panel's pixels: the Mac draws for the mode.
TEST(BonjourGlue, PanelSizeIsTheCurrentMode) {
    // The model stands in for the real service and keeps what is published. It is emptied first so
    // that recs[0] below comes from this test's own publish.
    mw_dnssd_use(mw_dnssd_model());
    mw_dnssd_model_reset();
    coretest::Rig rig;
    // Pixels and mode differ by a factor of two, so a publish that took the pixels would say
    // panelWidth=5120 and fail.
    rig.fakes.info.pixel_width = 5120;
    rig.fakes.info.pixel_height = 2880;
    rig.fakes.info.mode_width = 2560;
    rig.fakes.info.mode_height = 1440;
    rig.r->listen_any = true; // published on every interface, without a cable
    snprintf(rig.r->network_text, sizeof rig.r->network_text, "192.168.1.5");
    mw_main_bonjour_publish(rig.r.get());
    auto recs = mw_dnssd_model_records();
    ASSERT_FALSE(recs.empty());
    auto txt = mw_dnssd_txt_entries(recs[0].txt.data(), recs[0].txt.size());
    // Compares whole entries, so a longer value that merely starts with 2560 does not pass.
    auto has = [&](const std::string &e) {
        return std::find(txt.begin(), txt.end(), e) != txt.end();
    };
    EXPECT_TRUE(has("panelWidth=2560")) << ::testing::PrintToString(txt);
    EXPECT_TRUE(has("panelHeight=1440")) << ::testing::PrintToString(txt);
    mw_bonjour_withdraw(rig.r.get());
    mw_dnssd_model_reset();
}

TEST(NudgeKey, AGoodKeyIsKeptAndABadOneReplaced) {
    Temp t;
    const std::string good = "00112233445566778899aabbccddeeff";
    struct Case {
        const char *name;
        std::string text;
        // True when the key in the file must come back; false when a new one must take its place.
        bool kept;
    };
    const Case cases[] = {
        {"good", good + "\n", true},
        {"upper case", "00112233445566778899AABBCCDDEEFF", true},
        {"31 characters", good.substr(0, 31), false},
        {"fourth pair zz", "001122zz445566778899aabbccddeeff", false},
        {"missing", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = (t.dir / "nudge-key").string();
        // The rows share one path. Without this, "missing" would find the valid key that the row
        // before it had saved.
        fs::remove(path);
        if (std::string(c.name) != "missing") t.write("nudge-key", c.text);
        uint8_t key[MW_NUDGE_KEY_BYTES];
        char hex[40];
        // A bad or missing file is no error to the caller: the load still gives 0, with a usable
        // key in both forms.
        ASSERT_EQ(mw_nudge_key_load(path.c_str(), key, hex, sizeof hex), 0);
        EXPECT_EQ(strlen(hex), 32u);
        if (c.kept) {
            // The upper case row is held to the same lower case text, so the hex is written out
            // afresh and not copied from the file. The last pair, ff, must land in byte 15.
            EXPECT_EQ(std::string(hex), good);
            EXPECT_EQ(key[15], 0xff);
        } else {
            EXPECT_NE(std::string(hex), good.substr(0, 31));
            // The new key is saved as its 32 digits and a newline, so the next load can keep it.
            EXPECT_EQ(t.read("nudge-key"), std::string(hex) + "\n");
            // The bad file was written with mode 0644, so replacing it must also narrow the mode
            // to the owner alone.
            EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0600));
        }
    }
    // A folder that cannot be written: no key, so no listener.
    uint8_t key[MW_NUDGE_KEY_BYTES];
    char hex[40];
    // The folder "none" is never made, so creating the file fails even for root, whom a read-only
    // folder would not stop.
    std::string nowhere = (t.dir / "none" / "nudge-key").string();
    EXPECT_EQ(mw_nudge_key_load(nowhere.c_str(), key, hex, sizeof hex), -1);
}

TEST(RunCapture, OutputStatusSizeAndTime) {
    Temp t;
    // The noise on stderr must not show up in the buffer: only standard output is captured, with
    // its newline kept.
    std::string ok = t.write("ok", "#!/bin/sh\necho \"$1\"\necho noise >&2\n", fs::perms(0755));
    // Prints before it fails, to show that output from a command with a non-zero status is dropped
    // and the buffer left empty.
    std::string bad = t.write("bad", "#!/bin/sh\necho partial\nexit 3\n", fs::perms(0755));
    // Makes 5000 characters for a 256-byte buffer. The zeros become x so that the output is plain
    // text; the run must fail and not return a cut-off result.
    std::string big = t.write("big", "#!/bin/sh\nhead -c 5000 /dev/zero | tr '\\0' x\n", fs::perms(0755));
    // exec turns the shell into the sleep itself. Otherwise, stopping the shell could leave a
    // sleep behind that holds the output open for its 30 seconds.
    std::string slow = t.write("slow", "#!/bin/sh\nexec sleep 30\n", fs::perms(0755));
    char buf[256];
    const char *a1[] = {ok.c_str(), "hello", nullptr};
    EXPECT_EQ(mw_run_capture(a1, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "hello\n");
    const char *a2[] = {bad.c_str(), nullptr};
    EXPECT_EQ(mw_run_capture(a2, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    const char *a3[] = {big.c_str(), nullptr};
    EXPECT_EQ(mw_run_capture(a3, buf, sizeof buf), 0) << "too large for the buffer";
    const char *a4[] = {"sh", "-c", "true", nullptr};
    EXPECT_EQ(mw_run_capture(a4, buf, sizeof buf), 0) << "only absolute paths";
    auto start = std::chrono::steady_clock::now();
    const char *a5[] = {slow.c_str(), nullptr};
    EXPECT_EQ(mw_run_capture(a5, buf, sizeof buf), 0);
    // The script alone would take 30 seconds, so returning in under 10 proves that the runner
    // stopped it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(DupCopyCheck, AnotherCopyWithTheSameIdentifierIsNamed) {
    Temp t;
    fs::create_directories(t.dir / "Own.app/Contents/MacOS");
    std::string program = t.write("Own.app/Contents/MacOS/prog", "", fs::perms(0755));
    std::string own = (t.dir / "Own.app").string();
    // Answers by its fourth argument, so the check must pass the app's path in that place.
    // Third.app gets a different identifier; the rest, the running copy included, get app.same.
    std::string mdls = t.write("mdls",
                               "#!/bin/sh\ncase \"$4\" in *Other.app) echo app.same;; *Third.app) "
                               "echo app.third;; *) echo app.same;; esac\n",
                               fs::perms(0755));
    // Ignores its arguments and lists four apps. Three share the identifier, but the running copy
    // and /x/build/Same.app must not be named, which leaves the single line for Other.app.
    std::string mdfind = t.write("mdfind",
                                 "#!/bin/sh\necho " + own +
                                     "\necho /Applications/Other.app\necho /x/build/Same.app\n"
                                     "echo /Applications/Third.app\n",
                                 fs::perms(0755));
    mw_dup_copy_set_tools(mdls.c_str(), mdfind.c_str());
    testing::internal::CaptureStderr();
    // The check is handed a heap copy that the test does not free; program itself stays usable for
    // the later calls. The warning must be written before the call returns, because the capture
    // ends right after it.
    mw_dup_copy_check(strdup(program.c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Warning: another app copy may be installed: /Applications/Other.app\n");
    // The same tools from their settings: a variable, and a support file's first line.
    mw_dup_copy_set_tools(nullptr, nullptr);
    setenv("MW_RECEIVER_METADATA_TOOL", mdls.c_str(), 1);
    fs::create_directories(t.dir / "Library/Application Support/Marlowave Display");
    // The path is stored with a newline, which has to be cut off before it can name a program.
    t.write("Library/Application Support/Marlowave Display/search-tool", mdfind + "\n");
    const char *home = getenv("HOME");
    // Copied because setenv may invalidate the pointer that getenv gave. Afterwards home is only
    // tested for null.
    std::string old_home = home ? home : "";
    setenv("HOME", t.dir.c_str(), 1);
    mw_dup_copy_read_tools();
    testing::internal::CaptureStderr();
    mw_dup_copy_check(strdup(program.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: another app copy may be installed: /Applications/Other.app\n");
    // A relative path is no setting: no check, no line.
    setenv("MW_RECEIVER_METADATA_TOOL", "mdls", 1);
    // The search tool's file is still in place under the temporary HOME, so one unusable tool is
    // enough to stop the check.
    mw_dup_copy_read_tools();
    testing::internal::CaptureStderr();
    mw_dup_copy_check(strdup(program.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    unsetenv("MW_RECEIVER_METADATA_TOOL");
    if (home)
        setenv("HOME", old_home.c_str(), 1);
    else
        unsetenv("HOME");
    // No tools set: nothing is run and nothing said.
    mw_dup_copy_set_tools(nullptr, nullptr);
    testing::internal::CaptureStderr();
    mw_dup_copy_check(strdup(program.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The start-up step after the menus gives the receiver's own controls the graphite accent.
TEST(TerminalCard, TheWindowsTableForcesTheKitsGraphiteAccent) {
    EXPECT_EQ(mw_tty_card_ops()->force_graphite_accent, &mw_force_graphite_accent);
}

TEST(TerminalCard, TheCodeGoesToTheTerminalAndLinesAnswer) {
    coretest::Rig rig(true);
    // Puts the terminal card in place of the rig's windows, so the pairing event below reaches it
    // through the receiver's own event path.
    rig.r->ops.windows = mw_tty_card_ops();
    Temp t;
    std::string tty = t.write("tty", ""); // stands for the terminal, which exists
    // The card opens its output by path, so a plain file can take the terminal's place and be read
    // back.
    mw_tty_card_set_output(tty.c_str());
    mw_tty_card_reset();
    testing::internal::CaptureStderr();
    mw_pair_event e{};
    e.type = MW_PAIR_EVENT_CODE_SHOWN;
    snprintf(e.code, sizeof e.code, "123456");
    snprintf(e.name, sizeof e.name, "Studio Mac");
    mw_main_pair_event(&e, rig.r.get());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("123456"), std::string::npos) << "the code never reaches a log";
    EXPECT_NE(t.read("tty").find("\"Studio Mac\": the code is 123456"), std::string::npos);
    EXPECT_TRUE(mw_tty_card_ops()->pairing_card_shown());

    // "p" opens the window (it needs an identity), "n" cancels; a partial line waits.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    testing::internal::CaptureStderr();
    // Six bytes: a complete line "  n ", whose blanks are ignored, and a "y" with no newline,
    // which must be kept and not acted on.
    ASSERT_EQ(write(p[1], "  n \ny", 6), 6);
    // The write end is still open, so the poll has to return once the waiting bytes are taken,
    // without waiting for the end of input.
    mw_tty_card_poll(p[0]);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("the iMac's user cancelled"), std::string::npos) << err;
    EXPECT_EQ(err.find("confirmed"), std::string::npos) << "no Return yet";
    testing::internal::CaptureStderr();
    // This newline completes the "y" held since the last poll. The earlier "n" must not be
    // answered a second time.
    ASSERT_EQ(write(p[1], "\n", 1), 1);
    mw_tty_card_poll(p[0]);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("cancelled"), std::string::npos) << err;
    close(p[1]);
    mw_tty_card_poll(p[0]); // end of input: nothing happens
    close(p[0]);
    // The output path and the card's state outlive the test, so both are cleared before the folder
    // is removed.
    mw_tty_card_set_output(nullptr);
    mw_tty_card_reset();
}

} // namespace
