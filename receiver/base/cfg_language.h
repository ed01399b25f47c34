// The receiver's language setting: the knob "language" of the registry and the language file
// ("settings.json" in the support folder unless the registry moves it), with its writer.
#pragma once

#include "receiver/base/cfg_registry.h"

#include <cstddef>

// 1 for "auto", "de", "en", "fr", "it" and "zh" exactly, else 0.
int mw_cfg_language_valid(const char *text);

// The language a language file's text names: the first "language" key with its quotes, the
// next colon, the next double quote, then at most 7 bytes up to the closing quote or the end.
// 1 with a valid language in out, else 0 (out untouched).
int mw_cfg_language_from_text(const char *text, char *out, size_t size);

// The language file's path: home, "/" and the switch file of the knob "language" when the
// registry has one, else the support folder's "settings.json". buf is left empty without HOME
// or when the path does not fit.
void mw_cfg_language_path(char *buf, size_t size);
void mw_cfg_language_path_in(const mw_cfg_registry *registry, char *buf, size_t size);

// The setting ("auto" unless the registry's default or the file says otherwise), cut to size.
void mw_cfg_read_language(char *buf, size_t size);
void mw_cfg_read_language_in(const mw_cfg_registry *registry, char *buf, size_t size);

// Stores a valid language in the language file, replacing it atomically; reports nothing.
void mw_cfg_write_language(const char *language);
void mw_cfg_write_language_in(const mw_cfg_registry *registry, const char *language);
