// The on/off reading of the tile feature switches (the residual-tile switch): only a lone
// "0", with optional white space around it, means off.
#pragma once

// Uses `text` when present and not empty, else `fallback` (the support file's text); with
// neither, off. An empty support file therefore means on.
bool mw_switch_text_on(const char *text, const char *fallback);
