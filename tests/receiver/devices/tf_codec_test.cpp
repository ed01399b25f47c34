// The 0x4B reader and the 0x4C writer: the reading rules, agreement with Python's json module
// where the rules are the same, and the answer's size limit.
#include "receiver/devices/tf_codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Passes the exact size, so the reader cannot count on a terminating zero. The std::string
// parameter keeps this overload apart from the POSIX read that unistd.h declares.
int read(const std::string &s, mw_tf_request *r) {
    return mw_tf_request_read(reinterpret_cast<const uint8_t *>(s.data()), s.size(), r);
}

TEST(TfRequest, Rules) {
    // Expected values for each text; where a key is absent they show the defaults: 0 for seq and
    // v, empty op and address, and method A. The rows also show that a repeated key takes its last
    // value, that v is held between 0 and 1000000, that a method is cut to 7 characters, and that
    // a seq of 18 digits is read while one of 19 is refused.
    struct {
        const char *json;
        int rc;
        int64_t seq, v;
        const char *op, *address, *method;
    } cases[] = {
        {" {\"seq\":5,\"op\":\"release\",\"address\":\"AA-BB\",\"method\":\"B\"}\r\n", 0, 5, 0,
         "release", "AA-BB", "B"},
        {"{\"op\":\"list\",\"op\":\"takeBack\",\"v\":99999999}", 0, 0, 1000000, "takeBack", "",
         "A"},
        {"{\"v\":-4,\"x\":{\"a\":[1,2.5e3,true,null,\"s\"]},\"op\":\"list\"}", 0, 0, 0, "list", "",
         "A"},
        {"{\"op\":\"\\u0041\\ud83d\\ude00\\ud800x\"}", 0, 0, 0, "A\xF0\x9F\x98\x80\xEF\xBF\xBDx",
         "", "A"},
        {"{\"method\":\"ABCDEFGHIJ\"}", 0, 0, 0, "", "", "ABCDEFG"},
        {"{\"seq\":999999999999999999}", 0, 999999999999999999, 0, "", "", "A"},
        {"{\"seq\":1234567890123456789}", -1, 0, 0, "", "", ""},
        {"{\"seq\":1e3}", -1, 0, 0, "", "", ""},
        {"{\"op\":\"a\tb\"}", -1, 0, 0, "", "", ""},
        {"{\"op\":\"list\"", -1, 0, 0, "", "", ""},
        {"[]", -1, 0, 0, "", "", ""},
        {"", -1, 0, 0, "", "", ""},
    };
    for (auto &c : cases) {
        mw_tf_request r;
        ASSERT_EQ(read(c.json, &r), c.rc) << c.json;
        // For a refused text only the return code counts; the other columns of those rows are
        // fillers.
        if (c.rc) continue;
        EXPECT_EQ(r.seq, c.seq) << c.json;
        EXPECT_EQ(r.v, c.v) << c.json;
        EXPECT_STREQ(r.op, c.op) << c.json;
        EXPECT_STREQ(r.address, c.address) << c.json;
        EXPECT_STREQ(r.method, c.method) << c.json;
    }
    // The outer object counts as a level: with 31 arrays the depth is 32 and is read, with 32
    // arrays it is 33 and is refused.
    std::string deep = "{\"x\":" + std::string(31, '[') + std::string(31, ']') + "}";
    mw_tf_request r;
    EXPECT_EQ(read(deep, &r), 0);
    deep = "{\"x\":" + std::string(32, '[') + std::string(32, ']') + "}";
    EXPECT_EQ(read(deep, &r), -1);
}

// Python exits with 0 only if the text parses to a dict. The extra type check is needed because
// json.loads also takes arrays and plain values, which the reader refuses.
bool python_reads(const std::string &json) {
    char path[] = "/tmp/tf-json-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    if (write(fd, json.data(), json.size()) != static_cast<ssize_t>(json.size())) return false;
    close(fd);
    // The path goes into the shell command unquoted, which works because it is a fixed prefix plus
    // the characters mkstemp fills in.
    std::string cmd = std::string("/usr/bin/python3 -c 'import json,sys; "
                                  "v=json.loads(open(sys.argv[1],\"rb\").read()); "
                                  "sys.exit(0 if isinstance(v, dict) else 1)' ") +
                      path + " 2>/dev/null";
    int rc = system(cmd.c_str());
    unlink(path);
    return rc == 0;
}

