// The test sender's memory between runs: its own private key and the key of the receiver it
// paired with, in a 0600 file inside a 0700 folder of the user's own under HOME.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sender_state {

struct State {
    std::string path; // the file
    std::vector<uint8_t> priv, receiver;
};

// "<home>/.local/state/marlowave-test-sender", made 0700 where missing. False with the reason
// when there is no HOME, or the folder (or the file) is not this user's alone: someone else
// could then read the key or pin another receiver.
bool load(const char *home, State *out, std::string *error);

// Writes a new file beside the old one (never through a link or over someone's file) and renames
// it into place.
bool save(const State &s, std::string *error);

} // namespace sender_state
