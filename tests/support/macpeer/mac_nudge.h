// The Mac's side of the signed nudges, written apart from the receiver's: tokens ("MWN1", flags,
// wall-clock ms, id, HMAC-SHA256 under the 16-byte key) and the answers "MWA1" and "MWA2".
#pragma once

#include "tests/support/macpeer/mac_wire.h"

#include <cstdint>

namespace macpeer {

Bytes nudge_token(const Bytes &key, uint64_t wall_ms, const Bytes &id, uint32_t flags);

struct NudgeAnswer {
    bool valid = false; // right size and magic, signed with the key, for this id
    bool word = false;  // "MWA2"
    int code = 0;
    uint16_t value = 0;
    uint8_t asked = 0;
    uint16_t minutes = 0;
};
NudgeAnswer read_nudge_answer(const Bytes &answer, const Bytes &key, const Bytes &id);

// A fresh 16-byte id.
Bytes nudge_id(uint32_t n);

} // namespace macpeer
