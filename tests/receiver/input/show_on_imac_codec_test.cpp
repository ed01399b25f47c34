/*
 * Checks the request and answer codec behind a message that asks this machine to show a settings
 * pane, along with the rules for choosing that pane and for when it may open. JSON text is read
 * into a request, which is then judged separately for its version and the pane it names, so a
 * well-formed request can still be turned down with a reason. Answers are written into a caller's
 * buffer as a length-prefixed frame and compared byte for byte. The pane and timing rules are
 * plain functions of their arguments, so they are checked with tables of values and need no clock
 * or window.
 */
#include "receiver/input/show_on_imac_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Read {
    int rc;
    mw_show_on_imac_req req;
};

Read read(const std::string &text) {
    Read r{};
    r.rc = mw_show_on_imac_request(reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                                   &r.req);
    return r;
}

// Frames an answer and returns its JSON body. The frame is a four-byte big-endian length, the type
// byte 0x4E, then the body. The length counts the type byte but not itself, hence n - 4 for the
// length and n - 5 for the body. A negative result becomes a marker text that no real body can
// equal.
std::string reply(int64_t seq, const char *show, bool opened, const char *reason) {
    uint8_t buf[MW_SHOW_ON_IMAC_ANSWER_MAX];
    mw_show_on_imac_answer a{seq, show, opened, reason};
    int n = mw_show_on_imac_frame_reply(&a, buf, sizeof buf);
    if (n < 0) return "<none>";
    EXPECT_EQ(buf[4], 0x4E);
    uint32_t len =
        (uint32_t(buf[0]) << 24) | (uint32_t(buf[1]) << 16) | (uint32_t(buf[2]) << 8) | buf[3];
    EXPECT_EQ(len, static_cast<uint32_t>(n - 4));
    return std::string(reinterpret_cast<char *>(buf + 5), static_cast<size_t>(n - 5));
}

TEST(ShowOnImacRequest, ReadsTheMembersAndSkipsTheRest) {
    // The unknown member x mixes nested arrays, an object, a literal and a number, all of which
    // the reader must step over correctly to reach v. White space around the object is allowed.
    Read r = read(" {\"x\":[1,{\"a\":null},true,-2.5e3],\"v\":1,\"seq\":7,\"show\":\"camera\"} \n");
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.req.v, 1);
    EXPECT_EQ(r.req.seq, 7);
    EXPECT_STREQ(r.req.show, "camera");
    EXPECT_EQ(r.req.code, MW_SHOW_CAMERA);
    EXPECT_EQ(mw_show_on_imac_parse_error(&r.req), nullptr);

    // seq is optional and reads as 0 when absent; v is not.
    Read no_seq = read("{\"v\":1,\"show\":\"fileSharing\"}");
    ASSERT_EQ(no_seq.rc, 0);
    EXPECT_EQ(no_seq.req.seq, 0);
    EXPECT_EQ(no_seq.req.code, MW_SHOW_FILE_SHARING);
}

TEST(ShowOnImacRequest, RefusesWhatIsNotOneObjectWithAnIntegerV) {
    // A few entries look harmless but must fail: 1.0 and 1e2 are whole numbers not written as
    // integers, and the long v is refused for its 19 digits although it would fit in 64 bits. The
    // raw line break inside a string and the unknown escape are invalid JSON, and the deep nesting
    // is well formed but goes past the depth limit.
    const char *bad[] = {
        "",
        "[]",
        "{}",
        "{\"seq\":1}",
        "{\"v\":1.0}",
        "{\"v\":1e2}",
        "{\"v\":\"1\"}",
        "{\"v\":1}{}",
        "{\"v\":1,}",
        "{\"v\":1 \"seq\":2}",
        "{\"v\":1234567890123456789}",
        "{\"v\":1,\"show\":7}",
        "{\"v\":1,\"show\":\"a\nb\"}",
        "{\"v\":1,\"show\":\"\\x\"}",
        "{\"v\":1,\"x\":[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]}",
        "{\"v\":1",
        "{\"v\":-}",
        "not json",
    };
    for (const char *text : bad)
        EXPECT_EQ(read(text).rc, -1) << text;
    // Fifteen levels of nesting are still read.
    EXPECT_EQ(read("{\"v\":1,\"x\":[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]}").rc, 0);
}

TEST(ShowOnImacRequest, ClampsVersionsAndCutsLongTexts) {
    // An integer v outside the range is clamped to -1 or 1000000 instead of refused, so the
    // request still reads and fails later as a version mismatch.
    EXPECT_EQ(read("{\"v\":-5}").req.v, -1);
    EXPECT_EQ(read("{\"v\":99999999}").req.v, 1000000);
    Read two = read("{\"v\":2,\"seq\":1,\"show\":\"camera\"}");
    ASSERT_EQ(two.rc, 0);
    EXPECT_STREQ(mw_show_on_imac_parse_error(&two.req), "version");
    Read odd = read("{\"v\":1,\"show\":\"printer\"}");
    EXPECT_STREQ(mw_show_on_imac_parse_error(&odd.req), "unknown");
    // The 41 characters are cut to 31. The text begins with "camera" but still counts as unknown,
    // because the whole name has to match.
    Read longer = read("{\"v\":1,\"show\":\"camera-camera-camera-camera-camera-camera\"}");
    ASSERT_EQ(longer.rc, 0);
    EXPECT_EQ(strlen(longer.req.show), 31u);
    EXPECT_STREQ(mw_show_on_imac_parse_error(&longer.req), "unknown");
}

