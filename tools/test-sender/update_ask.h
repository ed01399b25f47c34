// The Mac's ask that the receiver update itself: the signed nudge with the update flag, sent over
// UDP to the nudge port and key the receiver's keyed profile (after pairing) names, and its
// signed answer read back.
#pragma once

#include <cstdint>
#include <string>

namespace update_ask {

struct Target {
    int port = 0;
    std::string key_hex; // 32 hexadecimal characters
};

// The nudge port and key of a display profile's JSON; false when it names none.
bool from_profile(const std::string &json, Target *out);

// Sends the ask to host (a numeric address) up to three times, waiting up to 2 s for each
// answer. The answer's code (8 checking, 9 waits for the screen, 10 no updater), or -1 when no
// signed answer came.
int ask(const std::string &host, const Target &t, uint64_t wall_ms);

// The answer's meaning in words.
const char *answer_text(int code);

} // namespace update_ask
