/*
 * Answers questions about an input kind from one constant table: its class, its name for the Mac
 * and its step direction.
 */
#include "receiver/input/input_kinds.h"

namespace {

struct KindRow {
    mw_input_class cls;
    const char *name;
    int step;
};

// The row number is the kind's value, so rows must keep the enum's order. Kind 14, for example,
// reads "switchPrevTarget" with step -1. A row left out at the end would be zero-filled, with a
// null name.
constexpr KindRow kRows[MW_INPUT_KIND_COUNT] = {
    {MW_INPUT_CLASS_NONE, nullptr, 0},
    {MW_INPUT_CLASS_POINTER, "move", 0},
    {MW_INPUT_CLASS_POINTER, "leftDrag", 0},
    {MW_INPUT_CLASS_POINTER, "rightDrag", 0},
    {MW_INPUT_CLASS_POINTER, "otherDrag", 0},
    {MW_INPUT_CLASS_SCROLL, "scroll", 0},
    {MW_INPUT_CLASS_BUTTON, "leftDown", 0},
    {MW_INPUT_CLASS_BUTTON, "leftUp", 0},
    {MW_INPUT_CLASS_BUTTON, "rightDown", 0},
    {MW_INPUT_CLASS_BUTTON, "rightUp", 0},
    {MW_INPUT_CLASS_BUTTON, "otherDown", 0},
    {MW_INPUT_CLASS_BUTTON, "otherUp", 0},
    {MW_INPUT_CLASS_KEY, "keyDown", 0},
    {MW_INPUT_CLASS_KEY, "keyUp", 0},
    {MW_INPUT_CLASS_TARGET_SWITCH, "switchPrevTarget", -1},
    {MW_INPUT_CLASS_TARGET_SWITCH, "switchNextTarget", 1},
    {MW_INPUT_CLASS_SPACE_SWITCH, "switchPrevSpace", -1},
    {MW_INPUT_CLASS_SPACE_SWITCH, "switchNextSpace", 1},
    {MW_INPUT_CLASS_GIVE_BACK, "deactivateInputControl", 0},
};

} // namespace

mw_input_class mw_input_kind_class(uint32_t kind) {
    // The kind is unsigned, so this one comparison keeps the index inside the table.
    return kind < MW_INPUT_KIND_COUNT ? kRows[kind].cls : MW_INPUT_CLASS_NONE;
}

const char *mw_input_kind_name(uint32_t kind) {
    return kind < MW_INPUT_KIND_COUNT ? kRows[kind].name : nullptr;
}

int mw_input_kind_step(uint32_t kind) {
    return kind < MW_INPUT_KIND_COUNT ? kRows[kind].step : 0;
}
