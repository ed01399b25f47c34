// Word switches: a setting chosen by the first word of an environment value or of a switch
// file's text, matched against a short list of accepted words.
#pragma once

// Index of the word in words[0..count) that the first word of env_value (or, when that names
// none, of file_text) equals without regard to ASCII case; -1 when neither matches. The first
// word follows any leading spaces, tabs, carriage returns and line feeds and runs to the next
// of those or the end. source (may be null) gets 1 for the environment, 2 for the file, 0 for
// neither; not_understood (may be null) gets the first source whose word matched nothing.
int mw_word_switch_match(const char *env_value, const char *file_text, const char *const *words,
                         int count, int *source, int *not_understood);

// "on"/"off": 0 only when the deciding word is "off", else 1.
int mw_switch_parse_on_off(const char *env_value, const char *file_text, int *source);

// "off"/"on"/"verify": 1 for "on", 2 for "verify", else 0.
int mw_switch_parse_off_on_verify(const char *env_value, const char *file_text, int *source);

// Reads a word switch: the environment variable, else the switch file of that name in the
// receiver's Application Support folder (at most 63 bytes; no file counts as empty), matched
// as mw_word_switch_match does.
int mw_word_switch_read(const char *env_name, const char *file_name, const char *const *words,
                        int count, int *source, int *not_understood);
