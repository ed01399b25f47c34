/*
 * Turns colour indices into plain or appearance-dependent colours from one table of light and dark
 * values; the dynamic colours and the flattening over the group background both go through the
 * same resolve step. A second part derives a bundle identifier from the running program's path and
 * writes accent preferences when its suffix fits. A third looks a named colour up in a JSON file
 * and falls back to the label colours. Bad indices, names or file contents lead to a fallback
 * colour or an empty string, not to an error.
 */
#include "receiver/uikit/palette.h"

#include "platform/defaults/defaults_store.h"
#include "platform/defaults/plist_codec.h"
#include "platform/ui/resources.h"
#include "receiver/base/json_scan.h"
#include "receiver/base/text_read.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unistd.h>

using mw::ui::Appearance;
using mw::ui::Colour;

namespace {

// Channels run from 0 to 255, while the alphas are fractions from 0 to 1.
struct Entry {
    const char *name;
    uint8_t light[3];
    double lightAlpha;
    uint8_t dark[3];
    double darkAlpha;
};

// Indexed by MwUiColour.
constexpr Entry kPalette[MW_UI_COLOUR_COUNT] = {
    {"MVColor.accent", {43, 38, 34}, 1, {230, 224, 214}, 1},
    {"MVColor.track", {218, 214, 208}, 1, {72, 69, 63}, 1},
    {"MVColor.onAccent", {255, 255, 255}, 1, {29, 27, 25}, 1},
    {"MVColor.text1", {29, 27, 25}, 1, {242, 239, 234}, 1},
    {"MVColor.text2", {107, 102, 95}, 1, {168, 163, 156}, 1},
    {"MVColor.tile", {228, 223, 215}, 1, {58, 55, 52}, 1},
    {"MVColor.group", {255, 255, 255}, 1, {42, 40, 38}, 1},
    {"MVColor.separator", {0, 0, 0}, 0.09, {255, 255, 255}, 0.08},
    {"MVColor.selection", {0, 0, 0}, 0.07, {255, 255, 255}, 0.08},
    {"MVColor.ok", {46, 139, 74}, 1, {95, 208, 143}, 1},
    {"MVColor.okFill", {52, 168, 83}, 0.12, {95, 208, 143}, 0.12},
    {"MVColor.amber", {178, 106, 0}, 1, {242, 179, 91}, 1},
    {"MVColor.amberFill", {230, 150, 30}, 0.14, {242, 179, 91}, 0.14},
    {"MVColor.bad", {194, 55, 47}, 1, {255, 123, 114}, 1},
    {"MVColor.badFill", {194, 55, 47}, 0.10, {255, 123, 114}, 0.12},
    {"MVColor.corvexTag", {168, 51, 107}, 1, {255, 179, 211}, 1},
    {"MVColor.corvexTagFill", {240, 111, 168}, 0.14, {240, 111, 168}, 0.20},
    {"MVColor.window", {244, 242, 239}, 1, {30, 29, 27}, 1},
    {"MVColor.setupWindow", {250, 248, 244}, 1, {33, 28, 24}, 1},
    {"MVColor.setupWell", {241, 237, 230}, 1, {42, 36, 32}, 1},
    {"MVColor.setupTile", {239, 233, 224}, 1, {46, 40, 35}, 1},
    {"MVColor.setupText1", {28, 23, 18}, 1, {246, 238, 226}, 1},
    {"MVColor.setupText2", {107, 97, 87}, 1, {181, 169, 153}, 1},
    {"MVColor.setupText3", {142, 132, 122}, 1, {143, 132, 120}, 1},
    {"MVColor.setupSeparator", {60, 40, 20}, 0.10, {255, 255, 255}, 0.08},
};

// Every index is accepted: -1 and MW_UI_COLOUR_COUNT both give the accent's row, so callers need
// no range check.
const Entry &entry(int colour) {
    return kPalette[colour >= 0 && colour < MW_UI_COLOUR_COUNT ? colour : MW_UI_ACCENT];
}

// Scales the channels to 0…1 and passes alpha through: {178, 106, 0} becomes about 0.698, 0.416,
// 0.
Colour rgb(const uint8_t v[3], double alpha) {
    return {v[0] / 255.0, v[1] / 255.0, v[2] / 255.0, alpha};
}

bool isDark(Appearance a) {
    return mw::ui::bestMatchAquaOrDark(a) == mw::ui::AppearanceMatch::darkAqua;
}

} // namespace

