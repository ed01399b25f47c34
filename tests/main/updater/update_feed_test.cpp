// The feed reader on good and hostile feeds: the trailer's rules, the items it keeps and drops,
// versions, the release chosen, archive checks, and XML that tries to reach files or memory.
#include "main/updater/update_feed.h"
#include "tests/support/updatekit/update_kit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace corvex;
using Kind = UpdateFeed::State::Kind;

// Builds small feeds as strings, signs them with a key made for the test, and checks what the
// reader makes of them. The string helpers nest: enclosures go into items, items into a feed, and
// the fixture then appends a trailer comment holding a signature and the length of the bytes
// before it. The fixture's read passes the result to the reader with the matching public key, so a
// test can vary the document and the trailer separately. The tests outside the fixture call the
// version, address, selection and signature functions directly, two of them on real files in a
// temporary folder.
std::string item(const std::string &inner) {
    return "<item>" + inner + "</item>";
}

// The signature is 64 filler bytes: the right size for Ed25519, but it signs nothing. Reading a
// feed still keeps such an item, because an archive's signature is checked against its file in
// verifyArchive. The extra attributes come last in the tag.
std::string enclosure(const std::string &attrs = "") {
    return "<enclosure url=\"https://example.org/a.zip\" length=\"100\" sparkle:edSignature=\"" +
           updatekit::base64(std::string(64, 'x')) + "\" " + attrs + "/>";
}

// With an empty argument this is a well-formed feed without items. The sparkle prefix is not
// declared here, so the tests that expect releases depend on a reader that takes prefixed names as
// they are written.
std::string rss(const std::string &items) {
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>CorVex</title>" + items +
           "</channel></rss>";
}

class UpdateFeedRead : public ::testing::Test {
  protected:
    // The copy runs over the signer's whole public key, so the array must be at least as long.
    UpdateFeed::PublicKey key() const {
        UpdateFeed::PublicKey k;
        std::copy(std::begin(signer_.pub), std::end(signer_.pub), k.begin());
        return k;
    }
    // The key is the fixture's own in every call, which is why a feed signed by a second Key must
    // fail on its signature.
    UpdateFeed::State read(const std::string &feed) const { return UpdateFeed::read(feed, key()); }
    std::string sign(const std::string &doc) const { return signer_.signed_feed(doc); }
    // Puts any lines into a trailer, valid or not. They must bring their own line feeds, the last
    // one included, or the closing mark would end up on the same line as a value.
    std::string trailer(const std::string &doc, const std::string &lines) const {
        return doc + "<!-- sparkle-signatures:\n" + lines + "-->\n";
    }
    // Signs the document alone. The trailer is outside the signed bytes, so a case can change the
    // length line and leave the signature valid.
    std::string sigLine(const std::string &doc) const {
        return "edSignature: " + updatekit::base64(signer_.sign(doc)) + "\n";
    }
    updatekit::Key signer_;
};

