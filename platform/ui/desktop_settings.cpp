/*
 * Reads single keys of the desktop's interface schema and parses on/off words. Both typed readers
 * pass a callback to withKey, which opens the settings only after it has found the schema and the
 * key. Each callback checks the variant's type before taking the value, so a mismatch gives none.
 */
#include "platform/ui/desktop_settings.h"

#include <gio/gio.h>

#include <strings.h>

namespace mw::ui::detail {
namespace {

const char *const kSchema = "org.gnome.desktop.interface";

// Runs `read` on the interface settings when the schema has the key.
template <typename T, typename F> std::optional<T> withKey(const char *key, F read) {
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!source) return std::nullopt;
    GSettingsSchema *schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
    if (!schema) return std::nullopt;
    std::optional<T> out;
    // GLib ends the process when a key that the schema lacks is read, so the key is looked up
    // first.
    if (g_settings_schema_has_key(schema, key)) {
        GSettings *settings = g_settings_new_full(schema, nullptr, nullptr);
        out = read(settings);
        g_object_unref(settings);
    }
    // The lookup returned a reference of our own; the default source is only borrowed and is not
    // released.
    g_settings_schema_unref(schema);
    return out;
}

} // namespace

std::optional<std::string> gnomeInterfaceString(const char *key) {
    return withKey<std::string>(key, [key](GSettings *s) -> std::optional<std::string> {
        GVariant *v = g_settings_get_value(s, key);
        std::optional<std::string> out;
        // Enumeration keys read as their nick, a string too.
        if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) out = g_variant_get_string(v, nullptr);
        // The value has been copied into `out` by now, as the string belongs to the variant.
        g_variant_unref(v);
        return out;
    });
}

std::optional<bool> gnomeInterfaceBool(const char *key) {
    return withKey<bool>(key, [key](GSettings *s) -> std::optional<bool> {
        GVariant *v = g_settings_get_value(s, key);
        std::optional<bool> out;
        if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(v);
        g_variant_unref(v);
        return out;
    });
}

std::optional<bool> parseSwitch(const char *text) {
    if (!text) return std::nullopt;
    for (const char *on : {"1", "yes", "true", "on"})
        if (strcasecmp(text, on) == 0) return true;
    for (const char *off : {"0", "no", "false", "off"})
        if (strcasecmp(text, off) == 0) return false;
    // Other words, such as "2" or "enabled", give none, so a caller can tell them from a plain
    // off.
    return std::nullopt;
}

} // namespace mw::ui::detail
