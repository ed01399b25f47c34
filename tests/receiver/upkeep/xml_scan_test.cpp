// The feed's XML reader on its own: markup skipping, the element walk and its depth bound,
// attribute lookup and UTF-8 output.
#include "receiver/upkeep/xml_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// An element's parts come back as a pointer and a length, so they are copied by length before they
// are compared, not read as C strings.
std::string span(const char *p, size_t n) {
    return std::string(p, n);
}

TEST(XmlScan, WalksOneLevelSkippingMarkup) {
    // The '>' inside the quoted k value must not end the start tag, and the attribute text keeps
    // its leading space. The inner <b/> stays part of a's content, and the CDATA between the
    // siblings is passed over, so the next element is c and not z.
    std::string s = "<?xml version=\"1.0\"?><!-- c --><!DOCTYPE x><a k=\"v>\">one<b/>two</a>"
                    "<![CDATA[<z>]]><c/>tail</root>";
    const char *c = s.data(), *end = s.data() + s.size();
    mw_xml_elem e;
    ASSERT_EQ(mw_xml_next(&c, end, &e), 1);
    EXPECT_EQ(span(e.name, e.name_len), "a");
    EXPECT_EQ(span(e.attrs, e.attrs_len), " k=\"v>\"");
    EXPECT_EQ(span(e.content, e.content_len), "one<b/>two");
    ASSERT_EQ(mw_xml_next(&c, end, &e), 1);
    EXPECT_EQ(span(e.name, e.name_len), "c");
    EXPECT_EQ(e.content_len, 0u);
    const char *before = c;
    EXPECT_EQ(mw_xml_next(&c, end, &e), 0) << "the level ends at </root>";
    // On 0 the cursor stays just after <c/>, still ahead of "tail"; it is not moved up to the end
    // tag.
    EXPECT_EQ(c, before);
}

TEST(XmlScan, MalformedInputs) {
    // An end tag inside an open comment or CDATA section does not close its element, and neither
    // does </a> while b is still open.
    const char *bad[] = {"<",        "<a",     "<a>",        "<a><!-- </a>",     "<>x</>",
                         "<a k='v>", "<!-- x", "<a><b></a>", "<a><![CDATA[ </a>"};
    for (const char *t : bad) {
        std::string s = t;
        const char *c = s.data();
        mw_xml_elem e;
        EXPECT_EQ(mw_xml_next(&c, s.data() + s.size(), &e), -1) << t;
    }
    // Text with no markup ends the level with 0; -1 is kept for broken markup.
    std::string none = "just text";
    const char *c = none.data();
    mw_xml_elem e;
    EXPECT_EQ(mw_xml_next(&c, none.data() + none.size(), &e), 0);
}

TEST(XmlScan, NestingIsBoundedAt32) {
    auto nest = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; i++)
            s += "<n>";
        for (int i = 0; i < depth; i++)
            s += "</n>";
        return s;
    };
    // One call on the outermost element must find its end tag, so it meets the whole nest: 32
    // levels, the outermost counted, pass and 33 fail.
    for (int depth : {32, 33}) {
        std::string s = nest(depth);
        const char *c = s.data();
        mw_xml_elem e;
        EXPECT_EQ(mw_xml_next(&c, s.data() + s.size(), &e), depth == 32 ? 1 : -1) << depth;
    }
}

TEST(XmlScan, TextFlattensTagsKeepsCdataAndTrims) {
    char out[64];
    // The outer blanks and the newline are trimmed, and the quoted '>' does not end the b tag.
    // CDATA is copied as it stands, so its &amp; survives, while the one outside becomes &.
    std::string s = "  a<b x='>'>b</b><!-- no -->c<![CDATA[<&amp;>]]>&amp;d\n";
    EXPECT_EQ(mw_xml_text(s.data(), s.size(), out, sizeof out, 1), strlen("abc<&amp;>&d"));
    EXPECT_STREQ(out, "abc<&amp;>&d");
    std::string unterminated = "keep<b";
    mw_xml_text(unterminated.data(), unterminated.size(), out, sizeof out, 1);
    EXPECT_STREQ(out, "keep") << "a tag without > ends the walk, not a cut";
    std::string ten = "0123456789";
    // Ten characters need eleven bytes with the NUL. In ten bytes the strict call gives nothing
    // and the other keeps the first nine.
    EXPECT_EQ(mw_xml_text(ten.data(), ten.size(), out, 10, 1), 0u) << "strict empties a cut";
    EXPECT_EQ(mw_xml_text(ten.data(), ten.size(), out, 10, 0), 9u);
    EXPECT_STREQ(out, "012345678");
    EXPECT_EQ(mw_xml_text(ten.data(), ten.size(), out, 11, 1), 10u);
}

TEST(XmlScan, AttributesByExactName) {
    // Spaces around '=' and either kind of quote are accepted. The prefixed name comes first so
    // that a lookup of "version" would show a match on its tail.
    std::string a = " sparkle:version = '5' url=\"https://x\" empty=\"\" blank=\"  \" ";
    char out[32];
    EXPECT_NE(mw_xml_attr(a.data(), a.size(), "url", out, sizeof out), 0);
    EXPECT_STREQ(out, "https://x");
    EXPECT_NE(mw_xml_attr(a.data(), a.size(), "sparkle:version", out, sizeof out), 0);
    EXPECT_STREQ(out, "5");
    EXPECT_NE(mw_xml_attr(a.data(), a.size(), "empty", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    // A value of blanks only counts as not found, unlike the empty one above, though
    // mw_xml_attr_present still reports the name.
    EXPECT_EQ(mw_xml_attr(a.data(), a.size(), "blank", out, sizeof out), 0);
    EXPECT_EQ(mw_xml_attr(a.data(), a.size(), "version", out, sizeof out), 0);
    EXPECT_EQ(mw_xml_attr(a.data(), a.size(), "url", out, 5), 0) << "too long is not found";
    EXPECT_EQ(mw_xml_attr_present(a.data(), a.size(), "blank"), 1);
    EXPECT_EQ(mw_xml_attr_present(a.data(), a.size(), "nope"), 0);
    std::string broken = " a=1 url=\"https://x\"";
    EXPECT_EQ(mw_xml_attr(broken.data(), broken.size(), "url", out, sizeof out), 0)
        << "an unquoted value stops the search";
}

TEST(XmlScan, Utf8PutWritesOnlyWhatFitsWithItsNul) {
    char buf[5];
    size_t pos = 0;
    // U+1F600 takes four bytes and its NUL the fifth, so the buffer is exactly full. The 'a' is
    // then refused and pos does not move.
    EXPECT_EQ(mw_utf8_put(buf, sizeof buf, &pos, 0x1F600), 1);
    EXPECT_EQ(pos, 4u);
    EXPECT_EQ(mw_utf8_put(buf, sizeof buf, &pos, 'a'), 0);
    EXPECT_EQ(pos, 4u);
    pos = 0;
    // A surrogate is not a character of its own, so U+FFFD is written in its place and the call
    // still succeeds.
    EXPECT_EQ(mw_utf8_put(buf, sizeof buf, &pos, 0xDFFF), 1);
    EXPECT_EQ(std::string(buf, pos), "\xEF\xBF\xBD");
}

} // namespace