// Each case differs from a good feed in one respect, and the kind tells which check stopped it. A
// feed without a marker is refused as unsigned only if it has an item; without items it offers
// nothing, signed or not. Once a marker is present, a bad signature or length is a signature
// refusal, and a shape refusal in a signed case means that the trailer passed and the document
// failed.
TEST_F(UpdateFeedRead, TheTrailerAndTheDocumentDecideTheOutcome) {
    const std::string one = rss(item("<sparkle:version>200</sparkle:version>" + enclosure()));
    const std::string none = rss("");
    // The correct length line, for the cases where something else is wrong.
    const std::string len = "length: " + std::to_string(one.size()) + "\n";
    struct Case {
        const char *what;
        std::string feed;
        Kind kind;
    };
    // Some values sit on a limit. 9223372036854775808 is 2^63, one more than a signed 64-bit
    // integer holds, while 24 zeros before the right length change nothing. In the case with two
    // lines of each kind, the first signature decodes to three bytes and the first length is 1;
    // either would be refused, so acceptance shows that the later lines replaced them. The marker
    // includes its line feed, so a carriage return in between leaves the feed without a trailer.
    const std::vector<Case> cases = {
        {"empty", "", Kind::refusedShape},
        {"unsigned without items", none, Kind::nothing},
        {"signed without items", sign(none), Kind::nothing},
        {"unsigned with an item", one, Kind::refusedUnsigned},
        {"signed with an item", sign(one), Kind::releases},
        {"length one more",
         trailer(one, sigLine(one) + "length: " + std::to_string(one.size() + 1) + "\n"),
         Kind::refusedSignature},
        {"length one fewer",
         trailer(one, sigLine(one) + "length: " + std::to_string(one.size() - 1) + "\n"),
         Kind::refusedSignature},
        {"a letter after the digits",
         trailer(one, sigLine(one) + "length: " + std::to_string(one.size()) + "x\n"),
         Kind::refusedSignature},
        {"an empty length", trailer(one, sigLine(one) + "length:\n"), Kind::refusedSignature},
        {"a length with leading zeros",
         trailer(one, sigLine(one) + "length: " + std::string(24, '0') +
                          std::to_string(one.size()) + "\n"),
         Kind::releases},
        {"a length past 64 bits", trailer(one, sigLine(one) + "length: 9223372036854775808\n"),
         Kind::refusedSignature},
        {"no length", trailer(one, sigLine(one)), Kind::refusedSignature},
        {"no signature", trailer(one, len), Kind::refusedSignature},
        {"a trailer without its end", one + "<!-- sparkle-signatures:\n" + sigLine(one) + len,
         Kind::refusedSignature},
        {"a 63-byte signature",
         trailer(one,
                 "edSignature: " + updatekit::base64(signer_.sign(one).substr(0, 63)) + "\n" + len),
         Kind::refusedSignature},
        {"spaces and tabs around the values",
         trailer(one, " \tedSignature:  " + updatekit::base64(signer_.sign(one)) + "\t\n\n" +
                          "length:\t" + std::to_string(one.size()) + " \n"),
         Kind::releases},
        {"the last line of a kind decides",
         trailer(one, "edSignature: AAAA\n" + sigLine(one) + "length: 1\n" + len), Kind::releases},
        {"a marker before a carriage return is no marker",
         one + "<!-- sparkle-signatures:\r\n" + sigLine(one) + len + "-->\n",
         Kind::refusedUnsigned},
        {"a line end as a carriage return and line feed joins the lines",
         trailer(one, "edSignature: " + updatekit::base64(signer_.sign(one)) + "\r\n" + len),
         Kind::refusedSignature},
        {"signed by another key", updatekit::Key().signed_feed(one), Kind::refusedSignature},
        {"a document that is no feed", sign("<html>hello</html>"), Kind::refusedShape},
        {"signed XML that does not parse", sign(rss(item("<sparkle:version>2</x>"))),
         Kind::refusedShape},
        {"every item dropped", sign(rss(item(enclosure()))), Kind::refusedShape},
        {"invalid UTF-8",
         sign(rss(item("<sparkle:version>2</sparkle:version><title>\xC3(</title>"))),
         Kind::refusedShape},
    };
    for (const Case &c : cases)
        EXPECT_EQ(read(c.feed).kind, c.kind) << c.what;
}

TEST_F(UpdateFeedRead, OnlyTheLastMarkerOpensTheTrailer) {
    // The first trailer is part of the signed bytes; only the last one is read.
    std::string doc = rss(item("<sparkle:version>3</sparkle:version>") +
                          "<!-- sparkle-signatures:\nedSignature: AAAA\nlength: 1\n-->");
    EXPECT_EQ(read(sign(doc)).kind, Kind::releases);
    // Without the outer trailer the inner marker is the last one. Its three-byte signature and its
    // length of 1 cannot fit, so the feed counts as badly signed and not as unsigned.
    EXPECT_EQ(read(doc).kind, Kind::refusedSignature);
}

