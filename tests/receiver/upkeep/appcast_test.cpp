// The update feed: the trailer's proof, the walk over rss/channel/item, each field's rule, and
// the choice of the release to offer. Feeds are signed at test time with keys made per test.
#include "receiver/upkeep/appcast.h"
#include "receiver/upkeep/update_version.h"

#include "feed_signer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using mwtest::FeedKey;

// A fresh random 64-byte value in base64, 88 characters ending in "==". It has the shape of a
// signature but signs nothing, which is enough here because parsing an item checks only that its
// signature decodes to 64 bytes, not that it matches an archive.
std::string sig_b64() {
    uint8_t s[64];
    randombytes_buf(s, sizeof s);
    return FeedKey::b64(s, 64);
}

// One item; extra goes inside it after the enclosure unless given its own place.
std::string item(const std::string &build, const std::string &extra = "",
                 const std::string &enclosure_attrs = "") {
    // The build and both extras are pasted in unescaped, so a caller can plant bad values or whole
    // elements. enclosure_attrs lands inside the enclosure tag, extra after it as a further child
    // of the item.
    return "<item><title>Release</title><sparkle:version>" + build +
           "</sparkle:version><link>https://example.org/notes</link>"
           "<description><![CDATA[<p>New things</p>]]></description>"
           "<enclosure url=\"https://example.org/update.zip\" length=\"1234\" "
           "sparkle:edSignature=\"" +
           sig_b64() + "\" " + enclosure_attrs + "/>" + extra + "</item>\n";
}

// Wraps items in the rss and channel that the parser insists on. The result carries no trailer, so
// it counts as unsigned until key_.signed_feed or a hand-written trailer is added.
std::string doc(const std::string &items) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\">\n<channel>\n<title>Updates</title>\n" +
           items + "</channel>\n</rss>\n";
}

// Googletest builds a new fixture for each test, so each has its own key and record. Within one
// test the record is reused by successive parses, which is what lets a count of 0 after a failure
// show that the earlier items were cleared.
class Appcast : public ::testing::Test {
  protected:
    int parse(const std::string &feed) { return parse_with(feed, key_.pub); }
    // The size is passed on its own, so the parser's limit and the trailer's length are tested
    // against the exact byte count and not a terminating NUL.
    int parse_with(const std::string &feed, const uint8_t *key) {
        return mw_appcast_parse(reinterpret_cast<const uint8_t *>(feed.data()), feed.size(), key,
                                out_.get());
    }
    // There is no bounds check: assert the status or the count first. The reference points into
    // out_, so the next parse can change what it shows; copy the item to keep it.
    const mw_update_item &at(int i) { return out_->items[i]; }

    FeedKey key_;
    std::unique_ptr<mw_appcast> out_ = std::make_unique<mw_appcast>();
};