const char *mw_ui_colour_name(int colour) {
    return colour >= 0 && colour < MW_UI_COLOUR_COUNT ? kPalette[colour].name : "";
}

Colour mw_ui_colour_light(int colour) {
    const Entry &e = entry(colour);
    return rgb(e.light, e.lightAlpha);
}

Colour mw_ui_colour_dark(int colour) {
    const Entry &e = entry(colour);
    return rgb(e.dark, e.darkAlpha);
}

Colour mw_ui_colour_resolve(int colour, Appearance appearance) {
    return isDark(appearance) ? mw_ui_colour_dark(colour) : mw_ui_colour_light(colour);
}

mw::ui::DynamicColourRef mw_ui_colour(int colour) {
    // Brought into range before the capture, so the name and the values resolved later come from
    // the same row.
    int c = colour >= 0 && colour < MW_UI_COLOUR_COUNT ? colour : MW_UI_ACCENT;
    return mw::ui::makeDynamicColour(kPalette[c].name,
                                     [c](Appearance a) { return mw_ui_colour_resolve(c, a); });
}

// Works as a weighted mean per channel. The light separator, black at 0.09 over a white group,
// comes out as 0 × 0.09 + 1 × 0.91 = 0.91 grey.
Colour mw_flatten_over_group_in(Colour colour, Appearance appearance) {
    Colour g = mw_ui_colour_resolve(MW_UI_GROUP, appearance);
    // A non-finite alpha counts as opaque; the clamp keeps both weights between 0 and 1.
    double a = std::clamp(std::isfinite(colour.a) ? colour.a : 1.0, 0.0, 1.0);
    return {colour.r * a + g.r * (1 - a), colour.g * a + g.g * (1 - a),
            colour.b * a + g.b * (1 - a), 1};
}

Colour mw_flatten_over_group(const mw::ui::DynamicColourRef &colour) {
    // Read once, so that the colour and the group beneath it are resolved for the same appearance.
    Appearance a = mw::ui::drawingAppearance();
    // No colour counts as fully transparent: the bare group background shows.
    if (!colour) return mw_ui_colour_resolve(MW_UI_GROUP, a);
    return mw_flatten_over_group_in(colour->resolve(a), a);
}

// --- graphite accent ---

namespace {

constexpr size_t kInfoPlistCap = 256 * 1024; // an Info.plist is a few KiB

// The size test comes first because the subtraction is unsigned and would wrap for a tail longer
// than the string.
bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

} // namespace

std::string mw_bundle_identifier_of_program(const std::string &program_path) {
    // "<bundle>/Contents/MacOS/<program>": anything else is not a bundle's executable.
    size_t slash = program_path.rfind('/');
    if (slash == std::string::npos) return "";
    std::string folder = program_path.substr(0, slash);
    if (!endsWith(folder, "/Contents/MacOS")) return "";
    // Drops the six characters of "/MacOS": "/Apps/X.app/Contents/MacOS" becomes
    // "/Apps/X.app/Contents".
    std::string contents = folder.substr(0, folder.size() - 6);
    std::string bytes;
    if (mw_read_small_file((contents + "/Info.plist").c_str(), 1, kInfoPlistCap, &bytes) != 0)
        return "";
    auto dict = mw::plistDecodeDictionaryAnyForm(bytes);
    if (!dict) return "";
    auto it = dict->find("CFBundleIdentifier");
    // An identifier that is not a string is treated like a missing one.
    if (it == dict->end() || !it->second.asString()) return "";
    return *it->second.asString();
}

std::string mw_running_bundle_identifier() {
    char path[4096];
    // readlink writes no terminator, so the string is built from the returned length. A failure
    // (-1) and an empty result both end in "".
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    return mw_bundle_identifier_of_program(std::string(path, static_cast<size_t>(n)));
}

