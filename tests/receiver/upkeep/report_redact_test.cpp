#include "receiver/upkeep/report_redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Names {
    const char *user, *full, *home, *computer, *host;
};
const Names kAna{"ana", "Ana Lopez", "/Users/ana", "Studio of Ana", "ana-box.local"};

mw_redact_ctx ctx_of(const Names &n) {
    mw_redact_ctx ctx;
    mw_redact_ctx_make_with(&ctx, n.user, n.full, n.home, n.computer, n.host);
    return ctx;
}

// The redacted line, or "<refused>".
std::string redact(const std::string &in, const Names &n = kAna, size_t size = 4096) {
    mw_redact_ctx ctx = ctx_of(n);
    std::vector<char> out(size ? size : 1);
    if (mw_beta_report_redact(in.c_str(), out.data(), size, &ctx) != 0) return "<refused>";
    return out.data();
}

struct Case {
    const char *in;
    const char *out;
};

TEST(ReportRedact, RulesAndTheirNearMisses) {
    const Case cases[] = {
        // e-mail addresses; an @ without a domain stays
        {"mail from ana.l+x@example.co.uk today", "mail from [email removed] today"},
        {"handle @someone and a@b", "handle @someone and a@b"},
        // 32+ hex digits; 31 stay; 40 letters stay (no digit)
        {"key 0123456789abcdef0123456789abcdef0123456789 end", "key [key removed] end"},
        {"id 0123456789abcdef0123456789abcde", "id 0123456789abcdef0123456789abcde"},
        {"word abcdefghijklmnopqrstuvwxyzabcdefghijklmn",
         "word abcdefghijklmnopqrstuvwxyzabcdefghijklmn"},
        // tokens: 40+ mixing letters and digits, with Base64 fill; 39 stay
        {"t=QWxhZGRpbjpvcGVuIHNlc2FtZQ1234567890abcdef==", "t=[key removed]"},
        {"x Zx3456789012345678901234567890123456789 y",
         "x Zx3456789012345678901234567890123456789 y"},
        {"x Zx34567890123456789012345678901234567890 y", "x [key removed] y"},
        // UUIDs, serials; a "serial queue" stays
        {"volume 123E4567-E89B-12D3-A456-426614174000 mounted", "volume [key removed] mounted"},
        {"serial: C02XK1ABJGH5", "serial: [key removed]"},
        {"{\"serialNumber\":\"C02XK1ABJGH5\"}", "{\"serialNumber\":\"[key removed]\"}"},
        {"Serial Number = W8812345", "Serial Number = [key removed]"},
        {"serial queue started", "serial queue started"},
        // addresses: IPv4, MAC, full and shortened IPv6 (every group after "::"), zone
        {"from 192.168.1.20 via aa:bb:cc:dd:ee:ff", "from [address removed] via [address removed]"},
        {"peer 2001:0db8:0000:0000:0000:ff00:0042:8329 up", "peer [address removed] up"},
        {"peer fe80::1c2a:3b4c:5d6e%en0 up", "peer [address removed] up"},
        {"peer 2001:db8::8a2e:370:7334 up", "peer [address removed] up"},
        {"version 1.0.2 at 12:34:56", "version 1.0.2 at 12:34:56"},
        // names: parts, possessive, case, boundaries, longest first
        {"Ana's Mac is ready", "[user]'s Mac is ready"},
        {"Ana\u2019s Mac", "[user]\u2019s Mac"},
        {"ANALOPEZ stays", "ANALOPEZ stays"},
        {"Lopez-Ana joined", "[user]-[user] joined"},
        {"hello ana lopez", "hello [user]"},
        {"on Studio of Ana now", "on [computer] now"},
        {"host ana-box answered", "host [computer] answered"},
        {"Banana split", "Banana split"},
        // Bonjour and pairing lines, JSON name fields
        {"[bonjour] published Marlowave Kitchen Pro._marlowave._tcp",
         "[bonjour] published Marlowave [computer]._marlowave._tcp"},
        {"[pair] pairing with \"Den\" from \"Office\"",
         "[pair] pairing with \"[computer]\" from \"[computer]\""},
        {"[link] with \"Den\" from \"Office\"", "[link] with \"Den\" from \"Office\""},
        {"{\"peerName\": \"Tom's Mac\", \"mode\": \"x\"}",
         "{\"peerName\": \"[computer]\", \"mode\": \"x\"}"},
        // homes and paths: the app's own folders stay
        {"/Users/ana/Library/Logs/MarlowaveDisplay.stats.log",
         "/Users/[user]/Library/Logs/MarlowaveDisplay.stats.log"},
        {"open /Users/ana/Documents/cal 1.png", "open [path] 1.png"},
        {"/Users/ana/Library/Application Support/Other/x.json", "[path]"},
        {"/Users/ana/Library/Application Support/Marlowave Display/settings.json",
         "/Users/[user]/Library/Application Support/Marlowave Display/settings.json"},
        {"/Users/ana/Library/Logs/MarlowaveDisplayX/a", "[path]"},
        {"home /Users/bob", "home /Users/[user]"},
        {"/home/bob/notes.txt and /home/bob", "[path] and /home/[user]"},
        {"/home/ana/Library/Logs/MarlowaveDisplay.stats.log",
         "/home/[user]/Library/Logs/MarlowaveDisplay.stats.log"},
        // trimming
        {"  \t spaced line \r\n", "spaced line"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(redact(c.in), c.out) << c.in;
}

TEST(ReportRedact, MarkersSurviveANameThatMatchesThem) {
    Names n{"key", nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(redact("key 0123456789abcdef0123456789abcdef", n), "[user] [key removed]");
    Names addr{"address", nullptr, nullptr, "removed", nullptr};
    EXPECT_EQ(redact("at 10.0.0.1, address removed", addr),
              "at [address removed], [user] [computer]");
}

TEST(ReportRedact, GenericComputerNamesStay) {
    Names n{nullptr, nullptr, nullptr, "MacBook-Pro", "localhost"};
    EXPECT_EQ(redact("MacBook-Pro on localhost", n), "MacBook-Pro on localhost");
    Names r{nullptr, nullptr, nullptr, "Kitchen", "Receiver.local"};
    EXPECT_EQ(redact("Kitchen and Receiver", r), "[computer] and Receiver");
}

TEST(ReportRedact, AnotherHomeIsWrittenAsAHomeFolder) {
    Names root{"root", nullptr, "/root", nullptr, nullptr};
    EXPECT_EQ(redact("wrote /root/Documents/a.txt and /rootless/x", root),
              "wrote [path] and /rootless/x");
    EXPECT_EQ(redact("/root/Library/Logs/MarlowaveDisplay.stats.log", root),
              "/home/[user]/Library/Logs/MarlowaveDisplay.stats.log");
}

TEST(ReportRedact, RefusedLines) {
    const char *refused[] = {
        "",
        "   \t\r\n",
        "the password was wrong",
        "Clipboard sent",
        "CLIPBOARD",
        "Authorization: Bearer x",
        "pairing_pin 1234",
        "loaded private_key from disk",
        "secret=1",
        "token refreshed",
    };
    for (const char *line : refused)
        EXPECT_EQ(redact(line), "<refused>") << line;
    EXPECT_EQ(redact("bad \xC3\x28 utf8"), "<refused>");
    EXPECT_EQ(redact("surrogate \xED\xA0\x80"), "<refused>");
    // The result must be smaller than the buffer.
    EXPECT_EQ(redact("abcd", kAna, 4), "<refused>");
    EXPECT_EQ(redact("abcd", kAna, 5), "abcd");
    mw_redact_ctx ctx = ctx_of(kAna);
    char out[8];
    EXPECT_EQ(mw_beta_report_redact(nullptr, out, sizeof out, &ctx), -1);
    EXPECT_EQ(mw_beta_report_redact("a", out, 0, &ctx), -1);
    EXPECT_EQ(mw_beta_report_redact("a", out, sizeof out, nullptr), -1);
}

// What a real log could hold about one person: none of it may survive.
TEST(ReportRedact, SecretsNeverSurvive) {
    Names n{"jdoe", "Jane Q. O'Doe-Smith", "/home/jdoe", "Jane's Workstation", "janes-box.lan"};
    const char *secrets[] = {"jdoe",
                             "Jane",
                             "O'Doe",
                             "Smith",
                             "Workstation",
                             "janes-box",
                             "jane.doe@corp.example",
                             "C02XK1ABJGH5",
                             "123e4567-e89b-12d3-a456-426614174000",
                             "sk_live_51HxYzAbCdEfGhIjKlMnOpQrStUvWx0123456789",
                             "deadbeef"};
    const char *lines[] = {
        "[start] user jdoe (Jane Q. O'Doe-Smith) on Jane's Workstation",
        "[net] janes-box.lan at 10.1.2.3 mail jane.doe@corp.example",
        "[disk] /home/jdoe/Private/plan.txt opened",
        "[hw] serial: C02XK1ABJGH5 boot 123e4567-e89b-12d3-a456-426614174000",
        "[api] key sk_live_51HxYzAbCdEfGhIjKlMnOpQrStUvWx0123456789 loaded",
        "[hash] deadbeefdeadbeefdeadbeefdeadbeefdeadbeef",
        "{\"userName\":\"jdoe\",\"fullName\":\"Jane\"}",
        "[who] JDOE and jane and SMITH's files",
    };
    for (const char *line : lines) {
        std::string out = redact(line, n);
        ASSERT_NE(out, "<refused>") << line;
        for (const char *s : secrets)
            EXPECT_EQ(out.find(s), std::string::npos) << line << " -> " << out << " keeps " << s;
    }
}

} // namespace

namespace {

// A long line built to make the patterns backtrack ends (redacted or refused) instead of holding
// the report up.
TEST(ReportRedact, HostileLineEnds) {
    std::string line;
    while (line.size() < 60000)
        line += "a.b%c";
    line += "@";
    std::string out = redact(line);
    EXPECT_TRUE(out == "<refused>" || out.size() < 4096);
}

} // namespace
