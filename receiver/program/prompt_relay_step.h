// The loop's prompt-relay step: while the picture has stepped aside in a live session, a system
// prompt on this machine is told to the Mac, which may then answer it with its own input unless
// somebody here is at the keyboard. Main thread only.
#pragma once

#include <cstdint>

struct mw_receiver;

// The Accessibility answer the step keeps between its reads.
struct mw_prompt_relay_pass {
    bool accessibility = false;
    uint64_t read_ms = 0;
    bool read = false;
};

// One pass at now (ms on the receiver's clock); sends what the relay answers.
void mw_prompt_relay_loop_step(mw_receiver *r, mw_prompt_relay_pass *pass, uint64_t now_ms);
