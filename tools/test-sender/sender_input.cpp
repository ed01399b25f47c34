/*
 * Translates between the receiver's JSON input messages and the sender's terminal. Typed text
 * passes through the key table to become key messages, a point becomes a corner move, a second
 * move and a click, and Shower formats incoming messages while remembering the last modifier sync.
 */
#include "tools/test-sender/sender_input.h"

#include <cstdio>
#include <cstring>

namespace sender_input {

namespace {

constexpr int kShift = 56;

struct Key {
    // A shifted value of 0 marks a key without a shifted character.
    char plain, shifted;
    int code;
};

// The Mac's key codes of a US keyboard's printing keys.
constexpr Key kKeys[] = {
    {'a', 'A', 0},   {'s', 'S', 1},   {'d', 'D', 2},   {'f', 'F', 3},   {'h', 'H', 4},
    {'g', 'G', 5},   {'z', 'Z', 6},   {'x', 'X', 7},   {'c', 'C', 8},   {'v', 'V', 9},
    {'b', 'B', 11},  {'q', 'Q', 12},  {'w', 'W', 13},  {'e', 'E', 14},  {'r', 'R', 15},
    {'y', 'Y', 16},  {'t', 'T', 17},  {'1', '!', 18},  {'2', '@', 19},  {'3', '#', 20},
    {'4', '$', 21},  {'6', '^', 22},  {'5', '%', 23},  {'=', '+', 24},  {'9', '(', 25},
    {'7', '&', 26},  {'-', '_', 27},  {'8', '*', 28},  {'0', ')', 29},  {']', '}', 30},
    {'o', 'O', 31},  {'u', 'U', 32},  {'[', '{', 33},  {'i', 'I', 34},  {'p', 'P', 35},
    {'\n', 0, 36},   {'l', 'L', 37},  {'j', 'J', 38},  {'\'', '"', 39}, {'k', 'K', 40},
    {';', ':', 41},  {'\\', '|', 42}, {',', '<', 43},  {'/', '?', 44},  {'n', 'N', 45},
    {'m', 'M', 46},  {'.', '>', 47},  {'\t', 0, 48},   {' ', 0, 49},    {'`', '~', 50},
};

std::string key(const char *kind, int code) {
    char text[64];
    snprintf(text, sizeof text, "{\"kind\":\"%s\",\"keyCode\":%d}", kind, code);
    return text;
}

} // namespace

bool mac_key_of(char c, int *code, bool *shift) {
    for (const Key &k : kKeys) {
        // Without the test for 0, a NUL character would match the newline entry.
        if (c == k.plain || (k.shifted && c == k.shifted)) {
            *code = k.code;
            *shift = c != k.plain;
            return true;
        }
    }
    return false;
}

std::vector<std::string> type_messages(const std::string &text, size_t *skipped) {
    std::vector<std::string> out;
    if (skipped) *skipped = 0;
    // Works byte by byte, so a two-byte UTF-8 character adds 2 to skipped.
    for (char c : text) {
        int code;
        bool shift;
        if (!mac_key_of(c, &code, &shift)) {
            if (skipped) ++*skipped;
            continue;
        }
        // Shift has to enclose the key: "A" gives down 56, down 0, up 0, up 56.
        if (shift) out.push_back(key("keyDown", kShift));
        out.push_back(key("keyDown", code));
        out.push_back(key("keyUp", code));
        if (shift) out.push_back(key("keyUp", kShift));
    }
    return out;
}

std::vector<std::string> click_messages(int x, int y) {
    // Moves are relative and the receiver clamps them to its screen: the corner is a known start.
    char to[96];
    snprintf(to, sizeof to, "{\"kind\":\"move\",\"dx\":%d,\"dy\":%d}", x, y);
    return {"{\"kind\":\"move\",\"dx\":-100000,\"dy\":-100000}", to,
            "{\"kind\":\"leftDown\",\"clickCount\":1}", "{\"kind\":\"leftUp\",\"clickCount\":1}"};
}

bool parse_point(const std::string &text, int *x, int *y) {
    // Catches trailing text: "3,4" fills two fields and passes, "3,4x" fills three and fails. The
    // range tests run only once both numbers are read, though x and y may be written even when the
    // answer is false.
    char tail;
    return sscanf(text.c_str(), "%d,%d%c", x, y, &tail) == 2 && *x >= 0 && *y >= 0 &&
           *x <= 100000 && *y <= 100000;
}

std::string control_mode(const char *mode) {
    // The mode goes in unescaped, so it must hold no quote or backslash.
    return std::string("{\"mode\":\"") + mode + "\"}";
}

std::string Shower::line(const std::string &message) {
    // Other messages leave last_sync_ alone, so a sync repeated after a key press is still
    // dropped.
    if (message.find("\"kind\":\"modifierSync\"") != std::string::npos) {
        if (message == last_sync_) return "";
        last_sync_ = message;
    }
    // Bytes outside printable ASCII become "?", which keeps escape sequences off the terminal.
    std::string printable;
    for (char c : message)
        printable += (c >= 0x20 && c < 0x7f) ? c : '?';
    return "input " + printable;
}

} // namespace sender_input
