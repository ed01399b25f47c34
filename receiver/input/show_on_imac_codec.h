// Show on iMac as bytes: the Mac's request (packet 0x4D, one JSON object with "v", "seq" and
// "show", read by a strict bounded reader), the answer (packet 0x4E), the settings panes and
// their spoken paths by macOS version, and the two timing rules of serving a request.
#pragma once

#include <cstddef>
#include <cstdint>

enum { MW_SHOW_NONE = 0, MW_SHOW_FILE_SHARING = 1, MW_SHOW_CAMERA = 2 };

// The largest answer packet (length, type and JSON), which every show text and reason fits.
#define MW_SHOW_ON_IMAC_ANSWER_MAX 389

struct mw_show_on_imac_req {
    int64_t v;     // clamped to -1 .. 1000000
    int64_t seq;   // 0 when absent
    char show[32]; // cut to 31 bytes
    int code;      // MW_SHOW_*
};

// 0 when the bytes are exactly one JSON object with a "v" (white space around it allowed),
// else -1. Every read is bounded by len.
int mw_show_on_imac_request(const uint8_t *bytes, size_t len, mw_show_on_imac_req *out);
// "version" when v is not 1, "unknown" when the show text is neither known one, else null.
const char *mw_show_on_imac_parse_error(const mw_show_on_imac_req *req);

struct mw_show_on_imac_answer {
    int64_t seq;
    const char *show; // null counts as empty
    bool opened;
    const char *reason; // null counts as empty
};
// The framed answer (4-byte big-endian length of the JSON + 1, type 0x4E, the JSON): its total
// length, or -1 when it does not fit (size must be above 6).
int mw_show_on_imac_frame_reply(const mw_show_on_imac_answer *answer, uint8_t *buf, size_t size);

// The pane's link and its spoken path for a show code and macOS major version; null for code 0.
const char *mw_settings_pane_url(int code, int major);
const char *mw_settings_pane_path(int code, int major);
// The macOS major version of a product version text ("14.5" → 14); 0 for anything malformed.
int mw_settings_major_version(const char *text);

// Whether a pending request's pane may open: more than 5999 ms since the request, no step
// aside (phase 0), or the picture aside (phase 2) for 520 ms or more.
bool mw_show_on_imac_may_open(int aside_phase, uint64_t in_phase_ms, uint64_t since_request_ms);
// Whether the watched settings count as closed: not running and more than 4999 ms open.
bool mw_show_on_imac_settings_closed(uint64_t since_open_ms, bool settings_running);
