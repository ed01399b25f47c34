/*
 * Keeps the sender's name and the Mac's reported state in one process-wide record. Each real
 * change raises a generation, which the draw pass puts in its state key so that the texts are
 * composed again.
 */
#include "receiver/display/ready/mac_facts.h"

#include "receiver/display/ready/ready_texts.h"
#include "receiver/display/text_cut.h"

#include <string.h>

namespace {

struct MacFacts {
    char name[MW_READY_NAME_SIZE];
    int state;
    uint32_t generation;
};

MacFacts g_facts;

} // namespace

void mw_ready_note_sender_name(const char *name) {
    if (!name || !name[0]) return;
    char cut[MW_READY_NAME_SIZE];
    // Cut before comparing: an overlong name would otherwise differ from its stored, shortened
    // form on every call and raise the generation each time.
    mw_text_copy_cut(cut, sizeof cut, name, static_cast<size_t>(-1), MW_READY_NAME_SIZE - 1);
    if (!cut[0] || strcmp(cut, g_facts.name) == 0) return;
    memcpy(g_facts.name, cut, sizeof cut);
    ++g_facts.generation;
}

int mw_ready_note_mac_state(int state) {
    if (state < 0 || state > 2 || state == g_facts.state) return 0;
    g_facts.state = state;
    ++g_facts.generation;
    return 1;
}

int mw_ready_clear_mac_state(void) {
    if (g_facts.state == 0) return 0;
    g_facts.state = 0;
    ++g_facts.generation;
    return 1;
}

int mw_ready_mac_status(char *name, size_t size, uint32_t *generation) {
    // The test for a zero size also keeps size - 1 from wrapping.
    if (name && size) mw_text_copy_cut(name, size, g_facts.name, static_cast<size_t>(-1), size - 1);
    if (generation) *generation = g_facts.generation;
    return g_facts.state;
}

void mw_ready_mac_facts_reset(void) {
    g_facts = MacFacts{};
}
