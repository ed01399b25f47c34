// Motion frames (0x27) and motion parameters (0x28), and the gate that decides for each
// motion frame whether it is dropped, decoded only, or decoded and shown: a motion picture
// never shows something older than the tiles already shown, and decoding starts at a key
// frame.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t MW_MOTION_KEY = 0x80;

struct mw_motion_frame {
    uint8_t flags;
    uint32_t sequence;
    uint64_t capture_ns;
    const uint8_t *units; // the length-prefixed NAL units
    size_t units_length;
};

struct mw_motion_gate {
    int32_t params_accepted;
    int32_t waiting_key;
    int32_t newest_known;
    uint32_t newest_seq;
    uint32_t offered;
    uint32_t handed_over;
    uint32_t dropped;
    uint32_t decode_only;
    uint32_t decode_failures;
};

enum mw_motion_verdict : int { MW_MOTION_DROP = 0, MW_MOTION_DECODE = 1, MW_MOTION_SHOW = 2 };

// nullptr for a well-formed packet, else the reason.
const char *mw_motion_parse_frame(const uint8_t *payload, size_t length, mw_motion_frame *out);
// On success the sets are the payload from its codec byte on (length - 1 bytes).
const char *mw_motion_parse_params(const uint8_t *payload, size_t length, const uint8_t **sets,
                                   size_t *sets_length);

// True when a is newer than b, across the 32-bit wrap.
bool mw_seq_newer(uint32_t a, uint32_t b);

void mw_motion_gate_init(mw_motion_gate *gate);
void mw_motion_gate_set_params(mw_motion_gate *gate, int accepted);
void mw_motion_gate_note_tile_seq(mw_motion_gate *gate, uint32_t sequence);
int mw_motion_gate_admit(mw_motion_gate *gate, const mw_motion_frame *frame);
void mw_motion_gate_decode_failed(mw_motion_gate *gate);
int mw_motion_seq_is_newer(const mw_motion_gate *gate, uint32_t sequence);
void mw_motion_seq_note(mw_motion_gate *gate, uint32_t sequence);
