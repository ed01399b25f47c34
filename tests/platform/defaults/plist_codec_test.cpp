/*
 * Checks the property-list codec by encoding dictionaries to text and decoding them back, and by
 * handing both directions input they must refuse. everyKind supplies the sample for the round
 * trip, and nested builds arrays of a chosen depth for the limit test. Failure shows as an empty
 * result, so the tests check the result before they use what it holds. The last test leaves the
 * codec aside and checks how single values convert to a boolean or a number.
 */
#include "platform/defaults/plist_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mw {
namespace {

// 0.1 and 1.0 / 3 have no exact binary form, so they survive the trip through text only if enough
// digits are written. The text entry mixes markup characters, a two-byte UTF-8 letter and the
// CDATA end mark.
DefaultsDictionary everyKind() {
    DefaultsDictionary inner{{"flag", DefaultsValue(true)}, {"list", DefaultsArray{}}};
    return DefaultsDictionary{
        {"yes", DefaultsValue(true)},
        {"no", DefaultsValue(false)},
        {"int", DefaultsValue(std::int64_t{42})},
        {"negative", DefaultsValue(std::int64_t{-5})},
        {"int.min", DefaultsValue(std::numeric_limits<std::int64_t>::min())},
        {"int.max", DefaultsValue(std::numeric_limits<std::int64_t>::max())},
        {"tenth", DefaultsValue(0.1)},
        {"third", DefaultsValue(1.0 / 3)},
        {"tiny", DefaultsValue(5e-324)},
        {"huge", DefaultsValue(1.7976931348623157e308)},
        {"text", DefaultsValue("a<b&c>\"' \xc3\xa9 ]]>")},
        {"empty text", DefaultsValue("")},
        {"data", DefaultsValue(DefaultsData{0, 1, 2, 0xff, '<'})},
        {"empty data", DefaultsValue(DefaultsData{})},
        {"date", DefaultsValue(DefaultsDate{-5})},
        {"array", DefaultsValue(DefaultsArray{DefaultsValue(1), DefaultsValue("two"),
                                              DefaultsValue(DefaultsArray{})})},
        {"dict", DefaultsValue(inner)},
    };
}

TEST(PlistCodec, EveryKindOfValueReadsBackAsWritten) {
    auto text = plistEncodeDomain(everyKind());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("<plist version=\"1.0\">"), std::string::npos);
    auto back = plistDecodeDomain(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, everyKind());
}

TEST(PlistCodec, RefusesWhatHasNoPropertyListForm) {
    // The explicit length keeps the zero byte inside the string; built from the bare literal it
    // would end after "a".
    EXPECT_FALSE(plistEncodeDomain({{"t", DefaultsValue(std::string("a\0b", 3))}}));
    EXPECT_FALSE(plistEncodeDomain({{std::string("k\0", 2), DefaultsValue(1)}}));
    EXPECT_FALSE(plistEncodeDomain({{"d", DefaultsValue(DefaultsDate{1e12})}}));
    // NaN fails every ordered comparison, so it needs its own case beside the date that is merely
    // large.
    EXPECT_FALSE(plistEncodeDomain({{"d", DefaultsValue(DefaultsDate{NAN})}}));
}

// Wraps the number 1 in the given count of arrays: nested(0) is 1 and nested(2) is [[1]].
DefaultsValue nested(int levels) {
    DefaultsValue v = DefaultsValue(1);
    for (int i = 0; i < levels; ++i)
        v = DefaultsValue(DefaultsArray{v});
    return v;
}

TEST(PlistCodec, NestingIsBoundedBothWays) {
    // The deepest nesting that is written is also read.
    auto deepest = plistEncodeDomain({{"n", nested(kPlistMaxDepth)}});
    ASSERT_TRUE(deepest);
    EXPECT_TRUE(plistDecodeDomain(*deepest));
    EXPECT_FALSE(plistEncodeDomain({{"n", nested(kPlistMaxDepth + 1)}}));

    // A hostile file nesting far deeper is refused before the XML reader can recurse on it.
    std::string hostile = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>";
    for (int i = 0; i < 600000; ++i)
        hostile += "<array>";
    // The closing tags balance the opening ones, leaving depth as the reason for the refusal.
    for (int i = 0; i < 600000; ++i)
        hostile += "</array>";
    hostile += "</dict></plist>";
    EXPECT_FALSE(plistDecodeDomain(hostile));
}

TEST(PlistCodec, WhatIsNotADomainReadsAsNone) {
    const char *cases[] = {
        "",
        "not a plist",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>1</integer></array></plist>",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>",
        "bplist00\xd0\x08\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x09",
    };
    for (const char *c : cases)
        EXPECT_FALSE(plistDecodeDomain(c)) << c;
}

TEST(PlistCodec, EmptyDictionaryIsADomain) {
    auto text = plistEncodeDomain({});
    ASSERT_TRUE(text);
    auto back = plistDecodeDomain(*text);
    // An empty dictionary is a successful result, distinct from the empty optional that means
    // failure.
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->empty());
}

// Non-zero numbers are true, so 0.5 must not be truncated to 0 first. Unknown words, data and
// arrays give no answer rather than false. asNumber does not parse text, although asBool accepts
// "1".
TEST(DefaultsValue, BooleanReadingFollowsPreferencesHabits) {
    struct Case {
        DefaultsValue value;
        std::optional<bool> expected;
    } cases[] = {
        {DefaultsValue(true), true},
        {DefaultsValue(false), false},
        {DefaultsValue(0), false},
        {DefaultsValue(2), true},
        {DefaultsValue(0.0), false},
        {DefaultsValue(0.5), true},
        {DefaultsValue("YES"), true},
        {DefaultsValue("no"), false},
        {DefaultsValue("True"), true},
        {DefaultsValue("FALSE"), false},
        {DefaultsValue("1"), true},
        {DefaultsValue("0"), false},
        {DefaultsValue("maybe"), {}},
        {DefaultsValue(DefaultsData{1}), {}},
        {DefaultsValue(DefaultsArray{}), {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.value.asBool(), c.expected);
    EXPECT_EQ(DefaultsValue(3).asNumber(), 3.0);
    EXPECT_EQ(DefaultsValue("3").asNumber(), std::nullopt);
}

} // namespace
} // namespace mw
