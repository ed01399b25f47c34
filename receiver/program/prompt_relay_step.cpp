#include "receiver/program/prompt_relay_step.h"

#include "receiver/program/input_capture.h"
#include "receiver/session/permission_watch.h"
#include "receiver/session/receiver.h"
#include "receiver/session/workers.h"

namespace {

// Asking the system whether input may be posted is not free: read it only while a prompt is up,
// at once when one comes up and then again every 250 ms, answered by the Mac or not.
bool accessibility(mw_receiver *r, mw_prompt_relay_pass *pass, uint64_t now_ms) {
    if (!r->prompt_relay.open) pass->read = false;
    bool fresh = !pass->read || now_ms < pass->read_ms || now_ms - pass->read_ms >= 250;
    if (fresh) {
        pass->accessibility = MW_OP(r->ops.input, accessibility_ok, false);
        pass->read_ms = now_ms;
        pass->read = true;
    }
    return pass->accessibility;
}

} // namespace

void mw_prompt_relay_loop_step(mw_receiver *r, mw_prompt_relay_pass *pass, uint64_t now_ms) {
    if (!r || !r->prompt_relay.on) return;
    bool live = mw_session_live(r->sock >= 0, r->session_live);
    bool aside = (r->permission_bits & MW_ASIDE_PICTURE) != 0;
    mw_prompt_outcome out;
    if (live && aside) {
        bool prompt_up = r->prompt_watcher_on && mw_prompt_watch_default()->layer1.load() > 0;
        bool here = mw_local_input_take(r);
        mw_prompt_relay_step(&out, &r->prompt_relay, prompt_up,
                             prompt_up && accessibility(r, pass, now_ms), here);
    } else if (r->prompt_relay.open) {
        // The picture came back or the session went: the Mac no longer answers the prompt, taken
        // up or not.
        mw_prompt_relay_step(&out, &r->prompt_relay, false, true, mw_local_input_take(r));
    } else {
        return;
    }
    mw_prompt_relay_send(r, &out);
}