// Where both follow plain JSON (no long numbers, fractions for v and seq or deep nesting), the
// reader takes exactly what Python's json takes.
TEST(TfRequest, AgreesWithPython) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    const char *samples[] = {
        "{}",
        " { } ",
        "{\"op\":\"list\"}",
        "{\"op\":\"list\",}",
        "{,}",
        "{\"a\":1}{}",
        "{\"a\":[1,2,]}",
        "{\"a\":tru}",
        "{\"a\":\"\\x\"}",
        "{\"a\":\"\\u12G4\"}",
        "{\"a\":01}",
        "{\"a\":-}",
        "{\"a\":1.}",
        "{\"a\":.5}",
        "{\"a\":\"\\ud800\"}",
        "{'a':1}",
        "{\"a\" 1}",
        "{\"a\":{\"b\":{}},\"c\":[[],{}]}",
        "{\"a\":null,\"b\":false}",
        "\t{\"seq\":-3}\n",
        "{\"a\":\"\x7f\"}",
        "{\"a\":1 2}",
        "{\"a\":[1 2]}",
        "{\"a\":\"\\/\"}",
    };
    for (const char *s : samples) {
        mw_tf_request r;
        // Only acceptance is compared, not the values read.
        EXPECT_EQ(read(s, &r) == 0, python_reads(s)) << s;
    }
}

mw_bt_device device(const std::string &name) {
    mw_bt_device d{};
    snprintf(d.address, sizeof d.address, "aa:bb:cc:dd:ee:ff");
    // A name longer than the field is cut by snprintf without notice.
    snprintf(d.name, sizeof d.name, "%s", name.c_str());
    snprintf(d.model, sizeof d.model, "0x0265");
    d.kind = 1;
    return d;
}

// The JSON may take 8191 bytes (with its terminating zero 8192); one more and nothing is sent.
TEST(TfAnswer, SizeLimit) {
    mw_bt_device devs[8];
    for (int i = 0; i < 7; i++) {
        devs[i] = device(std::string(127, '\x01')); // 6 bytes each once escaped
        memset(devs[i].model, 1, 30);
    }
    // The answer points at devs and does not copy it, so what is put into devs[7] later shows in
    // the next measurement.
    mw_tf_answer a{7, "list", true, "", true, 12, devs, 8};
    devs[7] = device("");
    // With a null buffer the writer only returns the length the JSON would have.
    size_t base = mw_tf_answer_json(&a, nullptr, 0);
    ASSERT_LT(base, 8191u);
    // Together with the check above, this keeps the missing length between 1 and 761 bytes, so at
    // most 126 escaped bytes are needed.
    ASSERT_GT(base + 127 * 6, 8192u);
    // The last name grows byte by byte: plain bytes add 1, escaped ones 6.
    auto sized = [&](size_t want) {
        // With a base of 7900, for example, 8191 needs 291 more bytes: 48 escaped ones give 288
        // and 3 plain ones the rest.
        size_t extra = want - base, escaped = extra / 6, plain = extra % 6;
        devs[7] = device(std::string(escaped, '\x02') + std::string(plain, 'x'));
        return mw_tf_answer_json(&a, nullptr, 0);
    };
    uint8_t buf[MW_TF_ANSWER_MAX];
    ASSERT_EQ(sized(8191), 8191u);
    // The frame is a four-byte big-endian length, the type byte and the JSON. The length counts
    // the type byte too, hence 8192 for 8191 bytes of JSON, and no terminating zero is sent.
    ASSERT_EQ(mw_tf_answer_frame(&a, buf), 5 + 8191);
    EXPECT_EQ((buf[0] << 24 | buf[1] << 16 | buf[2] << 8 | buf[3]), 8192);
    EXPECT_EQ(buf[4], 0x4C);
    EXPECT_EQ(buf[5 + 8190], '}');
    ASSERT_EQ(sized(8192), 8192u);
    EXPECT_EQ(mw_tf_answer_frame(&a, buf), -1);
}

TEST(TfAnswer, Escapes) {
    mw_bt_device d = device("Tab\there \"q\" \\ \x7f\x1f");
    // The device stays unconnected, so the text shows that cable and connected are reported
    // independently.
    d.cable = 1;
    mw_tf_answer a{0, "changed", true, "connected", false, 0, &d, 1};
    char json[512];
    mw_tf_answer_json(&a, json, sizeof json);
    EXPECT_STREQ(json, "{\"v\":1,\"seq\":0,\"op\":\"changed\",\"result\":\"ok\",\"reason\":"
                       "\"connected\",\"devices\":[{\"address\":\"aa:bb:cc:dd:ee:ff\",\"name\":"
                       "\"Tab\\there \\\"q\\\" \\\\ \\u007f\\u001f\",\"kind\":\"trackpad\","
                       "\"model\":\"0x0265\",\"connected\":false,\"cable\":true}]}");
}

} // namespace
