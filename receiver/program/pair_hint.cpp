#include "receiver/program/pair_hint.h"

bool mw_pair_hint_wanted(const mw_receiver *r) {
    if (!r || !r->pairing_ui_on || !r->session.has_identity) return false;
    // Without a card nobody could answer the code the hint leads to.
    const mw_windows_ops *w = r->ops.windows;
    if (!w || !w->paircard_show_code) return false;
    bool secure =
        r->sock >= 0 && __atomic_load_n(&r->session.state, __ATOMIC_ACQUIRE) == MW_SESSION_SECURE;
    return !secure && !MW_OP(w, pairing_card_shown, false);
}

void mw_pair_hint_step(mw_receiver *r) {
    if (!r) return;
    MW_OPV(r->ops.display, set_pair_hint, r->display, mw_pair_hint_wanted(r));
}