TEST_F(Appcast, ASignedFeedIsReadIntoItsRecord) {
    // Kept in a variable, unlike the signature item() makes for itself, so that the decoded bytes
    // in the record can be compared with it below.
    std::string s = sig_b64();
    std::string d = doc("<item><title>Two</title>"
                        "<sparkle:version>210</sparkle:version>"
                        "<sparkle:shortVersionString>2.1</sparkle:shortVersionString>"
                        "<sparkle:minimumSystemVersion>11.0</sparkle:minimumSystemVersion>"
                        "<sparkle:maximumSystemVersion>15.9</sparkle:maximumSystemVersion>"
                        "<sparkle:minimumUpdateVersion>100</sparkle:minimumUpdateVersion>"
                        "<sparkle:hardwareRequirements>cpu=arm64</sparkle:hardwareRequirements>"
                        "<link>https://example.org/2.1</link>"
                        "<description>Fixes &amp; more</description>"
                        "<enclosure url=\"https://example.org/a.zip\" length=\"4096\" "
                        "type=\"application/octet-stream\" sparkle:edSignature=\"" +
                        s + "\"/></item>\n");
    ASSERT_EQ(parse(key_.signed_feed(d)), MW_APPCAST_OK);
    ASSERT_EQ(out_->count, 1);
    const mw_update_item &it = at(0);
    EXPECT_STREQ(it.build, "210");
    EXPECT_STREQ(it.version, "2.1");
    EXPECT_STREQ(it.min_system, "11.0");
    EXPECT_STREQ(it.max_system, "15.9");
    EXPECT_STREQ(it.min_update, "100");
    EXPECT_STREQ(it.archive, "https://example.org/a.zip");
    EXPECT_STREQ(it.page, "https://example.org/2.1");
    EXPECT_EQ(it.length, 4096u);
    EXPECT_EQ(it.archive_ok, 1);
    // The requirement reads "cpu=arm64" here, while TheChoiceOnThisMachine uses plain "arm64";
    // both forms must restrict the item.
    EXPECT_EQ(it.arm64_only, 1);
    EXPECT_EQ(it.informational, 0);
    EXPECT_EQ(it.channel, 0);
    // The record holds the signature as 64 raw bytes, not as base64 text, so the expected value is
    // decoded before the comparison.
    uint8_t want[64];
    ASSERT_EQ(mw_crypto_base64_decode(s.data(), s.size(), want, 64), 64);
    EXPECT_EQ(0, memcmp(it.signature, want, 64));
    // Notes are not stored in the record. The item carries only where they lie in the feed, so the
    // reader needs the same document bytes again at the same offsets.
    std::string feed = key_.signed_feed(d);
    char notes[4096];
    // The result is the length without the NUL, counted after decoding: "&amp;" becomes one
    // character, giving 12.
    EXPECT_EQ(mw_appcast_item_notes(reinterpret_cast<const uint8_t *>(feed.data()), feed.size(),
                                    &it, notes, sizeof notes),
              strlen("Fixes & more"));
    EXPECT_STREQ(notes, "Fixes & more");
    EXPECT_EQ(mw_update_item_installable(&it), 1);
}

// A feed signed by another tool (openssl's Ed25519) reads like one signed here.
TEST_F(Appcast, AFeedSignedByOpensslIsProven) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/mw-openssl-feed-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string d = doc(item("300"));
    std::ofstream(dir + "/doc", std::ios::binary) << d;
    // The steps are chained with &&, so the shell reports 0 only if all of them worked. -rawin
    // makes openssl sign the document itself and not treat it as a ready-made digest, which
    // matches what the parser verifies.
    std::string cmd = "cd " + dir +
                      " && openssl genpkey -algorithm ed25519 -out k.pem"
                      " && openssl pkeyutl -sign -rawin -inkey k.pem -in doc -out sig"
                      " && openssl pkey -in k.pem -pubout -outform DER -out pub.der";
    ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << "openssl is needed";
    // Binary mode matters because the signature and the DER key are raw bytes.
    auto slurp = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string sig = slurp(dir + "/sig"), der = slurp(dir + "/pub.der");
    // Both files are in memory by now, so the directory can go before the checks that may end the
    // test.
    std::filesystem::remove_all(dir);
    ASSERT_EQ(sig.size(), 64u);
    ASSERT_EQ(der.size(), 44u) << "the DER wrapping of a raw 32-byte key";
    uint8_t pub[32];
    // An Ed25519 public key in DER is a fixed 12-byte header followed by the key, 12 + 32 = 44, so
    // the raw key starts at offset 12.
    memcpy(pub, der.data() + 12, 32);
    // The trailer is written by hand to pin the format independently of FeedKey. Its length is the
    // number of signed bytes, which is also the offset at which the marker begins.
    std::string feed = d + "<!-- sparkle-signatures:\nedSignature: " +
                       FeedKey::b64(reinterpret_cast<const uint8_t *>(sig.data()), 64) +
                       "\nlength: " + std::to_string(d.size()) + "\n-->\n";
    EXPECT_EQ(parse_with(feed, pub), MW_APPCAST_OK);
    EXPECT_EQ(parse(feed), MW_APPCAST_BAD_SIGNATURE) << "under this test's own key";
}

