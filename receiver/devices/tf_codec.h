// Trackpad follows as bytes: the Mac's request (packet 0x4B, one JSON object read by a strict,
// bounded reader) and the answer (packet 0x4C), which is sent only when it fits its buffer.
#pragma once

#include "receiver/devices/bt_moves.h"

#include <cstddef>
#include <cstdint>

struct mw_tf_request {
    int64_t v; // clamped to 0 .. 1000000
    int64_t seq;
    char op[32];
    char address[32];
    char method[8]; // "A" when absent
    int code;       // mw_tf_op, 0 for an unknown op
};

// 0 when the bytes are one JSON object (white space around it allowed), else -1.
int mw_tf_request_read(const uint8_t *bytes, size_t len, mw_tf_request *out);

struct mw_tf_answer {
    int64_t seq;
    const char *op;
    bool ok;
    const char *reason;
    bool has_ms;
    int64_t ms;
    const mw_bt_device *devices;
    int count;
};

// The length field, the type and at most 8191 bytes of JSON with room for a terminating zero.
#define MW_TF_ANSWER_JSON_MAX 8191
#define MW_TF_ANSWER_MAX (5 + MW_TF_ANSWER_JSON_MAX + 1)

// The JSON's full length (what it would take, even when it is cut to the buffer).
size_t mw_tf_answer_json(const mw_tf_answer *answer, char *buf, size_t size);
// The framed answer (4-byte big-endian length of type and JSON, type 0x4C, the JSON) in buf of
// MW_TF_ANSWER_MAX bytes: its total length, or -1 when the JSON does not fit.
int mw_tf_answer_frame(const mw_tf_answer *answer, uint8_t *buf);
