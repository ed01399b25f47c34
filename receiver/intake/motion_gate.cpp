/*
 * Checks the layout of motion packets and keeps the state that decides what happens to each frame.
 * Frames pass only once parameters were accepted and a key frame has come; new parameters or a
 * failed decode bring back the wait for a key. The newest sequence number noted then decides
 * between showing and decoding only. Admitting a frame doesn't advance that number, the note calls
 * do.
 */
#include "receiver/intake/motion_gate.h"

#include <cstring>

namespace {

uint32_t be32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

} // namespace

const char *mw_motion_parse_frame(const uint8_t *payload, size_t length, mw_motion_frame *out) {
    if (!payload || !out) return "no payload";
    if (length < 14) return "short motion header";
    if (payload[0] != 1) return "motion version";
    out->flags = payload[1];
    out->sequence = be32(payload + 2);
    out->capture_ns = (uint64_t(be32(payload + 6)) << 32) | be32(payload + 10);
    out->units = payload + 14;
    out->units_length = length - 14;
    // The out record is already filled here, so the caller must test the result before using it.
    if (length == 14) return "empty access unit";
    size_t at = 14;
    while (at < length) {
        if (length - at < 4) return "torn NAL length";
        const size_t n = be32(payload + at);
        // Comparing with the bytes left, rather than adding to at, keeps a huge length from
        // wrapping. In a 24-byte payload the first unit may have 6 bytes at most.
        if (n == 0 || n > length - at - 4) return "NAL length";
        at += 4 + n;
    }
    return nullptr;
}

const char *mw_motion_parse_params(const uint8_t *payload, size_t length, const uint8_t **sets,
                                   size_t *sets_length) {
    if (!payload || length < 3) return "short motion params";
    if (payload[0] != 1) return "motion version";
    if (payload[1] != 2) return "motion params not HEVC";
    if (sets) *sets = payload + 1;
    if (sets_length) *sets_length = length - 1;
    return nullptr;
}

bool mw_seq_newer(uint32_t a, uint32_t b) {
    // The signed difference handles the wrap: 2 against 0xFFFFFFFE gives 4, so 2 is newer. Equal
    // numbers are not newer.
    return int32_t(a - b) > 0;
}

void mw_motion_gate_init(mw_motion_gate *gate) {
    if (!gate) return;
    std::memset(gate, 0, sizeof *gate);
    gate->waiting_key = 1;
}

void mw_motion_gate_set_params(mw_motion_gate *gate, int accepted) {
    if (!gate) return;
    gate->params_accepted = accepted ? 1 : 0;
    // A new decoder session has no earlier pictures to predict from, so it must start at a key
    // frame.
    gate->waiting_key = 1;
}

void mw_motion_gate_note_tile_seq(mw_motion_gate *gate, uint32_t sequence) {
    if (!gate) return;
    if (!gate->newest_known || mw_seq_newer(sequence, gate->newest_seq)) {
        gate->newest_seq = sequence;
        gate->newest_known = 1;
    }
}

int mw_motion_gate_admit(mw_motion_gate *gate, const mw_motion_frame *frame) {
    if (!gate || !frame) return MW_MOTION_DROP;
    ++gate->offered;
    if (!gate->params_accepted || (gate->waiting_key && !(frame->flags & MW_MOTION_KEY))) {
        ++gate->dropped;
        return MW_MOTION_DROP;
    }
    gate->waiting_key = 0;
    if (!gate->newest_known || mw_seq_newer(frame->sequence, gate->newest_seq))
        return MW_MOTION_SHOW;
    // An overtaken frame is still decoded, since later frames may be predicted from it.
    ++gate->decode_only;
    return MW_MOTION_DECODE;
}

void mw_motion_gate_decode_failed(mw_motion_gate *gate) {
    if (!gate) return;
    ++gate->decode_failures;
    gate->waiting_key = 1;
}

int mw_motion_seq_is_newer(const mw_motion_gate *gate, uint32_t sequence) {
    if (!gate) return 0;
    return !gate->newest_known || mw_seq_newer(sequence, gate->newest_seq) ? 1 : 0;
}

void mw_motion_seq_note(mw_motion_gate *gate, uint32_t sequence) {
    if (!gate) return;
    ++gate->handed_over;
    if (!gate->newest_known || mw_seq_newer(sequence, gate->newest_seq)) {
        gate->newest_seq = sequence;
        gate->newest_known = 1;
    }
}