TEST_F(UpdateFeedRead, AMebibyteIsReadAndOneByteMoreIsNot) {
    std::string head = rss("");
    auto padded = [&](size_t total) {
        // Padding in a comment, grown until the signed feed has the size asked for (the length
        // line's digits grow with it).
        size_t pad = total - sign(head).size() - 7;
        std::string feed;
        // The 7 taken off above are the comment's own marks, four characters to open and three to
        // close. The first guess still assumes the short document's length line: 86 has two
        // digits, while a length near a mebibyte has seven, so the first feed comes out 5 bytes
        // too long. The padding shrinks by that excess and the second pass fits.
        for (;;) {
            feed = sign(head + "<!--" + std::string(pad, 'x') + "-->");
            if (feed.size() <= total) break;
            pad -= feed.size() - total;
        }
        return feed;
    };
    std::string exact = padded(UpdateFeed::maxFeedBytes);
    // The loop only promises a feed no larger than asked for, so the exact size is asserted before
    // the limit is tested.
    ASSERT_EQ(exact.size(), UpdateFeed::maxFeedBytes);
    EXPECT_EQ(read(exact).kind, Kind::nothing);
    std::string over = padded(UpdateFeed::maxFeedBytes + 1);
    ASSERT_EQ(over.size(), UpdateFeed::maxFeedBytes + 1);
    // This feed is correctly signed too, so its size alone makes the difference.
    EXPECT_EQ(read(over).kind, Kind::refusedShape);
}

// Seven items go in and five come out. Build 400 is dropped for its operating system and 500 for a
// minimum system that is no dotted version, so the releases at 0 to 4 are builds 200, 301, 600,
// 700 and 800. A faulty archive address or length does not drop an item; it only leaves that field
// empty or zero.
TEST_F(UpdateFeedRead, ItemsAreReadAsTheyAreWritten) {
    const std::string sig = updatekit::base64(std::string(64, 's'));
    std::string items =
        item("<title>One</title><sparkle:shortVersionString>2.0</sparkle:shortVersionString>"
             "<link>https://example.org/2</link><link>https://example.org/other</link>"
             "<description><![CDATA[<b>New</b> things]]></description><description>no</description>"
             "<sparkle:minimumSystemVersion> 11.0 </sparkle:minimumSystemVersion>"
             "<enclosure url=\"https://example.org/2.zip\" length=\"1234\" sparkle:version=\"200\" "
             "sparkle:shortVersionString=\"ignored\" sparkle:edSignature=\"" +
             sig +
             "\"/><enclosure url=\"https://example.org/x.zip\" length=\"9\"/>"
             "<sparkle:informationalUpdate/>") +
        item("<enclosure url=\"https://example.org/3.zip\" sparkle:version=\"300\"/>"
             "<sparkle:version>301</sparkle:version><sparkle:shortVersionString>"
             "</sparkle:shortVersionString><sparkle:channel>beta</sparkle:channel>"
             "<sparkle:hardwareRequirements>arm64</sparkle:hardwareRequirements>") +
        item("<sparkle:version>400</sparkle:version>" + enclosure("sparkle:os=\"windows\"")) +
        item("<sparkle:version>500</sparkle:version>"
             "<sparkle:minimumSystemVersion>10.a</sparkle:minimumSystemVersion>") +
        item("<sparkle:version>600</sparkle:version>"
             "<enclosure url=\"HTTPS://example.org/6.zip\" length=\"12a\"/>") +
        item("<sparkle:version>700</sparkle:version><enclosure url=\"https://example.org/7.zip\" "
             "length=\"0000000000000000000000000100\"/>") +
        item("<sparkle:version>800</sparkle:version><enclosure url=\"https://example.org/8.zip\" "
             "length=\"18446744073709551616\"/>");
    auto state = read(sign(rss(items)));
    ASSERT_EQ(state.kind, Kind::releases);
    ASSERT_EQ(state.releases.size(), 5u);
    EXPECT_EQ(state.releases[3].length, 100u); // leading zeros count for nothing
    // The value is 2^64, one more than an unsigned 64-bit integer holds; it becomes 0 and does not
    // wrap.
    EXPECT_EQ(state.releases[4].length, 0u);   // too large

    const auto &a = state.releases[0];
    EXPECT_EQ(a.build, "200");
    EXPECT_EQ(a.version, "2.0"); // the element wins over the attribute that came after it
    // The first link, description and enclosure win, so the second of each in this item leaves no
    // trace.
    EXPECT_EQ(a.page, "https://example.org/2");
    EXPECT_EQ(a.notes, "<b>New</b> things");
    // The blanks around the text are trimmed.
    EXPECT_EQ(a.minimumSystem, "11.0");
    EXPECT_EQ(a.archive, "https://example.org/2.zip");
    EXPECT_EQ(a.length, 1234u);
    EXPECT_EQ(a.signature.size(), 64u);
    EXPECT_TRUE(a.informational);
    EXPECT_TRUE(a.installable());
    EXPECT_FALSE(a.selfInstalls());

    const auto &b = state.releases[1];
    EXPECT_EQ(b.build, "301"); // the element replaces the enclosure's attribute
    // The short version element is empty, so the build stands in for it.
    EXPECT_EQ(b.version, "301");
    EXPECT_TRUE(b.channel);
    EXPECT_TRUE(b.arm64Only);
    EXPECT_FALSE(b.installable());

    const auto &c = state.releases[2];
    EXPECT_EQ(c.build, "600");
    EXPECT_EQ(c.archive, std::nullopt); // an upper-case scheme is refused
    EXPECT_EQ(c.length, 0u);
}