TEST_F(Appcast, SizeArgumentsAndTheOneMebibyteLimit) {
    // Pad the document so the signed feed is exactly 1 MiB.
    std::string items = item("200");
    std::string pad;
    std::string feed;
    // The trailer spells out the document's length, so padding changes the trailer's size too. The
    // first round starts from a document of a few hundred bytes with a 3-digit length; once padded
    // the length has 7 digits, so the feed comes out 4 bytes too long. The second round trims
    // those 4 and the third finds nothing left to correct.
    for (int round = 0; round < 4; round++) {
        feed = key_.signed_feed(doc("<!--" + pad + "-->" + items));
        // Signed arithmetic, because the difference goes negative when the feed overshoots and an
        // unsigned one would wrap.
        long short_by = (long)MW_APPCAST_MAX_BYTES - (long)feed.size();
        if (short_by == 0) break;
        pad.append((size_t)std::max(0L, short_by), 'p');
        // Casting a negative value to size_t wraps, and the addition wraps back: with short_by at
        // -4 the pad ends 4 shorter. The append above added nothing in that case, since it is
        // clamped at 0.
        if (short_by < 0) pad.resize(pad.size() + (size_t)short_by);
    }
    ASSERT_EQ(feed.size(), MW_APPCAST_MAX_BYTES);
    EXPECT_EQ(parse(feed), MW_APPCAST_OK);
    // Bytes after the trailer are otherwise ignored, so this one extra space can only fail through
    // the size limit, which is therefore inclusive.
    EXPECT_EQ(parse(feed + " "), MW_APPCAST_NOT_A_FEED);
    // The parse before this one succeeded, so a 0 here shows that a refused feed also clears old
    // results.
    EXPECT_EQ(out_->count, 0);
    EXPECT_EQ(parse(""), MW_APPCAST_NOT_A_FEED);
    EXPECT_EQ(mw_appcast_parse(reinterpret_cast<const uint8_t *>(feed.data()), feed.size(), nullptr,
                               out_.get()),
              MW_APPCAST_NOT_A_FEED);
    // A null feed with a non-zero size must be refused before any byte is read.
    EXPECT_EQ(mw_appcast_parse(nullptr, 10, key_.pub, out_.get()), MW_APPCAST_NOT_A_FEED);
    EXPECT_EQ(mw_appcast_parse(reinterpret_cast<const uint8_t *>(feed.data()), feed.size(),
                               key_.pub, nullptr),
              MW_APPCAST_NOT_A_FEED);
}

TEST_F(Appcast, TrailersThatDoNotProveTheFeed) {
    std::string d = doc(item("200"));
    std::string sig = key_.sign_b64(d.data(), d.size());
    std::string n = std::to_string(d.size());
    std::string n_more = std::to_string(d.size() + 1), n_less = std::to_string(d.size() - 1);
    uint8_t raw[64];
    // Decoded only to re-encode the first 63 bytes, which gives valid base64 of the wrong length.
    mw_crypto_base64_decode(sig.data(), sig.size(), raw, 64);
    std::string sig63 = FeedKey::b64(raw, 63);
    FeedKey other;
    // Each trailer follows a genuine marker and an intact document, so only the trailer is at
    // fault. The expected status is a bad signature and not an unsigned feed, because the marker
    // was found.
    struct Case {
        std::string trailer;
        const char *why;
    } cases[] = {
        {"edSignature: " + sig + "\nlength: " + n_more + "\n-->", "one byte more"},
        {"edSignature: " + sig + "\nlength: " + n_less + "\n-->", "one byte fewer"},
        {"edSignature: " + sig + "\nlength: " + n + "\n", "no -->"},
        {"-->", "nothing before -->"},
        {"edSignature: " + sig + "\nlength: " + n + "x\n-->", "a letter after the digits"},
        {"edSignature: " + sig + "\nlength:\n-->", "an empty length"},
        {"edSignature: " + sig + "\nlength: " + n + ".0\n-->", "a dot in the length"},
        {"edSignature: " + sig63 + "\nlength: " + n + "\n-->", "a 63-byte signature"},
        {"length: " + n + "\n-->", "no signature"},
        {"edSignature: " + sig + "\n-->", "no length"},
        {"edSignature: " + other.sign_b64(d.data(), d.size()) + "\nlength: " + n + "\n-->",
         "another key's signature"},
        {"edSignature: " + sig + "\nedSignature: not base64\nlength: " + n + "\n-->",
         "the last signature line decides"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parse(d + "<!-- sparkle-signatures:\n" + c.trailer), MW_APPCAST_BAD_SIGNATURE)
            << c.why;
        EXPECT_EQ(out_->count, 0) << c.why;
    }
    // Well-formed variants: blanks around values, a CR at line ends, a malformed length line
    // before a good one, other lines ignored.
    std::string ok = d + "<!-- sparkle-signatures:\n  edSignature:\t" + sig +
                     "  \r\nlength: 12x\nnote: hello\nlength:   " + n + "\r\n-->\n";
    EXPECT_EQ(parse(ok), MW_APPCAST_OK);
}

