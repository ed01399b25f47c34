// The test sender's input: the receiver's input messages shown as lines, and the Mac's own input
// (typed text, a click at a point) as the input messages the receiver posts on its machine.
#pragma once

#include <string>
#include <vector>

namespace sender_input {

// The Mac key code of an ASCII character on a US keyboard, and whether it needs Shift; false
// for characters without a key.
bool mac_key_of(char c, int *code, bool *shift);

// keyDown and keyUp for each character, Shift pressed around the ones that need it. Characters
// without a key are left out and counted in `skipped` when it is given.
std::vector<std::string> type_messages(const std::string &text, size_t *skipped = nullptr);

// The pointer pushed into the top left corner, moved to (x, y), then a left click there.
std::vector<std::string> click_messages(int x, int y);

// "X,Y" with both at least 0.
bool parse_point(const std::string &text, int *x, int *y);

// The control-mode message: who drives whom.
std::string control_mode(const char *mode);

// A receiver's input message as the line to print ("input " and its text), or an empty string
// for a modifier sync that says nothing new (the receiver sends one every 200 ms).
class Shower {
  public:
    std::string line(const std::string &message);

  private:
    std::string last_sync_;
};

} // namespace sender_input