TEST(ShowOnImacRequest, DecodesEscapesAndSurrogates) {
    // A surrogate pair joins into one character: d83d and de00 give U+1F600, four bytes in UTF-8.
    // A half without its partner becomes U+FFFD, the bytes EF BF BD, and whatever follows it is
    // kept, even when that is another escape.
    struct Case {
        const char *json;
        const char *show;
    } cases[] = {
        {"{\"v\":1,\"show\":\"\\u0063amera\"}", "camera"},
        {"{\"v\":1,\"show\":\"\\ud83d\\ude00\"}", "\xF0\x9F\x98\x80"},
        {"{\"v\":1,\"show\":\"\\ude00x\"}", "\xEF\xBF\xBDx"},
        {"{\"v\":1,\"show\":\"\\ud83dx\"}", "\xEF\xBF\xBDx"},
        {"{\"v\":1,\"show\":\"\\ud83d\\u0041\"}", "\xEF\xBF\xBD"
                                                  "A"},
        {"{\"v\":1,\"show\":\"a\\/b\\\"\\t\"}", "a/b\"\t"},
    };
    for (const Case &c : cases) {
        Read r = read(c.json);
        ASSERT_EQ(r.rc, 0) << c.json;
        EXPECT_STREQ(r.req.show, c.show) << c.json;
    }
}

TEST(ShowOnImacAnswer, IsWrittenByteForByte) {
    EXPECT_EQ(reply(7, "camera", true, ""),
              "{\"v\":1,\"seq\":7,\"show\":\"camera\",\"result\":\"opened\",\"reason\":\"\"}");
    EXPECT_EQ(reply(-3, "a\"b\\c\t\x01\x7f", false, "version"),
              "{\"v\":1,\"seq\":-3,\"show\":\"a\\\"b\\\\c\\t\\u0001\\u007f\",\"result\":"
              "\"failed\",\"reason\":\"version\"}");
    // The longest show text escaped at its widest still fits.
    std::string worst(31, '\x01');
    EXPECT_NE(reply(INT64_MIN + 1, worst.c_str(), false, "unknown"), "<none>");
    uint8_t tiny[20];
    mw_show_on_imac_answer a{1, "camera", true, ""};
    // A buffer too small for the whole frame gives -1, including one with room for the five header
    // bytes and just one more.
    EXPECT_EQ(mw_show_on_imac_frame_reply(&a, tiny, sizeof tiny), -1);
    EXPECT_EQ(mw_show_on_imac_frame_reply(&a, tiny, 6), -1);
}

TEST(ShowOnImacPanes, FollowTheMajorVersion) {
    // The major version is the digits before the first dot, or the whole text if there is none.
    // Anything else, including a six-digit number, gives 0.
    EXPECT_EQ(mw_settings_major_version("12.7.1"), 12);
    EXPECT_EQ(mw_settings_major_version("14.5"), 14);
    EXPECT_EQ(mw_settings_major_version("15"), 15);
    for (const char *bad : {"", "x14", "14a.1", "123456.0", ".5"})
        EXPECT_EQ(mw_settings_major_version(bad), 0) << bad;
    // Version 12 gets the older pane address, while 13 and 14 get the extension form, matching the
    // move from System Preferences to System Settings in macOS 13.
    EXPECT_STREQ(mw_settings_pane_url(MW_SHOW_CAMERA, 12),
                 "x-apple.systempreferences:com.apple.preference.security?Privacy_Camera");
    EXPECT_STREQ(mw_settings_pane_url(MW_SHOW_CAMERA, 14),
                 "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?"
                 "Privacy_Camera");
    EXPECT_STREQ(mw_settings_pane_url(MW_SHOW_FILE_SHARING, 13),
                 "x-apple.systempreferences:com.apple.Sharing-Settings.extension");
    EXPECT_STREQ(mw_settings_pane_path(MW_SHOW_FILE_SHARING, 12),
                 "System Preferences \u203a Sharing");
    EXPECT_EQ(mw_settings_pane_url(MW_SHOW_NONE, 14), nullptr);
}

TEST(ShowOnImacTiming, OpensAndClosesAtItsEdges) {
    // Phase 0 opens at once. Phase 2 goes by the time in the phase, opening at 520 and not at 519.
    // Phases 1 and 4 wait until since reaches 6000, however long the phase has lasted: 9000 in
    // phase 4 with since at 5999 stays shut.
    struct Case {
        int phase;
        uint64_t in_phase, since;
        bool open;
    } cases[] = {{0, 0, 0, true},        {1, 100, 100, false}, {1, 100, 6000, true},
                 {2, 519, 519, false},   {2, 520, 520, true},  {3, 0, 5999, false},
                 {4, 9000, 5999, false}, {4, 0, 6000, true}};
    for (const Case &c : cases)
        EXPECT_EQ(mw_show_on_imac_may_open(c.phase, c.in_phase, c.since), c.open)
            << c.phase << " " << c.in_phase << " " << c.since;
    EXPECT_FALSE(mw_show_on_imac_settings_closed(4999, false));
    EXPECT_TRUE(mw_show_on_imac_settings_closed(5000, false));
    // With the flag true the answer stays false, however much time has passed.
    EXPECT_FALSE(mw_show_on_imac_settings_closed(9000, true));
}

} // namespace
