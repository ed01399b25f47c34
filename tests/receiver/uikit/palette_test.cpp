/*
 * Checks the receiver's palette, the graphite accent preference written at start-up, and the card
 * colours read from a JSON file. The first test compares the palette with a table of plain numbers
 * held here; the flattening and card tests then use the palette's own values as their reference,
 * so a wrong palette entry should be sought in the first test. Tests that need files build them in
 * a temporary folder that is removed when the test's scope ends. The drawing appearance is set by
 * scope, while the resources folder is a global setting that the last test clears again.
 */
#include "receiver/uikit/palette.h"

#include "platform/defaults/defaults_store.h"
#include "platform/ui/resources.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

using mw::ui::Appearance;
using mw::ui::Colour;

// Components are written as 0 to 255 and alphas as 0 to 1, once for the light look and once for
// the dark one.
struct Named {
    int colour;
    const char *name;
    int light[3];
    double lightAlpha;
    int dark[3];
    double darkAlpha;
};

// The palette as the receiver's look defines it.
const Named kExpected[] = {
    {MW_UI_ACCENT, "MVColor.accent", {43, 38, 34}, 1, {230, 224, 214}, 1},
    {MW_UI_TRACK, "MVColor.track", {218, 214, 208}, 1, {72, 69, 63}, 1},
    {MW_UI_ON_ACCENT, "MVColor.onAccent", {255, 255, 255}, 1, {29, 27, 25}, 1},
    {MW_UI_TEXT1, "MVColor.text1", {29, 27, 25}, 1, {242, 239, 234}, 1},
    {MW_UI_TEXT2, "MVColor.text2", {107, 102, 95}, 1, {168, 163, 156}, 1},
    {MW_UI_TILE, "MVColor.tile", {228, 223, 215}, 1, {58, 55, 52}, 1},
    {MW_UI_GROUP, "MVColor.group", {255, 255, 255}, 1, {42, 40, 38}, 1},
    {MW_UI_SEPARATOR, "MVColor.separator", {0, 0, 0}, 0.09, {255, 255, 255}, 0.08},
    {MW_UI_SELECTION, "MVColor.selection", {0, 0, 0}, 0.07, {255, 255, 255}, 0.08},
    {MW_UI_OK, "MVColor.ok", {46, 139, 74}, 1, {95, 208, 143}, 1},
    {MW_UI_OK_FILL, "MVColor.okFill", {52, 168, 83}, 0.12, {95, 208, 143}, 0.12},
    {MW_UI_AMBER, "MVColor.amber", {178, 106, 0}, 1, {242, 179, 91}, 1},
    {MW_UI_AMBER_FILL, "MVColor.amberFill", {230, 150, 30}, 0.14, {242, 179, 91}, 0.14},
    {MW_UI_BAD, "MVColor.bad", {194, 55, 47}, 1, {255, 123, 114}, 1},
    {MW_UI_BAD_FILL, "MVColor.badFill", {194, 55, 47}, 0.10, {255, 123, 114}, 0.12},
    {MW_UI_CORVEX_TAG, "MVColor.corvexTag", {168, 51, 107}, 1, {255, 179, 211}, 1},
    {MW_UI_CORVEX_TAG_FILL, "MVColor.corvexTagFill", {240, 111, 168}, 0.14, {240, 111, 168}, 0.20},
    {MW_UI_WINDOW, "MVColor.window", {244, 242, 239}, 1, {30, 29, 27}, 1},
    {MW_UI_SETUP_WINDOW, "MVColor.setupWindow", {250, 248, 244}, 1, {33, 28, 24}, 1},
    {MW_UI_SETUP_WELL, "MVColor.setupWell", {241, 237, 230}, 1, {42, 36, 32}, 1},
    {MW_UI_SETUP_TILE, "MVColor.setupTile", {239, 233, 224}, 1, {46, 40, 35}, 1},
    {MW_UI_SETUP_TEXT1, "MVColor.setupText1", {28, 23, 18}, 1, {246, 238, 226}, 1},
    {MW_UI_SETUP_TEXT2, "MVColor.setupText2", {107, 97, 87}, 1, {181, 169, 153}, 1},
    {MW_UI_SETUP_TEXT3, "MVColor.setupText3", {142, 132, 122}, 1, {143, 132, 120}, 1},
    {MW_UI_SETUP_SEPARATOR, "MVColor.setupSeparator", {60, 40, 20}, 0.10, {255, 255, 255}, 0.08},
};

// A Colour holds components from 0 to 1, so they are scaled by 255 before being compared with the
// table; alpha is compared as it is. The text in what tells which colour and look failed.
void expectColour(Colour got, const int rgb[3], double alpha, const std::string &what) {
    EXPECT_NEAR(got.r * 255, rgb[0], 1e-9) << what;
    EXPECT_NEAR(got.g * 255, rgb[1], 1e-9) << what;
    EXPECT_NEAR(got.b * 255, rgb[2], 1e-9) << what;
    EXPECT_NEAR(got.a, alpha, 1e-12) << what;
}

