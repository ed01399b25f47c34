/*
 * Translates key codes between three numberings by scanning one table, in which each row ties a
 * Mac code to its evdev code and SDL scancode. The table holds the ANSI arrangement, and the
 * keyboard family enters only where Mac and evdev codes meet, by swapping two evdev codes. Lookups
 * between evdev and SDL need no family, since both sides name a position, and going from SDL to
 * Mac passes through evdev so the swap still applies.
 */
#include "platform/input/keymap.h"

#include <cstring>
#include <strings.h>

namespace {

// Mac code, evdev code (ANSI), SDL scancode of that evdev key.
struct row {
    // An sdl of 0 marks a key with no scancode, such as Mac 63.
    int mac, evdev, sdl;
};

constexpr row kRows[] = {
    {0, 30, 4},    {1, 31, 22},   {2, 32, 7},    {3, 33, 9},    {4, 35, 11},   {5, 34, 10},
    {6, 44, 29},   {7, 45, 27},   {8, 46, 6},    {9, 47, 25},   {10, 86, 100}, {11, 48, 5},
    {12, 16, 20},  {13, 17, 26},  {14, 18, 8},   {15, 19, 21},  {16, 21, 28},  {17, 20, 23},
    {18, 2, 30},   {19, 3, 31},   {20, 4, 32},   {21, 5, 33},   {22, 7, 35},   {23, 6, 34},
    {24, 13, 46},  {25, 10, 38},  {26, 8, 36},   {27, 12, 45},  {28, 9, 37},   {29, 11, 39},
    {30, 27, 48},  {31, 24, 18},  {32, 22, 24},  {33, 26, 47},  {34, 23, 12},  {35, 25, 19},
    {36, 28, 40},  {37, 38, 15},  {38, 36, 13},  {39, 40, 52},  {40, 37, 14},  {41, 39, 51},
    {42, 43, 49},  {43, 51, 54},  {44, 53, 56},  {45, 49, 17},  {46, 50, 16},  {47, 52, 55},
    {48, 15, 43},  {49, 57, 44},  {50, 41, 53},  {51, 14, 42},  {53, 1, 41},   {54, 126, 231},
    {55, 125, 227}, {56, 42, 225}, {57, 58, 57},  {58, 56, 226}, {59, 29, 224}, {60, 54, 229},
    {61, 100, 230}, {62, 97, 228}, {63, 464, 0},  {64, 187, 108}, {65, 83, 99},  {67, 55, 85},
    {69, 78, 87},  {71, 69, 83},  {72, 115, 128}, {73, 114, 129}, {74, 113, 127}, {75, 98, 84},
    {76, 96, 88},  {78, 74, 86},  {79, 188, 109}, {80, 189, 110}, {81, 117, 103}, {82, 82, 98},
    {83, 79, 89},  {84, 80, 90},  {85, 81, 91},  {86, 75, 92},  {87, 76, 93},  {88, 77, 94},
    {89, 71, 95},  {90, 190, 111}, {91, 72, 96},  {92, 73, 97},  {93, 124, 137}, {94, 89, 135},
    {95, 121, 133}, {96, 63, 62},  {97, 64, 63},  {98, 65, 64},  {99, 61, 60},  {100, 66, 65},
    {101, 67, 66}, {102, 123, 145}, {103, 87, 68}, {104, 122, 144}, {105, 183, 104},
    {106, 186, 107}, {107, 184, 105}, {109, 68, 67}, {110, 127, 101}, {111, 88, 69},
    {113, 185, 106}, {114, 110, 73}, {115, 102, 74}, {116, 104, 75}, {117, 111, 76},
    {118, 62, 61}, {119, 107, 77}, {120, 60, 59},  {121, 109, 78}, {122, 59, 58},  {123, 105, 80},
    {124, 106, 79}, {125, 108, 81}, {126, 103, 82},
};

// Its own inverse, so the same call serves both directions: on ISO, Mac 10 finds 86 and gives 41,
// and evdev 41 turns back into 86 and finds Mac 10.
int swap_iso(int evdev, mw_keyboard_family family) {
    if (family != MW_KEYS_ISO) return evdev;
    if (evdev == 86) return 41;
    if (evdev == 41) return 86;
    return evdev;
}

} // namespace

int mw_keymap_evdev_of_mac(int mac, mw_keyboard_family family) {
    for (const row &r : kRows)
        if (r.mac == mac) return swap_iso(r.evdev, family);
    return -1;
}

int mw_keymap_mac_of_evdev(int evdev, mw_keyboard_family family) {
    int ansi = swap_iso(evdev, family);
    for (const row &r : kRows)
        if (r.evdev == ansi) return r.mac;
    return -1;
}

int mw_keymap_sdl_of_evdev(int evdev) {
    for (const row &r : kRows)
        if (r.evdev == evdev) return r.sdl;
    return 0;
}

int mw_keymap_evdev_of_sdl(int scancode) {
    // Without this, 0 would match the row of Mac 63, whose missing scancode is stored as 0, and
    // give evdev 464.
    if (scancode <= 0) return -1;
    for (const row &r : kRows)
        if (r.sdl == scancode) return r.evdev;
    return -1;
}

int mw_keymap_mac_of_sdl(int scancode, mw_keyboard_family family) {
    // SDL names a second keypad decimal key (SDL_SCANCODE_KP_DECIMAL); the Mac's keypad has one,
    // its period (SDL_SCANCODE_KP_PERIOD), which that key types there too.
    if (scancode == 220) scancode = 99;
    // For the keypad decimal, 99 leads to evdev 83 and so to Mac 65.
    int evdev = mw_keymap_evdev_of_sdl(scancode);
    return evdev < 0 ? -1 : mw_keymap_mac_of_evdev(evdev, family);
}

int mw_keymap_family_from(const char *word, const char *layout) {
    if (word) {
        while (*word == ' ' || *word == '\t' || *word == '\n' || *word == '\r') word++;
        // The length is checked too, because strncasecmp looks at a prefix: "iso\n" counts, while
        // "isolated" has length 8 and falls through to the layout.
        size_t n = strcspn(word, " \t\r\n");
        if (n == 4 && strncasecmp(word, "ansi", 4) == 0) return MW_KEYS_ANSI;
        if (n == 3 && strncasecmp(word, "iso", 3) == 0) return MW_KEYS_ISO;
    }
    // The layout has to be one bare name: "us,de" differs from "us" and so gives ISO.
    if (layout && *layout) return strcmp(layout, "us") == 0 ? MW_KEYS_ANSI : MW_KEYS_ISO;
    return -1;
}
