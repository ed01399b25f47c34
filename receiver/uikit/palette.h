// The receiver's named colours: each has a light and a dark value and is resolved in the
// appearance it is drawn in. Also the one compositing step the pills and group separators use,
// the start-up step that gives the receiver's own controls a graphite accent, and the card
// colours read from the bundle's "card-colours.json".
#pragma once

#include "platform/ui/colour.h"

namespace mw {
class DefaultsStore;
}

#include <string>
#include <string_view>

enum MwUiColour {
    // The kit's palette.
    MW_UI_ACCENT,
    MW_UI_TRACK,
    MW_UI_ON_ACCENT,
    MW_UI_TEXT1,
    MW_UI_TEXT2,
    MW_UI_TILE,
    MW_UI_GROUP,
    MW_UI_SEPARATOR,
    MW_UI_SELECTION,
    MW_UI_OK,
    MW_UI_OK_FILL,
    MW_UI_AMBER,
    MW_UI_AMBER_FILL,
    MW_UI_BAD,
    MW_UI_BAD_FILL,
    MW_UI_CORVEX_TAG,
    MW_UI_CORVEX_TAG_FILL,
    MW_UI_WINDOW,
    // The setup palette.
    MW_UI_SETUP_WINDOW,
    MW_UI_SETUP_WELL,
    MW_UI_SETUP_TILE,
    MW_UI_SETUP_TEXT1,
    MW_UI_SETUP_TEXT2,
    MW_UI_SETUP_TEXT3,
    MW_UI_SETUP_SEPARATOR,
    MW_UI_COLOUR_COUNT
};

// "MVColor." followed by the key ("MVColor.accent"); "" outside the table.
const char *mw_ui_colour_name(int colour);
// The colour's two values; a value outside the table gives the accent.
mw::ui::Colour mw_ui_colour_light(int colour);
mw::ui::Colour mw_ui_colour_dark(int colour);
// The value for an appearance: dark exactly when it best matches dark aqua.
mw::ui::Colour mw_ui_colour_resolve(int colour, mw::ui::Appearance appearance);
// A dynamic colour with the name and the provider above, made afresh at every call.
mw::ui::DynamicColourRef mw_ui_colour(int colour);

// The opaque colour `colour` gives laid over the group background, both resolved in the
// current drawing appearance: colour × a + group × (1 − a), alpha 1.
mw::ui::Colour mw_flatten_over_group(const mw::ui::DynamicColourRef &colour);
mw::ui::Colour mw_flatten_over_group_in(mw::ui::Colour colour, mw::ui::Appearance appearance);

// --- graphite accent ---

inline constexpr const char *MW_UIKIT_DOMAIN = "app.marlowave.MarlowaveDisplay";
inline constexpr const char *MW_UIKIT_BUNDLE_SUFFIX = ".MarlowaveDisplay";
inline constexpr const char *MW_UIKIT_HIGHLIGHT = "0.847059 0.847059 0.862745 Graphite";

// The CFBundleIdentifier of the bundle whose program is running ("<bundle>/Contents/MacOS/
// <program>" with "<bundle>/Contents/Info.plist"); "" when the program is not a bundle's
// executable or the file does not name one.
std::string mw_running_bundle_identifier();
// The same for a program at `program_path`.
std::string mw_bundle_identifier_of_program(const std::string &program_path);
// Writes AppleAccentColor = -1 and AppleHighlightColor = graphite into the receiver's own
// domain when `bundle_id` ends in ".MarlowaveDisplay"; 1 when written, 0 when not the bundle,
// a negative errno when the write failed.
// `store` null: the standard store.
int mw_force_graphite_accent_for(std::string_view bundle_id, mw::DefaultsStore *store);
// The start-up step: the above for the running bundle.
void mw_force_graphite_accent();

// --- card colours ---

// Of the bundle's "card-colours.json": the colour named `name` ("mvText1" …), or the label
// colour when the file, the name or a readable value is missing. The file is read at every
// call; cards ask once per draw.
mw::ui::DynamicColourRef mw_card_named_colour(std::string_view name);
// The same from a given file (tests, tools).
mw::ui::DynamicColourRef mw_card_named_colour_from(const std::string &file, std::string_view name);
// Black or white at 85 %, as labels draw.
mw::ui::Colour mw_ui_label_colour(mw::ui::Appearance appearance);