TEST(Palette, EveryNameResolvesPerAppearance) {
    // Ties the table to the enumeration: a colour added to the palette without a row here stops
    // the test at once, before the loop could pass on an incomplete table.
    ASSERT_EQ(std::size(kExpected), size_t(MW_UI_COLOUR_COUNT));
    // Dark only for dark aqua; no match (and a high-contrast light look, which the toolkit
    // knows only as "other") takes the light value.
    const struct {
        Appearance appearance;
        bool dark;
        const char *label;
    } looks[] = {{Appearance::light, false, "light"},
                 {Appearance::dark, true, "dark"},
                 {Appearance::other, false, "no match / high contrast"}};
    // The same colour object is resolved for the three looks, so this also shows that its value is
    // chosen at resolve time and not when it is fetched.
    for (const Named &n : kExpected) {
        auto colour = mw_ui_colour(n.colour);
        EXPECT_EQ(colour->name(), n.name);
        EXPECT_STREQ(mw_ui_colour_name(n.colour), n.name);
        for (const auto &look : looks) {
            std::string what = std::string(n.name) + " " + look.label;
            Colour got = colour->resolve(look.appearance);
            if (look.dark)
                expectColour(got, n.dark, n.darkAlpha, what);
            else
                expectColour(got, n.light, n.lightAlpha, what);
        }
    }
    // The count is the first index past the end. Both it and a negative index give an empty
    // string, not a null pointer, so the name can be used without a check.
    EXPECT_STREQ(mw_ui_colour_name(MW_UI_COLOUR_COUNT), "");
    EXPECT_STREQ(mw_ui_colour_name(-1), "");
}

TEST(Palette, ResolvesInTheCurrentDrawingAppearance) {
    // Fetched outside both scopes, so the two results below can differ only through the drawing
    // appearance current at the moment of resolving.
    auto accent = mw_ui_colour(MW_UI_ACCENT);
    {
        // The braces end the dark scope before the light one begins, so the two are not nested.
        mw::ui::ScopedDrawingAppearance dark(Appearance::dark);
        EXPECT_EQ(accent->resolved(), mw_ui_colour_dark(MW_UI_ACCENT));
    }
    mw::ui::ScopedDrawingAppearance light(Appearance::light);
    EXPECT_EQ(accent->resolved(), mw_ui_colour_light(MW_UI_ACCENT));
}

TEST(Palette, FlattenOverGroup) {
    {
        mw::ui::ScopedDrawingAppearance light(Appearance::light);
        // In the light look the selection is black at 0.07 and the group is opaque white, so each
        // channel is 0 * 0.07 + 1 * (1 - 0.07) = 0.93.
        Colour sel = mw_flatten_over_group(mw_ui_colour(MW_UI_SELECTION));
        EXPECT_NEAR(sel.r, 0.93, 1e-12);
        EXPECT_NEAR(sel.g, 0.93, 1e-12);
        EXPECT_NEAR(sel.b, 0.93, 1e-12);
        EXPECT_EQ(sel.a, 1);
    }
    for (Appearance a : {Appearance::light, Appearance::dark, Appearance::other}) {
        mw::ui::ScopedDrawingAppearance scope(a);
        for (int c = 0; c < MW_UI_COLOUR_COUNT; ++c) {
            Colour in = mw_ui_colour_resolve(c, a);
            Colour out = mw_flatten_over_group(mw_ui_colour(c));
            EXPECT_EQ(out.a, 1) << mw_ui_colour_name(c);
            // A colour that is already opaque must come back exactly equal, with no rounding error
            // from the blend; the others are held here only to an alpha of 1.
            if (in.a == 1) {
                EXPECT_EQ(out, in) << mw_ui_colour_name(c);
            }
        }
    }
    // Bad alphas neither leak through nor make a translucent colour.
    EXPECT_EQ(mw_flatten_over_group_in({0.2, 0.2, 0.2, NAN}, Appearance::light).a, 1);
    // An alpha above 1 counts as 1, so the colour stays as it was. Used as a weight, 7 would give
    // 0.2 * 7 + 1 * (1 - 7) = -4.6 over the white group.
    EXPECT_EQ(mw_flatten_over_group_in({0.2, 0.2, 0.2, 7}, Appearance::light),
              (Colour{0.2, 0.2, 0.2, 1}));
}

