// The prompt relay: telling the Mac that a system prompt is open on the iMac, and letting the
// Mac answer it with its own input while nobody is at the iMac. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct mw_receiver;

struct mw_prompt_relay {
    bool on;       // for this session
    int32_t seq;   // the current prompt's number; survives resets
    bool open;     // a prompt is open
    bool relay;    // it is relayed to the Mac
    int32_t why;   // not relayed because: 0 none, 1 a person at this iMac, 2 no Accessibility
    bool answered; // the Mac answered "relay"
};

struct mw_prompt_outcome {
    bool send;
    int32_t seq;
    int open, relay, why;
    bool release; // the Mac's posted input must be released
};

void mw_prompt_relay_reset(mw_prompt_relay *p, bool on);
bool mw_prompt_relay_active(const mw_prompt_relay *p);
bool mw_prompt_relay_open(const mw_prompt_relay *p);
// One pass: prompt up, trusted for Accessibility, a person used the iMac since the last step.
void mw_prompt_relay_step(mw_prompt_outcome *out, mw_prompt_relay *p, bool prompt_up,
                          bool accessibility, bool local_input);
// The Mac's answer, parsed strictly. 0 or -1.
int mw_prompt_relay_parse(const uint8_t *payload, size_t len, int32_t *seq, int *relay);
void mw_prompt_relay_take_answer(mw_prompt_outcome *out, mw_prompt_relay *p, int32_t seq,
                                 int relay);
// The status text; its length, or 0 for a combination that is never sent.
size_t mw_prompt_relay_status_json(char *buf, size_t size, int32_t seq, int open, int relay,
                                   int why);
// Releases held input when asked, tells input whether the relay is active, and sends the status.
void mw_prompt_relay_send(mw_receiver *r, const mw_prompt_outcome *out);
// The dispatcher's handler for the Mac's answer (0x56).
void mw_prompt_relay_packet(mw_receiver *r, const uint8_t *payload, size_t len);