// Each document is correctly signed, so a refusal comes from the XML and not from the trailer. The
// external entity and the nested entities are refused whole, while mere depth is tolerated.
TEST_F(UpdateFeedRead, HostileXmlReachesNoFileAndNoMemory) {
    const std::string secret = ::testing::TempDir() + "corvex-feed-secret";
    updatekit::write_file(secret, "SECRET");
    std::string external = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY x SYSTEM \"file://" +
                           secret +
                           "\">]><rss><channel><item><sparkle:version>2</sparkle:version>"
                           "<description>&x;</description></item></channel></rss>";
    auto ext = read(sign(external));
    EXPECT_EQ(ext.kind, Kind::refusedShape);
    for (const auto &r : ext.releases)
        EXPECT_EQ(r.notes.find("SECRET"), std::string::npos);

    // Entity a holds 12 characters and each of b to k refers ten times to the one before it.
    // Expanded, k would be 10^10 copies of a, or 120 billion characters.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"lollollollol\">";
    for (char c = 'b'; c <= 'k'; c++)
        laughs += std::string("<!ENTITY ") + c + " \"" + std::string(10, '&') + "\">";
    // Every entity was declared with ten ampersands as a placeholder. The search finds the first
    // run still left, and a filled one no longer has such a run, so going from b to k fills them
    // in order, each with the letter before it.
    for (char c = 'b'; c <= 'k'; c++) {
        std::string refs;
        for (int i = 0; i < 10; i++)
            refs += std::string("&") + char(c - 1) + ";";
        laughs.replace(laughs.find(std::string(10, '&')), 10, refs);
    }
    laughs += "]><rss><channel><item><sparkle:version>2</sparkle:version><description>&k;"
              "</description></item></channel></rss>";
    EXPECT_EQ(read(sign(laughs)).kind, Kind::refusedShape);

    // Ten thousand unknown elements inside one another, all closed properly. The reader has to get
    // through them and still return the item's build.
    std::string deep = "<rss><channel><item><sparkle:version>2</sparkle:version>";
    for (int i = 0; i < 10000; i++)
        deep += "<d>";
    for (int i = 0; i < 10000; i++)
        deep += "</d>";
    deep += "</item></channel></rss>";
    auto d = read(sign(deep));
    ASSERT_EQ(d.kind, Kind::releases);
    EXPECT_EQ(d.releases[0].build, "2");
}

// A version has at most 8 parts of at most 18 digits each. The limit is on digits, not on value:
// 1234567890123456789 would fit in 64 bits but has 19 digits and is refused.
TEST(UpdateFeed, DottedVersionsAndTheirOrder) {
    struct Case {
        const char *text;
        bool valid;
    };
    for (const Case &c : std::vector<Case>{{"1", true},
                                           {"1.2.3.4.5.6.7.8", true},
                                           {"007.1", true},
                                           {"999999999999999999", true},
                                           {"", false},
                                           {"1..2", false},
                                           {"1.a", false},
                                           {".1", false},
                                           {"1.", false},
                                           {"1.2.3.4.5.6.7.8.9", false},
                                           {"1234567890123456789", false},
                                           {" 1", false}})
        EXPECT_EQ(UpdateFeed::dottedVersion(c.text).has_value(), c.valid) << c.text;
    EXPECT_EQ(UpdateFeed::dottedVersion("007.1"), (std::vector<std::uint64_t>{7, 1}));
    // Missing parts count as zero, and parts compare as numbers, so 10 comes after 9. Text that is
    // no version gives no order at all, which a caller must tell apart from equal.
    EXPECT_EQ(UpdateFeed::compareVersions("1.2", "1.2.0"), 0);
    EXPECT_EQ(UpdateFeed::compareVersions("1.10", "1.9"), 1);
    EXPECT_EQ(UpdateFeed::compareVersions("1.9", "1.10"), -1);
    EXPECT_EQ(UpdateFeed::compareVersions("1.x", "1"), std::nullopt);
}

