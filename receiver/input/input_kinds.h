// The kinds by which the forwarding names every input event, and their names for the Mac.
#pragma once

#include <stdint.h>

enum mw_input_kind : uint32_t {
    MW_INPUT_NONE = 0,
    MW_INPUT_MOVE = 1,
    MW_INPUT_LEFT_DRAG = 2,
    MW_INPUT_RIGHT_DRAG = 3,
    MW_INPUT_OTHER_DRAG = 4,
    MW_INPUT_SCROLL = 5,
    MW_INPUT_LEFT_DOWN = 6,
    MW_INPUT_LEFT_UP = 7,
    MW_INPUT_RIGHT_DOWN = 8,
    MW_INPUT_RIGHT_UP = 9,
    MW_INPUT_OTHER_DOWN = 10,
    MW_INPUT_OTHER_UP = 11,
    MW_INPUT_KEY_DOWN = 12,
    MW_INPUT_KEY_UP = 13,
    MW_INPUT_SWITCH_PREV_TARGET = 14,
    MW_INPUT_SWITCH_NEXT_TARGET = 15,
    MW_INPUT_SWITCH_PREV_SPACE = 16,
    MW_INPUT_SWITCH_NEXT_SPACE = 17,
    MW_INPUT_DEACTIVATE = 18,
    MW_INPUT_KIND_COUNT = 19,
};

enum mw_input_class {
    MW_INPUT_CLASS_NONE,
    MW_INPUT_CLASS_POINTER,
    MW_INPUT_CLASS_SCROLL,
    MW_INPUT_CLASS_BUTTON,
    MW_INPUT_CLASS_KEY,
    MW_INPUT_CLASS_TARGET_SWITCH,
    MW_INPUT_CLASS_SPACE_SWITCH,
    MW_INPUT_CLASS_GIVE_BACK,
};

// The kind's class; kinds above 18 are MW_INPUT_CLASS_NONE.
mw_input_class mw_input_kind_class(uint32_t kind);
// Name sent to the Mac in the input message's "kind"; null for none and unknown kinds.
const char *mw_input_kind_name(uint32_t kind);
// -1 or +1 for the switch kinds, 0 for the rest.
int mw_input_kind_step(uint32_t kind);
