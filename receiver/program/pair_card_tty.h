// The pairing card in the terminal, until the receiver's windows draw one: the Mac's name and
// the code go to the controlling terminal only (never to standard error or a log), and one-letter
// lines on standard input answer it: "p" opens the pairing window, "y" confirms the code, "n"
// cancels. Main thread only.
#pragma once

#include "receiver/base/neighbour_ops.h"

// The card's table for mw_neighbours.windows.
const mw_windows_ops *mw_tty_card_ops(void);
// Where the card writes (default "/dev/tty"); tests give a file.
void mw_tty_card_set_output(const char *path);
// Reads what standard input (or fd) holds without waiting and answers each complete line.
void mw_tty_card_poll(int fd);
// What p, y and n do (null: the core's own pairing calls); the drawn card routes them through
// itself so the terminal and the card agree.
void mw_tty_card_set_answers(void (*p)(void), void (*y)(void), void (*n)(void));
// Forgets a partial line and the card's state (tests).
void mw_tty_card_reset(void);