TEST_F(Appcast, OnlyTheLastMarkerOpensTheTrailerAndNothingAfterItIsRead) {
    // A complete decoy trailer inside the signed document. If the first marker were used, its
    // signature "x" would fail the feed.
    std::string first = "<!-- sparkle-signatures:\nedSignature: x\nlength: 1\n-->\n";
    std::string d = doc(first + item("200"));
    // The second document comes after the trailer and has no marker of its own, so the real
    // trailer is still the last one. Its items 999 and 998 are not covered by the signature and
    // must not appear.
    std::string feed = key_.signed_feed(d) + doc(item("999") + item("998"));
    ASSERT_EQ(parse(feed), MW_APPCAST_OK);
    ASSERT_EQ(out_->count, 1);
    EXPECT_STREQ(at(0).build, "200");

    // A marker followed by CR LF is not the marker: the feed is unsigned.
    std::string crlf = doc(item("200")) + "<!-- sparkle-signatures:\r\nedSignature: " + sig_b64() +
                       "\nlength: 5\n-->\n";
    // Since no marker is recognised, the status is unsigned; a recognised one would have led to
    // the signature check and a bad signature.
    EXPECT_EQ(parse(crlf), MW_APPCAST_UNSIGNED);
}

TEST_F(Appcast, UnsignedAndEmptyFeeds) {
    // Empty means an rss without any item, signed or not; a signed feed whose items were all
    // dropped is not a feed instead. The unsigned check looks for the text "<item" without
    // skipping comments. In the last row the unclosed attribute swallows the closing tags, and the
    // good item before it does not rescue the feed.
    struct Case {
        std::string feed;
        int status;
        const char *why;
    } cases[] = {
        {doc(""), MW_APPCAST_EMPTY, "an unsigned rss without items"},
        {key_.signed_feed(doc("")), MW_APPCAST_EMPTY, "a signed rss without items"},
        {doc(item("200")), MW_APPCAST_UNSIGNED, "an unsigned item"},
        {doc("<!-- <item> -->"), MW_APPCAST_UNSIGNED, "<item in a comment"},
        {"<feed></feed>", MW_APPCAST_NOT_A_FEED, "no rss at all"},
        {"<rss>", MW_APPCAST_NOT_A_FEED, "rss never closed"},
        {key_.signed_feed("<rss><item/></rss>"), MW_APPCAST_NOT_A_FEED, "no channel"},
        {key_.signed_feed("<channel><item/></channel>"), MW_APPCAST_NOT_A_FEED, "no rss"},
        {key_.signed_feed(doc(item("1.0b2") + item("x"))), MW_APPCAST_NOT_A_FEED,
         "every item dropped"},
        {key_.signed_feed(doc(item("200") + "<broken attr=\"x></channel></rss>")),
         MW_APPCAST_NOT_A_FEED, "malformed XML at the channel level"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parse(c.feed), c.status) << c.why;
        if (c.status != MW_APPCAST_OK) {
            EXPECT_EQ(out_->count, 0) << c.why;
        }
    }
}

TEST_F(Appcast, TwentyFourItemsAtMostAndABrokenItemIsDroppedAlone) {
    std::string items;
    // Builds run from 100 to 129. The first 24 in document order are kept, so index 23 holds 100 +
    // 23 = 123, and the surplus is ignored without failing the feed.
    for (int i = 0; i < 30; i++)
        items += item(std::to_string(100 + i));
    ASSERT_EQ(parse(key_.signed_feed(doc(items))), MW_APPCAST_OK);
    EXPECT_EQ(out_->count, 24);
    EXPECT_STREQ(at(23).build, "123");

    // An item whose build is not a version, between good ones, goes alone.
    std::string mixed = item("100") + item("1.0b2") + item("102");
    ASSERT_EQ(parse(key_.signed_feed(doc(mixed))), MW_APPCAST_OK);
    ASSERT_EQ(out_->count, 2);
    EXPECT_STREQ(at(0).build, "100");
    EXPECT_STREQ(at(1).build, "102");
}

