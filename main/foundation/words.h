// Every text the correction app shows: a key, a per-language table shipped in the app's
// resources ("<language>.lproj/Corvex.json") and the built-in English text as the fallback,
// with "%{name}" placeholders filled from the caller's arguments.
#pragma once

#include "main/foundation/dates.h"
#include "main/foundation/menu_state.h"
#include "main/foundation/words_keys.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvex {

struct Words {
    Words() = delete;

    enum class Key {
#define CORVEX_WORDS_ENUM(key, id, english) key,
        CORVEX_WORDS(CORVEX_WORDS_ENUM)
#undef CORVEX_WORDS_ENUM
    };
    using Table = std::unordered_map<std::string, std::string>;
    using Args = std::map<std::string, std::string, std::less<>>;

    // Every key in declaration order.
    static const std::vector<Key> &allKeys();
    static std::string_view id(Key key);
    // None unless the id is exactly one of the keys' ids.
    static std::optional<Key> keyForId(std::string_view id);
    static std::string_view english(Key key);
    static const std::vector<std::string> &supportedLanguages();

    // The text of the key in the app's language, placeholders filled; loads the table on the
    // first call and keeps it for the life of the process.
    static std::string text(Key key, const Args &args = {});
    // The same from a given table.
    static std::string lookup(Key key, const Table &table, const Args &args = {});
    // Fills placeholders from the last to the first; inserted values are never searched again
    // and names without an argument stay as they are.
    static std::string fill(std::string_view text, const Args &args);

    // The supported language to use for the preferred languages, in the user's order.
    static std::string language(const std::vector<std::string> &preferred);
    // The user's languages from the environment: each of LANGUAGE (a colon list), then the
    // first of LC_ALL, LC_MESSAGES and LANG that is set; codesets and modifiers dropped, and
    // "C" or "POSIX" read as English.
    static std::vector<std::string> preferredLanguages();
    // The table of the language chosen now, from the app's resources; empty on any failure.
    static Table loadTable();
    // The table of `language` under `resourcesFolder`. Empty when there is no such file; a
    // file that is not one JSON object of strings is refused whole with one log line.
    static Table loadTable(const std::string &resourcesFolder, const std::string &language);
    // The table in use (loaded on first use).
    static const Table &table();

    // --- the menu panel's lines ---
    // The empty argument dictionary.
    static const Args &noArgs();
    // The status line.
    static std::string menuStatus(MenuState::Status status);
    // The note under the calibration title (or the rough-correction note); may be empty.
    static std::string menuCalibrationNote(const MenuState &state);
    // The note under the screen-rest title.
    static std::string menuCareNote(const MenuState &state);
    // The title of the menu item that opens the preferences, for this system and for a given
    // answer to "macOS 13 or later".
    static std::string menuSettingsTitle();
    static std::string menuSettingsTitle(bool macOS13OrLater);
    // Shared formatters of the "d MMM" and "d MMMM" templates in the user's locale, made once.
    static const DateFormatter &shortDateFormatter();
    static const DateFormatter &longDateFormatter();
};

} // namespace corvex