// A folder of its own for one test or one case, deleted with its contents at the end of the scope.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "mw-uikit-XXXXXX").string();
        // mkdtemp replaces the X characters in the string itself, so the path is taken from it
        // afterwards. Without a folder no test could go on, hence the abort.
        if (!mkdtemp(t.data())) abort();
        path = t;
    }
    ~TempDir() {
        // The error_code form reports a failed removal without throwing, which a destructor must
        // not do.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    // Creates the folders above the file first, since opening a stream does not; an existing file
    // of that name is overwritten.
    void put(const std::string &rel, const std::string &text) const {
        std::filesystem::create_directories((path / rel).parent_path());
        std::ofstream(path / rel, std::ios::binary) << text;
    }
};

TEST(GraphiteAccent, WrittenOnlyForTheReceiversBundle) {
    const struct {
        // The bare name with nothing in front of it, a longer name that merely starts the same way
        // and an empty identifier are all refused.
        const char *id;
        bool written;
    } cases[] = {
        {"app.marlowave.MarlowaveDisplay", true},
        {"org.example.MarlowaveDisplay", true}, // the suffix is what counts
        {"app.marlowave.MarlowaveDisplayHelper", false},
        {"MarlowaveDisplay", false},
        {"app.other.Viewer", false},
        {"", false},
    };
    for (const auto &c : cases) {
        // A new folder for each case, so a value written for one identifier cannot make a later
        // one look written.
        TempDir dir;
        mw::DefaultsStore store(dir.path.string());
        EXPECT_EQ(mw_force_graphite_accent_for(c.id, &store), c.written ? 1 : 0) << c.id;
        auto accent = store.get(MW_UIKIT_DOMAIN, "AppleAccentColor");
        auto highlight = store.get(MW_UIKIT_DOMAIN, "AppleHighlightColor");
        // For a refused identifier it is not enough that the two values are absent: the domain's
        // file must not have been created either.
        if (!c.written) {
            EXPECT_FALSE(accent) << c.id;
            EXPECT_FALSE(highlight) << c.id;
            EXPECT_FALSE(std::filesystem::exists(store.pathOf(MW_UIKIT_DOMAIN))) << c.id;
            continue;
        }
        // Asserted rather than expected, because the next line dereferences the number.
        ASSERT_TRUE(accent && accent->asNumber()) << c.id;
        EXPECT_EQ(*accent->asNumber(), -1);
        ASSERT_TRUE(highlight && highlight->asString());
        EXPECT_EQ(*highlight->asString(), "0.847059 0.847059 0.862745 Graphite");
        // Written again at every start, over whatever another run left.
        store.set(MW_UIKIT_DOMAIN, "AppleAccentColor", 4);
        // The accent was just set to 4, so getting -1 back shows that an existing value is
        // replaced and does not count as a reason to skip the write.
        EXPECT_EQ(mw_force_graphite_accent_for(c.id, &store), 1);
        EXPECT_EQ(*store.get(MW_UIKIT_DOMAIN, "AppleAccentColor")->asNumber(), -1);
    }
}

TEST(GraphiteAccent, TheRunningBundleIsReadFromItsInfoPlist) {
    TempDir dir;
    const std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        "<key>CFBundleIdentifier</key><string>app.marlowave.MarlowaveDisplay</string>"
        "</dict></plist>";
    // The layout that counts has the program in Contents/MacOS and Info.plist one level up in
    // Contents. The loose folder holds the same property list right beside the program, which must
    // not be taken for a bundle.
    dir.put("M.app/Contents/Info.plist", plist);
    dir.put("M.app/Contents/MacOS/marlowave-display", "");
    dir.put("loose/Info.plist", plist);
    dir.put("loose/marlowave-display", "");
    dir.put("Bad.app/Contents/Info.plist", "not a property list");
    std::string root = dir.path.string();
    EXPECT_EQ(mw_bundle_identifier_of_program(root + "/M.app/Contents/MacOS/marlowave-display"),
              "app.marlowave.MarlowaveDisplay");
    EXPECT_EQ(mw_bundle_identifier_of_program(root + "/loose/marlowave-display"), "");
    // An unreadable property list, a bundle that does not exist and a path with no folders at all
    // end alike, in an empty identifier and not in an error.
    EXPECT_EQ(mw_bundle_identifier_of_program(root + "/Bad.app/Contents/MacOS/x"), "");
    EXPECT_EQ(mw_bundle_identifier_of_program(root + "/None.app/Contents/MacOS/x"), "");
    EXPECT_EQ(mw_bundle_identifier_of_program("x"), "");
    // A test program is never a bundle's executable, so start-up's step writes nothing here.
    EXPECT_EQ(mw_running_bundle_identifier(), "");
    // Set up before the call, so that a preference written by mistake would show up as a Library
    // folder under this temporary home.
    mwtest::TempHome home;
    mw_force_graphite_accent();
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Library"));
}