TEST_F(Appcast, WhichOccurrenceOfAFieldCounts) {
    // For the build, the first non-empty value wins, whether it is an element or an attribute of
    // the first enclosure. A later enclosure adds nothing, so "9.0" is not picked up. The version
    // falls back to the build when the short version is absent or empty. The last build has 18 + 1
    // + 12 = 31 characters, the longest that fits 32 bytes with its NUL.
    struct Case {
        std::string item;
        const char *build, *version;
    } cases[] = {
        {"<item><sparkle:version>5</sparkle:version><enclosure sparkle:version=\"6\" "
         "sparkle:shortVersionString=\"6.0\"/></item>",
         "5", "6.0"},
        {"<item><enclosure sparkle:version=\"6\"/><sparkle:version>5</sparkle:version></item>", "6",
         "6"},
        {"<item><sparkle:version></sparkle:version><sparkle:version>7</sparkle:version>"
         "<sparkle:shortVersionString></sparkle:shortVersionString></item>",
         "7", "7"},
        {"<item><enclosure sparkle:version=\"8\"/><enclosure sparkle:version=\"9\" "
         "sparkle:shortVersionString=\"9.0\"/></item>",
         "8", "8"},
        {"<item><sparkle:version>123456789012345678.123456789012</sparkle:version></item>",
         "123456789012345678.123456789012", "123456789012345678.123456789012"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(parse(key_.signed_feed(doc(c.item))), MW_APPCAST_OK) << c.item;
        EXPECT_STREQ(at(0).build, c.build) << c.item;
        EXPECT_STREQ(at(0).version, c.version) << c.item;
    }
    // A 32-byte build does not fit: emptied, so the item is dropped.
    EXPECT_EQ(parse(key_.signed_feed(doc(item("123456789012345678.1234567890123")))),
              MW_APPCAST_NOT_A_FEED);

    // Later system bounds win; only the first link and description count.
    std::string it = "<item><sparkle:version>3</sparkle:version>"
                     "<sparkle:minimumSystemVersion>10</sparkle:minimumSystemVersion>"
                     "<sparkle:minimumSystemVersion>11</sparkle:minimumSystemVersion>"
                     "<link>http://example.org/plain</link><link>https://example.org/b</link>"
                     "<link>https://example.org/c</link>"
                     "<description>one</description><description>two</description>"
                     "<sparkle:channel>  </sparkle:channel><sparkle:informationalUpdate/></item>";
    std::string feed = key_.signed_feed(doc(it));
    ASSERT_EQ(parse(feed), MW_APPCAST_OK);
    EXPECT_STREQ(at(0).min_system, "11");
    // The plain http link does not count as a link at all, so the first https one is taken and the
    // one after it ignored.
    EXPECT_STREQ(at(0).page, "https://example.org/b");
    EXPECT_EQ(at(0).channel, 0) << "a blank channel is none";
    EXPECT_EQ(at(0).informational, 1);
    char notes[64];
    mw_appcast_item_notes(reinterpret_cast<const uint8_t *>(feed.data()), feed.size(), &at(0),
                          notes, sizeof notes);
    EXPECT_STREQ(notes, "one");
}

TEST_F(Appcast, ItemsThatAreDropped) {
    // An absent sparkle:os means any system, but a present one must be exactly "macos", so an
    // empty value drops the item. A malformed version bound also drops the item; ignoring the
    // bound would offer the release to systems it excludes.
    struct Case {
        std::string item;
        bool kept;
        const char *why;
    } cases[] = {
        {item("200", "", "sparkle:os=\"macos\""), true, "macos"},
        {item("200"), true, "no sparkle:os"},
        {item("200", "", "sparkle:os=\"windows\""), false, "windows"},
        {item("200", "", "sparkle:os=\"MacOS\""), false, "MacOS"},
        {item("200", "", "sparkle:os=\"\""), false, "an empty sparkle:os"},
        {item("200", "", "sparkle:os=\"   \""), false, "a blank sparkle:os"},
        {item("200", "<enclosure sparkle:os=\"windows\"/>"), true, "a second enclosure"},
        {"<item><title>none</title></item>", false, "no build at all"},
        {item("200", "<sparkle:minimumSystemVersion>10.1a</sparkle:minimumSystemVersion>"), false,
         "a letter in the minimum system"},
        {item("200", "<sparkle:maximumSystemVersion>.1</sparkle:maximumSystemVersion>"), false,
         "a leading dot in the maximum system"},
        {item("200", "<sparkle:minimumUpdateVersion>1..2</sparkle:minimumUpdateVersion>"), false,
         "a doubled dot in the minimum update"},
    };
    for (const auto &c : cases) {
        // The good item 100 goes along so that the parse succeeds either way; with the tested item
        // alone, dropping it would make the whole feed not a feed. The count is then 2 if it was
        // kept and 1 if not.
        int st = parse(key_.signed_feed(doc(item("100") + c.item)));
        ASSERT_EQ(st, MW_APPCAST_OK) << c.why;
        EXPECT_EQ(out_->count, c.kept ? 2 : 1) << c.why;
    }
}

TEST_F(Appcast, TheArchiveIsUsableOnlyWithAnHttpsAddressASignatureAndASaneLength) {
    std::string s = sig_b64();
    // Builds an item that differs only in the three enclosure values under test; the build is
    // always valid.
    auto enc = [&](const std::string &url, const std::string &len, const std::string &sig) {
        return "<item><sparkle:version>2</sparkle:version><enclosure url=\"" + url +
               "\" length=\"" + len + "\" sparkle:edSignature=\"" + sig + "\"/></item>";
    };
    // The upper bound is 512 × 1024 × 1024 = 536870912 bytes. The long address is 14 + 500 = 514
    // bytes. Cutting the signature to 86 characters removes just the "==".
    struct Case {
        std::string item;
        int ok;
        const char *why;
    } cases[] = {
        {enc("https://e.org/u.zip", "1", s), 1, "the smallest length"},
        {enc("https://e.org/u.zip", "536870912", s), 1, "the largest length"},
        {enc("https://e.org/u.zip", "536870913", s), 0, "one byte over"},
        {enc("https://e.org/u.zip", "0", s), 0, "a length of 0"},
        {enc("https://e.org/u.zip", "1.5", s), 0, "a length of 1.5"},
        {enc("https://e.org/u.zip", "", s), 0, "no length"},
        {enc("http://e.org/u.zip", "10", s), 0, "plain http"},
        {enc("HTTPS://e.org/u.zip", "10", s), 0, "an upper-case scheme"},
        {enc("https://e.org/a b.zip", "10", s), 0, "a space"},
        {enc("https:///u.zip", "10", s), 0, "no host"},
        {enc("https://e.org/" + std::string(500, 'a'), "10", s), 0, "a 514-byte address"},
        {enc("https://e.org/u.zip", "10", s.substr(0, 86)), 0, "a signature without padding"},
        {enc("https://e.org/u.zip", "10", "  " + s + " "), 1, "blanks around the signature"},
    };
    for (const auto &c : cases) {
        // An unusable archive does not drop the item: the parse still succeeds and the item stays
        // in the record, marked as not installable.
        ASSERT_EQ(parse(key_.signed_feed(doc(c.item))), MW_APPCAST_OK) << c.why;
        EXPECT_EQ(at(0).archive_ok, c.ok) << c.why;
        EXPECT_EQ(mw_update_item_installable(&at(0)), c.ok) << c.why;
    }
}

TEST_F(Appcast, CharacterReferencesAndEntitiesInValues) {
    // Zero, a surrogate and a value just past U+10FFFF each become U+FFFD. The eight-digit
    // reference and &nbsp;, which is not among XML's five predefined entities, stay as written.
    // The x of a hexadecimal reference may be in either case.
    std::string it = "<item><sparkle:version>2</sparkle:version>"
                     "<description>&#x1F600;|&#0;|&#xD800;|&#x110000;|&#12345678;|&nbsp;|"
                     "&lt;&gt;&quot;&apos;&amp;|&#65;&#x42;&#X43;</description></item>";
    std::string feed = key_.signed_feed(doc(it));
    ASSERT_EQ(parse(feed), MW_APPCAST_OK);
    char notes[256];
    mw_appcast_item_notes(reinterpret_cast<const uint8_t *>(feed.data()), feed.size(), &at(0),
                          notes, sizeof notes);
    EXPECT_STREQ(notes, "\xF0\x9F\x98\x80|\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD|&#12345678;|"
                        "&nbsp;|<>\"'&|ABC");
}

TEST_F(Appcast, LongNotesAreCutAtACharacterBoundary) {
    std::string body;
    // Each é is two bytes, so the body is 2500 characters in 5000 bytes. A 4096-byte buffer leaves
    // 4095 for text, an odd number that would split the last é, so the cut falls back to 4094.
    while (body.size() < 5000)
        body += "\xC3\xA9"; // é
    std::string feed =
        key_.signed_feed(doc("<item><sparkle:version>2</sparkle:version><description>" + body +
                             "</description></item>"));
    ASSERT_EQ(parse(feed), MW_APPCAST_OK);
    char notes[4096];
    size_t n = mw_appcast_item_notes(reinterpret_cast<const uint8_t *>(feed.data()), feed.size(),
                                     &at(0), notes, sizeof notes);
    EXPECT_EQ(n, 4094u) << "2047 whole characters and the NUL";
    EXPECT_EQ(strlen(notes), n);
    mw_update_item forged = at(0);
    // The offset now points two bytes before the end of the feed, where no notes can start. The
    // reader must not trust it: it returns 0 and empties the buffer, which still held the previous
    // notes. Working on a copy leaves the record as parsed.
    forged.notes_offset = feed.size() - 2;
    EXPECT_EQ(mw_appcast_item_notes(reinterpret_cast<const uint8_t *>(feed.data()), feed.size(),
                                    &forged, notes, sizeof notes),
              0u);
    EXPECT_STREQ(notes, "");
}

TEST(UpdateVersion, ValidityAndOrder) {
    // A version has one to eight dot-separated parts of 1 to 18 digits each. Leading zeros are
    // allowed; signs, blanks and letters are not. Any 18-digit number fits a signed 64-bit
    // integer, while a 19-digit one may not.
    struct Case {
        const char *text;
        int valid;
    } cases[] = {{"1", 1},
                 {"1.2.3", 1},
                 {"01.2", 1},
                 {"1.2.3.4.5.6.7.8", 1},
                 {"1..2", 0},
                 {"1.", 0},
                 {".1", 0},
                 {"a1", 0},
                 {"1.2b", 0},
                 {"", 0},
                 {"+1", 0},
                 {"1.2.3.4.5.6.7.8.9", 0},
                 {" 1", 0},
                 {"123456789012345678", 1},
                 {"1234567890123456789", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(mw_version_valid(c.text), c.valid) << c.text;
    // Parts compare as numbers, so 1.10 is above 1.9 and 01 equals 1. Missing parts count as zero,
    // which makes 1.2 equal to 1.2.0.
    struct Order {
        const char *a, *b;
        int order;
    } orders[] = {{"1.2", "1.2.0", 0}, {"01.2", "1.2", 0},  {"1.10", "1.9", 1},
                  {"2", "10", -1},     {"1.2.1", "1.2", 1}, {"0.9", "1", -1}};
    for (const auto &o : orders) {
        // 7 is not a possible order, so it would show up if the call reported success without
        // storing a result.
        int got = 7;
        EXPECT_EQ(mw_version_compare(o.a, o.b, &got), 1);
        EXPECT_EQ(got, o.order) << o.a << " vs " << o.b;
    }
    int untouched = 7;
    // The return value says whether both texts were valid, and the order comes back through the
    // pointer. On failure the pointer's target is left alone, so callers must check the return
    // value before using it.
    EXPECT_EQ(mw_version_compare("1.x", "1", &untouched), 0);
    EXPECT_EQ(untouched, 7);
    // The scheme must be followed by a non-empty host, and characters such as a backtick or bytes
    // outside ASCII are refused anywhere in the address.
    EXPECT_EQ(mw_url_is_https("https://a"), 1);
    EXPECT_EQ(mw_url_is_https("https://"), 0);
    EXPECT_EQ(mw_url_is_https("https:///a"), 0);
    EXPECT_EQ(mw_url_is_https("https://a/`x"), 0);
    EXPECT_EQ(mw_url_is_https("https://a/\xC3\xA9"), 0);
}

TEST_F(Appcast, TheChoiceOnThisMachine) {
    // These items have no enclosure, so the rows also show that the choice does not depend on a
    // usable archive. Callers have to ask mw_update_item_installable separately.
    auto with = [](const std::string &build, const std::string &inner) {
        return "<item><sparkle:version>" + build + "</sparkle:version>" + inner + "</item>";
    };
    // chosen is an index into the parsed items, with -1 for none. In the first row builds 200, 300
    // and 250 against an installed 100 give index 1. In the channel row the 300 is passed over,
    // which leaves 200, also at index 1.
    struct Case {
        std::string items;
        const char *build, *os;
        int arm64;
        int chosen;
        const char *why;
    } cases[] = {
        {with("200", "") + with("300", "") + with("250", ""), "100", "12.0.0", 0, 1, "newest"},
        {with("300", "<title>a</title>") + with("300", ""), "100", "12.0.0", 0, 0,
         "equal builds: the first"},
        {with("200", ""), "200", "12.0.0", 0, -1, "not newer"},
        {with("200", ""), "2.0b", "12.0.0", 0, -1, "a running build that is not a version"},
        {with("300", "<sparkle:channel>beta</sparkle:channel>") + with("200", ""), "100", "12.0.0",
         1, 1, "a channel is never offered"},
        {with("300", "<sparkle:hardwareRequirements>arm64</sparkle:hardwareRequirements>"), "100",
         "12.0.0", 0, -1, "arm64 only on another machine"},
        {with("300", "<sparkle:hardwareRequirements>arm64</sparkle:hardwareRequirements>"), "100",
         "12.0.0", 1, 0, "arm64 only on arm64"},
        {with("300", "<sparkle:minimumSystemVersion>13</sparkle:minimumSystemVersion>"), "100",
         "12.6.1", 0, -1, "system too old"},
        {with("300", "<sparkle:minimumSystemVersion>12.6.1</sparkle:minimumSystemVersion>"), "100",
         "12.6.1", 0, 0, "system at the minimum"},
        {with("300", "<sparkle:maximumSystemVersion>12.5</sparkle:maximumSystemVersion>"), "100",
         "12.6.0", 0, -1, "system too new"},
        {with("300", "<sparkle:minimumUpdateVersion>150</sparkle:minimumUpdateVersion>"), "100",
         "12.0.0", 0, -1, "installed build too old to update"},
        {with("300", "<sparkle:informationalUpdate/>"), "100", "12.0.0", 0, 0,
         "informational can be chosen"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(parse(key_.signed_feed(doc(c.items))), MW_APPCAST_OK) << c.why;
        mw_appcast_host host{c.build, c.os, c.arm64};
        EXPECT_EQ(mw_appcast_choose(out_.get(), &host), c.chosen) << c.why;
    }
    mw_appcast_host host{"100", "12.0.0", 0};
    // The status is ignored because only the effect matters: an empty feed clears the items of the
    // last case, so nothing is left to choose.
    parse(doc(""));
    EXPECT_EQ(mw_appcast_choose(out_.get(), &host), -1);
    EXPECT_EQ(mw_appcast_choose(nullptr, &host), -1);
}

TEST_F(Appcast, AnItemOnlyReadsItsDirectChildren) {
    std::string it = "<item><sparkle:version>2</sparkle:version>"
                     "<group><sparkle:version>9</sparkle:version>"
                     "<enclosure url=\"https://e.org/x.zip\"/></group></item>";
    ASSERT_EQ(parse(key_.signed_feed(doc(it))), MW_APPCAST_OK);
    EXPECT_STREQ(at(0).build, "2");
    // This is the telling check. The nested version comes second and would lose to the first one
    // anyway, but the nested enclosure is the only one in the item, so an empty archive shows that
    // the group was not searched.
    EXPECT_STREQ(at(0).archive, "");
}

} // namespace