int mw_force_graphite_accent_for(std::string_view bundle_id, mw::DefaultsStore *store) {
    // The suffix begins with a dot, so it has to match a whole last component:
    // "a.MarlowaveDisplay" fits, "aMarlowaveDisplay" does not. The empty identifier of a program
    // outside a bundle fails here too, before the store is touched.
    if (!endsWith(bundle_id, MW_UIKIT_BUNDLE_SUFFIX)) return 0;
    mw::DefaultsStore &s = store ? *store : mw::DefaultsStore::standard();
    // Both keys are set in one update, so the accent and the highlight are handed to the store
    // together.
    int rc = s.update(MW_UIKIT_DOMAIN, [](mw::DefaultsDictionary &d) {
        d["AppleAccentColor"] = mw::DefaultsValue(-1);
        d["AppleHighlightColor"] = mw::DefaultsValue(MW_UIKIT_HIGHLIGHT);
        return true;
    });
    // Any non-negative result becomes 1, which keeps 0 free to mean that the bundle did not match.
    return rc < 0 ? rc : 1;
}

void mw_force_graphite_accent() {
    // A test program is never a bundle's executable, so tests never reach the write.
    mw_force_graphite_accent_for(mw_running_bundle_identifier(), nullptr);
}

// --- card colours ---

namespace {

constexpr size_t kCardColoursCap = 64 * 1024;

// The name tells the appearance, not the shade: black text for light surroundings.
Colour labelLight() {
    return {0, 0, 0, 0.85};
}
Colour labelDark() {
    return {1, 1, 1, 0.85};
}

// Four numbers: red, green, blue 0…255 and alpha 0…1, separated by spaces.
bool readQuad(std::string_view text, Colour *out) {
    // Values are gathered here and reach `out` only when all four are valid. "255 0 51 0.5" gives
    // 1, 0, 0.2 and alpha 0.5.
    double v[4];
    const char *p = text.data(), *end = text.data() + text.size();
    for (double &x : v) {
        while (p < end && *p == ' ')
            ++p;
        // from_chars does not skip leading blanks, hence the loop before it; it also ignores the
        // locale, so the decimal sign is always a point.
        auto [next, ec] = std::from_chars(p, end, x);
        // from_chars accepts "inf" and "nan", which the range tests below are not left to deal
        // with.
        if (ec != std::errc() || !std::isfinite(x)) return false;
        p = next;
    }
    while (p < end && *p == ' ')
        ++p;
    // Anything left over, such as a fifth number, rejects the whole text.
    if (p != end) return false;
    for (int i = 0; i < 3; ++i)
        if (v[i] < 0 || v[i] > 255) return false;
    if (v[3] < 0 || v[3] > 1) return false;
    *out = {v[0] / 255, v[1] / 255, v[2] / 255, v[3]};
    return true;
}

// "r g b a / r g b a": the light value, then the dark one.
bool readPair(std::string_view text, Colour *light, Colour *dark) {
    size_t bar = text.find('/');
    if (bar == std::string_view::npos) return false;
    // A second slash stays in the dark half and makes it fail. `light` may already be written when
    // the dark half fails, so callers must use the results only on true.
    return readQuad(text.substr(0, bar), light) && readQuad(text.substr(bar + 1), dark);
}

// Letters and digits only, which keeps quotes and backslashes out of the quoted key built from the
// name.
bool plainName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

} // namespace

Colour mw_ui_label_colour(Appearance appearance) {
    return isDark(appearance) ? labelDark() : labelLight();
}

mw::ui::DynamicColourRef mw_card_named_colour_from(const std::string &file, std::string_view name) {
    std::string nameCopy(name);
    Colour light = labelLight(), dark = labelDark();
    std::string bytes;
    if (plainName(name) && mw_read_small_file(file.c_str(), 2, kCardColoursCap, &bytes) == 0) {
        char value[128];
        std::string key = "\"" + nameCopy + "\"";
        mw_json_get_string(bytes.data(), bytes.size(), key.c_str(), value, sizeof value);
        Colour l, d;
        // Both halves must parse before either fallback is replaced, so a light value from the
        // file is never paired with the default dark one.
        if (value[0] && readPair(value, &l, &d)) {
            light = l;
            dark = d;
        }
    }
    // The two colours are captured by value, so drawing in another appearance later needs no
    // second read of the file.
    return mw::ui::makeDynamicColour(
        nameCopy, [light, dark](Appearance a) { return isDark(a) ? dark : light; });
}

mw::ui::DynamicColourRef mw_card_named_colour(std::string_view name) {
    std::string folder = mw::ui::appResourcesFolder();
    // Without a resources folder the path stays empty, so the lookup does not turn to
    // "/card-colours.json" at the file system's root.
    return mw_card_named_colour_from(folder.empty() ? "" : folder + "/card-colours.json", name);
}