TEST(UpdateFeed, WebAddresses) {
    EXPECT_EQ(UpdateFeed::webURL("https://example.org/a?b=c"), "https://example.org/a?b=c");
    // The address comes back unchanged or not at all. Nothing is repaired: an upper-case scheme, a
    // blank, a quote or a control character refuses the whole text.
    for (std::string bad :
         {"HTTPS://example.org/", "http://example.org/", "https://exa mple.org/",
          "https://example.org/'", "https:", "https://example.org/\x7f", "https://example.org/<"})
        EXPECT_EQ(UpdateFeed::webURL(bad), std::nullopt) << bad;
    // The part before the filling has 20 characters, so this address has 511, the longest
    // accepted; one more is refused.
    std::string at511 = "https://example.org/" + std::string(511 - 20, 'a');
    EXPECT_TRUE(UpdateFeed::webURL(at511));
    EXPECT_FALSE(UpdateFeed::webURL(at511 + "a"));
}

// The builds from 640 to 900 each carry one condition that can rule them out, and each is higher
// than the plain ones. A condition that was ignored would therefore show up as a wrong choice.
TEST(UpdateFeed, TheReleaseToOffer) {
    auto rel = [](const char *build) {
        UpdateFeed::Release r;
        r.build = build;
        r.version = build;
        return r;
    };
    UpdateFeed::Release beta = rel("900");
    beta.channel = true;
    UpdateFeed::Release arm = rel("800");
    arm.arm64Only = true;
    UpdateFeed::Release newSystem = rel("700");
    newSystem.minimumSystem = "14";
    UpdateFeed::Release oldSystem = rel("650");
    oldSystem.maximumSystem = "11";
    UpdateFeed::Release farAhead = rel("640");
    farAhead.minimumUpdate = "150";
    UpdateFeed::Release first = rel("300");
    first.notes = "first";
    UpdateFeed::Release second = rel("300");
    second.notes = "second";
    std::vector<UpdateFeed::Release> feed{beta,       arm,   newSystem, oldSystem, farAhead,
                                          rel("200"), first, second,    rel("100")};
    // From build 100 on system 12.6.0, 900 is on a channel, 800 needs arm64, 700 needs system 14,
    // 650 stops at 11 and 640 needs build 150 first. Of 200, 300, 300 and 100 the highest wins,
    // and of the two equal ones the earlier in the feed.
    auto chosen = UpdateFeed::choose(feed, "100", "12.6.0", false);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->notes, "first");
    EXPECT_EQ(UpdateFeed::choose(feed, "100", "12.6.0", true)->build, "800");
    // Now 700 meets its minimum system and beats 640, which build 150 has also opened up.
    EXPECT_EQ(UpdateFeed::choose(feed, "150", "14.1.0", false)->build, "700");
    // An installed build that is no version gets no offer, and neither does one that no release
    // exceeds.
    EXPECT_EQ(UpdateFeed::choose(feed, "1a", "12.6.0", false), std::nullopt);
    EXPECT_EQ(UpdateFeed::choose(feed, "900", "12.6.0", false), std::nullopt);
}