TEST(CardColours, TheBundledFileGivesThePalettesValues) {
    const std::string file = MW_SOURCE_DIR "/resources/receiver/Resources/card-colours.json";
    // The pairs are not matched by name: mvPaperCard, for one, takes the set-up window's colour
    // and mvPaper the set-up well's. A palette value changed in code must be changed in the JSON
    // file too, or this test fails.
    const struct {
        const char *name;
        int colour;
    } cases[] = {
        {"mvText1", MW_UI_TEXT1},
        {"mvText2", MW_UI_TEXT2},
        {"mvPaperCard", MW_UI_SETUP_WINDOW},
        {"mvPaper", MW_UI_SETUP_WELL},
        {"mvSeparator", MW_UI_SEPARATOR},
        {"mvOK", MW_UI_OK},
        {"mvSelection", MW_UI_SELECTION},
        {"mvGroup", MW_UI_GROUP},
        {"mvAccent", MW_UI_ACCENT},
        {"mvOnAccent", MW_UI_ON_ACCENT},
    };
    for (const auto &c : cases) {
        auto colour = mw_card_named_colour_from(file, c.name);
        EXPECT_EQ(colour->name(), c.name);
        // Only two looks are compared because an entry in the file holds just a light and a dark
        // value.
        for (Appearance a : {Appearance::light, Appearance::dark}) {
            Colour got = colour->resolve(a), want = mw_ui_colour_resolve(c.colour, a);
            EXPECT_NEAR(got.r, want.r, 1e-12) << c.name;
            EXPECT_NEAR(got.g, want.g, 1e-12) << c.name;
            EXPECT_NEAR(got.b, want.b, 1e-12) << c.name;
            EXPECT_NEAR(got.a, want.a, 1e-12) << c.name;
        }
    }
}

TEST(CardColours, AnythingMissingOrBadGivesTheLabelColour) {
    TempDir dir;
    // An entry is four light numbers, a slash and four dark ones, the components from 0 to 255 and
    // the alpha from 0 to 1. The bad ones have a component above 255, a missing alpha, a NaN and a
    // ninth number.
    dir.put("c.json", "{\"mvText1\": \"1 2 3 1 / 4 5 6 1\", \"mvBad\": \"300 0 0 1 / 0 0 0 1\","
                      " \"mvShort\": \"1 2 3 / 4 5 6 1\", \"mvNaN\": \"nan 0 0 1 / 0 0 0 1\","
                      " \"mvTail\": \"1 2 3 1 / 4 5 6 1 7\"}");
    const std::string good = (dir.path / "c.json").string();
    const struct {
        std::string file;
        const char *name;
    } cases[] = {
        {(dir.path / "none.json").string(), "mvText1"}, // no file
        {good, "mvText2"},                              // no such name
        {good, "mvBad"},
        {good, "mvShort"},
        {good, "mvNaN"},
        {good, "mvTail"},
        {good, "mv\"Text1"}, // not a plain name
    };
    for (const auto &c : cases) {
        auto colour = mw_card_named_colour_from(c.file, c.name);
        // The fallback is the label colour, black or white at 0.85. One bad number spoils the
        // whole entry: mvShort and mvTail have one sound half, yet neither look uses it.
        EXPECT_EQ(colour->resolve(Appearance::light), (Colour{0, 0, 0, 0.85})) << c.name;
        EXPECT_EQ(colour->resolve(Appearance::dark), (Colour{1, 1, 1, 0.85})) << c.name;
    }
    // The good entry sits in the same file as the bad ones, so a bad neighbour does not spoil it.
    auto read = mw_card_named_colour_from(good, "mvText1");
    EXPECT_EQ(read->resolve(Appearance::light), (Colour{1 / 255.0, 2 / 255.0, 3 / 255.0, 1}));
    EXPECT_EQ(read->resolve(Appearance::dark), (Colour{4 / 255.0, 5 / 255.0, 6 / 255.0, 1}));
    // From the bundle's resources folder.
    mw::ui::setAppResourcesFolder(dir.path.string());
    // The folder is set but holds no card-colours.json yet, so the fallback comes back.
    EXPECT_EQ(mw_card_named_colour("mvText1")->resolve(Appearance::light), (Colour{0, 0, 0, 0.85}));
    dir.put("card-colours.json", "{\"mvText1\": \"1 2 3 1 / 4 5 6 1\"}");
    // The same name now gives the file's value, so the earlier miss was not remembered.
    EXPECT_EQ(mw_card_named_colour("mvText1")->resolve(Appearance::light),
              (Colour{1 / 255.0, 2 / 255.0, 3 / 255.0, 1}));
    // The folder is global and is about to be deleted with dir, so later tests must not be left
    // pointing at it.
    mw::ui::setAppResourcesFolder(std::nullopt);
}

} // namespace
