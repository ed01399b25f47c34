/*
 * Checks how a route for native black is written, ranked and chosen, and how the verdict of a
 * probe is kept and used. A route goes from text to value and back, and its place in the candidate
 * list is its rank. A verdict ties an optional route to the MacKey of the machine it was found on,
 * travels as JSON and is stored in the defaults. The decision functions compare that key with the
 * present machine, so most tests pass keys and verdicts in directly, and only the MacKey fixture
 * overrides what the system reports.
 */
#include "main/correction/native_black_route.h"
#include "main/correction/native_black_verdict.h"
#include "platform/sysinfo/sysinfo.h"
#include "tests/platform/defaults/temp_folder.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace corvex::NativeBlack {
namespace {

using TrueBlack::Filter;
using TrueBlack::Space;
using TrueBlack::Structure;

// Gives the parsed route's own text and not the input, so a case also shows which spelling the
// parser settles on.
std::optional<std::string> parsedText(std::string_view text) {
    auto route = Route::parse(text);
    if (!route) return std::nullopt;
    return route->description();
}

TEST(NativeBlackRoute, ParsesRouteTexts) {
    struct Case {
        const char *text;
        std::optional<std::string> want; // the parsed route's own text
    };
    // Spaces around the choice of a composite route are dropped, but a space before the level, or
    // inside a backdrop route, refuses the text. Case counts in the kind and in the level. An
    // empty part after a colon, a part too many or a second @ refuses the text as well.
    const Case cases[] = {
        {"composite:layer:multiply@overlay", "composite:layer:multiply@overlay"},
        {"composite: layer:multiply @overlay", "composite:layer:multiply@overlay"},
        {"composite:layer:multiply@ overlay", std::nullopt},
        {"composite:backdrop:multiply:linear@floating",
         "composite:backdrop:multiply:linear@floating"},
        {"composite:true@overlay", std::nullopt},
        {"composite:1@overlay", std::nullopt},
        {"composite:Yes@overlay", std::nullopt},
        {"composite:@overlay", std::nullopt},
        {"Composite:layer:multiply@overlay", std::nullopt},
        {"backdrop:colorMatrix@overlay", "backdrop:colorMatrix@overlay"},
        {"backdrop:colorMatrix:linear@floating", "backdrop:colorMatrix:linear@floating"},
        {"backdrop:multiplyColor:linear@screenSaver", "backdrop:multiplyColor:linear@screenSaver"},
        {"backdrop:colorMatrix:@floating", std::nullopt},
        {"backdrop:colorMatrix:linear:x@floating", std::nullopt},
        {"backdrop: colorMatrix@overlay", std::nullopt},
        {"Backdrop:colorMatrix@overlay", std::nullopt},
        {"backdrop:colorMatrix@overlay@overlay", std::nullopt},
        {"backdrop:colorMatrix", std::nullopt},
        {"backdrop:colorMatrix@Overlay", std::nullopt},
        {"tint@overlay", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsedText(c.text), c.want);
    }
}

// Copies the route and changes only its space. A route is either composite or backdrop, so once
// composite() has given null, backdrop() can be dereferenced.
Route linearTwin(const Route &r) {
    if (const auto *c = r.composite()) {
        CompositeRoute t = *c;
        t.choice.space = Space::linear;
        return t;
    }
    BackdropRoute t = *r.backdrop();
    t.space = Space::linear;
    return t;
}

TEST(NativeBlackRoute, CandidatesRoundTripAndRankWithTheirLinearTwins) {
    const auto &all = candidateRoutes();
    ASSERT_EQ(all.size(), 24u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The position in the list is the rank, so moving a candidate changes which route wins. A
        // linear twin is not listed itself but shares the rank of its plain route, which is why
        // both are compared with `i`.
        const Route &r = all[i];
        const Route twin = linearTwin(r);
        SCOPED_TRACE(r.description());
        EXPECT_EQ(Route::parse(r.description()), r);
        EXPECT_EQ(Route::parse(twin.description()), twin);
        EXPECT_NE(twin, r);
        EXPECT_EQ(rank(r), static_cast<int>(i));
        EXPECT_EQ(rank(twin), static_cast<int>(i));
        // The list is three blocks of eight, one for each probe level: indexes 0 to 7 use the
        // first level, 8 to 15 the second and 16 to 23 the third. Index 14, for example, gives 14
        // / 8 = 1.
        EXPECT_EQ(r.level(), probeLevels[i / 8]);
    }
    EXPECT_EQ(all[0].description(), "composite:layer:multiplyBlendMode@overlay");
    EXPECT_EQ(all[5].description(), "composite:backdrop:multiply@overlay");
    EXPECT_EQ(all[7].description(), "backdrop:multiplyColor@overlay");
    EXPECT_EQ(all[14].description(), "backdrop:colorMatrix@screenSaver");
    EXPECT_EQ(all[23].description(), "backdrop:multiplyColor@floating");
    // Unlisted: a backdrop-structure image filter composite.
    EXPECT_EQ(
        rank(CompositeRoute{{Structure::backdrop, Filter::ciMultiplyBlendMode}, Level::overlay}),
        24);
    EXPECT_EQ(windowLevel(Level::overlay), 1002);
    EXPECT_EQ(windowLevel(Level::screenSaver), 1000);
    EXPECT_EQ(windowLevel(Level::floating), 3);
}

TEST(NativeBlackRoute, FirstAllowedRoutePrefersRankAtTheOverlayLevel) {
    struct Case {
        std::vector<const char *> routes;
        std::optional<std::string> want;
    };
    // Only routes at the overlay level can be chosen, so a lone floating route gives nothing
    // however well it ranks. Among the others the lowest rank wins: the unlisted image filter
    // composite has rank 24 and loses to the linear multiplyColor route, which shares rank 7 with
    // its plain twin.
    const Case cases[] = {
        {{}, std::nullopt},
        {{"backdrop:multiplyColor@overlay", "composite:layer:multiply@overlay"},
         "composite:layer:multiply@overlay"},
        {{"composite:layer:multiplyBlendMode@floating"}, std::nullopt},
        {{"composite:backdrop:CIMultiplyBlendMode@overlay",
          "backdrop:multiplyColor:linear@overlay"},
         "backdrop:multiplyColor:linear@overlay"},
        // Equal ranks keep their order.
        {{"backdrop:colorMatrix:linear@overlay", "backdrop:colorMatrix@overlay"},
         "backdrop:colorMatrix:linear@overlay"},
        {{"composite:layer:multiplyBlendMode@screenSaver", "backdrop:multiplyColor@overlay"},
         "backdrop:multiplyColor@overlay"},
    };
    for (const Case &c : cases) {
        std::vector<Route> routes;
        // Dereferenced without a check, so the texts in the table above must be ones that parse.
        for (const char *text : c.routes)
            routes.push_back(*Route::parse(text));
        auto got = firstAllowedRoute(routes);
        EXPECT_EQ(got ? std::optional(got->description()) : std::nullopt, c.want);
    }
}

const MacKey kHere{"iMac15,1", "6.1.0", "#1 SMP", "CPU Test"};

// Leaves `verified` empty and uses a fixed date, so two verdicts made here differ only in key and
// route.
Verdict verdictFor(MacKey key, std::optional<std::string> route) {
    return {std::move(key), std::move(route), {}, Date{800000000}};
}

TEST(NativeBlackDecisions, RouteAndProbeFollowTheVerdictForThisMac) {
    MacKey otherOs = kHere;
    // The keys differ from `kHere` in a single field, which shows that this one field is enough to
    // make a stored verdict count for another machine.
    otherOs.osVersion = "6.1.1";
    MacKey otherGpu = kHere;
    otherGpu.gpu = "cpu test"; // case counts
    const std::string good = "backdrop:colorMatrix@overlay";
    using K = Choice::Kind;
    struct Case {
        const char *name;
        bool skip;
        std::optional<Verdict> stored;
        std::vector<Verdict> builtIn;
        K want;
        bool probe; // with capture allowed and no probe tried yet
    };
    // A verdict whose key matches settles the matter even without a usable route: the result is
    // unverified, and no new probe is wanted. A verdict for another key is treated as if nothing
    // were stored, so a built-in verdict may step in or a probe may run. A matching stored verdict
    // is looked at before the built-in ones, so a stored "no route" hides a built-in route.
    const Case cases[] = {
        {"skip", true, verdictFor(kHere, good), {}, K::stepAside, false},
        {"stored route", false, verdictFor(kHere, good), {}, K::route, false},
        {"stored without a route",
         false,
         verdictFor(kHere, std::nullopt),
         {},
         K::unverified,
         false},
        {"stored route that does not parse",
         false,
         verdictFor(kHere, "tint@overlay"),
         {},
         K::unverified,
         false},
        {"stored for another system", false, verdictFor(otherOs, good), {}, K::unverified, true},
        {"stored for another graphics device",
         false,
         verdictFor(otherGpu, good),
         {},
         K::unverified,
         true},
        {"nothing stored", false, std::nullopt, {}, K::unverified, true},
        {"built in for this Mac",
         false,
         verdictFor(otherOs, good),
         {verdictFor(kHere, good)},
         K::route,
         false},
        {"stored wins over built in",
         false,
         verdictFor(kHere, std::nullopt),
         {verdictFor(kHere, good)},
         K::unverified,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Choice got = route(c.skip, kHere, c.stored, c.builtIn);
        EXPECT_EQ(got.kind, c.want);
        EXPECT_EQ(got.route, c.want == K::route ? Route::parse(good) : std::nullopt);
        // shouldProbe isn't told about `skip`. The skip row expects no probe because its stored
        // verdict matches this machine.
        EXPECT_EQ(shouldProbe(kHere, c.stored, c.builtIn, true, false), c.probe);
        // Each of the last two arguments can stop a probe by itself: capture not being allowed
        // here, and a probe already tried on the next line.
        EXPECT_FALSE(shouldProbe(kHere, c.stored, c.builtIn, false, false));
        EXPECT_FALSE(shouldProbe(kHere, c.stored, c.builtIn, true, true));
    }
    EXPECT_TRUE(builtInVerdicts().empty());
}

TEST(NativeBlackDecisions, TintAndLogLine) {
    // With true as the first argument a count of 0 is enough. With false, of the counts 0 to 3
    // only 1 and 2 are accepted, so the rule has an upper end too.
    EXPECT_TRUE(tintAllowed(true, 0));
    EXPECT_TRUE(tintAllowed(false, 1));
    EXPECT_TRUE(tintAllowed(false, 2));
    EXPECT_FALSE(tintAllowed(false, 3));
    EXPECT_FALSE(tintAllowed(false, 0));
    EXPECT_EQ(logLine(std::nullopt, kHere),
              "[corvex] native black: none verified, black untouched (model=iMac15,1 os=6.1.0 "
              "build=#1 SMP gpu=CPU Test)");
    EXPECT_EQ(logLine(Route::parse("backdrop:colorMatrix@overlay"), kHere),
              "[corvex] native black: backdrop:colorMatrix@overlay (model=iMac15,1 os=6.1.0 "
              "build=#1 SMP gpu=CPU Test)");
}

TEST(NativeBlackVerdict, JsonLeavesOutAMissingRouteAndCountsFrom2001) {
    Verdict v = verdictFor(kHere, std::nullopt);
    v.verified = {"composite:layer:multiply@floating", "backdrop:colorMatrix@screenSaver"};
    // 978307200 is the Unix time of the start of 2001 in UTC. The JSON counts from there, so the
    // number written is 12.5 and not the Unix time.
    v.probedAt = Date::fromUnixSeconds(978307200 + 12.5); // 12.5 s into 2001
    auto text = v.json();
    ASSERT_TRUE(text);
    const auto j = nlohmann::json::parse(*text);
    // A missing route is left out and not written as null, though reading accepts both forms.
    EXPECT_FALSE(j.contains("route"));
    EXPECT_EQ(j["probedAt"].get<double>(), 12.5);
    EXPECT_EQ(j["key"]["osBuild"], "#1 SMP");
    EXPECT_EQ(j["verified"][1], "backdrop:colorMatrix@screenSaver");
    EXPECT_EQ(Verdict::fromJson(*text), v);

    v.route = "composite:layer:multiply@overlay";
    EXPECT_EQ(Verdict::fromJson(*v.json()), v);
    // JSON has no number for NaN, so json() gives nothing at all rather than a text that could not
    // be read back.
    v.probedAt = Date{std::numeric_limits<double>::quiet_NaN()};
    EXPECT_FALSE(v.json());
}

TEST(NativeBlackVerdict, UndecodableJsonIsNoVerdict) {
    // Only the member, without the outer braces, so that the rows can put other members after it.
    const std::string key = R"("key":{"model":"m","osVersion":"1.2.3","osBuild":"b","gpu":"g"})";
    struct Case {
        const char *name;
        std::string text;
        bool decodes;
    };
    // A missing or null route both mean no route, and unknown members are passed over. A required
    // member that is missing, or a value of the wrong type, makes the whole text no verdict;
    // nothing is filled in with a default.
    const Case cases[] = {
        {"complete", "{" + key + R"(,"verified":[],"probedAt":3})", true},
        {"route null", "{" + key + R"(,"route":null,"verified":[],"probedAt":3})", true},
        {"unknown member", "{" + key + R"(,"verified":[],"probedAt":3,"extra":[1]})", true},
        {"route a number", "{" + key + R"(,"route":1,"verified":[],"probedAt":3})", false},
        {"no verified", "{" + key + R"(,"probedAt":3})", false},
        {"verified holds a number", "{" + key + R"(,"verified":[1],"probedAt":3})", false},
        {"probedAt a text", "{" + key + R"(,"verified":[],"probedAt":"3"})", false},
        {"key without gpu",
         R"({"key":{"model":"m","osVersion":"1","osBuild":"b"},"verified":[],"probedAt":3})",
         false},
        {"an array", "[]", false},
        {"not JSON", "{", false},
        {"empty", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Verdict::fromJson(c.text).has_value(), c.decodes);
    }
}

TEST(NativeBlackVerdict, StoredInTheAppsDomain) {
    mw::test::TempFolder folder;
    mw::DefaultsStore store(folder.path());
    mw::DefaultsDomain domain(store, "app.corvex.CorVex");
    EXPECT_FALSE(Verdict::load(domain));

    Verdict v = verdictFor(kHere, "backdrop:colorMatrix@overlay");
    v.verified = {"backdrop:colorMatrix@overlay"};
    ASSERT_TRUE(v.save(domain));
    EXPECT_TRUE(domain.get(Verdict::defaultsKey)->asData());
    mw::DefaultsStore other(folder.path()); // another process reading the file
    EXPECT_EQ(Verdict::load(mw::DefaultsDomain(other, "app.corvex.CorVex")), v);

    // A failed save must leave the earlier verdict in place, so the encoding has to succeed before
    // the stored value is touched.
    Verdict bad = v;
    bad.probedAt = Date{std::numeric_limits<double>::infinity()};
    EXPECT_FALSE(bad.save(domain));
    EXPECT_EQ(Verdict::load(domain), v); // nothing written

    domain.set(Verdict::defaultsKey, mw::DefaultsValue::data("not json"));
    EXPECT_FALSE(Verdict::load(domain));
    // The JSON itself is good here, but it is stored as a text and not as data. load checks the
    // stored type and doesn't convert.
    domain.set(Verdict::defaultsKey, mw::DefaultsValue(std::string(*v.json()))); // a text
    EXPECT_FALSE(Verdict::load(domain));
}

class NativeBlackMacKey : public ::testing::Test {
  protected:
    // The overrides outlast the test body, so they are taken back here, or later tests would read
    // the made-up machine.
    void TearDown() override { mw_sysinfo_override_reset(); }
};

TEST_F(NativeBlackMacKey, ReadsTheMachineFacts) {
    mw_sysinfo_override_text("hw.model", "iMac17,1");
    mw_sysinfo_override_text("kern.osrelease", "6.1.0-18-amd64");
    mw_sysinfo_override_text("kern.osversion", "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1");
    mw_sysinfo_override_text("machdep.cpu.brand_string", "Test Processor");
    // The release is cut down to its three numbers, while the build text is kept whole. The `gpu`
    // field is made from the processor name with "CPU " in front.
    EXPECT_EQ(MacKey::current(),
              (MacKey{"iMac17,1", "6.1.0", "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1",
                      "CPU Test Processor"}));
    EXPECT_EQ(MacKey::current().description(),
              "model=iMac17,1 os=6.1.0 build=#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 gpu=CPU Test "
              "Processor");

    // Facts that can't be read become empty texts, and the version becomes "0.0.0", so a key can
    // always be built and compared.
    mw_sysinfo_override_unreadable("hw.model");
    mw_sysinfo_override_unreadable("kern.osversion");
    mw_sysinfo_override_unreadable("kern.osrelease");
    const MacKey key = MacKey::current();
    EXPECT_EQ(key.model, "");
    EXPECT_EQ(key.osBuild, "");
    EXPECT_EQ(key.osVersion, "0.0.0");
}

TEST(NativeBlackMacKeyText, ReleaseNumbersAndCBuffers) {
    struct Case {
        const char *release, *want;
    };
    // Up to three numbers are read and missing ones become 0. Reading stops where a number is
    // expected and none stands: "6..1" gives 6 and then zeros, and "v6.1" gives only zeros.
    // Leading zeros go, as in "007.08.9", and an oversized number comes back as 9999999999 instead
    // of overflowing.
    const Case cases[] = {
        {"6.1.0-18-amd64", "6.1.0"},
        {"5.15", "5.15.0"},
        {"6.10.12.3", "6.10.12"},
        {"4.19.0+", "4.19.0"},
        {"007.08.9", "7.8.9"},
        {"", "0.0.0"},
        {"v6.1", "0.0.0"},
        {"6..1", "6.0.0"},
        {"99999999999999999999.1.2", "9999999999.1.2"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(releaseNumbers(c.release), c.want) << c.release;

    // The text ends at the first zero byte, so the 'x' is not read. Without a zero it ends with
    // the array, as in `unended`, and no byte past the end is needed.
    const std::uint8_t zeroEnded[] = {'i', 'M', 'a', 'c', 0, 'x'};
    EXPECT_EQ(stringFromCBuffer(zeroEnded), "iMac");
    const std::uint8_t unended[] = {'a', 'b'};
    EXPECT_EQ(stringFromCBuffer(unended), "ab");
    const std::uint8_t bad[] = {'a', 0xff, 'b', 0};
    // The byte 0xff can't occur in UTF-8 and is replaced by U+FFFD, the three bytes EF BF BD. The
    // literal is split because a `b` directly after \xBD would be read as one more hex digit.
    EXPECT_EQ(stringFromCBuffer(bad), "a\xEF\xBF\xBD"
                                      "b");
}

} // namespace
} // namespace corvex::NativeBlack