TEST(UpdateFeed, Rfc8032Vectors) {
    // Test 1 and test 2 of RFC 8032 section 7.1.
    auto hex = [](const char *h) {
        std::string out;
        // The second digit is looked at only if the first is not the end of the string, so an
        // empty string gives no bytes and an odd last digit is dropped.
        for (size_t i = 0; h[i] && h[i + 1]; i += 2)
            out += char(std::stoi(std::string(h + i, 2), nullptr, 16));
        return out;
    };
    struct V {
        const char *pub, *msg, *sig;
    };
    for (const V &v :
         std::vector<V>{{"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
                         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb882159"
                         "0a33bacc61e39"
                         "701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
                        {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
                         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43"
                         "e15996e458f36"
                         "13d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"}}) {
        UpdateFeed::PublicKey key;
        std::string pub = hex(v.pub), sig = hex(v.sig), msg = hex(v.msg);
        std::copy(pub.begin(), pub.end(), key.begin());
        UpdateFeed::Bytes s(sig.begin(), sig.end());
        EXPECT_TRUE(UpdateFeed::verify(msg, s, key));
        EXPECT_FALSE(UpdateFeed::verify(msg + "x", s, key));
        // A signature cut to 63 bytes must be refused for its size, without reading past its end.
        s.pop_back();
        EXPECT_FALSE(UpdateFeed::verify(msg, s, key));
    }
    // White space around the text is allowed, but the decoded key must have exactly 32 bytes.
    EXPECT_TRUE(UpdateFeed::publicKey(" \n" + updatekit::base64(std::string(32, 'k')) + "\n"));
    EXPECT_FALSE(UpdateFeed::publicKey(updatekit::base64(std::string(31, 'k'))));
    EXPECT_FALSE(UpdateFeed::publicKey("not base64!"));
}

// Key and signature come from the openssl command and the trailer is written by hand, so the
// reader is checked without the test kit's own signing.
TEST(UpdateFeed, AFeedSignedByOpenssl) {
    const std::string dir = updatekit::temp_folder("feed-openssl");
    const std::string keyFile = dir + "/key.pem", doc = dir + "/doc", sigFile = dir + "/sig",
                      pubFile = dir + "/pub.der";
    const std::string document = rss(item("<sparkle:version>5</sparkle:version>"));
    updatekit::write_file(doc, document);
    // The steps are chained, so a failure in any of them skips the test. The folder is removed
    // first, because the skip leaves the function at once.
    std::string cmd = "openssl genpkey -algorithm ed25519 -out " + keyFile +
                      " 2>/dev/null && openssl pkeyutl -sign -rawin -inkey " + keyFile + " -in " +
                      doc + " -out " + sigFile + " 2>/dev/null && openssl pkey -in " + keyFile +
                      " -pubout -outform DER -out " + pubFile + " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) {
        updatekit::remove_all(dir);
        GTEST_SKIP() << "openssl cannot sign with Ed25519 here";
    }
    std::string der = updatekit::read_file(pubFile), sig = updatekit::read_file(sigFile);
    // The DER form of an Ed25519 public key is a 12-byte header followed by the 32 key bytes,
    // which makes 44. Cutting off the header leaves the raw key that publicKey expects.
    ASSERT_EQ(der.size(), 44u);
    auto key = UpdateFeed::publicKey(updatekit::base64(der.substr(12)));
    ASSERT_TRUE(key);
    std::string feed = document +
                       "<!-- sparkle-signatures:\nedSignature: " + updatekit::base64(sig) +
                       "\nlength: " + std::to_string(document.size()) + "\n-->\n";
    EXPECT_EQ(UpdateFeed::read(feed, *key).kind, Kind::releases);
    updatekit::remove_all(dir);
}

TEST(UpdateFeed, ArchiveChecks) {
    updatekit::Key k;
    UpdateFeed::PublicKey key;
    std::copy(std::begin(k.pub), std::end(k.pub), key.begin());
    const std::string dir = updatekit::temp_folder("feed-archive");
    const std::string file = dir + "/a.zip";
    updatekit::write_file(file, "archive bytes");
    std::string s = k.sign_file(file);
    UpdateFeed::Bytes sig(s.begin(), s.end());
    // The text has 13 bytes, so only this call has the length, signature and key all right. The
    // next ones change the length or the path and keep the signature.
    EXPECT_TRUE(UpdateFeed::verifyArchive(file, 13, sig, key));
    EXPECT_FALSE(UpdateFeed::verifyArchive(file, 12, sig, key));
    EXPECT_FALSE(UpdateFeed::verifyArchive(file, 0, sig, key));
    EXPECT_FALSE(UpdateFeed::verifyArchive(dir + "/none", 13, sig, key));
    EXPECT_FALSE(UpdateFeed::verifyArchive(file, UpdateFeed::maxArchiveBytes + 1, sig, key));
    // One byte more, and the length of 14 passed below matches the file again, so only the
    // signature is left to refuse it.
    updatekit::write_file(file, "archive bytes!");
    EXPECT_FALSE(UpdateFeed::verifyArchive(file, 14, sig, key));
    updatekit::remove_all(dir);
}

} // namespace
